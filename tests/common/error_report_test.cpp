/*
 * Checks how a line logged by the media library reaches the host: a line of error level or worse
 * is kept as the last error line, and report_error appends it to its own text. The fixture
 * installs the log callback, then empties the kept line and the recorded reports, since both would
 * otherwise carry over between tests. Tests log through av_log, then read the kept line back or
 * take the reports from ReportLog. The wide-format, GUID and UTF-8 tests call their helpers
 * directly and need no fixture.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cwchar>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "common/ErrorReport.h"
#include "common/LibraryCodec.h"
#include "platform/GuidText.h"
#include "platform/Utf8.h"
#include "platform/WideFormat.h"
#include "support/ReportLog.h"

using testsupport::ReportLog;

namespace {

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateTovimarInstance(nullptr);  // installs the log callback
        av_log_set_level(AV_LOG_QUIET);  // keep the default printer quiet; capture still runs
        ClearLastErrorLine();
        ReportLog::Clear();
    }
    // The level is global to the media library, so its default is put back for later tests.
    void TearDown() override { av_log_set_level(AV_LOG_INFO); }
};

std::wstring LastLine() {
    wchar_t line[kLastErrorLineChars];
    CopyLastErrorLine(line, kLastErrorLineChars);
    return line;
}

}  // namespace

TEST_F(ErrorReportTest, PlainFormWithoutCapturedLine) {
    report_error(ReportLog::Callback, L"Failed to swr_init", -22);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], L"Failed to swr_init (error=-22)");
}

TEST_F(ErrorReportTest, ErrorLineIsCapturedAndAppended) {
    av_log(nullptr, AV_LOG_ERROR, "Something broke: %d\n", 42);
    EXPECT_EQ(LastLine(), L"Something broke: 42\n");
    report_error(ReportLog::Callback, L"Failed to swr_init", -22);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], L"Failed to swr_init (error=-22)\r\nSomething broke: 42\n");
}

// A line that is filtered out must leave the earlier captured line in place, not clear it.
TEST_F(ErrorReportTest, OnlyErrorLevelAndWorseAreCaptured) {
    av_log(nullptr, AV_LOG_WARNING, "just a warning\n");
    av_log(nullptr, AV_LOG_INFO, "info\n");
    EXPECT_EQ(LastLine(), L"");
    av_log(nullptr, AV_LOG_FATAL, "fatal one\n");
    EXPECT_EQ(LastLine(), L"fatal one\n");
    av_log(nullptr, AV_LOG_WARNING, "later warning\n");
    EXPECT_EQ(LastLine(), L"fatal one\n");
    av_log(nullptr, AV_LOG_PANIC, "panic\n");
    EXPECT_EQ(LastLine(), L"panic\n");
}

TEST_F(ErrorReportTest, ContextPrefixIsPartOfTheLine) {
    // av_log expects a context whose first member points to an AVClass, so this one pointer is
    // enough. The prefix also holds the object's address, which varies, so the text is checked on
    // either side of it.
    static const AVClass cls = MakeAVClass("TestClass", nullptr);
    struct {
        const AVClass* c;
    } object = {&cls};
    av_log(&object, AV_LOG_ERROR, "bad thing\n");
    std::wstring line = LastLine();
    EXPECT_NE(line.find(L"[TestClass @ "), std::wstring::npos) << testsupport::Narrow(line);
    EXPECT_NE(line.find(L"] bad thing\n"), std::wstring::npos);
}

TEST_F(ErrorReportTest, NonAsciiLineSurvives) {
    // The literal is split after \xBC because a hex escape swallows each hex digit that follows,
    // and the b of "ber" is one.
    av_log(nullptr, AV_LOG_ERROR, "Datei \xC3\xBC" "ber \xE2\x82\xAC nicht gefunden\n");
    EXPECT_EQ(LastLine(), L"Datei \u00FCber \u20AC nicht gefunden\n");
    // Invalid bytes are replaced, not dropped with the whole line.
    av_log(nullptr, AV_LOG_ERROR, "bad \xFF byte\n");
    EXPECT_EQ(LastLine(), L"bad \uFFFD byte\n");
}

TEST_F(ErrorReportTest, LongReportsAreCutTo1023Characters) {
    std::wstring text(900, L'a');
    std::string longLine(500, 'b');
    av_log(nullptr, AV_LOG_ERROR, "%s", longLine.c_str());
    report_error(ReportLog::Callback, text.c_str(), -1);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 1023u);
    // 900 characters of text, 11 of " (error=-1)" and 2 of line break make 913, so 110 of the 500
    // b's fit.
    std::wstring expected = text + L" (error=-1)\r\n" + std::wstring(500, L'b');
    EXPECT_EQ(reports[0], expected.substr(0, 1023));

    // The captured line itself holds at most 2047 characters.
    std::string huge(5000, 'c');
    av_log(nullptr, AV_LOG_ERROR, "%s", huge.c_str());
    EXPECT_LE(LastLine().size(), 2047u);
}

TEST_F(ErrorReportTest, NullCallbackReportsNothing) {
    report_error(nullptr, L"ignored", 0);
    report_errorf(nullptr, 0, L"ignored %d", 1);
    report_bare(nullptr, L"ignored");
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(ErrorReportTest, FormattedAndBareForms) {
    report_errorf(ReportLog::Callback, 0, L"codec_id: %d, name: %ls", 13, L"x");
    report_bare(ReportLog::Callback, L"ImageConv: Found a bug");
    // With a line captured, the third report shows that the bare form adds neither it nor an error
    // code.
    av_log(nullptr, AV_LOG_ERROR, "line\n");
    report_bare(ReportLog::Callback, L"Failed to swr_convert");
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], L"codec_id: 13, name: x (error=0)");
    EXPECT_EQ(reports[1], L"ImageConv: Found a bug");
    EXPECT_EQ(reports[2], L"Failed to swr_convert");
}

TEST(WideFormat, CutsAndTerminates) {
    wchar_t buffer[8];
    std::wmemset(buffer, L'#', 8);
    // The size counts the terminator, so 7 of the 12 characters fit; the result is the length
    // written, not the length wanted.
    EXPECT_EQ(platform::FormatWide(buffer, 8, L"%ls-%d", L"abcdef", 12345), 7u);
    EXPECT_EQ(std::wstring(buffer), L"abcdef-");
    EXPECT_EQ(platform::FormatWide(buffer, 8, L"%d", 42), 2u);
    EXPECT_EQ(std::wstring(buffer), L"42");
    EXPECT_EQ(platform::FormatWide(buffer, 1, L"abc"), 0u);
    EXPECT_EQ(buffer[0], L'\0');
}

TEST(GuidText, UpperCaseBracedForm) {
    const GUID pcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    EXPECT_EQ(platform::GuidToString(pcm), L"{00000001-0000-0010-8000-00AA00389B71}");
    const GUID g = {0xDEADBEEF, 0xABCD, 0x0123, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(platform::GuidToString(g), L"{DEADBEEF-ABCD-0123-FEDC-BA9876543210}");
}

TEST(Utf8, RoundTripsAndReplacesBrokenSequences) {
    // One character each of 1, 2, 3 and 4 UTF-8 bytes.
    const std::wstring text = L"a\u00E9\u4E2D\U0001F600";
    EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(text.c_str()).c_str()), text);
    // Each byte of the broken sequence gives its own replacement character.
    EXPECT_EQ(platform::Utf8ToWide("\xE2\x82"), L"\uFFFD\uFFFD");  // truncated sequence
    EXPECT_EQ(platform::Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(platform::Utf8ToWide(nullptr), L"");
}
