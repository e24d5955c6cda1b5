// Stream and encoder set-up for Open: the two streams, their codec contexts and
// encoders, the frames the feeding paths fill, and the audio resampler and FIFOs.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "encoders/COpenH264Encoder.h"
#include "instance/CCodecRegistry.h"
#include "instance/CTovimar.h"
#include "common/ErrorReport.h"
#include "instance/ParamText.h"
#include "common/SampleArrays.h"
#include "msdk/qsv/CIntelQSVEncoder.h"

using namespace TovimarInterface;

// Set by add_video_stream when it looks a codec up and handed to avcodec_open2 by open_video. It
// is null when the encoder came as a CCodecRegistry record, because that kind is opened through
// videoLibraryEncoder_ instead.
const AVCodec* g_VideoCodec = nullptr;
const AVCodec* g_AudioCodec = nullptr;
// Samples per channel in one block of samplePool_. open_audio sets it once the encoder is open,
// since the encoder's frame size is not known earlier.
int g_AudioFrameSamples = 0;

namespace {

// Bytes of the byte FIFOs and of one chunk of interleaved host audio.
constexpr size_t kFifoBytes = 192000;
constexpr int kChunkBytes = 4096;

// a x b for the host's unsigned fields, held to the int range.
int SaturatedProduct(uint64_t a, uint64_t b) {
    // Unsigned multiplication wraps silently, so dividing back shows whether the 64-bit product
    // overflowed. Products that fit are then capped: 100000 x 30000 = 3000000000 comes back as
    // 2147483647, where a plain cast would turn negative.
    uint64_t product = a * b;
    if (a != 0 && product / a != b) return INT_MAX;
    return static_cast<int>(std::min<uint64_t>(product, INT_MAX));
}

// Keeps a large host value positive: 3000000000 becomes 2147483647, not a negative int. Zero
// passes through unchanged.
int ClampToInt(uint32_t value) { return static_cast<int>(std::min<uint32_t>(value, INT_MAX)); }

}  // namespace

