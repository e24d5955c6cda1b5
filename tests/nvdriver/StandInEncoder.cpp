/*
 * Encodes NVENC input buffers one at a time with libx264 or libx265. Open translates the NVENC
 * initialisation and configuration structures into libavcodec settings, keeps the parameter sets
 * and allocates one frame and one packet for reuse. Encode converts a buffer into that frame,
 * sends it and expects its packet back at once, which works because Open rules out B frames and
 * look-ahead.
 */
#include "StandInEncoder.h"

#include <cstdio>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// NVENC names ARGB by word order, so in memory the bytes run B, G, R, A; the alpha byte is
// ignored. AV_PIX_FMT_NONE makes Encode fail.
AVPixelFormat SourceFormat(NV_ENC_BUFFER_FORMAT bufferFormat) {
    switch (bufferFormat) {
        case NV_ENC_BUFFER_FORMAT_NV12: return AV_PIX_FMT_NV12;
        case NV_ENC_BUFFER_FORMAT_YUV444: return AV_PIX_FMT_YUV444P;
        case NV_ENC_BUFFER_FORMAT_ARGB: return AV_PIX_FMT_BGR0;
        default: return AV_PIX_FMT_NONE;
    }
}

// Any GUID not listed here is coded as high profile.
const char* X264Profile(const GUID& profile) {
    if (profile == NV_ENC_H264_PROFILE_BASELINE_GUID) return "baseline";
    if (profile == NV_ENC_H264_PROFILE_MAIN_GUID) return "main";
    if (profile == NV_ENC_H264_PROFILE_HIGH_444_GUID) return "high444";
    return "high";
}

}  // namespace

// Returns null on failure. The error text is set when the encoder is absent or refuses to open,
// but not when an allocation fails. What was built by then is freed with the object.
std::unique_ptr<StandInEncoder> StandInEncoder::Open(const NV_ENC_INITIALIZE_PARAMS& init,
                                                     const NV_ENC_CONFIG& config, std::string* error) {
    const bool h264 = init.encodeGUID == NV_ENC_CODEC_H264_GUID;
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (codec == nullptr) {
        *error = "no libx264/libx265 in libavcodec";
        return nullptr;
    }
    std::unique_ptr<StandInEncoder> e(new StandInEncoder);
    AVCodecContext* c = e->context_ = avcodec_alloc_context3(codec);
    if (c == nullptr) return nullptr;

    c->width = static_cast<int>(init.encodeWidth);
    c->height = static_cast<int>(init.encodeHeight);
    // One tick is one picture, matching the picture counter that Encode uses as pts.
    c->time_base = AVRational{static_cast<int>(init.frameRateDen), static_cast<int>(init.frameRateNum)};
    c->framerate = AVRational{static_cast<int>(init.frameRateNum), static_cast<int>(init.frameRateDen)};
    c->thread_count = 1;
    c->max_b_frames = 0;  // pictures come out in input order; B pictures are only scripted labels
    // Keeps the parameter sets out of the packets and in extradata, so that Encode decides whether
    // a key frame carries them.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const NV_ENC_CONFIG_H264& h = config.encodeCodecConfig.h264Config;
    const NV_ENC_CONFIG_HEVC& v = config.encodeCodecConfig.hevcConfig;
    // Only H.264 can be coded as 4:4:4; for HEVC the scaler in Encode brings every source to
    // 4:2:0.
    c->pix_fmt = h264 && h.chromaFormatIDC == 3 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    const uint32_t idrPeriod = h264 ? h.idrPeriod : v.idrPeriod;
    // Without an IDR period the GOP length counts, and without either every picture is a key
    // frame.
    c->gop_size = static_cast<int>(idrPeriod ? idrPeriod : (config.gopLength ? config.gopLength : 1));
    const uint32_t refs = h264 ? h.maxNumRefFrames : v.maxNumRefFramesInDPB;
    if (refs > 0) c->refs = static_cast<int>(refs);
    // Headers are left out only when repeating is not asked for and they are disabled as well.
    e->repeatHeaders_ = h264 ? (h.repeatSPSPPS || !h.disableSPSPPS) : (v.repeatSPSPPS || !v.disableSPSPPS);

    const NV_ENC_RC_PARAMS& rc = config.rcParams;
    const bool constQp = rc.rateControlMode == NV_ENC_PARAMS_RC_CONSTQP;
    // Constant QP with a P quantiser of 0 stands for lossless coding. x264 takes qp 0 as lossless
    // by itself, while x265 needs its own switch.
    const bool lossless = constQp && rc.constQP.qpInterP == 0;
    std::string x265 = "pools=none:frame-threads=1:info=0:scenecut=0:log-level=warning";
    char text[64];
    if (constQp) {
        if (h264) {
            av_opt_set_int(c->priv_data, "qp", rc.constQP.qpInterP, 0);
        } else if (lossless) {
            x265 += ":lossless=1";
        } else {
            std::snprintf(text, sizeof text, ":qp=%u", rc.constQP.qpInterP);
            x265 += text;
        }
    } else {
        if (rc.averageBitRate > 0) c->bit_rate = rc.averageBitRate;
        // CBR caps the rate at the average. Without a VBV size the buffer holds two seconds: a cap
        // of 1000000 gives 2000000 bits.
        uint32_t maxRate = rc.rateControlMode == NV_ENC_PARAMS_RC_CBR ? rc.averageBitRate : rc.maxBitRate;
        if (maxRate > 0) {
            c->rc_max_rate = maxRate;
            c->rc_buffer_size = static_cast<int>(rc.vbvBufferSize ? rc.vbvBufferSize : 2 * maxRate);
        }
        if (rc.enableMinQP) c->qmin = static_cast<int>(rc.minQP.qpInterP);
        if (rc.enableMaxQP) c->qmax = static_cast<int>(rc.maxQP.qpInterP);
    }

    if (h264) {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
        if (!lossless)  // lossless coding needs the 4:4:4 predictive profile whatever was asked
            av_opt_set(c->priv_data, "profile", X264Profile(config.profileGUID), 0);
        if (h.level > 0) c->level = static_cast<int>(h.level);
    } else {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        if (v.level > 0) {
            // NVENC gives HEVC levels as 30 times the level number: 93 becomes 93 / 30 = 3 and 3 /
            // 3 = 1, so "3.1".
            std::snprintf(text, sizeof text, ":level-idc=%u.%u", v.level / 30, (v.level % 30) / 3);
            x265 += text;
            if (v.tier == NV_ENC_TIER_HEVC_HIGH) x265 += ":high-tier=1";
        }
        // The option takes the whole string at once, so this has to follow the last addition to
        // it.
        av_opt_set(c->priv_data, "x265-params", x265.c_str(), 0);
    }

    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE];
        av_strerror(ret, reason, sizeof reason);
        *error = std::string("avcodec_open2: ") + reason;
        return nullptr;
    }
    // The codec fills extradata while opening, so the headers can't be read earlier.
    e->headers_.assign(c->extradata, c->extradata + c->extradata_size);
    e->frame_ = av_frame_alloc();
    e->packet_ = av_packet_alloc();
    if (e->frame_ == nullptr || e->packet_ == nullptr) return nullptr;
    // av_frame_get_buffer sizes the planes from these three fields, so they must be set before it.
    e->frame_->format = c->pix_fmt;
    e->frame_->width = c->width;
    e->frame_->height = c->height;
    if (av_frame_get_buffer(e->frame_, 0) < 0) return nullptr;
    return e;
}

