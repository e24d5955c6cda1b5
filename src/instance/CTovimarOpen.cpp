// Opening and closing an output file.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "encoders/COpenH264Encoder.h"
#include "instance/CCreatedFile.h"
#include "instance/CTovimar.h"
#include "instance/ContainerCodecs.h"
#include "common/ErrorReport.h"
#include "msdk/qsv/CIntelQSVEncoder.h"

using namespace TovimarInterface;

namespace {

bool PositiveInt(uint32_t value) { return value > 0 && value <= INT_MAX; }

// 0.7 s, in the media library's time base.
constexpr int kMuxMaxDelay = AV_TIME_BASE * 7 / 10;

}  // namespace

bool CTovimar::check_open_params(const TovimarOpenParams& p) {
    if (p.videoCodecId != VIDEO_CODEC_NONE) {
        if (!PositiveInt(p.frameRate)) {
            report_errorf(errorCallback_, 0, L"Invalid open parameters: frameRate %d (frames per second must be positive)",
                          static_cast<int>(p.frameRate));
            return false;
        }
        // The source picture exists only where the instance encodes.
        bool encodes = p.videoCodecId != VIDEO_CODEC_COPY;
        if (!PositiveInt(p.dstWidth) || !PositiveInt(p.dstHeight) ||
            (encodes && (!PositiveInt(p.srcWidth) || !PositiveInt(p.srcHeight)))) {
            report_errorf(errorCallback_, 0,
                          L"Invalid open parameters: video size %dx%d from %dx%d (sizes must be positive)",
                          static_cast<int>(p.dstWidth), static_cast<int>(p.dstHeight), static_cast<int>(p.srcWidth),
                          static_cast<int>(p.srcHeight));
            return false;
        }
    }
    if (p.audioEnabled == 1 && !PositiveInt(p.audioSampleRate)) {
        report_errorf(errorCallback_, 0, L"Invalid open parameters: audioSampleRate %d (must be positive)",
                      static_cast<int>(p.audioSampleRate));
        return false;
    }
    return true;
}

void CTovimar::clear_pictures() {
    if (sourceFrame_ && sourceFrame_->data[0])
        std::memset(sourceFrame_->data[0], 0,
                    static_cast<size_t>(sourceFrame_->linesize[0]) * static_cast<size_t>(params_.srcHeight));
    if (yuvFrame && yuvFrame->data[0] && videoCodecContext_) {
        const AVCodecContext* c = videoCodecContext_;
        const AVPixelFormat format = externalEncoder_ ? static_cast<AVPixelFormat>(externalEncoder_->GetPixelFormat())
                                     : c->pix_fmt == AV_PIX_FMT_QSV ? AV_PIX_FMT_NV12
                                                                    : c->pix_fmt;
        ptrdiff_t steps[4];
        for (int i = 0; i < 4; ++i) steps[i] = yuvFrame->linesize[i];
        // Palette pictures have no black of their own here: index 0 of the default
        // palette is black.
        if (av_image_fill_black(yuvFrame->data, steps, format, AVCOL_RANGE_MPEG, c->width, c->height) < 0)
            std::memset(yuvFrame->data[0], 0, static_cast<size_t>(yuvFrame->linesize[0]) * c->height);
    }
}

bool CTovimar::container_carries(AVCodecID codec, const wchar_t* kind) {
    if (ContainerCarries(outputFormat_, codec) != ContainerAnswer::Refuses) return true;
    report_errorf(errorCallback_, 0, L"The %s container cannot carry %s %ls: a reader would not find it in the file",
                  outputFormat_->name, avcodec_get_name(codec), kind);
    return false;
}

int CTovimar::output_error(int muxerResult) const {
    if (muxerResult < 0) return muxerResult;
    // The muxer's writes are buffered: a full disk shows in the I/O context only.
    if (formatContext_ && formatContext_->pb && formatContext_->pb->error < 0) return formatContext_->pb->error;
    return muxerResult;
}

