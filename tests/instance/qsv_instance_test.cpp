// Quick Sync files through the encoder instance (host identifiers 3 and 4) and its
// probe, against the stand-in runtime: real H.264 and HEVC into .mp4 and .mkv with
// audio, the packets that come four frames late and at Close, and the reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "instance/qsv_edge_pictures.h"
#include "support/QsvRuntimeTest.h"
#include "support/QsvTestSupport.h"
#include "Tovimar.h"
#include "support/MediaFile.h"
#include "support/ProbeAgreement.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using qsvtest::Line;
using testsupport::Bgr24Stride;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::OutputPath;
using testsupport::Psnr;
using testsupport::ReportLog;
using testsupport::StereoTone;
using testsupport::TestPicture;

namespace {

// The luma plane of a BGR24 picture as libswscale computes it (BT.601 studio range).
std::vector<uint8_t> ReferenceLuma(const std::vector<uint8_t>& bgr, int width, int height) {
    uint8_t* data[4] = {nullptr};
    int lines[4] = {0};
    av_image_alloc(data, lines, width, height, AV_PIX_FMT_YUV420P, 1);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {bgr.data(), nullptr, nullptr, nullptr};
    int srcLines[4] = {Bgr24Stride(width), 0, 0, 0};
    sws_scale(sws, src, srcLines, 0, height, data, lines);
    sws_freeContext(sws);
    std::vector<uint8_t> y(data[0], data[0] + static_cast<size_t>(width) * height);
    av_freep(&data[0]);
    return y;
}

class QsvInstanceTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        CreateTovimarInstance(&t);
        ReportLog::Clear();
        av_log_set_level(AV_LOG_QUIET);
    }
    void TearDown() override {
        t->Close();
        av_log_set_level(AV_LOG_INFO);
        QsvRuntimeTest::TearDown();
    }
    static std::string Reports() {
        std::string all;
        for (const auto& line : ReportLog::Take()) all += testsupport::Narrow(line) + "\n";
        return all;
    }
    // A Quick Sync file of 320 x 240 at 30 frames per second, key frames every second.
    static TovimarOpenParams Params(int videoCodec, bool audio) {
        TovimarOpenParams p = MakeParams(videoCodec, AUDIO_CODEC_AAC, audio);
        p.srcWidth = p.dstWidth = 320;
        p.srcHeight = p.dstHeight = 240;
        p.frameRate = 30;
        p.keyFrameSeconds = 1;
        p.qsvQP = 20;
        return p;
    }
    // The pts of a stream's packets in frames from the first packet's, in file order (a
    // muxer may shift the whole file by the audio encoder's delay).
    static std::vector<int64_t> FramePts(const MediaFile& file, int stream, int frameRate) {
        std::vector<int64_t> pts;
        const auto packets = file.PacketsOf(stream);
        for (const auto& packet : packets)
            pts.push_back(av_rescale_q(packet.pts - packets.front().pts, file.Streams()[size_t(stream)].timeBase,
                                       AVRational{1, frameRate}));
        return pts;
    }
    ITovimar* t = nullptr;
};

}  // namespace

