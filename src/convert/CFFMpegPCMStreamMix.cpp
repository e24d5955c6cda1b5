#include "convert/CFFMpegPCMStreamMix.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include "convert/CFFMpegPCMStreamEncoder.h"
#include "common/ErrorReport.h"

void CFFMpegPCMStreamMix::ConverterRelease::operator()(CFFMpegPCMStreamEncoder* converter) const {
    converter->Release();
}

// Each target pairs this mixer with a stream index, and its address is the context StreamSink gets
// back, so the object must stay where it was built.
CFFMpegPCMStreamMix::CFFMpegPCMStreamMix() : targets_{{this, 0}, {this, 1}} {
    // A failed allocation leaves the mixer unusable; Init refuses it then.
    for (int i = 0; i < 2; ++i) {
        leftFifos_[i].reset(av_fifo_alloc2(kFifoBytes, 1, 0));
        rightFifos_[i].reset(av_fifo_alloc2(kFifoBytes, 1, 0));
    }
}

CFFMpegPCMStreamMix::~CFFMpegPCMStreamMix() { Reset(); }

void CFFMpegPCMStreamMix::Reset() {
    // The streams end here: an overflow under way is reported with its total.
    EndOverflow(0);
    EndOverflow(1);
    converters_[0].reset();
    converters_[1].reset();
    streamCount_ = 0;
    for (int i = 0; i < 2; ++i) {
        if (leftFifos_[i]) av_fifo_reset2(leftFifos_[i].get());
        if (rightFifos_[i]) av_fifo_reset2(rightFifos_[i].get());
    }
}

void CFFMpegPCMStreamMix::EndOverflow(int stream) {
    int64_t dropped = 0;
    {
        boost::lock_guard<boost::mutex> lock(mixMutex_);
        if (!dropping_[stream]) return;
        dropped = droppedBytes_[stream];
        dropping_[stream] = false;
        droppedBytes_[stream] = 0;
    }
    const double seconds = outputSampleRate_ > 0 ? static_cast<double>(dropped) / outputBytesPerSample_ /
                                                       outputSampleRate_
                                                 : 0.0;
    report_errorf(errorCallback_, 0, L"PCM mixer: stream %d lost %lld bytes per plane (%.3f s) while its buffer was full",
                  stream, static_cast<long long>(dropped), seconds);
}

int CFFMpegPCMStreamMix::Init(ErrorCallback errorCallback, const WAVEFORMATEXTENSIBLE formats[],
                              const uint8_t singleChannelSource[], int channelCopyMode, int streams, int outChannels,
                              int outSampleFormat, int outSampleRate) {
    Reset();
    if (errorCallback == nullptr || formats == nullptr || singleChannelSource == nullptr ||
        (streams != 1 && streams != 2)) {
        Reset();
        return 0;
    }
    for (int i = 0; i < 2; ++i) {
        if (!leftFifos_[i] || !rightFifos_[i]) {
            report_bare(errorCallback, L"failed to allocate memory: av_fifo_alloc");
            return 0;
        }
    }
    errorCallback_ = errorCallback;
    for (int i = 0; i < streams; ++i) {
        converters_[i].reset(new (std::nothrow) CFFMpegPCMStreamEncoder());
        if (!converters_[i]) {
            report_error(errorCallback, L"failed to allocate memory: CFFMpegPCMStreamEncoder", AVERROR(ENOMEM));
            Reset();
            return 0;
        }
        if (converters_[i]->Init(errorCallback, &formats[i], singleChannelSource[i], channelCopyMode, outChannels,
                                 outSampleFormat, outSampleRate) != 1) {
            Reset();
            return 0;
        }
    }
    streamCount_ = streams;
    outputSampleFormat_ = outSampleFormat;
    outputBytesPerSample_ = av_get_bytes_per_sample(static_cast<AVSampleFormat>(outSampleFormat));
    outputSampleRate_ = outSampleRate;
    // Without a mixing routine for the format, stream 1 is converted but never heard:
    // the host learns it here, once, rather than from a silent second source.
    if (streams == 2 && !CanMix(outSampleFormat)) {
        const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(outSampleFormat));
        report_errorf(errorCallback, 0,
                      L"PCM mixer: output format %s cannot be mixed, only stream 0 will be delivered",
                      name ? name : "unknown");
    }
    return 1;
}

