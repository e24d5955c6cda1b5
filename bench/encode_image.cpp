// The whole EncodeImage path (BGR24 in, an MPEG-4 part 2 file out) against the ffmpeg
// command line encoding the same raw frames with the same codec settings: mpeg4, fixed
// quantiser 4, GOP 60, one thread, into .mp4; the command line with its fastest
// conversion flags (at equal sizes every libswscale flag without accurate rounding takes
// the same unscaled conversion, fast_bilinear among them).
//
//   bench_encode_image [--sizes 720p,1080p,4k] [--rounds N] [--frames-scale X]
//                      [--pictures own|testsrc2] [--no-warm] [--dir DIR] [--ffmpeg PATH]
//
// Run it pinned (taskset -c N bench_encode_image), so that both sides share one core.
//
// What it judges is what a recorder sees: the first recording of a process. Every
// recording of the library runs in a fresh process of this program (started again as a
// child), as every run of the command line is a fresh process. Beside it, as
// information, the warm case: a child that records once (untimed, ten frames) before the
// recording that counts.
//
// How it is measured, so that it does not flatter the library:
// - Ten distinct pictures in a raw bgr24 file (out of the caches: 62 MB at 1080p), read
//   once beforehand so that both sides read them from the page cache. Both read every
//   frame the same way: one read of the whole frame (the command line's file reader
//   reads a frame of this size straight into its packet; the library's child reads into
//   the instance's source buffer, as a host that captures into it, and allocates nothing
//   else before Open).
// - Each side runs a long and a short recording per round, each in its own process; the
//   per-frame cost is the difference of the two processes' times over the difference in
//   frames, so that fixed costs (process start, library loading, the command line's
//   probing, Open and Close, the file's header and trailer) count for neither. The long
//   recording is the short one plus whole GOPs (60 frames each, at least one at every
//   size), so that the difference holds key frames in the file's own proportion.
// - What the difference takes out, the first frames of a fresh process, is timed too:
//   in every first recording of the library, Open and Open to the first packet (until
//   the frame after which the library has written a packet), and the short recording's
//   whole process (start to exit, ten frames) on both sides.
// - The sides alternate within each round (the order swaps every round), so that both
//   meet the same load of the machine; the ratio judged is the median of the rounds'
//   ratios, printed with its spread beside each side's median.
// - Per-frame latency of EncodeImage (conversion, encoding, writing) is taken on every
//   call of the long first recordings: p50 and p99 beside the frame budget at 60 fps.
//
// Targets: the first recording at least 1.15x the command line's frames per second at
// 1080p and 1.10x at 4K. The ratios are printed last; the exit code is 2 when a target is
// missed, 1 when something failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Tovimar.h"

using namespace TovimarInterface;
using bench::Clock;
using bench::Samples;