TEST_F(QsvInstanceTest, H264AndHevcFilesWithAudioDecodeAsFed) {
    struct Case {
        int id;
        const char* file;
        AVCodecID codec;
    };
    const Case cases[] = {
        {VIDEO_CODEC_H264_QSV, "h264.mp4", AV_CODEC_ID_H264},
        {VIDEO_CODEC_H264_QSV, "h264.mkv", AV_CODEC_ID_H264},
        {VIDEO_CODEC_HEVC_QSV, "hevc.mp4", AV_CODEC_ID_HEVC},
        {VIDEO_CODEC_HEVC_QSV, "hevc.mkv", AV_CODEC_ID_HEVC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        const std::string path = OutputPath(c.file);
        TovimarOpenParams p = Params(c.id, true);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        const int64_t extradata = t->GetBytesWritten();
        EXPECT_GT(extradata, 0) << "the parameter sets go into the stream's header";

        // 60 frames and 2 s of audio, interleaved as a recorder feeds them.
        const auto pcm = StereoTone(88200, 44100, 440, 660);
        std::vector<std::vector<uint8_t>> fed;
        for (int i = 0; i < 60; ++i) {
            fed.push_back(TestPicture(320, 240, i));
            ASSERT_EQ(t->EncodeImage(i, fed.back().data()), 1) << "frame " << i << "\n" << Reports();
            // Four frames in flight: the packet of frame i - 4 comes with frame i.
            EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(std::max(0, i - 3))) << "frame " << i;
            const size_t block = pcm.size() / 60;
            ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data() + block * i),
                                    static_cast<int>(block * sizeof(int16_t))),
                      1);
        }
        t->Close();
        EXPECT_EQ(t->GetVideoFrameCount(), 60u) << "the drain at Close wrote the rest";
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        EXPECT_EQ(msrt_counters().sessions, 0);

        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        ASSERT_EQ(file.Streams().size(), 2u);
        const auto& video = file.Streams()[0];
        EXPECT_EQ(video.codecId, c.codec);
        EXPECT_EQ(video.width, 320);
        EXPECT_EQ(video.height, 240);
        EXPECT_FALSE(video.extradata.empty());
        const auto packets = file.PacketsOf(0);
        ASSERT_EQ(packets.size(), 60u);
        const std::vector<int64_t> pts = FramePts(file, 0, 30);
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(pts[i], static_cast<int64_t>(i)) << "increasing, one frame apart";
            EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, i % 30 == 0) << "a key frame at each GOP start, " << i;
        }
        int64_t videoBytes = 0;
        for (const auto& packet : packets) videoBytes += packet.size;
        EXPECT_GE(t->GetBytesWritten(), videoBytes);

        const auto pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), 60u);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const std::vector<uint8_t> luma(pictures[i].planes[0].begin(), pictures[i].planes[0].begin() + 320 * 240);
            EXPECT_GT(Psnr(luma, ReferenceLuma(fed[i], 320, 240)), 32.0) << "picture " << i;
        }
        EXPECT_NEAR(file.StreamSeconds(1), 2.0, 0.1);
        EXPECT_NEAR(file.StreamSeconds(0), 2.0, 0.05);
    }
}

// The Quick Sync encoder takes the host's pictures through EncodeImage and
// EncodePlanes; EncodeAVFrame says so on every call and the file goes on.
TEST_F(QsvInstanceTest, EncodeAVFrameSaysTheEncoderTakesNoFrames) {
    for (int codec : {VIDEO_CODEC_H264_QSV, VIDEO_CODEC_HEVC_QSV}) {
        SCOPED_TRACE(codec);
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        const std::string path = OutputPath("frames.mkv");
        TovimarOpenParams p = Params(codec, false);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        AVFrame* frame = t->AllocFrame(320, 240);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(t->EncodeAVFrame(i, frame), 0);
            EXPECT_EQ(Reports(),
                      "EncodeAVFrame: the Quick Sync encoder takes no frames of the media library; it encodes the "
                      "pictures of EncodeImage and EncodePlanes (error=0)\n");
        }
        t->FreeFrame(frame);
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 0);
        const auto picture = TestPicture(320, 240, 0);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(t->EncodeImage(i, const_cast<uint8_t*>(picture.data())), 1) << Reports();
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        EXPECT_EQ(file.DecodeVideo(0).size(), 6u);
    }
}

TEST_F(QsvInstanceTest, PacketsComeFourFramesLateAndCloseWritesTheRest) {
    const std::string path = OutputPath("late.mkv");
    TovimarOpenParams p = Params(VIDEO_CODEC_H264_QSV, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    const auto picture = TestPicture(320, 240, 0);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(t->EncodeImage(i, const_cast<uint8_t*>(picture.data())), 1) << Reports();
        EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(std::max(0, i - 3)));
    }
    EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 10);
    t->Close();
    EXPECT_EQ(t->GetVideoFrameCount(), 10u);
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const auto packets = file.PacketsOf(0);
    ASSERT_EQ(packets.size(), 10u);
    EXPECT_EQ(FramePts(file, 0, 30), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A file without frames: the drain finds nothing and the file is still written.
    const std::string empty = OutputPath("empty.mp4");
    ASSERT_EQ(t->Open(ReportLog::Callback, empty.c_str(), &p), 1) << Reports();
    t->Close();
    EXPECT_EQ(t->GetVideoFrameCount(), 0u);
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    ASSERT_TRUE(file.Open(empty)) << file.Error();
    EXPECT_TRUE(file.PacketsOf(0).empty());
}

