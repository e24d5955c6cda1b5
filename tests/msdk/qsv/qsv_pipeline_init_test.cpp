// Initialisation and closing of the encoding pipeline through the installed dispatcher
// and the stand-in runtime, on each kind of frame memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "support/QsvRuntimeTest.h"
#include "support/QsvTestSupport.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/MsdkStatus.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/TraceLevel.h"
#include "platform/Console.h"
#include "platform/D3DStandIn.h"

using qsvtest::FrontEndRecord;
using qsvtest::Line;
using qsvtest::MemoryName;

namespace {

// The pipeline with its insides in reach.
class TestPipeline : public CEncodingPipeline {
public:
    using CEncodingPipeline::AllocFrames;
    using CEncodingPipeline::DeleteFrames;
    using CEncodingPipeline::m_EncoderAllocResponse;
    using CEncodingPipeline::m_EncoderExtBuffers;
    using CEncodingPipeline::m_EncoderParams;
    using CEncodingPipeline::m_hwdev;
    using CEncodingPipeline::m_nMemBufFrames;
    using CEncodingPipeline::m_pAllocatorParams;
    using CEncodingPipeline::m_pEncoderPlugin;
    using CEncodingPipeline::m_pEncSurfaces;
    using CEncodingPipeline::m_pMFXAllocator;
    using CEncodingPipeline::m_TaskPool;
    using CEncodingPipeline::m_VppDoNotUse;
    using CEncodingPipeline::m_VppParams;
    using CEncodingPipeline::m_pmfxVPP;
};

class PipelineInitTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        D3DStandIn::Reset();
        liveAtStart_ = D3DStandIn::LiveObjects();
        // The capture holds the address of console_, so it has to be taken away again before the
        // fixture is destroyed; TearDown() does that.
        platform::SetConsoleCapture(&console_);
    }
    void TearDown() override {
        // The pipeline is destroyed before anything is counted, so the checks below judge its
        // destructor as well. This matters after a failed ASSERT, which leaves the test body at
        // once and skips its Close().
        pipeline_.reset();
        platform::SetConsoleCapture(nullptr);
        // avcodec_free_context() sets the pointer to null, so a test that has already freed its
        // context does not free it twice here.
        if (context_ != nullptr) avcodec_free_context(&context_);
        // These are EXPECT and not ASSERT so that the reset and the base class's TearDown() still
        // run after a failed count; otherwise one leak would spill over into the next test.
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "Direct3D objects left";
        EXPECT_EQ(D3DStandIn::OpenHandles(), 0) << "device handles left open";
        D3DStandIn::Reset();
        QsvRuntimeTest::TearDown();
    }

    // Nothing of the runtime or the platform is held after Close.
    void ExpectNothingHeld() {
        // One snapshot serves all five checks. Besides the sessions and encoders, the runtime
        // library itself must be unloaded again, so this can only be called once every pipeline of
        // the test is closed.
        const MsrtCounters held = msrt_counters();
        EXPECT_EQ(held.sessions, 0);
        EXPECT_EQ(held.encoders, 0);
        EXPECT_EQ(held.deviceHandles, 0);
        EXPECT_EQ(held.lockedSurfaces, 0);
        EXPECT_EQ(held.runtimeLoaded, 0);
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_);
        EXPECT_EQ(D3DStandIn::OpenHandles(), 0);
    }

    // The context is kept in context_, which owns it, and the returned pointer is only borrowed. A
    // second call overwrites that member without freeing it, so a caller that wants another
    // context must first pass &context_ to avcodec_free_context().
    AVCodecContext* GlobalHeaderContext() {
        context_ = avcodec_alloc_context3(nullptr);
        context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return context_;
    }

    std::unique_ptr<TestPipeline> pipeline_ = std::make_unique<TestPipeline>();
    mfxVersion version_{};
    AVCodecContext* context_ = nullptr;
    std::wstring console_;
    int liveAtStart_ = 0;
};

}  // namespace

