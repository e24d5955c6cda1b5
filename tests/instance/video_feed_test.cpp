// Video feeding: pictures, planes, frames and host packets, read back from the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "Tovimar.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/RawVideo.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::Bgr24Stride;
using testsupport::FourCC;
using testsupport::kRepeatPicture;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::Narrow;
using testsupport::OutputPath;
using testsupport::Picture;
using testsupport::Psnr;
using testsupport::ReportLog;
using testsupport::TestPicture;

namespace {

// The luma plane of a BGR24 picture as libswscale computes it (BT.601 studio range),
// rows of `width` bytes.
std::vector<uint8_t> ReferenceLuma(const std::vector<uint8_t>& bgr, int srcWidth, int srcHeight, int width,
                                   int height) {
    // libavutil and libswscale work on arrays of four plane pointers and row lengths, even though
    // YUV420P fills three.
    uint8_t* data[4] = {nullptr};
    int lines[4] = {0};
    // Alignment 1 makes a luma row exactly `width` bytes, so the copy below can take the plane in
    // one run. The planes share one allocation, which is why freeing data[0] is enough.
    av_image_alloc(data, lines, width, height, AV_PIX_FMT_YUV420P, 1);
    SwsContext* sws = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {bgr.data(), nullptr, nullptr, nullptr};
    // BGR24 is a single packed plane whose rows are padded to 4 bytes: 321 pixels take 963 bytes
    // and the stride is 964.
    int srcLines[4] = {Bgr24Stride(srcWidth), 0, 0, 0};
    sws_scale(sws, src, srcLines, 0, srcHeight, data, lines);
    sws_freeContext(sws);
    std::vector<uint8_t> y(data[0], data[0] + static_cast<size_t>(width) * height);
    av_freep(&data[0]);
    return y;
}

// Luma of a decoded picture (tightly packed already).
std::vector<uint8_t> Luma(const Picture& p) {
    // Right only while the row length equals the width, since the plane is copied as one run.
    return std::vector<uint8_t>(p.planes[0].begin(), p.planes[0].begin() + static_cast<size_t>(p.width) * p.height);
}

// Adds nothing to the base fixture; it gives the tests their suite name.
class VideoFeed : public testsupport::InstanceTest {};


// Sum of the sizes of one stream's packets.
int64_t PacketBytes(const MediaFile& file, int stream) {
    // Counts payload without container overhead, which makes it comparable with GetBytesWritten.
    int64_t sum = 0;
    for (const auto& p : file.PacketsOf(stream)) sum += p.size;
    return sum;
}

// For each PES packet that starts on a transport stream's PCR PID: its decode time
// (its presentation time where it gives none) less the last clock reference sent on
// that PID before it, both in 90 kHz ticks.
std::vector<int64_t> DecodeTimeAheadOfClock(const std::vector<uint8_t>& ts) {
    std::vector<int64_t> ahead;
    // Negative until the first clock reference arrives. The PID below starts at -1 as well, which
    // no 13-bit PID can equal.
    int64_t clock = -1;
    int pcrPid = -1;
    // Joins a 33-bit time stamp that is spread over five bytes with marker bits in between. The
    // bytes 21 00 03 EC 31 (hex) give 32768 + 30208 + 24 = 63000 ticks, which is 0.7 s.
    auto stamp = [](const uint8_t* b) {
        return (static_cast<int64_t>(b[0] & 0x0E) << 29) | (b[1] << 22) | ((b[2] & 0xFE) << 14) | (b[3] << 7) |
               (b[4] >> 1);
    };
    // Transport packets are 188 bytes long. The condition stops before an incomplete packet at the
    // end, and an empty file gives an empty result.
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* packet = &ts[at];
        // Without the sync byte the packet grid is lost. The empty result then fails the caller's
        // check on the number of entries.
        if (packet[0] != 0x47) return {};
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        const bool start = packet[1] & 0x40;
        // Bit 0 says that the packet has a payload, bit 1 that an adaptation field comes before
        // it.
        const int control = (packet[3] >> 4) & 3;
        size_t payload = 4;
        if (control & 2) {
            const size_t length = packet[4];
            // A field of length 0 has no flags byte, so the length must be tested before packet[5]
            // is read as flags.
            if (length > 0 && (packet[5] & 0x10)) {  // a PCR: its 90 kHz base
                pcrPid = pid;
                clock = (static_cast<int64_t>(packet[6]) << 25) | (packet[7] << 17) | (packet[8] << 9) |
                        (packet[9] << 1) | (packet[10] >> 7);
            }
            // The payload follows the 4-byte header, the length byte and the field itself: a
            // length of 7 puts it at offset 12.
            payload = 5 + length;
        }
        // The clock in this same packet was read above, so it already counts for a picture that
        // starts here. The bound of 19 covers the furthest byte read below, the end of a decode
        // stamp at offset 14 + 5.
        if (pid != pcrPid || !start || !(control & 1) || payload + 19 > 188 || clock < 0) continue;
        const uint8_t* pes = packet + payload;
        // A PES packet begins with the start code prefix 00 00 01; other payloads are passed over.
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
        // The two bits announce the stamps: 2 for a presentation time alone, 3 for a decode time
        // as well.
        const int flags = pes[7] >> 6;
        if (flags == 0) continue;
        // The presentation stamp is at offset 9 and takes five bytes, so the decode stamp, where
        // there is one, begins at 14.
        ahead.push_back(stamp(flags == 3 ? pes + 14 : pes + 9) - clock);
    }
    return ahead;
}