TEST_F(QsvInstanceTest, FailedEncodeWritesTheEarlierFramesPacketThenReports) {
    const std::string path = OutputPath("failure.mp4");
    TovimarOpenParams p = Params(VIDEO_CODEC_HEVC_QSV, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    const auto picture = TestPicture(320, 240, 0);
    uint8_t* image = const_cast<uint8_t*>(picture.data());
    for (int i = 0; i < 6; ++i) ASSERT_EQ(t->EncodeImage(i, image), 1) << Reports();
    EXPECT_EQ(t->GetVideoFrameCount(), 2u);

    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 7, 1, MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(t->EncodeImage(6, image), 0);
    EXPECT_EQ(t->GetVideoFrameCount(), 3u) << "the packet of frame 2 was written, not lost";
    const auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::EncodeFrame",
                               "m_pmfxENC->EncodeFrameAsync failed") +
                              L"\r\nQSV Version: 131079");  // API 2.7
    // The file goes on.
    ASSERT_EQ(t->EncodeImage(7, image), 1);
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(FramePts(file, 0, 30), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(file.DecodeVideo(0).size(), 7u);
}

TEST_F(QsvInstanceTest, FailedInitializationIsReportedWithTheLinesOfBothAttempts) {
    // The device handles refused: the VA display on a Linux runtime (both attempts give
    // it), the Direct3D 11 device and then the Direct3D 9 manager on a Direct3D runtime.
    for (const bool direct3d : {false, true}) {
        SCOPED_TRACE(direct3d ? "Direct3D" : "VA-API");
        msrt_reset();
        if (direct3d) {
            UseDirect3D();
            msrt_set_handle_status(MFX_HANDLE_D3D11_DEVICE, MFX_ERR_UNSUPPORTED);
            msrt_set_handle_status(MFX_HANDLE_D3D9_DEVICE_MANAGER, MFX_ERR_UNSUPPORTED);
        } else {
            msrt_set_handle_status(MFX_HANDLE_VA_DISPLAY, MFX_ERR_UNSUPPORTED);
        }
        const std::string path = OutputPath("refused.mp4");
        TovimarOpenParams p = Params(VIDEO_CODEC_H264_QSV, true);
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
        const std::wstring attempt =
            Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::CreateAllocator", "m_mfxSession.SetHandle failed") +
            Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::Init", "CreateAllocator failed");
        const auto reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], attempt + attempt) << "the text alone, without code or version";
        t->Close();
        EXPECT_EQ(msrt_counters().sessions, 0);
    }
    const std::string path = OutputPath("refused.mp4");
    TovimarOpenParams p = Params(VIDEO_CODEC_H264_QSV, true);

    // A picture wider than the Media SDK describes is refused before any session.
    msrt_reset();
    msrt_set_encode_mode(MSRT_MODE_REAL);
    p.srcWidth = p.dstWidth = 70000;
    EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
    EXPECT_EQ(Reports(), "Quick Sync encoder: a picture of 70000 x 240 is larger than it encodes (error=0)\n");
    EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0);
}

TEST_F(QsvInstanceTest, ProbeSubmitsFourFramesAndDrainsThem) {
    int ok = -1;
    EXPECT_EQ(t->ProbeEncoder(3, &ok), 1);
    EXPECT_EQ(ok, 1);
    // Four frames, the empty submission that finds nothing held, and each frame's
    // synchronisation: every frame came out coded.
    EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC}),
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
              "MFXVideoENCODE_EncodeFrameAsync=-10");
    EXPECT_EQ(CallText({MSRT_CORE_SYNC_OPERATION}),
              std::string("MFXVideoCORE_SyncOperation(0x2710)=0; MFXVideoCORE_SyncOperation(0x2710)=0; ") +
                  "MFXVideoCORE_SyncOperation(0x2710)=0; MFXVideoCORE_SyncOperation(0x2710)=0")
        << "each frame waited for 10 s at most";
    ASSERT_EQ(msrt_encode_record_count(), 1);
    const mfxVideoParam& par = msrt_encode_record(0)->par;
    EXPECT_EQ(par.mfx.CodecId, static_cast<mfxU32>(MFX_CODEC_AVC));
    EXPECT_EQ(par.mfx.FrameInfo.CropW, 128);
    EXPECT_EQ(par.mfx.FrameInfo.CropH, 128);
    EXPECT_EQ(par.mfx.QPP, 13);
    EXPECT_EQ(par.mfx.FrameInfo.FrameRateExtN, 30u);
    EXPECT_EQ(msrt_counters().sessions, 0) << "the probe leaves nothing behind";
    EXPECT_EQ(t->ProbeEncoder(3, nullptr), 1);

    // A runtime that refuses every session, or a frame: 0, and nothing reaches the host.
    msrt_reset();
    msrt_fail(MSRT_INIT_EX, 1, 0, MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(t->ProbeEncoder(3, &ok), 0);
    EXPECT_EQ(ok, 0);
    msrt_reset();
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 3, 1, MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(t->ProbeEncoder(3, &ok), 0);
    EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 3) << "the loop stops at the failure";
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
}

