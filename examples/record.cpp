// tovimar_record: records a synthetic moving picture to a file with libTovimar, the way
// a screen recorder host does: open a file, draw each picture into the library's source
// buffer and hand it over, then close the file.
//
//   tovimar_record [--seconds N] [--size WxH] [--fps N] [--video ID] [--quality Q] OUTPUT
//
// ID is the host's video codec identifier (TovimarOpenParams.h): 5 OpenH264 (default),
// 0 MPEG-4 part 2, 8 MPEG-2, 12 GIF, ... The container follows from OUTPUT's extension.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "Tovimar.h"

using namespace TovimarInterface;

namespace {

struct Options {
    double seconds = 5;
    int width = 640, height = 360, fps = 30;
    int video = VIDEO_CODEC_H264_OPENH264;
    int quality = -1;  // codec-dependent default
    const char* output = nullptr;
};

void OnError(const wchar_t* text) { std::fwprintf(stderr, L"tovimar: %ls\n", text); }

int Usage(const char* program) {
    std::printf(
        "usage: %s [--seconds N] [--size WxH] [--fps N] [--video ID] [--quality Q] OUTPUT\n"
        "  --video ID   host video codec: 5 OpenH264 (default), 0 MPEG-4, 6/7 MS-MPEG4 v2/v3,\n"
        "               8 MPEG-2, 9 MPEG-1, 10 WMV2, 11 FLV1\n"
        "  --quality Q  QP for OpenH264 (default 26), fixed quality 1-31 otherwise (default 4)\n",
        program);
    return 2;
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--seconds" && hasValue) o.seconds = std::atof(argv[++i]);
        else if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) return false;
        } else if (a == "--fps" && hasValue) o.fps = std::atoi(argv[++i]);
        else if (a == "--video" && hasValue) o.video = std::atoi(argv[++i]);
        else if (a == "--quality" && hasValue) o.quality = std::atoi(argv[++i]);
        else if (!a.empty() && a[0] != '-' && o.output == nullptr) o.output = argv[i];
        else return false;
    }
    return o.output && o.seconds > 0 && o.width > 0 && o.height > 0 && o.fps > 0;
}

// A moving test picture: drifting colour gradients, a ball on a circle and a bar that
// fills up over the recording. BGR24 rows of `stride` bytes.
void Draw(uint8_t* bgr, int stride, int width, int height, int frame, int frames) {
    const double t = frame / 30.0;
    const int cx = static_cast<int>(width / 2 + width / 3 * std::cos(t));
    const int cy = static_cast<int>(height / 2 + height / 3 * std::sin(t));
    const int r2 = (height / 10) * (height / 10);
    const int bar = frames > 1 ? width * frame / (frames - 1) : width;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgr + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            uint8_t* px = row + 3 * x;
            int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < r2) {
                px[0] = 40, px[1] = 220, px[2] = 250;
            } else if (y > height - height / 20 && x < bar) {
                px[0] = 250, px[1] = 250, px[2] = 250;
            } else {
                px[0] = static_cast<uint8_t>((x * 255 / width + frame * 2) % 256);
                px[1] = static_cast<uint8_t>(y * 255 / height);
                px[2] = static_cast<uint8_t>(((x + y) * 128 / (width + height) + frame) % 256);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) return Usage(argv[0]);
    if (o.quality < 0) o.quality = o.video == VIDEO_CODEC_H264_OPENH264 ? 26 : 4;

    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.srcWidth = p.dstWidth = static_cast<uint32_t>(o.width);
    p.srcHeight = p.dstHeight = static_cast<uint32_t>(o.height);
    p.frameRate = static_cast<uint32_t>(o.fps);
    p.videoQuality = static_cast<uint32_t>(o.quality);
    p.keyFrameSeconds = 2;
    p.videoCodecId = o.video;
    p.audioCodecId = AUDIO_CODEC_NONE;
    p.threadCount = 2;

    ITovimar* tovimar = nullptr;
    CreateTovimarInstance(&tovimar);
    if (tovimar == nullptr) return 1;
    if (tovimar->Open(OnError, o.output, &p) != 1) {
        tovimar->Close();
        return 1;
    }
    const int frames = static_cast<int>(std::lround(o.seconds * o.fps));
    const int stride = (o.width * 3 + 3) & ~3;
    int failed = 0;
    for (int i = 0; i < frames; ++i) {
        Draw(tovimar->GetSourceBuffer(), stride, o.width, o.height, i, frames);
        if (tovimar->EncodeImage(i, nullptr) != 1) ++failed;
    }
    tovimar->Close();
    std::printf("wrote %s: %u video frames of %dx%d at %d fps, %lld bytes of streams\n", o.output,
                tovimar->GetVideoFrameCount(), o.width, o.height, o.fps,
                static_cast<long long>(tovimar->GetBytesWritten()));
    return failed == 0 ? 0 : 1;
}
