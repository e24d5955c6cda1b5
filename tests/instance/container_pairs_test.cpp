// The codec x container table through the instance, for the codecs that need no
// engine: every video codec the host can pick without NVENC or Quick Sync, and every
// audio codec, in every container of the table. What plays is read back and decoded;
// what no reader could play is refused at Open; what the muxer refuses fails at the header.
// The NVENC and Quick Sync rows are in nvenc_container_pairs_test and qsv_container_pairs_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Tovimar.h"
#include "instance/ContainerCodecs.h"
#include "support/ContainerPairs.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::OutputPath;
using testsupport::PairContainer;
using testsupport::PairContainers;
using testsupport::ReportLog;

namespace {

struct HostCodec {
    int id;  // VideoCodecID or AudioCodecID
    AVCodecID codec;
    const char* name;
};

const HostCodec kVideoCodecs[] = {
    {VIDEO_CODEC_MPEG4, AV_CODEC_ID_MPEG4, "mpeg4"},
    {VIDEO_CODEC_H264_OPENH264, AV_CODEC_ID_H264, "openh264"},
    {VIDEO_CODEC_MSMPEG4V2, AV_CODEC_ID_MSMPEG4V2, "msmpeg4v2"},
    {VIDEO_CODEC_MSMPEG4V3, AV_CODEC_ID_MSMPEG4V3, "msmpeg4v3"},
    {VIDEO_CODEC_MPEG2, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video"},
    {VIDEO_CODEC_MPEG1, AV_CODEC_ID_MPEG1VIDEO, "mpeg1video"},
    {VIDEO_CODEC_WMV2, AV_CODEC_ID_WMV2, "wmv2"},
    {VIDEO_CODEC_FLV1, AV_CODEC_ID_FLV1, "flv1"},
    {VIDEO_CODEC_GIF, AV_CODEC_ID_GIF, "gif"},
};

const HostCodec kAudioCodecs[] = {
    {AUDIO_CODEC_AAC, AV_CODEC_ID_AAC, "aac"},     {AUDIO_CODEC_MP3, AV_CODEC_ID_MP3, "mp3"},
    {AUDIO_CODEC_WMAV2, AV_CODEC_ID_WMAV2, "wmav2"}, {AUDIO_CODEC_MP2, AV_CODEC_ID_MP2, "mp2"},
    {AUDIO_CODEC_FLAC, AV_CODEC_ID_FLAC, "flac"},
};

struct Pair {
    const PairContainer* container;
    HostCodec codec;
};

void PrintTo(const Pair& pair, std::ostream* os) { *os << pair.container->extension << "_" << pair.codec.name; }

std::vector<Pair> Pairs(const HostCodec* codecs, size_t count) {
    std::vector<Pair> pairs;
    for (const PairContainer& container : PairContainers())
        for (size_t i = 0; i < count; ++i) pairs.push_back({&container, codecs[i]});
    return pairs;
}

std::string Name(const ::testing::TestParamInfo<Pair>& info) {
    return std::string(info.param.container->extension) + "_" + info.param.codec.name;
}

class VideoPairs : public testsupport::InstanceTest, public ::testing::WithParamInterface<Pair> {};
class AudioPairs : public testsupport::InstanceTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(VideoPairs, PlayOrAreRefused) {
    const Pair& pair = GetParam();
    const std::string path = OutputPath(std::string("video.") + pair.container->extension);
    testsupport::CheckVideoPair(t, *pair.container, pair.codec.codec, MakeParams(pair.codec.id, AUDIO_CODEC_NONE, false),
                                path, 10);
}

TEST_P(AudioPairs, PlayOrAreRefused) {
    const Pair& pair = GetParam();
    const std::string path = OutputPath(std::string("audio.") + pair.container->extension);
    testsupport::CheckAudioPair(t, *pair.container, pair.codec.codec, MakeParams(VIDEO_CODEC_NONE, pair.codec.id, true),
                                path);
}

INSTANTIATE_TEST_SUITE_P(Table, VideoPairs, ::testing::ValuesIn(Pairs(kVideoCodecs, std::size(kVideoCodecs))), Name);
INSTANTIATE_TEST_SUITE_P(Table, AudioPairs, ::testing::ValuesIn(Pairs(kAudioCodecs, std::size(kAudioCodecs))), Name);

// A refused stream refuses the file with the other: nothing is set up for either. The
// video of a file with audio is refused as it is alone, also where the muxer would take
// the pair and drop the pictures (FLAC) or fail every audio write (MP3).
class MixedPairs : public testsupport::InstanceTest {};

TEST_F(MixedPairs, ARefusedStreamRefusesTheWholeFile) {
    struct Case {
        const char* file;
        int video, audio;
        const char* report;
    } cases[] = {
        {"a.ts", VIDEO_CODEC_MPEG4, AUDIO_CODEC_FLAC,
         "The mpegts container cannot carry flac audio: a reader would not find it in the file (error=0)\n"},
        {"a.mov", VIDEO_CODEC_MPEG4, AUDIO_CODEC_WMAV2,
         "The mov container cannot carry wmav2 audio: a reader would not find it in the file (error=0)\n"},
        {"a.wmv", VIDEO_CODEC_WMV2, AUDIO_CODEC_FLAC,
         "The asf container cannot carry flac audio: a reader would not find it in the file (error=0)\n"},
        {"a.nut", VIDEO_CODEC_MPEG4, AUDIO_CODEC_WMAV2,
         "The nut container cannot carry wmav2 audio: a reader would not find it in the file (error=0)\n"},
        // The video is refused first.
        {"a.mpg", VIDEO_CODEC_WMV2, AUDIO_CODEC_AAC,
         "The mpeg container cannot carry wmv2 video: a reader would not find it in the file (error=0)\n"},
        {"a.flac", VIDEO_CODEC_MPEG4, AUDIO_CODEC_FLAC,
         "The flac container cannot carry mpeg4 video: a reader would not find it in the file (error=0)\n"},
        {"a.flac", VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_FLAC,
         "The flac container cannot carry h264 video: a reader would not find it in the file (error=0)\n"},
        {"a.mp3", VIDEO_CODEC_MPEG4, AUDIO_CODEC_MP3,
         "The mp3 container cannot carry mpeg4 video: a reader would not find it in the file (error=0)\n"},
        {"a.mp3", VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_MP3,
         "The mp3 container cannot carry h264 video: a reader would not find it in the file (error=0)\n"},
        // MP3 would keep the first picture as the cover.
        {"a.mp3", VIDEO_CODEC_GIF, AUDIO_CODEC_MP3,
         "The mp3 container cannot carry gif video: a reader would not find it in the file (error=0)\n"},
        {"a.aac", VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC,
         "The adts container cannot carry mpeg4 video: a reader would not find it in the file (error=0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.video));
        const std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(c.video, c.audio, true);
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
        EXPECT_EQ(Reports(), c.report);
        EXPECT_EQ(t->GetSourceBuffer(), nullptr);
        t->Close();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The muxers' own answers, for codecs beyond the host's: a "no" of the muxer's own is a
// refusal, the media library's lack of an answer is not.
TEST(ContainerCarries, TakesTheMuxersNoButNotTheMissingAnswer) {
    struct Case {
        const char* muxer;
        AVCodecID codec;
        ContainerAnswer answer;
    } cases[] = {
        // MP3 keeps pictures only as ID3 cover pictures, and says no to the rest, its
        // own audio codec included, which its header takes.
        {"mp3", AV_CODEC_ID_PNG, ContainerAnswer::Refuses},
        {"mp3", AV_CODEC_ID_MJPEG, ContainerAnswer::Refuses},
        {"mp3", AV_CODEC_ID_VORBIS, ContainerAnswer::Refuses},
        {"mp3", AV_CODEC_ID_MP3, ContainerAnswer::Unknown},
        // FLAC's only picture is a cover picture; its audio is its own.
        {"flac", AV_CODEC_ID_PNG, ContainerAnswer::Refuses},
        {"flac", AV_CODEC_ID_FLAC, ContainerAnswer::Carries},
        {"adts", AV_CODEC_ID_PNG, ContainerAnswer::Refuses},
        // Muxers with neither a codec list nor a tag table: their default codecs, and
        // no answer for the rest (the header decides).
        {"ogg", AV_CODEC_ID_VORBIS, ContainerAnswer::Carries},
        {"ogg", AV_CODEC_ID_OPUS, ContainerAnswer::Unknown},
        {"mxf", AV_CODEC_ID_H264, ContainerAnswer::Unknown},
        {"adts", AV_CODEC_ID_AC3, ContainerAnswer::Unknown},
        // Raw video: the codecs a reader tells by the stream alone.
        {"mpeg2video", AV_CODEC_ID_HEVC, ContainerAnswer::Carries},
        {"mjpeg", AV_CODEC_ID_MSMPEG4V3, ContainerAnswer::Refuses},
        {"mjpeg", AV_CODEC_ID_MP2, ContainerAnswer::Refuses},
        // The pairs readers do not play back right, whatever the muxer says.
        {"asf", AV_CODEC_ID_FLAC, ContainerAnswer::Refuses},
        {"asf_stream", AV_CODEC_ID_FLAC, ContainerAnswer::Refuses},
        {"nut", AV_CODEC_ID_WMAV2, ContainerAnswer::Refuses},
        {"nut", AV_CODEC_ID_WMV2, ContainerAnswer::Carries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.muxer) + " " + avcodec_get_name(c.codec));
        const AVOutputFormat* format = av_guess_format(c.muxer, nullptr, nullptr);
        ASSERT_NE(format, nullptr);
        ASSERT_STREQ(format->name, c.muxer);
        EXPECT_EQ(ContainerCarries(format, c.codec), c.answer);
    }
    EXPECT_EQ(ContainerCarries(nullptr, AV_CODEC_ID_MP3), ContainerAnswer::Unknown);
}

// The video stream's frame rate as the file's header gives it, before any packet is read.
AVRational HeaderFrameRate(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return AVRational{0, 1};
    AVRational rate{0, 1};
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            rate = context->streams[i]->avg_frame_rate;
            break;
        }
    avformat_close_input(&context);
    return rate;
}

class MatroskaFrameDuration : public testsupport::InstanceTest {};

// Matroska keeps the frame duration once for the track (DefaultDuration); the VFW
// tracks of the Microsoft and FLV codecs carry no duration of their own in their blocks.
TEST_F(MatroskaFrameDuration, EveryTrackHasItsFrameRateAndEveryPacketItsTime) {
    for (int codec : {VIDEO_CODEC_FLV1, VIDEO_CODEC_MSMPEG4V2, VIDEO_CODEC_WMV2, VIDEO_CODEC_MSMPEG4V3,
                      VIDEO_CODEC_MPEG4, VIDEO_CODEC_H264_OPENH264}) {
        SCOPED_TRACE(codec);
        const std::string path = OutputPath("frames_" + std::to_string(codec) + ".mkv");
        TovimarOpenParams p = MakeParams(codec, AUDIO_CODEC_NONE, false);
        p.frameRate = 30;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        constexpr int kFrames = 60;
        for (int i = 0; i < kFrames; ++i) {
            const auto picture = testsupport::TestPicture(160, 120, i);
            ASSERT_EQ(t->EncodeImage(i, const_cast<uint8_t*>(picture.data())), 1) << Reports();
        }
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

        const AVRational rate = HeaderFrameRate(path);
        EXPECT_EQ(rate.num, 30);
        EXPECT_EQ(rate.den, 1);
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const auto packets = file.PacketsOf(0);
        ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
        const AVRational timeBase = file.Streams()[0].timeBase;  // milliseconds
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_NE(packets[i].pts, AV_NOPTS_VALUE) << "packet " << i;
            EXPECT_EQ(packets[i].pts, av_rescale_q(static_cast<int64_t>(i), AVRational{1, 30}, timeBase)) << i;
            EXPECT_EQ(packets[i].duration, av_rescale_q(1, AVRational{1, 30}, timeBase)) << i;
        }
        EXPECT_EQ(file.DecodeVideo(0).size(), static_cast<size_t>(kFrames));
    }
}

}  // namespace