// A device that codes nothing: the driver leaves every coded buffer empty. The runtime
// takes the frames and shows the failure when it is synchronised, or from the next
// submission on (Intel's runtime shows either, by timing): either way the probe says 0.
// A coded frame lost at the synchronisation of the first frame alone still says 0.
struct ProbeFailureCase {
    const char* name;
    bool late;       // the failure shows at the synchronisation
    int emptyFirst;  // the first picture whose coded buffer stays empty; 0 for none
    int emptyCount;  // 0: every one from there on
    int works;
    const char* submissions;  // the EncodeFrameAsync answers
    const char* why = "MFX_ERR_DEVICE_FAILED(-17)";  // in the lines left behind when it says 0
    bool neverFinishes = false;  // no synchronisation finishes in time
};
void PrintTo(const ProbeFailureCase& c, std::ostream* out) { *out << c.name; }

class QsvProbeFailures : public QsvInstanceTest, public ::testing::WithParamInterface<ProbeFailureCase> {};

TEST_P(QsvProbeFailures, ProbeSaysOneOnlyWhenAFrameCameOutCoded) {
    const ProbeFailureCase& c = GetParam();
    msrt_set_late_device_failure(c.late ? 1 : 0);
    if (c.emptyFirst != 0) vad_set_empty_coded(c.emptyFirst, c.emptyCount);
    const MsrtSyncScript running = {MFX_ERR_NONE, 0, 1000};
    if (c.neverFinishes) msrt_set_encode_sync_script(1, 0, &running);
    int ok = -1;
    EXPECT_EQ(t->ProbeEncoder(3, &ok), c.works);
    EXPECT_EQ(ok, c.works);
    EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC}), c.submissions);
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    if (c.works == 0) {
        const std::string lines = qsvtest::Narrow(ErrorTextStream::Text());
        EXPECT_NE(lines.find(c.why), std::string::npos) << lines;
    }
    EXPECT_EQ(msrt_counters().sessions, 0) << "the probe leaves nothing behind";
}

constexpr const char* kFourTakenThenDrained =
    "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
    "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
    "MFXVideoENCODE_EncodeFrameAsync=-10";

INSTANTIATE_TEST_SUITE_P(
    Devices, QsvProbeFailures,
    ::testing::Values(
        ProbeFailureCase{"Working", true, 0, 0, 1, kFourTakenThenDrained},
        // Four frames taken and no coded frame: what the probe used to count as working.
        ProbeFailureCase{"EveryBufferEmptyShownAtSynchronisation", true, 1, 0, 0,
                         "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
                         "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0"},
        ProbeFailureCase{"EveryBufferEmptyShownAtTheNextSubmission", false, 1, 0, 0,
                         "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=-17"},
        // The first frame's coded buffer alone stays empty: its synchronisation fails the
        // session, and the frames behind it are lost with it.
        ProbeFailureCase{"FirstBufferEmptyShownAtSynchronisation", true, 1, 1, 0,
                         "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
                         "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0"},
        // The last frame's buffer alone: three frames came out coded.
        ProbeFailureCase{"LastBufferEmptyShownAtSynchronisation", true, 4, 1, 1, kFourTakenThenDrained},
        // A device that never finishes a frame: the first wait runs out, and the probe
        // does not wait for the others.
        ProbeFailureCase{"NoFrameFinishes", true, 0, 0, 0,
                         "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
                         "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0",
                         "MFX_WRN_IN_EXECUTION(1), CEncodingPipeline::GetFreeTask, m_TaskPool.SynchronizeFirstTask "
                         "did not finish",
                         true}),
    [](const ::testing::TestParamInfo<ProbeFailureCase>& info) { return std::string(info.param.name); });

