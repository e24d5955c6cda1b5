// The PCM stream mixer: one-stream pass-through, two-stream mixing and saturation,
// full buffers, refused set-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <utility>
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

// Holds the one reference that creation hands out and gives it back on destruction. A test that
// calls Release itself for the last time has to set `p` to null, or the destructor would release
// the object again. The same goes for copies: each would release the same single reference.
struct Mixer {
    IFFMpegPCMStreamMix* p = nullptr;
    Mixer() { CreateFFMpegPCMStreamMix(&p); }
    ~Mixer() {
        if (p) p->Release();
    }
    // Passes calls straight to the interface without a null check; SetUp and the tests check `p`
    // where creation matters.
    IFFMpegPCMStreamMix* operator->() const { return p; }
};

// googletest builds a new fixture for each TEST_F, so every test starts with its own mixer and an
// empty `log`. Tests that loop over cases reuse both, and therefore call Init again for each case
// and either clear `log` or record into a local SinkLog.
class PcmStreamMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastErrorLine();
        ReportLog::Clear();
        // A fatal failure in SetUp makes googletest skip the test body, so the bodies can use
        // `mixer->` without checking it.
        ASSERT_NE(mixer.p, nullptr);
    }
    // Two (or one) 48 kHz stereo inputs of `bits` bits into stereo `outFormat` at 48 kHz.
    int Init(int streams, int bits, int outFormat) {
        // Both entries are filled even when `streams` is 1, so the array has the same shape for
        // either count.
        const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, 48000, bits), Format(2, 48000, bits)};
        const uint8_t single[2] = {0, 0};
        return mixer->Init(ReportLog::Callback, formats, single, 2, streams, 2, outFormat, 48000);
    }
    // Sends the whole vector in one call and records into the fixture's `log`. The size is in
    // bytes, not frames: 1024 stereo 16-bit frames are 4096. Tests that split the input or use
    // their own log call the mixer directly.
    int Write(int stream, const std::vector<uint8_t>& data) {
        return mixer->Write(stream, data.data(), static_cast<int>(data.size()), SinkLog::Sink, &log);
    }

    Mixer mixer;
    SinkLog log;
};

// `frames` interleaved stereo 16-bit frames; left = l(i), right = r(i).
template <class L, class R>
std::vector<uint8_t> StereoS16(int frames, L l, R r) {
    // The callables may return any arithmetic type, since each value is cast to 16 bits here; the
    // values must lie within -32768..32767. Zero frames give an empty vector, which the flush test
    // uses for a stream that is never fed.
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
    // The ramps make each sample equal to its index, so a lost, repeated or swapped sample shows
    // up at the exact place. 3000 frames are 12000 bytes: two chunks of 1024 frames and 952 frames
    // over.
    const auto input = StereoS16(
        3000, [](int i) { return i; }, [](int i) { return -i; });
    // Both indexes feed the one converter: 2048 + 2048 bytes make one chunk.
    EXPECT_EQ(mixer->Write(0, input.data(), 2048, SinkLog::Sink, &log), 1);
    // 2048 bytes are only 512 frames, half a chunk, so the sink must not have been called yet.
    EXPECT_TRUE(log.sizes.empty());
    EXPECT_EQ(mixer->Write(1, input.data() + 2048, 2048, SinkLog::Sink, &log), 1);
    // The size given to the sink counts both planes: 1024 samples x 2 bytes x 2 planes = 4096.
    // SinkLog therefore stores half of it per plane.
    EXPECT_EQ(log.sizes, std::vector<int>{4096});
    // The remaining 7904 bytes hold 1976 frames. One more chunk comes out and 952 frames stay
    // inside, as nothing flushes them here.
    EXPECT_EQ(mixer->Write(1, input.data() + 4096, static_cast<int>(input.size()) - 4096, SinkLog::Sink, &log), 1);
    EXPECT_EQ(log.sizes, (std::vector<int>{4096, 4096}));
    const auto left = Samples<int16_t>(log.left);
    const auto right = Samples<int16_t>(log.right);
    ASSERT_EQ(left.size(), 2048u);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(left[i], i);
        ASSERT_EQ(right[i], -i);
    }
    // With one stream, indexes 0 and 1 are both accepted, but anything outside that range is
    // refused with 0.
    EXPECT_EQ(mixer->Write(-1, input.data(), 4096, SinkLog::Sink, &log), 0);
    EXPECT_EQ(mixer->Write(2, input.data(), 4096, SinkLog::Sink, &log), 0);
}

