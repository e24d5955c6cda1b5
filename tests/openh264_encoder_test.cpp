/*
 * Drives COpenH264Encoder with generated pictures and checks its packets from two sides: the NAL
 * units, flags and time stamps as written, and the pictures that libavcodec's H.264 decoder makes
 * of them. The parameterised test does the full round trip over sizes, quantisers, intra periods
 * and both places for the parameter sets. The remaining tests cover refused settings and their
 * reports, repeated Init and Close, packet reuse and the small quantiser helpers. Error lines and
 * reports are process-wide state, so the fixture clears them around each test.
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
#include "common/ErrorReport.h"
#include "support/MediaFile.h"
#include "support/ReportLog.h"

using namespace openh264test;
using testsupport::Narrow;
using testsupport::Psnr;
using testsupport::ReportLog;

namespace {

// One decoded frame with its quantiser range. The range stays at -1 when the decoder supplied no
// block parameters, which no valid quantiser equals.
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
    // One thread avoids the extra delay of frame threading and keeps the run simple to follow.
    decoder->thread_count = 1;
    // Makes the decoder attach the quantisers to each frame as side data; without it the range
    // could not be read.
    decoder->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (source->extradata_size > 0) {
        // Must be in place before the decoder is opened. It comes from FFmpeg's allocator because
        // the context frees it, and the zeroed padding is there because bitstream readers may read
        // past the end.
        decoder->extradata =
            static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(source->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(decoder->extradata, source->extradata, static_cast<size_t>(source->extradata_size));
        decoder->extradata_size = source->extradata_size;
    }
    // An empty result makes the caller's check of the picture count fail.
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return out;
    PacketPtr packet(av_packet_alloc());
    // Takes out frames until the decoder has none to give, since a packet need not yield exactly
    // one frame at once.
    auto drain = [&]() {
        for (;;) {
            // A new frame for each round, because the previous one was moved into the result.
            FramePtr frame(av_frame_alloc());
            if (avcodec_receive_frame(decoder.get(), frame.get()) < 0) return;
            DecodedPicture picture;
            if (const AVFrameSideData* side = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
                auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
                for (unsigned b = 0; b < params->nb_blocks; ++b) {
                    // A block stores only its difference from the frame's base value: base 26 with
                    // a delta of -2 means 24.
                    const int qp = params->qp + av_video_enc_params_block(params, b)->delta_qp;
                    // The negative start value means "nothing seen yet", so the first block sets
                    // the minimum whatever its value.
                    if (picture.minQp < 0 || qp < picture.minQp) picture.minQp = qp;
                    if (qp > picture.maxQp) picture.maxQp = qp;
                }
            }
            picture.frame = std::move(frame);
            out.push_back(std::move(picture));
        }
    };
    for (const EncodedPacket& p : packets) {
        // Allocates the payload with the padding the decoder requires, which the bytes in the
        // vector do not have.
        av_new_packet(packet.get(), static_cast<int>(p.data.size()));
        std::memcpy(packet->data, p.data.data(), p.data.size());
        packet->pts = p.pts;
        packet->dts = p.dts;
        packet->flags = p.flags;
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    // A null packet starts draining, so that pictures the decoder still holds back come out.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return out;
}

// Sets up error capture and puts the process-wide log level back, so that one test cannot affect
// the next.
class OpenH264EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateTovimarInstance(nullptr);  // installs the log callback that captures error lines
        // Keeps library messages off the console. RefusedParameterIsReported depends on error
        // lines still being captured at this level.
        av_log_set_level(AV_LOG_QUIET);
        ClearLastErrorLine();
        ReportLog::Clear();
    }
    void TearDown() override {
        av_log_set_level(AV_LOG_INFO);
        ClearLastErrorLine();
    }
};

// One parameter set of the round trip. `intraPeriod` is the distance between IDR pictures, and
// `globalHeader` puts SPS and PPS into the extradata instead of the stream.
struct EncodeCase {
    const char* name;
    int width, height;
    int qp;
    int intraPeriod;
    bool globalHeader;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of EncodeCase;
// failures then show the name instead of raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class OpenH264EncodeCaseTest : public OpenH264EncoderTest, public ::testing::WithParamInterface<EncodeCase> {};

constexpr int kFrames = 30;
constexpr int64_t kFirstPts = 1000;  // the packets carry the frame's own pts, not a count

TEST_P(OpenH264EncodeCaseTest, DecodesWithTheGivenQpAndIntraPeriod) {
    const EncodeCase& c = GetParam();
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    ASSERT_TRUE(encoder.Init(ReportLog::Callback, c.width, c.height, 30, 4, c.intraPeriod, c.globalHeader, c.qp,
                             context.get()));

    if (c.globalHeader) {
        // Five bytes are the least the next checks read: a four-byte start code and the NAL header
        // byte.
        ASSERT_GE(context->extradata_size, 5);
        const uint8_t startCode[] = {0, 0, 0, 1};
        EXPECT_EQ(std::memcmp(context->extradata, startCode, 4), 0);
        // The low five bits of the header byte are the NAL type: 0x67 & 0x1f = 7, an SPS.
        EXPECT_EQ(context->extradata[4] & 0x1f, kNalSps);
        EXPECT_EQ(NalTypes(context->extradata, static_cast<size_t>(context->extradata_size)),
                  (std::vector<int>{kNalSps, kNalPps}));
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            ASSERT_EQ(context->extradata[context->extradata_size + i], 0) << "padding byte " << i;
    } else {
        EXPECT_EQ(context->extradata, nullptr);
        EXPECT_EQ(context->extradata_size, 0);
    }

    std::vector<FramePtr> inputs;
    std::vector<EncodedPacket> packets;
    PacketPtr packet(av_packet_alloc());
    for (int i = 0; i < kFrames; ++i) {
        FramePtr frame = MakePicture(c.width, c.height, i);
        ASSERT_TRUE(frame);
        // Steps of 3 from 1000 cannot be mistaken for a frame count: frame 2 has 1006.
        frame->pts = kFirstPts + 3 * i;
        int got = -1;
        ASSERT_TRUE(encoder.Encode(packet.get(), frame.get(), &got)) << "frame " << i;
        // Each picture must give its packet in the same call; there is no delay to drain at the
        // end.
        ASSERT_EQ(got, 1) << "frame " << i;
        ASSERT_GT(packet->size, 0);
        EncodedPacket p;
        // Copied because the packet is released and used again for the next frame.
        p.data.assign(packet->data, packet->data + packet->size);
        p.pts = packet->pts;
        p.dts = packet->dts;
        p.flags = packet->flags;
        packets.push_back(std::move(p));
        av_packet_unref(packet.get());
        // Kept for the comparison with the decoded pictures.
        inputs.push_back(std::move(frame));
    }
    // The packets are copies and the extradata belongs to the context, so both outlive the
    // encoder.
    encoder.Close();
    EXPECT_EQ(ReportLog::Count(), 0u);

    for (int i = 0; i < kFrames; ++i) {
        const EncodedPacket& p = packets[i];
        // A period of 7 puts IDR pictures at 0, 7, 14, 21 and 28.
        const bool idr = i % c.intraPeriod == 0;
        EXPECT_EQ(p.pts, kFirstPts + 3 * i);
        // Equal stamps mean that pictures are coded in display order.
        EXPECT_EQ(p.dts, p.pts);
        EXPECT_EQ((p.flags & AV_PKT_FLAG_KEY) != 0, idr) << "frame " << i;
        const std::vector<int> types = NalTypes(p.data);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(Contains(types, kNalIdrSlice), idr) << "frame " << i;
        EXPECT_EQ(Contains(types, kNalSlice), !idr) << "frame " << i;
        // With a global header the parameter sets may not appear in the stream at all, and
        // otherwise only in front of an IDR picture.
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
        ASSERT_EQ(out->width, codedWidth);
        ASSERT_EQ(out->height, codedHeight);
        ASSERT_EQ(out->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(out->pts, kFirstPts + 3 * i);
        // Minimum and maximum both equal to the requested value prove that no macroblock departed
        // from it.
        EXPECT_EQ(decoded[i].minQp, c.qp) << "frame " << i;
        EXPECT_EQ(decoded[i].maxQp, c.qp) << "frame " << i;
        for (int plane = 0; plane < 3; ++plane) {
            // The input is cut to the coded size first, so that both sides have the same number of
            // bytes.
            double psnr = Psnr(PlaneBytes(inputs[i].get(), plane, codedWidth, codedHeight),
                               PlaneBytes(out, plane, codedWidth, codedHeight));
            EXPECT_GT(psnr, 35.0) << "frame " << i << " plane " << plane;
        }
    }
}

// Even and odd sizes are each run with both header placements, and none of the periods equals the
// frame count, so each case has several IDR pictures.
INSTANTIATE_TEST_SUITE_P(Cases, OpenH264EncodeCaseTest,
                         ::testing::Values(EncodeCase{"InBand", 320, 240, 24, 10, false},
                                           EncodeCase{"GlobalHeader", 320, 240, 30, 7, true},
                                           EncodeCase{"OddSizeInBand", 201, 199, 26, 12, false},
                                           EncodeCase{"OddSizeGlobalHeader", 201, 199, 28, 5, true}),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

TEST_F(OpenH264EncoderTest, RefusedParameterIsReported) {
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    // A picture without pixels is refused by the encoder's parameter check.
    EXPECT_FALSE(encoder.Init(ReportLog::Callback, 0, 0, 30, 1, 30, true, 26, context.get()));
    std::vector<std::wstring> reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    const std::wstring prefix = L"Failed to encoder_->InitializeExt (error=";
    ASSERT_EQ(reports[0].compare(0, prefix.size(), prefix), 0) << Narrow(reports[0]);
    // Cuts out what lies between the prefix and the closing bracket: "...(error=4)" leaves "4".
    const std::wstring code = reports[0].substr(prefix.size(), reports[0].size() - prefix.size() - 1);
    EXPECT_EQ(reports[0].back(), L')') << Narrow(reports[0]);
    // The exact code is the encoder library's own, so only its being a nonzero number is checked.
    EXPECT_NE(std::stoi(code), 0) << Narrow(reports[0]);
    EXPECT_EQ(context->extradata, nullptr);

    // Once the media library has logged an error line, the report carries it last.
    av_log(nullptr, AV_LOG_ERROR, "earlier failure\n");
    // The same refused size gives the same code, so the text of the first report can be reused
    // below.
    EXPECT_FALSE(encoder.Init(ReportLog::Callback, 0, 0, 30, 1, 30, false, 26, context.get()));
    reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], prefix + code + L")\r\nearlier failure\n");

    // The same object still initialises with sound parameters.
    EXPECT_TRUE(encoder.Init(ReportLog::Callback, 320, 240, 30, 1, 30, false, 26, context.get()));
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// Refusal has to come before the context is touched: a global header is requested, yet no
// extradata may appear.
TEST_F(OpenH264EncoderTest, NullCallbackIsRefused) {
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    EXPECT_FALSE(encoder.Init(nullptr, 320, 240, 30, 1, 30, true, 26, context.get()));
    EXPECT_EQ(context->extradata, nullptr);
}

TEST_F(OpenH264EncoderTest, LifecycleCloseTwiceAndInitAgain) {
    CodecContextPtr context = MakeCodecContext();
    COpenH264Encoder encoder;
    // The shared calls go through the base class, as a user of the common encoder interface would
    // make them.
    CExternalEncoder& base = encoder;
    EXPECT_EQ(base.GetType(), EXTERNAL_ENCODER_OPENH264);
    EXPECT_EQ(base.GetPixelFormat(), AV_PIX_FMT_YUV420P);
    base.Close();  // nothing to release yet

    ASSERT_TRUE(encoder.Init(ReportLog::Callback, 320, 240, 30, 2, 10, true, 26, context.get()));
    EXPECT_EQ(base.GetType(), EXTERNAL_ENCODER_OPENH264);
    // Copied now, because the second Init replaces the buffer it is read from.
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
    // The context supplies the new parameter sets; decoding with the old ones would not give 176 x
    // 144.
    std::vector<DecodedPicture> decoded = Decode(packets, context.get());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].frame->width, 176);
    EXPECT_EQ(decoded[0].frame->height, 144);

    base.Close();
    // A second Close in a row must find nothing left to release.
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
    // The packet is deliberately not released between rounds, so each Encode meets the data, time
    // stamp and flags of the one before.
    for (int i = 0; i < 3; ++i) {
        FramePtr frame = MakePicture(320, 240, i);
        frame->pts = i;
        ASSERT_TRUE(encoder.Encode(packet.get(), frame.get(), &got));
        ASSERT_EQ(got, 1);
        EXPECT_EQ(packet->pts, i);
        // The key flag set by frame 0 must not survive into frames 1 and 2.
        EXPECT_EQ((packet->flags & AV_PKT_FLAG_KEY) != 0, i == 0);
        EXPECT_EQ(Contains(NalTypes(packet->data, static_cast<size_t>(packet->size)), kNalIdrSlice), i == 0);
    }
}

struct QpCase {
    int in, out;
};

TEST(QuantiserHelpersTest, ClampQpAndQpFactorAbs) {
    // Covers both ends of the range 0 to 51 and values beyond them: -3 becomes 0, 52 and 60 become
    // 51.
    for (QpCase c : {QpCase{-3, 0}, QpCase{0, 0}, QpCase{30, 30}, QpCase{51, 51}, QpCase{52, 51}, QpCase{60, 51}})
        EXPECT_EQ(ClampQp(c.in), c.out) << c.in;
    EXPECT_FLOAT_EQ(QpFactorAbs(-0.8f), 0.8f);
    EXPECT_FLOAT_EQ(QpFactorAbs(1.25f), 1.25f);
    // Negative zero compares equal to zero, so only the sign bit shows whether the sign was really
    // removed.
    EXPECT_FALSE(std::signbit(QpFactorAbs(-0.0f)));
}

}  // namespace
