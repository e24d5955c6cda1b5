// The reference picture marking operations of one slice.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

struct AVCDecRefPicMarking {
    uint32_t num_entries = 0;  // the closing operation 0 is not counted
    uint8_t memory_management_control_operation[32] = {};
    // Two per operation: the first operand, and for operation 3 long_term_frame_idx.
    uint32_t value[64] = {};
};

}  // namespace ProtectedLibrary
