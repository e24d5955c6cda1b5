#pragma once

#include <string>

namespace platform {

// Text: UTF-8 for people and hosts to read.
//
// Decodes UTF-8 into wide characters. A byte that does not start a valid sequence
// becomes U+FFFD and decoding resumes at the next byte, so no line is dropped.
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const char* text, size_t length);

// Encodes wide text as valid UTF-8 (console lines, narrow logs). A value that is no
// Unicode scalar (a lone surrogate, or one beyond U+10FFFF) becomes U+FFFD: it is
// shown, never turned into a stray byte.
std::string WideToUtf8(const wchar_t* text);

// File names: any bytes, carried through wide text without loss.
//
// A name is decoded as UTF-8 wherever it is valid; every other byte 0xXY (0x80 and
// above: the bytes of a truncated or overlong sequence, of an encoded surrogate or of
// a value beyond U+10FFFF) becomes the lone surrogate U+DCXY. WideToFileName turns
// those surrogates back into their bytes, so that
//     WideToFileName(FileNameToWide(bytes)) == bytes
// for every byte string without a zero byte, and valid UTF-8 comes through as text.
std::wstring FileNameToWide(const char* name);
std::wstring FileNameToWide(const char* name, size_t length);

// The bytes of a wide file name: U+DC80 to U+DCFF as the byte each stands for, Unicode
// scalars as UTF-8. A name holding any other value (another lone surrogate, or one
// beyond U+10FFFF), which no decoded name holds, has no bytes: the result is empty,
// which no file has as its name.
std::string WideToFileName(const wchar_t* name);

// True when the name has bytes (see WideToFileName).
bool HasFileNameForm(const wchar_t* name);

}  // namespace platform
