// The PCM stream converter: chunking, resampling, channel copy, refused formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "convert/CFFMpegPCMStreamEncoder.h"
#include "common/ErrorReport.h"
#include "common/SampleArrays.h"
#include "pcm_stream_fixtures.h"
#include "support/ReportLog.h"

using testsupport::Narrow;
using testsupport::ReportLog;
using pcmtest::Format;
using pcmtest::SineS16;
using pcmtest::SinkLog;

namespace {

// The samples of all planes sit in one block that planes[0] points to, so one free covers them. It
// has to go first, because planes[0] is read through the pointer array. av_freep accepts a null
// pointer and writes null back, so this also works when only the pointer array was allocated.
void FreeArrays(uint8_t*** planes) {
    av_freep(&(*planes)[0]);
    av_freep(planes);
}

// Owns the one reference a new encoder starts with and gives it back at the end of the scope, also
// when an ASSERT leaves the test early.
struct Converter {
    CFFMpegPCMStreamEncoder* p = new CFFMpegPCMStreamEncoder();
    ~Converter() { p->Release(); }
    CFFMpegPCMStreamEncoder* operator->() const { return p; }
};

// The last error line and the report log outlive a single test, so both are emptied before each
// one. Without that, the checks for a report count of 0 would also see reports from earlier tests.
class PcmStreamEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastErrorLine();
        ReportLog::Clear();
    }
};

// What the sink received: one entry in sizes per sink call, counting the bytes of both planes
// together, and the raw bytes of each plane joined over all calls.
struct Converted {
    std::vector<int> sizes;
    std::vector<uint8_t> left, right;
};

// Feeds 48 kHz 16-bit stereo `input` in blocks of `block` bytes (all of it when 0).
Converted Convert(const std::vector<uint8_t>& input, size_t block, int outFormat, int outRate) {
    Converter c;
    WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
    // EXPECT and not ASSERT here and below: the ASSERT macros return without a value, which does
    // not compile in a function that returns one.
    EXPECT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, outFormat, outRate), 1);
    SinkLog log;
    // An empty input leaves block at 0, which is harmless because the loop below then has no pass.
    if (block == 0) block = input.size();
    for (size_t at = 0; at < input.size(); at += block) {
        const size_t n = std::min(block, input.size() - at);
        EXPECT_EQ(c->Write(input.data() + at, static_cast<int>(n), SinkLog::Sink, &log), 1);
    }
    // There is no Flush, so input that does not fill a last chunk of 1024 frames is absent from
    // the result. Callers compare whole chunks only.
    return {log.sizes, log.left, log.right};
}

}  // namespace

TEST(SampleArraysTest, PlanarAndPackedBuffers) {
    struct Case {
        AVSampleFormat format;
        int channels, samples;
        int pointers;  // entries the pointer array must have
    };
    // Two planar formats and one packed: planar needs a pointer per channel, packed keeps all
    // channels interleaved behind a single pointer.
    for (const Case& c : {Case{AV_SAMPLE_FMT_FLTP, 2, 1000, 2}, Case{AV_SAMPLE_FMT_S16P, 6, 333, 6},
                          Case{AV_SAMPLE_FMT_S16, 2, 1000, 1}}) {
        SCOPED_TRACE(av_get_sample_fmt_name(c.format));
        uint8_t** planes = nullptr;
        int linesize = 0;
        ASSERT_EQ(alloc_samples_array_and_data(&planes, &linesize, c.channels, c.samples, c.format), 0);
        ASSERT_NE(planes, nullptr);
        const int bps = av_get_bytes_per_sample(c.format);
        // Bytes one plane must hold. FLTP with 1000 samples needs 1000 x 4 = 4000 per channel;
        // packed S16 stereo needs 1000 x 2 x 2 = 4000 in its only plane; S16P with 333 samples
        // needs 666 in each of six planes.
        const int planeBytes = c.samples * bps * (c.pointers == 1 ? c.channels : 1);
        // At least, not exactly: the line size may include padding for alignment.
        EXPECT_GE(linesize, planeBytes);
        for (int i = 0; i < c.pointers; ++i) {
            ASSERT_NE(planes[i], nullptr);
            std::memset(planes[i], 0x5A, static_cast<size_t>(planeBytes));  // every plane is writable
            // Neighbouring planes must be a full plane apart, otherwise writing one channel would
            // overwrite the start of the next.
            if (i > 0) { EXPECT_GE(planes[i] - planes[i - 1], planeBytes); }
        }
        FreeArrays(&planes);
    }
}

// Zero samples is a size the allocation refuses with a negative code. By then the pointer array
// exists with a null first entry, so the caller must free it after a failure too.
TEST(SampleArraysTest, RefusedSizeLeavesPointerArrayToFree) {
    uint8_t** planes = nullptr;
    int linesize = 0;
    EXPECT_LT(alloc_samples_array_and_data(&planes, &linesize, 2, 0, AV_SAMPLE_FMT_FLTP), 0);
    ASSERT_NE(planes, nullptr);
    EXPECT_EQ(planes[0], nullptr);
    FreeArrays(&planes);  // the leak check of the sanitizer build watches this
}

