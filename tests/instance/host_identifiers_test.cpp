// The host's identifiers as the host writes them: plain numbers, not the names of the
// library's header. Each map is checked against the numbers, and the header's names
// must carry the same numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include "Tovimar.h"
#include "instance/CodecIdMaps.h"
#include "support/InstanceTest.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::Narrow;
using testsupport::ReportLog;

namespace {

TEST(HostIdentifiers, HeaderNamesCarryTheHostsNumbers) {
    struct Name {
        int value, host;
    };
    const Name names[] = {
        {VIDEO_CODEC_NONE, -1},        {VIDEO_CODEC_MPEG4, 0},       {VIDEO_CODEC_H264, 1},
        {VIDEO_CODEC_HEVC, 2},         {VIDEO_CODEC_H264_QSV, 3},    {VIDEO_CODEC_HEVC_QSV, 4},
        {VIDEO_CODEC_H264_OPENH264, 5}, {VIDEO_CODEC_MSMPEG4V2, 6},  {VIDEO_CODEC_MSMPEG4V3, 7},
        {VIDEO_CODEC_MPEG2, 8},        {VIDEO_CODEC_MPEG1, 9},       {VIDEO_CODEC_WMV2, 10},
        {VIDEO_CODEC_FLV1, 11},        {VIDEO_CODEC_GIF, 12},        {VIDEO_CODEC_COPY, 1000},
        {AUDIO_CODEC_NONE, -1},        {AUDIO_CODEC_AAC, 0},         {AUDIO_CODEC_MP3, 1},
        {AUDIO_CODEC_WMAV2, 2},        {AUDIO_CODEC_MP2, 3},         {AUDIO_CODEC_FLAC, 4},
        {HW_ENCODER_NVENC_H264, 1},    {HW_ENCODER_QSV_H264, 2},     {HW_ENCODER_NVENC_HEVC, 3},
        {NVENC_RC_CONSTQP, 0},         {NVENC_RC_CBR, 1},            {NVENC_RC_VBR, 2},
        {IMAGE_FORMAT_YUV420P, 0},     {IMAGE_FORMAT_RGBA, 1},       {IMAGE_FORMAT_BGRA, 2},
        {IMAGE_FORMAT_BGR24, 3},       {IMAGE_FORMAT_RGB24, 4},      {IMAGE_FORMAT_YUY2, 5},
        {IMAGE_FORMAT_NV12_IPP, 6},    {IMAGE_FORMAT_NV12, 7},
    };
    for (const Name& n : names) EXPECT_EQ(n.value, n.host);
}

TEST(HostIdentifiers, VideoNumbers) {
    struct Row {
        int host;
        AVCodecID codec;
    };
    // Several host numbers fold onto one codec: 1, 3 and 5 all give H.264, 2 and 4 both give HEVC.
    // The map cannot be turned round to find which encoder the host asked for.
    const Row rows[] = {
        {-1, AV_CODEC_ID_NONE},      {0, AV_CODEC_ID_MPEG4},       {1, AV_CODEC_ID_H264},
        {2, AV_CODEC_ID_HEVC},       {3, AV_CODEC_ID_H264},        {4, AV_CODEC_ID_HEVC},
        {5, AV_CODEC_ID_H264},       {6, AV_CODEC_ID_MSMPEG4V2},   {7, AV_CODEC_ID_MSMPEG4V3},
        {8, AV_CODEC_ID_MPEG2VIDEO}, {9, AV_CODEC_ID_MPEG1VIDEO},  {10, AV_CODEC_ID_WMV2},
        {11, AV_CODEC_ID_FLV1},      {12, AV_CODEC_ID_GIF},
    };
    // The log is reached through static calls and this test has no fixture, so reports left by
    // earlier tests in the process would spoil the counts below.
    ReportLog::Clear();
    for (const Row& r : rows) EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, r.host, 0, nullptr), r.codec) << r.host;
    // Covers the -1 row too: choosing no codec is a valid choice and must stay silent.
    EXPECT_EQ(ReportLog::Count(), 0u);

    // 1000: the container's tag table decides.
    const AVOutputFormat* avi = av_guess_format(nullptr, "x.avi", nullptr);
    ASSERT_NE(avi, nullptr);
    // The same number gives two different codecs here, so the answer comes from the tag and the
    // table, not from the number.
    EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, 1000, MKTAG('H', '2', '6', '4'), avi->codec_tag), AV_CODEC_ID_H264);
    EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, 1000, MKTAG('X', 'V', 'I', 'D'), avi->codec_tag), AV_CODEC_ID_MPEG4);
    EXPECT_EQ(ReportLog::Count(), 0u);

    // Numbers next to the table are none of its codecs.
    for (int host : {-2, 13, 999, 1001}) {
        // Both -1 and an unknown number return AV_CODEC_ID_NONE. The single report is what tells
        // an error from a deliberate "no video".
        EXPECT_EQ(MapVideoCodecId(ReportLog::Callback, host, 0, nullptr), AV_CODEC_ID_NONE) << host;
        EXPECT_EQ(ReportLog::Take().size(), 1u) << host;
    }
}

