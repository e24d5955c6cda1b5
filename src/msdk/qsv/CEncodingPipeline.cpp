#include "msdk/qsv/CEncodingPipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <mfx/mfxjpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/qsv/PluginLoader.h"
#include "msdk/qsv/TraceLevel.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"
#include "platform/Console.h"

namespace {

constexpr const char* kInit = "CEncodingPipeline::Init";
constexpr const char* kStoreSequenceHeaders = "CEncodingPipeline::StoreSequenceHeaders";

// The plug-in kind of an encoder (MFX_PLUGINTYPE_VIDEO_ENCODE, whose name this Media
// SDK generation marks deprecated).
constexpr mfxU32 kVideoEncodePlugin = 2;

// Room first offered for each parameter set.
constexpr mfxU16 kParameterSetBufferSize = 128;

// The runtime recognises an extension buffer by the identifier and size in its header, so both
// must be in place before one is attached. T must be a plain structure with a Header, as all its
// bytes are zeroed first.
template <class T>
void SetHeader(T& buffer, mfxU32 id) {
    std::memset(&buffer, 0, sizeof(buffer));
    buffer.Header.BufferId = id;
    buffer.Header.BufferSz = sizeof(buffer);
}

// Whether an Annex B buffer holds an HEVC NAL unit of `type`.
bool HasHevcNalUnit(const mfxU8* data, size_t size, unsigned type) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && ((data[i + 3] >> 1) & 0x3F) == type)
            return true;
    }
    return false;
}

constexpr unsigned kHevcVpsNalUnit = 32;

bool IsZeroUid(const mfxPluginUID& uid) { return std::memcmp(uid.Data, KnownPluginUids::kNone.Data, sizeof(uid.Data)) == 0; }

// A refused API feature: one console line, and the line of the failed check.
mfxStatus RefuseFeature(const wchar_t* format, const char* feature, const mfxVersion& version) {
    platform::ConsolePrintf(format, static_cast<int>(version.Major), static_cast<int>(version.Minor));
    MSDK_APPEND_ERROR_LINE(MFX_ERR_UNSUPPORTED, kInit, std::string("IsApiFeatureSupported(") + feature + ") failed");
    return MFX_ERR_UNSUPPORTED;
}

}  // namespace

CEncodingPipeline::CEncodingPipeline()
    : m_FileWriters(nullptr, nullptr),
      m_EncoderParams{},
      m_VppParams{},
      m_nMvcFlags(0),
      m_nInputFourCC(0),
      m_MemoryType(MEMORY_SYSTEM),
      m_nMemBufFrames(0),
      m_bVideoMemSurfaces(false),
      m_EncoderAllocResponse{},
      m_VppAllocResponse{},
      m_nViewCount(0),
      m_nFrameLimit(0),
      m_nTimeoutSec(0),
      m_bResetWriters(false),
      m_nFramesLoaded(0),
      m_bCutOnLoop(false),
      m_bIdrRequested(false),
      m_bTimeoutPassed(false),
      m_EncodeCtrl{} {
    SetHeader(m_VppDoNotUse, MFX_EXTBUFF_VPP_DONOTUSE);
    SetHeader(m_MVCSeqDesc, MFX_EXTBUFF_MVC_SEQ_DESC);
    SetHeader(m_CodingOptionExt, MFX_EXTBUFF_CODING_OPTION);
    SetHeader(m_CodingOption2Ext, MFX_EXTBUFF_CODING_OPTION2);
    SetHeader(m_HevcParamExt, MFX_EXTBUFF_HEVC_PARAM);
    SetHeader(m_CodingOption3Ext, MFX_EXTBUFF_CODING_OPTION3);
    SetTraceLevelError();
    ErrorTextStream::Empty();
}

CEncodingPipeline::~CEncodingPipeline() {
    // Inside a destructor the virtual Close resolves to this class's version, so a derived
    // pipeline has to release its own parts in its own destructor. The steps after it find the
    // session already closed, which is why the handle is tested again.
    Close();
    m_EncoderExtBuffers.clear();
    m_EncoderExtBuffers.shrink_to_fit();
    m_VppExtBuffers.clear();
    m_VppExtBuffers.shrink_to_fit();
    m_pEncoderPlugin.reset();
    m_pPluginUser.reset();
    if (static_cast<mfxSession>(m_mfxSession) != nullptr) m_mfxSession.Close();
    m_TaskPool.Close();
    m_FileReader.Close();
}

