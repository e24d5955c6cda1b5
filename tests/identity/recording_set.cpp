// tovimar_recording_set DIR: records a fixed set of files through libTovimar's public
// interface, from one thread, so that the same library always writes the same bytes.
// scripts/compare-recordings.sh runs it against two builds of the library and
// compares the files byte for byte. The set covers every way pictures and samples
// reach the encoders: EncodeImage with the host's pictures, with the source buffer, with
// the repeat value (also before the first picture), at equal and at different sizes,
// at odd sizes, with encoders that hold pictures back (B-frames) and with OpenH264;
// EncodePlanes and EncodeAVFrame; WriteAudio at several rates and sample widths and
// WriteAudioPlanar, into every audio codec, with the short frames that Close flushes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "Tovimar.h"

using namespace TovimarInterface;

namespace {

// Messages go to stderr, so stdout carries nothing but the names of the recorded files that main
// prints.
void OnError(const wchar_t* text) { std::fprintf(stderr, "tovimar: %ls\n", text); }

// Bytes in a row of 3-byte pixels, rounded up to a multiple of 4: 321 pixels need 963 bytes and
// get 964, while 640 pixels need 1920 and stay there.
int Row(int width) { return (width * 3 + 3) / 4 * 4; }

// The picture depends only on its size and n, so two runs feed identical pixels. Padding bytes
// between the last pixel and the end of a row are not written.
void Draw(uint8_t* picture, int width, int height, int n) {
    const int row = Row(width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture + static_cast<size_t>(y) * row + 3 * x;
            // The box moves 7 pixels to the right per picture and is cut off at the picture's
            // edge, not wrapped: at width 320 and n = 39 it starts at 273, would be 64 wide, and
            // ends at column 319.
            const bool box = x >= (n * 7) % width && x < (n * 7) % width + width / 5 && y >= height / 3 &&
                             y < height / 3 + height / 4;
            p[0] = box ? 250 : static_cast<uint8_t>(x * 3 + n * 5);
            p[1] = box ? 20 : static_cast<uint8_t>(y * 2 + n);
            p[2] = static_cast<uint8_t>((x ^ y) + n * 11);
        }
}

// Interleaved PCM of `frames` sample frames: a tone per channel, continuing from `start`.
std::vector<uint8_t> Tone(int bits, int channels, int rate, int64_t start, int frames) {
    std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * bits / 8);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // The phase follows the absolute position start + i, so blocks of different lengths
            // join without a jump. Channel 0 sounds at 330 Hz, channel 1 at 440 Hz.
            const double v = 0.4 * std::sin(2 * M_PI * (330.0 + 110.0 * c) * static_cast<double>(start + i) / rate);
            uint8_t* p = out.data() + (static_cast<size_t>(i) * channels + c) * bits / 8;
            if (bits == 16) {
                const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
                std::memcpy(p, &s, 2);
            } else if (bits == 32) {
                // 32-bit samples are floats, in agreement with the format tag Params sets for that
                // width.
                const float s = static_cast<float>(v);
                std::memcpy(p, &s, 4);
            } else if (bits == 8) {
                *p = static_cast<uint8_t>(128 + std::lround(v * 127));
            }
        }
    return out;
}

// The table in main fills this by position, so adding or moving a field means changing each row
// there.
struct Recording {
    const char* file;
    int videoCodec;
    int srcWidth, srcHeight, dstWidth, dstHeight;
    int audioCodec;
    int audioMode;  // 1 WriteAudio, 2 WriteAudioPlanar
    int inputBits, inputRate, inputChannels;
    // Read only when the row has a video codec; the audio-only rows carry Pictures as a filler.
    enum Feed { Pictures, Planes, Frames } feed;
};

TovimarOpenParams Params(const Recording& r) {
    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.srcWidth = r.srcWidth;
    p.srcHeight = r.srcHeight;
    p.dstWidth = r.dstWidth;
    p.dstHeight = r.dstHeight;
    p.frameRate = 25;
    p.videoQuality = 5;
    p.keyFrameSeconds = 1;
    p.videoCodecId = r.videoCodec;
    p.audioCodecId = r.audioCodec;
    p.swsFlags = 4;  // bicubic
    p.threadCount = 1;
    if (r.audioCodec != AUDIO_CODEC_NONE) {
        p.audioEnabled = 1;
        p.audioInputMode = static_cast<uint8_t>(r.audioMode);
        // WAVE format tags: 3 is IEEE float, 1 is integer PCM.
        p.inputFormat.wFormatTag = r.inputBits == 32 ? 3 : 1;
        p.inputFormat.nChannels = static_cast<uint16_t>(r.inputChannels);
        p.inputFormat.nSamplesPerSec = static_cast<uint32_t>(r.inputRate);
        p.inputFormat.wBitsPerSample = static_cast<uint16_t>(r.inputBits);
        p.inputFormat.nBlockAlign = static_cast<uint16_t>(r.inputChannels * r.inputBits / 8);
        // Uses nBlockAlign, so it has to follow the line above: 384000 Hz with 2 float channels is
        // 384000 * 8 = 3072000 bytes per second.
        p.inputFormat.nAvgBytesPerSec = static_cast<uint32_t>(r.inputRate) * p.inputFormat.nBlockAlign;
        p.audioBitrateKbps = 128;
        p.audioSampleRate = r.audioCodec == AUDIO_CODEC_WMAV2 ? 44100 : 48000;
    }
    return p;
}