TEST_F(PcmStreamMixTest, StreamOneWaitsForStreamZero) {
    ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
    const auto one = StereoS16(
        8192, [](int) { return 100; }, [](int) { return 200; });
    const auto zero = StereoS16(
        8192, [](int) { return 1; }, [](int) { return 2; });
    // Stream 1 has to go first: if stream 0 were written first, the empty log after the first
    // Write would prove nothing about stream 1.
    EXPECT_EQ(Write(1, one), 1);
    EXPECT_TRUE(log.sizes.empty());  // stream 1 never delivers
    EXPECT_EQ(Write(0, zero), 1);
    // Mixed blocks are 4096 bytes per plane, twice the pass-through chunk for 16-bit samples. That
    // is 2048 samples, so 8192 frames make four blocks of 8192 bytes over both planes.
    EXPECT_EQ(log.sizes, std::vector<int>(4, 8192));
    // 101 is 1 + 100 and, on the right, 202 is 2 + 200. A plane with only one stream, or with the
    // channels crossed, would give another number.
    for (int16_t v : Samples<int16_t>(log.left)) ASSERT_EQ(v, 101);
    for (int16_t v : Samples<int16_t>(log.right)) ASSERT_EQ(v, 202);
    EXPECT_EQ(mixer->Write(-1, zero.data(), 4096, SinkLog::Sink, &log), 0);
    EXPECT_EQ(mixer->Write(2, zero.data(), 4096, SinkLog::Sink, &log), 0);
}

