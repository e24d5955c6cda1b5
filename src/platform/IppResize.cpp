#include "platform/IppResize.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace {

// Interpolation weights are fixed point with this many fractional bits per axis, so a
// horizontally filtered sample is at most 255 << 12 and a fully filtered one at most
// 255 << 24, which together with the rounding term stays inside 32 unsigned bits.
constexpr int kWeightBits = 12;
constexpr uint32_t kWeightOne = 1u << kWeightBits;
constexpr uint32_t kMagic = 0x52534C31;  // "1LSR"

// One output sample position on an axis: the two source neighbours and the weight of
// the second one.
struct Tap {
    int32_t first;
    int32_t second;
    uint32_t weight;
};

}  // namespace

// Header of the resize plan; the horizontal taps (one per destination column) and
// the vertical taps (one per destination row) follow it.
struct IppiResizeSpec_32f {
    uint32_t magic;
    IppiSize src;
    IppiSize dst;
};

namespace {

bool ValidSize(IppiSize size) { return size.width > 0 && size.height > 0; }

int64_t SpecBytes(IppiSize dst) {
    return static_cast<int64_t>(sizeof(IppiResizeSpec_32f)) +
           (static_cast<int64_t>(dst.width) + dst.height) * static_cast<int64_t>(sizeof(Tap));
}

Tap* ColumnTaps(IppiResizeSpec_32f* plan) { return reinterpret_cast<Tap*>(plan + 1); }
const Tap* ColumnTaps(const IppiResizeSpec_32f* plan) { return reinterpret_cast<const Tap*>(plan + 1); }
const Tap* RowTaps(const IppiResizeSpec_32f* plan) { return ColumnTaps(plan) + plan->dst.width; }

// Destination sample d of `dst` maps to source position (d + 0.5) * src / dst - 0.5,
// kept as the exact fraction ((2d + 1) * src - dst) / (2 * dst).
void FillTaps(Tap* taps, int src, int dst) {
    const int64_t denominator = 2 * static_cast<int64_t>(dst);
    for (int d = 0; d < dst; ++d) {
        int64_t numerator = (2 * static_cast<int64_t>(d) + 1) * src - dst;
        int64_t first = 0;
        uint32_t weight = 0;
        if (numerator > 0) {
            first = numerator / denominator;
            int64_t fraction = numerator % denominator;
            weight = static_cast<uint32_t>((fraction * kWeightOne + dst) / denominator);
            if (weight == kWeightOne) {
                ++first;
                weight = 0;
            }
        }
        if (first >= src - 1) {
            first = src - 1;
            weight = 0;
        }
        taps[d].first = static_cast<int32_t>(first);
        taps[d].second = static_cast<int32_t>(first + 1 < src ? first + 1 : first);
        taps[d].weight = weight;
    }
}

// Horizontal pass of one source row into `out` (dst width x C samples, scaled by kWeightOne).
template <int C>
void FilterRow(const uint8_t* row, const Tap* columns, int width, uint32_t* out) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* a = row + static_cast<ptrdiff_t>(columns[x].first) * C;
        const uint8_t* b = row + static_cast<ptrdiff_t>(columns[x].second) * C;
        const uint32_t wb = columns[x].weight;
        const uint32_t wa = kWeightOne - wb;
        for (int c = 0; c < C; ++c) out[c] = a[c] * wa + b[c] * wb;
        out += C;
    }
}

