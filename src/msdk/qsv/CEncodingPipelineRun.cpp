// The pipeline's file-to-file loop and its console summary: raw frames through the VPP
// stage, where there is one, and the encoder, every synchronised task's coded frame
// to the writer it carries; then the VPP and the encoder drained and the last tasks
// synchronised. The library's path calls neither.
#include <chrono>
#include <thread>

#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/qsv/ParamUtils.h"
#include "msdk/qsv/WarningClock.h"
#include "platform/Console.h"

namespace {

constexpr const char* kRun = "CEncodingPipeline::Run";

// The frame type of an IDR request: I, reference, IDR (193).
constexpr mfxU16 kIdrFrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;

const wchar_t* MemoryTypeName(mfxU32 memoryType) {
    switch (memoryType) {
    case MEMORY_D3D9: return L"d3d";
    case MEMORY_D3D11: return L"d3d11";
    default: return L"system";
    }
}

const wchar_t* ImplementationName(mfxIMPL implementation) {
    if ((implementation & 0x0F00) == MFX_IMPL_VIA_D3D11) return L"hw_d3d11";
    switch (implementation & 0xFF) {
    case MFX_IMPL_HARDWARE: return L"hw";
    case MFX_IMPL_HARDWARE2: return L"hw2";
    case MFX_IMPL_HARDWARE3: return L"hw3";
    case MFX_IMPL_HARDWARE4: return L"hw4";
    default: return L"sw";
    }
}

}  // namespace

mfxStatus CEncodingPipeline::RunEncodeStep(mfxU16* surfaceIndex, bool advance, sTask* task, bool* fatal) {
    bool gaveUp = false;
    const mfxStatus sts = SubmitUntilAnswered(
        [&] {
            mfxFrameSurface1* surface = surfaceIndex != nullptr ? &m_pEncSurfaces[*surfaceIndex] : nullptr;
            m_EncodeCtrl.FrameType = m_bIdrRequested ? kIdrFrameType : 0;
            const mfxStatus answer =
                m_pmfxENC->EncodeFrameAsync(&m_EncodeCtrl, surface, &task->bitstream, &task->encodeSyncPoint);
            // The memory buffer's next frame, retries included; never past the buffer.
            if (advance) *surfaceIndex = static_cast<mfxU16>((*surfaceIndex + 1u) % m_nMemBufFrames);
            return answer;
        },
        task, kRun, fatal, &gaveUp);
    if (gaveUp || *fatal) return sts;
    // The frame was taken, or the call failed: the IDR request has had its answer.
    m_bIdrRequested = false;
    return sts == MFX_ERR_MORE_BITSTREAM ? MFX_ERR_NONE : sts;
}

