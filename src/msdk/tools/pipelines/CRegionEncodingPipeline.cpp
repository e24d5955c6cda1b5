/*
 * Encodes one input with one encoder per requested slice, each in its own session held by
 * m_resources. Init opens the files, sessions, plug-in, allocator and encoders in that order and
 * ends in ResetMFXComponents, which allocates the frames and initialises the encoders. Run reads a
 * picture, hands the same surface to each region in turn and, once the input ends, drains what the
 * encoders still hold. The regions share one m_EncoderParams and one m_HevcRegion, of which only
 * RegionId changes between them. Close destroys the encoders before the frames and sessions they
 * work with.
 */
#include "msdk/tools/pipelines/CRegionEncodingPipeline.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <mfx/mfxjpeg.h>
#include <mfx/mfxplugin++.h>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/qsv/WarningClock.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"
#include "platform/Console.h"

namespace {

constexpr const char* kInit = "CRegionEncodingPipeline::Init";
constexpr const char* kCreateAllocator = "CRegionEncodingPipeline::CreateAllocator";
constexpr const char* kReset = "CRegionEncodingPipeline::ResetMFXComponents";
constexpr const char* kRun = "CRegionEncodingPipeline::Run";

// The component whose default plug-in is asked for: the encoder.
constexpr mfxU32 kEncoderComponent = 0x10;

bool IsZeroUid(const mfxPluginUID& uid) {
    return std::memcmp(uid.Data, KnownPluginUids::kNone.Data, sizeof(uid.Data)) == 0;
}

// A refused API feature: one console line, no error line.
mfxStatus RefuseFeature(const wchar_t* format, const mfxVersion& version) {
    // The format must hold exactly two %d, for the major and then the minor version.
    platform::ConsolePrintf(format, static_cast<int>(version.Major), static_cast<int>(version.Minor));
    return MFX_ERR_UNSUPPORTED;
}

// A close that finds nothing initialised has nothing to do.
mfxStatus Closed(mfxStatus sts) { return sts == MFX_ERR_NOT_INITIALIZED ? MFX_ERR_NONE : sts; }

// A partial acceleration is worth a console line, not a failure.
mfxStatus Initialised(mfxStatus sts) {
    // Any other status, further warnings included, goes back to the caller unchanged.
    if (sts != MFX_WRN_PARTIAL_ACCELERATION) return sts;
    platform::ConsolePrintf(L"WARNING: partial acceleration\n");
    return MFX_ERR_NONE;
}

}  // namespace

CRegionEncodingPipeline::CRegionEncodingPipeline() : m_nEncodeTicks(0) {
    // The whole structure is cleared first, so that fields not set here reach the encoder as 0;
    // the header is filled in afterwards because the memset would wipe it.
    std::memset(&m_HevcRegion, 0, sizeof(m_HevcRegion));
    m_HevcRegion.Header.BufferId = MFX_EXTBUFF_HEVC_REGION;
    m_HevcRegion.Header.BufferSz = sizeof(m_HevcRegion);
}

// Close needs m_resources and the other members, which are still alive in this body and are
// destroyed only after it.
CRegionEncodingPipeline::~CRegionEncodingPipeline() { Close(); }

// Before the regions exist the count is 0, and indexing region 0 would be wrong; the base class's
// session answers instead.
MFXVideoSession* CRegionEncodingPipeline::GetFirstSession() {
    return m_resources.m_nCount > 0 ? &m_resources[0].Session : CEncodingPipeline::GetFirstSession();
}

MFXVideoENCODE* CRegionEncodingPipeline::GetFirstEncoder() {
    return m_resources.m_nCount > 0 ? m_resources[0].pEncoder : nullptr;
}

