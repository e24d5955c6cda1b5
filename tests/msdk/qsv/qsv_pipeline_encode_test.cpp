// Frames into the encoding pipeline and packets out of it, through the installed
// dispatcher and the stand-in runtime in pattern mode: the delay of the task ring, the
// drain at the end, the submission loop's answers to each status, the copy into NV12
// surfaces (against a byte-by-byte interleave and libyuv's I420ToNV12) and the growth of
// a task's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <libyuv/convert_from.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "support/QsvRuntimeTest.h"
#include "support/QsvTestSupport.h"
#include "common/MediaPointers.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "platform/Console.h"
#include "platform/D3DStandIn.h"

using qsvtest::FrameChecksum;
using qsvtest::FrontEndRecord;
using qsvtest::Line;
using qsvtest::MakeFrame;
using qsvtest::MemoryName;
using qsvtest::Narrow;
using qsvtest::PatternOf;

namespace {

class TestPipeline : public CEncodingPipeline {
public:
    using CEncodingPipeline::m_bIdrRequested;
    using CEncodingPipeline::m_EncoderAllocResponse;
    using CEncodingPipeline::m_fFreeSurfaceWaitSec;
    using CEncodingPipeline::m_fResubmitWaitSec;
    using CEncodingPipeline::m_pEncSurfaces;
    using CEncodingPipeline::m_TaskPool;
};

// What came out of the pipeline for one frame.
struct Coded {
    uint32_t index;  // display order in the stand-in
    int64_t pts, dts;
    bool key;
    uint16_t frameType;
    uint32_t checksum;
};

Coded CodedOf(const AVPacket* packet) {
    const MsrtPatternFrame frame = PatternOf(packet);
    return {frame.index, packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0, frame.frameType,
            frame.checksum};
}

// An NV12 surface of `width` x `height` at `pitch` in a buffer of 0xEE bytes (luma,
// then half as many chroma rows), with `frame` written into it one byte at a time: the
// picture at the crop (the whole surface without a crop), chroma for the last column
// and row of an odd picture where the surface has room for it.
std::vector<uint8_t> ReferenceSurface(mfxU16 width, mfxU16 height, mfxU16 cropX, mfxU16 cropY, mfxU16 cropW,
                                      mfxU16 cropH, mfxU32 pitch, const AVFrame* frame) {
    const size_t lumaBytes = size_t(pitch) * height;
    std::vector<uint8_t> memory(lumaBytes + size_t(pitch) * (height / 2), 0xEE);
    const bool cropped = cropW != 0 && cropH != 0;
    const int w = cropped ? cropW : width, h = cropped ? cropH : height;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            memory[size_t(cropY + row) * pitch + cropX + x] = frame->data[0][row * frame->linesize[0] + x];
    int pairs = (w + 1) / 2;
    if (cropped && cropX + 2 * pairs > width) pairs = w / 2;
    int rows = (h + 1) / 2;
    if (cropped && cropY / 2 + rows > height / 2) rows = h / 2;
    for (int row = 0; row < rows; ++row)
        for (int i = 0; i < pairs; ++i) {
            uint8_t* uv = memory.data() + lumaBytes + size_t(cropY / 2 + row) * pitch + cropX + 2 * i;
            uv[0] = frame->data[1][row * frame->linesize[1] + i];
            uv[1] = frame->data[2][row * frame->linesize[2] + i];
        }
    return memory;
}

class PipelineEncodeTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        D3DStandIn::Reset();
        liveAtStart_ = D3DStandIn::LiveObjects();
        platform::SetConsoleCapture(&console_);
        packet_.reset(av_packet_alloc());
    }
    void TearDown() override {
        pipeline_.reset();
        packet_.reset();
        platform::SetConsoleCapture(nullptr);
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "Direct3D objects left";
        EXPECT_EQ(D3DStandIn::OpenHandles(), 0) << "device handles left open";
        D3DStandIn::Reset();
        QsvRuntimeTest::TearDown();
    }

    // A new pipeline initialised from a front-end record.
    void Start(MemoryType memory = MEMORY_D3D11, mfxU16 width = 320, mfxU16 height = 240, mfxU16 refDist = 1,
               mfxU32 codec = MFX_CODEC_AVC) {
        pipeline_ = std::make_unique<TestPipeline>();
        PipelineParams params;
        FrontEndRecord(params, codec, width, height, memory);
        params.gopRefDist = refDist;
        width_ = width;
        height_ = height;
        ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    }

    // Submits frame `n` (pts 100 + n); what came out, if anything, goes to `out`.
    mfxStatus Submit(int n, std::vector<Coded>* out = nullptr) {
        FramePtr frame = MakeFrame(width_, height_, 100 + n, n);
        checksums_.push_back(FrameChecksum(frame.get()));
        int got = -1;
        const mfxStatus sts = pipeline_->EncodeFrame(nullptr, packet_.get(), frame.get(), &got);
        EXPECT_TRUE(got == 0 || got == 1);
        if (got == 1 && out != nullptr) out->push_back(CodedOf(packet_.get()));
        av_packet_unref(packet_.get());
        return sts;
    }

    // Flush into a sink that records the packets and takes `accept` of them.
    mfxStatus Flush(std::vector<Coded>* out, int accept = 1 << 30) {
        return pipeline_->Flush(nullptr, [out, accept](AVPacket* packet) {
            out->push_back(CodedOf(packet));
            av_packet_unref(packet);
            return static_cast<int>(out->size()) < accept;
        });
    }

    sTask& Task(int i) {
        struct Pool : CEncTaskPool {
            using CEncTaskPool::m_pTasks;
        };
        return static_cast<Pool&>(static_cast<CEncTaskPool&>(pipeline_->m_TaskPool)).m_pTasks[i];
    }

    void ExpectNothingHeld() {
        const MsrtCounters held = msrt_counters();
        EXPECT_EQ(held.sessions, 0);
        EXPECT_EQ(held.encoders, 0);
        EXPECT_EQ(held.lockedSurfaces, 0);
        EXPECT_EQ(held.deviceHandles, 0);
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_);
    }

    std::unique_ptr<TestPipeline> pipeline_;
    PacketPtr packet_;
    mfxVersion version_{};
    mfxU16 width_ = 0, height_ = 0;
    std::vector<uint32_t> checksums_;
    std::wstring console_;
    int liveAtStart_ = 0;
};

}  // namespace

