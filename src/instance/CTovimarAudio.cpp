// Audio feeding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <boost/thread/locks.hpp>

#include "instance/CTovimar.h"
#include "common/ErrorReport.h"
#include "common/MediaPointers.h"

namespace {

constexpr int kChunkBytes = 4096;
// Results of resample_and_encode besides the converted sample count.
constexpr int kEncodeFailed = -1;
constexpr int kResamplerFailed = -2;

// Float samples as an encoder can take them: NaN becomes silence and values beyond
// full scale are clipped. A host that hands integer samples as float would otherwise
// make every frame of the encoder fail.
template <typename Sample>
void MakeFinite(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Sample v;
        std::memcpy(&v, bytes + i * sizeof v, sizeof v);
        const Sample safe = std::isnan(v) ? Sample(0) : std::clamp(v, Sample(-1), Sample(1));
        if (safe != v || std::signbit(safe) != std::signbit(v))
            std::memcpy(bytes + i * sizeof v, &safe, sizeof v);
    }
}

void MakeFiniteSamples(AVSampleFormat format, uint8_t* bytes, size_t count) {
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: MakeFinite<float>(bytes, count); break;
    case AV_SAMPLE_FMT_DBL: MakeFinite<double>(bytes, count); break;
    default: break;
    }
}

}  // namespace

int CTovimar::encode_audio(const AVFrame* frame, bool report) {
    AVCodecContext* c = audioCodecContext_;
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        if (report) Report(L"Error encoding audio frame", AVERROR(ENOMEM));
        return 0;
    }
    int ret = avcodec_send_frame(c, frame);
    if (ret < 0) {
        if (ret == AVERROR_EOF && frame == nullptr) return 1;
        if (report) Report(L"Error encoding audio frame", ret);
        return 0;
    }
    int result = 1;
    for (;;) {
        ret = avcodec_receive_packet(c, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            if (report) Report(L"Error encoding audio frame", ret);
            return 0;
        }
        // Packets of fed frames are key frames; the drain leaves the encoder's flags.
        if (frame) packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = audioStream_->index;
        av_packet_rescale_ts(packet.get(), c->time_base, audioStream_->time_base);
        int written;
        {
            boost::lock_guard<boost::mutex> lock(writeMutex_);
            audioBytes_ += packet->size;
            written = output_error(av_interleaved_write_frame(formatContext_, packet.get()));
        }
        av_packet_unref(packet.get());
        if (written != 0) {
            if (report) Report(L"Error while writing audio frame.", written);
            else note_close_write_failure(written);
            result = 0;
        }
    }
    return result;
}

int32_t CTovimar::float_to_s32_sample(float sample) {
    if (std::isnan(sample)) return 0;
    const double x = sample;
    // One scale for both signs, so that samples of up to 24 bits stay exact; only full
    // scale itself saturates at the top.
    if (x >= 1.0) return INT32_MAX;
    if (x <= -1.0) return INT32_MIN;
    return static_cast<int32_t>(x * 2147483648.0);
}

int CTovimar::audio_chunk_bytes(int frameBytes) {
    if (frameBytes <= 0 || frameBytes > kChunkBytes) return 0;
    return kChunkBytes / frameBytes * frameBytes;
}

int CTovimar::plane_sample_bytes() const {
    return av_get_bytes_per_sample(planar_input_format(audioCodecContext_->sample_fmt));
}

int CTovimar::limit_audio_duration(int bytes) {
    const uint64_t total = acceptedAudioBytes_.load() + static_cast<uint64_t>(bytes);
    const uint32_t perSecond = inputBytesPerSecond_.load();
    const double ms = perSecond ? static_cast<double>(total) / perSecond * 1000.0 : 0.0;
    const uint32_t limit = maxAudioMs_.load();
    if (limit != 0 && audioMs_.load() >= limit) return 1;
    acceptedAudioBytes_ = total;
    audioMs_ = ms < static_cast<double>(UINT32_MAX) ? static_cast<uint32_t>(ms) : UINT32_MAX;
    return 0;
}

