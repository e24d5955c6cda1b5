// Writes H.264 syntax for tests: bits, exp-Golomb codes, whole NAL units with
// emulation prevention, and the parameter sets and slice headers that the crafted
// units of the parser and splitter tests are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace testsupport {

class H264BitWriter {
public:
    H264BitWriter& Bits(uint64_t value, int count);
    H264BitWriter& Bit(uint64_t value) { return Bits(value & 1, 1); }
    // Any code number up to 2^32 - 2, or a longer run of zeros with `leadingZeros`.
    H264BitWriter& UE(uint64_t value);
    H264BitWriter& SE(int64_t value);
    // Just the prefix: `zeros` zero bits and a 1.
    H264BitWriter& ZerosThenOne(int zeros);
    // rbsp_trailing_bits(): a 1, then zeros up to the byte boundary.
    H264BitWriter& Trailing();
    H264BitWriter& Align();  // zeros up to the byte boundary
    H264BitWriter& Bytes(std::initializer_list<uint8_t> bytes);
    H264BitWriter& Append(const std::vector<uint8_t>& bytes);

    size_t BitCount() const { return bits_; }
    // The bytes written; a partial last byte is completed with zeros.
    std::vector<uint8_t> Data() const;

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Inserts emulation-prevention bytes.
std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp);
// The NAL header byte followed by the escaped payload.
std::vector<uint8_t> NalUnit(int nalRefIdc, int nalUnitType, const std::vector<uint8_t>& rbsp);
// Units joined behind 00 00 00 01 start codes.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units);
// Bytes packed into words as the bit reader takes them (zero filler, at least one
// word of zeros beyond the data).
std::vector<uint32_t> ToWords(const std::vector<uint8_t>& bytes);

// The fields of a crafted sequence parameter set.
struct SpsFields {
    uint32_t profile_idc = 100;
    uint32_t constraint_flags = 0;  // four bits, set0 first
    uint32_t level_idc = 30;
    uint64_t seq_parameter_set_id = 0;
    uint64_t chroma_format_idc = 1;
    uint64_t bit_depth_luma_minus8 = 0;
    uint64_t bit_depth_chroma_minus8 = 0;
    uint32_t separate_colour_plane_flag = 0;
    bool scaling_matrix = false;
    // With scaling_matrix: per list, empty = not present, else the delta_scale values.
    std::vector<std::vector<int64_t>> scaling_deltas = std::vector<std::vector<int64_t>>(8);
    uint64_t log2_max_frame_num_minus4 = 0;
    uint64_t pic_order_cnt_type = 0;
    uint64_t log2_max_pic_order_cnt_lsb_minus4 = 2;
    uint32_t delta_pic_order_always_zero_flag = 0;
    int64_t offset_for_non_ref_pic = 0;
    int64_t offset_for_top_to_bottom_field = 0;
    uint64_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    std::vector<int64_t> offset_for_ref_frame;  // written as many as the count says, 0 beyond
    uint64_t max_num_ref_frames = 1;
    uint64_t pic_width_in_mbs_minus1 = 10;
    uint64_t pic_height_in_map_units_minus1 = 8;
    uint32_t frame_mbs_only_flag = 1;
    uint32_t mb_adaptive_frame_field_flag = 0;
    uint32_t direct_8x8_inference_flag = 1;
    bool cropping = false;
    uint64_t crop[4] = {0, 0, 0, 0};
    bool vui = false;
    // VUI parts (with vui).
    bool timing = false;
    uint32_t num_units_in_tick = 1;
    uint32_t time_scale = 50;
    bool nal_hrd = false;
    bool vcl_hrd = false;
    uint64_t cpb_cnt_minus1 = 0;
    uint64_t bit_rate_value_minus1 = 1000;
    bool bitstream_restriction = false;
    uint64_t max_dec_frame_buffering = 1;
    bool trailing = true;
};
std::vector<uint8_t> SpsRbsp(const SpsFields& fields);

struct PpsFields {
    uint64_t pic_parameter_set_id = 0;
    uint64_t seq_parameter_set_id = 0;
    uint32_t entropy_coding_mode_flag = 0;
    uint32_t bottom_field_pic_order_in_frame_present_flag = 0;
    uint64_t num_slice_groups_minus1 = 0;
    uint64_t slice_group_map_type = 0;
    std::vector<uint64_t> slice_group_values;  // what the map type needs, in syntax order
    uint64_t num_ref_idx_l0_default_active_minus1 = 0;
    uint64_t num_ref_idx_l1_default_active_minus1 = 0;
    uint32_t weighted_pred_flag = 0;
    uint32_t weighted_bipred_idc = 0;
    int64_t pic_init_qp_minus26 = 0;
    int64_t chroma_qp_index_offset = 0;
    uint32_t deblocking_filter_control_present_flag = 1;
    uint32_t redundant_pic_cnt_present_flag = 0;
    bool extended = false;  // transform_8x8_mode_flag and the rest follow
    uint32_t transform_8x8_mode_flag = 0;
    bool scaling_matrix = false;
    std::vector<std::vector<int64_t>> scaling_deltas = std::vector<std::vector<int64_t>>(8);
    int64_t second_chroma_qp_index_offset = 0;
};
std::vector<uint8_t> PpsRbsp(const PpsFields& fields);

// A slice header for the SpsFields/PpsFields defaults (frame_num 4 bits, POC lsb 6 bits),
// followed by a few bytes of slice data.
struct SliceFields {
    int nal_unit_type = 5;
    int nal_ref_idc = 3;
    uint64_t first_mb_in_slice = 0;
    uint64_t slice_type = 7;  // I
    uint64_t pic_parameter_set_id = 0;
    uint32_t frame_num = 0;
    int log2_max_frame_num = 4;
    bool field_syntax = false;  // the SPS has frame_mbs_only_flag 0
    uint32_t field_pic_flag = 0;
    uint32_t bottom_field_flag = 0;
    uint64_t idr_pic_id = 0;
    uint32_t pic_order_cnt_lsb = 0;
    int log2_max_pic_order_cnt_lsb = 6;
    bool override_refs = false;
    uint64_t num_ref_idx_l0_active_minus1 = 0;
    uint64_t num_ref_idx_l1_active_minus1 = 0;
    std::vector<std::pair<uint64_t, uint64_t>> modifications_l0;  // idc, value
    bool adaptive_marking = false;
    std::vector<std::vector<uint64_t>> mmco;  // operation and its values
    int64_t slice_qp_delta = 0;
    bool deblocking_syntax = true;
    uint64_t disable_deblocking_filter_idc = 0;
    int64_t slice_alpha_c0_offset_div2 = 0;
    int64_t slice_beta_offset_div2 = 0;
};
std::vector<uint8_t> SliceRbsp(const SliceFields& fields);

}  // namespace testsupport
