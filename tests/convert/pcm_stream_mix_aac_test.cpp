// Mixer output fed into WriteAudioPlanar of an open AAC file decodes back to the mix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "Tovimar.h"
#include "pcm_stream_fixtures.h"
#include "support/MediaFile.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MediaFile;
using testsupport::Narrow;
using testsupport::ReportLog;
using pcmtest::Bytes;
using pcmtest::Format;
using pcmtest::Samples;
using pcmtest::SinkLog;

namespace {

// Hands every mixed block to the open file and keeps a copy of it.
struct FileSink {
    ITovimar* instance = nullptr;
    SinkLog mixed;
    int failures = 0;
    static void Sink(const uint8_t* left, const uint8_t* right, int bytes, void* context) {
        auto* self = static_cast<FileSink*>(context);
        SinkLog::Sink(left, right, bytes, &self->mixed);
        if (self->instance->WriteAudioPlanar(left, right, bytes) != 1) ++self->failures;
    }
};

// Signal-to-noise ratio in dB of `decoded` (interleaved stereo) against the planes
// `left` and `right` shifted by `lag` samples, over samples [from, to) of the planes.
double Snr(const std::vector<float>& decoded, const std::vector<float>& left, const std::vector<float>& right,
           int lag, size_t from, size_t to, int channels = 3) {
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            if (!(channels & (1 << ch))) continue;
            const double r = ch == 0 ? left[i] : right[i];
            const double d = decoded[2 * (i + lag) + ch];
            signal += r * r;
            noise += (d - r) * (d - r);
        }
    }
    return 10 * std::log10(signal / std::max(noise, 1e-20));
}

}  // namespace

// The mixer's planes go straight into WriteAudioPlanar of an AAC file.
TEST(PcmStreamMixToAac, MixedPlanesDecodeBackToTheMix) {
    ReportLog::Clear();
    ITovimar* instance = nullptr;
    CreateTovimarInstance(&instance);
    ASSERT_NE(instance, nullptr);

    TovimarOpenParams params{};
    params.videoCodecId = VIDEO_CODEC_NONE;
    params.audioCodecId = AUDIO_CODEC_AAC;
    params.audioEnabled = 1;
    params.audioInputMode = 0;  // planes through WriteAudioPlanar
    params.audioBitrateKbps = 192;
    params.audioSampleRate = 48000;
    params.threadCount = 1;
    const std::string path = testsupport::OutputPath("mix.m4a");
    ASSERT_EQ(instance->Open(ReportLog::Callback, path.c_str(), &params), 1) << [] {
        std::string all;
        for (const auto& r : ReportLog::Take()) all += Narrow(r) + "\n";
        return all;
    }();
    int channels = 0, sampleFormat = -1, sampleRate = 0;
    instance->GetAudioStreamFormat(&channels, &sampleFormat, &sampleRate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(sampleFormat, AV_SAMPLE_FMT_FLTP);
    ASSERT_EQ(sampleRate, 48000);

    // System sound at 48 kHz 16-bit and a 44.1 kHz float microphone on one channel.
    IFFMpegPCMStreamMix* mixer = nullptr;
    CreateFFMpegPCMStreamMix(&mixer);
    ASSERT_NE(mixer, nullptr);
    const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, 48000, 16), Format(2, 44100, 32)};
    const uint8_t single[2] = {0, 1};
    ASSERT_EQ(mixer->Init(ReportLog::Callback, formats, single, 0, 2, channels, sampleFormat, sampleRate), 1);

    constexpr double kSeconds = 3;
    const auto system = pcmtest::SineS16(static_cast<int>(48000 * kSeconds), 48000, 440.0, 0.3);
    std::vector<float> mic(static_cast<size_t>(44100 * kSeconds) * 2, 0.0f);
    for (size_t i = 0; i < mic.size() / 2; ++i) mic[2 * i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 997.0 * i / 44100));
    const auto micBytes = Bytes(mic);

    FileSink sink{instance, {}, 0};
    // 10 ms capture periods, microphone first.
    const size_t systemStep = 480 * 4, micStep = 441 * 8;
    for (size_t s = 0, m = 0; s < system.size() || m < micBytes.size(); s += systemStep, m += micStep) {
        if (m < micBytes.size()) {
            ASSERT_EQ(mixer->Write(1, micBytes.data() + m, static_cast<int>(std::min(micStep, micBytes.size() - m)),
                                   FileSink::Sink, &sink),
                      1);
        }
        if (s < system.size()) {
            ASSERT_EQ(mixer->Write(0, system.data() + s, static_cast<int>(std::min(systemStep, system.size() - s)),
                                   FileSink::Sink, &sink),
                      1);
        }
    }
    EXPECT_EQ(mixer->Release(), 0u);
    instance->Close();
    EXPECT_EQ(sink.failures, 0);
    EXPECT_EQ(ReportLog::Count(), 0u);

    const auto left = Samples<float>(sink.mixed.left);
    const auto right = Samples<float>(sink.mixed.right);
    ASSERT_GE(left.size(), static_cast<size_t>(48000 * 2.5));

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), 1u);
    EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_AAC);
    int decodedChannels = 0, decodedRate = 0;
    const std::vector<float> decoded = file.DecodeAudio(0, &decodedChannels, &decodedRate);
    ASSERT_EQ(decodedChannels, 2);
    ASSERT_EQ(decodedRate, 48000);

    // The encoder's priming delay may shift the decoded sound; find the shift first.
    const size_t from = 4800, to = left.size() - 4800;
    ASSERT_GE(decoded.size() / 2, to + 4096);
    int bestLag = 0;
    double bestSnr = -1e9;
    for (int lag = 0; lag <= 4096; ++lag) {
        const double snr = Snr(decoded, left, right, lag, from, from + 9600);
        if (snr > bestSnr) bestSnr = snr, bestLag = lag;
    }
    SCOPED_TRACE("lag " + std::to_string(bestLag));
    // Both sources are audible on the left, only the system sound on the right.
    EXPECT_GT(Snr(decoded, left, right, bestLag, from, to, 1), 20.0);
    EXPECT_GT(Snr(decoded, left, right, bestLag, from, to, 2), 20.0);
}
