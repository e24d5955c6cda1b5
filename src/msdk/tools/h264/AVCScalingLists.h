// Scaling-list tables of H.264: the default lists (in raster order), the zig-zag
// scans and the normalisation factors of the level-scale tables, and the helpers that
// fill and copy lists. A 4x4 list has 16 entries, an 8x8 list 64, both in raster order.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

// Raster position of the n-th coefficient in frame zig-zag order.
extern const uint8_t* const mp_scan4x4;  // 16 entries
extern const uint8_t* const mp_scan8x8;  // 64 entries

// The standard's default lists, in raster order.
extern const uint8_t* const default_intra_scaling_list4x4;
extern const uint8_t* const default_inter_scaling_list4x4;
extern const uint8_t* const default_intra_scaling_list8x8;
extern const uint8_t* const default_inter_scaling_list8x8;

// Normalisation factor for QP mod 6 and a raster position.
uint16_t NormAdjust4x4(uint32_t qpMod6, uint32_t position);
uint16_t NormAdjust8x8(uint32_t qpMod6, uint32_t position);

// Every entry 16.
void SetFlatScalingList4x4(uint8_t* list);
void SetFlatScalingList8x8(uint8_t* list);

void CopyScalingList4x4(uint8_t* destination, const uint8_t* source);
void CopyScalingList8x8(uint8_t* destination, const uint8_t* source);

}  // namespace ProtectedLibrary