int CTovimar::encode_fifo_frame(int samples) {
    AVCodecContext* c = audioCodecContext_;
    const int frameSize = c->frame_size;
    const int sampleBytes = plane_sample_bytes();
    const size_t planeBytes = static_cast<size_t>(frameSize) * sampleBytes;
    const size_t take = static_cast<size_t>(samples) * sampleBytes;
    // A short last frame where the codec takes one, otherwise silence fills the frame.
    int count = samples;
    if (samples < frameSize &&
        !(c->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)))
        count = frameSize;

    // An encoder that still holds the last frame keeps it; this one gets another buffer.
    if (!CFrameBufferPool::Writable(audioFrame_)) {
        if (!samplePool_ || !samplePool_->Attach(audioFrame_)) {
            Report(L"Error encoding audio frame", AVERROR(ENOMEM));
            return 0;
        }
        audioSamples_ = audioFrame_->data[0];
    }
    const bool planar = av_sample_fmt_is_planar(c->sample_fmt) != 0;
    uint8_t* left = planar ? audioFrame_->data[0] : planeScratch_.data();
    uint8_t* right = planar ? audioFrame_->data[1] : planeScratch_.data() + planeBytes;
    std::memset(left, 0, planeBytes);
    std::memset(right, 0, planeBytes);
    av_fifo_read(leftFifo_, left, take);
    av_fifo_read(rightFifo_, right, take);
    // Planes from the host go to the encoder as they are: only finite samples may.
    const AVSampleFormat planeFormat = planar_input_format(c->sample_fmt);
    MakeFiniteSamples(planeFormat, left, static_cast<size_t>(samples));
    MakeFiniteSamples(planeFormat, right, static_cast<size_t>(samples));

    if (c->sample_fmt == AV_SAMPLE_FMT_S16) {
        auto* out = reinterpret_cast<int16_t*>(audioSamples_);
        for (int i = 0; i < count; ++i) {
            std::memcpy(&out[2 * i], left + 2 * i, 2);
            std::memcpy(&out[2 * i + 1], right + 2 * i, 2);
        }
    } else if (c->sample_fmt == AV_SAMPLE_FMT_S32) {
        auto* out = reinterpret_cast<int32_t*>(audioSamples_);
        for (int i = 0; i < count; ++i) {
            float l, r;
            std::memcpy(&l, left + 4 * i, 4);
            std::memcpy(&r, right + 4 * i, 4);
            out[2 * i] = float_to_s32_sample(l);
            out[2 * i + 1] = float_to_s32_sample(r);
        }
    }
    // Stamped in samples from the start of the file, in the codec's time base 1/rate.
    audioFrame_->nb_samples = count;
    audioFrame_->pts = audioSamplesEncoded_;
    audioSamplesEncoded_ += count;
    int result = encode_audio(audioFrame_, true);
    audioFrame_->nb_samples = frameSize;
    return result;
}

int CTovimar::encode_and_write_audio(const uint8_t* left, const uint8_t* right, int bytes) {
    if (leftFifo_ == nullptr || rightFifo_ == nullptr || audioFrame_ == nullptr || audioSamples_ == nullptr) return 0;
    AVCodecContext* c = audioCodecContext_;
    const size_t planeBytes = static_cast<size_t>(codecFrameBytes_ / std::max(outputChannels_, 1));
    if (c->frame_size <= 0 || planeBytes == 0) {
        // No frame size to cut by: nothing could ever leave the FIFOs.
        Report(L"Error encoding audio frame", AVERROR(EINVAL));
        return 0;
    }
    const size_t half = static_cast<size_t>(bytes) / 2;
    int result = 1;
    // The FIFOs are fed in pieces that fit, and emptied frame by frame in between, so a
    // block of any size goes through without overwriting or dropping samples.
    for (size_t offset = 0; offset < half;) {
        const size_t n = std::min(std::min(av_fifo_can_write(leftFifo_), av_fifo_can_write(rightFifo_)), half - offset);
        if (n == 0 || av_fifo_write(leftFifo_, left + offset, n) < 0 || av_fifo_write(rightFifo_, right + offset, n) < 0) {
            Report(L"Failed to av_fifo_generic_write(leftFifo_, ...)", 0);
            return 0;
        }
        offset += n;
        while (av_fifo_can_read(leftFifo_) >= planeBytes)
            if (!encode_fifo_frame(c->frame_size)) result = 0;
    }
    return result;
}

