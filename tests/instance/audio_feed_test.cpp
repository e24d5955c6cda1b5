// Audio feeding: interleaved PCM through the resampler, planes of the host, the duration
// limit and the last samples at Close, read back from the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "Tovimar.h"
#include "instance/CTovimar.h"
#include "support/InstanceTest.h"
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

namespace {

// Records audio through the instance, reads the finished file back and compares the decoded
// samples, duration and reports with what was fed. Most tests follow one path: MakeParams, Open,
// WriteAudio or WriteAudioPlanar, Close, and only then MediaFile, because the last samples are
// written at Close. FeedInBlocks cuts the input at chosen byte positions, while ResampleAtOnce and
// ToS16 build the reference that the chunked result must match. Two tests need no recording and
// check the static chunk size and float conversion functions of CTovimar directly.
class AudioFeed : public testsupport::InstanceTest {
protected:
    // Feeds `bytes` of `pcm` through WriteAudio in blocks of the given sizes, cycling.
    void FeedInBlocks(const uint8_t* pcm, size_t bytes, const std::vector<int>& blocks) {
        size_t offset = 0;
        for (size_t k = 0; offset < bytes; ++k) {
            // The last block shrinks to what is left: 10 bytes with sizes {4, 3} go out as 4, 3,
            // 3. Sizes must be positive, since WriteAudio returns 0 for an empty block and the
            // assertion would end the feed.
            int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blocks[k % blocks.size()]), bytes - offset));
            ASSERT_EQ(t->WriteAudio(pcm + offset, n), 1) << "block " << k << "\n" << Reports();
            offset += static_cast<size_t>(n);
        }
    }
};

// Decoded float samples back in 16-bit steps.
std::vector<int> ToS16(const std::vector<float>& samples) {
    // The result is int rather than int16_t because a sample of exactly 1.0 becomes 32768, one
    // step above the 16-bit range; -1.0 becomes -32768.
    std::vector<int> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<int>(std::lround(samples[i] * 32768.0));
    return out;
}

// What libswresample makes of the whole input at once (16-bit interleaved in, float out
// as for a FLAC stream, clipped to full scale), including its delay: the reference for
// the chunked path, in 16-bit steps.
std::vector<int> ResampleAtOnce(const std::vector<int16_t>& pcm, int inChannels, int inRate, int outRate) {
    SwrContext* swr = nullptr;
    AVChannelLayout in{}, out = AV_CHANNEL_LAYOUT_STEREO;
    // Only the input layout depends on the caller: 2 channels give stereo, 6 give a 5.1 layout
    // that the resampler mixes down to the two output channels.
    av_channel_layout_default(&in, inChannels);
    swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, outRate, &in, AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
    swr_init(swr);
    const int frames = static_cast<int>(pcm.size() / static_cast<size_t>(inChannels));
    // swr_get_out_samples gives an upper bound in samples per channel. The 4096 on top leave room
    // for the flush below, and the factor 2 turns sample frames into interleaved floats.
    std::vector<float> result(static_cast<size_t>(swr_get_out_samples(swr, frames) + 4096) * 2);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(result.data())};
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pcm.data())};
    int n = swr_convert(swr, dst, static_cast<int>(result.size() / 2), src, frames);
    // The flush must continue where the first conversion stopped: n sample frames are 2 * n floats
    // into the buffer.
    uint8_t* rest[1] = {reinterpret_cast<uint8_t*>(result.data() + static_cast<size_t>(n) * 2)};
    // Null input makes libswresample hand out the samples its filter still holds. Without this the
    // reference would be shorter than a file whose tail was written at Close.
    n += swr_convert(swr, rest, static_cast<int>(result.size() / 2) - n, nullptr, 0);
    swr_free(&swr);
    av_channel_layout_uninit(&in);
    result.resize(static_cast<size_t>(n) * 2);
    // Filtering and mixing in float can overshoot full scale, so the clamp has to come before the
    // conversion to 16-bit steps.
    for (float& v : result) v = std::clamp(v, -1.0f, 1.0f);
    return ToS16(result);
}

