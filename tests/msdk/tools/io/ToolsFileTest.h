// What the tests of the stand-alone tools' file readers and writers share: a fresh
// directory per test under the test output directory, files written and read back
// there, and the error text each test expects the Media SDK code to have written.
#pragma once

#include <gtest/gtest.h>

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