mfxStatus CRegionEncodingPipeline::Init(PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL(kInit, pParams, "pParams", MFX_ERR_NULL_PTR);

    // The input is opened before the writers, so a bad input path ends Init before any output is
    // touched.
    mfxStatus sts = m_FileReader.Init(pParams->inputFiles, pParams->inputFourCC);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_FileReader.Init");
    m_nMvcFlags = pParams->mvcFlags;
    // The reader was given the original FourCC above; from here on the pipeline treats YV12 input
    // as NV12.
    m_nInputFourCC = pParams->inputFourCC == MFX_FOURCC_YV12 ? static_cast<mfxU32>(MFX_FOURCC_NV12) : pParams->inputFourCC;
    sts = InitFileWriters(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "InitFileWriters");
    m_nEncodeTicks = 0;

    // One region per slice.
    if (pParams->numSlices == 0) pParams->numSlices = 1;
    // Version 1.0 is only the least the sessions must offer. The version they really have is
    // queried from region 0 below, and each optional feature the caller asked for is checked
    // against it.
    mfxVersion minimum{};
    minimum.Major = 1;
    minimum.Minor = 0;
    if (pParams->useHardwareLibrary) {
        platform::ConsolePrintf(L"Hardware library is unsupported in Region Encoding mode\n");
        return MFX_ERR_UNSUPPORTED;
    }
    sts = m_resources.Init(pParams->numSlices, &minimum);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_resources.Init");

    mfxVersion version{};
    sts = MFXQueryVersion(m_resources[0].Session, &version);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "MFXQueryVersion");
    auto supported = [&version](mfxU32 feature) {
        // A major version of 0 counts as supporting nothing, whatever the feature table would say.
        return version.Major != 0 && IsApiFeatureSupported(&version, feature);
    };
    if ((m_nMvcFlags & PipelineParams::kMvcEnabled) && !supported(MSDK_FEATURE_MVC))
        return RefuseFeature(L"error: MVC is not supported in the %d.%d API version\n", version);
    if ((m_nMvcFlags & PipelineParams::kMvcViewOutput) && !supported(MSDK_FEATURE_MVC_VIEWOUTPUT))
        return RefuseFeature(L"error: MVC Viewoutput is not supported in the %d.%d API version\n", version);
    if (pParams->codecId == MFX_CODEC_JPEG && !supported(MSDK_FEATURE_JPEG_ENCODE))
        return RefuseFeature(L"error: Jpeg is not supported in the %d.%d API version\n", version);
    if (pParams->rateControlMethod == MFX_RATECONTROL_LA && !supported(MSDK_FEATURE_LOOK_AHEAD))
        return RefuseFeature(L"error: Look ahead is not supported in the %d.%d API version\n", version);

    // The encoder plug-in, in every region's session.
    if (supported(MSDK_FEATURE_PLUGIN_API)) {
        PluginParams& plugin = pParams->plugin;
        // Asking for loading by path with an empty path falls through to the default plug-in. The
        // length check stops at kPathSize, so it does not run past the array when the terminator
        // is absent.
        if (plugin.loadType == PluginParams::kLoadByPath && strnlen(plugin.path, PluginParams::kPathSize) > 0) {
            m_pPluginUser.reset(new (std::nothrow) MFXVideoUSER(m_resources[0].Session));
            sts = m_resources.CreatePlugins(plugin.uid, plugin.path);
            MSDK_RETURN_ON_FAILURE(kInit, sts, "m_resources.CreatePlugins");
        } else {
            // The default plug-in goes into the record; the regions' sessions are
            // software sessions.
            if (IsZeroUid(plugin.uid))
                plugin.uid = GetDefaultEncoderPluginUID(MFX_IMPL_SOFTWARE, kEncoderComponent, pParams->codecId);
            // A UID that still equals kNone after the lookup loads nothing, and Init goes on
            // without a plug-in.
            if (!IsZeroUid(plugin.uid)) {
                sts = m_resources.CreatePlugins(plugin.uid, nullptr);
                // The hint is printed for this one status, but the failure still ends Init on the
                // check that follows.
                if (sts == MFX_ERR_UNSUPPORTED)
                    platform::ConsolePrintf(
                        L"Default plugin cannot be loaded (possibly you have to define plugin explicitly)\n");
                MSDK_RETURN_ON_FAILURE(kInit, sts, "m_resources.CreatePlugins");
            }
        }
    }

    m_MemoryType = pParams->memoryType;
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
    // The encoder objects must exist before ResetMFXComponents, which returns
    // MFX_ERR_NOT_INITIALIZED for a region without one.
    sts = m_resources.CreateEncoders();
    MSDK_RETURN_ON_FAILURE(kInit, sts, "m_resources.CreateEncoders");

    // Compares both the sizes and the formats, so m_VppParams must have been filled by
    // InitMfxVppParams. Equal sizes with NV12 on both sides create no VPP; a change of width alone
    // does.
    if (pParams->srcWidth != pParams->dstWidth || pParams->srcHeight != pParams->dstHeight ||
        m_VppParams.vpp.In.FourCC != m_VppParams.vpp.Out.FourCC) {
        m_pmfxVPP.reset(new (std::nothrow) MFXVideoVPP(m_resources[0].Session));
        MSDK_RETURN_ON_NULL(kInit, m_pmfxVPP, "m_pmfxVPP", MFX_ERR_MEMORY_ALLOC);
    }

    // The first initialisation takes the same path as a later reset: closing encoders that were
    // never initialised is turned into success by Closed.
    sts = ResetMFXComponents(pParams);
    MSDK_RETURN_ON_FAILURE(kInit, sts, "ResetMFXComponents");
    return MFX_ERR_NONE;
}

