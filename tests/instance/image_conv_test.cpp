// ImageConv and FlipImage of the encoder instance: colour values, layouts, strides,
// the scaled path and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "Tovimar.h"
#include "common/MediaPointers.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::ReportLog;

namespace {

// Fills memory that a conversion should leave alone. None of the colour components in the table
// below has this value, so a solid colour written by mistake is told apart from an untouched byte.
constexpr uint8_t kGuard = 0xA5;

// Each colour carries its RGB value and the YCbCr value expected for it, so the same table serves
// conversions in both directions, as input on one side and as expected result on the other.
struct Colour {
    const char* name;
    uint8_t r, g, b;
    uint8_t y, cb, cr;  // BT.601 studio range
};

// Tests pick entries by index: 2 is red, 3 green and 4 blue, so new colours belong at the end. Red
// shows how the values arise: luma 16 + 65.5 gives 81, Cb 128 - 37.8 gives 90 and Cr 128 + 112
// gives 240.
const Colour kColours[] = {
    {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
    {"red", 255, 0, 0, 81, 90, 240},         {"green", 0, 255, 0, 145, 54, 34},
    {"blue", 0, 0, 255, 41, 240, 110},
};

// Describes where each channel sits within a pixel, so that one routine can paint any of the
// packed layouts.
struct Packed {
    int format;
    const char* name;
    int bytes;           // per pixel
    int r, g, b, alpha;  // byte positions; alpha -1 for none
};

// The first entry is also used by index as the plain BGR24 layout, so the order matters here too.
const Packed kPackedSources[] = {
    {IMAGE_FORMAT_BGR24, "BGR24", 3, 2, 1, 0, -1},
    {IMAGE_FORMAT_RGB24, "RGB24", 3, 0, 1, 2, -1},
    {IMAGE_FORMAT_BGRA, "BGRA", 4, 2, 1, 0, 3},
    {IMAGE_FORMAT_RGBA, "RGBA", 4, 0, 1, 2, 3},
};

// The tests call this anew for each operation. The report tests open on one call and convert on
// another, and so count on getting the same instance each time, with its callback still installed.
ITovimar* Tovimar() {
    ITovimar* instance = nullptr;
    CreateTovimarInstance(&instance);
    return instance;
}

// A frame whose planes are filled with kGuard; rows padded beyond the width.
FramePtr MakeFrame(AVPixelFormat format, int width, int height) {
    // Format and size have to be set before av_frame_get_buffer, which derives the planes from
    // them. With an alignment of 64 a row of 18 pixels gets a step of at least 64 bytes, which
    // leaves padding to check. A failed allocation returns an empty pointer, which callers test
    // before use.
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
    // NV12 keeps Cb and Cr interleaved in a single second plane; YUV420P has one plane for each.
    const int planes = format == AV_PIX_FMT_NV12 ? 2 : 3;
    for (int p = 0; p < planes; ++p) {
        // Chroma rows are rounded up, so a frame of 9 rows has 5 of them and the last one is
        // filled as well.
        const int rows = p == 0 ? height : (height + 1) / 2;
        std::fill_n(frame->data[p], static_cast<size_t>(frame->linesize[p]) * rows, kGuard);
    }
    return frame;
}

// A packed picture with rows of `stride` bytes, padding and a trailing row filled with kGuard.
std::vector<uint8_t> SolidPacked(const Packed& layout, const Colour& colour, int width, int height, int stride) {
    // The additional row at the end catches reads or writes that go on below the picture, the
    // bytes beyond the pixels those that go on to the right.
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * (height + 1), kGuard);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &picture[static_cast<size_t>(y) * stride + x * layout.bytes];
            pixel[layout.r] = colour.r;
            pixel[layout.g] = colour.g;
            pixel[layout.b] = colour.b;
            // Alpha changes from pixel to pixel, so a conversion that mixed it into a colour
            // channel would no longer give an even plane.
            if (layout.alpha >= 0) pixel[layout.alpha] = static_cast<uint8_t>(x * 37 + y);  // not read
        }
    }
    return picture;
}

// Largest distance of the samples of one plane region from `value`.
int PlaneDistance(const uint8_t* plane, int step, int width, int height, uint8_t value) {
    // The result is the largest difference and not an average, so a single wrong sample is enough
    // to fail a test. The subtraction is done in int, so samples below the value count as well. An
    // empty region gives 0.
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) worst = std::max(worst, std::abs(plane[y * step + x] - value));
    return worst;
}

// Largest distance of an R,G,B picture region from a colour.
int RgbDistance(const uint8_t* picture, int stride, int width, int height, const Colour& colour) {
    // The pixels must be in R, G, B order with 3 bytes each, which makes this fit for RGB24
    // targets only. The worst channel of the worst pixel decides.
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = picture + y * stride + x * 3;
            worst = std::max({worst, std::abs(pixel[0] - colour.r), std::abs(pixel[1] - colour.g),
                              std::abs(pixel[2] - colour.b)});
        }
    }
    return worst;
}

bool AllGuard(const uint8_t* bytes, size_t count) {
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == kGuard; });
}

