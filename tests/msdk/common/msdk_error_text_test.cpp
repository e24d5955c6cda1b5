/*
 * Checks the exact text that the three return checks append to the process-wide ErrorTextStream,
 * and beside it the status names, the display connector numbers and the console printing. Small
 * helper functions hold one check each: a test calls a helper, compares the returned status and
 * then compares the whole stream text, so the stream has to be empty when a test begins. The
 * console tests look at the real bytes by pointing standard output at a file for a while, or set a
 * string that takes the text instead.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/MsdkStatus.h"
#include "platform/Console.h"
#include "support/MediaFile.h"
#include "support/ReportLog.h"

using testsupport::Narrow;

namespace {

// The stream outlives a test, and the tests compare its whole content, so one leftover line would
// break the next comparison. Emptying it afterwards also keeps other tests in the process clear of
// these lines.
class ErrorTextTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorTextStream::Empty(); }
    void TearDown() override { ErrorTextStream::Empty(); }
};

// Functions shaped like the library's callers of the three checks.
mfxStatus StatusCheck(mfxStatus sts) {
    // Only an error leaves through the check. A warning falls through to the last line, so the
    // caller gets MFX_ERR_NONE and not the warning.
    MSDK_RETURN_ON_FAILURE("CEncodingPipeline::CreateHWDevice", sts, "m_hwdev->Init");
    return MFX_ERR_NONE;
}

// The code sets the returned status only; the status named in the line does not depend on it.
mfxStatus PointerCheck(const void* pointer, mfxStatus code) {
    MSDK_RETURN_ON_NULL("CD3D11Device::Init", pointer, "m_pDXGIDev.p", code);
    return MFX_ERR_NONE;
}

mfxStatus ValueCheck(mfxU32 nPoolSize) {
    // The check fails when the two values are equal: the first is the forbidden value. Both come
    // with their spelling, from which the line builds 0==nPoolSize.
    MSDK_RETURN_ON_VALUE("CEncTaskPool::Init", 0u, "0", nPoolSize, "nPoolSize", MFX_ERR_UNDEFINED_BEHAVIOR);
    return MFX_ERR_NONE;
}

mfxStatus BoolValueCheck(bool inited) {
    MSDK_RETURN_ON_VALUE("CEncodingPipeline::Run", false, "false", inited, "m_bInited", MFX_ERR_NOT_INITIALIZED);
    return MFX_ERR_NONE;
}

}  // namespace

TEST(MfxStatusNameTest, NamesTheLibrarysTable) {
    const struct {
        // Plain numbers, cast at the call, so that values without a name in the enum can be listed
        // too.
        int value;
        const wchar_t* name;
    } cases[] = {
        {-10000, L"MFX_ERR_MORE_DATA_SUBMIT_TASK"},
        {-22, L"MFX_ERR_REALLOC_SURFACE"},
        {-21, L"MFX_ERR_GPU_HANG"},
        {-17, L"MFX_ERR_DEVICE_FAILED"},
        {-16, L"MFX_ERR_UNDEFINED_BEHAVIOR"},
        {-10, L"MFX_ERR_MORE_DATA"},
        {-4, L"MFX_ERR_MEMORY_ALLOC"},
        {-2, L"MFX_ERR_NULL_PTR"},
        {-1, L"MFX_ERR_UNKNOWN"},
        {0, L"MFX_ERR_NONE"},
        {1, L"MFX_WRN_IN_EXECUTION"},
        {2, L"MFX_WRN_DEVICE_BUSY"},
        {8, L"MFX_TASK_WORKING"},
        {9, L"MFX_TASK_BUSY"},
        {10, L"MFX_WRN_FILTER_SKIPPED"},
        {11, L"MFX_WRN_INCOMPATIBLE_AUDIO_PARAM"},
        // Not in the library's table, although newer headers name some of them.
        {12, L"[Unknown status]"},
        {-23, L"[Unknown status]"},
        {-9999, L"[Unknown status]"},
        {-10001, L"[Unknown status]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MfxStatusName(static_cast<mfxStatus>(c.value)), c.name) << c.value;

    // Every value from -22 to 11 has a name.
    for (int v = -22; v <= 11; ++v)
        EXPECT_NE(MfxStatusName(static_cast<mfxStatus>(v)), L"[Unknown status]") << v;
}

TEST_F(ErrorTextTest, StatusCheckWritesFramedLineForErrorsOnly) {
    EXPECT_EQ(StatusCheck(MFX_ERR_NONE), MFX_ERR_NONE);
    // Warnings are positive and must leave no line, even though the status is not MFX_ERR_NONE.
    EXPECT_EQ(StatusCheck(MFX_WRN_DEVICE_BUSY), MFX_ERR_NONE);
    EXPECT_EQ(StatusCheck(MFX_WRN_PARTIAL_ACCELERATION), MFX_ERR_NONE);
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    EXPECT_EQ(StatusCheck(MFX_ERR_DEVICE_FAILED), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::CreateHWDevice, "
              L"m_hwdev->Init failed\n");
}

TEST_F(ErrorTextTest, PointerCheckAlwaysNamesNullPointerStatus) {
    int object = 0;
    EXPECT_EQ(PointerCheck(&object, MFX_ERR_MEMORY_ALLOC), MFX_ERR_NONE);
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    // The two statuses differ on purpose: the caller gets the MFX_ERR_MEMORY_ALLOC it asked for,
    // while the line reports MFX_ERR_NULL_PTR(-2).
    EXPECT_EQ(PointerCheck(nullptr, MFX_ERR_MEMORY_ALLOC), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CD3D11Device::Init, m_pDXGIDev.p pointer is NULL\n");
}

TEST_F(ErrorTextTest, ValueCheckWritesBadValueAndExpression) {
    EXPECT_EQ(ValueCheck(4), MFX_ERR_NONE);
    EXPECT_EQ(BoolValueCheck(true), MFX_ERR_NONE);
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    EXPECT_EQ(ValueCheck(0), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_UNDEFINED_BEHAVIOR(-16), CEncTaskPool::Init, 0==nPoolSize error\n");

    // Lines pile up until the stream is emptied; without this the next comparison would also see
    // the nPoolSize line.
    ErrorTextStream::Empty();
    EXPECT_EQ(BoolValueCheck(false), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NOT_INITIALIZED(-8), CEncodingPipeline::Run, false==m_bInited error\n");
}

TEST_F(ErrorTextTest, UnknownStatusKeepsItsNumber) {
    // 12 has no name, so the number in parentheses is all that tells a reader which status it was.
    MSDK_APPEND_ERROR_LINE(static_cast<mfxStatus>(12), "F::G", "call failed");
    EXPECT_EQ(ErrorTextStream::Text(), L"\n[ERROR], sts=[Unknown status](12), F::G, call failed\n");
}

TEST_F(ErrorTextTest, CalleeAndCallerLinesAreSeparatedByAnEmptyLine) {
    auto caller = []() -> mfxStatus {
        // The inner check appends its line first, then this one adds the caller's. Each line
        // begins and ends with a newline, which makes the blank line between them. The callee's
        // line appears once, so the check must evaluate its status argument a single time.
        MSDK_RETURN_ON_FAILURE("CEncodingPipeline::CreateAllocator", StatusCheck(MFX_ERR_DEVICE_FAILED),
                               "CreateHWDevice");
        return MFX_ERR_NONE;
    };
    EXPECT_EQ(caller(), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::CreateHWDevice, m_hwdev->Init failed\n"
              L"\n[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::CreateAllocator, CreateHWDevice failed\n");
}

TEST_F(ErrorTextTest, ReadingKeepsTheTextAndEmptyingClearsIt) {
    StatusCheck(MFX_ERR_UNKNOWN);
    std::wstring first = ErrorTextStream::Text();
    EXPECT_FALSE(first.empty());
    // A second read gives the same text, so reading does not consume it.
    EXPECT_EQ(ErrorTextStream::Text(), first);

    ErrorTextStream::Empty();
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    StatusCheck(MFX_ERR_ABORTED);
    // Nothing of the earlier MFX_ERR_UNKNOWN line may come back after the emptying.
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_ABORTED(-12), CEncodingPipeline::CreateHWDevice, m_hwdev->Init failed\n");
}

// The whole name must match, including case: "displayport", "VGA " with its trailing space and
// "HDMI", a mere prefix of "HDMIB", get the fallback 15, as do the empty name and null.
TEST(DisplayConnectorTest, ExactNamesOnly) {
    const struct {
        const wchar_t* name;
        int32_t number;
    } cases[] = {
        {L"Unknown", 0}, {L"VGA", 1},     {L"DVII", 2},        {L"Composite", 5}, {L"9PinDIN", 9},
        {L"HDMIB", 11},  {L"eDP", 12},    {L"TV", 13},         {L"DisplayPort", 14},
        {L"displayport", 15}, {L"", 15},  {L"HDMI", 15},       {L"VGA ", 15},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayConnectorFromStr(c.name), c.number) << Narrow(c.name);
    EXPECT_EQ(DisplayConnectorFromStr(nullptr), 15);
}

// Wide console lines and narrow prints share standard output without losing text.
TEST(ConsoleTest, WideAndNarrowPrintsBothReachStdout) {
    std::string path = testsupport::OutputPath("console_mix.txt");
    // Text buffered before the switch must go to the old target and not into the file.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output, the only way back after dup2.
    int saved = dup(fileno(stdout));
    ASSERT_GE(saved, 0);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_GE(dup2(fileno(file), fileno(stdout)), 0);

    platform::ConsolePrintf(L"CreateTexture2D(%lld) failed, hr = 0x%08lx\n", 3LL, 0x887A000AUL);
    // In C, a stream first used with wide functions refuses byte output. This line between two
    // wide ones would go missing if ConsolePrintf used wide functions on stdout.
    std::printf("narrow line\n");
    // In a wide format %ls takes the wide string and %s the narrow one; the two umlauts must
    // arrive as UTF-8, two bytes each.
    platform::ConsolePrintf(L"wide %ls %s %#X\n", L"\u00e4\u00f6", "text", 0x3231564Eu);
    // Must come before the descriptor is restored, or the buffered text would land on the console
    // and the file would stay short.
    std::fflush(stdout);

    dup2(saved, fileno(stdout));
    close(saved);
    std::fclose(file);

    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(),
              "CreateTexture2D(3) failed, hr = 0x887a000a\nnarrow line\nwide \xC3\xA4\xC3\xB6 text 0X3231564E\n");
}

TEST(ConsoleTest, CaptureTakesTheTextInstead) {
    std::wstring captured;
    platform::SetConsoleCapture(&captured);
    platform::ConsolePrintf(L"D3D11 Allocator: invalid fourcc is provided (%#X), exitting\n", 0x32315659u);
    platform::ConsoleWrite(L"plain");
    // The capture points at a local string, so it has to be cleared before that string goes out of
    // scope.
    platform::SetConsoleCapture(nullptr);
    EXPECT_EQ(captured, L"D3D11 Allocator: invalid fourcc is provided (0X32315659), exitting\nplain");
}

TEST(ConsoleTest, LongLinesAreNotCut) {
    std::wstring captured;
    // The expected result is 10003 characters long: the 10000 from here, two brackets and the
    // newline. A fixed buffer of a smaller size would show as a cut line.
    std::wstring longText(10000, L'x');
    platform::SetConsoleCapture(&captured);
    platform::ConsolePrintf(L"[%ls]\n", longText.c_str());
    platform::SetConsoleCapture(nullptr);
    EXPECT_EQ(captured, L"[" + longText + L"]\n");
}
