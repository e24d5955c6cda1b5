#pragma once

#include <cstdint>
#include <memory>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

extern "C" {
#include <libavutil/fifo.h>
}

#include "IFFMpegPCMStreamMix.h"
#include "common/MediaPointers.h"
#include "platform/CUnknownImpl.h"

using TovimarInterface::ErrorCallback;
using TovimarInterface::PCMSinkCallback;

class CFFMpegPCMStreamEncoder;

// Converts one or two PCM capture streams into two output planes. With one stream
// the converted blocks go straight to the host's sink; with two, each stream's
// converted planes wait in FIFOs of their own and are mixed sample by sample into
// blocks of 4096 bytes per plane, delivered on the thread that writes stream 0.
// A stream whose FIFO is full loses its newest samples: the host hears of it when
// the dropping starts and, with the total lost, when it ends (its FIFO has drained
// to half) or at the end of the streams (Flush, a new Init, the mixer's release).
class CFFMpegPCMStreamMix final : public CUnknownImpl<CFFMpegPCMStreamMix, TovimarInterface::IFFMpegPCMStreamMix> {
public:
    static constexpr int kFifoBytes = 960000;
    static constexpr int kBlockBytes = 4096;  // per plane

    CFFMpegPCMStreamMix();
    CFFMpegPCMStreamMix(const CFFMpegPCMStreamMix&) = delete;
    CFFMpegPCMStreamMix& operator=(const CFFMpegPCMStreamMix&) = delete;
    ~CFFMpegPCMStreamMix();

    int Init(ErrorCallback errorCallback, const WAVEFORMATEXTENSIBLE formats[], const uint8_t singleChannelSource[],
             int channelCopyMode, int streams, int outChannels, int outSampleFormat, int outSampleRate) override;
    int Write(int stream, const uint8_t* data, int bytes, PCMSinkCallback sink, void* context) override;
    // The converters' held samples, then the rest of both FIFOs: mixed where both
    // streams have samples, the longer stream alone past the shorter one's end (only
    // stream 0 for a format without a mixer). 1, or 0 without an Init or a sink.
    int Flush(PCMSinkCallback sink, void* context) override;

    // Mix block b into block a in place, kBlockBytes bytes each, saturating.
    static void MixS16P(uint8_t* a, const uint8_t* b);
    static void MixS32P(uint8_t* a, const uint8_t* b);
    static void MixFLTP(uint8_t* a, const uint8_t* b);
    // Whether one of the routines above mixes this output format.
    static bool CanMix(int sampleFormat);

private:
    struct ConverterRelease {
        void operator()(CFFMpegPCMStreamEncoder* converter) const;
    };

    // Context of StreamSink: which mixer and which stream's FIFOs.
    struct StreamTarget {
        CFFMpegPCMStreamMix* mixer;
        int stream;
    };

    static void StreamSink(const uint8_t* left, const uint8_t* right, int bytes, void* context);
    void AppendToStream(int stream, const uint8_t* left, const uint8_t* right, int bytes);
    // Mixes whole blocks while each stream has one or has `ended` (silent for the rest
    // of the block); once both have ended, also what is left, in a last short block.
    void MixOut(PCMSinkCallback sink, void* context, const bool ended[2]);
    // Mixes stream 1's block of mixLeft_/mixRight_ into stream 0's.
    void MixBlock();
    // Reports the total that `stream` lost in its overflow, if one is under way, and ends it.
    void EndOverflow(int stream);
    void Reset();

    boost::mutex mixMutex_;
    int outputSampleFormat_ = -1;
    FifoPtr leftFifos_[2];
    FifoPtr rightFifos_[2];
    int streamCount_ = 0;
    std::unique_ptr<CFFMpegPCMStreamEncoder, ConverterRelease> converters_[2];
    alignas(16) uint8_t mixLeft_[2][kBlockBytes];
    alignas(16) uint8_t mixRight_[2][kBlockBytes];

    StreamTarget targets_[2];
    ErrorCallback errorCallback_ = nullptr;
    int outputBytesPerSample_ = 1;
    int outputSampleRate_ = 0;
    // Guarded by mixMutex_: an overflow of the stream's FIFO is under way (it was
    // reported), and the bytes per plane it has dropped so far.
    bool dropping_[2] = {false, false};
    int64_t droppedBytes_[2] = {0, 0};
};
