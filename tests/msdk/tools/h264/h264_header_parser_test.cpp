// Sequence and picture parameter sets, slice headers and SEI messages from crafted
// units: what the parser keeps, derives and rejects, and that no coded value can
// push a count past its array or a computation into overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "msdk/tools/h264/AVCHeadersBitstream.h"
#include "msdk/tools/h264/AVCScalingLists.h"
#include "msdk/tools/h264/AVC_exception.h"
#include "support/H264BitWriter.h"

using namespace ProtectedLibrary;
using testsupport::H264BitWriter;
using testsupport::PpsRbsp;
using testsupport::PpsFields;
using testsupport::SliceRbsp;
using testsupport::SliceFields;
using testsupport::SpsRbsp;
using testsupport::SpsFields;
using testsupport::ToWords;

namespace {

// The parser reports bad syntax either by returning this status or by throwing an exception that
// carries it. Outcome brings both to this one value.
constexpr mfxStatus kRejected = MFX_ERR_UNDEFINED_BEHAVIOR;

// A reader over RBSP bytes (the NAL header byte left out).
struct Unit {
    // bytes must be declared before words, because members are initialised in that order and words
    // is built from bytes. The reader works on the storage of words, so the Unit has to stay alive
    // while it is used.
    explicit Unit(std::vector<uint8_t> rbsp) : bytes(std::move(rbsp)), words(ToWords(bytes)) {
        // The length is that of the bytes and not of the words, so padding in the last word is not
        // taken for data.
        reader.Reset(words.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> words;
    AVCHeadersBitstream reader;
};

// Status of a parse, an exception counting as its status.
mfxStatus Outcome(const std::function<mfxStatus()>& parse) {
    try {
        return parse();
    } catch (const AVC_exception& e) {
        // An exception with another status becomes MFX_ERR_UNKNOWN, which matches neither success
        // nor kRejected and so fails whichever of the two a test expects.
        return e.GetStatus() == MFX_ERR_UNDEFINED_BEHAVIOR ? kRejected : MFX_ERR_UNKNOWN;
    }
}

mfxStatus ParseSps(const SpsFields& fields, AVCSeqParamSet* sps) {
    Unit unit(SpsRbsp(fields));
    return Outcome([&] { return unit.reader.ReadSequenceParamSet(sps); });
}

mfxStatus ParsePps(const PpsFields& fields, const AVCSeqParamSet& sps, AVCPicParamSet* pps) {
    Unit unit(PpsRbsp(fields));
    return Outcome([&] {
        // The ids come first, so that a caller can look up the sequence set they name before the
        // body is read. Here sps is used whatever id was coded, and the body is not touched when
        // the ids are refused.
        const mfxStatus ids = unit.reader.ReadPicParamSetIds(pps);
        return ids != MFX_ERR_NONE ? ids : unit.reader.ReadPicParamSetBody(pps, &sps);
    });
}

AVCSeqParamSet DefaultSps() {
    AVCSeqParamSet sps;
    // EXPECT and not ASSERT, because ASSERT may only stand in functions that return void. The
    // caller gets the object even after a failure.
    EXPECT_EQ(ParseSps(SpsFields{}, &sps), MFX_ERR_NONE);
    return sps;
}

AVCPicParamSet DefaultPps(const AVCSeqParamSet& sps, PpsFields fields = {}) {
    AVCPicParamSet pps;
    EXPECT_EQ(ParsePps(fields, sps, &pps), MFX_ERR_NONE);
    return pps;
}

// Gathers the outputs of the three header stages. The first index of weights and modification is
// the reference list, 0 or 1.
struct ParsedSlice {
    mfxStatus status = MFX_ERR_NONE;
    AVCSliceHeader hdr;
    AVCPredWeight weights[2][AVC_MAX_NUM_REF];
    AVCRefPicListModification modification[2];
    AVCDecRefPicMarking marking;
};

ParsedSlice ParseSlice(const std::vector<uint8_t>& rbsp, int nalUnitType, int nalRefIdc,
                       const AVCPicParamSet& pps, const AVCSeqParamSet& sps) {
    ParsedSlice out;
    Unit unit(rbsp);
    // The bytes leave out the unit header, so its type and reference idc are set by hand before
    // the first stage, which depends on them for the IDR status and the extension.
    out.hdr.nal_unit_type = static_cast<uint32_t>(nalUnitType);
    out.hdr.nal_ref_idc = static_cast<uint8_t>(nalRefIdc);
    out.status = Outcome([&] {
        // The stages run in this order on one reader, each continuing where the one before
        // stopped. The first needs no parameter sets, since it is what reads the picture set id.
        // After a refusal the later stages are skipped and out is only partly filled.
        mfxStatus sts = unit.reader.ReadSliceHeaderStart(&out.hdr);
        if (sts == MFX_ERR_NONE) sts = unit.reader.ReadSliceHeaderMiddle(&out.hdr, &pps, &sps);
        if (sts == MFX_ERR_NONE)
            sts = unit.reader.ReadSliceHeaderRest(&out.hdr, out.weights[0], out.weights[1], &out.modification[0],
                                                  &out.modification[1], &out.marking, &pps, &sps,
                                                  static_cast<uint8_t>(nalRefIdc));
        return sts;
    });
    return out;
}

// Takes type and reference idc from the same fields the bits are written from, so the two cannot
// disagree.
ParsedSlice ParseSlice(const SliceFields& fields, const AVCPicParamSet& pps, const AVCSeqParamSet& sps) {
    return ParseSlice(SliceRbsp(fields), fields.nal_unit_type, fields.nal_ref_idc, pps, sps);
}

}  // namespace

TEST(H264SequenceParamSet, FieldsAndDerivedValues) {
    SpsFields fields;
    fields.seq_parameter_set_id = 31;
    // The flags are written with the highest bit first: 1010 sets flags 0 and 2 and leaves 1 and 3
    // clear.
    fields.constraint_flags = 0b1010;
    fields.pic_width_in_mbs_minus1 = 119;
    // 33 + 1 = 34 map units, which count double because frame_mbs_only_flag is 0. This gives the
    // 68 macroblock rows checked below.
    fields.pic_height_in_map_units_minus1 = 33;
    fields.frame_mbs_only_flag = 0;
    fields.mb_adaptive_frame_field_flag = 1;
    fields.direct_8x8_inference_flag = 0;  // forced to 1 for field coding
    // 12 + 4 = 16 bits, the largest length accepted here and in the next line. RejectedValues
    // shows 13 being refused for both.
    fields.log2_max_frame_num_minus4 = 12;
    fields.log2_max_pic_order_cnt_lsb_minus4 = 12;
    fields.max_num_ref_frames = 16;
    fields.cropping = true;
    fields.crop[0] = 1;
    fields.crop[3] = 4;
    AVCSeqParamSet sps;
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.GetID(), 31);
    EXPECT_EQ(sps.constraint_set0_flag, 1);
    EXPECT_EQ(sps.constraint_set1_flag, 0);
    EXPECT_EQ(sps.constraint_set2_flag, 1);
    EXPECT_EQ(sps.frame_width_in_mbs, 120u);
    EXPECT_EQ(sps.frame_height_in_mbs, 68u);
    EXPECT_EQ(sps.direct_8x8_inference_flag, 1);
    EXPECT_EQ(sps.mb_adaptive_frame_field_flag, 1);
    EXPECT_EQ(sps.log2_max_frame_num, 16);
    EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb, 16u);
    // Derived as 1 << 16 from the order count length.
    EXPECT_EQ(sps.MaxPicOrderCntLsb, 65536u);
    EXPECT_EQ(sps.num_ref_frames, 16u);
    // The cropping offsets are kept as coded and not turned into luma samples.
    EXPECT_EQ(sps.frame_crop_left_offset, 1u);
    EXPECT_EQ(sps.frame_crop_bottom_offset, 4u);
    EXPECT_EQ(sps.chroma_format_idc, 1);
    EXPECT_EQ(sps.bit_depth_luma, 8);
    EXPECT_EQ(sps.ScalingLists4x4[5][15], 16);  // flat without a matrix
    EXPECT_EQ(sps.scaling_list_origin[0], SCALING_LIST_NOT_SET);

