// Host ids 3 and 4 (H.264 and HEVC through Quick Sync) on each of Intel's real runtimes
// (libmfxhw64 and libmfx-gen, see tests/support/VaRuntimeTest.h), which run on the
// project's VA driver and the interposer's render node: the probe, files of 30 frames in
// .mp4 and .mkv read back with libavformat (the parameter sets of the extradata, one
// picture a packet, key frames at every GOP start, every frame written at Close), and
// the driver's refusals as the host sees them, one report each with the runtime's
// status, with nothing left open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "instance/qsv_edge_pictures.h"
#include "msdk/tools/h264/AVC_Spl.h"
#include "support/CodedStreams.h"
#include "support/MediaFile.h"
#include "support/ProbeAgreement.h"
#include "support/Recording.h"
#include "support/ReportLog.h"
#include "support/VaInstanceTest.h"

using namespace TovimarInterface;
using testsupport::MediaFile;
using testsupport::NalBytes;
using testsupport::ReportLog;
using vatest::OutputPath;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 30;
constexpr int kFrameRate = 10;  // key frames every second: every 10 frames

class VaQuickSyncInstance : public vatest::VaInstanceTest {
protected:
    static std::vector<std::string> Reports() {
        std::vector<std::string> lines;
        for (const auto& line : ReportLog::Take()) lines.push_back(testsupport::Narrow(line));
        return lines;
    }
    static std::string Joined(const std::vector<std::string>& reports) {
        std::string all;
        for (const auto& report : reports) all += report + "\n----\n";
        return all;
    }
    static TovimarOpenParams Params(int videoCodec, bool audio) {
        TovimarOpenParams p = testsupport::MakeParams(videoCodec, AUDIO_CODEC_AAC, audio);
        p.srcWidth = p.dstWidth = kWidth;
        p.srcHeight = p.dstHeight = kHeight;
        p.frameRate = kFrameRate;
        p.keyFrameSeconds = 1;
        p.qsvQP = 24;
        return p;
    }
};

// ---- the probe ----

struct ProbeAnswer {
    int works;
    const char* why;  // in the Media SDK lines it leaves behind; null: none are left
};

