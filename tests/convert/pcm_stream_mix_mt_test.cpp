// The mixer fed from two threads at once, one per stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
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

// Stream 1 runs far ahead of stream 0 from another thread, so its buffer overflows
// (perhaps more than once, as stream 0 catches up in bursts). Each overflow is reported
// when it starts and, with its total, when it ends; after Flush the totals are exactly
// what each stream was fed and did not deliver. Stream 0 is 1 in both planes, stream 1
// is 100, so each mixed sample tells which streams it holds.
TEST(PcmStreamMixThreads, OverflowTotalsAddUpWhileBothThreadsFeed) {
    IFFMpegPCMStreamMix* mixer = nullptr;
    CreateFFMpegPCMStreamMix(&mixer);
    ASSERT_NE(mixer, nullptr);
    const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, 48000, 16), Format(2, 48000, 16)};
    const uint8_t single[2] = {0, 0};
    ASSERT_EQ(mixer->Init(ReportLog::Callback, formats, single, 2, 2, 2, AV_SAMPLE_FMT_S16P, 48000), 1);
    ReportLog::Clear();

    const int frames[2] = {48000 * 6 + 333, 48000 * 30 + 77};
    const std::vector<uint8_t> zero = Bytes(std::vector<int16_t>(static_cast<size_t>(frames[0]) * 2, 1));
    const std::vector<uint8_t> one = Bytes(std::vector<int16_t>(static_cast<size_t>(frames[1]) * 2, 100));
    SinkLog log;
    std::atomic<int> failures{0};
    std::thread t1([&] { Feed(mixer, 1, one, 3, &log, &failures, nullptr); });
    std::thread t0([&] { Feed(mixer, 0, zero, 4, &log, &failures, nullptr); });
    t1.join();
    t0.join();
    EXPECT_EQ(mixer->Flush(SinkLog::Sink, &log), 1);
    EXPECT_EQ(failures.load(), 0);

    // Starts and ends alternate per stream; the ends carry the totals.
    int64_t lost[2] = {0, 0};
    bool open[2] = {false, false};
    for (const std::wstring& text : ReportLog::Take()) {
        int stream = -1;
        long long bytes = 0;
        double seconds = 0;
        if (std::swscanf(text.c_str(), L"PCM mixer: the buffer of stream %d is full", &stream) == 1) {
            ASSERT_TRUE(stream == 0 || stream == 1) << testsupport::Narrow(text);
            EXPECT_FALSE(open[stream]) << testsupport::Narrow(text);
            open[stream] = true;
        } else if (std::swscanf(text.c_str(), L"PCM mixer: stream %d lost %lld bytes per plane (%lf s)", &stream,
                                &bytes, &seconds) == 3) {
            ASSERT_TRUE(stream == 0 || stream == 1) << testsupport::Narrow(text);
            EXPECT_TRUE(open[stream]) << testsupport::Narrow(text);
            open[stream] = false;
            lost[stream] += bytes;
            EXPECT_NEAR(seconds, bytes / 2 / 48000.0, 0.0005);
        } else {
            ADD_FAILURE() << testsupport::Narrow(text);
        }
    }
    EXPECT_FALSE(open[0]);
    EXPECT_FALSE(open[1]);
    EXPECT_GT(lost[1], 0);  // 30 s against 6 s and a 10 s buffer

    const auto left = Samples<int16_t>(log.left);
    const auto right = Samples<int16_t>(log.right);
    ASSERT_EQ(left.size(), right.size());
    int64_t kept[2] = {0, 0};
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], right[i]) << i;
        ASSERT_TRUE(left[i] == 1 || left[i] == 100 || left[i] == 101) << i << ": " << left[i];
        if (left[i] != 100) ++kept[0];
        if (left[i] != 1) ++kept[1];
    }
    for (int s = 0; s < 2; ++s) EXPECT_EQ(lost[s], 2 * (int64_t{frames[s]} - kept[s])) << "stream " << s;
    EXPECT_EQ(mixer->Release(), 0u);
}

// Sources far apart in rate, from two threads: a 35 Hz stream 1, whose every input
// frame converts into more than 1300 samples (several sink calls of its converter per
// Write), against a 1 MHz stream 0 that converts 20 input frames into one sample.
// Neither can run ahead by more than the buffers hold (4 s of 16-bit samples against
// 10 s), so after Flush the mix is exactly the fed 4 s, in whole blocks but the last,
// all on stream 0's thread.
TEST(PcmStreamMixThreads, SourcesOfFarApartRatesMixToTheirFedDuration) {
    IFFMpegPCMStreamMix* mixer = nullptr;
    CreateFFMpegPCMStreamMix(&mixer);
    ASSERT_NE(mixer, nullptr);
    const int rates[2] = {1000000, 35};
    const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, rates[0], 16), Format(2, rates[1], 16)};
    const uint8_t single[2] = {0, 0};
    ASSERT_EQ(mixer->Init(ReportLog::Callback, formats, single, 2, 2, 2, AV_SAMPLE_FMT_S16P, 48000), 1);
    ReportLog::Clear();

    // 4 s at constant levels: 1000 and -2000 on stream 0, 100 and 200 on stream 1.
    const int16_t level[2][2] = {{1000, -2000}, {100, 200}};
    std::vector<uint8_t> levels[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<int16_t> samples(static_cast<size_t>(rates[s]) * 4 * 2);
        for (size_t i = 0; i < samples.size(); i += 2) {
            samples[i] = level[s][0];
            samples[i + 1] = level[s][1];
        }
        levels[s] = Bytes(samples);
    }
    SinkLog log;
    std::atomic<int> failures{0};
    std::promise<void> oneDone;
    std::thread::id zeroThread;
    std::thread t1([&] {
        // One input frame per Write.
        for (size_t at = 0; at < levels[1].size(); at += 4)
            if (mixer->Write(1, levels[1].data() + at, 4, SinkLog::Sink, &log) != 1) ++failures;
        oneDone.set_value();
    });
    std::thread t0([&] {
        zeroThread = std::this_thread::get_id();
        Feed(mixer, 0, levels[0], 9, &log, &failures, nullptr);
        // The streams end on stream 0's thread once both are fed.
        oneDone.get_future().wait();
        if (mixer->Flush(SinkLog::Sink, &log) != 1) ++failures;
    });
    t1.join();
    t0.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ReportLog::Count(), 0u);

    const auto left = Samples<int16_t>(log.left);
    const auto right = Samples<int16_t>(log.right);
    ASSERT_EQ(left.size(), 4u * 48000);
    for (size_t i = 0; i < log.sizes.size(); ++i) {
        if (i + 1 < log.sizes.size()) { EXPECT_EQ(log.sizes[i], 8192) << i; }
        EXPECT_EQ(log.threads[i], zeroThread) << i;
    }
    // The second half is the sum of the levels (the resampler's filter settles in the first).
    for (size_t i = left.size() / 2; i < left.size(); ++i) {
        ASSERT_NEAR(left[i], 1100, 3) << i;
        ASSERT_NEAR(right[i], -1800, 3) << i;
    }
    EXPECT_EQ(mixer->Release(), 0u);
}
