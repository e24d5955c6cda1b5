// Open-parameter blocks, test pictures and tones for the recording tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ITovimar.h"
#include "TovimarOpenParams.h"

namespace testsupport {

// A block for a file with the given host codecs. Video 160x120 at 25 fps, quality 4,
// key frames every 2 s; audio (when enabled) 44100 Hz 128 kbit/s fed as 16-bit stereo
// interleaved PCM at 44100 Hz.
inline TovimarInterface::TovimarOpenParams MakeParams(int videoCodec, int audioCodec, bool audio) {
    TovimarInterface::TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.srcWidth = p.dstWidth = 160;
    p.srcHeight = p.dstHeight = 120;
    p.frameRate = 25;
    p.videoQuality = 4;
    p.keyFrameSeconds = 2;
    p.videoCodecId = videoCodec;
    p.audioCodecId = audioCodec;
    p.audioEnabled = audio ? 1 : 0;
    p.audioInputMode = 1;
    p.inputFormat.wFormatTag = WAVE_FORMAT_PCM;
    p.inputFormat.nChannels = 2;
    p.inputFormat.nSamplesPerSec = 44100;
    p.inputFormat.wBitsPerSample = 16;
    p.inputFormat.nBlockAlign = 4;
    p.inputFormat.nAvgBytesPerSec = 44100 * 4;
    p.audioBitrateKbps = 128;
    p.audioSampleRate = 44100;
    p.threadCount = 1;
    return p;
}

// The host's value for "encode the last converted picture again".
inline uint8_t* const kRepeatPicture = reinterpret_cast<uint8_t*>(~static_cast<uintptr_t>(0));

// A FourCC from its four characters, lowest byte first.
inline uint32_t FourCC(const char* code) {
    return static_cast<uint32_t>(code[0]) | static_cast<uint32_t>(code[1]) << 8 |
           static_cast<uint32_t>(code[2]) << 16 | static_cast<uint32_t>(code[3]) << 24;
}

// Row length of the host's BGR24 pictures: width x 3 rounded up to 4 bytes.
inline int Bgr24Stride(int width) { return (width * 3 + 3) & ~3; }

// A BGR24 picture that differs from frame to frame: smooth gradients moving with
// `frame`, and a bright square sliding across.
inline std::vector<uint8_t> TestPicture(int width, int height, int frame) {
    const int stride = Bgr24Stride(width);
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * height, 0);
    const int square = width / 5;
    const int sx = (frame * 3) % (width - square > 0 ? width - square : 1);
    const int sy = height / 3;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            bool inSquare = x >= sx && x < sx + square && y >= sy && y < sy + square;
            row[3 * x + 0] = inSquare ? 230 : static_cast<uint8_t>((x + frame * 2) * 255 / (width + 50) % 256);
            row[3 * x + 1] = inSquare ? 230 : static_cast<uint8_t>((y + frame) * 200 / (height + 25) % 256);
            row[3 * x + 2] = inSquare ? 40 : static_cast<uint8_t>(((x + y) / 2 + frame) % 256);
        }
    }
    return picture;
}

// Planar 4:2:0 planes for EncodePlanes, rows without padding, made grey of one luma level.
struct Yuv420Planes {
    Yuv420Planes(int width, int height, uint8_t luma)
        : width(width),
          y(static_cast<size_t>(width) * height, luma),
          u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2), 128),
          v(u.size(), 128) {}
    TovimarInterface::VideoPlanes View() {
        TovimarInterface::VideoPlanes planes{};
        planes.data[0] = y.data();
        planes.data[1] = u.data();
        planes.data[2] = v.data();
        planes.linesize[0] = width;
        planes.linesize[1] = planes.linesize[2] = (width + 1) / 2;
        return planes;
    }
    int width;
    std::vector<uint8_t> y, u, v;
};

// 16-bit interleaved stereo: a sine of `leftHz` on the left and `rightHz` on the right,
// starting at sample `first`.
inline std::vector<int16_t> StereoTone(size_t frames, int rate, double leftHz, double rightHz, size_t first = 0,
                                       double amplitude = 0.5) {
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(first + i) / rate;
        pcm[2 * i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * leftHz * t)));
        pcm[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * rightHz * t)));
    }
    return pcm;
}

}  // namespace testsupport
