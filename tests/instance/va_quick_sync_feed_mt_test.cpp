// Quick Sync files on each of Intel's real runtimes (through the project's VA driver) fed
// as a recorder feeds them: pictures from one host thread and sound from another, while
// the runtime encodes on threads of its own. Every frame reaches the file with its key
// flag, the sound lasts as long as the pictures, and nothing is left open.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"
#include "support/VaRuntimeTest.h"

using namespace TovimarInterface;
using testsupport::MediaFile;
using testsupport::ReportLog;

namespace {

struct FeedCase {
    const char* name;
    int id;
    AVCodecID codec;
};
void PrintTo(const FeedCase& c, std::ostream* out) { *out << c.name; }

class VaQuickSyncFeed : public vatest::VaRuntimeTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(VaQuickSyncFeed, PicturesAndSoundFromTwoThreadsAllReachTheFile) {
    const FeedCase& c = GetParam();
    constexpr int kFrames = 60, kFps = 20, kRate = 44100, kBlockFrames = 441;  // 10 ms blocks
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    av_log_set_level(AV_LOG_QUIET);
    ReportLog::Clear();
    const std::string path = vatest::OutputPath(std::string(c.name) + ".mkv");
    TovimarOpenParams p = testsupport::MakeParams(c.id, AUDIO_CODEC_AAC, true);
    p.srcWidth = p.dstWidth = 320;
    p.srcHeight = p.dstHeight = 240;
    p.frameRate = kFps;
    p.keyFrameSeconds = 1;
    p.qsvQP = 24;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1);

    int videoOk = 0, audioOk = 0;
    const int blocks = kFrames / kFps * 100;
    std::thread video([&] {
        for (int i = 0; i < kFrames; ++i) {
            std::vector<uint8_t> picture = testsupport::TestPicture(320, 240, i);
            videoOk += t->EncodeImage(i, picture.data());
        }
    });
    std::thread audio([&] {
        for (int b = 0; b < blocks; ++b) {
            const auto pcm =
                testsupport::StereoTone(kBlockFrames, kRate, 440, 550, static_cast<size_t>(b) * kBlockFrames);
            audioOk += t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), kBlockFrames * 4);
        }
    });
    video.join();
    audio.join();
    t->Close();
    EXPECT_EQ(videoOk, kFrames);
    EXPECT_EQ(audioOk, blocks);
    EXPECT_EQ(ReportLog::Count(), 0u);
    EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames));
    EXPECT_EQ(vad_picture_count(), kFrames);

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), 2u);
    EXPECT_EQ(file.Streams()[0].codecId, c.codec);
    const auto packets = file.PacketsOf(0);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, i % kFps == 0) << "packet " << i;
    EXPECT_NEAR(file.StreamSeconds(1), 1.0 * kFrames / kFps, 0.1);
    EXPECT_NEAR(file.StreamSeconds(0), 1.0 * kFrames / kFps, 0.1);
    av_log_set_level(AV_LOG_INFO);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VaQuickSyncFeed,
                         ::testing::Values(FeedCase{"H264", VIDEO_CODEC_H264_QSV, AV_CODEC_ID_H264},
                                           FeedCase{"Hevc", VIDEO_CODEC_HEVC_QSV, AV_CODEC_ID_HEVC}),
                         [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

}  // namespace
