/*
 * Composes H.264 bitstreams by hand for tests. The H264BitWriter methods append bits most
 * significant first, and the higher-level ones all end in Bits. SpsRbsp, PpsRbsp and SliceRbsp
 * walk a struct of field values in syntax order and return an unescaped payload. NalUnit then adds
 * the header byte and the escaping, and AnnexB joins finished units behind start codes. Escaping
 * has to come after the payload is complete, because it works on whole bytes and must be applied
 * once.
 */
#include "support/H264BitWriter.h"

#include <bit>

namespace testsupport {

// Appends the low `count` bits of `value`, highest first; a count of 0 writes nothing. The count
// must not exceed 64, since a wider shift of a 64-bit value is undefined.
H264BitWriter& H264BitWriter::Bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        // A new byte starts out as zero, so only 1 bits need storing below. With 3 bits already in
        // the byte, the next 1 is ORed in as 0x80 >> 3 = 0x10.
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
    }
    return *this;
}

// Writes value + 1 in binary behind one zero fewer than its width. For 4 the code is 5 (101), so
// 00101 goes out; for 0 there are no zeros, just a single 1.
H264BitWriter& H264BitWriter::UE(uint64_t value) {
    const uint64_t code = value + 1;
    const int width = std::bit_width(code);
    Bits(0, width - 1);
    return Bits(code, width);
}

H264BitWriter& H264BitWriter::SE(int64_t value) {
    // Interleaves the signs: 1, -1, 2, -2 become code numbers 1, 2, 3, 4, and 0 stays 0.
    const uint64_t code = value > 0 ? static_cast<uint64_t>(value) * 2 - 1 : static_cast<uint64_t>(-value) * 2;
    return UE(code);
}

H264BitWriter& H264BitWriter::ZerosThenOne(int zeros) {
    Bits(0, zeros);
    return Bits(1, 1);
}

// On an already aligned buffer this adds a whole byte, 0x80.
H264BitWriter& H264BitWriter::Trailing() {
    Bit(1);
    return Align();
}

H264BitWriter& H264BitWriter::Align() {
    while (bits_ % 8 != 0) Bit(0);
    return *this;
}

H264BitWriter& H264BitWriter::Bytes(std::initializer_list<uint8_t> bytes) {
    // Going through Bits lets the bytes start at an unaligned position, where each one straddles
    // two stored bytes.
    for (uint8_t byte : bytes) Bits(byte, 8);
    return *this;
}

H264BitWriter& H264BitWriter::Append(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) Bits(byte, 8);
    return *this;
}

std::vector<uint8_t> H264BitWriter::Data() const { return bytes_; }

// Puts a 03 before a byte of 0 to 3 that follows two zeros, so the payload cannot imitate a start
// code: 00 00 01 becomes 00 00 03 01.
std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            // The inserted 03 breaks the run, and the current byte is then counted afresh. Four
            // zeros therefore become 00 00 03 00 00.
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> NalUnit(int nalRefIdc, int nalUnitType, const std::vector<uint8_t>& rbsp) {
    // Reference idc 3 with type 5 gives 0x65. The idc must fit 2 bits and the type 5 bits, or they
    // spill into neighbouring header bits.
    std::vector<uint8_t> unit{static_cast<uint8_t>((nalRefIdc << 5) | nalUnitType)};
    const std::vector<uint8_t> escaped = Escape(rbsp);
    unit.insert(unit.end(), escaped.begin(), escaped.end());
    return unit;
}

std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::vector<uint32_t> ToWords(const std::vector<uint8_t>& bytes) {
    // Rounding down and adding 2 leaves room for a partial last word plus a zero word: 5 bytes
    // take 3 words, two with data and one of filler.
    std::vector<uint32_t> words(bytes.size() / 4 + 2, 0);
    // The first byte of each group of four lands in bits 31 to 24, so reading a word from its top
    // bit follows stream order.
    for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    return words;
}

namespace {

// Decides whether the SPS carries the block from chroma_format_idc to the scaling lists. For other
// profiles those SpsFields members are ignored.
bool HasChromaSyntax(uint32_t profile) {
    switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 244:
        return true;
    default:
        return false;
    }
}

// Writes one present flag per list, followed by its deltas. Lists missing from `deltas` count as
// not present. The number of deltas is not checked, so an entry must hold as many as a parser will
// read for that list.
void WriteScalingLists(H264BitWriter& w, const std::vector<std::vector<int64_t>>& deltas, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const bool present = i < deltas.size() && !deltas[i].empty();
        w.Bit(present);
        if (present)
            for (int64_t delta : deltas[i]) w.SE(delta);
    }
}