// A transport stream's clock reference runs 0.7 s ahead of the pictures' decode times,
// the delay the ffmpeg command line gives, so that a player following the buffer model
// holds each picture before it must decode it.
TEST_F(VideoFeed, TransportStreamClockRunsAheadOfDecodeTime) {
    struct Case {
        const char* name;
        int codec;
        bool audio;
    };
    // The delay has to hold without audio, with reordered pictures beside audio, and with the
    // OpenH264 encoder.
    const Case cases[] = {{"mpeg4", VIDEO_CODEC_MPEG4, false},
                          {"mpeg2_with_b_frames", VIDEO_CODEC_MPEG2, true},
                          {"openh264", VIDEO_CODEC_H264_OPENH264, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = OutputPath(std::string(c.name) + ".ts");
        TovimarOpenParams p = MakeParams(c.codec, c.audio ? AUDIO_CODEC_AAC : AUDIO_CODEC_NONE, c.audio);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        // Two seconds of sound match 50 pictures at 25 per second: 44100 / 25 = 1764 samples per
        // channel go with each picture, and 50 * 1764 = 88200 uses up the tone.
        const auto tone = testsupport::StereoTone(44100 * 2, 44100, 440, 880);
        for (int i = 0; i < 50; ++i) {
            auto picture = TestPicture(160, 120, i);
            ASSERT_EQ(t->EncodeImage(i, picture.data()), 1) << Reports();
            if (c.audio) {
                // The offset counts interleaved samples, two per step in time, while the length is
                // in bytes, four per step.
                ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(tone.data() + i * 1764 * 2), 1764 * 4), 1);
            }
        }
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        EXPECT_EQ(file.DecodeVideo(0).size(), 50u);

        const std::vector<int64_t> ahead = DecodeTimeAheadOfClock(testsupport::FileBytes(path));
        // Fewer than the 50 pictures are required, because the helper skips a picture that starts
        // before the first clock. An empty result is caught here too, before minmax_element is
        // dereferenced.
        ASSERT_GE(ahead.size(), 40u);
        const auto [least, most] = std::minmax_element(ahead.begin(), ahead.end());
        // 0.7 s, and at most a frame more where the clock was last sent a little earlier.
        EXPECT_EQ(*least, 90000 * 7 / 10);
        // 63000 ticks plus one frame of 3600 makes 66600.
        EXPECT_LE(*most, 90000 * 7 / 10 + 90000 / 25);
    }
}

TEST_F(VideoFeed, Mpeg2WithBFramesWritesEveryFrameInOrder) {
    std::string path = OutputPath("a.mp4");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG2, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    // Read before the first picture, so it can hold nothing but the codec's extradata.
    const int64_t extradata = t->GetBytesWritten();
    // The pictures are kept until the file has been decoded, because the reference luma is
    // computed from them at the end.
    std::vector<std::vector<uint8_t>> fed;
    for (int i = 0; i < 50; ++i) {
        fed.push_back(TestPicture(160, 120, i));
        ASSERT_EQ(t->EncodeImage(i, fed.back().data()), 1) << Reports();
        // The encoder holds frames back for its B-frames.
        if (i == 0) {
            EXPECT_EQ(t->GetVideoFrameCount(), 0u);
        }
    }
    // Checked before Close, which drains the encoder and brings the count to 50.
    EXPECT_LT(t->GetVideoFrameCount(), 50u);
    t->Close();
    EXPECT_EQ(t->GetVideoFrameCount(), 50u);
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), 1u);
    auto packets = file.PacketsOf(0);
    ASSERT_EQ(packets.size(), 50u);
    std::vector<int64_t> pts;
    for (const auto& pk : packets) pts.push_back(pk.pts);
    // Packets are stored in decoding order. Sorted by presentation time, neighbours must be
    // exactly one frame apart, which shows a gap as well as a duplicate.
    std::sort(pts.begin(), pts.end());
    // One frame of 1/25 s in the stream's own ticks; a time base of 1/12800, for example, gives
    // 512.
    const int64_t frame = av_rescale_q(1, AVRational{1, 25}, file.Streams()[0].timeBase);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], frame) << i;
    // Some packets come out of order: the B-frames are really there.
    bool reordered = false;
    // One step back is enough: presentation times 0, 3, 1, 2 fall from 3 to 1.
    for (size_t i = 1; i < packets.size(); ++i) reordered |= packets[i].pts < packets[i - 1].pts;
    EXPECT_TRUE(reordered);
    // MPEG-2 puts its sequence header into the pictures, not into extradata.
    EXPECT_EQ(extradata, 0);
    EXPECT_EQ(t->GetBytesWritten(), PacketBytes(file, 0) + extradata);

    // The decoder returns pictures in display order, so picture i belongs to fed picture i
    // although the packets were reordered.
    auto pictures = file.DecodeVideo(0);
    ASSERT_EQ(pictures.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_GT(Psnr(Luma(pictures[i]), ReferenceLuma(fed[i], 160, 120, 160, 120)), 30.0) << "frame " << i;
}

