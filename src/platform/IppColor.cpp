/*
 * Converts packed, YUY2 and NV12 pictures between RGB and YUV layouts through libyuv, and flips 3-
 * and 4-byte pixel pictures top to bottom. The public functions that produce planar YUV and the
 * mirrors are thin wrappers, which pass a libyuv-style converter or a pixel size to shared
 * helpers; the two that produce RGB do their own checks with the same helper functions. Arguments
 * are checked before any pixel is touched, and conversions then run on the even-rounded region,
 * carrying a rounding warning through to the caller. No state is kept between calls.
 */
#include "platform/IppColor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include "platform/Bgr24ToI420Avx2.h"

// libyuv names formats by their order in a little-endian word: its RGB24 is B,G,R in
// memory, RAW is R,G,B, ARGB is B,G,R,A and ABGR is R,G,B,A.

namespace {

// The product is formed in 64 bits because a width such as 1,000,000,000 at 4 bytes would overflow
// an int. Zero and negative steps fail, so bottom-up pictures can't be described with a negative
// step.
bool StepHolds(int step, int width, int bytesPerPixel) {
    return step > 0 && static_cast<int64_t>(step) >= static_cast<int64_t>(width) * bytesPerPixel;
}

// Checks a region of a 4:2:0 or 4:2:2 conversion and rounds it down to even sizes
// (4:2:2 only needs an even width); ippStsSizeWrn when it rounded.
IppStatus EvenRegion(IppiSize roiSize, bool evenHeight, IppiSize& even) {
    // Negative sizes have to be caught before the masking: -1 & ~1 is -2, which the zero test
    // below would let through. libyuv also reads a negative height as a request to flip the
    // picture.
    if (roiSize.width <= 0 || roiSize.height <= 0) return ippStsSizeErr;
    even.width = roiSize.width & ~1;
    even.height = evenHeight ? (roiSize.height & ~1) : roiSize.height;
    // A 5x3 region becomes 4x2 with a warning, or 4x3 when the height may stay odd. A width of 1
    // rounds to 0 and is an error.
    if (even.width == 0 || even.height == 0) return ippStsSizeErr;
    return (even.width != roiSize.width || even.height != roiSize.height) ? ippStsSizeWrn : ippStsNoErr;
}

using PackedToI420 = int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);

// Shared body of the planar conversions. `convert` must follow libyuv's signature, with each plane
// pointer followed by its step, and return 0 on success.
IppStatus ConvertPackedToYUV420(PackedToI420 convert, int bytesPerPixel, const uint8_t* src, int srcStep,
                                uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int dstYStep, int dstCbStep,
                                int dstCrStep, IppiSize roiSize) {
    if (src == nullptr || dstY == nullptr || dstCb == nullptr || dstCr == nullptr) return ippStsNullPtrErr;
    IppiSize even{};
    const IppStatus status = EvenRegion(roiSize, true, even);
    // Only negative codes stop here; ippStsSizeWrn is positive, so a rounded region is still
    // converted and the warning is returned at the end.
    if (status < 0) return status;
    // Steps are measured against the rounded width, and chroma rows against half of it: a width of
    // 7 becomes 6 and needs 6 luma bytes and 3 bytes per chroma row.
    if (!StepHolds(srcStep, even.width, bytesPerPixel) || !StepHolds(dstYStep, even.width, 1) ||
        !StepHolds(dstCbStep, even.width / 2, 1) || !StepHolds(dstCrStep, even.width / 2, 1)) {
        return ippStsStepErr;
    }
    if (convert(src, srcStep, dstY, dstYStep, dstCb, dstCbStep, dstCr, dstCrStep, even.width, even.height) != 0) {
        return ippStsBadArgErr;
    }
    return status;
}

