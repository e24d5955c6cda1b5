// The encoder and VPP parameters of the pipeline and the rebuilding of its components.
#include <cstddef>
#include <cstring>
#include <new>

#include "msdk/qsv/CEncodingPipeline.h"

#include <mfx/mfxjpeg.h>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/ParamUtils.h"
#include "platform/Console.h"

namespace {

// The two fill methods translate PipelineParams into m_EncoderParams and m_VppParams, and
// ResetMFXComponents builds running components from them: close, free, allocate, initialise, then
// the task pool and the input buffer. Both structures must be filled before that, because the
// encoder's pixel format is taken from the VPP output even when there is no VPP. The extension
// buffers are members and the parameters merely point at them, so the arrays hung on them must
// stay alive while the components read the parameters.
constexpr const char* kVppParams = "CEncodingPipeline::InitMfxVppParams";
constexpr const char* kDoNotUse = "CEncodingPipeline::AllocAndInitVppDoNotUse";
constexpr const char* kMvc = "CEncodingPipeline::AllocAndInitMVCSeqDesc";
constexpr const char* kReset = "CEncodingPipeline::ResetMFXComponents";

// Rounds up to a multiple of 16: 1080 becomes 1095, and clearing the low four bits gives 1088,
// while 1920 stays 1920.
mfxU16 AlignTo16(mfxU16 value) { return static_cast<mfxU16>((value + 15u) & ~15u); }
mfxU16 AlignTo32(mfxU16 value) { return static_cast<mfxU16>((value + 31u) & ~31u); }
// Rows in whole macroblocks, or whole macroblock pairs for field pictures.
mfxU16 AlignHeight(mfxU16 height, mfxU16 picStruct) {
    // A height of 720 stays 720 for progressive pictures and becomes 736 otherwise. An unknown
    // picture structure counts as not progressive.
    return picStruct == MFX_PICSTRUCT_PROGRESSIVE ? AlignTo16(height) : AlignTo32(height);
}

bool IsVideoMemory(mfxU32 memoryType) { return memoryType == MEMORY_D3D9 || memoryType == MEMORY_D3D11; }

// The parameters keep a pointer into the vector's storage, which a later push_back may move. So
// this is called after the last buffer has been added.
void Describe(mfxVideoParam& par, std::vector<mfxExtBuffer*>& list) {
    par.ExtParam = list.empty() ? nullptr : list.data();
    par.NumExtParam = static_cast<mfxU16>(list.size());
}

}  // namespace