// An NV12 block as ImageConv reads it: Y rows of `width` bytes, then Cb,Cr rows of `width` bytes.
// The top half of the picture has colour `top`, the bottom half `bottom`.
std::vector<uint8_t> Nv12Block(int width, int height, const Colour& top, const Colour& bottom) {
    // For an odd height the chroma rows are rounded up: 5 luma rows go with 3 chroma rows. There
    // is no padding between or within the planes, so the position of the chroma follows from width
    // and height alone.
    const int chromaRows = (height + 1) / 2;
    std::vector<uint8_t> block(static_cast<size_t>(width) * (height + chromaRows), 0);
    for (int y = 0; y < height; ++y)
        std::fill_n(&block[static_cast<size_t>(y) * width], width, y < height / 2 ? top.y : bottom.y);
    uint8_t* chroma = &block[static_cast<size_t>(width) * height];
    for (int y = 0; y < chromaRows; ++y) {
        // The chroma changes colour at half of its own rows. With 32 luma rows that is chroma row
        // 8, which belongs to luma row 16, so both planes switch at the same place.
        const Colour& colour = y < chromaRows / 2 ? top : bottom;
        // A pair is written only if both bytes fit into the row. With an odd width the last byte
        // of each chroma row stays 0.
        for (int x = 0; x + 1 < width; x += 2) {
            chroma[y * width + x] = colour.cb;
            chroma[y * width + x + 1] = colour.cr;
        }
    }
    return block;
}

// A YUY2 picture of one colour with rows of `stride` bytes.
std::vector<uint8_t> SolidYuy2(const Colour& colour, int width, int height, int stride) {
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * height, kGuard);
    for (int y = 0; y < height; ++y) {
        // Two pixels share four bytes, Y Cb Y Cr. With an odd width the last pixel has no partner
        // and keeps the guard value: for 7 pixels, pairs start at 0, 2 and 4.
        for (int x = 0; x + 1 < width; x += 2) {
            uint8_t* pair = &picture[static_cast<size_t>(y) * stride + x * 2];
            pair[0] = colour.y;
            pair[1] = colour.cb;
            pair[2] = colour.y;
            pair[3] = colour.cr;
        }
    }
    return picture;
}

}  // namespace

// Solid colours in every packed source format reach the BT.601 studio-range values.
TEST(ImageConvColour, PackedSourcesToYuv420pGiveStudioRangeValues) {
    constexpr int kWidth = 18, kHeight = 10;  // frame rows are padded to 64 bytes
    for (const Packed& layout : kPackedSources) {
        for (const Colour& colour : kColours) {
            SCOPED_TRACE(std::string(layout.name) + " " + colour.name);
            // The 6 additional bytes make the source step differ from the length of a row, 60
            // against 54 for three bytes per pixel. A conversion that ignored the step would drift
            // into the guard bytes and miss the colour.
            const int stride = kWidth * layout.bytes + 6;
            const std::vector<uint8_t> picture = SolidPacked(layout, colour, kWidth, kHeight, stride);
            FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight);
            ASSERT_TRUE(frame);
            // Without padding in the frame the guard checks below would look at zero bytes and
            // pass without testing anything.
            ASSERT_GT(frame->linesize[0], kWidth);
            EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, kWidth, kHeight, stride, 0,
                                           layout.format, IMAGE_FORMAT_YUV420P, 0),
                      1);
            // A distance of 2 leaves room for rounding in integer arithmetic. The chroma planes
            // are checked over 9 x 5 samples, half the picture in both directions.
            EXPECT_LE(PlaneDistance(frame->data[0], frame->linesize[0], kWidth, kHeight, colour.y), 2);
            EXPECT_LE(PlaneDistance(frame->data[1], frame->linesize[1], kWidth / 2, kHeight / 2, colour.cb), 2);
            EXPECT_LE(PlaneDistance(frame->data[2], frame->linesize[2], kWidth / 2, kHeight / 2, colour.cr), 2);
            // The padding of the frame's rows is left alone.
            EXPECT_TRUE(AllGuard(frame->data[0] + kWidth, frame->linesize[0] - kWidth));
            EXPECT_TRUE(AllGuard(frame->data[1] + kWidth / 2, frame->linesize[1] - kWidth / 2));
        }
    }
}

