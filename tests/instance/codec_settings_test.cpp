// The settings Open gives the media library's own encoders, read back from the codec
// contexts as they stand once opened. This program puts itself in front of
// avcodec_open2 to see every context the instance opens.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::OutputPath;
using testsupport::ReportLog;

namespace {

// An encoder context after a successful open, and the thread count it was given.
struct OpenedEncoder {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    int threadsGiven = -1;
    int threadCount = -1;
    int64_t bitRate = -1;
    int flags = 0;
    int globalQuality = -1;
    int qmin = -1;
    int maxBFrames = -1;
    int mbDecision = -1;
    int gopSize = -1;
    AVRational timeBase{0, 0};
    int width = 0, height = 0;
    AVPixelFormat pixFmt = AV_PIX_FMT_NONE;
    AVSampleFormat sampleFmt = AV_SAMPLE_FMT_NONE;
    int sampleRate = 0;
    int channels = 0;
};

std::vector<OpenedEncoder> g_opened;

}  // namespace

// Every encoder the instance opens passes here; decoders of the checks pass unrecorded.
int avcodec_open2(AVCodecContext* c, const AVCodec* codec, AVDictionary** options) {
    static auto next =
        reinterpret_cast<int (*)(AVCodecContext*, const AVCodec*, AVDictionary**)>(dlsym(RTLD_NEXT, "avcodec_open2"));
    const int threadsGiven = c->thread_count;
    const int result = next(c, codec, options);
    if (result < 0 || !av_codec_is_encoder(c->codec)) return result;
    OpenedEncoder e;
    e.codecId = c->codec_id;
    e.type = c->codec_type;
    e.threadsGiven = threadsGiven;
    e.threadCount = c->thread_count;
    e.bitRate = c->bit_rate;
    e.flags = c->flags;
    e.globalQuality = c->global_quality;
    e.qmin = c->qmin;
    e.maxBFrames = c->max_b_frames;
    e.mbDecision = c->mb_decision;
    e.gopSize = c->gop_size;
    e.timeBase = c->time_base;
    e.width = c->width;
    e.height = c->height;
    e.pixFmt = c->pix_fmt;
    e.sampleFmt = c->sample_fmt;
    e.sampleRate = c->sample_rate;
    e.channels = c->ch_layout.nb_channels;
    g_opened.push_back(e);
    return result;
}

namespace {

class CodecSettings : public testsupport::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        g_opened.clear();
    }
    // Opens `file` with the block, records one picture when it has video (some
    // containers cannot finish a file without one), closes again, and hands back what
    // was opened.
    std::vector<OpenedEncoder> OpenAndClose(const char* file, const TovimarOpenParams& p) {
        const std::string path = OutputPath(file);
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        if (p.videoCodecId != -1) {
            // 160 x 120 planes: 4:2:0, or palette indices and their palette for GIF.
            const bool pal8 = p.videoCodecId == 12;
            std::vector<uint8_t> y(160 * 120, 60), u(80 * 60, 110), v(80 * 60, 140);
            std::vector<uint32_t> palette(256, 0xff808080u);
            VideoPlanes planes{};
            planes.data[0] = y.data();
            planes.linesize[0] = 160;
            planes.data[1] = pal8 ? reinterpret_cast<uint8_t*>(palette.data()) : u.data();
            planes.linesize[1] = pal8 ? 4 : 80;
            planes.data[2] = pal8 ? nullptr : v.data();
            planes.linesize[2] = pal8 ? 0 : 80;
            EXPECT_EQ(t->EncodePlanes(0, &planes), 1) << Reports();
        }
        t->Close();
        EXPECT_EQ(Reports(), "");
        return g_opened;
    }
};

// Host video identifiers as the host writes them, not through the header's names.
struct VideoCase {
    const char* file;
    int hostId;
    AVCodecID codec;
    AVPixelFormat pixFmt;
    int qmin;        // -1: the codec's own default
    int maxBFrames;  // -1: the codec's own default
    int mbDecision;  // -1: the codec's own default
    bool globalHeader;
};
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.file << " (host id " << c.hostId << ")"; }

class VideoSettings : public CodecSettings, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoSettings, FixedQualityThreadsGopAndTheCodecsOwnTweaks) {
    const VideoCase& c = GetParam();
    // What the codec context holds before the instance changes anything.
    const AVCodec* codec = avcodec_find_encoder(c.codec);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* defaults = avcodec_alloc_context3(codec);
    const int defaultQmin = defaults->qmin, defaultBFrames = defaults->max_b_frames,
              defaultMbDecision = defaults->mb_decision;
    avcodec_free_context(&defaults);
    // The media library keeps the count for codecs that run threads, else sets one.
    constexpr int kThreads = AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS;
    const bool threaded = (codec->capabilities & kThreads) != 0;

