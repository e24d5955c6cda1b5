#include "platform/Utf8.h"

#include <cstring>
#include <cwchar>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Undecodable byte 0xXY (0x80 to 0xFF) of a file name: U+DCXY.
constexpr char32_t kEscapeBase = 0xDC00;
constexpr char32_t kFirstEscape = 0xDC80, kLastEscape = 0xDCFF;

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Length of the strict UTF-8 sequence at s[0] (1 to 4) with its value in *cp, or 0
// when s[0] starts none: a stray continuation byte, a sequence cut short or broken by
// a byte that does not continue it, an overlong form, an encoded surrogate or a value
// beyond U+10FFFF.
size_t DecodeOne(const unsigned char* s, size_t available, char32_t* cp) {
    const unsigned c = s[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t extra;
    char32_t value, min;
    if ((c & 0xE0) == 0xC0) { extra = 1; value = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07; min = 0x10000; }
    else return 0;
    if (extra >= available) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned cc = s[k];
        if ((cc & 0xC0) != 0x80) return 0;
        value = (value << 6) | (cc & 0x3F);
    }
    if (value < min || value > 0x10FFFF || IsSurrogate(value)) return 0;
    *cp = value;
    return extra + 1;
}

// Decodes UTF-8; each byte that starts no valid sequence becomes what `undecodable`
// makes of it, and decoding resumes at the next byte.
template <typename Undecodable>
std::wstring Decode(const char* text, size_t length, Undecodable undecodable) {
    std::wstring out;
    if (text == nullptr) return out;
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        char32_t cp = 0;
        const size_t used = DecodeOne(s + i, length - i, &cp);
        if (used == 0) {
            out.push_back(static_cast<wchar_t>(undecodable(s[i])));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(cp));
            i += used;
        }
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsScalar(char32_t cp) { return cp <= 0x10FFFF && !IsSurrogate(cp); }

bool IsEscape(char32_t cp) { return cp >= kFirstEscape && cp <= kLastEscape; }

}  // namespace

std::wstring Utf8ToWide(const char* text) {
    return text ? Utf8ToWide(text, std::strlen(text)) : std::wstring();
}

std::wstring Utf8ToWide(const char* text, size_t length) {
    return Decode(text, length, [](unsigned char) { return kReplacement; });
}

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text; ++text) {
        const auto cp = static_cast<char32_t>(*text);
        AppendUtf8(out, IsScalar(cp) ? cp : kReplacement);
    }
    return out;
}

std::wstring FileNameToWide(const char* name) {
    return name ? FileNameToWide(name, std::strlen(name)) : std::wstring();
}

std::wstring FileNameToWide(const char* name, size_t length) {
    // Only bytes of 0x80 and above can be undecodable: the escapes stay in U+DC80..DCFF.
    return Decode(name, length, [](unsigned char byte) { return kEscapeBase + byte; });
}

bool HasFileNameForm(const wchar_t* name) {
    if (name == nullptr) return false;
    for (; *name; ++name) {
        const auto cp = static_cast<char32_t>(*name);
        if (!IsScalar(cp) && !IsEscape(cp)) return false;
    }
    return true;
}

std::string WideToFileName(const wchar_t* name) {
    std::string out;
    if (!HasFileNameForm(name)) return out;
    for (; *name; ++name) {
        const auto cp = static_cast<char32_t>(*name);
        if (IsEscape(cp))
            out.push_back(static_cast<char>(cp - kEscapeBase));
        else
            AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace platform
