/*
 * Builds ffmpeg command lines that make or convert raw pictures, runs them through the shell, and
 * helps to read and measure the results. A failed command or an unknown pixel format is recorded
 * as a test failure on the spot, and the caller also gets false or 0.
 */
#include "support/RawVideo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

bool Run(const std::string& command) {
    const int result = std::system(command.c_str());
    EXPECT_EQ(result, 0) << command;
    return result == 0;
}

// Single quotes keep spaces and dollar signs from the shell. The path itself must not contain a
// single quote.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

bool MakeRawVideo(const std::string& path, int width, int height, int frames, const std::string& pixelFormat) {
    return Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
               std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " + pixelFormat +
               " -f rawvideo " + Quoted(path));
}

bool ConvertRawVideo(const std::string& from, const std::string& fromFormat, int width, int height,
                     const std::string& to, const std::string& toFormat, const std::string& filter) {
    return Run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + fromFormat + " -s " + std::to_string(width) + "x" +
               std::to_string(height) + " -i " + Quoted(from) + (filter.empty() ? "" : " -vf " + filter) +
               " -pix_fmt " + toFormat + " -f rawvideo " + Quoted(to));
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t RawFrameSize(const std::string& pixelFormat, int width, int height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    // 4:2:0 at 8 bits has one and a half bytes per pixel: 176x144 gives 25344 * 3 / 2 = 38016.
    // p010le doubles that.
    if (pixelFormat == "yuv420p" || pixelFormat == "nv12") return pixels * 3 / 2;
    if (pixelFormat == "p010le") return pixels * 3;
    if (pixelFormat == "yuyv422") return pixels * 2;
    if (pixelFormat == "bgra") return pixels * 4;
    ADD_FAILURE() << "no size known for " << pixelFormat;
    return 0;
}

}  // namespace testsupport
