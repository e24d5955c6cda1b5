#include "msdk/tools/pipelines/CUserPipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/qsv/WarningClock.h"
#include "msdk/qsv/PluginLoader.h"
#include "platform/Console.h"

// The user plug-in calls of this Media SDK generation are marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr const char* kInit = "CUserPipeline::Init";
constexpr const char* kInitRotateParam = "CUserPipeline::InitRotateParam";
constexpr const char* kAllocFrames = "CUserPipeline::AllocFrames";
constexpr const char* kResetMFXComponents = "CUserPipeline::ResetMFXComponents";
constexpr const char* kFillBuffers = "CUserPipeline::FillBuffers";
constexpr const char* kRun = "CUserPipeline::Run";

// The plug-in kinds: general (MFX_PLUGINTYPE_VIDEO_GENERAL) and encoder
// (MFX_PLUGINTYPE_VIDEO_ENCODE), whose names this Media SDK generation marks deprecated.
constexpr mfxU32 kGeneralPlugin = 0;
constexpr mfxU32 kVideoEncodePlugin = 2;

// The frame type of an IDR request: I, reference, IDR (193).
constexpr mfxU16 kIdrFrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;

// The most surfaces a pool can count.
constexpr mfxU32 kMaxSurfaces = 0xFFFF;

bool IsZeroUid(const mfxPluginUID& uid) {
    return std::memcmp(uid.Data, KnownPluginUids::kNone.Data, sizeof(uid.Data)) == 0;
}

}  // namespace

CUserPipeline::CUserPipeline()
    : m_PluginModule(nullptr), m_PluginAllocResponse{}, m_PluginVideoParams{}, m_RotateParams{} {
    m_nMvcFlags = 0;
}

CUserPipeline::~CUserPipeline() { CUserPipeline::Close(); }

mfxStatus CUserPipeline::Init(PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL(kInit, pParams, "pParams", MFX_ERR_NULL_PTR);

    // The plug-in first: without it nothing else is opened.
    m_PluginModule = VmLoadLibrary(pParams->rotationPluginPath);
    MSDK_RETURN_ON_NULL(kInit, m_PluginModule, "m_PluginModule", MFX_ERR_NOT_FOUND);
    const auto pCreateFunc =
        reinterpret_cast<CreatePluginFunction>(VmGetProcAddress(m_PluginModule, "mfxCreateGenericPlugin"));
    MSDK_RETURN_ON_NULL(kInit, pCreateFunc, "pCreateFunc", MFX_ERR_NOT_FOUND);
    m_pusrPlugin.reset(pCreateFunc());
    MSDK_RETURN_ON_NULL(kInit, m_pusrPlugin, "m_pusrPlugin", MFX_ERR_NOT_FOUND);

    mfxStatus sts = m_FileReader.Init(pParams->inputFiles, pParams->inputFourCC);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_FileReader.Init");

    m_MemoryType = pParams->memoryType;
    m_nMemBufFrames = pParams->memBufFrames;
    m_nTimeoutSec = pParams->timeoutSec;
    m_bCutOnLoop = !pParams->noCut;

    sts = InitFileWriters(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "InitFileWriters");

    // The implementation asked for, API 1.0 at least. A runtime without Direct3D 11 (the
    // Linux runtime, which runs through VA-API) refuses that path: the plain implementation
    // is asked for then.
    const mfxIMPL kind = pParams->useHardwareLibrary ? MFX_IMPL_HARDWARE : MFX_IMPL_SOFTWARE;
    mfxIMPL implementation = kind;
    if (pParams->memoryType == MEMORY_D3D11) implementation |= MFX_IMPL_VIA_D3D11;
    mfxVersion minimum{};
    minimum.Major = 1;
    minimum.Minor = 0;
    sts = m_mfxSession.Init(implementation, &minimum);
    if (sts != MFX_ERR_NONE && implementation != kind) {
        // A dispatcher may keep the session of a warning open.
        if (sts > MFX_ERR_NONE && static_cast<mfxSession>(m_mfxSession) != nullptr) m_mfxSession.Close();
        sts = m_mfxSession.Init(kind, &minimum);
    }
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_mfxSession.Init");

    mfxVersion version{};
    sts = MFXQueryVersion(m_mfxSession, &version);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "MFXQueryVersion");

    // The encoder plug-in the codec needs, when the runtime takes plug-ins; a plug-in
    // that does not load is no failure here. The UID goes back into the record.
    if (version.Major != 0 && IsApiFeatureSupported(&version, MSDK_FEATURE_PLUGIN_API)) {
        mfxPluginUID& uid = pParams->plugin.uid;
        if (IsZeroUid(uid)) uid = GetDefaultEncoderPluginUID(kind, kVideoEncodePlugin, pParams->codecId);
        if (IsZeroUid(uid) && kind == MFX_IMPL_HARDWARE && pParams->codecId == MFX_CODEC_HEVC)
            uid = KnownPluginUids::kHevcEncodeSoftware;
        if (!IsZeroUid(uid)) m_pEncoderPlugin.reset(LoadPlugin(kVideoEncodePlugin, m_mfxSession, uid, 1));
    }

    m_pmfxENC.reset(new (std::nothrow) MFXVideoENCODE(m_mfxSession));
    MSDK_RETURN_ON_NULL(kInit, m_pmfxENC, "m_pmfxENC", MFX_ERR_MEMORY_ALLOC);

    sts = InitMfxEncParams(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "InitMfxEncParams");
    sts = InitRotateParam(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "InitRotateParam");
    sts = CreateAllocator();
    MSDK_RETURN_ON_FAILURE(kInit, sts, "CreateAllocator");
    sts = ResetMFXComponents(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "ResetMFXComponents");

    // The runtime reaches the plug-in through the adapter's callback record.
    const mfxPlugin plugin = MFXPluginAdapter<MFXGenericPlugin>(m_pusrPlugin.get());
    sts = MFXVideoUSER_Register(m_mfxSession, kGeneralPlugin, &plugin);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "MFXVideoUSER_Register");
    sts = m_pusrPlugin->Init(&m_PluginVideoParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_pusrPlugin->Init");
    sts = m_pusrPlugin->SetAuxParams(&m_RotateParams, static_cast<int>(sizeof(m_RotateParams)));
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_pusrPlugin->SetAuxParams");
    return MFX_ERR_NONE;
}

