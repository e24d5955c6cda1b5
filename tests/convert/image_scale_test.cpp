// The two resizers reached through their factories: CFFMpegImageScale (linear filter of
// the image-processing stand-in) and CFFMpegBGR24Scale (libswscale).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Tovimar.h"
#include "common/ErrorReport.h"
#include "support/Recording.h"
#include "support/GuardedBuffer.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::Bgr24Stride;
using testsupport::Narrow;
using testsupport::ReportLog;

namespace {

struct Releaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser>;

Ref<IFFMpegImageScale> MakeImageScale() {
    IFFMpegImageScale* object = nullptr;
    CreateFFMpegImageScale(&object);
    return Ref<IFFMpegImageScale>(object);
}

Ref<IFFMpegBGR24Scale> MakeBgrScale() {
    IFFMpegBGR24Scale* object = nullptr;
    CreateFFMpegBGR24Scale(&object);
    return Ref<IFFMpegBGR24Scale>(object);
}

class ResizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastErrorLine();
        ReportLog::Clear();
    }
};

// ---- CFFMpegImageScale ----

struct ResizeCase {
    std::string name;
    int srcWidth, srcHeight, dstWidth, dstHeight, channels;
    std::vector<uint8_t> src;       // tightly packed pixels
    std::vector<uint8_t> expected;  // tightly packed pixels
};

std::ostream& operator<<(std::ostream& os, const ResizeCase& c) { return os << c.name; }

// Pixels of a width x height picture from a function of (x, y, channel).
template <class F>
std::vector<uint8_t> Pixels(int width, int height, int channels, F value) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) out.push_back(static_cast<uint8_t>(value(x, y, c)));
    return out;
}

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (auto& b : out) b = static_cast<uint8_t>(rng() & 0xFF);
    return out;
}

// 2 x 2 to 4 x 4: each destination axis samples the source at -0.25, 0.25, 0.75, 1.25,
// so an edge of 0 and 200 becomes 0, 50, 150, 200 (the outer samples replicate the edge).
// Channel 0 varies along x, channel 1 along y, channel 2 falls along x, channel 3 along both.
int Up2x2(int x, int y, int c) {
    const int along[4] = {0, 50, 150, 200};
    const int falling[4] = {255, 205, 105, 55};
    const int xPart[4] = {0, 20, 60, 80};     // 80 * weight
    const int yPart[4] = {0, 40, 120, 160};   // 160 * weight
    switch (c) {
        case 0: return along[x];
        case 1: return along[y];
        case 2: return falling[x];
        default: return xPart[x] + yPart[y];
    }
}

int Source2x2(int x, int y, int c) {
    switch (c) {
        case 0: return x ? 200 : 0;
        case 1: return y ? 200 : 0;
        case 2: return x ? 55 : 255;
        default: return 80 * x + 160 * y;
    }
}

std::vector<ResizeCase> ResizeCases() {
    std::vector<ResizeCase> cases;
    for (int channels : {3, 4}) {
        std::string suffix = "C" + std::to_string(channels);
        cases.push_back({"Up2x2To4x4" + suffix, 2, 2, 4, 4, channels, Pixels(2, 2, channels, Source2x2),
                         Pixels(4, 4, channels, Up2x2)});
        auto same = RandomBytes(static_cast<size_t>(7) * 5 * channels, 11u + channels);
        cases.push_back({"EqualSizeCopies" + suffix, 7, 5, 7, 5, channels, same, same});
    }
    // 4 x 4 to 2 x 2 samples at 0.5 and 2.5 on each axis.
    cases.push_back({"Down4x4To2x2C3", 4, 4, 2, 2, 3,
                     Pixels(4, 4, 3,
                            [](int x, int y, int c) { return c == 0 ? 10 * x : c == 1 ? 20 * y : 255 - 10 * x - 40 * y; }),
                     Pixels(2, 2, 3, [](int x, int y, int c) {
                         const int c0[2] = {5, 25}, c1[2] = {10, 50};
                         const int c2[2][2] = {{230, 210}, {150, 130}};
                         return c == 0 ? c0[x] : c == 1 ? c1[y] : c2[y][x];
                     })});
    // 0 and 3 sampled at 0.25 and 0.75 give 0.75 and 2.25: rounded, not cut.
    cases.push_back({"RoundsToNearestC3", 2, 1, 4, 1, 3,
                     Pixels(2, 1, 3, [](int x, int, int c) { return c == 0 ? 3 * x : c == 1 ? 3 - 3 * x : 100; }),
                     Pixels(4, 1, 3, [](int x, int, int c) { return c == 0 ? x : c == 1 ? 3 - x : 100; })});
    // A single source pixel is replicated over the whole destination.
    cases.push_back({"OnePixelFillsC4", 1, 1, 3, 2, 4, {1, 2, 3, 4},
                     Pixels(3, 2, 4, [](int, int, int c) { return c + 1; })});
    // Only the width changes: rows are filtered, the vertical axis copies.
    cases.push_back({"WidthOnlyC4", 2, 3, 4, 3, 4,
                     Pixels(2, 3, 4, [](int x, int y, int c) { return c == 3 ? 7 * y : x ? 200 : 0; }),
                     Pixels(4, 3, 4, [](int x, int y, int c) {
                         const int along[4] = {0, 50, 150, 200};
                         return c == 3 ? 7 * y : along[x];
                     })});
    // Only the height changes: columns are filtered, the horizontal axis copies.
    cases.push_back({"HeightOnlyC3", 3, 2, 3, 4, 3,
                     Pixels(3, 2, 3, [](int x, int y, int c) { return c == 0 ? 30 * x + 1 : c == 1 ? 200 * y : 9; }),
                     Pixels(3, 4, 3, [](int x, int y, int c) {
                         const int along[4] = {0, 50, 150, 200};
                         return c == 0 ? 30 * x + 1 : c == 1 ? along[y] : 9;
                     })});
    return cases;
}