TEST(HostIdentifiers, AudioNumbers) {
    struct Row {
        int host;
        AVCodecID codec;
    };
    const Row rows[] = {
        {-1, AV_CODEC_ID_NONE}, {0, AV_CODEC_ID_AAC}, {1, AV_CODEC_ID_MP3},
        {2, AV_CODEC_ID_WMAV2}, {3, AV_CODEC_ID_MP2}, {4, AV_CODEC_ID_FLAC},
    };
    ReportLog::Clear();
    for (const Row& r : rows) EXPECT_EQ(MapAudioCodecId(ReportLog::Callback, r.host), r.codec) << r.host;
    EXPECT_EQ(ReportLog::Count(), 0u);
    // 5 is the first number past the audio table; 7 is a valid video number that must not be taken
    // for an audio one.
    for (int host : {-2, 5, 7}) {
        EXPECT_EQ(MapAudioCodecId(ReportLog::Callback, host), AV_CODEC_ID_NONE) << host;
        EXPECT_EQ(ReportLog::Take().size(), 1u) << host;
    }
}

TEST(HostIdentifiers, ImageFormatNumbersOfTheScaledPath) {
    struct Row {
        int host;
        AVPixelFormat format;
    };
    const Row rows[] = {
        {0, AV_PIX_FMT_YUV420P}, {1, AV_PIX_FMT_RGBA}, {2, AV_PIX_FMT_BGRA}, {3, AV_PIX_FMT_BGR24},
        {4, AV_PIX_FMT_NONE},    {5, AV_PIX_FMT_NONE}, {6, AV_PIX_FMT_NONE}, {7, AV_PIX_FMT_NV12},
        {-1, AV_PIX_FMT_NONE},   {8, AV_PIX_FMT_NONE},
    };
    // Numbers 4, 5 and 6 are valid image formats of the host, yet have no pixel format here. This
    // map takes no callback, so AV_PIX_FMT_NONE is the only sign a caller gets.
    for (const Row& r : rows) EXPECT_EQ(pixel_format_id_to_AVPixelFormat(r.host), r.format) << r.host;
}

// Through the instance: each packed format number is read as its own byte order.
class HostImageNumbers : public testsupport::InstanceTest {};