mfxStatus CUserPipeline::InitRotateParam(PipelineParams* pInParams) {
    MSDK_RETURN_ON_NULL(kInitRotateParam, pInParams, "pInParams", MFX_ERR_NULL_PTR);

    std::memset(&m_PluginVideoParams, 0, sizeof(m_PluginVideoParams));
    m_PluginVideoParams.AsyncDepth = pInParams->asyncDepth;
    // NV12 in and out at the source size as it stands.
    for (mfxFrameInfo* info : {&m_PluginVideoParams.vpp.In, &m_PluginVideoParams.vpp.Out}) {
        info->FourCC = MFX_FOURCC_NV12;
        info->Width = info->CropW = pInParams->srcWidth;
        info->Height = info->CropH = pInParams->srcHeight;
    }
    if (pInParams->memoryType != MEMORY_SYSTEM)
        m_PluginVideoParams.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
    m_RotateParams.Angle = pInParams->rotationAngle;
    // There is no VPP stage; the summary's source picture is the plug-in's input.
    m_VppParams.vpp.In = m_PluginVideoParams.vpp.In;
    return MFX_ERR_NONE;
}

mfxStatus CUserPipeline::AllocFrames() {
    MSDK_RETURN_ON_NULL(kAllocFrames, m_pmfxENC, "m_pmfxENC", MFX_ERR_NOT_INITIALIZED);

    mfxFrameAllocRequest encRequest{};
    mfxStatus sts = m_pmfxENC->QueryIOSurf(&m_EncoderParams, &encRequest);
    MSDK_RETURN_ON_FAILURE(kAllocFrames, sts, "m_pmfxENC->QueryIOSurf");

    // Fewer surfaces than frames in flight cannot work.
    const mfxU32 asyncDepth = m_EncoderParams.AsyncDepth;
    const mfxU32 suggested = encRequest.NumFrameSuggested;
    if (suggested < asyncDepth) return MFX_ERR_MEMORY_ALLOC;

    // The plug-in's pool holds the memory buffer or a frame in flight per task; the
    // encoder's what it asks for beyond the tasks, plus one per plug-in surface. The
    // counts are taken whole: a pool of more than 65535 surfaces is refused.
    const mfxU32 pluginFrames = std::max<mfxU32>(m_nMemBufFrames, asyncDepth);
    const mfxU32 encoderFrames = suggested - asyncDepth + 1 + pluginFrames;
    if (encoderFrames > kMaxSurfaces) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_MEMORY_ALLOC, kAllocFrames,
                               "the encoder needs " + std::to_string(encoderFrames) +
                                   " surfaces, more than a pool holds (65535)");
        return MFX_ERR_MEMORY_ALLOC;
    }

    const mfxU16 memoryKind = static_cast<mfxU16>(m_MemoryType == MEMORY_SYSTEM
                                                      ? MFX_MEMTYPE_SYSTEM_MEMORY
                                                      : MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET);
    encRequest.Type = static_cast<mfxU16>(memoryKind | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_EXTERNAL_FRAME);
    encRequest.NumFrameMin = encRequest.NumFrameSuggested = static_cast<mfxU16>(encoderFrames);
    encRequest.Info = m_EncoderParams.mfx.FrameInfo;

    mfxFrameAllocRequest pluginRequest{};
    pluginRequest.Type = static_cast<mfxU16>(memoryKind | MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_EXTERNAL_FRAME);
    pluginRequest.NumFrameMin = pluginRequest.NumFrameSuggested = static_cast<mfxU16>(pluginFrames);
    pluginRequest.Info = m_PluginVideoParams.vpp.In;

    sts = m_pMFXAllocator->Alloc(m_pMFXAllocator->pthis, &encRequest, &m_EncoderAllocResponse);
    MSDK_RETURN_ON_FAILURE(kAllocFrames, sts, "m_pMFXAllocator->Alloc");
    sts = m_pMFXAllocator->Alloc(m_pMFXAllocator->pthis, &pluginRequest, &m_PluginAllocResponse);
    MSDK_RETURN_ON_FAILURE(kAllocFrames, sts, "m_pMFXAllocator->Alloc");

    m_pEncSurfaces.reset(new (std::nothrow) mfxFrameSurface1[m_EncoderAllocResponse.NumFrameActual]);
    MSDK_RETURN_ON_NULL(kAllocFrames, m_pEncSurfaces, "m_pEncSurfaces", MFX_ERR_MEMORY_ALLOC);
    m_pPluginSurfaces.reset(new (std::nothrow) mfxFrameSurface1[m_PluginAllocResponse.NumFrameActual]);
    MSDK_RETURN_ON_NULL(kAllocFrames, m_pPluginSurfaces, "m_pPluginSurfaces", MFX_ERR_MEMORY_ALLOC);

    sts = SetUpSurfaces(m_pEncSurfaces.get(), m_EncoderAllocResponse, m_EncoderParams.mfx.FrameInfo, kAllocFrames);
    if (sts < MFX_ERR_NONE) return sts;
    return SetUpSurfaces(m_pPluginSurfaces.get(), m_PluginAllocResponse, m_PluginVideoParams.vpp.In, kAllocFrames);
}