TEST_F(AudioFeed, FlacRoundTripInOddBlocksLosesNothing) {
    struct Case {
        const char* file;
        int inputRate, codecRate;
        int tolerance;  // in 16-bit steps
    };
    // Equal rates must give the fed samples back exactly, hence tolerance 0. With 48000 to 44100
    // Hz the reference is itself a resampled signal, and one step of rounding is allowed.
    for (Case c : {Case{"equal.mkv", 44100, 44100, 0}, Case{"resampled.flac", 48000, 44100, 1}}) {
        SCOPED_TRACE(c.file);
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_FLAC, true);
        p.inputFormat.nSamplesPerSec = static_cast<uint32_t>(c.inputRate);
        p.audioSampleRate = static_cast<uint32_t>(c.codecRate);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        // 3.3 s of two tones; blocks that cut samples and chunks anywhere, one of them
        // larger than every FIFO of the instance.
        const auto pcm = StereoTone(static_cast<size_t>(c.inputRate) * 33 / 10, c.inputRate, 440, 1250, 0, 0.8);
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        // A stereo sample frame is 4 bytes, so 4095 stops one byte short of a frame and the next
        // block of 1 completes it. The sizes add up to 531079 bytes, less than either input, so
        // the cycle starts again and the final block is cut short.
        FeedInBlocks(bytes, pcm.size() * 2, {4095, 1, 7777, 3, 19200, 500001, 2});
        EXPECT_EQ(t->GetAudioMs(), 3300u);
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        int channels = 0, rate = 0;
        const auto decoded = ToS16(file.DecodeAudio(0, &channels, &rate));
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, c.codecRate);
        // Without a rate change the input itself is the reference; otherwise the same input
        // converted in a single call is.
        const auto expected = c.inputRate == c.codecRate
                                  ? std::vector<int>(pcm.begin(), pcm.end())
                                  : ResampleAtOnce(pcm, 2, c.inputRate, c.codecRate);
        // The sizes must agree before the loop, which indexes both vectors with one counter. A
        // lost or doubled tail already shows here.
        ASSERT_EQ(decoded.size(), expected.size());
        int worst = 0;
        size_t where = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            int d = std::abs(decoded[i] - expected[i]);
            if (d > worst) worst = d, where = i;
        }
        // Samples are interleaved stereo, so index 7 is reported as sample 3, channel 1.
        EXPECT_LE(worst, c.tolerance) << "at sample " << where / 2 << " channel " << where % 2;
    }
}

// FLAC is lossless: 8- and 16-bit input and float input holding 24-bit values come back
// bit for bit, both signs and full scale included (the stream carries 24-bit samples).
TEST_F(AudioFeed, FlacKeepsEverySampleBitForBit) {
    struct Case {
        const char* file;
        int bits;      // 8, 16, or 24 carried in 32-bit float
        int rate;
    };
    const Case cases[] = {{"s16.flac", 16, 48000}, {"s16.mkv", 16, 44100}, {"u8.flac", 8, 48000},
                          {"f24.flac", 24, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_FLAC, true);
        p.inputFormat.nSamplesPerSec = static_cast<uint32_t>(c.rate);
        p.audioSampleRate = static_cast<uint32_t>(c.rate);
        // The 24-bit case travels in 32-bit floats, so the format says 32 bits and the tag is
        // switched to float for it.
        p.inputFormat.wBitsPerSample = static_cast<uint16_t>(c.bits == 24 ? 32 : c.bits);
        if (c.bits == 24) p.inputFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();

        // Two seconds of values over the whole range, the extremes among them, in 24-bit steps.
        const int shift = 24 - c.bits;
        // For 16 bits these are 32767 and -32768, for 8 bits 127 and -128.
        const int32_t top = (1 << (c.bits - 1)) - 1, bottom = -(1 << (c.bits - 1));
        std::vector<int32_t> values(static_cast<size_t>(c.rate) * 2 * 2);
        uint32_t seed = 12345;
        for (size_t i = 0; i < values.size(); ++i) {
            // Unsigned arithmetic wraps around, so this fixed seed yields the same values on every
            // run and a failure can be repeated.
            seed = seed * 1664525u + 1013904223u;
            // The shift keeps the top c.bits bits of the seed. With 16 bits it is 8 + 8, giving 0
            // to 65535, and adding bottom moves that to -32768 to 32767. The periods 97 and 89 are
            // odd, so both extremes land on both channels; where both match, as at i = 0, top
            // wins.
            const int32_t v = i % 97 == 0 ? top : i % 89 == 0 ? bottom
                                                                : static_cast<int32_t>(seed >> (8 + shift)) + bottom;
            values[i] = v;
        }
        std::vector<uint8_t> pcm(values.size() * static_cast<size_t>(p.inputFormat.wBitsPerSample / 8));
        for (size_t i = 0; i < values.size(); ++i) {
            if (c.bits == 8) {
                // 8-bit PCM is unsigned with silence at 128: -128 is stored as 0 and 127 as 255.
                pcm[i] = static_cast<uint8_t>(values[i] + 128);
            } else if (c.bits == 16) {
                const auto v = static_cast<int16_t>(values[i]);
                std::memcpy(&pcm[2 * i], &v, 2);
            } else {
                // Dividing by 2 to the 23rd loses nothing, because a float has 24 significant bits
                // and the divisor is a power of two.
                const float v = static_cast<float>(values[i]) / 8388608.0f;
                std::memcpy(&pcm[4 * i], &v, 4);
            }
        }
        ASSERT_EQ(t->WriteAudio(pcm.data(), static_cast<int>(pcm.size())), 1) << Reports();
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const auto decoded = file.DecodeAudio(0);
        ASSERT_EQ(decoded.size(), values.size());
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            const double got = static_cast<double>(decoded[i]) * 8388608.0;
            // The fed value is scaled to 24-bit steps, so the 16-bit extreme -32768 must come back
            // as -32768 * 256 = -8388608. The count only goes up on a mismatch, and the first one
            // also stores its index for the message.
            if (got != static_cast<double>(values[i]) * (1 << shift) && wrong++ == 0) first = i;
        }
        EXPECT_EQ(wrong, 0u) << "first at sample " << first / 2 << ": " << decoded[first] * 8388608.0 << " for "
                             << values[first] * (1 << shift);
    }
}