namespace {

constexpr int kFps = 30, kQuality = 4, kKeySeconds = 2, kDistinct = 10;
constexpr double kBudget60 = 1.0 / 60.0;

void OnError(const wchar_t* text) { std::fprintf(stderr, "tovimar: %ls\n", text); }

struct Target {
    const char* size;
    double ratio;
};
constexpr Target kTargets[] = {{"1080p", 1.15}, {"4k", 1.10}};

double TargetFor(const char* size) {
    for (const Target& t : kTargets)
        if (std::strcmp(t.size, size) == 0) return t.ratio;
    return 0.0;
}

struct Config {
    std::vector<bench::Size> sizes;
    int rounds = 7;
    double framesScale = 1.0;
    bool testsrc2 = false;
    bool warm = true;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovimar_bench";
    std::string ffmpeg = "ffmpeg";
};

constexpr int kGop = kKeySeconds * kFps;
constexpr int kShortFrames = kDistinct;

// Frames of the long recording at each size: a few seconds of work per recording, the
// short recording plus at least one whole GOP.
int LongFrames(const bench::Size& size, double scale) {
    const double pixels = static_cast<double>(size.width) * size.height;
    const double frames = 300.0 * (1920.0 * 1080.0 / pixels) * scale * 0.6;
    const int gops = std::max(1, static_cast<int>((frames - kShortFrames) / kGop + 0.5));
    return kShortFrames + gops * kGop;
}

// ---- the child: one process, one recording that counts ----

// bench_encode_image --child first|warm WIDTH HEIGHT FRAMES RAW OUTPUT
// Prints "start" with the seconds of the recording's Open, from before Open to the first
// packet and the frames fed by then; then "latencies" and the seconds of every
// EncodeImage call of the recording.
int Child(int argc, char** argv) {
    if (argc != 8) return 1;
    const bool warm = std::strcmp(argv[2], "warm") == 0;
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]), frames = std::atoi(argv[5]);
    const char* raw = argv[6];
    const char* output = argv[7];
    const int fd = open(raw, O_RDONLY);
    if (fd < 0 || width <= 0 || height <= 0 || frames <= 0) return 1;
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return 1;
    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.srcWidth = p.dstWidth = static_cast<uint32_t>(width);
    p.srcHeight = p.dstHeight = static_cast<uint32_t>(height);
    p.frameRate = kFps;
    p.videoQuality = kQuality;
    p.keyFrameSeconds = kKeySeconds;
    p.videoCodecId = VIDEO_CODEC_MPEG4;
    p.audioCodecId = AUDIO_CODEC_NONE;
    p.threadCount = 1;
    const size_t frameBytes = static_cast<size_t>(bench::Bgr24RowBytes(width)) * height;

    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(frames));
    double openSeconds = 0, firstPacketSeconds = 0;
    int firstPacketFrames = 0;
    auto record = [&](int count, bool timed) {
        const auto opening = Clock::now();
        if (t->Open(OnError, output, &p) != 1) return false;
        if (timed) openSeconds = bench::Seconds(opening, Clock::now());
        for (int i = 0; i < count; ++i) {
            const off_t offset = static_cast<off_t>(i % kDistinct) * static_cast<off_t>(frameBytes);
            if (pread(fd, t->GetSourceBuffer(), frameBytes, offset) != static_cast<ssize_t>(frameBytes)) {
                std::fprintf(stderr, "short read of the raw frames\n");
                t->Close();
                return false;
            }
            const auto a = Clock::now();
            const int ok = t->EncodeImage(i, nullptr);
            const auto b = Clock::now();
            if (timed) {
                latencies.push_back(bench::Seconds(a, b));
                if (firstPacketFrames == 0 && t->GetVideoFrameCount() > 0) {
                    firstPacketSeconds = bench::Seconds(opening, b);
                    firstPacketFrames = i + 1;
                }
            }
            if (ok != 1) {
                t->Close();
                return false;
            }
        }
        t->Close();
        if (t->GetVideoFrameCount() != static_cast<uint32_t>(count)) {
            std::fprintf(stderr, "the library wrote %u of %d frames\n", t->GetVideoFrameCount(), count);
            return false;
        }
        return true;
    };
    if (warm && !record(kDistinct, false)) return 1;
    if (!record(frames, true)) return 1;
    close(fd);
    std::printf("start %.9f %.9f %d\n", openSeconds, firstPacketSeconds, firstPacketFrames);
    std::printf("latencies");
    for (double l : latencies) std::printf(" %.9f", l);
    std::printf("\n");
    return 0;
}

// ---- the parent ----

// What the first frames of a fresh process cost the library.
struct FirstFrames {
    Samples open;         // Open
    Samples firstPacket;  // from before Open to the first packet
    int frames = 0;       // frames fed until then (the largest seen)
};

// One recording of the library in a fresh process; its latencies go to `latency`, its
// start to `first`.
bool LibraryRun(const std::string& self, const char* mode, const bench::Size& size, int frames,
                const std::string& raw, const std::string& output, double& seconds, Samples* latency,
                FirstFrames* first) {
    std::filesystem::remove(output);
    bench::ProcessResult r;
    const std::vector<std::string> argv = {self,
                                           "--child",
                                           mode,
                                           std::to_string(size.width),
                                           std::to_string(size.height),
                                           std::to_string(frames),
                                           raw,
                                           output};
    if (!bench::RunProcess(argv, r) || r.exitCode != 0) {
        std::fprintf(stderr, "the library's recording failed (exit %d)\n", r.exitCode);
        return false;
    }
    seconds = r.seconds;
    std::istringstream in(r.output);
    std::string word;
    double openSeconds = 0, firstPacketSeconds = 0;
    int firstPacketFrames = 0;
    if (!(in >> word >> openSeconds >> firstPacketSeconds >> firstPacketFrames) || word != "start" ||
        firstPacketFrames <= 0 || !(in >> word) || word != "latencies") {
        std::fprintf(stderr, "the library's recording gave no packet or an unreadable report\n");
        return false;
    }
    if (first) {
        first->open.Add(openSeconds);
        first->firstPacket.Add(firstPacketSeconds);
        first->frames = std::max(first->frames, firstPacketFrames);
    }
    if (latency)
        for (double v; in >> v;) latency->Add(v);
    return true;
}

