// The mixer fed from two threads at once, one per stream.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "Tovimar.h"
#include "pcm_stream_fixtures.h"
#include "support/ReportLog.h"

using TovimarInterface::IFFMpegPCMStreamMix;
using testsupport::ReportLog;
using pcmtest::Bytes;
using pcmtest::Format;
using pcmtest::Samples;
using pcmtest::SinkLog;

namespace {

constexpr int kFrames = 48000 * 5;  // per stream; the buffers hold 10 s, so nothing is dropped

int16_t Left0(int i) { return static_cast<int16_t>((i * 7) % 2001 - 1000); }
int16_t Right0(int i) { return static_cast<int16_t>((i * 11) % 4001 - 2000); }
int16_t Left1(int i) { return static_cast<int16_t>((i * 13) % 3001 - 1500); }
int16_t Right1(int i) { return static_cast<int16_t>(8000 - (i * 3) % 16001); }

std::vector<uint8_t> Stream(int16_t (*left)(int), int16_t (*right)(int)) {
    std::vector<int16_t> s(static_cast<size_t>(kFrames) * 2);
    for (int i = 0; i < kFrames; ++i) {
        s[2 * i] = left(i);
        s[2 * i + 1] = right(i);
    }
    return Bytes(s);
}

// Writes `data` to `stream` in random block sizes; `beforeLast` runs before the last block.
void Feed(IFFMpegPCMStreamMix* mixer, int stream, const std::vector<uint8_t>& data, unsigned seed, SinkLog* log,
          std::atomic<int>* failures, const std::function<void()>& beforeLast) {
    std::mt19937 random(seed);
    size_t at = 0;
    while (at < data.size()) {
        size_t n = std::min<size_t>(random() % 6000 + 1, data.size() - at);
        if (at + n == data.size() && beforeLast) beforeLast();
        if (mixer->Write(stream, data.data() + at, static_cast<int>(n), SinkLog::Sink, log) != 1) ++*failures;
        at += n;
    }
}

}  // namespace

TEST(PcmStreamMixThreads, TwoFeedingThreadsMixExactlyOnStreamZerosThread) {
    IFFMpegPCMStreamMix* mixer = nullptr;
    CreateFFMpegPCMStreamMix(&mixer);
    ASSERT_NE(mixer, nullptr);
    const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, 48000, 16), Format(2, 48000, 16)};
    const uint8_t single[2] = {0, 0};
    ASSERT_EQ(mixer->Init(ReportLog::Callback, formats, single, 2, 2, 2, AV_SAMPLE_FMT_S16P, 48000), 1);

    const auto zero = Stream(Left0, Right0);
    const auto one = Stream(Left1, Right1);
    SinkLog log;
    std::atomic<int> failures{0};
    std::promise<void> oneDone;
    std::shared_future<void> oneFinished = oneDone.get_future().share();
    std::thread::id zeroThread;

    std::thread t1([&] {
        Feed(mixer, 1, one, 11, &log, &failures, nullptr);
        oneDone.set_value();
    });
    std::thread t0([&] {
        zeroThread = std::this_thread::get_id();
        // Stream 0's last write comes after all of stream 1, so every whole block is mixed.
        Feed(mixer, 0, zero, 5, &log, &failures, [&] { oneFinished.wait(); });
    });
    t1.join();
    t0.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ReportLog::Count(), 0u);
    // 234 whole chunks of 1024 frames per stream: 479232 bytes per plane, 117 blocks.
    ASSERT_EQ(log.sizes.size(), 117u);
    for (size_t i = 0; i < log.sizes.size(); ++i) {
        EXPECT_EQ(log.sizes[i], 8192) << i;
        EXPECT_EQ(log.threads[i], zeroThread) << i;
    }
    const auto left = Samples<int16_t>(log.left);
    const auto right = Samples<int16_t>(log.right);
    ASSERT_EQ(left.size(), 117u * 2048);
    for (int i = 0; i < static_cast<int>(left.size()); ++i) {
        ASSERT_EQ(left[i], Left0(i) + Left1(i)) << i;
        ASSERT_EQ(right[i], Right0(i) + Right1(i)) << i;
    }
    EXPECT_EQ(mixer->Release(), 0u);
}