TEST_F(VideoFeed, SourceBufferAndRepeatedPictures) {
    std::string path = OutputPath("a.mkv");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    auto a = TestPicture(160, 120, 0);
    // Far enough from picture 0 for the upper PSNR limit of 25 below to tell the two apart.
    auto b = TestPicture(160, 120, 40);
    // NULL encodes what the host drew into the instance's own source picture.
    std::memcpy(t->GetSourceBuffer(), a.data(), a.size());
    ASSERT_EQ(t->EncodeImage(0, nullptr), 1);
    ASSERT_EQ(t->EncodeImage(1, kRepeatPicture), 1);  // the same picture under the next index
    ASSERT_EQ(t->EncodeImage(2, b.data()), 1);
    // Repeats b, the picture encoded last, and not the content of the source buffer.
    ASSERT_EQ(t->EncodeImage(3, kRepeatPicture), 1);
    ASSERT_EQ(t->EncodeImage(4, nullptr), 1);  // the source picture is still picture a
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    auto pictures = file.DecodeVideo(0);
    ASSERT_EQ(pictures.size(), 5u);
    const auto refA = ReferenceLuma(a, 160, 120, 160, 120);
    const auto refB = ReferenceLuma(b, 160, 120, 160, 120);
    const int expected[] = {0, 0, 1, 1, 0};  // a or b
    for (int i = 0; i < 5; ++i) {
        const auto& same = expected[i] == 0 ? refA : refB;
        const auto& other = expected[i] == 0 ? refB : refA;
        // Each picture must be close to its own reference and far from the other one. The first
        // check alone would not show that the two pictures can be told apart.
        EXPECT_GT(Psnr(Luma(pictures[i]), same), 30.0) << i;
        EXPECT_LT(Psnr(Luma(pictures[i]), other), 25.0) << i;
    }
}

TEST_F(VideoFeed, ScaledPicturesReachTheEncoderAtTheFileSize) {
    std::string path = OutputPath("a.avi");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MSMPEG4V3, AUDIO_CODEC_NONE, false);
    p.srcWidth = 321;  // odd row length: rows are padded to 4 bytes
    p.srcHeight = 240;
    // The same filter as in ReferenceLuma, so both sides scale alike and the codec's loss is the
    // main difference left.
    p.swsFlags = SWS_BICUBIC;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    std::vector<std::vector<uint8_t>> fed;
    for (int i = 0; i < 5; ++i) {
        fed.push_back(TestPicture(321, 240, i));
        ASSERT_EQ(t->EncodeImage(i, fed.back().data()), 1) << Reports();
    }
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    // Only the source size was changed above, so the file keeps the 160x120 that MakeParams sets.
    ASSERT_EQ(file.Streams()[0].width, 160);
    auto pictures = file.DecodeVideo(0);
    ASSERT_EQ(pictures.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_GT(Psnr(Luma(pictures[i]), ReferenceLuma(fed[i], 321, 240, 160, 120)), 28.0) << i;
}

