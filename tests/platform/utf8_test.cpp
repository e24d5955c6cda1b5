// Wide text and UTF-8: text for people and hosts (invalid input shown as U+FFFD) and
// file names (any bytes carried through wide text and back unchanged).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Utf8.h"

namespace {

// The readable form of a byte string for failure messages.
std::string Escaped(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        }
    }
    return out;
}

}  // namespace

TEST(FileNameText, ByteStringsGoThroughWideTextUnchanged) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring wide;  // what FileNameToWide makes of them
    };
    const Case cases[] = {
        {"empty", "", L""},
        {"ASCII", "clip-01.yuv", L"clip-01.yuv"},
        {"a byte that starts nothing", "in\xff.yuv", std::wstring(L"in") + wchar_t(0xDCFF) + L".yuv"},
        {"0xFE and a stray continuation byte", "\xfe\x80", {wchar_t(0xDCFE), wchar_t(0xDC80)}},
        {"a 2-byte sequence cut short at the end", "a\xc3", {L'a', wchar_t(0xDCC3)}},
        {"a 3-byte sequence cut short", "\xe2\x82z", {wchar_t(0xDCE2), wchar_t(0xDC82), L'z'}},
        {"a 4-byte sequence cut short", "\xf0\x9f\x98", {wchar_t(0xDCF0), wchar_t(0xDC9F), wchar_t(0xDC98)}},
        {"a sequence broken by a new one", "\xe4\xb8\xc3\xa9", {wchar_t(0xDCE4), wchar_t(0xDCB8), L'\u00e9'}},
        {"an overlong slash", "\xc0\xaf", {wchar_t(0xDCC0), wchar_t(0xDCAF)}},
        {"an overlong 2-byte character", "\xc1\xbf", {wchar_t(0xDCC1), wchar_t(0xDCBF)}},
        {"an overlong 3-byte form", "\xe0\x80\xaf", {wchar_t(0xDCE0), wchar_t(0xDC80), wchar_t(0xDCAF)}},
        {"an overlong 4-byte form", "\xf0\x80\x80\xaf",
         {wchar_t(0xDCF0), wchar_t(0xDC80), wchar_t(0xDC80), wchar_t(0xDCAF)}},
        {"a high surrogate encoded", "\xed\xa0\x80", {wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80)}},
        {"an escape's own surrogate encoded", "\xed\xb3\xbf", {wchar_t(0xDCED), wchar_t(0xDCB3), wchar_t(0xDCBF)}},
        {"a value beyond U+10FFFF", "\xf4\x90\x80\x80",
         {wchar_t(0xDCF4), wchar_t(0xDC90), wchar_t(0xDC80), wchar_t(0xDC80)}},
        {"a 5-byte form", "\xf8\x88\x80\x80\x80",
         {wchar_t(0xDCF8), wchar_t(0xDC88), wchar_t(0xDC80), wchar_t(0xDC80), wchar_t(0xDC80)}},
        {"valid 2- and 3-byte characters", "\xc3\xa9\xe4\xb8\xad", L"\u00e9\u4e2d"},
        {"valid 4-byte characters, the last one included", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", L"\U0001F600\U0010FFFF"},
        {"U+FFFD itself", "\xef\xbf\xbd", L"\uFFFD"},
        {"valid and invalid mixed", "a\xff\xc3\xa9\xed\xa0\x80\xf0\x9f\x98\x80",
         {L'a', wchar_t(0xDCFF), L'\u00e9', wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80), L'\U0001F600'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + Escaped(c.bytes));
        const std::wstring wide = platform::FileNameToWide(c.bytes.c_str());
        EXPECT_EQ(wide, c.wide);
        EXPECT_TRUE(platform::HasFileNameForm(wide.c_str()));
        EXPECT_EQ(Escaped(platform::WideToFileName(wide.c_str())), Escaped(c.bytes));
        // As text the name reads as the host's text of the same bytes: U+FFFD for each
        // byte that is no UTF-8.
        EXPECT_EQ(Escaped(platform::WideToUtf8(wide.c_str())),
                  Escaped(platform::WideToUtf8(platform::Utf8ToWide(c.bytes.c_str()).c_str())));
    }
}

TEST(FileNameText, EveryShortByteStringComesBackUnchanged) {
    // Every string of one and two bytes, and many longer ones (a fixed sequence of
    // pseudo-random bytes, weighted towards those that start and continue sequences).
    std::vector<std::string> strings;
    for (int a = 1; a < 256; ++a) {
        strings.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 1; b < 256; ++b) strings.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    const unsigned char kWeighted[] = {'a', 0x7F, 0x80, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    uint32_t state = 12345;
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        const int length = 3 + n % 6;
        for (int i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            const uint32_t pick = state >> 24;
            s += static_cast<char>(pick < 128 ? kWeighted[pick % sizeof kWeighted] : (pick == 0 ? 1 : pick));
        }
        strings.push_back(s);
    }
    for (const std::string& s : strings) {
        const std::wstring wide = platform::FileNameToWide(s.c_str());
        for (wchar_t c : wide) {
            ASSERT_FALSE(c >= 0xD800 && c <= 0xDFFF && (c < 0xDC80 || c > 0xDCFF)) << Escaped(s) << ": only escapes";
        }
        ASSERT_EQ(platform::WideToFileName(wide.c_str()), s) << Escaped(s);
        // Bytes that are valid UTF-8 are that text.
        const std::wstring text = platform::Utf8ToWide(s.c_str());
        if (text.find(L'\uFFFD') == std::wstring::npos) {
            ASSERT_EQ(wide, text) << Escaped(s);
        }
    }
}

TEST(FileNameText, WideNamesWithoutBytesAndTextOfAnyWideValue) {
    struct Case {
        const char* what;
        std::wstring wide;
        bool hasName;
        std::string name;  // WideToFileName
        std::string text;  // WideToUtf8
    };
    const Case cases[] = {
        {"escapes", {wchar_t(0xDC80), wchar_t(0xDCFF)}, true, "\x80\xff", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a high surrogate", {L'a', wchar_t(0xD800)}, false, "", "a\xef\xbf\xbd"},
        {"a low surrogate below the escapes", {wchar_t(0xDC7F)}, false, "", "\xef\xbf\xbd"},
        {"a low surrogate above the escapes", {wchar_t(0xDD00), L'z'}, false, "", "\xef\xbf\xbdz"},
        {"a value beyond U+10FFFF", {wchar_t(0x110000)}, false, "", "\xef\xbf\xbd"},
        {"a negative value", {wchar_t(-1)}, false, "", "\xef\xbf\xbd"},
        {"the last scalar", L"\U0010FFFF", true, "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::HasFileNameForm(c.wide.c_str()), c.hasName);
        EXPECT_EQ(Escaped(platform::WideToFileName(c.wide.c_str())), Escaped(c.name));
        EXPECT_EQ(Escaped(platform::WideToUtf8(c.wide.c_str())), Escaped(c.text));
    }
    EXPECT_EQ(platform::FileNameToWide(nullptr), L"");
    EXPECT_EQ(platform::WideToFileName(nullptr), "");
    EXPECT_FALSE(platform::HasFileNameForm(nullptr));
    EXPECT_EQ(platform::WideToUtf8(nullptr), "");
}
