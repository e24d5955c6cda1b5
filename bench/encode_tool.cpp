// The stand-alone encoder's run on a raw 1080p file in memory (tmpfs) against what the
// run cannot avoid: reading the file (`cat` of the same file to /dev/null) plus the
// runtime's own work on every frame.
//
//   bench_encode_tool [--frames N] [--rounds N] [--format yuv420p|nv12] [--dir DIR]
//                     [--tool PATH] [--runtime DIR]
//
// Run it pinned (taskset -c N bench_encode_tool), so that all sides share one core.
//
// - The tool encodes H.264 in system memory through the stand-in Media SDK runtime of
//   the tests (found through LD_LIBRARY_PATH, INTEL_MEDIA_RUNTIME unset) in its pattern
//   mode and its Direct3D mode (MSRT_PLATFORM=direct3d, where it reads system-memory
//   frames from their planes instead of uploading them into VA surfaces first, a copy
//   that would be the runtime's work, not the tool's): the runtime reads every submitted picture once (its checksum of the NV12
//   surface) and writes a 32-byte coded frame, so the run's time is the tool's: reading
//   the frames into surfaces (with the planar file's chroma interleaved), the session
//   calls and the output file.
// - "Runtime work" is that checksum, timed in this program with the same code
//   (msrt_nv12_checksum of the stand-in's control library) on every frame of the file,
//   each read (untimed) with pread into one of five surfaces of the tool's layout in
//   turn (1920 x 1088, pitch 1920), so that the checksum meets the picture in the
//   caches as it does in the tool, right after the picture was read into its surface.
//   The runtime does nothing else of weight per frame.
// - `cat` reads the same file from tmpfs with its own buffer and writes to /dev/null.
// - Whole processes are timed (start to exit) for the tool and cat; the three sides
//   alternate within each round (the order rotates); medians of the rounds with spread.
//
// Target: the tool's run takes at most 1.5x the time of cat plus the runtime work. The
// ratio is printed last; the exit code is 2 when the target is missed, 1 when something
// failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "MsdkRuntimeControl.h"

using bench::Clock;
using bench::Samples;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kSurfaceHeight = 1088;
constexpr double kTarget = 1.5;

struct Config {
    int frames = 300;
    int rounds = 7;
    bool nv12 = false;
    std::filesystem::path dir = "/dev/shm";
    std::string tool = TOVIMAR_ENCODE_TOOL;
    std::string runtime = TOVIMAR_STANDIN_RUNTIME_DIR;
};

constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;

// Frames that differ from one another: planar 4:2:0 (Y, U, V) or NV12 (Y, UV).
bool WriteFrames(const Config& config, const std::string& path) {
    std::vector<uint8_t> frame(kFrameBytes);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = true;
    for (int f = 0; f < config.frames && ok; ++f) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) frame[size_t{1} * y * kWidth + x] = static_cast<uint8_t>(x + 3 * y + 7 * f);
        for (size_t i = size_t{kWidth} * kHeight; i < kFrameBytes; ++i)
            frame[i] = static_cast<uint8_t>(128 + (i / kWidth) + 5 * f);
        ok = std::fwrite(frame.data(), 1, kFrameBytes, out) == kFrameBytes;
    }
    return std::fclose(out) == 0 && ok;
}