void WriteHrd(H264BitWriter& w, const SpsFields& s) {
    w.UE(s.cpb_cnt_minus1).Bits(4, 4).Bits(5, 4);
    // Entries differ so that a mix-up shows: with a base rate of 1000 they are 1000/2000/0, then
    // 1001/2001/1. The cap of 40 bounds the output for a huge count, which is itself written
    // unchanged.
    for (uint64_t i = 0; i <= s.cpb_cnt_minus1 && i < 40; ++i) w.UE(s.bit_rate_value_minus1 + i).UE(2000 + i).Bit(i & 1);
    w.Bits(23, 5).Bits(23, 5).Bits(23, 5).Bits(24, 5);
}

}  // namespace

std::vector<uint8_t> SpsRbsp(const SpsFields& s) {
    H264BitWriter w;
    w.Bits(s.profile_idc, 8).Bits(s.constraint_flags, 4).Bits(0, 4).Bits(s.level_idc, 8);
    w.UE(s.seq_parameter_set_id);
    if (HasChromaSyntax(s.profile_idc)) {
        w.UE(s.chroma_format_idc);
        if (s.chroma_format_idc == 3) w.Bit(s.separate_colour_plane_flag);
        w.UE(s.bit_depth_luma_minus8).UE(s.bit_depth_chroma_minus8).Bit(0);
        w.Bit(s.scaling_matrix);
        if (s.scaling_matrix) WriteScalingLists(w, s.scaling_deltas, 8);
    }
    w.UE(s.log2_max_frame_num_minus4).UE(s.pic_order_cnt_type);
    if (s.pic_order_cnt_type == 0) {
        w.UE(s.log2_max_pic_order_cnt_lsb_minus4);
    } else if (s.pic_order_cnt_type == 1) {
        w.Bit(s.delta_pic_order_always_zero_flag).SE(s.offset_for_non_ref_pic).SE(s.offset_for_top_to_bottom_field);
        w.UE(s.num_ref_frames_in_pic_order_cnt_cycle);
        // The count goes out as given, but at most 300 offsets follow it, which keeps an absurd
        // count from filling memory.
        for (uint64_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle && i < 300; ++i)
            w.SE(i < s.offset_for_ref_frame.size() ? s.offset_for_ref_frame[i] : 0);
    }
    w.UE(s.max_num_ref_frames).Bit(0).UE(s.pic_width_in_mbs_minus1).UE(s.pic_height_in_map_units_minus1);
    w.Bit(s.frame_mbs_only_flag);
    // This flag exists in the syntax only when frame_mbs_only_flag is 0; writing it otherwise
    // would shift everything after it.
    if (!s.frame_mbs_only_flag) w.Bit(s.mb_adaptive_frame_field_flag);
    w.Bit(s.direct_8x8_inference_flag);
    w.Bit(s.cropping);
    if (s.cropping) w.UE(s.crop[0]).UE(s.crop[1]).UE(s.crop[2]).UE(s.crop[3]);
    w.Bit(s.vui);
    if (s.vui) {
        w.Bit(1).Bits(255, 8).Bits(4, 16).Bits(3, 16);  // Extended_SAR 4:3
        w.Bit(0);                                       // overscan
        w.Bit(1).Bits(2, 3).Bit(1).Bit(1).Bits(1, 8).Bits(6, 8).Bits(9, 8);
        w.Bit(1).UE(1).UE(2);  // chroma location
        w.Bit(s.timing);
        if (s.timing) w.Bits(s.num_units_in_tick, 32).Bits(s.time_scale, 32).Bit(1);
        w.Bit(s.nal_hrd);
        if (s.nal_hrd) WriteHrd(w, s);
        w.Bit(s.vcl_hrd);
        if (s.vcl_hrd) {
            SpsFields vcl = s;
            // A different rate keeps the two HRD sets distinguishable: 1000 for NAL gives 1500 for
            // VCL.
            vcl.bit_rate_value_minus1 = s.bit_rate_value_minus1 + 500;
            WriteHrd(w, vcl);
        }
        // low_delay_hrd_flag is present once if either HRD was written.
        if (s.nal_hrd || s.vcl_hrd) w.Bit(0);
        w.Bit(0);  // pic_struct_present_flag
        w.Bit(s.bitstream_restriction);
        if (s.bitstream_restriction)
            w.Bit(1).UE(2).UE(1).UE(16).UE(15).UE(0).UE(s.max_dec_frame_buffering);
    }
    // Without the trailing bits the payload ends right after its last syntax element, with no stop
    // bit, only zero padding.
    if (s.trailing) w.Trailing();
    return w.Data();
}

