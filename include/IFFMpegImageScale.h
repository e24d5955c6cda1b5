/*
 * Interface of a picture resizer: Init fixes sizes, row steps and channel count, then Resize
 * writes into the caller's own buffer.
 */
#pragma once

#include <cstdint>

#include "TovimarCallbacks.h"
#include "TovimarTypes.h"

namespace TovimarInterface {

class IFFMpegImageScale : public IUnknown {
public:
    virtual int Init(ErrorCallback errorCallback, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                     int srcStep, int dstStep, int channels) = 0;
    virtual int Resize(uint8_t* dst, const uint8_t* src) = 0;
};

}  // namespace TovimarInterface