int CTovimar::resample_and_encode(uint8_t* chunk, int frames) {
    const AVSampleFormat inputFormat = static_cast<AVSampleFormat>(inputSampleFormat_);
    if (chunk) MakeFiniteSamples(inputFormat, chunk, static_cast<size_t>(frames) * inputChannels_);
    const int frameBytes = inputChannels_ * av_get_bytes_per_sample(inputFormat);
    // Where the output rate is many times the input rate, a whole chunk would convert
    // into more samples than the output planes hold, and the resampler would size its
    // own buffers for them: it goes through in pieces of at most kPieceSamples output
    // samples (or one input sample frame's worth, where that is more).
    int64_t maxPiece = frames;
    int64_t pieceRoom = maxResampledSamples_;
    const int outputRate = audioCodecContext_->sample_rate;
    if (outputRate > inputSampleRate_) {
        const int64_t onePiece =
            av_rescale_rnd(1, outputRate, inputSampleRate_, AV_ROUND_UP) + 2 * kResamplerSlack;
        pieceRoom = std::min<int64_t>(maxResampledSamples_, std::max<int64_t>(kPieceSamples, onePiece));
        maxPiece = (pieceRoom - kResamplerSlack) * inputSampleRate_ / outputRate;
        maxPiece = std::max<int64_t>(maxPiece, 1);
    }
    int total = 0;
    bool encodeFailed = false;
    do {
        const int piece = static_cast<int>(std::min<int64_t>(frames, maxPiece));
        const uint8_t* input[1] = {chunk};
        if (chunk && resamplerTail_) resamplerTail_->Fed(chunk, piece);
        // Room for what this piece can give, not for the whole output planes: the
        // resampler sizes its own buffers by the room it is offered (6 MB at 44.1 kHz
        // when offered the whole planes). Its bound is loose at large ratios (864000
        // samples for one input sample at 1 Hz); the piece room holds what a piece
        // gives, and what does not fit waits in the resampler for the next call.
        const int64_t bound = swr_get_out_samples(swrContext_, piece);
        const int room = static_cast<int>(bound > 0 ? std::min(bound, pieceRoom) : pieceRoom);
        const int converted = swr_convert(swrContext_, resampledData_, room, chunk ? input : nullptr, piece);
        if (converted < 0) {
            Report(L"Failed to swr_convert", converted);
            return kResamplerFailed;
        }
        if (converted > 0) {
            if (resamplerTail_) resamplerTail_->Gave(converted);
            const int size = av_samples_get_buffer_size(nullptr, outputChannels_, converted,
                                                        planar_input_format(audioCodecContext_->sample_fmt), 1);
            if (!encode_and_write_audio(resampledData_[0], resampledData_[1], size)) encodeFailed = true;
        }
        total += converted;
        if (chunk) chunk += static_cast<size_t>(piece) * frameBytes;
        frames -= piece;
    } while (frames > 0);
    return encodeFailed ? kEncodeFailed : total;
}

