// What the tests of the stand-alone tools' file readers and writers share: a fresh
// directory per test under the test output directory, files written and read back
// there, and the error text each test expects the Media SDK code to have written.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <mfx/mfxdefs.h>

#include "msdk/common/ErrorTextStream.h"

namespace toolstest {

using Bytes = std::vector<mfxU8>;

// One failure line of the Media SDK code, its status already named.
inline std::wstring Line(const std::wstring& status, const std::wstring& function, const std::wstring& text) {
    return L"\n[ERROR], sts=" + status + L", " + function + L", " + text + L"\n";
}

// `size` bytes that differ for every seed.
inline Bytes Pattern(size_t size, int seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<mfxU8>((i * 7 + static_cast<size_t>(seed) * 13) % 251);
    return bytes;
}

// File names' bytes as a command line may give them, UTF-8 or not, each of which has
// to reach the file system unchanged.
struct NameBytes {
    const char* what;
    std::string bytes;
};
inline std::vector<NameBytes> NamesOfAnyBytes() {
    return {
        {"valid UTF-8 of 2, 3 and 4 bytes", "clip-\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {"a lone continuation byte 0x80", "in\x80"},
        {"a lone byte 0xFF", "in\xff"},
        {"a byte 0xFE and a stray continuation byte", "\xfe\xbf-in"},
        {"a 2-byte sequence cut short by the end", "in\xc3"},
        {"a 3-byte sequence cut short", "\xe2\x82-in"},
        {"a 4-byte sequence cut short", "\xf0\x9f\x98-in"},
        {"a sequence broken by a new one", "\xe4\xb8\xc3\xa9"},
        {"an encoded high surrogate", "in\xed\xa0\x80"},
        {"an encoded low surrogate of the escapes' own range", "in\xed\xb3\xbf"},
        {"an overlong slash", "in\xc0\xaf"},
        {"an overlong 3-byte form", "in\xe0\x80\xaf"},
        {"an overlong 4-byte form", "in\xf0\x80\x80\xaf"},
        {"a value beyond U+10FFFF", "in\xf4\x90\x80\x80"},
        {"valid and invalid mixed", "a\xff\xc3\xa9\xed\xa0\x80\xf0\x9f\x98\x80"},
    };
}

// The names in `dir`, as the file system has them.
inline std::vector<std::string> NamesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The readable form of a byte string for failure messages.
inline std::string Escaped(const std::string& bytes) {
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

class ToolsFileTest : public ::testing::Test {
protected:
    // `area` names the directory of the test program's tests.
    explicit ToolsFileTest(std::string area) : area_(std::move(area)) {}

    void SetUp() override {
        dir_ = std::filesystem::path(TOVIMAR_TEST_OUTPUT_DIR) / area_ /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ErrorTextStream::Empty();
    }
    void TearDown() override {
        EXPECT_EQ(ErrorTextStream::Text(), expectedText_);
        ErrorTextStream::Empty();
    }

    std::wstring Path(const std::string& leaf) const { return (dir_ / leaf).wstring(); }
    std::wstring WriteFile(const std::string& leaf, const Bytes& bytes) const {
        std::ofstream out(dir_ / leaf, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Path(leaf);
    }
    Bytes Contents(const std::string& leaf) const { return ContentsOf(dir_ / leaf); }
    static Bytes ContentsOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    std::wstring expectedText_;  // the error text the test leaves

private:
    std::string area_;
};

}  // namespace toolstest
