/*
 * Interface for two bracketed passes over BGR24 pictures of one size: the first gathers a palette,
 * the second applies it and hands back AVFrames.
 */
#pragma once

#include <cstdint>

#include "TovimarCallbacks.h"
#include "TovimarTypes.h"

struct AVFrame;

namespace TovimarInterface {

class IFFMpegPaletteHelper : public IUnknown {
public:
    virtual int Init(ErrorCallback errorCallback, int width, int height) = 0;
    virtual int BeginPaletteGen() = 0;
    virtual int PaletteGen(const uint8_t* bgr24) = 0;
    virtual int EndPaletteGen() = 0;
    virtual int BeginPaletteUse() = 0;
    virtual int PaletteUse(const uint8_t* bgr24, AVFrame** out) = 0;
    virtual int EndPaletteUse() = 0;
};

}  // namespace TovimarInterface