int CTovimar::Open(ErrorCallback errorCallback, const char* fileName, const TovimarOpenParams* params) {
    FileChange change(*this);
    // A file still open is finished first, as Close would.
    close_file();

    // Per-file state.
    outputFormat_ = nullptr;
    formatContext_ = nullptr;
    videoStream_ = audioStream_ = nullptr;
    videoCodecContext_ = audioCodecContext_ = nullptr;
    externalEncoder_ = nullptr;
    yuvFrame = audioFrame_ = sourceFrame_ = nullptr;
    audioSamples_ = nullptr;
    swrContext_ = nullptr;
    avFifoAudioData_ = leftFifo_ = rightFifo_ = nullptr;
    resampledData_ = nullptr;
    chunkBuffer_ = nullptr;
    videoFrameCount_ = 0;
    closeWriteFailures_ = 0;
    closeWriteError_ = 0;
    inputBytesPerSecond_ = 0;
    maxAudioMs_ = 0;
    inputSampleFormat_ = 0;
    inputChannels_ = inputSampleRate_ = codecFrameBytes_ = 0;
    resampledLinesize_ = maxResampledSamples_ = outputChannels_ = inputBitsPerSample_ = 0;
    acceptedAudioBytes_ = 0;
    audioMs_ = 0;
    videoBytes_ = audioBytes_ = extradataBytes_ = 0;
    audioSamplesEncoded_ = 0;

    ClearLastErrorLine();
    opened_ = 0;
    if (errorCallback == nullptr || fileName == nullptr) return 0;
    errorCallback_ = errorCallback;
    if (params == nullptr) {
        Report(L"Invalid open parameters: params is NULL", 0);
        return 0;
    }
    std::memcpy(&params_, params, sizeof params_);
    fileName_ = fileName;
    if (!check_open_params(params_)) return 0;
    const bool copyMode = copy_mode();

    int ret = avformat_alloc_output_context2(&formatContext_, nullptr, nullptr, fileName_.c_str());
    if (ret < 0 || formatContext_ == nullptr) {
        Report(L"Failed to avformat_alloc_output_context2", ret < 0 ? ret : AVERROR(ENOMEM));
        return 0;
    }
    outputFormat_ = formatContext_->oformat;
    // The muxing delay the ffmpeg command line gives every file: a transport stream's
    // clock reference then runs this far ahead of each picture's decode time, as the
    // MPEG-2 buffer model expects.
    formatContext_->max_delay = kMuxMaxDelay;
    AVCodecID videoCodecId = video_codec_id_to_AVCodecID(params_.videoCodecId, params_.codecTag, outputFormat_->codec_tag);
    AVCodecID audioCodecId = audio_codec_id_to_AVCodecID(params_.audioCodecId);
    if (copyMode && videoCodecId == AV_CODEC_ID_NONE) {
        // The muxer would write the packets as a data stream, with no video in the file.
        const uint32_t tag = params_.codecTag;
        char text[5] = {};
        for (int i = 0; i < 4; ++i) {
            const char ch = static_cast<char>((tag >> (8 * i)) & 0xFF);
            text[i] = ch >= 0x20 && ch < 0x7F ? ch : '?';
        }
        report_errorf(errorCallback_, 0, L"Copy mode: the %s container has no video codec for codecTag 0x%08X ('%s')",
                      outputFormat_->name, tag, text);
        return 0;
    }
    // A pair the muxer would write but no reader could play is refused before anything
    // is set up.
    if (params_.videoCodecId != VIDEO_CODEC_NONE && !container_carries(videoCodecId, L"video")) return 0;
    if (params_.audioEnabled == 1 && !container_carries(audioCodecId, L"audio")) return 0;

    switch (params_.videoCodecId) {
    case VIDEO_CODEC_H264_QSV:
    case VIDEO_CODEC_HEVC_QSV: externalEncoder_ = new CIntelQSVEncoder(); break;
    case VIDEO_CODEC_H264_OPENH264: externalEncoder_ = new COpenH264Encoder(); break;
    default: break;
    }

    if (params_.videoCodecId != VIDEO_CODEC_NONE) {
        videoStream_ = add_video_stream(formatContext_, videoCodecId, copyMode,
                                        static_cast<int>(std::min<uint32_t>(params_.threadCount, INT_MAX)));
        if (videoStream_ == nullptr) return 0;
    }
    if (params_.audioEnabled == 1) {
        audioStream_ = add_audio_stream(formatContext_, audioCodecId);
        if (audioStream_ == nullptr) return 0;
    }

    // Stream parameters are taken from the contexts once the encoders are open and
    // have filled their extradata.
    if (videoStream_) {
        if (!copyMode && open_video(videoStream_) == 0) return 0;
        // A new file starts from black, also for the repeat value before any picture.
        clear_pictures();
        videoCodecContext_->codec_tag = params_.codecTag;
        ret = avcodec_parameters_from_context(videoStream_->codecpar, videoCodecContext_);
        if (ret < 0) {
            Report(L"Failed to avcodec_parameters_from_context", ret);
            return 0;
        }
        // Quick Sync codes a picture of odd size a pixel larger: the stream gives readers
        // the coded size (H.264 readers would otherwise crop to the odd one, HEVC ones not).
        if (!copyMode && externalEncoder_ != nullptr && externalEncoder_->GetType() == EXTERNAL_ENCODER_INTEL_QSV) {
            const auto* qsv = static_cast<const CIntelQSVEncoder*>(externalEncoder_);
            videoStream_->codecpar->width = qsv->CodedWidth();
            videoStream_->codecpar->height = qsv->CodedHeight();
        }
        extradataBytes_ += videoCodecContext_->extradata_size;
    }
    if (audioStream_) {
        if (open_audio(audioStream_) == 0) return 0;
        if (open_audio_resampler(params_.audioInputMode, &params_.inputFormat) == 0) return 0;
        ret = avcodec_parameters_from_context(audioStream_->codecpar, audioCodecContext_);
        if (ret < 0) {
            Report(L"Failed to avcodec_parameters_from_context", ret);
            return 0;
        }
        extradataBytes_ += audioCodecContext_->extradata_size;
    }

    // A file this Open creates goes again when the Open fails; one that was there before
    // stays, as avio_open (which empties it) and the muxer left it.
    std::optional<CCreatedFile> created;
    if (!(outputFormat_->flags & AVFMT_NOFILE)) {
        created.emplace(fileName_);
        ret = avio_open(&formatContext_->pb, fileName_.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            Report(L"Failed to avio_open", ret);
            return 0;
        }
    }
    // The muxer may change the streams' time bases here; the feeding paths read them later.
    ret = output_error(avformat_write_header(formatContext_, nullptr));
    if (ret < 0) {
        Report(L"failed to avformat_write_header", ret);
        // The file is closed here, before it is removed: what the muxer wrote of a
        // file that was there before goes out, and Close finds nothing left open.
        if (!(outputFormat_->flags & AVFMT_NOFILE)) avio_closep(&formatContext_->pb);
        return 0;
    }
    if (created) created->Keep();
    opened_ = 1;
    return 1;
}

