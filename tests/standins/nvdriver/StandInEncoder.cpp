/*
 * Opens a libx264 or libx265 context from NVENC settings, converts each picture it is given to the
 * context's pixel format and collects the coded packets. Open has to succeed first, because the
 * constructor is private and the other methods rely on the context, frame and packet allocated
 * there. Encode numbers the pictures through pictures_ and stamps that number as the pts; Receive
 * reads it back from the packet, so a caller can match reordered output to its input. Flush drains
 * the encoder and sets flushed_, after which Encode refuses pictures.
 */
#include "StandInEncoder.h"

#include <climits>
#include <cstdio>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// AV_PIX_FMT_NONE is the answer for a format without a mapping, and Encode turns it into a
// failure. NVENC's ARGB is a 32-bit word, which little-endian memory holds as B, G, R, A, hence
// BGR0 with the alpha byte ignored.
AVPixelFormat SourceFormat(NV_ENC_BUFFER_FORMAT bufferFormat) {
    switch (bufferFormat) {
        case NV_ENC_BUFFER_FORMAT_NV12: return AV_PIX_FMT_NV12;
        case NV_ENC_BUFFER_FORMAT_YUV444: return AV_PIX_FMT_YUV444P;
        case NV_ENC_BUFFER_FORMAT_ARGB: return AV_PIX_FMT_BGR0;
        default: return AV_PIX_FMT_NONE;
    }
}

// A GUID that is not listed, such as the one for automatic selection, falls through to "high".
const char* X264Profile(const GUID& profile) {
    if (profile == NV_ENC_H264_PROFILE_BASELINE_GUID) return "baseline";
    if (profile == NV_ENC_H264_PROFILE_MAIN_GUID) return "main";
    if (profile == NV_ENC_H264_PROFILE_HIGH_444_GUID) return "high444";
    return "high";
}

}  // namespace

