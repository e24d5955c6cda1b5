// Status results of the image kit's colour conversions and mirrors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/IppColor.h"

namespace {

// Room for a 16 x 8 picture of up to 4 bytes per pixel, also as separate planes.
struct Buffers {
    // 16 * 4 * 8 = 512 bytes, enough for 32-bit pixels and more than the packed 24-bit and YUY2
    // cases need.
    std::vector<uint8_t> packed = std::vector<uint8_t>(16 * 4 * 8, 0);
    std::vector<uint8_t> y = std::vector<uint8_t>(16 * 8, 0);
    // 8 * 4 bytes hold one chroma plane of a 16 x 8 picture at 4:2:0. The same 32 bytes also serve
    // as interleaved NV12 chroma with a step of 16, but then for two rows only, which is why the
    // NV12 cases that get as far as converting use the 16 x 4 size.
    std::vector<uint8_t> cb = std::vector<uint8_t>(8 * 4, 0);
    std::vector<uint8_t> cr = std::vector<uint8_t>(8 * 4, 0);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(16 * 3 * 8, 0);
};

}  // namespace

TEST(IppColor, StatusResults) {
    Buffers b;
    uint8_t* const in = b.packed.data();
    uint8_t* const y = b.y.data();
    uint8_t* const cb = b.cb.data();
    uint8_t* const cr = b.cr.data();
    uint8_t* const rgb = b.rgb.data();
    const IppiSize full{16, 8};
    // Odd sizes only warn where chroma is shared in that direction: 4:2:0 needs both even, YUY2
    // only the width, and mirroring neither. A width of 1 rounds down to 0 and is an error.
    const IppiSize oddWidth{15, 8}, oddHeight{16, 7}, oneWide{1, 8}, half{16, 4}, oddBoth{15, 7};
    struct Case {
        const char* name;
        IppStatus got, expected;
    };
    // The calls run while this table is being built, in order and on the same buffers, so only the
    // status is meaningful here, not the pixels. In the copying mirror the target starts at byte
    // 256, just past the 16 x 4 x 4 bytes of its source, so the two halves do not overlap.
    const Case cases[] = {
        {"BGR24 even", IppConvertBGR24ToYUV420(in, 48, y, cb, cr, 16, 8, 8, full), ippStsNoErr},
        {"BGR24 odd width", IppConvertBGR24ToYUV420(in, 48, y, cb, cr, 16, 8, 8, oddWidth), ippStsSizeWrn},
        {"BGRA odd height", IppConvertBGRAToYUV420(in, 64, y, cb, cr, 16, 8, 8, oddHeight), ippStsSizeWrn},
        {"RGB24 one pixel wide", IppConvertRGB24ToYUV420(in, 48, y, cb, cr, 16, 8, 8, oneWide), ippStsSizeErr},
        {"RGBA no Cb plane", IppConvertRGBAToYVU420(in, 64, y, cr, nullptr, 16, 8, 8, full), ippStsNullPtrErr},
        {"BGR24 short source step", IppConvertBGR24ToYUV420(in, 47, y, cb, cr, 16, 8, 8, full), ippStsStepErr},
        {"BGR24 short chroma step", IppConvertBGR24ToYUV420(in, 48, y, cb, cr, 16, 7, 8, full), ippStsStepErr},
        {"YUY2 even", IppConvertYUY2ToRGB24(in, 32, rgb, 48, full), ippStsNoErr},
        {"YUY2 odd height only", IppConvertYUY2ToRGB24(in, 32, rgb, 48, oddHeight), ippStsNoErr},
        {"YUY2 odd width", IppConvertYUY2ToRGB24(in, 32, rgb, 48, oddWidth), ippStsSizeWrn},
        {"YUY2 negative height", IppConvertYUY2ToRGB24(in, 32, rgb, 48, {16, -8}), ippStsSizeErr},
        {"NV12 even", IppConvertNV12ToRGB24(y, 16, cb, 16, rgb, 48, half), ippStsNoErr},
        {"NV12 no chroma", IppConvertNV12ToRGB24(y, 16, nullptr, 16, rgb, 48, full), ippStsNullPtrErr},
        {"NV12 short destination step", IppConvertNV12ToRGB24(y, 16, cb, 16, rgb, 47, half), ippStsStepErr},
        {"mirror 3 odd sizes", IppMirror3ChannelInPlace(rgb, 48, oddBoth, ippAxsHorizontal), ippStsNoErr},
        {"mirror 4 other axis", IppMirror4ChannelInPlace(in, 64, full, static_cast<IppiAxis>(1)), ippStsBadArgErr},
        {"mirror 4 copy", IppMirror4Channel(in, 64, in + 256, 64, half, ippAxsHorizontal), ippStsNoErr},
        {"mirror 3 copy no target", IppMirror3Channel(rgb, 48, nullptr, 48, full, ippAxsHorizontal), ippStsNullPtrErr},
        {"mirror 3 copy empty", IppMirror3Channel(rgb, 48, in, 48, {0, 8}, ippAxsHorizontal), ippStsSizeErr},
        {"mirror 4 copy short step", IppMirror4Channel(in, 64, rgb, 48, {16, 2}, ippAxsHorizontal), ippStsStepErr},
    };
    // The case name is printed because the calls themselves are already over by now.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    // Warnings are positive, so callers that treat only negative values as failure carry on after
    // an odd size.
    EXPECT_GT(ippStsSizeWrn, 0);
}

// The RGBA conversion writes Cr through its second destination and Cb through its third.
TEST(IppColor, RgbaToYvuOrdersChromaCrFirst) {
    // 4 x 2 pixels of 4 bytes; uniform blue makes averaging irrelevant to the chroma result.
    std::vector<uint8_t> rgba(4 * 4 * 2);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 0;        // R
        rgba[i + 1] = 0;    // G
        rgba[i + 2] = 255;  // B
        rgba[i + 3] = 255;
    }
    // One luma byte per pixel and one chroma byte per 2 x 2 block: 8 and 2.
    uint8_t y[8] = {}, second[2] = {}, third[2] = {};
    ASSERT_EQ(IppConvertRGBAToYVU420(rgba.data(), 16, y, second, third, 4, 2, 2, {4, 2}), ippStsNoErr);
    // In video range, pure blue has luma of about 16 + 0.098 * 255 = 41. The tolerance of 2 allows
    // for rounding, while the two chroma values lie 130 apart, so swapped planes cannot pass.
    EXPECT_NEAR(y[0], 41, 2);
    EXPECT_NEAR(second[0], 110, 2);  // Cr of blue
    EXPECT_NEAR(third[0], 240, 2);   // Cb of blue
}