// Creates the stream and fills videoCodecContext_ without opening an encoder; open_video does that
// next. externalEncoder_ must already be set, because it decides the path taken here. On failure
// the reason is reported and null returned, and whatever was allocated stays in the members until
// close_file frees it.
AVStream* CTovimar::add_video_stream(AVFormatContext* context, AVCodecID codecId, bool copyMode, int threadCount) {
    const TovimarOpenParams& p = params_;
    bool foundByName = false;
    AVStream* stream = nullptr;

    // No library codec takes part on this path, so the context is allocated without one. It
    // carries the picture settings, which Open later copies into the stream's parameters with
    // avcodec_parameters_from_context.
    if (copyMode || externalEncoder_ != nullptr) {
        stream = avformat_new_stream(context, nullptr);
        if (stream) videoCodecContext_ = avcodec_alloc_context3(nullptr);
        if (stream == nullptr || videoCodecContext_ == nullptr) {
            Report(L"Could not alloc video stream.", AVERROR(ENOMEM));
            return nullptr;
        }
        videoCodecContext_->bits_per_coded_sample = ClampToInt(p.bitsPerCodedSample);
        // The feeding side has to deliver what the external encoder reads, so the encoder names
        // the format. Copy mode has no encoder to ask and takes YUV420P.
        videoCodecContext_->pix_fmt = externalEncoder_
                                          ? static_cast<AVPixelFormat>(externalEncoder_->GetPixelFormat())
                                          : AV_PIX_FMT_YUV420P;
    } else {
        // H.264 and HEVC go by the host's engine choice, everything else by identifier.
        const char* name = nullptr;
        bool nvenc = false, quickSync = false;
        // The engine has to match the codec. HEVC requested together with HW_ENCODER_NVENC_H264,
        // for example, leaves name null and is refused below.
        if (codecId == AV_CODEC_ID_H264) {
            if (p.hwEncoder == HW_ENCODER_NVENC_H264) {
                name = "brix_nvenc_h264";
                nvenc = true;
            } else if (p.hwEncoder == HW_ENCODER_QSV_H264) {
                name = "h264_qsv";
                quickSync = true;
            }
        } else if (codecId == AV_CODEC_ID_HEVC) {
            if (p.hwEncoder == HW_ENCODER_NVENC_HEVC) {
                name = "brix_nvenc_hevc";
                nvenc = true;
            }
        }
        // Without this stop, a null name would fall through to avcodec_find_encoder, which would
        // pick the library's default H.264 or HEVC encoder in place of an engine the host chose.
        if ((codecId == AV_CODEC_ID_H264 || codecId == AV_CODEC_ID_HEVC) && name == nullptr) {
            Report(L"unknow video codectype.", 0);
            return nullptr;
        }

        const LibraryCodec* record = nullptr;
        const AVCodec* codec = nullptr;
        if (name) {
            foundByName = true;
            // The registry is asked first, and libavcodec is searched by name when it has no such
            // record. From here on exactly one of record and codec can be set, and the later
            // branches rely on that.
            record = CCodecRegistry::Instance().FindEncoderByName(name);
            if (record == nullptr) codec = avcodec_find_encoder_by_name(name);
        } else {
            codec = avcodec_find_encoder(codecId);
        }
        g_VideoCodec = codec;
        if (codec == nullptr && record == nullptr) {
            Report(L"video codec not found.", 0);
            return nullptr;
        }

        stream = avformat_new_stream(context, nullptr);
        // With a codec, the context gets that codec's defaults and private options. With a
        // registry record codec is null, so the context starts with generic defaults and
        // CLibraryEncoder is attached to it next.
        if (stream) videoCodecContext_ = avcodec_alloc_context3(codec);
        if (stream && videoCodecContext_ && record) {
            videoLibraryEncoder_ = std::make_unique<CLibraryEncoder>(record, videoCodecContext_);
            // An encoder that could not set itself up is dropped at once, so the test below sees a
            // record without an encoder and fails the call.
            if (!videoLibraryEncoder_->Valid()) videoLibraryEncoder_.reset();
        }
        if (stream == nullptr || videoCodecContext_ == nullptr || (record && !videoLibraryEncoder_)) {
            Report(L"Could not alloc video stream.", 0);
            return nullptr;
        }
        AVCodecContext* c = videoCodecContext_;

        if (nvenc) {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            // Refused option texts leave the option at its default.
            auto setOption = [&](const char* key, const std::string& value) {
                // Options live in one of two places: behind videoLibraryEncoder_ for a registry
                // record, or in priv_data for a libavcodec encoder. Either way they must be set
                // before open_video opens the encoder.
                if (videoLibraryEncoder_)
                    videoLibraryEncoder_->SetOption(key, value.c_str());
                else if (c->priv_data)
                    av_opt_set(c->priv_data, key, value.c_str(), 0);
            };
            setOption("preset", FieldText(p.nvencPreset));
            setOption("profile", FieldText(p.nvencProfile));
            setOption("level", FieldText(p.nvencLevel));
            setOption("gpu", std::to_string(p.nvencGpu));
            // Each mode fills just the context fields listed for it. An unlisted value changes
            // nothing, so the encoder opens with the defaults it already has.
            switch (p.nvencRateControl) {
            case NVENC_RC_CONSTQP: c->global_quality = p.nvencConstQP; break;
            case NVENC_RC_CBR: c->bit_rate = p.nvencAvgBitrate; break;
            case NVENC_RC_VBR:
                c->qmin = p.nvencQMin;
                c->qmax = p.nvencQMax;
                c->rc_max_rate = p.nvencMaxBitrate;
                break;
            default: break;
            }
        } else if (quickSync) {
            // The media library's Quick Sync codec keeps its own defaults, but it takes
            // pictures only in a format of its list: it gets the first one (NV12), into
            // which the feeding paths convert.
            const AVPixelFormat* formats = record ? record->pixelFormats : codec->pix_fmts;
            // The list ends with AV_PIX_FMT_NONE, so a missing or empty list leaves pix_fmt as it
            // was.
            if (formats != nullptr && formats[0] != AV_PIX_FMT_NONE) c->pix_fmt = formats[0];
        } else if (!foundByName) {
            // Selects a fixed quantiser instead of a target bit rate. global_quality is in lambda
            // units, FF_QP2LAMBDA (118) per quantiser step, so a videoQuality of 5 gives 590. GIF
            // pictures are palette-based, hence PAL8.
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = SaturatedProduct(p.videoQuality, FF_QP2LAMBDA);
            c->pix_fmt = codecId == AV_CODEC_ID_GIF ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
        }
    }

    // From here on the settings are common to copy mode, external encoders and library encoders.
    // They have to be complete before open_video runs, because the encoders read them while
    // opening.
    AVCodecContext* c = videoCodecContext_;
    c->codec_id = codecId;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->thread_count = ClampToInt(static_cast<uint32_t>(threadCount));
    // Encoders chosen by name keep the bit rate set above, such as the NVENC CBR value. For the
    // others it is cleared, which removes the library's default rate.
    if (!foundByName) c->bit_rate = 0;
    if (codecId == AV_CODEC_ID_MSMPEG4V2 || codecId == AV_CODEC_ID_MSMPEG4V3) c->qmin = 3;
    c->width = ClampToInt(p.dstWidth);
    c->height = ClampToInt(p.dstHeight);
    // One tick is one frame: at 30 frames per second the time base is 1/30 and timestamps rise by
    // 1 per picture. check_open_params has already refused a zero frameRate, so the denominator is
    // valid. The muxer may later change the stream's time base, while the codec context keeps this
    // one.
    stream->time_base = AVRational{1, ClampToInt(p.frameRate)};
    c->time_base = stream->time_base;
    // Readers take each picture's duration from the stream's frame rate where the
    // container keeps one (Matroska's DefaultDuration): without it, packets that carry
    // no duration of their own have no end.
    stream->avg_frame_rate = stream->r_frame_rate = AVRational{ClampToInt(p.frameRate), 1};
    // The key frame distance is given in seconds but counted in frames: 10 s at 30 frames per
    // second gives 300. open_video also passes this value to OpenH264.
    c->gop_size = SaturatedProduct(p.keyFrameSeconds, p.frameRate);
    // With B-frames the encoder holds pictures back to reorder them, so its last packets come out
    // when flush_encoders drains it at closing.
    if (codecId == AV_CODEC_ID_MPEG2VIDEO) c->max_b_frames = 2;
    if (codecId == AV_CODEC_ID_MPEG1VIDEO) c->mb_decision = 2;
    // Such containers keep the codec headers once, outside the packets. The flag makes the encoder
    // put them in extradata, which Open copies to the stream after the encoder is open, so setting
    // it later would have no effect.
    if (context->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return stream;
}

// The audio counterpart of add_video_stream: it prepares the stream and audioCodecContext_, and
// open_audio opens the encoder. Failures are reported and return null, leaving partial allocations
// to close_file.
AVStream* CTovimar::add_audio_stream(AVFormatContext* context, AVCodecID codecId) {
    g_AudioCodec = avcodec_find_encoder(codecId);
    if (g_AudioCodec == nullptr) {
        Report(L"failed to avcodec_find_encoder", 0);
        return nullptr;
    }
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (stream == nullptr) {
        Report(L"Failed to avformat_new_stream", 0);
        return nullptr;
    }
    audioCodecContext_ = avcodec_alloc_context3(g_AudioCodec);
    if (audioCodecContext_ == nullptr) {
        Report(L"Failed to avcodec_alloc_context3", AVERROR(ENOMEM));
        return nullptr;
    }
    AVCodecContext* c = audioCodecContext_;
    stream->id = 1;
    c->codec_id = codecId;
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    // Kilobits become bits per second, so 128 gives 128000. The cast comes before the
    // multiplication so that a large value is not cut to 32 bits.
    c->bit_rate = static_cast<int64_t>(params_.audioBitrateKbps) * 1000;
    // The old layout is released before it is overwritten, as a layout may own memory. The output
    // is stereo whatever the input has; in input mode 1 the resampler converts the channels.
    av_channel_layout_uninit(&c->ch_layout);
    c->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    c->sample_rate = ClampToInt(params_.audioSampleRate);
    stream->time_base = AVRational{1, c->sample_rate};
    // Frames carry their position in samples.
    c->time_base = stream->time_base;

    // A fresh context normally has no sample format. This fallback remains for codecs the switch
    // does not list. The choice matters twice: avcodec_open2 rejects a format the encoder does not
    // support, and the resampler's target format is derived from it.
    if (c->sample_fmt == AV_SAMPLE_FMT_NONE) c->sample_fmt = AV_SAMPLE_FMT_S16P;
    switch (codecId) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_WMAV2: c->sample_fmt = AV_SAMPLE_FMT_FLTP; break;
    case AV_CODEC_ID_FLAC: c->sample_fmt = AV_SAMPLE_FMT_S32; break;
    case AV_CODEC_ID_MP2: c->sample_fmt = AV_SAMPLE_FMT_S16; break;
    default: break;
    }
    if (context->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return stream;
}

// Opens the encoder, then builds yuvFrame, the picture it reads, and sourceFrame_, the host's BGR
// picture. Open skips this call in copy mode, so both frames stay null there. Returns 1, or 0
// after reporting; close_file releases whatever was built by then.
int CTovimar::open_video(AVStream*) {
    const TovimarOpenParams& p = params_;
    AVCodecContext* c = videoCodecContext_;
    AVPixelFormat pictureFormat;
    int ret;

    if (externalEncoder_) {
        switch (externalEncoder_->GetType()) {
        case EXTERNAL_ENCODER_OPENH264: {
            auto* openh264 = static_cast<COpenH264Encoder*>(externalEncoder_);
            bool globalHeader = (outputFormat_->flags & AVFMT_GLOBALHEADER) != 0;
            if (!openh264->Init(errorCallback_, c->width, c->height, ClampToInt(p.frameRate),
                                ClampToInt(p.threadCount), c->gop_size, globalHeader, ClampToInt(p.videoQuality), c))
                return 0;
            break;
        }
        case EXTERNAL_ENCODER_INTEL_QSV: {
            // The Media SDK describes pictures in 16 bits a side.
            if (p.dstWidth > 0xFFFF || p.dstHeight > 0xFFFF) {
                report_errorf(errorCallback_, 0, L"Quick Sync encoder: a picture of %u x %u is larger than it encodes",
                              p.dstWidth, p.dstHeight);
                return 0;
            }
            // The casts to 16 bits rely on the size check above: without it a width of 70000 would
            // silently become 4464.
            auto* qsv = static_cast<CIntelQSVEncoder*>(externalEncoder_);
            if (!qsv->Init(errorCallback_, static_cast<uint16_t>(p.dstWidth), static_cast<uint16_t>(p.dstHeight),
                           ClampToInt(p.frameRate), 0, 0, 0, p.qsvQP, c))
                return 0;
            break;
        }
        default: Report(L"unknow external encoder id(bug)", 0); return 0;
        }
        yuvFrame = av_frame_alloc();
        if (yuvFrame == nullptr) {
            Report(L"Could not allocate video frame", 0);
            return 0;
        }
        yuvFrame->pts = 0;
        pictureFormat = static_cast<AVPixelFormat>(externalEncoder_->GetPixelFormat());
    } else {
        ret = videoLibraryEncoder_ ? videoLibraryEncoder_->Open() : avcodec_open2(c, g_VideoCodec, nullptr);
        if (ret < 0) {
            Report(L"could not open video codec.", ret);
            return 0;
        }
        yuvFrame = av_frame_alloc();
        if (yuvFrame == nullptr) {
            Report(L"Could not allocate video frame", 0);
            return 0;
        }
        yuvFrame->pts = 0;
        yuvFrame->width = c->width;
        yuvFrame->height = c->height;
        yuvFrame->format = c->pix_fmt;
        // AV_PIX_FMT_QSV denotes an opaque hardware surface with no plane layout in memory, so the
        // buffer is laid out as NV12. clear_pictures makes the same choice when it blackens the
        // frame, and the two must agree.
        pictureFormat = c->pix_fmt == AV_PIX_FMT_QSV ? AV_PIX_FMT_NV12 : c->pix_fmt;
    }
    // The picture in the layout of av_image_alloc with rows aligned to 4, reference-counted.
    ret = av_image_get_buffer_size(pictureFormat, c->width, c->height, 4);
    // The size is computed just to validate format and dimensions: a negative result is the
    // library's own error code and is reported as such, while a pool failure becomes ENOMEM.
    if (ret >= 0) {
        picturePool_ = CFrameBufferPool::ForPictures(pictureFormat, c->width, c->height);
        ret = picturePool_ && picturePool_->Attach(yuvFrame) ? 0 : AVERROR(ENOMEM);
    }
    if (ret < 0) {
        Report(L"Failed to av_image_alloc", ret);
        return 0;
    }

    sourceFrame_ = av_frame_alloc();
    if (sourceFrame_ == nullptr) {
        Report(L"Could not allocate rgb frame", 0);
        return 0;
    }
    // Zeroed, with room behind the last row for what the scaler reads past its source.
    const int sourceWidth = ClampToInt(p.srcWidth), sourceHeight = ClampToInt(p.srcHeight);
    // Rows take 3 bytes per pixel, rounded up to a multiple of 4: a width of 101 needs 303 bytes
    // and gets 304. Code that walks the rows must therefore step by linesize.
    ret = av_image_get_buffer_size(AV_PIX_FMT_BGR24, sourceWidth, sourceHeight, 4);
    uint8_t* sourceBuffer =
        ret >= 0 ? static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(ret) + kScalerReadPadding)) : nullptr;
    if (sourceBuffer == nullptr) {
        Report(L"Failed to av_image_alloc", ret < 0 ? ret : AVERROR(ENOMEM));
        return 0;
    }
    // This sets pointers and row sizes into sourceBuffer and copies nothing. The frame holds no
    // reference to the buffer, so av_frame_free would not release it; close_file frees data[0]
    // first.
    av_image_fill_arrays(sourceFrame_->data, sourceFrame_->linesize, sourceBuffer, AV_PIX_FMT_BGR24, sourceWidth,
                         sourceHeight, 4);
    return 1;
}