bool CommandLine(const Config& config, const bench::Size& size, const std::string& raw, const std::string& output,
                 int frames, double& seconds) {
    const std::vector<std::string> argv = {config.ffmpeg,
                                           "-nostdin",
                                           "-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-y",
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           "bgr24",
                                           "-video_size",
                                           std::to_string(size.width) + "x" + std::to_string(size.height),
                                           "-framerate",
                                           std::to_string(kFps),
                                           "-stream_loop",
                                           std::to_string((frames + kDistinct - 1) / kDistinct - 1),
                                           "-i",
                                           raw,
                                           "-frames:v",
                                           std::to_string(frames),
                                           "-an",
                                           "-sws_flags",
                                           "fast_bilinear",
                                           "-threads",
                                           "1",
                                           "-filter_threads",
                                           "1",
                                           "-c:v",
                                           "mpeg4",
                                           "-q:v",
                                           std::to_string(kQuality),
                                           "-g",
                                           std::to_string(kGop),
                                           output};
    bench::ProcessResult r;
    if (!bench::RunProcess(argv, r) || r.exitCode != 0) {
        std::fprintf(stderr, "the command line failed (exit %d)\n", r.exitCode);
        return false;
    }
    seconds = r.seconds;
    return true;
}

bool WriteRawFrames(const Config& config, const bench::Size& size, const std::string& path) {
    const size_t frameBytes = static_cast<size_t>(size.width) * 3 * size.height;
    if (config.testsrc2) {
        bench::ProcessResult r;
        const std::vector<std::string> argv = {
            config.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(size.width) + "x" + std::to_string(size.height) + ":rate=30",
            "-frames:v", std::to_string(kDistinct), "-pix_fmt", "bgr24", "-f", "rawvideo", path};
        if (!bench::RunProcess(argv, r) || r.exitCode != 0) return false;
    } else {
        bench::AlignedBytes picture = bench::AllocateAligned(frameBytes);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || !picture) return false;
        bool ok = true;
        for (int i = 0; i < kDistinct && ok; ++i) {
            bench::DrawPicture(picture.get(), size.width, size.height, i);
            ok = std::fwrite(picture.get(), 1, frameBytes, out) == frameBytes;
        }
        if (std::fclose(out) != 0 || !ok) return false;
    }
    // Read once, so that both sides find the frames in the page cache.
    std::vector<uint8_t> frame(frameBytes);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = true;
    for (int i = 0; i < kDistinct && ok; ++i)
        ok = pread(fd, frame.data(), frameBytes, static_cast<off_t>(i) * static_cast<off_t>(frameBytes)) ==
             static_cast<ssize_t>(frameBytes);
    close(fd);
    return ok;
}

struct Result {
    bench::Size size;
    Samples ours, warm, theirs;     // seconds per frame, one per round
    Samples ratios, warmRatios;     // the command line's time per frame over the library's, per round
    Samples latency;                // seconds per EncodeImage call of the first recordings
    FirstFrames first;              // of every first recording of the library
    Samples oursShort, theirsShort; // the short recordings' whole processes
    Samples shortRatios;            // the command line's short process over the library's, per round
    uintmax_t oursBytes = 0, theirsBytes = 0;
    int longFrames = 0;
};

