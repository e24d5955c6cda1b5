// The stand-alone encoder's run on a raw 1080p file in memory (tmpfs) against what the
// run cannot avoid: reading the file (`cat` of the same file to /dev/null) plus the
// runtime's own work on every frame, in both platforms of the stand-in runtime.
//
//   bench_encode_tool [--frames N] [--rounds N] [--format yuv420p|nv12] [--dir DIR]
//                     [--modes vaapi,direct3d] [--tool PATH] [--runtime DIR]
//
// Run it pinned (taskset -c N bench_encode_tool), so that all sides share one core.
//
// - The tool encodes H.264 in system memory through the stand-in Media SDK runtime of
//   the tests (found through LD_LIBRARY_PATH, INTEL_MEDIA_RUNTIME unset) in its pattern
//   mode: the runtime reads every submitted picture once (its checksum of the NV12
//   surface) and writes a 32-byte coded frame. It runs in two modes of the stand-in:
//   - VA-API, the stand-in's default and what a Linux machine runs: the runtime behaves
//     as Intel's Linux runtime on the tests' render node (the interposer preloaded) and
//     CPU VA driver, as the tool's tests run it. It copies every system-memory picture
//     into a VA surface of its own after its checksum and puts it through the driver
//     (picture buffers, vaBeginPicture .. vaEndPicture, vaSyncSurface, the coded buffer
//     mapped), whose vaEndPicture copies the whole surface into one of the encoder's two
//     reconstruction surfaces in turn, with the processor (a GPU would do that on the
//     device).
//   - Direct3D (MSRT_PLATFORM=direct3d): the runtime reads system-memory frames from
//     their planes, without the copy into a VA surface and without the driver.
//   Either way the run's time less the runtime's work is the tool's: reading the frames
//   into surfaces (with the planar file's chroma interleaved), the session calls and the
//   output file.
// - "Runtime work" is timed in this program with the runtime's own code on every frame
//   of the file, each read (untimed) with pread into one of five surfaces of the tool's
//   layout in turn (1920 x 1088, pitch 1920), so that the work meets the picture in the
//   caches as it does in the tool, right after the picture was read into its surface:
//   the checksum (msrt_nv12_checksum of the stand-in's control library), which is all
//   of it in the Direct3D mode; in the VA-API mode also the copy into the runtime's one
//   VA surface (row by row, 1088 luma and 544 chroma rows of 1920 bytes, as the stand-in
//   copies them) and the driver's copy of that surface into a reconstruction surface
//   (one memcpy of the whole surface, two surfaces in turn, as the driver copies it).
//   The rest of the VA calls of the VA-API mode (about twenty a frame on the CPU
//   driver's plain-memory surfaces and small buffers) are not timed here: they count
//   as the tool's.
// - `cat` reads the same file from tmpfs with its own buffer and writes to /dev/null.
// - Whole processes are timed (start to exit) for the tool and cat; the sides alternate
//   within each round (the order rotates); medians of the rounds with spread.
//
// Targets: in each mode the tool's run takes at most 1.5x the time of cat plus that
// mode's runtime work. The ratios are printed last; the exit code is 2 when a target is
// missed, 1 when something failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The two platforms the stand-in runtime behaves as.
enum class Mode { VaApi, Direct3D };

const char* ModeName(Mode mode) { return mode == Mode::VaApi ? "VA-API" : "Direct3D"; }

struct Config {
    int frames = 300;
    int rounds = 7;
    bool nv12 = false;
    std::vector<Mode> modes = {Mode::VaApi, Mode::Direct3D};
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

// "vaapi,direct3d" and the like into modes.
bool ParseModes(const std::string& text, std::vector<Mode>& modes) {
    modes.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, end - start);
        if (name == "vaapi") {
            modes.push_back(Mode::VaApi);
        } else if (name == "direct3d") {
            modes.push_back(Mode::Direct3D);
        } else {
            std::fprintf(stderr, "unknown mode '%s' (vaapi, direct3d)\n", name.c_str());
            return false;
        }
        start = end + 1;
    }
    return !modes.empty();
}

bool ParseArguments(int argc, char** argv, Config& config) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string value = argv[i + 1];
        if (a == "--frames") config.frames = std::atoi(value.c_str());
        else if (a == "--rounds") config.rounds = std::atoi(value.c_str());
        else if (a == "--format" && (value == "yuv420p" || value == "nv12")) config.nv12 = value == "nv12";
        else if (a == "--dir") config.dir = value;
        else if (a == "--modes") {
            if (!ParseModes(value, config.modes)) return false;
        } else if (a == "--tool") config.tool = value;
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

