#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "IFFMpegImageScale.h"
#include "platform/CUnknownImpl.h"
#include "platform/IppResize.h"

using TovimarInterface::ErrorCallback;

// Linear resizer of 3- or 4-byte pixels from a host buffer into a host buffer. Init
// (repeatable) prepares the resize resize plan and work buffer once; each Resize is
// then one call without allocation.
class CFFMpegImageScale final : public CUnknownImpl<CFFMpegImageScale, TovimarInterface::IFFMpegImageScale> {
public:
    int Init(ErrorCallback errorCallback, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStep,
             int dstStep, int channels) override;
    // dst first; 0 for a NULL pointer or before a complete Init.
    int Resize(uint8_t* dst, const uint8_t* src) override;

private:
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };

    int channels_ = 0;
    int srcStep_ = 0;
    int dstStep_ = 0;
    IppiSize srcSize_{0, 0};
    IppiSize dstSize_{0, 0};
    ErrorCallback errorCallback_ = nullptr;
    std::unique_ptr<uint8_t, FreeDeleter> buffer_;
    std::unique_ptr<IppiResizeSpec_32f, FreeDeleter> spec_;
};