TEST_F(PcmStreamEncoderTest, ChunkingDoesNotChangeOutput) {
    // 3 s of 48 kHz stereo, not a whole number of chunks.
    const std::vector<uint8_t> input = SineS16(144000 + 333, 48000, 441.0);
    for (int outFormat : {AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP}) {
        for (int outRate : {48000, 44100}) {
            SCOPED_TRACE(std::string(av_get_sample_fmt_name(static_cast<AVSampleFormat>(outFormat))) + " " +
                         std::to_string(outRate));
            const Converted whole = Convert(input, 0, outFormat, outRate);
            // Guards the comparisons below, which would also hold between two empty results.
            ASSERT_FALSE(whole.left.empty());
            // 140 whole chunks go through; the rest waits for more input.
            EXPECT_EQ(whole.sizes.size(), 140u);
            // One byte at a time, one byte less and one more than a 4096-byte chunk, a size that
            // drifts across chunk borders, and one far above the buffer. The input is 144333
            // frames: 140 chunks take 143360 and 973 frames stay behind.
            for (size_t block : {size_t{1}, size_t{4095}, size_t{4097}, size_t{12345}, size_t{500000}}) {
                SCOPED_TRACE(block);
                const Converted chunked = Convert(input, block, outFormat, outRate);
                // The sink calls must match as well as the bytes, so chunk borders may depend only
                // on the total fed and not on how it was split. This holds for resampled float
                // output too, byte for byte.
                EXPECT_EQ(chunked.sizes, whole.sizes);
                // Compared with == inside EXPECT_TRUE so that a failure does not print hundreds of
                // thousands of bytes.
                EXPECT_TRUE(chunked.left == whole.left);
                EXPECT_TRUE(chunked.right == whole.right);
            }
        }
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(PcmStreamEncoderTest, BlockLargerThanFifoLosesNothing) {
    // 500000 bytes in one Write (more than twice the input FIFO) against 4096-byte feeding.
    const std::vector<uint8_t> input = SineS16(125000, 48000, 1000.0);
    // Here the whole input arrives in a single call, so Write has to alternate between filling the
    // FIFO and draining chunks from it until everything is taken in.
    const Converted big = Convert(input, 0, AV_SAMPLE_FMT_S16P, 48000);
    const Converted small = Convert(input, 4096, AV_SAMPLE_FMT_S16P, 48000);
    EXPECT_TRUE(big.left == small.left);
    EXPECT_TRUE(big.right == small.right);
    // No resampling: the planes are the input's channels, chunk for chunk.
    ASSERT_EQ(big.left.size(), 122u * 1024 * 2);
    // Frame i of the interleaved input holds left at byte 4i and right at 4i + 2, while each
    // output plane holds it at 2i. The values are copied out with memcpy because the vectors are
    // byte buffers. Of the 125000 frames, 122 x 1024 = 124928 are compared; the last 72 are still
    // waiting in the FIFO.
    for (size_t i = 0; i < big.left.size() / 2; ++i) {
        int16_t l, r;
        std::memcpy(&l, &big.left[2 * i], 2);
        std::memcpy(&r, &big.right[2 * i], 2);
        int16_t inL, inR;
        std::memcpy(&inL, &input[4 * i], 2);
        std::memcpy(&inR, &input[4 * i + 2], 2);
        ASSERT_EQ(l, inL) << i;
        ASSERT_EQ(r, inR) << i;
    }
}

TEST_F(PcmStreamEncoderTest, ResamplesEachChunkInOneSinkCall) {
    Converter c;
    WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
    ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 44100), 1);
    const std::vector<uint8_t> input = SineS16(1024 * 20, 48000, 440.0);
    SinkLog log;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(c->Write(input.data() + i * 4096, 4096, SinkLog::Sink, &log), 1);
        // A chunk's output must not be split over several sink calls nor held back until the next
        // Write. ASSERT also keeps the back() below from running on an empty list.
        ASSERT_EQ(log.sizes.size(), static_cast<size_t>(i + 1));
        const int bytes = log.sizes.back();
        EXPECT_EQ(bytes % 8, 0);  // 2 planes x 4 bytes per float sample
        // 1024 x 44100 / 48000 is 940 in integer arithmetic (940.8 exactly), so chunks alternate
        // around that value and get a tolerance of 2. The first chunk is left out because the
        // resampler's filter holds back some samples while it fills.
        if (i > 0) { EXPECT_NEAR(bytes / 8, 1024 * 44100 / 48000, 2) << i; }
    }
    // The resampled left plane is still a 440 Hz sine at half scale.
    const float* left = reinterpret_cast<const float*>(log.left.data());
    const size_t n = log.left.size() / 4;
    double peak = 0;
    // Starts at sample 1000 to pass the run-in of the filter. A seam between chunks that
    // overshoots would raise the peak above the tolerance.
    for (size_t i = 1000; i < n; ++i) peak = std::max(peak, std::fabs(double{left[i]}));
    EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST_F(PcmStreamEncoderTest, WriteBelowOneChunkWaits) {
    Converter c;
    WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
    ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_S16P, 48000), 1);
    const std::vector<uint8_t> input = SineS16(1024, 48000, 440.0);
    SinkLog log;
    // One byte short of a chunk: Write takes the data and succeeds, but the sink is not called.
    // The single byte that follows completes 1024 frames, and 2 planes x 1024 x 2 bytes gives the
    // one call of 4096.
    EXPECT_EQ(c->Write(input.data(), 4095, SinkLog::Sink, &log), 1);
    EXPECT_TRUE(log.sizes.empty());
    EXPECT_EQ(c->Write(input.data() + 4095, 1, SinkLog::Sink, &log), 1);
    EXPECT_EQ(log.sizes, std::vector<int>{4096});
}