TEST_F(PipelineEncodeTest, PacketsComeFourFramesLateAndTheDrainDeliversTheRest) {
    for (MemoryType memory : {MEMORY_D3D11, MEMORY_D3D9, MEMORY_SYSTEM}) {
        for (int frames : {0, 1, 4, 5, 10}) {
            SCOPED_TRACE(testing::Message() << MemoryName(memory) << ", " << frames << " frames");
            msrt_reset();
            checksums_.clear();
            Start(memory);
            std::vector<Coded> fed;
            for (int n = 1; n <= frames; ++n) {
                const size_t before = fed.size();
                ASSERT_EQ(Submit(n, &fed), MFX_ERR_NONE);
                // Call n gives the packet of frame n - 4, from the fifth call on.
                ASSERT_EQ(fed.size() - before, n > 4 ? 1u : 0u) << "call " << n;
                if (n > 4) {
                    EXPECT_EQ(fed.back().index, static_cast<uint32_t>(n - 5));
                    EXPECT_EQ(fed.back().pts, 100 + n - 4);
                    EXPECT_EQ(fed.back().dts, 100 + n - 4);
                    EXPECT_EQ(fed.back().checksum, checksums_[size_t(n - 5)]);
                }
            }
            std::vector<Coded> drained;
            EXPECT_EQ(Flush(&drained), MFX_ERR_NONE);
            // The rest in submission order: frames 7 to 10 after 10.
            ASSERT_EQ(drained.size(), static_cast<size_t>(std::min(frames, 4)));
            for (size_t i = 0; i < drained.size(); ++i) {
                const int n = frames - static_cast<int>(drained.size()) + 1 + static_cast<int>(i);
                EXPECT_EQ(drained[i].pts, 100 + n);
                EXPECT_EQ(drained[i].checksum, checksums_[size_t(n - 1)]);
            }
            // The first frame of the file is the IDR frame, and only it within the GOP.
            std::vector<Coded> all = fed;
            all.insert(all.end(), drained.begin(), drained.end());
            for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].key, i == 0) << "packet " << i;
            EXPECT_EQ(msrt_counters().lockedSurfaces, 0) << "every surface let go after the drain";
            EXPECT_EQ(ErrorTextStream::Text(), L"");
            // The first empty submission of a drain without frames says there is nothing more.
            if (frames == 0) {
                EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC}), "MFXVideoENCODE_EncodeFrameAsync=-10");
            }
            pipeline_->Close();
            ExpectNothingHeld();
        }
    }
}

