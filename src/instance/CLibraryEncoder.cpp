/*
 * Runs a codec record's callbacks through construction, Open, Encode and Close, with the private
 * state hung on the context for them to use. Options are best set between construction and Open,
 * because init reads the state as it stands then. The open_ flag gates Encode and makes repeated
 * Open or Close calls harmless.
 */
#include "instance/CLibraryEncoder.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

CLibraryEncoder::CLibraryEncoder(const LibraryCodec* codec, AVCodecContext* context)
    : codec_(codec), context_(context) {
    if (codec_ == nullptr || context_ == nullptr) {
        // Clearing codec_ makes Valid() false when only the context is missing.
        codec_ = nullptr;
        return;
    }
    context_->codec_type = codec_->type;
    context_->codec_id = codec_->id;
    if (codec_->privateDataSize > 0) {
        privateData_ = av_mallocz(static_cast<size_t>(codec_->privateDataSize));
        if (privateData_ == nullptr) return;
        // The option functions find the option table through the class pointer at the start of the
        // state, so it is stored before the defaults are applied.
        if (codec_->privateClass) {
            *static_cast<const AVClass**>(privateData_) = codec_->privateClass;
            av_opt_set_defaults(privateData_);
        }
    }
    context_->priv_data = privateData_;
    if (codec_->defaults)
        for (const LibraryCodecDefault* d = codec_->defaults; d->key; ++d)
            av_opt_set(context_, d->key, d->value, 0);
}

CLibraryEncoder::~CLibraryEncoder() {
    // The close callback may still need the private state, so it runs before the options and the
    // memory are freed.
    Close();
    if (privateData_) {
        if (codec_ && codec_->privateClass) av_opt_free(privateData_);
        av_freep(&privateData_);
    }
    if (context_ && codec_) context_->priv_data = nullptr;
}

int CLibraryEncoder::SetOption(const char* name, const char* value) {
    if (privateData_ == nullptr || codec_ == nullptr || codec_->privateClass == nullptr)
        return AVERROR_OPTION_NOT_FOUND;
    return av_opt_set(privateData_, name, value, 0);
}

int CLibraryEncoder::Open() {
    if (!Valid()) return AVERROR(EINVAL);
    if (open_) return 0;
    // A record without a format list skips this check and leaves the decision to init.
    if (codec_->pixelFormats && codec_->type == AVMEDIA_TYPE_VIDEO) {
        bool supported = false;
        for (const AVPixelFormat* f = codec_->pixelFormats; *f != AV_PIX_FMT_NONE; ++f)
            if (*f == context_->pix_fmt) supported = true;
        if (!supported) {
            av_log(context_, AV_LOG_ERROR, "Specified pixel format %s is invalid or not supported\n",
                   av_get_pix_fmt_name(context_->pix_fmt) ? av_get_pix_fmt_name(context_->pix_fmt) : "none");
            return AVERROR(EINVAL);
        }
    }
    int ret = codec_->init ? codec_->init(context_) : 0;
    if (ret < 0) {
        // Close callbacks must cope with a half-finished init, as they also run after a failed
        // one.
        if (codec_->close) codec_->close(context_);
        return ret;
    }
    open_ = true;
    return 0;
}

int CLibraryEncoder::Encode(AVPacket* packet, const AVFrame* frame, int* gotPacket) {
    *gotPacket = 0;
    if (!open_ || codec_->encode == nullptr) return AVERROR(EINVAL);
    // Without the delay capability nothing is held back, so draining succeeds with no packet.
    if (frame == nullptr && !(codec_->capabilities & AV_CODEC_CAP_DELAY)) return 0;
    int ret = codec_->encode(context_, packet, frame, gotPacket);
    if (ret < 0) {
        *gotPacket = 0;
        av_packet_unref(packet);
        return ret;
    }
    if (!*gotPacket) {
        // Drops whatever the callback left in a packet it did not declare as output.
        av_packet_unref(packet);
    } else if (frame && !(codec_->capabilities & AV_CODEC_CAP_DELAY)) {
        packet->pts = packet->dts = frame->pts;
    }
    return 0;
}

void CLibraryEncoder::Close() {
    if (!open_) return;
    // Cleared first, so the destructor's call does not close a second time.
    open_ = false;
    if (codec_->close) codec_->close(context_);
}
