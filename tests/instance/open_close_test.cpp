// Opening and closing output files: streams, encoders, reports, and clean release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "instance/CCodecRegistry.h"
#include "support/InstanceTest.h"
#include "support/MediaFile.h"
#include "support/RawVideo.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::FourCC;
using testsupport::MakeParams;
using testsupport::MediaFile;
using testsupport::Narrow;
using testsupport::OutputPath;
using testsupport::ReportLog;

namespace {

class OpenClose : public testsupport::InstanceTest {};

struct ContainerCase {
    const char* name;
    const char* file;
    int videoCodec;  // VideoCodecID, -1 for none
    int audioCodec;  // AudioCodecID, used when audio is true
    bool audio;
    AVCodecID video;  // expected in the file
    AVCodecID sound;
    bool emptyHasStreams;  // the container shows its streams without any packet
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class OpenCloseTable : public OpenClose, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(OpenCloseTable, CloseRightAfterOpenWritesAValidFile) {
    const ContainerCase& c = GetParam();
    std::string path = OutputPath(c.file);
    TovimarOpenParams p = MakeParams(c.videoCodec, c.audioCodec, c.audio);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    EXPECT_EQ(t->GetVideoFrameCount(), 0u);
    EXPECT_EQ(t->GetAudioMs(), 0u);
    const int64_t bytesAfterOpen = t->GetBytesWritten();
    t->Close();
    if (c.videoCodec == VIDEO_CODEC_GIF) {
        // A GIF without a single picture is no image: its muxer refuses the trailer,
        // and the host hears that the file is not a recording.
        EXPECT_EQ(Reports(), "Failed to av_write_trailer (error=-22)\n");
    } else {
        EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    // Several muxers record a stream only once it holds a packet (mp4, flv, mpg, gif)
    // or write no readable empty file (mkv); the rest must show the streams already.
    if (!c.emptyHasStreams) return;

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    std::vector<AVCodecID> expected;
    if (c.videoCodec != VIDEO_CODEC_NONE) expected.push_back(c.video);
    if (c.audio) expected.push_back(c.sound);
    ASSERT_EQ(file.Streams().size(), expected.size());
    int64_t extradata = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& s = file.Streams()[i];
        EXPECT_EQ(s.codecId, expected[i]) << "stream " << i;
        extradata += static_cast<int64_t>(s.extradata.size());
        if (i == 0 && c.videoCodec != VIDEO_CODEC_NONE) {
            EXPECT_EQ(s.type, AVMEDIA_TYPE_VIDEO);
            EXPECT_EQ(s.width, 160);
            EXPECT_EQ(s.height, 120);
        } else {
            EXPECT_EQ(s.type, AVMEDIA_TYPE_AUDIO);
            EXPECT_EQ(s.sampleRate, 44100);
            EXPECT_EQ(s.channels, 2);
        }
    }
    // ASF keeps both codecs' extradata as it is.
    if (std::string(c.file).ends_with(".wmv")) {
        EXPECT_GT(extradata, 0);
        EXPECT_EQ(bytesAfterOpen, extradata);
    }
}

const ContainerCase kContainers[] = {
    {"mpeg4_aac_mp4", "a.mp4", VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, false},
    {"msmpeg4v2_avi", "a.avi", VIDEO_CODEC_MSMPEG4V2, AUDIO_CODEC_NONE, false, AV_CODEC_ID_MSMPEG4V2,
     AV_CODEC_ID_NONE, true},
    {"msmpeg4v3_mp3_avi", "a.avi", VIDEO_CODEC_MSMPEG4V3, AUDIO_CODEC_MP3, true, AV_CODEC_ID_MSMPEG4V3,
     AV_CODEC_ID_MP3, true},
    {"mpeg2_mp2_mpg", "a.mpg", VIDEO_CODEC_MPEG2, AUDIO_CODEC_MP2, true, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, false},
    {"mpeg1_mpg", "a.mpg", VIDEO_CODEC_MPEG1, AUDIO_CODEC_NONE, false, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_NONE, false},
    {"wmv2_wmav2_wmv", "a.wmv", VIDEO_CODEC_WMV2, AUDIO_CODEC_WMAV2, true, AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2, true},
    {"flv1_mp3_flv", "a.flv", VIDEO_CODEC_FLV1, AUDIO_CODEC_MP3, true, AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3, false},
    {"gif_gif", "a.gif", VIDEO_CODEC_GIF, AUDIO_CODEC_NONE, false, AV_CODEC_ID_GIF, AV_CODEC_ID_NONE, false},
    {"mpeg4_flac_mkv", "a.mkv", VIDEO_CODEC_MPEG4, AUDIO_CODEC_FLAC, true, AV_CODEC_ID_MPEG4, AV_CODEC_ID_FLAC, false},
    {"openh264_aac_mp4", "a.mp4", VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_AAC, true, AV_CODEC_ID_H264, AV_CODEC_ID_AAC,
     false},
    {"openh264_aac_mkv", "a.mkv", VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_AAC, true, AV_CODEC_ID_H264, AV_CODEC_ID_AAC,
     false},
    {"openh264_mp3_avi", "a.avi", VIDEO_CODEC_H264_OPENH264, AUDIO_CODEC_MP3, true, AV_CODEC_ID_H264, AV_CODEC_ID_MP3,
     true},
    {"aac_m4a", "a.m4a", VIDEO_CODEC_NONE, AUDIO_CODEC_AAC, true, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, false},
};

// Several containers record their streams only with packets in them: one second of
// pictures and sound shows every stream of every row.
TEST_P(OpenCloseTable, OneSecondOfDataShowsTheStreamsInOrder) {
    const ContainerCase& c = GetParam();
    std::string path = OutputPath(c.file);
    TovimarOpenParams p = MakeParams(c.videoCodec, c.audioCodec, c.audio);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    const int64_t bytesAfterOpen = t->GetBytesWritten();
    if (c.videoCodec != VIDEO_CODEC_NONE) {
        const bool pal8 = c.videoCodec == VIDEO_CODEC_GIF;
        std::vector<uint8_t> y(160 * 120), u(80 * 60, 110), v(80 * 60, 140);
        std::vector<uint32_t> palette(256);
        for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xff000000u | i << 16 | (255 - i) << 8 | i / 2;
        VideoPlanes planes{};
        planes.data[0] = y.data();
        planes.linesize[0] = 160;
        planes.data[1] = pal8 ? reinterpret_cast<uint8_t*>(palette.data()) : u.data();
        planes.linesize[1] = pal8 ? 4 : 80;
        planes.data[2] = pal8 ? nullptr : v.data();
        planes.linesize[2] = pal8 ? 0 : 80;
        for (int i = 0; i < 25; ++i) {
            for (size_t k = 0; k < y.size(); ++k) y[k] = static_cast<uint8_t>(16 + (k % 160 + k / 160 + i * 4) % 200);
            ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << Reports();
        }
    }
    if (c.audio) {
        const auto pcm = testsupport::StereoTone(44100, 44100, 440, 880);
        for (size_t offset = 0; offset < pcm.size() * 2; offset += 17640)
            ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()) + offset, 17640), 1) << Reports();
    }
    t->Close();
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    std::vector<AVCodecID> expected;
    if (c.videoCodec != VIDEO_CODEC_NONE) expected.push_back(c.video);
    if (c.audio) expected.push_back(c.sound);
    ASSERT_EQ(file.Streams().size(), expected.size());
    // FLV has no stream table: its reader numbers the streams as their first packets come.
    std::vector<testsupport::StreamInfo> streams = file.Streams();
    if (std::string(c.file).ends_with(".flv"))
        std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    int64_t extradata = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& s = streams[i];
        EXPECT_EQ(s.codecId, expected[i]) << "stream " << i;
        extradata += static_cast<int64_t>(s.extradata.size());
        EXPECT_FALSE(file.PacketsOf(s.index).empty()) << "stream " << i;
        if (i == 0 && c.videoCodec != VIDEO_CODEC_NONE) {
            EXPECT_EQ(s.type, AVMEDIA_TYPE_VIDEO);
            EXPECT_EQ(s.width, 160);
            EXPECT_EQ(s.height, 120);
            EXPECT_EQ(file.DecodeVideo(s.index).size(), 25u);
        } else {
            EXPECT_EQ(s.type, AVMEDIA_TYPE_AUDIO);
            EXPECT_EQ(s.sampleRate, 44100);
            EXPECT_EQ(s.channels, 2);
        }
    }
    // MP4 keeps the extradata of MPEG-4 part 2 and AAC as the codecs gave it.
    const std::string name = c.name;
    if (name == "mpeg4_aac_mp4" || name == "aac_m4a") {
        EXPECT_GT(bytesAfterOpen, 0);
        EXPECT_EQ(bytesAfterOpen, extradata);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, OpenCloseTable, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The text of a report without the media library's line that may follow it.
std::string Head(const std::wstring& report) {
    std::string text = Narrow(report);
    size_t end = text.find("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

struct FailingOpen {
    const char* name;
    const char* file;
    void (*change)(TovimarOpenParams&);
    std::vector<std::string> reports;  // each report's text before any captured line, in order
};

void PrintTo(const FailingOpen& c, std::ostream* os) { *os << c.name; }

class FailingOpens : public OpenClose, public ::testing::WithParamInterface<FailingOpen> {};

// Each failing Open is followed by Close twice; under AddressSanitizer this also
// shows that nothing is freed twice or left behind. A good file opens afterwards.
TEST_P(FailingOpens, ReportsAndReleasesEverything) {
    const FailingOpen& c = GetParam();
    for (int round = 0; round < 2; ++round) {
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true);
        c.change(p);
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
        std::vector<std::string> heads;
        for (const auto& r : ReportLog::Take()) heads.push_back(Head(r));
        EXPECT_EQ(heads, c.reports);
        t->Close();
        t->Close();
        EXPECT_EQ(t->GetSourceBuffer(), nullptr);
    }
    std::string good = OutputPath("good.avi");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MSMPEG4V3, AUDIO_CODEC_MP3, true);
    ASSERT_EQ(t->Open(ReportLog::Callback, good.c_str(), &p), 1) << Reports();
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(good)) << file.Error();
    EXPECT_EQ(file.Streams().size(), 2u);
}

