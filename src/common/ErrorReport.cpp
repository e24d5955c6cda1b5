/*
 * Turns failures into text for the host's error callback. The log callback keeps the latest FFmpeg
 * error line in one shared buffer, and report_error puts a copy of it beneath the caller's text
 * and code. The lock is released before the host is called, so a callback that logs again does not
 * deadlock. A kept line stays until a newer one replaces it or it is cleared.
 */
#include "common/ErrorReport.h"

#include <cwchar>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/Utf8.h"
#include "platform/WideFormat.h"

namespace {

// Both guarded by g_lineLock: the log may be written from codec worker threads
// while a host thread copies the line into a report.
wchar_t g_LastErrorLine[kLastErrorLineChars];
int g_printPrefix = 1;
std::mutex g_lineLock;

}  // namespace

void ClearLastErrorLine() {
    std::lock_guard<std::mutex> lock(g_lineLock);
    std::wmemset(g_LastErrorLine, L'\0', kLastErrorLineChars);
}

// Cuts the line to fit and always terminates it: "abcdef" with count 4 gives "abc" and returns 3.
size_t CopyLastErrorLine(wchar_t* out, size_t count) {
    if (out == nullptr || count == 0) return 0;
    std::lock_guard<std::mutex> lock(g_lineLock);
    size_t n = std::wcslen(g_LastErrorLine);
    if (n > count - 1) n = count - 1;
    std::wmemcpy(out, g_LastErrorLine, n);
    out[n] = L'\0';
    return n;
}

bool HasLastErrorLine() {
    std::lock_guard<std::mutex> lock(g_lineLock);
    return g_LastErrorLine[0] != L'\0';
}

void report_error(ErrorCallback callback, const wchar_t* text, int code) {
    if (callback == nullptr) return;
    wchar_t line[kLastErrorLineChars];
    CopyLastErrorLine(line, kLastErrorLineChars);
    wchar_t buffer[kReportChars];
    if (line[0] == L'\0')
        platform::FormatWide(buffer, kReportChars, L"%ls (error=%d)", text ? text : L"", code);
    else
        platform::FormatWide(buffer, kReportChars, L"%ls (error=%d)\r\n%ls", text ? text : L"", code, line);
    callback(buffer);
}

void report_errorf(ErrorCallback callback, int code, const wchar_t* format, ...) {
    if (callback == nullptr) return;
    wchar_t text[kReportChars];
    va_list args;
    va_start(args, format);
    platform::FormatWideV(text, kReportChars, format, args);
    va_end(args);
    report_error(callback, text, code);
}

void report_bare(ErrorCallback callback, const wchar_t* text) {
    if (callback == nullptr) return;
    callback(text ? text : L"");
}

void log_callback(void* context, int level, const char* format, va_list arguments) {
    va_list copy;
    // The default callback uses up its argument list, so the second formatting needs its own copy.
    va_copy(copy, arguments);
    av_log_default_callback(context, level, format, arguments);
    char narrow[1024];
    {
        // The prefix flag is carried from line to line by the formatter.
        std::lock_guard<std::mutex> lock(g_lineLock);
        av_log_format_line(context, level, format, copy, narrow, sizeof narrow, &g_printPrefix);
    }
    va_end(copy);
    // FFmpeg's levels grow as severity falls, so this drops warnings and below. It comes after the
    // formatting so that the prefix flag follows every line.
    if (level > AV_LOG_ERROR) return;

    std::wstring wide = platform::Utf8ToWide(narrow);
    std::lock_guard<std::mutex> lock(g_lineLock);
    size_t n = wide.size() < kLastErrorLineChars - 1 ? wide.size() : kLastErrorLineChars - 1;
    std::wmemcpy(g_LastErrorLine, wide.data(), n);
    g_LastErrorLine[n] = L'\0';
}
