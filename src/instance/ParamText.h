#pragma once

#include <cstring>
#include <string>

// Text of a fixed-width character field of the host's record: up to the first NUL,
// never past the field, also when the host left it unterminated.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    const void* end = std::memchr(field, '\0', N);
    size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - field) : N;
    return std::string(field, length);
}