// Each row runs a whole Init() and Close() and compares the log of runtime calls as one text, so a
// missing, additional or reordered call fails just as a wrong status does. An entry reads
// name(argument)=status, and entries are joined by "; ".
TEST_F(PipelineInitTest, InitOpensEveryComponentInOrderForEachCodecAndMemory) {
    // On Intel's Linux runtime (VA-API) a hardware session gets the VA display in every
    // memory, the Direct3D memory types being VA surfaces; a Direct3D runtime gets the
    // device of the memory type. A software session takes no device.
    constexpr MsrtPlatform kVa = MSRT_PLATFORM_VAAPI, kD3D = MSRT_PLATFORM_DIRECT3D;
    // The first four members choose the situation, and calls is the complete expected log for it,
    // limited to the functions listed in shown.
    struct Case {
        MsrtPlatform platform;
        mfxU32 codec;
        MemoryType memory;
        bool hardware;
        const char* calls;
    };
    // The arguments follow from the row. MFXVideoENCODE_QueryIOSurf gets 0x1 for video memory and
    // 0x2 for system memory. MFXVideoENCODE_Init gets the codec's four characters with the first
    // in the lowest byte: 0x20435641 is 41 56 43 20 from the low end, "AVC ", and 0x43564548 is
    // "HEVC". SetFrameAllocator appears only for video memory.
    const Case cases[] = {
        {kVa, MFX_CODEC_AVC, MEMORY_D3D11, true,
         "MFXInitEx(0x304)=-3; MFXInitEx(0x2)=0; MFXVideoCORE_SetHandle(0x4)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; "
         "MFXVideoENCODE_QueryIOSurf(0x1)=0; MFXVideoENCODE_Init(0x20435641)=0"},
        {kVa, MFX_CODEC_HEVC, MEMORY_D3D11, true,
         "MFXInitEx(0x304)=-3; MFXInitEx(0x2)=0; MFXVideoCORE_SetHandle(0x4)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; "
         "MFXVideoENCODE_QueryIOSurf(0x1)=0; MFXVideoENCODE_Init(0x43564548)=0"},
        {kVa, MFX_CODEC_AVC, MEMORY_D3D9, true,
         "MFXInitEx(0x4)=0; MFXVideoCORE_SetHandle(0x4)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; "
         "MFXVideoENCODE_QueryIOSurf(0x1)=0; MFXVideoENCODE_Init(0x20435641)=0"},
        {kVa, MFX_CODEC_HEVC, MEMORY_SYSTEM, true,
         "MFXInitEx(0x4)=0; MFXVideoCORE_SetHandle(0x4)=0; MFXVideoENCODE_QueryIOSurf(0x2)=0; "
         "MFXVideoENCODE_Init(0x43564548)=0"},
        {kVa, MFX_CODEC_AVC, MEMORY_D3D11, false,
         "MFXInitEx(0x1)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; MFXVideoENCODE_QueryIOSurf(0x1)=0; "
         "MFXVideoENCODE_Init(0x20435641)=0"},
        {kD3D, MFX_CODEC_AVC, MEMORY_D3D11, true,
         "MFXInitEx(0x304)=0; MFXVideoCORE_SetHandle(0x3)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; "
         "MFXVideoENCODE_QueryIOSurf(0x1)=0; MFXVideoENCODE_Init(0x20435641)=0"},
        {kD3D, MFX_CODEC_HEVC, MEMORY_D3D11, true,
         "MFXInitEx(0x304)=0; MFXVideoCORE_SetHandle(0x3)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; "
         "MFXVideoENCODE_QueryIOSurf(0x1)=0; MFXVideoENCODE_Init(0x43564548)=0"},
        {kD3D, MFX_CODEC_AVC, MEMORY_D3D9, true,
         "MFXInitEx(0x4)=0; MFXVideoCORE_SetHandle(0x1)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; "
         "MFXVideoENCODE_QueryIOSurf(0x1)=0; MFXVideoENCODE_Init(0x20435641)=0"},
        {kD3D, MFX_CODEC_HEVC, MEMORY_D3D9, true,
         "MFXInitEx(0x4)=0; MFXVideoCORE_SetHandle(0x1)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; "
         "MFXVideoENCODE_QueryIOSurf(0x1)=0; MFXVideoENCODE_Init(0x43564548)=0"},
        {kD3D, MFX_CODEC_AVC, MEMORY_SYSTEM, true,
         "MFXInitEx(0x4)=0; MFXVideoENCODE_QueryIOSurf(0x2)=0; MFXVideoENCODE_Init(0x20435641)=0"},
        {kD3D, MFX_CODEC_HEVC, MEMORY_SYSTEM, true,
         "MFXInitEx(0x4)=0; MFXVideoENCODE_QueryIOSurf(0x2)=0; MFXVideoENCODE_Init(0x43564548)=0"},
        // A software session takes no device, but still the allocator of video memory.
        {kD3D, MFX_CODEC_AVC, MEMORY_D3D11, false,
         "MFXInitEx(0x1)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0; MFXVideoENCODE_QueryIOSurf(0x1)=0; "
         "MFXVideoENCODE_Init(0x20435641)=0"},
        {kD3D, MFX_CODEC_AVC, MEMORY_SYSTEM, false,
         "MFXInitEx(0x1)=0; MFXVideoENCODE_QueryIOSurf(0x2)=0; MFXVideoENCODE_Init(0x20435641)=0"},
    };
    // MFXClose is not in this list, so the close between a refused session and the second request
    // does not show: the first row goes straight from MFXInitEx(0x304)=-3 to MFXInitEx(0x2)=0. The
    // next test looks at those closes.
    const std::vector<MsrtCall> shown = {MSRT_INIT_EX, MSRT_CORE_SET_HANDLE, MSRT_CORE_SET_FRAME_ALLOCATOR,
                                         MSRT_ENCODE_QUERY_IOSURF, MSRT_ENCODE_INIT};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.platform == kVa ? "VA-API, " : "Direct3D, ") << std::hex << c.codec
                                        << std::dec << ", " << MemoryName(c.memory)
                                        << (c.hardware ? ", hardware" : ", software"));
        // The log and counters start anew for each row, which lets the checks below compare with
        // absolute numbers such as one encoder. The platform is chosen after the reset so that the
        // reset cannot undo the choice.
        msrt_reset();
        msrt_set_platform(c.platform);
        // The new pipeline is constructed before the old one is destroyed, as the assignment
        // evaluates its right side first. The old one was closed at the end of the previous row,
        // so its destructor has nothing left to release.
        pipeline_ = std::make_unique<TestPipeline>();
        PipelineParams params;
        FrontEndRecord(params, c.codec, 1920, 1080, c.memory);
        params.useHardwareLibrary = c.hardware;
        ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE) << std::string(ErrorTextStream::Text().begin(), ErrorTextStream::Text().end());
        EXPECT_EQ(CallText(shown), c.calls);
        EXPECT_EQ(version_.Major, 2);
        EXPECT_EQ(version_.Minor, 7);
        EXPECT_EQ(ErrorTextStream::Text(), L"");

        // What the session holds: the encoder, device handle and allocator of the memory.
        const bool device = c.memory != MEMORY_SYSTEM || (c.platform == kVa && c.hardware);
        EXPECT_EQ(msrt_counters().encoders, 1);
        // The condition groups as (device && c.hardware) ? 1 : 0. With Direct3D 11 memory in
        // software, device is true and m_hwdev exists, yet the session got no handle, so 0 is
        // expected. With system memory, a hardware session has a device on VA-API but none on
        // Direct3D.
        EXPECT_EQ(msrt_counters().deviceHandles, device && c.hardware ? 1 : 0);
        EXPECT_NE(pipeline_->GetFirstEncoder(), nullptr);
        EXPECT_EQ(pipeline_->m_hwdev != nullptr, device);
        EXPECT_EQ(pipeline_->m_pAllocatorParams != nullptr, c.memory != MEMORY_SYSTEM);
        EXPECT_EQ(pipeline_->m_pmfxVPP, nullptr);
        // Four surfaces match the AsyncDepth of 4 that the encoder is given. A runtime that
        // suggests fewer makes Init() fail, as the "too few surfaces" row further down shows.
        const mfxU16 surfaces = pipeline_->m_EncoderAllocResponse.NumFrameActual;
        EXPECT_EQ(surfaces, 4);
        for (mfxU16 i = 0; i < surfaces; ++i) {
            const mfxFrameSurface1& surface = pipeline_->m_pEncSurfaces[i];
            EXPECT_EQ(surface.Info.Width, 1920);
            // Surface sizes are rounded up to a multiple of 16: 1080 is 67.5 times 16 and becomes
            // 68 * 16 = 1088, while 1920 is 120 * 16 and stays.
            EXPECT_EQ(surface.Info.Height, 1088);
            if (c.memory == MEMORY_SYSTEM) {
                EXPECT_NE(surface.Data.Y, nullptr) << "system-memory surfaces stay locked";
                // The pitch is in bytes, and the NV12 luma plane has one byte per pixel, so it
                // equals the width of 1920 with no padding at the end of a row.
                EXPECT_EQ(surface.Data.Pitch, 1920);
            } else {
                // A surface in video memory is known by the allocator's memory id alone. Surface i
                // must carry id i of the allocation response, and its Y pointer stays null as long
                // as nobody has locked it.
                EXPECT_EQ(surface.Data.MemId, pipeline_->m_EncoderAllocResponse.mids[i]);
                EXPECT_EQ(surface.Data.Y, nullptr);
            }
        }
        // Four tasks with buffers of the aligned picture, four bytes per pixel.
        for (int i = 0; i < 4; ++i) {
            sTask* task = nullptr;
            ASSERT_EQ(pipeline_->m_TaskPool.GetFreeTask(&task), MFX_ERR_NONE);
            // For this picture that is 1920 * 1088 * 4 = 8,355,840 bytes. The aligned height
            // counts, not the 1080 lines of the record.
            EXPECT_EQ(task->bitstream.MaxLength, 1920u * 1088u * 4u);
            // A non-null sync point is what marks a task as busy. Without it the pool would have
            // no reason to hand out a different task on the next turn, and the request for a fifth
            // could not fail. The value is made up, and this test does not wait on it.
            task->encodeSyncPoint = reinterpret_cast<mfxSyncPoint>(uintptr_t{1});  // taken
        }
        // With all four tasks marked as taken, the pool must refuse and not grow or hand out a
        // busy task.
        sTask* fifth = nullptr;
        EXPECT_EQ(pipeline_->m_TaskPool.GetFreeTask(&fifth), MFX_ERR_NOT_FOUND);
        // The pool is closed ahead of the pipeline because its tasks still carry the made-up sync
        // points, which belong to no real operation of the session.
        pipeline_->m_TaskPool.Close();

        pipeline_->Close();
        EXPECT_EQ(pipeline_->GetFirstEncoder(), nullptr);
        ExpectNothingHeld();
        pipeline_->Close();  // twice is harmless
        ExpectNothingHeld();
    }
}