TEST_F(PcmStreamMixTest, SaturatingMix) {
    // The input values are in units of the input format, the expected ones in units of the output
    // format. Doubles hold every 16-bit, 32-bit and float value used here exactly, so one type
    // serves all formats and the results can be compared with ASSERT_EQ.
    struct Case {
        const char* name;
        int bits;       // input: 16-bit integers or 32-bit floats
        int outFormat;  // S32P from 16-bit input scales by 65536
        double left0, left1, right0, right1;
        double expectLeft, expectRight;
    };
    // Worked for "S32P limits": on the left 32767 + 16384 = 49151, times 65536 is 3221159936,
    // above the 32-bit maximum, so 2147483647 is expected. On the right -32768 - 1 goes just below
    // the minimum. The "in range" case reaches 16383 + 16384 = 32767 without clamping. For floats
    // the limits are 1.0 and -1.0, so 0.75 + 0.5 becomes 1.0 while 0.25 - 0.5 stays -0.25.
    const Case cases[] = {
        {"S16P limits", 16, AV_SAMPLE_FMT_S16P, 30000, 10000, -30000, -10000, 32767, -32768},
        {"S16P in range", 16, AV_SAMPLE_FMT_S16P, 1000, -3000, -32768, 32767, -2000, -1},
        {"S32P limits", 16, AV_SAMPLE_FMT_S32P, 32767, 16384, -32768, -1, 2147483647.0, -2147483648.0},
        {"S32P in range", 16, AV_SAMPLE_FMT_S32P, 16383, 16384, -16384, -16384, 32767 * 65536.0,
         -32768 * 65536.0},
        {"FLTP clip high", 32, AV_SAMPLE_FMT_FLTP, 0.75, 0.5, 0.25, -0.5, 1.0, -0.25},
        {"FLTP clip low", 32, AV_SAMPLE_FMT_FLTP, -0.75, -0.5, 0.5, 0.5, -1.0, 1.0},
    };
    // 4096 frames fill whole blocks in all three formats, so every sample comes out without a
    // Flush.
    constexpr int kFrames = 4096;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SinkLog out;
        // Init is repeated on the same mixer for each case, so this also relies on a new Init
        // replacing the earlier format and streams.
        ASSERT_EQ(Init(2, k.bits, k.outFormat), 1);
        // Builds one stream's input with the same two values in every frame, as 16-bit integers or
        // floats depending on `bits`. Both branches return bytes, which lets the writes below
        // ignore the format.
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
        // 4096 frames x 2 bytes / 4096 gives 2 blocks for S16P; the 4-byte formats give 4.
        EXPECT_EQ(out.sizes, std::vector<int>(kFrames * bytesPerSample / 4096, 8192));
        // Widens a recorded plane to doubles without scaling, so the numbers stay in the output
        // format's own units, as in the case table.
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
        // The fixture's log is shared by all formats in this loop, and the size checks below count
        // from zero.
        log.sizes.clear();
        log.left.clear();
        log.right.clear();
        ASSERT_EQ(Init(2, 16, k.format), 1);
        // Taken directly after Init, before any Write, which pins the report to the set-up. Taking
        // it also empties the log for the count at the end of the loop.
        std::vector<std::wstring> reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], k.report) << Narrow(reports[0]);
        // Stream 1 carries 16384, half of full scale. Were it mixed in or delivered, the planes
        // would be far outside the tolerances below.
        EXPECT_EQ(Write(1, one), 1);
        EXPECT_EQ(Write(0, zero), 1);
        const int bytesPerSample = av_get_bytes_per_sample(k.format);
        ASSERT_FALSE(log.sizes.empty());
        // This checks only that all blocks are of equal size; how many there must be follows from
        // the plane length on the next line. 8192 samples are 2 blocks for u8p and 16 for the
        // 8-byte formats.
        EXPECT_EQ(log.sizes, std::vector<int>(log.sizes.size(), 8192));
        ASSERT_EQ(log.left.size(), static_cast<size_t>(kFrames) * bytesPerSample);
        // Stream 0 alone, as the converter made it.
        auto values = [&](const std::vector<uint8_t>& plane) {
            // Brings each format to the range -1..1 so that one expected ramp fits all: u8p is
            // centred on 128, s64p is divided by 2 to the power 63, and doubles are taken as they
            // are.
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
        // Eight bits cannot hold the 16-bit ramp, so u8p may be off by one of its own steps,
        // 1/128. The wide formats keep the input value, and their tolerance only covers
        // floating-point rounding.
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
        // Covers the two silent set-ups: an unmixable format with a single stream, where nothing
        // would be dropped, and two streams in a format that can be mixed.
        ASSERT_EQ(Init(streams, 16, streams == 1 ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_FLTP), 1);
        EXPECT_EQ(ReportLog::Count(), 0u);
    }
}

