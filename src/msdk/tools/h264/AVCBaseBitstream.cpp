/*
 * Reads fixed-width fields and exp-Golomb codes from a unit held in 32-bit words, most significant
 * bit first. The position is a word pointer plus the index of the next bit, and the limit is
 * worked out from the distance to the base word. The low-level bit taker checks nothing, so its
 * callers compare the request with the bits left beforehand. Exp-Golomb decoding runs on copies of
 * the position, which are stored back only on success.
 */
#include "msdk/tools/h264/AVCBaseBitstream.h"

#include <algorithm>
#include <bit>

#include "msdk/tools/h264/AVC_exception.h"

namespace ProtectedLibrary {

const uint32_t bits_data[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F,
    0x0000007F, 0x000000FF, 0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF,
    0x00003FFF, 0x00007FFF, 0x0000FFFF, 0x0001FFFF, 0x0003FFFF, 0x0007FFFF, 0x000FFFFF,
    0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF, 0x01FFFFFF, 0x03FFFFFF, 0x07FFFFFF,
    0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

namespace {

// Takes `nbits` (1 to 32) bits at (pbs, offset) and moves past them. The caller has
// checked that they lie inside the unit; the next word is touched only when some of
// the bits come from it.
uint32_t TakeBits(const uint32_t*& pbs, int32_t& offset, uint32_t nbits) {
    // `next` is the bit index after the read. From offset 31, 8 bits give 23 and a shift by 24,
    // the word's top byte; from offset 3 they give -5, so the read goes on into the next word.
    int32_t next = offset - static_cast<int32_t>(nbits);
    if (next >= 0) {
        const uint32_t value = (pbs[0] >> (next + 1)) & bits_data[nbits];
        offset = next;
        return value;
    }
    next += 32;
    uint64_t both = uint64_t{pbs[0]} << 32;
    // A read that ends exactly at the word's last bit has `next` at 31 here and needs nothing from
    // the following word, which may lie outside the buffer.
    if (next < 31) both |= pbs[1];
    const uint32_t value = static_cast<uint32_t>(both >> (next + 1)) & bits_data[nbits];
    ++pbs;
    offset = next;
    return value;
}

}  // namespace

mfxStatus DecodeExpGolomb(const uint32_t*& pBitStream, int32_t& bitOffset, int32_t& value,
                          bool isSigned, uint32_t bitsLeft) {
    if (bitsLeft == 0) return MFX_ERR_UNDEFINED_BEHAVIOR;
    --bitsLeft;
    if (TakeBits(pBitStream, bitOffset, 1) == 1) {
        value = 0;
        return MFX_ERR_NONE;
    }

    // Leading zeros, counted up to a byte at a time; never more bits than the unit holds.
    uint32_t zeros = 1;
    for (;;) {
        const uint32_t chunk = std::min<uint32_t>(8, bitsLeft);
        if (chunk == 0) return MFX_ERR_UNDEFINED_BEHAVIOR;
        // The chunk is read through copies, because it may reach past the marker bit into bits
        // that belong to the value.
        const uint32_t* peek = pBitStream;
        int32_t peekOffset = bitOffset;
        const uint32_t bits = TakeBits(peek, peekOffset, chunk);
        if (bits == 0) {
            zeros += chunk;
            if (zeros > 31) return MFX_ERR_UNDEFINED_BEHAVIOR;
            pBitStream = peek;
            bitOffset = peekOffset;
            bitsLeft -= chunk;
            continue;
        }
        // countl_zero counts over 32 bits, so the unused places above the chunk are subtracted:
        // the 8 bits 01010000 give 25 - 24 = 1.
        const uint32_t zerosInChunk = static_cast<uint32_t>(std::countl_zero(bits)) - (32 - chunk);
        zeros += zerosInChunk;
        if (zeros > 31) return MFX_ERR_UNDEFINED_BEHAVIOR;
        TakeBits(pBitStream, bitOffset, zerosInChunk + 1);  // up to and with the marker bit
        bitsLeft -= zerosInChunk + 1;
        break;
    }

    if (zeros > bitsLeft) return MFX_ERR_UNDEFINED_BEHAVIOR;
    const uint32_t info = TakeBits(pBitStream, bitOffset, zeros);
    // For the bits 00101 there are two zeros, the marker and then 01, so the code number is 3 + 1
    // = 4; read as signed, that is -2. Odd numbers give the positive values: 3 becomes 2.
    const uint32_t codeNum = (1u << zeros) - 1 + info;  // at most 2^32 - 2
    if (!isSigned) {
        value = static_cast<int32_t>(codeNum);
    } else if (codeNum & 1) {
        value = static_cast<int32_t>((codeNum + 1) / 2);
    } else {
        value = -static_cast<int32_t>(codeNum / 2);
    }
    return MFX_ERR_NONE;
}

AVCBaseBitstream::AVCBaseBitstream(const uint32_t* pb, uint32_t maxsize) { Reset(pb, maxsize); }

void AVCBaseBitstream::Reset(const uint32_t* pb, uint32_t maxsize) { Reset(pb, 31, maxsize); }

void AVCBaseBitstream::Reset(const uint32_t* pb, int32_t bitOffset, uint32_t maxsize) {
    m_pbs = pb;
    m_pbsBase = pb;
    // Keeps the offset a valid bit index for the shifts. Bits skipped by starting below 31 count
    // as already read, so offset 23 starts with one byte consumed.
    m_bitOffset = std::clamp(bitOffset, 0, 31);
    m_maxBsSize = maxsize;
}

uint64_t AVCBaseBitstream::BitPosition() const {
    return static_cast<uint64_t>(m_pbs - m_pbsBase) * 32 + static_cast<uint64_t>(31 - m_bitOffset);
}

uint32_t AVCBaseBitstream::BitsRemaining() const {
    const uint64_t limit = uint64_t{m_maxBsSize} * 8;
    const uint64_t position = BitPosition();
    // A reader without a buffer has no bits left, so its reads throw before the null pointer is
    // used.
    if (m_pbsBase == nullptr || position >= limit) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(limit - position, UINT32_MAX));
}

void AVCBaseBitstream::SetBitPosition(uint64_t position) {
    // The position just after the last bit is allowed; a later read there finds no bits left and
    // throws.
    if (position > uint64_t{m_maxBsSize} * 8) throw AVC_exception();
    m_pbs = m_pbsBase + position / 32;
    m_bitOffset = 31 - static_cast<int32_t>(position % 32);
}

uint32_t AVCBaseBitstream::ReadBits(uint32_t nbits) {
    if (nbits == 0) return 0;
    if (nbits > 32 || nbits > BitsRemaining()) throw AVC_exception();
    return TakeBits(m_pbs, m_bitOffset, nbits);
}

uint32_t AVCBaseBitstream::ReadBit() { return ReadBits(1); }

int32_t AVCBaseBitstream::ReadExpGolomb(bool isSigned) {
    const uint32_t left = BitsRemaining();
    const uint32_t* pbs = m_pbs;
    int32_t offset = m_bitOffset;
    int32_t value = 0;
    if (DecodeExpGolomb(pbs, offset, value, isSigned, left) != MFX_ERR_NONE) throw AVC_exception();
    m_pbs = pbs;
    m_bitOffset = offset;
    return value;
}

mfxStatus AVCBaseBitstream::ReadNalUnitHeader(uint32_t* nal_unit_type, uint8_t* nal_ref_idc) {
    // The top bit of the byte is read but not returned: 0x67 gives type 7 and reference value 3.
    // An exhausted unit throws here and does not come back as a status.
    const uint32_t header = ReadBits(8);
    *nal_unit_type = header & 0x1F;
    *nal_ref_idc = static_cast<uint8_t>((header >> 5) & 3);
    return MFX_ERR_NONE;
}

void AVCBaseBitstream::AlignToByte() {
    if ((m_bitOffset & 7) == 7) return;
    // Bytes start at offsets 31, 23, 15 and 7. Offset 20 becomes 23 - 8 = 15; offset 3 becomes -1,
    // which means the first bit of the next word.
    m_bitOffset = (m_bitOffset | 7) - 8;
    if (m_bitOffset < 0) {
        m_bitOffset = 31;
        ++m_pbs;
    }
}

uint32_t AVCBaseBitstream::BytesConsumed() const {
    return static_cast<uint32_t>(BitPosition() / 8);
}

uint32_t AVCBaseBitstream::BytesRemaining() const {
    // A partly read byte still counts as remaining, since BytesConsumed rounds down.
    const uint32_t consumed = BytesConsumed();
    return consumed < m_maxBsSize ? m_maxBsSize - consumed : 0;
}

bool AVCBaseBitstream::HasMoreRbspData() {
    if (BytesRemaining() == 0) return false;
    const uint32_t* savedPbs = m_pbs;
    const int32_t savedOffset = m_bitOffset;

    bool more = false;
    uint32_t left = BitsRemaining();
    if (left > 0) {
        // Data remains if a set bit follows this one. With 1000 0000 left, the first bit is the
        // stop bit and the result is false; with 0100 0000 a data bit comes before the stop bit,
        // so it is true.
        TakeBits(m_pbs, m_bitOffset, 1);  // the candidate stop bit
        --left;
        while (left > 0 && !more) {
            const uint32_t chunk = std::min<uint32_t>(32, left);
            more = TakeBits(m_pbs, m_bitOffset, chunk) != 0;
            left -= chunk;
        }
    }
    // The scan moved the members themselves, so both must be put back before returning.
    m_pbs = savedPbs;
    m_bitOffset = savedOffset;
    return more;
}

}  // namespace ProtectedLibrary