// An NV12 block of 64 x 32 reads its chroma from byte 2048 on, 64 bytes per chroma row.
TEST(ImageConvColour, Nv12BlockToRgb24) {
    constexpr int kWidth = 64, kHeight = 32, kStride = kWidth * 3 + 5;
    for (const Colour& top : kColours) {
        // The bottom colour is the one two places further in the table, wrapping at the end: white
        // over red, green over white, blue over black. It thus differs from the top one. The index
        // comes from the address of the element, so the loop has to run over references.
        const Colour& bottom = kColours[(&top - kColours + 2) % std::size(kColours)];
        SCOPED_TRACE(std::string(top.name) + " over " + bottom.name);
        const std::vector<uint8_t> block = Nv12Block(kWidth, kHeight, top, bottom);
        // 64 * 32 luma bytes are followed by 16 chroma rows of 64 bytes.
        ASSERT_EQ(block.size(), 2048u + 1024u);
        std::vector<uint8_t> rgb(static_cast<size_t>(kStride) * (kHeight + 1), kGuard);
        // srcStride is not read for this source.
        EXPECT_EQ(Tovimar()->ImageConv(block.data(), reinterpret_cast<AVFrame*>(rgb.data()), kWidth, kHeight, kWidth,
                                       kHeight, 12345, kStride, IMAGE_FORMAT_NV12_IPP, IMAGE_FORMAT_RGB24, 0),
                  1);
        // Both halves are checked up to the edge between them, with no rows left out. Each chroma
        // row must therefore colour only its own two luma rows; blending across the edge would
        // push rows 15 and 16 out of tolerance.
        EXPECT_LE(RgbDistance(rgb.data(), kStride, kWidth, kHeight / 2, top), 2);
        // 197 * 32 / 2 = 3152 bytes is the start of row 16.
        EXPECT_LE(RgbDistance(rgb.data() + kStride * kHeight / 2, kStride, kWidth, kHeight / 2, bottom), 2);
        for (int y = 0; y < kHeight; ++y) EXPECT_TRUE(AllGuard(&rgb[y * kStride + kWidth * 3], 5)) << "row " << y;
        EXPECT_TRUE(AllGuard(&rgb[kHeight * kStride], kStride));
    }
}

TEST(ImageConvColour, Yuy2ToRgb24) {
    // Both steps have padding, 40 bytes for a source row of 36 and 57 for a target row of 54, so
    // neither can be mistaken for the row length or for the other.
    constexpr int kWidth = 18, kHeight = 6, kSrcStride = kWidth * 2 + 4, kStride = kWidth * 3 + 3;
    for (const Colour& colour : kColours) {
        SCOPED_TRACE(colour.name);
        const std::vector<uint8_t> picture = SolidYuy2(colour, kWidth, kHeight, kSrcStride);
        std::vector<uint8_t> rgb(static_cast<size_t>(kStride) * (kHeight + 1), kGuard);
        EXPECT_EQ(Tovimar()->ImageConv(picture.data(), reinterpret_cast<AVFrame*>(rgb.data()), kWidth, kHeight,
                                       kWidth, kHeight, kSrcStride, kStride, IMAGE_FORMAT_YUY2, IMAGE_FORMAT_RGB24, 0),
                  1);
        EXPECT_LE(RgbDistance(rgb.data(), kStride, kWidth, kHeight, colour), 2);
        // The three bytes after each row and the whole row below the picture must be as they were,
        // which shows that the conversion writes pixels only.
        for (int y = 0; y < kHeight; ++y) EXPECT_TRUE(AllGuard(&rgb[y * kStride + kWidth * 3], 3)) << "row " << y;
        EXPECT_TRUE(AllGuard(&rgb[kHeight * kStride], kStride));
    }
}