// pParams must not be null, and m_nMvcFlags must be set beforehand. The structure is not cleared
// first, so a field that is not written here keeps its earlier value.
mfxStatus CEncodingPipeline::InitMfxEncParams(PipelineParams* pParams) {
    mfxInfoMFX& mfx = m_EncoderParams.mfx;
    mfx.CodecId = pParams->codecId;
    mfx.TargetUsage = pParams->targetUsage;
    mfx.RateControlMethod = pParams->rateControlMethod;
    mfx.GopPicSize = pParams->gopPicSize;
    mfx.GopRefDist = pParams->gopRefDist;
    mfx.NumRefFrame = pParams->numRefFrame;
    mfx.IdrInterval = pParams->idrInterval;
    mfx.GopOptFlag = pParams->gopOptFlags;
    // Stereo coding needs its own profile, so the MVC flag overrides the one the caller chose.
    mfx.CodecProfile = (m_nMvcFlags & PipelineParams::kMvcEnabled) ? static_cast<mfxU16>(MFX_PROFILE_AVC_STEREO_HIGH)
                                                                   : pParams->codecProfile;
    mfx.CodecLevel = pParams->codecLevel;
    mfx.BufferSizeInKB = pParams->bufferSizeInKB;
    // Just one set is written: with constant QP, storing the bit rates as well would overwrite the
    // QPs with kilobit values.
    if (pParams->rateControlMethod == MFX_RATECONTROL_CQP) {
        mfx.QPI = pParams->qpI;
        mfx.QPP = pParams->qpP;
        mfx.QPB = pParams->qpB;
    } else {
        // The bit-rate fields share their storage with the three QPs.
        mfx.InitialDelayInKB = pParams->initialDelayInKB;
        mfx.TargetKbps = pParams->bitRate;
        mfx.MaxKbps = pParams->maxKbps;
    }
    if (pParams->lowPower) mfx.LowPower = MFX_CODINGOPTION_ON;
    mfx.NumSlice = pParams->numSlices;
    // Frames arrive in display order and the encoder does the reordering for B frames itself.
    mfx.EncodedOrder = 0;

    mfxFrameInfo& info = mfx.FrameInfo;
    ConvertFrameRate(pParams->frameRate, &info.FrameRateExtN, &info.FrameRateExtD);
    info.FourCC = pParams->encodeFourCC;
    info.ChromaFormat = FourCCToChromaFormat(pParams->encodeFourCC);
    info.PicStruct = pParams->picStruct;
    // The surface gets the aligned size and the crop keeps the real picture: progressive 1920x1080
    // gives a surface of 1920x1088 with a crop of 1920x1080. CopyFrameToSurface fills by the crop,
    // so the 8 extra rows are padding.
    info.Width = AlignTo16(pParams->dstWidth);
    info.Height = AlignHeight(pParams->dstHeight, info.PicStruct);
    info.CropX = 0;
    info.CropY = 0;
    info.CropW = pParams->dstWidth;
    info.CropH = pParams->dstHeight;

    // This looks at the caller's memory type while the allocator goes by m_MemoryType. The two
    // must agree, or the encoder expects another kind of surface than it is given.
    m_EncoderParams.IOPattern = static_cast<mfxU16>(IsVideoMemory(pParams->memoryType) ? MFX_IOPATTERN_IN_VIDEO_MEMORY
                                                                                       : MFX_IOPATTERN_IN_SYSTEM_MEMORY);
    // The same depth sets the number of tasks in the pool and the lowest surface count AllocFrames
    // accepts.
    m_EncoderParams.AsyncDepth = pParams->asyncDepth;

    // The list is built afresh on every fill, so that an Init after Close (the front
    // end's retry with other surfaces) names each buffer once.
    m_EncoderExtBuffers.clear();
    // Only the header's address is stored, but AllocAndInitMVCSeqDesc must have filled the
    // descriptor before the encoder reads these parameters.
    if (m_nMvcFlags & PipelineParams::kMvcEnabled) m_EncoderExtBuffers.push_back(&m_MVCSeqDesc.Header);
    if (m_nMvcFlags & PipelineParams::kMvcViewOutput) {
        m_CodingOptionExt.ViewOutput = MFX_CODINGOPTION_ON;
        m_EncoderExtBuffers.push_back(&m_CodingOptionExt.Header);
    }
    // With all three at zero the buffer is left out and the encoder uses its defaults. Otherwise
    // all three are written, so a value from an earlier fill cannot linger.
    if (pParams->lookAheadDepth != 0 || pParams->maxSliceSize != 0 || pParams->bRefType != 0) {
        m_CodingOption2Ext.LookAheadDepth = pParams->lookAheadDepth;
        m_CodingOption2Ext.MaxSliceSize = pParams->maxSliceSize;
        m_CodingOption2Ext.BRefType = pParams->bRefType;
        m_EncoderExtBuffers.push_back(&m_CodingOption2Ext.Header);
    }
    if (pParams->codecId == MFX_CODEC_HEVC && pParams->gpbSwitch != 0) {
        m_CodingOption3Ext.GPB = pParams->gpbSwitch;
        m_EncoderExtBuffers.push_back(&m_CodingOption3Ext.Header);
    }
    // The HEVC encoder codes in 16-pixel units unless told the picture's own size.
    if (pParams->codecId == MFX_CODEC_HEVC && (info.CropW % 16 == 8 || info.CropH % 16 == 8)) {
        // A height of 1080 leaves a remainder of 8, so 1920x1080 comes here and is coded at its
        // own size instead of 1088 rows. A picture of 1920x1088 needs no such buffer.
        m_HevcParamExt.PicWidthInLumaSamples = info.CropW;
        m_HevcParamExt.PicHeightInLumaSamples = info.CropH;
        m_EncoderExtBuffers.push_back(&m_HevcParamExt.Header);
    }
    Describe(m_EncoderParams, m_EncoderExtBuffers);

    // The JPEG fields share storage with the encode options from TargetUsage onwards, so that part
    // is wiped before they are set. FrameInfo and CodecId lie before it and survive. Doing this
    // earlier would let the options above spill into the JPEG values.
    if (pParams->codecId == MFX_CODEC_JPEG) {
        // The encode options give way to the JPEG ones.
        std::memset(&mfx.TargetUsage, 0, sizeof(mfxInfoMFX) - offsetof(mfxInfoMFX, TargetUsage));
        mfx.Interleaved = 1;
        mfx.Quality = pParams->jpegQuality;
        mfx.RestartInterval = 0;
    }
    return MFX_ERR_NONE;
}

