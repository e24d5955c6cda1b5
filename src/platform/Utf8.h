#pragma once

#include <string>

namespace platform {

// Decodes UTF-8 into wide characters. A byte that does not start a valid sequence
// becomes U+FFFD and decoding resumes at the next byte, so no line is dropped.
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const char* text, size_t length);

// Encodes wide text as UTF-8 (for file names and narrow logs).
std::string WideToUtf8(const wchar_t* text);

}  // namespace platform