mfxStatus CRegionEncodingPipeline::InitMfxEncParams(PipelineParams* pParams) {
    const mfxStatus sts = CEncodingPipeline::InitMfxEncParams(pParams);
    // Only errors stop here. A warning from the base class is dropped, as the method ends with
    // MFX_ERR_NONE.
    if (sts < MFX_ERR_NONE) return sts;

    // A reference, so the changes below land in m_EncoderParams. A bitRate of 6000 over 4 slices
    // gives each region 1500; 1000 over 3 gives 333, the remainder being lost.
    mfxInfoMFX& mfx = m_EncoderParams.mfx;
    // Each region its equal share of the bit rate. The bit rate shares its storage with
    // the P quantiser, which constant QP keeps.
    if (pParams->rateControlMethod != MFX_RATECONTROL_CQP)
        mfx.TargetKbps = static_cast<mfxU16>(pParams->bitRate / std::max<mfxU16>(pParams->numSlices, 1));

    // Several regions: each encoder codes its own slice of the picture.
    if (mfx.NumSlice > 1 && mfx.CodecId == MFX_CODEC_HEVC) {
        m_HevcRegion.RegionType = MFX_HEVC_REGION_SLICE;
        // Only a starting value: ResetMFXComponents writes each region's own number before
        // initialising its encoder.
        m_HevcRegion.RegionId = 0;
        m_EncoderExtBuffers.push_back(&m_HevcRegion.Header);
    }
    // The address is taken after the push_back above, which may move the vector's storage. Code
    // that adds a buffer later must set both fields again.
    if (!m_EncoderExtBuffers.empty()) {
        m_EncoderParams.ExtParam = m_EncoderExtBuffers.data();
        m_EncoderParams.NumExtParam = static_cast<mfxU16>(m_EncoderExtBuffers.size());
    }

    // One task per region and no B frames.
    m_EncoderParams.AsyncDepth = 1;
    mfx.GopRefDist = 1;
    return MFX_ERR_NONE;
}

mfxStatus CRegionEncodingPipeline::CreateAllocator() {
    // Every region's encoder reaches the surfaces through the same table.
    std::vector<MFXVideoSession*> sessions;
    // These pointers lead into m_resources, so its sessions must have been set up before this
    // runs.
    for (int i = 0; i < m_resources.m_nCount; ++i) sessions.push_back(&m_resources[i].Session);
    return CreateAllocatorFor(sessions, kCreateAllocator, "m_resources[i].Session");
}

