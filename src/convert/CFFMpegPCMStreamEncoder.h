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
class CFFMpegPCMStreamEncoder final
    : public CUnknownImpl<CFFMpegPCMStreamEncoder, TovimarInterface::IFFMpegPCMStreamEncoder> {
public:
    static constexpr int kChunkFrames = 1024;
    static constexpr int kFifoBytes = 192000;

    CFFMpegPCMStreamEncoder() = default;
    CFFMpegPCMStreamEncoder(const CFFMpegPCMStreamEncoder&) = delete;
    CFFMpegPCMStreamEncoder& operator=(const CFFMpegPCMStreamEncoder&) = delete;
    ~CFFMpegPCMStreamEncoder();

    int Init(ErrorCallback errorCallback, const WAVEFORMATEXTENSIBLE* format, uint8_t singleChannelSource,
             int channelCopyMode, int outChannels, int outSampleFormat, int outSampleRate) override;
    int Write(const uint8_t* data, int bytes, PCMSinkCallback sink, void* context) override;
    int Flush(PCMSinkCallback sink, void* context) override;

    // One line per field of the format, as the swr_init failure report shows it.
    static std::wstring DumpWaveFormat(const WAVEFORMATEXTENSIBLE& format);

private:
    struct PlanesDeleter {
        void operator()(uint8_t** planes) const;
    };
    struct BufferDeleter {
        void operator()(uint8_t* buffer) const;
    };

    void Cleanup();
    // Converts `frames` input frames of the chunk buffer (none: the resampler's delay)
    // and hands the result to the sink. The samples converted, or -1 after a report.
    int ConvertChunk(int frames, PCMSinkCallback sink, void* context);
    // Applies the channel copy to `samples` output samples and hands them to the sink.
    void Deliver(int samples, PCMSinkCallback sink, void* context);

    int inputBitsPerSample_ = 0;
    int chunkBytes_ = 0;
    int inputChannels_ = 0;
    int inputSampleRate_ = 0;
    int inputBytesPerSample_ = 0;
    int outputLinesize_ = 0;
    int outputCapacity_ = 0;
    int outputChannels_ = 0;
    int outputBytesPerSample_ = 0;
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
};
