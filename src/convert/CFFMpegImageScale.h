#pragma once

#include "IFFMpegImageScale.h"
#include "platform/CUnknownImpl.h"

using TovimarInterface::ErrorCallback;

// Image resizer (not built yet: Init refuses).
class CFFMpegImageScale final : public CUnknownImpl<CFFMpegImageScale, TovimarInterface::IFFMpegImageScale> {
public:
    int Init(ErrorCallback, int, int, int, int, int, int, int) override { return 0; }
    int Resize(uint8_t*, const uint8_t*) override { return 0; }
};
