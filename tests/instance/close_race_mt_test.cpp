// A recorder stopping on a hotkey: Close arrives while the video and audio threads are
// still inside their feeding calls. Close waits for the calls in progress; every call
// after it finds no file and returns 0; the file is complete.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Tovimar.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::OutputPath;
using testsupport::ReportLog;
using testsupport::StereoTone;
using testsupport::TestPicture;

namespace {

class CloseRace : public testsupport::InstanceTest {};

TEST_F(CloseRace, CloseWhileBothThreadsFeedWaitsForThemAndLeavesAGoodFile) {
    const auto picture = TestPicture(160, 120, 3);
    const auto tone = StereoTone(441, 44100, 440, 660);  // 10 ms
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string path = OutputPath("race" + std::to_string(round % 3) + (round % 2 ? ".mp4" : ".mkv"));
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();

        std::atomic<bool> closed{false};
        std::atomic<int> videoAfterClose{0}, audioAfterClose{0};
        std::atomic<int> videoAccepted{0}, audioAccepted{0};
        auto feed = [&](auto call, std::atomic<int>& accepted, std::atomic<int>& afterClose) {
            for (int i = 0;; ++i) {
                const bool wasClosed = closed.load();
                const int result = call(i);
                if (result == 1) ++accepted;
                if (wasClosed) {
                    // The file was closed before this call began: nothing to feed.
                    EXPECT_EQ(result, 0);
                    if (++afterClose == 20) return;
                }
            }
        };
        std::thread video(feed, [&](int i) { return t->EncodeImage(i, const_cast<uint8_t*>(picture.data())); },
                          std::ref(videoAccepted), std::ref(videoAfterClose));
        std::thread audio(feed,
                          [&](int) {
                              return t->WriteAudio(reinterpret_cast<const uint8_t*>(tone.data()),
                                                   static_cast<int>(tone.size() * 2));
                          },
                          std::ref(audioAccepted), std::ref(audioAfterClose));
        // The hotkey comes once the recording has started: each thread has fed something
        // (on a loaded machine the first picture can take longer than the pause below).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((videoAccepted.load() == 0 || audioAccepted.load() == 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * (round % 4)));
        t->Close();
        closed = true;
        video.join();
        audio.join();

        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        EXPECT_EQ(file.PacketsOf(0).size(), t->GetVideoFrameCount());
        EXPECT_FALSE(file.DecodeVideo(0).empty());
    }
}

TEST_F(CloseRace, FeedingCallsAfterCloseAndAcrossANewOpenNeverTouchAClosedFile) {
    const auto picture = TestPicture(160, 120, 1);
    const auto tone = StereoTone(441, 44100, 440, 660);
    std::atomic<bool> stop{false};
    // A feeding thread that never stops while the main thread opens and closes files.
    // Its frame index follows the open file's packet count; a call that read the count
    // of the file before may still hand the new one a late index, which the encoder
    // refuses with a report. What matters here is that no call reaches a closed file.
    std::thread video([&] {
        while (!stop.load())
            t->EncodeImage(static_cast<int>(t->GetVideoFrameCount()), const_cast<uint8_t*>(picture.data()));
    });
    std::thread audio([&] {
        while (!stop.load()) {
            t->WriteAudio(reinterpret_cast<const uint8_t*>(tone.data()), static_cast<int>(tone.size() * 2));
            int channels = 0, format = 0, rate = 0;
            t->GetAudioStreamFormat(&channels, &format, &rate);
        }
    });
    for (int round = 0; round < 10; ++round) {
        const std::string path = OutputPath("cycle" + std::to_string(round % 2) + ".avi");
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_MP3, true);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        t->Close();
        MediaFile file;
        EXPECT_TRUE(file.Open(path)) << file.Error();
    }
    stop = true;
    video.join();
    audio.join();
    for (const std::string& report : [] {
             std::vector<std::string> lines;
             for (const auto& line : ReportLog::Take()) lines.push_back(testsupport::Narrow(line));
             return lines;
         }())
        EXPECT_EQ(report.rfind("Failed to avcodec_encode_video2 (error=-1)", 0), 0u) << report;
}

}  // namespace
