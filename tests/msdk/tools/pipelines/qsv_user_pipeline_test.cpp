// The rotation pipeline: raw NV12 files made by the ffmpeg command, turned by the
// rotation plug-in "sample_rotate_plugin.dll" (loaded by its bare name from the
// stand-in runtime's directory) and encoded through the installed dispatcher and the
// stand-in runtime into elementary streams. Pattern mode compares the submitted
// pictures exactly with what ffmpeg's hflip,vflip makes of the input; real mode
// decodes the streams. Also the plug-in's refusals, the surface pools, the memory
// buffer, the cut between passes, failures in the loop and a device reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "support/QsvFileModeTest.h"
#include "msdk/tools/pipelines/CUserPipeline.h"

using qsvtest::ChecksumsOf;
using qsvtest::FileModeTest;
using qsvtest::IsIdr;
using qsvtest::Line;
using qsvtest::Narrow;
using qsvtest::PatternFrames;
using qsvtest::Yuv420pChecksums;

namespace {

class UserPipelineUnderTest : public CUserPipeline {
public:
    using CUserPipeline::m_bCutOnLoop;
    using CUserPipeline::m_EncoderAllocResponse;
    using CUserPipeline::m_fFreeSurfaceWaitSec;
    using CUserPipeline::m_nFramesLoaded;
    using CUserPipeline::m_PluginAllocResponse;
    using CUserPipeline::m_PluginModule;
    using CUserPipeline::m_PluginVideoParams;
    using CUserPipeline::m_pPluginSurfaces;
    using CUserPipeline::m_pusrPlugin;
    using CUserPipeline::m_RotateParams;
};

class UserPipelineTest : public FileModeTest {
protected:
    void TearDown() override {
        user_.reset();
        EXPECT_EQ(msrt_plugin_references(), 0) << "the plug-in kept a reference";
        FileModeTest::TearDown();
    }

    // An NV12 input of ffmpeg's test pattern, and the checksums of its frames turned by
    // 180 degrees (ffmpeg's hflip,vflip, as planar 4:2:0 in `turned`).
    std::string TurnedInput(const std::string& leaf, int width, int height, int frames, std::vector<uint32_t>* sums,
                            std::string* turned = nullptr) {
        const std::string input = Input(leaf, width, height, frames, "nv12");
        const std::string reference = Path(leaf + ".turned.yuv");
        EXPECT_TRUE(testsupport::ConvertRawVideo(input, "nv12", width, height, reference, "yuv420p", "hflip,vflip"));
        *sums = Yuv420pChecksums(reference, width, height);
        if (turned != nullptr) *turned = reference;
        return input;
    }

    // A record as the command line fills it for "h264 -angle 180 -nv12".
    PipelineParams& Rotation(mfxU16 width, mfxU16 height, MemoryType memory, const std::string& input,
                             const std::vector<std::string>& outputs) {
        PipelineParams& p = Record(width, height, memory, MFX_FOURCC_NV12, {input}, outputs);
        p.rotationAngle = 180;
        std::wcscpy(p.rotationPluginPath, L"sample_rotate_plugin.dll");
        return p;
    }

    mfxStatus StartUser() {
        user_ = std::make_unique<UserPipelineUnderTest>();
        return user_->Init(params_.get());
    }

