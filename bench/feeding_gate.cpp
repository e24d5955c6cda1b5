// What the gate that every feeding call passes (so that Close can wait for calls in
// progress) costs a recorder, judged on the library's own calls through the loaded
// libTovimar.so: a call that does nothing but pass the gate, against a 1080p picture and
// against WriteAudio blocks from 4 bytes to 10 ms of sound, each alone and with another
// thread in the gate at the same time (a video thread recording 720p, and a thread that
// does nothing but pass the gate, the worst case).
//
//   bench_feeding_gate [--rounds N]
//
// - "gate alone" is WriteAudio without a block on an open file: it passes the gate and
//   returns. Its whole time (the call through the vtable, the argument checks and the
//   gate) is taken as the gate's cost, an upper bound; with another thread in the gate,
//   its time then is the contended cost.
// - Beside it, as information: the same call while no file is open, a call that passes
//   no gate (GetAudioMs: the call and one atomic load), and the gate's primitive (a
//   shared lock with an atomic counter beside it, as the instance has it) timed on its
//   own in this program.
// - Medians of rounds, with spread.
// To compare with a build without the gate, run this program against it:
//   LD_LIBRARY_PATH=<directory of that libTovimar.so> bench_feeding_gate
//
// Targets: the gate costs at most 0.01% of a 1080p EncodeImage, and at most 1% of a
// WriteAudio call of 10 ms of 48 kHz stereo (1920 bytes), also with another thread in
// the gate. The ratios are printed last; exit code 2 when a target is missed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Tovimar.h"

using namespace TovimarInterface;
using bench::Clock;
using bench::Samples;

namespace {

void OnError(const wchar_t* text) { std::fprintf(stderr, "tovimar: %ls\n", text); }

constexpr double kFrameTarget = 1e-4;  // of a 1080p EncodeImage
constexpr double kBlockTarget = 1e-2;  // of a 10 ms WriteAudio block

// Per-call seconds of `calls` calls of `call`, median over rounds.
Samples TimeCalls(int rounds, int calls, const std::function<void()>& call) {
    Samples s;
    for (int i = 0; i < calls / 10 + 1; ++i) call();  // warm
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) call();
        s.Add(bench::Seconds(start, Clock::now()) / calls);
    }
    return s;
}

// Another thread that runs `work` until stopped.
class Rival {
public:
    explicit Rival(std::function<void()> work) : thread_([this, work] {
        started_ = true;
        while (!stop_.load(std::memory_order_relaxed)) work();
    }) {
        while (!started_.load()) std::this_thread::yield();
    }
    ~Rival() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false}, started_{false};
    std::thread thread_;
};

// The gate's primitive as the instance has it, for information: an atomic count of
// Open and Close calls, then a shared lock.
struct Gate {
    std::atomic<int> changes{0};
    std::shared_mutex mutex;
    bool Pass() {
        if (changes.load(std::memory_order_acquire) != 0) return false;
        std::shared_lock<std::shared_mutex> lock(mutex);
        return lock.owns_lock();
    }
};

std::string Ns(const Samples& s) {
    char text[64];
    std::snprintf(text, sizeof text, "%9.1f ns +-%4.1f%%", s.Median() * 1e9, s.RelativeSpread() * 100.0);
    return text;
}