// A picture of odd size is converted whole: its last column and row carry the picture's
// own colour, not black or what an earlier picture left there.
TEST_F(VideoFeed, OddPicturesAreConvertedToTheirLastColumnAndRow) {
    struct Case {
        const char* name;
        int codec;
        const char* file;
        int width, height;
    };
    // Width and height are odd together and one at a time, since the last column and the last row
    // can go wrong separately.
    const Case cases[] = {{"both_odd", VIDEO_CODEC_MPEG4, "both.avi", 175, 97},
                          {"odd_width", VIDEO_CODEC_MPEG4, "width.avi", 175, 96},
                          {"odd_height", VIDEO_CODEC_MPEG4, "height.mkv", 176, 97},
                          {"mpeg2", VIDEO_CODEC_MPEG2, "mpeg2.mpg", 175, 97}};
    // Solid pictures of changing colours (B, G, R).
    const uint8_t colours[][3] = {{40, 200, 240}, {230, 60, 30}, {90, 90, 200}, {250, 250, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(c.codec, AUDIO_CODEC_NONE, false);
        p.srcWidth = p.dstWidth = static_cast<uint32_t>(c.width);
        p.srcHeight = p.dstHeight = static_cast<uint32_t>(c.height);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        std::vector<std::vector<uint8_t>> fed;
        for (const auto& colour : colours) {
            // A row of 175 pixels takes 525 bytes in a stride of 528. The three spare bytes stay
            // zero, so a conversion that read past the last pixel would pick up black.
            std::vector<uint8_t> picture(static_cast<size_t>(Bgr24Stride(c.width)) * c.height);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    std::memcpy(&picture[static_cast<size_t>(y) * Bgr24Stride(c.width) + 3 * x], colour, 3);
            fed.push_back(picture);
            // The picture is already in the list, so its index is the size less one: 0 for the
            // first colour.
            ASSERT_EQ(t->EncodeImage(static_cast<int>(fed.size()) - 1, fed.back().data()), 1) << Reports();
        }
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        const auto pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), fed.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            const Picture& got = pictures[i];
            // The file must give the odd size back, not one rounded up to even.
            ASSERT_EQ(got.width, c.width);
            ASSERT_EQ(got.height, c.height);
            const std::vector<uint8_t> expected = ReferenceLuma(fed[i], c.width, c.height, c.width, c.height);
            const uint8_t* y = got.planes[0].data();
            // The largest error over the last column and the last row together; the corner is
            // visited by both loops.
            int worst = 0;
            for (int row = 0; row < c.height; ++row) {
                // The decoded plane is addressed by its row length, the reference by the bare
                // width, so the two offsets may differ for the same pixel.
                const size_t at = static_cast<size_t>(row) * got.linesize[0] + c.width - 1;
                worst = std::max(worst, std::abs(y[at] - expected[static_cast<size_t>(row) * c.width + c.width - 1]));
            }
            for (int x = 0; x < c.width; ++x) {
                const size_t at = static_cast<size_t>(c.height - 1) * got.linesize[0] + x;
                worst = std::max(worst, std::abs(y[at] - expected[static_cast<size_t>(c.height - 1) * c.width + x]));
            }
            // A few levels are allowed for what the codec loses on a solid picture.
            EXPECT_LE(worst, 4) << "picture " << i << ": luma of the last column and row";
            // The last chroma sample agrees with the first one.
            const int chromaWidth = (c.width + 1) / 2, chromaHeight = (c.height + 1) / 2;
            for (int plane = 1; plane <= 2; ++plane) {
                const uint8_t* chroma = got.planes[plane].data();
                const int first = chroma[0];
                const int last = chroma[static_cast<size_t>(chromaHeight - 1) * got.linesize[plane] + chromaWidth - 1];
                // In a solid picture the first and last samples should be the same, so no chroma
                // reference is needed.
                EXPECT_LE(std::abs(first - last), 4) << "picture " << i << ": plane " << plane;
            }
        }
    }
}

TEST_F(VideoFeed, OpenH264PacketsCarryTheFrameIndices) {
    for (const char* name : {"a.mp4", "a.avi"}) {
        SCOPED_TRACE(name);
        std::string path = OutputPath(name);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_NONE, false);
        // At 25 pictures a second this puts the second key frame at picture 25, which is checked
        // below.
        p.keyFrameSeconds = 1;
        p.videoQuality = 20;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        // With global headers (MP4) the parameter sets are extradata, otherwise in band.
        const int64_t extradata = t->GetBytesWritten();
        if (std::string(name).ends_with(".mp4")) {
            EXPECT_GT(extradata, 0);
        } else {
            EXPECT_EQ(extradata, 0);
        }
        // Held until after Close, when the decoded pictures are measured against them.
        std::vector<std::vector<uint8_t>> fed;
        for (int i = 0; i < 30; ++i) {
            fed.push_back(TestPicture(160, 120, i));
            ASSERT_EQ(t->EncodeImage(i, fed.back().data()), 1) << Reports();
            EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(i + 1));  // no delay
        }
        t->Close();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        auto packets = file.PacketsOf(0);
        ASSERT_EQ(packets.size(), 30u);
        // The counter is still readable after Close. It covers the packets plus the extradata that
        // Open had already counted.
        EXPECT_EQ(t->GetBytesWritten(), PacketBytes(file, 0) + extradata);
        EXPECT_TRUE(packets[0].flags & AV_PKT_FLAG_KEY);
        EXPECT_TRUE(packets[25].flags & AV_PKT_FLAG_KEY);
        // Shows that the flag is not simply set on all packets.
        EXPECT_FALSE(packets[1].flags & AV_PKT_FLAG_KEY);
        auto pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), 30u);
        // Takes pictures 0, 7, 14, 21 and 28, the last of them beyond the second key frame.
        for (int i = 0; i < 30; i += 7)
            EXPECT_GT(Psnr(Luma(pictures[i]), ReferenceLuma(fed[i], 160, 120, 160, 120)), 30.0) << i;
    }
}

