// Video streams on the library's own codec records (the NVENC names), driven here by
// a stand-in record that takes the NVENC names in this test program: it records what
// the instance set on the context and its options, and returns each frame's packet
// one frame late, as the hardware encoder does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "Tovimar.h"
#include "instance/CCodecRegistry.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::Narrow;
using testsupport::OutputPath;
using testsupport::ReportLog;

namespace {

struct StandInPrivate {
    const AVClass* cls;
    char* preset;
    char* profile;
    char* level;
    int gpu;
    int64_t held;
};

const AVOption kStandInOptions[] = {
    {"preset", "", offsetof(StandInPrivate, preset), AV_OPT_TYPE_STRING, {.str = "default"}, 0, 0,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {"profile", "", offsetof(StandInPrivate, profile), AV_OPT_TYPE_STRING, {.str = "main"}, 0, 0,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {"level", "", offsetof(StandInPrivate, level), AV_OPT_TYPE_STRING, {.str = "auto"}, 0, 0,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {"gpu", "", offsetof(StandInPrivate, gpu), AV_OPT_TYPE_INT, {.i64 = -1}, -1, 255,
     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

const AVClass kStandInClass = MakeAVClass("stand_in_nvenc", kStandInOptions, AV_CLASS_CATEGORY_ENCODER);
const LibraryCodecDefault kStandInDefaults[] = {{"b", "2000000"}, {"qmin", "-1"}, {"qmax", "-1"}, {nullptr, nullptr}};
const AVPixelFormat kStandInFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
const uint8_t kExtradata[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};

// What the last init saw.
struct Seen {
    int inits = 0, closes = 0, frames = 0, drains = 0;
    std::string codec, preset, profile, level;
    int gpu = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0, threads = 0, gop = 0, globalQuality = 0, qmin = 0, qmax = 0, flags = 0;
    int64_t bitRate = 0, maxRate = 0;
    AVRational timeBase{0, 1};
};
Seen g_seen;

template <const char* Name>
int StandInInit(AVCodecContext* c) {
    auto* p = static_cast<StandInPrivate*>(c->priv_data);
    g_seen.inits++;
    g_seen.codec = Name;
    g_seen.preset = p->preset ? p->preset : "";
    g_seen.profile = p->profile ? p->profile : "";
    g_seen.level = p->level ? p->level : "";
    g_seen.gpu = p->gpu;
    g_seen.format = c->pix_fmt;
    g_seen.width = c->width;
    g_seen.height = c->height;
    g_seen.threads = c->thread_count;
    g_seen.gop = c->gop_size;
    g_seen.globalQuality = c->global_quality;
    g_seen.qmin = c->qmin;
    g_seen.qmax = c->qmax;
    g_seen.flags = c->flags;
    g_seen.bitRate = c->bit_rate;
    g_seen.maxRate = c->rc_max_rate;
    g_seen.timeBase = c->time_base;
    p->held = AV_NOPTS_VALUE;
    if (std::strcmp(p->preset, "refuse") == 0) return AVERROR(ENOSYS);
    c->extradata = static_cast<uint8_t*>(av_mallocz(sizeof kExtradata + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata == nullptr) return AVERROR(ENOMEM);
    std::memcpy(c->extradata, kExtradata, sizeof kExtradata);
    c->extradata_size = sizeof kExtradata;
    return 0;
}

int StandInEncode(AVCodecContext* c, AVPacket* pkt, const AVFrame* frame, int* got) {
    auto* p = static_cast<StandInPrivate*>(c->priv_data);
    if (frame) g_seen.frames++;
    else g_seen.drains++;
    int64_t out = p->held;
    p->held = frame ? frame->pts : AV_NOPTS_VALUE;
    if (out == AV_NOPTS_VALUE) return 0;
    int ret = av_new_packet(pkt, 64);
    if (ret < 0) return ret;
    // An Annex B picture whose bytes tell which frame it holds.
    std::memset(pkt->data, static_cast<int>(out & 0xff), 64);
    const uint8_t start[5] = {0, 0, 0, 1, static_cast<uint8_t>(out == 0 ? 0x65 : 0x41)};
    std::memcpy(pkt->data, start, sizeof start);
    pkt->pts = pkt->dts = out;
    // "backwards": the packets drained at the end go back in time, which the muxer refuses.
    if (frame == nullptr && std::strcmp(p->preset, "backwards") == 0) pkt->pts = pkt->dts = 0;
    if (out == 0) pkt->flags |= AV_PKT_FLAG_KEY;
    *got = 1;
    return 0;
}

int StandInClose(AVCodecContext* c) {
    g_seen.closes++;
    av_freep(&c->extradata);
    c->extradata_size = 0;
    return 0;
}

constexpr char kH264Name[] = "brix_nvenc_h264";
constexpr char kHevcName[] = "brix_nvenc_hevc";

const LibraryCodec kStandInH264 = {kH264Name, "stand-in", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AV_CODEC_CAP_DELAY,
                                   kStandInFormats, &kStandInClass, sizeof(StandInPrivate), kStandInDefaults,
                                   StandInInit<kH264Name>, StandInEncode, StandInClose};
const LibraryCodec kStandInHevc = {kHevcName, "stand-in", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC, AV_CODEC_CAP_DELAY,
                                   kStandInFormats, &kStandInClass, sizeof(StandInPrivate), kStandInDefaults,
                                   StandInInit<kHevcName>, StandInEncode, StandInClose};

// Registered before the instance exists, so these records take the names in this program.
const bool g_registered = [] {
    CCodecRegistry::Instance().Register(&kStandInH264);
    CCodecRegistry::Instance().Register(&kStandInHevc);
    return true;
}();

class LibraryCodecStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_registered);
        CreateTovimarInstance(&t);
        ASSERT_EQ(CCodecRegistry::Instance().FindEncoderByName(kH264Name), &kStandInH264);
        ReportLog::Clear();
        g_seen = Seen{};
        av_log_set_level(AV_LOG_QUIET);
    }
    void TearDown() override {
        t->Close();
        av_log_set_level(AV_LOG_INFO);
    }
    static TovimarOpenParams NvencParams(int codec, uint8_t engine) {
        TovimarOpenParams p = MakeParams(codec, AUDIO_CODEC_NONE, false);
        p.hwEncoder = engine;
        p.threadCount = 3;
        std::strcpy(p.nvencPreset, "slow");
        std::strcpy(p.nvencProfile, "high");
        std::strcpy(p.nvencLevel, "4.1");
        p.nvencGpu = 2;
        return p;
    }
    std::string Reports() {
        std::string all;
        for (const auto& line : ReportLog::Take()) all += Narrow(line) + "\n";
        return all;
    }
    ITovimar* t = nullptr;
};

TEST_F(LibraryCodecStream, OptionsAndContextReachTheRecord) {
    struct Case {
        const char* name;
        int codec;
        uint8_t engine;
        uint8_t rateControl;
        const char* expectedCodec;
        int globalQuality, qmin, qmax;
        int64_t bitRate, maxRate;
    };
    const Case cases[] = {
        {"h264_constqp", VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264, NVENC_RC_CONSTQP, kH264Name, 23, -1, -1, 2000000, 0},
        {"h264_cbr", VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264, NVENC_RC_CBR, kH264Name, 0, -1, -1, 8000000, 0},
        {"hevc_vbr", VIDEO_CODEC_HEVC, HW_ENCODER_NVENC_HEVC, NVENC_RC_VBR, kHevcName, 0, 18, 40, 2000000, 9000000},
        {"hevc_other", VIDEO_CODEC_HEVC, HW_ENCODER_NVENC_HEVC, 7, kHevcName, 0, -1, -1, 2000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_seen = Seen{};
        TovimarOpenParams p = NvencParams(c.codec, c.engine);
        p.nvencRateControl = c.rateControl;
        p.nvencConstQP = 23;
        p.nvencAvgBitrate = 8000000;
        p.nvencQMin = 18;
        p.nvencQMax = 40;
        p.nvencMaxBitrate = 9000000;
        // AVI has no FourCC for HEVC: those records write a transport stream.
        std::string path = OutputPath(std::string(c.name) + (c.codec == VIDEO_CODEC_HEVC ? ".ts" : ".avi"));
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        EXPECT_EQ(g_seen.inits, 1);
        EXPECT_EQ(g_seen.codec, c.expectedCodec);
        EXPECT_EQ(g_seen.preset, "slow");
        EXPECT_EQ(g_seen.profile, "high");
        EXPECT_EQ(g_seen.level, "4.1");
        EXPECT_EQ(g_seen.gpu, 2);
        EXPECT_EQ(g_seen.format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(g_seen.width, 160);
        EXPECT_EQ(g_seen.height, 120);
        EXPECT_EQ(g_seen.threads, 3);
        EXPECT_EQ(g_seen.gop, 50);
        EXPECT_EQ(g_seen.timeBase.num, 1);
        EXPECT_EQ(g_seen.timeBase.den, 25);
        EXPECT_EQ(g_seen.globalQuality, c.globalQuality);
        EXPECT_EQ(g_seen.flags & AV_CODEC_FLAG_QSCALE, 0);
        EXPECT_EQ(g_seen.qmin, c.qmin);
        EXPECT_EQ(g_seen.qmax, c.qmax);
        EXPECT_EQ(g_seen.bitRate, c.bitRate);  // the record's default unless CBR
        EXPECT_EQ(g_seen.maxRate, c.maxRate);
        EXPECT_EQ(t->GetBytesWritten(), static_cast<int64_t>(sizeof kExtradata));
        t->Close();
        EXPECT_EQ(g_seen.closes, 1);
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    }
}

TEST_F(LibraryCodecStream, OptionTextsStayInsideTheirFields) {
    TovimarOpenParams p = NvencParams(VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264);
    // Unterminated texts: each is read up to the end of its own field only.
    std::memset(p.nvencPreset, 'p', sizeof p.nvencPreset);
    std::memset(p.nvencProfile, 'q', sizeof p.nvencProfile);
    std::memset(p.nvencLevel, 'l', sizeof p.nvencLevel);
    std::string path = OutputPath("a.avi");
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    EXPECT_EQ(g_seen.preset, std::string(32, 'p'));
    EXPECT_EQ(g_seen.profile, std::string(32, 'q'));
    EXPECT_EQ(g_seen.level, std::string(5, 'l'));
}

TEST_F(LibraryCodecStream, ARefusedOpenIsReportedAndReleased) {
    TovimarOpenParams p = NvencParams(VIDEO_CODEC_HEVC, HW_ENCODER_NVENC_HEVC);
    std::strcpy(p.nvencPreset, "refuse");
    std::string path = OutputPath("a.mkv");
    EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Narrow(reports[0]).rfind("could not open video codec. (error=-38)", 0), 0u) << Narrow(reports[0]);
    t->Close();
    t->Close();
    EXPECT_EQ(g_seen.inits, 1);
}

TEST_F(LibraryCodecStream, DelayedPacketsAreWrittenAndTheRestDrainedAtClose) {
    TovimarOpenParams p = NvencParams(VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264);
    std::string path = OutputPath("a.avi");
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    testsupport::Yuv420Planes grey(160, 120, 100);
    const VideoPlanes planes = grey.View();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << Reports();
        EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(i));  // one frame late
    }
    AVFrame* f = t->AllocFrame(160, 120);
    for (int i = 6; i < 10; ++i) ASSERT_EQ(t->EncodeAVFrame(i, f), 1) << Reports();
    t->FreeFrame(f);
    EXPECT_EQ(t->GetVideoFrameCount(), 9u);
    t->Close();
    EXPECT_EQ(t->GetVideoFrameCount(), 10u);
    EXPECT_EQ(g_seen.frames, 10);
    EXPECT_EQ(g_seen.drains, 2);  // the held packet, then none
    EXPECT_EQ(t->GetBytesWritten(), 10 * 64 + static_cast<int64_t>(sizeof kExtradata));

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), 1u);
    EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_H264);
    auto packets = file.PacketsOf(0);
    ASSERT_EQ(packets.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(packets[i].size, 64);
        EXPECT_EQ(packets[i].data[5], i) << "packet " << i << " holds frame " << i;
        EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, i == 0);
    }
}

