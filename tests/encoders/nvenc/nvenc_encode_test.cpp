// Encoding frames with the NVENC records against the stand-in driver: latency and
// drain, time stamps and key flags, the copy into the driver's buffers, failures
// during encoding, the queues and packet allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "support/NvencTestSupport.h"
#include "encoders/nvenc/NvencEncode.h"
#include "encoders/nvenc/NvencInit.h"
#include "encoders/nvenc/NvencQueue.h"
#include "support/MediaFile.h"

namespace {

using nvtest::EncodeCall;
using nvtest::EncodedPacket;
using nvtest::LogRecorder;
using nvtest::MakeFrame;
using nvtest::NvencContext;

class NvencEncoding : public nvtest::NvencDriverTest {
protected:
    // Feeds `count` moving frames (pts 0 .. count - 1), then drains; every call must succeed.
    static std::vector<EncodedPacket> EncodeAndDrain(NvencContext& ctx, int count, std::vector<int>* gotPerCall = nullptr) {
        std::vector<EncodedPacket> packets;
        for (int i = 0; i < count; ++i) {
            FramePtr frame = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
            int got = 0;
            EXPECT_EQ(EncodeCall(ctx, frame.get(), &packets, &got), 0) << "frame " << i;
            if (gotPerCall) gotPerCall->push_back(got);
        }
        Drain(ctx, &packets);
        return packets;
    }
    static void Drain(NvencContext& ctx, std::vector<EncodedPacket>* packets) {
        for (int guard = 0; guard < 64; ++guard) {
            int got = 0;
            ASSERT_EQ(EncodeCall(ctx, nullptr, packets, &got), 0);
            if (!got) return;
        }
        FAIL() << "the drain does not end";
    }
    // Mean PSNR of the decoded pictures against the fed ones, compared in `format`.
    static double MeanPsnr(NvencContext& ctx, const std::vector<EncodedPacket>& packets, AVPixelFormat format,
                           size_t* decoded = nullptr) {
        auto pictures = nvtest::DecodePackets(ctx->codec_id, ctx->extradata, ctx->extradata_size, packets, format);
        if (decoded) *decoded = pictures.size();
        if (pictures.empty()) return 0;
        double sum = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            FramePtr fed = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, static_cast<int>(i));
            sum += testsupport::Psnr(nvtest::PackedPlanes(fed.get(), format), pictures[i]);
        }
        return sum / static_cast<double>(pictures.size());
    }
};

}  // namespace

TEST_F(NvencEncoding, PacketsComeTwoFramesLateAndTheDrainYieldsTheRest) {
    for (const LibraryCodec* codec : {&NvencH264Codec, &NvencHevcCodec}) {
        SCOPED_TRACE(codec->name);
        NvencContext ctx(codec);
        ctx->gop_size = 4;
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        EXPECT_EQ(ctx.state()->delay, 3);

        std::vector<int> got;
        std::vector<EncodedPacket> packets = EncodeAndDrain(ctx, 10, &got);
        EXPECT_EQ(got, (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
        ASSERT_EQ(packets.size(), 10u);
        int64_t lastDts = INT64_MIN;
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE("packet " + std::to_string(i));
            EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i));  // in submission order
            EXPECT_LE(packets[i].dts, packets[i].pts);
            EXPECT_GT(packets[i].dts, lastDts);
            lastDts = packets[i].dts;
            const bool idr = i % 4 == 0;  // IDR period = GOP size
            EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, idr);
            EXPECT_EQ(packets[i].pictureType, idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P);
        }
        int got11 = 1;
        EXPECT_EQ(EncodeCall(ctx, nullptr, &packets, &got11), 0);  // nothing left
        EXPECT_EQ(got11, 0);

        size_t decoded = 0;
        EXPECT_GT(MeanPsnr(ctx, packets, AV_PIX_FMT_YUV420P, &decoded), 30.0);
        EXPECT_EQ(decoded, 10u);
        ctx.encoder().Close();
        ExpectNothingHeld();
    }
}

