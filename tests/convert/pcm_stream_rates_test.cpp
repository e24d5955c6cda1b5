// The PCM converter and the mixer over input rates from 1 Hz to 1 MHz: each stream
// comes out at the duration it was fed (Flush included), in at most a few MB of heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "Tovimar.h"
#include "convert/CFFMpegPCMStreamEncoder.h"
#include "convert/CFFMpegPCMStreamMix.h"
#include "common/ErrorReport.h"
#include "pcm_stream_fixtures.h"
#include "support/ReportLog.h"

using testsupport::Narrow;
using testsupport::ReportLog;
using pcmtest::Format;
using pcmtest::HeapInUse;

namespace {

// Heap growth allowed from before Init to the end of Flush.
constexpr double kHeapLimitBytes = 4.0 * 1024 * 1024;

// 16-bit stereo at constant levels: left 0.25, right -0.5 of full scale (stream 0),
// left 0.125, right 0.25 (stream 1); the mix is 0.375 and -0.25.
constexpr int16_t kLevels[2][2] = {{8192, -16384}, {4096, 8192}};

std::vector<uint8_t> Constant(int stream, int64_t frames) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < samples.size(); i += 2) {
        samples[i] = kLevels[stream][0];
        samples[i + 1] = kLevels[stream][1];
    }
    return pcmtest::Bytes(samples);
}

double Level(const uint8_t* plane, int64_t sample, AVSampleFormat format) {
    switch (format) {
        case AV_SAMPLE_FMT_S16P: {
            int16_t v;
            std::memcpy(&v, plane + sample * 2, 2);
            return v / 32768.0;
        }
        case AV_SAMPLE_FMT_S32P: {
            int32_t v;
            std::memcpy(&v, plane + sample * 4, 4);
            return v / 2147483648.0;
        }
        default: {
            float v;
            std::memcpy(&v, plane + sample * 4, 4);
            return v;
        }
    }
}

// Counts what reaches the sink without keeping it: the samples, the largest call,
// the last sample of each plane and the mean level of the second half of the
// expected output. Reads the heap at every call, where the converters' buffers are
// all in use (the resampler keeps its own from call to call).
struct Measure {
    AVSampleFormat format = AV_SAMPLE_FMT_FLTP;
    int64_t expected = 0;  // samples per plane
    size_t heapBefore = 0;
    size_t heapPeak = 0;
    int64_t samples = 0;
    int calls = 0;
    int largestCall = 0;
    int smallCalls = 0;  // mixed calls below one block
    double last[2] = {0, 0};
    double sum[2] = {0, 0};
    int64_t summed = 0;

    void Start(AVSampleFormat f, int64_t samplesExpected) {
        format = f;
        expected = samplesExpected;
        heapBefore = heapPeak = HeapInUse();
    }
    void Sample() { heapPeak = std::max(heapPeak, HeapInUse()); }
    double Growth() const { return static_cast<double>(heapPeak) - static_cast<double>(heapBefore); }

    static void Sink(const uint8_t* left, const uint8_t* right, int bytes, void* context) {
        auto* self = static_cast<Measure*>(context);
        self->Sample();
        const int bytesPerSample = av_get_bytes_per_sample(self->format);
        const int n = bytes / 2 / bytesPerSample;
        ++self->calls;
        self->largestCall = std::max(self->largestCall, bytes);
        if (bytes != 2 * CFFMpegPCMStreamMix::kBlockBytes) ++self->smallCalls;
        if (n <= 0) return;
        const uint8_t* planes[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            self->last[c] = Level(planes[c], n - 1, self->format);
            for (int64_t i = std::max<int64_t>(0, self->expected / 2 - self->samples); i < n; ++i)
                self->sum[c] += Level(planes[c], i, self->format);
        }
        self->summed += std::max<int64_t>(0, self->samples + n - std::max(self->samples, self->expected / 2));
        self->samples += n;
    }
};

struct RateCase {
    int inRate[2];  // the mixer's two streams (the converter takes the first)
    int outRate;
    AVSampleFormat outFormat;
    int seconds;
};