// Flush ends the stream: the samples held in the input FIFO and in the resampler come
// out, frames x output rate / input rate in all (to the sample), also for a stream shorter
// than the resampler's filter, at the fed level to the last sample. The next Write
// starts a new stream: a second round gives the same.
TEST_F(PcmStreamEncoderTest, FlushEndsTheStreamAtItsFedDuration) {
    struct Case {
        int inRate, outRate, frames, outFormat;
    };
    // 1500 frames leave 476 in the FIFO, 1024 x 3 leave it empty at the Flush. The inputs of 300,
    // 99, 5 and 1 frames never fill a chunk, so all their output comes from Flush. At 192000 to
    // 100, 1500 frames are worth only 0.78 of a sample.
    const Case cases[] = {
        {48000, 48000, 1500, AV_SAMPLE_FMT_S16P},     {48000, 48000, 1024 * 3, AV_SAMPLE_FMT_S16P},
        {48000, 44100, 144333, AV_SAMPLE_FMT_FLTP},   {44100, 48000, 300, AV_SAMPLE_FMT_FLTP},
        {96000, 44100, 99, AV_SAMPLE_FMT_S16P},       {8000, 48000, 5, AV_SAMPLE_FMT_FLTP},
        {8000, 48000, 1, AV_SAMPLE_FMT_S32P},         {192000, 100, 41967, AV_SAMPLE_FMT_FLTP},
        {192000, 100, 1500, AV_SAMPLE_FMT_FLTP},
    };
    // A constant level shows any fade at the end: if the resampler's tail ran into silence, the
    // last samples would drop towards 0. Different values per channel also reveal swapped planes.
    constexpr int16_t kLeft = 8192, kRight = -16384;  // 0.25 and -0.5 of full scale
    for (const Case& k : cases) {
        const AVSampleFormat format = static_cast<AVSampleFormat>(k.outFormat);
        SCOPED_TRACE(std::to_string(k.frames) + " frames " + std::to_string(k.inRate) + " -> " +
                     std::to_string(k.outRate) + " " + av_get_sample_fmt_name(format));
        Converter c;
        WAVEFORMATEXTENSIBLE f = Format(2, k.inRate, 16);
        ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, k.outFormat, k.outRate), 1);
        std::vector<int16_t> pcm(static_cast<size_t>(k.frames) * 2);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = i % 2 ? kRight : kLeft;
        const auto input = pcmtest::Bytes(pcm);
        const int bytesPerSample = av_get_bytes_per_sample(format);
        // Reads sample i of a plane in the case's output format and scales it so that full scale
        // is 1.0, which lets one expected level serve all three formats.
        auto level = [&](const std::vector<uint8_t>& plane, size_t i) -> double {
            if (format == AV_SAMPLE_FMT_S16P) return pcmtest::Samples<int16_t>(plane)[i] / 32768.0;
            if (format == AV_SAMPLE_FMT_S32P) return pcmtest::Samples<int32_t>(plane)[i] / 2147483648.0;
            return pcmtest::Samples<float>(plane)[i];
        };
        Converted first;
        // Both rounds use the same converter without another Init, so any filter state or buffered
        // input that survived the first Flush would change the second result.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            SinkLog log;
            ASSERT_EQ(c->Write(input.data(), static_cast<int>(input.size()), SinkLog::Sink, &log), 1);
            ASSERT_EQ(c->Flush(SinkLog::Sink, &log), 1);
            const size_t samples = log.left.size() / static_cast<size_t>(bytesPerSample);
            // The resampler's own end may round the last part sample up.
            const int64_t exact = int64_t{k.frames} * k.outRate;
            // Lower bound rounded down, upper bound rounded up. 144333 frames from 48000 to 44100
            // are 132605.94 samples, so 132605 or 132606 pass. The product is 6365085300, beyond
            // 32 bits, which is why it is computed as int64_t.
            EXPECT_GE(samples, static_cast<size_t>(exact / k.inRate));
            EXPECT_LE(samples, static_cast<size_t>((exact + k.inRate - 1) / k.inRate));
            for (int bytes : log.sizes) EXPECT_GT(bytes, 0);
            // Very short streams may legitimately give no sample at all: for 0.78 of a sample the
            // bounds are 0 and 1. The index samples - 1 would then wrap around.
            if (samples > 0) {
                EXPECT_NEAR(level(log.left, samples - 1), 0.25, 0.005);
                EXPECT_NEAR(level(log.right, samples - 1), -0.5, 0.005);
            }
            if (round == 0) first = {log.sizes, log.left, log.right};
            else {
                EXPECT_EQ(log.sizes, first.sizes);
                EXPECT_TRUE(log.left == first.left);
                EXPECT_TRUE(log.right == first.right);
            }
        }
        // Flushed twice: nothing more comes out.
        SinkLog again;
        // An already ended stream is not an error: Flush still returns 1, unlike the calls at the
        // end of this test.
        EXPECT_EQ(c->Flush(SinkLog::Sink, &again), 1);
        EXPECT_TRUE(again.sizes.empty());
    }
    // Same-rate output is the input, sample for sample.
    {
        Converter c;
        WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
        ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_S16P, 48000), 1);
        const std::vector<uint8_t> input = SineS16(1500, 48000, 440.0);
        SinkLog log;
        ASSERT_EQ(c->Write(input.data(), static_cast<int>(input.size()), SinkLog::Sink, &log), 1);
        ASSERT_EQ(c->Flush(SinkLog::Sink, &log), 1);
        // Write delivers the full chunk, 1024 x 2 planes x 2 bytes = 4096, and Flush the remaining
        // 476 frames, 476 x 4 = 1904.
        EXPECT_EQ(log.sizes, (std::vector<int>{4096, 1904}));
        const auto left = pcmtest::Samples<int16_t>(log.left);
        const auto right = pcmtest::Samples<int16_t>(log.right);
        ASSERT_EQ(left.size(), 1500u);
        for (size_t i = 0; i < left.size(); ++i) {
            int16_t inL, inR;
            std::memcpy(&inL, &input[4 * i], 2);
            std::memcpy(&inR, &input[4 * i + 2], 2);
            ASSERT_EQ(left[i], inL) << i;
            ASSERT_EQ(right[i], inR) << i;
        }
    }
    // Nothing to flush before an Init, or without a sink.
    Converter c;
    SinkLog log;
    // Refused with 0 because no conversion is set up. These refusals are silent, as the report
    // count at the end confirms.
    EXPECT_EQ(c->Flush(SinkLog::Sink, &log), 0);
    WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
    ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_S16P, 48000), 1);
    EXPECT_EQ(c->Flush(nullptr, &log), 0);
    EXPECT_TRUE(log.sizes.empty());
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(PcmStreamEncoderTest, ConversionWithoutOutputCallsNoSink) {
    // 192 kHz down to 100 Hz: about half a sample per chunk, so some chunks yield none.
    Converter c;
    WAVEFORMATEXTENSIBLE f = Format(2, 192000, 16);
    ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 100), 1);
    const std::vector<uint8_t> input = SineS16(1024 * 40, 192000, 10.0);
    SinkLog log;
    ASSERT_EQ(c->Write(input.data(), static_cast<int>(input.size()), SinkLog::Sink, &log), 1);
    // 40 chunks of 1024 frames are worth 40960 x 100 / 192000, about 21 samples, so they cannot
    // fill 40 non-empty calls. A chunk that yields nothing must skip the sink rather than pass it
    // 0 bytes.
    EXPECT_LT(log.sizes.size(), 40u);
    for (int bytes : log.sizes) EXPECT_GT(bytes, 0);
}