TEST_F(NvencEncoding, EveryInputFormatIsCopiedAtTheDriversPitchAndDecodesBack) {
    struct Case {
        const LibraryCodec* codec;
        AVPixelFormat input;
        AVPixelFormat compare;  // the decoded pictures are compared with the fed ones in this format
        uint32_t bufferFormat;
        double minPsnr;
    } cases[] = {
        {&NvencH264Codec, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, NV_ENC_BUFFER_FORMAT_NV12, 30},
        {&NvencH264Codec, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, NV_ENC_BUFFER_FORMAT_NV12, 30},
        {&NvencH264Codec, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P, NV_ENC_BUFFER_FORMAT_YUV444, 30},
        {&NvencH264Codec, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR24, NV_ENC_BUFFER_FORMAT_ARGB, 26},
        {&NvencHevcCodec, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, NV_ENC_BUFFER_FORMAT_NV12, 30},
        {&NvencHevcCodec, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, NV_ENC_BUFFER_FORMAT_YUV444, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec->name) + " " + av_get_pix_fmt_name(c.input));
        NvencContext ctx(c.codec);
        // Neither side is a multiple of 32: the buffers are taller than the picture,
        // so the chroma planes start below rows that carry no picture.
        ctx->width = 72;
        ctx->height = 40;
        ctx->pix_fmt = c.input;
        ctx->global_quality = 18;
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        EXPECT_EQ(ctx.state()->input_slots[0].width, 96);
        EXPECT_EQ(ctx.state()->input_slots[0].height, 64);
        EXPECT_EQ(ctx.state()->input_slots[0].format, c.bufferFormat);
        std::vector<EncodedPacket> packets = EncodeAndDrain(ctx, 6);
        ASSERT_EQ(packets.size(), 6u);
        size_t decoded = 0;
        EXPECT_GT(MeanPsnr(ctx, packets, c.compare, &decoded), c.minPsnr);
        EXPECT_EQ(decoded, 6u);
    }
}

TEST_F(NvencEncoding, BPicturesComeInDecodeOrderWithDtsNeverAbovePts) {
    NvencContext ctx(&NvencH264Codec);
    ctx->max_b_frames = 2;
    ctx->gop_size = 12;
    ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
    EXPECT_EQ(ctx.state()->encode_config.frameIntervalP, 3);
    EXPECT_EQ(ctx.state()->last_dts, -2);
    EXPECT_EQ(ctx->has_b_frames, 2);
    // The driver holds each B picture back (17) until the reference picture after it
    // has come; the outputs then hold the pictures in decode order: I0 P3 B1 B2 P6 ...
    // The last picture before each IDR is a reference picture, and so is the last one
    // of the stream.
    std::vector<int> got;
    std::vector<EncodedPacket> packets = EncodeAndDrain(ctx, 20, &got);
    EXPECT_EQ(got, (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(nvsi_call_count(NVSI_ENCODE_PICTURE), 20);
    ASSERT_EQ(packets.size(), 20u);
    const std::vector<int64_t> decodeOrder = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 11, 10, 12, 15, 13, 14, 18, 16, 17, 19};
    int64_t lastDts = INT64_MIN;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const int64_t pts = decodeOrder[i];
        EXPECT_EQ(packets[i].pts, pts);
        EXPECT_LE(packets[i].dts, packets[i].pts);
        EXPECT_GT(packets[i].dts, lastDts);
        lastDts = packets[i].dts;
        const bool idr = pts % 12 == 0;
        const bool reference = idr || pts % 3 == 0 || pts % 12 == 11 || pts == 19;
        EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, idr);
        EXPECT_EQ(packets[i].pictureType,
                  idr ? AV_PICTURE_TYPE_I : reference ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_B);
    }
    // Decoded in that order, the pictures come back in display order.
    size_t decoded = 0;
    EXPECT_GT(MeanPsnr(ctx, packets, AV_PIX_FMT_YUV420P, &decoded), 30.0);
    EXPECT_EQ(decoded, 20u);
}

