// The fields of one SEI message as the header parser keeps them.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

// Every payload type from this value up is stored as it.
constexpr uint32_t SEI_RESERVED_PAYLOAD = 19;
constexpr uint32_t SEI_RECOVERY_POINT = 6;

struct AVCSEIPayLoadBase {
    uint32_t payLoadType = 0;
    uint32_t payLoadSize = 0;  // bytes
    // Recovery point (type 6) only.
    uint8_t recovery_frame_cnt = 0;  // low 8 bits of the coded value
    uint8_t exact_match_flag = 0;
    uint8_t broken_link_flag = 0;
    uint8_t changing_slice_group_idc = 0;
};

}  // namespace ProtectedLibrary