// Pictures of odd size: H.264 and HEVC files alike of the size rounded up to even (as
// readers see it), the added column and row repeating the picture's last column and row
// of each frame (which change from frame to frame, so that an edge left to the encoder's
// own picture or to an earlier frame would show).
struct OddSizeCase {
    const char* name;
    int id;
    int width, height;
    bool systemMemory = false;  // the VA surfaces refused: the second attempt's frames in system memory
    bool image = false;         // BGR24 pictures through EncodeImage instead of planes
};
void PrintTo(const OddSizeCase& c, std::ostream* out) { *out << c.name; }

class QsvOddSizes : public QsvInstanceTest, public ::testing::WithParamInterface<OddSizeCase> {};

TEST_P(QsvOddSizes, FilesHaveTheSizeRoundedUpToEvenWithTheEdgeRepeated) {
    const OddSizeCase& c = GetParam();
    const bool hevc = c.id == VIDEO_CODEC_HEVC_QSV;
    constexpr int kFed = 6;
    const int codedWidth = edgepictures::Even(c.width), codedHeight = edgepictures::Even(c.height);
    if (c.systemMemory) vad_fail(VAD_CREATE_SURFACES2, 1, 1, VA_STATUS_ERROR_ALLOCATION_FAILED);
    const std::string path = OutputPath(hevc ? "odd_hevc.mp4" : "odd_h264.mp4");
    TovimarOpenParams p = Params(c.id, false);
    p.srcWidth = p.dstWidth = static_cast<uint32_t>(c.width);
    p.srcHeight = p.dstHeight = static_cast<uint32_t>(c.height);
    p.qsvQP = 12;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    for (int i = 0; i < kFed; ++i) {
        if (c.image) {
            std::vector<uint8_t> picture = edgepictures::Bgr24Picture(c.width, c.height, i);
            ASSERT_EQ(t->EncodeImage(i, picture.data()), 1) << "frame " << i << "\n" << Reports();
            continue;
        }
        edgepictures::Planes picture = edgepictures::Picture(c.width, c.height, i);
        const VideoPlanes planes = picture.View();
        ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << "frame " << i << "\n" << Reports();
    }
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    // Both codecs were given the same even crop.
    ASSERT_EQ(msrt_encode_record_count(), 1);
    EXPECT_EQ(msrt_encode_record(0)->par.mfx.FrameInfo.CropW, codedWidth);
    EXPECT_EQ(msrt_encode_record(0)->par.mfx.FrameInfo.CropH, codedHeight);

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.Streams()[0].width, codedWidth);
    EXPECT_EQ(file.Streams()[0].height, codedHeight);
    const auto pictures = file.DecodeVideo(0);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFed));
    for (int i = 0; i < kFed; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const auto& picture = pictures[static_cast<size_t>(i)];
        ASSERT_EQ(picture.width, codedWidth);
        ASSERT_EQ(picture.height, codedHeight);
        const edgepictures::Edges e = edgepictures::EdgesOf(picture.planes[0].data(), static_cast<size_t>(codedWidth),
                                                            c.width, c.height, codedWidth, codedHeight);
        EXPECT_NEAR(e.lastColumn, edgepictures::ColumnLuma(i), 8.0);
        EXPECT_NEAR(e.lastRow, edgepictures::RowLuma(i), 8.0);
        EXPECT_LT(e.columnDifference, 6.0);
        EXPECT_LT(e.rowDifference, 6.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, QsvOddSizes,
    ::testing::Values(OddSizeCase{"H264OddBoth", VIDEO_CODEC_H264_QSV, 175, 97},
                      OddSizeCase{"HevcOddBoth", VIDEO_CODEC_HEVC_QSV, 175, 97},
                      OddSizeCase{"H264OddHeight720", VIDEO_CODEC_H264_QSV, 1280, 721},
                      OddSizeCase{"HevcOddHeight720", VIDEO_CODEC_HEVC_QSV, 1280, 721},
                      OddSizeCase{"H264OddWidth", VIDEO_CODEC_H264_QSV, 177, 96},
                      OddSizeCase{"HevcOddWidth", VIDEO_CODEC_HEVC_QSV, 177, 96},
                      OddSizeCase{"H264OddHeight", VIDEO_CODEC_H264_QSV, 176, 99},
                      OddSizeCase{"HevcOddHeight", VIDEO_CODEC_HEVC_QSV, 176, 99},
                      OddSizeCase{"H264OddBothSystemMemory", VIDEO_CODEC_H264_QSV, 175, 97, true},
                      OddSizeCase{"HevcOddBothSystemMemory", VIDEO_CODEC_HEVC_QSV, 175, 97, true},
                      OddSizeCase{"H264OddBothImage", VIDEO_CODEC_H264_QSV, 175, 97, false, true},
                      OddSizeCase{"HevcOddBothImage", VIDEO_CODEC_HEVC_QSV, 175, 97, false, true},
                      OddSizeCase{"HevcOddHeight720Image", VIDEO_CODEC_HEVC_QSV, 1280, 721, false, true},
                      OddSizeCase{"H264Even", VIDEO_CODEC_H264_QSV, 176, 98},
                      OddSizeCase{"HevcEven", VIDEO_CODEC_HEVC_QSV, 176, 98}),
    [](const ::testing::TestParamInfo<OddSizeCase>& info) { return std::string(info.param.name); });

// What the probe answers is what a recording gets, for H.264 and HEVC alike: with a
// device that codes nothing 0 and a file without a video packet (whether the runtime
// shows the failure at the synchronisation or at the next submission), with a working
// one 1 and every frame in the file.
struct AgreementCase {
    const char* name;
    int id;
    bool codesNothing;
    bool late;  // the failure shows at the synchronisation
};
void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

class QsvProbeAndRecording : public QsvInstanceTest, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(QsvProbeAndRecording, TheProbeSaysWhatARecordingGets) {
    const AgreementCase& c = GetParam();
    constexpr int kFed = 12;
    msrt_set_late_device_failure(c.late ? 1 : 0);
    if (c.codesNothing) vad_set_empty_coded(1, 0);
    int ok = -1;
    const int probed = t->ProbeEncoder(3, &ok);
    EXPECT_EQ(probed, c.codesNothing ? 0 : 1);
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

    const std::string path = OutputPath(c.id == VIDEO_CODEC_HEVC_QSV ? "agreement_hevc.mp4" : "agreement_h264.mp4");
    testsupport::CheckRecordingAgreesWithProbe(t, probed, c.codesNothing, Params(c.id, false), path, 320, 240, kFed);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, QsvProbeAndRecording,
    ::testing::Values(AgreementCase{"WorkingH264", VIDEO_CODEC_H264_QSV, false, false},
                      AgreementCase{"WorkingHevc", VIDEO_CODEC_HEVC_QSV, false, true},
                      AgreementCase{"CodingNothingH264", VIDEO_CODEC_H264_QSV, true, false},
                      AgreementCase{"CodingNothingHevc", VIDEO_CODEC_HEVC_QSV, true, false},
                      AgreementCase{"CodingNothingShownAtSynchronisationH264", VIDEO_CODEC_H264_QSV, true, true},
                      AgreementCase{"CodingNothingShownAtSynchronisationHevc", VIDEO_CODEC_HEVC_QSV, true, true}),
    [](const ::testing::TestParamInfo<AgreementCase>& info) { return std::string(info.param.name); });

TEST_F(QsvInstanceTest, FailuresAtEncodeAndAtTheDrainAreReportedAndNoAcceptedFrameIsLostUnsaid) {
    // Twenty frames fed; with four tasks the last four packets come out at Close, whose
    // first empty submission is the encoder's twenty-first call. Every frame has its
    // own sync point, numbered from 1 in submission order.
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    const MsrtSyncScript hang = {MFX_ERR_GPU_HANG, 0, 0};
    const MsrtSyncScript late = {MFX_ERR_NONE, 0, 1};
    auto left = [](int missing, int accepted) {
        return std::to_string(missing) + " of the " + std::to_string(accepted) +
               " frames accepted did not reach the file";
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int accepted;                         // of the 20 frames fed
        size_t inFile;                        // video packets read back
        int feedReports;                      // all alike
        std::vector<std::string> feedNames;   // in each of them
        std::vector<std::string> closeNames;  // in the one report of Close; none when empty
    };
    const Case cases[] = {
        {"a submission fails while feeding", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 8, 1, MFX_ERR_DEVICE_FAILED); },
         19, 19, 1,
         {"CEncodingPipeline::EncodeFrame", "m_pmfxENC->EncodeFrameAsync failed", "MFX_ERR_DEVICE_FAILED(-17)"},
         {}},
        {"a synchronisation runs out of time while feeding", [&] { msrt_set_encode_sync_script(3, 1, &late); }, 19, 19,
         1, {"CEncodingPipeline::GetFreeTask", "m_TaskPool.SynchronizeFirstTask", "MFX_WRN_IN_EXECUTION(1)"}, {}},
        {"the drain's submission fails", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 21, 1, MFX_ERR_DEVICE_FAILED); }, 20,
         20, 0, {},
         {"CEncodingPipeline::Flush", "m_pmfxENC->EncodeFrameAsync failed", "MFX_ERR_DEVICE_FAILED(-17)", left(0, 20)}},
        {"a task fails at the drain", [&] { msrt_set_encode_sync_script(18, 1, &hang); }, 20, 17, 0, {},
         {"CEncodingPipeline::Flush", "m_TaskPool.SynchronizeFirstTask failed", "MFX_ERR_GPU_HANG(-21)", left(3, 20)}},
        {"a task runs out of time at the drain", [&] { msrt_set_encode_sync_script(19, 1, &late); }, 20, 18, 0, {},
         {"CEncodingPipeline::Flush", "m_TaskPool.SynchronizeFirstTask", "MFX_WRN_IN_EXECUTION(1)", left(2, 20)}},
        // The ninth frame waits the whole resubmission time (20 s) once; the frames after
        // it fail at once with the same report, and Close writes the frames that
        // finished without waiting again.
        {"the device stays busy", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 9, 0, MFX_WRN_DEVICE_BUSY); }, 8, 8, 12,
         {"CEncodingPipeline::EncodeFrame", "m_pmfxENC->EncodeFrameAsync kept answering without a sync point",
          "MFX_WRN_DEVICE_BUSY(2)"},
         {}},
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        ReportLog::Clear();
        const std::string path = OutputPath("failure" + std::to_string(++fileNumber) + ".mkv");
        TovimarOpenParams p = Params(VIDEO_CODEC_H264_QSV, false);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        c.arrange();

        std::vector<std::vector<uint8_t>> fed;
        std::vector<int64_t> accepted;
        bool failedBefore = false;
        for (int i = 0; i < 20; ++i) {
            fed.push_back(TestPicture(320, 240, i));
            const Clock::time_point start = Clock::now();
            const int taken = t->EncodeImage(i, fed.back().data());
            // Only the first failure may wait for the encoder.
            if (failedBefore) {
                EXPECT_LT(seconds(start), 2.0) << "frame " << i;
            }
            if (taken == 1) accepted.push_back(i);
            failedBefore = failedBefore || taken != 1;
        }
        ASSERT_EQ(static_cast<int>(accepted.size()), c.accepted);
        const std::vector<std::wstring> feedReports = ReportLog::Take();
        ASSERT_EQ(static_cast<int>(feedReports.size()), c.feedReports);
        for (const std::wstring& report : feedReports) {
            EXPECT_EQ(report, feedReports[0]) << "the same report for every refused frame";
            for (const std::string& name : c.feedNames)
                EXPECT_NE(testsupport::Narrow(report).find(name), std::string::npos)
                    << name << " in " << testsupport::Narrow(report);
        }

        const Clock::time_point closing = Clock::now();
        t->Close();
        EXPECT_LT(seconds(closing), 2.0) << "Close waits for nothing that cannot come out";
        EXPECT_EQ(t->GetVideoFrameCount(), c.inFile);
        const std::vector<std::wstring> closeReports = ReportLog::Take();
        if (c.closeNames.empty()) {
            EXPECT_TRUE(closeReports.empty()) << testsupport::Narrow(closeReports.empty() ? L"" : closeReports[0]);
        } else {
            ASSERT_EQ(closeReports.size(), 1u);
            const std::string report = testsupport::Narrow(closeReports[0]);
            for (const std::string& name : c.closeNames)
                EXPECT_NE(report.find(name), std::string::npos) << name << " in " << report;
        }
        EXPECT_EQ(msrt_counters().sessions, 0);

        // The file holds the first accepted frames in order, each picture as fed.
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        ASSERT_EQ(file.PacketsOf(0).size(), c.inFile);
        std::vector<int64_t> expected(accepted.begin(), accepted.begin() + static_cast<std::ptrdiff_t>(c.inFile));
        EXPECT_EQ(FramePts(file, 0, 30), expected);
        const auto pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), c.inFile);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const std::vector<uint8_t> luma(pictures[i].planes[0].begin(), pictures[i].planes[0].begin() + 320 * 240);
            EXPECT_GT(Psnr(luma, ReferenceLuma(fed[size_t(expected[i])], 320, 240)), 32.0) << "picture " << i;
        }
    }
}
