// Finds start codes in an H.264 Annex B byte stream delivered in chunks, and gathers
// the units that span chunks. Used by NALUnitSplitter.
#pragma once

#include <cstdint>
#include <vector>

#include <mfx/mfxstructures.h>

namespace ProtectedLibrary {

// Moves a bitstream's data window forward by `step` bytes (backward for a negative
// step): -2 for a null bitstream, -16 (nothing changes) for a move outside the data.
mfxStatus MoveBitstreamData(mfxBitstream* bitstream, int64_t step);

class StartCodeSearcher {
public:
    // Gathering limit after construction.
    static constexpr uint32_t kInitialSizeLimit = 10240;

    // Where a start code is, as a scan of some bytes reports it.
    struct ScanResult {
        bool found = false;
        uint32_t position = 0;  // first byte of the start code
        uint32_t length = 0;    // 3 or 4
        uint32_t heldBack = 0;  // bytes at the end that may begin a start code
    };

    // Scans `size` bytes for a start code: a 0x01 after two or more zero bytes, with a
    // byte after it (a 0x01 in the last byte counts as not found; its bytes are held
    // back). Without a start code the last zero bytes, at most three, are held back.
    static ScanResult Scan(const uint8_t* data, uint32_t size);

    // The next complete unit (its type, `unit` describing it) from `source`, or, with a
    // null source, the unit still being gathered at the end of the stream. Returns 0
    // with `unit` untouched when no unit is complete; `*complete` tells which.
    uint32_t NextUnit(mfxBitstream* source, mfxBitstream* unit, bool* complete);

    // Type of the first unit that starts in the source's data, 0 when none does.
    uint32_t PeekUnitType(mfxBitstream* source);

    void Reset();
    void RaiseSizeLimit(uint32_t size);
    uint32_t SizeLimit() const { return m_sizeLimit; }

private:
    void EndPending();
    // Appends gathered bytes; past the limit the unit is given up whole.
    void Gather(const uint8_t* data, uint32_t size, bool limited);

    std::vector<uint8_t> m_buffer;  // the unit being gathered
    bool m_pending = false;         // a unit has begun and has not been returned
    bool m_overflowed = false;      // ... and grew past the limit: it is dropped
    uint32_t m_pendingType = 0;
    int64_t m_pendingTimeStamp = -1;
    uint32_t m_sizeLimit = kInitialSizeLimit;
};

}  // namespace ProtectedLibrary