// Init() asks for a session twice at most: first for the implementation that suits the memory,
// then for plain hardware. A warning on the first request counts like a refusal. Only the status
// of the second request decides the result, and a failed first request alone leaves nothing in the
// error text.
TEST_F(PipelineInitTest, RefusedOrWarnedSessionIsAskedForThePlainHardware) {
    constexpr MsrtPlatform kVa = MSRT_PLATFORM_VAAPI, kD3D = MSRT_PLATFORM_DIRECT3D;
    // The member first is the implementation value of the first request, which firstStatus is
    // attached to. secondStatus belongs to the plain hardware request, and result is what Init()
    // returns in the end.
    struct Case {
        MsrtPlatform platform;
        MemoryType memory;
        mfxIMPL first;
        mfxStatus firstStatus, secondStatus, result;
        const char* calls;
    };
    // The numbers in the texts are the statuses of the row: -3 is MFX_ERR_UNSUPPORTED, -17 is
    // MFX_ERR_DEVICE_FAILED and 4 is MFX_WRN_PARTIAL_ACCELERATION. The warning row is the only one
    // where MFXClose answers 0, because a warning comes with an opened session that has to be
    // closed before the next request.
    const Case cases[] = {
        // Intel's Linux runtime refuses the session through Direct3D 11 by itself; the
        // dispatcher closes "no session" (MFXClose answers -6).
        {kVa, MEMORY_D3D11, 0x304, MFX_ERR_NONE, MFX_ERR_NONE, MFX_ERR_NONE,
         "MFXInitEx(0x304)=-3; MFXClose=-6; MFXInitEx(0x2)=0"},
        {kVa, MEMORY_D3D9, 0x4, MFX_ERR_DEVICE_FAILED, MFX_ERR_NONE, MFX_ERR_NONE,
         "MFXInitEx(0x4)=-17; MFXClose=-6; MFXInitEx(0x2)=0"},
        {kVa, MEMORY_SYSTEM, 0x4, MFX_ERR_UNSUPPORTED, MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED,
         "MFXInitEx(0x4)=-3; MFXClose=-6; MFXInitEx(0x2)=-17; MFXClose=-6"},
        {kD3D, MEMORY_D3D11, 0x304, MFX_ERR_UNSUPPORTED, MFX_ERR_NONE, MFX_ERR_NONE,
         "MFXInitEx(0x304)=-3; MFXClose=-6; MFXInitEx(0x2)=0"},
        // The dispatcher closes the session of a warning itself.
        {kD3D, MEMORY_D3D11, 0x304, MFX_WRN_PARTIAL_ACCELERATION, MFX_ERR_NONE, MFX_ERR_NONE,
         "MFXInitEx(0x304)=4; MFXClose=0; MFXInitEx(0x2)=0"},
        {kD3D, MEMORY_D3D9, 0x4, MFX_ERR_DEVICE_FAILED, MFX_ERR_NONE, MFX_ERR_NONE,
         "MFXInitEx(0x4)=-17; MFXClose=-6; MFXInitEx(0x2)=0"},
        {kD3D, MEMORY_SYSTEM, 0x4, MFX_ERR_UNSUPPORTED, MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED,
         "MFXInitEx(0x4)=-3; MFXClose=-6; MFXInitEx(0x2)=-17; MFXClose=-6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.platform == kVa ? "VA-API, " : "Direct3D, ") << MemoryName(c.memory)
                                        << ", first answer " << c.firstStatus);
        msrt_reset();
        msrt_set_platform(c.platform);
        ErrorTextStream::Empty();
        pipeline_ = std::make_unique<TestPipeline>();
        // The statuses are tied to the implementation asked for and not to the order of the calls.
        // In the first row the status set is MFX_ERR_NONE and the answer is still -3, since the
        // Linux runtime refuses 0x304 without any help from the test.
        msrt_set_init_status(c.first, c.firstStatus);
        msrt_set_init_status(MFX_IMPL_HARDWARE, c.secondStatus);
        PipelineParams params;
        FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, c.memory);
        EXPECT_EQ(pipeline_->Init(&params, nullptr, &version_), c.result);
        EXPECT_EQ(CallText({MSRT_INIT_EX, MSRT_CLOSE}), c.calls);
        // Errors are negative and warnings positive, so this expects a line only when both
        // requests failed. A session won at the second try must leave the text empty.
        EXPECT_EQ(ErrorTextStream::Text(),
                  c.result < 0 ? Line(c.result, "CEncodingPipeline::Init", "m_mfxSession.InitEx failed") : L"");
        // Close() runs after failed rows too: an Init() that stopped halfway must still be
        // closable and leave nothing behind.
        pipeline_->Close();
        ExpectNothingHeld();
    }
}

