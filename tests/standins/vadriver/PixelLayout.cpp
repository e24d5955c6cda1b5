/*
 * Computes where the planes of a picture lie in memory and copies rectangles between pictures laid
 * out that way. One format table drives it: Describe looks a fourcc up, takes its RT format as the
 * family that decides plane count and pitch, and fills in a layout that Copy later relies on. The
 * table's order is also the order in which image formats are listed.
 */
#include "PixelLayout.h"

#include <cstring>

namespace {

constexpr uint32_t kPitchAlignment = 64;
constexpr uint32_t kRowAlignment = 32;
// This bound also keeps the 32-bit sizes from overflowing: the largest picture, RGB at 16384 x
// 16384, takes 65536 * 16384 bytes, which is 1 GiB.
constexpr uint32_t kMaxSide = 16384;

// Rounds up to a multiple: 1080 to 32 gives 1111 / 32 = 34, times 32 = 1088.
uint32_t Align(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct FormatEntry {
    uint32_t fourcc;
    unsigned rtFormat;
    uint32_t bitsPerPixel;
    uint32_t depth;
    uint32_t red, green, blue, alpha;  // masks of the 32-bit word (RGB only)
};

// The 32-bit RGB formats' masks read the pixel as a little-endian word, the name's first
// letter in the top byte.
const FormatEntry kFormats[PixelLayout::kImageFormatCount] = {
    {VA_FOURCC_NV12, VA_RT_FORMAT_YUV420, 12, 0, 0, 0, 0, 0},
    {VA_FOURCC_P010, VA_RT_FORMAT_YUV420_10, 24, 0, 0, 0, 0, 0},
    {VA_FOURCC_YUY2, VA_RT_FORMAT_YUV422, 16, 0, 0, 0, 0, 0},
    {VA_FOURCC_ARGB, VA_RT_FORMAT_RGB32, 32, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    {VA_FOURCC_XRGB, VA_RT_FORMAT_RGB32, 32, 24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
    {VA_FOURCC_ABGR, VA_RT_FORMAT_RGB32, 32, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
    {VA_FOURCC_XBGR, VA_RT_FORMAT_RGB32, 32, 24, 0x000000FF, 0x0000FF00, 0x00FF0000, 0},
    {VA_FOURCC_BGRA, VA_RT_FORMAT_RGB32, 32, 32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF},
    {VA_FOURCC_RGBA, VA_RT_FORMAT_RGB32, 32, 32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {VA_FOURCC_BGRX, VA_RT_FORMAT_RGB32, 32, 24, 0x0000FF00, 0x00FF0000, 0xFF000000, 0},
};

const FormatEntry* Find(uint32_t fourcc) {
    for (const FormatEntry& entry : kFormats)
        if (entry.fourcc == fourcc) return &entry;
    return nullptr;
}

VAImageFormat ImageFormatOf(const FormatEntry& entry) {
    VAImageFormat format{};
    format.fourcc = entry.fourcc;
    format.byte_order = VA_LSB_FIRST;
    format.bits_per_pixel = entry.bitsPerPixel;
    format.depth = entry.depth;
    format.red_mask = entry.red;
    format.green_mask = entry.green;
    format.blue_mask = entry.blue;
    format.alpha_mask = entry.alpha;
    return format;
}

}  // namespace

bool PixelLayout::Describe(uint32_t fourcc, uint32_t width, uint32_t height, PixelLayout& layout) {
    const FormatEntry* entry = Find(fourcc);
    // The checks come before the first write, so the caller's layout is unchanged when the answer
    // is false.
    if (entry == nullptr || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    layout = PixelLayout{};
    layout.fourcc = fourcc;
    layout.width = width;
    layout.height = height;
    layout.format = ImageFormatOf(*entry);
    const uint32_t rows = Align(height, kRowAlignment);
    switch (entry->rtFormat) {
    case VA_RT_FORMAT_YUV420:
    case VA_RT_FORMAT_YUV420_10: {
        const uint32_t sampleBytes = entry->rtFormat == VA_RT_FORMAT_YUV420 ? 1 : 2;
        // An odd width is rounded up first, because chroma comes in pairs of samples. Both planes
        // share the pitch, as half as many pairs take as many bytes as the luma row. NV12 at 1920
        // x 1080 has pitch 1920 and 1088 rows: chroma starts at 2088960 and the size is 3133440.
        const uint32_t pitch = Align(Align(width, 2) * sampleBytes, kPitchAlignment);
        layout.planes = 2;
        layout.pitches[0] = layout.pitches[1] = pitch;
        layout.offsets[1] = pitch * rows;
        layout.size = pitch * rows + pitch * (rows / 2);
        break;
    }
    case VA_RT_FORMAT_YUV422:
        layout.planes = 1;
        layout.pitches[0] = Align(Align(width, 2) * 2, kPitchAlignment);
        layout.size = layout.pitches[0] * rows;
        break;
    default:
        layout.planes = 1;
        layout.pitches[0] = Align(width * 4, kPitchAlignment);
        layout.size = layout.pitches[0] * rows;
        break;
    }
    return true;
}

uint32_t PixelLayout::DefaultFourcc(unsigned rtFormat) {
    // Matches one exact RT format; a combination of several bits gets 0.
    switch (rtFormat) {
    case VA_RT_FORMAT_YUV420: return VA_FOURCC_NV12;
    case VA_RT_FORMAT_YUV420_10: return VA_FOURCC_P010;
    case VA_RT_FORMAT_YUV422: return VA_FOURCC_YUY2;
    case VA_RT_FORMAT_RGB32: return VA_FOURCC_ARGB;
    default: return 0;
    }
}

unsigned PixelLayout::RtFormatOf(uint32_t fourcc) {
    const FormatEntry* entry = Find(fourcc);
    return entry != nullptr ? entry->rtFormat : 0;
}

int PixelLayout::ImageFormats(VAImageFormat* formats, int capacity) {
    int count = 0;
    for (const FormatEntry& entry : kFormats) {
        if (count >= capacity) break;
        formats[count++] = ImageFormatOf(entry);
    }
    return count;
}

uint32_t PixelLayout::PixelBytes() const {
    switch (RtFormatOf(fourcc)) {
    case VA_RT_FORMAT_YUV420: return 1;
    case VA_RT_FORMAT_YUV420_10:
    case VA_RT_FORMAT_YUV422: return 2;
    default: return 4;
    }
}

void PixelLayout::Copy(const PixelLayout& from, const uint8_t* source, uint32_t sourceX, uint32_t sourceY,
                       const PixelLayout& to, uint8_t* destination, uint32_t destinationX, uint32_t destinationY,
                       uint32_t width, uint32_t height) {
    const uint32_t pixel = from.PixelBytes();
    const bool subsampled = from.planes == 2;
    // Positions are rounded down and sizes up, so x 5 and width 3 become x 4 and width 4. For a
    // rectangle inside the picture, the extra column or row of an odd-sized picture falls into the
    // alignment that Describe adds.
    if (subsampled || RtFormatOf(from.fourcc) == VA_RT_FORMAT_YUV422) {
        sourceX &= ~1u;
        destinationX &= ~1u;
        width = (width + 1) & ~1u;
    }
    if (subsampled) {
        sourceY &= ~1u;
        destinationY &= ~1u;
        height = (height + 1) & ~1u;
    }
    for (uint32_t plane = 0; plane < from.planes; ++plane) {
        const uint32_t rows = plane == 0 ? height : height / 2;
        const uint32_t firstSource = plane == 0 ? sourceY : sourceY / 2;
        const uint32_t firstDestination = plane == 0 ? destinationY : destinationY / 2;
        for (uint32_t row = 0; row < rows; ++row) {
            // The horizontal byte offset holds for interleaved chroma too: NV12 column 6 is chroma
            // pair 3, again at byte 6. Pitches may differ between the pictures, hence the copy row
            // by row; memmove allows for pictures that share memory.
            std::memmove(destination + to.offsets[plane] + (firstDestination + row) * to.pitches[plane] +
                            destinationX * pixel,
                        source + from.offsets[plane] + (firstSource + row) * from.pitches[plane] + sourceX * pixel,
                        width * pixel);
        }
    }
}
