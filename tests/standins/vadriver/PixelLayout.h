// The memory layout of the driver's picture formats: planes, pitches and offsets of a
// surface or image of a fourcc, and the image format it is described by.
#pragma once

#include <cstdint>

#include <va/va.h>

class PixelLayout {
public:
    // False for a fourcc the driver does not know or a size of 0 or above 16384.
    static bool Describe(uint32_t fourcc, uint32_t width, uint32_t height, PixelLayout& layout);
    // The fourcc a surface of an RT format gets without a pixel format attribute; 0 for
    // RT formats the driver does not make.
    static uint32_t DefaultFourcc(unsigned rtFormat);
    // The RT format a fourcc belongs to; 0 for none.
    static unsigned RtFormatOf(uint32_t fourcc);
    // Every image format, in the order vaQueryImageFormats lists them.
    static int ImageFormats(VAImageFormat* formats, int capacity);
    static constexpr int kImageFormatCount = 10;

    // Copies a width x height rectangle between two pictures of the same fourcc (the
    // caller checks both rectangles lie inside; 4:2:0 and 4:2:2 rectangles are taken at
    // even positions and sizes).
    static void Copy(const PixelLayout& from, const uint8_t* source, uint32_t sourceX, uint32_t sourceY,
                     const PixelLayout& to, uint8_t* destination, uint32_t destinationX, uint32_t destinationY,
                     uint32_t width, uint32_t height);
    // Bytes of one pixel in the first plane (NV12 1, P010 and YUY2 2, RGB 4).
    uint32_t PixelBytes() const;

    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 0;
    uint32_t pitches[3] = {};
    uint32_t offsets[3] = {};
    uint32_t size = 0;  // bytes of the whole picture
    VAImageFormat format{};
};
