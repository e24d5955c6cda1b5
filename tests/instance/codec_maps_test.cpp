#include <gtest/gtest.h>

#include "TovimarOpenParams.h"
#include "instance/CodecIdMaps.h"
#include "support/ReportLog.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace TovimarInterface;
using testsupport::ReportLog;

TEST(CodecMaps, VideoTable) {
    struct Row {
        int id;
        AVCodecID expected;
    };
    const Row rows[] = {
        {VIDEO_CODEC_NONE, AV_CODEC_ID_NONE},          {VIDEO_CODEC_MPEG4, AV_CODEC_ID_MPEG4},
        {VIDEO_CODEC_H264, AV_CODEC_ID_H264},          {VIDEO_CODEC_HEVC, AV_CODEC_ID_HEVC},
        {VIDEO_CODEC_H264_QSV, AV_CODEC_ID_H264},      {VIDEO_CODEC_HEVC_QSV, AV_CODEC_ID_HEVC},
        {VIDEO_CODEC_H264_OPENH264, AV_CODEC_ID_H264}, {VIDEO_CODEC_MSMPEG4V2, AV_CODEC_ID_MSMPEG4V2},
        {VIDEO_CODEC_MSMPEG4V3, AV_CODEC_ID_MSMPEG4V3}, {VIDEO_CODEC_MPEG2, AV_CODEC_ID_MPEG2VIDEO},
        {VIDEO_CODEC_MPEG1, AV_CODEC_ID_MPEG1VIDEO},   {VIDEO_CODEC_WMV2, AV_CODEC_ID_WMV2},
        {VIDEO_CODEC_FLV1, AV_CODEC_ID_FLV1},          {VIDEO_CODEC_GIF, AV_CODEC_ID_GIF},
    };
    ReportLog::Clear();
    for (const Row& r : rows) EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, r.id, 0, nullptr), r.expected) << r.id;
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST(CodecMaps, CopyModeAsksTheContainerTagTable) {
    const AVOutputFormat* avi = av_guess_format(nullptr, "x.avi", nullptr);
    ASSERT_NE(avi, nullptr);
    ReportLog::Clear();
    const uint32_t h264 = MKTAG('H', '2', '6', '4');
    EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, VIDEO_CODEC_COPY, h264, avi->codec_tag), AV_CODEC_ID_H264);
    const uint32_t unknown = MKTAG('Q', 'Q', 'Q', 'Q');
    EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, VIDEO_CODEC_COPY, unknown, avi->codec_tag), AV_CODEC_ID_NONE);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST(CodecMaps, VideoIdentifiersOutsideTheTableReportOnce) {
    for (int id : {13, 999, 1001, -2}) {
        ReportLog::Clear();
        EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, id, 0x34363248, nullptr), AV_CODEC_ID_NONE);
        auto reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u) << id;
        std::wstring expected = L"video_codec_id_to_AVCodecID: Found a bug\ncodec_id: " + std::to_wstring(id) +
                                L", codec_tag: 875967048 (error=0)";
        EXPECT_EQ(reports[0], expected);
    }
    // No callback: no report, same result.
    EXPECT_EQ(MapVideoCodecId(nullptr, 13, 0, nullptr), AV_CODEC_ID_NONE);
}

TEST(CodecMaps, AudioTable) {
    struct Row {
        int id;
        AVCodecID expected;
    };
    const Row rows[] = {{AUDIO_CODEC_NONE, AV_CODEC_ID_NONE}, {AUDIO_CODEC_AAC, AV_CODEC_ID_AAC},
                        {AUDIO_CODEC_MP3, AV_CODEC_ID_MP3},   {AUDIO_CODEC_WMAV2, AV_CODEC_ID_WMAV2},
                        {AUDIO_CODEC_MP2, AV_CODEC_ID_MP2},   {AUDIO_CODEC_FLAC, AV_CODEC_ID_FLAC}};
    ReportLog::Clear();
    for (const Row& r : rows) EXPECT_EQ(MapAudioCodecId(ReportLog::Callback, r.id), r.expected) << r.id;
    EXPECT_EQ(ReportLog::Count(), 0u);
    for (int id : {5, 7, -2, 1000}) {
        EXPECT_EQ(MapAudioCodecId(ReportLog::Callback, id), AV_CODEC_ID_NONE);
        auto reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0],
                  L"audio_codec_id_to_AVCodecID: Found a bug\ncodec_id: " + std::to_wstring(id) + L" (error=0)");
    }
}

TEST(CodecMaps, ScaledPathPixelFormats) {
    EXPECT_EQ(pixel_format_id_to_AVPixelFormat(IMAGE_FORMAT_YUV420P), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(pixel_format_id_to_AVPixelFormat(IMAGE_FORMAT_RGBA), AV_PIX_FMT_RGBA);
    EXPECT_EQ(pixel_format_id_to_AVPixelFormat(IMAGE_FORMAT_BGRA), AV_PIX_FMT_BGRA);
    EXPECT_EQ(pixel_format_id_to_AVPixelFormat(IMAGE_FORMAT_BGR24), AV_PIX_FMT_BGR24);
    EXPECT_EQ(pixel_format_id_to_AVPixelFormat(IMAGE_FORMAT_NV12), AV_PIX_FMT_NV12);
    for (int id : {int{IMAGE_FORMAT_RGB24}, int{IMAGE_FORMAT_YUY2}, int{IMAGE_FORMAT_NV12_IPP}, 8, -1})
        EXPECT_EQ(pixel_format_id_to_AVPixelFormat(id), AV_PIX_FMT_NONE) << id;
}