// A failing step adds a line, and then each caller up to Init() adds its own with the same status,
// so the text reads from the innermost function outwards. Every row makes one step fail and
// expects its status, its chain of lines, and a Close() that releases whatever had been opened
// before that step.
TEST_F(PipelineInitTest, FailureAtEachStepGivesItsStatusAndLinesInChainOrder) {
    const std::string init = "CEncodingPipeline::Init", alloc = "CEncodingPipeline::CreateAllocator",
                      device = "CEncodingPipeline::CreateHWDevice", frames = "CEncodingPipeline::AllocFrames",
                      reset = "CEncodingPipeline::ResetMFXComponents";
    // The arrange function plants the fault, and lines lists the expected chain, innermost first.
    // direct3d comes last and has a default, so the many Direct3D rows can leave it out and only
    // the Linux rows write false.
    struct Case {
        const char* what;
        MemoryType memory;
        std::function<void()> arrange;
        mfxStatus status;
        std::vector<std::pair<std::string, std::string>> lines;  // function, message
        bool direct3d = true;  // on a Direct3D runtime; else on Intel's Linux runtime
    };
    // The status comes from the failing step and is not the same for related faults: a failed
    // Direct3DCreate9Ex ends as MFX_ERR_DEVICE_FAILED, but a failed CreateDeviceEx as
    // MFX_ERR_NULL_PTR. In the row "too few surfaces" a suggestion of 3 is below the AsyncDepth of
    // 4. The row "encoder close" shows that ResetMFXComponents closes the encoder before it
    // initialises it.
    const std::vector<Case> cases = {
        // On Intel's Linux runtime: the VA device, its display, its surfaces.
        {"no render node", MEMORY_D3D11, [] { drmnode_set_nodes(""); },
         MFX_ERR_DEVICE_FAILED,
         {{"CVAAPIDevice::Init", "no Intel render node for adapter 0 in /dev/dri/renderD128 to renderD191"},
          {device, "m_hwdev->Init failed"},
          {alloc, "CreateHWDevice failed"},
          {init, "CreateAllocator failed"}},
         false},
        {"display refused", MEMORY_SYSTEM, [] { msrt_set_handle_status(MFX_HANDLE_VA_DISPLAY, MFX_ERR_DEVICE_FAILED); },
         MFX_ERR_DEVICE_FAILED, {{alloc, "m_mfxSession.SetHandle failed"}, {init, "CreateAllocator failed"}}, false},
        // The runtime's refusals as each runtime answers them: libmfx-gen's (the stand-in at
        // 2.7), then libmfxhw64's (at 1.35).
        {"encoder without an entry point", MEMORY_SYSTEM, [] { vad_set_encode_entrypoint(0); },
         MFX_ERR_UNSUPPORTED,
         {{frames, "GetFirstEncoder failed"}, {reset, "AllocFrames failed"}, {init, "ResetMFXComponents failed"}}, false},
        {"encoder's surfaces", MEMORY_SYSTEM, [] { vad_fail(VAD_CREATE_SURFACES2, 1, 1, VA_STATUS_ERROR_ALLOCATION_FAILED); },
         MFX_ERR_MEMORY_ALLOC, {{reset, "m_pmfxENC->Init failed"}, {init, "ResetMFXComponents failed"}}, false},
        {"encoder without an entry point, libmfxhw64",
         MEMORY_SYSTEM,
         [] {
             // The version decides the status of the same fault: without an entry point the
             // runtime at 2.7 answers MFX_ERR_UNSUPPORTED, at 1.35 MFX_ERR_INVALID_VIDEO_PARAM.
             // The chain of lines is the same for both.
             msrt_set_version(1, 35);
             vad_set_encode_entrypoint(0);
         },
         MFX_ERR_INVALID_VIDEO_PARAM,
         {{frames, "GetFirstEncoder failed"}, {reset, "AllocFrames failed"}, {init, "ResetMFXComponents failed"}}, false},
        {"encoder's surfaces, libmfxhw64",
         MEMORY_SYSTEM,
         [] {
             // Here too only the status changes with the version: MFX_ERR_MEMORY_ALLOC at 2.7 and
             // MFX_ERR_DEVICE_FAILED at 1.35 for the same failed surface creation.
             msrt_set_version(1, 35);
             vad_fail(VAD_CREATE_SURFACES2, 1, 1, VA_STATUS_ERROR_ALLOCATION_FAILED);
         },
         MFX_ERR_DEVICE_FAILED, {{reset, "m_pmfxENC->Init failed"}, {init, "ResetMFXComponents failed"}}, false},
        {"Direct3D 11 device", MEMORY_D3D11, [] { D3DStandIn::FailCall(D3DStandIn::Call::D3D11CreateDevice, 1); },
         MFX_ERR_DEVICE_FAILED, {{device, "m_hwdev->Init failed"}, {alloc, "CreateHWDevice failed"}, {init, "CreateAllocator failed"}}},
        {"adapter of the session", MEMORY_D3D11, [] { msrt_set_any_adapter(1); },
         MFX_ERR_DEVICE_FAILED, {{device, "m_hwdev->Init failed"}, {alloc, "CreateHWDevice failed"}, {init, "CreateAllocator failed"}}},
        {"Direct3D 9", MEMORY_D3D9, [] { D3DStandIn::FailCall(D3DStandIn::Call::Direct3DCreate9Ex, 1); },
         MFX_ERR_DEVICE_FAILED, {{device, "m_hwdev->Init failed"}, {alloc, "CreateHWDevice failed"}, {init, "CreateAllocator failed"}}},
        {"Direct3D 9 device", MEMORY_D3D9, [] { D3DStandIn::FailCall(D3DStandIn::Call::CreateDeviceEx, 1); },
         MFX_ERR_NULL_PTR, {{device, "m_hwdev->Init failed"}, {alloc, "CreateHWDevice failed"}, {init, "CreateAllocator failed"}}},
        {"handle refused", MEMORY_D3D11, [] { msrt_set_handle_status(MFX_HANDLE_D3D11_DEVICE, MFX_ERR_UNSUPPORTED); },
         MFX_ERR_UNSUPPORTED, {{alloc, "m_mfxSession.SetHandle failed"}, {init, "CreateAllocator failed"}}},
        {"device manager refused", MEMORY_D3D9, [] { msrt_fail(MSRT_CORE_SET_HANDLE, 1, 1, MFX_ERR_UNDEFINED_BEHAVIOR); },
         MFX_ERR_UNDEFINED_BEHAVIOR, {{alloc, "m_mfxSession.SetHandle failed"}, {init, "CreateAllocator failed"}}},
        {"allocator refused", MEMORY_D3D11, [] { msrt_fail(MSRT_CORE_SET_FRAME_ALLOCATOR, 1, 1, MFX_ERR_INVALID_HANDLE); },
         MFX_ERR_INVALID_HANDLE, {{alloc, "m_mfxSession.SetFrameAllocator failed"}, {init, "CreateAllocator failed"}}},
        {"surface request", MEMORY_D3D11, [] { msrt_fail(MSRT_ENCODE_QUERY_IOSURF, 1, 1, MFX_ERR_INVALID_VIDEO_PARAM); },
         MFX_ERR_INVALID_VIDEO_PARAM,
         {{frames, "GetFirstEncoder failed"}, {reset, "AllocFrames failed"}, {init, "ResetMFXComponents failed"}}},
        // Fewer surfaces than frames in flight.
        {"too few surfaces", MEMORY_SYSTEM, [] { msrt_set_surface_suggestion(3); },
         MFX_ERR_MEMORY_ALLOC,
         {{frames, "true==encRequest.NumFrameSuggested < m_EncoderParams.AsyncDepth error"},
          {reset, "AllocFrames failed"},
          {init, "ResetMFXComponents failed"}}},
        {"textures", MEMORY_D3D11, [] { D3DStandIn::FailCall(D3DStandIn::Call::CreateTexture2D, 2, E_OUTOFMEMORY); },
         MFX_ERR_MEMORY_ALLOC,
         {{frames, "m_pMFXAllocator->Alloc failed"}, {reset, "AllocFrames failed"}, {init, "ResetMFXComponents failed"}}},
        {"Direct3D 9 surfaces", MEMORY_D3D9, [] { D3DStandIn::FailCall(D3DStandIn::Call::CreateSurface, 3); },
         MFX_ERR_MEMORY_ALLOC,
         {{frames, "m_pMFXAllocator->Alloc failed"}, {reset, "AllocFrames failed"}, {init, "ResetMFXComponents failed"}}},
        {"encoder", MEMORY_D3D11, [] { msrt_fail(MSRT_ENCODE_INIT, 1, 1, MFX_ERR_INVALID_VIDEO_PARAM); },
         MFX_ERR_INVALID_VIDEO_PARAM, {{reset, "m_pmfxENC->Init failed"}, {init, "ResetMFXComponents failed"}}},
        // The dispatcher asks the version once when the session opens; the second
        // question is the pipeline's.
        {"version", MEMORY_SYSTEM, [] { msrt_fail(MSRT_QUERY_VERSION, 2, 1, MFX_ERR_UNKNOWN); },
         MFX_ERR_UNKNOWN, {{init, "MFXQueryVersion failed"}}},
        {"encoder close", MEMORY_SYSTEM, [] { msrt_fail(MSRT_ENCODE_CLOSE, 1, 1, MFX_ERR_DEVICE_FAILED); },
         MFX_ERR_DEVICE_FAILED, {{reset, "m_pmfxENC->Close failed"}, {init, "ResetMFXComponents failed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        vad_reset();
        drmnode_reset();
        // Rows that skip this call run on the platform that msrt_reset() leaves, which the table
        // takes to be Intel's Linux runtime. The call has to come after that reset.
        if (c.direct3d) UseDirect3D();
        D3DStandIn::Reset();
        pipeline_ = std::make_unique<TestPipeline>();  // empties the error text
        // The fault is planted last, after all the resets, which would otherwise clear it, and
        // right before the Init() that has to run into it.
        c.arrange();
        PipelineParams params;
        FrontEndRecord(params, MFX_CODEC_AVC, 1280, 720, c.memory);
        EXPECT_EQ(pipeline_->Init(&params, nullptr, &version_), c.status);
        // Every line of a chain carries the row's one status, so the text can be put together from
        // function and message alone. Comparing the whole text also catches lines that are added
        // or repeated.
        std::wstring expected;
        for (const auto& [function, message] : c.lines) expected += Line(c.status, function, message);
        EXPECT_EQ(ErrorTextStream::Text(), expected);
        pipeline_->Close();
        ExpectNothingHeld();
        pipeline_->Close();
        ExpectNothingHeld();
    }
}

// The null record is refused with a line of its own, and no session is opened. Close() on a
// pipeline that never got further must work as well.
TEST_F(PipelineInitTest, NullRecordIsRefused) {
    EXPECT_EQ(pipeline_->Init(nullptr, nullptr, &version_), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::Init", "pParams pointer is NULL"));
    pipeline_->Close();
    ExpectNothingHeld();
}

// Both globals are given wrong values first, so that the values found afterwards can only come
// from the constructor. The fixture's own pipeline_ was constructed before these lines ran and
// would prove nothing, hence the local one.
TEST_F(PipelineInitTest, ConstructionEmptiesTheErrorTextAndSetsTheTraceLevel) {
    ErrorTextStream::Append(L"left by an earlier pipeline");
    g_TraceLevel = MSDK_TRACE_LEVEL_DEBUG;
    TestPipeline pipeline;
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    EXPECT_EQ(g_TraceLevel.load(), MSDK_TRACE_LEVEL_ERROR);
    // The six extension buffers carry their headers.
    EXPECT_EQ(pipeline.m_VppDoNotUse.Header.BufferId, static_cast<mfxU32>(MFX_EXTBUFF_VPP_DONOTUSE));
    // On a 64-bit build the size adds up to 24: 8 bytes of header, 4 for NumAlg, 4 of padding and
    // 8 for the AlgList pointer. On a build with 4-byte pointers the structure would be smaller.
    EXPECT_EQ(pipeline.m_VppDoNotUse.Header.BufferSz, 24u);
}

// Each row lowers the runtime's version and asks for one feature that it lacks. Init() must refuse
// before it sets up the allocator, tell the user on the console, leave a line in the error text
// and still report the version it found.
TEST_F(PipelineInitTest, ApiFeaturesTheRuntimeLacksAreRefusedOnTheConsoleAndInTheErrorText) {
    struct Case {
        mfxU16 minor;
        std::function<void(PipelineParams&)> ask;
        const wchar_t* text;
        const char* feature;
    };
    // The version in the message is the one the runtime has, not the one the feature needs, so it
    // repeats the row's minor number: 2 gives "1.2 API version".
    const Case cases[] = {
        {2, [](PipelineParams& p) { p.mvcFlags = PipelineParams::kMvcEnabled; },
         L"error: MVC is not supported in the 1.2 API version\n", "MSDK_FEATURE_MVC"},
        {3, [](PipelineParams& p) { p.mvcFlags = PipelineParams::kMvcViewOutput; },
         L"error: MVC Viewoutput is not supported in the 1.3 API version\n", "MSDK_FEATURE_MVC_VIEWOUTPUT"},
        {5, [](PipelineParams& p) { p.codecId = MFX_MAKEFOURCC('J', 'P', 'E', 'G'); },
         L"error: Jpeg is not supported in the 1.5 API version\n", "MSDK_FEATURE_JPEG_ENCODE"},
        {6, [](PipelineParams& p) { p.rateControlMethod = MFX_RATECONTROL_LA; },
         L"error: Look ahead is not supported in the 1.6 API version\n", "MSDK_FEATURE_LOOK_AHEAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "1." << c.minor);
        msrt_reset();
        msrt_set_version(1, c.minor);
        // The console text is compared as a whole, so the message of the previous row has to go
        // first.
        console_.clear();
        pipeline_ = std::make_unique<TestPipeline>();
        PipelineParams params;
        FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, MEMORY_D3D11);
        // The change is made on top of an otherwise plain record, after FrontEndRecord() has
        // filled it, so a refusal can only come from this one option.
        c.ask(params);
        EXPECT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_UNSUPPORTED);
        EXPECT_EQ(console_, c.text);
        // A report built from the error text names the refusal.
        EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::Init",
                                                std::string("IsApiFeatureSupported(") + c.feature + ") failed"));
        // The version is written although Init() fails, so a caller can report which runtime was
        // too old. Every row has a different minor number, so a value left from the row before
        // would not pass.
        EXPECT_EQ(version_.Minor, c.minor);
        EXPECT_EQ(msrt_call_count(MSRT_CORE_SET_HANDLE), 0) << "refused before the allocator";
        pipeline_->Close();
        ExpectNothingHeld();
    }
}

// One pipeline goes through several Init() and Close() rounds under different runtime versions.
// The record is both input and output here: when Init() picks the default plug-in it stores the
// UID in params.plugin, and when it picks none the UID must stay kNone.
TEST_F(PipelineInitTest, HevcGetsTheDefaultPluginWrittenBackWhenTheRuntimeOffersPlugins) {
    // 1.35 (Intel's libmfxhw64): the hardware HEVC encoder's UID goes into the record and
    // is loaded.
    msrt_set_version(1, 35);
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_HEVC, 1280, 720, MEMORY_D3D11);
    ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    // The UID is a plain array of 16 bytes, so it is compared with memcmp over its full length.
    EXPECT_EQ(std::memcmp(params.plugin.uid.Data, KnownPluginUids::kHevcEncodeHardware.Data, 16), 0);
    EXPECT_NE(pipeline_->m_pEncoderPlugin, nullptr);
    pipeline_->Close();
    EXPECT_EQ(pipeline_->m_pEncoderPlugin, nullptr);
    // The same record asks for the same plug-in directly.
    ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    // The record now holds the UID written by the first round, so this Init() starts from a named
    // plug-in instead of an empty one. The retry must load a plug-in again and not trip over its
    // own earlier choice.
    EXPECT_NE(pipeline_->m_pEncoderPlugin, nullptr);
    pipeline_->Close();

    // H.264 needs none.
    PipelineParams avc;
    FrontEndRecord(avc, MFX_CODEC_AVC, 1280, 720, MEMORY_D3D11);
    ASSERT_EQ(pipeline_->Init(&avc, nullptr, &version_), MFX_ERR_NONE);
    EXPECT_EQ(std::memcmp(avc.plugin.uid.Data, KnownPluginUids::kNone.Data, 16), 0);
    EXPECT_EQ(pipeline_->m_pEncoderPlugin, nullptr);
    pipeline_->Close();

    // 1.7 offers no plug-ins (they need 1.8): nothing is loaded or written back.
    msrt_set_version(1, 7);
    // A fresh record is needed for each version, because params already carries a UID and would no
    // longer show whether Init() wrote one.
    PipelineParams old;
    FrontEndRecord(old, MFX_CODEC_HEVC, 1280, 720, MEMORY_D3D11);
    ASSERT_EQ(pipeline_->Init(&old, nullptr, &version_), MFX_ERR_NONE);
    EXPECT_EQ(std::memcmp(old.plugin.uid.Data, KnownPluginUids::kNone.Data, 16), 0);
    EXPECT_EQ(pipeline_->m_pEncoderPlugin, nullptr);
    pipeline_->Close();

    // 2.7 (libmfx-gen, API 2): the encoders are built in, there is no plug-in step.
    msrt_set_version(2, 7);
    PipelineParams current;
    FrontEndRecord(current, MFX_CODEC_HEVC, 1280, 720, MEMORY_D3D11);
    ASSERT_EQ(pipeline_->Init(&current, nullptr, &version_), MFX_ERR_NONE);
    EXPECT_EQ(std::memcmp(current.plugin.uid.Data, KnownPluginUids::kNone.Data, 16), 0);
    EXPECT_EQ(pipeline_->m_pEncoderPlugin, nullptr);
    EXPECT_EQ(msrt_encode_record(msrt_encode_record_count() - 1)->par.mfx.CodecId, static_cast<mfxU32>(MFX_CODEC_HEVC));
    pipeline_->Close();
    ExpectNothingHeld();
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

TEST_F(PipelineInitTest, DefaultPluginThatCannotBeLoadedIsReported) {
    // A software session of a 1.x runtime asks for the software HEVC encoder, which the
    // dispatcher does not load.
    msrt_set_version(1, 35);
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_HEVC, 1280, 720, MEMORY_SYSTEM);
    // This switch makes the default the software encoder's UID, while the hardware session in the
    // test above gets the hardware one.
    params.useHardwareLibrary = false;
    EXPECT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_UNSUPPORTED);
    // The UID is written into the record before the load is tried, so it is there even though
    // Init() fails. A caller that uses the same record again asks for this plug-in by name.
    EXPECT_EQ(std::memcmp(params.plugin.uid.Data, KnownPluginUids::kHevcEncodeSoftware.Data, 16), 0);
    EXPECT_EQ(console_, L"Default plugin cannot be loaded (possibly you have to define plugin explicitly)\n");
    const std::wstring text = ErrorTextStream::Text();
    // The loader's own status, -9, appears only in this line. Init() itself answers
    // MFX_ERR_UNSUPPORTED, so the text is the place to look for the actual cause.
    EXPECT_NE(text.find(L" [ERROR] Failed to load plugin from GUID, sts=-9"), std::wstring::npos) << text;
    // The loader's line has a blank before [ERROR], so the search for a line break followed
    // directly by [ERROR] skips it and finds the line of Init(). Comparing everything from there
    // to the end shows that nothing follows. If the mark were not found, substr() would throw and
    // the test would fail.
    EXPECT_EQ(text.substr(text.find(L"\n[ERROR]")),
              Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::Init", "LoadPlugin failed"));
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineInitTest, PluginFromAPathIsLoadedIntoTheSession) {
    msrt_set_version(1, 35);  // plug-ins are for runtimes of API 1.x
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_HEVC, 1280, 720, MEMORY_SYSTEM);
    params.plugin.loadType = PluginParams::kLoadByPath;
    // The bytes run from 0xA0 to 0xAF, a made-up UID that differs from the known ones used in the
    // tests above.
    for (int i = 0; i < 16; ++i) params.plugin.uid.Data[i] = static_cast<mfxU8>(0xA0 + i);
    // At most size - 1 characters are copied, and strncpy() adds no terminator when the path fills
    // that space, so the last byte of the array must already be zero.
    std::strncpy(params.plugin.path, MSRT_TEST_PLUGIN_PATH, sizeof(params.plugin.path) - 1);
    ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    EXPECT_EQ(msrt_counters().plugins, 1);
    pipeline_->Close();
    EXPECT_EQ(msrt_counters().plugins, 0);

    // A missing file fails the load.
    std::strncpy(params.plugin.path, "/nonexistent/plugin.so", sizeof(params.plugin.path) - 1);
    // The shorter path has replaced the earlier one completely, because strncpy() fills the rest
    // of the given length with zeros. The same pipeline and record are used again, so only the
    // path differs from the Init() that worked.
    EXPECT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_UNSUPPORTED);
    const std::wstring text = ErrorTextStream::Text();
    EXPECT_EQ(text.substr(text.find(L"\n[ERROR]")),
              Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::Init", "LoadPlugin failed"));
    // The console hint about the default plug-in is not given here, since the caller named the
    // plug-in himself. The failure shows in the error text only.
    EXPECT_EQ(console_, L"");
    pipeline_->Close();
    ExpectNothingHeld();
}