TEST_F(PipelineEncodeTest, AnIdrRequestMakesTheNextFrameAnIdrFrame) {
    Start();
    std::vector<Coded> out;
    ASSERT_EQ(Submit(1, &out), MFX_ERR_NONE);
    ASSERT_EQ(Submit(2, &out), MFX_ERR_NONE);
    pipeline_->m_bIdrRequested = true;
    ASSERT_EQ(Submit(3, &out), MFX_ERR_NONE);
    EXPECT_FALSE(pipeline_->m_bIdrRequested) << "one frame only";
    ASSERT_EQ(Submit(4, &out), MFX_ERR_NONE);
    ASSERT_EQ(Flush(&out), MFX_ERR_NONE);
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].key, i == 0 || i == 2) << "frame " << i + 1;
    EXPECT_EQ(out[2].frameType, MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR);
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, NullFrameSubmitsNothing) {
    Start();
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE);
    int got = -1;
    EXPECT_EQ(pipeline_->EncodeFrame(nullptr, packet_.get(), nullptr, &got), MFX_ERR_NONE);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(pipeline_->EncodeFrame(nullptr, nullptr, nullptr, nullptr), MFX_ERR_NONE);
    EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 4);
    EXPECT_EQ(msrt_call_count(MSRT_CORE_SYNC_OPERATION), 0) << "the tasks are not touched";
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, ARefusingSinkStopsTheDrain) {
    Start();
    for (int n = 1; n <= 6; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE);
    std::vector<Coded> drained;
    EXPECT_EQ(Flush(&drained, 1), MFX_ERR_NONE);
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].pts, 103);
    EXPECT_GT(msrt_counters().lockedSurfaces, 0) << "the tasks not drained stay busy until Close";
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, HeldBFramesDelayThePacketsAndNothingIsLost) {
    // Two B frames between anchors: the encoder holds them, answering "more data"
    // without a sync point, and the task stays free for the next frame.
    Start(MEMORY_D3D11, 320, 240, 3);
    std::vector<Coded> out;
    int firstPacketCall = 0;
    for (int n = 1; n <= 10; ++n) {
        ASSERT_EQ(Submit(n, &out), MFX_ERR_NONE);
        if (!out.empty() && firstPacketCall == 0) firstPacketCall = n;
    }
    EXPECT_EQ(firstPacketCall, 7) << "two more frames of delay than without B frames";
    ASSERT_EQ(Flush(&out), MFX_ERR_NONE);
    ASSERT_EQ(out.size(), 10u);
    std::vector<int> seen(10, 0);
    int64_t lastDts = INT64_MIN;
    for (const Coded& c : out) {
        ASSERT_LT(c.index, 10u);
        ++seen[c.index];
        EXPECT_EQ(c.pts, 101 + static_cast<int64_t>(c.index));
        EXPECT_EQ(c.checksum, checksums_[c.index]);
        EXPECT_LE(c.dts, c.pts);
        EXPECT_GT(c.dts, lastDts) << "decode stamps increase";
        lastDts = c.dts;
    }
    EXPECT_EQ(seen, std::vector<int>(10, 1));
    // Decode order: I0 P3 B1 B2 P6 B4 B5 ...
    EXPECT_EQ(out[1].index, 3u);
    EXPECT_EQ(out[2].index, 1u);
    EXPECT_TRUE(out[2].frameType & MFX_FRAMETYPE_B);
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, WarningsWithoutASyncPointAreResubmitted) {
    struct Case {
        const char* what;
        mfxStatus warning;
        int times;
    };
    const Case cases[] = {
        {"busy device", MFX_WRN_DEVICE_BUSY, 3},
        {"another warning", MFX_WRN_IN_EXECUTION, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        checksums_.clear();
        Start();
        msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 1, c.times, c.warning);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Submit(1), MFX_ERR_NONE);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), c.times + 1);
        if (c.warning == MFX_WRN_DEVICE_BUSY) {
            EXPECT_GE(ms, c.times * 1.0) << "a busy device is given 1 ms each time";
        }
        std::vector<Coded> out;
        ASSERT_EQ(Flush(&out), MFX_ERR_NONE);
        ASSERT_EQ(out.size(), 1u) << "the frame got through";
        EXPECT_EQ(out[0].checksum, checksums_[0]);
        EXPECT_EQ(ErrorTextStream::Text(), L"");
        pipeline_->Close();
    }

    // A warning with a sync point is a success: no second submission.
    msrt_reset();
    Start();
    msrt_warn(MSRT_ENCODE_FRAME_ASYNC, 1, 1, MFX_WRN_DEVICE_BUSY);
    ASSERT_EQ(Submit(1), MFX_ERR_NONE);
    EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC}), "MFXVideoENCODE_EncodeFrameAsync(0x1)=2");
    std::vector<Coded> out;
    ASSERT_EQ(Flush(&out), MFX_ERR_NONE);
    EXPECT_EQ(out.size(), 1u);
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, WarningsWithoutASyncPointGiveUpAfterTheWait) {
    for (mfxStatus warning : {MFX_WRN_DEVICE_BUSY, MFX_WRN_VIDEO_PARAM_CHANGED}) {
        SCOPED_TRACE(warning);
        msrt_reset();
        Start();
        pipeline_->m_fResubmitWaitSec = 0.05;
        msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 1, 0, warning);
        EXPECT_EQ(Submit(1), MFX_ERR_DEVICE_FAILED);
        EXPECT_GT(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 1);
        // The warning it kept answering, then the failure.
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(warning, "CEncodingPipeline::EncodeFrame",
                       "m_pmfxENC->EncodeFrameAsync kept answering without a sync point") +
                      Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::EncodeFrame",
                           "m_pmfxENC->EncodeFrameAsync failed"));
        // The encoder is not asked again: the drain has nothing to take and says why.
        ErrorTextStream::Empty();
        const int calls = msrt_call_count(MSRT_ENCODE_FRAME_ASYNC);
        std::vector<Coded> out;
        EXPECT_EQ(Flush(&out), MFX_ERR_NONE);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), calls);
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(warning, "CEncodingPipeline::Flush",
                       "m_pmfxENC->EncodeFrameAsync kept answering without a sync point: no drain"));
        pipeline_->Close();
        ExpectNothingHeld();
    }

    // Warnings that begin at the drain: it gives up the same way, once.
    msrt_reset();
    ErrorTextStream::Empty();
    Start();
    pipeline_->m_fResubmitWaitSec = 0.05;
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 1, 0, MFX_WRN_DEVICE_BUSY);
    std::vector<Coded> out;
    EXPECT_EQ(Flush(&out), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_WRN_DEVICE_BUSY, "CEncodingPipeline::Flush",
                   "m_pmfxENC->EncodeFrameAsync kept answering without a sync point") +
                  Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::Flush", "m_pmfxENC->EncodeFrameAsync failed"));
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, AStalledEncoderFailsLaterFramesAtOnceAndItsDrainTakesOnlyFinishedTasks) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    const double bound = 0.3;
    const std::wstring stallLines =
        Line(MFX_WRN_DEVICE_BUSY, "CEncodingPipeline::EncodeFrame",
             "m_pmfxENC->EncodeFrameAsync kept answering without a sync point") +
        Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::EncodeFrame", "m_pmfxENC->EncodeFrameAsync failed");
    const std::wstring drainLine = Line(MFX_WRN_DEVICE_BUSY, "CEncodingPipeline::Flush",
                                        "m_pmfxENC->EncodeFrameAsync kept answering without a sync point: no drain");
    struct Case {
        const char* what;
        int runningSyncPoint;  // a task that has not finished at the drain; 0: none
        mfxStatus drainStatus;
        std::vector<int64_t> drained;
        std::wstring drainLines;
    };
    const Case cases[] = {
        {"every task finished", 0, MFX_ERR_NONE, {104, 105, 106}, drainLine},
        {"the last task still running", 6, MFX_WRN_IN_EXECUTION, {104, 105},
         drainLine +
             Line(MFX_WRN_IN_EXECUTION, "CEncodingPipeline::Flush", "m_TaskPool.SynchronizeFirstTask did not finish")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        ErrorTextStream::Empty();
        Start();
        pipeline_->m_fResubmitWaitSec = bound;
        const MsrtSyncScript running = {MFX_ERR_NONE, 600000, 0};
        if (c.runningSyncPoint != 0) msrt_set_encode_sync_script(c.runningSyncPoint, 1, &running);
        std::vector<Coded> out;
        for (int n = 1; n <= 6; ++n) ASSERT_EQ(Submit(n, &out), MFX_ERR_NONE);

        // From the seventh submission on the device answers busy: the frame waits the
        // bound out once (the packet of frame 3 taken out before still comes back).
        msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 7, 0, MFX_WRN_DEVICE_BUSY);
        Clock::time_point start = Clock::now();
        EXPECT_EQ(Submit(7, &out), MFX_ERR_DEVICE_FAILED);
        EXPECT_GE(seconds(start), bound);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[2].pts, 103);
        EXPECT_EQ(ErrorTextStream::Text(), stallLines);

        // Later frames fail at once, asking the encoder nothing and adding no line.
        const int submissions = msrt_call_count(MSRT_ENCODE_FRAME_ASYNC);
        const int syncs = msrt_call_count(MSRT_CORE_SYNC_OPERATION);
        start = Clock::now();
        EXPECT_EQ(Submit(8, &out), MFX_ERR_DEVICE_FAILED);
        EXPECT_EQ(Submit(9, &out), MFX_ERR_DEVICE_FAILED);
        EXPECT_LT(seconds(start), bound / 2);
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), submissions);
        EXPECT_EQ(msrt_call_count(MSRT_CORE_SYNC_OPERATION), syncs);
        EXPECT_EQ(out.size(), 3u);
        EXPECT_EQ(ErrorTextStream::Text(), stallLines);

        // The drain asks the encoder nothing either, and takes the tasks that have
        // finished without waiting for any.
        ErrorTextStream::Empty();
        std::vector<Coded> drained;
        start = Clock::now();
        EXPECT_EQ(Flush(&drained), c.drainStatus);
        EXPECT_LT(seconds(start), bound / 2);
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), submissions);
        std::vector<int64_t> pts;
        for (const Coded& coded : drained) pts.push_back(coded.pts);
        EXPECT_EQ(pts, c.drained);
        for (size_t i = 0; i < drained.size(); ++i) EXPECT_EQ(drained[i].checksum, checksums_[size_t(pts[i] - 101)]);
        const std::vector<MsrtLogEntry> log = CallLog();
        int drainSyncs = 0;
        for (const MsrtLogEntry& entry : log) {
            if (entry.call != MSRT_CORE_SYNC_OPERATION) continue;
            if (drainSyncs++ >= syncs) {
                EXPECT_EQ(entry.argument, 0) << "a drain synchronisation that waits";
            }
        }
        EXPECT_EQ(drainSyncs - syncs, static_cast<int>(c.drained.size()) + (c.runningSyncPoint != 0 ? 1 : 0));
        EXPECT_EQ(ErrorTextStream::Text(), c.drainLines);

        // Close ends the stall: initialised again, the pipeline asks the encoder again.
        pipeline_->Close();
        ExpectNothingHeld();
        msrt_reset();
        PipelineParams params;
        FrontEndRecord(params, MFX_CODEC_AVC, width_, height_, MEMORY_D3D11);
        ASSERT_EQ(pipeline_->Init(&params, nullptr, &version_), MFX_ERR_NONE);
        EXPECT_EQ(Submit(10), MFX_ERR_NONE);
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 1);
        pipeline_->Close();
        ExpectNothingHeld();
    }
}

