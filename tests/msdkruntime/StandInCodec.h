// The codec of the stand-in encoder's real mode: libavcodec's libx264 (H.264) or
// libx265 (HEVC) set up to behave as a hardware encoder at constant QP: one thread, no
// look-ahead beyond what B frames need, a fixed pattern of B frames, key frames only
// where they are asked for, and the parameter sets (for HEVC the VPS and SPS together)
// both apart, for GetVideoParam, and in front of every key frame, as a hardware
// encoder writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include <mfx/mfxvideo.h>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

class StandInCodec {
public:
    // One coded frame, in decode order.
    struct Packet {
        std::vector<uint8_t> data;  // Annex B byte stream
        int64_t order = 0;          // the order number its picture was submitted with
        bool key = false;           // an IDR frame
        char pictType = 0;          // 'I', 'P' or 'B' as the codec coded it; 0 when it did not say
    };

    StandInCodec() = default;
    ~StandInCodec();
    StandInCodec(const StandInCodec&) = delete;
    StandInCodec& operator=(const StandInCodec&) = delete;

    // Pictures the codec for `par` takes in before it gives out its first coded frame
    // (x264 holds the B frames, x265 its look-ahead as well).
    static int Delay(const mfxVideoParam& par);

    // Opens the codec for the crop size, frame rate, QPs and B frames of `par`.
    // MFX_ERR_UNSUPPORTED when the media library has no such encoder,
    // MFX_ERR_INVALID_VIDEO_PARAM when it refuses the settings.
    mfxStatus Open(const mfxVideoParam& par);
    // Encodes the crop rectangle of an NV12 picture; with `key` as an IDR frame.
    mfxStatus Encode(const mfxU8* y, const mfxU8* uv, size_t pitch, const mfxFrameInfo& info, int64_t order, bool key);
    // The end of the stream: what the codec holds comes out.
    mfxStatus Drain();

    bool HasPacket() const { return !ready_.empty(); }
    const Packet& Front() const { return ready_.front(); }
    Packet Pop();
    // The largest coded frame waiting, in bytes.
    size_t LargestWaiting() const;

    const std::vector<uint8_t>& Sps() const { return sps_; }
    const std::vector<uint8_t>& Pps() const { return pps_; }

private:
    mfxStatus Receive();
    void SplitParameterSets(const uint8_t* data, size_t size, bool hevc);

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool draining_ = false;
    std::deque<Packet> ready_;
    std::vector<uint8_t> sps_, pps_;
};