    // A profile without chroma syntax gets 4:2:0, 8 bits and flat lists.
    fields.profile_idc = 77;
    // Parses into the same object again, so chroma format, depths and lists must be set afresh
    // even though the unit no longer carries them.
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.chroma_format_idc, 1);
    EXPECT_EQ(sps.bit_depth_chroma, 8);
    EXPECT_EQ(sps.ScalingLists8x8[1][63], 16);
}

TEST(H264SequenceParamSet, ChromaFormatAndBitDepths) {
    SpsFields fields;
    fields.chroma_format_idc = 0;
    fields.bit_depth_luma_minus8 = 2;
    // Would give 14 bits, but a monochrome picture has no chroma and the parser stores the luma
    // depth of 10 in its place.
    fields.bit_depth_chroma_minus8 = 6;
    AVCSeqParamSet sps;
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.bit_depth_luma, 10);
    EXPECT_EQ(sps.bit_depth_chroma, 10);  // monochrome: the luma depth

    fields.chroma_format_idc = 2;
    fields.bit_depth_luma_minus8 = 8;
    fields.bit_depth_chroma_minus8 = 8;
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.chroma_format_idc, 2);
    EXPECT_EQ(sps.bit_depth_chroma, 16);

    // Depths above 16, also those that would wrap back to small ones after the + 8.
    for (uint64_t depth : {9ull, 0xFFFFFFF8ull, 0xFFFFFFFEull}) {
        // 9 + 8 = 17 is just above the limit. 0xFFFFFFF8 + 8 wraps to 0 and 0xFFFFFFFE + 8 to 6 in
        // 32 bits, so the check has to be made before the addition or in a wider type.
        SpsFields bad;
        bad.bit_depth_luma_minus8 = depth;
        EXPECT_EQ(ParseSps(bad, &sps), kRejected) << depth;
        bad = SpsFields{};
        bad.bit_depth_chroma_minus8 = depth;
        EXPECT_EQ(ParseSps(bad, &sps), kRejected) << depth;
    }
    SpsFields separate;
    separate.chroma_format_idc = 3;
    separate.separate_colour_plane_flag = 1;
    EXPECT_EQ(ParseSps(separate, &sps), kRejected);
    // The same 4:4:4 set passes without the flag, which shows that the separate planes were the
    // reason for the refusal.
    separate.separate_colour_plane_flag = 0;
    EXPECT_EQ(ParseSps(separate, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.chroma_format_idc, 3);
}

TEST(H264SequenceParamSet, RejectedValues) {
    // Each case starts from fields that are accepted as they stand and changes only what it names,
    // so a refusal can be put down to that change. Values near 2^31 and 2^32 are there because
    // they turn negative or small when converted or increased carelessly.
    const struct {
        const char* what;
        std::function<void(SpsFields&)> change;
    } cases[] = {
        {"profile 44", [](SpsFields& s) { s.profile_idc = 44; }},
        {"profile 244", [](SpsFields& s) { s.profile_idc = 244; }},
        {"level 9", [](SpsFields& s) { s.level_idc = 9; }},
        {"level 52", [](SpsFields& s) { s.level_idc = 52; }},
        {"id 32", [](SpsFields& s) { s.seq_parameter_set_id = 32; }},
        {"id 2^31", [](SpsFields& s) { s.seq_parameter_set_id = 0x80000000ull; }},
        {"chroma format 4", [](SpsFields& s) { s.chroma_format_idc = 4; }},
        {"log2_max_frame_num 17", [](SpsFields& s) { s.log2_max_frame_num_minus4 = 13; }},
        {"POC type 3", [](SpsFields& s) { s.pic_order_cnt_type = 3; }},
        {"POC lsb 17 bits", [](SpsFields& s) { s.log2_max_pic_order_cnt_lsb_minus4 = 13; }},
        {"17 reference frames", [](SpsFields& s) { s.max_num_ref_frames = 17; }},
        {"reference frames 2^32 - 2", [](SpsFields& s) { s.max_num_ref_frames = 0xFFFFFFFEull; }},
        {"POC cycle 256", [](SpsFields& s) {
             s.pic_order_cnt_type = 1;
             // The array of offsets takes at most 255 entries, the count that
             // PictureOrderCountType1 fills completely.
             s.num_ref_frames_in_pic_order_cnt_cycle = 256;
         }},
        {"POC cycle 2^32 - 2", [](SpsFields& s) {
             s.pic_order_cnt_type = 1;
             s.num_ref_frames_in_pic_order_cnt_cycle = 0xFFFFFFFEull;
         }},
        {"frame height past 32 bits", [](SpsFields& s) {
             s.frame_mbs_only_flag = 0;
             // 0x80000001 map units doubled for field coding make 0x100000002, which 32 bits would
             // cut down to a harmless looking height of 2.
             s.pic_height_in_map_units_minus1 = 0x80000000ull;
         }},
        {"HRD with 33 CPBs", [](SpsFields& s) {
             s.vui = true;
             s.nal_hrd = true;
             // 32 + 1 = 33 buffers, one more than the arrays of rates and sizes are filled with in
             // VuiAndHrd.
             s.cpb_cnt_minus1 = 32;
         }},
        {"HRD with 2^32 - 1 CPBs", [](SpsFields& s) {
             s.vui = true;
             s.vcl_hrd = true;
             // 0xFFFFFFFE + 1 is still below 2^32, so the count does not wrap and has to be
             // refused for its size before it drives a loop over the arrays.
             s.cpb_cnt_minus1 = 0xFFFFFFFEull;
         }},
        {"DPB smaller than the references", [](SpsFields& s) {
             s.vui = true;
             s.bitstream_restriction = true;
             s.max_num_ref_frames = 4;
             // Three buffered frames cannot hold four reference frames. VuiAndHrd has the
             // neighbouring case of four and four, which passes.
             s.max_dec_frame_buffering = 3;
         }},
        {"DPB negative as a signed number", [](SpsFields& s) {
             s.vui = true;
             s.bitstream_restriction = true;
             // Read as a signed 32-bit number this is -2^31 and would pass any check against an
             // upper limit only.
             s.max_dec_frame_buffering = 0x80000000ull;
         }},
        {"cut off", [](SpsFields& s) {
             // Without trailing bits the set ends in its own fields, so taking one byte off
             // removes real syntax and not just padding.
             s.trailing = false;
             s.cropping = true;
             s.crop[3] = 0;  // ends inside the unit ...
         }},
    };
    for (const auto& c : cases) {
        SpsFields fields;
        c.change(fields);
        std::vector<uint8_t> rbsp = SpsRbsp(fields);
        // The case is recognised by its text, so changing the name in the table without changing
        // it here would leave the unit uncut and the test failing.
        if (std::string(c.what) == "cut off") rbsp.resize(rbsp.size() - 1);  // ... and then it is cut
        Unit unit(rbsp);
        AVCSeqParamSet sps;
        EXPECT_EQ(Outcome([&] { return unit.reader.ReadSequenceParamSet(&sps); }), kRejected) << c.what;
    }
}

