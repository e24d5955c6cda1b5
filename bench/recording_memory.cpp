// The peak memory of a whole recording as the machine sees it: the largest resident
// set (ru_maxrss, from wait4) of a process that records a 1080p file through
// EncodeImage, beside the ffmpeg command line encoding the same raw frames with the same
// codec and settings: MPEG-4 part 2 (q 4, GOP 60) on one thread and on eight. OpenH264
// (quantiser 26, eight threads) is shown as information beside the command line's
// eight-thread MPEG-4 run: Debian's ffmpeg has no OpenH264 encoder, and its libx264 is
// another encoder altogether.
//
//   bench_recording_memory [--sizes 1080p] [--rounds N] [--frames N] [--dir DIR] [--ffmpeg PATH]
//
// - Every recording is the first of a fresh process: this program started again as a
//   child, which loads libTovimar.so as a host does, reads each frame with one read into
//   the instance's source buffer and allocates nothing else; the command line is its own
//   process. Both read the same raw file (ten distinct pictures, from the page cache).
// - Linux hands a process's peak over to the program it executes, so a child started
//   from a large parent would report at least the parent's peak. The raw frames are
//   therefore drawn in a child too; this process's own peak is printed, and a child's
//   peak that does not exceed it is refused as unmeasured.
// - Beside them, as information: a child that only loads the library and makes its
//   instance (what a host pays before recording), and each recording's growth over it.
// - Rounds alternate the sides; medians with their spread.
//
// Target: each MPEG-4 recording of the library peaks at most at the command line's peak
// with the same threads. The ratios are printed last; the exit code is 2 when a target
// is missed, 1 when something failed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Tovimar.h"

using namespace TovimarInterface;
using bench::Samples;

namespace {

constexpr int kFps = 30, kDistinct = 10;
constexpr double kTarget = 1.0;  // of the command line's peak

void OnError(const wchar_t* text) { std::fprintf(stderr, "tovimar: %ls\n", text); }

struct Config {
    std::vector<bench::Size> sizes;
    int rounds = 5;
    int frames = 150;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovimar_bench";
    std::string ffmpeg = "ffmpeg";
};

bool WriteRawFrames(int width, int height, const char* path) {
    const size_t frameBytes = static_cast<size_t>(width) * 3 * height;
    std::vector<uint8_t> picture(frameBytes);
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    bool ok = true;
    for (int i = 0; i < kDistinct && ok; ++i) {
        bench::DrawPicture(picture.data(), width, height, i);
        ok = std::fwrite(picture.data(), 1, frameBytes, out) == frameBytes;
    }
    return std::fclose(out) == 0 && ok;
}

// bench_recording_memory --child frames|idle|mpeg4|mpeg4-8|openh264 WIDTH HEIGHT FRAMES RAW OUTPUT
int Child(int argc, char** argv) {
    if (argc != 8) return 1;
    const std::string mode = argv[2];
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]), frames = std::atoi(argv[5]);
    if (width <= 0 || height <= 0 || frames <= 0) return 1;
    if (mode == "frames") return WriteRawFrames(width, height, argv[6]) ? 0 : 1;
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return 1;
    if (mode == "idle") return 0;
    const int fd = open(argv[6], O_RDONLY);
    if (fd < 0) return 1;
    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.srcWidth = p.dstWidth = static_cast<uint32_t>(width);
    p.srcHeight = p.dstHeight = static_cast<uint32_t>(height);
    p.frameRate = kFps;
    p.keyFrameSeconds = 2;
    p.audioCodecId = AUDIO_CODEC_NONE;
    if (mode == "mpeg4" || mode == "mpeg4-8") {
        p.videoCodecId = VIDEO_CODEC_MPEG4;
        p.videoQuality = 4;
        p.threadCount = mode == "mpeg4" ? 1 : 8;
    } else if (mode == "openh264") {
        p.videoCodecId = VIDEO_CODEC_H264_OPENH264;
        p.videoQuality = 26;
        p.threadCount = 8;
    } else {
        return 1;
    }
    if (t->Open(OnError, argv[7], &p) != 1) return 1;
    const size_t frameBytes = static_cast<size_t>(bench::Bgr24RowBytes(width)) * height;
    for (int i = 0; i < frames; ++i) {
        const off_t offset = static_cast<off_t>(i % kDistinct) * static_cast<off_t>(frameBytes);
        if (pread(fd, t->GetSourceBuffer(), frameBytes, offset) != static_cast<ssize_t>(frameBytes) ||
            t->EncodeImage(i, nullptr) != 1) {
            t->Close();
            return 1;
        }
    }
    t->Close();
    close(fd);
    return t->GetVideoFrameCount() == static_cast<uint32_t>(frames) ? 0 : 1;
}

