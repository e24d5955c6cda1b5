// Heap growth of Open and of the first audio, for input rates from 1 Hz to 384 kHz
// (16-bit stereo WriteAudio into AAC at 48 kHz), read with mallinfo2: the heap in use
// (allocated chunks and mapped blocks) after Open and at its highest while input is fed
// in 10 ms blocks (two seconds, and at least one whole chunk of 4096 bytes, so that the
// resampler and the encoder see some of it at every rate: 1024 seconds of sound at
// 1 Hz), against the heap before Open. Close must give it back. The file is ADTS (.aac),
// a container that keeps no index in memory, so that the growth is the library's own.
//
//   bench_open_memory [RATE...]   (default: 1 2 10 100 8000 44100 384000)
//
// Target: at most 8 MB of growth at every rate. The figures are printed last; the exit
// code is 2 when a rate is above the limit, 1 when something failed.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tovimar.h"

using namespace TovimarInterface;

namespace {

constexpr double kLimitBytes = 8.0 * 1024 * 1024;

void OnError(const wchar_t* text) { std::fprintf(stderr, "tovimar: %ls\n", text); }

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double Mb(double bytes) { return bytes / (1024.0 * 1024.0); }

struct Result {
    int rate;
    double afterOpen, peak, afterClose;
};

bool Measure(ITovimar* t, const std::string& file, int rate, Result& r) {
    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.videoCodecId = VIDEO_CODEC_NONE;
    p.audioEnabled = 1;
    p.audioCodecId = AUDIO_CODEC_AAC;
    p.audioInputMode = 1;
    p.inputFormat.wFormatTag = 1;
    p.inputFormat.nChannels = 2;
    p.inputFormat.nSamplesPerSec = static_cast<uint32_t>(rate);
    p.inputFormat.wBitsPerSample = 16;
    p.inputFormat.nBlockAlign = 4;
    p.inputFormat.nAvgBytesPerSec = static_cast<uint32_t>(rate) * 4;
    p.audioSampleRate = 48000;
    p.audioBitrateKbps = 128;

    const size_t before = HeapInUse();
    if (t->Open(OnError, file.c_str(), &p) != 1) return false;
    r.rate = rate;
    r.afterOpen = static_cast<double>(HeapInUse()) - static_cast<double>(before);
    r.peak = r.afterOpen;
    const int frames = std::max(1, rate / 100);
    const int blocks = std::max(2 * rate, 1024 + 1) / frames + 1;
    std::vector<uint8_t> block(static_cast<size_t>(frames) * 4);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13);
    for (int i = 0; i < blocks; ++i) {
        if (t->WriteAudio(block.data(), static_cast<int>(block.size())) != 1) {
            t->Close();
            return false;
        }
        r.peak = std::max(r.peak, static_cast<double>(HeapInUse()) - static_cast<double>(before));
    }
    t->Close();
    r.afterClose = static_cast<double>(HeapInUse()) - static_cast<double>(before);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return 1;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovimar_bench";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "open_memory.aac").string();

    // One recording first, so that what the media library sets up once per process
    // (codec tables) does not count for the first rate.
    Result warm{};
    if (!Measure(t, file, 48000, warm)) return 1;

    std::vector<int> rates = {1, 2, 10, 100, 8000, 44100, 384000};
    if (argc > 1) rates.clear();
    for (int i = 1; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
    std::vector<Result> results;
    for (int rate : rates) {
        Result r{};
        if (!Measure(t, file, rate, r)) {
            std::fprintf(stderr, "recording at %d Hz failed\n", rate);
            return 1;
        }
        results.push_back(r);
    }

    bool met = true;
    std::printf("Heap growth against the heap before Open (mallinfo2), 16-bit stereo into AAC at 48 kHz, limit %.0f MB:\n",
                Mb(kLimitBytes));
    for (const Result& r : results) {
        const bool ok = r.afterOpen <= kLimitBytes && r.peak <= kLimitBytes;
        met = met && ok;
        std::printf("  %6d Hz  after Open %6.2f MB  highest while feeding %6.2f MB  after Close %+7.3f MB  %s\n", r.rate,
                    Mb(r.afterOpen), Mb(r.peak), Mb(r.afterClose), ok ? "within" : "ABOVE THE LIMIT");
    }
    return met ? 0 : 2;
}
