// Cuts an H.264 Annex B byte stream, delivered in chunks, into NAL units.
//
// A unit lying whole in the current chunk is handed out in place; a unit spanning
// chunks is gathered in the splitter's own buffer, up to a size limit (a unit growing
// past it is dropped whole). A unit handed out stays valid until the source changes
// or the splitter is called again.
#pragma once

#include <cstdint>

#include <mfx/mfxstructures.h>

#include "msdk/tools/h264/StartCodeSearcher.h"

namespace ProtectedLibrary {

// Turns the bytes of one unit into the word buffer of the bit reader: every 0x03
// that follows two zero bytes is dropped, the rest is packed four bytes to a word,
// the first in the most significant bits, and the last word is completed with zeros.
// `*outLength` is the bytes kept, rounded up to a multiple of 4. `destination` must
// hold `sourceLength` rounded up to a multiple of 4 bytes.
void ExtractRbspWords(uint32_t* destination, uint32_t* outLength, const uint8_t* source,
                      uint32_t sourceLength);

class NALUnitSplitter {
public:
    NALUnitSplitter() = default;
    NALUnitSplitter(const NALUnitSplitter&) = delete;
    NALUnitSplitter& operator=(const NALUnitSplitter&) = delete;
    virtual ~NALUnitSplitter() = default;

    virtual void Init() { Close(); }
    virtual void Close() {}

    // Type of the first unit that starts in the source's data; the source is not moved.
    virtual uint32_t PeekNalUnitType(mfxBitstream* source);

    // The next complete unit: its type, with `*unit` pointing at the description;
    // `*unit` null when no unit is complete yet. A null source ends the stream.
    virtual uint32_t NextNalUnit(mfxBitstream* source, mfxBitstream** unit);

    // Drops what is being gathered; the size limit stays.
    virtual void Reset() { m_searcher.Reset(); }

    // The gathering limit becomes the larger of itself and `size`.
    virtual void RaiseSizeLimit(uint32_t size) { m_searcher.RaiseSizeLimit(size); }

    uint32_t SizeLimit() const { return m_searcher.SizeLimit(); }

private:
    StartCodeSearcher m_searcher;
    mfxBitstream m_bitstream{};  // the unit last handed out
};

}  // namespace ProtectedLibrary
