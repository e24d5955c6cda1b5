// The whole EncodeImage path (BGR24 in, an MPEG-4 part 2 file out) against the ffmpeg
// command line encoding the same raw frames with the same codec settings: mpeg4, fixed
// quantiser 4, GOP 60, one thread, into .mp4; the command line with its fastest
// conversion flags (at equal sizes every libswscale flag without accurate rounding takes
// the same unscaled conversion, fast_bilinear among them).
//
//   bench_encode_image [--sizes 720p,1080p,4k] [--rounds N] [--frames-scale X] [--dir DIR] [--ffmpeg PATH]
//
// How it is measured, so that it does not flatter the library:
// - Ten distinct pictures in a raw bgr24 file (out of the caches: 62 MB at 1080p), read
//   once beforehand so that both sides read them from the page cache. Both read every
//   frame the same way: one read of the whole frame into a 64-byte aligned buffer (the
//   command line's file reader reads a frame of this size straight into its packet; the
//   library's side reads into the instance's source buffer, as a host that captures
//   into it).
// - Each side runs a long and a short recording per round; the per-frame cost is the
//   difference of the two over the difference in frames, so that fixed costs (process
//   start and probing of the command line, Open and Close of the library, the file's
//   header and trailer) count for neither.
// - The two alternate within each round (the order swaps every round), so that both
//   sides of a round meet the same load of the machine; the ratio judged is the median
//   of the rounds' ratios, printed with its spread beside each side's median.
// - Per-frame latency of EncodeImage (conversion, encoding, writing) is taken on every
//   call of the long recordings: p50 and p99 beside the frame budget at 60 frames/s.
//
// Targets: at least 1.15x the command line's frames per second at 1080p and 1.10x at
// 4K. The ratios are printed last; the exit code is 2 when a target is missed, 1 when
// something failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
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
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovimar_bench";
    std::string ffmpeg = "ffmpeg";
};

// Frames of the long recording at each size: a few seconds of work per recording.
int LongFrames(const bench::Size& size, double scale) {
    const double pixels = static_cast<double>(size.width) * size.height;
    const int frames = static_cast<int>(300.0 * (1920.0 * 1080.0 / pixels) * scale * 0.6);
    return std::max(4 * kDistinct, frames / kDistinct * kDistinct);
}

class Library {
public:
    Library(ITovimar* t, const bench::Size& size, int fd, const std::string& output)
        : t_(t), size_(size), fd_(fd), output_(output) {
        std::memset(&p_, 0, sizeof p_);
        p_.srcWidth = p_.dstWidth = static_cast<uint32_t>(size.width);
        p_.srcHeight = p_.dstHeight = static_cast<uint32_t>(size.height);
        p_.frameRate = kFps;
        p_.videoQuality = kQuality;
        p_.keyFrameSeconds = kKeySeconds;
        p_.videoCodecId = VIDEO_CODEC_MPEG4;
        p_.audioCodecId = AUDIO_CODEC_NONE;
        p_.threadCount = 1;
    }

    // Seconds for a recording of `frames` frames; latencies of the calls go to `latency`.
    bool Record(int frames, double& seconds, Samples* latency) {
        std::filesystem::remove(output_);
        const size_t frameBytes = static_cast<size_t>(size_.width) * 3 * size_.height;
        const auto start = Clock::now();
        if (t_->Open(OnError, output_.c_str(), &p_) != 1) return false;
        uint8_t* source = t_->GetSourceBuffer();
        for (int i = 0; i < frames; ++i) {
            const off_t offset = static_cast<off_t>(i % kDistinct) * static_cast<off_t>(frameBytes);
            if (pread(fd_, source, frameBytes, offset) != static_cast<ssize_t>(frameBytes)) {
                std::fprintf(stderr, "short read of the raw frames\n");
                t_->Close();
                return false;
            }
            const auto a = Clock::now();
            const int ok = t_->EncodeImage(i, nullptr);
            if (latency) latency->Add(bench::Seconds(a, Clock::now()));
            if (ok != 1) {
                t_->Close();
                return false;
            }
        }
        t_->Close();
        seconds = bench::Seconds(start, Clock::now());
        if (t_->GetVideoFrameCount() != static_cast<uint32_t>(frames)) {
            std::fprintf(stderr, "the library wrote %u of %d frames\n", t_->GetVideoFrameCount(), frames);
            return false;
        }
        return true;
    }

private:
    ITovimar* t_;
    bench::Size size_;
    int fd_;
    std::string output_;
    TovimarOpenParams p_;
};