TEST_F(PipelineEncodeTest, AFailureAtTheDrainLetsOutWhatCanStillComeOut) {
    // After ten frames the tasks hold frames 7 to 10 (pts 107 to 110); the drain's first
    // empty submission is the encoder's eleventh call and takes no frame.
    const std::string flush = "CEncodingPipeline::Flush", getFreeTask = "CEncodingPipeline::GetFreeTask";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        mfxStatus status;
        std::vector<int64_t> drained;
        std::vector<std::tuple<mfxStatus, std::string, std::string>> lines;  // status, function, message
    };
    const MsrtSyncScript hang = {MFX_ERR_GPU_HANG, 0, 0};
    const MsrtSyncScript running = {MFX_ERR_NONE, 0, 1};
    const Case cases[] = {
        {"the empty submission fails: the earlier tasks still come out",
         [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 11, 1, MFX_ERR_DEVICE_FAILED); }, MFX_ERR_DEVICE_FAILED,
         {107, 108, 109, 110}, {{MFX_ERR_DEVICE_FAILED, flush, "m_pmfxENC->EncodeFrameAsync failed"}}},
        {"a task fails", [&] { msrt_set_encode_sync_script(8, 1, &hang); }, MFX_ERR_GPU_HANG, {107},
         {{MFX_ERR_GPU_HANG, flush, "m_TaskPool.SynchronizeFirstTask failed"}}},
        {"a task does not finish", [&] { msrt_set_encode_sync_script(9, 1, &running); }, MFX_WRN_IN_EXECUTION,
         {107, 108}, {{MFX_WRN_IN_EXECUTION, flush, "m_TaskPool.SynchronizeFirstTask did not finish"}}},
        {"the task freed for the empty submission fails", [&] { msrt_set_encode_sync_script(7, 1, &hang); },
         MFX_ERR_GPU_HANG, {},
         {{MFX_ERR_GPU_HANG, getFreeTask, "m_TaskPool.SynchronizeFirstTask failed"},
          {MFX_ERR_GPU_HANG, flush, "m_pmfxENC->EncodeFrameAsync failed"}}},
        {"the task freed for the empty submission does not finish",
         [&] { msrt_set_encode_sync_script(7, 1, &running); },
         MFX_ERR_NOT_FOUND, {},
         {{MFX_WRN_IN_EXECUTION, getFreeTask, "m_TaskPool.SynchronizeFirstTask did not finish"},
          {MFX_ERR_NOT_FOUND, flush, "m_pmfxENC->EncodeFrameAsync failed"}}},
        {"a submission and then a task fail: the first failure's status",
         [&] {
             msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 11, 1, MFX_ERR_DEVICE_LOST);
             msrt_set_encode_sync_script(9, 1, &hang);
         },
         MFX_ERR_DEVICE_LOST, {107, 108},
         {{MFX_ERR_DEVICE_LOST, flush, "m_pmfxENC->EncodeFrameAsync failed"},
          {MFX_ERR_GPU_HANG, flush, "m_TaskPool.SynchronizeFirstTask failed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        ErrorTextStream::Empty();
        checksums_.clear();
        Start();
        c.arrange();
        for (int n = 1; n <= 10; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE);
        std::vector<Coded> drained;
        EXPECT_EQ(Flush(&drained), c.status);
        std::vector<int64_t> pts;
        for (const Coded& coded : drained) pts.push_back(coded.pts);
        EXPECT_EQ(pts, c.drained);
        for (size_t i = 0; i < drained.size(); ++i) EXPECT_EQ(drained[i].checksum, checksums_[size_t(pts[i] - 101)]);
        std::wstring expected;
        for (const auto& [status, function, message] : c.lines) expected += Line(status, function, message);
        EXPECT_EQ(ErrorTextStream::Text(), expected);
        pipeline_->Close();
        ExpectNothingHeld();
    }
}