int CTovimar::WriteAudio(const uint8_t* pcm, int bytes) {
    FeedingCall call(*this);
    if (!call.admitted() || pcm == nullptr || bytes <= 0 || opened_.load() != 1 || audioStream_ == nullptr) return 0;
    if (swrContext_ == nullptr || avFifoAudioData_ == nullptr || chunkBuffer_ == nullptr) return 0;
    if (limit_audio_duration(bytes)) return 1;

    const int frameBytes = inputChannels_ * av_get_bytes_per_sample(static_cast<AVSampleFormat>(inputSampleFormat_));
    const size_t chunk = static_cast<size_t>(audio_chunk_bytes(frameBytes));
    const size_t total = static_cast<size_t>(bytes);
    int result = 1;
    // Less than one chunk stays in the FIFO between calls; larger blocks go in piece by piece.
    for (size_t offset = 0; offset < total;) {
        const size_t n = std::min(av_fifo_can_write(avFifoAudioData_), total - offset);
        if (n == 0 || av_fifo_write(avFifoAudioData_, pcm + offset, n) < 0) {
            Report(L"Failed to av_fifo_generic_write(avFifoAudioData_, ...)", 0);
            return 0;
        }
        offset += n;
        while (av_fifo_can_read(avFifoAudioData_) >= chunk) {
            av_fifo_read(avFifoAudioData_, chunkBuffer_, chunk);
            // A failed resampler ends the call; a failed encode or write has been reported
            // and the next chunk still goes through.
            int converted = resample_and_encode(chunkBuffer_, static_cast<int>(chunk) / frameBytes);
            if (converted == kResamplerFailed) return 0;
            if (converted < 0) result = 0;
        }
    }
    return result;
}

int CTovimar::WriteAudioPlanar(const uint8_t* left, const uint8_t* right, int bytes) {
    FeedingCall call(*this);
    if (!call.admitted() || left == nullptr || right == nullptr || bytes <= 0 || opened_.load() != 1 || audioStream_ == nullptr) return 0;
    if (leftFifo_ == nullptr || rightFifo_ == nullptr) return 0;
    const int sampleBytes = plane_sample_bytes();
    if (bytes % (2 * sampleBytes) != 0) {
        // Half a sample in one block would shift every later sample of the file.
        report_errorf(errorCallback_, 0, L"WriteAudioPlanar: %d bytes are no whole number of %d-byte samples in each plane",
                      bytes, sampleBytes);
        return 0;
    }
    if (limit_audio_duration(bytes)) return 1;
    return encode_and_write_audio(left, right, bytes);
}

void CTovimar::flush_audio_remainder() {
    AVCodecContext* c = audioCodecContext_;
    if (audioFrame_ == nullptr || leftFifo_ == nullptr || rightFifo_ == nullptr || c->frame_size <= 0) return;
    if (swrContext_ && avFifoAudioData_ && chunkBuffer_) {
        // The whole sample frames of the last, short chunk, then what the resampler holds.
        const int frameBytes =
            inputChannels_ * av_get_bytes_per_sample(static_cast<AVSampleFormat>(inputSampleFormat_));
        const size_t whole = av_fifo_can_read(avFifoAudioData_) / static_cast<size_t>(frameBytes) * frameBytes;
        if (whole > 0) {
            av_fifo_read(avFifoAudioData_, chunkBuffer_, whole);
            resample_and_encode(chunkBuffer_, static_cast<int>(whole) / frameBytes);
        }
        while (resample_and_encode(nullptr, 0) > 0) {
        }
        // A stream shorter than the resampler's filter has not come out in full: the
        // rest of its duration, from its last input frames.
        const AVSampleFormat planar = planar_input_format(c->sample_fmt);
        while (resamplerTail_ && resamplerTail_->Missing() > 0) {
            const int samples = resamplerTail_->Fill(resampledData_, maxResampledSamples_);
            if (samples <= 0) break;
            const int size = av_samples_get_buffer_size(nullptr, outputChannels_, samples, planar, 1);
            encode_and_write_audio(resampledData_[0], resampledData_[1], size);
        }
    }
    const size_t left = av_fifo_can_read(leftFifo_) / static_cast<size_t>(plane_sample_bytes());
    if (left > 0) encode_fifo_frame(static_cast<int>(left));
}
