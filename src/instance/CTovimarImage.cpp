#include "instance/CTovimar.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include "instance/CodecIdMaps.h"
#include "common/ErrorReport.h"
#include "common/MediaPointers.h"
#include "platform/IppColor.h"

using namespace TovimarInterface;

namespace {

// Equal sizes: one colour conversion of the kit; its status (ippStsBadArgErr for a
// pair of formats it does not convert).
IppStatus ConvertEqualSize(const uint8_t* src, AVFrame* dst, int width, int height, int srcStride, int dstStride,
                     int srcFormat, int dstFormat) {
    const IppiSize region{width, height};
    IppStatus status = ippStsBadArgErr;
    if (dstFormat == IMAGE_FORMAT_YUV420P) {
        if (dst == nullptr) return ippStsNullPtrErr;
        uint8_t* const* planes = dst->data;
        const int* steps = dst->linesize;
        switch (srcFormat) {
        case IMAGE_FORMAT_RGBA:
            // The kit writes Cr before Cb: hand it the planes swapped so that Cb lands in plane 1.
            status = IppConvertRGBAToYVU420(src, srcStride, planes[0], planes[2], planes[1], steps[0], steps[2],
                                            steps[1], region);
            break;
        case IMAGE_FORMAT_BGRA:
            status = IppConvertBGRAToYUV420(src, srcStride, planes[0], planes[1], planes[2], steps[0], steps[1],
                                            steps[2], region);
            break;
        case IMAGE_FORMAT_BGR24:
            status = IppConvertBGR24ToYUV420(src, srcStride, planes[0], planes[1], planes[2], steps[0], steps[1],
                                             steps[2], region);
            break;
        case IMAGE_FORMAT_RGB24:
            status = IppConvertRGB24ToYUV420(src, srcStride, planes[0], planes[1], planes[2], steps[0], steps[1],
                                             steps[2], region);
            break;
        default: return ippStsBadArgErr;
        }
    } else if (dstFormat == IMAGE_FORMAT_RGB24) {
        // An RGB24 target is a packed buffer, not a frame.
        uint8_t* out = reinterpret_cast<uint8_t*>(dst);
        switch (srcFormat) {
        case IMAGE_FORMAT_YUY2: status = IppConvertYUY2ToRGB24(src, srcStride, out, dstStride, region); break;
        case IMAGE_FORMAT_NV12_IPP: {
            // One contiguous block: Y rows of `width` bytes, then the interleaved Cb,Cr rows.
            const uint8_t* chroma = src ? src + static_cast<ptrdiff_t>(width) * height : nullptr;
            status = IppConvertNV12ToRGB24(src, width, chroma, width, out, dstStride, region);
            break;
        }
        default: return ippStsBadArgErr;
        }
    }
    return status;
}

// The rows of a packed picture copied tightly into `copy`, with zeroed room behind the
// last row: libswscale reads a little past the last pixel of its source, which in a
// host's buffer may be past the end of its memory. Returns the copy.
const uint8_t* PaddedCopy(const uint8_t* src, int stride, int rowBytes, int rows, std::vector<uint8_t>& copy) {
    const size_t size = static_cast<size_t>(rowBytes) * static_cast<size_t>(rows);
    copy.assign(size + kScalerReadPadding, 0);
    for (int y = 0; y < rows; ++y)
        std::memcpy(copy.data() + static_cast<size_t>(y) * rowBytes, src + static_cast<ptrdiff_t>(y) * stride,
                    static_cast<size_t>(rowBytes));
    return copy.data();
}

struct SwsContextFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

}  // namespace

