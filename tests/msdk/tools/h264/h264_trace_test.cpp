// The header parser against ffmpeg's trace_headers bitstream filter: every syntax
// element that the filter prints for the units of the table's libx264 streams is
// either kept by the parser with the same value or listed here as not kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msdk/tools/h264/AVCHeadersBitstream.h"
#include "msdk/tools/h264/AVC_exception.h"
#include "msdk/tools/h264/NALUnitSplitter.h"
#include "support/H264Streams.h"

using namespace ProtectedLibrary;
using testsupport::TraceField;
using testsupport::TraceUnit;

namespace {

// Values per syntax element, in the order the elements occur.
using Elements = std::map<std::string, std::vector<int64_t>>;

// Builds the spelling that the trace uses for an array element: "cbr_flag" with 0 becomes
// "cbr_flag[0]". The result is a lookup key in CompareElements, so it has to match the printed
// name exactly.
std::string Indexed(const std::string& name, uint32_t i) { return name + "[" + std::to_string(i) + "]"; }
// Two subscripts for a value per reference and colour component: "chroma_weight_l0" with 2 and 1
// becomes "chroma_weight_l0[2][1]".
std::string Indexed(const std::string& name, uint32_t i, uint32_t j) {
    return Indexed(name, i) + "[" + std::to_string(j) + "]";
}

// Elements that trace_headers prints and the parser reads past without keeping.
const std::set<std::string>& NotKept() {
    // Built on the first call and shared by later ones. Matching is by whole name, so a
    // subscripted element needs a rule in IsNotKept instead. nal_ref_idc and nal_unit_type are
    // listed because CheckStream compares them itself, straight after reading the unit header.
    static const std::set<std::string> names = {
        "forbidden_zero_bit", "nal_ref_idc", "nal_unit_type", "constraint_set4_flag", "constraint_set5_flag",
        "reserved_zero_2bits", "rbsp_stop_one_bit", "rbsp_alignment_zero_bit", "pic_scaling_matrix_present_flag",
        "ref_pic_list_modification_flag_l0", "ref_pic_list_modification_flag_l1", "cabac_alignment_one_bit",
        "primary_pic_type", "ff_byte", "bit_equal_to_one", "bit_equal_to_zero", "last_payload_type_byte",
        "last_payload_size_byte",
    };
    return names;
}

// Decides by element name first, then by the kind of the whole unit. An element that is neither
// accepted here nor put into the unit's map makes the test fail, so a newly printed element has to
// be handled in one of the two places.
bool IsNotKept(const std::string& name, const std::string& kind) {
    if (NotKept().count(name)) return true;
    // Scaling lists are checked against the matrices given to the encoder.
    if (name.rfind("delta_scale", 0) == 0 || name.find("scaling_list_present_flag") != std::string::npos) return true;
    // Payloads of SEI messages other than the recovery point and of filler units.
    if (kind == "Supplemental Enhancement Information" || kind == "Filler Data") return true;
    return false;
}

// Turns the parsed set back into the coded values that the trace prints, undoing offsets such as
// "minus8". Elements are put whether or not the stream carried them: CompareElements looks up only
// the names that the trace has, so the extra ones have no effect.
Elements SpsElements(const AVCSeqParamSet& s) {
    Elements e;
    // Appends, so a name put several times collects its values in call order. The order of calls
    // matters only among puts of the same name.
    const auto put = [&e](const std::string& name, int64_t value) { e[name].push_back(value); };
    put("profile_idc", s.profile_idc);
    put("constraint_set0_flag", s.constraint_set0_flag);
    put("constraint_set1_flag", s.constraint_set1_flag);
    put("constraint_set2_flag", s.constraint_set2_flag);
    put("constraint_set3_flag", s.constraint_set3_flag);
    put("level_idc", s.level_idc);
    put("seq_parameter_set_id", s.seq_parameter_set_id);
    put("chroma_format_idc", s.chroma_format_idc);
    put("separate_colour_plane_flag", s.separate_colour_plane_flag);
    // The parser keeps the depth itself: 8-bit video is coded as 0 and kept as 8, and 8 - 8 gives
    // back 0.
    put("bit_depth_luma_minus8", s.bit_depth_luma - 8);
    put("bit_depth_chroma_minus8", s.bit_depth_chroma - 8);
    put("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
    put("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
    put("log2_max_frame_num_minus4", s.log2_max_frame_num - 4);
    put("pic_order_cnt_type", s.pic_order_cnt_type);
    // Widened before the subtraction, so that a kept value of 0 gives -4 instead of a wrapped
    // unsigned number. That happens when the stream has another pic_order_cnt_type, and the trace
    // then has no such element to compare.
    put("log2_max_pic_order_cnt_lsb_minus4", int64_t{s.log2_max_pic_order_cnt_lsb} - 4);
    put("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
    put("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
    put("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
    put("num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle);
    for (uint32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
        put(Indexed("offset_for_ref_frame", i), s.offset_for_ref_frame[i]);
    // The trace's name and the field's name differ here; the key has to be the trace's. The same
    // goes for max_num_reorder_frames further down.
    put("max_num_ref_frames", s.num_ref_frames);
    put("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
    put("pic_width_in_mbs_minus1", int64_t{s.frame_width_in_mbs} - 1);
    // The height is kept in macroblock rows of a frame, while a map unit spans two rows when
    // fields are allowed. With 68 rows, frame_mbs_only_flag 1 gives 68 / 1 - 1 = 67 and flag 0
    // gives 68 / 2 - 1 = 33.
    put("pic_height_in_map_units_minus1", int64_t{s.frame_height_in_mbs} / (2 - s.frame_mbs_only_flag) - 1);
    put("frame_mbs_only_flag", s.frame_mbs_only_flag);
    put("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
    put("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
    put("frame_cropping_flag", s.frame_cropping_flag);
    put("frame_crop_left_offset", s.frame_crop_left_offset);
    put("frame_crop_right_offset", s.frame_crop_right_offset);
    put("frame_crop_top_offset", s.frame_crop_top_offset);
    put("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
    put("vui_parameters_present_flag", s.vui_parameters_present_flag);
    put("aspect_ratio_info_present_flag", s.aspect_ratio_info_present_flag);
    put("aspect_ratio_idc", s.aspect_ratio_idc);
    put("sar_width", s.sar_width);
    put("sar_height", s.sar_height);
    put("overscan_info_present_flag", s.overscan_info_present_flag);
    put("overscan_appropriate_flag", s.overscan_appropriate_flag);
    put("video_signal_type_present_flag", s.video_signal_type_present_flag);
    put("video_format", s.video_format);
    put("video_full_range_flag", s.video_full_range_flag);
    put("colour_description_present_flag", s.colour_description_present_flag);
    put("colour_primaries", s.colour_primaries);
    put("transfer_characteristics", s.transfer_characteristics);
    put("matrix_coefficients", s.matrix_coefficients);
    put("chroma_loc_info_present_flag", s.chroma_loc_info_present_flag);
    put("chroma_sample_loc_type_top_field", s.chroma_sample_loc_type_top_field);
    put("chroma_sample_loc_type_bottom_field", s.chroma_sample_loc_type_bottom_field);
    put("timing_info_present_flag", s.timing_info_present_flag);
    put("num_units_in_tick", s.num_units_in_tick);
    put("time_scale", s.time_scale);
    put("fixed_frame_rate_flag", s.fixed_frame_rate_flag);
    put("nal_hrd_parameters_present_flag", s.nal_hrd_parameters_present_flag);
    put("vcl_hrd_parameters_present_flag", s.vcl_hrd_parameters_present_flag);
    // Kept as a count. Without HRD parameters a count of 0 gives -1 here and the loop below puts
    // nothing; neither matters, as the trace then prints none of these elements.
    put("cpb_cnt_minus1", int64_t{s.cpb_cnt} - 1);
    put("bit_rate_scale", s.bit_rate_scale);
    put("cpb_size_scale", s.cpb_size_scale);
    for (uint32_t i = 0; i < s.cpb_cnt; ++i) {
        // Rates and sizes are kept with the coded "minus1" already added, but without the scale
        // applied, so the scales are compared as separate elements above.
        put(Indexed("bit_rate_value_minus1", i), int64_t{s.bit_rate_value[i]} - 1);
        put(Indexed("cpb_size_value_minus1", i), int64_t{s.cpb_size_value[i]} - 1);
        put(Indexed("cbr_flag", i), s.cbr_flag[i]);
    }
    put("initial_cpb_removal_delay_length_minus1", s.initial_cpb_removal_delay_length - 1);
    put("cpb_removal_delay_length_minus1", s.cpb_removal_delay_length - 1);
    put("dpb_output_delay_length_minus1", s.dpb_output_delay_length - 1);
    put("time_offset_length", s.time_offset_length);
    put("low_delay_hrd_flag", s.low_delay_hrd_flag);
    put("pic_struct_present_flag", s.pic_struct_present_flag);
    put("bitstream_restriction_flag", s.bitstream_restriction_flag);
    put("motion_vectors_over_pic_boundaries_flag", s.motion_vectors_over_pic_boundaries_flag);
    put("max_bytes_per_pic_denom", s.max_bytes_per_pic_denom);
    put("max_bits_per_mb_denom", s.max_bits_per_mb_denom);
    put("log2_max_mv_length_horizontal", s.log2_max_mv_length_horizontal);
    put("log2_max_mv_length_vertical", s.log2_max_mv_length_vertical);
    put("max_num_reorder_frames", s.num_reorder_frames);
    put("max_dec_frame_buffering", s.max_dec_frame_buffering);
    return e;
}

// Works like SpsElements for a picture parameter set. Scaling lists are left out of the map;
// CheckStream copies them to StreamCheck for the test that knows the matrices.
Elements PpsElements(const AVCPicParamSet& p) {
    Elements e;
    const auto put = [&e](const std::string& name, int64_t value) { e[name].push_back(value); };
    put("pic_parameter_set_id", p.pic_parameter_set_id);
    put("seq_parameter_set_id", p.seq_parameter_set_id);
    put("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
    put("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
    put("num_slice_groups_minus1", int64_t{p.num_slice_groups} - 1);
    put("num_ref_idx_l0_default_active_minus1", int64_t{p.num_ref_idx_l0_active} - 1);
    put("num_ref_idx_l1_default_active_minus1", int64_t{p.num_ref_idx_l1_active} - 1);
    put("weighted_pred_flag", p.weighted_pred_flag);
    put("weighted_bipred_idc", p.weighted_bipred_idc);
    // The parser keeps the full starting QP: a coded 0 is kept as 26 and a coded -3 as 23.
    put("pic_init_qp_minus26", p.pic_init_qp - 26);
    put("pic_init_qs_minus26", p.pic_init_qs - 26);
    put("chroma_qp_index_offset", p.chroma_qp_index_offset);
    put("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
    put("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
    put("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
    put("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
    put("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
    return e;
}

// Receives what the slice header calls in CheckStream write. The first index of weights and
// modification is the reference list, 0 or 1; the second index of weights is the reference index
// in that list.
struct SliceParse {
    AVCSliceHeader hdr;
    AVCPredWeight weights[2][AVC_MAX_NUM_REF];
    AVCRefPicListModification modification[2];
    AVCDecRefPicMarking marking;
    uint32_t bytesConsumed = 0;
};

Elements SliceElements(const SliceParse& s, const AVCPicParamSet& pps, const AVCSeqParamSet& sps) {
    Elements e;
    const auto put = [&e](const std::string& name, int64_t value) { e[name].push_back(value); };
    const AVCSliceHeader& h = s.hdr;
    // With MbaffFrameFlag set the coded value counts macroblock pairs and the parser keeps a
    // macroblock address: coded 5 is kept as 10, and 10 / 2 gives 5 again.
    put("first_mb_in_slice", h.MbaffFrameFlag ? h.first_mb_in_slice / 2 : h.first_mb_in_slice);
    // Only the trace's side is reduced, so the parser has to keep the types as 0 to 4: a printed 7
    // becomes 2 and must equal the kept value.
    put("slice_type", h.slice_type);  // compared modulo 5
    put("pic_parameter_set_id", h.pic_parameter_set_id);
    put("frame_num", h.frame_num);
    put("field_pic_flag", h.field_pic_flag);
    put("bottom_field_flag", h.bottom_field_flag);
    put("idr_pic_id", h.idr_pic_id);
    put("pic_order_cnt_lsb", h.pic_order_cnt_lsb);
    put("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
    put("delta_pic_order_cnt[0]", h.delta_pic_order_cnt[0]);
    put("delta_pic_order_cnt[1]", h.delta_pic_order_cnt[1]);
    put("redundant_pic_cnt", h.redundant_pic_cnt);
    put("direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag);
    put("num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag);
    put("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active - 1);
    put("num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active - 1);
    for (int list = 0; list < 2; ++list) {
        const AVCRefPicListModification& m = s.modification[list];
        // A list without entries must not get the closing 3 put below, because the stream codes no
        // operations at all for it.
        if (m.num_entries == 0) continue;
        for (uint32_t i = 0; i < m.num_entries; ++i) {
            const uint8_t idc = m.modification_of_pic_nums_idc[i];
            put("modification_of_pic_nums_idc", idc);
            // Operation 2 names a long-term picture and its number is kept as coded. The others
            // carry a difference that is kept with the coded "minus1" added.
            if (idc == 2) put("long_term_pic_num", m.value[i]);
            else put("abs_diff_pic_num_minus1", int64_t{m.value[i]} - 1);
        }
        // The trace prints the 3 that ends the operations, but the parser does not count it in
        // num_entries. Entries with operations 0 and 1 therefore compare as 0, 1, 3.
        put("modification_of_pic_nums_idc", 3);
    }
    put("luma_log2_weight_denom", h.luma_log2_weight_denom);
    put("chroma_log2_weight_denom", h.chroma_log2_weight_denom);
    for (int list = 0; list < 2; ++list) {
        const std::string l = "l" + std::to_string(list);
        // Weights are coded for each active reference, so the list's active count bounds the loop.
        const int32_t count = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
        for (int32_t i = 0; i < count; ++i) {
            const AVCPredWeight& w = s.weights[list][i];
            const uint32_t u = static_cast<uint32_t>(i);
            // Each reference has names of its own. When a flag is 0 the trace prints no weight or
            // offset for that index, and our value for it is skipped without shifting the others.
            put(Indexed("luma_weight_" + l + "_flag", u), w.luma_weight_flag);
            put(Indexed("luma_weight_" + l, u), w.luma_weight);
            put(Indexed("luma_offset_" + l, u), w.luma_offset);
            put(Indexed("chroma_weight_" + l + "_flag", u), w.chroma_weight_flag);
            for (uint32_t j = 0; j < 2; ++j) {
                put(Indexed("chroma_weight_" + l, u, j), w.chroma_weight[j]);
                put(Indexed("chroma_offset_" + l, u, j), w.chroma_offset[j]);
            }
        }
    }
    put("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
    put("long_term_reference_flag", h.long_term_reference_flag);
    put("adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag);
    if (h.adaptive_ref_pic_marking_mode_flag) {
        for (uint32_t i = 0; i < s.marking.num_entries; ++i) {
            const uint8_t op = s.marking.memory_management_control_operation[i];
            put("memory_management_control_operation", op);
            // Each operation owns two slots in value: entry 3 uses value[6] and value[7].
            // Operation 3 is the one that reads the second slot, and operation 5 has no operand,
            // so nothing more is put for it.
            const uint32_t first = s.marking.value[2 * i];
            if (op == 1 || op == 3) put("difference_of_pic_nums_minus1", first);
            if (op == 2) put("long_term_pic_num", first);
            if (op == 3) put("long_term_frame_idx", s.marking.value[2 * i + 1]);
            if (op == 6) put("long_term_frame_idx", first);
            if (op == 4) put("max_long_term_frame_idx_plus1", first);
        }
        // The closing 0 is printed by the trace but is not among the kept entries, like the 3
        // after list modifications.
        put("memory_management_control_operation", 0);
    }
    put("cabac_init_idc", h.cabac_init_idc);
    put("slice_qp_delta", h.slice_qp_delta);
    put("disable_deblocking_filter_idc", h.disable_deblocking_filter_idc);
    // The parser keeps the offsets already doubled: a coded -3 is kept as -6, and -6 / 2 gives -3.
    put("slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset / 2);
    put("slice_beta_offset_div2", h.slice_beta_offset / 2);
    put("slice_group_change_cycle", h.slice_group_change_cycle);
    (void)pps;
    (void)sps;
    return e;
}

// Compares the trace's elements with ours: each printed element must be kept with
// the same values, in order, or be one that the parser does not keep.
void CompareElements(const TraceUnit& trace, const Elements& ours, const std::string& where) {
    // Groups the unit's fields by name, keeping their order within a name, which is the form that
    // the maps above have.
    Elements traced;
    for (const TraceField& f : trace.fields) {
        if (f.name[0] == '#' || IsNotKept(f.name, trace.kind)) continue;
        traced[f.name].push_back(f.value);
    }
    // Walks the trace's names and not ours, so a value that the parser inferred for an element
    // absent from the stream is not reported.
    for (const auto& [name, values] : traced) {
        const auto it = ours.find(name);
        if (it == ours.end()) {
            // Does not stop the loop, so one run lists each element of the unit that lacks a
            // counterpart.
            ADD_FAILURE() << where << ": " << trace.kind << " element " << name << " is not compared";
            continue;
        }
        // Copies, because both sides may be changed before they are compared.
        std::vector<int64_t> expected = it->second;
        std::vector<int64_t> actual = values;
        if (name == "slice_type")
            for (auto& v : actual) v %= 5;
        // Elements that are absent in the stream keep their inferred values on our side.
        if (expected.size() > actual.size()) expected.resize(actual.size());
        // Only surplus values on our side are cut off. Ours {1, 0} matches a printed {1}, but ours
        // {1} fails against a printed {1, 0}, so a value that the parser lost is still noticed.
        EXPECT_EQ(expected, actual) << where << ": " << trace.kind << " " << name;
    }
}

// Rounds the byte count up to whole words and adds two zero words as room past the end: 5 bytes
// give 2 + 2 = 4 words. The data length that the reader needs comes back through `length`, since
// the vector's size includes the padding.
std::vector<uint32_t> Words(const mfxBitstream* unit, uint32_t* length) {
    std::vector<uint32_t> words((unit->DataLength + 3) / 4 + 2, 0);
    ExtractRbspWords(words.data(), length, unit->Data + unit->DataOffset, unit->DataLength);
    return words;
}

// What CheckStream saw in one stream, for the test to examine afterwards. The counts show that a
// stream really contained the units and tables it is meant to cover.
struct StreamCheck {
    size_t sps = 0, pps = 0, slices = 0, sei = 0, recoveryPoints = 0, weightTables = 0, modifications = 0;
    // Lists of the last picture parameter set read; each new set replaces them.
    std::vector<std::vector<uint8_t>> ppsLists4x4;
    std::vector<std::vector<uint8_t>> ppsLists8x8;
};

// Splits the stream into units and pairs the n-th one with the n-th unit of the trace. Each unit's
// header is read, then its type selects the parser calls and the comparison. Parameter sets are
// remembered by id, as later units can only be parsed with them.
void CheckStream(const testsupport::H264StreamRecipe& recipe, StreamCheck& check) {
    const std::string path = testsupport::MakeH264Stream(recipe);
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    const std::vector<TraceUnit> trace = testsupport::TraceHeaders(path);

    NALUnitSplitter splitter;
    // Starts zeroed, so reading begins at offset 0. It points into `bytes` without owning the
    // storage, so `bytes` must stay alive and keep its size while the loop runs.
    mfxBitstream source{};
    source.Data = bytes.data();
    source.DataLength = static_cast<mfxU32>(bytes.size());
    source.MaxLength = source.DataLength;
    // The whole file is handed over at once and no data follows, so the buffer is marked as
    // complete. The loop then passes the same source again until no unit comes back.
    source.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;

    // A set that arrives again with the same id replaces the earlier one, so a slice is parsed
    // with the latest.
    std::map<int32_t, AVCSeqParamSet> spsById;
    std::map<int32_t, AVCPicParamSet> ppsById;
    size_t index = 0;
    for (;;) {
        mfxBitstream* unit = nullptr;
        splitter.NextNalUnit(&source, &unit);
        if (unit == nullptr) break;
        const std::string where = recipe.name + " unit " + std::to_string(index);
        // Checked before indexing the trace. Pairing goes by position, so nothing after a surplus
        // unit could be compared.
        if (index >= trace.size()) {
            ADD_FAILURE() << where << ": more units than trace_headers shows";
            break;
        }
        // Advances before the unit is parsed, so after the loop `index` is the number of units
        // paired, which the last check needs. `where` already holds the unit's zero-based number.
        const TraceUnit& traced = trace[index++];
        uint32_t length = 0;
        // The reader is given a pointer into this vector, so the vector is declared first and
        // outlives it.
        std::vector<uint32_t> words = Words(unit, &length);
        AVCHeadersBitstream reader(words.data(), length);
        uint32_t type = 0;
        uint8_t refIdc = 0;
        // Has to come before the other read calls: it moves the reader past the unit header and
        // yields the type that selects the branch.
        reader.ReadNalUnitHeader(&type, &refIdc);
        // For unit types without a branch below, these two comparisons are the whole check.
        EXPECT_EQ(int64_t{type}, traced.Value("nal_unit_type")) << where;
        EXPECT_EQ(int64_t{refIdc}, traced.Value("nal_ref_idc")) << where;

        try {
            if (type == 7) {
                AVCSeqParamSet sps;
                // A failed ASSERT leaves CheckStream at once, which suits parameter sets: later
                // units would have nothing to be parsed with.
                ASSERT_EQ(reader.ReadSequenceParamSet(&sps), MFX_ERR_NONE) << where;
                CompareElements(traced, SpsElements(sps), where);
                spsById[sps.GetID()] = sps;
                ++check.sps;
            } else if (type == 8) {
                AVCPicParamSet pps;
                // Read in two steps, because the body can only be parsed with the sequence
                // parameter set whose id the first step delivers.
                ASSERT_EQ(reader.ReadPicParamSetIds(&pps), MFX_ERR_NONE) << where;
                // Without this check the operator[] in the next call would insert an empty set for
                // an unknown id and parse against that.
                ASSERT_TRUE(spsById.count(pps.seq_parameter_set_id)) << where;
                ASSERT_EQ(reader.ReadPicParamSetBody(&pps, &spsById[pps.seq_parameter_set_id]), MFX_ERR_NONE) << where;
                CompareElements(traced, PpsElements(pps), where);
                ppsById[pps.GetID()] = pps;
                check.ppsLists4x4.clear();
                check.ppsLists8x8.clear();
                // The lists are plain arrays of 16 and 64 entries, so each is copied as a pointer
                // range.
                for (const auto& list : pps.ScalingLists4x4) check.ppsLists4x4.emplace_back(list, list + 16);
                for (const auto& list : pps.ScalingLists8x8) check.ppsLists8x8.emplace_back(list, list + 64);
                ++check.pps;
            } else if (type == 1 || type == 5) {
                SliceParse slice;
                // The header calls need the unit's type and reference idc, which are not part of
                // the slice header itself, so they are filled in beforehand.
                slice.hdr.nal_unit_type = type;
                slice.hdr.nal_ref_idc = refIdc;
                // The order of the three calls is fixed. The first yields pic_parameter_set_id,
                // that leads to the picture set and from there to the sequence set, and the other
                // two calls need both.
                ASSERT_EQ(reader.ReadSliceHeaderStart(&slice.hdr), MFX_ERR_NONE) << where;
                const AVCPicParamSet& pps = ppsById.at(slice.hdr.pic_parameter_set_id);
                const AVCSeqParamSet& sps = spsById.at(pps.seq_parameter_set_id);
                ASSERT_EQ(reader.ReadSliceHeaderMiddle(&slice.hdr, &pps, &sps), MFX_ERR_NONE) << where;
                ASSERT_EQ(reader.ReadSliceHeaderRest(&slice.hdr, slice.weights[0], slice.weights[1],
                                                     &slice.modification[0], &slice.modification[1], &slice.marking,
                                                     &pps, &sps, refIdc),
                          MFX_ERR_NONE)
                    << where;
                CompareElements(traced, SliceElements(slice, pps, sps), where);
                // The header ends where the trace's last header element ends.
                uint64_t end = 0;
                // Takes the furthest bit that a field reaches. The alignment bits before CABAC
                // slice data are left out, as they come after the header.
                for (const TraceField& f : traced.fields)
                    if (f.name != "cabac_alignment_one_bit") end = std::max(end, f.position + f.width);
                // Whole bytes only: a header that ends after 45 bits gives 45 / 8 = 5. Counting
                // alignment bits up to 48 would have given 6.
                EXPECT_EQ(reader.BytesConsumed(), end / 8) << where;
                // The trace decides whether a weight table was present, since our map holds the
                // denominator for every slice.
                if (traced.Value("luma_log2_weight_denom") >= 0) ++check.weightTables;
                if (slice.modification[0].num_entries + slice.modification[1].num_entries > 0) ++check.modifications;
                ++check.slices;
            } else if (type == 6) {
                // The messages' types and sizes, from the trace's payload bytes.
                std::vector<std::pair<int64_t, int64_t>> expected;
                // An SEI type or size is coded as a run of 0xFF bytes plus a last byte, and the
                // values add up: one 0xFF and a 45 mean 300. `ff` gathers the run for both, so it
                // is reset after each last byte.
                int64_t ff = 0, payloadType = 0;
                for (const TraceField& f : traced.fields) {
                    if (f.name == "ff_byte") ff += 255;
                    if (f.name == "last_payload_type_byte") {
                        payloadType = ff + f.value;
                        ff = 0;
                    }
                    if (f.name == "last_payload_size_byte") {
                        // Types from 19 upwards are expected as 19, the highest type value that
                        // the parser is to report: a coded 137 compares as 19. The size is
                        // compared in full.
                        expected.emplace_back(std::min<int64_t>(payloadType, 19), ff + f.value);
                        ff = 0;
                    }
                }
                std::vector<std::pair<int64_t, int64_t>> parsed;
                // An SEI unit holds at least one message, so one is read before asking for more.
                do {
                    AVCSEIPayLoad message;
                    reader.ReadSeiMessage(&message);
                    parsed.emplace_back(message.payLoadType, message.payLoadSize);
                    // Type 6 is the recovery point, the one message whose contents are compared
                    // and not just its type and size.
                    if (message.payLoadType == 6) {
                        EXPECT_EQ(message.recovery_frame_cnt, traced.Value("recovery_frame_cnt")) << where;
                        EXPECT_EQ(message.exact_match_flag, traced.Value("exact_match_flag")) << where;
                        EXPECT_EQ(message.broken_link_flag, traced.Value("broken_link_flag")) << where;
                        EXPECT_EQ(message.changing_slice_group_idc, traced.Value("changing_slice_group_idc")) << where;
                        ++check.recoveryPoints;
                    }
                } while (reader.HasMoreRbspData());
                // Compares the number and order of the messages as well, so a message skipped or
                // read twice shows up here.
                EXPECT_EQ(parsed, expected) << where;
                ++check.sei;
            }
        } catch (const AVC_exception&) {
            ADD_FAILURE() << where << ": the parser threw";
        }
    }
    // The counterpart of the check at the top of the loop: fails when the splitter returned fewer
    // units than the trace has.
    EXPECT_EQ(index, trace.size()) << recipe.name << ": trace_headers shows more units";
}

class H264TraceTest : public ::testing::TestWithParam<testsupport::H264StreamRecipe> {};

// Rising bytes from `first`: Sequence(10, 16) is 10 to 25. Distinct entries make a list parsed in
// the wrong order visible, which a flat list would not.
std::vector<uint8_t> Sequence(int first, int count) {
    std::vector<uint8_t> values;
    for (int i = 0; i < count; ++i) values.push_back(static_cast<uint8_t>(first + i));
    return values;
}

}  // namespace

TEST_P(H264TraceTest, ParsedHeadersMatchTheTrace) {
    const testsupport::H264StreamRecipe& recipe = GetParam();
    StreamCheck check;
    CheckStream(recipe, check);
    // The comparisons run per unit found, so a stream without units of a kind would pass them
    // unnoticed. These minimums rule that out.
    EXPECT_GE(check.sps, 1u);
    EXPECT_GE(check.pps, 1u);
    // A frame may consist of several slices, so the frame count is only a lower bound.
    EXPECT_GE(check.slices, static_cast<size_t>(recipe.frames));

    // What each stream is in the table for.
    if (recipe.name == "custom_matrix") {
        // x264 takes its matrices in raster order: the parsed lists are those lists.
        ASSERT_EQ(check.ppsLists4x4.size(), 6u);
        EXPECT_EQ(check.ppsLists4x4[0], Sequence(10, 16));
        // Lists 1 and 2 are flat, with sixteen entries of 16, unlike the rising lists around them,
        // so a list stored under the wrong index is noticed.
        EXPECT_EQ(check.ppsLists4x4[1], std::vector<uint8_t>(16, 16));
        EXPECT_EQ(check.ppsLists4x4[2], std::vector<uint8_t>(16, 16));
        for (int i = 3; i < 6; ++i) EXPECT_EQ(check.ppsLists4x4[i], Sequence(30, 16)) << i;
        EXPECT_EQ(check.ppsLists8x8[0], Sequence(16, 64));
        EXPECT_EQ(check.ppsLists8x8[1], Sequence(16, 64));
    }
    // Ensures that the encoder really wrote a prediction weight table; otherwise the weight
    // comparisons would have had nothing to check.
    if (recipe.name == "weighted") {
        EXPECT_GT(check.weightTables, 0u);
    }
    // Recovery points are counted in CheckStream only after their fields were compared, so this
    // shows that the comparison took place.
    if (recipe.name == "intra_refresh") {
        EXPECT_GT(check.recoveryPoints, 0u);
    }
    if (recipe.name == "hrd_filler") {
        EXPECT_GT(check.sei, 0u);
    }
}

// Makes one test per row of the stream table, so a failure in one stream does not keep the others
// from running.
INSTANTIATE_TEST_SUITE_P(Streams, H264TraceTest, ::testing::ValuesIn(testsupport::H264StreamTable()),
                         [](const ::testing::TestParamInfo<testsupport::H264StreamRecipe>& info) {
                             // The recipe's name becomes the end of the test's name, so it must be
                             // unique in the table and consist of letters, digits and underscores,
                             // as GoogleTest demands.
                             return info.param.name;
                         });