TEST(H264SequenceParamSet, PictureOrderCountType1) {
    SpsFields fields;
    fields.pic_order_cnt_type = 1;
    fields.offset_for_non_ref_pic = -5;
    fields.offset_for_top_to_bottom_field = 3;
    fields.num_ref_frames_in_pic_order_cnt_cycle = 255;
    // Even entries are positive and odd ones negative, so entry 254 is 254 and entry 253 is -253.
    // Checking the end of the list shows that all 255 were read in step and with their signs.
    for (int i = 0; i < 255; ++i) fields.offset_for_ref_frame.push_back(i % 2 ? -i : i);
    AVCSeqParamSet sps;
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.offset_for_non_ref_pic, -5);
    EXPECT_EQ(sps.offset_for_top_to_bottom_field, 3);
    EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle, 255u);
    EXPECT_EQ(sps.offset_for_ref_frame[254], 254);
    EXPECT_EQ(sps.offset_for_ref_frame[253], -253);
    EXPECT_EQ(sps.MaxPicOrderCntLsb, 0u);  // type 0 only
}

TEST(H264SequenceParamSet, VuiAndHrd) {
    SpsFields fields;
    fields.vui = true;
    fields.timing = true;
    fields.nal_hrd = true;
    fields.vcl_hrd = true;
    // 31 + 1 = 32 buffers fill the arrays to their last element, so index 31 is the one worth
    // checking below.
    fields.cpb_cnt_minus1 = 31;
    fields.bitstream_restriction = true;
    fields.max_num_ref_frames = 4;
    fields.max_dec_frame_buffering = 4;  // equal to the references: accepted
    AVCSeqParamSet sps;
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.aspect_ratio_idc, 255);
    EXPECT_EQ(sps.sar_width, 4);
    EXPECT_EQ(sps.sar_height, 3);
    EXPECT_EQ(sps.video_format, 2);
    EXPECT_EQ(sps.video_full_range_flag, 1);
    EXPECT_EQ(sps.colour_primaries, 1);
    EXPECT_EQ(sps.transfer_characteristics, 6);
    EXPECT_EQ(sps.matrix_coefficients, 9);
    EXPECT_EQ(sps.chroma_sample_loc_type_top_field, 1);
    EXPECT_EQ(sps.chroma_sample_loc_type_bottom_field, 2);
    EXPECT_EQ(sps.timing_info_present_flag, 1);
    EXPECT_EQ(sps.time_scale, 50u);
    EXPECT_EQ(sps.cpb_cnt, 32);
    // The VCL set, read second, is the one kept.
    EXPECT_EQ(sps.bit_rate_value[0], 1000u + 500 + 1);
    // Rates and sizes are coded minus one, hence the + 1 in the expected values: 1532 here, and
    // 2032 for the size. The scales checked below are stored beside them and not multiplied in.
    EXPECT_EQ(sps.bit_rate_value[31], 1000u + 500 + 31 + 1);
    EXPECT_EQ(sps.cpb_size_value[31], 2000u + 31 + 1);
    EXPECT_EQ(sps.cbr_flag[31], 1);
    EXPECT_EQ(sps.bit_rate_scale, 4);
    EXPECT_EQ(sps.cpb_size_scale, 5);
    EXPECT_EQ(sps.initial_cpb_removal_delay_length, 24);
    EXPECT_EQ(sps.time_offset_length, 24);
    EXPECT_EQ(sps.max_bytes_per_pic_denom, 2);
    EXPECT_EQ(sps.log2_max_mv_length_horizontal, 16);
    EXPECT_EQ(sps.max_dec_frame_buffering, 4);

    // No time scale: the timing flag drops, the values stay.
    fields.time_scale = 0;
    fields.num_units_in_tick = 1001;
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    EXPECT_EQ(sps.timing_info_present_flag, 0);
    EXPECT_EQ(sps.num_units_in_tick, 1001u);
}