StandInEncoder::~StandInEncoder() {
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

// The buffer must hold a picture of the size given to Open. On failure `out` and `key` keep their
// old values, as both are written only once a packet has arrived.
bool StandInEncoder::Encode(const uint8_t* data, uint32_t pitch, uint32_t bufferHeight, NV_ENC_BUFFER_FORMAT format,
                            std::vector<uint8_t>* out, bool* key) {
    const AVPixelFormat source = SourceFormat(format);
    if (source == AV_PIX_FMT_NONE) return false;
    // The scaler is kept between pictures and rebuilt when the buffer format changes. Source and
    // target sizes are equal, so it converts only the pixel format. If creation fails it stays
    // null and the next call tries again.
    if (scaler_ == nullptr || scalerFormat_ != format) {
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(context_->width, context_->height, source, context_->width, context_->height,
                                 context_->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        scalerFormat_ = format;
        if (scaler_ == nullptr) return false;
    }
    const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(pitch), 0, 0, 0};
    // Planes lie bufferHeight rows apart, which can be more than the picture height. With pitch
    // 128 and 64 rows the second plane starts at byte 8192 and the third at 16384.
    const size_t plane = static_cast<size_t>(pitch) * bufferHeight;
    if (source == AV_PIX_FMT_NV12) {
        planes[1] = data + plane;
        strides[1] = static_cast<int>(pitch);
    } else if (source == AV_PIX_FMT_YUV444P) {
        planes[1] = data + plane;
        planes[2] = data + 2 * plane;
        strides[1] = strides[2] = static_cast<int>(pitch);
    }
    // The encoder may still hold a reference to the previous picture's data, which must not be
    // overwritten.
    if (av_frame_make_writable(frame_) < 0) return false;
    sws_scale(scaler_, planes, strides, 0, context_->height, frame_->data, frame_->linesize);
    frame_->pts = pictures_++;
    if (avcodec_send_frame(context_, frame_) < 0) return false;
    // One packet per picture: the encoder runs without look-ahead or frame threads.
    if (avcodec_receive_packet(context_, packet_) < 0) return false;
    *key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    out->clear();
    // The headers go first, since a decoder needs them before the key frame that uses them.
    if (*key && repeatHeaders_) out->insert(out->end(), headers_.begin(), headers_.end());
    out->insert(out->end(), packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
    return true;
}
