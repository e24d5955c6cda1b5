// The BGR24 to 4:2:0 conversion gives exactly what libyuv's RGB24ToI420 gives, whatever
// part of it the AVX2 kernel takes: every colour, widths around the kernel's 32-pixel
// blocks, row steps longer than a row, and nothing written beside the region.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <libyuv/convert.h>

#include "platform/Bgr24ToI420Avx2.h"
#include "platform/IppColor.h"

namespace {

// Checks the converter byte for byte against libyuv and then calls the AVX2 kernel on its own.
// Each plane starts filled with 0xA5, so comparing whole buffers, step padding included, also
// exposes a write outside the region. ExpectLikeLibyuv feeds one source to both converters and
// compares the results; the first two tests differ only in the sources, sizes and steps they hand
// it. Chroma planes hold height / 2 rows, rounded down, because an odd last row yields no chroma.
struct Planes {
    Planes(int yStep, int cStep, int height)
        : y(size_t(yStep) * height, 0xA5), u(size_t(cStep) * (height / 2), 0xA5), v(size_t(cStep) * (height / 2), 0xA5) {}
    std::vector<uint8_t> y, u, v;
};

// libyuv gets the size rounded down to even while our converter gets the raw size, so equality
// proves that it drops the odd column and row itself. For 33 x 3 both must convert 32 x 2, and
// ours must also return the size warning.
void ExpectLikeLibyuv(const std::vector<uint8_t>& src, int srcStep, int width, int height, int yStep, int cStep) {
    Planes expected(yStep, cStep, height), got(yStep, cStep, height);
    const int evenWidth = width & ~1, evenHeight = height & ~1;
    ASSERT_EQ(libyuv::RGB24ToI420(src.data(), srcStep, expected.y.data(), yStep, expected.u.data(), cStep,
                                  expected.v.data(), cStep, evenWidth, evenHeight),
              0);
    const IppStatus status = IppConvertBGR24ToYUV420(src.data(), srcStep, got.y.data(), got.u.data(), got.v.data(),
                                                     yStep, cStep, cStep, IppiSize{width, height});
    EXPECT_EQ(status, (width == evenWidth && height == evenHeight) ? ippStsNoErr : ippStsSizeWrn);
    EXPECT_TRUE(got.y == expected.y) << "Y differs";
    EXPECT_TRUE(got.u == expected.u) << "U differs";
    EXPECT_TRUE(got.v == expected.v) << "V differs";
}

TEST(Bgr24ToI420, EveryColourConvertsAsLibyuvConvertsIt) {
    // 4096 x 4096 pixels, each of the 2^24 colours once.
    const int width = 4096, height = 4096;
    std::vector<uint8_t> src(size_t(width) * height * 3);
    // The index is the colour, with blue in its low byte: i = 0x010203 is stored as 03 02 01. Luma
    // is thereby checked for each colour, while a chroma sample comes from a 2 x 2 block of
    // neighbours.
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        src[i * 3] = static_cast<uint8_t>(i);
        src[i * 3 + 1] = static_cast<uint8_t>(i >> 8);
        src[i * 3 + 2] = static_cast<uint8_t>(i >> 16);
    }
    ExpectLikeLibyuv(src, width * 3, width, height, width, width / 2);
}

TEST(Bgr24ToI420, SizesAndStepsAroundTheKernelsBlocks) {
    const struct {
        int width, height, srcPad, yPad, cPad;
    } cases[] = {
        {2, 2, 0, 0, 0},      {30, 4, 0, 0, 0},    {32, 2, 0, 0, 0},     {33, 3, 1, 0, 0},  {34, 6, 5, 3, 1},
        {62, 8, 0, 0, 0},     {64, 10, 7, 1, 2},   {66, 2, 0, 0, 0},     {95, 9, 2, 2, 2},  {1366, 14, 0, 0, 0},
        {1920, 12, 3, 5, 7},  {1921, 11, 0, 1, 1}, {3840, 20, 0, 0, 0},  {100, 1, 0, 0, 0},
    };
    // The fixed seed gives the same bytes on each run, so a failing case can be repeated.
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", pads " << c.srcPad << "/" << c.yPad << "/"
                                        << c.cPad);
        const int srcStep = c.width * 3 + c.srcPad;
        std::vector<uint8_t> src(size_t(srcStep) * c.height);
        for (uint8_t& byte : src) byte = static_cast<uint8_t>(random());
        // Height 1 rounds down to 0. The planes still get two rows, so that there are bytes in
        // which a stray write would show.
        if (c.height < 2) {
            // An empty region after rounding is refused and nothing is written.
            Planes untouched(c.width, c.width, 2), planes(c.width, c.width, 2);
            EXPECT_EQ(IppConvertBGR24ToYUV420(src.data(), srcStep, planes.y.data(), planes.u.data(), planes.v.data(),
                                              c.width, c.width, c.width, IppiSize{c.width, c.height}),
                      ippStsSizeErr);
            EXPECT_TRUE(planes.y == untouched.y && planes.u == untouched.u && planes.v == untouched.v);
            continue;
        }
        // The chroma step is rounded up: width 33 gives 17 bytes per row, of which 16 are written,
        // so the last must stay 0xA5 even without padding.
        ExpectLikeLibyuv(src, srcStep, c.width, c.height, c.width + c.yPad, (c.width + 1) / 2 + c.cPad);
    }
}

TEST(Bgr24ToI420, TheKernelTakesWholeBlocksOnlyAndLeavesTheRest) {
    const int width = 100, height = 4;
    // Grey 0x40 converts to a luma well away from 0xA5, so written and untouched bytes can be told
    // apart.
    std::vector<uint8_t> src(size_t(width) * 3 * height, 0x40);
    Planes planes(width, width / 2, height);
    const int done = ConvertBgr24ToI420Avx2(src.data(), width * 3, planes.y.data(), width, planes.u.data(), width / 2,
                                            planes.v.data(), width / 2, width, height);
    if (done == 0) GTEST_SKIP() << "no AVX2 here";
    // Three blocks of 32 fit in 100 pixels; the last 4 columns are not the kernel's.
    EXPECT_EQ(done, 96);
    for (int row = 0; row < height; ++row) {
        EXPECT_NE(planes.y[size_t(row) * width + 95], 0xA5);
        EXPECT_EQ(planes.y[size_t(row) * width + 96], 0xA5) << "column 96 is left to the caller";
    }
    // One pixel short of a block gives 0, the same result as a machine without AVX2, so this check
    // has to come after the skip.
    EXPECT_EQ(ConvertBgr24ToI420Avx2(src.data(), width * 3, planes.y.data(), width, planes.u.data(), width / 2,
                                     planes.v.data(), width / 2, 31, height),
              0);
}

}  // namespace