mfxStatus CEncodingPipeline::RunVppStep(mfxU16* inputIndex, bool advance, mfxFrameSurface1* output,
                                        mfxSyncPoint* syncPoint) {
    WarningClock warnings(m_fResubmitWaitSec);
    for (;;) {
        mfxFrameSurface1* input = inputIndex != nullptr ? &m_pVppSurfaces[*inputIndex] : nullptr;
        const mfxStatus sts = m_pmfxVPP->RunFrameVPPAsync(input, output, nullptr, syncPoint);
        if (advance) *inputIndex = static_cast<mfxU16>((*inputIndex + 1u) % m_nMemBufFrames);
        if (sts <= MFX_ERR_NONE || *syncPoint != nullptr) return sts;
        if (!warnings.Patient()) return MFX_ERR_DEVICE_FAILED;
        if (sts == MFX_WRN_DEVICE_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

mfxStatus CEncodingPipeline::Run() {
    m_OverallTime.StartTimeMeasurement();
    MSDK_RETURN_ON_NULL(kRun, m_pmfxENC, "m_pmfxENC", MFX_ERR_NOT_INITIALIZED);

    mfxStatus sts = MFX_ERR_NONE;
    sTask* task = nullptr;
    mfxU16 nEncSurfIdx = 0;
    mfxU16 nVppSurfIdx = 0;
    mfxSyncPoint vppSyncPoint = nullptr;
    bool multipleOutput = false;  // the VPP owes more output for the frame it has
    mfxU16 viewId = 0;
    mfxU32 processed = 0;
    bool fatal = false;
    // The memory buffer's frames are taken in turn by index: from the encoder's surfaces
    // without a VPP, from the VPP's input surfaces with one.
    const bool memoryBuffer = m_nMemBufFrames != 0;
    const bool encoderByIndex = memoryBuffer && !m_pmfxVPP;
    auto freeEncoderSurface = [this]() {
        return msdk_detail::GetFreeSurfaceWithin(m_pEncSurfaces.get(), m_EncoderAllocResponse.NumFrameActual,
                                                 m_fFreeSurfaceWaitSec);
    };

    while (sts >= MFX_ERR_NONE || sts == MFX_ERR_MORE_DATA) {
        if (m_nFrameLimit != 0 && processed == m_nFrameLimit) break;
        // (Resets the writers first when a new pass asked for it.)
        sts = GetFreeTask(&task, nullptr, nullptr, nullptr);
        if (sts != MFX_ERR_NONE) break;

        nEncSurfIdx = encoderByIndex ? static_cast<mfxU16>(nEncSurfIdx % m_nMemBufFrames) : freeEncoderSurface();
        MSDK_RETURN_ON_VALUE(kRun, MSDK_INVALID_SURF_IDX, "MSDK_INVALID_SURF_IDX", nEncSurfIdx, "nEncSurfIdx",
                             MFX_ERR_MEMORY_ALLOC);

        if (!multipleOutput) {
            mfxFrameSurface1* surface;
            if (m_pmfxVPP) {
                nVppSurfIdx = memoryBuffer ? static_cast<mfxU16>(nVppSurfIdx % m_nMemBufFrames)
                                           : msdk_detail::GetFreeSurfaceWithin(m_pVppSurfaces.get(),
                                                                               m_VppAllocResponse.NumFrameActual,
                                                                               m_fFreeSurfaceWaitSec);
                MSDK_RETURN_ON_VALUE(kRun, MSDK_INVALID_SURF_IDX, "MSDK_INVALID_SURF_IDX", nVppSurfIdx, "nVppSurfIdx",
                                     MFX_ERR_MEMORY_ALLOC);
                surface = &m_pVppSurfaces[nVppSurfIdx];
            } else {
                surface = &m_pEncSurfaces[nEncSurfIdx];
            }
            surface->Info.FrameId.ViewId = viewId;
            sts = LoadNextFrame(surface);
            if (sts == MFX_ERR_MORE_DATA) {
                if (m_bTimeoutPassed) break;
                continue;  // a new pass over the input has begun
            }
            if (sts != MFX_ERR_NONE) break;
            if (m_nMvcFlags & PipelineParams::kMvcEnabled) viewId ^= 1;
        }

        if (m_pmfxVPP) {
            multipleOutput = false;
            sts = RunVppStep(&nVppSurfIdx, memoryBuffer, &m_pEncSurfaces[nEncSurfIdx], &vppSyncPoint);
            if (sts == MFX_ERR_MORE_DATA) continue;  // the VPP wants more input first
            if (sts == MFX_ERR_MORE_SURFACE)
                multipleOutput = true;
            else if (sts < MFX_ERR_NONE)
                break;
        }
        if (vppSyncPoint != nullptr) {
            task->dependentSyncPoints.push_back(vppSyncPoint);
            vppSyncPoint = nullptr;
        }

        // With a VPP the encoder's surface is the VPP's output, which stays for retries.
        sts = RunEncodeStep(&nEncSurfIdx, encoderByIndex, task, &fatal);
        if (fatal) return sts;
        ++processed;  // MFX_ERR_MORE_DATA from the encoder (frames held back) goes on
    }
    if (sts == MFX_ERR_MORE_DATA) sts = MFX_ERR_NONE;
    MSDK_RETURN_ON_FAILURE(kRun, sts, "m_pmfxENC->EncodeFrameAsync");

    // What the VPP still holds. An answer that brings an output, MFX_ERR_MORE_SURFACE
    // (more to come) among them, has that output encoded.
    if (m_pmfxVPP) {
        while (sts >= MFX_ERR_NONE || sts == MFX_ERR_MORE_SURFACE || sts == MFX_ERR_MORE_DATA) {
            nEncSurfIdx = freeEncoderSurface();
            MSDK_RETURN_ON_VALUE(kRun, MSDK_INVALID_SURF_IDX, "MSDK_INVALID_SURF_IDX", nEncSurfIdx, "nEncSurfIdx",
                                 MFX_ERR_MEMORY_ALLOC);
            sts = RunVppStep(nullptr, false, &m_pEncSurfaces[nEncSurfIdx], &vppSyncPoint);
            if (sts < MFX_ERR_NONE && sts != MFX_ERR_MORE_SURFACE) break;  // MFX_ERR_MORE_DATA: empty
            sts = GetFreeTask(&task, nullptr, nullptr, nullptr);
            if (sts != MFX_ERR_NONE) break;
            if (vppSyncPoint != nullptr) {
                task->dependentSyncPoints.push_back(vppSyncPoint);
                vppSyncPoint = nullptr;
            }
            sts = RunEncodeStep(&nEncSurfIdx, false, task, &fatal);
            if (fatal) return sts;
        }
        if (sts == MFX_ERR_MORE_DATA) sts = MFX_ERR_NONE;
        MSDK_RETURN_ON_FAILURE(kRun, sts, "m_pmfxENC->EncodeFrameAsync");
    }

    // What the encoder still holds.
    while (sts >= MFX_ERR_NONE) {
        sts = GetFreeTask(&task, nullptr, nullptr, nullptr);
        if (sts != MFX_ERR_NONE) break;
        sts = RunEncodeStep(nullptr, false, task, &fatal);
        if (fatal) return sts;
    }
    if (sts == MFX_ERR_MORE_DATA) sts = MFX_ERR_NONE;  // nothing left in the encoder
    MSDK_RETURN_ON_FAILURE(kRun, sts, "m_pmfxENC->EncodeFrameAsync");

    sts = SynchronizeRemainingTasks(kRun);
    if (sts < MFX_ERR_NONE) return sts;
    m_OverallTime.StopTimeMeasurement();
    return sts;
}

mfxStatus CEncodingPipeline::SynchronizeRemainingTasks(const char* function) {
    mfxStatus sts = MFX_ERR_NONE;
    do {
        sts = m_TaskPool.SynchronizeFirstTask(nullptr, nullptr, nullptr);
    } while (sts == MFX_ERR_NONE);
    if (sts == MFX_ERR_NOT_FOUND) sts = MFX_ERR_NONE;
    MSDK_RETURN_ON_FAILURE(function, sts, "m_TaskPool.SynchronizeFirstTask");
    // Still running when the wait ran out: the coded frames behind it are not written.
    if (sts > MFX_ERR_NONE) MSDK_APPEND_ERROR_LINE(sts, function, "m_TaskPool.SynchronizeFirstTask did not finish");
    return sts;
}

void CEncodingPipeline::PrintInfo() {
    using platform::ConsolePrintf;
    ConsolePrintf(L"Encoding Sample Version %ls\n", L"1.0.0.0");
    ConsolePrintf(L"\nInput file format\t%ls\n", ColorFormatToStr(m_FileReader.FileFourCC()));
    ConsolePrintf(L"Output video\t\t%ls\n", FourCCToString(m_EncoderParams.mfx.CodecId).c_str());

    auto picture = [](const wchar_t* title, const mfxFrameInfo& info) {
        ConsolePrintf(L"%ls", title);
        ConsolePrintf(L"\tResolution\t%dx%d\n", info.Width, info.Height);
        ConsolePrintf(L"\tCrop X,Y,W,H\t%d,%d,%d,%d\n", info.CropX, info.CropY, info.CropW, info.CropH);
    };
    picture(L"Source picture:\n", m_VppParams.vpp.In);
    const mfxInfoMFX& mfx = m_EncoderParams.mfx;
    picture(L"Destination picture:\n", mfx.FrameInfo);

    ConsolePrintf(L"Frame rate\t%.2f\n",
                  static_cast<double>(mfx.FrameInfo.FrameRateExtN) / static_cast<double>(mfx.FrameInfo.FrameRateExtD));
    if (mfx.RateControlMethod == MFX_RATECONTROL_CQP)
        ConsolePrintf(L"QPI\t%d\nQPP\t%d\nQPB\t%d\n", mfx.QPI, mfx.QPP, mfx.QPB);
    else
        ConsolePrintf(L"Bit rate(Kbps)\t%d\n", mfx.TargetKbps);
    ConsolePrintf(L"Gop size\t%d\n", mfx.GopPicSize);
    ConsolePrintf(L"Ref dist\t%d\n", mfx.GopRefDist);
    ConsolePrintf(L"Ref number\t%d\n", mfx.NumRefFrame);
    ConsolePrintf(L"Idr Interval\t%d\n", mfx.IdrInterval);
    ConsolePrintf(L"Target usage\t%ls\n", TargetUsageToStr(mfx.TargetUsage));
    ConsolePrintf(L"Memory type\t%ls\n", MemoryTypeName(m_MemoryType));

    mfxIMPL implementation = 0;
    GetFirstSession()->QueryIMPL(&implementation);
    ConsolePrintf(L"Media SDK impl\t\t%ls\n", ImplementationName(implementation));
    mfxVersion version{};
    GetFirstSession()->QueryVersion(&version);
    ConsolePrintf(L"Media SDK version\t%d.%d\n", version.Major, version.Minor);
    ConsolePrintf(L"\n");
}
