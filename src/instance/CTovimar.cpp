/*
 * Sets up the process-wide encoder and answers the host's small queries about it. Queries that
 * follow pointers into the open file take a FeedingCall first and give NULL or leave their outputs
 * alone if it is not admitted; counters are atomics read without it. AllocFrame and FreeFrame form
 * a pair that does not touch the open file.
 */
#include "instance/CTovimar.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "common/ErrorReport.h"
#include "instance/LibraryCodecs.h"

CTovimar& CTovimar::Instance() {
    // Constructed on the first call; destroyed with the other statics when the
    // library is unloaded or the process ends.
    static CTovimar instance;
    return instance;
}

CTovimar::CTovimar() {
    // The library's own codecs are registered here, before the host can reach the instance to open
    // a file.
    RegisterLibraryCodecs();
    av_log_set_callback(log_callback);
    formatContext_ = nullptr;
}

// An open file is not finished here: the host closes it first.
CTovimar::~CTovimar() = default;

HRESULT CTovimar::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CTovimar::AddRef() { return 0; }
ULONG CTovimar::Release() { return 0; }

void CTovimar::Report(const wchar_t* text, int code) { report_error(errorCallback_, text, code); }

uint8_t* CTovimar::GetSourceBuffer() {
    FeedingCall call(*this);
    return call.admitted() && sourceFrame_ ? sourceFrame_->data[0] : nullptr;
}

uint32_t CTovimar::GetAudioMs() { return audioMs_.load(); }

void CTovimar::SetMaxAudioMs(uint32_t ms) { maxAudioMs_.store(ms); }

void CTovimar::GetAudioStreamFormat(int* channels, int* sampleFormat, int* sampleRate) {
    if (channels == nullptr || sampleFormat == nullptr || sampleRate == nullptr) return;
    FeedingCall call(*this);
    // Without an open audio stream the three outputs keep the caller's values, so the host should
    // preset them.
    if (!call.admitted() || audioStream_ == nullptr || audioCodecContext_ == nullptr) return;
    *channels = audioCodecContext_->ch_layout.nb_channels;
    *sampleFormat = planar_input_format(audioCodecContext_->sample_fmt);
    *sampleRate = audioCodecContext_->sample_rate;
}

// The three counters are loaded one after another, so the sum may mix moments while packets are
// being written.
int64_t CTovimar::GetBytesWritten() { return videoBytes_.load() + audioBytes_.load() + extradataBytes_.load(); }

AVSampleFormat CTovimar::planar_input_format(AVSampleFormat codecFormat) {
    if (codecFormat == AV_SAMPLE_FMT_S16) return AV_SAMPLE_FMT_S16P;
    // A 32-bit integer codec is fed through float planes; formats not listed here, such as FLTP,
    // pass unchanged.
    if (codecFormat == AV_SAMPLE_FMT_S32) return AV_SAMPLE_FMT_FLTP;
    return codecFormat;
}

uint32_t CTovimar::GetVideoFrameCount() { return videoFrameCount_.load(); }

AVFrame* CTovimar::AllocFrame(int width, int height) {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return nullptr;
    // All planes share one allocation that starts at data[0]. The frame has no buffer reference
    // for it, so av_frame_free alone would leak the picture.
    if (av_image_alloc(frame->data, frame->linesize, width, height, AV_PIX_FMT_YUV420P, 4) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // The frame describes its picture, so that EncodeAVFrame can tell whether it fits
    // the encoder.
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    return frame;
}

void CTovimar::FreeFrame(AVFrame* frame) {
    if (frame == nullptr) return;
    // Meant for frames from AllocFrame: a picture owned by buf[0] would be freed here and again by
    // its reference.
    if (frame->data[0]) av_freep(&frame->data[0]);
    av_frame_free(&frame);
}
