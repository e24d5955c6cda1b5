// The fields of an H.264 picture parameter set as the header parser keeps them.
#pragma once

#include <cstdint>
#include <vector>

namespace ProtectedLibrary {

struct AVCPicParamSetBase {
    uint16_t pic_parameter_set_id = 0;
    uint8_t seq_parameter_set_id = 0;
    uint8_t entropy_coding_mode_flag = 0;
    uint8_t bottom_field_pic_order_in_frame_present_flag = 0;
    uint8_t weighted_pred_flag = 0;
    uint8_t weighted_bipred_idc = 0;
    uint8_t pic_init_qp = 0;  // pic_init_qp_minus26 + 26
    uint8_t pic_init_qs = 0;  // pic_init_qs_minus26 + 26
    int8_t chroma_qp_index_offset = 0;
    int8_t second_chroma_qp_index_offset = 0;
    uint8_t deblocking_filter_control_present_flag = 0;
    uint8_t constrained_intra_pred_flag = 0;
    uint8_t redundant_pic_cnt_present_flag = 0;
    uint32_t num_slice_groups = 0;       // num_slice_groups_minus1 + 1
    uint32_t num_ref_idx_l0_active = 0;  // num_ref_idx_l0_default_active_minus1 + 1
    uint32_t num_ref_idx_l1_active = 0;  // num_ref_idx_l1_default_active_minus1 + 1
    uint8_t transform_8x8_mode_flag = 0;
    uint8_t scaling_list_origin[8] = {};  // as in the sequence parameter set
    uint8_t ScalingLists4x4[6][16] = {};  // raster order
    uint8_t ScalingLists8x8[2][64] = {};  // raster order
    // Per list, per QP value 0 to 87 and per raster position: the list entry times the
    // normalisation factor of QP mod 6 (the QP / 6 shift is not included).
    uint16_t LevelScale4x4[6][88][16] = {};
    uint16_t LevelScale8x8[2][88][64] = {};

    // Slice groups; which of the fields below are used depends on the map type.
    uint8_t slice_group_map_type = 0;
    uint32_t run_length[8] = {};     // type 0: run_length_minus1 + 1
    uint32_t top_left[7] = {};       // type 2
    uint32_t bottom_right[7] = {};   // type 2
    uint8_t slice_group_change_direction_flag = 0;  // types 3 to 5
    uint32_t slice_group_change_rate = 0;           // types 3 to 5: the syntax element + 1
    uint32_t pic_size_in_map_units = 0;             // type 6: the syntax element + 1
    std::vector<uint8_t> slice_group_id;            // type 6: one entry per map unit
};

}  // namespace ProtectedLibrary