TovimarOpenParams Params(int width, int height) {
    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.srcWidth = p.dstWidth = static_cast<uint32_t>(width);
    p.srcHeight = p.dstHeight = static_cast<uint32_t>(height);
    p.frameRate = 30;
    p.videoQuality = 4;
    p.keyFrameSeconds = 2;
    p.videoCodecId = VIDEO_CODEC_MPEG4;
    p.threadCount = 1;
    p.audioEnabled = 1;
    p.audioCodecId = AUDIO_CODEC_AAC;
    p.audioInputMode = 1;
    p.inputFormat.wFormatTag = 1;
    p.inputFormat.nChannels = 2;
    p.inputFormat.nSamplesPerSec = 48000;
    p.inputFormat.wBitsPerSample = 16;
    p.inputFormat.nBlockAlign = 4;
    p.inputFormat.nAvgBytesPerSec = 192000;
    p.audioSampleRate = 48000;
    p.audioBitrateKbps = 128;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[2]));
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return 1;
    const std::string dir = (std::filesystem::temp_directory_path() / "tovimar_bench").string();
    std::filesystem::create_directories(dir);

    // A 1080p picture's cost, for scale.
    Samples frame;
    {
        const std::string file = dir + "/gate_1080p.mp4";
        TovimarOpenParams p = Params(1920, 1080);
        p.audioEnabled = 0;
        if (t->Open(OnError, file.c_str(), &p) != 1) return 1;
        std::vector<bench::AlignedBytes> pictures;
        for (int i = 0; i < 10; ++i) {
            pictures.push_back(bench::AllocateAligned(static_cast<size_t>(bench::Bgr24RowBytes(1920)) * 1080));
            bench::DrawPicture(pictures.back().get(), 1920, 1080, i);
        }
        int n = 0;
        frame = TimeCalls(rounds, 10, [&] {
            t->EncodeImage(n, pictures[static_cast<size_t>(n % 10)].get());
            ++n;
        });
        t->Close();
    }

    // The file for the audio calls: 720p video and AAC audio, as a recorder has it.
    const std::string file = dir + "/gate_720p.mp4";
    const TovimarOpenParams p = Params(1280, 720);
    if (t->Open(OnError, file.c_str(), &p) != 1) return 1;
    std::vector<uint8_t> sound(1920 * 4);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    bench::AlignedBytes picture = bench::AllocateAligned(static_cast<size_t>(bench::Bgr24RowBytes(1280)) * 720);
    bench::DrawPicture(picture.get(), 1280, 720, 3);

    struct Row {
        std::string name;
        Samples alone, withVideo, withGateRival;
    };
    std::vector<Row> rows;
    const struct {
        const char* name;
        int bytes;
        int calls;
    } blocks[] = {{"gate alone (WriteAudio without a block)", 0, 200000},
                  {"WriteAudio 4 bytes", 4, 100000},
                  {"WriteAudio 64 bytes", 64, 50000},
                  {"WriteAudio 1920 bytes (10 ms)", 1920, 500}};
    auto callFor = [&](int bytes) -> std::function<void()> {
        if (bytes == 0) return [&] { t->WriteAudio(nullptr, 0); };
        return [&, bytes] { t->WriteAudio(sound.data(), bytes); };
    };
    int frameIndex = 0;
    for (const auto& b : blocks) {
        Row row;
        row.name = b.name;
        row.alone = TimeCalls(rounds, b.calls, callFor(b.bytes));
        {
            Rival video([&] { t->EncodeImage(frameIndex++, picture.get()); });
            row.withVideo = TimeCalls(rounds, b.calls, callFor(b.bytes));
        }
        {
            Rival gate([&] { t->WriteAudioPlanar(nullptr, nullptr, 0); });
            row.withGateRival = TimeCalls(rounds, b.calls, callFor(b.bytes));
        }
        rows.push_back(std::move(row));
    }
    Samples noGate = TimeCalls(rounds, 200000, [&] { t->GetAudioMs(); });
    t->Close();
    Samples noFile = TimeCalls(rounds, 200000, [&] { t->WriteAudio(nullptr, 0); });

    // The primitive on its own.
    Gate gate;
    Samples primitiveAlone = TimeCalls(rounds, 1000000, [&] { gate.Pass(); });
    Samples primitiveContended;
    {
        Rival rival([&] { gate.Pass(); });
        primitiveContended = TimeCalls(rounds, 1000000, [&] { gate.Pass(); });
    }

    std::printf("Feeding gate, per call (median of %d rounds +- half the interquartile range):\n", rounds);
    std::printf("  %-42s %s\n", "EncodeImage 1080p (for scale)", bench::MillisecondsText(frame).c_str());
    std::printf("  %-42s %-24s %-24s %s\n", "", "alone", "video thread feeding", "thread passing the gate");
    for (const Row& r : rows)
        std::printf("  %-42s %-24s %-24s %s\n", r.name.c_str(), Ns(r.alone).c_str(), Ns(r.withVideo).c_str(),
                    Ns(r.withGateRival).c_str());
    std::printf("  information:\n");
    std::printf("  %-42s %s\n", "WriteAudio without a block, no file open", Ns(noFile).c_str());
    std::printf("  %-42s %s\n", "GetAudioMs (passes no gate)", Ns(noGate).c_str());
    std::printf("  %-42s %-24s %-24s %s\n", "the gate's primitive in this program", Ns(primitiveAlone).c_str(), "",
                Ns(primitiveContended).c_str());

    // The gate's cost: the whole time of the library's call that only passes it, alone,
    // with the video thread, and contended by a thread passing the gate.
    const Row& gateCall = rows.front();
    const double gateAlone = gateCall.alone.Median();
    const double gateVideo = gateCall.withVideo.Median();
    const double gateContended = gateCall.withGateRival.Median();
    const Row& block = rows.back();
    const double ofFrame = std::max(gateAlone, gateContended) / frame.Median();
    const double ofBlockAlone = gateAlone / block.alone.Median();
    const double ofBlockVideo = gateVideo / block.withVideo.Median();
    const double ofBlockRival = gateContended / block.withGateRival.Median();
    const bool met = ofFrame <= kFrameTarget && ofBlockAlone <= kBlockTarget && ofBlockVideo <= kBlockTarget &&
                     ofBlockRival <= kBlockTarget;
    std::printf("\nRatios (the library's gate-only call over the call's, medians):\n");
    std::printf("  of a 1080p EncodeImage:                  %.5f%%  (target <= %.2f%%: %s)\n", ofFrame * 100,
                kFrameTarget * 100, ofFrame <= kFrameTarget ? "met" : "MISSED");
    std::printf("  of a 10 ms WriteAudio, alone:            %.3f%%  (target <= %.0f%%: %s)\n", ofBlockAlone * 100,
                kBlockTarget * 100, ofBlockAlone <= kBlockTarget ? "met" : "MISSED");
    std::printf("  of a 10 ms WriteAudio, video feeding:    %.3f%%  (target <= %.0f%%: %s)\n", ofBlockVideo * 100,
                kBlockTarget * 100, ofBlockVideo <= kBlockTarget ? "met" : "MISSED");
    std::printf("  of a 10 ms WriteAudio, gate contended:   %.3f%%  (target <= %.0f%%: %s)\n", ofBlockRival * 100,
                kBlockTarget * 100, ofBlockRival <= kBlockTarget ? "met" : "MISSED");
    for (size_t i = 1; i + 1 < rows.size(); ++i) {
        std::printf("  of a %-36s %.2f%% alone, %.2f%% video feeding, %.2f%% gate contended  (no target)\n",
                    (rows[i].name + ",").c_str(), gateAlone / rows[i].alone.Median() * 100,
                    gateVideo / rows[i].withVideo.Median() * 100,
                    gateContended / rows[i].withGateRival.Median() * 100);
    }
    return met ? 0 : 2;
}
