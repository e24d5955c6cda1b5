// Pictures, packets and H.264 byte-stream helpers shared by the OpenH264 encoder tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "common/MediaPointers.h"

namespace openh264test {

using ::CodecContextPtr;
using ::FramePtr;
using ::PacketPtr;

// A codec-less context, as the instance hands it to an external encoder.
inline CodecContextPtr MakeCodecContext() { return CodecContextPtr(avcodec_alloc_context3(nullptr)); }

// A planar 4:2:0 picture with smooth, moving content and padded rows (the
// encoder must take the strides from the frame, not from the width).
inline FramePtr MakePicture(int width, int height, int index) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double v = 128 + 50 * std::sin((x + 2 * index) / 9.0) + 40 * std::cos((y + index) / 13.0);
            bool square = x >= 20 + 3 * index && x < 60 + 3 * index && y >= 30 && y < 70;
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(square ? 235 : v);
        }
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            frame->data[1][y * frame->linesize[1] + x] =
                static_cast<uint8_t>(128 + 40 * std::sin((x + y + index) / 11.0));
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(128 + 40 * std::cos((x - y) / 7.0));
        }
    return frame;
}

// One plane of a picture without its row padding.
inline std::vector<uint8_t> PlaneBytes(const AVFrame* frame, int plane, int width, int height) {
    if (plane > 0) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
        out.insert(out.end(), row, row + width);
    }
    return out;
}

// What an Encode call handed back.
struct EncodedPacket {
    std::vector<uint8_t> data;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int flags = 0;
};

// Takes what the encoder left in `packet` (and unreferences it).
inline EncodedPacket TakePacket(AVPacket* packet) {
    EncodedPacket p;
    p.data.assign(packet->data, packet->data + packet->size);
    p.pts = packet->pts;
    p.dts = packet->dts;
    p.flags = packet->flags;
    av_packet_unref(packet);
    return p;
}

// NAL unit types of an Annex B byte stream, in order.
inline std::vector<int> NalTypes(const uint8_t* data, size_t size) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.push_back(data[i + 3] & 0x1f);
            i += 3;
        }
    }
    return types;
}
inline std::vector<int> NalTypes(const std::vector<uint8_t>& bytes) { return NalTypes(bytes.data(), bytes.size()); }

inline bool Contains(const std::vector<int>& types, int type) {
    for (int t : types)
        if (t == type) return true;
    return false;
}

constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

}  // namespace openh264test
