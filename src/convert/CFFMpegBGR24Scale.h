#pragma once

#include "IFFMpegBGR24Scale.h"
#include "platform/CUnknownImpl.h"

using TovimarInterface::ErrorCallback;

// BGR24 resizer (not built yet: Init refuses).
class CFFMpegBGR24Scale final : public CUnknownImpl<CFFMpegBGR24Scale, TovimarInterface::IFFMpegBGR24Scale> {
public:
    int Init(ErrorCallback, int, int, int, int, int) override { return 0; }
    int Scale(const uint8_t*) override { return 0; }
    uint8_t* GetOutput() override { return nullptr; }
};
