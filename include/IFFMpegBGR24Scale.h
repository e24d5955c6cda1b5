/*
 * Interface of a BGR24 picture scaler: Init fixes sizes and flags, Scale takes a picture,
 * GetOutput gives access to the result.
 */
#pragma once

#include <cstdint>

#include "TovimarCallbacks.h"
#include "TovimarTypes.h"

namespace TovimarInterface {

class IFFMpegBGR24Scale : public IUnknown {
public:
    virtual int Init(ErrorCallback errorCallback, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                     int swsFlags) = 0;
    virtual int Scale(const uint8_t* bgr24) = 0;
    virtual uint8_t* GetOutput() = 0;
};

}  // namespace TovimarInterface
