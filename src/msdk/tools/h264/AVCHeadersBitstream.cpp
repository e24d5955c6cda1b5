#include "msdk/tools/h264/AVCHeadersBitstream.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "msdk/tools/h264/AVC_exception.h"
#include "msdk/tools/h264/AVCScalingLists.h"

namespace ProtectedLibrary {

namespace {

constexpr mfxStatus kRejected = MFX_ERR_UNDEFINED_BEHAVIOR;

bool IsAcceptedProfile(uint32_t profile) {
    switch (profile) {
    case 66: case 77: case 83: case 86: case 88: case 100: case 110:
    case 118: case 122: case 128: case 144: case 166: case 188:
        return true;
    default:
        return false;
    }
}

bool IsAcceptedLevel(uint32_t level) {
    switch (level) {
    case 10: case 11: case 12: case 13: case 20: case 21: case 22: case 30:
    case 31: case 32: case 40: case 41: case 42: case 50: case 51:
        return true;
    default:
        return false;
    }
}

// Profiles whose sequence parameter sets carry chroma format, bit depths and
// scaling matrices.
bool HasChromaFormatSyntax(uint32_t profile) {
    switch (profile) {
    case 83: case 86: case 100: case 110: case 118: case 122: case 128:
        return true;
    default:
        return false;
    }
}

const uint8_t* DefaultList4x4(uint32_t list) {
    return list < 3 ? default_intra_scaling_list4x4 : default_inter_scaling_list4x4;
}

const uint8_t* DefaultList8x8(uint32_t list) {
    return list == 0 ? default_intra_scaling_list8x8 : default_inter_scaling_list8x8;
}

// Map units of a picture: frame width times frame height in macroblocks.
uint64_t PictureSizeInMapUnits(const AVCSeqParamSet* sps) {
    return uint64_t{sps->frame_width_in_mbs} * sps->frame_height_in_mbs;
}

// The low 8 bits of a coded value, as the records keep them.
uint8_t Low8(int64_t value) { return static_cast<uint8_t>(value); }
int8_t LowSigned8(int64_t value) { return static_cast<int8_t>(static_cast<uint8_t>(value)); }

}  // namespace

template <uint32_t N>
void AVCHeadersBitstream::ReadScalingList(uint8_t* list, const uint8_t* defaultList,
                                          uint8_t* origin, const uint8_t* scan) {
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    bool useDefault = false;
    for (uint32_t j = 0; j < N; ++j) {
        if (nextScale != 0) {
            const int32_t delta = ReadSE();
            if (delta < -128 || delta > 127) throw AVC_exception();
            nextScale = (lastScale + delta + 256) % 256;
            useDefault = (j == 0 && nextScale == 0);
        }
        const int32_t entry = nextScale == 0 ? lastScale : nextScale;
        list[scan[j]] = static_cast<uint8_t>(entry);
        lastScale = entry;
    }
    if (useDefault) {
        std::copy(defaultList, defaultList + N, list);
        *origin = SCALING_LIST_DEFAULT;
    } else {
        *origin = SCALING_LIST_CODED;
    }
}

void AVCHeadersBitstream::ReadScalingList4x4(uint8_t* list, const uint8_t* defaultList,
                                             uint8_t* origin) {
    ReadScalingList<16>(list, defaultList, origin, mp_scan4x4);
}

void AVCHeadersBitstream::ReadScalingList8x8(uint8_t* list, const uint8_t* defaultList,
                                             uint8_t* origin) {
    ReadScalingList<64>(list, defaultList, origin, mp_scan8x8);
}

mfxStatus AVCHeadersBitstream::ReadSequenceParamSet(AVCSeqParamSet* sps) {
    sps->Reset();

    const uint32_t profile = ReadBits(8);
    if (!IsAcceptedProfile(profile)) return kRejected;
    sps->profile_idc = static_cast<uint8_t>(profile);
    sps->constraint_set0_flag = static_cast<uint8_t>(ReadBit());
    sps->constraint_set1_flag = static_cast<uint8_t>(ReadBit());
    sps->constraint_set2_flag = static_cast<uint8_t>(ReadBit());
    sps->constraint_set3_flag = static_cast<uint8_t>(ReadBit());
    ReadBits(4);
    const uint32_t level = ReadBits(8);
    if (!IsAcceptedLevel(level)) return kRejected;
    sps->level_idc = static_cast<uint8_t>(level);

    const uint32_t id = ReadUE();
    if (id > 31) return kRejected;
    sps->seq_parameter_set_id = static_cast<uint8_t>(id);

    if (HasChromaFormatSyntax(profile)) {
        const uint32_t chromaFormat = ReadUE();
        if (chromaFormat > 3) return kRejected;
        sps->chroma_format_idc = static_cast<uint8_t>(chromaFormat);
        if (chromaFormat == 3) sps->separate_colour_plane_flag = static_cast<uint8_t>(ReadBit());
        const uint32_t lumaDepth = ReadUE();
        const uint32_t chromaDepth = ReadUE();
        if (lumaDepth > 8 || chromaDepth > 8) return kRejected;
        sps->bit_depth_luma = static_cast<uint8_t>(lumaDepth + 8);
        sps->bit_depth_chroma = static_cast<uint8_t>(chromaFormat == 0 ? lumaDepth + 8 : chromaDepth + 8);
        if (sps->separate_colour_plane_flag) return kRejected;
        sps->qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(ReadBit());
        sps->seq_scaling_matrix_present_flag = static_cast<uint8_t>(ReadBit());
        if (sps->seq_scaling_matrix_present_flag) {
            for (uint32_t i = 0; i < 6; ++i) {
                if (ReadBit()) {
                    ReadScalingList4x4(sps->ScalingLists4x4[i], DefaultList4x4(i),
                                       &sps->scaling_list_origin[i]);
                } else {
                    // Fall-back rule A: the default list, or a copy of the list before.
                    if (i == 0 || i == 3)
                        CopyScalingList4x4(sps->ScalingLists4x4[i], DefaultList4x4(i));
                    else
                        CopyScalingList4x4(sps->ScalingLists4x4[i], sps->ScalingLists4x4[i - 1]);
                    sps->scaling_list_origin[i] = SCALING_LIST_DEFAULT;
                }
            }
            for (uint32_t i = 0; i < 2; ++i) {
                if (ReadBit()) {
                    ReadScalingList8x8(sps->ScalingLists8x8[i], DefaultList8x8(i),
                                       &sps->scaling_list_origin[6 + i]);
                } else {
                    CopyScalingList8x8(sps->ScalingLists8x8[i], DefaultList8x8(i));
                    sps->scaling_list_origin[6 + i] = SCALING_LIST_DEFAULT;
                }
            }
        } else {
            for (auto& list : sps->ScalingLists4x4) SetFlatScalingList4x4(list);
            for (auto& list : sps->ScalingLists8x8) SetFlatScalingList8x8(list);
        }
    } else {
        sps->chroma_format_idc = 1;
        sps->bit_depth_luma = 8;
        sps->bit_depth_chroma = 8;
        for (auto& list : sps->ScalingLists4x4) SetFlatScalingList4x4(list);
        for (auto& list : sps->ScalingLists8x8) SetFlatScalingList8x8(list);
    }

    const uint32_t log2MaxFrameNum = ReadUE();
    if (log2MaxFrameNum > 12) return kRejected;
    sps->log2_max_frame_num = static_cast<uint8_t>(log2MaxFrameNum + 4);

    const uint32_t pocType = ReadUE();
    if (pocType > 2) return kRejected;
    sps->pic_order_cnt_type = static_cast<uint8_t>(pocType);
    if (pocType == 0) {
        const uint32_t log2MaxPocLsb = ReadUE();
        if (log2MaxPocLsb > 12) return kRejected;
        sps->log2_max_pic_order_cnt_lsb = log2MaxPocLsb + 4;
        sps->MaxPicOrderCntLsb = 1u << sps->log2_max_pic_order_cnt_lsb;
    } else if (pocType == 1) {
        sps->delta_pic_order_always_zero_flag = static_cast<uint8_t>(ReadBit());
        sps->offset_for_non_ref_pic = ReadSE();
        sps->offset_for_top_to_bottom_field = ReadSE();
        const uint32_t cycle = ReadUE();
        if (cycle > 255) return kRejected;
        sps->num_ref_frames_in_pic_order_cnt_cycle = cycle;
        for (uint32_t i = 0; i < cycle; ++i) sps->offset_for_ref_frame[i] = ReadSE();
    }

    const uint32_t numRefFrames = ReadUE();
    if (numRefFrames > 16) return kRejected;
    sps->num_ref_frames = numRefFrames;

    sps->gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(ReadBit());
    sps->frame_width_in_mbs = ReadUE() + 1;  // a code number is at most 2^32 - 2
    const uint64_t mapUnitsHigh = uint64_t{ReadUE()} + 1;
    sps->frame_mbs_only_flag = static_cast<uint8_t>(ReadBit());
    const uint64_t height = mapUnitsHigh * (2 - sps->frame_mbs_only_flag);
    if (height > std::numeric_limits<uint32_t>::max()) return kRejected;
    sps->frame_height_in_mbs = static_cast<uint32_t>(height);
    if (!sps->frame_mbs_only_flag) sps->mb_adaptive_frame_field_flag = static_cast<uint8_t>(ReadBit());
    sps->direct_8x8_inference_flag = static_cast<uint8_t>(ReadBit());
    if (!sps->frame_mbs_only_flag) sps->direct_8x8_inference_flag = 1;

    sps->frame_cropping_flag = static_cast<uint8_t>(ReadBit());
    if (sps->frame_cropping_flag) {
        sps->frame_crop_left_offset = ReadUE();
        sps->frame_crop_right_offset = ReadUE();
        sps->frame_crop_top_offset = ReadUE();
        sps->frame_crop_bottom_offset = ReadUE();
    }

    sps->vui_parameters_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->vui_parameters_present_flag) return ReadVuiParameters(sps);
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadVuiParameters(AVCSeqParamSet* sps) {
    sps->sar_width = 1;
    sps->sar_height = 1;

    sps->aspect_ratio_info_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->aspect_ratio_info_present_flag) {
        sps->aspect_ratio_idc = static_cast<uint8_t>(ReadBits(8));
        if (sps->aspect_ratio_idc == 255) {  // Extended_SAR
            sps->sar_width = static_cast<uint16_t>(ReadBits(16));
            sps->sar_height = static_cast<uint16_t>(ReadBits(16));
        }
    }