TEST_F(PcmStreamEncoderTest, ChannelCopyModes) {
    // The copy happens only when single is non-zero: mode 0 copies left over right, mode 1 right
    // over left, and 2 or an unlisted value such as 7 leaves both alone. With single at 0, mode 0
    // has no effect either.
    struct Case {
        uint8_t single;
        int mode;
        bool rightIsLeft, leftIsRight;
    };
    const std::vector<uint8_t> input = SineS16(2048, 48000, 500.0);
    for (const Case& k : {Case{1, 0, true, false}, Case{1, 1, false, true}, Case{1, 2, false, false},
                          Case{1, 7, false, false}, Case{0, 0, false, false}}) {
        SCOPED_TRACE(std::to_string(k.single) + "/" + std::to_string(k.mode));
        Converter c;
        WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
        ASSERT_EQ(c->Init(ReportLog::Callback, &f, k.single, k.mode, 2, AV_SAMPLE_FMT_S16P, 48000), 1);
        SinkLog log;
        ASSERT_EQ(c->Write(input.data(), static_cast<int>(input.size()), SinkLog::Sink, &log), 1);
        ASSERT_EQ(log.left.size(), 4096u);
        const Converted plain = Convert(input, 0, AV_SAMPLE_FMT_S16P, 48000);
        // The == result is itself the expected value, so this also proves that a replaced plane
        // really changed. That relies on the test signal having different left and right channels.
        EXPECT_EQ(log.left == plain.left, !k.leftIsRight);
        EXPECT_EQ(log.right == plain.right, !k.rightIsLeft);
        if (k.rightIsLeft) { EXPECT_TRUE(log.right == plain.left); }
        if (k.leftIsRight) { EXPECT_TRUE(log.left == plain.right); }
    }
}