const FailingOpen kFailingOpens[] = {
    {"unknown_extension", "a.unknownext", [](TovimarOpenParams&) {},
     {"Failed to avformat_alloc_output_context2 (error=-22)"}},
    {"h264_without_engine", "a.mp4", [](TovimarOpenParams& p) { p.videoCodecId = VIDEO_CODEC_H264; },
     {"unknow video codectype. (error=0)"}},
    {"hevc_with_h264_engine", "a.mp4",
     [](TovimarOpenParams& p) {
         p.videoCodecId = VIDEO_CODEC_HEVC;
         p.hwEncoder = HW_ENCODER_NVENC_H264;
     },
     {"unknow video codectype. (error=0)"}},
    {"unknown_video_identifier", "a.mp4", [](TovimarOpenParams& p) { p.videoCodecId = 13; },
     {"video_codec_id_to_AVCodecID: Found a bug\ncodec_id: 13, codec_tag: 0 (error=0)",
      "video codec not found. (error=0)"}},
    {"refused_fourcc", "a.mp4", [](TovimarOpenParams& p) { p.codecTag = FourCC("H264"); },
     {"failed to avformat_write_header (error=-1094995529)"}},
    {"no_streams", "a.mp4",
     [](TovimarOpenParams& p) {
         p.videoCodecId = VIDEO_CODEC_NONE;
         p.audioEnabled = 0;
     },
     {"failed to avformat_write_header (error=-22)"}},
    {"missing_directory", "missing/a.avi", [](TovimarOpenParams&) {}, {"Failed to avio_open (error=-2)"}},
    {"zero_frame_rate", "a.mp4", [](TovimarOpenParams& p) { p.frameRate = 0; },
     {"Invalid open parameters: frameRate 0 (frames per second must be positive) (error=0)"}},
    {"negative_frame_rate", "a.mp4", [](TovimarOpenParams& p) { p.frameRate = static_cast<uint32_t>(-25); },
     {"Invalid open parameters: frameRate -25 (frames per second must be positive) (error=0)"}},
    {"zero_width", "a.mp4", [](TovimarOpenParams& p) { p.dstWidth = 0; },
     {"Invalid open parameters: video size 0x120 from 160x120 (sizes must be positive) (error=0)"}},
    {"zero_source_height", "a.mp4", [](TovimarOpenParams& p) { p.srcHeight = 0; },
     {"Invalid open parameters: video size 160x120 from 160x0 (sizes must be positive) (error=0)"}},
    {"zero_sample_rate", "a.mp4", [](TovimarOpenParams& p) { p.audioSampleRate = 0; },
     {"Invalid open parameters: audioSampleRate 0 (must be positive) (error=0)"}},
    {"no_audio_codec", "a.mp4", [](TovimarOpenParams& p) { p.audioCodecId = AUDIO_CODEC_NONE; },
     {"failed to avcodec_find_encoder (error=0)"}},
    {"unknown_audio_identifier", "a.mp4", [](TovimarOpenParams& p) { p.audioCodecId = 7; },
     {"audio_codec_id_to_AVCodecID: Found a bug\ncodec_id: 7 (error=0)", "failed to avcodec_find_encoder (error=0)"}},
    {"input_24_bits", "a.mp4", [](TovimarOpenParams& p) { p.inputFormat.wBitsPerSample = 24; },
     {"Unsupported audio input: 24 bits per sample (8, 16, 32 or 64) (error=0)"}},
    {"input_without_channels", "a.mp4", [](TovimarOpenParams& p) { p.inputFormat.nChannels = 0; },
     {"Failed to swr_alloc_set_opts (error=-22)"}},
    {"input_without_rate", "a.mp4", [](TovimarOpenParams& p) { p.inputFormat.nSamplesPerSec = 0; },
     {"Failed to swr_init (error=-22)"}},
    {"unsupported_audio_rate", "a.mp4", [](TovimarOpenParams& p) { p.audioSampleRate = 12345; },
     {"Failed to avcodec_open2 (error=-22)"}},
    // Refused before anything is set up: MP4 has no GIF track.
    {"gif_in_mp4", "a.mp4", [](TovimarOpenParams& p) { p.videoCodecId = VIDEO_CODEC_GIF; },
     {"The mp4 container cannot carry gif video: a reader would not find it in the file (error=0)"}},
    // A pair the muxer knows but still refuses fails at the header (FLAC in MP4 is experimental).
    {"flac_in_mp4", "a.mp4", [](TovimarOpenParams& p) { p.audioCodecId = AUDIO_CODEC_FLAC; },
     {"failed to avformat_write_header (error=-733130664)"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailingOpens, ::testing::ValuesIn(kFailingOpens),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed Open takes back the file it created. The file is created only once the
// streams and encoders are set up, just before the header: an Open that fails earlier
// has touched no file. A file that was there before is never removed: avio_open has
// emptied it, and it keeps what the muxer wrote before the header failed (nothing,
// for MP4); one that an earlier failure left alone keeps every byte.
struct FailingStage {
    const char* name;
    const char* file;  // under the test's directory
    void (*change)(TovimarOpenParams&);
    bool fileOpened;  // the Open got as far as opening the file
    const char* report;  // the start of its report
    bool url = false;  // the name is given as a "file:" URL
};

void PrintTo(const FailingStage& c, std::ostream* os) { *os << c.name; }

const FailingStage kFailingStages[] = {
    {"refused_pair", "a.ts", [](TovimarOpenParams& p) { p.videoCodecId = VIDEO_CODEC_FLV1; }, false,
     "The mpegts container cannot carry flv1 video: a reader would not find it in the file (error=0)"},
    {"video_encoder", "a.avi",
     [](TovimarOpenParams& p) {
         p.videoCodecId = VIDEO_CODEC_MPEG1;
         p.frameRate = 7;  // no MPEG-1 frame rate
     },
     false, "could not open video codec. (error=-22)"},
    {"audio_encoder", "a.mp4", [](TovimarOpenParams& p) { p.audioSampleRate = 12345; }, false,
     "Failed to avcodec_open2 (error=-22)"},
    {"header", "a.mp4", [](TovimarOpenParams& p) { p.audioCodecId = AUDIO_CODEC_FLAC; }, true,
     "failed to avformat_write_header (error=-733130664)"},
    {"header_of_a_url", "b.mp4", [](TovimarOpenParams& p) { p.audioCodecId = AUDIO_CODEC_FLAC; }, true,
     "failed to avformat_write_header (error=-733130664)", true},
    {"header_of_a_utf8_name", "r\xc3\xa9" "cit \xc3\xbc.mp4", [](TovimarOpenParams& p) { p.audioCodecId = AUDIO_CODEC_FLAC; },
     true, "failed to avformat_write_header (error=-733130664)"},
};

class FailedOpenFiles : public OpenClose, public ::testing::WithParamInterface<std::tuple<FailingStage, bool>> {};

TEST_P(FailedOpenFiles, OnlyTheFileThisOpenCreatedIsRemoved) {
    const auto& [c, before] = GetParam();
    const std::string path = OutputPath(c.file);
    const std::string old = "a recording from before, not this Open's";
    if (before) {
        std::ofstream(path, std::ios::binary) << old;
        ASSERT_TRUE(std::filesystem::exists(path));
    }
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_AAC, true);
    c.change(p);
    const std::string name = c.url ? "file:" + path : path;
    EXPECT_EQ(t->Open(ReportLog::Callback, name.c_str(), &p), 0);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Narrow(reports[0]).rfind(c.report, 0), 0u) << Narrow(reports[0]);
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        if (!before) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else if (c.fileOpened) {
            ASSERT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(std::filesystem::file_size(path), 0u);
        } else {
            EXPECT_EQ(testsupport::FileBytes(path), std::vector<uint8_t>(old.begin(), old.end()));
        }
    };
    check("after Open");
    t->Close();
    t->Close();
    check("after Close");
    EXPECT_EQ(ReportLog::Count(), 0u) << Reports();
    // The name serves the next Open as usual.
    p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_NONE, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, name.c_str(), &p), 1) << Reports();
    for (int i = 0; i < 5; ++i) {
        auto picture = testsupport::TestPicture(160, 120, i);
        ASSERT_EQ(t->EncodeImage(i, picture.data()), 1) << Reports();
    }
    t->Close();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.DecodeVideo(0).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Stages, FailedOpenFiles, ::testing::Combine(::testing::ValuesIn(kFailingStages), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_over_an_old_file" : "_with_no_file_before");
                         });

