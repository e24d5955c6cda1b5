// The PCM stream mixer: one-stream pass-through, two-stream mixing and saturation,
// full buffers, refused set-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "Tovimar.h"
#include "common/ErrorReport.h"
#include "pcm_stream_fixtures.h"
#include "support/ReportLog.h"

using TovimarInterface::IFFMpegPCMStreamMix;
using testsupport::Narrow;
using testsupport::ReportLog;
using pcmtest::Bytes;
using pcmtest::Format;
using pcmtest::Samples;
using pcmtest::SinkLog;

namespace {

struct Mixer {
    IFFMpegPCMStreamMix* p = nullptr;
    Mixer() { CreateFFMpegPCMStreamMix(&p); }
    ~Mixer() {
        if (p) p->Release();
    }
    IFFMpegPCMStreamMix* operator->() const { return p; }
};

class PcmStreamMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastErrorLine();
        ReportLog::Clear();
        ASSERT_NE(mixer.p, nullptr);
    }
    // Two (or one) 48 kHz stereo inputs of `bits` bits into stereo `outFormat` at 48 kHz.
    int Init(int streams, int bits, int outFormat) {
        const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, 48000, bits), Format(2, 48000, bits)};
        const uint8_t single[2] = {0, 0};
        return mixer->Init(ReportLog::Callback, formats, single, 2, streams, 2, outFormat, 48000);
    }
    int Write(int stream, const std::vector<uint8_t>& data) {
        return mixer->Write(stream, data.data(), static_cast<int>(data.size()), SinkLog::Sink, &log);
    }

    Mixer mixer;
    SinkLog log;
};

// `frames` interleaved stereo 16-bit frames; left = l(i), right = r(i).
template <class L, class R>
std::vector<uint8_t> StereoS16(int frames, L l, R r) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<int16_t>(l(i));
        s[2 * i + 1] = static_cast<int16_t>(r(i));
    }
    return Bytes(s);
}

}  // namespace

TEST_F(PcmStreamMixTest, OneStreamGoesStraightToTheSink) {
    ASSERT_EQ(Init(1, 16, AV_SAMPLE_FMT_S16P), 1);
    const auto input = StereoS16(
        3000, [](int i) { return i; }, [](int i) { return -i; });
    // Both indexes feed the one converter: 2048 + 2048 bytes make one chunk.
    EXPECT_EQ(mixer->Write(0, input.data(), 2048, SinkLog::Sink, &log), 1);
    EXPECT_TRUE(log.sizes.empty());
    EXPECT_EQ(mixer->Write(1, input.data() + 2048, 2048, SinkLog::Sink, &log), 1);
    EXPECT_EQ(log.sizes, std::vector<int>{4096});
    EXPECT_EQ(mixer->Write(1, input.data() + 4096, static_cast<int>(input.size()) - 4096, SinkLog::Sink, &log), 1);
    EXPECT_EQ(log.sizes, (std::vector<int>{4096, 4096}));
    const auto left = Samples<int16_t>(log.left);
    const auto right = Samples<int16_t>(log.right);
    ASSERT_EQ(left.size(), 2048u);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(left[i], i);
        ASSERT_EQ(right[i], -i);
    }
    EXPECT_EQ(mixer->Write(-1, input.data(), 4096, SinkLog::Sink, &log), 0);
    EXPECT_EQ(mixer->Write(2, input.data(), 4096, SinkLog::Sink, &log), 0);
}

TEST_F(PcmStreamMixTest, StreamOneWaitsForStreamZero) {
    ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
    const auto one = StereoS16(
        8192, [](int) { return 100; }, [](int) { return 200; });
    const auto zero = StereoS16(
        8192, [](int) { return 1; }, [](int) { return 2; });
    EXPECT_EQ(Write(1, one), 1);
    EXPECT_TRUE(log.sizes.empty());  // stream 1 never delivers
    EXPECT_EQ(Write(0, zero), 1);
    EXPECT_EQ(log.sizes, std::vector<int>(4, 8192));
    for (int16_t v : Samples<int16_t>(log.left)) ASSERT_EQ(v, 101);
    for (int16_t v : Samples<int16_t>(log.right)) ASSERT_EQ(v, 202);
    EXPECT_EQ(mixer->Write(-1, zero.data(), 4096, SinkLog::Sink, &log), 0);
    EXPECT_EQ(mixer->Write(2, zero.data(), 4096, SinkLog::Sink, &log), 0);
}