TEST_F(PcmStreamEncoderTest, ChannelMaskSelectsLayout) {
    // Sound on one input channel; where it lands on the stereo output tells which
    // layout the resampler was given.
    struct Case {
        int channels;
        DWORD mask;
        uint8_t single;
        int soundChannel;
        bool onLeft, onRight;
    };
    // Input channels follow the mask's bits from the lowest up. 0x3F starts with front left, front
    // right and front centre, so channel 2 is the centre; 0x0C has only bits 2 and 3, so its
    // channel 0 is the centre and must be heard on both sides. Read as plain stereo, that same
    // channel would be heard on the left only.
    const Case cases[] = {
        {6, 0x3F, 0, 0, true, false},  // 5.1, front left
        {6, 0x3F, 0, 2, true, true},   // 5.1, front centre goes to both sides
        {2, 0x0C, 0, 0, true, true},   // centre + LFE: channel 0 is the centre
        {2, 0x0C, 1, 0, true, false},  // single-channel source: mask ignored, plain stereo
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.channels) + "/" + std::to_string(k.mask) + "/" + std::to_string(k.single) +
                     "/" + std::to_string(k.soundChannel));
        // All channels start silent and the loop fills one of them, so whatever is heard on the
        // output comes from soundChannel.
        std::vector<int16_t> samples(2048 * static_cast<size_t>(k.channels), 0);
        for (int i = 0; i < 2048; ++i)
            samples[static_cast<size_t>(k.channels * i + k.soundChannel)] =
                static_cast<int16_t>(16000 * std::sin(2 * M_PI * 300 * i / 48000.0));
        std::vector<uint8_t> input(samples.size() * 2);
        std::memcpy(input.data(), samples.data(), input.size());
        Converter c;
        WAVEFORMATEXTENSIBLE f = Format(k.channels, 48000, 16, true, k.mask);
        ASSERT_EQ(c->Init(ReportLog::Callback, &f, k.single, 2, 2, AV_SAMPLE_FMT_FLTP, 48000), 1);
        SinkLog log;
        ASSERT_EQ(c->Write(input.data(), static_cast<int>(input.size()), SinkLog::Sink, &log), 1);
        ASSERT_EQ(log.left.size(), 2048u * 4);
        double leftPeak = 0, rightPeak = 0;
        const float* l = reinterpret_cast<const float*>(log.left.data());
        const float* r = reinterpret_cast<const float*>(log.right.data());
        for (int i = 0; i < 2048; ++i) {
            leftPeak = std::max(leftPeak, std::fabs(double{l[i]}));
            rightPeak = std::max(rightPeak, std::fabs(double{r[i]}));
        }
        // The tone peaks at 16000 / 32768, about 0.49, and the downmix may lower it, so 0.05 only
        // separates sound from silence.
        EXPECT_EQ(leftPeak > 0.05, k.onLeft) << leftPeak;
        EXPECT_EQ(rightPeak > 0.05, k.onRight) << rightPeak;
        // A side that should be silent must be practically zero; a faint leak below the 0.05
        // threshold would still mean a wrong mix.
        if (!k.onRight) { EXPECT_LT(rightPeak, 1e-6); }
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(PcmStreamEncoderTest, HostileFormats) {
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        int outChannels, outFormat, outRate;
        // Null marks a format that must be accepted. Otherwise Init must fail with exactly one
        // report that begins with this text.
        const wchar_t* expect;  // start of the report
    };
    const Case cases[] = {
        // Four mask bits for two channels would make the resampler read past each chunk.
        {"mask with more channels", Format(2, 48000, 16, true, 0x33), 2, AV_SAMPLE_FMT_FLTP, 48000, nullptr},
        {"mask with fewer channels", Format(2, 48000, 16, true, 0x4), 2, AV_SAMPLE_FMT_FLTP, 48000, nullptr},
        {"extensible without mask", Format(2, 48000, 16, true, 0), 2, AV_SAMPLE_FMT_FLTP, 48000, nullptr},
        {"zero channels", Format(0, 48000, 16), 2, AV_SAMPLE_FMT_FLTP, 48000,
         L"Unsupported input format: nChannels"},
        {"24-bit", Format(2, 48000, 24), 2, AV_SAMPLE_FMT_FLTP, 48000, L"Unsupported input format: wBitsPerSample"},
        {"12-bit", Format(2, 48000, 12), 2, AV_SAMPLE_FMT_FLTP, 48000, L"Unsupported input format: wBitsPerSample"},
        // A rate the resampler cannot use fails its start, reported with the format.
        {"rate 0", Format(2, 0, 16), 2, AV_SAMPLE_FMT_FLTP, 48000,
         L"Failed to swr_init\r\npInputwfx->Format.wFormatTag : 1\r\npInputwfx->Format.nChannels : 2\r\n"
         L"pInputwfx->Format.nSamplesPerSec : 0\r\n"},
        {"rate beyond int", Format(2, static_cast<int>(0x80000000u), 16), 2, AV_SAMPLE_FMT_FLTP, 48000,
         L"Failed to swr_init\r\npInputwfx->Format.wFormatTag : 1\r\npInputwfx->Format.nChannels : 2\r\n"
         L"pInputwfx->Format.nSamplesPerSec : 2147483648\r\n"},
        {"packed output", Format(2, 48000, 16), 2, AV_SAMPLE_FMT_S16, 48000, L"Unsupported output format"},
        {"mono output", Format(2, 48000, 16), 1, AV_SAMPLE_FMT_FLTP, 48000, L"Unsupported output format"},
        {"six output planes", Format(2, 48000, 16), 6, AV_SAMPLE_FMT_FLTP, 48000, L"Unsupported output format"},
        {"format out of range", Format(2, 48000, 16), 2, 99, 48000, L"Unsupported output format"},
        {"output rate 0", Format(2, 48000, 16), 2, AV_SAMPLE_FMT_FLTP, 0, L"Unsupported output format"},
        {"too many channels", Format(200, 48000, 16), 2, AV_SAMPLE_FMT_FLTP, 48000, L"Failed to swr_init\r\n"},
    };
    // 200 x 1024 stereo frames are 819200 bytes. Even a 200-channel chunk takes only 409600, so a
    // Write that returns 0 below has refused the data and is not just short of a chunk.
    const std::vector<uint8_t> input = SineS16(200 * 1024, 48000, 440.0);
    const Converted plainStereo = Convert(input, 0, AV_SAMPLE_FMT_FLTP, 48000);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReportLog::Clear();
        Converter c;
        WAVEFORMATEXTENSIBLE f = k.format;
        const int ok = c->Init(ReportLog::Callback, &f, 0, 2, k.outChannels, k.outFormat, k.outRate);
        SinkLog log;
        // Called after a failed Init as well: it must return 0, leave the sink alone and add no
        // second report.
        const int written = c->Write(input.data(), static_cast<int>(input.size()), SinkLog::Sink, &log);
        if (k.expect == nullptr) {
            // The mask is set aside: the stream converts as plain stereo, each chunk
            // read as the two channels it has.
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(written, 1);
            EXPECT_EQ(ReportLog::Count(), 0u);
            EXPECT_EQ(log.sizes, plainStereo.sizes);
            EXPECT_TRUE(log.left == plainStereo.left);
            EXPECT_TRUE(log.right == plainStereo.right);
            continue;
        }
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(written, 0);
        EXPECT_TRUE(log.sizes.empty());
        const auto reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        // rfind with position 0 can match only at the start, so a result of 0 means the report
        // begins with the expected text.
        EXPECT_EQ(reports[0].rfind(k.expect, 0), 0u) << Narrow(reports[0]);
    }
}

