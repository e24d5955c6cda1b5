// The reference list modification operations of one slice and list.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

struct AVCRefPicListModification {
    uint32_t num_entries = 0;  // the closing idc 3 is not counted
    uint8_t modification_of_pic_nums_idc[32] = {};
    // abs_diff_pic_num_minus1 + 1 (or abs_diff_view_idx_minus1 + 1) for idc 0, 1, 4
    // and 5; long_term_pic_num as coded for idc 2.
    uint32_t value[32] = {};
};

}  // namespace ProtectedLibrary