template <int C>
IppStatus ResizeLinear(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiPoint dstOffset,
                       IppiSize dstSize, IppiBorderType border, const IppiResizeSpec_32f* plan, uint8_t* buffer) {
    if (src == nullptr || dst == nullptr || plan == nullptr || buffer == nullptr) return ippStsNullPtrErr;
    if (plan->magic != kMagic) return ippStsBadArgErr;
    if (border != ippBorderRepl || dstOffset.x != 0 || dstOffset.y != 0) return ippStsBadArgErr;
    if (dstSize.width != plan->dst.width || dstSize.height != plan->dst.height) return ippStsSizeErr;
    if (srcStep < static_cast<int64_t>(plan->src.width) * C || dstStep < static_cast<int64_t>(dstSize.width) * C)
        return ippStsStepErr;

    if (plan->src.width == dstSize.width && plan->src.height == dstSize.height) {
        // Nothing to interpolate: every sample lands on a source sample.
        const size_t row = static_cast<size_t>(dstSize.width) * C;
        for (int y = 0; y < dstSize.height; ++y)
            std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStep, src + static_cast<ptrdiff_t>(y) * srcStep, row);
        return ippStsNoErr;
    }

    const Tap* columns = ColumnTaps(plan);
    const Tap* rows = RowTaps(plan);
    const size_t samples = static_cast<size_t>(dstSize.width) * C;
    uint32_t* slots[2] = {reinterpret_cast<uint32_t*>(buffer), reinterpret_cast<uint32_t*>(buffer) + samples};
    int cached[2] = {-1, -1};  // source row held by each slot

    // The filtered source row y, computed at most once while consecutive destination
    // rows share it; the slot holding row `keep` is not overwritten.
    auto filtered = [&](int y, int keep) -> const uint32_t* {
        for (int s = 0; s < 2; ++s)
            if (cached[s] == y) return slots[s];
        int s = cached[0] == keep ? 1 : 0;
        FilterRow<C>(src + static_cast<ptrdiff_t>(y) * srcStep, columns, dstSize.width, slots[s]);
        cached[s] = y;
        return slots[s];
    };

    constexpr uint32_t kRound = 1u << (2 * kWeightBits - 1);
    for (int y = 0; y < dstSize.height; ++y) {
        const uint32_t* top = filtered(rows[y].first, rows[y].second);
        const uint32_t* bottom = filtered(rows[y].second, rows[y].first);
        const uint32_t wb = rows[y].weight;
        const uint32_t wa = kWeightOne - wb;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<uint8_t>((top[i] * wa + bottom[i] * wb + kRound) >> (2 * kWeightBits));
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               uint32_t antialiasing, int* specSize, int* initBufSize) {
    if (specSize == nullptr || initBufSize == nullptr) return ippStsNullPtrErr;
    if (!ValidSize(srcSize) || !ValidSize(dstSize)) return ippStsSizeErr;
    if (interpolation != ippLinear || antialiasing != 0) return ippStsBadArgErr;
    int64_t bytes = SpecBytes(dstSize);
    if (bytes > INT_MAX) return ippStsSizeErr;
    *specSize = static_cast<int>(bytes);
    *initBufSize = 0;
    return ippStsNoErr;
}

IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* plan) {
    if (plan == nullptr) return ippStsNullPtrErr;
    if (!ValidSize(srcSize) || !ValidSize(dstSize) || SpecBytes(dstSize) > INT_MAX) return ippStsSizeErr;
    plan->magic = kMagic;
    plan->src = srcSize;
    plan->dst = dstSize;
    Tap* columns = ColumnTaps(plan);
    FillTaps(columns, srcSize.width, dstSize.width);
    FillTaps(columns + dstSize.width, srcSize.height, dstSize.height);
    return ippStsNoErr;
}

IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* plan, IppiSize dstSize, uint32_t numChannels,
                                     int* bufferSize) {
    if (plan == nullptr || bufferSize == nullptr) return ippStsNullPtrErr;
    if (plan->magic != kMagic) return ippStsBadArgErr;
    if (numChannels < 1 || numChannels > 4) return ippStsBadArgErr;
    if (dstSize.width != plan->dst.width || dstSize.height != plan->dst.height) return ippStsSizeErr;
    // Two horizontally filtered rows.
    int64_t bytes = 2 * static_cast<int64_t>(dstSize.width) * numChannels * static_cast<int64_t>(sizeof(uint32_t));
    if (bytes > INT_MAX) return ippStsSizeErr;
    *bufferSize = static_cast<int>(bytes);
    return ippStsNoErr;
}

IppStatus ippiResizeLinear_8u_C3R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiPoint dstOffset,
                                  IppiSize dstSize, IppiBorderType border, const uint8_t* /*borderValue*/,
                                  const IppiResizeSpec_32f* plan, uint8_t* buffer) {
    return ResizeLinear<3>(src, srcStep, dst, dstStep, dstOffset, dstSize, border, plan, buffer);
}

IppStatus ippiResizeLinear_8u_C4R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, IppiPoint dstOffset,
                                  IppiSize dstSize, IppiBorderType border, const uint8_t* /*borderValue*/,
                                  const IppiResizeSpec_32f* plan, uint8_t* buffer) {
    return ResizeLinear<4>(src, srcStep, dst, dstStep, dstOffset, dstSize, border, plan, buffer);
}