struct Mixer {
    TovimarInterface::IFFMpegPCMStreamMix* p = nullptr;
    Mixer() { CreateFFMpegPCMStreamMix(&p); }
    ~Mixer() { Release(); }
    void Release() {
        if (p) p->Release();
        p = nullptr;
    }
    TovimarInterface::IFFMpegPCMStreamMix* operator->() const { return p; }
};

std::string Name(const RateCase& k, int streams, bool whole) {
    return std::to_string(k.inRate[0]) + (streams == 2 ? " and " + std::to_string(k.inRate[1]) : "") + " Hz -> " +
           std::to_string(k.outRate) + " Hz " + av_get_sample_fmt_name(k.outFormat) + ", " +
           std::to_string(k.seconds) + " s " + (whole ? "in one Write" : "in 10 ms Writes");
}

// Frames per Write: 10 ms of the stream, at least one frame; or all of it at once.
int64_t BlockFrames(int rate, int64_t frames, bool whole) {
    return whole ? frames : std::max(1, rate / 100);
}

void ExpectLevels(const Measure& m, double left, double right) {
    ASSERT_GT(m.summed, 0);
    EXPECT_NEAR(m.last[0], left, 0.005);
    EXPECT_NEAR(m.last[1], right, 0.005);
    EXPECT_NEAR(m.sum[0] / static_cast<double>(m.summed), left, 0.005);
    EXPECT_NEAR(m.sum[1] / static_cast<double>(m.summed), right, 0.005);
}

class PcmStreamRatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastErrorLine();
        ReportLog::Clear();
    }
};

}  // namespace