// m_nInputFourCC must be set first. The result matters without a VPP stage too, since
// ResetMFXComponents copies the output format into the encoder's parameters.
mfxStatus CEncodingPipeline::InitMfxVppParams(PipelineParams* pInParams) {
    MSDK_RETURN_ON_NULL(kVppParams, pInParams, "pInParams", MFX_ERR_NULL_PTR);

    // Input and output use the same kind of memory, as both pools come from the one allocator.
    m_VppParams.IOPattern = static_cast<mfxU16>(
        IsVideoMemory(pInParams->memoryType) ? MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY
                                             : MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY);

    mfxFrameInfo& in = m_VppParams.vpp.In;
    in.PicStruct = pInParams->picStruct;
    ConvertFrameRate(pInParams->frameRate, &in.FrameRateExtN, &in.FrameRateExtD);
    in.Width = AlignTo16(pInParams->srcWidth);
    in.Height = AlignHeight(pInParams->srcHeight, in.PicStruct);
    in.CropW = pInParams->srcWidth;
    in.CropH = pInParams->srcHeight;

    mfxFrameInfo& out = m_VppParams.vpp.Out;
    // The copy hands over picture structure, frame rate and crop origin, so the stage changes
    // neither rate nor field order. It has to come before the lines below, which set the two sides
    // apart in format and size.
    out = in;
    in.FourCC = m_nInputFourCC;
    out.FourCC = pInParams->encodeFourCC;
    in.ChromaFormat = FourCCToChromaFormat(in.FourCC);
    out.ChromaFormat = FourCCToChromaFormat(out.FourCC);
    out.Width = AlignTo16(pInParams->dstWidth);
    out.Height = AlignHeight(pInParams->dstHeight, out.PicStruct);
    // The output crop is the picture the encoder codes.
    out.CropW = pInParams->dstWidth;
    out.CropH = pInParams->dstHeight;

    AllocAndInitVppDoNotUse();
    m_VppExtBuffers.clear();
    m_VppExtBuffers.push_back(&m_VppDoNotUse.Header);
    // The encoder's list points at the same descriptor, so both components see the same views.
    if (m_nMvcFlags & PipelineParams::kMvcEnabled) m_VppExtBuffers.push_back(&m_MVCSeqDesc.Header);
    Describe(m_VppParams, m_VppExtBuffers);

    m_VppParams.AsyncDepth = pInParams->asyncDepth;
    return MFX_ERR_NONE;
}

// Lists the filters the VPP must leave off, since it may otherwise apply some by default. The old
// list is freed first, so filling the parameters again does not leak it.
mfxStatus CEncodingPipeline::AllocAndInitVppDoNotUse() {
    FreeVppDoNotUse();
    m_VppDoNotUse.NumAlg = 4;
    m_VppDoNotUse.AlgList = new (std::nothrow) mfxU32[4];
    MSDK_RETURN_ON_NULL(kDoNotUse, m_VppDoNotUse.AlgList, "m_VppDoNotUse.AlgList", MFX_ERR_MEMORY_ALLOC);
    m_VppDoNotUse.AlgList[0] = MFX_EXTBUFF_VPP_DENOISE;
    m_VppDoNotUse.AlgList[1] = MFX_EXTBUFF_VPP_SCENE_ANALYSIS;
    m_VppDoNotUse.AlgList[2] = MFX_EXTBUFF_VPP_DETAIL;
    m_VppDoNotUse.AlgList[3] = MFX_EXTBUFF_VPP_PROCAMP;
    return MFX_ERR_NONE;
}