TEST_F(PipelineEncodeTest, NotEnoughBufferGrowsTheTaskBufferToTheEncodersSize) {
    Start();
    const mfxU32 initial = 320u * 240u * 4u;
    ASSERT_EQ(Task(0).bitstream.MaxLength, initial);
    msrt_set_buffer_size_kb(500);
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 1, 1, MFX_ERR_NOT_ENOUGH_BUFFER);
    ASSERT_EQ(Submit(1), MFX_ERR_NONE);
    EXPECT_EQ(Task(0).bitstream.MaxLength, 500000u);
    EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC, MSRT_ENCODE_GET_VIDEO_PARAM}),
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=-5; MFXVideoENCODE_GetVideoParam=0; "
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=0");

    // The encoder's own answer when a coded frame has no room: a payload larger than
    // the buffer.
    msrt_set_buffer_size_kb(-1);
    msrt_set_payload_size(600000);
    std::vector<Coded> out;
    ASSERT_EQ(Submit(2, &out), MFX_ERR_NONE);
    EXPECT_GE(Task(1).bitstream.MaxLength, 600000u);
    ASSERT_EQ(Flush(&out), MFX_ERR_NONE);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].checksum, checksums_[1]);
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, GrowthKeepsTheDataAndARefusedGrowthKeepsTheBuffer) {
    Start();
    // Growth moves the valid bytes to the start of the larger buffer.
    mfxBitstream& bs = Task(2).bitstream;
    std::memcpy(bs.Data, "..coded", 7);
    bs.DataOffset = 2;
    bs.DataLength = 5;
    msrt_set_buffer_size_kb(400);
    ASSERT_EQ(pipeline_->AllocateSufficientBuffer(&bs), MFX_ERR_NONE);
    EXPECT_EQ(bs.MaxLength, 400000u);
    EXPECT_EQ(bs.DataOffset, 0u);
    ASSERT_EQ(bs.DataLength, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bs.Data), 5), "coded");
    bs.DataLength = 0;

    // The encoder's size not above the buffer: the growth is refused, the old buffer
    // stays, and the frame fails with every line of the chain.
    msrt_set_buffer_size_kb(1);
    msrt_set_payload_size(320u * 240u * 4u + 1);
    mfxU8* before = Task(0).bitstream.Data;
    EXPECT_EQ(Submit(1), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(Task(0).bitstream.Data, before);
    EXPECT_EQ(Task(0).bitstream.MaxLength, 320u * 240u * 4u);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_UNSUPPORTED, "ExtendMfxBitstream", "true==nSize <= pBitstream->MaxLength error") +
                  Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::AllocateSufficientBuffer", "ExtendMfxBitstream failed") +
                  Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::EncodeFrame", "AllocateSufficientBuffer failed"));

    // The task is free again and takes the next frame once the encoder has room.
    ErrorTextStream::Empty();
    msrt_set_payload_size(MSRT_PATTERN_HEADER_SIZE);
    std::vector<Coded> out;
    ASSERT_EQ(Submit(2, &out), MFX_ERR_NONE);
    ASSERT_EQ(Flush(&out), MFX_ERR_NONE);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 102);

    // Without a bitstream or an encoder.
    ErrorTextStream::Empty();
    EXPECT_EQ(pipeline_->AllocateSufficientBuffer(nullptr), MFX_ERR_NULL_PTR);
    pipeline_->Close();
    EXPECT_EQ(pipeline_->AllocateSufficientBuffer(&bs), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::AllocateSufficientBuffer", "pBS pointer is NULL") +
                  Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::AllocateSufficientBuffer",
                       "GetFirstEncoder() pointer is NULL"));
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, EncoderErrorsAndSynchronisationTimeouts) {
    // An encoder error: its status and one line.
    Start();
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 1, 1, MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(Submit(1), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::EncodeFrame", "m_pmfxENC->EncodeFrameAsync failed"));
    pipeline_->Close();

    // A failure after an earlier frame's packet was taken out leaves that packet.
    msrt_reset();
    ErrorTextStream::Empty();
    checksums_.clear();
    Start();
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE);
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 5, 1, MFX_ERR_DEVICE_LOST);
    FramePtr frame = MakeFrame(320, 240, 105, 5);
    int got = 0;
    EXPECT_EQ(pipeline_->EncodeFrame(nullptr, packet_.get(), frame.get(), &got), MFX_ERR_DEVICE_LOST);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(packet_->pts, 101);
    EXPECT_EQ(PatternOf(packet_.get()).checksum, checksums_[0]);
    av_packet_unref(packet_.get());
    pipeline_->Close();

    // The oldest task's synchronisation does not finish in time: -9 with a line that
    // names the synchronisation's answer; the next frame synchronises it again.
    msrt_reset();
    ErrorTextStream::Empty();
    Start();
    const MsrtSyncScript slow = {MFX_ERR_NONE, 0, 1};
    msrt_set_encode_sync_script(1, 1, &slow);
    const MsrtSyncScript failing = {MFX_ERR_GPU_HANG, 0, 0};
    msrt_set_encode_sync_script(2, 1, &failing);
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE);
    std::vector<Coded> out;
    EXPECT_EQ(Submit(5, &out), MFX_ERR_NOT_FOUND);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_WRN_IN_EXECUTION, "CEncodingPipeline::GetFreeTask",
                                            "m_TaskPool.SynchronizeFirstTask did not finish"));
    ErrorTextStream::Empty();
    EXPECT_EQ(Submit(6, &out), MFX_ERR_NONE);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pts, 101);

    // A failed synchronisation (of the second frame): the task pool's status and the
    // line of the chain.
    EXPECT_EQ(Submit(7), MFX_ERR_GPU_HANG);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_GPU_HANG, "CEncodingPipeline::GetFreeTask", "m_TaskPool.SynchronizeFirstTask failed"));
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, FrameWithoutAFreeSurfaceFails) {
    Start(MEMORY_SYSTEM);
    pipeline_->m_fFreeSurfaceWaitSec = 0.05;
    for (mfxU16 i = 0; i < pipeline_->m_EncoderAllocResponse.NumFrameActual; ++i)
        pipeline_->m_pEncSurfaces[i].Data.Locked = 1;
    EXPECT_EQ(Submit(1), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(console_, L"ERROR: No free surfaces in pool (during long period)\n");
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_MEMORY_ALLOC, "CEncodingPipeline::EncodeFrame", "MSDK_INVALID_SURF_IDX==nEncSurfIdx error"));
    for (mfxU16 i = 0; i < pipeline_->m_EncoderAllocResponse.NumFrameActual; ++i)
        pipeline_->m_pEncSurfaces[i].Data.Locked = 0;
    EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 0);
    pipeline_->Close();
    ExpectNothingHeld();
}

