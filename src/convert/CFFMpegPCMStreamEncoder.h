#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/fifo.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "convert/CResamplerTail.h"
#include "convert/IFFMpegPCMStreamEncoder.h"
#include "common/MediaPointers.h"
#include "platform/CUnknownImpl.h"

using TovimarInterface::ErrorCallback;
using TovimarInterface::PCMSinkCallback;

// Converts one stream of interleaved PCM into two output planes: the input is
// buffered and resampled in chunks of 1024 sample frames, and each converted chunk
// goes to the sink. Optionally one output channel is filled from the other.
//
// The output planes hold what a chunk converts into, at most kPieceSamples samples:
// where the output rate is many times the input rate (a source of a few hertz), the
// chunks are shorter, down to one sample frame, and what does not fit the planes
// waits in the resampler and goes to the sink in further calls. Memory therefore
// stays about a megabyte for any pair of rates and any size of Write.
class CFFMpegPCMStreamEncoder final
    : public CUnknownImpl<CFFMpegPCMStreamEncoder, TovimarInterface::IFFMpegPCMStreamEncoder> {
public:
    static constexpr int kChunkFrames = 1024;
    static constexpr int kFifoBytes = 192000;
    // Output samples per plane that one sink call carries at most.
    static constexpr int kPieceSamples = 16384;
    // Room beyond a chunk's share of the output rate: the resampler's delay varies
    // by a few samples from chunk to chunk, so each chunk still comes out in one call.
    static constexpr int kSlackSamples = 256;

    CFFMpegPCMStreamEncoder() = default;
    CFFMpegPCMStreamEncoder(const CFFMpegPCMStreamEncoder&) = delete;
    CFFMpegPCMStreamEncoder& operator=(const CFFMpegPCMStreamEncoder&) = delete;
    ~CFFMpegPCMStreamEncoder();

    int Init(ErrorCallback errorCallback, const WAVEFORMATEXTENSIBLE* format, uint8_t singleChannelSource,
             int channelCopyMode, int outChannels, int outSampleFormat, int outSampleRate) override;
    int Write(const uint8_t* data, int bytes, PCMSinkCallback sink, void* context) override;
    int Flush(PCMSinkCallback sink, void* context) override;
    // Flush in steps of at most one sink call each, so that the caller can take each
    // piece away before the next (the mixer mixes two streams' ends that way): 1 while
    // more may follow, 0 when the stream has ended (the next Write begins a new one),
    // -1 after a reported failure (the stream has ended too). Nothing else is called
    // on the converter between the steps of one flush.
    int FlushPiece(PCMSinkCallback sink, void* context);

    // One line per field of the format, as the swr_init failure report shows it.
    static std::wstring DumpWaveFormat(const WAVEFORMATEXTENSIBLE& format);

private:
    struct PlanesDeleter {
        void operator()(uint8_t** planes) const;
    };
    struct BufferDeleter {
        void operator()(uint8_t* buffer) const;
    };

    // Where a flush stands: the last, short chunk, the resampler's own flush, then
    // the samples that the resampler left out of a stream shorter than its filter.
    enum class FlushStage { ShortChunk, Resampler, Tail };

    void Cleanup();
    // Makes the first `frames` frames of the chunk buffer safe to resample and counts
    // them for the stream's end; the chunk buffer.
    const uint8_t* TakeChunk(int frames);
    // Converts `frames` input frames of the chunk buffer and hands the result to the
    // sink, in as many calls as the output planes need. 0, or -1 after a report.
    int ConvertChunk(int frames, PCMSinkCallback sink, void* context);
    // One call of the resampler with room for the output planes: `frames` frames of
    // `input` (none: what it holds of earlier input; no input: its flush), the result
    // to the sink. The samples converted, or -1 after a report.
    int Resample(const uint8_t** input, int frames, PCMSinkCallback sink, void* context);
    // Starts a new stream after a flush. 0, or -1 after a report (the set-up is gone).
    int Restart();
    // Applies the channel copy to `samples` output samples and hands them to the sink.
    void Deliver(int samples, PCMSinkCallback sink, void* context);

    int inputBitsPerSample_ = 0;
    int chunkFrames_ = kChunkFrames;
    int chunkBytes_ = 0;
    int inputChannels_ = 0;
    int inputSampleRate_ = 0;
    int inputBytesPerSample_ = 0;
    int outputLinesize_ = 0;
    int outputCapacity_ = 0;
    int outputChannels_ = 0;
    int outputBytesPerSample_ = 0;
    int outputSampleRate_ = 0;
    int channelCopyMode_ = 0;
    uint8_t singleChannelSource_ = 0;
    SwrPtr swrContext_;
    CResamplerTail tail_;  // the count of the stream through swrContext_, for Flush
    FifoPtr inputFifo_;
    std::unique_ptr<uint8_t*, PlanesDeleter> outputPlanes_;
    std::unique_ptr<uint8_t, BufferDeleter> chunkBuffer_;
    AVSampleFormat inputSampleFormat_ = AV_SAMPLE_FMT_NONE;
    AVSampleFormat outputSampleFormat_ = AV_SAMPLE_FMT_NONE;
    ErrorCallback errorCallback_ = nullptr;
    FlushStage flushStage_ = FlushStage::ShortChunk;
};