int CTovimar::ImageConv(const uint8_t* src, AVFrame* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                        int srcStride, int dstStride, int srcFormat, int dstFormat, int swsflags) {
    if (srcWidth == dstWidth && srcHeight == dstHeight && dstFormat != IMAGE_FORMAT_NV12) {
        return ConvertEqualSize(src, dst, dstWidth, dstHeight, srcStride, dstStride, srcFormat, dstFormat) == ippStsNoErr
                   ? 1
                   : 0;
    }

    // Scaled path: a scaler context for this one call.
    const AVPixelFormat sourceFormat = pixel_format_id_to_AVPixelFormat(srcFormat);
    const AVPixelFormat targetFormat = pixel_format_id_to_AVPixelFormat(dstFormat);
    // This media library aborts the process on a missing format instead of yielding no context.
    if (sourceFormat == AV_PIX_FMT_NONE || targetFormat == AV_PIX_FMT_NONE) return 0;
    std::unique_ptr<SwsContext, SwsContextFree> scaler(sws_getContext(
        srcWidth, srcHeight, sourceFormat, dstWidth, dstHeight, targetFormat, swsflags, nullptr, nullptr, nullptr));
    if (!scaler) return 0;
    if (targetFormat != AV_PIX_FMT_YUV420P && targetFormat != AV_PIX_FMT_NV12) {
        report_bare(errorCallback_, L"ImageConv: Found a bug");
        return 0;
    }
    // Only one source plane is handed over: a planar source would lack its chroma planes.
    if (sourceFormat == AV_PIX_FMT_YUV420P || sourceFormat == AV_PIX_FMT_NV12) return 0;
    if (src == nullptr || dst == nullptr || dst->data[0] == nullptr || dst->data[1] == nullptr ||
        (targetFormat == AV_PIX_FMT_YUV420P && dst->data[2] == nullptr)) {
        return 0;
    }
    // A negative step reads a picture stored bottom-up; the most negative one has no
    // length of its own.
    if (srcStride == INT_MIN) {
        report_errorf(errorCallback_, AVERROR(EINVAL), L"ImageConv: the source row step %d cannot be used", srcStride);
        return 0;
    }
    const int rowBytes = av_image_get_linesize(sourceFormat, srcWidth, 0);
    if (rowBytes <= 0 || srcHeight <= 0 || (srcStride >= 0 ? srcStride : -srcStride) < rowBytes) return 0;
    std::vector<uint8_t> copy;
    const uint8_t* const sourcePlanes[4] = {PaddedCopy(src, srcStride, rowBytes, srcHeight, copy), nullptr, nullptr,
                                            nullptr};
    const int sourceSteps[4] = {rowBytes, 0, 0, 0};
    const int rows = sws_scale(scaler.get(), sourcePlanes, sourceSteps, 0, srcHeight, dst->data, dst->linesize);
    return rows > 0 ? 1 : 0;
}

int CTovimar::convert_source_picture(const uint8_t* source) {
    const int srcWidth = static_cast<int>(params_.srcWidth);
    const int srcHeight = static_cast<int>(params_.srcHeight);
    const int srcStride = sourceFrame_->linesize[0];
    // An encoder that still holds the last picture (one with delay) keeps it: this one
    // goes into another buffer, which becomes the encoder's picture once converted, so
    // that the repeat value still finds the last converted picture after a failure.
    FramePtr fresh;
    AVFrame* target = yuvFrame;
    if (!CFrameBufferPool::Writable(yuvFrame)) {
        fresh.reset(av_frame_alloc());
        if (!fresh || !picturePool_ || !picturePool_->Attach(fresh.get())) {
            Report(L"EncodeImage: Failed to allocate a picture", AVERROR(ENOMEM));
            return 0;
        }
        target = fresh.get();
    }
    if (!convert_into(source, target, srcWidth, srcHeight, srcStride)) return 0;
    if (fresh) CFrameBufferPool::MoveBuffer(yuvFrame, fresh.get());
    return 1;
}

bool CTovimar::convert_odd_picture(const uint8_t* source, int srcStride, AVFrame* target) {
    const AVCodecContext* c = videoCodecContext_;
    if (c->pix_fmt != AV_PIX_FMT_NV12) {
        return libyuv::RGB24ToI420(source, srcStride, target->data[0], target->linesize[0], target->data[1],
                                   target->linesize[1], target->data[2], target->linesize[2], c->width,
                                   c->height) == 0;
    }
    const int chromaWidth = (c->width + 1) / 2, chromaHeight = (c->height + 1) / 2;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
    if (chromaPlanes_.size() < 2 * chromaBytes) chromaPlanes_.resize(2 * chromaBytes);
    uint8_t* cb = chromaPlanes_.data();
    uint8_t* cr = cb + chromaBytes;
    if (libyuv::RGB24ToI420(source, srcStride, target->data[0], target->linesize[0], cb, chromaWidth, cr, chromaWidth,
                            c->width, c->height) != 0)
        return false;
    libyuv::MergeUVPlane(cb, chromaWidth, cr, chromaWidth, target->data[1], target->linesize[1], chromaWidth,
                         chromaHeight);
    return true;
}