    struct Settings {
        uint32_t quality, threads, keyFrameSeconds, frameRate;
    };
    for (const Settings& s : {Settings{4, 1, 2, 25}, Settings{9, 3, 1, 30}}) {
        SCOPED_TRACE(::testing::Message() << "quality " << s.quality << ", " << s.threads << " threads");
        g_opened.clear();
        TovimarOpenParams p = MakeParams(c.hostId, -1, false);
        p.videoQuality = s.quality;
        p.threadCount = s.threads;
        p.keyFrameSeconds = s.keyFrameSeconds;
        p.frameRate = s.frameRate;
        const std::vector<OpenedEncoder> opened = OpenAndClose(c.file, p);
        ASSERT_EQ(opened.size(), 1u);
        const OpenedEncoder& e = opened[0];
        EXPECT_EQ(e.codecId, c.codec);
        EXPECT_EQ(e.type, AVMEDIA_TYPE_VIDEO);
        EXPECT_NE(e.flags & AV_CODEC_FLAG_QSCALE, 0);
        EXPECT_EQ(e.globalQuality, static_cast<int>(s.quality) * 118);
        EXPECT_EQ(e.bitRate, 0);
        EXPECT_EQ(e.threadsGiven, static_cast<int>(s.threads));
        EXPECT_EQ(e.threadCount, threaded ? static_cast<int>(s.threads) : 1);
        EXPECT_EQ(e.gopSize, static_cast<int>(s.keyFrameSeconds * s.frameRate));
        EXPECT_EQ(e.timeBase.num, 1);
        EXPECT_EQ(e.timeBase.den, static_cast<int>(s.frameRate));
        EXPECT_EQ(e.width, 160);
        EXPECT_EQ(e.height, 120);
        EXPECT_EQ(e.pixFmt, c.pixFmt);
        EXPECT_EQ(e.qmin, c.qmin >= 0 ? c.qmin : defaultQmin);
        EXPECT_EQ(e.maxBFrames, c.maxBFrames >= 0 ? c.maxBFrames : defaultBFrames);
        EXPECT_EQ(e.mbDecision, c.mbDecision >= 0 ? c.mbDecision : defaultMbDecision);
        EXPECT_EQ((e.flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, c.globalHeader);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PlainCodecs, VideoSettings,
    ::testing::Values(VideoCase{"mpeg4.avi", 0, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, -1, -1, -1, false},
                      VideoCase{"mpeg4.mp4", 0, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, -1, -1, -1, true},
                      VideoCase{"msmpeg4v2.avi", 6, AV_CODEC_ID_MSMPEG4V2, AV_PIX_FMT_YUV420P, 3, -1, -1, false},
                      VideoCase{"msmpeg4v3.avi", 7, AV_CODEC_ID_MSMPEG4V3, AV_PIX_FMT_YUV420P, 3, -1, -1, false},
                      VideoCase{"mpeg2.mpg", 8, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, -1, 2, -1, false},
                      VideoCase{"mpeg1.mpg", 9, AV_CODEC_ID_MPEG1VIDEO, AV_PIX_FMT_YUV420P, -1, -1, 2, false},
                      VideoCase{"wmv2.avi", 10, AV_CODEC_ID_WMV2, AV_PIX_FMT_YUV420P, -1, -1, -1, false},
                      VideoCase{"flv1.flv", 11, AV_CODEC_ID_FLV1, AV_PIX_FMT_YUV420P, -1, -1, -1, true},
                      VideoCase{"gif.gif", 12, AV_CODEC_ID_GIF, AV_PIX_FMT_PAL8, -1, -1, -1, false}),
    [](const ::testing::TestParamInfo<VideoCase>& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (ch == '.') ch = '_';
        return name;
    });

// Host audio identifiers as the host writes them, with the sample format each
// encoder is given, the bit rate and the stereo layout.
TEST_F(CodecSettings, AudioIdentifiersGiveTheirCodecAndSampleFormat) {
    struct AudioCase {
        const char* file;
        int hostId;
        AVCodecID codec;
        AVSampleFormat sampleFmt;
    };
    const AudioCase cases[] = {
        {"aac.m4a", 0, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP},     {"mp3.mp3", 1, AV_CODEC_ID_MP3, AV_SAMPLE_FMT_FLTP},
        {"wmav2.asf", 2, AV_CODEC_ID_WMAV2, AV_SAMPLE_FMT_FLTP}, {"mp2.mp2", 3, AV_CODEC_ID_MP2, AV_SAMPLE_FMT_S16},
        {"flac.flac", 4, AV_CODEC_ID_FLAC, AV_SAMPLE_FMT_S32},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.file);
        g_opened.clear();
        TovimarOpenParams p = MakeParams(-1, c.hostId, true);
        p.audioBitrateKbps = 96;
        p.audioSampleRate = 48000;
        const std::vector<OpenedEncoder> opened = OpenAndClose(c.file, p);
        ASSERT_EQ(opened.size(), 1u);
        const OpenedEncoder& e = opened[0];
        EXPECT_EQ(e.codecId, c.codec);
        EXPECT_EQ(e.type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(e.sampleFmt, c.sampleFmt);
        EXPECT_EQ(e.sampleRate, 48000);
        EXPECT_EQ(e.channels, 2);
        EXPECT_EQ(e.bitRate, 96000);
    }
}

}  // namespace