// Mirrors about the horizontal axis. In place, rows i and height-1-i swap.
IppStatus MirrorInPlace(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis, int bytesPerPixel) {
    if (srcDst == nullptr) return ippStsNullPtrErr;
    if (roiSize.width <= 0 || roiSize.height <= 0) return ippStsSizeErr;
    if (!StepHolds(step, roiSize.width, bytesPerPixel)) return ippStsStepErr;
    if (axis != ippAxsHorizontal) return ippStsBadArgErr;
    const size_t rowBytes = static_cast<size_t>(roiSize.width) * bytesPerPixel;
    // The two indices meet in the middle: with 5 rows, 0 swaps with 4 and 1 with 3, while row 2
    // stays put. A single row needs no swap.
    for (int top = 0, bottom = roiSize.height - 1; top < bottom; ++top, --bottom) {
        uint8_t* upper = srcDst + static_cast<ptrdiff_t>(top) * step;
        uint8_t* lower = srcDst + static_cast<ptrdiff_t>(bottom) * step;
        // Only pixel bytes move, so any padding between rowBytes and step keeps its contents.
        std::swap_ranges(upper, upper + rowBytes, lower);
    }
    return ippStsNoErr;
}

IppStatus MirrorCopy(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roiSize, IppiAxis axis,
                     int bytesPerPixel) {
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    if (roiSize.width <= 0 || roiSize.height <= 0) return ippStsSizeErr;
    if (!StepHolds(srcStep, roiSize.width, bytesPerPixel) || !StepHolds(dstStep, roiSize.width, bytesPerPixel)) {
        return ippStsStepErr;
    }
    if (axis != ippAxsHorizontal) return ippStsBadArgErr;
    const size_t rowBytes = static_cast<size_t>(roiSize.width) * bytesPerPixel;
    // With 3 rows, destination rows 0, 1, 2 come from source rows 2, 1, 0. memcpy requires buffers
    // that don't overlap; flipping a picture onto itself is MirrorInPlace's job.
    for (int row = 0; row < roiSize.height; ++row) {
        std::memcpy(dst + static_cast<ptrdiff_t>(row) * dstStep,
                    src + static_cast<ptrdiff_t>(roiSize.height - 1 - row) * srcStep, rowBytes);
    }
    return ippStsNoErr;
}

}  // namespace

namespace {

// libyuv's RGB24ToI420, the columns that the AVX2 kernel takes converted by it (the same
// values, at about the speed of a copy where libyuv goes through a row of 4-byte pixels).
int Bgr24ToI420(const uint8_t* src, int srcStep, uint8_t* dstY, int dstYStep, uint8_t* dstU, int dstUStep,
                uint8_t* dstV, int dstVStep, int width, int height) {
    // The result is the number of leading columns already converted over the full height; 0 leaves
    // the whole width to libyuv.
    const int done = ConvertBgr24ToI420Avx2(src, srcStep, dstY, dstYStep, dstU, dstUStep, dstV, dstVStep, width, height);
    if (done >= width) return 0;
    // The split relies on `done` being even, since one chroma sample covers two columns. With done
    // = 32 and width = 40, the source advances 96 bytes, Y 32 and each chroma plane 16, leaving 8
    // columns.
    return libyuv::RGB24ToI420(src + ptrdiff_t(done) * 3, srcStep, dstY + done, dstYStep, dstU + done / 2, dstUStep,
                               dstV + done / 2, dstVStep, width - done, height);
}

}  // namespace

IppStatus IppConvertBGR24ToYUV420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                  int dstYStep, int dstCbStep, int dstCrStep, IppiSize roiSize) {
    return ConvertPackedToYUV420(Bgr24ToI420, 3, src, srcStep, dstY, dstCb, dstCr, dstYStep, dstCbStep, dstCrStep,
                                 roiSize);
}

IppStatus IppConvertBGRAToYUV420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                 int dstYStep, int dstCbStep, int dstCrStep, IppiSize roiSize) {
    return ConvertPackedToYUV420(libyuv::ARGBToI420, 4, src, srcStep, dstY, dstCb, dstCr, dstYStep, dstCbStep,
                                 dstCrStep, roiSize);
}

