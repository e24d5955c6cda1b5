/*
 * Turns NV12 pictures into H.264 or HEVC frames through libavcodec. Open comes first: it
 * configures the encoder and stores the parameter sets. Encode then submits a picture and Drain
 * the end of the stream; both finish in Receive, which moves whatever the codec has ready into
 * ready_, where Pop takes it in decode order. An open codec stays counted in the control library
 * until the destructor runs.
 */
#include "StandInCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include "MsdkRuntimeControl.h"

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// The NAL units of an Annex B byte stream, without their start codes.
template <class Visit>
void ForEachNal(const uint8_t* data, size_t size, Visit visit) {
    // The bound is tested first, so no byte past the end is read. A four-byte start code matches
    // at its second byte.
    auto startAt = [&](size_t i) { return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1; };
    size_t i = 0;
    while (i < size && !startAt(i)) ++i;
    while (i < size) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < size && !startAt(end)) ++end;
        // For 0 0 0 1 67 0 0 0 1 68 the first unit ends at index 6 and is trimmed to the single
        // byte 67. The last unit of the stream is not trimmed.
        size_t last = end;
        // A four-byte start code's leading zero belongs to the next one.
        while (last > begin && data[last - 1] == 0 && last < size) --last;
        // Empty units are skipped, so a visitor can read its first byte.
        if (last > begin) visit(data + begin, last - begin);
        i = end;
    }
}

// The ratio that puts the I (or B) quantiser `difference` steps from the P quantiser.
std::string Ratio(int difference) {
    // Six quantiser steps double the step size: a difference of 6 gives "2.000000", -6 gives
    // "0.500000".
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::pow(2.0, difference / 6.0));
    return text;
}

}  // namespace

// A GopRefDist of 0 or 1 means no B frames. With 3 there are two, so the delay is 2 pictures for
// H.264 and 2 * 2 + 4 = 8 for HEVC.
int StandInCodec::Delay(const mfxVideoParam& par) {
    const int bFrames = std::max<int>(par.mfx.GopRefDist, 1) - 1;
    if (par.mfx.CodecId == MFX_CODEC_HEVC) return bFrames == 0 ? 0 : 2 * bFrames + 4;
    return bFrames;
}

// context_ is set only once the codec is open, so the decrement matches the increment in Open. The
// free functions accept null pointers.
StandInCodec::~StandInCodec() {
    if (context_ != nullptr) msrt_count(&MsrtCounters::codecs, -1);
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

mfxStatus StandInCodec::Open(const mfxVideoParam& par) {
    const mfxInfoMFX& mfx = par.mfx;
    const bool hevc = mfx.CodecId == MFX_CODEC_HEVC;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (codec == nullptr) return MFX_ERR_UNSUPPORTED;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (c == nullptr || frame_ == nullptr || packet_ == nullptr) {
        avcodec_free_context(&c);
        return MFX_ERR_MEMORY_ALLOC;
    }
    const mfxFrameInfo& info = mfx.FrameInfo;
    c->width = info.CropW;
    c->height = info.CropH;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The time base is the inverse of the frame rate, so a step of 1 in pts is one frame.
    c->time_base = AVRational{static_cast<int>(info.FrameRateExtD), static_cast<int>(info.FrameRateExtN)};
    c->framerate = AVRational{static_cast<int>(info.FrameRateExtN), static_cast<int>(info.FrameRateExtD)};
    // Puts the parameter sets in extradata instead of the stream; SplitParameterSets reads them
    // there and Receive adds them to key frames.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = 1;
    const int bFrames = std::max<int>(mfx.GopRefDist, 1) - 1;
    c->max_b_frames = bFrames;

    // Constant QP: the P quantiser, with the I and B quantisers as ratios to it.
    const int qpI = mfx.RateControlMethod == MFX_RATECONTROL_CQP ? mfx.QPI : 26;
    const int qpP = mfx.RateControlMethod == MFX_RATECONTROL_CQP ? mfx.QPP : 26;
    const int qpB = mfx.RateControlMethod == MFX_RATECONTROL_CQP ? mfx.QPB : 28;
    // With QPs 24, 26 and 28 for I, P and B this gives qp=26 and 1.259921 for both ratios, which
    // is two steps each way.
    const std::string quantisers =
        "qp=" + std::to_string(qpP) + ":ipratio=" + Ratio(qpP - qpI) + ":pbratio=" + Ratio(qpB - qpP);
    std::string params;
    AVDictionary* options = nullptr;
    // x265 wants a look-ahead longer than its run of B frames, hence bFrames + 1.
    if (hevc) {
        // No thread pool, no frame threads, no informational SEI with the options.
        params = "keyint=-1:scenecut=0:open-gop=0:bframes=" + std::to_string(bFrames) +
                 ":b-adapt=0:b-pyramid=0:rc-lookahead=" + std::to_string(bFrames > 0 ? bFrames + 1 : 0) +
                 ":cutree=0:frame-threads=1:pools=none:info=0:log-level=none:" + quantisers;
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "x265-params", params.c_str(), 0);
    } else {
        params = "keyint=infinite:scenecut=0:open-gop=0:bframes=" + std::to_string(bFrames) +
                 ":b-adapt=0:b-pyramid=none:rc-lookahead=0:sync-lookahead=0:mbtree=0:threads=1:"
                 "sliced-threads=0:log=-1:" +
                 quantisers;
        // Without the zero-latency tuning x264 holds one frame back even without B frames.
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        // The zero-latency tuning turns B frames off; these parameters are applied after it, so
        // their bframes value stands.
        av_dict_set(&options, "x264-params", params.c_str(), 0);
    }
    av_dict_set(&options, "forced-idr", "1", 0);
    const int ret = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (ret < 0) {
        avcodec_free_context(&c);
        return MFX_ERR_INVALID_VIDEO_PARAM;
    }
    // From here the destructor owns the context, so the failures below need no clean-up of their
    // own.
    context_ = c;
    msrt_count(&MsrtCounters::codecs, 1);

    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = c->width;
    frame_->height = c->height;
    if (av_frame_get_buffer(frame_, 0) < 0) return MFX_ERR_MEMORY_ALLOC;
    SplitParameterSets(c->extradata, static_cast<size_t>(c->extradata_size), hevc);
    if (sps_.empty() || pps_.empty()) return MFX_ERR_UNDEFINED_BEHAVIOR;
    return MFX_ERR_NONE;
}

