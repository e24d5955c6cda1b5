#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "Tovimar.h"
#include "instance/CCodecRegistry.h"
#include "instance/CLibraryEncoder.h"

namespace {

// A small record of our own: delays every packet by one frame, like a hardware encoder.
struct TestPrivate {
    const AVClass* cls;
    int level;
    char* mode;
    int inits, closes;
    int64_t held;  // pts of the frame not yet returned, or AV_NOPTS_VALUE
};

const AVOption kTestOptions[] = {
    {"level", "a number", offsetof(TestPrivate, level), AV_OPT_TYPE_INT, {.i64 = 7}, 0, 10,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {"mode", "a text", offsetof(TestPrivate, mode), AV_OPT_TYPE_STRING, {.str = "fast"}, 0, 0,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

const AVClass kTestClass = MakeAVClass("test_encoder", kTestOptions, AV_CLASS_CATEGORY_ENCODER);

const LibraryCodecDefault kTestDefaults[] = {{"b", "1234567"}, {"g", "17"}, {nullptr, nullptr}};
const AVPixelFormat kTestFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};

int TestInit(AVCodecContext* ctx) {
    auto* p = static_cast<TestPrivate*>(ctx->priv_data);
    p->inits++;
    p->held = AV_NOPTS_VALUE;
    return ctx->width > 0 ? 0 : AVERROR(EINVAL);
}

int TestEncode(AVCodecContext* ctx, AVPacket* pkt, const AVFrame* frame, int* got) {
    auto* p = static_cast<TestPrivate*>(ctx->priv_data);
    int64_t out = p->held;
    p->held = frame ? frame->pts : AV_NOPTS_VALUE;
    if (out == AV_NOPTS_VALUE) return 0;
    int ret = av_new_packet(pkt, 4);
    if (ret < 0) return ret;
    pkt->pts = pkt->dts = out;
    *got = 1;
    return 0;
}

int TestClose(AVCodecContext* ctx) {
    static_cast<TestPrivate*>(ctx->priv_data)->closes++;
    return 0;
}

const LibraryCodec kTestCodec = {"tovimar_test_encoder", "test encoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264,
                                 AV_CODEC_CAP_DELAY, kTestFormats, &kTestClass, sizeof(TestPrivate), kTestDefaults,
                                 TestInit, TestEncode, TestClose};

}  // namespace

TEST(CodecRegistry, FindsOurRecordsByNameOnly) {
    CCodecRegistry& r = CCodecRegistry::Instance();
    EXPECT_EQ(r.FindEncoderByName("tovimar_test_encoder"), nullptr);
    r.Register(&kTestCodec);
    r.Register(&kTestCodec);
    EXPECT_EQ(r.FindEncoderByName("tovimar_test_encoder"), &kTestCodec);
    EXPECT_EQ(r.FindEncoderByName("mpeg4"), nullptr);  // libavcodec's own are not ours
    EXPECT_EQ(r.FindEncoderByName(nullptr), nullptr);
}

TEST(CodecRegistry, EncoderRecordsAreDrivenWithoutLibavcodec) {
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    ASSERT_NE(ctx, nullptr);
    {
        CLibraryEncoder enc(&kTestCodec, ctx);
        ASSERT_TRUE(enc.Valid());
        EXPECT_EQ(ctx->codec, nullptr);
        EXPECT_EQ(ctx->codec_id, AV_CODEC_ID_H264);
        EXPECT_EQ(ctx->bit_rate, 1234567);  // record's context defaults
        EXPECT_EQ(ctx->gop_size, 17);
        auto* p = static_cast<TestPrivate*>(enc.PrivateData());
        EXPECT_EQ(p->cls, &kTestClass);
        EXPECT_EQ(p->level, 7);  // class defaults
        EXPECT_STREQ(p->mode, "fast");
        EXPECT_EQ(enc.SetOption("level", "3"), 0);
        EXPECT_EQ(enc.SetOption("mode", "slow"), 0);
        EXPECT_LT(enc.SetOption("level", "11"), 0);  // out of range
        EXPECT_LT(enc.SetOption("nope", "1"), 0);
        EXPECT_EQ(p->level, 3);
        EXPECT_STREQ(p->mode, "slow");

        ctx->width = 16;
        ctx->height = 16;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ASSERT_EQ(enc.Open(), 0);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int got = -1;
        frame->pts = 0;
        EXPECT_EQ(enc.Encode(pkt, frame, &got), 0);
        EXPECT_EQ(got, 0);
        frame->pts = 1;
        EXPECT_EQ(enc.Encode(pkt, frame, &got), 0);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(pkt->pts, 0);
        av_packet_unref(pkt);
        EXPECT_EQ(enc.Encode(pkt, nullptr, &got), 0);  // drain
        EXPECT_EQ(got, 1);
        EXPECT_EQ(pkt->pts, 1);
        av_packet_unref(pkt);
        EXPECT_EQ(enc.Encode(pkt, nullptr, &got), 0);
        EXPECT_EQ(got, 0);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        enc.Close();
        enc.Close();
        EXPECT_EQ(p->inits, 1);
        EXPECT_EQ(p->closes, 1);
    }
    EXPECT_EQ(ctx->priv_data, nullptr);  // taken back before the context goes
    avcodec_free_context(&ctx);
}

TEST(CodecRegistry, FailedInitClosesAndRefusesUnsupportedPixelFormats) {
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    {
    CLibraryEncoder enc(&kTestCodec, ctx);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(enc.Open(), AVERROR(EINVAL));  // width 0 refused by init
    EXPECT_FALSE(enc.IsOpen());
    EXPECT_EQ(static_cast<TestPrivate*>(enc.PrivateData())->closes, 1);
    ctx->width = ctx->height = 16;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    av_log_set_level(AV_LOG_QUIET);
    EXPECT_EQ(enc.Open(), AVERROR(EINVAL));
    av_log_set_level(AV_LOG_INFO);
    AVPacket* pkt = av_packet_alloc();
    int got = 1;
    EXPECT_LT(enc.Encode(pkt, nullptr, &got), 0);  // not open
    EXPECT_EQ(got, 0);
    av_packet_free(&pkt);
    }  // the encoder goes first: it takes its state back off the context
    avcodec_free_context(&ctx);
}