std::vector<uint8_t> PpsRbsp(const PpsFields& p) {
    H264BitWriter w;
    w.UE(p.pic_parameter_set_id).UE(p.seq_parameter_set_id);
    w.Bit(p.entropy_coding_mode_flag).Bit(p.bottom_field_pic_order_in_frame_present_flag);
    w.UE(p.num_slice_groups_minus1);
    if (p.num_slice_groups_minus1 > 0) {
        w.UE(p.slice_group_map_type);
        if (p.slice_group_map_type == 3 || p.slice_group_map_type == 4 || p.slice_group_map_type == 5) {
            // direction flag, then the rate
            w.Bit(p.slice_group_values.empty() ? 0 : p.slice_group_values[0]);
            w.UE(p.slice_group_values.size() > 1 ? p.slice_group_values[1] : 0);
        } else if (p.slice_group_map_type == 6) {
            // pic_size_in_map_units_minus1, then the ids with their widths
            const uint64_t groups = p.num_slice_groups_minus1 + 1;
            // The width is the base-2 logarithm of the group count, rounded up: 2 groups need 1
            // bit, 3 or 4 need 2, and 5 to 8 need 3.
            const int bits = groups > 4 ? 3 : (groups > 2 ? 2 : 1);
            w.UE(p.slice_group_values.empty() ? 0 : p.slice_group_values[0]);
            for (size_t i = 1; i < p.slice_group_values.size(); ++i) w.Bits(p.slice_group_values[i], bits);
        } else {
            // The caller supplies exactly the values the map type calls for; nothing is added or
            // dropped here.
            for (uint64_t value : p.slice_group_values) w.UE(value);
        }
    }
    w.UE(p.num_ref_idx_l0_default_active_minus1).UE(p.num_ref_idx_l1_default_active_minus1);
    w.Bit(p.weighted_pred_flag).Bits(p.weighted_bipred_idc, 2);
    w.SE(p.pic_init_qp_minus26).SE(0).SE(p.chroma_qp_index_offset);
    w.Bit(p.deblocking_filter_control_present_flag).Bit(0).Bit(p.redundant_pic_cnt_present_flag);
    // No flag announces this part. A parser recognises it by finding more data before the trailing
    // bits.
    if (p.extended) {
        w.Bit(p.transform_8x8_mode_flag).Bit(p.scaling_matrix);
        // Six 4x4 lists, plus two 8x8 lists when the transform flag is 1.
        if (p.scaling_matrix) WriteScalingLists(w, p.scaling_deltas, 6 + 2 * p.transform_8x8_mode_flag);
        w.SE(p.second_chroma_qp_index_offset);
    }
    w.Trailing();
    return w.Data();
}

std::vector<uint8_t> SliceRbsp(const SliceFields& s) {
    H264BitWriter w;
    w.UE(s.first_mb_in_slice).UE(s.slice_type).UE(s.pic_parameter_set_id);
    // The width must equal the one the referenced SPS declares, log2_max_frame_num_minus4 + 4, or
    // a parser misreads all that follows. The same holds for the POC width below.
    w.Bits(s.frame_num, s.log2_max_frame_num);
    if (s.field_syntax) {
        w.Bit(s.field_pic_flag);
        if (s.field_pic_flag) w.Bit(s.bottom_field_flag);
    }
    if (s.nal_unit_type == 5) w.UE(s.idr_pic_id);
    w.Bits(s.pic_order_cnt_lsb, s.log2_max_pic_order_cnt_lsb);
    const uint64_t type = s.slice_type % 5;
    if (type == 1) w.Bit(1);  // direct_spatial_mv_pred_flag
    if (type != 2) {
        w.Bit(s.override_refs);
        if (s.override_refs) {
            w.UE(s.num_ref_idx_l0_active_minus1);
            if (type == 1) w.UE(s.num_ref_idx_l1_active_minus1);
        }
        w.Bit(!s.modifications_l0.empty());
        if (!s.modifications_l0.empty()) {
            for (const auto& [idc, value] : s.modifications_l0) {
                w.UE(idc);
                if (idc != 3) w.UE(value);
            }
            // 3 ends the list of modifications, which is why it carries no value.
            w.UE(3);
        }
        if (type == 1) w.Bit(0);
    }
    if (s.nal_ref_idc != 0) {
        // An IDR slice has two fixed flags here instead of the marking operations.
        if (s.nal_unit_type == 5) {
            w.Bit(0).Bit(0);
        } else {
            w.Bit(s.adaptive_marking);
            if (s.adaptive_marking) {
                for (const auto& operation : s.mmco)
                    for (uint64_t value : operation) w.UE(value);
                // Operation 0 ends the list.
                w.UE(0);
            }
        }
    }
    w.SE(s.slice_qp_delta);
    // Has to agree with deblocking_filter_control_present_flag in the PPS the slice refers to.
    if (s.deblocking_syntax) {
        w.UE(s.disable_deblocking_filter_idc);
        if (s.disable_deblocking_filter_idc != 1) w.SE(s.slice_alpha_c0_offset_div2).SE(s.slice_beta_offset_div2);
    }
    // Some slice data.
    w.Bits(0xA5, 8).Bits(0x5A, 8).Trailing();
    return w.Data();
}

}  // namespace testsupport
