// The library's own stand-in for the image-processing kit's colour conversions and
// mirrors. Conversions use BT.601 studio range (Y 16..235, Cb/Cr 16..240).
//
// Every operation returns an IppStatus:
// - ippStsNoErr: done;
// - ippStsSizeWrn: the 4:2:0 and 4:2:2 conversions need even region sizes; an odd
//   width or height is rounded down to the even size below, that region is converted
//   and the last column or row is left as it was;
// - ippStsNullPtrErr: a pointer is NULL; ippStsSizeErr: the region (after rounding) is
//   empty; ippStsStepErr: a row step is shorter than a row of the region;
//   ippStsBadArgErr: an axis other than ippAxsHorizontal; ippStsNoMemErr: out of memory.
// Nothing is written when the result is negative.
//
// YUV420 destinations are three planes: Y of width x height, and two chroma planes of
// width/2 x height/2 samples each.
#pragma once

#include <cstdint>

#include "platform/IppCore.h"

enum IppiAxis : int {
    ippAxsHorizontal = 0,  // about the horizontal axis: the first row becomes the last
};

// Packed B,G,R (3 bytes) to planar Y, Cb, Cr.
IppStatus IppConvertBGR24ToYUV420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                  int dstYStep, int dstCbStep, int dstCrStep, IppiSize roiSize);
// Packed B,G,R,A (4 bytes, alpha ignored) to planar Y, Cb, Cr.
IppStatus IppConvertBGRAToYUV420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                 int dstYStep, int dstCbStep, int dstCrStep, IppiSize roiSize);
// Packed R,G,B (3 bytes) to planar Y, Cb, Cr.
IppStatus IppConvertRGB24ToYUV420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                  int dstYStep, int dstCbStep, int dstCrStep, IppiSize roiSize);
// Packed R,G,B,A (4 bytes, alpha ignored) to planar Y, Cr, Cb: the second destination
// receives Cr and the third Cb.
IppStatus IppConvertRGBAToYVU420(const uint8_t* src, int srcStep, uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb,
                                 int dstYStep, int dstCrStep, int dstCbStep, IppiSize roiSize);

// Packed Y0,Cb,Y1,Cr (4:2:2) to packed R,G,B.
IppStatus IppConvertYUY2ToRGB24(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roiSize);
// A Y plane and an interleaved Cb,Cr plane (4:2:0) to packed R,G,B.
IppStatus IppConvertNV12ToRGB24(const uint8_t* srcY, int srcYStep, const uint8_t* srcCbCr, int srcCbCrStep,
                                uint8_t* dst, int dstStep, IppiSize roiSize);

// Mirrors of 3- and 4-byte pixels, in place and into a separate destination (which must
// not overlap the source).
IppStatus IppMirror3ChannelInPlace(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis);
IppStatus IppMirror4ChannelInPlace(uint8_t* srcDst, int step, IppiSize roiSize, IppiAxis axis);
IppStatus IppMirror3Channel(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roiSize,
                            IppiAxis axis);
IppStatus IppMirror4Channel(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiSize roiSize,
                            IppiAxis axis);
