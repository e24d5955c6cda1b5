#include "support/ContainerPairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;

namespace testsupport {

namespace {

constexpr AVCodecID MPEG4 = AV_CODEC_ID_MPEG4, H264 = AV_CODEC_ID_H264, HEVC = AV_CODEC_ID_HEVC,
                    MSMPEG4V2 = AV_CODEC_ID_MSMPEG4V2, MSMPEG4V3 = AV_CODEC_ID_MSMPEG4V3,
                    MPEG2 = AV_CODEC_ID_MPEG2VIDEO, MPEG1 = AV_CODEC_ID_MPEG1VIDEO, WMV2 = AV_CODEC_ID_WMV2,
                    FLV1 = AV_CODEC_ID_FLV1, GIF = AV_CODEC_ID_GIF, AAC = AV_CODEC_ID_AAC, MP3 = AV_CODEC_ID_MP3,
                    WMAV2 = AV_CODEC_ID_WMAV2, MP2 = AV_CODEC_ID_MP2, FLAC = AV_CODEC_ID_FLAC;

// ASF and AVI name every codec of the host by a FourCC but HEVC and GIF.
const std::vector<AVCodecID> kFourCCVideo = {MPEG4, H264, MSMPEG4V2, MSMPEG4V3, MPEG2, MPEG1, WMV2, FLV1};
const std::vector<AVCodecID> kAllVideo = {MPEG4, H264, HEVC, MSMPEG4V2, MSMPEG4V3, MPEG2, MPEG1, WMV2, FLV1, GIF};
const std::vector<AVCodecID> kAllAudio = {AAC, MP3, WMAV2, MP2, FLAC};

std::vector<AVCodecID> Join(std::vector<AVCodecID> a, const std::vector<AVCodecID>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Raw video streams: readers tell MPEG video, H.264 and HEVC by their start codes, and
// GIF by the header each of its pictures carries.
const std::vector<AVCodecID> kRawVideoPlays = {MPEG4, H264, HEVC, MPEG2, MPEG1, GIF};
const std::vector<AVCodecID> kRawVideoRefused = Join({MSMPEG4V2, MSMPEG4V3, WMV2, FLV1}, kAllAudio);

const std::vector<PairContainer> kContainers = {
    {"mp4", "mp4", {MPEG4, H264, HEVC, MPEG2, MPEG1, AAC, MP3, MP2}, {MSMPEG4V2, MSMPEG4V3, WMV2, FLV1, GIF, WMAV2}},
    // Matroska keeps the Microsoft and FLV codecs as VFW and ACM tracks; GIF it writes
    // as a QuickTime track whose pictures read back as one.
    {"mkv",
     "matroska",
     {MPEG4, H264, HEVC, MSMPEG4V2, MSMPEG4V3, MPEG2, MPEG1, WMV2, FLV1, AAC, MP3, WMAV2, MP2, FLAC},
     {GIF}},
    // AVI: HEVC gets FourCC 0 and GIF comes back as raw video.
    // AVI's FLAC tag is the media library's own: other players find no audio.
    {"avi", "avi", Join(kFourCCVideo, {AAC, MP3, WMAV2, MP2}), {HEVC, GIF, FLAC}},
    // ASF as AVI; it times FLAC's frames out of order.
    {"wmv", "asf", Join(kFourCCVideo, {AAC, MP3, WMAV2, MP2}), {HEVC, GIF, FLAC}},
    {"asf", "asf", Join(kFourCCVideo, {AAC, MP3, WMAV2, MP2}), {HEVC, GIF, FLAC}},
    {"wma", "asf", Join(kFourCCVideo, {AAC, MP3, WMAV2, MP2}), {HEVC, GIF, FLAC}},
    // FLV: MPEG-4 part 2 has an FLV codec number but the muxer refuses it at the header.
    {"flv", "flv", {H264, FLV1, AAC, MP3}, {HEVC, MSMPEG4V2, MSMPEG4V3, MPEG2, MPEG1, WMV2, GIF, WMAV2, MP2, FLAC}},
    // Program stream: the other video codecs come back without a codec (FLV1 even as
    // MP3 audio); AAC, WMA and FLAC have no stream id.
    {"mpg",
     "mpeg",
     {MPEG4, H264, HEVC, MPEG2, MPEG1, MP3, MP2},
     {MSMPEG4V2, MSMPEG4V3, WMV2, FLV1, GIF, AAC, WMAV2, FLAC}},
    // Transport stream: the rest would be private data streams.
    {"ts", "mpegts", {MPEG4, H264, HEVC, MPEG2, MPEG1, AAC, MP3, MP2}, {MSMPEG4V2, MSMPEG4V3, WMV2, FLV1, GIF, WMAV2, FLAC}},
    {"gif", "gif", {GIF}, {}},
    // QuickTime gives the Microsoft and FLV codecs their AVI FourCCs, which readers take
    // back; WMA comes back as a stream that decodes to nothing.
    {"mov", "mov", {MPEG4, H264, HEVC, MSMPEG4V2, MSMPEG4V3, MPEG2, MPEG1, WMV2, FLV1, GIF, AAC, MP3, MP2}, {WMAV2}},
    {"m4a",
     "ipod",
     {MPEG4, H264, AAC},
     {HEVC, MSMPEG4V2, MSMPEG4V3, MPEG2, MPEG1, WMV2, FLV1, GIF, MP3, WMAV2, MP2, FLAC}},
    // NUT names every codec; WMA it keeps without the block alignment its decoder needs.
    {"nut", "nut", Join(kAllVideo, {AAC, MP3, MP2, FLAC}), {WMAV2}},
    // The audio-only containers take no video; the MP3 muxer says no to other audio.
    {"mp3", "mp3", {MP3}, Join(kAllVideo, {AAC, WMAV2, MP2, FLAC})},
    // Raw MPEG audio: only MPEG audio is found again.
    {"mp2", "mp2", {MP2, MP3}, Join(kAllVideo, {AAC, WMAV2, FLAC})},
    {"flac", "flac", {FLAC}, kAllVideo},
    {"aac", "adts", {AAC}, kAllVideo},
    {"m1v", "mpeg1video", kRawVideoPlays, kRawVideoRefused},
    {"m2v", "mpeg2video", kRawVideoPlays, kRawVideoRefused},
    {"mjpeg", "mjpeg", kRawVideoPlays, kRawVideoRefused},
};

bool Contains(const std::vector<AVCodecID>& codecs, AVCodecID codec) {
    return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
}

std::string TakeReports() {
    std::string all;
    for (const auto& line : ReportLog::Take()) all += Narrow(line) + "\n";
    return all;
}

// Checks a failed Open of the pair; true when the pair plays and Open succeeded.
bool CheckOpen(int opened, const PairContainer& container, AVCodecID codec, const char* kind,
               const std::string& path) {
    switch (ExpectedOutcome(container, codec)) {
    case PairOutcome::Plays:
        EXPECT_EQ(opened, 1) << TakeReports();
        return opened == 1;
    case PairOutcome::Refused:
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(TakeReports(), std::string("The ") + container.muxer + " container cannot carry " +
                                     avcodec_get_name(codec) + " " + kind +
                                     ": a reader would not find it in the file (error=0)\n");
        EXPECT_FALSE(std::filesystem::exists(path)) << "a refused pair creates no file";
        return false;
    case PairOutcome::HeaderFails: {
        EXPECT_EQ(opened, 0);
        const std::string reports = TakeReports();
        EXPECT_EQ(reports.rfind("failed to avformat_write_header (error=", 0), 0u) << reports;
        EXPECT_FALSE(std::filesystem::exists(path)) << "a failed Open takes back the file it created";
        return false;
    }
    }
    return false;
}

// The first stream of `type` in the file, or -1.
int StreamOf(const MediaFile& file, AVMediaType type) {
    for (const StreamInfo& s : file.Streams())
        if (s.type == type) return s.index;
    return -1;
}

// The luma of a BGR24 picture as libswscale computes it (BT.601 studio range).
std::vector<uint8_t> ReferenceLuma(const std::vector<uint8_t>& bgr, int width, int height) {
    uint8_t* data[4] = {nullptr};
    int lines[4] = {0};
    av_image_alloc(data, lines, width, height, AV_PIX_FMT_YUV420P, 1);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {bgr.data(), nullptr, nullptr, nullptr};
    int srcLines[4] = {Bgr24Stride(width), 0, 0, 0};
    sws_scale(sws, src, srcLines, 0, height, data, lines);
    sws_freeContext(sws);
    std::vector<uint8_t> y(data[0], data[0] + static_cast<size_t>(width) * height);
    av_freep(&data[0]);
    return y;
}

// Grey level of pixel (x, y) of GIF picture `frame`: a moving pattern over all 256 entries.
uint8_t GreyLevel(int x, int y, int frame) { return static_cast<uint8_t>((x * 3 + y * 5 + frame * 16) & 0xFF); }

// Zero crossings per second of one channel of interleaved stereo, over `count` sample
// frames from `first`.
double CrossingsPerSecond(const std::vector<float>& stereo, int channel, size_t first, size_t count, int rate) {
    int crossings = 0;
    for (size_t i = first + 1; i < first + count; ++i)
        if ((stereo[2 * (i - 1) + channel] < 0) != (stereo[2 * i + channel] < 0)) ++crossings;
    return crossings * static_cast<double>(rate) / static_cast<double>(count);
}

double Rms(const std::vector<float>& stereo, int channel, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) sum += stereo[2 * i + channel] * stereo[2 * i + channel];
    return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace

const std::vector<PairContainer>& PairContainers() { return kContainers; }

PairOutcome ExpectedOutcome(const PairContainer& container, AVCodecID codec) {
    if (Contains(container.plays, codec)) return PairOutcome::Plays;
    if (Contains(container.refused, codec)) return PairOutcome::Refused;
    return PairOutcome::HeaderFails;
}

std::string PairName(const PairContainer& container, AVCodecID codec) {
    return std::string(container.extension) + "_" + avcodec_get_name(codec);
}

void CheckVideoPair(ITovimar* t, const PairContainer& container, AVCodecID codec, const TovimarOpenParams& params,
                    const std::string& path, int frames) {
    ReportLog::Clear();
    const bool plays = CheckOpen(t->Open(ReportLog::Callback, path.c_str(), &params), container, codec, "video", path);
    if (!plays) {
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << TakeReports();
        return;
    }
    const int width = static_cast<int>(params.dstWidth), height = static_cast<int>(params.dstHeight);
    const bool gif = codec == AV_CODEC_ID_GIF;
    std::vector<std::vector<uint8_t>> fed;
    for (int i = 0; i < frames; ++i) {
        if (gif) {
            std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) indices[static_cast<size_t>(y) * width + x] = GreyLevel(x, y, i);
            std::vector<uint32_t> palette(256);
            for (uint32_t k = 0; k < 256; ++k) palette[k] = 0xFF000000u | k << 16 | k << 8 | k;
            VideoPlanes planes{};
            planes.data[0] = indices.data();
            planes.linesize[0] = width;
            planes.data[1] = reinterpret_cast<uint8_t*>(palette.data());
            planes.linesize[1] = 4;
            ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << "picture " << i << "\n" << TakeReports();
            fed.push_back(std::move(indices));
        } else {
            fed.push_back(TestPicture(width, height, i));
            ASSERT_EQ(t->EncodeImage(i, fed.back().data()), 1) << "picture " << i << "\n" << TakeReports();
        }
    }
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << TakeReports();
    EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(frames));

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const int stream = StreamOf(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(stream, 0) << "no video stream in a " << file.FormatName() << " file";
    const StreamInfo& info = file.Streams()[static_cast<size_t>(stream)];
    EXPECT_EQ(info.codecId, codec) << avcodec_get_name(info.codecId);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    const std::vector<Picture> pictures = file.DecodeVideo(stream, gif ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& plane = pictures[static_cast<size_t>(i)].planes[0];
        const std::vector<uint8_t>& picture = fed[static_cast<size_t>(i)];
        if (gif) {
            // Palette pictures come back exactly: each index as its grey.
            std::vector<uint8_t> expected;
            for (uint8_t level : picture) expected.insert(expected.end(), 3, level);
            EXPECT_TRUE(plane == expected) << "picture " << i;
        } else {
            const std::vector<uint8_t> luma(
                plane.begin(), plane.begin() + std::min(plane.size(), static_cast<size_t>(width) * height));
            EXPECT_GT(Psnr(luma, ReferenceLuma(picture, width, height)), 30.0) << "picture " << i;
        }
    }
}

void CheckAudioPair(ITovimar* t, const PairContainer& container, AVCodecID codec, const TovimarOpenParams& params,
                    const std::string& path) {
    ReportLog::Clear();
    const bool plays = CheckOpen(t->Open(ReportLog::Callback, path.c_str(), &params), container, codec, "audio", path);
    if (!plays) {
        t->Close();
        EXPECT_EQ(ReportLog::Count(), 0u) << TakeReports();
        return;
    }
    constexpr int kRate = 44100;
    const std::vector<int16_t> pcm = StereoTone(kRate, kRate, 440, 880);
    constexpr int kBlock = 17640;  // 100 ms
    for (size_t offset = 0; offset < pcm.size() * sizeof(int16_t); offset += kBlock)
        ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()) + offset, kBlock), 1) << TakeReports();
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << TakeReports();

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const int stream = StreamOf(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(stream, 0) << "no audio stream in a " << file.FormatName() << " file";
    const AVCodecID found = file.Streams()[static_cast<size_t>(stream)].codecId;
    // MP4 and the transport stream name MPEG audio of layers 2 and 3 alike.
    const bool mpegAudio = (codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP3) &&
                           (found == AV_CODEC_ID_MP2 || found == AV_CODEC_ID_MP3);
    EXPECT_TRUE(found == codec || mpegAudio) << avcodec_get_name(found);
    int channels = 0, rate = 0;
    const std::vector<float> samples = file.DecodeAudio(stream, &channels, &rate);
    ASSERT_EQ(channels, 2);
    EXPECT_EQ(rate, kRate);
    const size_t frames = samples.size() / 2;
    // Encoder delay and the last frame's padding, but nothing lost.
    EXPECT_GE(frames, static_cast<size_t>(kRate - 2048));
    EXPECT_LE(frames, static_cast<size_t>(kRate + 4096));
    if (frames < static_cast<size_t>(kRate - 2048)) return;
    // The middle half second: both tones at their level (0.5 of full scale).
    const size_t first = kRate / 4, count = kRate / 2;
    EXPECT_NEAR(Rms(samples, 0, first, count), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(Rms(samples, 1, first, count), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(CrossingsPerSecond(samples, 0, first, count, kRate), 880.0, 20.0);
    EXPECT_NEAR(CrossingsPerSecond(samples, 1, first, count, kRate), 1760.0, 40.0);
}

void CheckAudioOnlyContainersRefuseVideo(TovimarInterface::ITovimar* t, AVCodecID codec,
                                         const TovimarInterface::TovimarOpenParams& params) {
    struct Case {
        const char* file;
        int audio;
        const char* muxer;
    };
    const Case cases[] = {{"a.flac", TovimarInterface::AUDIO_CODEC_FLAC, "flac"},
                          {"a.mp3", TovimarInterface::AUDIO_CODEC_MP3, "mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TovimarInterface::TovimarOpenParams p = params;
        p.audioEnabled = 1;
        p.audioCodecId = c.audio;
        const std::string path = OutputPath(c.file);
        ReportLog::Clear();
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
        EXPECT_EQ(TakeReports(), std::string("The ") + c.muxer + " container cannot carry " + avcodec_get_name(codec) +
                                     " video: a reader would not find it in the file (error=0)\n");
        t->Close();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace testsupport
