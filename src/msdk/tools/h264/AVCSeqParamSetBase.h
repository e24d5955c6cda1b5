// The fields of an H.264 sequence parameter set as the header parser keeps them.
// Fields carry the names of the syntax elements; derived values are named by what
// they hold. Everything is 0 in a value-initialised record.
#pragma once

#include <cstdint>

namespace ProtectedLibrary {

// How a scaling list came about (one byte per list in the parameter sets).
enum ScalingListOrigin : uint8_t {
    SCALING_LIST_NOT_SET = 0,
    SCALING_LIST_DEFAULT = 1,  // the default list or a fall-back copy
    SCALING_LIST_CODED = 2,    // coded in the stream
};

struct AVCSeqParamSetBase {
    uint8_t profile_idc = 0;
    uint8_t level_idc = 0;
    uint8_t constraint_set0_flag = 0;
    uint8_t constraint_set1_flag = 0;
    uint8_t constraint_set2_flag = 0;
    uint8_t constraint_set3_flag = 0;
    uint8_t chroma_format_idc = 0;
    uint8_t separate_colour_plane_flag = 0;
    uint8_t bit_depth_luma = 0;    // bit_depth_luma_minus8 + 8
    uint8_t bit_depth_chroma = 0;  // bit_depth_chroma_minus8 + 8
    uint8_t qpprime_y_zero_transform_bypass_flag = 0;
    uint8_t scaling_list_origin[8] = {};  // six 4x4 lists, then two 8x8 lists
    uint8_t seq_scaling_matrix_present_flag = 0;
    uint8_t ScalingLists4x4[6][16] = {};  // raster order
    uint8_t ScalingLists8x8[2][64] = {};  // raster order
    uint8_t gaps_in_frame_num_value_allowed_flag = 0;
    uint8_t frame_cropping_flag = 0;
    uint32_t frame_crop_left_offset = 0;
    uint32_t frame_crop_right_offset = 0;
    uint32_t frame_crop_top_offset = 0;
    uint32_t frame_crop_bottom_offset = 0;
    uint8_t seq_parameter_set_id = 0;
    uint8_t log2_max_frame_num = 0;  // log2_max_frame_num_minus4 + 4
    uint8_t pic_order_cnt_type = 0;
    uint8_t delta_pic_order_always_zero_flag = 0;
    uint8_t frame_mbs_only_flag = 0;
    uint8_t mb_adaptive_frame_field_flag = 0;
    uint8_t direct_8x8_inference_flag = 0;
    uint8_t vui_parameters_present_flag = 0;
    uint32_t log2_max_pic_order_cnt_lsb = 0;  // log2_max_pic_order_cnt_lsb_minus4 + 4
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    uint32_t num_ref_frames = 0;
    uint32_t frame_width_in_mbs = 0;   // pic_width_in_mbs_minus1 + 1
    uint32_t frame_height_in_mbs = 0;  // map units x (2 - frame_mbs_only_flag)
    uint32_t MaxPicOrderCntLsb = 0;    // picture order count type 0 only

    // Video usability information.
    uint8_t aspect_ratio_info_present_flag = 0;
    uint8_t aspect_ratio_idc = 0;
    uint16_t sar_width = 0;
    uint16_t sar_height = 0;
    uint8_t overscan_info_present_flag = 0;
    uint8_t overscan_appropriate_flag = 0;
    uint8_t video_signal_type_present_flag = 0;
    uint8_t video_format = 0;
    uint8_t video_full_range_flag = 0;
    uint8_t colour_description_present_flag = 0;
    uint8_t colour_primaries = 0;
    uint8_t transfer_characteristics = 0;
    uint8_t matrix_coefficients = 0;
    uint8_t chroma_loc_info_present_flag = 0;
    uint8_t chroma_sample_loc_type_top_field = 0;
    uint8_t chroma_sample_loc_type_bottom_field = 0;
    uint8_t timing_info_present_flag = 0;
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;
    uint8_t fixed_frame_rate_flag = 0;
    uint8_t nal_hrd_parameters_present_flag = 0;
    uint8_t vcl_hrd_parameters_present_flag = 0;
    uint8_t low_delay_hrd_flag = 0;
    uint8_t pic_struct_present_flag = 0;
    uint8_t bitstream_restriction_flag = 0;
    uint8_t motion_vectors_over_pic_boundaries_flag = 0;
    uint8_t max_bytes_per_pic_denom = 0;
    uint8_t max_bits_per_mb_denom = 0;
    uint8_t log2_max_mv_length_horizontal = 0;
    uint8_t log2_max_mv_length_vertical = 0;
    uint8_t num_reorder_frames = 0;
    uint8_t max_dec_frame_buffering = 0;

    // One set of HRD parameters (the VCL set when both are coded).
    uint8_t cpb_cnt = 0;  // cpb_cnt_minus1 + 1
    uint8_t bit_rate_scale = 0;
    uint8_t cpb_size_scale = 0;
    uint32_t bit_rate_value[32] = {};  // bit_rate_value_minus1 + 1
    uint32_t cpb_size_value[32] = {};  // cpb_size_value_minus1 + 1
    uint8_t cbr_flag[32] = {};
    uint8_t initial_cpb_removal_delay_length = 0;  // each: the syntax element + 1
    uint8_t cpb_removal_delay_length = 0;
    uint8_t dpb_output_delay_length = 0;
    uint8_t time_offset_length = 0;

    int32_t offset_for_ref_frame[256] = {};
};

}  // namespace ProtectedLibrary