bool RunSize(const Config& config, const std::string& self, const bench::Size& size, Result& result) {
    const std::string raw = (config.dir / (std::string("frames_") + size.name + ".bgr24")).string();
    const std::string ours = (config.dir / (std::string("tovimar_") + size.name + ".mp4")).string();
    const std::string theirs = (config.dir / (std::string("ffmpeg_") + size.name + ".mp4")).string();
    if (!WriteRawFrames(config, size, raw)) {
        std::fprintf(stderr, "could not write %s\n", raw.c_str());
        return false;
    }
    const int longFrames = LongFrames(size, config.framesScale);
    const int shortFrames = kShortFrames;
    result.size = size;
    result.longFrames = longFrames;

    bool ok = true;
    // One unmeasured run each, so that both find their code and the frames in the page cache.
    double ignored = 0;
    ok = LibraryRun(self, "first", size, shortFrames, raw, ours, ignored, nullptr, nullptr) &&
         CommandLine(config, size, raw, theirs, shortFrames, ignored);
    for (int round = 0; round < config.rounds && ok; ++round) {
        double ourLong = 0, ourShort = 0, warmLong = 0, warmShort = 0, theirLong = 0, theirShort = 0;
        auto runOurs = [&] {
            if (!LibraryRun(self, "first", size, longFrames, raw, ours, ourLong, &result.latency, &result.first))
                return false;
            result.oursBytes = std::filesystem::file_size(ours);
            return LibraryRun(self, "first", size, shortFrames, raw, ours, ourShort, nullptr, &result.first);
        };
        auto runWarm = [&] {
            if (!config.warm) return true;
            return LibraryRun(self, "warm", size, longFrames, raw, ours, warmLong, nullptr, nullptr) &&
                   LibraryRun(self, "warm", size, shortFrames, raw, ours, warmShort, nullptr, nullptr);
        };
        auto runTheirs = [&] {
            if (!CommandLine(config, size, raw, theirs, longFrames, theirLong)) return false;
            result.theirsBytes = std::filesystem::file_size(theirs);
            return CommandLine(config, size, raw, theirs, shortFrames, theirShort);
        };
        ok = round % 2 == 0 ? runOurs() && runTheirs() && runWarm() : runWarm() && runTheirs() && runOurs();
        if (!ok) break;
        const double frames = longFrames - shortFrames;
        const double oursPerFrame = (ourLong - ourShort) / frames;
        const double theirsPerFrame = (theirLong - theirShort) / frames;
        result.ours.Add(oursPerFrame);
        result.theirs.Add(theirsPerFrame);
        result.ratios.Add(theirsPerFrame / oursPerFrame);
        result.oursShort.Add(ourShort);
        result.theirsShort.Add(theirShort);
        result.shortRatios.Add(theirShort / ourShort);
        std::printf("  %-5s round %d: first recording %7.1f fps, command line %7.1f fps, ratio %.3f", size.name,
                    round + 1, 1.0 / oursPerFrame, 1.0 / theirsPerFrame, theirsPerFrame / oursPerFrame);
        if (config.warm) {
            const double warmPerFrame = (warmLong - warmShort) / frames;
            result.warm.Add(warmPerFrame);
            result.warmRatios.Add(theirsPerFrame / warmPerFrame);
            std::printf("; warm %7.1f fps, ratio %.3f", 1.0 / warmPerFrame, theirsPerFrame / warmPerFrame);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::filesystem::remove(raw);
    return ok;
}

bool ParseArguments(int argc, char** argv, Config& config) {
    std::string sizes = "720p,1080p,4k";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-warm") {
            config.warm = false;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            std::fprintf(stderr, "%s needs a value\n", a.c_str());
            return false;
        }
        if (a == "--sizes") sizes = value;
        else if (a == "--rounds") config.rounds = std::atoi(value);
        else if (a == "--frames-scale") config.framesScale = std::atof(value);
        else if (a == "--dir") config.dir = value;
        else if (a == "--ffmpeg") config.ffmpeg = value;
        else if (a == "--pictures" && (std::strcmp(value, "own") == 0 || std::strcmp(value, "testsrc2") == 0))
            config.testsrc2 = std::strcmp(value, "testsrc2") == 0;
        else {
            std::fprintf(stderr, "unknown option %s %s\n", a.c_str(), value);
            return false;
        }
        ++i;
    }
    if (config.rounds <= 0 || config.framesScale <= 0) {
        std::fprintf(stderr, "--rounds and --frames-scale must be positive\n");
        return false;
    }
    return bench::ParseSizes(sizes, config.sizes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv);
    Config config;
    if (!ParseArguments(argc, argv, config)) return 1;
    std::filesystem::create_directories(config.dir);
    const std::string self = bench::SelfPath();
    if (self.empty()) return 1;

    std::printf("EncodeImage path against the ffmpeg command line: BGR24 to MPEG-4 part 2 in .mp4, q %d, GOP %d, "
                "1 thread, %d distinct pictures (%s); the first recording of a fresh process on both sides; "
                "%d rounds\n",
                kQuality, kGop, kDistinct, config.testsrc2 ? "testsrc2" : "the benchmark's own",
                config.rounds);
    std::vector<Result> results;
    for (const bench::Size& size : config.sizes) {
        Result result;
        if (!RunSize(config, self, size, result)) return 1;
        results.push_back(std::move(result));
    }

    std::printf("\nPer frame (long minus short recording, median of rounds +- half the interquartile range):\n");
    for (const Result& r : results) {
        std::printf("  %-5s %4d-%d frames  first recording %s (%7.1f fps, %ju bytes)  command line %s (%7.1f fps, "
                    "%ju bytes)\n",
                    r.size.name, r.longFrames, kShortFrames, bench::MillisecondsText(r.ours).c_str(), 1.0 / r.ours.Median(),
                    r.oursBytes, bench::MillisecondsText(r.theirs).c_str(), 1.0 / r.theirs.Median(), r.theirsBytes);
        if (config.warm)
            std::printf("  %-5s                warm recording  %s (%7.1f fps)\n", r.size.name,
                        bench::MillisecondsText(r.warm).c_str(), 1.0 / r.warm.Median());
    }
    std::printf("\nThe first frames of a fresh process (median +- half the interquartile range; the library's Open and "
                "Open to its first packet over all its first recordings, the %d-frame recordings' whole processes "
                "over the rounds):\n",
                kShortFrames);
    for (const Result& r : results) {
        std::printf("  %-5s Open %s  Open to the first packet %s (after %d frame%s)\n", r.size.name,
                    bench::MillisecondsText(r.first.open).c_str(), bench::MillisecondsText(r.first.firstPacket).c_str(),
                    r.first.frames, r.first.frames == 1 ? "" : "s");
        std::printf("  %-5s %d-frame recording, process start to exit: library %s  command line %s\n", r.size.name,
                    kShortFrames, bench::MillisecondsText(r.oursShort).c_str(),
                    bench::MillisecondsText(r.theirsShort).c_str());
    }
    std::printf("\nEncodeImage latency per call in first recordings, frame budget at 60 fps %.1f ms:\n",
                kBudget60 * 1e3);
    for (const Result& r : results) {
        std::printf("  %-5s p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  over %zu calls  (p99 %s the budget)\n",
                    r.size.name, r.latency.Median() * 1e3, r.latency.Quantile(0.99) * 1e3, r.latency.Max() * 1e3,
                    r.latency.Count(), r.latency.Quantile(0.99) <= kBudget60 ? "within" : "OVER");
    }

    bool met = true;
    std::printf("\nRatios (the command line's time over the library's, per frame (long minus short) or of the whole "
                "short process: median of the rounds' ratios +- half the interquartile range, lowest..highest; the "
                "ratio of the two medians):\n");
    for (const Result& r : results)
        std::printf("  %-5s %d-frame recording's whole process %.3fx +-%4.1f%%  (%.3f..%.3f)  information\n",
                    r.size.name, kShortFrames, r.shortRatios.Median(), r.shortRatios.RelativeSpread() * 100,
                    r.shortRatios.Min(), r.shortRatios.Max());
    for (const Result& r : results) {
        if (config.warm)
            std::printf("  %-5s warm recording  %.3fx +-%4.1f%%  (%.3f..%.3f; of medians %.3fx)  information\n",
                        r.size.name, r.warmRatios.Median(), r.warmRatios.RelativeSpread() * 100, r.warmRatios.Min(),
                        r.warmRatios.Max(), r.theirs.Median() / r.warm.Median());
    }
    for (const Result& r : results) {
        const double ratio = r.ratios.Median();
        const double target = TargetFor(r.size.name);
        std::printf("  %-5s first recording %.3fx +-%4.1f%%  (%.3f..%.3f; of medians %.3fx)", r.size.name, ratio,
                    r.ratios.RelativeSpread() * 100, r.ratios.Min(), r.ratios.Max(),
                    r.theirs.Median() / r.ours.Median());
        if (target > 0) {
            const bool ok = ratio >= target;
            met = met && ok;
            std::printf("  target >= %.2fx: %s\n", target, ok ? "met" : "MISSED");
        } else {
            std::printf("  no target\n");
        }
    }
    return met ? 0 : 2;
}