// Odd sizes: the kit converts the even region below, leaves the last column or row
// and warns; the result is 0.
TEST(ImageConvColour, OddSizesReturnZeroButConvert) {
    const Colour& red = kColours[2];
    {
        SCOPED_TRACE("BGR24 to YUV420P, 17 x 9");
        constexpr int kWidth = 17, kHeight = 9, kStride = kWidth * 3;
        // The source is painted over its full 17 x 9 pixels, so what is missing in the target was
        // left out by the conversion and not by the input.
        const std::vector<uint8_t> picture = SolidPacked(kPackedSources[0], red, kWidth, kHeight, kStride);
        FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight);
        ASSERT_TRUE(frame);
        EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, kWidth, kHeight, kStride, 0,
                                       IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, 0),
                  0);
        // The even region is 16 x 8, with 8 x 4 chroma samples. It has to be right although the
        // call returns 0, so 0 does not mean here that the target is unchanged.
        EXPECT_LE(PlaneDistance(frame->data[0], frame->linesize[0], kWidth - 1, kHeight - 1, red.y), 2);
        EXPECT_LE(PlaneDistance(frame->data[1], frame->linesize[1], kWidth / 2, kHeight / 2, red.cb), 2);
        EXPECT_LE(PlaneDistance(frame->data[2], frame->linesize[2], kWidth / 2, kHeight / 2, red.cr), 2);
        // The last column and row are beyond the even region.
        for (int y = 0; y < kHeight; ++y) EXPECT_EQ(frame->data[0][y * frame->linesize[0] + kWidth - 1], kGuard);
        EXPECT_TRUE(AllGuard(frame->data[0] + (kHeight - 1) * frame->linesize[0], kWidth));
        // The chroma planes of a 17 x 9 frame are 9 x 5. Row 4, the fifth, belongs to the odd luma
        // row and keeps its guard bytes over all 9 samples.
        EXPECT_TRUE(AllGuard(frame->data[1] + (kHeight / 2) * frame->linesize[1], kWidth / 2 + 1));
    }
    {
        SCOPED_TRACE("YUY2 to RGB24, 7 x 3");
        constexpr int kWidth = 7, kHeight = 3, kSrcStride = 16, kStride = kWidth * 3;
        const std::vector<uint8_t> picture = SolidYuy2(red, kWidth, kHeight, kSrcStride);
        std::vector<uint8_t> rgb(static_cast<size_t>(kStride) * kHeight, kGuard);
        EXPECT_EQ(Tovimar()->ImageConv(picture.data(), reinterpret_cast<AVFrame*>(rgb.data()), kWidth, kHeight,
                                       kWidth, kHeight, kSrcStride, kStride, IMAGE_FORMAT_YUY2, IMAGE_FORMAT_RGB24, 0),
                  0);
        // Only the width is cut to the even part here. YUY2 shares chroma between neighbours in a
        // row but not between rows, so all three rows are converted despite the odd height.
        EXPECT_LE(RgbDistance(rgb.data(), kStride, kWidth - 1, kHeight, red), 2);
        for (int y = 0; y < kHeight; ++y) EXPECT_TRUE(AllGuard(&rgb[y * kStride + (kWidth - 1) * 3], 3));
    }
    {
        SCOPED_TRACE("NV12 to RGB24, 8 x 5");
        constexpr int kWidth = 8, kHeight = 5, kStride = kWidth * 3;
        const std::vector<uint8_t> block = Nv12Block(kWidth, kHeight, red, red);
        std::vector<uint8_t> rgb(static_cast<size_t>(kStride) * kHeight, kGuard);
        EXPECT_EQ(Tovimar()->ImageConv(block.data(), reinterpret_cast<AVFrame*>(rgb.data()), kWidth, kHeight, kWidth,
                                       kHeight, 0, kStride, IMAGE_FORMAT_NV12_IPP, IMAGE_FORMAT_RGB24, 0),
                  0);
        // With this source it is the height that is cut, to 4 of 5 rows, because a chroma row
        // serves two luma rows. The fifth row of the target stays untouched.
        EXPECT_LE(RgbDistance(rgb.data(), kStride, kWidth, kHeight - 1, red), 2);
        EXPECT_TRUE(AllGuard(&rgb[(kHeight - 1) * kStride], kStride));
    }
}

// At 1280 x 720 the equal-size path agrees with the media library's own scaler on a
// picture with gradients in every channel.
TEST(ImageConvColour, EqualSizeAgreesWithTheScaler) {
    constexpr int kWidth = 1280, kHeight = 720, kStride = kWidth * 3;
    std::vector<uint8_t> picture(static_cast<size_t>(kStride) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* pixel = &picture[static_cast<size_t>(y) * kStride + x * 3];
            // The first channel rises from 0 to 255 from left to right and the second from top to
            // bottom, while the third falls from 255 to 0 along the diagonal. The divisors are the
            // largest coordinates, for the diagonal 1279 + 719 = 1998, so the ends are reached
            // exactly and no value wraps.
            pixel[0] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
            pixel[1] = static_cast<uint8_t>(y * 255 / (kHeight - 1));
            pixel[2] = static_cast<uint8_t>(255 - (x + y) * 255 / (kWidth + kHeight - 2));
        }
    }
    FramePtr ours = MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    FramePtr theirs = MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    ASSERT_TRUE(ours && theirs);
    ASSERT_EQ(Tovimar()->ImageConv(picture.data(), ours.get(), kWidth, kHeight, kWidth, kHeight, kStride, 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, SWS_BICUBIC),
              1);
    // The reference is built directly with the library and the same sizes on both sides, so the
    // scaler only converts the colours. Accurate rounding keeps its own error small against the
    // allowed difference.
    SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                        SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_NE(scaler, nullptr);
    const uint8_t* planes[4] = {picture.data(), nullptr, nullptr, nullptr};
    const int steps[4] = {kStride, 0, 0, 0};
    sws_scale(scaler, planes, steps, 0, kHeight, theirs->data, theirs->linesize);
    sws_freeContext(scaler);
    for (int p = 0; p < 3; ++p) {
        const int width = p ? kWidth / 2 : kWidth, height = p ? kHeight / 2 : kHeight;
        int worst = 0;
        // The two frames are walked with their own row steps, and only the visible samples are
        // compared.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                worst = std::max(worst, std::abs(ours->data[p][y * ours->linesize[p] + x] -
                                                 theirs->data[p][y * theirs->linesize[p] + x]));
        EXPECT_LE(worst, 2) << "plane " << p;
    }
}

