#include "msdk/tools/h264/AVCScalingLists.h"

#include <array>
#include <cstring>

namespace ProtectedLibrary {

namespace {

constexpr std::array<uint8_t, 16> kScan4x4 = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

constexpr std::array<uint8_t, 64> kScan8x8 = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The default lists as the standard tabulates them: by zig-zag index.
constexpr std::array<uint8_t, 16> kIntra4x4ByIndex = {6, 13, 13, 20, 20, 20, 28, 28,
                                                      28, 28, 32, 32, 32, 37, 37, 42};
constexpr std::array<uint8_t, 16> kInter4x4ByIndex = {10, 14, 14, 20, 20, 20, 24, 24,
                                                      24, 24, 27, 27, 27, 30, 30, 34};
constexpr std::array<uint8_t, 64> kIntra8x8ByIndex = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
    23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
    27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
    31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42,
};
constexpr std::array<uint8_t, 64> kInter8x8ByIndex = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
    21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
    24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
    27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35,
};

template <size_t N>
constexpr std::array<uint8_t, N> ToRaster(const std::array<uint8_t, N>& byIndex,
                                          const std::array<uint8_t, N>& scan) {
    std::array<uint8_t, N> raster{};
    for (size_t i = 0; i < N; ++i) raster[scan[i]] = byIndex[i];
    return raster;
}

constexpr auto kIntra4x4 = ToRaster(kIntra4x4ByIndex, kScan4x4);
constexpr auto kInter4x4 = ToRaster(kInter4x4ByIndex, kScan4x4);
constexpr auto kIntra8x8 = ToRaster(kIntra8x8ByIndex, kScan8x8);
constexpr auto kInter8x8 = ToRaster(kInter8x8ByIndex, kScan8x8);

constexpr uint16_t kNormAdjust4x4[6][3] = {
    {10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23},
};

constexpr uint16_t kNormAdjust8x8[6][6] = {
    {20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
    {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43},
};

}  // namespace

const uint8_t* const mp_scan4x4 = kScan4x4.data();
const uint8_t* const mp_scan8x8 = kScan8x8.data();

const uint8_t* const default_intra_scaling_list4x4 = kIntra4x4.data();
const uint8_t* const default_inter_scaling_list4x4 = kInter4x4.data();
const uint8_t* const default_intra_scaling_list8x8 = kIntra8x8.data();
const uint8_t* const default_inter_scaling_list8x8 = kInter8x8.data();

uint16_t NormAdjust4x4(uint32_t qpMod6, uint32_t position) {
    const uint32_t row = position / 4, column = position % 4;
    if (row % 2 == 0 && column % 2 == 0) return kNormAdjust4x4[qpMod6][0];
    if (row % 2 == 1 && column % 2 == 1) return kNormAdjust4x4[qpMod6][1];
    return kNormAdjust4x4[qpMod6][2];
}

uint16_t NormAdjust8x8(uint32_t qpMod6, uint32_t position) {
    const uint32_t i = position / 8, j = position % 8;
    if (i % 4 == 0 && j % 4 == 0) return kNormAdjust8x8[qpMod6][0];
    if (i % 2 == 1 && j % 2 == 1) return kNormAdjust8x8[qpMod6][1];
    if (i % 4 == 2 && j % 4 == 2) return kNormAdjust8x8[qpMod6][2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kNormAdjust8x8[qpMod6][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kNormAdjust8x8[qpMod6][4];
    return kNormAdjust8x8[qpMod6][5];
}

void SetFlatScalingList4x4(uint8_t* list) { std::memset(list, 16, 16); }
void SetFlatScalingList8x8(uint8_t* list) { std::memset(list, 16, 64); }

void CopyScalingList4x4(uint8_t* destination, const uint8_t* source) {
    std::memmove(destination, source, 16);
}
void CopyScalingList8x8(uint8_t* destination, const uint8_t* source) {
    std::memmove(destination, source, 64);
}

}  // namespace ProtectedLibrary
