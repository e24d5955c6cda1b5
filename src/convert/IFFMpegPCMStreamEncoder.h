// Interface of the PCM stream converter; the mixer creates one per input stream.
#pragma once

#include <cstdint>

#include "TovimarCallbacks.h"
#include "TovimarTypes.h"

namespace TovimarInterface {

class IFFMpegPCMStreamEncoder : public IUnknown {
public:
    virtual int Init(ErrorCallback errorCallback, const WAVEFORMATEXTENSIBLE* format, uint8_t singleChannelSource,
                     int channelCopyMode, int outChannels, int outSampleFormat, int outSampleRate) = 0;
    virtual int Write(const uint8_t* data, int bytes, PCMSinkCallback sink, void* context) = 0;
    // Ends the stream: what the converter still holds (the whole sample frames of the
    // last, short chunk and the resampler's delay) goes to the sink, and the next Write
    // begins a new stream. Returns 1, or 0 without a complete Init or a sink.
    virtual int Flush(PCMSinkCallback sink, void* context) = 0;
};

}  // namespace TovimarInterface