IppStatus IppConvertRGB24ToYUV420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                  int dstYStep, int dstCbStep, int dstCrStep, IppiSize roiSize) {
    // RAW is the R-first layout here; passing RGB24ToI420 instead would exchange red and blue.
    return ConvertPackedToYUV420(libyuv::RAWToI420, 3, src, srcStep, dstY, dstCb, dstCr, dstYStep, dstCbStep,
                                 dstCrStep, roiSize);
}

IppStatus IppConvertRGBAToYVU420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb,
                                 int dstYStep, int dstCrStep, int dstCbStep, IppiSize roiSize) {
    // This signature takes Cr before Cb, but the helper expects Cb first, so both pointers and
    // steps are reordered by name.
    return ConvertPackedToYUV420(libyuv::ABGRToI420, 4, src, srcStep, dstY, dstCb, dstCr, dstYStep, dstCbStep,
                                 dstCrStep, roiSize);
}

// An odd height is kept, because each YUY2 row carries its own chroma; only the width has to pair
// up.
IppStatus IppConvertYUY2ToRGB24(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roiSize) {
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    IppiSize even{};
    const IppStatus status = EvenRegion(roiSize, false, even);
    if (status < 0) return status;
    if (!StepHolds(srcStep, even.width, 2) || !StepHolds(dstStep, even.width, 3)) return ippStsStepErr;
    // libyuv has no direct YUY2 to R,G,B row: go through one B,G,R,A row at a time.
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(even.width) * 4]);
    // The nothrow allocation turns a shortage of memory into a status instead of an exception.
    if (!row) return ippStsNoMemErr;
    const int rowStep = even.width * 4;
    for (int y = 0; y < even.height; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * srcStep;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
        // Each call handles a height of 1, so the scratch row is reused for every line and the
        // second step runs only if the first succeeded.
        if (libyuv::YUY2ToARGB(in, srcStep, row.get(), rowStep, even.width, 1) != 0 ||
            libyuv::ARGBToRAW(row.get(), rowStep, out, dstStep, even.width, 1) != 0) {
            return ippStsBadArgErr;
        }
    }
    return status;
}

IppStatus IppConvertNV12ToRGB24(const uint8_t* srcY, int srcYStep, const uint8_t* srcCbCr, int srcCbCrStep,
                                uint8_t* dst, int dstStep, IppiSize roiSize) {
    if (srcY == nullptr || srcCbCr == nullptr || dst == nullptr) return ippStsNullPtrErr;
    IppiSize even{};
    const IppStatus status = EvenRegion(roiSize, true, even);
    if (status < 0) return status;
    // An interleaved chroma row holds width/2 pairs of 2 bytes, as many bytes as a luma row: 6
    // pixels need 3 pairs, or 6 bytes.
    if (!StepHolds(srcYStep, even.width, 1) || !StepHolds(srcCbCrStep, even.width, 1) ||
        !StepHolds(dstStep, even.width, 3)) {
        return ippStsStepErr;
    }
    if (libyuv::NV12ToRAW(srcY, srcYStep, srcCbCr, srcCbCrStep, dst, dstStep, even.width, even.height) != 0) {
        return ippStsBadArgErr;
    }
    return status;
}

IppStatus IppMirror3ChannelInPlace(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis) {
    return MirrorInPlace(srcDst, step, roiSize, axis, 3);
}

IppStatus IppMirror4ChannelInPlace(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis) {
    return MirrorInPlace(srcDst, step, roiSize, axis, 4);
}

IppStatus IppMirror3Channel(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roiSize,
                            IppiAxis axis) {
    return MirrorCopy(src, srcStep, dst, dstStep, roiSize, axis, 3);
}

IppStatus IppMirror4Channel(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roiSize,
                            IppiAxis axis) {
    return MirrorCopy(src, srcStep, dst, dstStep, roiSize, axis, 4);
}