TEST_F(NvencEncoding, AnOutputHeldBackByTheDriverIsNotLockedBeforeItAnswersZero) {
    // Without B pictures the driver holds pictures back when it likes; with a delay
    // of 1 every packet is taken as soon as the driver lets it go.
    struct Case {
        const char* delay;
        std::vector<int> got;
    } cases[] = {
        {"1", {1, 0, 0, 1, 1, 1, 1, 1}},
        {"3", {0, 0, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("delay ") + c.delay);
        nvsi_reset();
        LogRecorder::Clear();
        for (int i : {1, 2, 5}) nvsi_script_picture(i, NV_ENC_ERR_NEED_MORE_INPUT, -1);
        NvencContext ctx(&NvencHevcCodec);
        ASSERT_EQ(ctx.encoder().SetOption("delay", c.delay), 0);
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        std::vector<int> got;
        std::vector<EncodedPacket> packets = EncodeAndDrain(ctx, 8, &got);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(LogRecorder::Errors(), "");
        ASSERT_EQ(packets.size(), 8u);
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i));
            EXPECT_EQ(packets[i].dts, static_cast<int64_t>(i));
        }
    }
}

TEST_F(NvencEncoding, AFailedEndOfStreamIsReportedAndARetriedDrainDeliversTheRest) {
    NvencContext ctx(&NvencH264Codec);
    ctx->max_b_frames = 2;
    ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
    std::vector<EncodedPacket> packets;
    for (int i = 0; i < 8; ++i) {
        FramePtr frame = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
        ASSERT_EQ(EncodeCall(ctx, frame.get(), &packets), 0);
    }
    // Pictures 6 and 7 are still held back by the driver when the end of the stream fails.
    ASSERT_EQ(packets.size(), 6u);
    nvsi_fail(NVSI_END_OF_STREAM, 1, 1, NV_ENC_ERR_GENERIC);
    EXPECT_EQ(EncodeCall(ctx, nullptr, &packets), AVERROR_EXTERNAL);
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_ERROR, "EncodePicture failed. (20)\n"));
    EXPECT_EQ(packets.size(), 6u);
    EXPECT_EQ(nvsi_counters()->bitstreamLocks, 0);
    // The drain goes on once the driver takes the end of the stream.
    Drain(ctx, &packets);
    ASSERT_EQ(packets.size(), 8u);
    EXPECT_EQ(LogRecorder::Errors(), "EncodePicture failed. (20)\n");
    std::vector<int64_t> pts;
    for (const EncodedPacket& p : packets) pts.push_back(p.pts);
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 3, 1, 2, 6, 4, 5, 7}));
    ctx.encoder().Close();
    ExpectNothingHeld();

    // Failing for good, the drain stops with the error and Close still releases everything.
    nvsi_reset();
    LogRecorder::Clear();
    NvencContext again(&NvencH264Codec);
    again->max_b_frames = 2;
    ASSERT_EQ(again.encoder().Open(), 0) << LogRecorder::Errors();
    std::vector<EncodedPacket> more;
    for (int i = 0; i < 5; ++i) {
        FramePtr frame = MakeFrame(again->pix_fmt, again->width, again->height, i);
        ASSERT_EQ(EncodeCall(again, frame.get(), &more), 0);
    }
    nvsi_fail(NVSI_END_OF_STREAM, 1, 0, NV_ENC_ERR_GENERIC);
    EXPECT_EQ(EncodeCall(again, nullptr, &more), AVERROR_EXTERNAL);
    EXPECT_EQ(EncodeCall(again, nullptr, &more), AVERROR_EXTERNAL);
    EXPECT_EQ(more.size(), 3u);
    EXPECT_FALSE(LogRecorder::Contains("Failed locking bitstream buffer"));
    again.encoder().Close();
    ExpectNothingHeld();
}

TEST_F(NvencEncoding, TheDelayOptionSetsHowManyFramesStayInFlight) {
    struct Case {
        const char* delay;
        int effective;
        std::vector<int> got;
    } cases[] = {
        {"0", 0, {1, 1, 1, 1, 1}},
        {"1", 1, {1, 1, 1, 1, 1}},
        {"2", 2, {0, 1, 1, 1, 1}},
        {"5", 3, {0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("delay ") + c.delay);
        NvencContext ctx(&NvencHevcCodec);
        ASSERT_EQ(ctx.encoder().SetOption("delay", c.delay), 0);
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        EXPECT_EQ(ctx.state()->delay, c.effective);
        std::vector<int> got;
        std::vector<EncodedPacket> packets = EncodeAndDrain(ctx, 5, &got);
        EXPECT_EQ(got, c.got);
        ASSERT_EQ(packets.size(), 5u);
        for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i));
    }
}

