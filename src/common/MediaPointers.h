// Owning pointers for media-library objects, each released with the library's own
// free function (which also clears the pointer it is handed).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* object) const {
        Free(&object);
    }
};

using PacketPtr = std::unique_ptr<AVPacket, FreeWith<av_packet_free>>;
using FramePtr = std::unique_ptr<AVFrame, FreeWith<av_frame_free>>;
using FifoPtr = std::unique_ptr<AVFifo, FreeWith<av_fifo_freep2>>;
using SwrPtr = std::unique_ptr<SwrContext, FreeWith<swr_free>>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeWith<avcodec_free_context>>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FreeWith<avfilter_inout_free>>;