TEST_F(PcmStreamMixTest, SaturatingMix) {
    struct Case {
        const char* name;
        int bits;       // input: 16-bit integers or 32-bit floats
        int outFormat;  // S32P from 16-bit input scales by 65536
        double left0, left1, right0, right1;
        double expectLeft, expectRight;
    };
    const Case cases[] = {
        {"S16P limits", 16, AV_SAMPLE_FMT_S16P, 30000, 10000, -30000, -10000, 32767, -32768},
        {"S16P in range", 16, AV_SAMPLE_FMT_S16P, 1000, -3000, -32768, 32767, -2000, -1},
        {"S32P limits", 16, AV_SAMPLE_FMT_S32P, 32767, 16384, -32768, -1, 2147483647.0, -2147483648.0},
        {"S32P in range", 16, AV_SAMPLE_FMT_S32P, 16383, 16384, -16384, -16384, 32767 * 65536.0,
         -32768 * 65536.0},
        {"FLTP clip high", 32, AV_SAMPLE_FMT_FLTP, 0.75, 0.5, 0.25, -0.5, 1.0, -0.25},
        {"FLTP clip low", 32, AV_SAMPLE_FMT_FLTP, -0.75, -0.5, 0.5, 0.5, -1.0, 1.0},
    };
    constexpr int kFrames = 4096;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SinkLog out;
        ASSERT_EQ(Init(2, k.bits, k.outFormat), 1);
        auto constant = [&](double l, double r) {
            if (k.bits == 16)
                return StereoS16(
                    kFrames, [&](int) { return l; }, [&](int) { return r; });
            std::vector<float> s(kFrames * 2);
            for (int i = 0; i < kFrames; ++i) {
                s[2 * i] = static_cast<float>(l);
                s[2 * i + 1] = static_cast<float>(r);
            }
            return Bytes(s);
        };
        const auto one = constant(k.left1, k.right1);
        const auto zero = constant(k.left0, k.right0);
        ASSERT_EQ(mixer->Write(1, one.data(), static_cast<int>(one.size()), SinkLog::Sink, &out), 1);
        ASSERT_EQ(mixer->Write(0, zero.data(), static_cast<int>(zero.size()), SinkLog::Sink, &out), 1);
        const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(k.outFormat));
        EXPECT_EQ(out.sizes, std::vector<int>(kFrames * bytesPerSample / 4096, 8192));
        auto values = [&](const std::vector<uint8_t>& plane) {
            std::vector<double> v;
            if (k.outFormat == AV_SAMPLE_FMT_S16P)
                for (int16_t s : Samples<int16_t>(plane)) v.push_back(s);
            else if (k.outFormat == AV_SAMPLE_FMT_S32P)
                for (int32_t s : Samples<int32_t>(plane)) v.push_back(s);
            else
                for (float s : Samples<float>(plane)) v.push_back(s);
            return v;
        };
        const auto left = values(out.left);
        const auto right = values(out.right);
        ASSERT_EQ(left.size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(left[i], k.expectLeft) << i;
            ASSERT_EQ(right[i], k.expectRight) << i;
        }
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// Planar formats without a mixing routine: stream 0's blocks arrive unchanged,
// stream 1 is dropped, and Init says so once.
TEST_F(PcmStreamMixTest, FormatWithoutMixerPassesStreamZeroAndSaysSo) {
    struct Case {
        AVSampleFormat format;
        const wchar_t* report;
    };
    const Case cases[] = {
        {AV_SAMPLE_FMT_DBLP, 
         L"PCM mixer: output format dblp cannot be mixed, only stream 0 will be delivered (error=0)"},
        {AV_SAMPLE_FMT_U8P, 
         L"PCM mixer: output format u8p cannot be mixed, only stream 0 will be delivered (error=0)"},
        {AV_SAMPLE_FMT_S64P, 
         L"PCM mixer: output format s64p cannot be mixed, only stream 0 will be delivered (error=0)"},
    };
    constexpr int kFrames = 8192;  // whole blocks of 4096 bytes per plane in every format
    const auto one = StereoS16(
        kFrames, [](int) { return 16384; }, [](int) { return 16384; });
    const auto zero = StereoS16(
        kFrames, [](int i) { return i - 1024; }, [](int i) { return 1024 - i; });
    for (const Case& k : cases) {
        SCOPED_TRACE(av_get_sample_fmt_name(k.format));
        log.sizes.clear();
        log.left.clear();
        log.right.clear();
        ASSERT_EQ(Init(2, 16, k.format), 1);
        std::vector<std::wstring> reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], k.report) << Narrow(reports[0]);
        EXPECT_EQ(Write(1, one), 1);
        EXPECT_EQ(Write(0, zero), 1);
        const int bytesPerSample = av_get_bytes_per_sample(k.format);
        ASSERT_FALSE(log.sizes.empty());
        EXPECT_EQ(log.sizes, std::vector<int>(log.sizes.size(), 8192));
        ASSERT_EQ(log.left.size(), static_cast<size_t>(kFrames) * bytesPerSample);
        // Stream 0 alone, as the converter made it.
        auto values = [&](const std::vector<uint8_t>& plane) {
            std::vector<double> v;
            if (k.format == AV_SAMPLE_FMT_DBLP)
                v = Samples<double>(plane);
            else if (k.format == AV_SAMPLE_FMT_U8P)
                for (uint8_t b : plane) v.push_back((b - 128) / 128.0);
            else
                for (int64_t b : Samples<int64_t>(plane)) v.push_back(static_cast<double>(b) / 9223372036854775808.0);
            return v;
        };
        const std::vector<double> left = values(log.left), right = values(log.right);
        const double step = k.format == AV_SAMPLE_FMT_U8P ? 1.0 / 128 : 1e-9;
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_NEAR(left[i], (static_cast<int>(i) - 1024) / 32768.0, step) << i;
            ASSERT_NEAR(right[i], (1024 - static_cast<int>(i)) / 32768.0, step) << i;
        }
        // More writes bring no further report.
        EXPECT_EQ(Write(1, one), 1);
        EXPECT_EQ(Write(0, zero), 1);
        EXPECT_EQ(ReportLog::Count(), 0u);
    }
    // One stream, or a format with a mixer: nothing to say.
    for (int streams : {1, 2}) {
        ASSERT_EQ(Init(streams, 16, streams == 1 ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_FLTP), 1);
        EXPECT_EQ(ReportLog::Count(), 0u);
    }
}