TEST_F(NvencEncoding, FailedCallsReturnErrorsReleaseTheirSlotsAndKeepLaterTimeStampsRight) {
    struct Case {
        const char* name;
        NvsiCall call;  // NVSI_CALL_COUNT: the failure is scripted another way
        int first, count, result;
        int failingFrames;  // calls that must fail
        const char* message;
        int level;
    } cases[] = {
        // Four failed submissions in a row would use up every slot if they kept theirs.
        {"four failed submissions", NVSI_ENCODE_PICTURE, 2, 4, 7, 4, "EncodePicture failed. (7)\n", AV_LOG_ERROR},
        {"failed input lock", NVSI_LOCK_INPUT_BUFFER, 3, 1, 7, 1, "Failed locking nvenc input buffer\n", AV_LOG_ERROR},
        {"failed bitstream lock", NVSI_LOCK_BITSTREAM, 2, 1, 7, 1, "Failed locking bitstream buffer\n", AV_LOG_ERROR},
        {"unknown picture type", NVSI_CALL_COUNT, 0, 0, 0, 1,
         "Unknown picture type encountered, expect the output to be broken.\n", AV_LOG_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nvsi_reset();
        LogRecorder::Clear();
        if (c.call != NVSI_CALL_COUNT)
            nvsi_fail(c.call, c.first, c.count, c.result);
        else
            nvsi_script_picture(1, NV_ENC_SUCCESS, 9);
        NvencContext ctx(&NvencH264Codec);
        ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
        std::vector<EncodedPacket> packets;
        int failures = 0;
        for (int i = 0; i < 12; ++i) {
            FramePtr frame = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
            int ret = EncodeCall(ctx, frame.get(), &packets);
            if (ret < 0) {
                EXPECT_EQ(ret, AVERROR_EXTERNAL);
                ++failures;
            }
        }
        Drain(ctx, &packets);
        EXPECT_EQ(failures, c.failingFrames);
        EXPECT_TRUE(LogRecorder::Has(c.level, c.message)) << LogRecorder::Errors();
        // Every packet that came out carries its own picture's time stamps.
        EXPECT_EQ(packets.size(), static_cast<size_t>(12 - c.failingFrames));
        for (const EncodedPacket& p : packets) EXPECT_EQ(p.dts, p.pts);
        for (size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].pts, packets[i - 1].pts);
        ctx.encoder().Close();
        ExpectNothingHeld();
    }
}

TEST_F(NvencEncoding, NoFreeInputSlotIsAnErrorAndTheDrainStillEmptiesTheEncoder) {
    for (int i = 0; i < 4; ++i) nvsi_script_picture(i, NV_ENC_ERR_NEED_MORE_INPUT, NV_ENC_PIC_TYPE_B);
    NvencContext ctx(&NvencH264Codec);
    ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
    std::vector<EncodedPacket> packets;
    for (int i = 0; i < 4; ++i) {
        FramePtr frame = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
        int got = 1;
        EXPECT_EQ(EncodeCall(ctx, frame.get(), &packets, &got), 0);
        EXPECT_EQ(got, 0);  // all four held back by the driver
    }
    FramePtr fifth = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, 4);
    EXPECT_EQ(EncodeCall(ctx, fifth.get(), &packets), AVERROR_EXTERNAL);
    EXPECT_TRUE(LogRecorder::Has(AV_LOG_FATAL, "No free input surface found!\n"));
    Drain(ctx, &packets);
    ASSERT_EQ(packets.size(), 4u);
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i));
}

