// The 32-byte header at the start of an IVF file, field by field (little-endian in
// the file).
#pragma once

#include <mfx/mfxdefs.h>

struct IvfHeader {
    mfxU32 dkif;          // signature: the bytes D, K, I, F
    mfxU16 version;       // format version
    mfxU16 header_len;    // header length in bytes: the first frame starts here
    mfxU32 codec_fourcc;  // V, P, 8, 0 or V, P, 9, 0
    mfxU16 width;
    mfxU16 height;
    mfxU32 frame_rate;
    mfxU32 time_scale;
    mfxU32 frame_count;
    mfxU32 reserved;
};
