// The fields of one slice header that the frame splitter needs.
#pragma once

#include <cstdint>

#include "msdk/tools/h264/AVCNalExtension.h"

namespace ProtectedLibrary {

// slice_type after reduction by 5.
enum AVCSliceType : uint32_t {
    AVC_SLICE_P = 0,
    AVC_SLICE_B = 1,
    AVC_SLICE_I = 2,
};

struct AVCSliceHeader {
    uint32_t IdrPicFlag = 0;
    uint8_t nal_ref_idc = 0;
    uint32_t nal_unit_type = 0;
    AVCNalExtension nal_ext;
    uint32_t view_id = 0;  // from an MVC extension, 0 otherwise
    uint16_t pic_parameter_set_id = 0;
    uint8_t field_pic_flag = 0;
    uint8_t MbaffFrameFlag = 0;
    uint8_t bottom_field_flag = 0;
    uint8_t direct_spatial_mv_pred_flag = 0;
    uint8_t num_ref_idx_active_override_flag = 0;
    uint8_t no_output_of_prior_pics_flag = 0;
    uint8_t long_term_reference_flag = 0;
    uint32_t cabac_init_idc = 0;
    uint8_t adaptive_ref_pic_marking_mode_flag = 0;
    int32_t slice_qp_delta = 0;
    uint32_t disable_deblocking_filter_idc = 0;
    int32_t slice_alpha_c0_offset = 0;  // twice slice_alpha_c0_offset_div2
    int32_t slice_beta_offset = 0;      // twice slice_beta_offset_div2
    int32_t first_mb_in_slice = 0;      // doubled in an MBAFF frame
    uint32_t frame_num = 0;
    uint32_t slice_type = 0;  // AVCSliceType
    uint32_t idr_pic_id = 0;
    uint32_t pic_order_cnt_lsb = 0;
    int32_t delta_pic_order_cnt_bottom = 0;
    int32_t delta_pic_order_cnt[2] = {};
    uint32_t redundant_pic_cnt = 0;
    int32_t num_ref_idx_l0_active = 0;
    int32_t num_ref_idx_l1_active = 0;
    uint32_t slice_group_change_cycle = 0;
    uint8_t luma_log2_weight_denom = 0;
    uint8_t chroma_log2_weight_denom = 0;
};

}  // namespace ProtectedLibrary