TEST_F(VideoFeed, GifTakesPalettePlanesButNoBgrPictures) {
    std::string path = OutputPath("a.gif");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_GIF, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    auto picture = TestPicture(160, 120, 0);
    // The refused call does not use up index 0; the first good picture below is sent with it
    // again.
    EXPECT_EQ(t->EncodeImage(0, picture.data()), 0);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Narrow(reports[0]), "EncodeImage: the video codec takes pal8 pictures, not yuv420p (error=0)");

    // Indices in stripes, and a palette of four colours (0xAARRGGBB).
    std::vector<uint8_t> indices(160 * 120);
    // Four stripes of 40 pixels, shifted by one colour in the lower half: at x = 130, y = 70 the
    // index is (3 + 1) % 4 = 0, which is red.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) indices[y * 160 + x] = static_cast<uint8_t>((x / 40 + y / 60) % 4);
    // A pal8 palette has 256 entries. Those beyond the four in use stay opaque black.
    std::vector<uint32_t> palette(256, 0xff000000u);
    palette[0] = 0xffff0000u;
    palette[1] = 0xff00ff00u;
    palette[2] = 0xff0000ffu;
    palette[3] = 0xffffffffu;
    VideoPlanes planes{};
    planes.data[0] = indices.data();
    planes.linesize[0] = 160;
    // The indices alone are not enough: the palette travels as plane 1, and its absence is
    // reported by plane number.
    EXPECT_EQ(t->EncodePlanes(0, &planes), 0);  // no palette plane
    EXPECT_EQ(Narrow(ReportLog::Take().at(0)), "EncodePlanes: plane 1 is NULL (error=0)");
    planes.data[1] = reinterpret_cast<uint8_t*>(palette.data());
    planes.linesize[1] = 4;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << Reports();
    t->Close();

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    auto pictures = file.DecodeVideo(0, AV_PIX_FMT_RGB24);
    // The three pictures are identical and the first is enough for the colour check, so the number
    // that comes back is left open.
    ASSERT_GE(pictures.size(), 1u);
    const auto& rgb = pictures[0].planes[0];
    const int stride = pictures[0].linesize[0];
    // Three bytes per pixel, with the decoder's row length between rows.
    auto at = [&](int x, int y) { return &rgb[static_cast<size_t>(y) * stride + 3 * x]; };
    const uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // The steps reach four stripes in both halves, so the four palette entries are all seen. The
    // colours must match exactly, since GIF stores indices without loss.
    for (int y = 5; y < 120; y += 37)
        for (int x = 5; x < 160; x += 23) {
            const uint8_t* px = at(x, y);
            const uint8_t* want = expected[indices[y * 160 + x]];
            EXPECT_EQ(px[0], want[0]) << x << "," << y;
            EXPECT_EQ(px[1], want[1]) << x << "," << y;
            EXPECT_EQ(px[2], want[2]) << x << "," << y;
        }
}

// A YUV420P picture with values that move with `frame`.
void FillPlanes(uint8_t* const data[3], const int lines[3], int frame) {
    // Luma stays within 16 to 215: the last pixel of frame 9 is 16 + (159 + 119 + 36) % 200 = 130.
    // Writing through the row lengths leaves padding untouched, and the planes must have room for
    // 160x120.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) data[0][y * lines[0] + x] = static_cast<uint8_t>(16 + (x + y + frame * 4) % 200);
    // Chroma has half the size both ways and values from 64 to 191; one plane varies along x, the
    // other along y.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            data[1][y * lines[1] + x] = static_cast<uint8_t>(64 + (x + frame) % 128);
            data[2][y * lines[2] + x] = static_cast<uint8_t>(64 + (y + frame) % 128);
        }
}

// Drops the row padding, so the result can be compared byte by byte with Luma of a decoded
// picture. Call it while the planes are still allocated.
std::vector<uint8_t> PackedLuma(uint8_t* const data[3], const int lines[3]) {
    std::vector<uint8_t> y(160 * 120);
    for (int r = 0; r < 120; ++r) std::memcpy(&y[r * 160], data[0] + r * lines[0], 160);
    return y;
}

TEST_F(VideoFeed, PlanesAndFramesOfTheHost) {
    struct Case {
        const char* file;
        bool frames;  // EncodeAVFrame on AllocFrame frames, else EncodePlanes
    };
    // Matroska and MP4 both take the frames, so the time stamps are checked against two
    // containers.
    for (Case c : {Case{"planes.mkv", false}, Case{"frames.mkv", true}, Case{"frames.mp4", true}}) {
        SCOPED_TRACE(c.file);
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_NONE, false);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        std::vector<std::vector<uint8_t>> fed;
        for (int i = 0; i < 10; ++i) {
            if (c.frames) {
                AVFrame* f = t->AllocFrame(160, 120);
                ASSERT_NE(f, nullptr);
                FillPlanes(f->data, f->linesize, i);
                // Copied before the frame is freed below; the decoded picture is measured against
                // this copy.
                fed.push_back(PackedLuma(f->data, f->linesize));
                ASSERT_EQ(t->EncodeAVFrame(i, f), 1) << Reports();
                t->FreeFrame(f);  // the encoder keeps its own copy
            } else {
                uint8_t* data[4] = {nullptr};
                int lines[4] = {0};
                // With an alignment of 32 the chroma rows are 96 bytes long for 80 samples, so an
                // encoder path that ignored the row lengths would give a skewed picture.
                av_image_alloc(data, lines, 160, 120, AV_PIX_FMT_YUV420P, 32);
                FillPlanes(data, lines, i);
                fed.push_back(PackedLuma(data, lines));
                VideoPlanes planes{};
                // The record takes pointers, not pixels; the buffer has to stay allocated until
                // EncodePlanes returns.
                for (int k = 0; k < 3; ++k) {
                    planes.data[k] = data[k];
                    planes.linesize[k] = lines[k];
                }
                ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << Reports();
                // Freed right after the call although decoding comes much later, so the pictures
                // match at the end only if the instance kept none of these pointers for later use.
                av_freep(&data[0]);
            }
        }
        t->Close();
        EXPECT_EQ(t->GetVideoFrameCount(), 10u);
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        auto packets = file.PacketsOf(0);
        ASSERT_EQ(packets.size(), 10u);
        // One frame in the file's ticks. The comparison is relative to the first packet, so a
        // container that shifts the start does not matter.
        const int64_t frame = av_rescale_q(1, AVRational{1, 25}, file.Streams()[0].timeBase);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(packets[i].pts - packets[0].pts, i * frame) << i;
        auto pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), 10u);
        // The reference is the very luma that was fed, with no colour conversion in between.
        for (int i = 0; i < 10; ++i) EXPECT_GT(Psnr(Luma(pictures[i]), fed[i]), 32.0) << i;
    }
}

