// Readers of the stand-alone encoder's option values, codec names and codec classes.
#include <gtest/gtest.h>

#include <string>

#include "msdk/tools/cli/OptionReaders.h"

namespace {

// Tables of inputs and expected results for the functions that turn option text into numbers,
// strings and codec codes. Numeric cases go through CheckNumbers, which presets the output so that
// a value left unwritten shows up. Status and stored value are checked separately because a
// refused number may still have been stored. The last two tests cover the lookup of codec names
// and the predicates that sort the resulting codes.
template <class T>
struct NumberCase {
    const wchar_t* text;
    T stored;
    mfxStatus status;
};

// T has to be named at the call, since it cannot be deduced from nested braces.
template <class T>
void CheckNumbers(std::initializer_list<NumberCase<T>> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::wstring(c.text) << '"');
        // No table expects 77, so a reader that leaves the output alone fails the check on the
        // stored value.
        T out = static_cast<T>(77);
        EXPECT_EQ(StrToNumber(c.text, out), c.status);
        EXPECT_EQ(out, c.stored);
    }
}

}  // namespace

TEST(StrToNumberTest, IntegersSaturateAtSigned32BitsThenAreCutToTheField) {
    // The value is first held to the signed 32-bit range, then its low 16 bits are kept: 70000 -
    // 65536 = 4464, and -5 becomes 65536 - 5 = 65531. Reading is decimal, so "0x10" stops at the x
    // with 0. Leading spaces are skipped, trailing ones refused, and empty text counts as 0.
    CheckNumbers<mfxU16>({
        {L"640", 640, MFX_ERR_NONE},
        {L"-5", 65531, MFX_ERR_NONE},
        {L"70000", 4464, MFX_ERR_NONE},
        {L"64x", 64, MFX_ERR_UNKNOWN},  // stored before the rest is refused
        {L"", 0, MFX_ERR_NONE},
        {L"  12", 12, MFX_ERR_NONE},
        {L"12 ", 12, MFX_ERR_UNKNOWN},
        {L"+7", 7, MFX_ERR_NONE},
        {L"0x10", 0, MFX_ERR_UNKNOWN},
        {L"abc", 0, MFX_ERR_UNKNOWN},
        {L"99999999999", 65535, MFX_ERR_NONE},  // 2147483647
        {L"-99999999999", 0, MFX_ERR_NONE},     // -2147483648
    });
    // Only the low 8 bits remain and the loss is not reported: 436 - 256 = 180.
    CheckNumbers<mfxU8>({
        {L"436", 180, MFX_ERR_NONE},
        {L"255", 255, MFX_ERR_NONE},
        {L"256", 0, MFX_ERR_NONE},
        {L"-1", 255, MFX_ERR_NONE},
    });
    // The signed limit holds for unsigned fields too, so 4294967295 ends at 2147483647, while "-1"
    // wraps to the largest value.
    CheckNumbers<mfxU32>({
        {L"-1", 4294967295u, MFX_ERR_NONE},
        {L"2147483647", 2147483647u, MFX_ERR_NONE},
        {L"4294967295", 2147483647u, MFX_ERR_NONE},
        {L"-2147483649", 2147483648u, MFX_ERR_NONE},
        {L"10s", 10, MFX_ERR_UNKNOWN},
    });
}

TEST(StrToNumberTest, FloatingPointValuesAreStoredInAnyCase) {
    CheckNumbers<mfxF64>({
        {L"29.97", 29.97, MFX_ERR_NONE},
        {L"0", 0.0, MFX_ERR_NONE},
        {L"1e3", 1000.0, MFX_ERR_NONE},
        {L"-2.5", -2.5, MFX_ERR_NONE},
        {L"30fps", 30.0, MFX_ERR_UNKNOWN},
        {L"", 0.0, MFX_ERR_NONE},
    });
    // The expected value is the double rounded to float, and the comparison is exact. 12.5 has an
    // exact float form.
    CheckNumbers<mfxF32>({
        {L"29.97", static_cast<mfxF32>(29.97), MFX_ERR_NONE},
        {L"12.5x", 12.5f, MFX_ERR_UNKNOWN},
    });
}

TEST(StrToNumberTest, CheckedFormStoresOnlyAWhollyReadValue) {
    // The tag argument selects the strict form: "12x" leaves the 9 in place, where the plain form
    // would store 12. Negative text still wraps, -2 to 4294967294.
    mfxU32 out = 9;
    EXPECT_EQ(StrToNumber(L"12x", out, StoreOnlyWhenWhole{}), MFX_ERR_UNKNOWN);
    EXPECT_EQ(out, 9u);
    EXPECT_EQ(StrToNumber(L"-2", out, StoreOnlyWhenWhole{}), MFX_ERR_NONE);
    EXPECT_EQ(out, 4294967294u);
}

