// Helpers of the Quick Sync tests that feed frames: records as the front end fills
// them, planar 4:2:0 frames with their NV12 checksum, the failure lines of the Media
// SDK code, and the coded frames of the stand-in's pattern mode read back from packets.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "MsdkRuntimeControl.h"
#include "common/MediaPointers.h"
#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/PipelineParams.h"

namespace qsvtest {

// A record as the Quick Sync front end fills it: constant QP 18/23/30, four tasks,
// GOPs of 60 frames without B frames.
inline void FrontEndRecord(PipelineParams& p, mfxU32 codec, mfxU16 width, mfxU16 height, MemoryType memory) {
    p.targetUsage = 4;
    p.codecId = codec;
    p.inputFourCC = MFX_FOURCC_YV12;
    p.encodeFourCC = MFX_FOURCC_NV12;
    p.picStruct = MFX_PICSTRUCT_PROGRESSIVE;
    p.srcWidth = p.dstWidth = width;
    p.srcHeight = p.dstHeight = height;
    p.frameRate = 30.0;
    p.gopPicSize = 60;
    p.gopRefDist = 1;
    p.numViews = 1;
    p.memoryType = memory;
    p.useHardwareLibrary = true;
    p.asyncDepth = 4;
    p.rateControlMethod = MFX_RATECONTROL_CQP;
    p.qpI = 18;
    p.qpP = 23;
    p.qpB = 30;
}

// One failure line of the Media SDK code.
inline std::wstring Line(mfxStatus status, const std::string& function, const std::string& message) {
    std::wstring text = L"\n[ERROR], sts=" + MfxStatusName(status) + L"(" + std::to_wstring(status) + L"), ";
    for (char c : function + ", " + message) text += static_cast<wchar_t>(c);
    return text + L"\n";
}

inline std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// How many times `item` occurs in `text` (overlapping ones included).
template <class Text>
int CountOf(const Text& text, const std::type_identity_t<Text>& item) {
    int n = 0;
    for (size_t at = text.find(item); at != Text::npos; at = text.find(item, at + 1)) ++n;
    return n;
}

inline const char* MemoryName(MemoryType memory) {
    return memory == MEMORY_D3D11 ? "Direct3D 11" : memory == MEMORY_D3D9 ? "Direct3D 9" : "system memory";
}

// A planar 4:2:0 frame of `width` x `height` whose pixels differ for every seed, with
// rows longer than the picture (the buffer's alignment pads them).
inline FramePtr MakeFrame(int width, int height, int64_t pts, int seed) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 64), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x * 3 + y * 7 + seed * 11);
    for (int y = 0; y < (height + 1) / 2; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(64 + x + y * 5 + seed * 3);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(192 - x * 2 + y + seed * 7);
        }
    frame->pts = pts;
    return frame;
}

// A planar 4:2:0 frame of smooth shapes moving with `seed`, as a camera gives them:
// what a real encoder codes well at middle QPs.
inline FramePtr MakeSmoothFrame(int width, int height, int64_t pts, int seed) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 32), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(
                128 + 80 * std::sin((x + 2 * seed) / 13.0) * std::cos((y - seed) / 17.0));
    for (int y = 0; y < (height + 1) / 2; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + 40 * std::sin((y + seed) / 11.0));
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(128 + 40 * std::cos((x - seed) / 9.0));
        }
    frame->pts = pts;
    return frame;
}

// The frame as an NV12 picture (U first in each pair) of pitch `width`.
struct Nv12 {
    explicit Nv12(const AVFrame* frame)
        : width(frame->width), height(frame->height), y(size_t(width) * height), uv(size_t(width) * (height / 2)) {
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) y[size_t(row) * width + x] = frame->data[0][row * frame->linesize[0] + x];
        for (int row = 0; row < height / 2; ++row)
            for (int x = 0; x < width; ++x) {
                const uint8_t* plane = frame->data[1 + (x & 1)];
                const int linesize = frame->linesize[1 + (x & 1)];
                uv[size_t(row) * width + x] = plane[row * linesize + x / 2];
            }
    }
    uint32_t Checksum() const {
        return msrt_nv12_checksum(y.data(), uv.data(), static_cast<uint32_t>(width), 0, 0, static_cast<uint16_t>(width),
                                  static_cast<uint16_t>(height));
    }
    int width, height;
    std::vector<uint8_t> y, uv;
};

inline uint32_t FrameChecksum(const AVFrame* frame) { return Nv12(frame).Checksum(); }

// The pattern-mode coded frame a packet holds.
inline MsrtPatternFrame PatternOf(const AVPacket* packet) {
    MsrtPatternFrame frame{};
    EXPECT_TRUE(msrt_pattern_read(packet->data, static_cast<uint32_t>(packet->size), &frame))
        << "the packet holds no coded frame of the pattern mode";
    return frame;
}

}  // namespace qsvtest