TEST_F(PcmStreamMixTest, EverySinkCallCarriesOneBlockWhateverTheWrites) {
    // Resampled float output in uneven pieces; blocks are cut only by the mixer.
    const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, 48000, 16), Format(1, 22050, 16)};
    const uint8_t single[2] = {0, 1};
    ASSERT_EQ(mixer->Init(ReportLog::Callback, formats, single, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 44100), 1);
    // One second of each source: 48000 stereo frames here and 22050 mono samples below. Both are
    // resampled to 44100 Hz.
    const auto zero = pcmtest::SineS16(48000, 48000, 440.0, 0.25);
    std::vector<int16_t> mono(22050);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    const auto one = Bytes(mono);
    // The fixed seed repeats the same block sizes on every run. The sizes are in bytes and may be
    // odd, so a Write can end in the middle of a sample or frame and the next one has to carry on
    // from there.
    std::mt19937 random(7);
    size_t at0 = 0, at1 = 0;
    while (at0 < zero.size() || at1 < one.size()) {
        // Becomes 0 once the stream is used up, and the Write is then skipped while the other
        // stream goes on. Either stream can finish first without ending the loop.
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

// A stream whose buffer is full loses its newest samples, never unread ones. The host
// hears of it once when the dropping starts and once, with the total lost, when it
// ends: its buffer drained to half, Flush, a new Init or the mixer's release. The
// other stream is silent, so what comes out is what the leading stream kept.
TEST_F(PcmStreamMixTest, OverflowIsReportedOnceWithItsTotal) {
    // What ends the dropping, and so triggers the report with the total. It also decides below how
    // many samples the leading stream's converter has given out.
    enum class End { CatchUp, Flush, Init, Release };
    struct Case {
        const char* name;
        int outFormat;
        int lead;           // the stream that runs ahead
        int leadFrames;     // what it is fed first
        int pacedSeconds;   // then both streams in turns of 1024 frames, stream 1 first
        int catchUpFrames;  // then the other stream alone
        End end;
    };
    constexpr int kSecond = 48000;
    const Case cases[] = {
        // The buffers hold 960000 bytes per plane: 5 s of floats, 10 s of 16-bit samples.
        {"float stream 1 25 s over, Flush", AV_SAMPLE_FMT_FLTP, 1, 30 * kSecond, 0, 0, End::Flush},
        {"stream 1 2 s over, stream 0 catches up", AV_SAMPLE_FMT_S16P, 1, 12 * kSecond, 0, 12 * kSecond,
         End::CatchUp},
        {"stream 0 2 s over a silent stream 1, Flush", AV_SAMPLE_FMT_S16P, 0, 12 * kSecond, 0, 0, End::Flush},
        {"stream 1 over, both then at one pace, Flush", AV_SAMPLE_FMT_S16P, 1, 12 * kSecond, 4, 0, End::Flush},
        {"32-bit stream 1 7 s over, new Init", AV_SAMPLE_FMT_S32P, 1, 12 * kSecond, 0, 0, End::Init},
        {"stream 1 over, mixer released", AV_SAMPLE_FMT_S16P, 1, 12 * kSecond, 0, 0, End::Release},
    };
    // Runs from -10005 to 10005, so the pattern and its negative both fit 16 bits. For i = 3000:
    // 21000 % 20011 = 989, which gives -9016. It repeats only after 20011 samples, so dropped or
    // shifted samples are noticed.
    auto pattern = [](int i) { return (i * 7) % 20011 - 10005; };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReportLog::Clear();
        // Each case gets its own mixer, because one of them releases it and the others must not
        // inherit a full buffer.
        Mixer local;
        ASSERT_NE(local.p, nullptr);
        const WAVEFORMATEXTENSIBLE formats[2] = {Format(2, kSecond, 16), Format(2, kSecond, 16)};
        const uint8_t single[2] = {0, 0};
        ASSERT_EQ(local->Init(ReportLog::Callback, formats, single, 2, 2, 2, k.outFormat, kSecond), 1);
        const int other = 1 - k.lead;
        const int paced = k.pacedSeconds * kSecond;
        const int leadTotal = k.leadFrames + paced;
        const auto lead = StereoS16(leadTotal, pattern, [&](int i) { return -pattern(i); });
        // One silent buffer serves both the paced turns and the catching up, so it is as long as
        // the longer of the two. If a case has neither, it is empty and no silence is written.
        const auto silence = StereoS16(std::max(paced, k.catchUpFrames), [](int) { return 0; }, [](int) { return 0; });
        SinkLog out;
        // Feeds the data in pieces of 40000 bytes, 10000 frames, so that the buffer fills over
        // many calls and a report per Write would be noticed. ASSERT_EQ returns from the lambda
        // only, which is why the lambda returns nothing.
        auto write = [&](int stream, const uint8_t* data, size_t bytes) {
            for (size_t at = 0; at < bytes; at += 40000)
                ASSERT_EQ(local->Write(stream, data + at, static_cast<int>(std::min<size_t>(40000, bytes - at)),
                                       SinkLog::Sink, &out),
                          1);
        };
        write(k.lead, lead.data(), static_cast<size_t>(k.leadFrames) * 4);
        const std::wstring start = L"PCM mixer: the buffer of stream " + std::to_wstring(k.lead) +
                                   L" is full, the samples that do not fit are dropped (error=0)";
        // Exactly one message is expected although many Writes drop samples after the first.
        // Taking it here leaves the log empty for the total.
        EXPECT_EQ(ReportLog::Take(), std::vector<std::wstring>{start});
        for (int f = 0; f < paced; f += 1024)
            for (int stream : {1, 0}) {
                const auto& data = stream == k.lead ? lead : silence;
                // The leading stream continues after the frames already fed, while the silence
                // starts at its beginning.
                const size_t from = static_cast<size_t>(stream == k.lead ? k.leadFrames + f : f) * 4;
                // 4 s are 192000 frames, 187 turns of 1024 and a last one of 512.
                const int bytes = std::min(1024, paced - f) * 4;
                ASSERT_EQ(local->Write(stream, data.data() + from, bytes, SinkLog::Sink, &out), 1);
            }
        write(other, silence.data(), static_cast<size_t>(k.catchUpFrames) * 4);
        // In the paced case each turn adds as much to the leading stream as the other one lets
        // out, so its buffer stays above half and the same overflow goes on. Only catching up may
        // have ended it by now.
        if (k.end != End::CatchUp) {
            EXPECT_EQ(ReportLog::Count(), 0u);  // still dropping
        }
        switch (k.end) {
            case End::CatchUp: break;
            case End::Flush: EXPECT_EQ(local->Flush(SinkLog::Sink, &out), 1); break;
            case End::Init:
                EXPECT_EQ(local->Init(ReportLog::Callback, formats, single, 2, 2, 2, k.outFormat, kSecond), 1);
                break;
            case End::Release:
                EXPECT_EQ(local.p->Release(), 0u);
                // The reference is already gone; null keeps the destructor of `local` from
                // releasing it again.
                local.p = nullptr;
                break;
        }

        // What the leading stream's converter gave: every sample after Flush, else its
        // whole chunks of 1024 frames. What it kept: what came out after Flush, else the
        // full buffer.
        const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(k.outFormat));
        // Without Flush, the 576000 frames of 12 s count as 562 whole chunks, 575488 frames; the
        // last 512 are still in the converter and are neither kept nor lost. For 16-bit output
        // that is 1150976 bytes per plane, of which 960000 are kept and 190976 lost.
        const int64_t converted =
            int64_t{k.end == End::Flush ? leadTotal : leadTotal / 1024 * 1024} * bytesPerSample;
        // After catching up, the output cannot be used for this: the last part of a block stays
        // buffered, so 958464 bytes came out although 960000 were kept. After Flush the output
        // equals what the leading stream kept, since the other one is silent and shorter.
        const int64_t kept = k.end == End::Flush ? static_cast<int64_t>(out.left.size()) : 960000;
        const int64_t lost = converted - kept;
        ASSERT_GT(lost, 0);
        wchar_t total[200];
        std::swprintf(total, 200,
                      L"PCM mixer: stream %d lost %lld bytes per plane (%.3f s) while its buffer was full (error=0)",
                      k.lead, static_cast<long long>(lost), static_cast<double>(lost) / bytesPerSample / kSecond);
        EXPECT_EQ(ReportLog::Take(), std::vector<std::wstring>{total});
        if (k.outFormat == AV_SAMPLE_FMT_FLTP) {
            EXPECT_EQ(lost, 4800000);  // 25 s of 48 kHz floats
        }

        // Without paced turns, what came out is the oldest samples, in order and untouched.
        if (k.pacedSeconds > 0) continue;
        const size_t samples = out.left.size() / static_cast<size_t>(bytesPerSample);
        if (k.end == End::Flush) {
            EXPECT_EQ(samples * bytesPerSample, 960000u);
        } else if (k.end == End::CatchUp) {
            // 480000 kept samples hold 234 whole blocks of 2048, which is 479232 samples; the
            // other 768 wait for a full block.
            EXPECT_EQ(samples, 480000u / 2048 * 2048);
        }
        for (size_t i = 0; i < samples; ++i) {
            // Scales a sample back to 16-bit units. Each call copies the whole plane, so the loop
            // compares only every 997th sample and the last one.
            auto at = [&](const std::vector<uint8_t>& plane) -> double {
                if (k.outFormat == AV_SAMPLE_FMT_S16P) return Samples<int16_t>(plane)[i];
                if (k.outFormat == AV_SAMPLE_FMT_S32P) return Samples<int32_t>(plane)[i] / 65536.0;
                return Samples<float>(plane)[i] * 32768.0;
            };
            if (i % 997 != 0 && i + 1 != samples) continue;  // a spread of samples, and the last
            ASSERT_EQ(at(out.left), pattern(static_cast<int>(i))) << i;
            ASSERT_EQ(at(out.right), -pattern(static_cast<int>(i))) << i;
        }
    }
}

