#include "msdk/tools/h264/AVC_Spl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "msdk/tools/h264/AVC_exception.h"
#include "msdk/tools/h264/AVCDecRefPicMarking.h"
#include "msdk/tools/h264/AVCPredWeight.h"
#include "msdk/tools/h264/AVCRefPicListModification.h"
#include "platform/Console.h"

namespace ProtectedLibrary {

namespace {

constexpr uint8_t kStartCode[3] = {0, 0, 1};

enum NalUnitType : uint32_t {
    NAL_SLICE = 1,
    NAL_IDR_SLICE = 5,
    NAL_SEI = 6,
    NAL_SPS = 7,
    NAL_PPS = 8,
    NAL_AUD = 9,
    NAL_END_OF_SEQUENCE = 10,
    NAL_END_OF_STREAM = 11,
    NAL_SPS_EXTENSION = 13,
    NAL_PREFIX = 14,
    NAL_SUBSET_SPS = 15,
    NAL_SLICE_EXTENSION = 20,
};

uint32_t FrameSliceType(uint32_t sliceType) {
    switch (sliceType) {
    case AVC_SLICE_I: return 0;
    case AVC_SLICE_P: return 1;
    default: return 2;
    }
}

}  // namespace

AVC_Spl::AVC_Spl() { Init(); }

AVC_Spl::~AVC_Spl() {
    m_slices.clear();
    m_spsList.Clear();
    m_spsExtList.Clear();
    m_subsetSpsList.Clear();
    m_ppsList.Clear();
    m_seiList.Clear();
}

mfxStatus AVC_Spl::Init() {
    m_pNALSplitter = std::make_unique<NALUnitSplitter>();
    m_pNALSplitter->Init();
    m_WaitForIDR = true;
    m_AUInfo.reset(new (std::nothrow) AVCFrameHolder());
    m_frame.assign(kFrameBufferSize, 0);
    m_sliceInfo.assign(128, SplitterSliceInfo{});
    m_slices.clear();
    m_currentInfo = nullptr;
    m_pLastSlice = nullptr;
    m_lastNalUnit = nullptr;
    m_frameDropped = false;
    m_frameInfo = SplitterFrameInfo{};
    m_frameInfo.Slice = m_sliceInfo.data();
    m_frameInfo.Data = m_frame.data();
    return MFX_ERR_NONE;
}

mfxStatus AVC_Spl::Reset() {
    m_pNALSplitter->Reset();
    m_WaitForIDR = true;
    m_currentInfo = nullptr;
    m_pLastSlice = nullptr;
    m_lastNalUnit = nullptr;
    ClearFrame();
    m_slices.clear();
    return MFX_ERR_NONE;
}

void AVC_Spl::ClearFrame() {
    m_frameInfo.DataLength = 0;
    m_frameInfo.SliceNum = 0;
    m_frameInfo.FirstFieldSliceNum = 0;
    m_frameDropped = false;
    if (m_AUInfo) {
        m_AUInfo->m_firstSlice = nullptr;
        m_AUInfo->m_isSecondField = 0;
    }
}

void AVC_Spl::ReleaseFrame() {
    ClearFrame();
    // Only the slice that opens the next frame is still needed.
    for (auto it = m_slices.begin(); it != m_slices.end();) {
        if (it->get() == m_pLastSlice)
            ++it;
        else
            it = m_slices.erase(it);
    }
}

mfxStatus AVC_Spl::NextFrame(mfxBitstream* bitstream, SplitterFrameInfo*& frame) {
    frame = nullptr;
    try {
        return NextFrameUnguarded(bitstream, frame);
    } catch (const std::bad_alloc&) {
        frame = nullptr;
        return MFX_ERR_MEMORY_ALLOC;
    } catch (const AVC_exception& e) {  // every parsing call catches its own; kept as a backstop
        frame = nullptr;
        return e.GetStatus();
    } catch (const std::exception&) {
        frame = nullptr;
        return MFX_ERR_MEMORY_ALLOC;
    }
}

mfxStatus AVC_Spl::NextFrameUnguarded(mfxBitstream* bitstream, SplitterFrameInfo*& frame) {
    if (m_pLastSlice != nullptr) {
        AVCSlice* pending = m_pLastSlice;
        AddSlice(pending);
        if (m_lastNalUnit == nullptr) {
            platform::ConsolePrintf(L"ERROR: m_lastNalUnit=NULL\n");
            return MFX_ERR_NULL_PTR;
        }
        AddSliceNalUnit(m_lastNalUnit, pending);
        m_lastNalUnit = nullptr;
    }

    for (;;) {
        mfxBitstream* nalUnit = nullptr;
        m_pNALSplitter->NextNalUnit(bitstream, &nalUnit);
        const mfxStatus sts = ProcessNalUnit(nalUnit);
        if (sts == MFX_ERR_NONE) break;
        if (bitstream == nullptr) {
            if (m_frameInfo.SliceNum == 0 && !m_frameDropped) return MFX_ERR_MORE_DATA;
            break;
        }
        if (bitstream->DataLength <= 4) return MFX_ERR_MORE_DATA;
    }

    m_currentInfo = nullptr;
    if (m_frameDropped) {
        // The frame did not fit: it goes whole, and the slice that opens the next
        // frame stays pending.
        ReleaseFrame();
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    frame = &m_frameInfo;
    return MFX_ERR_NONE;
}

bool AVC_Spl::PrepareUnitBuffer(const mfxBitstream* nalUnit) {
    const uint64_t words = (uint64_t{nalUnit->DataLength} + 8 + 3) / 4;
    if (m_unitBuffer.size() < words) {
        try {
            m_unitBuffer.resize(static_cast<size_t>(words));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    ExtractRbspWords(m_unitBuffer.data(), &m_unitBufferLength, nalUnit->Data + nalUnit->DataOffset,
                     nalUnit->DataLength);
    return true;
}

mfxStatus AVC_Spl::ProcessNalUnit(mfxBitstream* nalUnit) {
    if (nalUnit == nullptr) return MFX_ERR_MORE_DATA;
    if (nalUnit->DataLength == 0) return MFX_ERR_MORE_DATA;

    const uint32_t type = nalUnit->Data[nalUnit->DataOffset] & 0x1F;
    switch (type) {
    case NAL_SLICE:
    case NAL_IDR_SLICE:
    case NAL_SLICE_EXTENSION: {
        if (!PrepareUnitBuffer(nalUnit)) return MFX_ERR_MORE_DATA;
        AVCSlice* slice = ParseSlice(nalUnit);
        if (slice == nullptr) return MFX_ERR_MORE_DATA;
        const mfxStatus added = AddSlice(slice);
        if (added == MFX_ERR_NOT_ENOUGH_BUFFER) return MFX_ERR_NOT_ENOUGH_BUFFER;
        if (m_pLastSlice == slice) {
            if (!KeepPendingUnit(nalUnit)) m_lastNalUnit = nullptr;
            return MFX_ERR_NONE;
        }
        AddSliceNalUnit(nalUnit, slice);
        return MFX_ERR_MORE_DATA;
    }
    case NAL_SEI:
        if (PrepareUnitBuffer(nalUnit)) DecodeSEI();
        AddNalUnit(nalUnit);
        return MFX_ERR_MORE_DATA;
    case NAL_SPS:
    case NAL_PPS:
    case NAL_SPS_EXTENSION:
    case NAL_PREFIX:
    case NAL_SUBSET_SPS:
        if (PrepareUnitBuffer(nalUnit)) DecodeHeader(type);
        AddNalUnit(nalUnit);
        return MFX_ERR_MORE_DATA;
    case NAL_AUD:
    case NAL_END_OF_SEQUENCE:
    case NAL_END_OF_STREAM:
        AddNalUnit(nalUnit);
        return MFX_ERR_MORE_DATA;
    default:  // data partitions, filler data, reserved and unspecified types
        return MFX_ERR_MORE_DATA;
    }
}

bool AVC_Spl::KeepPendingUnit(const mfxBitstream* nalUnit) {
    try {
        m_pendingUnitData.assign(nalUnit->Data + nalUnit->DataOffset,
                                 nalUnit->Data + nalUnit->DataOffset + nalUnit->DataLength);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_pendingUnit = mfxBitstream{};
    m_pendingUnit.Data = m_pendingUnitData.data();
    m_pendingUnit.DataLength = nalUnit->DataLength;
    m_pendingUnit.TimeStamp = nalUnit->TimeStamp;
    m_lastNalUnit = &m_pendingUnit;
    return true;
}

void AVC_Spl::DecodeHeader(uint32_t nalUnitType) {
    AVCHeadersBitstream reader;
    reader.Reset(m_unitBuffer.data(), 23, m_unitBufferLength);
    try {
        switch (nalUnitType) {
        case NAL_SPS: {
            AVCSeqParamSet sps;
            if (reader.ReadSequenceParamSet(&sps) != MFX_ERR_NONE) return;
            m_spsList.AddHeader(sps);
            const uint64_t rawSize = sps.GetRawFrameSize();
            m_pNALSplitter->RaiseSizeLimit(static_cast<uint32_t>(std::min<uint64_t>(rawSize, kMaxNalUnitSize)));
            return;
        }
        case NAL_PPS: {
            AVCPicParamSet pps;
            if (reader.ReadPicParamSetIds(&pps) != MFX_ERR_NONE) return;
            std::shared_ptr<AVCSeqParamSet> sps = m_spsList.GetSharedHeader(pps.seq_parameter_set_id);
            if (!sps || sps->seq_parameter_set_id >= 32)
                sps = m_subsetSpsList.GetSharedHeader(pps.seq_parameter_set_id);
            if (!sps || sps->seq_parameter_set_id >= 32) return;
            bool parsed = false;
            try {
                parsed = reader.ReadPicParamSetBody(&pps, sps.get()) == MFX_ERR_NONE;
            } catch (const AVC_exception&) {
                parsed = false;
            }
            if (parsed) m_ppsList.AddHeader(pps);
            m_spsList.SetCurrentID(pps.seq_parameter_set_id);
            return;
        }
        case NAL_SPS_EXTENSION: {
            AVCSeqParamSetExtension extension;
            if (reader.ReadSeqParamSetExtension(&extension) == MFX_ERR_NONE) m_spsExtList.AddHeader(extension);
            return;
        }
        case NAL_SUBSET_SPS: {
            AVCSeqParamSet sps;
            if (reader.ReadSequenceParamSet(&sps) != MFX_ERR_NONE) return;
            if (sps.profile_idc == 118 || sps.profile_idc == 128) m_subsetSpsList.AddHeader(sps);
            return;
        }
        default:  // prefix units: nothing is kept
            return;
        }
    } catch (const AVC_exception&) {
        // The header is not kept; its unit is copied all the same.
    }
}

void AVC_Spl::DecodeSEI() {
    if (m_spsList.GetCurrentID() == -1) return;
    AVCHeadersBitstream reader;
    reader.Reset(m_unitBuffer.data(), 23, m_unitBufferLength);
    try {
        do {
            AVCSEIPayLoad message;
            reader.ReadSeiMessage(&message);
            if (message.payLoadType != SEI_RESERVED_PAYLOAD) m_seiList.AddHeader(message);
        } while (reader.HasMoreRbspData());
    } catch (const AVC_exception&) {
        // The unit's remaining messages are lost; those stored stay.
    }
}

void AVC_Spl::DropSlice(AVCSlice* slice) {
    // Released at once: a stream without key slices must not pile them up.
    m_slices.remove_if([slice](const std::unique_ptr<AVCSlice>& held) { return held.get() == slice; });
}

AVCSlice* AVC_Spl::ParseSlice(const mfxBitstream* nalUnit) {
    m_slices.push_back(std::make_unique<AVCSlice>(nalUnit->TimeStamp));
    AVCSlice* slice = m_slices.back().get();
    bool parsed = false;
    try {
        parsed = ParseSliceHeader(slice, nalUnit);
    } catch (const AVC_exception&) {
        parsed = false;
    }
    if (!parsed) {
        DropSlice(slice);
        return nullptr;
    }
    return slice;
}

bool AVC_Spl::ParseSliceHeader(AVCSlice* slice, const mfxBitstream* nalUnit) {
    AVCHeadersBitstream& reader = slice->GetBitstream();
    AVCSliceHeader& hdr = slice->GetSliceHeader();

    reader.Reset(m_unitBuffer.data(), m_unitBufferLength);
    reader.ReadNalUnitHeader(&hdr.nal_unit_type, &hdr.nal_ref_idc);
    if (reader.ReadSliceHeaderStart(&hdr) != MFX_ERR_NONE) return false;

    const bool recoveryPointHeld = m_seiList.GetHeader(SEI_RECOVERY_POINT) != nullptr;
    if (m_WaitForIDR && hdr.slice_type != AVC_SLICE_I && !recoveryPointHeld) return false;

    std::shared_ptr<AVCPicParamSet> pps = m_ppsList.GetSharedHeader(hdr.pic_parameter_set_id);
    if (!pps) return false;

    std::shared_ptr<AVCSeqParamSet> sps;
    if (hdr.nal_unit_type != NAL_SLICE_EXTENSION) {
        slice->m_seqParamSetMvcEx = m_subsetSpsList.GetSharedCurrentHeader();
        sps = m_spsList.GetSharedHeader(pps->seq_parameter_set_id);
        if (!sps) return false;
        m_spsList.SetCurrentID(pps->seq_parameter_set_id);
    } else {
        sps = m_subsetSpsList.GetSharedHeader(pps->seq_parameter_set_id);
        if (!sps) return false;
        slice->m_seqParamSetMvcEx = sps;
        m_subsetSpsList.SetCurrentID(pps->seq_parameter_set_id);
    }
    slice->m_picParamSet = pps;
    slice->m_seqParamSet = sps;
    m_ppsList.SetCurrentID(pps->pic_parameter_set_id);
    slice->m_seqParamSetEx = m_spsExtList.GetSharedHeader(sps->seq_parameter_set_id);

    // The whole header, from the start.
    reader.Reset(m_unitBuffer.data(), m_unitBufferLength);
    hdr = AVCSliceHeader{};
    reader.ReadNalUnitHeader(&hdr.nal_unit_type, &hdr.nal_ref_idc);
    if (reader.ReadSliceHeaderStart(&hdr) != MFX_ERR_NONE) return false;
    if (reader.ReadSliceHeaderMiddle(&hdr, pps.get(), sps.get()) != MFX_ERR_NONE) return false;
    AVCPredWeight weights[2][AVC_MAX_NUM_REF];
    AVCRefPicListModification modifications[2];
    AVCDecRefPicMarking marking;
    if (reader.ReadSliceHeaderRest(&hdr, weights[0], weights[1], &modifications[0], &modifications[1],
                                   &marking, pps.get(), sps.get(), hdr.nal_ref_idc) != MFX_ERR_NONE)
        return false;
    if (pps->entropy_coding_mode_flag) reader.AlignToByte();

    if (recoveryPointHeld && hdr.slice_type != AVC_SLICE_I) m_seiList.RemoveHeader(SEI_RECOVERY_POINT);
    m_WaitForIDR = false;

    // Header bytes as coded: every emulation-prevention byte inside the header counts.
    const uint8_t* unit = nalUnit->Data + nalUnit->DataOffset;
    const uint32_t unitLength = nalUnit->DataLength;
    uint32_t length = reader.BytesConsumed();
    for (uint32_t i = 3; i < length && i + 2 < unitLength; ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 3) ++length;
    }
    slice->m_headerLength = length + 4;
    return true;
}

mfxStatus AVC_Spl::AddSlice(AVCSlice* slice) {
    m_pLastSlice = nullptr;

    if (m_currentInfo == nullptr) {
        if (!m_AUInfo) {
            m_pLastSlice = slice;
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        }
        m_currentInfo = m_AUInfo.get();
        m_currentInfo->m_isSecondField = 0;
    }

    AVCSlice* first = m_currentInfo->m_firstSlice;
    if (first == nullptr) {
        m_currentInfo->m_firstSlice = slice;
        return MFX_ERR_MORE_DATA;
    }
    if (IsSamePicture(first, slice)) return MFX_ERR_MORE_DATA;
    if (slice->IsField() && IsSecondField(first, slice)) {
        m_currentInfo->m_isSecondField = 1;
        m_currentInfo->m_firstSlice = slice;
        return MFX_ERR_MORE_DATA;
    }
    m_currentInfo->m_isSecondField = 0;
    m_pLastSlice = slice;
    return MFX_ERR_NONE;
}

bool AVC_Spl::IsSamePicture(const AVCSlice* firstSlice, const AVCSlice* slice) const {
    const AVCSliceHeader& a = firstSlice->GetSliceHeader();
    const AVCSliceHeader& b = slice->GetSliceHeader();
    if (a.view_id != b.view_id) return b.view_id > a.view_id;

    if (a.frame_num != b.frame_num) return false;
    if (a.first_mb_in_slice == b.first_mb_in_slice) return false;
    if (a.pic_parameter_set_id != b.pic_parameter_set_id) return false;
    if (a.field_pic_flag != b.field_pic_flag) return false;
    if (a.bottom_field_flag != b.bottom_field_flag) return false;
    if (a.nal_ref_idc != b.nal_ref_idc && (a.nal_ref_idc == 0 || b.nal_ref_idc == 0)) return false;
    if (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb) return false;
    if (a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom) return false;
    if (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0]) return false;
    if (a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1]) return false;
    const bool aIdr = a.nal_unit_type == NAL_IDR_SLICE;
    const bool bIdr = b.nal_unit_type == NAL_IDR_SLICE;
    if (aIdr != bIdr) return false;
    if (aIdr && bIdr && a.idr_pic_id != b.idr_pic_id) return false;
    return true;
}

bool AVC_Spl::IsSecondField(const AVCSlice* firstSlice, const AVCSlice* slice) const {
    if (m_currentInfo == nullptr || m_currentInfo->m_isSecondField) return false;
    const AVCSliceHeader& a = firstSlice->GetSliceHeader();
    const AVCSliceHeader& b = slice->GetSliceHeader();
    if ((a.nal_ref_idc == 0) != (b.nal_ref_idc == 0)) return false;
    return a.field_pic_flag == b.field_pic_flag && a.bottom_field_flag != b.bottom_field_flag;
}

bool AVC_Spl::AppendData(const uint8_t* data, uint32_t length) {
    if (m_frameDropped) return false;
    const uint64_t needed = uint64_t{m_frameInfo.DataLength} + length + sizeof(kStartCode);
    if (needed >= m_frame.size()) {
        // Grow rather than lose units of the frame; a frame past the limit goes whole.
        if (needed >= kMaxFrameSize) {
            m_frameDropped = true;
            return false;
        }
        const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(needed + 1, uint64_t{m_frame.size()} * 2),
                                                  kMaxFrameSize);
        try {
            m_frame.resize(static_cast<size_t>(grown));
        } catch (const std::bad_alloc&) {
            m_frameDropped = true;
            return false;
        }
        m_frameInfo.Data = m_frame.data();
    }
    uint8_t* end = m_frame.data() + m_frameInfo.DataLength;
    std::memcpy(end, kStartCode, sizeof(kStartCode));
    if (length > 0) std::memcpy(end + sizeof(kStartCode), data, length);
    return true;
}

void AVC_Spl::AddNalUnit(const mfxBitstream* nalUnit) {
    if (!AppendData(nalUnit->Data + nalUnit->DataOffset, nalUnit->DataLength)) return;
    m_frameInfo.DataLength += nalUnit->DataLength + sizeof(kStartCode);
}

void AVC_Spl::AddSliceNalUnit(const mfxBitstream* nalUnit, const AVCSlice* slice) {
    const uint32_t offset = m_frameInfo.DataLength;
    if (!AppendData(nalUnit->Data + nalUnit->DataOffset, nalUnit->DataLength)) return;

    if (m_frameInfo.SliceNum == 0) m_frameInfo.TimeStamp = slice->GetTimeStamp();
    const uint32_t index = m_frameInfo.SliceNum++;
    if (m_sliceInfo.size() <= m_frameInfo.SliceNum) {
        m_sliceInfo.resize(m_frameInfo.SliceNum + 10);
        m_frameInfo.Slice = m_sliceInfo.data();
    }
    SplitterSliceInfo& info = m_sliceInfo[index];
    info.DataOffset = offset;
    info.DataLength = nalUnit->DataLength + sizeof(kStartCode);
    info.SliceType = FrameSliceType(slice->GetSliceHeader().slice_type);
    info.HeaderLength = slice->m_headerLength;

    m_frameInfo.DataLength += nalUnit->DataLength + sizeof(kStartCode);
    if (m_currentInfo == nullptr || !m_currentInfo->m_isSecondField) ++m_frameInfo.FirstFieldSliceNum;
}

}  // namespace ProtectedLibrary