// The pointer is cleared after the delete, so a second call does nothing.
void CEncodingPipeline::FreeVppDoNotUse() {
    delete[] m_VppDoNotUse.AlgList;
    m_VppDoNotUse.AlgList = nullptr;
}

// m_nViewCount must be set before. If an allocation fails, the arrays made so far stay attached to
// the descriptor until FreeMVCSeqDesc releases them.
mfxStatus CEncodingPipeline::AllocAndInitMVCSeqDesc() {
    FreeMVCSeqDesc();

    m_MVCSeqDesc.NumView = m_nViewCount;
    m_MVCSeqDesc.NumViewAlloc = m_nViewCount;
    m_MVCSeqDesc.View = new (std::nothrow) mfxMVCViewDependency[m_nViewCount];
    MSDK_RETURN_ON_NULL(kMvc, m_MVCSeqDesc.View, "m_MVCSeqDesc.View", MFX_ERR_MEMORY_ALLOC);
    for (mfxU32 i = 0; i < m_nViewCount; ++i) {
        std::memset(&m_MVCSeqDesc.View[i], 0, sizeof(mfxMVCViewDependency));
        m_MVCSeqDesc.View[i].ViewId = static_cast<mfxU16>(i);
    }
    // The second view depends on the first; a single view has no second to describe.
    if (m_nViewCount >= 2) {
        // The reference entries hold view ids: view 1 names view 0 as its one list 0 reference,
        // for anchor and non-anchor pictures alike.
        m_MVCSeqDesc.View[1].NumAnchorRefsL0 = 1;
        m_MVCSeqDesc.View[1].AnchorRefL0[0] = 0;
        m_MVCSeqDesc.View[1].NumNonAnchorRefsL0 = 1;
        m_MVCSeqDesc.View[1].NonAnchorRefL0[0] = 0;
    }

    m_MVCSeqDesc.NumViewId = m_nViewCount;
    m_MVCSeqDesc.NumViewIdAlloc = m_nViewCount;
    m_MVCSeqDesc.ViewId = new (std::nothrow) mfxU16[m_nViewCount];
    MSDK_RETURN_ON_NULL(kMvc, m_MVCSeqDesc.ViewId, "m_MVCSeqDesc.ViewId", MFX_ERR_MEMORY_ALLOC);
    // Ids equal indices, matching the ViewId values given to the View entries above.
    for (mfxU32 i = 0; i < m_nViewCount; ++i) m_MVCSeqDesc.ViewId[i] = static_cast<mfxU16>(i);

    m_MVCSeqDesc.NumOP = 1;
    m_MVCSeqDesc.NumOPAlloc = 1;
    m_MVCSeqDesc.OP = new (std::nothrow) mfxMVCOperationPoint[1];
    MSDK_RETURN_ON_NULL(kMvc, m_MVCSeqDesc.OP, "m_MVCSeqDesc.OP", MFX_ERR_MEMORY_ALLOC);
    std::memset(m_MVCSeqDesc.OP, 0, sizeof(mfxMVCOperationPoint));
    m_MVCSeqDesc.OP[0].NumViews = static_cast<mfxU16>(m_nViewCount);
    m_MVCSeqDesc.OP[0].NumTargetViews = static_cast<mfxU16>(m_nViewCount);
    // Borrows the ViewId array instead of copying it. FreeMVCSeqDesc therefore deletes that array
    // once, through ViewId, and the operation point must not outlive it.
    m_MVCSeqDesc.OP[0].TargetViewId = m_MVCSeqDesc.ViewId;
    return MFX_ERR_NONE;
}

