// The end of a resampled stream: the count of what went in and came out, and the
// missing samples taken from the newest input frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include "convert/CResamplerTail.h"

namespace {

// Input frame n holds n % 30000 in channel 0 and its negation in channel 1, so each
// output sample names the input frame it repeats.
int16_t Ramp(int64_t frame, int channel) {
    // The modulus keeps the value and its negation inside int16_t: frame 51241 gives 21241 and
    // -21241, and frame 30000 starts again at 0.
    const int value = static_cast<int>(frame % 30000);
    return static_cast<int16_t>(channel == 0 ? value : -value);
}

// `first` is a position in the whole stream, not in the block, so blocks made one after another
// continue a single ramp. The samples are interleaved, frame by frame.
std::vector<int16_t> RampFrames(int64_t first, int frames, int channels) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = Ramp(first + i, c);
    return pcm;
}

// Owns both channel layouts and releases them when the scope ends, also when an ASSERT leaves the
// test early.
struct Layouts {
    AVChannelLayout in{}, out{};
    Layouts(int inChannels, int outChannels) {
        av_channel_layout_default(&in, inChannels);
        av_channel_layout_default(&out, outChannels);
    }
    ~Layouts() {
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
    }
};

}  // namespace

TEST(ResamplerTail, FillsTheMissingEndFromTheInputFramesItFallsOn) {
    struct Case {
        const char* name;
        int inRate, outRate, inChannels;
        std::vector<int> blocks;  // input frames fed, block by block
        int64_t shortBy;          // samples the resampler left out of the end (-1: all of them)
        int room;                 // samples per Fill
    };
    // The third case feeds 51269 frames, which last 51269 * 44100 / 48000 = 47103 samples. With 25
    // left out, filling starts at sample 47078, which falls on frame 47078 * 48000 / 44100 =
    // 51241, inside the last block of 77.
    const Case cases[] = {
        {"3 frames at 1 Hz, nothing given", 1, 44100, 2, {3}, -1, 50000},
        {"7 Hz in pieces", 7, 48000, 2, {2, 1, 4, 7, 7}, -1, 4096},
        {"48 kHz past the kept history, a few left out", 48000, 44100, 2, {4096, 4096, 30000, 13000, 77}, 25, 10},
        {"44.1 kHz up to 48 kHz", 44100, 48000, 2, {1024, 1024, 999}, 40, 1000},
        {"mono into both planes", 8000, 48000, 1, {50}, -1, 7},
        {"given in full", 48000, 44100, 2, {1024, 1024}, 0, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Layouts layouts(k.inChannels, 2);
        CResamplerTail tail;
        ASSERT_EQ(tail.Init(layouts.out, AV_SAMPLE_FMT_S16P, k.outRate, layouts.in, AV_SAMPLE_FMT_S16, k.inRate), 0);
        EXPECT_EQ(tail.Missing(), 0);  // nothing fed yet
        int64_t fed = 0;
        for (int frames : k.blocks) {
            const auto pcm = RampFrames(fed, frames, k.inChannels);
            tail.Fed(reinterpret_cast<const uint8_t*>(pcm.data()), frames);
            fed += frames;
        }
        // The division rounds down, so a last partial sample is not expected: 2048 frames from
        // 48000 to 44100 Hz make 1881 samples, not 1881.6.
        const int64_t duration = fed * k.outRate / k.inRate;
        const int64_t shortBy = k.shortBy < 0 ? duration : k.shortBy;
        // No resampler runs here; the test reports the count one would have given, and the
        // difference from the duration must show up as missing.
        tail.Gave(duration - shortBy);
        ASSERT_EQ(tail.Missing(), shortBy);

        std::vector<int16_t> left(static_cast<size_t>(k.room)), right(static_cast<size_t>(k.room));
        uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
        // Counts output samples from the start of the stream and runs on across Fill calls, so a
        // Fill that restarted its position at each call would fail the comparison.
        int64_t sample = duration - shortBy;
        while (tail.Missing() > 0) {
            const int got = tail.Fill(planes, k.room);
            // A Fill that gave nothing while samples are missing would keep this loop running
            // forever, hence ASSERT and not EXPECT.
            ASSERT_GT(got, 0);
            ASSERT_LE(got, k.room);
            for (int i = 0; i < got; ++i, ++sample) {
                // The input frame being heard at this output sample, rounded down. In the 8000 to
                // 48000 Hz case samples 0 to 5 fall on frame 0 and sample 6 on frame 1.
                const int64_t frame = sample * k.inRate / k.outRate;
                if (k.inChannels == 1) {
                    // A mono input goes into both planes, at the resampler's -3 dB.
                    ASSERT_NEAR(left[i], Ramp(frame, 0) * M_SQRT1_2, 1.0) << sample;
                    // Only the scaling may round; the two planes must then match exactly.
                    ASSERT_EQ(right[i], left[i]) << sample;
                } else {
                    ASSERT_EQ(left[i], Ramp(frame, 0)) << sample;
                    ASSERT_EQ(right[i], Ramp(frame, 1)) << sample;
                }
            }
        }
        EXPECT_EQ(sample, duration);
        // Once the end is complete, a further call must add nothing past the duration.
        EXPECT_EQ(tail.Fill(planes, k.room), 0);

        // A new stream starts its count afresh.
        tail.Restart();
        EXPECT_EQ(tail.Missing(), 0);
    }
}

TEST(ResamplerTail, FloatInputKeepsItsValuesInThePlanes) {
    Layouts layouts(2, 2);
    CResamplerTail tail;
    // At 3 Hz in and 48000 Hz out each input frame covers 16000 samples, so the two frames fed
    // below make the 32000 that are missing.
    ASSERT_EQ(tail.Init(layouts.out, AV_SAMPLE_FMT_FLTP, 48000, layouts.in, AV_SAMPLE_FMT_FLT, 3), 0);
    const float pcm[4] = {0.25f, -0.5f, 0.75f, -1.0f};
    tail.Fed(reinterpret_cast<const uint8_t*>(pcm), 2);
    ASSERT_EQ(tail.Missing(), 32000);
    std::vector<float> left(32000), right(32000);
    uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
    ASSERT_EQ(tail.Fill(planes, 32000), 32000);
    // These values are exact in binary floating point, so equality holds without a tolerance.
    // Samples 15999 and 16000 are the two sides of the step from frame 0 to frame 1.
    EXPECT_EQ(left[0], 0.25f);
    EXPECT_EQ(right[15999], -0.5f);
    EXPECT_EQ(left[16000], 0.75f);
    EXPECT_EQ(right[31999], -1.0f);
    EXPECT_EQ(tail.Missing(), 0);
}

TEST(ResamplerTail, RefusesFormatsItCannotRepeat) {
    Layouts layouts(2, 2);
    struct Case {
        const char* name;
        AVSampleFormat in, out;
        int inRate, outRate;
    };
    // Each row has one unusable setting and is otherwise acceptable, so a refusal can come only
    // from the setting it names.
    const Case cases[] = {
        {"planar input", AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16P, 48000, 48000},
        {"interleaved output", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, 48000, 48000},
        {"no input rate", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, 0, 48000},
        {"no output rate", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, 48000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CResamplerTail tail;
        EXPECT_LT(tail.Init(layouts.out, k.out, k.outRate, layouts.in, k.in, k.inRate), 0);
        // Refused, it counts nothing and fills nothing.
        const int16_t pcm[2] = {1, 2};
        tail.Fed(reinterpret_cast<const uint8_t*>(pcm), 1);
        EXPECT_EQ(tail.Missing(), 0);
        int16_t left[4], right[4];
        uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(left), reinterpret_cast<uint8_t*>(right)};
        EXPECT_EQ(tail.Fill(planes, 4), 0);
    }
}
