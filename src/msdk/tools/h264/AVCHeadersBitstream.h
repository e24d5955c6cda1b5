// Parsing of the H.264 header structures that the frame splitter needs: sequence
// parameter sets with their VUI and HRD parameters, sequence parameter set
// extensions, picture parameter sets, NAL unit header extensions, slice headers and
// SEI messages. Each operation starts after the NAL unit header.
//
// Results: 0 for success, -16 (MFX_ERR_UNDEFINED_BEHAVIOR) for a unit the parser
// rejects, or AVC_exception (-16) thrown for a code that cannot be decoded, a read
// past the unit's end, an out-of-range scaling delta or an SEI payload larger than
// the unit. Coded unsigned values are range-checked as unsigned numbers before any
// offset is added to them.
#pragma once

#include <cstdint>

#include <mfx/mfxdefs.h>

#include "msdk/tools/h264/AVCBaseBitstream.h"
#include "msdk/tools/h264/AVCDecRefPicMarking.h"
#include "msdk/tools/h264/AVCNalExtension.h"
#include "msdk/tools/h264/AVCPicParamSet.h"
#include "msdk/tools/h264/AVCPredWeight.h"
#include "msdk/tools/h264/AVCRefPicListModification.h"
#include "msdk/tools/h264/AVCSEIPayLoad.h"
#include "msdk/tools/h264/AVCSeqParamSet.h"
#include "msdk/tools/h264/AVCSeqParamSetExtension.h"
#include "msdk/tools/h264/AVCSliceHeader.h"

namespace ProtectedLibrary {

class AVCHeadersBitstream : public AVCBaseBitstream {
public:
    using AVCBaseBitstream::AVCBaseBitstream;

    // One scaling_list(): `list` (raster order) is the coded list, or `defaultList`
    // when the first delta makes the next scale 0. `origin` becomes
    // SCALING_LIST_DEFAULT or SCALING_LIST_CODED.
    void ReadScalingList4x4(uint8_t* list, const uint8_t* defaultList, uint8_t* origin);
    void ReadScalingList8x8(uint8_t* list, const uint8_t* defaultList, uint8_t* origin);

    // `sps` is reset first.
    mfxStatus ReadSequenceParamSet(AVCSeqParamSet* sps);
    mfxStatus ReadVuiParameters(AVCSeqParamSet* sps);
    mfxStatus ReadHrdParameters(AVCSeqParamSet* sps);

    // `spsExt` is reset first.
    mfxStatus ReadSeqParamSetExtension(AVCSeqParamSetExtension* spsExt);

    // The two ids of a picture parameter set (`pps` is reset first), then the rest of
    // it with the sequence parameter set it refers to.
    mfxStatus ReadPicParamSetIds(AVCPicParamSet* pps);
    mfxStatus ReadPicParamSetBody(AVCPicParamSet* pps, const AVCSeqParamSet* sps);

    mfxStatus ReadNalExtension(AVCNalExtension* nalExt);

    // The three parts of a slice header, called in this order. The first needs the
    // header's nal_unit_type and nal_ref_idc set; it reads up to pic_parameter_set_id.
    mfxStatus ReadSliceHeaderStart(AVCSliceHeader* hdr);
    mfxStatus ReadSliceHeaderMiddle(AVCSliceHeader* hdr, const AVCPicParamSet* pps,
                                    const AVCSeqParamSet* sps);
    mfxStatus ReadSliceHeaderRest(AVCSliceHeader* hdr, AVCPredWeight* pred_weight_l0,
                                  AVCPredWeight* pred_weight_l1,
                                  AVCRefPicListModification* modification_l0,
                                  AVCRefPicListModification* modification_l1,
                                  AVCDecRefPicMarking* marking, const AVCPicParamSet* pps,
                                  const AVCSeqParamSet* sps, uint8_t nal_ref_idc);

    // One SEI message (`spl` is reset first); the reader ends after its payload.
    void ReadSeiMessage(AVCSEIPayLoad* spl);

private:
    template <uint32_t N>
    void ReadScalingList(uint8_t* list, const uint8_t* defaultList, uint8_t* origin,
                         const uint8_t* scan);
    mfxStatus ReadRefPicListModification(AVCRefPicListModification* modification);
    mfxStatus ReadPredWeightTable(AVCSliceHeader* hdr, AVCPredWeight* pred_weight_l0,
                                  AVCPredWeight* pred_weight_l1, const AVCSeqParamSet* sps);
    mfxStatus ReadDecRefPicMarking(AVCSliceHeader* hdr, AVCDecRefPicMarking* marking);
    uint64_t ReadSeiValue();
};

}  // namespace ProtectedLibrary
