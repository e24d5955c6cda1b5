#include "encoders/nvenc/NvencEncode.h"

int NvencEncode(AVCodecContext*, AVPacket*, const AVFrame*, int* gotPacket) {
    *gotPacket = 0;
    return AVERROR(ENOSYS);
}

int NvencTakeOutput(AVCodecContext*, AVPacket*, NvencOutputSlot*) { return AVERROR(ENOSYS); }

int NvencAllocPacket(AVCodecContext*, AVPacket*, int64_t) { return AVERROR(ENOSYS); }
