#pragma once

#include <cstdint>

#include "TovimarCallbacks.h"
#include "TovimarTypes.h"

namespace TovimarInterface {

class IFFMpegPCMStreamMix : public IUnknown {
public:
    virtual int Init(ErrorCallback errorCallback, const WAVEFORMATEXTENSIBLE formats[],
                     const uint8_t singleChannelSource[], int channelCopyMode, int streams, int outChannels,
                     int outSampleFormat, int outSampleRate) = 0;
    virtual int Write(int stream, const uint8_t* data, int bytes, PCMSinkCallback sink, void* context) = 0;
    // Ends the streams once neither is written any more: what the converters and the
    // mixer still hold reaches the sink on the calling thread, the last block shorter
    // than the others. The next Write starts new streams.
    virtual int Flush(PCMSinkCallback sink, void* context) = 0;
};

}  // namespace TovimarInterface
