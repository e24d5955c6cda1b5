// Console output of the Media SDK code (allocators, devices, pipelines, tools).
//
// glibc fixes a stdio stream's orientation at its first use, after which prints of
// the other kind are lost. Every console line of that code therefore goes through
// these functions, which format wide text and write it to standard output as UTF-8
// bytes, so stdout stays byte-oriented for everyone else in the process.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace platform {

// Formats `format` (glibc conventions: "%ls" takes a wide string, "%s" a narrow one)
// and writes the whole text to standard output, flushed. Nothing is cut.
void ConsolePrintf(const wchar_t* format, ...);
void ConsolePrintV(const wchar_t* format, va_list args);

// Writes `text` to standard output as it stands.
void ConsoleWrite(std::wstring_view text);

// Test hook: while `sink` is set, console text is appended to it instead of being
// written to standard output. Pass nullptr to restore normal output.
void SetConsoleCapture(std::wstring* sink);

}  // namespace platform