// Only the file of the name goes: a link that was there stays, and so does its target.
TEST_F(OpenClose, AFailedOpenThroughALinkKeepsTheLink) {
    const std::string target = OutputPath("target.mp4"), link = OutputPath("link.mp4");
    std::ofstream(target, std::ios::binary) << "old";
    std::filesystem::create_symlink(target, link);
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_FLAC, true);
    EXPECT_EQ(t->Open(ReportLog::Callback, link.c_str(), &p), 0);
    t->Close();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));
    ReportLog::Clear();
}

// A link that leads nowhere yet: the Open creates the file it leads to, and a failed
// Open removes that file again, wherever the link pointed; the links stay.
TEST_F(OpenClose, AFailedOpenThroughADanglingLinkLeavesNoTarget) {
    struct Case {
        const char* name;
        bool relative;  // the link names its target relative to its own folder
        bool chained;   // through a second link
    };
    const Case cases[] = {{"absolute", false, false}, {"relative", true, false}, {"chain", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = std::filesystem::path(OutputPath("link.mp4")).parent_path().string() + "/" + c.name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/elsewhere");
        const std::string target = dir + "/elsewhere/target.mp4", link = dir + "/link.mp4",
                          middle = dir + "/middle.mp4";
        const std::string named = c.relative ? std::string("elsewhere/target.mp4") : target;
        if (c.chained) {
            std::filesystem::create_symlink(named, middle);
            std::filesystem::create_symlink("middle.mp4", link);
        } else {
            std::filesystem::create_symlink(named, link);
        }
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_FLAC, true);  // the header fails
        EXPECT_EQ(t->Open(ReportLog::Callback, link.c_str(), &p), 0);
        EXPECT_EQ(ReportLog::Take().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(target));
        t->Close();
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (c.chained) {
            EXPECT_TRUE(std::filesystem::is_symlink(middle));
        }

        // A good Open through the same link records into the target, which stays.
        p = MakeParams(VIDEO_CODEC_MPEG4, AUDIO_CODEC_NONE, false);
        ASSERT_EQ(t->Open(ReportLog::Callback, link.c_str(), &p), 1) << Reports();
        auto picture = testsupport::TestPicture(160, 120, 0);
        ASSERT_EQ(t->EncodeImage(0, picture.data()), 1) << Reports();
        t->Close();
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        MediaFile file;
        ASSERT_TRUE(file.Open(target)) << file.Error();
        EXPECT_EQ(file.DecodeVideo(0).size(), 1u);
    }
}

}  // namespace