// With the global-header flag set, Init() asks the encoder for its parameter sets and stores them
// in the context's extradata, SPS first and PPS directly after it: 20 + 5 = 25 bytes here. FFmpeg
// expects zeroed padding behind the data, which extradata_size does not count.
TEST_F(PipelineInitTest, ParameterSetsFillTheExtradataWithPadding) {
    const uint8_t sps[20] = {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8_t pps[5] = {0, 0, 0, 1, 0x68};
    msrt_set_parameter_sets(sps, sizeof(sps), pps, sizeof(pps));
    std::vector<uint8_t> expected(sps, sps + 20);
    expected.insert(expected.end(), pps, pps + 5);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        mfxStatus status;
    };
    const Case cases[] = {
        {"plain", [] {}, MFX_ERR_NONE},
        // A warning still carries the parameter sets, and is passed on.
        {"warning", [] { msrt_warn(MSRT_ENCODE_GET_VIDEO_PARAM, 1, 1, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM); },
         MFX_WRN_INCOMPATIBLE_VIDEO_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        // The parameter sets are given again in every round because the reset comes first. The
        // fault or warning of the row is arranged after that.
        msrt_set_parameter_sets(sps, sizeof(sps), pps, sizeof(pps));
        c.arrange();
        AVCodecContext* context = GlobalHeaderContext();
        // Extradata already there is replaced.
        context->extradata = static_cast<uint8_t*>(av_mallocz(7 + AV_INPUT_BUFFER_PADDING_SIZE));
        // The 7 old bytes come from FFmpeg's allocator because the extradata belongs to the
        // context and is released with FFmpeg's functions. A final size of 25, and not 7 + 25 =
        // 32, shows that the old data was replaced and not extended.
        context->extradata_size = 7;
        PipelineParams params;
        FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, MEMORY_D3D11);
        // The warning row expects Init() to return the positive status, with the extradata
        // complete and the error text empty. A caller must therefore not take every status other
        // than MFX_ERR_NONE for a failure.
        EXPECT_EQ(pipeline_->Init(&params, context, &version_), c.status);
        ASSERT_EQ(context->extradata_size, 25);
        EXPECT_EQ(std::vector<uint8_t>(context->extradata, context->extradata + 25), expected);
        // This reads past extradata_size on purpose, into the padding from byte 25 up to byte 89
        // when the padding is 64 bytes. An allocation without padding would make this an
        // out-of-bounds read.
        EXPECT_EQ(std::vector<uint8_t>(context->extradata + 25, context->extradata + 25 + AV_INPUT_BUFFER_PADDING_SIZE),
                  std::vector<uint8_t>(AV_INPUT_BUFFER_PADDING_SIZE, 0));
        EXPECT_EQ(ErrorTextStream::Text(), L"");
        pipeline_->Close();
        // The context is freed in each round, together with its extradata, because the next
        // GlobalHeaderContext() overwrites context_.
        avcodec_free_context(&context_);
    }
    EXPECT_EQ(AV_INPUT_BUFFER_PADDING_SIZE, 64);

    // Without the global-header flag, or without a context, nothing is asked or written.
    msrt_reset();
    // This context is made by hand, as GlobalHeaderContext() would set the flag. TearDown() frees
    // it through context_.
    context_ = avcodec_alloc_context3(nullptr);
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, MEMORY_D3D11);
    EXPECT_EQ(pipeline_->Init(&params, context_, &version_), MFX_ERR_NONE);
    EXPECT_EQ(context_->extradata, nullptr);
    pipeline_->Close();
    EXPECT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    pipeline_->Close();
    // There was no reset between the two Inits above, so a count of 0 covers both the context
    // without the flag and the missing context.
    EXPECT_EQ(msrt_call_count(MSRT_ENCODE_GET_VIDEO_PARAM), 0);
    ExpectNothingHeld();
}