// Pairs the equal-size table has no operation for, and missing pictures, convert nothing.
TEST(ImageConvColour, EqualSizeRefusals) {
    constexpr int kWidth = 16, kHeight = 8;
    // 1024 bytes are twice what a four-byte format needs for 16 x 8 pixels, so the buffer covers
    // whatever source format a case names, even if a conversion did run.
    std::vector<uint8_t> source(static_cast<size_t>(kWidth) * 4 * kHeight * 2, 0x40);
    struct Case {
        int srcFormat, dstFormat;
    };
    // Some of these formats can be converted in another pairing, such as BGR24 to YUV420P, so it
    // is the pair that is refused. The last two entries pass bare numbers in place of a format
    // name.
    const Case cases[] = {
        {IMAGE_FORMAT_BGR24, IMAGE_FORMAT_BGR24},     {IMAGE_FORMAT_YUY2, IMAGE_FORMAT_YUV420P},
        {IMAGE_FORMAT_NV12_IPP, IMAGE_FORMAT_YUV420P}, {IMAGE_FORMAT_YUV420P, IMAGE_FORMAT_YUV420P},
        {IMAGE_FORMAT_BGR24, IMAGE_FORMAT_RGBA},      {IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUY2},
        {IMAGE_FORMAT_BGR24, IMAGE_FORMAT_NV12_IPP},  {IMAGE_FORMAT_BGRA, IMAGE_FORMAT_RGB24},
        {IMAGE_FORMAT_BGR24, 8},                      {-1, IMAGE_FORMAT_YUV420P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcFormat) + " to " + std::to_string(c.dstFormat));
        FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight);
        ASSERT_TRUE(frame);
        // The steps of 64 and 48 bytes are long enough for 16 pixels in four and three bytes. The
        // refusal thus comes from the format pair and not from the row length.
        EXPECT_EQ(Tovimar()->ImageConv(source.data(), frame.get(), kWidth, kHeight, kWidth, kHeight, kWidth * 4,
                                       kWidth * 3, c.srcFormat, c.dstFormat, SWS_BILINEAR),
                  0);
        EXPECT_TRUE(AllGuard(frame->data[0], static_cast<size_t>(frame->linesize[0]) * kHeight));
    }
    // All the refusals that follow share this frame. One check at the end is enough, since a write
    // by a single one of them would remain visible.
    FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    EXPECT_EQ(Tovimar()->ImageConv(nullptr, frame.get(), kWidth, kHeight, kWidth, kHeight, kWidth * 3, 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, 0),
              0);
    EXPECT_EQ(Tovimar()->ImageConv(source.data(), nullptr, kWidth, kHeight, kWidth, kHeight, kWidth * 3, 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, 0),
              0);
    EXPECT_EQ(Tovimar()->ImageConv(source.data(), nullptr, kWidth, kHeight, kWidth, kHeight, kWidth * 2, kWidth * 3,
                                   IMAGE_FORMAT_YUY2, IMAGE_FORMAT_RGB24, 0),
              0);
    // A row step shorter than a row of the picture.
    EXPECT_EQ(Tovimar()->ImageConv(source.data(), frame.get(), kWidth, kHeight, kWidth, kHeight, kWidth * 3 - 1, 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, 0),
              0);
    // An empty picture is refused like a broken one: the result is 0, not 1 for having nothing to
    // do.
    EXPECT_EQ(Tovimar()->ImageConv(source.data(), frame.get(), 0, 0, 0, 0, kWidth * 3, 0, IMAGE_FORMAT_BGR24,
                                   IMAGE_FORMAT_YUV420P, 0),
              0);
    EXPECT_TRUE(AllGuard(frame->data[0], static_cast<size_t>(frame->linesize[0]) * kHeight));
}

// The scaled path: sizes differ, or the target is NV12.
TEST(ImageConvScaled, Bgr24DownscaledToYuv420p) {
    constexpr int kWidth = 1280, kHeight = 720, kStride = kWidth * 3;
    const Colour& red = kColours[2];
    const Colour& blue = kColours[4];
    std::vector<uint8_t> picture = SolidPacked(kPackedSources[0], red, kWidth, kHeight, kStride);
    const std::vector<uint8_t> bottom = SolidPacked(kPackedSources[0], blue, kWidth, kHeight / 2, kStride);
    // The lower 360 rows are overwritten, starting 3840 * 360 bytes into the picture. The guard
    // row at the end of the second picture is left out of the copy.
    std::copy_n(bottom.begin(), static_cast<size_t>(kStride) * kHeight / 2, picture.begin() + kStride * kHeight / 2);
    FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, 640, 360);
    ASSERT_TRUE(frame);
    EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, 640, 360, kStride, 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, SWS_BILINEAR),
              1);
    // Away from the edge between the halves each half keeps its colour.
    EXPECT_LE(PlaneDistance(frame->data[0], frame->linesize[0], 640, 170, red.y), 2);
    // The edge lies at luma row 180 of the target. Rows 0 to 169 and 190 to 359 are checked,
    // leaving ten rows on each side where the scaler may blend red and blue. For chroma the edge
    // is at row 90, and rows 0 to 84 or 95 to 179 are used.
    EXPECT_LE(PlaneDistance(frame->data[0] + 190 * frame->linesize[0], frame->linesize[0], 640, 170, blue.y), 2);
    EXPECT_LE(PlaneDistance(frame->data[1], frame->linesize[1], 320, 85, red.cb), 2);
    EXPECT_LE(PlaneDistance(frame->data[2] + 95 * frame->linesize[2], frame->linesize[2], 320, 85, blue.cr), 2);
}