bool Record(ITovimar* t, const Recording& r, const std::string& dir) {
    const std::string path = dir + "/" + r.file;
    // Without this, a file left by an earlier run could pass for the output of a recording that
    // failed to open.
    std::remove(path.c_str());
    const TovimarOpenParams p = Params(r);
    if (t->Open(OnError, path.c_str(), &p) != 1) {
        std::fprintf(stderr, "%s: Open failed\n", r.file);
        return false;
    }
    const int frames = 40;
    std::vector<uint8_t> own(static_cast<size_t>(Row(r.srcWidth)) * r.srcHeight);
    int64_t sampleFrames = 0;
    // Planar rows have no input rate, so their tone is generated at the output rate that Params
    // chose.
    int audioRate = r.audioMode == 2 ? static_cast<int>(p.audioSampleRate) : r.inputRate;
    bool ok = true;
    // Feeds the audio of step i and moves sampleFrames on by the block's length. At 48000 Hz the
    // blocks cycle through 1890, 1927 and 1964 sample frames; at 10 Hz through 1, 7 and 44, where
    // the lower bound of 1 keeps the first from being negative.
    auto feedAudio = [&](int i) {
        if (r.audioCodec == AUDIO_CODEC_NONE) return;
        // Blocks of uneven sizes, about one video frame's worth each.
        const int n = std::max(1, audioRate / 25 + (i % 3) * 37 - 30);
        if (r.audioMode == 1) {
            std::vector<uint8_t> block = Tone(r.inputBits, r.inputChannels, audioRate, sampleFrames, n);
            // With ok on the right of &&, the samples are still written when this step's picture
            // failed, and an earlier failure is never overwritten by a success.
            ok = t->WriteAudio(block.data(), static_cast<int>(block.size())) == 1 && ok;
        } else {
            int channels = 0, format = 0, rate = 0;
            t->GetAudioStreamFormat(&channels, &format, &rate);
            const int bytes = format == 1 || format == 6 ? 2 : 4;  // 16-bit or 32-bit planes
            std::vector<uint8_t> mono = Tone(bytes == 2 ? 16 : 32, 1, audioRate, sampleFrames, n);
            // The second channel is the same tone 100 sample frames ahead, so swapped or
            // duplicated channels change the recording.
            std::vector<uint8_t> other = Tone(bytes == 2 ? 16 : 32, 1, audioRate, sampleFrames + 100, n);
            // The size counts the bytes of both planes together: 1890 four-byte samples make 7560
            // per plane and 15120 here.
            ok = t->WriteAudioPlanar(mono.data(), other.data(), static_cast<int>(mono.size() * 2)) == 1 && ok;
        }
        sampleFrames += n;
    };
    for (int i = 0; i < frames && ok; ++i) {
        if (r.videoCodec == VIDEO_CODEC_NONE) {
        } else if (r.feed == Recording::Pictures) {
            // Tested before the i % 4 branch, because 17 % 4 is 1 and would otherwise draw a new
            // picture. Steps 17 and 18 both repeat picture 16, giving two repeats in a row.
            if (i == 0 || i == 17 || i == 18) {
                // The repeat value: black before the first picture, later the last picture.
                ok = t->EncodeImage(i, reinterpret_cast<uint8_t*>(~uintptr_t{0})) == 1;
            } else if (i % 4 == 1) {
                // The pixels must be in the source buffer before the call below, where a null
                // picture means that buffer.
                Draw(t->GetSourceBuffer(), r.srcWidth, r.srcHeight, i);
                ok = t->EncodeImage(i, nullptr) == 1;
            } else {
                Draw(own.data(), r.srcWidth, r.srcHeight, i);
                ok = t->EncodeImage(i, own.data()) == 1;
            }
        } else {
            AVFrame* frame = t->AllocFrame(r.dstWidth, r.dstHeight);
            if (frame == nullptr) return false;
            for (int plane = 0; plane < 3; ++plane) {
                // Chroma planes have half the size in each direction, rounded up, so 320 x 240 has
                // 160 x 120 chroma samples.
                const int w = plane ? (r.dstWidth + 1) / 2 : r.dstWidth, h = plane ? (r.dstHeight + 1) / 2 : r.dstHeight;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        frame->data[plane][y * frame->linesize[plane] + x] =
                            static_cast<uint8_t>(plane * 60 + x * (plane + 1) + y + i * 3);
            }
            if (r.feed == Recording::Planes) {
                // Only pointers and row lengths are copied. The samples still belong to the frame,
                // so it can be freed only after EncodePlanes has returned.
                VideoPlanes planes{};
                for (int k = 0; k < 8; ++k) {
                    planes.data[k] = frame->data[k];
                    planes.linesize[k] = frame->linesize[k];
                }
                ok = t->EncodePlanes(i, &planes) == 1;
            } else {
                ok = t->EncodeAVFrame(i, frame) == 1;
            }
            t->FreeFrame(frame);
        }
        feedAudio(i);
    }
    // Runs after a failed feeding call too, since main uses the same instance for the next
    // recording.
    t->Close();
    if (!ok) std::fprintf(stderr, "%s: a feeding call failed\n", r.file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 1;
    }
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return 1;
    // One instance makes all these recordings in turn. The very low and very high audio rates give
    // blocks from a single sample frame up to 384000 / 25 + 44 = 15404.
    const Recording set[] = {
        {"mpeg4_aac.mp4", VIDEO_CODEC_MPEG4, 640, 360, 640, 360, AUDIO_CODEC_AAC, 1, 16, 44100, 2, Recording::Pictures},
        {"mpeg2_mp2.mpg", VIDEO_CODEC_MPEG2, 640, 360, 640, 360, AUDIO_CODEC_MP2, 1, 16, 48000, 2, Recording::Pictures},
        {"scaled_mp3.avi", VIDEO_CODEC_MPEG4, 1280, 720, 640, 360, AUDIO_CODEC_MP3, 1, 32, 48000, 2, Recording::Pictures},
        {"odd_mpeg4.avi", VIDEO_CODEC_MPEG4, 321, 241, 321, 241, AUDIO_CODEC_NONE, 0, 0, 0, 0, Recording::Pictures},
        {"odd_scaled.avi", VIDEO_CODEC_MPEG4, 640, 360, 321, 241, AUDIO_CODEC_NONE, 0, 0, 0, 0, Recording::Pictures},
        {"openh264_aac.mp4", VIDEO_CODEC_H264_OPENH264, 320, 240, 320, 240, AUDIO_CODEC_AAC, 1, 8, 22050, 1,
         Recording::Pictures},
        {"wmv2_wma.wmv", VIDEO_CODEC_WMV2, 320, 240, 320, 240, AUDIO_CODEC_WMAV2, 1, 16, 44100, 2, Recording::Pictures},
        {"mpeg1.mpg", VIDEO_CODEC_MPEG1, 352, 288, 352, 288, AUDIO_CODEC_NONE, 0, 0, 0, 0, Recording::Pictures},
        {"planes_aac.mp4", VIDEO_CODEC_MPEG4, 320, 240, 320, 240, AUDIO_CODEC_AAC, 2, 0, 0, 0, Recording::Planes},
        {"frames_mp3.mp4", VIDEO_CODEC_MPEG4, 320, 240, 320, 240, AUDIO_CODEC_MP3, 2, 0, 0, 0, Recording::Frames},
        {"low_rate.aac", VIDEO_CODEC_NONE, 0, 0, 0, 0, AUDIO_CODEC_AAC, 1, 16, 10, 2, Recording::Pictures},
        {"rate_100.m4a", VIDEO_CODEC_NONE, 0, 0, 0, 0, AUDIO_CODEC_AAC, 1, 16, 100, 2, Recording::Pictures},
        {"rate_384k.mp2", VIDEO_CODEC_NONE, 0, 0, 0, 0, AUDIO_CODEC_MP2, 1, 32, 384000, 2, Recording::Pictures},
        {"flac.flac", VIDEO_CODEC_NONE, 0, 0, 0, 0, AUDIO_CODEC_FLAC, 1, 16, 8000, 6, Recording::Pictures},
        {"flac_planar.flac", VIDEO_CODEC_NONE, 0, 0, 0, 0, AUDIO_CODEC_FLAC, 2, 0, 0, 0, Recording::Pictures},
    };
    int failed = 0;
    // A failed recording doesn't stop the others; it only turns the exit code into 1.
    for (const Recording& r : set) {
        if (!Record(t, r, argv[1])) ++failed;
        else std::printf("%s\n", r.file);
    }
    return failed ? 1 : 0;
}