std::unique_ptr<StandInEncoder> StandInEncoder::Open(const NV_ENC_INITIALIZE_PARAMS& init,
                                                     const NV_ENC_CONFIG& config, std::string* error) {
    const bool h264 = init.encodeGUID == NV_ENC_CODEC_H264_GUID;
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (codec == nullptr) {
        *error = "no libx264/libx265 in libavcodec";
        return nullptr;
    }
    // From here on the smart pointer owns whatever has been allocated, so an early return frees it
    // through the destructor.
    std::unique_ptr<StandInEncoder> e(new StandInEncoder);
    AVCodecContext* c = e->context_ = avcodec_alloc_context3(codec);
    if (c == nullptr) return nullptr;

    c->width = static_cast<int>(init.encodeWidth);
    c->height = static_cast<int>(init.encodeHeight);
    // The time base is the inverse of the frame rate, so one tick is one picture and the plain
    // picture count can serve as pts. A rate of 30000/1001 gives a time base of 1001/30000.
    c->time_base = AVRational{static_cast<int>(init.frameRateDen), static_cast<int>(init.frameRateNum)};
    c->framerate = AVRational{static_cast<int>(init.frameRateNum), static_cast<int>(init.frameRateDen)};
    c->thread_count = 1;
    // Makes the encoder put the parameter sets into extradata, from which headers_ is filled
    // below, instead of into the packets.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const NV_ENC_CONFIG_H264& h = config.encodeCodecConfig.h264Config;
    const NV_ENC_CONFIG_HEVC& v = config.encodeCodecConfig.hevcConfig;
    c->pix_fmt = h264 && h.chromaFormatIDC == 3 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    const uint32_t idrPeriod = h264 ? h.idrPeriod : v.idrPeriod;
    // The IDR period wins over the GOP length; with both zero the period is 1 and every picture is
    // an IDR picture.
    const uint32_t gop = idrPeriod ? idrPeriod : (config.gopLength ? config.gopLength : 1);
    // An infinite period, or one that does not fit an int, is kept as 0, and gop_size then gets a
    // very large number instead.
    e->idrPeriod_ = gop == NVENC_INFINITE_GOPLENGTH || gop > static_cast<uint32_t>(INT_MAX) ? 0 : gop;
    c->gop_size = e->idrPeriod_ ? static_cast<int>(e->idrPeriod_) : 1 << 30;
    // B pictures as the configuration asks, for H.264 (HEVC streams stay in input order,
    // as on GPUs without HEVC B pictures). Baseline has none.
    const bool baseline = h264 && config.profileGUID == NV_ENC_H264_PROFILE_BASELINE_GUID;
    // frameIntervalP counts from one reference picture to the next, so 3 means two B pictures. The
    // cap of 16 is the most x264 takes, and an IDR period of 1 leaves no room for any.
    if (h264 && !baseline && config.frameIntervalP > 1 && e->idrPeriod_ != 1)
        e->bFrames_ = config.frameIntervalP - 1 > 16 ? 16 : config.frameIntervalP - 1;
    c->max_b_frames = e->bFrames_;
    const uint32_t refs = h264 ? h.maxNumRefFrames : v.maxNumRefFramesInDPB;
    if (refs > 0) c->refs = static_cast<int>(refs);
    // The headers are left out of key pictures only when repeating is not asked for and they are
    // also disabled.
    e->repeatHeaders_ = h264 ? (h.repeatSPSPPS || !h.disableSPSPPS) : (v.repeatSPSPPS || !v.disableSPSPPS);

    const NV_ENC_RC_PARAMS& rc = config.rcParams;
    const bool constQp = rc.rateControlMode == NV_ENC_PARAMS_RC_CONSTQP;
    const bool lossless = constQp && rc.constQP.qpInterP == 0;
    std::string x265 = "pools=none:frame-threads=1:info=0:scenecut=0:log-level=warning";
    char text[64];
    if (constQp) {
        if (h264) {
            // For 8-bit x264 a QP of 0 already means lossless. x265 needs its own switch for that,
            // hence the separate branch below.
            av_opt_set_int(c->priv_data, "qp", rc.constQP.qpInterP, 0);
        } else if (lossless) {
            x265 += ":lossless=1";
        } else {
            std::snprintf(text, sizeof text, ":qp=%u", rc.constQP.qpInterP);
            x265 += text;
        }
    } else {
        if (rc.averageBitRate > 0) c->bit_rate = rc.averageBitRate;
        uint32_t maxRate = rc.rateControlMode == NV_ENC_PARAMS_RC_CBR ? rc.averageBitRate : rc.maxBitRate;
        if (maxRate > 0) {
            c->rc_max_rate = maxRate;
            // Without a buffer size the buffer holds two seconds at the maximum rate: 4,000,000
            // bits per second give 8,000,000 bits.
            c->rc_buffer_size = static_cast<int>(rc.vbvBufferSize ? rc.vbvBufferSize : 2 * maxRate);
        }
        if (rc.enableMinQP) c->qmin = static_cast<int>(rc.minQP.qpInterP);
        if (rc.enableMaxQP) c->qmax = static_cast<int>(rc.maxQP.qpInterP);
    }

    if (h264) {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        if (e->bFrames_ > 0) {
            // A fixed picture pattern that the session's own picture-type decision follows
            // (the types are forced on every picture as well), and the shortest delay the
            // encoder allows with B pictures: two pictures.
            av_opt_set(c->priv_data, "x264-params",
                       "scenecut=0:b-adapt=0:b-pyramid=none:open-gop=0:rc-lookahead=0:sync-lookahead=0:mbtree=0:"
                       "force-cfr=1",
                       0);
            av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        } else {
            // Zero latency turns off lookahead and B pictures, so each picture's packet is ready
            // within the same Encode call.
            av_opt_set(c->priv_data, "tune", "zerolatency", 0);
            av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
        }
        if (!lossless)  // lossless coding needs the 4:4:4 predictive profile whatever was asked
            av_opt_set(c->priv_data, "profile", X264Profile(config.profileGUID), 0);
        if (h.level > 0) c->level = static_cast<int>(h.level);
    } else {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        if (v.level > 0) {
            // HEVC levels are stored as thirty times the level: 123 gives 123 / 30 = 4 and (123 %
            // 30) / 3 = 1, so "4.1".
            std::snprintf(text, sizeof text, ":level-idc=%u.%u", v.level / 30, (v.level % 30) / 3);
            x265 += text;
            if (v.tier == NV_ENC_TIER_HEVC_HIGH) x265 += ":high-tier=1";
        }
        av_opt_set(c->priv_data, "x265-params", x265.c_str(), 0);
    }

    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE];
        av_strerror(ret, reason, sizeof reason);
        *error = std::string("avcodec_open2: ") + reason;
        return nullptr;
    }
    // extradata is filled by avcodec_open2, so it can be copied only now.
    e->headers_.assign(c->extradata, c->extradata + c->extradata_size);
    e->frame_ = av_frame_alloc();
    e->packet_ = av_packet_alloc();
    if (e->frame_ == nullptr || e->packet_ == nullptr) return nullptr;
    e->frame_->format = c->pix_fmt;
    e->frame_->width = c->width;
    e->frame_->height = c->height;
    if (av_frame_get_buffer(e->frame_, 0) < 0) return nullptr;
    return e;
}

