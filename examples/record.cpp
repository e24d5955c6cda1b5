// tovimar_record: records a synthetic moving picture and a tone to a file with libTovimar,
// the way a screen recorder host does: open a file, draw each picture into the library's
// source buffer and hand it over on one thread while another thread hands over PCM
// audio, then close the file.
//
//   tovimar_record [--seconds N] [--size WxH] [--fps N] [--video ID] [--audio ID] [--quality Q] OUTPUT
//
// The IDs are the host's codec identifiers (TovimarOpenParams.h): video 5 OpenH264
// (default), 0 MPEG-4 part 2, 8 MPEG-2, ...; audio 0 AAC (default), 1 MP3, 2 WMA v2,
// 3 MP2, 4 FLAC, -1 none. The container follows from OUTPUT's extension.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "Tovimar.h"

using namespace TovimarInterface;

namespace {

struct Options {
    double seconds = 5;
    int width = 640, height = 360, fps = 30;
    int video = VIDEO_CODEC_H264_OPENH264;
    int audio = AUDIO_CODEC_AAC;
    int quality = -1;  // codec-dependent default
    const char* output = nullptr;
};

// Reports arrive as wide text. They are written as UTF-8 bytes: the media library
// writes its log to the same stream as bytes, and a stream once used for bytes drops
// wide writes.
void OnError(const wchar_t* text) {
    std::string line = "tovimar: ";
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            line += static_cast<char>(c);
        } else if (c < 0x800) {
            line += static_cast<char>(0xC0 | (c >> 6));
            line += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            line += static_cast<char>(0xE0 | (c >> 12));
            line += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            line += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            line += static_cast<char>(0xF0 | (c >> 18));
            line += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            line += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            line += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int Usage(const char* program) {
    std::printf(
        "usage: %s [--seconds N] [--size WxH] [--fps N] [--video ID] [--audio ID] [--quality Q] OUTPUT\n"
        "  --video ID   host video codec: 5 OpenH264 (default), 0 MPEG-4, 6/7 MS-MPEG4 v2/v3,\n"
        "               8 MPEG-2, 9 MPEG-1, 10 WMV2, 11 FLV1, -1 none\n"
        "  --audio ID   host audio codec: 0 AAC (default), 1 MP3, 2 WMA v2, 3 MP2, 4 FLAC, -1 none\n"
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
        else if (a == "--audio" && hasValue) o.audio = std::atoi(argv[++i]);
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

// 10 ms of 16-bit stereo at `rate`: a 440 Hz tone that sounds for the first fifth of
// every second, a fifth higher on the right.
std::vector<int16_t> Tone(int rate, long first) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 100) * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const long n = first + static_cast<long>(i);
        const bool on = n % rate < rate / 5;
        const double t = static_cast<double>(n) / rate;
        pcm[2 * i] = static_cast<int16_t>(on ? 12000 * std::sin(2 * M_PI * 440 * t) : 0);
        pcm[2 * i + 1] = static_cast<int16_t>(on ? 12000 * std::sin(2 * M_PI * 660 * t) : 0);
    }
    return pcm;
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
    p.audioCodecId = o.audio;
    p.threadCount = 2;
    const int rate = 48000;
    if (o.audio != AUDIO_CODEC_NONE) {
        // Interleaved 16-bit stereo through WriteAudio.
        p.audioEnabled = 1;
        p.audioInputMode = 1;
        p.inputFormat.wFormatTag = WAVE_FORMAT_PCM;
        p.inputFormat.nChannels = 2;
        p.inputFormat.nSamplesPerSec = rate;
        p.inputFormat.wBitsPerSample = 16;
        p.inputFormat.nBlockAlign = 4;
        p.inputFormat.nAvgBytesPerSec = rate * 4;
        p.audioBitrateKbps = 128;
        p.audioSampleRate = rate;
    }

    ITovimar* tovimar = nullptr;
    CreateTovimarInstance(&tovimar);
    if (tovimar == nullptr) return 1;
    if (tovimar->Open(OnError, o.output, &p) != 1) {
        tovimar->Close();
        return 1;
    }
    // The host's two feeding threads: pictures on this one, sound on another.
    int audioFailed = 0;
    std::thread sound;
    if (o.audio != AUDIO_CODEC_NONE) {
        sound = std::thread([&] {
            const long blocks = std::lround(o.seconds * 100);
            for (long b = 0; b < blocks; ++b) {
                auto pcm = Tone(rate, b * (rate / 100));
                if (tovimar->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()),
                                        static_cast<int>(pcm.size() * 2)) != 1)
                    ++audioFailed;
            }
        });
    }
    int videoFailed = 0;
    if (o.video != VIDEO_CODEC_NONE) {
        const int frames = static_cast<int>(std::lround(o.seconds * o.fps));
        const int stride = (o.width * 3 + 3) & ~3;
        for (int i = 0; i < frames; ++i) {
            Draw(tovimar->GetSourceBuffer(), stride, o.width, o.height, i, frames);
            if (tovimar->EncodeImage(i, nullptr) != 1) ++videoFailed;
        }
    }
    if (sound.joinable()) sound.join();
    tovimar->Close();  // both threads have stopped
    std::printf("wrote %s: %u video frames of %dx%d at %d fps, %u ms of audio, %lld bytes of streams\n", o.output,
                tovimar->GetVideoFrameCount(), o.width, o.height, o.fps, tovimar->GetAudioMs(),
                static_cast<long long>(tovimar->GetBytesWritten()));
    return videoFailed == 0 && audioFailed == 0 ? 0 : 1;
}