// The sizes are chosen so that the first question fails for lack of room. Init() has to ask again
// with larger buffers and then store 300 + 140 = 440 bytes.
TEST_F(PipelineInitTest, ParameterSetsLargerThanTheFirstBuffersAreAskedForAgain) {
    std::vector<uint8_t> sps(300), pps(140);
    // The SPS counts upwards and starts over at index 256, and the PPS counts down from 255 to
    // 116. Swapped, shifted or cut-off parameter sets would therefore differ from what is
    // expected.
    for (size_t i = 0; i < sps.size(); ++i) sps[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < pps.size(); ++i) pps[i] = static_cast<uint8_t>(255 - i);
    msrt_set_parameter_sets(sps.data(), 300, pps.data(), 140);
    AVCodecContext* context = GlobalHeaderContext();
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, MEMORY_SYSTEM);
    ASSERT_EQ(pipeline_->Init(&params, context, &version_), MFX_ERR_NONE);
    EXPECT_EQ(CallText({MSRT_ENCODE_GET_VIDEO_PARAM}), "MFXVideoENCODE_GetVideoParam=-5; MFXVideoENCODE_GetVideoParam=0");
    ASSERT_EQ(context->extradata_size, 440);
    EXPECT_EQ(std::vector<uint8_t>(context->extradata, context->extradata + 300), sps);
    EXPECT_EQ(std::vector<uint8_t>(context->extradata + 300, context->extradata + 440), pps);
    pipeline_->Close();

    // A failure of the question ends Init with its lines, with nothing written.
    avcodec_free_context(&context_);
    // The new context has no extradata, so the null pointer checked after the failed Init() shows
    // that nothing was written, not even in part.
    context = GlobalHeaderContext();
    // Calls are counted from the start of the test, as there was no reset. The first Init() used
    // up two, the refused question and the repeated one, so the third is the first question of the
    // second Init().
    msrt_fail(MSRT_ENCODE_GET_VIDEO_PARAM, 3, 1, MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(pipeline_->Init(&params, context, &version_), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(context->extradata, nullptr);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::StoreSequenceHeaders",
                   "MFXVideoENCODE_GetVideoParam failed") +
                  Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::Init", "StoreSequenceHeaders failed"));
    pipeline_->Close();
    ExpectNothingHeld();
}