mfxStatus CEncodingPipeline::Init(PipelineParams* pParams, AVCodecContext* codecContext, mfxVersion* version) {
    MSDK_RETURN_ON_NULL(kInit, pParams, "pParams", MFX_ERR_NULL_PTR);

    m_nMvcFlags = pParams->mvcFlags;
    m_nInputFourCC = pParams->inputFourCC == MFX_FOURCC_YV12 ? static_cast<mfxU32>(MFX_FOURCC_NV12) : pParams->inputFourCC;
    m_nTimeoutSec = pParams->timeoutSec;
    m_Implementation = 0;

    // The file mode's input before its outputs, which are refused when they are one of
    // its files: a missing input or an output that is the input empties no file. The
    // library's path gives no input names and leaves the reader closed.
    mfxStatus sts = MFX_ERR_NONE;
    if (!pParams->inputFiles.empty()) {
        sts = m_FileReader.Init(pParams->inputFiles, pParams->inputFourCC);
        MSDK_RETURN_ON_FAILURE(kInit, sts, "m_FileReader.Init");
    }
    sts = InitFileWriters(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "InitFileWriters");

    // The session: API 1.0 asked for, the runtime reports what it offers.
    mfxInitParam initPar{};
    initPar.Version.Major = 1;
    initPar.Version.Minor = 0;
    initPar.GPUCopy = pParams->gpuCopy;
    if (pParams->useHardwareLibrary) {
        initPar.Implementation = MFX_IMPL_HARDWARE_ANY;
        if (pParams->memoryType == MEMORY_D3D11) initPar.Implementation |= MFX_IMPL_VIA_D3D11;
        sts = m_mfxSession.InitEx(initPar);
        if (sts != MFX_ERR_NONE) {
            // A dispatcher may keep the session of a warning open: it goes before the
            // plain hardware implementation is asked for.
            if (static_cast<mfxSession>(m_mfxSession) != nullptr) m_mfxSession.Close();
            initPar.Implementation = MFX_IMPL_HARDWARE;
            sts = m_mfxSession.InitEx(initPar);
        }
    } else {
        initPar.Implementation = MFX_IMPL_SOFTWARE;
        sts = m_mfxSession.InitEx(initPar);
    }
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_mfxSession.InitEx");
    m_mfxSession.QueryIMPL(&m_Implementation);

    sts = MFXQueryVersion(m_mfxSession, version);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "MFXQueryVersion");

    auto supported = [version](mfxU32 feature) {
        return version->Major != 0 && IsApiFeatureSupported(version, feature);
    };
    if ((m_nMvcFlags & PipelineParams::kMvcEnabled) && !supported(MSDK_FEATURE_MVC))
        return RefuseFeature(L"error: MVC is not supported in the %d.%d API version\n", "MSDK_FEATURE_MVC", *version);
    if ((m_nMvcFlags & PipelineParams::kMvcViewOutput) && !supported(MSDK_FEATURE_MVC_VIEWOUTPUT))
        return RefuseFeature(L"error: MVC Viewoutput is not supported in the %d.%d API version\n",
                             "MSDK_FEATURE_MVC_VIEWOUTPUT", *version);
    if (pParams->codecId == MFX_CODEC_JPEG && !supported(MSDK_FEATURE_JPEG_ENCODE))
        return RefuseFeature(L"error: Jpeg is not supported in the %d.%d API version\n", "MSDK_FEATURE_JPEG_ENCODE",
                             *version);
    if (pParams->rateControlMethod == MFX_RATECONTROL_LA && !supported(MSDK_FEATURE_LOOK_AHEAD))
        return RefuseFeature(L"error: Look ahead is not supported in the %d.%d API version\n",
                             "MSDK_FEATURE_LOOK_AHEAD", *version);

    // The encoder plug-in, when the codec needs one.
    if (supported(MSDK_FEATURE_PLUGIN_API)) {
        PluginParams& plugin = pParams->plugin;
        const size_t pathLength = strnlen(plugin.path, PluginParams::kPathSize);
        if (plugin.loadType == PluginParams::kLoadByPath && pathLength > 0) {
            m_pPluginUser.reset(new (std::nothrow) MFXVideoUSER(m_mfxSession));
            m_pEncoderPlugin.reset(LoadPlugin(kVideoEncodePlugin, m_mfxSession, plugin.uid, 1, plugin.path,
                                              static_cast<mfxU32>(pathLength)));
            if (!m_pEncoderPlugin) MSDK_RETURN_ON_FAILURE(kInit, MFX_ERR_UNSUPPORTED, "LoadPlugin");
        } else {
            // The default encoder plug-in of the codec goes into the record, so that a
            // second Init with the same record asks for it directly.
            if (IsZeroUid(plugin.uid))
                plugin.uid = GetDefaultEncoderPluginUID(pParams->useHardwareLibrary ? MFX_IMPL_HARDWARE : MFX_IMPL_SOFTWARE,
                                                        kVideoEncodePlugin, pParams->codecId);
            if (!IsZeroUid(plugin.uid)) {
                m_pEncoderPlugin.reset(LoadPlugin(kVideoEncodePlugin, m_mfxSession, plugin.uid, 1));
                if (!m_pEncoderPlugin) {
                    platform::ConsolePrintf(
                        L"Default plugin cannot be loaded (possibly you have to define plugin explicitly)\n");
                    MSDK_RETURN_ON_FAILURE(kInit, MFX_ERR_UNSUPPORTED, "LoadPlugin");
                }
            }
        }
    }

    m_MemoryType = pParams->memoryType;
    m_nMemBufFrames = pParams->memBufFrames;

    sts = CreateAllocator();
    MSDK_RETURN_ON_FAILURE(kInit, sts, "CreateAllocator");
    sts = InitMfxEncParams(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "InitMfxEncParams");
    sts = InitMfxVppParams(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "InitMfxVppParams");
    if (m_nMvcFlags & PipelineParams::kMvcEnabled) {
        sts = AllocAndInitMVCSeqDesc();
        MSDK_RETURN_ON_FAILURE(kInit, sts, "AllocAndInitMVCSeqDesc");
    }

    m_pmfxENC.reset(new (std::nothrow) MFXVideoENCODE(m_mfxSession));
    MSDK_RETURN_ON_NULL(kInit, m_pmfxENC, "m_pmfxENC", MFX_ERR_MEMORY_ALLOC);

    // A VPP stage only when the picture is resized or its colour format converted.
    if (pParams->dstWidth != pParams->srcWidth || pParams->dstHeight != pParams->srcHeight ||
        m_VppParams.vpp.In.FourCC != m_VppParams.vpp.Out.FourCC) {
        m_pmfxVPP.reset(new (std::nothrow) MFXVideoVPP(m_mfxSession));
        MSDK_RETURN_ON_NULL(kInit, m_pmfxVPP, "m_pmfxVPP", MFX_ERR_MEMORY_ALLOC);
    }

    // ResetMFXComponents fills the memory buffer from the input opened above.
    sts = ResetMFXComponents(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "ResetMFXComponents");

    m_nFrameLimit = pParams->framesToProcess;
    m_bCutOnLoop = !pParams->outputFiles.empty() && !pParams->noCut;

    if (codecContext != nullptr && (codecContext->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0) {
        sts = StoreSequenceHeaders(codecContext);
        MSDK_RETURN_ON_FAILURE(kInit, sts, "StoreSequenceHeaders");
    }
    return sts;
}