void CEncodingPipeline::FreeMVCSeqDesc() {
    delete[] m_MVCSeqDesc.View;
    m_MVCSeqDesc.View = nullptr;
    delete[] m_MVCSeqDesc.ViewId;
    m_MVCSeqDesc.ViewId = nullptr;
    delete[] m_MVCSeqDesc.OP;
    m_MVCSeqDesc.OP = nullptr;
}

// Usable for the first start as well as for a rebuild. A failure returns midway with the old
// surfaces and tasks possibly gone, so the pipeline cannot encode until a later call succeeds.
mfxStatus CEncodingPipeline::ResetMFXComponents(PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL(kReset, pParams, "pParams", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL(kReset, m_pmfxENC, "m_pmfxENC", MFX_ERR_NOT_INITIALIZED);

    // An encoder that was never initialised has nothing to close.
    mfxStatus sts = m_pmfxENC->Close();
    if (sts == MFX_ERR_NOT_INITIALIZED) sts = MFX_ERR_NONE;
    MSDK_RETURN_ON_FAILURE(kReset, sts, "m_pmfxENC->Close");
    if (m_pmfxVPP) {
        sts = m_pmfxVPP->Close();
        if (sts == MFX_ERR_NOT_INITIALIZED) sts = MFX_ERR_NONE;
        MSDK_RETURN_ON_FAILURE(kReset, sts, "m_pmfxVPP->Close");
    }

    // Surfaces and task buffers go only after both components are closed, because a running one
    // may still be reading or writing them.
    DeleteFrames();
    m_TaskPool.Close();

    sts = AllocFrames();
    MSDK_RETURN_ON_FAILURE(kReset, sts, "AllocFrames");

    // The encoder codes what the VPP stage delivers (without one, the same values).
    m_EncoderParams.mfx.FrameInfo.FourCC = m_VppParams.vpp.Out.FourCC;
    // Both fills take the output format from encodeFourCC, so this normally changes nothing and
    // the surfaces just allocated still match.
    m_EncoderParams.mfx.FrameInfo.ChromaFormat = m_VppParams.vpp.Out.ChromaFormat;

    sts = m_pmfxENC->Init(&m_EncoderParams);
    // This warning means that part of the work runs in software. The component is usable, so it is
    // reported and then treated as success.
    if (sts == MFX_WRN_PARTIAL_ACCELERATION) {
        platform::ConsolePrintf(L"WARNING: partial acceleration\n");
        sts = MFX_ERR_NONE;
    }
    MSDK_RETURN_ON_FAILURE(kReset, sts, "m_pmfxENC->Init");
    if (m_pmfxVPP) {
        sts = m_pmfxVPP->Init(&m_VppParams);
        if (sts == MFX_WRN_PARTIAL_ACCELERATION) {
            platform::ConsolePrintf(L"WARNING: partial acceleration\n");
            sts = MFX_ERR_NONE;
        }
        MSDK_RETURN_ON_FAILURE(kReset, sts, "m_pmfxVPP->Init");
    }

    // Coded-frame buffers of the aligned picture size, four bytes per pixel.
    const mfxU32 bufferSize = static_cast<mfxU32>(m_EncoderParams.mfx.FrameInfo.Width) *
                              m_EncoderParams.mfx.FrameInfo.Height * 4;
    // For 1920x1088 each task gets 1920 * 1088 * 4 = 8355840 bytes, and AllocateSufficientBuffer
    // can enlarge a buffer later. The writers are null when no output names were given.
    sts = m_TaskPool.Init(&m_mfxSession, m_FileWriters.first, m_EncoderParams.AsyncDepth, bufferSize,
                          m_FileWriters.second);
    MSDK_RETURN_ON_FAILURE(kReset, sts, "m_TaskPool.Init");

    // Comes last because it loads input frames into the surfaces allocated above. Without a memory
    // buffer it returns at once.
    sts = FillBuffers();
    MSDK_RETURN_ON_FAILURE(kReset, sts, "FillBuffers");
    return MFX_ERR_NONE;
}