    std::unique_ptr<UserPipelineUnderTest> user_;
};

TEST_F(UserPipelineTest, EveryFrameIsEncodedTurnedInEachMemory) {
    std::vector<uint32_t> sums;
    const std::string input = TurnedInput("in.nv12", 176, 144, 30, &sums);
    for (MemoryType memory : {MEMORY_SYSTEM, MEMORY_D3D11, MEMORY_D3D9}) {
        SCOPED_TRACE(qsvtest::MemoryName(memory));
        msrt_reset();
        // A loaded device on the way, and a warning that comes with its task done.
        msrt_fail(MSRT_USER_PROCESS_FRAME_ASYNC, 3, 2, MFX_WRN_DEVICE_BUSY);
        msrt_warn(MSRT_USER_PROCESS_FRAME_ASYNC, 7, 1, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM);
        const std::string output = Path(std::string("turned-") + qsvtest::MemoryName(memory) + ".h264");
        Rotation(176, 144, memory, input, {output});
        ASSERT_EQ(StartUser(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());

        // The plug-in's parameters: NV12 at the source size, video memory in and out
        // where the surfaces are Direct3D ones; the angle block.
        const mfxVideoParam& par = user_->m_PluginVideoParams;
        EXPECT_EQ(par.IOPattern, memory == MEMORY_SYSTEM ? 0 : 0x11);
        EXPECT_EQ(par.AsyncDepth, 4);
        for (const mfxFrameInfo* info : {&par.vpp.In, &par.vpp.Out}) {
            EXPECT_EQ(info->FourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
            EXPECT_EQ(info->Width, 176);
            EXPECT_EQ(info->CropW, 176);
            EXPECT_EQ(info->Height, 144);
            EXPECT_EQ(info->CropH, 144);
        }
        EXPECT_EQ(user_->m_RotateParams.Angle, 180);
        // A plug-in surface per task; the encoder's four, one more, and one per plug-in
        // surface.
        EXPECT_EQ(user_->m_PluginAllocResponse.NumFrameActual, 4);
        EXPECT_EQ(user_->m_EncoderAllocResponse.NumFrameActual, 4 - 4 + 1 + 4);
        EXPECT_EQ(Notes(), "PluginInit=0\nGetPluginParam=0");

        console_.clear();
        user_->PrintInfo();
        EXPECT_EQ(console_.rfind(L"\nPipeline with rotation plugin\nNOTE: Some of command line options may have been "
                                 L"ignored as non-supported for this pipeline. For details see readme-encode.rtf.\n\n"
                                 L"Encoding Sample Version 1.0.0.0\n\nInput file format\tNV12\nOutput video\t\tAVC \n"
                                 L"Source picture:\n\tResolution\t176x144\n\tCrop X,Y,W,H\t0,0,176,144\n",
                                 0),
                  0u)
            << Narrow(console_);

        ASSERT_EQ(user_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_EQ(msrt_call_count(MSRT_USER_PROCESS_FRAME_ASYNC), 30 + 2);
        user_->Close();

        // Each picture reached the encoder turned, in order.
        const std::vector<MsrtPatternFrame> frames = PatternFrames(output);
        EXPECT_EQ(ChecksumsOf(frames), sums);
        for (const MsrtPatternFrame& frame : frames) {
            EXPECT_EQ(frame.width, 176);
            EXPECT_EQ(frame.height, 144);
        }
        // Registered once the encoder runs, unregistered while the session is open. The
        // Linux runtime refuses the session through Direct3D 11 (which the dispatcher
        // closes), and the plain hardware one is asked for.
        const std::string refused =
            memory == MEMORY_D3D11 ? "MFXInitEx(0x302)=-3; MFXClose=-6; MFXInitEx(0x2)=0; " : "MFXInitEx(0x2)=0; ";
        EXPECT_EQ(CallText({MSRT_INIT_EX, MSRT_ENCODE_INIT, MSRT_USER_REGISTER, MSRT_USER_UNREGISTER, MSRT_CLOSE}),
                  refused +
                      "MFXVideoENCODE_Init(0x20435641)=0; MFXVideoUSER_Register=0; MFXVideoUSER_Unregister=0; "
                      "MFXClose=0");
        EXPECT_EQ(user_->m_pusrPlugin, nullptr);
        EXPECT_EQ(user_->m_PluginModule, nullptr);
    }
}

TEST_F(UserPipelineTest, RealStreamsDecodeToTheTurnedPictures) {
    struct Case {
        mfxU32 codec;
        MemoryType memory;
        int width, height;
    };
    const Case cases[] = {
        {MFX_CODEC_AVC, MEMORY_SYSTEM, 176, 144},
        {MFX_CODEC_AVC, MEMORY_D3D11, 352, 288},
        {MFX_CODEC_AVC, MEMORY_D3D9, 176, 144},
        {MFX_CODEC_HEVC, MEMORY_SYSTEM, 352, 288},
    };
    constexpr int kFrames = 30;
    av_log_set_level(AV_LOG_ERROR);  // the codecs' settings lines
    for (const Case& c : cases) {
        const std::string name = std::string(c.codec == MFX_CODEC_AVC ? "h264-" : "h265-") +
                                 qsvtest::MemoryName(c.memory) + "-" + std::to_string(c.width);
        SCOPED_TRACE(name);
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        std::vector<uint32_t> sums;
        std::string turned;
        const std::string input = TurnedInput(name + ".nv12", c.width, c.height, kFrames, &sums, &turned);
        const std::string output = Path(name + (c.codec == MFX_CODEC_AVC ? ".h264" : ".h265"));
        Rotation(static_cast<mfxU16>(c.width), static_cast<mfxU16>(c.height), c.memory, input, {output}).codecId =
            c.codec;
        ASSERT_EQ(StartUser(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        ASSERT_EQ(user_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        user_->Close();

        testsupport::MediaFile file;
        ASSERT_TRUE(file.Open(output)) << file.Error();
        ASSERT_EQ(file.Streams().size(), 1u);
        EXPECT_EQ(file.Streams()[0].codecId, c.codec == MFX_CODEC_AVC ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        const std::vector<testsupport::Picture> pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames)) << "one picture per input frame";
        const std::vector<uint8_t> expected = testsupport::FileBytes(turned);
        const size_t luma = static_cast<size_t>(c.width) * c.height, chroma = luma / 4;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const testsupport::Picture& picture = pictures[i];
            ASSERT_EQ(picture.width, c.width);
            ASSERT_EQ(picture.height, c.height);
            const uint8_t* frame = expected.data() + i * (luma + 2 * chroma);
            EXPECT_GE(testsupport::Psnr(picture.planes[0].data(), frame, luma), 33.0) << "luma of picture " << i;
            EXPECT_GE(testsupport::Psnr(picture.planes[1].data(), frame + luma, chroma), 33.0) << "U of " << i;
            EXPECT_GE(testsupport::Psnr(picture.planes[2].data(), frame + luma + chroma, chroma), 33.0) << "V of " << i;
        }
    }
    av_log_set_level(AV_LOG_INFO);
}

TEST_F(UserPipelineTest, WithoutThePluginNothingIsOpened) {
    struct Case {
        std::string path;
        const char* missing;
    };
    const Case cases[] = {
        {"no_such_rotate_plugin.dll", "m_PluginModule"},
        {MSRT_TEST_PLUGIN_PATH, "pCreateFunc"},  // a plug-in library of another kind
        {NULL_ROTATE_PLUGIN_PATH, "m_pusrPlugin"},
    };
    const std::string input = Input("in.nv12", 96, 64, 3, "nv12");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        msrt_reset();
        ErrorTextStream::Empty();
        const std::string output = Path("never.h264");
        PipelineParams& p = Rotation(96, 64, MEMORY_SYSTEM, input, {output});
        const std::wstring wide = qsvtest::Wide(c.path);
        std::wcscpy(p.rotationPluginPath, wide.c_str());
        EXPECT_EQ(StartUser(), MFX_ERR_NOT_FOUND);
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(MFX_ERR_NULL_PTR, "CUserPipeline::Init", std::string(c.missing) + " pointer is NULL"));
        EXPECT_FALSE(std::filesystem::exists(output)) << "an output was opened";
        EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0) << "a session was opened";
        // Close and the destructor release what there is, once.
        user_->Close();
        EXPECT_EQ(user_->m_PluginModule, nullptr);
        user_->Close();
    }

    // No record at all.
    ErrorTextStream::Empty();
    UserPipelineUnderTest pipeline;
    EXPECT_EQ(pipeline.Init(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CUserPipeline::Init", "pParams pointer is NULL"));
    EXPECT_EQ(pipeline.InitRotateParam(nullptr), MFX_ERR_NULL_PTR);
}

TEST_F(UserPipelineTest, SurfaceCountsAreTakenWhole) {
    const std::string input = Input("in.nv12", 96, 64, 3, "nv12");
    struct Case {
        const char* name;
        int suggestion;    // surfaces the encoder asks for
        mfxU16 memBuffer;  // frames of the memory buffer
        bool ownLine;      // AllocFrames writes a line of its own
    };
    const Case cases[] = {
        {"fewer surfaces than tasks", 3, 0, false},
        {"more encoder surfaces than a pool holds", 65535, 0, true},
        {"a memory buffer that fills a pool", 4, 65535, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msrt_reset();
        ErrorTextStream::Empty();
        msrt_set_surface_suggestion(c.suggestion);
        Rotation(96, 64, MEMORY_SYSTEM, input, {Path("refused.h264")}).memBufFrames = c.memBuffer;
        EXPECT_EQ(StartUser(), MFX_ERR_MEMORY_ALLOC);
        std::wstring lines = Line(MFX_ERR_MEMORY_ALLOC, "CUserPipeline::ResetMFXComponents", "AllocFrames failed") +
                             Line(MFX_ERR_MEMORY_ALLOC, "CUserPipeline::Init", "ResetMFXComponents failed");
        if (c.ownLine) {
            const mfxU32 surfaces = static_cast<mfxU32>(c.suggestion) - 4 + 1 + std::max<mfxU32>(c.memBuffer, 4);
            lines = Line(MFX_ERR_MEMORY_ALLOC, "CUserPipeline::AllocFrames",
                         "the encoder needs " + std::to_string(surfaces) +
                             " surfaces, more than a pool holds (65535)") +
                    lines;
        }
        EXPECT_EQ(ErrorTextStream::Text(), lines);
        user_.reset();
    }
}

TEST_F(UserPipelineTest, TheMemoryBufferIsTurnedInTurn) {
    std::vector<uint32_t> sums;
    const std::string input = TurnedInput("in.nv12", 96, 64, 5, &sums);
    const std::string output = Path("membuf.h264");
    PipelineParams& p = Rotation(96, 64, MEMORY_D3D9, input, {output});
    p.memBufFrames = 3;
    p.timeoutSec = 1;
    p.noCut = true;
    p.gopPicSize = 0;
    ASSERT_EQ(StartUser(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    // The plug-in's pool holds a frame per task, the encoder's its four, one more and
    // one per plug-in surface.
    EXPECT_EQ(user_->m_PluginAllocResponse.NumFrameActual, 4);
    EXPECT_EQ(user_->m_EncoderAllocResponse.NumFrameActual, 4 - 4 + 1 + 4);
    EXPECT_FALSE(user_->m_bCutOnLoop);
    ASSERT_EQ(user_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    const mfxU32 loaded = user_->m_nFramesLoaded - 1;  // the last end of the buffer counts
    user_->Close();

    const std::vector<MsrtPatternFrame> frames = PatternFrames(output);
    ASSERT_EQ(frames.size(), loaded);
    EXPECT_GE(loaded, 6u);
    EXPECT_EQ(loaded % 3, 0u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].checksum, sums[i % 3]) << i;
        EXPECT_EQ(IsIdr(frames[i]), i == 0) << "uncut passes follow each other in one stream, frame " << i;
    }
}

TEST_F(UserPipelineTest, ATimeoutCutsTheOutputAtEveryPass) {
    std::vector<uint32_t> sums;
    const std::string input = TurnedInput("in.nv12", 96, 64, 3, &sums);
    // Without output names the passes are cut all the same (the writers have nothing to
    // reset); with one, the file starts again at every pass with an IDR frame.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "to a file" : "without output");
        msrt_reset();
        const std::string output = Path(named ? "cut.h264" : "none.h264");
        PipelineParams& p = Rotation(96, 64, MEMORY_SYSTEM, input, named ? std::vector<std::string>{output}
                                                                          : std::vector<std::string>{});
        p.timeoutSec = 1;
        p.gopPicSize = 0;
        ASSERT_EQ(StartUser(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_TRUE(user_->m_bCutOnLoop);
        ASSERT_EQ(user_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        const mfxU32 loaded = user_->m_nFramesLoaded - 1;
        EXPECT_GE(loaded, 6u);
        user_->Close();
        if (!named) {
            EXPECT_FALSE(std::filesystem::exists(output));
            continue;
        }
        // The frames of the previous pass still in flight at the last cut, then the last
        // pass from an IDR frame on.
        const std::vector<MsrtPatternFrame> frames = PatternFrames(output);
        const std::vector<uint32_t> got = ChecksumsOf(frames);
        ASSERT_GE(frames.size(), 3u);
        ASSERT_LE(frames.size(), 3u + 4u);
        const size_t inFlight = frames.size() - 3;
        EXPECT_EQ(std::vector<uint32_t>(got.begin() + static_cast<long>(inFlight), got.end()), sums);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(IsIdr(frames[i]), got[i] == sums[0]) << i;
    }
}

TEST_F(UserPipelineTest, FailuresInTheLoopEndRunWithTheirStatus) {
    const std::string input = Input("in.nv12", 96, 64, 10, "nv12");
    struct Case {
        const char* name;
        MsrtCall call;
        mfxStatus status;
        mfxStatus returned;
        std::wstring lines;
    };
    // The main loop names the encoder for every failure, its own text as it stands.
    const Case cases[] = {
        {"the encoder asks for more bitstream", MSRT_ENCODE_FRAME_ASYNC, MFX_ERR_MORE_BITSTREAM,
         MFX_ERR_MORE_BITSTREAM,
         Line(MFX_ERR_MORE_BITSTREAM, "CUserPipeline::Run", "m_pmfENC->EncodeFrameAsync failed")},
        {"the plug-in's device is lost", MSRT_USER_PROCESS_FRAME_ASYNC, MFX_ERR_DEVICE_LOST, MFX_ERR_DEVICE_LOST,
         Line(MFX_ERR_DEVICE_LOST, "CUserPipeline::Run", "m_pmfENC->EncodeFrameAsync failed")},
        // A buffer that must grow, whose size cannot be learnt.
        {"a buffer that cannot grow", MSRT_ENCODE_FRAME_ASYNC, MFX_ERR_NOT_ENOUGH_BUFFER, MFX_ERR_NOT_INITIALIZED,
         Line(MFX_ERR_NOT_INITIALIZED, "CEncodingPipeline::AllocateSufficientBuffer", "GetFirstEncoder failed") +
             Line(MFX_ERR_NOT_INITIALIZED, "CUserPipeline::Run", "AllocateSufficientBuffer failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msrt_reset();
        Rotation(96, 64, MEMORY_SYSTEM, input, {Path("failed.h264")});
        ASSERT_EQ(StartUser(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        ErrorTextStream::Empty();
        msrt_fail(c.call, 3, 1, c.status);
        msrt_fail(MSRT_ENCODE_GET_VIDEO_PARAM, 1, 0, MFX_ERR_NOT_INITIALIZED);
        EXPECT_EQ(user_->Run(), c.returned);
        EXPECT_EQ(ErrorTextStream::Text(), c.lines);
        user_.reset();
    }

    // In the drain the encoder's name is spelt out.
    msrt_reset();
    Rotation(96, 64, MEMORY_SYSTEM, input, {Path("drain.h264")});
    ASSERT_EQ(StartUser(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    ErrorTextStream::Empty();
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 11, 1, MFX_ERR_MORE_BITSTREAM);
    EXPECT_EQ(user_->Run(), MFX_ERR_MORE_BITSTREAM);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_MORE_BITSTREAM, "CUserPipeline::Run", "m_pmfxENC->EncodeFrameAsync failed"));

    // Without an encoder there is nothing to run.
    UserPipelineUnderTest idle;
    ErrorTextStream::Empty();
    EXPECT_EQ(idle.Run(), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CUserPipeline::Run", "m_pmfxENC pointer is NULL"));
}

TEST_F(UserPipelineTest, ADeviceResetRebuildsBothPoolsAndTheRunGoesOn) {
    std::vector<uint32_t> sums;
    const std::string input = TurnedInput("in.nv12", 96, 64, 12, &sums);
    const std::string output = Path("recovered.h264");
    Rotation(96, 64, MEMORY_D3D11, input, {output});
    ASSERT_EQ(StartUser(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    const int liveAfterInit = D3DStandIn::LiveObjects();

    // The sixth frame's task finds the device failed; that frame is lost.
    msrt_fail(MSRT_USER_PROCESS_FRAME_ASYNC, 6, 1, MFX_ERR_DEVICE_FAILED);
    ASSERT_EQ(user_->Run(), MFX_ERR_DEVICE_FAILED);
    ASSERT_EQ(user_->ResetDevice(), MFX_ERR_NONE);
    ASSERT_EQ(user_->ResetMFXComponents(params_.get()), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    // New pools in place of the old ones, none left over.
    EXPECT_EQ(D3DStandIn::LiveObjects(), liveAfterInit);
    EXPECT_EQ(user_->m_PluginAllocResponse.NumFrameActual, 4);
    // The plug-in stayed registered with its parameters.
    EXPECT_EQ(msrt_call_count(MSRT_USER_REGISTER), 1);
    EXPECT_EQ(msrt_counters().plugins, 1);
    ASSERT_EQ(user_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    user_->Close();

    // What was written before the failure, then the input from the frame after the
    // lost one on.
    const std::vector<uint32_t> got = ChecksumsOf(PatternFrames(output));
    ASSERT_GE(got.size(), 6u);
    const size_t before = got.size() - 6;
    EXPECT_LE(before, 5u);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + static_cast<long>(before)),
              std::vector<uint32_t>(sums.begin(), sums.begin() + static_cast<long>(before)));
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + static_cast<long>(before), got.end()),
              std::vector<uint32_t>(sums.begin() + 6, sums.end()));
}

}  // namespace