struct ProbeCase {
    const char* name;
    const char* nodes;       // the interposer's nodes (vatest::Nodes: INTEL the runtime's Intel node)
    bool encodeEntryPoint;   // the driver offers EncSlice
    vatest::PerRuntime<ProbeAnswer> answer;
    bool dispatcherChooses = false;  // INTEL_MEDIA_RUNTIME unset: the node's device id decides
    void (*script)() = nullptr;      // the driver's, before the probe
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kNoIntelNode =
    "MFX_ERR_DEVICE_FAILED(-17), CVAAPIDevice::Init, no Intel render node for adapter 0";

class VaQuickSyncProbe : public VaQuickSyncInstance, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(VaQuickSyncProbe, ProbeEncoderAnswersWhetherQuickSyncEncodes) {
    const ProbeCase& c = GetParam();
    const ProbeAnswer& answer = c.answer();
    ASSERT_EQ(drmnode_set_nodes(vatest::Nodes(c.nodes).c_str()), 0);
    vad_set_encode_entrypoint(c.encodeEntryPoint ? 1 : 0);
    if (c.script != nullptr) c.script();
    int ok = -1;
    if (c.dispatcherChooses) unsetenv("INTEL_MEDIA_RUNTIME");
    EXPECT_EQ(t->ProbeEncoder(3, &ok), answer.works);
    vatest::RestoreRuntimeVariable();
    EXPECT_EQ(ok, answer.works);
    // The probe says nothing to the host.
    EXPECT_TRUE(Reports().empty());
    const std::string lines = vatest::ErrorText();
    if (answer.why == nullptr) {
        EXPECT_EQ(lines, "");
    } else {
        EXPECT_NE(lines.find(answer.why), std::string::npos) << lines;
    }
    if (answer.works == 1) {
        // It went down to the driver: an encode context and pictures coded.
        EXPECT_GE(vad_call_count(VAD_CREATE_CONTEXT), 1);
        EXPECT_GE(vad_picture_count(), 1);
    }
}

void EveryCodedBufferEmpty() { vad_set_empty_coded(1, 0); }

INSTANTIATE_TEST_SUITE_P(
    Machines, VaQuickSyncProbe,
    ::testing::Values(
        ProbeCase{"IntelNode", "renderD128=INTEL", true, vatest::OnBoth(ProbeAnswer{1, nullptr})},
        ProbeCase{"IntelNodeBehindAnotherGpu", "renderD128=0x10de:0x1b80,renderD129=INTEL", true,
                  vatest::OnBoth(ProbeAnswer{1, nullptr})},
        ProbeCase{"NoNode", "", true, vatest::OnBoth(ProbeAnswer{0, kNoIntelNode})},
        ProbeCase{"OnlyAnotherGpu", "renderD128=0x10de:0x1b80", true, vatest::OnBoth(ProbeAnswer{0, kNoIntelNode})},
        // libmfx-gen's H.264 encoder refuses the parameters as unsupported (-3).
        ProbeCase{"NoEncodeEntryPoint", "renderD128=INTEL", false,
                  {{0, "MFX_ERR_INVALID_VIDEO_PARAM(-15), CEncodingPipeline::AllocFrames"},
                   {0, "MFX_ERR_UNSUPPORTED(-3), CEncodingPipeline::AllocFrames"}}},
        // Without INTEL_MEDIA_RUNTIME the dispatcher loads Media SDK's runtime for the GPUs
        // it serves, and for newer ones oneVPL's libmfx-gen from the library search path:
        // on none in libmfxhw64's run (it is not installed), the unpacked copy in
        // libmfx-gen's.
        ProbeCase{"DispatcherChoosesForItsGpu", "renderD128=0x8086:0x3E92", true,
                  vatest::OnBoth(ProbeAnswer{1, nullptr}), true},
        ProbeCase{"DispatcherChoosesForANewerGpu", "renderD128=0x8086:0x4680", true,
                  {{0, "MFX_ERR_UNSUPPORTED(-3), CEncodingPipeline::Init, m_mfxSession.InitEx failed"}, {1, nullptr}},
                  true},
        // A device that codes nothing: the runtime takes frames and fails their
        // synchronisation (or, by timing, the submissions after the first).
        ProbeCase{"EveryCodedBufferEmpty", "renderD128=INTEL", true,
                  vatest::OnBoth(ProbeAnswer{0, "MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::"}), false,
                  EveryCodedBufferEmpty}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// What the probe answers is what a recording on the same machine gets, for H.264 and
// HEVC alike: with a device that codes nothing (every coded buffer empty) 0 and a file
// without a video packet, with a working one 1 and every frame in the file.
struct AgreementCase {
    const char* name;
    int id;
    bool codesNothing;
};
void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

class VaQuickSyncProbeAndRecording : public VaQuickSyncInstance,
                                     public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(VaQuickSyncProbeAndRecording, TheProbeSaysWhatARecordingGets) {
    const AgreementCase& c = GetParam();
    constexpr int kFed = 12;
    if (c.codesNothing) vad_set_empty_coded(1, 0);
    int ok = -1;
    const int probed = t->ProbeEncoder(3, &ok);
    EXPECT_EQ(probed, c.codesNothing ? 0 : 1);
    EXPECT_TRUE(Reports().empty());

    const std::string path = OutputPath(c.id == VIDEO_CODEC_HEVC_QSV ? "agreement_hevc.mp4" : "agreement_h264.mp4");
    testsupport::CheckRecordingAgreesWithProbe(t, probed, c.codesNothing, Params(c.id, false), path, kWidth, kHeight, kFed);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, VaQuickSyncProbeAndRecording,
    ::testing::Values(AgreementCase{"WorkingH264", VIDEO_CODEC_H264_QSV, false},
                      AgreementCase{"WorkingHevc", VIDEO_CODEC_HEVC_QSV, false},
                      AgreementCase{"CodingNothingH264", VIDEO_CODEC_H264_QSV, true},
                      AgreementCase{"CodingNothingHevc", VIDEO_CODEC_HEVC_QSV, true}),
    [](const ::testing::TestParamInfo<AgreementCase>& info) { return std::string(info.param.name); });

// ---- files ----

struct FileCase {
    const char* name;
    int id;
    const char* file;
    bool audio;
    bool surfacesRefused;  // the first attempt's VA surfaces: the second attempt, in system memory
};
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class VaQuickSyncFiles : public VaQuickSyncInstance, public ::testing::WithParamInterface<FileCase> {};

// Parses the parameter sets and every packet with the library's own H.264 splitter:
// one frame a packet, the sequence's size, I slices exactly at the key frames.
void CheckWithTheH264Parser(const std::vector<NalBytes>& parameterSets,
                            const std::vector<std::vector<NalBytes>>& packets) {
    std::vector<uint8_t> stream = testsupport::ToAnnexB(parameterSets);
    for (const auto& units : packets) {
        const std::vector<uint8_t> bytes = testsupport::ToAnnexB(units);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    ProtectedLibrary::AVC_Spl splitter;
    ASSERT_EQ(splitter.Init(), MFX_ERR_NONE);
    mfxBitstream source{};
    source.Data = stream.data();
    source.DataLength = static_cast<mfxU32>(stream.size());
    source.MaxLength = source.DataLength;
    std::vector<uint32_t> sliceTypes;
    // The whole stream, then the end of it (a null bitstream) for the last frame.
    for (bool end = false; sliceTypes.size() <= static_cast<size_t>(kFrames);) {
        SplitterFrameInfo* frame = nullptr;
        const mfxStatus sts = splitter.NextFrame(end ? nullptr : &source, frame);
        if (sts == MFX_ERR_MORE_DATA) {
            if (end) break;
            end = source.DataLength == 0;
            continue;
        }
        ASSERT_EQ(sts, MFX_ERR_NONE);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->SliceNum, 1u);
        sliceTypes.push_back(frame->Slice[0].SliceType);
        splitter.ReleaseFrame();
    }
    ASSERT_EQ(sliceTypes.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < sliceTypes.size(); ++i)
        EXPECT_EQ(sliceTypes[i] == 0, i % kFrameRate == 0) << "slice type " << sliceTypes[i] << " of frame " << i;
    const auto* sps = splitter.SequenceParamSets().GetHeader(0);
    ASSERT_NE(sps, nullptr) << "the extradata's SPS";
    EXPECT_EQ(sps->frame_width_in_mbs, static_cast<uint32_t>(kWidth / 16));
    EXPECT_EQ(sps->frame_height_in_mbs, static_cast<uint32_t>(kHeight / 16));
    EXPECT_NE(splitter.PictureParamSets().GetHeader(0), nullptr) << "the extradata's PPS";
}

TEST_P(VaQuickSyncFiles, RecordsThirtyFramesThroughTheRuntime) {
    const FileCase& c = GetParam();
    const bool hevc = c.id == VIDEO_CODEC_HEVC_QSV;
    const std::string path = OutputPath(c.file);
    TovimarOpenParams p = Params(c.id, c.audio);
    if (c.surfacesRefused) vad_fail(VAD_CREATE_SURFACES2, 1, 1, VA_STATUS_ERROR_ALLOCATION_FAILED);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Joined(Reports());
    // The first attempt (Direct3D 11 memory, VA surfaces on a VA-API runtime) leaves no
    // line; after a refusal the second one, frames in system memory with the display,
    // records the file, and the first attempt's lines reach no report.
    if (c.surfacesRefused) {
        const std::string lines = vatest::ErrorText();
        EXPECT_NE(lines.find("VAAPIFrameAllocator::AllocImpl, vaCreateSurfaces("), std::string::npos) << lines;
        EXPECT_EQ(vatest::CountOf(lines, "CEncodingPipeline::Init, ResetMFXComponents failed"), 1) << lines;
    } else {
        EXPECT_EQ(vatest::ErrorText(), "");
    }
    const auto pcm = testsupport::StereoTone(44100 * kFrames / kFrameRate, 44100, 440, 660);
    const size_t block = pcm.size() / kFrames;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> picture = testsupport::TestPicture(kWidth, kHeight, i);
        ASSERT_EQ(t->EncodeImage(i, picture.data()), 1) << "frame " << i << "\n" << Joined(Reports());
        if (c.audio) {
            ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data() + block * i),
                                    static_cast<int>(block * sizeof(int16_t))),
                      1);
        }
    }
    EXPECT_LT(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames)) << "frames are still in flight";
    t->Close();
    EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames)) << "the drain at Close wrote the rest";
    EXPECT_EQ(Joined(Reports()), "");
    // Every picture went through the driver, as the runtime's EncSlice profile for the codec.
    EXPECT_EQ(vad_picture_count(), kFrames);
    VadPictureRecord record{};
    ASSERT_TRUE(vad_picture(0, &record));
    EXPECT_EQ(record.profile == VAProfileHEVCMain, hevc);

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), c.audio ? 2u : 1u);
    const auto& video = file.Streams()[0];
    EXPECT_EQ(video.codecId, hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);

    int lengthSize = 0;
    const std::vector<NalBytes> sets = testsupport::ExtradataUnits(video.extradata, hevc, &lengthSize);
    std::vector<int> setTypes;
    for (const NalBytes& unit : sets) setTypes.push_back(testsupport::NalUnitType(unit, hevc));
    EXPECT_EQ(setTypes, hevc ? (std::vector<int>{32, 33, 34}) : (std::vector<int>{7, 8}))
        << "the extradata's parameter sets";

    const auto packets = file.PacketsOf(0);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    std::vector<std::vector<NalBytes>> units;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const bool key = i % kFrameRate == 0;
        EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, key);
        const int64_t frames = av_rescale_q(packets[i].pts - packets[0].pts, video.timeBase, AVRational{1, kFrameRate});
        EXPECT_EQ(frames, static_cast<int64_t>(i));
        units.push_back(testsupport::PacketUnits(packets[i].data, lengthSize));
        int slices = 0, keySlices = 0;
        for (const NalBytes& unit : units.back()) {
            const int type = testsupport::NalUnitType(unit, hevc);
            const bool slice = hevc ? type < 32 : type >= 1 && type <= 5;
            slices += slice ? 1 : 0;
            keySlices += slice && (hevc ? type >= 16 && type <= 21 : type == 5) ? 1 : 0;
        }
        EXPECT_EQ(slices, 1);
        EXPECT_EQ(keySlices, key ? 1 : 0);
    }
    if (!hevc) CheckWithTheH264Parser(sets, units);
    if (c.audio) {
        EXPECT_NEAR(file.StreamSeconds(1), 1.0 * kFrames / kFrameRate, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VaQuickSyncFiles,
    ::testing::Values(FileCase{"H264Mp4", VIDEO_CODEC_H264_QSV, "h264.mp4", false, false},
                      FileCase{"H264MkvWithAudio", VIDEO_CODEC_H264_QSV, "h264.mkv", true, false},
                      FileCase{"HevcMp4", VIDEO_CODEC_HEVC_QSV, "hevc.mp4", false, false},
                      FileCase{"HevcMkvWithAudio", VIDEO_CODEC_HEVC_QSV, "hevc.mkv", true, false},
                      FileCase{"H264SystemMemoryMkv", VIDEO_CODEC_H264_QSV, "h264_system.mkv", false, true},
                      FileCase{"HevcSystemMemoryMp4", VIDEO_CODEC_HEVC_QSV, "hevc_system.mp4", false, true}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Files one after another on the same instance: each Close lets the runtime's session,
// the display and every surface go, so that the next Open starts from nothing.
TEST_F(VaQuickSyncInstance, FilesOneAfterAnotherLeaveNothingOpenBetween) {
    const int ids[] = {VIDEO_CODEC_H264_QSV, VIDEO_CODEC_HEVC_QSV, VIDEO_CODEC_H264_QSV};
    int round = 0;
    for (const int id : ids) {
        SCOPED_TRACE("file " + std::to_string(round));
        const std::string path = OutputPath("again" + std::to_string(round++) + ".mkv");
        TovimarOpenParams p = Params(id, false);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Joined(Reports());
        EXPECT_EQ(vad_counters().drivers, 1) << "one display for the file";
        for (int i = 0; i < 12; ++i) {
            std::vector<uint8_t> picture = testsupport::TestPicture(kWidth, kHeight, i);
            ASSERT_EQ(t->EncodeImage(i, picture.data()), 1) << Joined(Reports());
        }
        t->Close();
        EXPECT_EQ(Joined(Reports()), "");
        EXPECT_EQ(t->GetVideoFrameCount(), 12u);
        vatest::ExpectDriverEmpty();
        EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_);
        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        EXPECT_EQ(file.Streams()[0].codecId, id == VIDEO_CODEC_HEVC_QSV ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        EXPECT_EQ(file.PacketsOf(0).size(), 12u);
    }
}

// Pictures of odd size: H.264 and HEVC files alike of the size rounded up to even (as
// readers see it), and every picture the runtime hands the driver has the added column
// and row equal to that frame's last column and row (which change from frame to frame,
// so that an edge left to the surface's earlier contents would show).
struct OddSizeCase {
    const char* name;
    int id;
    int width, height;
    bool systemMemory = false;  // the VA surfaces refused: the second attempt's frames in system memory
};
void PrintTo(const OddSizeCase& c, std::ostream* out) { *out << c.name; }

class VaQuickSyncOddSizes : public VaQuickSyncInstance, public ::testing::WithParamInterface<OddSizeCase> {};

TEST_P(VaQuickSyncOddSizes, FilesHaveTheSizeRoundedUpToEvenWithTheEdgeRepeated) {
    const OddSizeCase& c = GetParam();
    const bool hevc = c.id == VIDEO_CODEC_HEVC_QSV;
    constexpr int kFed = 6;
    const int codedWidth = edgepictures::Even(c.width), codedHeight = edgepictures::Even(c.height);
    vad_keep_inputs(1);
    if (c.systemMemory) vad_fail(VAD_CREATE_SURFACES2, 1, 1, VA_STATUS_ERROR_ALLOCATION_FAILED);
    const std::string path = OutputPath(hevc ? "odd_hevc.mp4" : "odd_h264.mp4");
    TovimarOpenParams p = Params(c.id, false);
    p.srcWidth = p.dstWidth = static_cast<uint32_t>(c.width);
    p.srcHeight = p.dstHeight = static_cast<uint32_t>(c.height);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Joined(Reports());
    for (int i = 0; i < kFed; ++i) {
        edgepictures::Planes picture = edgepictures::Picture(c.width, c.height, i);
        const VideoPlanes planes = picture.View();
        ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << "frame " << i << "\n" << Joined(Reports());
    }
    t->Close();
    EXPECT_EQ(Joined(Reports()), "");

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.Streams()[0].width, codedWidth);
    EXPECT_EQ(file.Streams()[0].height, codedHeight);
    EXPECT_EQ(file.PacketsOf(0).size(), static_cast<size_t>(kFed));

    // What the encoder read: the input surface of each picture, in submission order.
    ASSERT_EQ(vad_picture_count(), kFed);
    for (int i = 0; i < kFed; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        VadPictureInput layout{};
        std::vector<uint8_t> surface(vad_picture_input(i, &layout, nullptr, 0));
        vad_picture_input(i, &layout, surface.data(), static_cast<uint32_t>(surface.size()));
        ASSERT_EQ(layout.fourcc, static_cast<uint32_t>(VA_FOURCC_NV12));
        ASSERT_GE(layout.width, static_cast<uint32_t>(codedWidth));
        ASSERT_GE(layout.height, static_cast<uint32_t>(codedHeight));
        const edgepictures::Edges e = edgepictures::EdgesOf(surface.data() + layout.offsets[0], layout.pitches[0],
                                                            c.width, c.height, codedWidth, codedHeight);
        EXPECT_EQ(e.lastColumn, edgepictures::ColumnLuma(i));
        EXPECT_EQ(e.lastRow, edgepictures::RowLuma(i));
        EXPECT_EQ(e.columnDifference, 0.0);
        EXPECT_EQ(e.rowDifference, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, VaQuickSyncOddSizes,
    ::testing::Values(OddSizeCase{"H264OddBoth", VIDEO_CODEC_H264_QSV, 175, 97},
                      OddSizeCase{"HevcOddBoth", VIDEO_CODEC_HEVC_QSV, 175, 97},
                      OddSizeCase{"H264OddHeight720", VIDEO_CODEC_H264_QSV, 1280, 721},
                      OddSizeCase{"HevcOddHeight720", VIDEO_CODEC_HEVC_QSV, 1280, 721},
                      OddSizeCase{"H264OddWidth", VIDEO_CODEC_H264_QSV, 177, 96},
                      OddSizeCase{"HevcOddWidth", VIDEO_CODEC_HEVC_QSV, 177, 96},
                      OddSizeCase{"H264OddHeight", VIDEO_CODEC_H264_QSV, 176, 99},
                      OddSizeCase{"HevcOddHeight", VIDEO_CODEC_HEVC_QSV, 176, 99},
                      OddSizeCase{"H264OddBothSystemMemory", VIDEO_CODEC_H264_QSV, 175, 97, true},
                      OddSizeCase{"HevcOddBothSystemMemory", VIDEO_CODEC_HEVC_QSV, 175, 97, true},
                      OddSizeCase{"H264Even", VIDEO_CODEC_H264_QSV, 176, 98},
                      OddSizeCase{"HevcEven", VIDEO_CODEC_HEVC_QSV, 176, 98}),
    [](const ::testing::TestParamInfo<OddSizeCase>& info) { return std::string(info.param.name); });

// ---- the driver's refusals ----

struct RefusalCase {
    const char* name;
    int id;
    void (*script)();
    bool atOpen;  // Open fails; else a frame
    vatest::PerRuntime<std::vector<std::string>> reported;  // in the one report
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class VaQuickSyncRefusals : public VaQuickSyncInstance, public ::testing::WithParamInterface<RefusalCase> {};

void ExpectNamed(const std::string& report, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        EXPECT_NE(report.find(name), std::string::npos) << "\"" << name << "\" in\n" << report;
}

TEST_P(VaQuickSyncRefusals, TheHostGetsOneReportWithTheRuntimesStatus) {
    const RefusalCase& c = GetParam();
    c.script();
    const std::string path = OutputPath(c.id == VIDEO_CODEC_HEVC_QSV ? "refused_hevc.mkv" : "refused_h264.mkv");
    std::remove(path.c_str());
    TovimarOpenParams p = Params(c.id, false);
    const int opened = t->Open(ReportLog::Callback, path.c_str(), &p);
    if (c.atOpen) {
        EXPECT_EQ(opened, 0);
        const std::vector<std::string> reports = Reports();
        ASSERT_EQ(reports.size(), 1u) << Joined(reports);
        ExpectNamed(reports[0], c.reported());
        EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr) << "a failed Open leaves no file";
        return;
    }

    // A frame the driver codes into nothing: the runtime fails that frame's
    // synchronisation and every later call. The host feeds on.
    ASSERT_EQ(opened, 1) << Joined(Reports());
    int accepted = 0;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> picture = testsupport::TestPicture(kWidth, kHeight, i);
        const int taken = t->EncodeImage(i, picture.data());
        if (taken == 1) {
            EXPECT_EQ(accepted, i) << "a frame taken after a refusal";
            ++accepted;
        }
    }
    const std::vector<std::string> feedReports = Reports();
    ASSERT_GT(accepted, 0);
    ASSERT_LT(accepted, kFrames);
    ASSERT_EQ(feedReports.size(), static_cast<size_t>(kFrames - accepted)) << "one report per refused frame";
    // The runtime encodes on threads of its own: the failure shows either at the
    // synchronisation of the failed frame's task or at the next submission, which the
    // runtime refuses from then on (and then at every synchronisation that would free a
    // task). Either way the report does not grow from the second refused frame on, and
    // each refusal's line is in it at most once.
    ExpectNamed(feedReports[0], {"MFX_ERR_DEVICE_FAILED(-17)", "QSV Version: "});
    const std::string& settled = feedReports.back();
    ExpectNamed(settled, c.reported());
    const int submissions =
        vatest::CountOf(settled, "CEncodingPipeline::EncodeFrame, m_pmfxENC->EncodeFrameAsync failed");
    const int synchronisations =
        vatest::CountOf(settled, "CEncodingPipeline::GetFreeTask, m_TaskPool.SynchronizeFirstTask failed");
    EXPECT_LE(submissions, 1) << settled;
    EXPECT_LE(synchronisations, 1) << settled;
    EXPECT_GE(submissions + synchronisations, 1) << settled;
    for (size_t i = 1; i < feedReports.size(); ++i) EXPECT_EQ(feedReports[i], settled) << "refusal " << i;
    const std::string firstLines = feedReports[0].substr(0, feedReports[0].find("\r\nQSV Version: "));
    EXPECT_EQ(settled.compare(0, firstLines.size(), firstLines), 0) << "the first refusal's lines lead\n" << settled;

    // Close writes what came out; the frames the failure took are named once.
    t->Close();
    const uint32_t written = t->GetVideoFrameCount();
    EXPECT_LT(written, static_cast<uint32_t>(accepted));
    const std::vector<std::string> closeReports = Reports();
    ASSERT_EQ(closeReports.size(), 1u) << Joined(closeReports);
    ExpectNamed(closeReports[0], {"CEncodingPipeline::Flush", "MFX_ERR_DEVICE_FAILED(-17)",
                                  std::to_string(accepted - static_cast<int>(written)) + " of the " +
                                      std::to_string(accepted) + " frames accepted did not reach the file"});
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const auto packets = file.PacketsOf(0);
    ASSERT_EQ(packets.size(), written);
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, i % kFrameRate == 0) << "packet " << i;
}

void NoEncodeEntryPoint() { vad_set_encode_entrypoint(0); }
void SurfacesRefused() { vad_fail(VAD_CREATE_SURFACES2, 1, 0, VA_STATUS_ERROR_ALLOCATION_FAILED); }
void FifthPictureEmpty() { vad_set_empty_coded(5, 1); }
void NoRenderNode() { drmnode_set_nodes(""); }

// Without a render node the session's VA device cannot be made in either attempt;
// without the entry point the encoder's QueryIOSurf refuses the parameters in both
// (libmfx-gen's H.264 encoder as unsupported, -3, the others as invalid, -15); refused
// surfaces fail the VA allocator in video memory and the runtime's own surfaces in
// system memory (libmfxhw64's Init then answers -17, libmfx-gen's -4).
const auto kNoNode = vatest::OnBoth(std::vector<std::string>{
    "sts=MFX_ERR_DEVICE_FAILED(-17), CVAAPIDevice::Init, no Intel render node for adapter 0 in /dev/dri/renderD128 "
    "to renderD191",
    "sts=MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::Init, CreateAllocator failed"});
const std::vector<std::string> kInvalidWithoutEntryPoint = {
    "sts=MFX_ERR_INVALID_VIDEO_PARAM(-15), CEncodingPipeline::AllocFrames, GetFirstEncoder failed",
    "sts=MFX_ERR_INVALID_VIDEO_PARAM(-15), CEncodingPipeline::Init, ResetMFXComponents failed"};
const vatest::PerRuntime<std::vector<std::string>> kNoEntryPointH264 = {
    kInvalidWithoutEntryPoint,
    {"sts=MFX_ERR_UNSUPPORTED(-3), CEncodingPipeline::AllocFrames, GetFirstEncoder failed",
     "sts=MFX_ERR_UNSUPPORTED(-3), CEncodingPipeline::Init, ResetMFXComponents failed"}};
const auto kNoEntryPointHevc = vatest::OnBoth(kInvalidWithoutEntryPoint);
const std::vector<std::string> kVaSurfacesRefused = {
    "sts=MFX_ERR_MEMORY_ALLOC(-4), VAAPIFrameAllocator::AllocImpl, vaCreateSurfaces(320 x 240, ",
    " surfaces) failed: resource allocation failed",
    "sts=MFX_ERR_MEMORY_ALLOC(-4), CEncodingPipeline::AllocFrames, m_pMFXAllocator->Alloc failed"};
std::vector<std::string> With(std::vector<std::string> lines, const std::string& line) {
    lines.push_back(line);
    return lines;
}
const vatest::PerRuntime<std::vector<std::string>> kSurfacesRefused = {
    With(kVaSurfacesRefused,
         "sts=MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::ResetMFXComponents, m_pmfxENC->Init failed"),
    With(kVaSurfacesRefused,
         "sts=MFX_ERR_MEMORY_ALLOC(-4), CEncodingPipeline::ResetMFXComponents, m_pmfxENC->Init failed")};
const auto kFrameFailed =
    vatest::OnBoth(std::vector<std::string>{"sts=MFX_ERR_DEVICE_FAILED(-17), CEncodingPipeline::", "QSV Version: "});

INSTANTIATE_TEST_SUITE_P(
    Scripts, VaQuickSyncRefusals,
    ::testing::Values(
        RefusalCase{"NoRenderNode", VIDEO_CODEC_H264_QSV, NoRenderNode, true, kNoNode},
        RefusalCase{"NoEncodeEntryPointH264", VIDEO_CODEC_H264_QSV, NoEncodeEntryPoint, true, kNoEntryPointH264},
        RefusalCase{"NoEncodeEntryPointHevc", VIDEO_CODEC_HEVC_QSV, NoEncodeEntryPoint, true, kNoEntryPointHevc},
        RefusalCase{"SurfacesRefusedH264", VIDEO_CODEC_H264_QSV, SurfacesRefused, true, kSurfacesRefused},
        RefusalCase{"SurfacesRefusedHevc", VIDEO_CODEC_HEVC_QSV, SurfacesRefused, true, kSurfacesRefused},
        RefusalCase{"EmptyCodedPictureH264", VIDEO_CODEC_H264_QSV, FifthPictureEmpty, false, kFrameFailed},
        RefusalCase{"EmptyCodedPictureHevc", VIDEO_CODEC_HEVC_QSV, FifthPictureEmpty, false, kFrameFailed}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
