// Whole JPEG pictures from a stream of concatenated pictures (each from its
// start-of-image marker FF D8 to its end-of-image marker FF D9), read through a
// bitstream reader.
//
// Positions count from the first pending byte (Data + DataOffset), so they stay valid
// when a read moves the pending bytes to the front of the buffer.
#pragma once

#include <mfx/mfxvideo.h>

#include "msdk/tools/io/CSmplBitstreamReader.h"

// The value of FindJpegMarker when there is no marker.
inline constexpr mfxU32 kJpegMarkerNotFound = 0xFFFFFFFF;
// Marker values: the two marker bytes read as a little-endian 16-bit number.
inline constexpr mfxU16 kJpegStartOfImage = 0xD8FF;
inline constexpr mfxU16 kJpegEndOfImage = 0xD9FF;

// The position of the first `marker` at or after `start` among the pending bytes
// (both counted from DataOffset), or kJpegMarkerNotFound. A marker may begin at any
// byte.
mfxU32 FindJpegMarker(mfxBitstream* bitstream, mfxU32 start, mfxU16 marker);

// Reads with the plain bitstream reading of `reader` (whatever class it is) until the
// pending bytes hold a start-of-image marker and an end-of-image marker after it, and
// marks the buffer as holding complete frames. Nothing is consumed: the caller takes
// the picture from the buffer. The result is the status of the last read (0 when none
// was needed): MFX_ERR_MORE_DATA when the stream, or the buffer's room, ended first.
mfxStatus ReadJpegFrame(CSmplBitstreamReader* reader, mfxBitstream* bitstream);
