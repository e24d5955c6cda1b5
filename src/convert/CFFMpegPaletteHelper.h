#pragma once

#include "IFFMpegPaletteHelper.h"
#include "platform/CUnknownImpl.h"

using TovimarInterface::ErrorCallback;

// GIF palette helper (not built yet: every pass refuses).
class CFFMpegPaletteHelper final
    : public CUnknownImpl<CFFMpegPaletteHelper, TovimarInterface::IFFMpegPaletteHelper> {
public:
    int Init(ErrorCallback, int, int) override { return 1; }
    int BeginPaletteGen() override { return 0; }
    int PaletteGen(const uint8_t*) override { return 0; }
    int EndPaletteGen() override { return 0; }
    int BeginPaletteUse() override { return 0; }
    int PaletteUse(const uint8_t*, AVFrame** out) override {
        if (out) *out = nullptr;
        return 0;
    }
    int EndPaletteUse() override { return 0; }
};