TEST_F(PcmStreamEncoderTest, SwrInitReportDumpsTheFormat) {
    // Number of lines in the dump: an extensible format adds four lines to the six of a plain one.
    struct Case {
        bool extensible;
        int lines;
    };
    for (const Case& k : {Case{false, 6}, Case{true, 10}}) {
        SCOPED_TRACE(k.extensible);
        ReportLog::Clear();
        Converter c;
        // 100 channels are more than the resampler starts with, which brings Init to the swr_init
        // report while the format's other values stay ordinary.
        WAVEFORMATEXTENSIBLE f = Format(100, 44100, 16, k.extensible, 0);
        ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 48000), 0);
        const auto reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        const std::wstring& text = reports[0];
        ASSERT_EQ(text.rfind(L"Failed to swr_init\r\n", 0), 0u) << Narrow(text);
        const size_t codeAt = text.find(L" (error=");
        ASSERT_NE(codeAt, std::wstring::npos);
        // 20 is the length of the first line, "Failed to swr_init" plus its line break. The dump
        // runs from there to the error code and must equal DumpWaveFormat's text for the same
        // format.
        const std::wstring dump = text.substr(20, codeAt - 20);
        EXPECT_EQ(dump, CFFMpegPCMStreamEncoder::DumpWaveFormat(f));
        int lines = 0;
        // Counts line breaks; the step of 2 moves past the one just found, without which the
        // search would find it again forever.
        for (size_t at = 0; (at = dump.find(L"\r\n", at)) != std::wstring::npos; at += 2) ++lines;
        EXPECT_EQ(lines, k.lines);
        EXPECT_NE(dump.find(L"pInputwfx->Format.nChannels : 100\r\n"), std::wstring::npos);
        EXPECT_NE(dump.find(L"pInputwfx->Format.nSamplesPerSec : 44100\r\n"), std::wstring::npos);
        if (k.extensible) {
            // 65534 is 0xFFFE, the tag WAVE_FORMAT_EXTENSIBLE. The channel line must follow it
            // directly, which fixes the order of the dump.
            EXPECT_NE(dump.find(L"pInputwfx->Format.wFormatTag : 65534\r\n"
                                L"pInputwfx->Format.nChannels"),
                      std::wstring::npos);
            EXPECT_NE(dump.find(L"pInputwfx->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE\r\n"), std::wstring::npos);
            EXPECT_NE(dump.find(L"pInputwfx->SubFormat : {00000001-0000-0010-8000-00AA00389B71}\r\n"),
                      std::wstring::npos);
        }
        // The resampler's negative code follows the dump.
        EXPECT_LT(std::stoi(text.substr(codeAt + 8)), 0) << Narrow(text);
    }
}