void CTovimar::flush_encoders() {
    // Video: only encoders that may hold frames back return packets here. OpenH264
    // holds none; the Quick Sync pipeline hands its packets to write_video_packet.
    if (videoStream_ && videoCodecContext_ && externalEncoder_ == nullptr) {
        bool open = videoLibraryEncoder_ ? videoLibraryEncoder_->IsOpen() : avcodec_is_open(videoCodecContext_) != 0;
        if (open) encode_video(nullptr, false);
    } else if (videoStream_ && videoCodecContext_ && externalEncoder_ &&
               externalEncoder_->GetType() == EXTERNAL_ENCODER_INTEL_QSV) {
        static_cast<CIntelQSVEncoder*>(externalEncoder_)->Flush(
            [this](AVPacket* packet) { return write_video_packet(packet, this); });
    }
    if (audioStream_ && audioCodecContext_ && avcodec_is_open(audioCodecContext_)) {
        flush_audio_remainder();
        encode_audio(nullptr, false);
    }
    // What the encoders still held and the muxer did not take is lost: the host hears it.
    if (closeWriteFailures_ > 0) {
        report_errorf(errorCallback_, closeWriteError_,
                      L"Close: %d packets that the encoders still held could not be written", closeWriteFailures_);
        closeWriteFailures_ = 0;
    }
}