// This process's own peak resident set (VmHWM), in kB; 0 when unknown.
long OwnPeakKb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

struct Side {
    const char* name;
    Samples peakMb;
};

double Mb(long kb) { return static_cast<double>(kb) / 1024.0; }

std::string MbText(const Samples& s) {
    char text[64];
    std::snprintf(text, sizeof text, "%7.1f MB +-%4.1f%%", s.Median(), s.RelativeSpread() * 100.0);
    return text;
}

bool ParseArguments(int argc, char** argv, Config& config) {
    std::string sizes = "1080p";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* value = argv[i + 1];
        if (a == "--sizes") sizes = value;
        else if (a == "--rounds") config.rounds = std::atoi(value);
        else if (a == "--frames") config.frames = std::atoi(value);
        else if (a == "--dir") config.dir = value;
        else if (a == "--ffmpeg") config.ffmpeg = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "%s needs a value\n", argv[argc - 1]);
        return false;
    }
    if (config.rounds <= 0 || config.frames < kDistinct) {
        std::fprintf(stderr, "--rounds must be positive and --frames at least %d\n", kDistinct);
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
    std::printf("Peak resident memory (ru_maxrss) of a recording of %d frames in a fresh process, %d rounds:\n",
                config.frames, config.rounds);

    struct SizeResult {
        bench::Size size;
        Side idle{"library loaded, no recording", {}};
        Side mpeg4{"library, MPEG-4 part 2, 1 thread", {}};
        Side mpeg4Threads{"library, MPEG-4 part 2, 8 threads", {}};
        Side openh264{"library, OpenH264, 8 threads", {}};
        Side commandLine{"command line, MPEG-4 part 2, 1 thread", {}};
        Side commandLineThreads{"command line, MPEG-4 part 2, 8 threads", {}};
    };
    std::vector<SizeResult> results;
    long floorKb = 0;  // the highest peak of this process when a child started
    for (const bench::Size& size : config.sizes) {
        SizeResult r;
        r.size = size;
        const std::string raw = (config.dir / (std::string("memory_") + size.name + ".bgr24")).string();
        const std::string ours = (config.dir / (std::string("memory_tovimar_") + size.name + ".mp4")).string();
        const std::string theirs = (config.dir / (std::string("memory_ffmpeg_") + size.name + ".mp4")).string();
        const std::string w = std::to_string(size.width), h = std::to_string(size.height);
        const std::string frames = std::to_string(config.frames);
        // A child's peak, refused when it is no more than this process's (which it inherits).
        auto measured = [&](const bench::ProcessResult& p, const char* name, Side* side) {
            const long own = OwnPeakKb();
            floorKb = std::max(floorKb, own);
            if (own == 0 || p.peakKb <= own) {
                std::fprintf(stderr, "%s: a peak of %ld kB is not above this process's own %ld kB\n", name, p.peakKb,
                             own);
                return false;
            }
            if (side) side->peakMb.Add(Mb(p.peakKb));
            return true;
        };
        bench::ProcessResult made;
        if (!bench::RunProcess({self, "--child", "frames", w, h, frames, raw, ours}, made) || made.exitCode != 0) {
            std::fprintf(stderr, "could not write %s\n", raw.c_str());
            return 1;
        }
        auto library = [&](const char* mode, Side& side) {
            bench::ProcessResult p;
            if (!bench::RunProcess({self, "--child", mode, w, h, frames, raw, ours}, p) || p.exitCode != 0) {
                std::fprintf(stderr, "the library's %s run failed (exit %d)\n", mode, p.exitCode);
                return false;
            }
            return measured(p, side.name, &side);
        };
        auto commandLine = [&](int threads, Side& side) {
            bench::ProcessResult p;
            const std::vector<std::string> argv = {
                config.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                "bgr24", "-video_size", w + "x" + h, "-framerate", std::to_string(kFps), "-stream_loop",
                std::to_string((config.frames + kDistinct - 1) / kDistinct - 1), "-i", raw, "-frames:v", frames,
                "-an", "-sws_flags", "fast_bilinear", "-threads", std::to_string(threads), "-filter_threads", "1",
                "-c:v", "mpeg4", "-q:v", "4", "-g", "60", theirs};
            if (!bench::RunProcess(argv, p) || p.exitCode != 0) {
                std::fprintf(stderr, "the command line failed (exit %d)\n", p.exitCode);
                return false;
            }
            return measured(p, side.name, &side);
        };
        for (int round = 0; round < config.rounds; ++round) {
            const bool ok =
                round % 2 == 0
                    ? library("idle", r.idle) && library("mpeg4", r.mpeg4) && commandLine(1, r.commandLine) &&
                          library("mpeg4-8", r.mpeg4Threads) && commandLine(8, r.commandLineThreads) &&
                          library("openh264", r.openh264)
                    : library("openh264", r.openh264) && commandLine(8, r.commandLineThreads) &&
                          library("mpeg4-8", r.mpeg4Threads) && commandLine(1, r.commandLine) &&
                          library("mpeg4", r.mpeg4) && library("idle", r.idle);
            if (!ok) return 1;
        }
        std::filesystem::remove(raw);
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
        results.push_back(std::move(r));
    }

    std::printf("  this process's own peak, below every child's: %.1f MB\n", Mb(floorKb));
    for (const SizeResult& r : results) {
        std::printf("  %-5s %-40s %s\n", r.size.name, r.idle.name, MbText(r.idle.peakMb).c_str());
        for (const Side* s : {&r.mpeg4, &r.mpeg4Threads, &r.openh264})
            std::printf("  %-5s %-40s %s  (%+.1f MB over the library loaded)\n", r.size.name, s->name,
                        MbText(s->peakMb).c_str(), s->peakMb.Median() - r.idle.peakMb.Median());
        for (const Side* s : {&r.commandLine, &r.commandLineThreads})
            std::printf("  %-5s %-40s %s\n", r.size.name, s->name, MbText(s->peakMb).c_str());
    }

    bool met = true;
    std::printf("\nRatios (the library's peak over the command line's with the same threads, medians):\n");
    for (const SizeResult& r : results) {
        const struct {
            const Side& ours;
            const Side& theirs;
            bool judged;
        } pairs[] = {{r.mpeg4, r.commandLine, true},
                     {r.mpeg4Threads, r.commandLineThreads, true},
                     {r.openh264, r.commandLineThreads, false}};
        for (const auto& pair : pairs) {
            const double ratio = pair.ours.peakMb.Median() / pair.theirs.peakMb.Median();
            std::printf("  %-5s %-34s %.2fx of the command line's MPEG-4 part 2", r.size.name, pair.ours.name, ratio);
            if (!pair.judged) {
                std::printf("  (information: another encoder)\n");
                continue;
            }
            const bool ok = ratio <= kTarget;
            met = met && ok;
            std::printf("  (target <= %.2fx: %s)\n", kTarget, ok ? "met" : "MISSED");
        }
    }
    return met ? 0 : 2;
}
