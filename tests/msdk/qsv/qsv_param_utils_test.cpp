/*
 * Checks the small helpers that turn user settings into Media SDK parameters: frame rates, bit
 * rates, aspect ratios, API versions, plugin UIDs, trace levels, timing, bitstream copies and file
 * names. Most checks walk a table of inputs and expected results and call the helper directly,
 * with no session. Helpers that report failures write to ErrorTextStream, which is shared by the
 * process, so ParamUtilsTest empties it around each test and the bodies compare its whole text.
 * The adapter number tests use another fixture, because they open sessions on a runtime whose
 * hardware adapter and init result can be set by the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/QsvRuntimeTest.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/qsv/TimeStatistics.h"
#include "msdk/qsv/TraceLevel.h"

namespace {

// Packs the first character into the lowest byte, so "NV12" becomes 0x3231564E. The parameter is a
// reference to an array of five, so only a literal of four characters plus its terminator
// compiles; shorter codes need padding, as in "AVC ".
constexpr mfxU32 FourCC(const char (&text)[5]) {
    return static_cast<mfxU32>(text[0]) | static_cast<mfxU32>(text[1]) << 8 | static_cast<mfxU32>(text[2]) << 16 |
           static_cast<mfxU32>(text[3]) << 24;
}

// ErrorTextStream is static state that keeps growing. Emptying it before a test keeps earlier text
// out of the exact comparisons, and emptying it afterwards leaves nothing for tests with other
// fixtures.
class ParamUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorTextStream::Empty(); }
    void TearDown() override { ErrorTextStream::Empty(); }
};

// Builds a UID from int values, so callers can list plain hexadecimal bytes without casts. Bytes
// not given stay zero. The index is not checked, so the list must not be longer than the 16 bytes
// of Data.
mfxPluginUID Uid(std::initializer_list<int> bytes) {
    mfxPluginUID uid{};
    int i = 0;
    for (int b : bytes) uid.Data[i++] = static_cast<mfxU8>(b);
    return uid;
}

}  // namespace

// Whole rates come back over 1, and the NTSC rates map to their exact 1001 fractions. Other rates
// are expressed in ten-thousandths without reduction: 12.5 gives 125000/10000, not 25/2.
TEST_F(ParamUtilsTest, FrameRatesBecomeFractions) {
    struct Case {
        double rate;
        mfxU32 n, d;
    };
    const Case cases[] = {
        {30, 30, 1},          {25, 25, 1},         {29.97, 30000, 1001}, {59.94, 60000, 1001},
        {23.976, 24000, 1001}, {12.5, 125000, 10000}, {0, 0, 1},         {7.3333, 73333, 10000},
    };
    for (const Case& c : cases) {
        // Starting at 99 makes an output that was never written show up as a mismatch, even in the
        // row for rate 0, which expects 0/1.
        mfxU32 n = 99, d = 99;
        EXPECT_EQ(ConvertFrameRate(c.rate, &n, &d), MFX_ERR_NONE);
        EXPECT_EQ(n, c.n) << c.rate;
        EXPECT_EQ(d, c.d) << c.rate;
    }
    // The stream must still be empty here, because the comparison below expects exactly the two
    // messages of the null pointer calls, in call order.
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    mfxU32 n = 0;
    EXPECT_EQ(ConvertFrameRate(30, nullptr, &n), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ConvertFrameRate(30, &n, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), ConvertFrameRate, pnFrameRateExtN pointer is NULL\n"
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), ConvertFrameRate, pnFrameRateExtD pointer is NULL\n");

    EXPECT_DOUBLE_EQ(CalculateFrameRate(30000, 1001), 30000.0 / 1001.0);
    EXPECT_EQ(CalculateFrameRate(0, 1), 0.0);
    // A zero denominator yields 0 instead of a division by zero.
    EXPECT_EQ(CalculateFrameRate(30, 0), 0.0);
}

// The load on the curve is width * height scaled by rate / 30, and values between two points are
// interpolated. For 352x288 at 15 fps it is 50688, a third of the way from 25344 to 101376, so 225
// + 775 / 3 gives 483 after truncation. Usage 4 lies between quality and speed: 750 is midway
// between 1000 and 500.
TEST_F(ParamUtilsTest, DefaultBitRatesFollowTheCurvesAndClamp) {
    struct Case {
        const char* codec;
        mfxU32 usage, width, height;
        double rate;
        // The result is 16 bits wide, hence the clamp to 65535 in the rows whose computed rate is
        // larger.
        mfxU16 kbps;
    };
    const Case cases[] = {
        {"AVC ", 1, 352, 288, 30, 1000},    // on a point of the curve
        {"AVC ", 7, 352, 288, 30, 500},
        {"AVC ", 4, 352, 288, 30, 750},
        {"AVC ", 1, 176, 144, 30, 225},
        {"AVC ", 1, 352, 288, 15, 483},     // between (25344, 225) and (101376, 1000)
        {"AVC ", 4, 1920, 1080, 30, 3757},  // beyond the last point
        {"HEVC", 4, 1280, 720, 30, 20000},
        {"HEVC", 1, 1920, 1080, 30, 60000},
        {"HEVC", 4, 1920, 1080, 60, 65535}, // 90000 does not fit 16 bits
        {"HEVC", 7, 3840, 2160, 30, 65535}, // 120000
        {"MPG2", 4, 1280, 720, 30, 20000},  // every other codec uses the second curve
        {"AVC ", 4, 0, 1080, 30, 0},
        {"AVC ", 4, 1920, 1080, 0, 0},
        {"AVC ", 4, 1920, 1080, -30, 0},
    };
    for (const Case& c : cases) {
        // The four characters are passed one by one, so the padding space in "AVC " is part of the
        // code and must be kept in the table.
        const mfxU32 codec = static_cast<mfxU32>(MFX_MAKEFOURCC(c.codec[0], c.codec[1], c.codec[2], c.codec[3]));
        EXPECT_EQ(CalculateDefaultBitrate(codec, c.usage, c.width, c.height, c.rate), c.kbps)
            << c.codec << " " << c.width << "x" << c.height << "@" << c.rate << " usage " << c.usage;
    }
}

// The text lookup is case-sensitive, and anything it does not recognise, null included, falls back
// to 4 (balanced). In the other direction 0 is "unknown", while numbers without a name are
// "unsupported".
TEST_F(ParamUtilsTest, NamesOfTargetUsagesAndFormats) {
    EXPECT_EQ(StrToTargetUsage(L"quality"), 1);
    EXPECT_EQ(StrToTargetUsage(L"speed"), 7);
    EXPECT_EQ(StrToTargetUsage(L"Quality"), 4);
    EXPECT_EQ(StrToTargetUsage(L"balanced"), 4);
    EXPECT_EQ(StrToTargetUsage(nullptr), 4);

    const std::pair<mfxU16, std::wstring> usages[] = {
        {0, L"unknown"}, {1, L"quality"}, {4, L"balanced"}, {7, L"speed"}, {2, L"unsupported"}, {8, L"unsupported"}};
    for (const auto& [usage, name] : usages) EXPECT_EQ(TargetUsageToStr(usage), name) << usage;

    // YV12 is the one format here whose printed name differs from its code. BGR4 is a well-formed
    // code that is not in the list of names.
    const std::pair<mfxU32, std::wstring> formats[] = {
        {FourCC("NV12"), L"NV12"}, {FourCC("YV12"), L"YUV420"}, {FourCC("YUY2"), L"YUY2"},
        {FourCC("RGB4"), L"RGB4"}, {FourCC("UYVY"), L"UYVY"},   {FourCC("P010"), L"P010"},
        {FourCC("BGR4"), L"unsupported"}, {0, L"unsupported"}};
    for (const auto& [fourCC, name] : formats) EXPECT_EQ(ColorFormatToStr(fourCC), name);

    EXPECT_EQ(FourCCToString(FourCC("NV12")), L"NV12");
    EXPECT_EQ(FourCCToString(FourCC("AVC ")), L"AVC ");
    // The lowest byte is printed first: 0x4E, 0x56, 0x31, 0x32 read as N, V, 1, 2.
    EXPECT_EQ(FourCCToString(0x3231564E), L"NV12");

    // The results are the chroma format numbers 1 for 4:2:0, 2 for 4:2:2 and 3 for 4:4:4. An
    // unlisted code such as BGR4 gets 1.
    const std::pair<mfxU32, mfxU16> chroma[] = {{FourCC("YUY2"), 2}, {FourCC("P210"), 2}, {FourCC("NV16"), 2},
                                                {FourCC("RGB4"), 3}, {FourCC("NV12"), 1}, {FourCC("BGR4"), 1}};
    for (const auto& [fourCC, format] : chroma) EXPECT_EQ(FourCCToChromaFormat(fourCC), format);
}

TEST_F(ParamUtilsTest, AspectRatios) {
    // With one operand zero the result is the other operand.
    EXPECT_EQ(GCD(0, 7), 7u);
    EXPECT_EQ(GCD(7, 0), 7u);
    EXPECT_EQ(GCD(1920, 1080), 120u);
    EXPECT_EQ(GCD(17, 5), 1u);

    struct Case {
        mfxU32 darw, darh, w, h;
        mfxU16 parw, parh;
    };
    // The pixel ratio is (darw * h) / (darh * w), with w:h reduced first. 4:3 at 720x576 reduces
    // to 5:4 and gives 4*4 : 3*5 = 16:15. The products are not reduced again, so 16:9 at 1920x1080
    // stays 144:144. The last row of the table shows the thousandths form: 5:4 at 640x480 is 15/16
    // = 0.9375, truncated to 937/1000.
    const Case cases[] = {
        {4, 3, 720, 576, 16, 15},        {16, 9, 1920, 1080, 144, 144}, {221, 100, 720, 480, 442, 300},
        {3, 2, 720, 480, 1, 1},          {2, 1, 720, 576, 1600, 1000},  {5, 4, 640, 480, 937, 1000},
    };
    for (const Case& c : cases) {
        mfxU16 parw = 0, parh = 0;
        EXPECT_EQ(DARtoPAR(c.darw, c.darh, c.w, c.h, &parw, &parh), MFX_ERR_NONE);
        EXPECT_EQ(parw, c.parw) << c.darw << ":" << c.darh << " " << c.w << "x" << c.h;
        EXPECT_EQ(parh, c.parh) << c.darw << ":" << c.darh << " " << c.w << "x" << c.h;
    }
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    mfxU16 parw = 0, parh = 0;
    // Zero sizes or ratios are rejected with an error that names the argument.
    EXPECT_EQ(DARtoPAR(4, 3, 720, 0, &parw, &parh), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(DARtoPAR(0, 3, 720, 576, &parw, &parh), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(DARtoPAR(4, 3, 720, 576, nullptr, &parh), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_UNDEFINED_BEHAVIOR(-16), DARtoPAR, 0==h error\n"
              L"\n[ERROR], sts=MFX_ERR_UNDEFINED_BEHAVIOR(-16), DARtoPAR, 0==darw error\n"
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), DARtoPAR, pparw pointer is NULL\n");
}

TEST_F(ParamUtilsTest, CropFitsTheInputAspectRatio) {
    // Value initialisation leaves CropX and CropY at zero, so any offset seen later was set by the
    // adjustment. Pixel aspect ratios are 1:1 on both sides, which leaves the crop sizes alone to
    // decide the picture shape.
    auto info = [](mfxU16 inW, mfxU16 inH, mfxU16 outW, mfxU16 outH) {
        mfxInfoVPP vpp{};
        vpp.In.CropW = inW;
        vpp.In.CropH = inH;
        vpp.In.AspectRatioW = vpp.In.AspectRatioH = 1;
        vpp.Out.CropW = outW;
        vpp.Out.CropH = outH;
        vpp.Out.AspectRatioW = vpp.Out.AspectRatioH = 1;
        return vpp;
    };
    // 16:9 into 720 x 576: letter-boxed.
    mfxInfoVPP vpp = info(1920, 1080, 720, 576);
    AdjustCropToAspectRatio(&vpp);
    EXPECT_EQ(vpp.Out.CropX, 0);
    // Full width 720 at 16:9 needs 405 lines, which becomes the even value 404. The remaining 172
    // lines are split equally, giving an offset of 86.
    EXPECT_EQ(vpp.Out.CropY, 86);
    EXPECT_EQ(vpp.Out.CropW, 720);
    EXPECT_EQ(vpp.Out.CropH, 404);

    // 4:3 into 1920 x 1080: pillar-boxed.
    vpp = info(1440, 1080, 1920, 1080);
    AdjustCropToAspectRatio(&vpp);
    // Full height 1080 at 4:3 needs 1440 columns, and half of the remaining 480 is 240.
    EXPECT_EQ(vpp.Out.CropX, 240);
    EXPECT_EQ(vpp.Out.CropY, 0);
    EXPECT_EQ(vpp.Out.CropW, 1440);
    EXPECT_EQ(vpp.Out.CropH, 1080);

    // Equal ratios and missing sizes leave the crop.
    vpp = info(1280, 720, 1920, 1080);
    AdjustCropToAspectRatio(&vpp);
    EXPECT_EQ(vpp.Out.CropW, 1920);
    EXPECT_EQ(vpp.Out.CropH, 1080);
    vpp = info(1920, 1080, 720, 576);
    // These sizes would be letter-boxed as above. The zero ratio term alone must make the function
    // return with the crop untouched.
    vpp.Out.AspectRatioH = 0;
    AdjustCropToAspectRatio(&vpp);
    EXPECT_EQ(vpp.Out.CropY, 0);
    EXPECT_EQ(vpp.Out.CropH, 576);
    // Passing null must simply return; there is no result to compare.
    AdjustCropToAspectRatio(nullptr);
}

TEST_F(ParamUtilsTest, ApiVersionsAndFeatures) {
    // Sets at most one of the ten flags and returns the minor version it demands; -1 sets none and
    // gives the 1.1 baseline. The major version is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    auto minor = [](int flag) {
        bool f[10] = {};
        if (flag >= 0) f[flag] = true;
        const mfxVersion v = GetMinimalApiVersion(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
        EXPECT_EQ(v.Major, 1);
        return v.Minor;
    };
    const int minors[] = {3, 6, 3, 3, 6, 3, 4, 7, 8, 8};
    EXPECT_EQ(minor(-1), 1);
    for (int flag = 0; flag < 10; ++flag) EXPECT_EQ(minor(flag), minors[flag]) << "flag " << flag;
    // The later rule wins.
    EXPECT_EQ(GetMinimalApiVersion(true, false, false, false, false, false, true, false, false, false).Minor, 4);
    // Flag 1 is decided after flag 6, although it comes first in the argument list, so 1.6 wins
    // over 1.4.
    EXPECT_EQ(GetMinimalApiVersion(false, true, false, false, false, false, true, false, false, false).Minor, 6);

    struct Version {
        mfxU16 major, minor;
        bool supported[9];  // features 0 .. 8
    };
    // Features 1 to 3 need minor version 3, feature 4 needs 4, feature 5 needs 6, feature 6 needs
    // 7 and feature 7 needs 8. Feature 0 needs no minimum within major versions 0 and 1. Index 8
    // is unsupported in every row, and major version 2 supports nothing here, feature 0 included.
    const Version versions[] = {
        {1, 19, {true, true, true, true, true, true, true, true, false}},
        {1, 8, {true, true, true, true, true, true, true, true, false}},
        {1, 7, {true, true, true, true, true, true, true, false, false}},
        {1, 6, {true, true, true, true, true, true, false, false, false}},
        {1, 4, {true, true, true, true, true, false, false, false, false}},
        {1, 3, {true, true, true, true, false, false, false, false, false}},
        {1, 2, {true, false, false, false, false, false, false, false, false}},
        {0, 0, {true, false, false, false, false, false, false, false, false}},
        {2, 0, {false, false, false, false, false, false, false, false, false}},
    };
    for (const Version& v : versions) {
        mfxVersion version{};
        version.Major = v.major;
        version.Minor = v.minor;
        for (mfxU32 feature = 0; feature < 9; ++feature)
            EXPECT_EQ(IsApiFeatureSupported(&version, feature), v.supported[feature])
                << v.major << "." << v.minor << " feature " << feature;
    }
    // Without a version even MSDK_FEATURE_NONE is refused.
    EXPECT_FALSE(IsApiFeatureSupported(nullptr, MSDK_FEATURE_NONE));
}

TEST_F(ParamUtilsTest, TraceLinesFollowTheLevel) {
    // The level is a global of the process, so it is saved here and put back at the end. The check
    // for INFO holds only while every test that ran earlier in the same process has done the same.
    const TraceLevel saved = g_TraceLevel;
    EXPECT_EQ(saved, MSDK_TRACE_LEVEL_INFO) << "the process starts at INFO";
    SetTraceLevelError();
    EXPECT_EQ(GetTraceLevel(), MSDK_TRACE_LEVEL_ERROR);
    EXPECT_TRUE(IsTraceLevelEnabled(MSDK_TRACE_LEVEL_CRITICAL));
    EXPECT_TRUE(IsTraceLevelEnabled(MSDK_TRACE_LEVEL_ERROR));
    EXPECT_FALSE(IsTraceLevelEnabled(MSDK_TRACE_LEVEL_WARNING));

    MSDK_TRACE(MSDK_TRACE_LEVEL_INFO, L"not written");
    MSDK_TRACE(MSDK_TRACE_LEVEL_ERROR, L"written");
    MSDK_TRACE(MSDK_TRACE_LEVEL_CRITICAL, L"also written");
    // A lower number is more severe, and a line is written when its level is not above the current
    // one. The INFO line is therefore dropped at level ERROR.
    EXPECT_EQ(ErrorTextStream::Text(), L" [ERROR] written\n [CRITICAL] also written\n");

    g_TraceLevel = MSDK_TRACE_LEVEL_DEBUG;
    ErrorTextStream::Empty();
    MSDK_TRACE(MSDK_TRACE_LEVEL_DEBUG, L"d");
    MSDK_TRACE(MSDK_TRACE_LEVEL_WARNING, L"w");
    EXPECT_EQ(ErrorTextStream::Text(), L" [DEBUG] d\n [WARNING] w\n");

    std::wostringstream names;
    // The range runs one step past both ends. Levels -1 and 5 have no name and add only the
    // separator, which explains the leading and the doubled trailing bar. TraceLevelToStr returns
    // the stream, so output can be chained to it.
    for (int level = -1; level <= 5; ++level) TraceLevelToStr(names, static_cast<TraceLevel>(level)) << L"|";
    EXPECT_EQ(names.str(), L"|CRITICAL|ERROR|WARNING|INFO|DEBUG||");
    g_TraceLevel = saved;
}

TEST_F(ParamUtilsTest, TimeStatisticsAndClock) {
    TimeStatistics fresh;
    EXPECT_EQ(fresh.start, 0u);
    EXPECT_EQ(fresh.total, 0.0);
    EXPECT_EQ(fresh.totalSquares, 0.0);
    EXPECT_EQ(fresh.count, 0u);
    // The extremes start beyond any real duration, so the first sample replaces both of them.
    EXPECT_EQ(fresh.minimum, 1e100);
    EXPECT_EQ(fresh.maximum, -1.0);
    EXPECT_EQ(TimeStatistics::GetFrequency(), GetClockFrequency());
    EXPECT_GE(GetClockFrequency(), 1000000u);

    // Half a second ago, stored as callers store it.
    TimeStatistics stats;
    mfxU64 now = 0;
    // GetClockTick both stores and returns the tick. EXPECT_EQ takes its operands by reference, so
    // "now" is read after the call has filled it.
    EXPECT_EQ(GetClockTick(now), now);
    // Moving the start back simulates an elapsed half second without sleeping. The measured time
    // can only be longer than that, so 0.5 is a firm lower bound, while the tolerance allows for a
    // delay before the stop.
    stats.start = now - GetClockFrequency() / 2;
    stats.StopTimeMeasurement();
    EXPECT_NEAR(stats.total, 0.5, 0.25);
    EXPECT_GE(stats.total, 0.5);
    EXPECT_EQ(stats.minimum, stats.total);
    EXPECT_EQ(stats.maximum, stats.total);
    EXPECT_DOUBLE_EQ(stats.totalSquares, stats.total * stats.total);
    EXPECT_EQ(stats.count, 1u);

    const mfxU64 start = stats.start;
    stats.StartTimeMeasurement();
    EXPECT_GE(stats.start, start);
    stats.StopTimeMeasurement();
    EXPECT_EQ(stats.count, 2u);
    // The second interval is nearly empty, so it lowers the minimum, while the maximum still holds
    // the first sample.
    EXPECT_LT(stats.minimum, 0.5);
    EXPECT_GE(stats.maximum, 0.5);
    EXPECT_GE(stats.GetElapsedSeconds(), 0.0);

    stats.ResetStatistics();
    EXPECT_EQ(stats.count, 0u);
    EXPECT_EQ(stats.total, 0.0);
    EXPECT_EQ(stats.minimum, 1e100);
    EXPECT_EQ(stats.maximum, -1.0);
    // A reset clears the totals and extremes but does not leave the start tick at zero.
    EXPECT_NE(stats.start, 0u);
    EXPECT_GE(GetElapsedSeconds(now), 0.0);
}

// Held data is first moved to the front of the destination buffer, then the source payload is
// appended. Only the bytes between DataOffset and DataOffset + DataLength count on either side, so
// the filler characters must not appear in the result.
TEST_F(ParamUtilsTest, CopyBitstreamAppendsBehindHeldData) {
    mfxU8 dstBuffer[16], srcBuffer[8];
    std::memcpy(dstBuffer, "..heldXXXXXXXXXX", 16);
    std::memcpy(srcBuffer, "#frame#!", 8);
    mfxBitstream dst{}, src{};
    dst.Data = dstBuffer;
    dst.MaxLength = 16;
    dst.DataOffset = 2;
    dst.DataLength = 4;  // "held"
    src.Data = srcBuffer;
    src.MaxLength = 8;
    src.DataOffset = 1;
    src.DataLength = 5;  // "frame"
    src.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
    src.TimeStamp = 1234;

    EXPECT_EQ(CopyBitstream(&dst, &src), MFX_ERR_NONE);
    EXPECT_EQ(dst.DataOffset, 0u);
    EXPECT_EQ(dst.DataLength, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.Data), 9), "heldframe");
    EXPECT_EQ(dst.DataFlag, MFX_BITSTREAM_COMPLETE_FRAME);
    // The data flag is taken over from the source, but the time stamp is not.
    EXPECT_EQ(dst.TimeStamp, 0u);

    // An empty destination receives the frame at the start of its buffer.
    dst.DataLength = 0;
    dst.DataOffset = 5;
    EXPECT_EQ(CopyBitstream(&dst, &src), MFX_ERR_NONE);
    EXPECT_EQ(dst.DataOffset, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.Data), dst.DataLength), "frame");

    // No room: -5, the held bytes moved to the front and kept.
    dst.DataOffset = 3;
    dst.DataLength = 12;
    std::memcpy(dstBuffer + 3, "abcdefghijkl", 12);
    // 12 held bytes plus 5 new ones need 17, one more than MaxLength. The move to the front
    // happens before the size is checked, so the offset becomes 0 even on failure.
    EXPECT_EQ(CopyBitstream(&dst, &src), MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(dst.DataOffset, 0u);
    EXPECT_EQ(dst.DataLength, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.Data), 12), "abcdefghijkl");

    EXPECT_EQ(CopyBitstream(nullptr, &src), MFX_ERR_NULL_PTR);
    EXPECT_EQ(CopyBitstream(&dst, nullptr), MFX_ERR_NULL_PTR);
    // Unlike the frame rate and aspect ratio helpers, this one returns its errors without writing
    // any text.
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

TEST_F(ParamUtilsTest, GuidStrings) {
    const mfxPluginUID hevcHw = Uid({0x6f, 0xad, 0xc7, 0x91, 0xa0, 0xc2, 0xeb, 0x47, 0x9a, 0xb6, 0xdc, 0xd5, 0xea,
                                     0x9d, 0xa3, 0x47});
    mfxPluginUID uid{};
    EXPECT_EQ(ParseGuidString(L"6fadc791a0c2eb479ab6dcd5ea9da347", uid), MFX_ERR_NONE);
    EXPECT_TRUE(IsGuidEqual(uid, hevcHw));
    uid = {};
    // Digits may be in either case, and parsing stops after 32 of them, so what follows is
    // ignored.
    EXPECT_EQ(ParseGuidString(L"6FADC791A0C2EB479AB6DCD5EA9DA347 trailing text", uid), MFX_ERR_NONE);
    EXPECT_TRUE(IsGuidEqual(uid, hevcHw));
    EXPECT_EQ(ParseGuidString(L"00000000000000000000000000000000", uid), MFX_ERR_NONE);
    EXPECT_TRUE(IsGuidEqual(uid, mfxPluginUID{}));

    const wchar_t* malformed[] = {
        L"6fadc791a0c2eb479ab6dcd5ea9da34g",  // a non-hexadecimal digit
        L"6fadc791a0c2eb47zab6dcd5ea9da347",
        L"6fadc791a0c2eb479ab6dcd5ea9da3",    // too short
        L"6fadc791",
        L"",
        L"0x6fadc791a0c2eb479ab6dcd5ea9da3",  // "0x" reads as a zero that is not "00"
        L" fadc791a0c2eb479ab6dcd5ea9da347",  // a space before a digit
        L"-1adc791a0c2eb479ab6dcd5ea9da347",  // a sign
        L"+fadc791a0c2eb479ab6dcd5ea9da347",
    };
    for (const wchar_t* text : malformed) {
        // Starting from a filled UID proves that a failed parse clears the output rather than
        // leaving the old value or a partly parsed one.
        uid = hevcHw;
        EXPECT_EQ(ParseGuidString(text, uid), MFX_ERR_UNKNOWN) << testing::PrintToString(std::wstring(text));
        EXPECT_TRUE(IsGuidEqual(uid, mfxPluginUID{})) << "the UID is zeroed";
    }
    uid = hevcHw;
    EXPECT_EQ(ParseGuidString(nullptr, uid), MFX_ERR_UNKNOWN);
    EXPECT_TRUE(IsGuidEqual(uid, mfxPluginUID{}));
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    mfxPluginUID other = hevcHw;
    // Changing one bit of the last byte requires the comparison to reach the end of the array.
    other.Data[15] ^= 1;
    EXPECT_FALSE(IsGuidEqual(hevcHw, other));
}

TEST_F(ParamUtilsTest, FileNames) {
    EXPECT_EQ(MakeViewFileName(L"out", 0), L"out_0.yuv");
    EXPECT_EQ(MakeViewFileName(L"dir/out", 12), L"dir/out_12.yuv");
    EXPECT_EQ(MakeViewFileName(L"out", 999), L"out_999.yuv");
    // The view number is cut to its first three digits, so 1234 yields the same name as view 123.
    EXPECT_EQ(MakeViewFileName(L"out", 1234), L"out_123.yuv");
    EXPECT_EQ(MakeViewFileName(nullptr, 1), L"");

    // Both separators are recognised, and the name starts after the last one of either kind.
    EXPECT_EQ(GetFileNameFromPath(L"C:\\media\\clips/clip.yuv"), L"clip.yuv");
    EXPECT_EQ(GetFileNameFromPath(L"/tmp/clip.yuv"), L"clip.yuv");
    EXPECT_EQ(GetFileNameFromPath(L"clip.yuv"), L"clip.yuv");
    EXPECT_EQ(GetFileNameFromPath(L"dir/"), L"");

    // The second argument limits how many entries of the separator list are searched. The
    // backslash comes first and the slash second, so a limit of 1 finds only the backslash. A
    // terminator never matches, even with a limit beyond the list.
    ASSERT_NE(FindPathSeparator(L'/', 2), nullptr);
    EXPECT_EQ(*FindPathSeparator(L'/', 2), L'/');
    EXPECT_EQ(*FindPathSeparator(L'\\', 1), L'\\');
    EXPECT_EQ(FindPathSeparator(L'/', 1), nullptr);
    EXPECT_EQ(FindPathSeparator(L'a', 2), nullptr);
    EXPECT_EQ(FindPathSeparator(L'\0', 10), nullptr);
}

// The adapter number comes from the session's implementation, through the dispatcher.
class AdapterNumberTest : public QsvRuntimeTest {};

TEST_F(AdapterNumberTest, NumberOfTheSessionsAdapter) {
    struct Case {
        mfxIMPL implementation;
        // The adapter the runtime picks for MFX_IMPL_HARDWARE_ANY. It has no effect on rows that
        // name an implementation: MFX_IMPL_HARDWARE stays 0 with this set to 1, and
        // MFX_IMPL_HARDWARE3 is adapter 2, counted from zero. The VAAPI flag does not change the
        // number either.
        int anyAdapter;
        mfxU32 number;
    };
    const Case cases[] = {
        {MFX_IMPL_SOFTWARE, 1, 0},
        {MFX_IMPL_HARDWARE, 1, 0},
        {MFX_IMPL_HARDWARE_ANY, 0, 0},
        {MFX_IMPL_HARDWARE_ANY, 1, 1},
        {MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI, 1, 1},
        {MFX_IMPL_HARDWARE3, 0, 2},
        {MFX_IMPL_HARDWARE_ANY, 3, 3},
    };
    for (const Case& c : cases) {
        msrt_set_any_adapter(c.anyAdapter);
        mfxSession session = nullptr;
        // This has to stop the test on failure: with a null session GetAdapterNumber would open
        // its own and check a different path.
        ASSERT_EQ(OpenSession(c.implementation, &session), MFX_ERR_NONE);
        EXPECT_EQ(GetAdapterNumber(session), c.number) << std::hex << c.implementation << " adapter " << c.anyAdapter;
        EXPECT_EQ(MFXClose(session), MFX_ERR_NONE);
    }
}

TEST_F(AdapterNumberTest, WithoutSessionATemporaryOneIsAsked) {
    msrt_set_any_adapter(1);
    EXPECT_EQ(GetAdapterNumber(nullptr), 1u);
    // It asked for any hardware at API 1.1, and closed its session again.
    EXPECT_EQ(CallText({MSRT_INIT_EX, MSRT_CLOSE}), "MFXInitEx(0x4)=0; MFXClose=0");
    // The temporary session must not stay open after the call.
    EXPECT_EQ(msrt_counters().sessions, 0);

    // No runtime session at all: counted as software.
    msrt_reset();
    msrt_set_init_status(MFX_IMPL_HARDWARE_ANY, MFX_ERR_UNSUPPORTED);
    // The failed init is not reported to the caller: 0 is also the number of the first hardware
    // adapter.
    EXPECT_EQ(GetAdapterNumber(nullptr), 0u);
}