TEST(ImageConvScaled, Nv12TargetAtEqualSize) {
    constexpr int kWidth = 64, kHeight = 32;
    for (const Packed& layout : kPackedSources) {
        if (layout.format == IMAGE_FORMAT_RGB24) continue;  // no scaled-path format
        SCOPED_TRACE(layout.name);
        const Colour& green = kColours[3];
        const int stride = kWidth * layout.bytes;
        const std::vector<uint8_t> picture = SolidPacked(layout, green, kWidth, kHeight, stride);
        FramePtr frame = MakeFrame(AV_PIX_FMT_NV12, kWidth, kHeight);
        ASSERT_TRUE(frame);
        // The sizes are equal, yet NV12 as a target takes the scaled path, so a working set of
        // scaler flags is passed along.
        EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, kWidth, kHeight, stride, 0,
                                       layout.format, IMAGE_FORMAT_NV12, SWS_BILINEAR),
                  1);
        EXPECT_LE(PlaneDistance(frame->data[0], frame->linesize[0], kWidth, kHeight, green.y), 2);
        // Cb and Cr alternate within one plane and have different expected values, so
        // PlaneDistance with its single value cannot be used here.
        int worst = 0;
        for (int y = 0; y < kHeight / 2; ++y) {
            for (int x = 0; x < kWidth / 2; ++x) {
                const uint8_t* pair = frame->data[1] + y * frame->linesize[1] + x * 2;
                worst = std::max({worst, std::abs(pair[0] - green.cb), std::abs(pair[1] - green.cr)});
            }
        }
        EXPECT_LE(worst, 2);
    }
}

// The scaled path reports through the callback of the latest Open; a failed Open that got
// past its argument checks installs it.
class ImageConvReports : public ::testing::Test {
protected:
    void SetUp() override {
        TovimarOpenParams params{};
        params.videoCodecId = VIDEO_CODEC_MPEG4;
        params.audioCodecId = AUDIO_CODEC_NONE;
        ReportLog::Clear();
        // The name has an extension that no container goes by, so Open fails, but only after it
        // has taken over the callback. No file needs to be written for that.
        EXPECT_EQ(Tovimar()->Open(ReportLog::Callback, "no-container-for.this-extension", &params), 0);
        Tovimar()->Close();
        // The failed Open reported through the callback, so it is installed.
        ASSERT_GE(ReportLog::Count(), 1u);
        ReportLog::Clear();
    }
};

TEST_F(ImageConvReports, UnsupportedTargetIsReportedBare) {
    constexpr int kWidth = 32, kHeight = 16;
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * 4 * kHeight, 0x80);
    // The target holds 64 x 16 pixels of four bytes, enough for the largest of the three formats,
    // so a write would stay within the buffer and be seen by the guard check.
    std::vector<uint8_t> target(static_cast<size_t>(kWidth) * 2 * 4 * kHeight, kGuard);
    for (int dstFormat : {IMAGE_FORMAT_RGBA, IMAGE_FORMAT_BGRA, IMAGE_FORMAT_BGR24}) {
        SCOPED_TRACE(dstFormat);
        FramePtr frame(av_frame_alloc());
        // The frame borrows the vector's memory. The pointer is taken out again after the call,
        // before the frame is released.
        frame->data[0] = target.data();
        frame->linesize[0] = kWidth * 2 * 4;
        EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, kWidth * 2, kHeight,
                                       kWidth * 4, 0, IMAGE_FORMAT_RGBA, dstFormat, SWS_BILINEAR),
                  0);
        frame->data[0] = nullptr;
        // Taking the reports also empties the log, so each format is checked for exactly one
        // report of its own. The text is compared in full: it carries no error number, unlike the
        // reports from encoding.
        const std::vector<std::wstring> reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], L"ImageConv: Found a bug");
    }
    EXPECT_TRUE(AllGuard(target.data(), target.size()));
}