// Tears down and rebuilds in a fixed order: close the encoders and VPP, release frames and tasks,
// allocate frames, initialise, then set up the task pools. Init must have prepared the parameters
// and encoder objects.
mfxStatus CRegionEncodingPipeline::ResetMFXComponents(PipelineParams* pParams) {
    MSDK_RETURN_ON_NULL(kReset, pParams, "pParams", MFX_ERR_NULL_PTR);

    mfxStatus sts = MFX_ERR_NONE;
    for (int i = 0; i < m_resources.m_nCount; ++i) {
        // A missing encoder has nothing to close and is passed over here, but the initialising
        // loop below treats it as an error.
        if (m_resources[i].pEncoder == nullptr) continue;
        sts = Closed(m_resources[i].pEncoder->Close());
        MSDK_RETURN_ON_FAILURE(kReset, sts, "m_resources[i].pEncoder->Close");
    }
    if (m_pmfxVPP) {
        sts = Closed(m_pmfxVPP->Close());
        MSDK_RETURN_ON_FAILURE(kReset, sts, "m_pmfxVPP->Close");
    }

    // Frames go only now that the encoders and VPP are closed, since until then the library may
    // still be using the surfaces.
    DeleteFrames();
    for (int i = 0; i < m_resources.m_nCount; ++i) m_resources[i].TaskPool.Close();

    sts = AllocFrames();
    MSDK_RETURN_ON_FAILURE(kReset, sts, "AllocFrames");

    for (int regId = 0; regId < m_resources.m_nCount; ++regId) {
        MFXVideoENCODE* encoder = m_resources[regId].pEncoder;
        MSDK_RETURN_ON_NULL(kReset, encoder, "m_resources[regId].pEncoder", MFX_ERR_NOT_INITIALIZED);
        // The encoder copies the parameters: one region buffer serves every region.
        if (m_resources.m_nCount > 1) m_HevcRegion.RegionId = static_cast<mfxU32>(regId);
        // m_EncoderParams points at m_HevcRegion when that buffer was attached, so with three
        // regions the three calls see RegionId 0, 1 and 2 in turn.
        sts = Initialised(encoder->Init(&m_EncoderParams));
        MSDK_RETURN_ON_FAILURE(kReset, sts, "m_resources[regId].pEncoder->Init");
    }
    if (m_pmfxVPP) {
        sts = Initialised(m_pmfxVPP->Init(&m_VppParams));
        MSDK_RETURN_ON_FAILURE(kReset, sts, "m_pmfxVPP->Init");
    }

    // Coded-slice buffers of the aligned picture size, four bytes per pixel.
    const mfxU32 bufferSize = static_cast<mfxU32>(m_EncoderParams.mfx.FrameInfo.Width) *
                              m_EncoderParams.mfx.FrameInfo.Height * 4;
    // An aligned size of 1920 by 1088 gives 1920 * 1088 * 4 = 8355840 bytes. The cast on the width
    // makes the product unsigned; two 16-bit values would otherwise be multiplied as signed int.
    sts = m_resources.InitTaskPools(m_FileWriters.first, m_EncoderParams.AsyncDepth, bufferSize, m_FileWriters.second);
    MSDK_RETURN_ON_FAILURE(kReset, sts, "m_resources.InitTaskPools");
    return MFX_ERR_NONE;
}

// Submits one picture to one region, or asks for held-back output when surface is null. The
// callback may run several times, and each run overwrites *ticks, so waiting between attempts is
// not counted.
mfxStatus CRegionEncodingPipeline::SubmitToRegion(int regId, mfxFrameSurface1* surface, sTask* task, mfxI64* ticks,
                                                  bool* fatal) {
    MFXVideoENCODE* encoder = m_resources[regId].pEncoder;
    bool gaveUp = false;
    const mfxStatus sts = SubmitUntilAnswered(
        [&] {
            // The time of the call that ends the submission counts.
            mfxU64 start = 0, end = 0;
            GetClockTick(start);
            const mfxStatus answer =
                encoder->EncodeFrameAsync(nullptr, surface, &task->bitstream, &task->encodeSyncPoint);
            GetClockTick(end);
            *ticks = static_cast<mfxI64>(end - start);
            return answer;
        },
        task, kRun, fatal, &gaveUp);
    // MFX_ERR_MORE_BITSTREAM is reported as success, so Run neither records it as a failure nor
    // leaves its loop because of it.
    return sts == MFX_ERR_MORE_BITSTREAM ? MFX_ERR_NONE : sts;
}

