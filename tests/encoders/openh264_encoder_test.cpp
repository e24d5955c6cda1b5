/*
 * Feeds synthetic pictures through COpenH264Encoder, decodes the packets again with libavcodec and
 * compares size, timestamps, quantiser and picture quality with what went in. Decode is the shared
 * way back: it takes the collected packets together with the context that Init filled, because
 * with a global header the parameter sets are found only in that context's extradata. The
 * OpenH264EncoderTest fixture empties the captured error line and ReportLog before its tests, so
 * an exact report text or a count of zero speaks for the current test alone. The recording tests
 * take the longer path through the instance and a finished file, and the last test checks the
 * quantiser helpers without an encoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/video_enc_params.h>
}

#include "OpenH264TestSupport.h"
#include "Tovimar.h"
#include "encoders/COpenH264Encoder.h"
#include "encoders/QuantiserHelpers.h"
#include "common/ErrorReport.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace openh264test;
using testsupport::Narrow;
using testsupport::Psnr;
using testsupport::ReportLog;

namespace {

// One decoded frame with the range of quantisers found in it. Both ends stay at -1 when the
// decoder attached no encoding parameters, so a comparison with a real quantiser then fails
// instead of passing unnoticed.
struct DecodedPicture {
    FramePtr frame;
    // Lowest and highest macroblock quantiser as the decoder read them from the slices.
    int minQp = -1, maxQp = -1;
};

// Decodes the packets with libavcodec's H.264 decoder (extradata first when given).
std::vector<DecodedPicture> Decode(const std::vector<EncodedPacket>& packets, const AVCodecContext* source) {
    std::vector<DecodedPicture> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    // A single thread rules out frame threading, so the decoder adds no threading delay and
    // behaves alike on every machine.
    decoder->thread_count = 1;
    // Without this flag the frames carry no AV_FRAME_DATA_VIDEO_ENC_PARAMS and both quantisers
    // would stay at -1.
    decoder->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (source->extradata_size > 0) {
        // The decoder context frees its extradata itself, so it needs a buffer of its own from the
        // library's allocator; sharing the source's pointer would free it twice. The zeroed
        // padding is required because the bitstream readers may read past the end of the data.
        decoder->extradata =
            static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(source->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(decoder->extradata, source->extradata, static_cast<size_t>(source->extradata_size));
        decoder->extradata_size = source->extradata_size;
    }
    // A decoder that does not open gives an empty vector, which the callers catch with their check
    // on the number of pictures.
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return out;
    PacketPtr packet(av_packet_alloc());
    // Takes out each frame that is ready. Any negative result ends the loop, whether the decoder
    // wants more input, is fully flushed or failed, so a lost picture shows only as a shorter
    // result.
    auto drain = [&]() {
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (avcodec_receive_frame(decoder.get(), frame.get()) < 0) return;
            DecodedPicture picture;
            if (const AVFrameSideData* side = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
                auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
                for (unsigned b = 0; b < params->nb_blocks; ++b) {
                    // A block's quantiser is the picture's base plus the block's own delta: base
                    // 26 and delta -2 count as 24.
                    const int qp = params->qp + av_video_enc_params_block(params, b)->delta_qp;
                    // For the minimum, -1 means nothing seen yet and needs its own test, while the
                    // maximum can grow from -1 directly. Blocks of 26, 24 and 30 end as minQp 24
                    // and maxQp 30.
                    if (picture.minQp < 0 || qp < picture.minQp) picture.minQp = qp;
                    if (qp > picture.maxQp) picture.maxQp = qp;
                }
            }
            picture.frame = std::move(frame);
            out.push_back(std::move(picture));
        }
    };
    for (const EncodedPacket& p : packets) {
        // The packet gets its own buffer because av_new_packet adds the padding the decoder needs
        // after the data.
        av_new_packet(packet.get(), static_cast<int>(p.data.size()));
        std::memcpy(packet->data, p.data.data(), p.data.size());
        packet->pts = p.pts;
        packet->dts = p.dts;
        packet->flags = p.flags;
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        // Frames are taken out after each packet, since a decoder with output still waiting may
        // turn the next packet away.
        drain();
    }
    // A null packet starts the flush; frames the decoder still holds back come out in the drain
    // that follows.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return out;
}

class OpenH264EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateTovimarInstance(nullptr);  // installs the log callback that captures error lines
        // The level only filters inside the library's default callback. An installed callback is
        // still handed the messages, which is why a test can have an error line captured while the
        // level is AV_LOG_QUIET.
        av_log_set_level(AV_LOG_QUIET);
        // A captured line is appended to later reports, so one left by an earlier test would break
        // the exact comparisons of report texts.
        ClearLastErrorLine();
        ReportLog::Clear();
    }
    // The log level belongs to the whole process and would otherwise stay quiet for tests outside
    // this fixture.
    void TearDown() override {
        av_log_set_level(AV_LOG_INFO);
        ClearLastErrorLine();
    }
};

// One run of the encode test. The decoder must find qp in every macroblock, and intraPeriod is the
// distance in frames between IDR pictures; it must not be zero, because the test takes the frame
// index modulo it.
struct EncodeCase {
    const char* name;
    int width, height;
    int qp;
    int intraPeriod;
    bool globalHeader;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class OpenH264EncodeCaseTest : public OpenH264EncoderTest, public ::testing::WithParamInterface<EncodeCase> {};

// Long enough for several sequences: even the longest period used, 12, puts IDR pictures at frames
// 0, 12 and 24.
constexpr int kFrames = 30;
constexpr int64_t kFirstPts = 1000;  // the packets carry the frame's own pts, not a count

// Encodes all frames first and checks afterwards. Inputs, packets and decoded pictures are matched
// by index, which works because the encoder must give one packet per frame and keep the input
// order.
TEST_P(OpenH264EncodeCaseTest, DecodesWithTheGivenQpAndIntraPeriod) {
    const EncodeCase& c = GetParam();
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    ASSERT_TRUE(encoder.Init(ReportLog::Callback, c.width, c.height, 30, 4, c.intraPeriod, c.globalHeader, c.qp,
                             context.get()));

    if (c.globalHeader) {
        // Five bytes are the four of the start code and the NAL header, whose low five bits hold
        // the type: a header of 0x67 gives 7, an SPS.
        ASSERT_GE(context->extradata_size, 5);
        const uint8_t startCode[] = {0, 0, 0, 1};
        EXPECT_EQ(std::memcmp(context->extradata, startCode, 4), 0);
        EXPECT_EQ(context->extradata[4] & 0x1f, kNalSps);
        EXPECT_EQ(NalTypes(context->extradata, static_cast<size_t>(context->extradata_size)),
                  (std::vector<int>{kNalSps, kNalPps}));
        // The media library requires zeroed padding behind extradata that extradata_size does not
        // count.
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            ASSERT_EQ(context->extradata[context->extradata_size + i], 0) << "padding byte " << i;
    } else {
        // In band, Init must leave the context without extradata; Decode then copies nothing and
        // depends on the parameter sets in the first packet.
        EXPECT_EQ(context->extradata, nullptr);
        EXPECT_EQ(context->extradata_size, 0);
    }

    std::vector<FramePtr> inputs;
    std::vector<EncodedPacket> packets;
    PacketPtr packet(av_packet_alloc());
    for (int i = 0; i < kFrames; ++i) {
        FramePtr frame = MakePicture(c.width, c.height, i);
        ASSERT_TRUE(frame);
        // The step of 3 exposes an encoder that counts frames by itself: frame 2 must carry 1006,
        // not 1002.
        frame->pts = kFirstPts + 3 * i;
        // Starting at -1, which is neither of the expected answers, shows whether Encode really
        // wrote the value.
        int got = -1;
        ASSERT_TRUE(encoder.Encode(packet.get(), frame.get(), &got)) << "frame " << i;
        ASSERT_EQ(got, 1) << "frame " << i;
        ASSERT_GT(packet->size, 0);
        // The same packet goes into every Encode call, so its content has to be taken out before
        // the next round.
        packets.push_back(TakePacket(packet.get()));
        inputs.push_back(std::move(frame));
    }
    // The context's extradata is still read by Decode further down, so Close must leave it in
    // place.
    encoder.Close();
    EXPECT_EQ(ReportLog::Count(), 0u);

    for (int i = 0; i < kFrames; ++i) {
        const EncodedPacket& p = packets[i];
        // With a period of 7 the IDR pictures are frames 0, 7, 14, 21 and 28.
        const bool idr = i % c.intraPeriod == 0;
        EXPECT_EQ(p.pts, kFirstPts + 3 * i);
        // Equal timestamps mean that decoding order is display order, so no picture is held back
        // for reordering.
        EXPECT_EQ(p.dts, p.pts);
        EXPECT_EQ((p.flags & AV_PKT_FLAG_KEY) != 0, idr) << "frame " << i;
        const std::vector<int> types = NalTypes(p.data);
        ASSERT_FALSE(types.empty());
        // The key flag alone would not prove a random access point; the slices themselves must be
        // IDR slices, and a packet may not mix the two kinds.
        EXPECT_EQ(Contains(types, kNalIdrSlice), idr) << "frame " << i;
        EXPECT_EQ(Contains(types, kNalSlice), !idr) << "frame " << i;
        // With a global header the parameter sets stay out of every packet; in band they may come
        // with IDR packets only.
        if (c.globalHeader || !idr) {
            EXPECT_FALSE(Contains(types, kNalSps)) << "frame " << i;
            EXPECT_FALSE(Contains(types, kNalPps)) << "frame " << i;
        } else {
            // In-band parameter sets lead every IDR packet.
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types[0], kNalSps);
            EXPECT_EQ(types[1], kNalPps);
        }
    }

    // 4:2:0 H.264 crops in steps of two pixels: an odd size loses its last column or row.
    const int codedWidth = c.width & ~1, codedHeight = c.height & ~1;
    std::vector<DecodedPicture> decoded = Decode(packets, context.get());
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const AVFrame* out = decoded[i].frame.get();
        // An input of 201 x 199 comes back as 200 x 198. The quality check below reads the input
        // over the same reduced area, so the dropped column and row do not count.
        ASSERT_EQ(out->width, codedWidth);
        ASSERT_EQ(out->height, codedHeight);
        ASSERT_EQ(out->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(out->pts, kFirstPts + 3 * i);
        // Lowest and highest both have to match, which shows that no single macroblock strayed
        // from the caller's quantiser.
        EXPECT_EQ(decoded[i].minQp, c.qp) << "frame " << i;
        EXPECT_EQ(decoded[i].maxQp, c.qp) << "frame " << i;
        for (int plane = 0; plane < 3; ++plane) {
            // Each plane is measured by itself, so damaged or swapped chroma cannot hide behind
            // good luma.
            double psnr = Psnr(PlaneBytes(inputs[i].get(), plane, codedWidth, codedHeight),
                               PlaneBytes(out, plane, codedWidth, codedHeight));
            EXPECT_GT(psnr, 35.0) << "frame " << i << " plane " << plane;
        }
    }
}

// Both sizes run with both header modes. GoogleTest accepts only letters, digits and underscores
// in the generated names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, OpenH264EncodeCaseTest,
                         ::testing::Values(EncodeCase{"InBand", 320, 240, 24, 10, false},
                                           EncodeCase{"GlobalHeader", 320, 240, 30, 7, true},
                                           EncodeCase{"OddSizeInBand", 201, 199, 26, 12, false},
                                           EncodeCase{"OddSizeGlobalHeader", 201, 199, 28, 5, true}),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

TEST_F(OpenH264EncoderTest, RefusedParameterIsReported) {
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    // A picture of more pixels than OpenH264 takes is refused by its parameter check.
    EXPECT_FALSE(encoder.Init(ReportLog::Callback, 4096, 4096, 30, 1, 30, true, 26, context.get()));
    // Take also empties the log, so the count after the next Init covers that call alone.
    std::vector<std::wstring> reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    const std::wstring prefix = L"Failed to encoder_->InitializeExt (error=";
    ASSERT_EQ(reports[0].compare(0, prefix.size(), prefix), 0) << Narrow(reports[0]);
    // Cuts out what stands between the prefix and the closing parenthesis. With "4)" behind the
    // prefix, the size less the prefix less 1 leaves one character, "4".
    const std::wstring code = reports[0].substr(prefix.size(), reports[0].size() - prefix.size() - 1);
    EXPECT_EQ(reports[0].back(), L')') << Narrow(reports[0]);
    // std::stoi throws when there is no number at all, which fails the test too.
    EXPECT_NE(std::stoi(code), 0) << Narrow(reports[0]);
    EXPECT_EQ(context->extradata, nullptr);

    // Once the media library has logged an error line, the report carries it last.
    av_log(nullptr, AV_LOG_ERROR, "earlier failure\n");
    EXPECT_FALSE(encoder.Init(ReportLog::Callback, 4096, 4096, 30, 1, 30, false, 26, context.get()));
    reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    // The code read from the first report is reused, so the test does not fix the library's
    // number. The captured line follows after CR LF and keeps its own newline.
    EXPECT_EQ(reports[0], prefix + code + L")\r\nearlier failure\n");

    // The same object still initialises with sound parameters.
    EXPECT_TRUE(encoder.Init(ReportLog::Callback, 320, 240, 30, 1, 30, false, 26, context.get()));
    // An error line captured earlier only accompanies a failure; a successful Init stays silent in
    // spite of it.
    EXPECT_EQ(ReportLog::Count(), 0u);
}

struct SmallSizeCase {
    int width, height;
    const wchar_t* report;  // nullptr: accepted
};

// OpenH264 takes a picture below one macroblock at initialisation and then refuses
// every frame; such sizes are refused at once.
TEST_F(OpenH264EncoderTest, PicturesBelowOneMacroblockAreRefusedAtInit) {
    // The rows lie on both sides of the limit, and 15 x 240 and 320 x 15 break it in one dimension
    // at a time. In -16 x 16 the height is good, so the refusal must come from the negative width.
    const SmallSizeCase cases[] = {
        {1, 1, L"OpenH264 cannot encode a picture of 1 x 1 (at least 16 x 16) (error=1)"},
        {15, 240, L"OpenH264 cannot encode a picture of 15 x 240 (at least 16 x 16) (error=1)"},
        {320, 15, L"OpenH264 cannot encode a picture of 320 x 15 (at least 16 x 16) (error=1)"},
        {0, 0, L"OpenH264 cannot encode a picture of 0 x 0 (at least 16 x 16) (error=1)"},
        {-16, 16, L"OpenH264 cannot encode a picture of -16 x 16 (at least 16 x 16) (error=1)"},
        {16, 16, nullptr},
        {17, 9000, nullptr},
    };
    for (const SmallSizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        // Context and encoder are new for each size, so a refused case cannot influence the next
        // one.
        CodecContextPtr context = MakeCodecContext();
        COpenH264Encoder encoder;
        const bool ok = encoder.Init(ReportLog::Callback, c.width, c.height, 30, 1, 30, true, 26, context.get());
        std::vector<std::wstring> reports = ReportLog::Take();
        if (c.report != nullptr) {
            EXPECT_FALSE(ok);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], c.report) << Narrow(reports[0]);
            EXPECT_EQ(context->extradata, nullptr);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_TRUE(reports.empty());
        FramePtr frame = MakePicture(c.width, c.height, 0);
        frame->pts = 0;
        PacketPtr packet(av_packet_alloc());
        int got = 0;
        ASSERT_TRUE(encoder.Encode(packet.get(), frame.get(), &got));
        ASSERT_EQ(got, 1);
        // The packet holds no parameter sets here because Init was asked for a global header, so
        // Decode needs the context as well.
        std::vector<EncodedPacket> packets(1);
        packets[0].data.assign(packet->data, packet->data + packet->size);
        packets[0].pts = packets[0].dts = 0;
        std::vector<DecodedPicture> decoded = Decode(packets, context.get());
        ASSERT_EQ(decoded.size(), 1u);
        // 17 x 9000 decodes as 16 x 9000, by the same rounding down to even sizes as in the encode
        // test.
        EXPECT_EQ(decoded[0].frame->width, c.width & ~1);
        EXPECT_EQ(decoded[0].frame->height, c.height & ~1);
    }
}

// A planar 4:2:0 picture of independent random samples in every plane: the most
// detail a picture can hold.
FramePtr MakeNoisePicture(int width, int height, uint32_t seed) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
    // Unsigned arithmetic wraps around, and equal seeds give equal pictures, so a failing case can
    // be repeated exactly.
    uint32_t state = seed * 2654435761u + 1;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes have half the size, rounded up so that an odd last column or row still has
        // samples: a width of 201 needs 101.
        const int w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The state wraps modulo 2^32. The top byte becomes the sample because the low
                // bits of such a generator repeat after short periods.
                state = state * 1664525u + 1013904223u;
                // Rows are aligned, so linesize can be larger than the plane's width and has to be
                // used for stepping from row to row.
                frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(state >> 24);
            }
    }
    return frame;
}

struct NoiseCase {
    int width, height, threads, qp;
    bool globalHeader;
};
void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " threads " << c.threads << " QP " << c.qp
        << (c.globalHeader ? " global header" : " in band");
}

// Joins the collected reports for a failure message and empties the log while doing so. GoogleTest
// evaluates a streamed message only when the assertion fails, so a passing run keeps its count.
std::string AllReports() {
    std::string all;
    for (const std::wstring& line : ReportLog::Take()) all += Narrow(line) + "\n";
    return all;
}

class OpenH264NoiseTest : public OpenH264EncoderTest, public ::testing::WithParamInterface<NoiseCase> {};

// Noise at fine and middle quantisers on one and several threads: OpenH264's output
// buffer is too small for such pictures at QP 4, and several threads used to cut
// small pictures into more slices than their buffers hold. Every picture must come
// out and decode; the smooth pictures after the noise get the caller's quantiser again.
TEST_P(OpenH264NoiseTest, EveryPictureEncodesAndDecodes) {
    const NoiseCase& c = GetParam();
    constexpr int kNoiseFrames = 6, kSmoothFrames = 3;
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    ASSERT_TRUE(encoder.Init(ReportLog::Callback, c.width, c.height, 30, c.threads, 30, c.globalHeader, c.qp,
                             context.get()));
    std::vector<FramePtr> inputs;
    std::vector<EncodedPacket> packets;
    PacketPtr packet(av_packet_alloc());
    for (int i = 0; i < kNoiseFrames + kSmoothFrames; ++i) {
        // Every noise picture has its own seed, so predicting from the previous picture gains
        // nothing and all of them stay large.
        FramePtr frame = i < kNoiseFrames ? MakeNoisePicture(c.width, c.height, static_cast<uint32_t>(i + 1))
                                          : MakePicture(c.width, c.height, i);
        ASSERT_TRUE(frame);
        frame->pts = i;
        int got = -1;
        ASSERT_TRUE(encoder.Encode(packet.get(), frame.get(), &got)) << "frame " << i << ": " << AllReports();
        ASSERT_EQ(got, 1) << "frame " << i;
        packets.push_back(TakePacket(packet.get()));
        inputs.push_back(std::move(frame));
    }
    encoder.Close();
    // Encoding a picture again at a coarser quantiser must not produce a report.
    EXPECT_EQ(ReportLog::Count(), 0u);
    // Only the first packet is checked for the key flag: a restarted encoder begins a new
    // sequence, so later IDR pictures may fall outside the intra period.
    EXPECT_NE(packets[0].flags & AV_PKT_FLAG_KEY, 0);

    std::vector<DecodedPicture> decoded = Decode(packets, context.get());
    ASSERT_EQ(decoded.size(), inputs.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        const AVFrame* out = decoded[i].frame.get();
        // All sizes in this suite are even, so nothing is cropped and the full size must come
        // back.
        ASSERT_EQ(out->width, c.width);
        ASSERT_EQ(out->height, c.height);
        EXPECT_EQ(out->pts, static_cast<int64_t>(i));
        const bool noise = i < static_cast<size_t>(kNoiseFrames);
        // Noise survives a coarse quantiser only roughly; the smooth pictures closely.
        const double floor = noise ? 14.0 : 35.0;
        for (int plane = 0; plane < 3; ++plane) {
            double psnr = Psnr(PlaneBytes(inputs[i].get(), plane, c.width, c.height),
                               PlaneBytes(out, plane, c.width, c.height));
            EXPECT_GT(psnr, floor) << "frame " << i << " plane " << plane;
        }
        if (noise) {
            // A picture that did not fit may have been encoded coarser, so only the lower bound is
            // certain: with 4 asked, 10 passes and 3 fails.
            EXPECT_GE(decoded[i].minQp, c.qp) << "frame " << i;
        } else {
            // The first smooth picture already has to be back at the asked quantiser, whatever the
            // noise before it needed.
            EXPECT_EQ(decoded[i].minQp, c.qp) << "frame " << i;
            EXPECT_EQ(decoded[i].maxQp, c.qp) << "frame " << i;
        }
    }
}

// Four sizes, four thread counts and two quantisers make 32 cases. The header mode alternates with
// t + q, so each size meets both modes without doubling the number of runs.
std::vector<NoiseCase> NoiseCases() {
    std::vector<NoiseCase> cases;
    // Even the smallest size, 208 x 208 with 43264 pixels, lies above the 40000 up to which the
    // encoder stays on one thread, so the thread counts can take effect at QP 26.
    const int sizes[][2] = {{208, 208}, {240, 240}, {320, 180}, {320, 240}};
    const int threadCounts[] = {1, 2, 4, 8}, qps[] = {4, 26};
    for (const auto& size : sizes)
        for (int t = 0; t < 4; ++t)
            for (int q = 0; q < 2; ++q) cases.push_back({size[0], size[1], threadCounts[t], qps[q], (t + q) % 2 == 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpenH264NoiseTest, ::testing::ValuesIn(NoiseCases()),
                         [](const ::testing::TestParamInfo<NoiseCase>& info) {
                             // Builds names such as 208x208_Threads1_Qp4_GlobalHeader; every field
                             // takes part because the names must differ.
                             const NoiseCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_Threads" +
                                    std::to_string(c.threads) + "_Qp" + std::to_string(c.qp) +
                                    (c.globalHeader ? "_GlobalHeader" : "_InBand");
                         });

// Without a callback there is nowhere to send a report, so the return value alone carries the
// refusal.
TEST_F(OpenH264EncoderTest, NullCallbackIsRefused) {
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    EXPECT_FALSE(encoder.Init(nullptr, 320, 240, 30, 1, 30, true, 26, context.get()));
    EXPECT_EQ(context->extradata, nullptr);
}

TEST_F(OpenH264EncoderTest, LifecycleCloseTwiceAndInitAgain) {
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    // The calls through the base reference check that an owner who knows only the interface
    // reaches this encoder.
    CExternalEncoder& base = encoder;
    // Type and pixel format must be available before any Init.
    EXPECT_EQ(base.GetType(), EXTERNAL_ENCODER_OPENH264);
    EXPECT_EQ(base.GetPixelFormat(), AV_PIX_FMT_YUV420P);
    base.Close();  // nothing to release yet

    ASSERT_TRUE(encoder.Init(ReportLog::Callback, 320, 240, 30, 2, 10, true, 26, context.get()));
    EXPECT_EQ(base.GetType(), EXTERNAL_ENCODER_OPENH264);
    // Copied, because the next Init replaces the buffer that the context points to.
    const std::vector<uint8_t> first(context->extradata, context->extradata + context->extradata_size);

    // A second Init replaces the encoder and the extradata; the new size is used.
    ASSERT_TRUE(encoder.Init(ReportLog::Callback, 176, 144, 30, 2, 10, true, 26, context.get()));
    const std::vector<uint8_t> second(context->extradata, context->extradata + context->extradata_size);
    EXPECT_NE(first, second);  // the SPS holds the picture size
    PacketPtr packet(av_packet_alloc());
    FramePtr frame = MakePicture(176, 144, 0);
    frame->pts = 7;
    int got = 0;
    ASSERT_TRUE(encoder.Encode(packet.get(), frame.get(), &got));
    ASSERT_EQ(got, 1);
    std::vector<EncodedPacket> packets(1);
    packets[0].data.assign(packet->data, packet->data + packet->size);
    packets[0].pts = packets[0].dts = 7;
    std::vector<DecodedPicture> decoded = Decode(packets, context.get());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].frame->width, 176);
    EXPECT_EQ(decoded[0].frame->height, 144);

    // The second call finds nothing left to release and must do no harm.
    base.Close();
    base.Close();
    EXPECT_EQ(base.GetType(), EXTERNAL_ENCODER_OPENH264);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// The packet handed in may still hold an earlier frame's data.
TEST_F(OpenH264EncoderTest, ReusedPacketIsReplacedWhole) {
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    ASSERT_TRUE(encoder.Init(ReportLog::Callback, 320, 240, 30, 1, 30, false, 26, context.get()));
    PacketPtr packet(av_packet_alloc());
    int got = 0;
    // The packet is deliberately not unreferenced between rounds. Frame 0 is an IDR picture and
    // frames 1 and 2 are not, so a key flag or slice data left over from frame 0 would show.
    for (int i = 0; i < 3; ++i) {
        FramePtr frame = MakePicture(320, 240, i);
        frame->pts = i;
        ASSERT_TRUE(encoder.Encode(packet.get(), frame.get(), &got));
        ASSERT_EQ(got, 1);
        EXPECT_EQ(packet->pts, i);
        EXPECT_EQ((packet->flags & AV_PKT_FLAG_KEY) != 0, i == 0);
        EXPECT_EQ(Contains(NalTypes(packet->data, static_cast<size_t>(packet->size)), kNalIdrSlice), i == 0);
    }
}

// Through the instance: Open fails with the encoder's report for a size OpenH264
// cannot encode, and noise pictures at a fine quantiser on several threads all reach
// the file.
class OpenH264RecordingTest : public testsupport::InstanceTest {};

using namespace TovimarInterface;
using testsupport::MakeParams;

TEST_F(OpenH264RecordingTest, OpenRefusesAPictureBelowOneMacroblock) {
    for (int side : {1, 15}) {
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_NONE, false);
        // Source and destination have the same size, so scaling cannot lift the picture over the
        // limit.
        p.srcWidth = p.dstWidth = static_cast<uint32_t>(side);
        p.srcHeight = p.dstHeight = static_cast<uint32_t>(side);
        const std::string path = testsupport::OutputPath("small" + std::to_string(side) + ".mp4");
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
        const std::string reports = Reports();
        const std::string expected = "OpenH264 cannot encode a picture of " + std::to_string(side) + " x " +
                                     std::to_string(side) + " (at least 16 x 16) (error=1)";
        // rfind with position 0 tests only whether the text starts this way; further lines behind
        // the encoder's report are allowed.
        EXPECT_EQ(reports.rfind(expected, 0), 0u) << reports;
        // The same instance opens again for the next side, so it is closed after the failed Open
        // as well.
        t->Close();
    }
}

TEST_F(OpenH264RecordingTest, NoisePicturesAllReachTheFile) {
    for (const char* name : {"noise.mp4", "noise.mkv"}) {
        for (uint32_t quality : {4u, 26u}) {
            SCOPED_TRACE(::testing::Message() << name << " quality " << quality);
            TovimarOpenParams p = MakeParams(VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_NONE, false);
            p.srcWidth = p.dstWidth = 320;
            p.srcHeight = p.dstHeight = 240;
            p.videoQuality = quality;
            p.threadCount = 4;
            // The quality leads the file name, as in 4noise.mp4, so the four runs do not overwrite
            // each other.
            const std::string path = testsupport::OutputPath(std::to_string(quality) + name);
            ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
            const int stride = testsupport::Bgr24Stride(320);
            std::vector<uint8_t> picture(static_cast<size_t>(stride) * 240);
            // The state runs on from picture to picture, so all eight differ, and the quality as
            // seed makes each run repeatable.
            uint32_t state = quality;
            constexpr int kFrames = 8;
            for (int i = 0; i < kFrames; ++i) {
                for (uint8_t& b : picture) {
                    state = state * 1664525u + 1013904223u;
                    b = static_cast<uint8_t>(state >> 24);
                }
                ASSERT_EQ(t->EncodeImage(i, picture.data()), 1) << "frame " << i << "\n" << Reports();
            }
            EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames));
            // The file is read only after Close, because an mp4 is incomplete until its index has
            // been written.
            t->Close();
            EXPECT_EQ(Reports(), "");
            testsupport::MediaFile file;
            ASSERT_TRUE(file.Open(path)) << file.Error();
            const std::vector<testsupport::Picture> pictures = file.DecodeVideo(0);
            // Decoding the file shows that the pictures arrived there; the frame count above tells
            // only what the instance accepted.
            ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
            for (const testsupport::Picture& decoded : pictures) {
                EXPECT_EQ(decoded.width, 320);
                EXPECT_EQ(decoded.height, 240);
            }
        }
    }
}

struct QpCase {
    int in, out;
};

TEST(QuantiserHelpersTest, ClampQpAndQpFactorAbs) {
    // Covers both ends of the H.264 range 0 to 51 and values beyond them: -3 becomes 0, while 52
    // and 60 become 51.
    for (QpCase c : {QpCase{-3, 0}, QpCase{0, 0}, QpCase{30, 30}, QpCase{51, 51}, QpCase{52, 51}, QpCase{60, 51}})
        EXPECT_EQ(ClampQp(c.in), c.out) << c.in;
    EXPECT_FLOAT_EQ(QpFactorAbs(-0.8f), 0.8f);
    EXPECT_FLOAT_EQ(QpFactorAbs(1.25f), 1.25f);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign was really removed.
    EXPECT_FALSE(std::signbit(QpFactorAbs(-0.0f)));
}

}  // namespace