// Flush hands over what the streams still hold: mixed where both have samples, the
// longer one alone after the shorter one's end, the last block short. Only stream 0
// is heard for a format without a mixer. The next Write starts new streams: a second
// round gives the same.
TEST_F(PcmStreamMixTest, FlushDeliversTheRestOfBothStreams) {
    // One set-up with the exact sink calls and plane contents it must give. Sizes count both
    // planes: in "stream 0 longer", 5000 samples x 4 bytes = 20000 = 8192 + 8192 + 3616. Its runs
    // say that 3000 samples hold 1 + 100, then 2000 hold stream 0 alone.
    struct Case {
        const char* name;
        int streams;
        int outFormat;
        int frames0, frames1;
        std::vector<int> sizes;          // the sink's calls
        std::vector<std::pair<int, int>> runs;  // (samples, left value in 16-bit steps); right is -2x
    };
    const Case cases[] = {
        {"one stream", 1, AV_SAMPLE_FMT_S16P, 3000, 0, {4096, 4096, 3808}, {{3000, 1}}},
        {"stream 0 longer", 2, AV_SAMPLE_FMT_S16P, 5000, 3000, {8192, 8192, 3616}, {{3000, 101}, {2000, 1}}},
        {"stream 1 longer", 2, AV_SAMPLE_FMT_S16P, 3000, 5000, {8192, 8192, 3616}, {{3000, 101}, {2000, 100}}},
        {"floats, stream 1 only", 2, AV_SAMPLE_FMT_FLTP, 0, 1500, {8192, 3808}, {{1500, 100}}},
        {"no mixer: stream 0 alone", 2, AV_SAMPLE_FMT_DBLP, 3000, 5000, {8192, 8192, 8192, 8192, 8192, 7040},
         {{3000, 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(Init(k.streams, 16, k.outFormat), 1);
        ReportLog::Clear();
        const auto zero = StereoS16(k.frames0, [](int) { return 1; }, [](int) { return -2; });
        const auto one = StereoS16(k.frames1, [](int) { return 100; }, [](int) { return -200; });
        // Init is not repeated between the rounds. Samples left over from the first would change
        // the sizes or the runs of the second.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            SinkLog out;
            // Stream 1 first, so that stream 0's Write mixes what it can.
            if (!one.empty()) {
                ASSERT_EQ(mixer->Write(1, one.data(), static_cast<int>(one.size()), SinkLog::Sink, &out), 1);
            }
            if (!zero.empty()) {
                ASSERT_EQ(mixer->Write(0, zero.data(), static_cast<int>(zero.size()), SinkLog::Sink, &out), 1);
            }
            EXPECT_EQ(mixer->Flush(SinkLog::Sink, &out), 1);
            EXPECT_EQ(out.sizes, k.sizes);
            std::vector<double> left, right;
            const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(k.outFormat));
            // Floats and doubles come out as the 16-bit value / 32768. Multiplying by a power of
            // two is exact, so ASSERT_EQ can be used on the result.
            const double scale = k.outFormat == AV_SAMPLE_FMT_S16P ? 1.0 : 32768.0;
            for (size_t at = 0; at + bytesPerSample <= out.left.size(); at += bytesPerSample) {
                auto value = [&](const std::vector<uint8_t>& plane) -> double {
                    if (k.outFormat == AV_SAMPLE_FMT_S16P) return Samples<int16_t>(plane)[at / 2];
                    if (k.outFormat == AV_SAMPLE_FMT_FLTP) return Samples<float>(plane)[at / 4];
                    return Samples<double>(plane)[at / 8];
                };
                left.push_back(value(out.left) * scale);
                right.push_back(value(out.right) * scale);
            }
            // Walks the planes once across all runs. Ending at the plane's length shows that
            // nothing follows the last run.
            size_t at = 0;
            for (const auto& [count, value] : k.runs)
                for (int i = 0; i < count; ++i, ++at) {
                    ASSERT_LT(at, left.size());
                    ASSERT_EQ(left[at], value) << at;
                    ASSERT_EQ(right[at], -2 * value) << at;
                }
            EXPECT_EQ(at, left.size());
        }
        EXPECT_EQ(ReportLog::Count(), 0u);
    }
    // Nothing to flush without an Init or a sink.
    Mixer fresh;
    SinkLog out;
    // `fresh` was never set up, so there are no streams to flush and 0 is returned.
    EXPECT_EQ(fresh->Flush(SinkLog::Sink, &out), 0);
    ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
    EXPECT_EQ(mixer->Flush(nullptr, &out), 0);
    EXPECT_TRUE(out.sizes.empty());
}

TEST_F(PcmStreamMixTest, RefusedInitLeavesNoStream) {
    const WAVEFORMATEXTENSIBLE good[2] = {Format(2, 48000, 16), Format(2, 48000, 16)};
    // Only the second entry differs, with 24 bits, so the refusal comes when stream 0's format is
    // acceptable.
    const WAVEFORMATEXTENSIBLE badSecond[2] = {Format(2, 48000, 16), Format(2, 48000, 24)};
    const uint8_t single[2] = {0, 0};
    const std::vector<uint8_t> data(8192, 0);
    // Adds up both results: 0 means that both streams were refused, 2 that both accepted the data.
    // One stream left alive would give 1.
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
        // How many reports the refused Init itself makes: only the unusable format is reported,
        // the bad arguments just return 0.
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
        // A working set-up comes first, so the refused Init has streams to remove. Without it, the
        // failing writes would only show that the mixer had never been set up.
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
    // 8192 bytes are 2048 frames per stream, exactly one block. A second call here would mean that
    // samples from the refused rounds had been kept.
    EXPECT_EQ(log.sizes, std::vector<int>(1, 8192));
}

TEST_F(PcmStreamMixTest, CountedLikeEveryObject) {
    // Starts out non-null, so the check below shows that a failed QueryInterface clears the
    // pointer itself.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(mixer->QueryInterface(GUID{}, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // AddRef and Release return the new count. Creation accounts for the first reference, hence 2
    // and then 1.
    EXPECT_EQ(mixer->AddRef(), 2u);
    EXPECT_EQ(mixer->Release(), 1u);
    ASSERT_EQ(Init(2, 16, AV_SAMPLE_FMT_S16P), 1);
    const auto some = StereoS16(
        5000, [](int) { return 1; }, [](int) { return 1; });
    EXPECT_EQ(Write(1, some), 1);  // leaves samples buffered for the destructor to free
    EXPECT_EQ(mixer->Release(), 0u);
    // The count has reached 0, so the fixture's destructor must not release the mixer again.
    mixer.p = nullptr;
}
