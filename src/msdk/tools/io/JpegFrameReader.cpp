/*
 * Gathers one whole JPEG picture in the bitstream buffer: it scans the pending bytes for a pair of
 * markers and asks the reader for more until the pair is there or a read returns something other
 * than 0.
 */
#include "msdk/tools/io/JpegFrameReader.h"

#include <cstddef>

#include "msdk/common/MsdkStatus.h"

namespace {

constexpr const char* kRead = "ReadJpegFrame";

}  // namespace

mfxU32 FindJpegMarker(mfxBitstream* bitstream, mfxU32 start, mfxU16 marker) {
    if (bitstream == nullptr || bitstream->Data == nullptr) return kJpegMarkerNotFound;
    const mfxU8* data = bitstream->Data + bitstream->DataOffset;
    const size_t length = bitstream->DataLength;
    // kJpegStartOfImage, 0xD8FF, gives first = FF and second = D8, the order of the bytes in the
    // stream.
    const mfxU8 first = static_cast<mfxU8>(marker & 0xFF), second = static_cast<mfxU8>(marker >> 8);
    for (size_t i = start; i + 2 <= length; ++i)
        if (data[i] == first && data[i + 1] == second) return static_cast<mfxU32>(i);
    return kJpegMarkerNotFound;
}

mfxStatus ReadJpegFrame(CSmplBitstreamReader* reader, mfxBitstream* bitstream) {
    MSDK_RETURN_ON_NULL(kRead, reader, "reader", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL(kRead, bitstream, "bitstream", MFX_ERR_NULL_PTR);
    bitstream->DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;

    mfxStatus sts = MFX_ERR_NONE;
    mfxU32 start = FindJpegMarker(bitstream, 0, kJpegStartOfImage);
    while (start == kJpegMarkerNotFound && sts == MFX_ERR_NONE) {
        sts = reader->CSmplBitstreamReader::ReadNextFrame(bitstream);
        start = FindJpegMarker(bitstream, 0, kJpegStartOfImage);
    }
    if (start == kJpegMarkerNotFound) return sts;  // no picture begins in the buffer

    // The search begins at the start marker, so an end marker left over from before it does not
    // count.
    while (FindJpegMarker(bitstream, start, kJpegEndOfImage) == kJpegMarkerNotFound && sts == MFX_ERR_NONE)
        sts = reader->CSmplBitstreamReader::ReadNextFrame(bitstream);
    return sts;
}