    sps->overscan_info_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->overscan_info_present_flag)
        sps->overscan_appropriate_flag = static_cast<uint8_t>(ReadBit());

    sps->video_signal_type_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->video_signal_type_present_flag) {
        sps->video_format = static_cast<uint8_t>(ReadBits(3));
        sps->video_full_range_flag = static_cast<uint8_t>(ReadBit());
        sps->colour_description_present_flag = static_cast<uint8_t>(ReadBit());
        if (sps->colour_description_present_flag) {
            sps->colour_primaries = static_cast<uint8_t>(ReadBits(8));
            sps->transfer_characteristics = static_cast<uint8_t>(ReadBits(8));
            sps->matrix_coefficients = static_cast<uint8_t>(ReadBits(8));
        }
    }

    sps->chroma_loc_info_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->chroma_loc_info_present_flag) {
        sps->chroma_sample_loc_type_top_field = Low8(ReadUE());
        sps->chroma_sample_loc_type_bottom_field = Low8(ReadUE());
    }

    sps->timing_info_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->timing_info_present_flag) {
        sps->num_units_in_tick = ReadBits(32);
        sps->time_scale = ReadBits(32);
        sps->fixed_frame_rate_flag = static_cast<uint8_t>(ReadBit());
        if (sps->num_units_in_tick == 0 || sps->time_scale == 0) sps->timing_info_present_flag = 0;
    }

    sps->nal_hrd_parameters_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->nal_hrd_parameters_present_flag && ReadHrdParameters(sps) != MFX_ERR_NONE)
        return kRejected;
    sps->vcl_hrd_parameters_present_flag = static_cast<uint8_t>(ReadBit());
    if (sps->vcl_hrd_parameters_present_flag && ReadHrdParameters(sps) != MFX_ERR_NONE)
        return kRejected;
    if (sps->nal_hrd_parameters_present_flag || sps->vcl_hrd_parameters_present_flag)
        sps->low_delay_hrd_flag = static_cast<uint8_t>(ReadBit());

    sps->pic_struct_present_flag = static_cast<uint8_t>(ReadBit());
    sps->bitstream_restriction_flag = static_cast<uint8_t>(ReadBit());
    if (sps->bitstream_restriction_flag) {
        sps->motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(ReadBit());
        sps->max_bytes_per_pic_denom = Low8(ReadUE());
        sps->max_bits_per_mb_denom = Low8(ReadUE());
        sps->log2_max_mv_length_horizontal = Low8(ReadUE());
        sps->log2_max_mv_length_vertical = Low8(ReadUE());
        sps->num_reorder_frames = Low8(ReadUE());
        const uint32_t maxDecFrameBuffering = ReadUE();
        if (maxDecFrameBuffering < sps->num_ref_frames ||
            maxDecFrameBuffering > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
            return kRejected;
        sps->max_dec_frame_buffering = Low8(maxDecFrameBuffering);
    }
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadHrdParameters(AVCSeqParamSet* sps) {
    const uint32_t cpbCntMinus1 = ReadUE();
    if (cpbCntMinus1 > 31) return kRejected;
    sps->cpb_cnt = static_cast<uint8_t>(cpbCntMinus1 + 1);
    sps->bit_rate_scale = static_cast<uint8_t>(ReadBits(4));
    sps->cpb_size_scale = static_cast<uint8_t>(ReadBits(4));
    for (uint32_t i = 0; i < sps->cpb_cnt; ++i) {
        sps->bit_rate_value[i] = ReadUE() + 1;
        sps->cpb_size_value[i] = ReadUE() + 1;
        sps->cbr_flag[i] = static_cast<uint8_t>(ReadBit());
    }
    sps->initial_cpb_removal_delay_length = static_cast<uint8_t>(ReadBits(5) + 1);
    sps->cpb_removal_delay_length = static_cast<uint8_t>(ReadBits(5) + 1);
    sps->dpb_output_delay_length = static_cast<uint8_t>(ReadBits(5) + 1);
    sps->time_offset_length = static_cast<uint8_t>(ReadBits(5));
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadSeqParamSetExtension(AVCSeqParamSetExtension* spsExt) {
    spsExt->Reset();
    const uint32_t id = ReadUE();
    if (id > 31) return kRejected;
    spsExt->seq_parameter_set_id = static_cast<uint8_t>(id);

    const uint32_t auxFormat = ReadUE();
    if (auxFormat > 3) return kRejected;
    if (auxFormat == 1 || auxFormat == 2) {
        spsExt->aux_format_idc = static_cast<uint8_t>(auxFormat);
        const uint32_t auxDepth = ReadUE();
        if (auxDepth > 4) return kRejected;
        spsExt->bit_depth_aux = static_cast<uint8_t>(auxDepth + 8);
        spsExt->alpha_incr_flag = static_cast<uint8_t>(ReadBit());
        spsExt->alpha_opaque_value = Low8(ReadBits(spsExt->bit_depth_aux + 1));
        spsExt->alpha_transparent_value = Low8(ReadBits(spsExt->bit_depth_aux + 1));
    } else {
        spsExt->aux_format_idc = 0;
    }
    spsExt->additional_extension_flag = static_cast<uint8_t>(ReadBit());
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadPicParamSetIds(AVCPicParamSet* pps) {
    pps->Reset();
    const uint32_t ppsId = ReadUE();
    if (ppsId > 255) return kRejected;
    pps->pic_parameter_set_id = static_cast<uint16_t>(ppsId);
    const uint32_t spsId = ReadUE();
    if (spsId > 31) return kRejected;
    pps->seq_parameter_set_id = static_cast<uint8_t>(spsId);
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadPicParamSetBody(AVCPicParamSet* pps, const AVCSeqParamSet* sps) {
    const uint64_t picSize = PictureSizeInMapUnits(sps);
    const uint32_t width = std::max<uint32_t>(sps->frame_width_in_mbs, 1);

    pps->entropy_coding_mode_flag = static_cast<uint8_t>(ReadBit());
    pps->bottom_field_pic_order_in_frame_present_flag = static_cast<uint8_t>(ReadBit());

    const uint32_t groupsMinus1 = ReadUE();
    if (groupsMinus1 > 7) return kRejected;
    pps->num_slice_groups = groupsMinus1 + 1;
    if (pps->num_slice_groups > 1) {
        const uint32_t mapType = ReadUE();
        if (mapType > 6) return kRejected;
        pps->slice_group_map_type = static_cast<uint8_t>(mapType);
        switch (mapType) {
        case 0:
            for (uint32_t group = 0; group < pps->num_slice_groups; ++group) {
                const uint64_t runLength = uint64_t{ReadUE()} + 1;
                if (runLength > picSize) return kRejected;
                pps->run_length[group] = static_cast<uint32_t>(runLength);
            }
            break;
        case 2:
            for (uint32_t group = 0; group + 1 < pps->num_slice_groups; ++group) {
                const uint32_t topLeft = ReadUE();
                const uint32_t bottomRight = ReadUE();
                if (topLeft > bottomRight || bottomRight >= picSize ||
                    topLeft % width > bottomRight % width)
                    return kRejected;
                pps->top_left[group] = topLeft;
                pps->bottom_right[group] = bottomRight;
            }
            break;
        case 3:
        case 4:
        case 5: {
            if (pps->num_slice_groups != 2) return kRejected;
            pps->slice_group_change_direction_flag = static_cast<uint8_t>(ReadBit());
            const uint64_t rate = uint64_t{ReadUE()} + 1;
            if (rate > picSize) return kRejected;
            pps->slice_group_change_rate = static_cast<uint32_t>(rate);
            break;
        }
        case 6: {
            const uint64_t mapUnits = uint64_t{ReadUE()} + 1;
            if (mapUnits != picSize) return kRejected;
            static constexpr uint32_t kIdBits[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
            const uint32_t idBits = kIdBits[pps->num_slice_groups];
            // The ids must be in the unit: the array is never sized beyond its data.
            if (mapUnits * idBits > BitsRemaining()) return kRejected;
            pps->pic_size_in_map_units = static_cast<uint32_t>(mapUnits);
            pps->slice_group_id.resize(std::max<size_t>(static_cast<size_t>(mapUnits), 1));
            for (uint64_t unit = 0; unit < mapUnits; ++unit) {
                const uint32_t group = ReadBits(idBits);
                if (group > groupsMinus1) return kRejected;
                pps->slice_group_id[static_cast<size_t>(unit)] = static_cast<uint8_t>(group);
            }
            break;
        }
        default:
            break;
        }
    }

    const uint32_t l0Minus1 = ReadUE();
    const uint32_t l1Minus1 = ReadUE();
    if (l0Minus1 > 31 || l1Minus1 > 31) return kRejected;
    pps->num_ref_idx_l0_active = l0Minus1 + 1;
    pps->num_ref_idx_l1_active = l1Minus1 + 1;

    pps->weighted_pred_flag = static_cast<uint8_t>(ReadBit());
    pps->weighted_bipred_idc = static_cast<uint8_t>(ReadBits(2));
    pps->pic_init_qp = Low8(int64_t{ReadSE()} + 26);
    pps->pic_init_qs = Low8(int64_t{ReadSE()} + 26);
    pps->chroma_qp_index_offset = LowSigned8(ReadSE());
    pps->deblocking_filter_control_present_flag = static_cast<uint8_t>(ReadBit());
    pps->constrained_intra_pred_flag = static_cast<uint8_t>(ReadBit());
    pps->redundant_pic_cnt_present_flag = static_cast<uint8_t>(ReadBit());

    if (!HasMoreRbspData()) {
        pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
        for (uint32_t i = 0; i < 6; ++i) {
            CopyScalingList4x4(pps->ScalingLists4x4[i], sps->ScalingLists4x4[i]);
            pps->scaling_list_origin[i] = sps->scaling_list_origin[i];
        }
    } else {
        pps->transform_8x8_mode_flag = static_cast<uint8_t>(ReadBit());
        const uint32_t matrixPresent = ReadBit();
        if (!matrixPresent) {
            for (uint32_t i = 0; i < 6; ++i) {
                CopyScalingList4x4(pps->ScalingLists4x4[i], sps->ScalingLists4x4[i]);
                pps->scaling_list_origin[i] = sps->scaling_list_origin[i];
            }
            if (pps->transform_8x8_mode_flag) {
                for (uint32_t i = 0; i < 2; ++i) {
                    CopyScalingList8x8(pps->ScalingLists8x8[i], sps->ScalingLists8x8[i]);
                    pps->scaling_list_origin[6 + i] = sps->scaling_list_origin[6 + i];
                }
            }
        } else {
            // Fall-back rule B takes the sequence's lists when it has its own matrix,
            // rule A the default lists.
            const bool ruleB = sps->seq_scaling_matrix_present_flag != 0;
            for (uint32_t i = 0; i < 6; ++i) {
                if (ReadBit()) {
                    ReadScalingList4x4(pps->ScalingLists4x4[i], DefaultList4x4(i),
                                       &pps->scaling_list_origin[i]);
                    continue;
                }
                if (i == 0 || i == 3)
                    CopyScalingList4x4(pps->ScalingLists4x4[i],
                                       ruleB ? sps->ScalingLists4x4[i] : DefaultList4x4(i));
                else
                    CopyScalingList4x4(pps->ScalingLists4x4[i], pps->ScalingLists4x4[i - 1]);
                pps->scaling_list_origin[i] = SCALING_LIST_DEFAULT;
            }
            if (pps->transform_8x8_mode_flag) {
                for (uint32_t i = 0; i < 2; ++i) {
                    if (ReadBit()) {
                        ReadScalingList8x8(pps->ScalingLists8x8[i], DefaultList8x8(i),
                                           &pps->scaling_list_origin[6 + i]);
                        continue;
                    }
                    CopyScalingList8x8(pps->ScalingLists8x8[i],
                                       ruleB ? sps->ScalingLists8x8[i] : DefaultList8x8(i));
                    pps->scaling_list_origin[6 + i] = SCALING_LIST_DEFAULT;
                }
            }
        }
        pps->second_chroma_qp_index_offset = LowSigned8(ReadSE());
    }

    for (uint32_t list = 0; list < 6; ++list)
        for (uint32_t qp = 0; qp < 88; ++qp)
            for (uint32_t position = 0; position < 16; ++position)
                pps->LevelScale4x4[list][qp][position] = static_cast<uint16_t>(
                    pps->ScalingLists4x4[list][position] * NormAdjust4x4(qp % 6, position));
    for (uint32_t list = 0; list < 2; ++list)
        for (uint32_t qp = 0; qp < 88; ++qp)
            for (uint32_t position = 0; position < 64; ++position)
                pps->LevelScale8x8[list][qp][position] = static_cast<uint16_t>(
                    pps->ScalingLists8x8[list][position] * NormAdjust8x8(qp % 6, position));
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadNalExtension(AVCNalExtension* nalExt) {
    nalExt->present = 1;
    nalExt->svc_extension_flag = static_cast<uint8_t>(ReadBit());
    if (nalExt->svc_extension_flag) {
        nalExt->idr_flag = static_cast<uint8_t>(ReadBit());
        nalExt->priority_id = static_cast<uint8_t>(ReadBits(6));
        nalExt->no_inter_layer_pred_flag = static_cast<uint8_t>(ReadBit());
        nalExt->dependency_id = static_cast<uint8_t>(ReadBits(3));
        nalExt->quality_id = static_cast<uint8_t>(ReadBits(4));
        nalExt->temporal_id = static_cast<uint8_t>(ReadBits(3));
        nalExt->use_ref_base_pic_flag = static_cast<uint8_t>(ReadBit());
        nalExt->discardable_flag = static_cast<uint8_t>(ReadBit());
        nalExt->output_flag = static_cast<uint8_t>(ReadBit());
        ReadBits(2);
    } else {
        nalExt->non_idr_flag = static_cast<uint8_t>(ReadBit());
        nalExt->mvc_priority_id = static_cast<uint16_t>(ReadBits(6));
        nalExt->view_id = static_cast<uint16_t>(ReadBits(10));
        nalExt->temporal_id = static_cast<uint8_t>(ReadBits(3));
        nalExt->anchor_pic_flag = static_cast<uint8_t>(ReadBit());
        nalExt->inter_view_flag = static_cast<uint8_t>(ReadBit());
        ReadBits(1);
    }
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadSliceHeaderStart(AVCSliceHeader* hdr) {
    if (hdr->nal_unit_type == 20) {
        ReadNalExtension(&hdr->nal_ext);
        if (hdr->nal_ext.svc_extension_flag) {
            hdr->IdrPicFlag = hdr->nal_ext.idr_flag;
        } else {
            hdr->view_id = hdr->nal_ext.view_id;
            hdr->IdrPicFlag = hdr->nal_ext.non_idr_flag ? 0 : 1;
        }
    } else {
        hdr->IdrPicFlag = hdr->nal_unit_type == 5 ? 1 : 0;
        hdr->nal_ext.anchor_pic_flag = static_cast<uint8_t>(hdr->IdrPicFlag);
        hdr->nal_ext.inter_view_flag = 1;
    }

    const uint32_t firstMb = ReadUE();
    if (firstMb > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return kRejected;
    hdr->first_mb_in_slice = static_cast<int32_t>(firstMb);

    uint32_t sliceType = ReadUE();
    if (sliceType > 9) return kRejected;
    if (sliceType > 4) sliceType -= 5;
    if (sliceType > 2) return kRejected;  // SP and SI slices
    hdr->slice_type = sliceType;

    const uint32_t ppsId = ReadUE();
    if (ppsId > 255) return kRejected;
    hdr->pic_parameter_set_id = static_cast<uint16_t>(ppsId);
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadSliceHeaderMiddle(AVCSliceHeader* hdr, const AVCPicParamSet* pps,
                                                     const AVCSeqParamSet* sps) {
    hdr->frame_num = ReadBits(sps->log2_max_frame_num);
    hdr->bottom_field_flag = 0;
    if (!sps->frame_mbs_only_flag) {
        hdr->field_pic_flag = static_cast<uint8_t>(ReadBit());
        hdr->MbaffFrameFlag = (!hdr->field_pic_flag && sps->mb_adaptive_frame_field_flag) ? 1 : 0;
        if (hdr->field_pic_flag) hdr->bottom_field_flag = static_cast<uint8_t>(ReadBit());
    }
    if (hdr->MbaffFrameFlag)  // counts macroblock pairs; doubled without signed overflow
        hdr->first_mb_in_slice = static_cast<int32_t>(static_cast<uint32_t>(hdr->first_mb_in_slice) * 2);

    if (hdr->IdrPicFlag) {
        const uint32_t idrPicId = ReadUE();
        if (idrPicId > 65535) return kRejected;
        hdr->idr_pic_id = idrPicId;
    }

    if (sps->pic_order_cnt_type == 0) {
        hdr->pic_order_cnt_lsb = ReadBits(sps->log2_max_pic_order_cnt_lsb);
        if (pps->bottom_field_pic_order_in_frame_present_flag && !hdr->field_pic_flag)
            hdr->delta_pic_order_cnt_bottom = ReadSE();
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        hdr->delta_pic_order_cnt[0] = ReadSE();
        if (pps->bottom_field_pic_order_in_frame_present_flag && !hdr->field_pic_flag)
            hdr->delta_pic_order_cnt[1] = ReadSE();
    }

    if (pps->redundant_pic_cnt_present_flag) {
        const uint32_t redundant = ReadUE();
        if (redundant > 127) return kRejected;
        hdr->redundant_pic_cnt = redundant;
    }
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadRefPicListModification(AVCRefPicListModification* modification) {
    modification->num_entries = 0;
    if (!ReadBit()) return MFX_ERR_NONE;
    for (;;) {
        const uint32_t idc = ReadUE();
        if (idc > 5) return kRejected;
        if (idc == 3) break;
        if (modification->num_entries == 32) return kRejected;
        const uint32_t value = ReadUE();
        modification->modification_of_pic_nums_idc[modification->num_entries] = static_cast<uint8_t>(idc);
        modification->value[modification->num_entries] = idc == 2 ? value : value + 1;
        ++modification->num_entries;
    }
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadPredWeightTable(AVCSliceHeader* hdr, AVCPredWeight* pred_weight_l0,
                                                   AVCPredWeight* pred_weight_l1,
                                                   const AVCSeqParamSet* sps) {
    // The standard allows denominators of 0 to 7; larger ones would shift past the
    // weight's width.
    const uint32_t lumaDenom = ReadUE();
    if (lumaDenom > 7) return kRejected;
    hdr->luma_log2_weight_denom = static_cast<uint8_t>(lumaDenom);
    const bool hasChroma = sps->chroma_format_idc != 0;
    if (hasChroma) {
        const uint32_t chromaDenom = ReadUE();
        if (chromaDenom > 7) return kRejected;
        hdr->chroma_log2_weight_denom = static_cast<uint8_t>(chromaDenom);
    }

    const auto readList = [&](AVCPredWeight* weights, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            AVCPredWeight& entry = weights[i];
            entry.luma_weight_flag = static_cast<uint8_t>(ReadBit());
            if (entry.luma_weight_flag) {
                entry.luma_weight = LowSigned8(ReadSE());
                entry.luma_offset = LowSigned8(ReadSE());
            } else {
                entry.luma_weight = LowSigned8(1 << hdr->luma_log2_weight_denom);
                entry.luma_offset = 0;
            }
            if (!hasChroma) continue;
            entry.chroma_weight_flag = static_cast<uint8_t>(ReadBit());
            for (int32_t j = 0; j < 2; ++j) {
                if (entry.chroma_weight_flag) {
                    entry.chroma_weight[j] = LowSigned8(ReadSE());
                    entry.chroma_offset[j] = LowSigned8(ReadSE());
                } else {
                    entry.chroma_weight[j] = LowSigned8(1 << hdr->chroma_log2_weight_denom);
                    entry.chroma_offset[j] = 0;
                }
            }
        }
    };
    // The active counts are at most 32, the length of each table.
    readList(pred_weight_l0, hdr->num_ref_idx_l0_active);
    if (hdr->slice_type == AVC_SLICE_B) readList(pred_weight_l1, hdr->num_ref_idx_l1_active);
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadDecRefPicMarking(AVCSliceHeader* hdr, AVCDecRefPicMarking* marking) {
    if (hdr->IdrPicFlag) {
        hdr->no_output_of_prior_pics_flag = static_cast<uint8_t>(ReadBit());
        hdr->long_term_reference_flag = static_cast<uint8_t>(ReadBit());
        return MFX_ERR_NONE;
    }
    hdr->adaptive_ref_pic_marking_mode_flag = static_cast<uint8_t>(ReadBit());
    if (!hdr->adaptive_ref_pic_marking_mode_flag) return MFX_ERR_NONE;
    for (;;) {
        const uint32_t operation = ReadUE();
        if (operation > 6) return kRejected;
        if (operation == 0) break;
        const uint32_t n = marking->num_entries;
        marking->memory_management_control_operation[n] = static_cast<uint8_t>(operation);
        if (operation != 5) marking->value[2 * n] = ReadUE();
        if (operation == 3) marking->value[2 * n + 1] = ReadUE();
        ++marking->num_entries;
        if (marking->num_entries == 32) return kRejected;
    }
    return MFX_ERR_NONE;
}

mfxStatus AVCHeadersBitstream::ReadSliceHeaderRest(AVCSliceHeader* hdr, AVCPredWeight* pred_weight_l0,
                                                   AVCPredWeight* pred_weight_l1,
                                                   AVCRefPicListModification* modification_l0,
                                                   AVCRefPicListModification* modification_l1,
                                                   AVCDecRefPicMarking* marking,
                                                   const AVCPicParamSet* pps,
                                                   const AVCSeqParamSet* sps, uint8_t nal_ref_idc) {
    const bool isB = hdr->slice_type == AVC_SLICE_B;
    const bool isI = hdr->slice_type == AVC_SLICE_I;

    if (isB) hdr->direct_spatial_mv_pred_flag = static_cast<uint8_t>(ReadBit());

    if (!isI) {
        hdr->num_ref_idx_active_override_flag = static_cast<uint8_t>(ReadBit());
        if (hdr->num_ref_idx_active_override_flag) {
            const uint32_t l0Minus1 = ReadUE();
            if (l0Minus1 > 31) return kRejected;
            hdr->num_ref_idx_l0_active = static_cast<int32_t>(l0Minus1 + 1);
            if (isB) {
                const uint32_t l1Minus1 = ReadUE();
                if (l1Minus1 > 31) return kRejected;
                hdr->num_ref_idx_l1_active = static_cast<int32_t>(l1Minus1 + 1);
            } else {
                hdr->num_ref_idx_l1_active = 0;
            }
        } else {
            hdr->num_ref_idx_l0_active = static_cast<int32_t>(pps->num_ref_idx_l0_active);
            hdr->num_ref_idx_l1_active = isB ? static_cast<int32_t>(pps->num_ref_idx_l1_active) : 0;
        }
        if (hdr->num_ref_idx_l0_active > 32 || hdr->num_ref_idx_l1_active > 32) return kRejected;

        if (ReadRefPicListModification(modification_l0) != MFX_ERR_NONE) return kRejected;
        if (isB && ReadRefPicListModification(modification_l1) != MFX_ERR_NONE) return kRejected;
    } else {
        hdr->num_ref_idx_l0_active = 0;
        hdr->num_ref_idx_l1_active = 0;
    }

    hdr->luma_log2_weight_denom = 0;
    hdr->chroma_log2_weight_denom = 0;
    if ((pps->weighted_pred_flag && hdr->slice_type == AVC_SLICE_P) ||
        (pps->weighted_bipred_idc == 1 && isB)) {
        if (ReadPredWeightTable(hdr, pred_weight_l0, pred_weight_l1, sps) != MFX_ERR_NONE)
            return kRejected;
    }

    marking->num_entries = 0;
    if (nal_ref_idc != 0 && ReadDecRefPicMarking(hdr, marking) != MFX_ERR_NONE) return kRejected;

    hdr->cabac_init_idc = 0;
    if (pps->entropy_coding_mode_flag && !isI) {
        const uint32_t cabacInit = ReadUE();
        if (cabacInit > 2) return kRejected;
        hdr->cabac_init_idc = cabacInit;
    }

    hdr->slice_qp_delta = ReadSE();

    if (pps->deblocking_filter_control_present_flag) {
        const uint32_t disable = ReadUE();
        if (disable > 2) return kRejected;
        hdr->disable_deblocking_filter_idc = disable;
        if (disable != 1) {
            const int64_t alpha = int64_t{ReadSE()} * 2;
            const int64_t beta = int64_t{ReadSE()} * 2;
            if (alpha < -12 || alpha > 12 || beta < -12 || beta > 12) return kRejected;
            hdr->slice_alpha_c0_offset = static_cast<int32_t>(alpha);
            hdr->slice_beta_offset = static_cast<int32_t>(beta);
        } else {
            hdr->slice_alpha_c0_offset = -51;
            hdr->slice_beta_offset = -51;
        }
    }

    if (pps->num_slice_groups > 1 && pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
        const uint64_t picSize = PictureSizeInMapUnits(sps);
        const uint64_t rate = std::max<uint32_t>(pps->slice_group_change_rate, 1);
        const uint64_t changes = (picSize + rate - 1) / rate;
        const uint32_t bits = static_cast<uint32_t>(std::bit_width(changes));
        if (bits > 32) return kRejected;
        hdr->slice_group_change_cycle = ReadBits(bits);
    }
    return MFX_ERR_NONE;
}

uint64_t AVCHeadersBitstream::ReadSeiValue() {
    uint64_t value = 0;
    uint32_t byte = ReadBits(8);
    while (byte == 0xFF) {
        value += 255;
        byte = ReadBits(8);
    }
    return value + byte;
}

void AVCHeadersBitstream::ReadSeiMessage(AVCSEIPayLoad* spl) {
    spl->Reset();
    const uint64_t type = ReadSeiValue();
    const uint64_t size = ReadSeiValue();
    spl->payLoadType = static_cast<uint32_t>(std::min<uint64_t>(type, SEI_RESERVED_PAYLOAD));
    if (size > BytesRemaining()) throw AVC_exception();
    spl->payLoadSize = static_cast<uint32_t>(size);

    const uint64_t payloadStart = BitPosition();
    if (spl->payLoadType == SEI_RECOVERY_POINT) {
        spl->recovery_frame_cnt = Low8(ReadUE());
        spl->exact_match_flag = static_cast<uint8_t>(ReadBit());
        spl->broken_link_flag = static_cast<uint8_t>(ReadBit());
        spl->changing_slice_group_idc = static_cast<uint8_t>(ReadBits(2));
    }
    SetBitPosition(payloadStart + size * 8);
}

}  // namespace ProtectedLibrary