class ImageScaleResize : public ResizerTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ImageScaleResize, GivesTheBilinearValuesAndLeavesPaddingAlone) {
    const ResizeCase& c = GetParam();
    const int srcRow = c.srcWidth * c.channels, dstRow = c.dstWidth * c.channels;
    const int srcStep = srcRow + 5, dstStep = dstRow + 7;
    std::vector<uint8_t> src(static_cast<size_t>(srcStep) * c.srcHeight, 0x5A);
    for (int y = 0; y < c.srcHeight; ++y)
        std::copy_n(c.src.begin() + static_cast<ptrdiff_t>(y) * srcRow, srcRow,
                    src.begin() + static_cast<ptrdiff_t>(y) * srcStep);
    const size_t guard = 16;
    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * c.dstHeight + guard, 0xA5);

    auto scale = MakeImageScale();
    ASSERT_TRUE(scale);
    ASSERT_EQ(scale->Init(ReportLog::Callback, c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, srcStep, dstStep,
                          c.channels),
              1);
    ASSERT_EQ(scale->Resize(dst.data(), src.data()), 1);
    EXPECT_EQ(ReportLog::Count(), 0u);

    std::vector<uint8_t> got;
    for (int y = 0; y < c.dstHeight; ++y) {
        const uint8_t* row = dst.data() + static_cast<size_t>(y) * dstStep;
        got.insert(got.end(), row, row + dstRow);
        for (int i = dstRow; i < dstStep; ++i) EXPECT_EQ(row[i], 0xA5) << "padding of row " << y;
    }
    for (size_t i = 0; i < guard; ++i) EXPECT_EQ(dst[dst.size() - guard + i], 0xA5) << "after the last row";
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageScaleResize, ::testing::ValuesIn(ResizeCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ResizerTest, ImageScaleInitIsRepeatable) {
    auto scale = MakeImageScale();
    std::vector<uint8_t> src = Pixels(2, 2, 3, Source2x2);
    std::vector<uint8_t> small(2 * 3 * 2), large(4 * 3 * 4);
    ASSERT_EQ(scale->Init(ReportLog::Callback, 2, 2, 4, 4, 6, 12, 3), 1);
    ASSERT_EQ(scale->Resize(large.data(), src.data()), 1);
    EXPECT_EQ(large, Pixels(4, 4, 3, Up2x2));
    // Same size now: an exact copy.
    ASSERT_EQ(scale->Init(ReportLog::Callback, 2, 2, 2, 2, 6, 6, 3), 1);
    ASSERT_EQ(scale->Resize(small.data(), src.data()), 1);
    EXPECT_EQ(small, src);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

struct InitFault {
    std::string name;
    int srcWidth, srcHeight, dstWidth, dstHeight, srcStep, dstStep, channels;
    std::wstring report;  // the one report Init delivers
};

std::ostream& operator<<(std::ostream& os, const InitFault& f) { return os << f.name; }

class ImageScaleInitFault : public ResizerTest, public ::testing::WithParamInterface<InitFault> {};

// A refused Init reports once and leaves nothing that Resize would use.
TEST_P(ImageScaleInitFault, ReportsOnceAndResizeRefusesQuietly) {
    const InitFault& f = GetParam();
    auto scale = MakeImageScale();
    EXPECT_EQ(scale->Init(ReportLog::Callback, f.srcWidth, f.srcHeight, f.dstWidth, f.dstHeight, f.srcStep,
                          f.dstStep, f.channels),
              0);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], f.report) << Narrow(reports[0]);

    std::vector<uint8_t> src(4096, 1), dst(4096, 2);
    EXPECT_EQ(scale->Resize(dst.data(), src.data()), 0);
    EXPECT_EQ(ReportLog::Count(), 0u);
    EXPECT_EQ(dst, std::vector<uint8_t>(4096, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageScaleInitFault,
    ::testing::Values(
        InitFault{"ZeroWidth", 0, 4, 8, 8, 12, 24, 3, L"Failed to ippiResizeGetSize_8u (error=-6)"},
        InitFault{"NegativeTargetHeight", 4, 4, 8, -8, 12, 24, 3, L"Failed to ippiResizeGetSize_8u (error=-6)"},
        InitFault{"NoChannels", 4, 4, 8, 8, 8, 16, 0,
                  L"CFFMpegImageScale::Init: 0 channels (1 to 4 are accepted) (error=0)"},
        InitFault{"FiveChannels", 4, 4, 8, 8, 20, 40, 5,
                  L"CFFMpegImageScale::Init: 5 channels (1 to 4 are accepted) (error=0)"},
        InitFault{"SourceStepShort", 4, 4, 8, 8, 11, 24, 3,
                  L"CFFMpegImageScale::Init: step shorter than a row (11, 24 for 4x3, 8x3) (error=0)"},
        InitFault{"TargetStepShort", 4, 4, 8, 8, 16, 31, 4,
                  L"CFFMpegImageScale::Init: step shorter than a row (16, 31 for 4x4, 8x4) (error=0)"}),
    [](const auto& info) { return info.param.name; });

// Two bytes per pixel set up, but only 3- and 4-byte pixels are resized: Resize refuses quietly.
TEST_F(ResizerTest, ImageScaleTwoChannelsInitialisesButDoesNotResize) {
    auto scale = MakeImageScale();
    ASSERT_EQ(scale->Init(ReportLog::Callback, 4, 4, 8, 8, 8, 16, 2), 1);
    std::vector<uint8_t> src(64, 1), dst(128, 2);
    EXPECT_EQ(scale->Resize(dst.data(), src.data()), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(128, 2));
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(ResizerTest, ImageScaleResizeRefusesNullAndMissingInit) {
    auto scale = MakeImageScale();
    std::vector<uint8_t> src(64, 1), dst(64, 2);
    EXPECT_EQ(scale->Resize(dst.data(), src.data()), 0);  // before Init
    ASSERT_EQ(scale->Init(ReportLog::Callback, 2, 2, 4, 4, 6, 12, 3), 1);
    EXPECT_EQ(scale->Resize(nullptr, src.data()), 0);
    EXPECT_EQ(scale->Resize(dst.data(), nullptr), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 2));
    // A refused Init after a good one leaves nothing usable behind.
    EXPECT_EQ(scale->Init(ReportLog::Callback, 2, 2, 0, 4, 6, 12, 3), 0);
    EXPECT_EQ(scale->Resize(dst.data(), src.data()), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 2));
    EXPECT_EQ(ReportLog::Count(), 1u);  // only the refused Init
}