TEST_F(OpenClose, MissingArgumentsFailWithoutTouchingAnything) {
    std::string path = OutputPath("a.avi");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MSMPEG4V3, AUDIO_CODEC_MP3, true);
    EXPECT_EQ(t->Open(nullptr, path.c_str(), &p), 0);
    EXPECT_EQ(t->Open(ReportLog::Callback, nullptr, &p), 0);
    EXPECT_EQ(ReportLog::Count(), 0u);  // nothing can be reported
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), nullptr), 0);
    auto reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Narrow(reports[0]), "Invalid open parameters: params is NULL (error=0)");
    EXPECT_FALSE(std::filesystem::exists(path));
    t->Close();
    t->Close();
}

TEST_F(OpenClose, EngineCodecsThatAreNotHereFailCleanly) {
    // The library's NVENC records are found by name; without them (or without a driver)
    // the Open fails with a report and Close releases what was set up.
    struct Case {
        int codec;
        uint8_t engine;
    };
    for (Case c : {Case{VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264}, Case{VIDEO_CODEC_HEVC, HW_ENCODER_NVENC_HEVC},
                   Case{VIDEO_CODEC_H264, HW_ENCODER_QSV_H264}}) {
        SCOPED_TRACE(c.engine);
        std::string path = OutputPath("a.mkv");
        TovimarOpenParams p = MakeParams(c.codec, AUDIO_CODEC_NONE, false);
        p.hwEncoder = c.engine;
        if (t->Open(ReportLog::Callback, path.c_str(), &p) == 1) {
            t->Close();  // this machine has the engine
            continue;
        }
        auto reports = ReportLog::Take();
        ASSERT_FALSE(reports.empty());
        std::string head = Head(reports.back());
        EXPECT_TRUE(head == "video codec not found. (error=0)" || head.starts_with("could not open video codec."))
            << head;
        t->Close();
        t->Close();
    }
}