// Works in two phases: the first loop feeds pictures until the input ends or something fails, the
// second drains the encoders with null surfaces. An error in the first phase returns before the
// second begins.
mfxStatus CRegionEncodingPipeline::Run() {
    mfxStatus sts = MFX_ERR_NONE;
    mfxU16 viewId = 0;
    bool fatal = false;

    // MFX_ERR_MORE_DATA from an encoder means that it took the picture but has no output yet, so
    // reading goes on. The same status from the reader leaves through the break below.
    while (sts >= MFX_ERR_NONE || sts == MFX_ERR_MORE_DATA) {
        // The previous picture's slices leave the pools first: the surface they hold is
        // then free again, so that as many surfaces as tasks in flight suffice.
        for (int regId = 0; regId < m_resources.m_nCount; ++regId) {
            // The task is not used here; the call is made for its effect on the pool, and a task
            // is asked for again just before submission.
            sTask* task = nullptr;
            sts = m_resources.GetFreeTask(regId, &task);
            MSDK_RETURN_ON_FAILURE(kRun, sts, "m_resources.GetFreeTask");
        }

        // The wait for a free surface is bounded by m_fFreeSurfaceWaitSec; when none turns up, Run
        // ends with MFX_ERR_MEMORY_ALLOC.
        const mfxU16 nEncSurfIdx = msdk_detail::GetFreeSurfaceWithin(
            m_pEncSurfaces.get(), m_EncoderAllocResponse.NumFrameActual, m_fFreeSurfaceWaitSec);
        MSDK_RETURN_ON_VALUE(kRun, MSDK_INVALID_SURF_IDX, "MSDK_INVALID_SURF_IDX", nEncSurfIdx, "nEncSurfIdx",
                             MFX_ERR_MEMORY_ALLOC);
        mfxFrameSurface1* surface = &m_pEncSurfaces[nEncSurfIdx];

        // Surfaces in video memory must be locked to give the reader addresses to write to, and
        // unlocked again before the encoders get them.
        if (m_bVideoMemSurfaces) {
            sts = m_pMFXAllocator->Lock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
            if (sts != MFX_ERR_NONE) break;
        }
        surface->Info.FrameId.ViewId = viewId;
        sts = m_FileReader.LoadNextFrame(surface);
        if (sts != MFX_ERR_NONE) {
            // The end of the input (or a failed read): the surface is not left locked.
            if (m_bVideoMemSurfaces) m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
            break;
        }
        // With MVC the pictures alternate between views 0, 1, 0, 1. The switch comes after a
        // successful load, so it keeps step with the pictures read.
        if (m_nMvcFlags & PipelineParams::kMvcEnabled) viewId ^= 1;
        if (m_bVideoMemSurfaces) {
            sts = m_pMFXAllocator->Unlock(m_pMFXAllocator->pthis, surface->Data.MemId, &surface->Data);
            if (sts != MFX_ERR_NONE) break;
        }

        // The picture to every region, region 0 first. A region that fails does not stop
        // the others, and its failure ends the loop whatever the later regions answer.
        mfxI64 longest = 0;
        mfxStatus failure = MFX_ERR_NONE;
        for (int regId = 0; regId < m_resources.m_nCount; ++regId) {
            sTask* task = nullptr;
            sts = m_resources.GetFreeTask(regId, &task);
            MSDK_RETURN_ON_FAILURE(kRun, sts, "m_resources.GetFreeTask");
            mfxI64 ticks = 0;
            sts = SubmitToRegion(regId, surface, task, &ticks, &fatal);
            // A fatal answer returns at once, skipping the remaining regions and the draining,
            // unlike an ordinary failure, which lets the other regions have this picture.
            if (fatal) return sts;
            longest = std::max(longest, ticks);
            // MFX_ERR_MORE_DATA is negative too but is a normal answer. Only the first failure is
            // kept: if regions 1 and 2 both fail, region 1's status is returned.
            if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_DATA && failure == MFX_ERR_NONE) failure = sts;
        }
        if (failure != MFX_ERR_NONE) sts = failure;
        // The slowest region stands for the picture: submissions of 300 and 500 ticks add 500, not
        // 800.
        if (longest != 0) m_nEncodeTicks += longest;
    }
    // The end of the input is the expected way out, so it must not reach the error check below.
    if (sts == MFX_ERR_MORE_DATA) sts = MFX_ERR_NONE;
    if (sts < MFX_ERR_NONE) {
        MSDK_APPEND_ERROR_LINE(sts, kRun, "Unexpected error!!");
        return sts;
    }

    // What the encoders still hold, until every region has nothing more. Each pass's
    // first full pool synchronises the oldest task of every pool, so the pass in which
    // every region answers MFX_ERR_MORE_DATA leaves no task in flight.
    bool more = true;
    while (more) {
        // One region with output is enough for another pass. If region 0 is empty but region 1
        // delivers, both are asked again.
        more = false;
        mfxI64 longest = 0;
        for (int regId = 0; regId < m_resources.m_nCount; ++regId) {
            sTask* task = nullptr;
            sts = m_resources.GetFreeTask(regId, &task);
            MSDK_RETURN_ON_FAILURE(kRun, sts, "m_resources.GetFreeTask");
            mfxI64 ticks = 0;
            sts = SubmitToRegion(regId, nullptr, task, &ticks, &fatal);
            if (fatal) return sts;
            if (sts == MFX_ERR_MORE_DATA) continue;  // this region holds nothing more
            MSDK_RETURN_ON_FAILURE(kRun, sts, "m_resources[regId].pEncoder->EncodeFrameAsync");
            longest = std::max(longest, ticks);
            more = true;
        }
        if (longest != 0) m_nEncodeTicks += longest;
    }
    // A plain 0, because sts still holds the MFX_ERR_MORE_DATA that ended the draining.
    return MFX_ERR_NONE;
}

