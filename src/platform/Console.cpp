#include "platform/Console.h"

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/Utf8.h"

namespace platform {

namespace {

std::mutex g_consoleMutex;
std::wstring* g_consoleCapture = nullptr;

// Formats without a length limit. glibc's vswprintf gives -1 both when the buffer is
// too small and on a conversion error; the buffer is zero-filled first so that what
// was produced before a conversion error is still terminated and kept.
std::wstring FormatAll(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buffer;
    for (size_t size = 256; size <= (size_t{1} << 24); size *= 2) {
        buffer.assign(size, L'\0');
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), size, format, copy);
        va_end(copy);
        if (n >= 0) return std::wstring(buffer.data(), static_cast<size_t>(n));
    }
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

}  // namespace

void ConsoleWrite(std::wstring_view text) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    if (g_consoleCapture != nullptr) {
        g_consoleCapture->append(text);
        return;
    }
    std::wstring owned(text);
    if (std::fwide(stdout, 0) > 0) {
        // Someone else in the process made stdout wide already: stay with it.
        std::fputws(owned.c_str(), stdout);
    } else {
        std::string bytes = WideToUtf8(owned.c_str());
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    std::fflush(stdout);
}

void ConsolePrintV(const wchar_t* format, va_list args) {
    if (format == nullptr) return;
    ConsoleWrite(FormatAll(format, args));
}

void ConsolePrintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    ConsolePrintV(format, args);
    va_end(args);
}

void SetConsoleCapture(std::wstring* sink) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_consoleCapture = sink;
}

}  // namespace platform
