// Video fed on one thread while another reads the counters, as a host's status display
// does during a recording.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::OutputPath;
using testsupport::ReportLog;

// Feeds 120 pictures through EncodePlanes on a second thread while the main thread polls
// GetBytesWritten and GetVideoFrameCount until an atomic flag says the feeding is over. Neither
// counter may fall between two reads, and the frame count may not pass 120. The feeder is joined
// before Close, and the full count is checked after Close, when the encoder has given up what it
// held back.
TEST(VideoFeedThreads, CountersReadDuringFeedingOnlyGrow) {
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    av_log_set_level(AV_LOG_QUIET);
    std::string path = OutputPath("a.mkv");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG2, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1);

    constexpr int kFrames = 120;
    std::atomic<bool> done{false};
    std::atomic<int> fedOk{0};
    std::thread video([&] {
        std::vector<uint8_t> y(160 * 120), u(80 * 60, 90), v(80 * 60, 160);
        VideoPlanes planes{};
        planes.data[0] = y.data();
        planes.data[1] = u.data();
        planes.data[2] = v.data();
        planes.linesize[0] = 160;
        planes.linesize[1] = planes.linesize[2] = 80;
        for (int i = 0; i < kFrames; ++i) {
            // Grey levels run from 16 to 215 and wrap: picture 66 gets 16 + 198 = 214, picture 67
            // gets 16 + 1 = 17.
            std::memset(y.data(), 16 + (i * 3) % 200, y.size());
            // Successes are counted here and compared on the main thread, because an ASSERT would
            // merely return from this lambda.
            if (t->EncodePlanes(i, &planes) == 1) fedOk++;
        }
        done = true;
    });

    int64_t lastBytes = 0;
    uint32_t lastFrames = 0;
    int reads = 0;
    bool grew = true;
    while (!done) {
        int64_t bytes = t->GetBytesWritten();
        uint32_t frames = t->GetVideoFrameCount();
        // Once false, `grew` stays false, so a single backward step is remembered to the end.
        grew = grew && bytes >= lastBytes && frames >= lastFrames && frames <= kFrames;
        lastBytes = bytes;
        lastFrames = frames;
        ++reads;
        std::this_thread::yield();
    }
    video.join();
    EXPECT_TRUE(grew);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(fedOk.load(), kFrames);
    t->Close();
    EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames));

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.PacketsOf(0).size(), static_cast<size_t>(kFrames));
    av_log_set_level(AV_LOG_INFO);
}