CTovimar::FeedingCall::FeedingCall(CTovimar& owner) {
    if (owner.fileChanges_.load(std::memory_order_acquire) == 0)
        lock_ = std::shared_lock<std::shared_mutex>(owner.fileMutex_);
}

CTovimar::FileChange::FileChange(CTovimar& owner) : owner_(owner) {
    owner_.fileChanges_.fetch_add(1, std::memory_order_acq_rel);
    lock_ = std::unique_lock<std::shared_mutex>(owner_.fileMutex_);
}

CTovimar::FileChange::~FileChange() {
    lock_.unlock();
    owner_.fileChanges_.fetch_sub(1, std::memory_order_acq_rel);
}

void CTovimar::Close() {
    FileChange change(*this);
    close_file();
}

void CTovimar::close_file() {
    const bool wasOpen = opened_ == 1;
    bool writeFailed = false;
    if (wasOpen) {
        flush_encoders();
        const int ret = output_error(av_write_trailer(formatContext_));
        if (ret < 0) {
            // The file is incomplete: the host must not take it for a good recording.
            Report(L"Failed to av_write_trailer", ret);
            writeFailed = true;
        }
    }

    if (externalEncoder_) {
        externalEncoder_->Close();
        delete externalEncoder_;
        externalEncoder_ = nullptr;
    }

    // Our own codec records give their private state back before the context goes.
    videoLibraryEncoder_.reset();
    avcodec_free_context(&videoCodecContext_);
    if (sourceFrame_) av_freep(&sourceFrame_->data[0]);
    av_frame_free(&sourceFrame_);
    // The frames give their buffers back; a pool goes once the last of its buffers is
    // back (the encoders have released theirs above).
    av_frame_free(&yuvFrame);
    picturePool_.reset();
    videoStream_ = nullptr;

    avcodec_free_context(&audioCodecContext_);
    audioSamples_ = nullptr;
    av_frame_free(&audioFrame_);
    samplePool_.reset();
    audioStream_ = nullptr;

    av_fifo_freep2(&avFifoAudioData_);
    av_fifo_freep2(&leftFifo_);
    av_fifo_freep2(&rightFifo_);
    swr_free(&swrContext_);
    resamplerTail_.reset();
    if (resampledData_) av_freep(&resampledData_[0]);
    av_freep(&resampledData_);
    av_freep(&chunkBuffer_);
    std::vector<uint8_t>().swap(planeScratch_);
    sws_freeContext(imageScaler_);
    imageScaler_ = nullptr;
    std::vector<uint8_t>().swap(scalerInput_);
    std::vector<uint8_t>().swap(chromaPlanes_);

    if (formatContext_) {
        if (!(formatContext_->oformat->flags & AVFMT_NOFILE) && formatContext_->pb) {
            // Writes out what is still buffered; a failure there loses the file's end.
            const int ret = avio_closep(&formatContext_->pb);
            if (ret < 0 && wasOpen && !writeFailed) Report(L"Failed to avio_close", ret);
        }
        avformat_free_context(formatContext_);
        formatContext_ = nullptr;
    }
    outputFormat_ = nullptr;
    opened_ = 0;
}