bool ParseArguments(int argc, char** argv, Config& config) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string value = argv[i + 1];
        if (a == "--frames") config.frames = std::atoi(value.c_str());
        else if (a == "--rounds") config.rounds = std::atoi(value.c_str());
        else if (a == "--format" && (value == "yuv420p" || value == "nv12")) config.nv12 = value == "nv12";
        else if (a == "--dir") config.dir = value;
        else if (a == "--tool") config.tool = value;
        else if (a == "--runtime") config.runtime = value;
        else {
            std::fprintf(stderr, "unknown option %s %s\n", a.c_str(), value.c_str());
            return false;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "%s needs a value\n", argv[argc - 1]);
        return false;
    }
    return config.frames > 0 && config.rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    if (!ParseArguments(argc, argv, config)) return 1;
    const std::string format = config.nv12 ? "nv12" : "yuv420p";
    const std::string input = (config.dir / ("tovimar_bench_tool." + format)).string();
    const std::string output = (config.dir / "tovimar_bench_tool.h264").string();
    if (!WriteFrames(config, input)) {
        std::fprintf(stderr, "could not write %s\n", input.c_str());
        return 1;
    }
    const size_t fileBytes = kFrameBytes * static_cast<size_t>(config.frames);

    std::vector<std::string> toolArgs = {config.tool, "h264"};
    if (config.nv12) toolArgs.push_back("-nv12");
    for (const char* a : {"-i", input.c_str(), "-o", output.c_str(), "-w", "1920", "-h", "1080", "-f", "30", "-b",
                          "4000"})
        toolArgs.emplace_back(a);
    bench::ProcessOptions toolOptions;
    toolOptions.environment = {"LD_LIBRARY_PATH=" + config.runtime, "MSRT_ENCODE_MODE=pattern",
                               "MSRT_PLATFORM=direct3d"};
    toolOptions.unset = {"INTEL_MEDIA_RUNTIME", "LD_LIBRARY_PATH", "MSRT_ENCODE_MODE", "MSRT_PLATFORM"};
    toolOptions.discardOutput = true;
    bench::ProcessOptions catOptions;
    catOptions.discardOutput = true;

    auto runTool = [&](double& seconds) {
        std::filesystem::remove(output);
        bench::ProcessResult r;
        if (!bench::RunProcess(toolArgs, r, toolOptions) || r.exitCode != 0) {
            std::fprintf(stderr, "the tool failed (exit %d)\n", r.exitCode);
            return false;
        }
        std::error_code error;
        const uintmax_t coded = std::filesystem::file_size(output, error);
        if (error || coded != uintmax_t{MSRT_PATTERN_HEADER_SIZE} * static_cast<uintmax_t>(config.frames)) {
            std::fprintf(stderr, "the tool wrote %ju bytes, not %d coded frames\n", coded, config.frames);
            return false;
        }
        seconds = r.seconds;
        return true;
    };
    auto runCat = [&](double& seconds) {
        bench::ProcessResult r;
        if (!bench::RunProcess({"cat", input}, r, catOptions) || r.exitCode != 0) return false;
        seconds = r.seconds;
        return true;
    };

    // The runtime work: the stand-in's checksum of each frame in a surface of the tool's layout.
    const int fd = open(input.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    constexpr int kSurfaces = 5;
    constexpr size_t kSurfaceBytes = size_t{kWidth} * kSurfaceHeight * 3 / 2;
    std::vector<bench::AlignedBytes> surfaces;
    for (int i = 0; i < kSurfaces; ++i) surfaces.push_back(bench::AllocateAligned(kSurfaceBytes));
    uint32_t sink = 0;
    auto runRuntimeWork = [&](double& seconds) {
        seconds = 0;
        for (int f = 0; f < config.frames; ++f) {
            uint8_t* const y = surfaces[static_cast<size_t>(f % kSurfaces)].get();
            uint8_t* const uv = y + size_t{kWidth} * kSurfaceHeight;
            const off_t at = static_cast<off_t>(kFrameBytes) * f;
            const size_t lumaBytes = size_t{kWidth} * kHeight, chromaBytes = lumaBytes / 2;
            if (pread(fd, y, lumaBytes, at) != static_cast<ssize_t>(lumaBytes) ||
                pread(fd, uv, chromaBytes, at + static_cast<off_t>(lumaBytes)) != static_cast<ssize_t>(chromaBytes))
                return false;
            const auto a = Clock::now();
            sink ^= msrt_nv12_checksum(y, uv, kWidth, 0, 0, kWidth, kHeight);
            seconds += bench::Seconds(a, Clock::now());
        }
        return true;
    };

    std::printf("The stand-alone encoder on %d frames of 1920x1080 %s in %s (%.0f MB), H.264 through the stand-in "
                "runtime's pattern mode, against cat of the file plus the runtime's checksum of every frame; %d "
                "rounds\n",
                config.frames, format.c_str(), config.dir.c_str(), static_cast<double>(fileBytes) / 1e6,
                config.rounds);
    double ignored = 0;
    if (!runTool(ignored) || !runCat(ignored) || !runRuntimeWork(ignored)) return 1;  // warm

    Samples tool, cat, work, floor, ratios;
    struct Step {
        std::function<bool(double&)> run;
        double seconds = 0;
    };
    Step steps[3] = {{runTool}, {runCat}, {runRuntimeWork}};
    for (int round = 0; round < config.rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            Step& step = steps[(k + round) % 3];
            if (!step.run(step.seconds)) return 1;
        }
        tool.Add(steps[0].seconds);
        cat.Add(steps[1].seconds);
        work.Add(steps[2].seconds);
        floor.Add(steps[1].seconds + steps[2].seconds);
        ratios.Add(steps[0].seconds / (steps[1].seconds + steps[2].seconds));
        std::printf("  round %d: tool %7.1f ms, cat %6.1f ms, runtime work %6.1f ms, ratio %.3f\n", round + 1,
                    steps[0].seconds * 1e3, steps[1].seconds * 1e3, steps[2].seconds * 1e3,
                    steps[0].seconds / (steps[1].seconds + steps[2].seconds));
        std::fflush(stdout);
    }
    close(fd);
    std::filesystem::remove(input);
    std::filesystem::remove(output);

    auto line = [&](const char* name, const Samples& s) {
        std::printf("  %-36s %9.1f ms +-%4.1f%%  (%6.3f ms a frame)\n", name, s.Median() * 1e3,
                    s.RelativeSpread() * 100.0, s.Median() * 1e3 / config.frames);
    };
    std::printf("\nWhole runs (median of rounds +- half the interquartile range):\n");
    line("tool", tool);
    line("cat of the file", cat);
    line("runtime work (checksum of every frame)", work);
    line("cat plus runtime work", floor);
    (void)sink;

    const double ratio = ratios.Median();
    const bool met = ratio <= kTarget;
    std::printf("\nRatio (the tool's run over cat plus the runtime work: median of the rounds' ratios +- half the "
                "interquartile range, lowest..highest):\n");
    std::printf("  %.3fx +-%4.1f%%  (%.3f..%.3f)  target <= %.1fx: %s\n", ratio, ratios.RelativeSpread() * 100,
                ratios.Min(), ratios.Max(), kTarget, met ? "met" : "MISSED");
    return met ? 0 : 2;
}
