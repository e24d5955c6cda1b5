/*
 * Resizes packed BGR24 pictures through libswscale, taking each one through a padded private copy
 * into a picture the object owns. Init builds the scaler, the output picture and the copy buffer
 * together, and a failure part way leaves none of them behind. Each Scale overwrites the same
 * output picture, so the pointer from GetOutput shows the latest result and is dead after the next
 * Init.
 */
#include "convert/CFFMpegBGR24Scale.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "common/ErrorReport.h"

namespace {

// Bytes libswscale's vector code may read beyond the last source pixel.
constexpr size_t kScalerReadPadding = 64;

}  // namespace

CFFMpegBGR24Scale::~CFFMpegBGR24Scale() { Free(); }

void CFFMpegBGR24Scale::Free() {
    sws_freeContext(swsContext_);
    swsContext_ = nullptr;
    if (outputFrame_) {
        // The buffer from av_image_alloc has no reference count, so av_frame_free would not
        // release it; it has to go first.
        av_freep(&outputFrame_->data[0]);
        av_frame_free(&outputFrame_);
    }
    av_freep(&source_);
    sourceBytes_ = 0;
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
    // On success ret is the size of the whole picture in bytes, which the memset below uses.
    int ret = av_image_alloc(outputFrame_->data, outputFrame_->linesize, dstWidth, dstHeight, AV_PIX_FMT_BGR24, 4);
    if (ret < 0) {
        report_error(errorCallback_, L"Failed to av_image_alloc", ret);
        Free();
        return 0;
    }
    // The row padding the scaler does not write reaches the host as well: no old heap bytes.
    std::memset(outputFrame_->data[0], 0, static_cast<size_t>(ret));
    outputFrame_->width = dstWidth;
    outputFrame_->height = dstHeight;
    outputFrame_->format = AV_PIX_FMT_BGR24;

    srcHeight_ = srcHeight;
    av_image_fill_linesizes(srcLinesize_, AV_PIX_FMT_BGR24, srcWidth);
    // A row of 5 pixels is 15 bytes and is stepped as 16; the host must lay out its rows the same
    // way.
    for (int& size : srcLinesize_) size = FFALIGN(size, 4);

    sourceBytes_ = static_cast<size_t>(srcLinesize_[0]) * static_cast<size_t>(srcHeight);
    source_ = static_cast<uint8_t*>(av_mallocz(sourceBytes_ + kScalerReadPadding));
    if (source_ == nullptr) {
        report_error(errorCallback_, L"Failed to av_mallocz", AVERROR(ENOMEM));
        Free();
        return 0;
    }
    return 1;
}

int CFFMpegBGR24Scale::Scale(const uint8_t* bgr24) {
    if (bgr24 == nullptr || swsContext_ == nullptr || outputFrame_ == nullptr || source_ == nullptr) return 0;
    // Reads sourceBytes_ from the host, row padding included, even that of the last row.
    std::memcpy(source_, bgr24, sourceBytes_);
    const uint8_t* planes[4] = {source_, nullptr, nullptr, nullptr};
    sws_scale(swsContext_, planes, srcLinesize_, 0, srcHeight_, outputFrame_->data, outputFrame_->linesize);
    return 1;
}

uint8_t* CFFMpegBGR24Scale::GetOutput() {
    return swsContext_ != nullptr && outputFrame_ != nullptr ? outputFrame_->data[0] : nullptr;
}
