// Containers and the codecs in them, read back: Matroska's frame duration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Tovimar.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::OutputPath;
using testsupport::ReportLog;

namespace {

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