// The drain at Close loses what the muxer refuses: one report says so, with the muxer's
// code, and the packets before it stay in the file. Frames of EncodeAVFrame and planes
// of EncodePlanes share the file's stamps in .mp4 as in .avi.
TEST_F(LibraryCodecStream, PacketsTheDrainCannotWriteAreReportedAtClose) {
    struct Case {
        const char* file;
        const char* preset;
        const char* report;  // null: none
    };
    const Case cases[] = {{"refused.avi", "backwards", "Close: 1 packets that the encoders still held could not be written (error=-22)"},
                          {"refused.mp4", "backwards", "Close: 1 packets that the encoders still held could not be written (error=-22)"},
                          {"written.mp4", "slow", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TovimarOpenParams p = NvencParams(VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264);
        std::strcpy(p.nvencPreset, c.preset);
        const std::string path = OutputPath(c.file);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        testsupport::Yuv420Planes grey(160, 120, 100);
        const VideoPlanes planes = grey.View();
        AVFrame* f = t->AllocFrame(160, 120);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(i % 2 ? t->EncodeAVFrame(i, f) : t->EncodePlanes(i, &planes), 1) << Reports();
        t->FreeFrame(f);
        EXPECT_EQ(Reports(), "");
        t->Close();
        EXPECT_EQ(ReportLog::Count(), c.report ? 1u : 0u);
        const std::string reports = Reports();
        if (c.report) {
            EXPECT_EQ(reports.rfind(c.report, 0), 0u) << reports;
        } else {
            EXPECT_EQ(reports, "");
        }

        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const auto packets = file.PacketsOf(0);
        ASSERT_EQ(packets.size(), c.report ? 5u : 6u);
        const int64_t frame = av_rescale_q(1, AVRational{1, 25}, file.Streams()[0].timeBase);
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].data[5], static_cast<uint8_t>(i)) << "packet " << i;
            // AVI keeps decode times only.
            const int64_t stamp = packets[i].pts != AV_NOPTS_VALUE ? packets[i].pts : packets[i].dts;
            EXPECT_EQ(stamp, static_cast<int64_t>(i) * frame) << "packet " << i;
        }
    }
}

}  // namespace
