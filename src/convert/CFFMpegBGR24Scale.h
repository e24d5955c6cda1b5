#pragma once

#include <cstddef>
#include <cstdint>

#include "IFFMpegBGR24Scale.h"
#include "platform/CUnknownImpl.h"

extern "C" {
struct AVFrame;
struct SwsContext;
}

using TovimarInterface::ErrorCallback;

// BGR24 resizer through libswscale into a picture of its own. Source rows are the
// width x 3 bytes rounded up to a multiple of 4; so are the output rows.
class CFFMpegBGR24Scale final : public CUnknownImpl<CFFMpegBGR24Scale, TovimarInterface::IFFMpegBGR24Scale> {
public:
    ~CFFMpegBGR24Scale();

    // Repeatable: a new Init replaces the scaler and the output picture.
    int Init(ErrorCallback errorCallback, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
             int swsFlags) override;
    // 0 for NULL or before a successful Init.
    int Scale(const uint8_t* bgr24) override;
    // The output picture; NULL before a successful Init.
    uint8_t* GetOutput() override;

private:
    void Free();

    int srcHeight_ = 0;
    ErrorCallback errorCallback_ = nullptr;
    AVFrame* outputFrame_ = nullptr;  // picture buffer from av_image_alloc, owned here
    SwsContext* swsContext_ = nullptr;
    int srcLinesize_[4] = {0, 0, 0, 0};
    // The scaler reads past the end of the last source row; it is handed a copy of the
    // host's picture with room behind it, never the host's buffer.
    uint8_t* source_ = nullptr;
    size_t sourceBytes_ = 0;
};