// One converter, fed a constant stream for whole seconds, then flushed: the output is
// the fed duration to the sample at the fed level, and the heap grows by less than
// kHeapLimitBytes, also where the output rate is 48000 times the input rate and for a
// Write of 1024 s of a 1 Hz source at once (49 million output samples).
TEST_F(PcmStreamRatesTest, ConverterGivesTheFedDurationInAFewMegabytes) {
    const RateCase cases[] = {
        {{1, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},       {{3, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{35, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},      {{50, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{100, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},     {{1000, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{8000, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},    {{44100, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{48000, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},   {{192000, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{1000000, 0}, 48000, AV_SAMPLE_FMT_FLTP, 4}, {{1000000, 0}, 8000, AV_SAMPLE_FMT_S32P, 4},
        {{1, 0}, 44100, AV_SAMPLE_FMT_S16P, 4},       {{44100, 0}, 1000000, AV_SAMPLE_FMT_FLTP, 4},
        {{35, 0}, 48000, AV_SAMPLE_FMT_FLTP, 120},    {{1, 0}, 48000, AV_SAMPLE_FMT_FLTP, 1024},
    };
    int64_t longest = 0;
    for (const RateCase& k : cases) longest = std::max<int64_t>(longest, int64_t{k.inRate[0]} * k.seconds);
    const std::vector<uint8_t> input = Constant(0, longest);  // before any heap is read

    for (const RateCase& k : cases) {
        const int rate = k.inRate[0];
        const int64_t frames = int64_t{rate} * k.seconds;
        for (bool whole : {false, true}) {
            // A 1 Hz source's 1024 s go in one Write only: 1024 Writes of one frame
            // would give the same, one frame at a time.
            if (k.seconds == 1024 && !whole) continue;
            SCOPED_TRACE(Name(k, 1, whole));
            ReportLog::Clear();
            Measure m;
            const int64_t expected = int64_t{k.seconds} * k.outRate;
            auto* c = new CFFMpegPCMStreamEncoder();
            m.Start(k.outFormat, expected);
            WAVEFORMATEXTENSIBLE f = Format(2, rate, 16);
            ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, k.outFormat, k.outRate), 1);
            m.Sample();
            const int64_t block = BlockFrames(rate, frames, whole);
            for (int64_t at = 0; at < frames; at += block) {
                const int64_t n = std::min(block, frames - at);
                ASSERT_EQ(c->Write(input.data(), static_cast<int>(n * 4), Measure::Sink, &m), 1);
                m.Sample();
            }
            ASSERT_EQ(c->Flush(Measure::Sink, &m), 1);
            m.Sample();
            c->Release();

            EXPECT_EQ(m.samples, expected);
            EXPECT_LE(m.Growth(), kHeapLimitBytes) << m.Growth() / 1048576.0 << " MB";
            // No sink call carries more than the planes hold.
            EXPECT_LE(m.largestCall,
                      2 * CFFMpegPCMStreamEncoder::kPieceSamples * av_get_bytes_per_sample(k.outFormat));
            ExpectLevels(m, 0.25, -0.5);
            EXPECT_EQ(ReportLog::Count(), 0u);
        }
    }
}

// Two streams into the mixer, fed in turns (stream 1, then stream 0) for whole
// seconds, then flushed: the mix lasts what was fed, to the sample, at the sum of the
// levels, in blocks of 4096 bytes per plane but the last, and the heap grows by less
// than kHeapLimitBytes beyond the mixer's own buffers. The streams' ends can hold far
// more than a buffer (a 1 Hz source's last 16 s), and nothing is dropped.
TEST_F(PcmStreamRatesTest, MixerGivesTheFedDurationInAFewMegabytes) {
    const RateCase cases[] = {
        {{1, 1}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{3, 3}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{35, 35}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{50, 50}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{100, 100}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{1000, 1000}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{8000, 8000}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{44100, 44100}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{48000, 48000}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{192000, 192000}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{1000000, 1000000}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{1000000, 1000000}, 8000, AV_SAMPLE_FMT_S16P, 4},
        {{1, 1000000}, 48000, AV_SAMPLE_FMT_FLTP, 4},
        {{44100, 35}, 48000, AV_SAMPLE_FMT_S32P, 4},
        {{1, 1}, 48000, AV_SAMPLE_FMT_FLTP, 60},
        {{35, 50}, 48000, AV_SAMPLE_FMT_FLTP, 120},
    };
    int64_t longest = 0;
    for (const RateCase& k : cases)
        for (int rate : k.inRate) longest = std::max<int64_t>(longest, int64_t{rate} * k.seconds);
    const std::vector<uint8_t> input[2] = {Constant(0, longest), Constant(1, longest)};

    for (const RateCase& k : cases) {
        const int64_t frames[2] = {int64_t{k.inRate[0]} * k.seconds, int64_t{k.inRate[1]} * k.seconds};
        for (bool whole : {false, true}) {
            // A whole stream of more than the mixer's buffer (5 s of floats) in one Write
            // runs ahead of the other stream: that is an overflow, tested on its own.
            if (whole && k.seconds > 4) continue;
            SCOPED_TRACE(Name(k, 2, whole));
            ReportLog::Clear();
            Mixer mixer;
            ASSERT_NE(mixer.p, nullptr);
            Measure m;
            const int64_t expected = int64_t{k.seconds} * k.outRate;
            m.Start(k.outFormat, expected);  // the mixer's buffers are already there
            const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, k.inRate[0], 16), Format(2, k.inRate[1], 16)};
            const uint8_t single[2] = {0, 0};
            ASSERT_EQ(mixer->Init(ReportLog::Callback, formats, single, 2, 2, 2, k.outFormat, k.outRate), 1);
            m.Sample();
            // Both streams advance by the same time per turn.
            const int64_t block[2] = {BlockFrames(k.inRate[0], frames[0], whole),
                                      BlockFrames(k.inRate[1], frames[1], whole)};
            const int64_t turns = std::max((frames[0] + block[0] - 1) / block[0], (frames[1] + block[1] - 1) / block[1]);
            for (int64_t t = 0; t < turns; ++t)
                for (int stream : {1, 0}) {
                    const int64_t at = t * frames[stream] / turns;
                    const int64_t n = (t + 1) * frames[stream] / turns - at;
                    if (n == 0) continue;
                    ASSERT_EQ(mixer->Write(stream, input[stream].data(), static_cast<int>(n * 4), Measure::Sink, &m),
                              1);
                    m.Sample();
                }
            ASSERT_EQ(mixer->Flush(Measure::Sink, &m), 1);
            m.Sample();
            mixer.Release();

            EXPECT_EQ(m.samples, expected);
            EXPECT_LE(m.smallCalls, 1);
            EXPECT_LE(m.Growth(), kHeapLimitBytes) << m.Growth() / 1048576.0 << " MB";
            ExpectLevels(m, 0.375, -0.25);
            const auto reports = ReportLog::Take();
            EXPECT_TRUE(reports.empty()) << Narrow(reports.front());
        }
    }
}
