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
};

}  // namespace TovimarInterface
