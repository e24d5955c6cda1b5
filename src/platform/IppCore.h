// The library's own stand-in for the image-processing kit: status codes, sizes
// and the CPU-dispatch entry. The operations themselves live beside this file.
#pragma once

typedef int IppStatus;

constexpr IppStatus ippStsNoErr = 0;
constexpr IppStatus ippStsSizeWrn = 48;        // odd sizes: converted, but a warning
constexpr IppStatus ippStsNullPtrErr = -8;
constexpr IppStatus ippStsSizeErr = -6;
constexpr IppStatus ippStsStepErr = -14;
constexpr IppStatus ippStsBadArgErr = -5;
constexpr IppStatus ippStsNoMemErr = -9;

struct IppiSize {
    int width;
    int height;
};

struct IppiPoint {
    int x;
    int y;
};

// Picks the code path for the processor. Our routines dispatch on their own,
// so this only records that it ran.
IppStatus IppInitCpuDispatch();
