#include "platform/WideFormat.h"

#include <cwchar>
#include <vector>

namespace platform {

size_t FormatWideV(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    if (buffer == nullptr || count == 0) return 0;
    buffer[0] = L'\0';
    if (format == nullptr) return 0;

    va_list copy;
    va_copy(copy, args);
    int n = std::vswprintf(buffer, count, format, copy);
    va_end(copy);
    if (n >= 0) return static_cast<size_t>(n);

    // glibc reports overflow (and conversion errors) as -1 without a usable
    // buffer. Format into a larger scratch area and keep what fits.
    std::vector<wchar_t> scratch;
    for (size_t size = count * 2 < 4096 ? 4096 : count * 2; size <= (size_t{1} << 22); size *= 2) {
        scratch.assign(size, L'\0');
        va_copy(copy, args);
        n = std::vswprintf(scratch.data(), size, format, copy);
        va_end(copy);
        if (n >= 0) break;
    }
    if (n < 0) {  // a conversion error rather than a length problem: deliver nothing
        buffer[0] = L'\0';
        return 0;
    }
    size_t keep = static_cast<size_t>(n) < count - 1 ? static_cast<size_t>(n) : count - 1;
    std::wmemcpy(buffer, scratch.data(), keep);
    buffer[keep] = L'\0';
    return keep;
}

size_t FormatWide(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = FormatWideV(buffer, count, format, args);
    va_end(args);
    return n;
}

}  // namespace platform
