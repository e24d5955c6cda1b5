// The codec of the stand-in encoder's real mode: libavcodec's libx264 (H.264) or
// libx265 (HEVC) set up to behave as a hardware encoder at constant QP: one thread, no
// look-ahead beyond what B frames need, a fixed pattern of B frames, intra pictures only
// where they are asked for (an HEVC intra picture that is not an IDR picture is a CRA
// picture, which starts an open GOP), and the parameter sets (for HEVC the VPS, SPS and
// PPS each apart) both apart, for GetVideoParam, and in front of every IDR picture, as
// Intel's runtime writes them.
//
// A codec of a slice region codes one slice of pictures that several encoders (one
// per region, each in its own session) are given: the encoders of the same settings
// whose regions differ share one libx265 codec, which codes each picture once in as
// many slices as there are regions, when the first of them submits it; every region's
// codec then gives out its own slice of each coded picture, region 0 with the
// parameter sets and whatever else precedes the first slice, so that the regions'
// output, written in region order, is the whole access unit. The regions of one
// picture stream are served on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <mfx/mfxvideo.h>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
}

class StandInCodec {
public:
    // What a picture is coded as: the codec's choice, an IDR picture, an intra picture
    // (HEVC: a CRA picture; H.264: an IDR picture, as x264 codes every intra picture
    // asked for) or a P picture.
    enum class Kind { kAny, kIdr, kIntra, kPredicted };

    // One coded frame, in decode order.
    struct Packet {
        std::vector<uint8_t> data;  // Annex B byte stream
        int64_t order = 0;          // the order number its picture was submitted with
        bool key = false;           // an IDR frame (by its NAL unit type)
        char pictType = 0;          // 'I', 'P' or 'B' as the codec coded it; 0 when it did not say
        bool broken = false;        // a region's slice that the coded picture did not have
    };

    StandInCodec() = default;
    ~StandInCodec();
    StandInCodec(const StandInCodec&) = delete;
    StandInCodec& operator=(const StandInCodec&) = delete;

    // Pictures the codec for `par` takes in before it gives out its first coded frame
    // (x264 holds the B frames, x265 its look-ahead as well, and one picture when it
    // codes slice regions).
    static int Delay(const mfxVideoParam& par);

    // Opens the codec for the crop size, frame rate, QPs and B frames of `par`.
    // MFX_ERR_UNSUPPORTED when the media library has no such encoder,
    // MFX_ERR_INVALID_VIDEO_PARAM when it refuses the settings. With `region` 0 or
    // more, the codec of that slice region of max(NumSlice, 1) (HEVC only, at most one
    // slice per row of 32-pixel coding blocks), joining the shared codec of the other
    // regions of its settings that has coded nothing yet, or starting one.
    mfxStatus Open(const mfxVideoParam& par, int region = -1);
    // Encodes the crop rectangle of a picture of info.FourCC: NV12 or P010 (`first` the
    // luma plane, `second` the interleaved chroma) or RGB4 (`first` the packed B, G, R,
    // A plane, `second` unused), both planes at `pitch`; coded as `kind`.
    // RGB4 pictures are coded as 4:2:0, P010 pictures (HEVC) in 10 bits.
    mfxStatus Encode(const mfxU8* first, const mfxU8* second, size_t pitch, const mfxFrameInfo& info, int64_t order,
                     Kind kind);
    // The end of the stream: what the codec holds comes out.
    mfxStatus Drain();

    bool HasPacket() const { return !ready_.empty(); }
    const Packet& Front() const { return ready_.front(); }
    Packet Pop();
    // The largest coded frame waiting, in bytes.
    size_t LargestWaiting() const;

    const std::vector<uint8_t>& Vps() const { return vps_; }  // HEVC only
    const std::vector<uint8_t>& Sps() const { return sps_; }
    const std::vector<uint8_t>& Pps() const { return pps_; }

private:
    struct Shared;

    // The media library's codec for `par`; with `slices` above 0 coding that many slices.
    mfxStatus OpenCodec(const mfxVideoParam& par, int slices);
    // Opens context_ for par_ and slices_.
    mfxStatus OpenContext();
    // Drains context_ into the packets ready and opens a new one, whose first picture is
    // an IDR picture.
    mfxStatus Restart();
    // Codes frame_ as picture `order`.
    mfxStatus Submit(int64_t order, Kind kind);
    mfxStatus Receive();
    void SplitParameterSets(const uint8_t* data, size_t size, bool hevc);
    // The shared codecs of the slice regions, while any of their regions is open.
    static std::vector<std::weak_ptr<Shared>>& SharedCodecs();

    std::shared_ptr<Shared> shared_;  // a slice region's shared codec
    int region_ = -1;

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* converter_ = nullptr;  // RGB4 and P010 pictures into the codec's format
    mfxVideoParam par_{};  // as opened, without extension buffers
    int slices_ = 0;
    bool hevc_ = false;
    bool openGop_ = false;    // HEVC but with IdrInterval 1
    int64_t submitted_ = 0;   // pictures given to context_
    bool draining_ = false;
    std::deque<Packet> ready_;
    std::vector<uint8_t> vps_, sps_, pps_;
};