TEST_F(VideoFeed, EncodeAVFrameRefusesAFrameOfAnotherSize) {
    std::string path = OutputPath("a.avi");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    AVFrame* f = t->AllocFrame(80, 60);
    // The size is judged by these fields of the frame, and the report quotes them.
    f->width = 80;
    f->height = 60;
    EXPECT_EQ(t->EncodeAVFrame(0, f), 0);
    // One report names both sizes and formats, so a host can see from it which side to change.
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Narrow(reports[0]), "EncodeAVFrame: the frame is 80x60 yuv420p, the encoder takes 160x120 yuv420p (error=-22)");
    t->FreeFrame(f);
}

// Packets of libx264 (no B-frames, in-band parameter sets), as a host that encodes
// itself would hand them over.
struct HostPacket {
    // An own copy of the bytes, because the encoder's packet is released right after it is read.
    std::vector<uint8_t> data;
    // Counted in frames of 1/25 s, so it doubles as the frame index that WritePacket takes.
    int64_t pts;
    bool key;
};

// Encodes `count` moving pictures and collects what comes out, including what the encoder still
// holds at the end. The result is empty when libx264 is absent or will not open, so callers check
// the size before they use it.
std::vector<HostPacket> X264Packets(int count) {
    std::vector<HostPacket> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 160;
    c->height = 120;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    c->gop_size = 10;
    // Without B-frames the packets leave in display order, which a host needs here because
    // WritePacket takes one index for each packet.
    c->max_b_frames = 0;
    c->thread_count = 1;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    // Together with the group size of 10, this places key frames at 0, 10 and 20 of 30 pictures,
    // whatever the content. Such options must be set before avcodec_open2.
    av_opt_set(c->priv_data, "x264-params", "scenecut=0:keyint-min=10", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->width = 160;
    f->height = 120;
    f->format = AV_PIX_FMT_YUV420P;
    // The buffer is sized from the width, height and format set just above, so it comes after
    // them.
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    // Takes packets until the encoder wants more input or has ended. Both show as a nonzero
    // result, so the same lambda serves the loop and the final flush.
    auto drain = [&]() {
        while (avcodec_receive_packet(c, pkt) == 0) {
            out.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts,
                           (pkt->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the last picture's buffer. Without this call,
        // the next fill could change a picture that is yet to be encoded.
        av_frame_make_writable(f);
        FillPlanes(f->data, f->linesize, i);
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    // A null frame tells the encoder that the input is over, so that it releases what it still
    // holds.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

TEST_F(VideoFeed, CopyModeKeepsKeyFlagsAndTimeStamps) {
    auto host = X264Packets(30);
    // Stops the test here when no encoder is available, before packets are indexed.
    ASSERT_EQ(host.size(), 30u);
    struct Case {
        const char* file;
        const char* tag;
    };
    for (Case c : {Case{"copy.mov", "avc1"}, Case{"copy.avi", "H264"}}) {
        SCOPED_TRACE(c.file);
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_COPY, AUDIO_CODEC_NONE, false);
        // The two containers take different tags for the same H.264 data.
        p.codecTag = FourCC(c.tag);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        int64_t bytes = 0;
        for (const auto& pk : host) {
            ASSERT_EQ(t->WritePacket(static_cast<int>(pk.pts), pk.data.data(), static_cast<int>(pk.data.size()),
                                     pk.key ? 1 : 0),
                      1)
                << Reports();
            bytes += static_cast<int64_t>(pk.data.size());
            // Compared after every packet: the counter grows by exactly the payload handed over,
            // at once and with no extradata added.
            EXPECT_EQ(t->GetBytesWritten(), bytes);
        }
        // Already complete before Close, since no encoder holds anything back in copy mode.
        EXPECT_EQ(t->GetVideoFrameCount(), 30u);
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        ASSERT_EQ(file.Streams().size(), 1u);
        EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_H264);
        auto packets = file.PacketsOf(0);
        ASSERT_EQ(packets.size(), host.size());
        const AVRational tb = file.Streams()[0].timeBase;
        // AVI keeps decoding stamps only; with no reordering they are the same.
        auto stamp = [](const testsupport::PacketInfo& pk) { return pk.pts != AV_NOPTS_VALUE ? pk.pts : pk.dts; };
        for (size_t i = 0; i < host.size(); ++i) {
            // The host's index is turned into the file's ticks and compared relative to the first
            // packet, because the two time bases may differ.
            EXPECT_EQ(stamp(packets[i]) - stamp(packets[0]), av_rescale_q(host[i].pts, AVRational{1, 25}, tb)) << i;
            EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, host[i].key) << i;
        }
        // Shows that the packets are still decodable and not merely present in the right number.
        EXPECT_EQ(file.DecodeVideo(0).size(), host.size());
    }
}

// EncodeAVFrame feeds the media library's encoders only: a file with an encoder of its
// own or none at all refuses every frame with the reason, and the file goes on with
// the calls that belong to it.
TEST_F(VideoFeed, EncodeAVFrameSaysWhyAFileTakesNoFrames) {
    const auto host = X264Packets(3);
    ASSERT_EQ(host.size(), 3u);
    struct Case {
        const char* file;
        int codec;
        const char* report;
    } cases[] = {
        {"copy.avi", VIDEO_CODEC_COPY,
         "EncodeAVFrame: a copy-mode file takes no frames, only the host's packets (WritePacket) (error=0)"},
        {"openh264.mp4", VIDEO_CODEC_H264_OPENH264,
         "EncodeAVFrame: the OpenH264 encoder takes no frames of the media library; it encodes the pictures of "
         "EncodeImage and EncodePlanes (error=0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(c.codec, AUDIO_CODEC_NONE, false);
        // The tag describes the host's packets, so the case with an encoder leaves it at zero.
        p.codecTag = c.codec == VIDEO_CODEC_COPY ? FourCC("H264") : 0;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        AVFrame* f = t->AllocFrame(160, 120);
        // Each refused call has its report, as every other failed feeding call has.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t->EncodeAVFrame(i, f), 0);
            // Taking the reports empties the log, so each pass sees the report of its own call.
            const auto reports = ReportLog::Take();
            ASSERT_EQ(reports.size(), 1u) << "call " << i;
            EXPECT_EQ(Narrow(reports[0]), c.report);
        }
        EXPECT_EQ(t->EncodeAVFrame(3, nullptr), 0);  // without a frame too
        EXPECT_EQ(ReportLog::Take().size(), 1u);
        t->FreeFrame(f);
        // Four refusals have left the frame counter alone.
        EXPECT_EQ(t->GetVideoFrameCount(), 0u);
        // Indices start again at 0: the refused calls with 0 to 3 have not moved the file's time
        // line, or these would run backwards.
        for (int i = 0; i < 3; ++i) {
            if (c.codec == VIDEO_CODEC_COPY) {
                ASSERT_EQ(t->WritePacket(i, host[i].data.data(), static_cast<int>(host[i].data.size()), host[i].key),
                          1);
            } else {
                auto picture = TestPicture(160, 120, i);
                ASSERT_EQ(t->EncodeImage(i, picture.data()), 1);
            }
        }
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        // Just the three pictures fed afterwards are in the file.
        EXPECT_EQ(file.DecodeVideo(0).size(), 3u);
    }
}

TEST_F(VideoFeed, AFailedMuxerWriteIsReportedAndStillCounted) {
    std::string path = OutputPath("a.avi");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_COPY, AUDIO_CODEC_NONE, false);
    p.codecTag = FourCC("H264");
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    // The test does not decode the file, so these bytes need not form a whole picture.
    const uint8_t bytes[16] = {0, 0, 0, 1, 0x65};
    EXPECT_EQ(t->WritePacket(5, bytes, 16, 1), 1);
    EXPECT_EQ(t->WritePacket(3, bytes, 16, 0), 0);  // time going backwards: the muxer refuses
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    // Searching from position 0 and getting 0 tests for a prefix; the rest of the text is left
    // open.
    EXPECT_EQ(Narrow(reports[0]).rfind("Error while writing video frame (error=-22)", 0), 0u) << Narrow(reports[0]);
    // Both packets count, the refused one too, and so do their bytes: 2 * 16 = 32.
    EXPECT_EQ(t->GetVideoFrameCount(), 2u);
    EXPECT_EQ(t->GetBytesWritten(), 32);
    EXPECT_EQ(t->WritePacket(6, bytes, 16, 0), 1);  // the file goes on
}

TEST_F(VideoFeed, VideoCallsInTheWrongStateReturnZero) {
    uint8_t bytes[8] = {};
    VideoPlanes planes{};
    // Tries the feeding calls with and without data and expects 0 from each of them. It runs in
    // four states: before a file, in an audio-only file, after a failed Open and after Close.
    auto allRefused = [&](const char* when) {
        SCOPED_TRACE(when);
        // Frames can be asked for in these states too, so that a refusal is tested with a frame as
        // well as with null.
        AVFrame* f = t->AllocFrame(160, 120);
        EXPECT_EQ(t->EncodeImage(0, nullptr), 0);
        EXPECT_EQ(t->EncodeImage(0, kRepeatPicture), 0);
        EXPECT_EQ(t->EncodePlanes(0, &planes), 0);
        EXPECT_EQ(t->EncodePlanes(0, nullptr), 0);
        EXPECT_EQ(t->EncodeAVFrame(0, f), 0);
        EXPECT_EQ(t->EncodeAVFrame(0, nullptr), 0);
        EXPECT_EQ(t->WritePacket(0, bytes, 8, 1), 0);
        t->FreeFrame(f);
    };
    allRefused("before any file");

    std::string path = OutputPath("a.m4a");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, AUDIO_CODEC_AAC, true);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    allRefused("audio-only file");
    t->Close();

    // A failed Open leaves its streams for Close, but nothing may be fed.
    path = OutputPath("b.mp4");
    p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true);
    // The tag does not fit an MPEG-4 stream in MP4, which is what makes this Open fail.
    p.codecTag = FourCC("H264");
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
    allRefused("failed Open");
    t->Close();
    allRefused("after Close");
    // Drops the reports gathered so far; otherwise the `at(0)` below would find one of those
    // first.
    ReportLog::Clear();

    // Copy mode takes packets only; an encoder takes no packets.
    path = OutputPath("c.avi");
    p = MakeParams(VIDEO_CODEC_COPY, AUDIO_CODEC_NONE, false);
    p.codecTag = FourCC("H264");
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    // Used with this file and the next one, and freed at the end; it does not belong to a single
    // recording.
    AVFrame* f = t->AllocFrame(160, 120);
    EXPECT_EQ(t->EncodeImage(0, nullptr), 0);
    EXPECT_EQ(t->EncodeAVFrame(0, f), 0);
    EXPECT_EQ(t->WritePacket(0, nullptr, 8, 1), 0);  // no bytes behind a positive size
    EXPECT_EQ(t->WritePacket(0, bytes, -1, 1), 0);
    // The first report is from EncodeAVFrame, although EncodeImage was refused before it: that
    // refusal returns 0 without a report.
    EXPECT_EQ(Narrow(ReportLog::Take().at(0)),
              "EncodeAVFrame: a copy-mode file takes no frames, only the host's packets (WritePacket) (error=0)");
    t->Close();

    path = OutputPath("d.avi");
    p = MakeParams(VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    EXPECT_EQ(t->WritePacket(0, bytes, 8, 1), 0);
    EXPECT_EQ(t->EncodeAVFrame(0, f), 0);  // frames go to the media library's encoders only
    EXPECT_EQ(t->EncodePlanes(0, nullptr), 0);
    EXPECT_EQ(t->EncodePlanes(0, &planes), 0);  // no planes behind the record
    const auto reports = ReportLog::Take();
    // Four refused calls leave two reports. WritePacket on a file with an encoder and EncodePlanes
    // without a record return 0 silently.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Narrow(reports[0]).rfind("EncodeAVFrame: the OpenH264 encoder takes no frames", 0), 0u);
    EXPECT_EQ(Narrow(reports[1]), "EncodePlanes: plane 0 is NULL (error=0)");
    t->Close();
    t->FreeFrame(f);
    // None of the refused calls has counted as a frame.
    EXPECT_EQ(t->GetVideoFrameCount(), 0u);
}