mfxStatus CEncodingPipeline::StoreSequenceHeaders(AVCodecContext* codecContext) {
    std::vector<mfxU8> sps(kParameterSetBufferSize), pps(kParameterSetBufferSize);
    mfxExtCodingOptionSPSPPS parameterSets;
    SetHeader(parameterSets, MFX_EXTBUFF_CODING_OPTION_SPSPPS);
    mfxExtCodingOption codingOption;
    SetHeader(codingOption, MFX_EXTBUFF_CODING_OPTION);
    mfxExtBuffer* extBuffers[] = {&parameterSets.Header, &codingOption.Header};
    mfxVideoParam par{};
    par.ExtParam = extBuffers;
    par.NumExtParam = 2;

    auto query = [&]() {
        parameterSets.SPSBuffer = sps.data();
        parameterSets.SPSBufSize = static_cast<mfxU16>(sps.size());
        parameterSets.SPSId = 0;
        parameterSets.PPSBuffer = pps.data();
        parameterSets.PPSBufSize = static_cast<mfxU16>(pps.size());
        parameterSets.PPSId = 0;
        return MFXVideoENCODE_GetVideoParam(m_mfxSession, &par);
    };
    mfxStatus sts = query();
    if (sts == MFX_ERR_NOT_ENOUGH_BUFFER) {
        // Once more with buffers of the size the encoder needs: the sizes it reported,
        // or the most the size fields can describe when it reported none larger.
        const size_t spsNeeded = parameterSets.SPSBufSize > sps.size() ? parameterSets.SPSBufSize : 0xFFFF;
        const size_t ppsNeeded = parameterSets.PPSBufSize > pps.size() ? parameterSets.PPSBufSize : 0xFFFF;
        sps.assign(spsNeeded, 0);
        pps.assign(ppsNeeded, 0);
        sts = query();
    }
    // A warning still carries the parameter sets.
    MSDK_RETURN_ON_FAILURE(kStoreSequenceHeaders, sts, "MFXVideoENCODE_GetVideoParam");

    // Never more than the buffers hold, whatever sizes come back.
    const size_t spsSize = std::min<size_t>(parameterSets.SPSBufSize, sps.size());
    const size_t ppsSize = std::min<size_t>(parameterSets.PPSBufSize, pps.size());

    // HEVC needs its VPS in front: without it no reader opens the file. A runtime that
    // keeps it out of the SPS buffer gives it on its own.
    std::vector<mfxU8> vps;
    size_t vpsSize = 0;
    if (m_EncoderParams.mfx.CodecId == MFX_CODEC_HEVC && !HasHevcNalUnit(sps.data(), spsSize, kHevcVpsNalUnit)) {
        sts = QueryVps(&vps);
        if (sts < MFX_ERR_NONE) return sts;
        vpsSize = vps.size();
    }

    const size_t total = vpsSize + spsSize + ppsSize;
    auto* extradata = static_cast<uint8_t*>(av_malloc(total + AV_INPUT_BUFFER_PADDING_SIZE));
    MSDK_RETURN_ON_NULL(kStoreSequenceHeaders, extradata, "extradata", MFX_ERR_MEMORY_ALLOC);
    if (vpsSize > 0) std::memcpy(extradata, vps.data(), vpsSize);
    std::memcpy(extradata + vpsSize, sps.data(), spsSize);
    std::memcpy(extradata + vpsSize + spsSize, pps.data(), ppsSize);
    std::memset(extradata + total, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // Extradata the context already held is replaced.
    av_freep(&codecContext->extradata);
    codecContext->extradata = extradata;
    codecContext->extradata_size = static_cast<int>(total);
    return sts;
}

mfxStatus CEncodingPipeline::QueryVps(std::vector<mfxU8>* vps) {
    vps->assign(kParameterSetBufferSize, 0);
    mfxExtCodingOptionVPS vpsOption;
    SetHeader(vpsOption, MFX_EXTBUFF_CODING_OPTION_VPS);
    mfxExtBuffer* extBuffers[] = {&vpsOption.Header};
    mfxVideoParam par{};
    par.ExtParam = extBuffers;
    par.NumExtParam = 1;
    auto query = [&]() {
        vpsOption.VPSBuffer = vps->data();
        vpsOption.VPSBufSize = static_cast<mfxU16>(vps->size());
        vpsOption.VPSId = 0;
        return MFXVideoENCODE_GetVideoParam(m_mfxSession, &par);
    };
    mfxStatus sts = query();
    if (sts == MFX_ERR_NOT_ENOUGH_BUFFER) {
        vps->assign(vpsOption.VPSBufSize > vps->size() ? vpsOption.VPSBufSize : 0xFFFF, 0);
        sts = query();
    }
    MSDK_RETURN_ON_FAILURE(kStoreSequenceHeaders, sts, "MFXVideoENCODE_GetVideoParam(mfxExtCodingOptionVPS)");
    vps->resize(std::min<size_t>(vpsOption.VPSBufSize, vps->size()));
    MSDK_RETURN_ON_VALUE(kStoreSequenceHeaders, false, "false", HasHevcNalUnit(vps->data(), vps->size(), kHevcVpsNalUnit),
                         "the encoder's VPS", MFX_ERR_UNSUPPORTED);
    return sts;
}

void CEncodingPipeline::Close() {
    if (m_FileWriters.first != nullptr)
        platform::ConsolePrintf(L"Frame number: %u\r\n", m_FileWriters.first->m_nFramesWritten);

    m_pmfxENC.reset();
    m_pmfxVPP.reset();

    FreeMVCSeqDesc();
    FreeVppDoNotUse();
    DeleteFrames();

    m_pEncoderPlugin.reset();
    m_TaskPool.Close();
    if (static_cast<mfxSession>(m_mfxSession) != nullptr) m_mfxSession.Close();
    m_FileReader.Close();
    FreeFileWriters();
    // Last: the runtime has let go of its frames and the device with the session.
    DeleteAllocator();
    // A new Init starts with an encoder that answers.
    m_bEncoderStalled = false;
    m_StallWarning = MFX_ERR_NONE;
    m_FrameRefusal = MFX_ERR_NONE;
}

// The address of a member: never null, even while no session is open.
MFXVideoSession* CEncodingPipeline::GetFirstSession() { return &m_mfxSession; }

// The pipeline keeps ownership; Close makes the pointer invalid.
MFXVideoENCODE* CEncodingPipeline::GetFirstEncoder() { return m_pmfxENC.get(); }

void CEncodingPipeline::SetNumberOfViews(mfxU32 nNumberOfViews) { m_nViewCount = nNumberOfViews; }