// Opens the encoder first, because its frame size decides how large the sample blocks are. It must
// run before open_audio_resampler, which uses frame_size for its own buffers.
int CTovimar::open_audio(AVStream*) {
    AVCodecContext* c = audioCodecContext_;
    int ret = avcodec_open2(c, g_AudioCodec, nullptr);
    if (ret < 0) {
        Report(L"Failed to avcodec_open2", ret);
        return 0;
    }
    audioFrame_ = av_frame_alloc();
    if (audioFrame_ == nullptr) {
        Report(L"Could not allocate audio frame", AVERROR(ENOMEM));
        return 0;
    }
    int channels = c->ch_layout.nb_channels;
    // Encoders with fixed frames state their size, for example 1024 for AAC. PCM encoders state
    // none, so a block size is made up: 10000 / 2 channels = 5000 samples, halved to 2500 for the
    // 16-bit PCM identifiers in the range tested.
    if (c->frame_size > 1) {
        g_AudioFrameSamples = c->frame_size;
    } else {
        g_AudioFrameSamples = 10000 / channels;
        if (c->codec_id >= AV_CODEC_ID_PCM_S16LE && c->codec_id <= AV_CODEC_ID_PCM_U16BE) g_AudioFrameSamples /= 2;
    }
    // Reference-counted blocks of g_AudioFrameSamples samples per channel; a planar
    // frame's second plane starts right after the first.
    samplePool_ = CFrameBufferPool::ForSamples(c->sample_fmt, channels, g_AudioFrameSamples);
    if (!samplePool_) {
        Report(L"Could not allocate audio samples", AVERROR(ENOMEM));
        return 0;
    }
    audioFrame_->nb_samples = c->frame_size;
    audioFrame_->format = c->sample_fmt;
    audioFrame_->sample_rate = c->sample_rate;
    ret = av_channel_layout_copy(&audioFrame_->ch_layout, &c->ch_layout);
    if (ret >= 0 && !samplePool_->Attach(audioFrame_)) ret = AVERROR(ENOMEM);
    if (ret < 0) {
        Report(L"Could not setup audio frame", ret);
        return 0;
    }
    // A borrowed pointer into the frame's pooled buffer, which is why close_file sets it to null
    // without freeing it.
    audioSamples_ = audioFrame_->data[0];
    audioSamplesEncoded_ = 0;
    return 1;
}