// Sources the scaler cannot take, and planar sources (only one source plane is handed
// over), convert nothing and report nothing.
TEST_F(ImageConvReports, ScaledRefusalsAreSilent) {
    constexpr int kWidth = 32, kHeight = 16;
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * 4 * kHeight * 2, 0x80);
    struct Case {
        const char* name;
        int srcFormat, dstFormat, swsflags;
    };
    // The targets in this table include some that work with other sources, so most entries fail
    // because of the source alone. The RGB24 entry is the reverse, a good source with a target the
    // scaled path does not take.
    const Case cases[] = {
        {"RGB24 source", IMAGE_FORMAT_RGB24, IMAGE_FORMAT_YUV420P, SWS_BILINEAR},
        {"YUY2 source", IMAGE_FORMAT_YUY2, IMAGE_FORMAT_YUV420P, SWS_BILINEAR},
        {"NV12 block source", IMAGE_FORMAT_NV12_IPP, IMAGE_FORMAT_YUV420P, SWS_BILINEAR},
        {"RGB24 target", IMAGE_FORMAT_BGR24, IMAGE_FORMAT_RGB24, SWS_BILINEAR},
        {"YUV420P source", IMAGE_FORMAT_YUV420P, IMAGE_FORMAT_YUV420P, SWS_BILINEAR},
        {"NV12 source", IMAGE_FORMAT_NV12, IMAGE_FORMAT_YUV420P, SWS_BILINEAR},
        {"NV12 source to NV12", IMAGE_FORMAT_NV12, IMAGE_FORMAT_NV12, SWS_BILINEAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame gets the layout that belongs to an NV12 or YUV420P target, so a mismatch
        // between frame and format cannot be the reason for the refusal.
        const AVPixelFormat format = c.dstFormat == IMAGE_FORMAT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        FramePtr frame = MakeFrame(format, kWidth / 2, kHeight / 2);
        ASSERT_TRUE(frame);
        // Halving the size leads to the scaled path even where the formats are the same on both
        // sides.
        EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, kWidth / 2, kHeight / 2,
                                       kWidth * 4, kWidth * 3, c.srcFormat, c.dstFormat, c.swsflags),
                  0);
        EXPECT_TRUE(AllGuard(frame->data[0], static_cast<size_t>(frame->linesize[0]) * kHeight / 2));
        EXPECT_EQ(ReportLog::Count(), 0u);
    }
    // Sizes the scaler cannot take.
    FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, kWidth / 2, kHeight / 2);
    // Zero target sizes and a negative source width have to be turned away before any row is
    // touched, again without a report.
    EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, 0, 0, kWidth * 3, 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, SWS_BILINEAR),
              0);
    EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), -kWidth, kHeight, kWidth / 2, kHeight / 2,
                                   kWidth * 3, 0, IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, SWS_BILINEAR),
              0);
    EXPECT_TRUE(AllGuard(frame->data[0], static_cast<size_t>(frame->linesize[0]) * kHeight / 2));
    // No frame to scale into.
    EXPECT_EQ(Tovimar()->ImageConv(picture.data(), nullptr, kWidth, kHeight, kWidth / 2, kHeight / 2, kWidth * 3, 0,
                                   IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, SWS_BILINEAR),
              0);
    // A frame fresh from av_frame_alloc exists but has no planes, which is a different case from
    // the null pointer above and has to be caught separately.
    FramePtr empty(av_frame_alloc());
    EXPECT_EQ(Tovimar()->ImageConv(picture.data(), empty.get(), kWidth, kHeight, kWidth / 2, kHeight / 2, kWidth * 3,
                                   0, IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P, SWS_BILINEAR),
              0);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// A row step that has no length (the most negative int) is refused with a report, on
// the scaled path as for an NV12 target of the same size; the frame is left alone.
TEST_F(ImageConvReports, RowStepWithoutLengthIsReported) {
    constexpr int kWidth = 32, kHeight = 16;
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * 3 * kHeight, 0x80);
    struct Case {
        const char* name;
        int dstWidth, dstHeight, dstFormat;
        AVPixelFormat frameFormat;
    };
    // The second case keeps the size and changes only the target format, so it shows that the
    // check on the row step covers both ways into the scaled path.
    const Case cases[] = {{"scaled", kWidth / 2, kHeight / 2, IMAGE_FORMAT_YUV420P, AV_PIX_FMT_YUV420P},
                          {"NV12 target", kWidth, kHeight, IMAGE_FORMAT_NV12, AV_PIX_FMT_NV12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePtr frame = MakeFrame(c.frameFormat, c.dstWidth, c.dstHeight);
        ASSERT_TRUE(frame);
        // The most negative int has no positive counterpart: negating -2147483648 overflows. A
        // length taken from it cannot be compared with the row's need, so it has to be sorted out
        // first.
        EXPECT_EQ(Tovimar()->ImageConv(picture.data(), frame.get(), kWidth, kHeight, c.dstWidth, c.dstHeight,
                                       std::numeric_limits<int>::min(), 0, IMAGE_FORMAT_BGR24, c.dstFormat,
                                       SWS_BILINEAR),
                  0);
        EXPECT_TRUE(AllGuard(frame->data[0], static_cast<size_t>(frame->linesize[0]) * c.dstHeight));
        const std::vector<std::wstring> reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        // Only the part with the number is searched for, so further words in the report do not
        // matter to the test.
        EXPECT_NE(reports[0].find(L"ImageConv: the source row step -2147483648 cannot be used"), std::wstring::npos)
            << testsupport::Narrow(reports[0]);
    }
}