TEST_F(AudioFeed, SixChannelInputIsDownmixedChunkByChunk) {
    std::string path = OutputPath("six.flac");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_FLAC, true);
    p.inputFormat.nChannels = 6;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    // One second of six-channel sound, 12 bytes to the sample frame.
    std::vector<int16_t> pcm(44100 * 6);
    // Each channel carries its own tone, from 200 Hz on channel 0 to 950 Hz on channel 5, so
    // channels that are swapped or shifted by a bad cut change the downmix.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (200.0 + 150.0 * static_cast<double>(i % 6)) *
                                                      static_cast<double>(i / 6) / 44100.0));
    // 4092 bytes are 341 whole frames, while 4093 leaves one byte over and 1000 ends within a
    // frame. The chunked path has to carry such remainders into the next block.
    FeedInBlocks(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, {4092, 4093, 1000, 12});
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const auto decoded = ToS16(file.DecodeAudio(0));
    const auto expected = ResampleAtOnce(pcm, 6, 44100, 44100);
    ASSERT_EQ(decoded.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < decoded.size(); ++i) worst = std::max(worst, std::abs(decoded[i] - expected[i]));
    EXPECT_LE(worst, 1);
}

TEST(AudioChunks, WholeSampleFramesOfAtMost4096Bytes) {
    struct Row {
        int channels, bytesPerSample, chunk;
    };
    // The expected chunk is the largest multiple of the frame size that fits in 4096: 12-byte
    // frames give 341 * 12 = 4092, and 48-byte frames give 85 * 48 = 4080. A frame size of 0 gives
    // 0, as does one of 8192 bytes, of which not even one fits.
    const Row rows[] = {{1, 1, 4096}, {2, 1, 4096}, {4, 1, 4096}, {1, 2, 4096}, {2, 2, 4096}, {4, 2, 4096},
                        {1, 4, 4096}, {2, 4, 4096}, {4, 4, 4096}, {6, 2, 4092}, {3, 2, 4092}, {6, 4, 4080},
                        {8, 8, 4096}, {6, 8, 4080}, {0, 2, 0},    {1024, 8, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(CTovimar::audio_chunk_bytes(r.channels * r.bytesPerSample), r.chunk)
            << r.channels << " channels of " << r.bytesPerSample << " bytes";
}

TEST(FloatToS32, FullRangeClampedAndNaNSilent) {
    struct Row {
        float in;
        int32_t out;
    };
    // The scale is 2 to the 31st, so 0.5 becomes 1073741824. For 1.0 the product would be
    // 2147483648, one more than int32_t holds, so it is held at the maximum, whereas -1.0 fits
    // exactly. Infinity clamps like any large value, but NaN has no side to clamp to and becomes
    // 0.
    const Row rows[] = {{0.0f, 0},
                        {0.5f, 1073741824},
                        {32767.0f / 32768.0f, 32767 * 65536},
                        {-32768.0f / 32768.0f, std::numeric_limits<int32_t>::min()},
                        {-0.5f, -1073741824},
                        {1.0f, 2147483647},
                        {-1.0f, std::numeric_limits<int32_t>::min()},
                        {1.5f, 2147483647},
                        {-1.5f, std::numeric_limits<int32_t>::min()},
                        {1e30f, 2147483647},
                        {-std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::min()},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Row& r : rows) EXPECT_EQ(CTovimar::float_to_s32_sample(r.in), r.out) << r.in;
}

TEST_F(AudioFeed, FloatInputAboveFullScaleIsClampedIntoFlac) {
    std::string path = OutputPath("loud.flac");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_FLAC, true);
    p.inputFormat.wBitsPerSample = 32;  // float
    p.inputFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    std::vector<float> pcm(44100 * 2);
    // Both channels carry the same square wave, 50 samples up and 50 down, well beyond full scale.
    // A conversion that wrapped around would flip the sign somewhere.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 2) % 100 < 50 ? 1.75f : -1.75f;
    ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size() * 4)), 1);
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const auto decoded = file.DecodeAudio(0);
    ASSERT_EQ(decoded.size(), pcm.size());
    // The odd step of 997 visits both channels. The tolerance covers the top 24-bit value, which
    // lies about 1.2e-7 below 1.0.
    for (size_t i = 0; i < decoded.size(); i += 997) EXPECT_NEAR(decoded[i], pcm[i] > 0 ? 1.0f : -1.0f, 1e-6) << i;
}

