/*
 * Resizes 8-bit interleaved pictures with the ippi linear resize functions, working directly
 * between two host buffers. Init checks the geometry and builds the plan and the work buffer in
 * locals, moving both into the object only when every step has succeeded, so each early return
 * frees what was allocated. Resize needs these two along with the stored sizes and steps. The work
 * buffer is shared by all Resize calls, so calls on one object must not overlap.
 */
#include "convert/CFFMpegImageScale.h"

#include "common/ErrorReport.h"

int CFFMpegImageScale::Init(ErrorCallback errorCallback, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                            int srcStep, int dstStep, int channels) {
    // The old plan goes first, so a failed Init leaves Resize returning 0 instead of pairing that
    // plan with the new sizes.
    buffer_.reset();
    spec_.reset();
    errorCallback_ = errorCallback;
    srcSize_ = {srcWidth, srcHeight};
    dstSize_ = {dstWidth, dstHeight};
    srcStep_ = srcStep;
    dstStep_ = dstStep;
    channels_ = channels;

    int specSize = 0;
    int initSize = 0;
    IppStatus status = ippiResizeGetSize_8u(srcSize_, dstSize_, ippLinear, 0, &specSize, &initSize);
    // Any status other than ippStsNoErr ends Init, positive ones included.
    if (status != ippStsNoErr) {
        report_error(errorCallback_, L"Failed to ippiResizeGetSize_8u", status);
        return 0;
    }
    // Counts of 1 to 4 bytes per pixel set up; Resize runs for 3 and 4 only.
    if (channels < 1 || channels > 4) {
        report_errorf(errorCallback_, 0, L"CFFMpegImageScale::Init: %d channels (1 to 4 are accepted)", channels);
        return 0;
    }
    // The product is taken in 64 bits so that a large width cannot wrap; 100 pixels of 3 bytes
    // need a step of at least 300.
    if (srcStep < static_cast<int64_t>(srcWidth) * channels || dstStep < static_cast<int64_t>(dstWidth) * channels) {
        report_errorf(errorCallback_, 0, L"CFFMpegImageScale::Init: step shorter than a row (%d, %d for %dx%d, %dx%d)",
                      srcStep, dstStep, srcWidth, channels, dstWidth, channels);
        return 0;
    }

    // The linear initialisation needs no buffer of its own; one is allocated only when
    // the size query asks for it, and released at the end of Init.
    std::unique_ptr<uint8_t, FreeDeleter> initBuffer;
    if (initSize > 0) initBuffer.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(initSize))));
    std::unique_ptr<IppiResizeSpec_32f, FreeDeleter> plan(
        static_cast<IppiResizeSpec_32f*>(std::malloc(static_cast<size_t>(specSize))));
    if (!plan || (initSize > 0 && !initBuffer)) {
        report_error(errorCallback_, L"Failed to ippsMalloc_8u", status);
        return 0;
    }
    status = ippiResizeLinearInit_8u(srcSize_, dstSize_, plan.get());
    if (status != ippStsNoErr) {
        report_error(errorCallback_, L"Failed to ippiResizeLinearInit_8u", status);
        return 0;
    }
    int bufferSize = 0;
    // The work buffer is sized for the channel count as well as the destination, so a change of
    // either needs a new Init.
    status = ippiResizeGetBufferSize_8u(plan.get(), dstSize_, static_cast<uint32_t>(channels), &bufferSize);
    if (status != ippStsNoErr) {
        report_error(errorCallback_, L"Failed to ippiResizeGetBufferSize_8u", status);
        return 0;
    }
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bufferSize))));
    if (!buffer) {
        report_error(errorCallback_, L"Failed to ippsMalloc_8u", 0);
        return 0;
    }
    spec_ = std::move(plan);
    buffer_ = std::move(buffer);
    return 1;
}

int CFFMpegImageScale::Resize(uint8_t* dst, const uint8_t* src) {
    if (dst == nullptr || src == nullptr || !spec_ || !buffer_) return 0;
    const IppiPoint origin{0, 0};
    IppStatus status;
    const wchar_t* name;
    // ippBorderRepl repeats the edge pixels where the filter reaches outside the source, so no
    // border value is passed.
    if (channels_ == 3) {
        status = ippiResizeLinear_8u_C3R(src, srcStep_, dst, dstStep_, origin, dstSize_, ippBorderRepl, nullptr,
                                         spec_.get(), buffer_.get());
        name = L"Failed to ippiResizeLinear_8u_C3R";
    } else if (channels_ == 4) {
        status = ippiResizeLinear_8u_C4R(src, srcStep_, dst, dstStep_, origin, dstSize_, ippBorderRepl, nullptr,
                                         spec_.get(), buffer_.get());
        name = L"Failed to ippiResizeLinear_8u_C4R";
    } else {
        return 0;
    }
    if (status != ippStsNoErr) {
        report_error(errorCallback_, name, status);
        return 0;
    }
    return 1;
}
