// Encoding frames with an opened NVENC encoder (the codec records' encode function).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "encoders/nvenc/NvencState.h"

// Submits `frame` (NULL drains) and returns at most one finished packet; 0 with
// *gotPacket telling whether `packet` was filled, or a negative error.
int NvencEncode(AVCodecContext* context, AVPacket* packet, const AVFrame* frame, int* gotPacket);
// Turns the finished bitstream of `slot` into `packet`, with time stamps and key flag.
int NvencTakeOutput(AVCodecContext* context, AVPacket* packet, NvencOutputSlot* slot);
// Makes `packet` hold `size` bytes the way encoders fill packets.
int NvencAllocPacket(AVCodecContext* context, AVPacket* packet, int64_t size);
