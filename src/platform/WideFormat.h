#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

// Bounded wide formatting with the truncating behaviour the library relies on:
// output that does not fit is cut to count - 1 characters and always terminated.
// Returns the number of characters stored (without the terminator).
// Format conventions are glibc's: "%ls" takes a wide string, "%s" a narrow one
// (narrow strings are converted under the C locale, so pass non-ASCII text as wide).
size_t FormatWide(wchar_t* buffer, size_t count, const wchar_t* format, ...);
size_t FormatWideV(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);

}  // namespace platform