// ---- CFFMpegBGR24Scale ----

// A BGR24 picture with rows rounded up to 4 bytes; the padding bytes are garbage.
std::vector<uint8_t> BgrPicture(int width, int height, const uint8_t left[3], const uint8_t right[3]) {
    const int row = Bgr24Stride(width);
    std::vector<uint8_t> out(static_cast<size_t>(row) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(x < width / 2 ? left : right, 3, out.begin() + static_cast<ptrdiff_t>(y) * row + 3 * x);
    return out;
}

// Largest difference of a channel from `colour` over columns [x0, x1) of every row.
int MaxDeviation(const uint8_t* picture, int row, int height, int x0, int x1, const uint8_t colour[3]) {
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(picture[static_cast<size_t>(y) * row + 3 * x + c] - colour[c]));
    return worst;
}

TEST_F(ResizerTest, Bgr24SolidColourWithPaddedRows) {
    // 1366 x 3 = 4098 bytes, so source rows are 4100 long; output rows are 640 x 3 = 1920.
    ASSERT_EQ(Bgr24Stride(1366), 4100);
    const uint8_t colour[3] = {10, 200, 77};  // distinct channels: a wrong row length shifts them
    auto picture = BgrPicture(1366, 768, colour, colour);
    auto scale = MakeBgrScale();
    EXPECT_EQ(scale->GetOutput(), nullptr);
    ASSERT_EQ(scale->Init(ReportLog::Callback, 1366, 768, 640, 360, SWS_BILINEAR), 1);
    ASSERT_NE(scale->GetOutput(), nullptr);
    ASSERT_EQ(scale->Scale(picture.data()), 1);
    EXPECT_LE(MaxDeviation(scale->GetOutput(), 1920, 360, 0, 640, colour), 1);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(ResizerTest, Bgr24SecondInitReplacesThePicture) {
    const uint8_t left[3] = {250, 20, 30}, right[3] = {5, 90, 240};
    auto scale = MakeBgrScale();
    ASSERT_EQ(scale->Init(ReportLog::Callback, 1366, 768, 640, 360, SWS_BILINEAR), 1);
    // 50 x 3 = 150 -> rows of 152; 26 x 3 = 78 -> rows of 80.
    ASSERT_EQ(scale->Init(ReportLog::Callback, 50, 20, 26, 10, SWS_BILINEAR), 1);
    auto picture = BgrPicture(50, 20, left, right);
    ASSERT_EQ(scale->Scale(picture.data()), 1);
    const uint8_t* out = scale->GetOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_LE(MaxDeviation(out, Bgr24Stride(26), 10, 0, 12, left), 1);
    EXPECT_LE(MaxDeviation(out, Bgr24Stride(26), 10, 14, 26, right), 1);

    // Scale(NULL) refuses and leaves the output as it was.
    std::vector<uint8_t> before(out, out + static_cast<size_t>(Bgr24Stride(26)) * 10);
    EXPECT_EQ(scale->Scale(nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + before.size()), before);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// A host picture that ends where the host's memory ends (the next page is not
// accessible): the scaler, which reads a little beyond the last pixel, must never be
// handed the host's buffer itself.
TEST_F(ResizerTest, Bgr24SourceEndingAtTheEndOfMappedMemory) {
    struct Case {
        int srcWidth, srcHeight, dstWidth, dstHeight;
    };
    const uint8_t left[3] = {250, 20, 30}, right[3] = {5, 90, 240};
    for (const Case& c : {Case{50, 20, 26, 10}, Case{1366, 768, 640, 360}, Case{2, 2, 5, 5}, Case{64, 64, 64, 32}}) {
        SCOPED_TRACE(::testing::Message() << c.srcWidth << "x" << c.srcHeight);
        const std::vector<uint8_t> picture = BgrPicture(c.srcWidth, c.srcHeight, left, right);
        const testsupport::GuardedBuffer guarded(picture);
        uint8_t* host = guarded.data();
        ASSERT_NE(host, nullptr);

        auto scale = MakeBgrScale();
        ASSERT_EQ(scale->Init(ReportLog::Callback, c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, SWS_BICUBIC), 1);
        ASSERT_EQ(scale->Scale(host), 1);
        const int half = c.dstWidth / 2;
        EXPECT_LE(MaxDeviation(scale->GetOutput(), Bgr24Stride(c.dstWidth), c.dstHeight, 0, half / 2 + 1, left), 8);
        EXPECT_LE(
            MaxDeviation(scale->GetOutput(), Bgr24Stride(c.dstWidth), c.dstHeight, c.dstWidth - half / 2, c.dstWidth,
                         right),
            8);
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(ResizerTest, Bgr24RefusedInitLeavesNoPicture) {
    std::vector<uint8_t> picture(static_cast<size_t>(Bgr24Stride(64)) * 64, 0x40);
    auto scale = MakeBgrScale();
    EXPECT_EQ(scale->Scale(picture.data()), 0);  // before Init
    ASSERT_EQ(scale->Init(ReportLog::Callback, 64, 64, 32, 32, SWS_BILINEAR), 1);
    ASSERT_EQ(scale->Scale(picture.data()), 1);
    // A size the scaler refuses: Init fails and the earlier picture is gone.
    EXPECT_EQ(scale->Init(ReportLog::Callback, 64, 64, 0, 32, SWS_BILINEAR), 0);
    EXPECT_EQ(scale->GetOutput(), nullptr);
    EXPECT_EQ(scale->Scale(picture.data()), 0);
    // And it recovers with a good Init.
    ASSERT_EQ(scale->Init(ReportLog::Callback, 64, 64, 16, 16, SWS_BILINEAR), 1);
    EXPECT_EQ(scale->Scale(picture.data()), 1);
    EXPECT_EQ(scale->GetOutput()[0], 0x40);
}

}  // namespace