TEST_F(PcmStreamEncoderTest, WriteBeforeInitAndBadArguments) {
    Converter c;
    SinkLog log;
    uint8_t data[16] = {};
    EXPECT_EQ(c->Write(data, 16, SinkLog::Sink, &log), 0);  // no Init yet
    WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
    // The report callback is required: Init refuses to start without one.
    EXPECT_EQ(c->Init(nullptr, &f, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 48000), 0);
    ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 48000), 1);
    EXPECT_EQ(c->Write(nullptr, 16, SinkLog::Sink, &log), 0);
    EXPECT_EQ(c->Write(data, 0, SinkLog::Sink, &log), 0);
    EXPECT_EQ(c->Write(data, -4, SinkLog::Sink, &log), 0);
    EXPECT_EQ(c->Write(data, 16, nullptr, &log), 0);
    // A second Init starts over: nothing of the first one's buffered input is left.
    EXPECT_EQ(c->Write(data, 16, SinkLog::Sink, &log), 1);
    ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_S16P, 48000), 1);
    std::vector<uint8_t> chunk(4096 - 16, 0);
    EXPECT_EQ(c->Write(chunk.data(), static_cast<int>(chunk.size()), SinkLog::Sink, &log), 1);
    EXPECT_TRUE(log.sizes.empty());
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(PcmStreamEncoderTest, CountedLikeEveryObject) {
    auto* c = new CFFMpegPCMStreamEncoder();
    // Starts as a non-null value so that the check below proves QueryInterface wrote null into it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->QueryInterface(GUID{}, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // 2 shows that a new object counts 1 and that the failed QueryInterface took no reference.
    EXPECT_EQ(c->AddRef(), 2u);
    EXPECT_EQ(c->Release(), 1u);
    WAVEFORMATEXTENSIBLE f = Format(2, 48000, 16);
    ASSERT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_FLTP, 48000), 1);
    EXPECT_EQ(c->Release(), 0u);  // frees the set-up (the leak check watches this)
}

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Converts interleaved stereo `input` of the given format at 48 kHz to FLTP at `outRate`.
std::vector<float> ConvertLeft(const WAVEFORMATEXTENSIBLE& format, const std::vector<uint8_t>& input, int outRate) {
    Converter c;
    WAVEFORMATEXTENSIBLE f = format;
    EXPECT_EQ(c->Init(ReportLog::Callback, &f, 0, 2, 2, AV_SAMPLE_FMT_FLTP, outRate), 1);
    SinkLog log;
    EXPECT_EQ(c->Write(input.data(), static_cast<int>(input.size()), SinkLog::Sink, &log), 1);
    // Nothing is flushed, so the callers pass multiples of 1024 frames (2048 or 4096). At an
    // unchanged rate they then get back as many samples as they put in.
    return pcmtest::Samples<float>(log.left);
}

// Puts the given samples on the left channel and silence on the right, then returns the
// interleaved frames as bytes.
template <class T>
std::vector<uint8_t> Interleaved(const std::vector<T>& left) {
    std::vector<T> samples;
    for (T v : left) {
        samples.push_back(v);
        samples.push_back(T(0));
    }
    return pcmtest::Bytes(samples);
}

}  // namespace