// How the tool's process is started in `mode`.
bench::ProcessOptions ToolOptions(const Config& config, Mode mode) {
    bench::ProcessOptions options;
    options.environment = {"LD_LIBRARY_PATH=" + config.runtime, "MSRT_ENCODE_MODE=pattern"};
    options.unset = {"INTEL_MEDIA_RUNTIME", "LD_LIBRARY_PATH", "MSRT_ENCODE_MODE", "MSRT_PLATFORM"};
    if (mode == Mode::Direct3D) {
        options.environment.push_back("MSRT_PLATFORM=direct3d");
    } else {
        // As the tool's tests run it: the render-node interposer, the Alder Lake node the
        // dispatcher loads the stand-in's runtime name for, and the tests' VA driver.
        std::string preload = TOVIMAR_DRM_NODE_INTERPOSER;
        if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') preload += std::string(":") + old;
        for (const std::string& entry : {"LD_PRELOAD=" + preload, std::string("TOVIMAR_DRM_NODES=renderD128=0x8086:0x4680"),
                                         std::string("LIBVA_DRIVERS_PATH=") + TOVIMAR_VA_DRIVERS_DIR,
                                         std::string("LIBVA_DRIVER_NAME=tovimar"), std::string("LIBVA_MESSAGING_LEVEL=1")})
            options.environment.push_back(entry);
        for (const char* name : {"LD_PRELOAD", "TOVIMAR_DRM_NODES", "LIBVA_DRIVERS_PATH", "LIBVA_DRIVER_NAME",
                                 "LIBVA_MESSAGING_LEVEL"})
            options.unset.emplace_back(name);
    }
    options.discardOutput = true;
    return options;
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
    bench::ProcessOptions catOptions;
    catOptions.discardOutput = true;

    auto runTool = [&](Mode mode, double& seconds) {
        std::filesystem::remove(output);
        bench::ProcessResult r;
        if (!bench::RunProcess(toolArgs, r, ToolOptions(config, mode)) || r.exitCode != 0) {
            std::fprintf(stderr, "the tool failed in the %s mode (exit %d)\n", ModeName(mode), r.exitCode);
            return false;
        }
        std::error_code error;
        const uintmax_t coded = std::filesystem::file_size(output, error);
        if (error || coded != uintmax_t{MSRT_PATTERN_HEADER_SIZE} * static_cast<uintmax_t>(config.frames)) {
            std::fprintf(stderr, "the tool wrote %ju bytes in the %s mode, not %d coded frames\n", coded,
                         ModeName(mode), config.frames);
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

    // The runtime work: the stand-in's checksum of each frame in a surface of the tool's
    // layout, then (VA-API) the copy of that surface into the runtime's own and the
    // driver's copy of that one into a reconstruction surface.
    const int fd = open(input.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    constexpr int kSurfaces = 5;
    constexpr size_t kLumaRows = kSurfaceHeight, kChromaRows = kSurfaceHeight / 2;
    constexpr size_t kSurfaceBytes = size_t{kWidth} * (kLumaRows + kChromaRows);
    std::vector<bench::AlignedBytes> surfaces;
    for (int i = 0; i < kSurfaces; ++i) surfaces.push_back(bench::AllocateAligned(kSurfaceBytes));
    const bench::AlignedBytes upload = bench::AllocateAligned(kSurfaceBytes);
    const bench::AlignedBytes reconstructed[2] = {bench::AllocateAligned(kSurfaceBytes),
                                                  bench::AllocateAligned(kSurfaceBytes)};
    uint32_t sink = 0;
    double uploadSeconds = 0;  // of the last runtime work: both VA-API copies
    auto runRuntimeWork = [&](double& checksumSeconds) {
        checksumSeconds = uploadSeconds = 0;
        for (int f = 0; f < config.frames; ++f) {
            uint8_t* const y = surfaces[static_cast<size_t>(f % kSurfaces)].get();
            uint8_t* const uv = y + size_t{kWidth} * kLumaRows;
            const off_t at = static_cast<off_t>(kFrameBytes) * f;
            const size_t lumaBytes = size_t{kWidth} * kHeight, chromaBytes = lumaBytes / 2;
            if (pread(fd, y, lumaBytes, at) != static_cast<ssize_t>(lumaBytes) ||
                pread(fd, uv, chromaBytes, at + static_cast<off_t>(lumaBytes)) != static_cast<ssize_t>(chromaBytes))
                return false;
            const auto a = Clock::now();
            sink ^= msrt_nv12_checksum(y, uv, kWidth, 0, 0, kWidth, kHeight);
            const auto b = Clock::now();
            uint8_t* const toY = upload.get();
            uint8_t* const toUV = toY + size_t{kWidth} * kLumaRows;
            for (size_t row = 0; row < kLumaRows; ++row) std::memcpy(toY + row * kWidth, y + row * kWidth, kWidth);
            for (size_t row = 0; row < kChromaRows; ++row) std::memcpy(toUV + row * kWidth, uv + row * kWidth, kWidth);
            std::memcpy(reconstructed[f % 2].get(), upload.get(), kSurfaceBytes);
            const auto c = Clock::now();
            checksumSeconds += bench::Seconds(a, b);
            uploadSeconds += bench::Seconds(b, c);
        }
        sink ^= reconstructed[0][static_cast<size_t>(sink) % kSurfaceBytes];
        return true;
    };

    std::string modeNames;
    for (Mode mode : config.modes) modeNames += std::string(modeNames.empty() ? "" : " and ") + ModeName(mode);
    std::printf("The stand-alone encoder on %d frames of 1920x1080 %s in %s (%.0f MB), H.264 through the stand-in "
                "runtime's pattern mode (%s; VA-API on the tests' render node and CPU VA driver), against cat of "
                "the file plus the runtime's work on every frame; %d rounds\n",
                config.frames, format.c_str(), config.dir.c_str(), static_cast<double>(fileBytes) / 1e6,
                modeNames.c_str(), config.rounds);
    double ignored = 0;
    for (Mode mode : config.modes)
        if (!runTool(mode, ignored)) return 1;  // warm
    if (!runCat(ignored) || !runRuntimeWork(ignored)) return 1;

    // The steps of a round: the tool in each mode, cat, the runtime work.
    struct Step {
        std::function<bool(double&)> run;
        double seconds = 0;
    };
    std::vector<Step> steps;
    for (Mode mode : config.modes) steps.push_back({[&runTool, mode](double& s) { return runTool(mode, s); }});
    const size_t catStep = steps.size();
    steps.push_back({runCat});
    const size_t workStep = steps.size();
    steps.push_back({runRuntimeWork});

    struct ModeSamples {
        Samples tool, work, reference, ratios;
    };
    std::vector<ModeSamples> perMode(config.modes.size());
    Samples cat, checksum, copy, vaLessDirect;
    for (int round = 0; round < config.rounds; ++round) {
        double roundUpload = 0;
        for (size_t k = 0; k < steps.size(); ++k) {
            const size_t index = (k + static_cast<size_t>(round)) % steps.size();
            if (!steps[index].run(steps[index].seconds)) return 1;
            if (index == workStep) roundUpload = uploadSeconds;
        }
        const double catSeconds = steps[catStep].seconds, checksumSeconds = steps[workStep].seconds;
        cat.Add(catSeconds);
        checksum.Add(checksumSeconds);
        copy.Add(roundUpload);
        std::printf("  round %d: cat %6.1f ms, checksum %6.1f ms, VA-API copies %6.1f ms", round + 1,
                    catSeconds * 1e3, checksumSeconds * 1e3, roundUpload * 1e3);
        double va = -1, direct = -1;
        for (size_t m = 0; m < config.modes.size(); ++m) {
            const Mode mode = config.modes[m];
            const double tool = steps[m].seconds;
            const double work = checksumSeconds + (mode == Mode::VaApi ? roundUpload : 0.0);
            ModeSamples& s = perMode[m];
            s.tool.Add(tool);
            s.work.Add(work);
            s.reference.Add(catSeconds + work);
            s.ratios.Add(tool / (catSeconds + work));
            (mode == Mode::VaApi ? va : direct) = tool;
            std::printf("; %s tool %7.1f ms, ratio %.3f", ModeName(mode), tool * 1e3, tool / (catSeconds + work));
        }
        if (va >= 0 && direct >= 0) vaLessDirect.Add(va - direct);
        std::printf("\n");
        std::fflush(stdout);
    }
    close(fd);
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    (void)sink;

    auto line = [&](const std::string& name, const Samples& s) {
        std::printf("  %-52s %9.1f ms +-%4.1f%%  (%6.3f ms a frame)\n", name.c_str(), s.Median() * 1e3,
                    s.RelativeSpread() * 100.0, s.Median() * 1e3 / config.frames);
    };
    std::printf("\nWhole runs (median of rounds +- half the interquartile range):\n");
    line("cat of the file", cat);
    line("runtime's checksum of every frame", checksum);
    line("VA-API copies of every frame (upload, reconstruction)", copy);
    for (size_t m = 0; m < config.modes.size(); ++m) {
        const std::string mode = ModeName(config.modes[m]);
        line(mode + ": tool", perMode[m].tool);
        line(mode + ": runtime work", perMode[m].work);
        line(mode + ": cat plus runtime work", perMode[m].reference);
    }
    if (vaLessDirect.Count() > 0) line("VA-API tool run less the Direct3D one (information)", vaLessDirect);

    bool met = true;
    std::printf("\nRatios (the tool's run over cat plus the mode's runtime work: median of the rounds' ratios +- "
                "half the interquartile range, lowest..highest):\n");
    for (size_t m = 0; m < config.modes.size(); ++m) {
        const Samples& ratios = perMode[m].ratios;
        const bool ok = ratios.Median() <= kTarget;
        met = met && ok;
        std::printf("  %-8s %.3fx +-%4.1f%%  (%.3f..%.3f)  target <= %.1fx: %s\n", ModeName(config.modes[m]),
                    ratios.Median(), ratios.RelativeSpread() * 100, ratios.Min(), ratios.Max(), kTarget,
                    ok ? "met" : "MISSED");
    }
    return met ? 0 : 2;
}