TEST_F(OpenClose, NvencNamesAreNotFoundUntilTheirRecordsAreRegistered) {
    for (uint8_t engine : {HW_ENCODER_NVENC_H264, HW_ENCODER_NVENC_HEVC}) {
        const char* name = engine == HW_ENCODER_NVENC_H264 ? "brix_nvenc_h264" : "brix_nvenc_hevc";
        if (CCodecRegistry::Instance().FindEncoderByName(name) != nullptr) continue;
        std::string path = OutputPath("a.mkv");
        TovimarOpenParams p =
            MakeParams(engine == HW_ENCODER_NVENC_H264 ? VIDEO_CODEC_H264 : VIDEO_CODEC_HEVC, AUDIO_CODEC_NONE, false);
        p.hwEncoder = engine;
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
        auto reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(Narrow(reports[0]), "video codec not found. (error=0)");
        t->Close();
    }
}

TEST_F(OpenClose, SourcePictureExistsOnlyWhereTheInstanceEncodes) {
    std::string path = OutputPath("a.avi");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_MSMPEG4V2, AUDIO_CODEC_NONE, false);
    p.srcWidth = 161;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    EXPECT_NE(t->GetSourceBuffer(), nullptr);
    // The whole picture with its 4-byte rows is writable.
    std::memset(t->GetSourceBuffer(), 0x7f, static_cast<size_t>(testsupport::Bgr24Stride(161)) * 120);
    t->Close();
    EXPECT_EQ(t->GetSourceBuffer(), nullptr);

    // Copy mode encodes nothing: no source picture, and no source size is needed.
    p = MakeParams(VIDEO_CODEC_COPY, AUDIO_CODEC_NONE, false);
    p.codecTag = FourCC("H264");
    p.srcWidth = p.srcHeight = 0;
    path = OutputPath("copy.avi");
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    EXPECT_EQ(t->GetSourceBuffer(), nullptr);
    EXPECT_EQ(t->GetBytesWritten(), 0);
    t->Close();
}

