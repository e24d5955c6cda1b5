/*
 * Packs the bytes of a unit into words for the bit reader, and passes the splitting itself on to
 * the searcher, whose result becomes a pointer to the splitter's one stored description,
 * overwritten by the next complete unit.
 */
#include "msdk/tools/h264/NALUnitSplitter.h"

#include <cstring>

namespace ProtectedLibrary {

void ExtractRbspWords(uint32_t* destination, uint32_t* outLength, const uint8_t* source,
                      uint32_t sourceLength) {
    const uint32_t words = (sourceLength + 3) / 4;
    if (words > 0) std::memset(destination, 0, size_t{words} * 4);

    uint32_t kept = 0;
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < sourceLength; ++i) {
        const uint8_t byte = source[i];
        if (byte == 3 && zeros >= 2) {  // emulation prevention
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        // With `kept` at 5 the byte goes into word 1, shifted left by 16; the OR relies on the
        // words having been zeroed above.
        destination[kept / 4] |= uint32_t{byte} << (24 - 8 * (kept % 4));
        ++kept;
    }
    *outLength = (kept + 3) / 4 * 4;
}

uint32_t NALUnitSplitter::PeekNalUnitType(mfxBitstream* source) {
    return m_searcher.PeekUnitType(source);
}

uint32_t NALUnitSplitter::NextNalUnit(mfxBitstream* source, mfxBitstream** unit) {
    bool complete = false;
    const uint32_t type = m_searcher.NextUnit(source, &m_bitstream, &complete);
    if (unit != nullptr) *unit = complete ? &m_bitstream : nullptr;
    return complete ? type : 0;
}

}  // namespace ProtectedLibrary
