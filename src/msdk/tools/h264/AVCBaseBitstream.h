// Bit reader over one H.264 unit whose emulation-prevention bytes have been removed.
//
// The unit lies in a buffer of 32-bit words, each holding four bytes of the unit with
// the first of them in its most significant bits (see ExtractRbspWords); the buffer
// ends with zero filler up to a whole word. Every read is bounded by the unit's size:
// a read past it throws AVC_exception (-16) and leaves the position where it was.
#pragma once

#include <cstdint>

#include <mfx/mfxdefs.h>

namespace ProtectedLibrary {

// 2^n - 1 for n = 0 to 32.
extern const uint32_t bits_data[33];

// Decodes one exp-Golomb code at (pBitStream, bitOffset) and moves past it. At most
// `bitsLeft` bits are read. ue(v) when `isSigned` is false, se(v) otherwise; an
// unsigned code number of 2^31 or more comes back as its 32-bit pattern. Fails
// (negative status, position undefined) for more than 31 leading zero bits, without
// reading on, and for a code cut off by the end of the unit.
mfxStatus DecodeExpGolomb(const uint32_t*& pBitStream, int32_t& bitOffset, int32_t& value,
                          bool isSigned, uint32_t bitsLeft);

class AVCBaseBitstream {
public:
    AVCBaseBitstream() = default;
    AVCBaseBitstream(const uint32_t* pb, uint32_t maxsize);
    AVCBaseBitstream(const AVCBaseBitstream&) = default;
    AVCBaseBitstream& operator=(const AVCBaseBitstream&) = default;
    virtual ~AVCBaseBitstream() = default;

    // Starts at bit 31 (or `bitOffset`) of the first word; `maxsize` is in bytes.
    void Reset(const uint32_t* pb, uint32_t maxsize);
    void Reset(const uint32_t* pb, int32_t bitOffset, uint32_t maxsize);

    // The next `nbits` bits (0 to 32), first bit most significant.
    uint32_t ReadBits(uint32_t nbits);
    uint32_t ReadBit();
    // The next ue(v) or se(v) code; throws AVC_exception when it cannot be decoded.
    int32_t ReadExpGolomb(bool isSigned);
    // An unsigned code as the unsigned number it is, and a signed one.
    uint32_t ReadUE() { return static_cast<uint32_t>(ReadExpGolomb(false)); }
    int32_t ReadSE() { return ReadExpGolomb(true); }

    // One byte: nal_unit_type is its low 5 bits, nal_ref_idc the two bits above.
    mfxStatus ReadNalUnitHeader(uint32_t* nal_unit_type, uint8_t* nal_ref_idc);

    void AlignToByte();

    // Whole bytes read since the start of the unit (a partly read byte does not count).
    uint32_t BytesConsumed() const;
    // Bytes from the position to the unit's end; never below 0.
    uint32_t BytesRemaining() const;
    // Bits from the position to the unit's end.
    uint32_t BitsRemaining() const;
    // Whether RBSP data follows before the trailing bits; the position is kept.
    bool HasMoreRbspData();

    const uint32_t* GetBase() const { return m_pbsBase; }
    uint32_t GetMaxSize() const { return m_maxBsSize; }

protected:
    // Bits read since the base.
    uint64_t BitPosition() const;
    // Moves to `position` bits after the base; throws when that lies past the end.
    void SetBitPosition(uint64_t position);

    const uint32_t* m_pbs = nullptr;     // word holding the next bit
    int32_t m_bitOffset = 31;            // the next bit inside it, 31 (first) to 0
    const uint32_t* m_pbsBase = nullptr;  // first word of the unit
    uint32_t m_maxBsSize = 0;            // size of the unit in bytes
};

}  // namespace ProtectedLibrary