int CTovimar::convert_into(const uint8_t* source, AVFrame* target, int srcWidth, int srcHeight, int srcStride) {
    const AVCodecContext* c = videoCodecContext_;
    const bool nv12 = c->pix_fmt == AV_PIX_FMT_NV12;
    if (srcWidth == c->width && srcHeight == c->height) {
        IppStatus status;
        if ((c->width | c->height) & 1) {
            // The kit converts only the even part of an odd picture: libyuv takes the last
            // column and row too, so that they are the picture's and not what the buffer
            // held before. Its values are the kit's everywhere else.
            status = convert_odd_picture(source, srcStride, target) ? ippStsNoErr : ippStsSizeErr;
        } else if (nv12) {
            // The same conversion as for planar pictures: luma straight into the picture,
            // the two chroma planes into chromaPlanes_, then interleaved.
            const int chromaWidth = c->width / 2, chromaHeight = c->height / 2;
            const size_t chromaBytes = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
            if (chromaPlanes_.size() < 2 * chromaBytes) chromaPlanes_.resize(2 * chromaBytes);
            uint8_t* cb = chromaPlanes_.data();
            uint8_t* cr = cb + chromaBytes;
            status = IppConvertBGR24ToYUV420(source, srcStride, target->data[0], cb, cr, target->linesize[0],
                                             chromaWidth, chromaWidth, IppiSize{c->width, c->height});
            if (status >= 0)
                libyuv::MergeUVPlane(cb, chromaWidth, cr, chromaWidth, target->data[1], target->linesize[1],
                                     chromaWidth, chromaHeight);
        } else {
            status = ConvertEqualSize(source, target, c->width, c->height, srcStride, target->linesize[0],
                                      IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P);
        }
        // A size warning (odd sizes) still converts the picture.
        if (status < 0) {
            Report(L"EncodeImage: the colour conversion failed", status);
            return 0;
        }
        return 1;
    }
    // The file's sizes and flags do not change: one scaler serves every picture.
    if (imageScaler_ == nullptr) {
        imageScaler_ = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGR24, c->width, c->height, c->pix_fmt,
                                      static_cast<int>(params_.swsFlags), nullptr, nullptr, nullptr);
        if (imageScaler_ == nullptr) {
            report_errorf(errorCallback_, 0, L"EncodeImage: Failed to sws_getContext (swsFlags 0x%X)",
                          static_cast<unsigned>(params_.swsFlags));
            return 0;
        }
    }
    // The source picture has room behind its end; a host's picture is copied first.
    if (source != sourceFrame_->data[0]) source = PaddedCopy(source, srcStride, srcStride, srcHeight, scalerInput_);
    const uint8_t* const sourcePlanes[4] = {source, nullptr, nullptr, nullptr};
    const int sourceSteps[4] = {srcStride, 0, 0, 0};
    const int rows = sws_scale(imageScaler_, sourcePlanes, sourceSteps, 0, srcHeight, target->data, target->linesize);
    if (rows <= 0) {
        Report(L"EncodeImage: Failed to sws_scale", rows);
        return 0;
    }
    return 1;
}

int CTovimar::FlipImage(uint8_t* src, uint8_t* dst, int width, int height, int format, int, int srcStep,
                        int dstStep) {
    const IppiSize region{width, height};
    IppStatus status = ippStsBadArgErr;
    switch (format) {
    case IMAGE_FORMAT_RGBA:
    case IMAGE_FORMAT_BGRA:
        status = dst ? IppMirror4Channel(src, srcStep, dst, dstStep, region, ippAxsHorizontal)
                     : IppMirror4ChannelInPlace(src, srcStep, region, ippAxsHorizontal);
        break;
    case IMAGE_FORMAT_BGR24:
    case IMAGE_FORMAT_RGB24:
        status = dst ? IppMirror3Channel(src, srcStep, dst, dstStep, region, ippAxsHorizontal)
                     : IppMirror3ChannelInPlace(src, srcStep, region, ippAxsHorizontal);
        break;
    default: return 0;
    }
    return status == ippStsNoErr ? 1 : 0;
}