// Samples that are not numbers, and samples beyond full scale (32-bit integers read
// as float, for instance), reach neither the resampler nor the sink: NaN becomes
// silence, everything else is clamped to full scale.
TEST_F(PcmStreamEncoderTest, FloatInputIsMadeSafe) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The two lists pair up by position: 3e38 is finite but far above full scale and becomes 1, -5
    // becomes -1, and values already within -1 to 1 stay as they are.
    const std::vector<float> special = {nan, inf, -inf, 3e38f, -5.0f, 1.0f, -1.0f, 0.5f, -0.25f, 0.0f};
    const std::vector<float> expected = {0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.5f, -0.25f, 0.0f};
    std::vector<float> left32;
    std::vector<double> left64;
    for (int i = 0; i < 2048; ++i) {
        left32.push_back(special[i % special.size()]);
        left64.push_back(special[i % special.size()]);
    }
    WAVEFORMATEXTENSIBLE floatTagged = Format(2, 48000, 32);  // WAVE_FORMAT_IEEE_FLOAT
    WAVEFORMATEXTENSIBLE pcmTagged = Format(2, 48000, 32);
    pcmTagged.Format.wFormatTag = WAVE_FORMAT_PCM;  // read as float all the same
    WAVEFORMATEXTENSIBLE extensibleFloat = Format(2, 48000, 32, true, 0x3);
    extensibleFloat.SubFormat = kSubtypeFloat;
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        {"float tag", floatTagged, Interleaved(left32)},
        {"PCM tag at 32 bits", pcmTagged, Interleaved(left32)},
        {"extensible float", extensibleFloat, Interleaved(left32)},
        {"64-bit", Format(2, 48000, 64), Interleaved(left64)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // At the input rate the samples pass unchanged apart from the mending.
        const std::vector<float> same = ConvertLeft(k.format, k.input, 48000);
        ASSERT_EQ(same.size(), left32.size());
        // Exact comparison is valid because nothing is resampled and the expected values are exact
        // in float. A NaN that slipped through would fail here, since it equals nothing, itself
        // included.
        for (size_t i = 0; i < same.size(); ++i) ASSERT_EQ(same[i], expected[i % expected.size()]) << i;
        // Resampled, every sample stays a finite number near full scale at most.
        const std::vector<float> resampled = ConvertLeft(k.format, k.input, 44100);
        ASSERT_FALSE(resampled.empty());
        for (float v : resampled) {
            ASSERT_TRUE(std::isfinite(v));
            // The bound is above 1 because the clamp acts on the input: the resampler's filter can
            // overshoot where the signal jumps between full-scale values.
            ASSERT_LE(std::fabs(v), 1.5f);
        }
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// An extensible format with the PCM sub-format says integer outright: at 32 bits
// its samples are read as 32-bit integers, not as float.
TEST_F(PcmStreamEncoderTest, ExtensiblePcmAt32BitsIsInteger) {
    std::vector<int32_t> left32;
    std::vector<int16_t> left16;
    for (int i = 0; i < 4096; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440.0 * i / 48000);
        // The same sine is quantised for both widths, so the 16-bit conversion serves as the
        // reference for the 32-bit one.
        left32.push_back(static_cast<int32_t>(std::lround(v * 2147483647.0)));
        left16.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
    }
    const WAVEFORMATEXTENSIBLE integer32 = Format(2, 48000, 32, true, 0x3);  // PCM sub-format
    const std::vector<float> fromInt32 = ConvertLeft(integer32, Interleaved(left32), 48000);
    const std::vector<float> fromInt16 = ConvertLeft(Format(2, 48000, 16), Interleaved(left16), 48000);
    ASSERT_EQ(fromInt32.size(), left32.size());
    ASSERT_EQ(fromInt16.size(), fromInt32.size());
    float peak = 0;
    for (size_t i = 0; i < fromInt32.size(); ++i) {
        // The tolerance covers the coarser 16-bit steps: one step is 1/32768, about 3e-5, and
        // rounding plus the 32767 scale stay within about that much.
        ASSERT_NEAR(fromInt32[i], fromInt16[i], 1e-4f) << i;
        peak = std::max(peak, std::fabs(fromInt32[i]));
    }
    EXPECT_NEAR(peak, 0.5f, 1e-3f);

    // The same bytes under the float tag are float all the same, and made safe.
    const std::vector<float> asFloat = ConvertLeft(Format(2, 48000, 32), Interleaved(left32), 48000);
    ASSERT_EQ(asFloat.size(), left32.size());
    // Integer bit patterns make wild floats: 0x40000000, half scale as an integer, reads as 2.0
    // and has to be clamped. The limit is exactly 1 here because no resampling follows that could
    // overshoot.
    for (float v : asFloat) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    EXPECT_EQ(ReportLog::Count(), 0u);
}