// Prints the totals first, while the writer and the region count they come from still exist, and
// then releases everything. With no regions the loops do nothing.
void CRegionEncodingPipeline::Close() {
    if (m_FileWriters.first != nullptr) {
        // Pictures, not slices.
        const mfxU32 pictures = m_resources.m_nCount > 0
                                    ? m_FileWriters.first->m_nFramesWritten / static_cast<mfxU32>(m_resources.m_nCount)
                                    : 0;
        platform::ConsolePrintf(L"Frame number: %u   \r", pictures);
        // Ticks divided by the clock frequency are seconds: 100 pictures in 2000 ticks at 1000
        // ticks a second give 50 fps. Zero ticks, as when nothing was encoded, give 0.0 rather
        // than a division by zero.
        const double fps = m_nEncodeTicks != 0 ? static_cast<double>(GetClockFrequency()) * pictures /
                                                     static_cast<double>(m_nEncodeTicks)
                                               : 0.0;
        platform::ConsolePrintf(L"\nEncode fps: %.2lf\n", fps);
    }

    // The VPP was built on region 0's session, so it goes before CloseAll.
    m_pmfxVPP.reset();
    // The encoders let go of their surfaces before the frames go.
    for (int i = 0; i < m_resources.m_nCount; ++i) {
        delete m_resources[i].pEncoder;
        // Cleared so that no dangling pointer is left in the region for CloseAll or
        // GetFirstEncoder to find.
        m_resources[i].pEncoder = nullptr;
    }
    FreeMVCSeqDesc();
    FreeVppDoNotUse();
    DeleteFrames();
    m_resources.CloseAll();
    m_FileReader.Close();
    FreeFileWriters();
    // Comes after DeleteFrames and CloseAll, since the frames and the sessions depend on the
    // allocator.
    DeleteAllocator();
}