TEST_F(PipelineEncodeTest, VideoMemoryIsLockedAroundTheCopy) {
    // A refused lock of a surface: the allocator's status and its line; nothing submitted.
    // On VA-API the surface's image is not mapped; on Direct3D the texture is not.
    for (const bool direct3d : {false, true}) {
        SCOPED_TRACE(direct3d ? "Direct3D 11" : "VA-API");
        msrt_reset();
        vad_reset();
        ErrorTextStream::Empty();
        if (direct3d) UseDirect3D();
        Start(MEMORY_D3D11);
        if (direct3d)
            D3DStandIn::FailCall(D3DStandIn::Call::Map, 1);
        else
            vad_fail(VAD_MAP_BUFFER, vad_call_count(VAD_MAP_BUFFER) + 1, 1, VA_STATUS_ERROR_OPERATION_FAILED);
        const mfxStatus sts = Submit(1);
        EXPECT_LT(sts, MFX_ERR_NONE);
        EXPECT_NE(ErrorTextStream::Text().find(L"CEncodingPipeline::EncodeFrame, m_pMFXAllocator->Lock failed"),
                  std::wstring::npos)
            << Narrow(ErrorTextStream::Text());
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 0);
        pipeline_->Close();
        ExpectNothingHeld();
    }
}

// An NV12 surface of width x height whose planes lie in `memory` (luma rows of `pitch`
// bytes, then the chroma rows), with its crop.
mfxFrameSurface1 Nv12Surface(std::vector<uint8_t>& memory, mfxU16 width, mfxU16 height, mfxU16 cropX, mfxU16 cropY,
                             mfxU16 cropW, mfxU16 cropH, mfxU32 pitch) {
    mfxFrameSurface1 surface{};
    surface.Info.FourCC = MFX_FOURCC_NV12;
    surface.Info.Width = width;
    surface.Info.Height = height;
    surface.Info.CropX = cropX;
    surface.Info.CropY = cropY;
    surface.Info.CropW = cropW;
    surface.Info.CropH = cropH;
    surface.Data.Y = memory.data();
    surface.Data.UV = memory.data() + size_t(pitch) * height;
    surface.Data.PitchLow = static_cast<mfxU16>(pitch);
    return surface;
}