TEST_F(HostImageNumbers, ConversionSourcesAndTargets) {
    // Both sizes are even, so chroma divides without remainder: 128 pixels make 64 YUY2 pairs and
    // 32 NV12 chroma pairs.
    constexpr int kW = 16, kH = 8;
    // Pure red in studio-range BT.601: Y 81, Cb 90, Cr 240.
    struct Source {
        int host;
        std::vector<uint8_t> pixel;
    };
    // Red shows a swapped byte order at once: read the wrong way round it becomes blue, with luma
    // near 41 instead of 81, far outside the tolerance of 2.
    const Source sources[] = {
        {1, {255, 0, 0, 255}},  // RGBA
        {2, {0, 0, 255, 255}},  // BGRA
        {3, {0, 0, 255}},       // BGR24
        {4, {255, 0, 0}},       // RGB24
    };
    for (const Source& s : sources) {
        for (bool scaled : {false, true}) {
            if (scaled && s.host == 4) continue;  // no scaled path for RGB24
            SCOPED_TRACE(::testing::Message() << "source " << s.host << (scaled ? " scaled" : " equal size"));
            const int bytes = static_cast<int>(s.pixel.size());
            // The scaled source is 32x16 for a 16x8 target. Its single colour lets the same
            // expected values serve both paths, whatever the filter does.
            const int srcW = scaled ? kW * 2 : kW, srcH = scaled ? kH * 2 : kH;
            std::vector<uint8_t> picture;
            for (int i = 0; i < srcW * srcH; ++i) picture.insert(picture.end(), s.pixel.begin(), s.pixel.end());
            AVFrame* frame = t->AllocFrame(kW, kH);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(t->ImageConv(picture.data(), frame, srcW, srcH, kW, kH, srcW * bytes, 0, s.host, 0, 4), 1);
            EXPECT_NEAR(frame->data[0][0], 81, 2);
            EXPECT_NEAR(frame->data[1][0], 90, 2);
            EXPECT_NEAR(frame->data[2][0], 240, 2);
            t->FreeFrame(frame);
        }
    }

    // 7: NV12 as a target, on the scaled path also at equal sizes.
    std::vector<uint8_t> bgr;
    for (int i = 0; i < kW * kH; ++i) bgr.insert(bgr.end(), {0, 0, 255});
    AVFrame* nv12 = av_frame_alloc();
    ASSERT_GE(av_image_alloc(nv12->data, nv12->linesize, kW, kH, AV_PIX_FMT_NV12, 4), 0);
    t->ImageConv(bgr.data(), nv12, kW, kH, kW, kH, kW * 3, 0, 3, 7, 4);
    EXPECT_NEAR(nv12->data[0][0], 81, 2);
    // NV12 interleaves chroma in one plane, so Cb and Cr are neighbouring bytes of data[1].
    EXPECT_NEAR(nv12->data[1][0], 90, 2);
    EXPECT_NEAR(nv12->data[1][1], 240, 2);
    // av_image_alloc puts all planes in one block that the frame does not own by reference.
    // av_frame_free would leak it, so it is freed first, through data[0].
    av_freep(&nv12->data[0]);
    av_frame_free(&nv12);

    // 5 and 6: YUY2 and NV12 sources towards RGB24 (4) at equal sizes.
    std::vector<uint8_t> yuy2;
    // Four bytes hold two pixels, in the order Y, Cb, Y, Cr.
    for (int i = 0; i < kW * kH / 2; ++i) yuy2.insert(yuy2.end(), {81, 90, 81, 240});
    std::vector<uint8_t> rgb(kW * kH * 3, 0);
    // For the RGB24 target the AVFrame pointer carries the address of bare pixel memory. Reading
    // it as a frame structure would take pixels for pointers.
    EXPECT_EQ(t->ImageConv(yuy2.data(), reinterpret_cast<AVFrame*>(rgb.data()), kW, kH, kW, kH, kW * 2, kW * 3, 5,
                           4, 0),
              1);
    // Going back from rounded values is slightly off: red is about 1.164 * 65 + 1.596 * 112 =
    // 254.4, hence the wider tolerance.
    EXPECT_NEAR(rgb[0], 255, 4);
    EXPECT_NEAR(rgb[1], 0, 4);
    EXPECT_NEAR(rgb[2], 0, 4);
    std::vector<uint8_t> nv12Source(kW * kH, 81);
    for (int i = 0; i < kW * kH / 4; ++i) nv12Source.insert(nv12Source.end(), {90, 240});
    // Without clearing, the red left by the YUY2 conversion would satisfy the checks below even if
    // nothing were written.
    rgb.assign(rgb.size(), 0);
    EXPECT_EQ(t->ImageConv(nv12Source.data(), reinterpret_cast<AVFrame*>(rgb.data()), kW, kH, kW, kH, 0, kW * 3, 6,
                           4, 0),
              1);
    EXPECT_NEAR(rgb[0], 255, 4);
    EXPECT_NEAR(rgb[1], 0, 4);
    EXPECT_NEAR(rgb[2], 0, 4);
}

TEST_F(HostImageNumbers, FlipFormats) {
    struct Row {
        int host;
        int pixelBytes;  // 0: not flipped
    };
    const Row rows[] = {{0, 0}, {1, 4}, {2, 4}, {3, 3}, {4, 3}, {5, 0}, {6, 0}, {7, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.host);
        // Two rows of 4 pixels of 4 bytes; the second row holds higher values.
        std::vector<uint8_t> picture(32);
        // Every byte differs, so a byte that lands in the wrong place cannot go unnoticed.
        for (int i = 0; i < 32; ++i) picture[i] = static_cast<uint8_t>(i);
        const std::vector<uint8_t> before = picture;
        EXPECT_EQ(t->FlipImage(picture.data(), nullptr, 4, 2, r.host, 0, 16, 16), r.pixelBytes ? 1 : 0);
        if (r.pixelBytes == 0) {
            // A refused format must leave the picture exactly as it was, besides returning 0.
            EXPECT_EQ(picture, before);
            continue;
        }
        // The rows swap over the picture's own width in bytes; what lies beyond stays.
        const int rowBytes = 4 * r.pixelBytes;
        // With 3-byte pixels a row is 12 bytes in a stride of 16: bytes 0 to 11 swap and 12 to 15
        // stay. With 4-byte pixels all 16 swap.
        for (int x = 0; x < 16; ++x) {
            const bool flipped = x < rowBytes;
            EXPECT_EQ(picture[x], flipped ? before[16 + x] : before[x]) << x;
            EXPECT_EQ(picture[16 + x], flipped ? before[x] : before[16 + x]) << x;
        }
    }
}

}  // namespace
