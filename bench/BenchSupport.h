// Pieces shared by the timed benchmark programs: samples with their median and spread,
// screen-like test pictures, the aligned buffers they live in, and child processes
// (timed, with their output and peak memory).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One quantity measured several times (rounds or single calls).
class Samples {
public:
    void Add(double value) {
        values_.push_back(value);
        sorted_ = false;
    }
    size_t Count() const { return values_.size(); }
    // The p-th quantile (0..1) by the nearest rank.
    double Quantile(double p) const {
        Sort();
        if (values_.empty()) return 0.0;
        size_t rank = static_cast<size_t>(p * static_cast<double>(values_.size() - 1) + 0.5);
        return values_[std::min(rank, values_.size() - 1)];
    }
    double Median() const { return Quantile(0.5); }
    double Min() const { return Quantile(0.0); }
    double Max() const { return Quantile(1.0); }
    // Half the distance between the quartiles, relative to the median: the spread
    // printed beside every median.
    double RelativeSpread() const {
        const double m = Median();
        return m > 0 ? (Quantile(0.75) - Quantile(0.25)) / 2.0 / m : 0.0;
    }

private:
    void Sort() const {
        if (!sorted_) {
            std::sort(values_.begin(), values_.end());
            sorted_ = true;
        }
    }
    mutable std::vector<double> values_;
    mutable bool sorted_ = true;
};

// Memory on a 64-byte boundary, as the media library and the host's capture buffers have it.
struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], AlignedFree>;

inline AlignedBytes AllocateAligned(size_t bytes) {
    void* p = nullptr;
    const size_t rounded = (bytes + 63) / 64 * 64;
    if (posix_memalign(&p, 64, rounded) != 0) return nullptr;
    // Touch every page now, so that no first-use fault lands inside a timed section.
    std::memset(p, 0, rounded);
    return AlignedBytes(static_cast<uint8_t*>(p));
}

// Row length of a BGR24 picture as the library's source picture has it.
inline int Bgr24RowBytes(int width) { return (width * 3 + 3) / 4 * 4; }

// A screen-like BGR24 picture, different for every `index`: gradients, a moving
// window and some noise, so that neither the conversion nor the encoder meets a flat
// or repeated picture.
inline void DrawPicture(uint8_t* picture, int width, int height, int index) {
    const int row = Bgr24RowBytes(width);
    const int bw = width / 6, bh = height / 5;
    const int bx = (index * 37 * width / 1920) % (width - bw), by = (index * 23 * height / 1080) % (height - bh);
    uint32_t noise = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
    for (int y = 0; y < height; ++y) {
        uint8_t* line = picture + static_cast<size_t>(y) * row;
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const bool window = x >= bx && x < bx + bw && y >= by && y < by + bh;
            line[3 * x + 0] = window ? 30 : static_cast<uint8_t>((x / 4 + index * 3) + (noise >> 30));
            line[3 * x + 1] = window ? 200 : static_cast<uint8_t>(y / 3 + index);
            line[3 * x + 2] = window ? 240 : static_cast<uint8_t>(((x ^ y) >> 3) + index);
        }
        std::memset(line + 3 * width, 0, static_cast<size_t>(row - 3 * width));
    }
}

struct Size {
    const char* name;
    int width;
    int height;
};

// "1080p,4k" and the like into sizes; unknown names are refused.
inline bool ParseSizes(const std::string& text, std::vector<Size>& sizes) {
    static const Size known[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}, {"4k", 3840, 2160}};
    sizes.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, end - start);
        const Size* found = nullptr;
        for (const Size& s : known)
            if (name == s.name) found = &s;
        if (found == nullptr) {
            std::fprintf(stderr, "unknown size '%s' (720p, 1080p, 4k)\n", name.c_str());
            return false;
        }
        sizes.push_back(*found);
        start = end + 1;
    }
    return !sizes.empty();
}

// "median ms [spread]" of seconds.
inline std::string MillisecondsText(const Samples& s) {
    char text[96];
    std::snprintf(text, sizeof text, "%8.3f ms +-%4.1f%%", s.Median() * 1e3, s.RelativeSpread() * 100.0);
    return text;
}

// A finished child process.
struct ProcessResult {
    int exitCode = -1;    // -1 when it did not exit normally
    double seconds = 0;   // from before the spawn to after the wait
    long peakKb = 0;      // its largest resident set (ru_maxrss of wait4)
    std::string output;   // its standard output
};

// How a child process is started.
struct ProcessOptions {
    std::vector<std::string> environment;  // "NAME=value" added to this process's environment
    std::vector<std::string> unset;        // names left out of it
    bool discardOutput = false;            // standard output to /dev/null instead of ProcessResult::output
};

// Runs `argv` (the program looked up on PATH) and waits for it. False when it could not
// be started.
inline bool RunProcess(const std::vector<std::string>& argv, ProcessResult& result,
                       const ProcessOptions& options = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment(options.environment);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool kept = true;
        for (const std::string& name : options.unset) kept = kept && entry.compare(0, name.size() + 1, name + "=") != 0;
        if (kept) environment.push_back(entry);
    }
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.discardOutput)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    result.output.clear();
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds = Seconds(start, Clock::now());
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKb = usage.ru_maxrss;
    return true;
}

// This program's own path, to run it again as a child.
inline std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = 0;
    return path;
}

}  // namespace bench