// Energy of `samples` (one channel of interleaved stereo) at frequency `hz`.
double Power(const std::vector<float>& stereo, int channel, int rate, double hz) {
    double re = 0, im = 0;
    for (size_t i = static_cast<size_t>(channel); i < stereo.size(); i += 2) {
        // Time comes from i / 2 because two floats make one sample frame.
        double a = 2 * M_PI * hz * static_cast<double>(i / 2) / rate;
        re += stereo[i] * std::cos(a);
        im += stereo[i] * std::sin(a);
    }
    // Adding the squares of both sums makes the result independent of the tone's phase. It is not
    // divided by the length, so it is only good for comparing frequencies within one recording.
    return re * re + im * im;
}

TEST_F(AudioFeed, PlanarMp2KeepsLeftAndRight) {
    std::string path = OutputPath("planar.mp2");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_MP2, true);
    // Mode 0 selects separate planes, which WriteAudioPlanar takes; the interleaved tests use mode
    // 1.
    p.audioInputMode = 0;
    p.audioSampleRate = 48000;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    int channels = 0, format = -1, rate = 0;
    t->GetAudioStreamFormat(&channels, &format, &rate);
    // Planes are handed over in the encoder's own sample format. The blocks below are built as
    // 16-bit samples, so the test must stop if the stream reports another format.
    ASSERT_EQ(format, AV_SAMPLE_FMT_S16P);
    // Two seconds in blocks of 480 samples per plane (10 ms), the planes the host's mixer gives.
    const auto tone = StereoTone(96000, 48000, 440, 1500);
    std::vector<int16_t> left(480), right(480);
    for (size_t block = 0; block < 200; ++block) {
        for (size_t i = 0; i < 480; ++i) {
            left[i] = tone[2 * (block * 480 + i)];
            right[i] = tone[2 * (block * 480 + i) + 1];
        }
        // The byte count covers both planes together: 480 samples * 2 bytes * 2 planes = 1920.
        ASSERT_EQ(t->WriteAudioPlanar(reinterpret_cast<const uint8_t*>(left.data()),
                                      reinterpret_cast<const uint8_t*>(right.data()), 480 * 2 * 2),
                  1)
            << Reports();
    }
    EXPECT_EQ(t->GetAudioMs(), 2000u);
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const auto decoded = file.DecodeAudio(0);
    // The last frame is padded with silence: at most one frame more than fed.
    EXPECT_GE(decoded.size(), 96000u * 2);
    EXPECT_LT(decoded.size(), (96000u + 1152u) * 2 + 1);
    // The left plane holds 440 Hz and the right 1500 Hz. Swapped planes would turn the ratios
    // round, and mixed ones would bring them near 1.
    EXPECT_GT(Power(decoded, 0, 48000, 440), 100 * Power(decoded, 0, 48000, 1500));
    EXPECT_GT(Power(decoded, 1, 48000, 1500), 100 * Power(decoded, 1, 48000, 440));
}