// In mode 1 the host's interleaved audio is described by inputFormat and needs swrContext_, its
// output arrays and a byte FIFO. In any other mode none of these is created, and inputFormat is
// not read. The left and right FIFOs and the scratch buffers are set up for both.
int CTovimar::open_audio_resampler(int mode, const WAVEFORMATEX* inputFormat) {
    AVCodecContext* c = audioCodecContext_;
    const int codecBytes = av_get_bytes_per_sample(c->sample_fmt);
    outputChannels_ = c->ch_layout.nb_channels;

    if (mode == 1) {
        // The bit depth alone picks the sample type, so 32 bits are read as float, not as
        // integers, and 24 bits are refused.
        switch (inputFormat->wBitsPerSample) {
        case 8: inputSampleFormat_ = AV_SAMPLE_FMT_U8; break;
        case 16: inputSampleFormat_ = AV_SAMPLE_FMT_S16; break;
        case 32: inputSampleFormat_ = AV_SAMPLE_FMT_FLT; break;
        case 64: inputSampleFormat_ = AV_SAMPLE_FMT_DBL; break;
        default:
            report_errorf(errorCallback_, 0, L"Unsupported audio input: %d bits per sample (8, 16, 32 or 64)",
                          static_cast<int>(inputFormat->wBitsPerSample));
            return 0;
        }
        inputBitsPerSample_ = inputFormat->wBitsPerSample;
        inputChannels_ = inputFormat->nChannels;
        inputSampleRate_ = ClampToInt(inputFormat->nSamplesPerSec);
        // Widened to 64 bits and divided last, so nothing is lost or wraps: 16 bits x 48000 Hz x 2
        // channels / 8 = 192000 bytes per second.
        uint64_t bytesPerSecond = static_cast<uint64_t>(inputBitsPerSample_) * inputFormat->nSamplesPerSec *
                                  inputFormat->nChannels / 8;
        inputBytesPerSecond_ = static_cast<uint32_t>(std::min<uint64_t>(bytesPerSecond, UINT32_MAX));

        const AVSampleFormat planar = planar_input_format(c->sample_fmt);

        AVChannelLayout inputLayout{};
        // Only a channel count is taken from the host, so the library's default speaker order for
        // that count is assumed. The layout is still needed by resamplerTail_, so it is released
        // after that Init and on each earlier error exit.
        av_channel_layout_default(&inputLayout, inputChannels_);
        int ret = swr_alloc_set_opts2(&swrContext_, &c->ch_layout, planar, c->sample_rate, &inputLayout,
                                      static_cast<AVSampleFormat>(inputSampleFormat_), inputSampleRate_, 0, nullptr);
        if (ret < 0 || swrContext_ == nullptr) {
            av_channel_layout_uninit(&inputLayout);
            Report(L"Failed to swr_alloc_set_opts", ret < 0 ? ret : AVERROR(ENOMEM));
            return 0;
        }
        ret = swr_init(swrContext_);
        if (ret < 0) {
            av_channel_layout_uninit(&inputLayout);
            Report(L"Failed to swr_init", ret);
            return 0;
        }
        resamplerTail_ = std::make_unique<CResamplerTail>();
        // Takes the same layouts, sample formats and rates as swrContext_; a change to one set-up
        // has to be made to the other.
        ret = resamplerTail_->Init(c->ch_layout, planar, c->sample_rate, inputLayout,
                                   static_cast<AVSampleFormat>(inputSampleFormat_), inputSampleRate_);
        av_channel_layout_uninit(&inputLayout);
        if (ret < 0) {
            Report(L"Failed to swr_init", ret);
            return 0;
        }
        // A chunk holds whole input sample frames.
        int frameBytes = inputChannels_ * av_get_bytes_per_sample(static_cast<AVSampleFormat>(inputSampleFormat_));
        if (audio_chunk_bytes(frameBytes) == 0) {
            report_errorf(errorCallback_, 0, L"Unsupported audio input: %d channels", inputChannels_);
            return 0;
        }
        // Room for what a chunk converts into, bounded: at a large rate ratio a chunk
        // is converted in pieces (resample_and_encode), so that memory stays a few MB
        // for any input rate.
        int64_t room = av_rescale_rnd(static_cast<int64_t>(kFifoBytes), c->sample_rate, inputSampleRate_, AV_ROUND_UP);
        // Output for a single input sample, rounded up, plus slack: the lower bound for the cap.
        // From 96000 to 48000 Hz room is 96000 samples and stays. From 8000 to 48000 Hz it would
        // be 1152000 and is cut to 192000, or to onePiece if that is larger.
        const int64_t onePiece = av_rescale_rnd(1, c->sample_rate, inputSampleRate_, AV_ROUND_UP) + 2 * kResamplerSlack;
        room = std::min(room, std::max(static_cast<int64_t>(kFifoBytes), onePiece));
        maxResampledSamples_ = static_cast<int>(std::min<int64_t>(room, INT_MAX));
        // Yields an array of plane pointers and a separate data block, so close_file frees
        // resampledData_[0] before resampledData_ itself.
        ret = alloc_samples_array_and_data(&resampledData_, &resampledLinesize_, outputChannels_,
                                           maxResampledSamples_, planar);
        if (ret < 0) {
            Report(L"failed to allocate memory: alloc_samples_array_and_data", 0);
            return 0;
        }
        // Elements are single bytes, so reads and writes count bytes, not samples. Without the
        // auto-grow flag the capacity is fixed, and a write that does not fit fails.
        avFifoAudioData_ = av_fifo_alloc2(kFifoBytes, 1, 0);
        if (avFifoAudioData_ == nullptr) {
            Report(L"failed to allocate memory: av_fifo_alloc", 0);
            return 0;
        }
    } else {
        // Without a resampler the input is counted in the codec's own format: 48000 Hz x 2
        // channels x 4 bytes for float gives 384000 bytes per second.
        inputBytesPerSecond_ = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(c->sample_rate) * outputChannels_ * codecBytes, UINT32_MAX));
    }

    leftFifo_ = av_fifo_alloc2(kFifoBytes, 1, 0);
    rightFifo_ = leftFifo_ ? av_fifo_alloc2(kFifoBytes, 1, 0) : nullptr;
    if (leftFifo_ == nullptr || rightFifo_ == nullptr) {
        Report(L"failed to allocate memory: av_fifo_alloc", 0);
        return 0;
    }
    // Bytes of one encoder frame over both channels: 4 x 1024 x 2 = 8192 for AAC. It is 0 when the
    // encoder states no frame size, and planeScratch_ is then empty.
    codecFrameBytes_ = codecBytes * c->frame_size * outputChannels_;
    planeScratch_.assign(static_cast<size_t>(std::max(codecFrameBytes_, 0)), 0);
    chunkBuffer_ = static_cast<uint8_t*>(av_malloc(kChunkBytes));
    if (chunkBuffer_ == nullptr) {
        Report(L"failed to allocate memory: av_malloc", 0);
        return 0;
    }
    return 1;
}
