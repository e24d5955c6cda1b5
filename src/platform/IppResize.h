// Linear resizing of 8-bit pixels with 3 or 4 byte channels, in the manner of the
// image-processing kit: query the sizes, initialise a resize plan once, query the
// work-buffer size, then resize any number of pictures of that geometry.
//
// The filter is separable bilinear with pixel-centre mapping: destination pixel d
// samples the source at (d + 0.5) * src / dst - 0.5 on each axis. Positions outside
// the source take the outermost pixel (replicated border). Every byte channel is
// interpolated on its own, results are rounded to nearest, and an axis whose size
// does not change copies its samples exactly.
#pragma once

#include <cstdint>

#include "platform/IppCore.h"

enum IppiInterpolationType {
    ippNearest = 1,
    ippLinear = 2,  // the only one supported here
};

enum IppiBorderType {
    ippBorderRepl = 1,  // the only one supported here
};

// Opaque; the caller allocates the size that ippiResizeGetSize_8u gives (with malloc,
// so that it is suitably aligned).
struct IppiResizeSpec_32f;

// Sizes of the resize plan and of the initialisation buffer (0: the linear
// initialisation needs none). Sizes must be positive; only linear interpolation
// without antialiasing is supported (ippStsBadArgErr otherwise).
IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               uint32_t antialiasing, int* specSize, int* initBufSize);

// Fills the resize plan for resizing srcSize to dstSize.
IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* plan);

// Size of the work buffer that a resize of dstSize (the resize plan's destination
// size) with numChannels (1, 3 or 4) byte channels needs.
IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* plan, IppiSize dstSize, uint32_t numChannels,
                                     int* bufferSize);

// Resizes a whole picture: src and dst point at the first row, steps are bytes per row
// (at least a row of pixels). dstOffset must be (0, 0) and dstSize the resize plan's
// destination size; border must be ippBorderRepl (borderValue is not read). Bytes of
// dst beyond each row's pixels are left untouched.
IppStatus ippiResizeLinear_8u_C3R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiPoint dstOffset,
                                  IppiSize dstSize, IppiBorderType border, const uint8_t* borderValue,
                                  const IppiResizeSpec_32f* plan, uint8_t* buffer);
IppStatus ippiResizeLinear_8u_C4R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiPoint dstOffset,
                                  IppiSize dstSize, IppiBorderType border, const uint8_t* borderValue,
                                  const IppiResizeSpec_32f* plan, uint8_t* buffer);