// Frames of EncodeAVFrame are stamped in the stream's time base, and so are the packets
// that an encoder with delay still holds at Close: the drain does not rescale them again.
TEST_F(VideoFeed, FramesHeldByAnEncoderWithDelayKeepTheirStampsAtClose) {
    std::string path = OutputPath("frames.mkv");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG2, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    for (int i = 0; i < 12; ++i) {
        AVFrame* f = t->AllocFrame(160, 120);
        ASSERT_NE(f, nullptr);
        FillPlanes(f->data, f->linesize, i);
        ASSERT_EQ(t->EncodeAVFrame(i, f), 1) << Reports();
        t->FreeFrame(f);
    }
    // Makes sure there is something left for Close to drain; otherwise the test would say nothing
    // about the stamps of held packets.
    EXPECT_LT(t->GetVideoFrameCount(), 12u) << "the encoder holds frames back";
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    EXPECT_EQ(t->GetVideoFrameCount(), 12u);

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    std::vector<int64_t> pts;
    // Reordered pictures make these come out of display order, hence the sort before the gaps are
    // measured.
    for (const auto& packet : file.PacketsOf(0)) pts.push_back(packet.pts);
    ASSERT_EQ(pts.size(), 12u);
    std::sort(pts.begin(), pts.end());
    // Matroska normally counts in milliseconds, so a frame is 40 ticks. Packets rescaled a second
    // time in the drain would break the even spacing.
    const int64_t frame = av_rescale_q(1, AVRational{1, 25}, file.Streams()[0].timeBase);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], frame) << i;
}

}  // namespace