void CUserPipeline::DeleteFrames() {
    m_pPluginSurfaces.reset();
    if (m_pMFXAllocator) m_pMFXAllocator->Free(m_pMFXAllocator->pthis, &m_PluginAllocResponse);
    // The encoder's surfaces and frames.
    CEncodingPipeline::DeleteFrames();
}

mfxStatus CUserPipeline::ResetMFXComponents(PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL(kResetMFXComponents, pParams, "pParams", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL(kResetMFXComponents, m_pmfxENC, "m_pmfxENC", MFX_ERR_NOT_INITIALIZED);

    // An encoder that was never initialised has nothing to close.
    mfxStatus sts = m_pmfxENC->Close();
    if (sts == MFX_ERR_NOT_INITIALIZED) sts = MFX_ERR_NONE;
    MSDK_RETURN_ON_FAILURE(kResetMFXComponents, sts, "m_pmfxENC->Close");

    DeleteFrames();
    m_TaskPool.Close();

    sts = AllocFrames();
    MSDK_RETURN_ON_FAILURE(kResetMFXComponents, sts, "AllocFrames");

    // A warning (partial acceleration among them) passes without a word.
    sts = m_pmfxENC->Init(&m_EncoderParams);
    MSDK_RETURN_ON_FAILURE(kResetMFXComponents, sts, "m_pmfxENC->Init");

    // Coded-frame buffers of the aligned picture size, four bytes per pixel.
    const mfxU32 bufferSize =
        static_cast<mfxU32>(m_EncoderParams.mfx.FrameInfo.Width) * m_EncoderParams.mfx.FrameInfo.Height * 4;
    sts = m_TaskPool.Init(&m_mfxSession, m_FileWriters.first, m_EncoderParams.AsyncDepth, bufferSize,
                          m_FileWriters.second);
    MSDK_RETURN_ON_FAILURE(kResetMFXComponents, sts, "m_TaskPool.Init");

    sts = FillBuffers();
    MSDK_RETURN_ON_FAILURE(kResetMFXComponents, sts, "FillBuffers");
    return sts;
}

mfxStatus CUserPipeline::FillBuffers() {
    for (mfxU16 i = 0; i < m_nMemBufFrames; ++i) {
        mfxFrameSurface1* surface = &m_pPluginSurfaces[i];
        // System-memory surfaces stay locked from their allocation: Lock and Unlock
        // find nothing to do.
        mfxStatus sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
        MSDK_RETURN_ON_FAILURE(kFillBuffers, sts, "m_pMFXAllocator->Lock");
        // Reading past the end of the input is a failure here.
        sts = m_FileReader.LoadNextFrame(surface);
        MSDK_RETURN_ON_FAILURE(kFillBuffers, sts, "m_FileReader.LoadNextFrame");
        sts = m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
        MSDK_RETURN_ON_FAILURE(kFillBuffers, sts, "m_pMFXAllocator->Unlock");
    }
    return MFX_ERR_NONE;
}

mfxStatus CUserPipeline::ProcessStep(mfxFrameSurface1* input, mfxFrameSurface1* output, mfxSyncPoint* syncPoint) {
    const mfxHDL in[1] = {input};
    const mfxHDL out[1] = {output};
    WarningClock warnings(m_fResubmitWaitSec);
    for (;;) {
        *syncPoint = nullptr;
        const mfxStatus sts = MFXVideoUSER_ProcessFrameAsync(m_mfxSession, in, 1, out, 1, syncPoint);
        // A warning that brings a sync point: the task was taken.
        if (sts <= MFX_ERR_NONE || *syncPoint != nullptr) return sts;
        // Nothing was taken: again, though not for ever.
        if (!warnings.Patient()) return MFX_ERR_DEVICE_FAILED;
        if (sts == MFX_WRN_DEVICE_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

mfxStatus CUserPipeline::EncodeStep(mfxFrameSurface1* surface, sTask* task, bool* fatal) {
    bool gaveUp = false;
    const mfxStatus sts = SubmitUntilAnswered(
        [&] {
            m_EncodeCtrl.FrameType = m_bIdrRequested ? kIdrFrameType : 0;
            return m_pmfxENC->EncodeFrameAsync(&m_EncodeCtrl, surface, &task->bitstream, &task->encodeSyncPoint);
        },
        task, kRun, fatal, &gaveUp);
    if (gaveUp || *fatal) return sts;
    // The frame was taken, or the call failed: the IDR request has had its answer.
    m_bIdrRequested = false;
    return sts;
}

mfxStatus CUserPipeline::Run() {
    m_OverallTime.StartTimeMeasurement();
    MSDK_RETURN_ON_NULL(kRun, m_pmfxENC, "m_pmfxENC", MFX_ERR_NOT_INITIALIZED);

    mfxStatus sts = MFX_ERR_NONE;
    sTask* task = nullptr;
    mfxSyncPoint pluginSyncPoint = nullptr;
    const bool memoryBuffer = m_nMemBufFrames != 0;
    bool fatal = false;  // a failed buffer enlargement, with its line

    while (sts >= MFX_ERR_NONE || sts == MFX_ERR_MORE_DATA) {
        // (Resets the writers first when a new pass asked for it.)
        sts = GetFreeTask(&task, nullptr, nullptr, nullptr);
        if (sts != MFX_ERR_NONE) break;

        // The memory buffer's frames in turn by the count of frames loaded.
        const mfxU16 nRotateSurfIdx =
            memoryBuffer ? static_cast<mfxU16>(m_nFramesLoaded % m_nMemBufFrames)
                         : msdk_detail::GetFreeSurfaceWithin(m_pPluginSurfaces.get(),
                                                             m_PluginAllocResponse.NumFrameActual,
                                                             m_fFreeSurfaceWaitSec);
        MSDK_RETURN_ON_VALUE(kRun, MSDK_INVALID_SURF_IDX, "MSDK_INVALID_SURF_IDX", nRotateSurfIdx, "nRotateSurfIdx",
                             MFX_ERR_MEMORY_ALLOC);
        mfxFrameSurface1* input = &m_pPluginSurfaces[nRotateSurfIdx];

        m_ReadTime.StartTimeMeasurement();
        sts = LoadNextFrame(input);
        m_ReadTime.StopTimeMeasurement();
        if (sts == MFX_ERR_MORE_DATA) {
            if (m_bTimeoutPassed) break;
            continue;  // a new pass over the input has begun
        }
        if (sts != MFX_ERR_NONE) break;

        const mfxU16 nEncSurfIdx = msdk_detail::GetFreeSurfaceWithin(
            m_pEncSurfaces.get(), m_EncoderAllocResponse.NumFrameActual, m_fFreeSurfaceWaitSec);
        MSDK_RETURN_ON_VALUE(kRun, MSDK_INVALID_SURF_IDX, "MSDK_INVALID_SURF_IDX", nEncSurfIdx, "nEncSurfIdx",
                             MFX_ERR_MEMORY_ALLOC);
        mfxFrameSurface1* output = &m_pEncSurfaces[nEncSurfIdx];

        // The plug-in turns the frame into the encoder's surface.
        sts = ProcessStep(input, output, &pluginSyncPoint);
        if (sts < MFX_ERR_NONE) break;
        if (pluginSyncPoint != nullptr) {
            task->dependentSyncPoints.push_back(pluginSyncPoint);
            pluginSyncPoint = nullptr;
        }

        sts = EncodeStep(output, task, &fatal);
        if (fatal) return sts;
        // MFX_ERR_MORE_DATA from the encoder (frames held back) goes on.
    }
    if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA) {
        MSDK_RETURN_ON_FAILURE(kRun, sts, "m_pmfENC->EncodeFrameAsync");
    }

    // What the encoder still holds; the plug-in keeps no frames.
    do {
        sts = GetFreeTask(&task, nullptr, nullptr, nullptr);
        if (sts != MFX_ERR_NONE) break;
        sts = EncodeStep(nullptr, task, &fatal);
        if (fatal) return sts;
    } while (sts == MFX_ERR_NONE);
    if (sts > MFX_ERR_NONE) {
        m_OverallTime.StopTimeMeasurement();
        return sts;
    }
    if (sts != MFX_ERR_MORE_DATA) MSDK_RETURN_ON_FAILURE(kRun, sts, "m_pmfxENC->EncodeFrameAsync");

    sts = SynchronizeRemainingTasks(kRun);
    if (sts < MFX_ERR_NONE) return sts;
    m_OverallTime.StopTimeMeasurement();
    return sts;
}

void CUserPipeline::Close() {
    // While the session is still open; nothing registered is no failure.
    MFXVideoUSER_Unregister(m_mfxSession, kGeneralPlugin);
    CEncodingPipeline::Close();
    // The plug-in's code lives in its library: the object goes first.
    m_pusrPlugin.reset();
    if (m_PluginModule != nullptr) {
        VmFreeLibrary(m_PluginModule);
        m_PluginModule = nullptr;
    }
}

void CUserPipeline::PrintInfo() {
    platform::ConsolePrintf(L"\nPipeline with rotation plugin");
    platform::ConsolePrintf(
        L"\nNOTE: Some of command line options may have been ignored as non-supported for this pipeline. For details "
        L"see readme-encode.rtf.\n\n");
    CEncodingPipeline::PrintInfo();
}

#pragma GCC diagnostic pop