// Every field that Init() derives from the record is read back from what the encoder received, for
// three memory types and six pictures. One pipeline serves all 18 rounds, so a value left over
// from an earlier round, such as an HEVC buffer, would show in the next.
TEST_F(PipelineInitTest, EncoderReceivesTheRecordsParameters) {
    // alignedHeight is the expected FrameInfo.Height. hevcBuffer says whether an mfxExtHEVCParam
    // is expected, which is the case for HEVC pictures whose real size differs from the aligned
    // one.
    struct Case {
        const char* what;
        mfxU32 codec;
        mfxU16 width, height, picStruct;
        mfxU16 alignedHeight;
        bool hevcBuffer;
    };
    // 1080 lines become 1088 in both picture structures, since 1088 is a multiple of 16 and of 32.
    // 720 is 45 * 16 and needs no alignment, so HEVC 720p goes without the additional buffer. The
    // odd size gives 766 to 768, and 1366 to 1376.
    const Case cases[] = {
        {"H.264 1080p", MFX_CODEC_AVC, 1920, 1080, MFX_PICSTRUCT_PROGRESSIVE, 1088, false},
        {"HEVC 1080p", MFX_CODEC_HEVC, 1920, 1080, MFX_PICSTRUCT_PROGRESSIVE, 1088, true},
        {"HEVC 720p", MFX_CODEC_HEVC, 1280, 720, MFX_PICSTRUCT_PROGRESSIVE, 720, false},
        {"H.264 interlaced 1080", MFX_CODEC_AVC, 1920, 1080, MFX_PICSTRUCT_FIELD_TFF, 1088, false},
        {"HEVC interlaced 1080", MFX_CODEC_HEVC, 1920, 1080, MFX_PICSTRUCT_FIELD_TFF, 1088, true},
        {"H.264 odd size", MFX_CODEC_AVC, 1366, 766, MFX_PICSTRUCT_PROGRESSIVE, 768, false},
    };
    for (MemoryType memory : {MEMORY_D3D11, MEMORY_D3D9, MEMORY_SYSTEM}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << MemoryName(memory));
            msrt_reset();
            PipelineParams params;
            FrontEndRecord(params, c.codec, c.width, c.height, memory);
            params.picStruct = c.picStruct;
            ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
            ASSERT_EQ(msrt_encode_record_count(), 1);
            const mfxVideoParam& par = msrt_encode_record(0)->par;
            EXPECT_EQ(par.mfx.CodecId, c.codec);
            EXPECT_EQ(par.mfx.TargetUsage, 4);
            EXPECT_EQ(par.mfx.RateControlMethod, MFX_RATECONTROL_CQP);
            EXPECT_EQ(par.mfx.QPI, 18);
            EXPECT_EQ(par.mfx.QPP, 23);
            EXPECT_EQ(par.mfx.QPB, 30);
            EXPECT_EQ(par.mfx.BufferSizeInKB, 0);
            EXPECT_EQ(par.mfx.GopPicSize, 60);
            EXPECT_EQ(par.mfx.GopRefDist, 1);
            EXPECT_EQ(par.mfx.CodecProfile, 0);
            EXPECT_EQ(par.mfx.LowPower, 0);
            EXPECT_EQ(par.mfx.FrameInfo.FourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
            EXPECT_EQ(par.mfx.FrameInfo.ChromaFormat, MFX_CHROMAFORMAT_YUV420);
            EXPECT_EQ(par.mfx.FrameInfo.PicStruct, c.picStruct);
            EXPECT_EQ(par.mfx.FrameInfo.FrameRateExtN, 30u);
            EXPECT_EQ(par.mfx.FrameInfo.FrameRateExtD, 1u);
            // This rounds up to the next multiple of 16: 1366 + 15 = 1381, and clearing the low
            // four bits leaves 1376. A width that is already a multiple, such as 1280, stays as it
            // is. The crop fields below keep the real size.
            EXPECT_EQ(par.mfx.FrameInfo.Width, (c.width + 15) & ~15);
            EXPECT_EQ(par.mfx.FrameInfo.Height, c.alignedHeight);
            EXPECT_EQ(par.mfx.FrameInfo.CropX, 0);
            EXPECT_EQ(par.mfx.FrameInfo.CropY, 0);
            EXPECT_EQ(par.mfx.FrameInfo.CropW, c.width);
            EXPECT_EQ(par.mfx.FrameInfo.CropH, c.height);
            EXPECT_EQ(par.IOPattern, memory == MEMORY_SYSTEM ? MFX_IOPATTERN_IN_SYSTEM_MEMORY
                                                             : MFX_IOPATTERN_IN_VIDEO_MEMORY);
            EXPECT_EQ(par.AsyncDepth, 4);
            if (c.hevcBuffer) {
                ASSERT_EQ(par.NumExtParam, 1);
                ASSERT_EQ(par.ExtParam[0]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_HEVC_PARAM));
                const auto* hevc = reinterpret_cast<const mfxExtHEVCParam*>(par.ExtParam[0]);
                // The buffer tells the encoder the real picture size, 1920 by 1080, while
                // FrameInfo holds the aligned 1088 lines.
                EXPECT_EQ(hevc->PicWidthInLumaSamples, c.width);
                EXPECT_EQ(hevc->PicHeightInLumaSamples, c.height);
            } else {
                EXPECT_EQ(par.NumExtParam, 0);
            }
            // The VPP description is filled too: 0x11 or 0x22, the four filters off.
            EXPECT_EQ(pipeline_->m_VppParams.IOPattern, memory == MEMORY_SYSTEM ? 0x22 : 0x11);
            EXPECT_EQ(pipeline_->m_VppParams.vpp.In.FourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
            EXPECT_EQ(pipeline_->m_VppParams.vpp.Out.CropH, c.height);
            ASSERT_EQ(pipeline_->m_VppParams.NumExtParam, 1);
            // The list is checked for null with ASSERT before its entries are read, so a missing
            // list ends the test instead of crashing it.
            ASSERT_NE(pipeline_->m_VppDoNotUse.AlgList, nullptr);
            EXPECT_EQ(pipeline_->m_VppDoNotUse.NumAlg, 4u);
            EXPECT_EQ(pipeline_->m_VppDoNotUse.AlgList[0], static_cast<mfxU32>(MFX_MAKEFOURCC('D', 'N', 'I', 'S')));
            EXPECT_EQ(pipeline_->m_VppDoNotUse.AlgList[1], static_cast<mfxU32>(MFX_MAKEFOURCC('S', 'C', 'L', 'Y')));
            EXPECT_EQ(pipeline_->m_VppDoNotUse.AlgList[2], static_cast<mfxU32>(MFX_MAKEFOURCC('D', 'E', 'T', ' ')));
            EXPECT_EQ(pipeline_->m_VppDoNotUse.AlgList[3], static_cast<mfxU32>(MFX_MAKEFOURCC('P', 'A', 'M', 'P')));
            pipeline_->Close();
            // The filter list belongs to one Init() and Close() round: Close() must release it and
            // clear the pointer, and the next round builds it anew.
            EXPECT_EQ(pipeline_->m_VppDoNotUse.AlgList, nullptr);
            ExpectNothingHeld();
        }
    }
}

// The lists of extension buffers must start empty at each Init(). If Close() or Init() failed to
// clear them, the second round would pass six buffers instead of three, with each one named twice.
TEST_F(PipelineInitTest, SecondInitAfterCloseNamesEachBufferOnce) {
    // The front end's retry: the same pipeline and record, Direct3D 9 after Direct3D 11.
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_HEVC, 1920, 1080, MEMORY_D3D11);
    // This record calls for three buffers: the look-ahead depth brings in coding option 2, the GPB
    // switch coding option 3, and the 1080 lines of an HEVC picture the HEVC parameters. The loop
    // below expects them in this order.
    params.lookAheadDepth = 20;  // a coding-option buffer as well
    params.gpbSwitch = MFX_CODINGOPTION_OFF;
    ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    pipeline_->Close();
    params.memoryType = MEMORY_D3D9;
    ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    ASSERT_EQ(msrt_encode_record_count(), 2);
    for (int i = 0; i < 2; ++i) {
        const mfxVideoParam& par = msrt_encode_record(i)->par;
        ASSERT_EQ(par.NumExtParam, 3) << "Init " << i;
        EXPECT_EQ(par.ExtParam[0]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_CODING_OPTION2));
        EXPECT_EQ(reinterpret_cast<const mfxExtCodingOption2*>(par.ExtParam[0])->LookAheadDepth, 20);
        EXPECT_EQ(par.ExtParam[1]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_CODING_OPTION3));
        EXPECT_EQ(reinterpret_cast<const mfxExtCodingOption3*>(par.ExtParam[1])->GPB, MFX_CODINGOPTION_OFF);
        EXPECT_EQ(par.ExtParam[2]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_HEVC_PARAM));
    }
    EXPECT_EQ(msrt_encode_record(1)->par.IOPattern, MFX_IOPATTERN_IN_VIDEO_MEMORY);
    EXPECT_EQ(pipeline_->m_VppParams.NumExtParam, 1);
    pipeline_->Close();
    ExpectNothingHeld();
}