TEST_F(NvencEncoding, CloseDiscardsPicturesInFlightAndAnOpenCodecCanCloseTwice) {
    NvencContext ctx(&NvencHevcCodec);
    ASSERT_EQ(ctx.encoder().Open(), 0) << LogRecorder::Errors();
    std::vector<EncodedPacket> packets;
    for (int i = 0; i < 3; ++i) {
        FramePtr frame = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, i);
        ASSERT_EQ(EncodeCall(ctx, frame.get(), &packets), 0);
    }
    EXPECT_EQ(packets.size(), 1u);
    ctx.encoder().Close();
    EXPECT_EQ(ctx.state()->surface_count, 0);
    EXPECT_EQ(ctx.state()->input_slots, nullptr);
    EXPECT_EQ(ctx.state()->timestamp_queue.capacity, 0u);
    ExpectNothingHeld();
    EXPECT_EQ(NvencClose(ctx.get()), 0);  // a second close finds nothing to release
    FramePtr frame = MakeFrame(ctx->pix_fmt, ctx->width, ctx->height, 3);
    EXPECT_LT(EncodeCall(ctx, frame.get(), &packets), 0);  // closed
}

TEST(NvencQueues, GrowByDoublingAndKeepTheOldestFirst) {
    NvencQueue queue{};
    EXPECT_EQ(NvencQueueDequeueTimestamp(&queue), AV_NOPTS_VALUE);
    EXPECT_EQ(NvencQueueDequeueSurface(&queue), nullptr);
    ASSERT_EQ(NvencQueueEnqueueTimestamp(&queue, 10), 0);
    EXPECT_EQ(queue.capacity, 4u);
    // Move the ring's start so that growing has to unwrap it.
    EXPECT_EQ(NvencQueueDequeueTimestamp(&queue), 10);
    for (int64_t t = 1; t <= 4; ++t) ASSERT_EQ(NvencQueueEnqueueTimestamp(&queue, t), 0);
    EXPECT_EQ(queue.capacity, 4u);
    ASSERT_EQ(NvencQueueEnqueueTimestamp(&queue, 5), 0);
    EXPECT_EQ(queue.capacity, 8u);
    EXPECT_EQ(queue.count, 5u);
    EXPECT_TRUE(NvencQueueDropNewest(&queue));  // takes back the 5
    for (int64_t t = 1; t <= 4; ++t) EXPECT_EQ(NvencQueueDequeueTimestamp(&queue), t);
    EXPECT_EQ(NvencQueueDequeueTimestamp(&queue), AV_NOPTS_VALUE);
    EXPECT_FALSE(NvencQueueDropNewest(&queue));

    NvencOutputSlot slots[2]{};
    ASSERT_EQ(NvencQueueEnqueueSurface(&queue, &slots[1]), 0);
    ASSERT_EQ(NvencQueueEnqueueSurface(&queue, &slots[0]), 0);
    EXPECT_EQ(NvencQueueDequeueSurface(&queue), &slots[1]);
    EXPECT_EQ(NvencQueueDequeueSurface(&queue), &slots[0]);
    NvencQueueFree(&queue);
    EXPECT_EQ(queue.entries, nullptr);
    EXPECT_EQ(queue.capacity, 0u);
}

TEST(NvencPackets, PacketsAreSizedTheWayEncodersFillThem) {
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    av_log_set_level(AV_LOG_QUIET);
    AVPacket* packet = av_packet_alloc();
    EXPECT_EQ(NvencAllocPacket(context, packet, -1), AVERROR(EINVAL));
    EXPECT_EQ(NvencAllocPacket(context, packet, INT_MAX), AVERROR(EINVAL));
    ASSERT_EQ(NvencAllocPacket(context, packet, 100), 0);
    EXPECT_EQ(packet->size, 100);
    ASSERT_NE(packet->buf, nullptr);
    // A packet that already holds enough room is reused as it is.
    uint8_t* data = packet->data;
    packet->pts = 5;
    packet->flags = AV_PKT_FLAG_KEY;
    ASSERT_EQ(NvencAllocPacket(context, packet, 60), 0);
    EXPECT_EQ(packet->data, data);
    EXPECT_EQ(packet->size, 60);
    EXPECT_EQ(packet->pts, AV_NOPTS_VALUE);
    EXPECT_EQ(packet->flags, 0);
    EXPECT_EQ(NvencAllocPacket(context, packet, 61), AVERROR(EINVAL));  // too small now
    packet->size = -1;
    EXPECT_EQ(NvencAllocPacket(context, packet, 10), AVERROR(EINVAL));
    packet->size = 60;
    av_packet_free(&packet);
    av_log_set_level(AV_LOG_INFO);
    avcodec_free_context(&context);
}