TEST_F(AudioFeed, LossyCodecsDecodeToTheFedDuration) {
    struct Case {
        const char* file;
        int codec;
        int frame;    // samples per codec frame
        int frames;   // tolerance in frames: AVI cannot mark the MP3 encoder's priming
    };
    for (Case c : {Case{"a.mp4", AUDIO_CODEC_AAC, 1024, 1}, Case{"a.avi", AUDIO_CODEC_MP3, 1152, 2},
                   Case{"a.wma", AUDIO_CODEC_WMAV2, 2048, 1}}) {
        SCOPED_TRACE(c.file);
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, c.codec, true);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        // The odd 777 samples make the input end inside a codec frame at all three frame sizes, so
        // the partly filled last frame is tested too.
        const size_t fed = 44100 * 2 + 777;
        const auto pcm = StereoTone(fed, 44100, 440, 660);
        // 17640 bytes are 100 ms of 16-bit stereo at 44100 Hz.
        FeedInBlocks(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, {17640});
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        // The container's account of the stream, and the decoded samples (priming
        // included: the packets are decoded without the container's edit lists).
        EXPECT_NEAR(file.StreamSeconds(0), static_cast<double>(fed) / 44100, 1.0 * c.frames * c.frame / 44100);
        const size_t decoded = file.DecodeAudio(0).size() / 2;
        // The frame is added on the left because both sides are unsigned, and a subtraction could
        // wrap around.
        EXPECT_GE(decoded + static_cast<size_t>(c.frame), fed);
        EXPECT_LE(decoded, fed + 3 * static_cast<size_t>(c.frame));
        // Every packet has a time stamp, and they grow.
        auto packets = file.PacketsOf(0);
        ASSERT_FALSE(packets.empty());
        for (size_t i = 1; i < packets.size(); ++i) {
            ASSERT_NE(packets[i].dts, AV_NOPTS_VALUE);
            EXPECT_GT(packets[i].dts, packets[i - 1].dts);
        }
    }
}

