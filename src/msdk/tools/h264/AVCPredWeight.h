// One entry of a slice's prediction weight table.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

// Weights and offsets keep the low 8 bits of the coded values.
struct AVCPredWeight {
    uint8_t luma_weight_flag = 0;
    uint8_t chroma_weight_flag = 0;
    int8_t luma_weight = 0;
    int8_t luma_offset = 0;
    int8_t chroma_weight[2] = {};
    int8_t chroma_offset[2] = {};
};

// Entries per reference list.
constexpr uint32_t AVC_MAX_NUM_REF = 32;

}  // namespace ProtectedLibrary