TEST_F(PipelineEncodeTest, FramesGoIntoSurfacesAtTheirCropWithUAndVInterleaved) {
    struct Case {
        const char* what;
        mfxU16 width, height;        // surface
        mfxU16 cropX, cropY, cropW, cropH;
        mfxU32 pitch;
        int frameWidth, frameHeight;  // the picture copied
    };
    const Case cases[] = {
        {"1080p at pitch 2048", 1920, 1088, 0, 0, 1920, 1080, 2048, 1920, 1080},
        {"tight pitch", 640, 480, 0, 0, 640, 480, 640, 640, 480},
        {"crop offsets", 352, 272, 16, 8, 320, 240, 384, 320, 240},
        {"odd offsets", 352, 272, 3, 6, 320, 240, 400, 320, 240},
        {"no crop: the whole surface", 176, 144, 0, 0, 0, 0, 192, 176, 144},
        {"crop width only", 176, 144, 0, 0, 160, 0, 192, 176, 144},
        {"odd size", 336, 256, 0, 0, 321, 241, 352, 321, 241},
        {"odd size at the edges of an odd surface", 321, 241, 0, 0, 321, 241, 352, 321, 241},
        {"odd size, odd offsets", 340, 250, 5, 3, 333, 245, 384, 333, 245},
        {"widths past the vector loops", 1376, 768, 0, 0, 1366, 768, 1408, 1366, 768},
        {"a small odd picture", 48, 32, 0, 0, 33, 17, 64, 33, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The surface in a buffer with guard bytes around the picture.
        const size_t lumaBytes = size_t(c.pitch) * c.height, chromaBytes = size_t(c.pitch) * (c.height / 2);
        std::vector<uint8_t> memory(lumaBytes + chromaBytes, 0xEE);
        mfxFrameSurface1 surface = Nv12Surface(memory, c.width, c.height, c.cropX, c.cropY, c.cropW, c.cropH, c.pitch);
        FramePtr frame = MakeFrame(c.frameWidth, c.frameHeight, 4242, 9);
        TestPipeline pipeline;
        pipeline.CopyFrameToSurface(&surface, nullptr, frame.get());

        EXPECT_EQ(surface.Data.TimeStamp, 4242u);
        const int chromaRows = (c.frameHeight + 1) / 2, chromaBytesPerRow = 2 * ((c.frameWidth + 1) / 2);
        // Does the surface lack room for the chroma of an odd picture's last column or row?
        const bool clipped = c.cropX + chromaBytesPerRow > c.width || c.cropY / 2 + chromaRows > c.height / 2;
        const qsvtest::Nv12 expected(frame.get());
        if (!clipped) {
            EXPECT_EQ(msrt_nv12_checksum(surface.Data.Y, surface.Data.UV, c.pitch, c.cropX, c.cropY,
                                         static_cast<mfxU16>(c.frameWidth), static_cast<mfxU16>(c.frameHeight)),
                      expected.Checksum());
        }
        // U first, then V, and nothing written outside the picture's rows and columns.
        EXPECT_EQ(surface.Data.UV[(c.cropY / 2) * c.pitch + c.cropX], frame->data[1][0]);
        EXPECT_EQ(surface.Data.UV[(c.cropY / 2) * c.pitch + c.cropX + 1], frame->data[2][0]);
        size_t outside = 0;
        for (mfxU32 row = 0; row < c.height; ++row)
            for (mfxU32 x = 0; x < c.pitch; ++x) {
                const bool inside = row >= c.cropY && row < c.cropY + mfxU32(c.frameHeight) && x >= c.cropX &&
                                    x < c.cropX + mfxU32(c.frameWidth);
                if (!inside && memory[size_t(row) * c.pitch + x] != 0xEE) ++outside;
            }
        for (mfxU32 row = 0; row < c.height / 2u; ++row)
            for (mfxU32 x = 0; x < c.pitch; ++x) {
                const bool inside = row >= c.cropY / 2u && row < c.cropY / 2u + mfxU32(chromaRows) && x >= c.cropX &&
                                    x < c.cropX + mfxU32(chromaBytesPerRow);
                if (!inside && memory[lumaBytes + size_t(row) * c.pitch + x] != 0xEE) ++outside;
            }
        EXPECT_EQ(outside, 0u);
        // The whole surface, byte for byte, as the pipeline has always written it: the
        // rows at the crop, U and V interleaved one byte after the other.
        EXPECT_TRUE(memory == ReferenceSurface(c.width, c.height, c.cropX, c.cropY, c.cropW, c.cropH, c.pitch,
                                               frame.get()))
            << "the surface differs from the byte-by-byte interleave";
        // Where the chroma has room for all of it, as libyuv's I420ToNV12 writes it.
        if (!clipped) {
            std::vector<uint8_t> libyuvSurface(memory.size(), 0xEE);
            ASSERT_EQ(libyuv::I420ToNV12(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                         frame->data[2], frame->linesize[2],
                                         libyuvSurface.data() + size_t(c.cropY) * c.pitch + c.cropX,
                                         static_cast<int>(c.pitch),
                                         libyuvSurface.data() + lumaBytes + size_t(c.cropY / 2) * c.pitch + c.cropX,
                                         static_cast<int>(c.pitch), c.frameWidth, c.frameHeight),
                      0);
            EXPECT_TRUE(memory == libyuvSurface) << "the surface differs from libyuv's I420ToNV12";
        }
        // The last chroma row and column of an odd picture are written as well.
        if (c.frameWidth % 2 == 1 && !clipped) {
            const size_t last = lumaBytes + (c.cropY / 2 + chromaRows - 1) * size_t(c.pitch) + c.cropX +
                                chromaBytesPerRow - 2;
            EXPECT_EQ(memory[last], frame->data[1][(chromaRows - 1) * frame->linesize[1] + (c.frameWidth - 1) / 2]);
            EXPECT_EQ(memory[last + 1], frame->data[2][(chromaRows - 1) * frame->linesize[2] + (c.frameWidth - 1) / 2]);
        }
    }
}

// A frame smaller than the crop (the front end codes an odd picture a pixel larger):
// the crop beyond the frame repeats the frame's last column (each row's last pixel, and
// for the chroma its last U,V pair) and then its last row; nothing outside the crop is
// written. The surface starts out holding an earlier frame beyond the frame's size.
TEST_F(PipelineEncodeTest, AFrameSmallerThanTheCropHasItsEdgeRepeated) {
    struct Case {
        const char* what;
        mfxU16 width, height;  // surface
        mfxU16 cropX, cropY, cropW, cropH;
        mfxU32 pitch;
        mfxU16 frameWidth, frameHeight;  // SetFrameSize
    };
    const Case cases[] = {
        {"odd width and height", 176, 112, 0, 0, 176, 98, 192, 175, 97},
        {"odd width", 192, 96, 0, 0, 178, 96, 192, 177, 96},
        {"odd height", 176, 112, 0, 0, 176, 100, 176, 176, 99},
        {"720 rows and one", 1280, 736, 0, 0, 1280, 722, 1280, 1280, 721},
        {"at crop offsets", 208, 128, 6, 4, 176, 98, 256, 175, 97},
        {"several columns and rows", 32, 32, 0, 0, 12, 10, 32, 5, 3},
        {"a frame larger than the crop is cut to it", 64, 48, 0, 0, 40, 30, 64, 45, 33},
        {"0 x 0: the crop's size", 64, 48, 0, 0, 40, 30, 64, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t lumaBytes = size_t(c.pitch) * c.height, chromaBytes = size_t(c.pitch) * (c.height / 2);
        // The surface as an earlier, full-size frame left it; guard bytes outside the crop.
        std::vector<uint8_t> memory(lumaBytes + chromaBytes, 0xEE);
        FramePtr earlier = MakeFrame(c.cropW, c.cropH, 1, 77);
        for (int row = 0; row < c.cropH; ++row)
            std::memcpy(&memory[size_t(c.cropY + row) * c.pitch + c.cropX], earlier->data[0] + row * earlier->linesize[0],
                        c.cropW);
        mfxFrameSurface1 surface = Nv12Surface(memory, c.width, c.height, c.cropX, c.cropY, c.cropW, c.cropH, c.pitch);
        const int frameWidth = c.frameWidth != 0 ? c.frameWidth : c.cropW;
        const int frameHeight = c.frameHeight != 0 ? c.frameHeight : c.cropH;
        FramePtr frame = MakeFrame(frameWidth, frameHeight, 7, 3);
        TestPipeline pipeline;
        pipeline.SetFrameSize(c.frameWidth, c.frameHeight);
        pipeline.CopyFrameToSurface(&surface, nullptr, frame.get());

        // What every byte of the crop should hold, and guard bytes elsewhere.
        const int width = std::min<int>(frameWidth, c.cropW), height = std::min<int>(frameHeight, c.cropH);
        const int pairs = std::min((frameWidth + 1) / 2, c.cropW / 2), rows = std::min((frameHeight + 1) / 2, c.cropH / 2);
        std::vector<uint8_t> expected(memory.size(), 0xEE);
        for (int row = 0; row < c.cropH; ++row)
            for (int x = 0; x < c.cropW; ++x)
                expected[size_t(c.cropY + row) * c.pitch + c.cropX + x] =
                    frame->data[0][std::min(row, height - 1) * frame->linesize[0] + std::min(x, width - 1)];
        for (int row = 0; row < c.cropH / 2; ++row)
            for (int pair = 0; pair < c.cropW / 2; ++pair) {
                const int from = std::min(row, rows - 1), at = std::min(pair, pairs - 1);
                uint8_t* uv = &expected[lumaBytes + size_t(c.cropY / 2 + row) * c.pitch + c.cropX + 2 * pair];
                uv[0] = frame->data[1][from * frame->linesize[1] + at];
                uv[1] = frame->data[2][from * frame->linesize[2] + at];
            }
        EXPECT_TRUE(memory == expected) << "the surface differs from the frame with its edge repeated";
    }
}

TEST_F(PipelineEncodeTest, EncoderReadsThePictureAsCopiedOnEachMemory) {
    // On a runtime working through Direct3D, Direct3D 11 textures lock in place where
    // the device maps them; elsewhere each of the two locks of a frame (the pipeline's,
    // to write it, and the encoder's, to read it) copies into the staging texture and
    // back. On VA-API the video memory types are VA surfaces, locked through derived
    // images, and no Direct3D copy is made.
    const struct {
        MsrtPlatform platform;
        MemoryType memory;
        bool mapOnDefaultTextures;
        int copiesPerFrame;
    } cases[] = {
        {MSRT_PLATFORM_DIRECT3D, MEMORY_D3D11, true, 0},
        {MSRT_PLATFORM_DIRECT3D, MEMORY_D3D11, false, 4},
        {MSRT_PLATFORM_DIRECT3D, MEMORY_D3D9, true, 0},
        {MSRT_PLATFORM_DIRECT3D, MEMORY_SYSTEM, true, 0},
        {MSRT_PLATFORM_VAAPI, MEMORY_D3D11, false, 0},
        {MSRT_PLATFORM_VAAPI, MEMORY_SYSTEM, false, 0},
    };
    for (const auto& c : cases) {
        for (mfxU32 codec : {MFX_CODEC_AVC, MFX_CODEC_HEVC}) {
            SCOPED_TRACE(testing::Message() << (c.platform == MSRT_PLATFORM_VAAPI ? "VA-API, " : "Direct3D, ")
                                            << MemoryName(c.memory) << (c.mapOnDefaultTextures ? "" : ", staging")
                                            << ", " << std::hex << codec);
            msrt_reset();
            msrt_set_platform(c.platform);
            D3DStandIn::Reset();
            D3DStandIn::SetMapOnDefaultTextures(c.mapOnDefaultTextures);
            checksums_.clear();
            Start(c.memory, 1920, 1080, 1, codec);
            std::vector<Coded> out;
            for (int n = 1; n <= 6; ++n) ASSERT_EQ(Submit(n, &out), MFX_ERR_NONE);
            ASSERT_EQ(Flush(&out), MFX_ERR_NONE);
            ASSERT_EQ(out.size(), 6u);
            for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].checksum, checksums_[i]) << "frame " << i;
            EXPECT_EQ(D3DStandIn::CallCount(D3DStandIn::Call::CopySubresourceRegion), 6 * c.copiesPerFrame);
            pipeline_->Close();
            ExpectNothingHeld();
        }
    }
}

TEST_F(PipelineEncodeTest, DrainOfAClosedPipelineFailsWithItsLines) {
    TestPipeline pipeline;
    std::vector<Coded> out;
    EXPECT_EQ(pipeline.Flush(nullptr, [&out](AVPacket* packet) {
        out.push_back(CodedOf(packet));
        return true;
    }),
              MFX_ERR_NOT_INITIALIZED);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_NULL_PTR, "CEncTaskPool::GetFreeTask", "m_pTasks pointer is NULL") +
                  Line(MFX_ERR_NOT_INITIALIZED, "CEncodingPipeline::Flush", "m_pmfxENC->EncodeFrameAsync failed"));
    FramePtr frame = MakeFrame(64, 64, 0, 0);
    ErrorTextStream::Empty();
    int got = -1;
    EXPECT_EQ(pipeline.EncodeFrame(nullptr, packet_.get(), frame.get(), &got), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CEncTaskPool::GetFreeTask", "m_pTasks pointer is NULL"));
}