// Short recordings at any input rate, down to a few hertz: the resampler is given too
// few samples for its filter, yet the file lasts as long as what was fed.
TEST_F(AudioFeed, ShortRecordingsLastWhatWasFedAtAnyInputRate) {
    struct Case {
        const char* file;
        int codec;
        int frame;  // samples per codec frame
    };
    // A frame size of 0 marks the lossless codec and selects the exact comparison further down.
    const Case codecs[] = {{"short.m4a", AUDIO_CODEC_AAC, 1024}, {"short.flac", AUDIO_CODEC_FLAC, 0}};
    const float levelL = 0.25f, levelR = -0.5f;  // 8192 and -16384 in 16 bits
    for (const Case& c : codecs) {
        // At 1 Hz a whole second is a single stereo sample, from which the resampler has to
        // produce 44100.
        for (int rate : {1, 3, 7, 8000, 44100, 48000}) {
            for (int seconds : {1, 3}) {
                SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(rate) + " Hz for " +
                             std::to_string(seconds) + " s");
                const std::string path = OutputPath(c.file);
                TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, c.codec, true);
                p.inputFormat.nSamplesPerSec = static_cast<uint32_t>(rate);
                p.inputFormat.nAvgBytesPerSec = static_cast<uint32_t>(rate) * 4;
                ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
                // The block holds one second: rate sample frames of two channels, sent as rate * 4
                // bytes.
                std::vector<int16_t> block(static_cast<size_t>(rate) * 2);
                for (size_t i = 0; i < block.size(); ++i) block[i] = i % 2 ? -16384 : 8192;
                for (int s = 0; s < seconds; ++s)
                    ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(block.data()), rate * 4), 1) << s;
                EXPECT_EQ(t->GetAudioMs(), 1000u * static_cast<uint32_t>(seconds));
                t->Close();
                EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

                MediaFile file;
                ASSERT_TRUE(file.Open(path)) << file.Error();
                ASSERT_EQ(file.Streams().size(), 1u);
                ASSERT_EQ(file.Streams()[0].type, AVMEDIA_TYPE_AUDIO);
                // The fed length is counted at the output rate of 44100, whatever the input rate
                // was.
                const size_t fed = 44100u * static_cast<size_t>(seconds);
                const auto decoded = file.DecodeAudio(0);
                const size_t samples = decoded.size() / 2;
                if (c.frame == 0) {
                    // FLAC: exactly the fed duration, at the fed level to the end.
                    ASSERT_EQ(samples, fed);
                    int off = 0;
                    // Only the start is skipped. The check runs to the very last sample, so a tail
                    // filled with silence would be counted in off.
                    for (size_t i = 64; i < samples; ++i)  // past the resampler's first ramp
                        off += std::fabs(decoded[2 * i] - levelL) > 0.01f || std::fabs(decoded[2 * i + 1] - levelR) > 0.01f;
                    EXPECT_EQ(off, 0);
                    EXPECT_NEAR(decoded[2 * samples - 2], levelL, 0.01);
                    EXPECT_NEAR(decoded[2 * samples - 1], levelR, 0.01);
                } else {
                    // AAC: the container's duration within a frame, the decoded samples (with
                    // the encoder's padding) no less than fed and at most three frames more.
                    // AAC keeps a constant level only roughly: the level on average, and a
                    // last frame of fed samples that carries it rather than silence.
                    EXPECT_NEAR(file.StreamSeconds(0), static_cast<double>(seconds), 1.5 * c.frame / 44100.0);
                    // This also guards the averages below, which read decoded samples up to index
                    // fed.
                    ASSERT_GE(samples, fed);
                    EXPECT_LE(samples, fed + 3 * static_cast<size_t>(c.frame));
                    // Averages one channel over the half-open range from..to, which must not be
                    // empty because its length is the divisor.
                    auto mean = [&](size_t from, size_t to, int channel) {
                        double sum = 0;
                        for (size_t i = from; i < to; ++i) sum += decoded[2 * i + static_cast<size_t>(channel)];
                        return sum / static_cast<double>(to - from);
                    };
                    EXPECT_NEAR(mean(0, fed, 0), levelL, 0.1 * std::fabs(levelL));
                    EXPECT_NEAR(mean(0, fed, 1), levelR, 0.1 * std::fabs(levelR));
                    // For one second this is 44100 - 1024 = 43076. Silence there would average 0
                    // and miss the left level by 0.25, while the tolerance is only 0.1.
                    const size_t last = fed - static_cast<size_t>(c.frame);
                    EXPECT_NEAR(mean(last, fed, 0), levelL, 0.4 * std::fabs(levelL));
                    EXPECT_NEAR(mean(last, fed, 1), levelR, 0.4 * std::fabs(levelR));
                }
            }
        }
    }
}

TEST_F(AudioFeed, DurationLimitDropsBlocksOnceReached) {
    for (int planar = 0; planar < 2; ++planar) {
        SCOPED_TRACE(planar ? "WriteAudioPlanar" : "WriteAudio");
        t->SetMaxAudioMs(300);  // before Open: no effect on the file
        std::string path = OutputPath(planar ? "planar.mkv" : "interleaved.mkv");
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_FLAC, true);
        p.audioInputMode = planar ? 0 : 1;
        p.inputFormat.nSamplesPerSec = 48000;
        p.audioSampleRate = 48000;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        // The limit is set after Open, since the one set earlier must not count. If it did, the
        // total would stop at 300 ms with the third block.
        t->SetMaxAudioMs(1000);
        // 100 ms blocks: 19200 bytes of 16-bit stereo, or of float planes for FLAC.
        const int blockBytes = planar ? 4800 * 4 * 2 : 19200;
        std::vector<uint8_t> block(static_cast<size_t>(blockBytes), 0);
        // Ten blocks of 100 ms fill the limit exactly, and the eleventh goes beyond it. A dropped
        // block still returns 1, so the caller sees no error and only the unchanged total tells.
        for (int i = 0; i < 11; ++i) {
            int ok = planar ? t->WriteAudioPlanar(block.data(), block.data() + blockBytes / 2, blockBytes)
                            : t->WriteAudio(block.data(), blockBytes);
            EXPECT_EQ(ok, 1) << i;
            EXPECT_EQ(t->GetAudioMs(), i < 10 ? static_cast<uint32_t>(100 * (i + 1)) : 1000u) << i;
        }
        t->Close();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        EXPECT_EQ(file.DecodeAudio(0).size(), 48000u * 2);  // ten blocks, the eleventh dropped
        t->SetMaxAudioMs(0);
    }
}