TEST_F(OpenClose, AudioStreamFormatIsThePlanarFormOfTheCodecs) {
    struct Case {
        int codec;
        const char* file;
        int format;
    };
    for (Case c : {Case{AUDIO_CODEC_AAC, "a.m4a", AV_SAMPLE_FMT_FLTP}, Case{AUDIO_CODEC_MP2, "a.mp2", AV_SAMPLE_FMT_S16P},
                   Case{AUDIO_CODEC_FLAC, "a.flac", AV_SAMPLE_FMT_FLTP}, Case{AUDIO_CODEC_MP3, "a.mp3", AV_SAMPLE_FMT_FLTP},
                   Case{AUDIO_CODEC_WMAV2, "a.wma", AV_SAMPLE_FMT_FLTP}}) {
        SCOPED_TRACE(c.file);
        std::string path = OutputPath(c.file);
        TovimarOpenParams p = MakeParams(VIDEO_CODEC_NONE, c.codec, true);
        p.audioSampleRate = 48000;
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
        int channels = 0, format = -1, rate = 0;
        t->GetAudioStreamFormat(&channels, &format, &rate);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(rate, 48000);
        t->Close();
        t->GetAudioStreamFormat(&channels, &format, &rate);  // no stream now: untouched
        EXPECT_EQ(format, c.format);
    }
}

TEST_F(OpenClose, CloseTwiceAfterAGoodFileDoesNothingMore) {
    std::string path = OutputPath("a.wmv");
    TovimarOpenParams p = MakeParams(VIDEO_CODEC_WMV2, AUDIO_CODEC_WMAV2, true);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    t->Close();
    auto size = std::filesystem::file_size(path);
    t->Close();
    EXPECT_EQ(std::filesystem::file_size(path), size);
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.Streams().size(), 2u);
}
