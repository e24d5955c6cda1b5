// Raw picture files made and converted by the ffmpeg command, for tests that feed the
// Media SDK code from files and compare what comes out with what ffmpeg makes of the
// same pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// `frames` frames of ffmpeg's moving test pattern (testsrc2) of width x height in the
// raw pixel format `pixelFormat` ("yuv420p", "nv12", "bgra", "p010le", "yuyv422"),
// written to `path`. False (with a test failure) when the command fails.
bool MakeRawVideo(const std::string& path, int width, int height, int frames, const std::string& pixelFormat);
// The raw frames of `from` (width x height, `fromFormat`) through ffmpeg's filter
// `filter` (none when empty; "scale=176:144", "crop=..."), written as `toFormat` to `to`.
bool ConvertRawVideo(const std::string& from, const std::string& fromFormat, int width, int height,
                     const std::string& to, const std::string& toFormat, const std::string& filter = "");
// The bytes of a file (empty when it cannot be read).
std::vector<uint8_t> FileBytes(const std::string& path);
// Bytes of one width x height frame in a raw pixel format of the list above.
size_t RawFrameSize(const std::string& pixelFormat, int width, int height);

}  // namespace testsupport