// Lists the formats that have a case in the switch in Write; the two must change together.
bool CFFMpegPCMStreamMix::CanMix(int sampleFormat) {
    return sampleFormat == AV_SAMPLE_FMT_S16P || sampleFormat == AV_SAMPLE_FMT_S32P ||
           sampleFormat == AV_SAMPLE_FMT_FLTP;
}

int CFFMpegPCMStreamMix::Write(int stream, const uint8_t* data, int bytes, PCMSinkCallback sink, void* context) {
    if ((stream != 0 && stream != 1) || data == nullptr || bytes <= 0 || sink == nullptr) return 0;
    // With one stream both indexes feed converter 0.
    const int index = streamCount_ == 1 ? 0 : stream;
    if (!converters_[index]) return 0;
    if (streamCount_ == 1) return converters_[0]->Write(data, bytes, sink, context);

    const int result = converters_[stream]->Write(data, bytes, StreamSink, &targets_[stream]);
    if (result != 1 || stream == 1) return result;
    const bool ended[2] = {false, false};
    MixOut(sink, context, ended);
    return result;
}

int CFFMpegPCMStreamMix::Flush(PCMSinkCallback sink, void* context) {
    if (sink == nullptr || streamCount_ == 0 || !converters_[0]) return 0;
    if (streamCount_ == 1) return converters_[0]->Flush(sink, context);

    // The converters give out their ends a piece at a time, in turns, and whatever
    // both streams (or a stream whose end has come) have for a whole block is mixed
    // between the turns: a stream's end may hold far more than its buffer (seconds of
    // output from a source of a few hertz), and it goes through all the same.
    int result = 1;
    bool ended[2] = {false, false};
    while (!ended[0] || !ended[1]) {
        for (int i = 0; i < 2; ++i) {
            if (ended[i]) continue;
            const int step = converters_[i]->FlushPiece(StreamSink, &targets_[i]);
            if (step < 0) result = 0;
            if (step <= 0) ended[i] = true;
        }
        MixOut(sink, context, ended);
    }
    EndOverflow(0);
    EndOverflow(1);
    // Only stream 1's samples of a format without a mixer can be left: never heard.
    for (int i = 0; i < 2; ++i) {
        av_fifo_reset2(leftFifos_[i].get());
        av_fifo_reset2(rightFifos_[i].get());
    }
    return result;
}

void CFFMpegPCMStreamMix::MixOut(PCMSinkCallback sink, void* context, const bool ended[2]) {
    constexpr size_t block = kBlockBytes;
    const bool mixes = CanMix(outputSampleFormat_);
    boost::unique_lock<boost::mutex> lock(mixMutex_);
    for (;;) {
        size_t have[2];
        for (int i = 0; i < 2; ++i)
            have[i] = std::min({av_fifo_can_read(leftFifos_[i].get()), av_fifo_can_read(rightFifos_[i].get()), block});
        // A block is cut when each stream has one or has ended; an ended stream is
        // silent for the rest of it. Only when both have ended is the last block short.
        if ((have[0] < block && !ended[0]) || (have[1] < block && !ended[1])) break;
        const size_t bytes = mixes ? std::max(have[0], have[1]) : have[0];
        if (bytes < block && !(ended[0] && ended[1])) {
            // Without a mixer only stream 0 is heard: past its end, stream 1 goes unheard.
            if (!mixes && ended[0]) {
                av_fifo_reset2(leftFifos_[1].get());
                av_fifo_reset2(rightFifos_[1].get());
            }
            break;
        }
        if (bytes == 0) break;
        bool drained[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            av_fifo_read(leftFifos_[i].get(), mixLeft_[i], have[i]);
            av_fifo_read(rightFifos_[i].get(), mixRight_[i], have[i]);
            std::memset(mixLeft_[i] + have[i], 0, block - have[i]);
            std::memset(mixRight_[i] + have[i], 0, block - have[i]);
            // An overflow ends once its FIFO has drained to half.
            drained[i] = dropping_[i] && av_fifo_can_read(leftFifos_[i].get()) <= static_cast<size_t>(kFifoBytes / 2);
        }
        lock.unlock();
        for (int i = 0; i < 2; ++i)
            if (drained[i]) EndOverflow(i);
        MixBlock();
        sink(mixLeft_[0], mixRight_[0], static_cast<int>(2 * bytes), context);
        lock.lock();
    }
}