TEST(StrToNumberTest, TextIsCopiedWhenItFits) {
    // The length counts the terminator, so the longest text that fits has one character less.
    wchar_t out[kOptionTextLength];
    std::wstring longest(kOptionTextLength - 1, L'\u00e9');
    EXPECT_EQ(StrToNumber(longest.c_str(), out), MFX_ERR_NONE);
    EXPECT_EQ(std::wstring(out), longest);

    std::wstring tooLong(kOptionTextLength, L'a');
    EXPECT_EQ(StrToNumber(tooLong.c_str(), out), MFX_ERR_UNKNOWN);
    // The buffer held the longest text before this call, so a refused text empties it instead of
    // leaving the old content.
    EXPECT_EQ(std::wstring(out), L"");
    EXPECT_EQ(StrToNumber(L"", out), MFX_ERR_NONE);
    EXPECT_EQ(std::wstring(out), L"");
}

TEST(StrToNumberTest, NullTextFailsAndStoresNothing) {
    // Null is the one failure here that keeps the old value in the plain form; "abc" stores 0.
    mfxU16 u16 = 5;
    mfxF64 f64 = 5;
    EXPECT_EQ(StrToNumber(nullptr, u16), MFX_ERR_UNKNOWN);
    EXPECT_EQ(StrToNumber(nullptr, f64), MFX_ERR_UNKNOWN);
    EXPECT_EQ(u16, 5);
    EXPECT_EQ(f64, 5.0);
}

TEST(StrToCodecFourCCTest, NamesMatchWholeAndCaseSensitively) {
    struct Case {
        const wchar_t* name;
        mfxStatus status;
        mfxU32 fourcc;
    };
    for (Case c : {Case{L"mpeg2", MFX_ERR_NONE, 0x3247504D}, Case{L"h264", MFX_ERR_NONE, 0x20435641},
                   Case{L"h265", MFX_ERR_NONE, 0x43564548}, Case{L"vc1", MFX_ERR_NONE, 0x20314356},
                   Case{L"mvc", MFX_ERR_NONE, 0x2043564D}, Case{L"jpeg", MFX_ERR_NONE, 0x4745504A},
                   Case{L"vp8", MFX_ERR_NONE, 0x20385056}, Case{L"vp9", MFX_ERR_NONE, 0x20395056},
                   Case{L"capture", MFX_ERR_NONE, 0x54504143}, Case{L"H264", MFX_ERR_UNSUPPORTED, 0},
                   Case{L"h264 ", MFX_ERR_UNSUPPORTED, 0}, Case{L"h26", MFX_ERR_UNSUPPORTED, 0},
                   Case{L"", MFX_ERR_UNSUPPORTED, 0}, Case{nullptr, MFX_ERR_NULL_PTR, 0}}) {
        // A std::wstring must not be built from a null pointer, hence the substitute text.
        SCOPED_TRACE(c.name ? std::wstring(c.name) : L"(null)");
        // The preset value shows that each failure, a null name included, writes 0.
        mfxU32 out = 0xDEADBEEF;
        EXPECT_EQ(StrToCodecFourCC(c.name, out), c.status);
        EXPECT_EQ(out, c.fourcc);
    }
}

TEST(CodecPredicateTest, ClassesOfTheKnownCodecs) {
    struct Case {
        mfxU32 fourcc;
        bool known, encodable, exceptMvcJpeg;
    };
    // NV12 is a pixel format, and 0 is what StrToCodecFourCC stores on failure. Both are false in
    // the last column as well, so IsCodecExceptMvcJpeg also requires a known codec.
    for (Case c : {Case{kFourCCMpeg2, true, true, true}, Case{kFourCCAvc, true, true, true},
                   Case{kFourCCHevc, true, true, true}, Case{kFourCCVc1, true, false, true},
                   Case{kFourCCMvc, true, true, false}, Case{kFourCCJpeg, true, true, false},
                   Case{kFourCCVp8, true, true, true}, Case{kFourCCVp9, true, false, true},
                   Case{kFourCCCapture, true, false, true}, Case{MFX_FOURCC_NV12, false, false, false},
                   Case{0, false, false, false}}) {
        SCOPED_TRACE(c.fourcc);
        EXPECT_EQ(IsKnownCodecFourCC(c.fourcc), c.known);
        EXPECT_EQ(IsEncodableCodecFourCC(c.fourcc), c.encodable);
        EXPECT_EQ(IsCodecExceptMvcJpeg(c.fourcc), c.exceptMvcJpeg);
    }
}
