// Cuts an H.264 Annex B byte stream, fed in chunks, into whole frames: one picture,
// or the two fields of a field pair, with the non-slice units that arrived while it
// was gathered. Every unit of a frame is copied behind a 00 00 01 start code into the
// frame data, and every slice is described by an entry.
//
// The splitter keeps the parameter sets and SEI messages it parses, emits nothing
// before the first I slice (or a slice after a recovery point), and never lets an
// exception out. A frame that outgrows its buffer's limit is dropped whole: that
// NextFrame call returns MFX_ERR_NOT_ENOUGH_BUFFER.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include <mfx/mfxstructures.h>

#include "msdk/tools/h264/AbstractSplitter.h"
#include "msdk/tools/h264/AVCFrameHolder.h"
#include "msdk/tools/h264/AVCHeaderList.h"
#include "msdk/tools/h264/AVCPicParamSet.h"
#include "msdk/tools/h264/AVCSEIPayLoad.h"
#include "msdk/tools/h264/AVCSeqParamSet.h"
#include "msdk/tools/h264/AVCSeqParamSetExtension.h"
#include "msdk/tools/h264/AVCSlice.h"
#include "msdk/tools/h264/NALUnitSplitter.h"

namespace ProtectedLibrary {

class AVC_Spl : public AbstractSplitter {
public:
    // Size of the frame buffer at the start; it grows for larger frames up to
    // kMaxFrameSize.
    static constexpr uint32_t kFrameBufferSize = 0x100000;
    static constexpr uint32_t kMaxFrameSize = 64u << 20;
    // Most bytes the NAL splitter gathers for one unit, however large the pictures of
    // a sequence parameter set are.
    static constexpr uint32_t kMaxNalUnitSize = 64u << 20;

    AVC_Spl();
    ~AVC_Spl() override;

    mfxStatus Init();

    mfxStatus Reset() override;
    mfxStatus NextFrame(mfxBitstream* bitstream, SplitterFrameInfo*& frame) override;
    mfxStatus ProcessFrame() override { return MFX_ERR_NONE; }
    void ReleaseFrame() override;

    // The stored headers, for inspection.
    const AVCHeaderList<AVCSeqParamSet>& SequenceParamSets() const { return m_spsList; }
    const AVCHeaderList<AVCPicParamSet>& PictureParamSets() const { return m_ppsList; }
    const AVCHeaderList<AVCSEIPayLoad>& SeiMessages() const { return m_seiList; }
    const AVCHeaderList<AVCSeqParamSetExtension>& SequenceParamSetExtensions() const {
        return m_spsExtList;
    }
    const AVCHeaderList<AVCSeqParamSet>& SubsetSequenceParamSets() const { return m_subsetSpsList; }
    // Slices held at the moment (the frame's and the one that opens the next frame).
    size_t HeldSliceCount() const { return m_slices.size(); }
    uint32_t NalUnitSizeLimit() const { return m_pNALSplitter ? m_pNALSplitter->SizeLimit() : 0; }

private:
    mfxStatus NextFrameUnguarded(mfxBitstream* bitstream, SplitterFrameInfo*& frame);
    mfxStatus ProcessNalUnit(mfxBitstream* nalUnit);
    bool PrepareUnitBuffer(const mfxBitstream* nalUnit);
    void DecodeHeader(uint32_t nalUnitType);
    void DecodeSEI();
    // A parsed slice appended to the slice list, or null when it is dropped.
    AVCSlice* ParseSlice(const mfxBitstream* nalUnit);
    bool ParseSliceHeader(AVCSlice* slice, const mfxBitstream* nalUnit);
    void DropSlice(AVCSlice* slice);
    mfxStatus AddSlice(AVCSlice* slice);
    bool IsSamePicture(const AVCSlice* first, const AVCSlice* slice) const;
    bool IsSecondField(const AVCSlice* first, const AVCSlice* slice) const;
    bool AppendData(const uint8_t* data, uint32_t length);
    void AddNalUnit(const mfxBitstream* nalUnit);
    void AddSliceNalUnit(const mfxBitstream* nalUnit, const AVCSlice* slice);
    bool KeepPendingUnit(const mfxBitstream* nalUnit);
    void ClearFrame();

    std::unique_ptr<NALUnitSplitter> m_pNALSplitter;
    bool m_WaitForIDR = true;

    AVCHeaderList<AVCSeqParamSet> m_spsList;
    AVCHeaderList<AVCSeqParamSetExtension> m_spsExtList;
    AVCHeaderList<AVCSeqParamSet> m_subsetSpsList;
    AVCHeaderList<AVCPicParamSet> m_ppsList;
    AVCHeaderList<AVCSEIPayLoad> m_seiList;

    std::unique_ptr<AVCFrameHolder> m_AUInfo;
    AVCFrameHolder* m_currentInfo = nullptr;
    AVCSlice* m_pLastSlice = nullptr;  // the slice that opens the next frame
    mfxBitstream* m_lastNalUnit = nullptr;

    // The pending slice's unit, copied: the unit the NAL splitter handed out does not
    // outlive the next change of the caller's source.
    std::vector<uint8_t> m_pendingUnitData;
    mfxBitstream m_pendingUnit{};

    std::vector<uint8_t> m_frame;
    std::vector<uint32_t> m_unitBuffer;
    uint32_t m_unitBufferLength = 0;  // bytes of the current unit in m_unitBuffer
    std::list<std::unique_ptr<AVCSlice>> m_slices;
    std::vector<SplitterSliceInfo> m_sliceInfo;
    SplitterFrameInfo m_frameInfo{};
    bool m_frameDropped = false;  // the frame outgrew kMaxFrameSize
};

}  // namespace ProtectedLibrary
