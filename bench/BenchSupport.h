// Pieces shared by the timed benchmark programs: samples with their median and spread,
// screen-like test pictures, and the aligned buffers they live in.
#pragma once

#include <algorithm>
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

}  // namespace bench