TEST(H264SequenceParamSet, ScalingMatrixFallBackRuleA) {
    SpsFields fields;
    fields.scaling_matrix = true;
    // Decoding starts from 8, and each delta is added to the last value: 8 + 4 = 12, then 12 - 12
    // = 0. A zero after the first entry means that the last value repeats to the end of the list.
    fields.scaling_deltas[1] = {4};  // list 1 coded: 12 everywhere (one delta, then 0)
    fields.scaling_deltas[1].push_back(-12);
    // 8 - 8 = 0 at the very first entry is the sign to take the default list. It counts as default
    // below although a delta was coded for it.
    fields.scaling_deltas[7] = {-8};  // 8x8 inter: first delta to 0 -> default
    AVCSeqParamSet sps;
    ASSERT_EQ(ParseSps(fields, &sps), MFX_ERR_NONE);
    // Copies the array into a vector, so that a failed comparison prints the values and not an
    // address.
    const auto list = [](const uint8_t* p, int n) { return std::vector<uint8_t>(p, p + n); };
    EXPECT_EQ(list(sps.ScalingLists4x4[0], 16), list(default_intra_scaling_list4x4, 16));  // absent list 0
    EXPECT_EQ(list(sps.ScalingLists4x4[1], 16), std::vector<uint8_t>(16, 12));
    EXPECT_EQ(list(sps.ScalingLists4x4[2], 16), std::vector<uint8_t>(16, 12));  // copies list 1
    // Lists 0 and 3 head the intra and inter groups, so an absent one takes the default. List 2
    // copies list 1, and lists 4 and 5 follow list 3 in the same way.
    EXPECT_EQ(list(sps.ScalingLists4x4[3], 16), list(default_inter_scaling_list4x4, 16));
    EXPECT_EQ(list(sps.ScalingLists4x4[5], 16), list(default_inter_scaling_list4x4, 16));
    EXPECT_EQ(list(sps.ScalingLists8x8[0], 64), list(default_intra_scaling_list8x8, 64));
    EXPECT_EQ(list(sps.ScalingLists8x8[1], 64), list(default_inter_scaling_list8x8, 64));
    // 2 marks a list whose values were coded, 1 all the others. List 2 carries the coded values of
    // list 1 but still counts as 1, since it was not coded itself.
    const uint8_t origins[8] = {1, 2, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(list(sps.scaling_list_origin, 8), list(origins, 8));
}

TEST(H264SequenceParamSetExtension, AuxiliaryFormats) {
    const auto parse = [](uint64_t aux, uint64_t depth, AVCSeqParamSetExtension* ext) {
        H264BitWriter w;
        w.UE(7).UE(aux);
        // The alpha fields exist only for formats 1 and 2. Each value is one bit wider than the
        // samples: for depth 2 the samples have 10 bits and the values 11, which is 2 + 9.
        if (aux == 1 || aux == 2) w.UE(depth).Bit(1).Bits(0x3FF, static_cast<int>(depth + 9)).Bits(0x101, static_cast<int>(depth + 9));
        w.Bit(1).Trailing();
        Unit unit(w.Data());
        return Outcome([&] { return unit.reader.ReadSeqParamSetExtension(ext); });
    };
    AVCSeqParamSetExtension ext;
    ASSERT_EQ(parse(1, 2, &ext), MFX_ERR_NONE);
    EXPECT_EQ(ext.GetID(), 7);
    EXPECT_EQ(ext.aux_format_idc, 1);
    EXPECT_EQ(ext.bit_depth_aux, 10);
    EXPECT_EQ(ext.alpha_incr_flag, 1);
    // 0x3FF and 0x101 do not fit in 8 bits: the first is cut to 0xFF and the second to 0x01.
    EXPECT_EQ(ext.alpha_opaque_value, 0xFF);  // the low 8 bits
    EXPECT_EQ(ext.alpha_transparent_value, 0x01);
    EXPECT_EQ(ext.additional_extension_flag, 1);
    ASSERT_EQ(parse(3, 0, &ext), MFX_ERR_NONE);  // treated as 0: no alpha fields
    EXPECT_EQ(ext.aux_format_idc, 0);
    // Nothing lies between the format and this flag in the unit. Reading 1 shows that no alpha
    // bits were consumed for format 3.
    EXPECT_EQ(ext.additional_extension_flag, 1);
    EXPECT_EQ(parse(4, 0, &ext), kRejected);
    EXPECT_EQ(parse(1, 5, &ext), kRejected);  // 13 bits
}

TEST(H264PictureParamSet, ShortSetTakesTheSequenceLists) {
    SpsFields spsFields;
    spsFields.scaling_matrix = true;
    // 8 + 1 = 9, then 9 - 9 = 0, so the value 9 repeats through the whole list.
    spsFields.scaling_deltas[0] = {1, -9};  // 9 everywhere
    AVCSeqParamSet sps;
    ASSERT_EQ(ParseSps(spsFields, &sps), MFX_ERR_NONE);
    PpsFields fields;
    fields.pic_parameter_set_id = 255;
    fields.seq_parameter_set_id = 0;
    fields.chroma_qp_index_offset = -3;
    fields.pic_init_qp_minus26 = -4;
    fields.num_ref_idx_l0_default_active_minus1 = 31;
    AVCPicParamSet pps = DefaultPps(sps, fields);
    EXPECT_EQ(pps.GetID(), 255);
    EXPECT_EQ(pps.chroma_qp_index_offset, -3);
    // The short form of the set does not code a second offset, so the first one serves both chroma
    // components.
    EXPECT_EQ(pps.second_chroma_qp_index_offset, -3);
    // 26 - 4 = 22, stored as the final value and not as the coded difference.
    EXPECT_EQ(pps.pic_init_qp, 22);
    EXPECT_EQ(pps.num_ref_idx_l0_active, 32u);
    EXPECT_EQ(pps.num_slice_groups, 1u);
    EXPECT_EQ(pps.ScalingLists4x4[0][7], 9);
    // The origin marks are taken over together with the lists, so list 0 counts as coded although
    // this picture set coded none.
    EXPECT_EQ(pps.scaling_list_origin[0], SCALING_LIST_CODED);
    EXPECT_EQ(pps.scaling_list_origin[1], SCALING_LIST_DEFAULT);
    // Level scale: list value times the normalisation factor, repeating every 6 QPs.
    EXPECT_EQ(pps.LevelScale4x4[0][0][0], 9 * 10);
    // QP 6 uses the factors of QP 0 again. The left shift that a higher QP brings is not part of
    // the table, otherwise this would be twice as large.
    EXPECT_EQ(pps.LevelScale4x4[0][6][5], 9 * 16);
    // 87 % 6 = 3 picks the row, and the last index is the position in the 4x4 block. The expected
    // entry is 9 * 18 = 162.
    EXPECT_EQ(pps.LevelScale4x4[0][87][1], 9 * 18);  // QP 87: row 3 of the factors
    EXPECT_EQ(pps.LevelScale4x4[3][1][0], default_inter_scaling_list4x4[0] * 11);
}

TEST(H264PictureParamSet, ScalingMatrixFallBackRules) {
    // The picture set is the same in both rounds. Only the sequence set's matrix flag decides
    // where the lists that the picture set leaves out come from.
    for (bool sequenceMatrix : {true, false}) {
        SpsFields spsFields;
        spsFields.scaling_matrix = sequenceMatrix;
        // 8 + 3 = 11 and 11 - 11 = 0. The next line gives 8 + 5 = 13 in the same way, and the
        // picture set's list 1 below 8 + 2 = 10. Without the matrix flag the sequence deltas have
        // no effect.
        spsFields.scaling_deltas[3] = {3, -11};  // 11 everywhere
        spsFields.scaling_deltas[6] = {5, -13};  // 13 everywhere
        AVCSeqParamSet sps;
        ASSERT_EQ(ParseSps(spsFields, &sps), MFX_ERR_NONE);
        PpsFields fields;
        fields.extended = true;
        fields.transform_8x8_mode_flag = 1;
        fields.scaling_matrix = true;
        fields.scaling_deltas[1] = {2, -10};  // 10 everywhere
        fields.second_chroma_qp_index_offset = 4;
        AVCPicParamSet pps = DefaultPps(sps, fields);
        const auto list = [](const uint8_t* p, int n) { return std::vector<uint8_t>(p, p + n); };
        if (sequenceMatrix) {  // rule B: the sequence's lists of the same number
            EXPECT_EQ(list(pps.ScalingLists4x4[3], 16), std::vector<uint8_t>(16, 11));
            // The sequence set did not code its list 0 and had already filled it with the default,
            // so taking it over ends at the default as well.
            EXPECT_EQ(list(pps.ScalingLists4x4[0], 16), list(default_intra_scaling_list4x4, 16));
            EXPECT_EQ(list(pps.ScalingLists8x8[0], 64), std::vector<uint8_t>(64, 13));
        } else {  // rule A: the defaults
            EXPECT_EQ(list(pps.ScalingLists4x4[3], 16), list(default_inter_scaling_list4x4, 16));
            EXPECT_EQ(list(pps.ScalingLists8x8[0], 64), list(default_intra_scaling_list8x8, 64));
        }
        EXPECT_EQ(list(pps.ScalingLists4x4[1], 16), std::vector<uint8_t>(16, 10));
        // Falling back to the sequence or the defaults concerns only the first list of each group.
        // List 2 follows list 1 of this picture set under both rules.
        EXPECT_EQ(list(pps.ScalingLists4x4[2], 16), std::vector<uint8_t>(16, 10));  // copies the set's list 1
        EXPECT_EQ(list(pps.ScalingLists8x8[1], 64), list(default_inter_scaling_list8x8, 64));
        EXPECT_EQ(pps.transform_8x8_mode_flag, 1);
        EXPECT_EQ(pps.second_chroma_qp_index_offset, 4);
        EXPECT_EQ(pps.scaling_list_origin[2], SCALING_LIST_DEFAULT);
        EXPECT_EQ(pps.LevelScale8x8[1][0][0], default_inter_scaling_list8x8[0] * 20);
    }
}

TEST(H264PictureParamSet, SliceGroupsAndLimits) {
    const AVCSeqParamSet sps = DefaultSps();  // 11 x 9 macroblocks: 99 map units
    const struct {
        const char* what;
        uint64_t groupsMinus1, mapType;
        // The values follow the order of the syntax for the map type: run lengths for 0, a top
        // left and a bottom right unit per box for 2, a direction flag and a rate for 3 to 5, and
        // the map size followed by the ids for 6. Lengths, rates and the map size are coded minus
        // one.
        std::vector<uint64_t> values;
        mfxStatus expected;
    } cases[] = {
        {"runs", 2, 0, {9, 49, 98}, MFX_ERR_NONE},
        {"run longer than the picture", 1, 0, {99, 0}, kRejected},
        {"run that wraps when 1 is added", 1, 0, {0xFFFFFFFEull, 0}, kRejected},
        {"boxes", 2, 2, {0, 12, 24, 98}, MFX_ERR_NONE},
        {"box past the picture", 1, 2, {0, 99}, kRejected},
        {"box upside down", 1, 2, {13, 12}, kRejected},
        {"box with crossed columns", 1, 2, {10, 11 + 1}, kRejected},
        {"box-out", 1, 4, {1, 9}, MFX_ERR_NONE},
        {"box-out with 3 groups", 2, 3, {1, 9}, kRejected},
        {"change rate past the picture", 1, 5, {0, 99}, kRejected},
        {"change rate that wraps", 1, 5, {0, 0xFFFFFFFEull}, kRejected},
        {"explicit map of the wrong size", 1, 6, {97}, kRejected},
        {"9 slice groups", 8, 1, {}, kRejected},
        {"map type 7", 1, 7, {}, kRejected},
    };
    // Positions count map units row by row, 11 to a row. The crossed box runs from 10 to 12, so it
    // starts in column 10 and ends in column 12 % 11 = 1, left of its start. A run coded as 98
    // covers all 99 units and passes, 99 would be one too many.
    for (const auto& c : cases) {
        PpsFields fields;
        fields.num_slice_groups_minus1 = c.groupsMinus1;
        fields.slice_group_map_type = c.mapType;
        fields.slice_group_values = c.values;
        AVCPicParamSet pps;
        EXPECT_EQ(ParsePps(fields, sps, &pps), c.expected) << c.what;
    }

    PpsFields runs;
    // The map type stays at its default, which must be 0 for these values to be read as run
    // lengths of 10, 50 and 99.
    runs.num_slice_groups_minus1 = 2;
    runs.slice_group_values = {9, 49, 98};
    AVCPicParamSet pps = DefaultPps(sps, runs);
    EXPECT_EQ(pps.run_length[0], 10u);
    EXPECT_EQ(pps.run_length[2], 99u);

    // An explicit map: one id per map unit, 2 bits each for 3 groups.
    PpsFields map;
    map.num_slice_groups_minus1 = 2;
    map.slice_group_map_type = 6;
    map.slice_group_values = {98};
    // The first value is the map size minus one and the 99 ids follow it, so values[k + 1] is the
    // id of map unit k.
    for (int i = 0; i < 99; ++i) map.slice_group_values.push_back(static_cast<uint64_t>(i % 3));
    pps = DefaultPps(sps, map);
    ASSERT_EQ(pps.slice_group_id.size(), 99u);
    EXPECT_EQ(pps.slice_group_id[98], 2);
    EXPECT_EQ(pps.pic_size_in_map_units, 99u);
    // This is the id of map unit 4. The value 3 fits in the 2 bits each id has, so only a check
    // against the number of groups can refuse it.
    map.slice_group_values[5] = 3;  // above the last group
    EXPECT_EQ(ParsePps(map, sps, &pps), kRejected);

    // A huge picture with an explicit map the unit cannot hold: refused before the
    // id array is sized to it.
    SpsFields hugeFields;
    hugeFields.pic_width_in_mbs_minus1 = 0xFFFF;
    // 2^16 by 2^16 map units make 2^32, which is 0 in 32 bits. The size has to be worked out in a
    // wider type to be compared at all.
    hugeFields.pic_height_in_map_units_minus1 = 0xFFFF;
    AVCSeqParamSet huge;
    ASSERT_EQ(ParseSps(hugeFields, &huge), MFX_ERR_NONE);
    PpsFields hugeMap;
    hugeMap.num_slice_groups_minus1 = 1;
    hugeMap.slice_group_map_type = 6;
    hugeMap.slice_group_values = {(uint64_t{1} << 32) - 1 - 1, 1, 0, 1};
    AVCPicParamSet hugePps;
    EXPECT_EQ(ParsePps(hugeMap, huge, &hugePps), kRejected);
    // The unit holds only a few ids, and an array for about four billion must not be allocated on
    // its word. The empty vector shows that the refusal came first.
    EXPECT_TRUE(hugePps.slice_group_id.empty());

    // Reference counts above 32, also as wrapping values.
    for (uint64_t count : {32ull, 0xFFFFFFFEull}) {
        PpsFields refs;
        // 32 + 1 = 33 is one above the limit of 32 references, while the 31 coded in
        // ShortSetTakesTheSequenceLists still passes.
        refs.num_ref_idx_l1_default_active_minus1 = count;
        EXPECT_EQ(ParsePps(refs, sps, &pps), kRejected) << count;
    }
    PpsFields ids;
    ids.pic_parameter_set_id = 256;
    EXPECT_EQ(ParsePps(ids, sps, &pps), kRejected);
    // Starts from fresh fields, so that the bad picture set id of the case above does not cause
    // this refusal as well.
    ids = PpsFields{};
    ids.seq_parameter_set_id = 32;
    EXPECT_EQ(ParsePps(ids, sps, &pps), kRejected);

    // Extreme QP values keep their low 8 bits without overflowing.
    PpsFields qp;
    qp.pic_init_qp_minus26 = 0x7FFFFFFF;
    EXPECT_EQ(ParsePps(qp, sps, &pps), MFX_ERR_NONE);
    // 0x7FFFFFFF + 26 is 0x80000019, whose low byte is 25. The sum is done in 64 bits here because
    // it would overflow a 32-bit int.
    EXPECT_EQ(pps.pic_init_qp, static_cast<uint8_t>(0x7FFFFFFFll + 26));
}

TEST(H264SliceHeader, TypesIdsAndFields) {
    const AVCSeqParamSet sps = DefaultSps();
    const AVCPicParamSet pps = DefaultPps(sps);
    const struct {
        uint64_t coded;
        mfxStatus expected;
        uint32_t stored;
    } types[] = {{0, MFX_ERR_NONE, 0}, {1, MFX_ERR_NONE, 1}, {2, MFX_ERR_NONE, 2}, {7, MFX_ERR_NONE, 2},
                 {5, MFX_ERR_NONE, 0}, {3, kRejected, 0}, {4, kRejected, 0}, {8, kRejected, 0},
                 {9, kRejected, 0}, {10, kRejected, 0}};
    for (const auto& t : types) {
        SliceFields fields;
        fields.slice_type = t.coded;
        // An IDR unit may only hold intra slices, so the P and B codes are tried in a non-IDR
        // unit.
        fields.nal_unit_type = 1;
        ParsedSlice slice = ParseSlice(fields, pps, sps);
        EXPECT_EQ(slice.status, t.expected) << t.coded;
        if (t.expected == MFX_ERR_NONE) {
            EXPECT_EQ(slice.hdr.slice_type, t.stored) << t.coded;
        }
    }

    SliceFields fields;
    fields.first_mb_in_slice = 33;
    fields.frame_num = 9;
    fields.idr_pic_id = 65535;
    fields.pic_order_cnt_lsb = 42;
    fields.slice_qp_delta = -7;
    // Coded as half the offset, so -6 and 6 are stored as -12 and 12, the two ends of the accepted
    // range.
    fields.slice_alpha_c0_offset_div2 = -6;
    fields.slice_beta_offset_div2 = 6;
    ParsedSlice slice = ParseSlice(fields, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    EXPECT_EQ(slice.hdr.IdrPicFlag, 1u);
    EXPECT_EQ(slice.hdr.first_mb_in_slice, 33);
    EXPECT_EQ(slice.hdr.frame_num, 9u);
    EXPECT_EQ(slice.hdr.idr_pic_id, 65535u);
    EXPECT_EQ(slice.hdr.pic_order_cnt_lsb, 42u);
    EXPECT_EQ(slice.hdr.slice_qp_delta, -7);
    EXPECT_EQ(slice.hdr.slice_alpha_c0_offset, -12);
    EXPECT_EQ(slice.hdr.slice_beta_offset, 12);
    // A type 5 unit has no extension in its bits. These flags are therefore filled in by the
    // parser, so that code handling views finds usable values for plain slices too.
    EXPECT_EQ(slice.hdr.nal_ext.anchor_pic_flag, 1);
    EXPECT_EQ(slice.hdr.nal_ext.inter_view_flag, 1);

    // As with the sequence set, each case spoils fields that pass unchanged. Half an alpha offset
    // of 0x7FFFFFFF doubles to 0xFFFFFFFE, which is -2 as a signed number and would look valid if
    // only the doubled value were checked.
    const struct {
        const char* what;
        std::function<void(SliceFields&)> change;
    } rejected[] = {
        {"first_mb_in_slice 2^31", [](SliceFields& s) { s.first_mb_in_slice = 0x80000000ull; }},
        {"pps id 256", [](SliceFields& s) { s.pic_parameter_set_id = 256; }},
        {"idr_pic_id 65536", [](SliceFields& s) { s.idr_pic_id = 65536; }},
        {"alpha offset 14", [](SliceFields& s) { s.slice_alpha_c0_offset_div2 = 7; }},
        {"beta offset -14", [](SliceFields& s) { s.slice_beta_offset_div2 = -7; }},
        {"alpha offset 2^32 - 2", [](SliceFields& s) { s.slice_alpha_c0_offset_div2 = 0x7FFFFFFF; }},
        {"deblocking idc 3", [](SliceFields& s) { s.disable_deblocking_filter_idc = 3; }},
        {"references 33", [](SliceFields& s) {
             // Reference counts, list modifications and marking operations need a non-IDR P or B
             // slice, because an intra slice in an IDR unit has none of this syntax.
             s.nal_unit_type = 1;
             s.slice_type = 5;
             s.override_refs = true;
             s.num_ref_idx_l0_active_minus1 = 32;
         }},
        {"references that wrap", [](SliceFields& s) {
             s.nal_unit_type = 1;
             s.slice_type = 6;
             s.override_refs = true;
             s.num_ref_idx_l1_active_minus1 = 0xFFFFFFFEull;
         }},
        {"modification idc 6", [](SliceFields& s) {
             s.nal_unit_type = 1;
             s.slice_type = 0;
             s.modifications_l0 = {{6, 0}};
         }},
        {"33 modifications", [](SliceFields& s) {
             s.nal_unit_type = 1;
             s.slice_type = 0;
             // One more than the 32 entries that ReferenceListsAndMarking fills, so the entry
             // without room must be refused and not written.
             s.modifications_l0.assign(33, {0, 1});
         }},
        {"marking operation 7", [](SliceFields& s) {
             s.nal_unit_type = 1;
             s.slice_type = 0;
             s.adaptive_marking = true;
             s.mmco = {{7}};
         }},
        {"32 marking operations", [](SliceFields& s) {
             s.nal_unit_type = 1;
             s.slice_type = 0;
             s.adaptive_marking = true;
             // 31 operations are accepted in ReferenceListsAndMarking, and the 32nd is refused
             // here.
             s.mmco.assign(32, {1, 0});
         }},
    };
    for (const auto& c : rejected) {
        SliceFields bad;
        c.change(bad);
        EXPECT_EQ(ParseSlice(bad, pps, sps).status, kRejected) << c.what;
    }

    SliceFields off;
    off.disable_deblocking_filter_idc = 1;
    slice = ParseSlice(off, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    // With the filter switched off the header carries no offsets, so -51 is the parser's own
    // value. It lies outside the range of -12 to 12 that a coded offset can have.
    EXPECT_EQ(slice.hdr.slice_alpha_c0_offset, -51);
    EXPECT_EQ(slice.hdr.slice_beta_offset, -51);
}

TEST(H264SliceHeader, ReferenceListsAndMarking) {
    const AVCSeqParamSet sps = DefaultSps();
    PpsFields ppsFields;
    ppsFields.num_ref_idx_l0_default_active_minus1 = 2;
    ppsFields.num_ref_idx_l1_default_active_minus1 = 1;
    const AVCPicParamSet pps = DefaultPps(sps, ppsFields);

    SliceFields p;
    p.nal_unit_type = 1;
    p.slice_type = 0;
    // Fills the modification table to its last entry. The next line turns entry 1 into a long-term
    // one, to show that the two kinds are stored differently.
    p.modifications_l0.assign(32, {0, 4});
    p.modifications_l0[1] = {2, 9};
    p.adaptive_marking = true;
    p.mmco.assign(30, {1, 3});
    // Operation 3 takes two operands. The table of values has two places per operation, so this
    // one, at index 30, uses places 60 and 61.
    p.mmco.push_back({3, 5, 6});
    ParsedSlice slice = ParseSlice(p, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    EXPECT_EQ(slice.hdr.num_ref_idx_l0_active, 3);  // the picture set's default
    // A P slice has no second list, so the count is 0 even though the picture set's default for it
    // is 2. The B slice below does take that default.
    EXPECT_EQ(slice.hdr.num_ref_idx_l1_active, 0);
    EXPECT_EQ(slice.modification[0].num_entries, 32u);
    // Differences are stored with the coded minus one undone, so 4 becomes 5, while the long-term
    // number below stays as it is.
    EXPECT_EQ(slice.modification[0].value[0], 5u);  // abs_diff_pic_num_minus1 + 1
    EXPECT_EQ(slice.modification[0].modification_of_pic_nums_idc[1], 2);
    EXPECT_EQ(slice.modification[0].value[1], 9u);  // long_term_pic_num as coded
    EXPECT_EQ(slice.marking.num_entries, 31u);
    EXPECT_EQ(slice.marking.memory_management_control_operation[30], 3);
    EXPECT_EQ(slice.marking.value[60], 5u);
    EXPECT_EQ(slice.marking.value[61], 6u);

    SliceFields b;
    b.nal_unit_type = 1;
    // A slice of a picture not used for reference has no marking syntax, so the header goes
    // straight on after the lists.
    b.nal_ref_idc = 0;
    b.slice_type = 1;
    slice = ParseSlice(b, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    EXPECT_EQ(slice.hdr.direct_spatial_mv_pred_flag, 1);
    EXPECT_EQ(slice.hdr.num_ref_idx_l1_active, 2);
    EXPECT_EQ(slice.hdr.IdrPicFlag, 0u);
}

TEST(H264SliceHeader, FieldsAndMbaff) {
    SpsFields spsFields;
    spsFields.frame_mbs_only_flag = 0;
    spsFields.mb_adaptive_frame_field_flag = 1;
    AVCSeqParamSet sps;
    ASSERT_EQ(ParseSps(spsFields, &sps), MFX_ERR_NONE);
    PpsFields ppsFields;
    // Makes frame slices carry delta_pic_order_cnt_bottom, the SE(-2) in the first header below.
    ppsFields.bottom_field_pic_order_in_frame_present_flag = 1;
    const AVCPicParamSet pps = DefaultPps(sps, ppsFields);

    // An MBAFF frame counts macroblock pairs: first_mb_in_slice is doubled.
    H264BitWriter frame;
    // In order: macroblock address, type, picture set id, frame_num in 4 bits, field flag,
    // idr_pic_id, order count in 6 bits, bottom delta, two marking flags, QP delta and the
    // deblocking idc. A bit more or less anywhere would shift everything after it.
    frame.UE(40).UE(7).UE(0).Bits(3, 4).Bit(0).UE(0).Bits(5, 6).SE(-2).Bit(0).Bit(0).SE(0).UE(1).Trailing();
    ParsedSlice slice = ParseSlice(frame.Data(), 5, 3, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    EXPECT_EQ(slice.hdr.MbaffFrameFlag, 1);
    EXPECT_EQ(slice.hdr.first_mb_in_slice, 80);
    EXPECT_EQ(slice.hdr.delta_pic_order_cnt_bottom, -2);

    // The largest accepted first_mb_in_slice doubles without signed overflow.
    H264BitWriter large;
    large.UE(0x7FFFFFFF).UE(7).UE(0).Bits(3, 4).Bit(0).UE(0).Bits(5, 6).SE(0).Bit(0).Bit(0).SE(0).UE(1).Trailing();
    slice = ParseSlice(large.Data(), 5, 3, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    // The doubling is done unsigned: 0x7FFFFFFF * 2 = 0xFFFFFFFE. The field is signed and holds
    // this as -2, hence the cast before comparing.
    EXPECT_EQ(static_cast<uint32_t>(slice.hdr.first_mb_in_slice), 0xFFFFFFFEu);

    // A bottom field: no delta for the bottom field's order.
    H264BitWriter field;
    // Against the frame header above, the two ones are field_pic_flag and bottom_field_flag, and
    // the SE for the bottom delta is left out. Reading a delta here would throw off the fields
    // after it.
    field.UE(0).UE(7).UE(0).Bits(3, 4).Bit(1).Bit(1).UE(0).Bits(5, 6).Bit(0).Bit(0).SE(0).UE(1).Trailing();
    slice = ParseSlice(field.Data(), 5, 3, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    EXPECT_EQ(slice.hdr.field_pic_flag, 1);
    EXPECT_EQ(slice.hdr.bottom_field_flag, 1);
    // The sequence allows MBAFF, but the flag holds only for frame pictures, so a field clears it
    // and its macroblock address is not doubled.
    EXPECT_EQ(slice.hdr.MbaffFrameFlag, 0);
    EXPECT_EQ(slice.hdr.delta_pic_order_cnt_bottom, 0);
}

TEST(H264SliceHeader, PredictionWeights) {
    const AVCSeqParamSet sps = DefaultSps();
    PpsFields ppsFields;
    ppsFields.weighted_pred_flag = 1;
    ppsFields.num_ref_idx_l0_default_active_minus1 = 1;
    const AVCPicParamSet pps = DefaultPps(sps, ppsFields);

    // Writes a P slice with two weight entries whatever count is coded. The spoiled variants have
    // to be refused at the denominator or the count, before the entries are reached.
    const auto pSlice = [](uint64_t lumaDenom, uint64_t chromaDenom, bool override, uint64_t refsMinus1) {
        H264BitWriter w;
        w.UE(0).UE(0).UE(0).Bits(1, 4).Bits(2, 6);
        w.Bit(override);
        if (override) w.UE(refsMinus1);
        w.Bit(0);                       // no list modification
        w.UE(lumaDenom).UE(chromaDenom);
        // entry 0: luma weight and offset, chroma defaults; entry 1: defaults, chroma weights
        w.Bit(1).SE(-3).SE(100).Bit(0);
        // Its first bit leaves luma at the default and the second announces chroma, as weight and
        // offset for each of the two components.
        w.Bit(0).Bit(1).SE(7).SE(-8).SE(9).SE(-10);
        w.Bit(0);  // adaptive marking
        w.SE(0).UE(1).Trailing();
        return w.Data();
    };
    ParsedSlice slice = ParseSlice(pSlice(5, 6, false, 0), 1, 2, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    EXPECT_EQ(slice.hdr.luma_log2_weight_denom, 5);
    EXPECT_EQ(slice.hdr.chroma_log2_weight_denom, 6);
    EXPECT_EQ(slice.weights[0][0].luma_weight, -3);
    EXPECT_EQ(slice.weights[0][0].luma_offset, 100);
    // An entry without coded weights gets the neutral one, which is 1 << denominator: 1 << 6 = 64
    // for chroma here and 1 << 5 = 32 for luma in the next entry, each with offset 0.
    EXPECT_EQ(slice.weights[0][0].chroma_weight[0], 64);
    EXPECT_EQ(slice.weights[0][1].luma_weight, 32);
    EXPECT_EQ(slice.weights[0][1].luma_offset, 0);
    EXPECT_EQ(slice.weights[0][1].chroma_weight[1], 9);
    EXPECT_EQ(slice.weights[0][1].chroma_offset[1], -10);

    // Denominators above 7 and reference counts that would run past the table.
    EXPECT_EQ(ParseSlice(pSlice(8, 0, false, 0), 1, 2, pps, sps).status, kRejected);
    EXPECT_EQ(ParseSlice(pSlice(0, 0xFFFFFFFEull, false, 0), 1, 2, pps, sps).status, kRejected);
    // 0xFFFFFFFE + 1 references would run far past the AVC_MAX_NUM_REF entries of each weights
    // list, so the count must be refused before the weights are read.
    EXPECT_EQ(ParseSlice(pSlice(0, 0, true, 0xFFFFFFFEull), 1, 2, pps, sps).status, kRejected);
}

TEST(H264SliceHeader, SliceGroupChangeCycle) {
    const AVCSeqParamSet sps = DefaultSps();  // 99 map units
    PpsFields ppsFields;
    ppsFields.num_slice_groups_minus1 = 1;
    ppsFields.slice_group_map_type = 4;
    // The field has to hold the values 0 to 33, 34 in all, and 5 bits hold only 32, hence 6.
    ppsFields.slice_group_values = {0, 2};  // change rate 3: ceil(99 / 3) = 33, 6 bits
    const AVCPicParamSet pps = DefaultPps(sps, ppsFields);
    H264BitWriter w;
    // The cycle is the last field of the header, so reading 42 in full also proves that its length
    // was worked out correctly: one bit less would give 21.
    w.UE(0).UE(7).UE(0).Bits(0, 4).UE(0).Bits(0, 6).Bit(0).Bit(0).SE(0).UE(1).Bits(0b101010, 6).Trailing();
    ParsedSlice slice = ParseSlice(w.Data(), 5, 3, pps, sps);
    ASSERT_EQ(slice.status, MFX_ERR_NONE);
    EXPECT_EQ(slice.hdr.slice_group_change_cycle, 42u);

    // A picture so large that the cycle would need more than 32 bits.
    AVCSeqParamSet huge = sps;
    // Set directly in the structure, without going through the sequence parser. The product is
    // close to 2^64, and after dividing by the rate of 3 the cycle would still take more than 60
    // bits.
    huge.frame_width_in_mbs = 0xFFFFFFFF;
    huge.frame_height_in_mbs = 0xFFFFFFFF;
    EXPECT_EQ(ParseSlice(w.Data(), 5, 3, pps, huge).status, kRejected);
}

TEST(H264NalExtension, SvcAndMvcFields) {
    H264BitWriter mvc;
    // 1 + 1 + 6 + 10 + 3 + 1 + 1 + 1 = 24 bits, exactly the 3 bytes that BytesConsumed reports
    // below. The slice header starts right after them.
    mvc.Bit(0).Bit(1).Bits(33, 6).Bits(777, 10).Bits(5, 3).Bit(1).Bit(0).Bit(1);
    Unit unit(mvc.Data());
    AVCNalExtension ext;
    EXPECT_EQ(unit.reader.ReadNalExtension(&ext), MFX_ERR_NONE);
    EXPECT_EQ(ext.present, 1);
    EXPECT_EQ(ext.svc_extension_flag, 0);
    EXPECT_EQ(ext.non_idr_flag, 1);
    EXPECT_EQ(ext.mvc_priority_id, 33);
    EXPECT_EQ(ext.view_id, 777);
    EXPECT_EQ(ext.temporal_id, 5);
    EXPECT_EQ(ext.anchor_pic_flag, 1);
    EXPECT_EQ(ext.inter_view_flag, 0);
    EXPECT_EQ(unit.reader.BytesConsumed(), 3u);

    H264BitWriter svc;
    // Also 24 bits, but laid out differently after the first bit, which selects the scalable form.
    // It is read into the same ext, so the flag has to change from 0 to 1.
    svc.Bit(1).Bit(1).Bits(12, 6).Bit(1).Bits(3, 3).Bits(9, 4).Bits(6, 3).Bit(0).Bit(1).Bit(1).Bits(3, 2);
    Unit svcUnit(svc.Data());
    EXPECT_EQ(svcUnit.reader.ReadNalExtension(&ext), MFX_ERR_NONE);
    EXPECT_EQ(ext.svc_extension_flag, 1);
    EXPECT_EQ(ext.idr_flag, 1);
    EXPECT_EQ(ext.priority_id, 12);
    EXPECT_EQ(ext.dependency_id, 3);
    EXPECT_EQ(ext.quality_id, 9);
    EXPECT_EQ(ext.temporal_id, 6);
    EXPECT_EQ(ext.output_flag, 1);

    // A type 20 slice takes the view and IDR status from its extension.
    const AVCSeqParamSet sps = DefaultSps();
    const AVCPicParamSet pps = DefaultPps(sps);
    H264BitWriter slice;
    // The second bit is non_idr_flag. Being 0 it makes the slice an IDR one, and the header on the
    // next line therefore carries idr_pic_id, as a type 5 unit would.
    slice.Bit(0).Bit(0).Bits(0, 6).Bits(3, 10).Bits(0, 3).Bit(1).Bit(1).Bit(1);
    slice.UE(0).UE(7).UE(0).Bits(0, 4).UE(0).Bits(0, 6).Bit(0).Bit(0).SE(0).UE(1).Trailing();
    ParsedSlice parsed = ParseSlice(slice.Data(), 20, 3, pps, sps);
    ASSERT_EQ(parsed.status, MFX_ERR_NONE);
    EXPECT_EQ(parsed.hdr.view_id, 3u);
    EXPECT_EQ(parsed.hdr.IdrPicFlag, 1u);
}

TEST(H264SeiMessage, TypesSizesAndRecoveryPoint) {
    // Type 300 (0xFF 0x2D) with 3 bytes, then a recovery point.
    H264BitWriter w;
    // A type byte of 0xFF adds 255 and continues, so 0xFF 0x2D is 255 + 45 = 300. The parser
    // stores 19 for this type and keeps the size as coded.
    w.Bytes({0xFF, 0x2D, 0x03, 0xAA, 0xBB, 0xCC});
    // UE(5) takes 5 bits and the other fields 4 more, 9 in all. Align rounds that up to the 2
    // bytes the size announces.
    w.Bytes({0x06, 0x02}).UE(5).Bit(1).Bit(0).Bits(2, 2).Align();
    w.Trailing();
    Unit unit(w.Data());
    AVCSEIPayLoad message;
    unit.reader.ReadSeiMessage(&message);
    EXPECT_EQ(message.payLoadType, 19u);
    EXPECT_EQ(message.payLoadSize, 3u);
    // 2 type bytes, 1 size byte and 3 payload bytes. The next message can only be found if the
    // payload of a type that is not parsed is skipped by its size.
    EXPECT_EQ(unit.reader.BytesConsumed(), 6u);  // the payload skipped whole
    EXPECT_TRUE(unit.reader.HasMoreRbspData());
    unit.reader.ReadSeiMessage(&message);
    EXPECT_EQ(message.payLoadType, 6u);
    EXPECT_EQ(message.recovery_frame_cnt, 5);
    EXPECT_EQ(message.exact_match_flag, 1);
    EXPECT_EQ(message.broken_link_flag, 0);
    EXPECT_EQ(message.changing_slice_group_idc, 2);
    // 6 + 2 + 2 = 10: the padding after the 9 payload bits has been consumed as well, so the
    // reader stands at the end of the payload.
    EXPECT_EQ(unit.reader.BytesConsumed(), 10u);
    // The trailing bits are still unread, but they do not count as data, and this is what ends a
    // loop over the messages of a unit.
    EXPECT_FALSE(unit.reader.HasMoreRbspData());

    // A payload one byte larger than what remains, and one cut off in its size bytes.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0x05, 0x03, 0x01, 0x02},
                                              std::vector<uint8_t>{0x05, 0xFF, 0xFF}}) {
        Unit bad(bytes);
        AVCSEIPayLoad out;
        // The refusal can only arrive as an exception here, because the lambda returns success
        // whenever ReadSeiMessage comes back. In the second unit the size bytes add up to 255 +
        // 255 and the closing byte below 0xFF never comes.
        EXPECT_EQ(Outcome([&] { bad.reader.ReadSeiMessage(&out); return MFX_ERR_NONE; }), kRejected);
    }
}
