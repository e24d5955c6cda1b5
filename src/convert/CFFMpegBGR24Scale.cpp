#include "convert/CFFMpegBGR24Scale.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "common/ErrorReport.h"

CFFMpegBGR24Scale::~CFFMpegBGR24Scale() { Free(); }

void CFFMpegBGR24Scale::Free() {
    sws_freeContext(swsContext_);
    swsContext_ = nullptr;
    if (outputFrame_) {
        av_freep(&outputFrame_->data[0]);
        av_frame_free(&outputFrame_);
    }
}

int CFFMpegBGR24Scale::Init(ErrorCallback errorCallback, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                            int swsFlags) {
    Free();
    errorCallback_ = errorCallback;

    swsContext_ = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGR24, dstWidth, dstHeight, AV_PIX_FMT_BGR24,
                                 swsFlags, nullptr, nullptr, nullptr);
    if (swsContext_ == nullptr) return 0;

    outputFrame_ = av_frame_alloc();
    if (outputFrame_ == nullptr) {
        report_error(errorCallback_, L"Failed to av_frame_alloc", 0);
        Free();
        return 0;
    }
    int ret = av_image_alloc(outputFrame_->data, outputFrame_->linesize, dstWidth, dstHeight, AV_PIX_FMT_BGR24, 4);
    if (ret < 0) {
        report_error(errorCallback_, L"Failed to av_image_alloc", ret);
        Free();
        return 0;
    }
    outputFrame_->width = dstWidth;
    outputFrame_->height = dstHeight;
    outputFrame_->format = AV_PIX_FMT_BGR24;

    srcHeight_ = srcHeight;
    av_image_fill_linesizes(srcLinesize_, AV_PIX_FMT_BGR24, srcWidth);
    for (int& size : srcLinesize_) size = FFALIGN(size, 4);
    return 1;
}

int CFFMpegBGR24Scale::Scale(const uint8_t* bgr24) {
    if (bgr24 == nullptr || swsContext_ == nullptr || outputFrame_ == nullptr) return 0;
    const uint8_t* planes[4] = {bgr24, nullptr, nullptr, nullptr};
    sws_scale(swsContext_, planes, srcLinesize_, 0, srcHeight_, outputFrame_->data, outputFrame_->linesize);
    return 1;
}

uint8_t* CFFMpegBGR24Scale::GetOutput() {
    return swsContext_ != nullptr && outputFrame_ != nullptr ? outputFrame_->data[0] : nullptr;
}