// Options that the ordinary records leave alone are set here in four parts: a bit-rate method, MVC
// with two views, MVC with one view, and JPEG. The first three go through a full Init(), and the
// JPEG part stops at the filled parameters.
TEST_F(PipelineInitTest, RateControlMvcLowPowerAndJpegOptions) {
    msrt_set_version(1, 35);  // MVC is for runtimes of API 1.x
    // Bit-rate methods set the bit-rate fields, which share the QPs' storage.
    PipelineParams vbr;
    FrontEndRecord(vbr, MFX_CODEC_AVC, 1280, 720, MEMORY_SYSTEM);
    vbr.rateControlMethod = MFX_RATECONTROL_VBR;
    vbr.bitRate = 4000;
    vbr.maxKbps = 6000;
    vbr.initialDelayInKB = 100;
    vbr.bufferSizeInKB = 500;
    vbr.lowPower = true;
    vbr.numSlices = 2;
    vbr.gopOptFlags = PipelineParams::kGopClosed;
    vbr.idrInterval = 1;
    // 29.97 has to become the exact broadcast fraction 30000/1001, and not a rounded one such as
    // 2997/100.
    vbr.frameRate = 29.97;
    ASSERT_EQ(pipeline_->Init(&vbr, nullptr, &version_), MFX_ERR_NONE);
    const mfxInfoMFX& mfx = msrt_encode_record(0)->par.mfx;
    // Since the bit-rate fields lie in the same storage as the QPs, a pipeline that also wrote the
    // QP values would overwrite these numbers, and the checks would fail.
    EXPECT_EQ(mfx.TargetKbps, 4000);
    EXPECT_EQ(mfx.MaxKbps, 6000);
    EXPECT_EQ(mfx.InitialDelayInKB, 100);
    EXPECT_EQ(mfx.BufferSizeInKB, 500);
    EXPECT_EQ(mfx.LowPower, MFX_CODINGOPTION_ON);
    EXPECT_EQ(mfx.NumSlice, 2);
    EXPECT_EQ(mfx.GopOptFlag, MFX_GOP_CLOSED);
    EXPECT_EQ(mfx.IdrInterval, 1);
    EXPECT_EQ(mfx.FrameInfo.FrameRateExtN, 30000u);
    EXPECT_EQ(mfx.FrameInfo.FrameRateExtD, 1001u);
    pipeline_->Close();

    // MVC with view output: the stereo profile, the sequence description of two views,
    // then the coding option with its view output.
    msrt_reset();
    msrt_set_version(1, 35);
    PipelineParams mvc;
    FrontEndRecord(mvc, MFX_CODEC_AVC, 1280, 720, MEMORY_SYSTEM);
    mvc.mvcFlags = PipelineParams::kMvcEnabled | PipelineParams::kMvcViewOutput;
    // The number of views is a setting of the pipeline and not of the record, and it has to be set
    // before Init(), which builds the sequence description from it.
    pipeline_->SetNumberOfViews(2);
    ASSERT_EQ(pipeline_->Init(&mvc, nullptr, &version_), MFX_ERR_NONE);
    const mfxVideoParam& par = msrt_encode_record(0)->par;
    EXPECT_EQ(par.mfx.CodecProfile, MFX_PROFILE_AVC_STEREO_HIGH);
    ASSERT_EQ(par.NumExtParam, 2);
    ASSERT_EQ(par.ExtParam[0]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_MVC_SEQ_DESC));
    const auto* desc = reinterpret_cast<const mfxExtMVCSeqDesc*>(par.ExtParam[0]);
    // View 0 is the base view and refers to no other. View 1 depends on it, with one reference to
    // view 0 both for anchor and for non-anchor pictures. The single operation point covers both
    // views, so a decoder that picks it outputs the pair.
    ASSERT_EQ(desc->NumView, 2u);
    EXPECT_EQ(desc->View[0].ViewId, 0);
    EXPECT_EQ(desc->View[0].NumAnchorRefsL0, 0);
    EXPECT_EQ(desc->View[1].ViewId, 1);
    EXPECT_EQ(desc->View[1].NumAnchorRefsL0, 1);
    EXPECT_EQ(desc->View[1].AnchorRefL0[0], 0);
    EXPECT_EQ(desc->View[1].NumNonAnchorRefsL0, 1);
    EXPECT_EQ(desc->View[1].NonAnchorRefL0[0], 0);
    ASSERT_EQ(desc->NumViewId, 2u);
    EXPECT_EQ(desc->ViewId[1], 1);
    ASSERT_EQ(desc->NumOP, 1u);
    EXPECT_EQ(desc->OP[0].NumViews, 2);
    EXPECT_EQ(desc->OP[0].NumTargetViews, 2);
    EXPECT_EQ(desc->OP[0].TargetViewId[1], 1);
    EXPECT_EQ(par.ExtParam[1]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_CODING_OPTION));
    EXPECT_EQ(reinterpret_cast<const mfxExtCodingOption*>(par.ExtParam[1])->ViewOutput, MFX_CODINGOPTION_ON);
    // Without MVC the VPP parameters carry one extension buffer, the list of filters not to use;
    // with MVC a second is expected.
    EXPECT_EQ(pipeline_->m_VppParams.NumExtParam, 2);
    pipeline_->Close();

    // A single view has no second view to make dependent.
    msrt_reset();
    msrt_set_version(1, 35);
    pipeline_->SetNumberOfViews(1);
    // The view output is dropped and the view count is back to 1 on the same pipeline, so the
    // description must be built anew and not keep the two views of the round before.
    mvc.mvcFlags = PipelineParams::kMvcEnabled;
    ASSERT_EQ(pipeline_->Init(&mvc, nullptr, &version_), MFX_ERR_NONE);
    const auto* single = reinterpret_cast<const mfxExtMVCSeqDesc*>(msrt_encode_record(0)->par.ExtParam[0]);
    EXPECT_EQ(single->NumView, 1u);
    EXPECT_EQ(single->View[0].NumAnchorRefsL0, 0);
    pipeline_->Close();

    // JPEG: the encode options give way to the JPEG ones (the stand-in encodes only
    // H.264 and HEVC, so the parameters are looked at before its Init).
    TestPipeline jpeg;
    // Only InitMfxEncParams() is called on this pipeline, so no session is opened and there is
    // nothing to close.
    PipelineParams record;
    FrontEndRecord(record, MFX_MAKEFOURCC('J', 'P', 'E', 'G'), 640, 480, MEMORY_SYSTEM);
    record.jpegQuality = 85;
    ASSERT_EQ(jpeg.InitMfxEncParams(&record), MFX_ERR_NONE);
    EXPECT_EQ(jpeg.m_EncoderParams.mfx.Interleaved, 1);
    EXPECT_EQ(jpeg.m_EncoderParams.mfx.Quality, 85);
    EXPECT_EQ(jpeg.m_EncoderParams.mfx.RestartInterval, 0);
    // In mfxInfoMFX the JPEG fields occupy the same storage as the ordinary encoding options.
    // Options such as the rate control method, if they had been written too, would show up as
    // non-zero values in reserved5.
    for (mfxU16 reserved : jpeg.m_EncoderParams.mfx.reserved5) EXPECT_EQ(reserved, 0);
    ExpectNothingHeld();
}

// Partial acceleration at the encoder's Init means that it works, only slower, so the pipeline's
// Init() turns it into MFX_ERR_NONE. The warning about parameter sets is handled differently and
// passed on to the caller.
TEST_F(PipelineInitTest, PartialAccelerationIsAWarningOnTheConsoleOnly) {
    msrt_warn(MSRT_ENCODE_INIT, 1, 1, MFX_WRN_PARTIAL_ACCELERATION);
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, MEMORY_D3D11);
    EXPECT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    EXPECT_EQ(console_, L"WARNING: partial acceleration\n");
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    pipeline_->Close();
    ExpectNothingHeld();
}

// The number of surfaces is the larger of what the encoder suggests and what the memory buffer
// needs. AllocFrames() and DeleteFrames() are called directly here, on the session that Init() has
// left open.
TEST_F(PipelineInitTest, SurfaceCountFollowsTheMemoryBufferAndTheEncodersRequest) {
    PipelineParams params;
    FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, MEMORY_SYSTEM);
    msrt_set_surface_suggestion(6);
    ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
    EXPECT_EQ(pipeline_->m_EncoderAllocResponse.NumFrameActual, 6);

    // A memory buffer of 10 frames raises a suggestion of 6 to 10 surfaces.
    pipeline_->DeleteFrames();
    // The old surfaces were freed just before, as AllocFrames() is about to put new ones in their
    // place. The suggestion of 6 still stands, so the expected result is max(6, 10) = 10.
    pipeline_->m_nMemBufFrames = 10;
    ASSERT_EQ(pipeline_->AllocFrames(), MFX_ERR_NONE);
    EXPECT_EQ(pipeline_->m_EncoderAllocResponse.NumFrameActual, 10);
    // In system memory every surface is locked right after the allocation, so each of the ten must
    // have a luma pointer, not just the first six.
    for (int i = 0; i < 10; ++i) EXPECT_NE(pipeline_->m_pEncSurfaces[i].Data.Y, nullptr);
    pipeline_->m_nMemBufFrames = 0;

    // Freeing without a VPP stage frees only the encoder's surfaces, silently.
    pipeline_->DeleteFrames();
    EXPECT_EQ(pipeline_->m_pEncSurfaces, nullptr);
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineInitTest, ResetDeviceOfEachMemory) {
    // This pipeline has never run Init(), so the call also shows that it counts as using system
    // memory until a record says otherwise.
    EXPECT_EQ(pipeline_->ResetDevice(), MFX_ERR_NONE) << "system memory has no device to reset";
    for (MemoryType memory : {MEMORY_D3D9, MEMORY_D3D11}) {
        SCOPED_TRACE(MemoryName(memory));
        PipelineParams params;
        FrontEndRecord(params, MFX_CODEC_AVC, 640, 480, memory);
        ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
        EXPECT_EQ(pipeline_->ResetDevice(), MFX_ERR_NONE);
        pipeline_->Close();
        // Without a device the reset is refused.
        ErrorTextStream::Empty();
        // Close() drops the device but the pipeline still remembers that it used video memory,
        // otherwise this would succeed as in the first line of the test. The returned status and
        // the logged one differ: the caller gets MFX_ERR_NOT_INITIALIZED, while the line names
        // MFX_ERR_NULL_PTR.
        EXPECT_EQ(pipeline_->ResetDevice(), MFX_ERR_NOT_INITIALIZED);
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::ResetDevice", "m_hwdev pointer is NULL"));
    }
    ExpectNothingHeld();
}