void StandInCodec::SplitParameterSets(const uint8_t* data, size_t size, bool hevc) {
    sps_.clear();
    pps_.clear();
    if (data == nullptr) return;
    ForEachNal(data, size, [&](const uint8_t* nal, size_t length) {
        // The type sits in the low five bits for H.264 (0x67 gives 7) and in bits 1 to 6 for HEVC
        // (0x42 gives 33).
        const int type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        std::vector<uint8_t>* target = nullptr;
        if (hevc)
            target = type == 32 || type == 33 ? &sps_ : type == 34 ? &pps_ : nullptr;  // VPS, SPS; PPS
        else
            target = type == 7 ? &sps_ : type == 8 ? &pps_ : nullptr;
        if (target == nullptr) return;  // SEI and the like stay out
        target->insert(target->end(), kStartCode, kStartCode + sizeof kStartCode);
        target->insert(target->end(), nal, nal + length);
    });
}

mfxStatus StandInCodec::Encode(const mfxU8* y, const mfxU8* uv, size_t pitch, const mfxFrameInfo& info, int64_t order,
                               bool key) {
    if (context_ == nullptr || draining_) return MFX_ERR_NOT_INITIALIZED;
    // The codec may still refer to the buffer of an earlier picture; this gives the frame a new
    // one in that case.
    if (av_frame_make_writable(frame_) < 0) return MFX_ERR_MEMORY_ALLOC;
    const int width = context_->width, height = context_->height;
    // The size was fixed by Open; `info` supplies only the crop offset.
    for (int row = 0; row < height; ++row)
        std::memcpy(frame_->data[0] + row * frame_->linesize[0], y + (info.CropY + row) * pitch + info.CropX,
                    static_cast<size_t>(width));
    for (int row = 0; row < height / 2; ++row) {
        // Chroma has half the rows, but a U and V byte pair spans two pixels, so CropX is a byte
        // offset here as well.
        const mfxU8* source = uv + (info.CropY / 2 + row) * pitch + info.CropX;
        uint8_t* u = frame_->data[1] + row * frame_->linesize[1];
        uint8_t* v = frame_->data[2] + row * frame_->linesize[2];
        for (int i = 0; i < width / 2; ++i) {
            u[i] = source[2 * i];
            v[i] = source[2 * i + 1];
        }
    }
    // The order number travels as pts and comes back on the packet, which keeps it with its
    // picture when B frames reorder the output.
    frame_->pts = order;
    // The frame is reused, so the type has to be set back to NONE after a key frame.
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(context_, frame_) < 0) return MFX_ERR_DEVICE_FAILED;
    return Receive();
}

mfxStatus StandInCodec::Drain() {
    if (context_ == nullptr) return MFX_ERR_NOT_INITIALIZED;
    // The null frame that starts the flush is sent once; later calls only collect packets. Encode
    // refuses pictures from then on.
    if (!draining_) {
        draining_ = true;
        if (avcodec_send_frame(context_, nullptr) < 0) return MFX_ERR_DEVICE_FAILED;
    }
    return Receive();
}

// One call may queue no frame or several. Needing more input and having reached the end both count
// as success.
mfxStatus StandInCodec::Receive() {
    for (;;) {
        const int ret = avcodec_receive_packet(context_, packet_);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return MFX_ERR_NONE;
        if (ret < 0) return MFX_ERR_DEVICE_FAILED;
        Packet coded;
        coded.order = packet_->pts;
        coded.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        size_t statsSize = 0;
        const uint8_t* stats = av_packet_get_side_data(packet_, AV_PKT_DATA_QUALITY_STATS, &statsSize);
        // The side data holds a four-byte quality value and then the picture type, so byte 4 needs
        // at least five bytes.
        if (stats != nullptr && statsSize >= 5) {
            switch (stats[4]) {
            case AV_PICTURE_TYPE_I: coded.pictType = 'I'; break;
            case AV_PICTURE_TYPE_P: coded.pictType = 'P'; break;
            case AV_PICTURE_TYPE_B: coded.pictType = 'B'; break;
            default: break;
            }
        }
        // A hardware encoder repeats the parameter sets in front of every key frame.
        if (coded.key) {
            coded.data = sps_;
            coded.data.insert(coded.data.end(), pps_.begin(), pps_.end());
        }
        coded.data.insert(coded.data.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
        ready_.push_back(std::move(coded));
    }
}

// The queue must not be empty; check HasPacket first.
StandInCodec::Packet StandInCodec::Pop() {
    Packet front = std::move(ready_.front());
    ready_.pop_front();
    return front;
}

// Gives 0 when nothing waits. Parameter sets in front of key frames count towards the size.
size_t StandInCodec::LargestWaiting() const {
    size_t largest = 0;
    for (const Packet& packet : ready_) largest = std::max(largest, packet.data.size());
    return largest;
}