TEST_F(PcmStreamMixTest, EverySinkCallCarriesOneBlockWhateverTheWrites) {
    // Resampled float output in uneven pieces; blocks are cut only by the mixer.
    const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, 48000, 16), Format(1, 22050, 16)};
    const uint8_t single[2] = {0, 1};
    ASSERT_EQ(mixer->Init(ReportLog::Callback, formats, single, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 44100), 1);
    const auto zero = pcmtest::SineS16(48000, 48000, 440.0, 0.25);
    std::vector<int16_t> mono(22050);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    const auto one = Bytes(mono);
    std::mt19937 random(7);
    size_t at0 = 0, at1 = 0;
    while (at0 < zero.size() || at1 < one.size()) {
        const size_t n1 = std::min<size_t>(random() % 5000 + 1, one.size() - at1);
        if (n1 > 0) {
            ASSERT_EQ(mixer->Write(1, one.data() + at1, static_cast<int>(n1), SinkLog::Sink, &log), 1);
        }
        at1 += n1;
        const size_t n0 = std::min<size_t>(random() % 9000 + 1, zero.size() - at0);
        if (n0 > 0) {
            ASSERT_EQ(mixer->Write(0, zero.data() + at0, static_cast<int>(n0), SinkLog::Sink, &log), 1);
        }
        at0 += n0;
    }
    // About a second of 44.1 kHz float planes: 4096-byte blocks of 1024 samples.
    EXPECT_GE(log.sizes.size(), 40u);
    for (int bytes : log.sizes) EXPECT_EQ(bytes, 8192);
}