// FlipImage turns packed pictures upside down, in place or into a second buffer, and
// touches nothing outside the rows' pixels.
TEST(FlipImage, FlipsPackedFormatsInPlaceAndCopying) {
    struct Format {
        int id, bytes;
    };
    const Format formats[] = {
        {IMAGE_FORMAT_RGBA, 4}, {IMAGE_FORMAT_BGRA, 4}, {IMAGE_FORMAT_BGR24, 3}, {IMAGE_FORMAT_RGB24, 3}};
    struct Size {
        int width, height;
    };
    // Two rows swap without a middle one, five rows leave row 2 in its place, and a single pixel
    // has nothing to swap but must still return 1.
    const Size sizes[] = {{3, 2}, {5, 5}, {1, 1}};
    for (const Format& format : formats) {
        for (const Size& size : sizes) {
            for (bool inPlace : {true, false}) {
                SCOPED_TRACE("format " + std::to_string(format.id) + ", " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + (inPlace ? ", in place" : ", copying"));
                const int rowBytes = size.width * format.bytes;
                // The two steps have different padding, so using one in place of the other gives
                // wrong rows. Five BGR24 pixels take 15 bytes, with steps of 18 and 22.
                const int srcStep = rowBytes + 3, dstStep = rowBytes + 7;
                // One guard row after the picture in each buffer.
                std::vector<uint8_t> src(static_cast<size_t>(srcStep) * (size.height + 1), kGuard);
                // Values depend on row and column, so a row in the wrong place or a shift within a
                // row shows up. The largest is 4 * 31 + 19 + 1 = 144, below the guard value, so a
                // pixel cannot pass for padding.
                for (int y = 0; y < size.height; ++y)
                    for (int i = 0; i < rowBytes; ++i) src[y * srcStep + i] = static_cast<uint8_t>(y * 31 + i + 1);
                // The copy has to be made before the call, because flipping in place overwrites
                // the rows that the result is compared with.
                const std::vector<uint8_t> original = src;
                std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * (size.height + 1), kGuard);

                // A null target means flipping in place. The result then lies in the source buffer
                // and is read with the source step.
                EXPECT_EQ(Tovimar()->FlipImage(src.data(), inPlace ? nullptr : dst.data(), size.width, size.height,
                                               format.id, 0, srcStep, dstStep),
                          1);
                const std::vector<uint8_t>& out = inPlace ? src : dst;
                const int step = inPlace ? srcStep : dstStep;
                for (int y = 0; y < size.height; ++y) {
                    // Row 0 of the result comes from the last row of the original, row 1 from the
                    // one before it; in a picture of 5 rows, row 2 maps to itself.
                    const int from = size.height - 1 - y;
                    EXPECT_TRUE(std::equal(&out[y * step], &out[y * step + rowBytes], &original[from * srcStep]))
                        << "row " << y;
                    EXPECT_TRUE(AllGuard(&out[y * step + rowBytes], step - rowBytes)) << "row " << y;
                }
                EXPECT_TRUE(AllGuard(&out[size.height * step], step));
                // When copying, the source must come through unchanged, padding and guard row
                // included.
                if (!inPlace) {
                    EXPECT_EQ(src, original);
                }
            }
        }
    }
}

TEST(FlipImage, OtherFormatsAndBadArgumentsTouchNothing) {
    constexpr int kWidth = 4, kHeight = 3, kStep = 16;
    std::vector<uint8_t> src(kStep * kHeight);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> original = src;
    std::vector<uint8_t> dst(kStep * kHeight, kGuard);
    // The braces turn the constants into int, as the list also holds -1 and all its elements must
    // have one type for the loop.
    for (int format : {int{IMAGE_FORMAT_YUV420P}, int{IMAGE_FORMAT_YUY2}, int{IMAGE_FORMAT_NV12_IPP},
                       int{IMAGE_FORMAT_NV12}, -1}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Tovimar()->FlipImage(src.data(), nullptr, kWidth, kHeight, format, 0, kStep, kStep), 0);
        EXPECT_EQ(Tovimar()->FlipImage(src.data(), dst.data(), kWidth, kHeight, format, 0, kStep, kStep), 0);
    }
    // No picture, an empty region, and a step shorter than a row.
    EXPECT_EQ(Tovimar()->FlipImage(nullptr, nullptr, kWidth, kHeight, IMAGE_FORMAT_BGR24, 0, kStep, kStep), 0);
    EXPECT_EQ(Tovimar()->FlipImage(src.data(), dst.data(), 0, kHeight, IMAGE_FORMAT_BGR24, 0, kStep, kStep), 0);
    EXPECT_EQ(Tovimar()->FlipImage(src.data(), dst.data(), kWidth, -1, IMAGE_FORMAT_BGRA, 0, kStep, kStep), 0);
    // A row of four BGRA pixels takes 16 bytes and the step is 15. The target step of 0 is not the
    // reason for the refusal, as there is no second buffer to use it on.
    EXPECT_EQ(Tovimar()->FlipImage(src.data(), nullptr, kWidth, kHeight, IMAGE_FORMAT_BGRA, 0, kWidth * 4 - 1, 0),
              0);
    // Here the source step is long enough and the target step of 11 is one short of the 12 bytes
    // that four RGB24 pixels need, so both steps have to be checked when copying.
    EXPECT_EQ(Tovimar()->FlipImage(src.data(), dst.data(), kWidth, kHeight, IMAGE_FORMAT_RGB24, 0, kStep, 11), 0);
    // Both buffers are compared once after all the calls, so a write by any of the refused ones
    // would be found here.
    EXPECT_EQ(src, original);
    EXPECT_TRUE(AllGuard(dst.data(), dst.size()));
}