bool CommandLine(const Config& config, const bench::Size& size, const std::string& raw, const std::string& output,
                 int frames, double& seconds) {
    char command[4096];
    std::snprintf(command, sizeof command,
                  "'%s' -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr24 -video_size %dx%d "
                  "-framerate %d -stream_loop %d -i '%s' -frames:v %d -an -sws_flags fast_bilinear -threads 1 "
                  "-filter_threads 1 -c:v mpeg4 -q:v %d -g %d '%s'",
                  config.ffmpeg.c_str(), size.width, size.height, kFps, (frames + kDistinct - 1) / kDistinct - 1,
                  raw.c_str(), frames, kQuality, kKeySeconds * kFps, output.c_str());
    const auto start = Clock::now();
    const int status = std::system(command);
    seconds = bench::Seconds(start, Clock::now());
    if (status != 0) {
        std::fprintf(stderr, "the command line failed (%d): %s\n", status, command);
        return false;
    }
    return true;
}

bool WriteRawFrames(const bench::Size& size, const std::string& path) {
    const size_t frameBytes = static_cast<size_t>(size.width) * 3 * size.height;
    bench::AlignedBytes picture = bench::AllocateAligned(frameBytes);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || !picture) return false;
    bool ok = true;
    for (int i = 0; i < kDistinct && ok; ++i) {
        bench::DrawPicture(picture.get(), size.width, size.height, i);
        ok = std::fwrite(picture.get(), 1, frameBytes, out) == frameBytes;
    }
    ok = std::fclose(out) == 0 && ok;
    // Read once, so that both sides find the frames in the page cache.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    for (int i = 0; i < kDistinct && ok; ++i)
        ok = pread(fd, picture.get(), frameBytes, static_cast<off_t>(i) * static_cast<off_t>(frameBytes)) ==
             static_cast<ssize_t>(frameBytes);
    close(fd);
    return ok;
}

struct Result {
    bench::Size size;
    Samples ours, theirs;  // seconds per frame, one per round
    Samples ratios;        // the command line's time per frame over the library's, per round
    Samples latency;       // seconds per EncodeImage call
    uintmax_t oursBytes = 0, theirsBytes = 0;
    int longFrames = 0;
};