TEST_F(PcmStreamMixTest, FullBufferDropsNewestWithOneReport) {
    ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
    // 12 s on stream 1 while stream 0 is silent: its 960000-byte planes hold 10 s.
    constexpr int kFrames = 48000 * 12;
    auto pattern = [](int i) { return (i * 7) % 20011 - 10005; };
    const auto one = StereoS16(kFrames, pattern, [&](int i) { return -pattern(i); });
    for (size_t at = 0; at < one.size(); at += 40000)
        ASSERT_EQ(mixer->Write(1, one.data() + at, static_cast<int>(std::min<size_t>(40000, one.size() - at)),
                               SinkLog::Sink, &log),
                  1);
    const auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(L"PCM mixer: the buffer of stream 1 is full", 0), 0u) << Narrow(reports[0]);

    const auto zero = StereoS16(
        kFrames, [](int) { return 0; }, [](int) { return 0; });
    for (size_t at = 0; at < zero.size(); at += 40000)
        ASSERT_EQ(mixer->Write(0, zero.data() + at, static_cast<int>(std::min<size_t>(40000, zero.size() - at)),
                               SinkLog::Sink, &log),
                  1);
    // What was kept is the oldest 10 s, in order and untouched (all whole blocks of it).
    const auto left = Samples<int16_t>(log.left);
    const auto right = Samples<int16_t>(log.right);
    ASSERT_EQ(left.size(), 480000u / 2048 * 2048);
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], pattern(static_cast<int>(i))) << i;
        ASSERT_EQ(right[i], -pattern(static_cast<int>(i))) << i;
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(PcmStreamMixTest, RefusedInitLeavesNoStream) {
    const WAVEFORMATEXTENSIBLE good[2] = {Format(2, 48000, 16), Format(2, 48000, 16)};
    const WAVEFORMATEXTENSIBLE badSecond[2] = {Format(2, 48000, 16), Format(2, 48000, 24)};
    const uint8_t single[2] = {0, 0};
    const std::vector<uint8_t> data(8192, 0);
    auto writes = [&] {
        const int one = Write(1, data);
        return one + Write(0, data);
    };
    struct Case {
        const char* name;
        bool withCallback;
        const WAVEFORMATEXTENSIBLE* formats;
        const uint8_t* single;
        int streams;
        size_t reports;
    };
    const Case cases[] = {
        {"no callback", false, good, single, 2, 0},    {"no formats", true, nullptr, single, 2, 0},
        {"no flags", true, good, nullptr, 2, 0},       {"no streams", true, good, single, 0, 0},
        {"three streams", true, good, single, 3, 0},   {"second format refused", true, badSecond, single, 2, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReportLog::Clear();
        ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
        EXPECT_EQ(mixer->Init(k.withCallback ? ReportLog::Callback : nullptr, k.formats, k.single, 2, k.streams, 2,
                              AV_SAMPLE_FMT_S16P, 48000),
                  0);
        EXPECT_EQ(ReportLog::Take().size(), k.reports);
        EXPECT_EQ(writes(), 0);
    }
    // A later Init starts over with empty buffers.
    ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(log.sizes, std::vector<int>(1, 8192));
}

TEST_F(PcmStreamMixTest, CountedLikeEveryObject) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(mixer->QueryInterface(GUID{}, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mixer->AddRef(), 2u);
    EXPECT_EQ(mixer->Release(), 1u);
    ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
    const auto some = StereoS16(
        5000, [](int) { return 1; }, [](int) { return 1; });
    EXPECT_EQ(Write(1, some), 1);  // leaves samples buffered for the destructor to free
    EXPECT_EQ(mixer->Release(), 0u);
    mixer.p = nullptr;
}