// Also runs on a half-opened object; these library calls accept null pointers.
StandInEncoder::~StandInEncoder() {
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

// With an IDR period of 8 and two B pictures, pictures 0 to 7 are I B B P B B P P: 7 would be a B
// picture, but the next one is an IDR. Picture 8 starts over with I. Without B pictures the answer
// is NONE, which leaves the choice to the encoder.
AVPictureType StandInEncoder::PlannedType(int64_t index) const {
    if (bFrames_ == 0) return AV_PICTURE_TYPE_NONE;
    const uint64_t position = idrPeriod_ ? static_cast<uint64_t>(index) % idrPeriod_ : static_cast<uint64_t>(index);
    if (position == 0 && (idrPeriod_ || index == 0)) return AV_PICTURE_TYPE_I;
    if (position % static_cast<uint64_t>(bFrames_ + 1) == 0) return AV_PICTURE_TYPE_P;
    if (idrPeriod_ && position + 1 == idrPeriod_) return AV_PICTURE_TYPE_P;  // no B picture leans on an IDR
    return AV_PICTURE_TYPE_B;
}

bool StandInEncoder::Encode(const uint8_t* data, uint32_t pitch, uint32_t bufferHeight, NV_ENC_BUFFER_FORMAT format,
                            std::vector<Packet>* out) {
    if (flushed_) return false;
    const AVPixelFormat source = SourceFormat(format);
    if (source == AV_PIX_FMT_NONE) return false;
    // The scaler is kept from picture to picture and rebuilt only when the input format changes,
    // since the size is fixed by Open. After a failed rebuild it is null, so the next call tries
    // again.
    if (scaler_ == nullptr || scalerFormat_ != format) {
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(context_->width, context_->height, source, context_->width, context_->height,
                                 context_->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        scalerFormat_ = format;
        if (scaler_ == nullptr) return false;
    }
    const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(pitch), 0, 0, 0};
    // The planes follow each other at the height of the buffer, not of the picture: with a pitch
    // of 2048 and 1088 rows, chroma starts at byte 2,228,224 even for a picture of 1080 rows.
    const size_t plane = static_cast<size_t>(pitch) * bufferHeight;
    if (source == AV_PIX_FMT_NV12) {
        planes[1] = data + plane;
        strides[1] = static_cast<int>(pitch);
    } else if (source == AV_PIX_FMT_YUV444P) {
        planes[1] = data + plane;
        planes[2] = data + 2 * plane;
        strides[1] = strides[2] = static_cast<int>(pitch);
    }
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // fresh one in that case, so the conversion does not overwrite a picture in use.
    if (av_frame_make_writable(frame_) < 0) return false;
    sws_scale(scaler_, planes, strides, 0, context_->height, frame_->data, frame_->linesize);
    frame_->pict_type = PlannedType(pictures_);
    frame_->pts = pictures_++;
    if (avcodec_send_frame(context_, frame_) < 0) return false;
    return Receive(out);
}

// A second call succeeds without output. The null frame tells libavcodec that the stream has
// ended.
bool StandInEncoder::Flush(std::vector<Packet>* out) {
    if (flushed_) return true;
    flushed_ = true;
    if (avcodec_send_frame(context_, nullptr) < 0) return false;
    return Receive(out);
}

bool StandInEncoder::Receive(std::vector<Packet>* out) {
    for (;;) {
        int ret = avcodec_receive_packet(context_, packet_);
        // EAGAIN means the encoder wants another picture and EOF that it is drained; both are the
        // normal end of the loop.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) return false;
        Packet p;
        p.picture = packet_->pts;
        p.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        size_t size = 0;
        // In this side data the first four bytes hold the quality and the fifth the picture type,
        // hence the size check and index 4.
        const uint8_t* stats = av_packet_get_side_data(packet_, AV_PKT_DATA_QUALITY_STATS, &size);
        p.type = stats && size >= 5 ? static_cast<AVPictureType>(stats[4]) : AV_PICTURE_TYPE_NONE;
        if (p.key && repeatHeaders_) p.data.assign(headers_.begin(), headers_.end());
        p.data.insert(p.data.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
        out->push_back(std::move(p));
    }
}
