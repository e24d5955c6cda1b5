// Reporting failures to the host, and keeping the media library's newest error line.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "TovimarCallbacks.h"

using TovimarInterface::ErrorCallback;

constexpr size_t kReportChars = 1024;
constexpr size_t kLastErrorLineChars = 2048;

// "%ls (error=%d)" or, once the media library has logged an error line,
// "%ls (error=%d)\r\n<line>"; cut to 1023 characters. Nothing happens for a NULL callback.
void report_error(ErrorCallback callback, const wchar_t* text, int code);

// Formats `format` into 1024 wide characters first (cut and terminated), then reports
// it as report_error does.
void report_errorf(ErrorCallback callback, int code, const wchar_t* format, ...);

// Hands `text` to the callback as it stands, without code or captured line.
void report_bare(ErrorCallback callback, const wchar_t* text);

// The process-wide captured line (g_LastErrorLine).
void ClearLastErrorLine();
// Copies the captured line into `out` (count wide characters, terminated); returns its length.
size_t CopyLastErrorLine(wchar_t* out, size_t count);
bool HasLastErrorLine();

// Installed with av_log_set_callback by the encoder instance.
void log_callback(void* context, int level, const char* format, va_list arguments);