void CFFMpegPCMStreamMix::MixBlock() {
    switch (outputSampleFormat_) {
        case AV_SAMPLE_FMT_S16P:
            MixS16P(mixLeft_[0], mixLeft_[1]);
            MixS16P(mixRight_[0], mixRight_[1]);
            break;
        case AV_SAMPLE_FMT_S32P:
            MixS32P(mixLeft_[0], mixLeft_[1]);
            MixS32P(mixRight_[0], mixRight_[1]);
            break;
        case AV_SAMPLE_FMT_FLTP:
            MixFLTP(mixLeft_[0], mixLeft_[1]);
            MixFLTP(mixRight_[0], mixRight_[1]);
            break;
        default:  // no mixer for this format: stream 0 passes alone
            break;
    }
}

void CFFMpegPCMStreamMix::StreamSink(const uint8_t* left, const uint8_t* right, int bytes, void* context) {
    const StreamTarget* target = static_cast<const StreamTarget*>(context);
    target->mixer->AppendToStream(target->stream, left, right, bytes);
}

void CFFMpegPCMStreamMix::AppendToStream(int stream, const uint8_t* left, const uint8_t* right, int bytes) {
    const size_t half = static_cast<size_t>(bytes / 2);
    size_t dropped = 0;
    bool report = false;
    {
        boost::lock_guard<boost::mutex> lock(mixMutex_);
        AVFifo* leftFifo = leftFifos_[stream].get();
        AVFifo* rightFifo = rightFifos_[stream].get();
        // Both planes of a stream always hold the same amount; keep whole samples.
        size_t room = std::min(av_fifo_can_write(leftFifo), av_fifo_can_write(rightFifo));
        room -= room % static_cast<size_t>(outputBytesPerSample_);
        const size_t accepted = std::min(half, room);
        if (accepted > 0) {
            av_fifo_write(leftFifo, left, accepted);
            av_fifo_write(rightFifo, right, accepted);
        }
        // A stream that runs too far ahead of the other loses its newest samples, never
        // unread ones. The host hears of it when an overflow starts; the overflow lasts
        // until the FIFO has drained to half (MixOut) and its total is reported then.
        dropped = half - accepted;
        if (dropped > 0) {
            report = !dropping_[stream];
            dropping_[stream] = true;
            droppedBytes_[stream] += static_cast<int64_t>(dropped);
        }
    }
    if (report)
        report_errorf(errorCallback_, 0,
                      L"PCM mixer: the buffer of stream %d is full, the samples that do not fit are dropped",
                      stream);
}

// Adds b into a with saturation: 30000 + 10000 is 40000 in 32 bits and is stored as 32767.
void CFFMpegPCMStreamMix::MixS16P(uint8_t* a, const uint8_t* b) {
    int16_t* out = reinterpret_cast<int16_t*>(a);
    const int16_t* in = reinterpret_cast<const int16_t*>(b);
    for (int i = 0; i < kBlockBytes / 2; ++i)
        out[i] = static_cast<int16_t>(std::clamp(int32_t{out[i]} + int32_t{in[i]}, -32768, 32767));
}

// The sum is taken in 64 bits, since two large samples would overflow an int32_t before the clamp.
void CFFMpegPCMStreamMix::MixS32P(uint8_t* a, const uint8_t* b) {
    int32_t* out = reinterpret_cast<int32_t*>(a);
    const int32_t* in = reinterpret_cast<const int32_t*>(b);
    for (int i = 0; i < kBlockBytes / 4; ++i)
        out[i] = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{out[i]} + int64_t{in[i]}, INT32_MIN, INT32_MAX));
}

// Sums in double and limits to full scale, so 0.75 + 0.5 is stored as 1.0.
void CFFMpegPCMStreamMix::MixFLTP(uint8_t* a, const uint8_t* b) {
    float* out = reinterpret_cast<float*>(a);
    const float* in = reinterpret_cast<const float*>(b);
    for (int i = 0; i < kBlockBytes / 4; ++i)
        out[i] = static_cast<float>(std::clamp(double{out[i]} + double{in[i]}, -1.0, 1.0));
}