TEST_F(AudioFeed, PlanarBlocksOfPartSamplesAreRefused) {
    std::string path = OutputPath("a.mkv");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_AAC, true);
    p.audioInputMode = 0;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    std::vector<uint8_t> block(8192, 0);
    EXPECT_EQ(t->WriteAudioPlanar(block.data(), block.data() + 4096, 8190), 0);  // 1023.75 floats per plane
    // An odd byte count cannot even be split into two equal planes.
    EXPECT_EQ(t->WriteAudioPlanar(block.data(), block.data() + 4096, 4097), 0);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Narrow(reports[0]),
              "WriteAudioPlanar: 8190 bytes are no whole number of 4-byte samples in each plane (error=0)");
    EXPECT_EQ(t->GetAudioMs(), 0u);  // nothing accepted
    // A refused block does not spoil the recording: the next one, with 1024 floats in each plane,
    // is accepted.
    EXPECT_EQ(t->WriteAudioPlanar(block.data(), block.data() + 4096, 8192), 1);
    // WriteAudio needs interleaved input set up by the block.
    EXPECT_EQ(t->WriteAudio(block.data(), 4096), 0);
}

TEST_F(AudioFeed, AudioCallsWithoutAnOpenAudioStreamReturnZero) {
    std::vector<uint8_t> block(4096, 0);
    // Pointers and sizes are valid here, so the zeros come from the state of the instance and not
    // from the arguments.
    auto refused = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(t->WriteAudio(block.data(), 4096), 0);
        EXPECT_EQ(t->WriteAudioPlanar(block.data(), block.data() + 2048, 4096), 0);
    };
    refused("before any file");
    std::string path = OutputPath("a.avi");
    // An audio codec is named although audio is switched off, so the codec setting alone must not
    // make the audio calls succeed.
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MSMPEG4V2, AUDIO_CODEC_MP3, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    refused("video-only file");
    t->Close();

    path = OutputPath("b.avi");
    p = MakeParams(VIDEO_CODEC_MSMPEG4V2, AUDIO_CODEC_MP3, true);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    // With an audio stream open, bad arguments are now the reason for the zeros: null data, then
    // an empty and a negative size.
    EXPECT_EQ(t->WriteAudio(nullptr, 4096), 0);
    EXPECT_EQ(t->WriteAudio(block.data(), 0), 0);
    EXPECT_EQ(t->WriteAudio(block.data(), -4), 0);
    EXPECT_EQ(t->WriteAudioPlanar(nullptr, block.data(), 4096), 0);
    EXPECT_EQ(t->WriteAudioPlanar(block.data(), nullptr, 4096), 0);
    EXPECT_EQ(t->WriteAudioPlanar(block.data(), block.data(), 0), 0);
    // A proper block still goes through after the refused ones, which shows that the stream was
    // open all along and was left usable.
    EXPECT_EQ(t->WriteAudio(block.data(), 4096), 1);
    t->Close();
    refused("after Close");

    // A failed Open keeps its audio set-up for Close only.
    path = OutputPath("c.mp4");
    p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true);
    p.codecTag = 0x34363248;  // "H264": refused by MP4 for MPEG-4 part 2
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
    // Whatever the failed Open had already set up must not let audio in. Close is still called
    // afterwards to clear it away.
    refused("failed Open");
    t->Close();
}

}  // namespace
