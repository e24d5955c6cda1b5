// Video and audio fed from two host threads at once, as a recorder does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::Narrow;
using testsupport::OutputPath;
using testsupport::ReportLog;
using testsupport::StereoTone;
using testsupport::TestPicture;

// Feeds ten seconds of MPEG-4 video and AAC sound into one open recording from two threads, then
// reads the Matroska file back. The threads share the instance, but each adds to a counter of its
// own, which the test reads only after both joins. Close also waits for the joins, so neither
// writer can still be feeding a file that is being finished. The read-back compares the two stream
// lengths and then walks the packets in file order.
TEST(AudioVideoThreads, StreamsAreInterleavedAndInSync) {
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    av_log_set_level(AV_LOG_QUIET);
    ReportLog::Clear();
    constexpr int kFrames = 300, kFps = 30, kRate = 48000, kBlockFrames = 480;  // 10 ms blocks
    std::string path = OutputPath("a.mkv");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true);
    p.frameRate = kFps;
    p.inputFormat.nSamplesPerSec = kRate;
    p.audioSampleRate = kRate;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1);

    int videoOk = 0, audioOk = 0;
    std::thread video([&] {
        for (int i = 0; i < kFrames; ++i) {
            auto picture = TestPicture(160, 120, i);
            videoOk += t->EncodeImage(i, picture.data());
        }
    });
    std::thread audio([&] {
        // The division comes first: 300 / 30 * 100 gives 1000 blocks, and 1000 * 480 sample frames
        // at 48000 Hz are the 10000 ms expected below.
        const int blocks = kFrames / kFps * 100;  // ten seconds
        for (int b = 0; b < blocks; ++b) {
            auto pcm = StereoTone(kBlockFrames, kRate, 440, 550, static_cast<size_t>(b) * kBlockFrames);
            audioOk += t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), kBlockFrames * 4);
        }
    });
    video.join();
    audio.join();
    EXPECT_EQ(videoOk, kFrames);
    EXPECT_EQ(audioOk, kFrames / kFps * 100);
    EXPECT_EQ(t->GetAudioMs(), 10000u);
    t->Close();
    for (const auto& r : ReportLog::Take()) ADD_FAILURE() << Narrow(r);

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), 2u);
    EXPECT_EQ(file.PacketsOf(0).size(), static_cast<size_t>(kFrames));
    const double videoSeconds = file.StreamSeconds(0), audioSeconds = file.StreamSeconds(1);
    EXPECT_NEAR(videoSeconds, 10.0, 1e-6);
    EXPECT_NEAR(audioSeconds, videoSeconds, 1.0 / kFps);

    // In file order the two streams alternate by time: no packet comes more than a
    // fraction of a second after packets that are later in time.
    double latest = -1e9, worstLag = 0;
    int switches = 0, last = -1;
    for (const auto& pk : file.Packets()) {
        // Each stream counts in its own time base, so stamps are turned into seconds before they
        // are compared across streams.
        double at = static_cast<double>(pk.dts) * av_q2d(file.Streams()[static_cast<size_t>(pk.stream)].timeBase);
        // A packet at 1.0 s that follows one at 1.3 s gives a lag of 0.3.
        worstLag = std::max(worstLag, latest - at);
        latest = std::max(latest, at);
        if (pk.stream != last) ++switches, last = pk.stream;
    }
    EXPECT_LT(worstLag, 0.5);
    // All video followed by all audio would give only 2 switches, since the first packet counts as
    // one.
    EXPECT_GT(switches, 100);
    av_log_set_level(AV_LOG_INFO);
}