bool RunSize(const Config& config, ITovimar* t, const bench::Size& size, Result& result) {
    const std::string raw = (config.dir / (std::string("frames_") + size.name + ".bgr24")).string();
    const std::string ours = (config.dir / (std::string("tovimar_") + size.name + ".mp4")).string();
    const std::string theirs = (config.dir / (std::string("ffmpeg_") + size.name + ".mp4")).string();
    if (!WriteRawFrames(size, raw)) {
        std::fprintf(stderr, "could not write %s\n", raw.c_str());
        return false;
    }
    const int fd = open(raw.c_str(), O_RDONLY);
    if (fd < 0) return false;
    Library library(t, size, fd, ours);
    const int longFrames = LongFrames(size, config.framesScale);
    const int shortFrames = kDistinct;
    result.size = size;
    result.longFrames = longFrames;

    bool ok = true;
    // One unmeasured recording each, so that both start with loaded code and warm files.
    double ignored = 0;
    ok = library.Record(shortFrames, ignored, nullptr) && CommandLine(config, size, raw, theirs, shortFrames, ignored);
    for (int round = 0; round < config.rounds && ok; ++round) {
        double ourLong = 0, ourShort = 0, theirLong = 0, theirShort = 0;
        auto runOurs = [&] {
            if (!library.Record(longFrames, ourLong, &result.latency)) return false;
            result.oursBytes = std::filesystem::file_size(ours);
            return library.Record(shortFrames, ourShort, nullptr);
        };
        auto runTheirs = [&] {
            if (!CommandLine(config, size, raw, theirs, longFrames, theirLong)) return false;
            result.theirsBytes = std::filesystem::file_size(theirs);
            return CommandLine(config, size, raw, theirs, shortFrames, theirShort);
        };
        ok = round % 2 == 0 ? runOurs() && runTheirs() : runTheirs() && runOurs();
        if (!ok) break;
        const double oursPerFrame = (ourLong - ourShort) / (longFrames - shortFrames);
        const double theirsPerFrame = (theirLong - theirShort) / (longFrames - shortFrames);
        result.ours.Add(oursPerFrame);
        result.theirs.Add(theirsPerFrame);
        result.ratios.Add(theirsPerFrame / oursPerFrame);
        std::printf("  %-5s round %d: library %7.1f fps, command line %7.1f fps, ratio %.3f\n", size.name, round + 1,
                    1.0 / oursPerFrame, 1.0 / theirsPerFrame, theirsPerFrame / oursPerFrame);
        std::fflush(stdout);
    }
    close(fd);
    std::filesystem::remove(raw);
    return ok;
}

bool ParseArguments(int argc, char** argv, Config& config) {
    std::string sizes = "720p,1080p,4k";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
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
    Config config;
    if (!ParseArguments(argc, argv, config)) return 1;
    std::filesystem::create_directories(config.dir);
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return 1;

    std::printf("EncodeImage path against the ffmpeg command line: BGR24 to MPEG-4 part 2 in .mp4, q %d, GOP %d, "
                "1 thread, %d distinct pictures; %d rounds\n",
                kQuality, kKeySeconds * kFps, kDistinct, config.rounds);
    std::vector<Result> results;
    for (const bench::Size& size : config.sizes) {
        Result result;
        if (!RunSize(config, t, size, result)) return 1;
        results.push_back(std::move(result));
    }

    std::printf("\nPer frame (long minus short recording, median of rounds +- half the interquartile range):\n");
    for (const Result& r : results) {
        std::printf("  %-5s %4d frames  library %s (%7.1f fps, %ju bytes)  command line %s (%7.1f fps, %ju bytes)\n",
                    r.size.name, r.longFrames, bench::MillisecondsText(r.ours).c_str(), 1.0 / r.ours.Median(),
                    r.oursBytes, bench::MillisecondsText(r.theirs).c_str(), 1.0 / r.theirs.Median(), r.theirsBytes);
    }
    std::printf("\nEncodeImage latency per call, frame budget at 60 fps %.1f ms:\n", kBudget60 * 1e3);
    for (const Result& r : results) {
        std::printf("  %-5s p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  over %zu calls  (p99 %s the budget)\n",
                    r.size.name, r.latency.Median() * 1e3, r.latency.Quantile(0.99) * 1e3, r.latency.Max() * 1e3,
                    r.latency.Count(), r.latency.Quantile(0.99) <= kBudget60 ? "within" : "OVER");
    }

    bool met = true;
    std::printf("\nRatios (library frames/s over the command line's: median of the rounds' ratios +- half the "
                "interquartile range, lowest..highest; the ratio of the two medians):\n");
    for (const Result& r : results) {
        const double ratio = r.ratios.Median();
        const double target = TargetFor(r.size.name);
        std::printf("  %-5s %.3fx +-%4.1f%%  (%.3f..%.3f; of medians %.3fx)", r.size.name, ratio,
                    r.ratios.RelativeSpread() * 100, r.ratios.Min(), r.ratios.Max(), r.theirs.Median() / r.ours.Median());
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
