#pragma once

#include "IFFMpegPCMStreamMix.h"
#include "platform/CUnknownImpl.h"

using TovimarInterface::ErrorCallback;
using TovimarInterface::PCMSinkCallback;

// PCM converter and mixer (not built yet: Init refuses).
class CFFMpegPCMStreamMix final : public CUnknownImpl<CFFMpegPCMStreamMix, TovimarInterface::IFFMpegPCMStreamMix> {
public:
    int Init(ErrorCallback, const WAVEFORMATEXTENSIBLE[], const uint8_t[], int, int, int, int, int) override {
        return 0;
    }
    int Write(int, const uint8_t*, int, PCMSinkCallback, void*) override { return 0; }
};
