// hwEncoder 2 with VIDEO_CODEC_H264: the media library's own Quick Sync codec, on each of
// Intel's real runtimes (tests/support/VaRuntimeTest.h; the codec's session goes through
// the same dispatcher). The codec opens a VA display of its own on the first render node
// whose kernel driver is i915 (the interposer's Intel node) and loads the VA driver named
// "iHD" whatever LIBVA_DRIVER_NAME says: the project's driver under that name (a link in
// its folder). It takes NV12 pictures, into which the instance converts the host's BGR24.
//
// The driver codes CABAC slices (the codec's default) as filler that no decoder reads, so
// the pictures are checked where the driver gets them: at each vaBeginPicture, from the
// input surface (this program's vaBeginPicture comes before libva's), in coding order,
// which is the order of the file's packets. The files are read back with libavformat:
// one packet a frame, key frames at every GOP start, the parameter sets, the stamps.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <va/va.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "Tovimar.h"
#include "support/CodedStreams.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"
#include "support/VaInstanceTest.h"

using namespace TovimarInterface;
using testsupport::Bgr24Stride;
using testsupport::kRepeatPicture;
using testsupport::MediaFile;
using testsupport::NalBytes;
using testsupport::Psnr;
using testsupport::ReportLog;
using testsupport::TestPicture;
using vatest::OutputPath;

namespace {

// A 4:2:0 picture with interleaved chroma, rows without padding: `uv` holds
// (width + 1) / 2 Cb,Cr pairs a row.
struct Nv12 {
    int width = 0, height = 0;
    std::vector<uint8_t> y, uv;
    int ChromaRowBytes() const { return (width + 1) / 2 * 2; }
    int ChromaRows() const { return (height + 1) / 2; }
};

// The top left `width` x `height` of a picture.
Nv12 Cropped(const Nv12& p, int width, int height) {
    Nv12 out;
    out.width = width;
    out.height = height;
    for (int row = 0; row < height; ++row)
        out.y.insert(out.y.end(), p.y.begin() + row * p.width, p.y.begin() + row * p.width + width);
    for (int row = 0; row < out.ChromaRows(); ++row) {
        const auto begin = p.uv.begin() + row * p.ChromaRowBytes();
        out.uv.insert(out.uv.end(), begin, begin + out.ChromaRowBytes());
    }
    return out;
}

// A BGR24 picture of the host as libswscale converts and resizes it (BT.601 studio range).
Nv12 ReferenceNv12(const std::vector<uint8_t>& bgr, int srcWidth, int srcHeight, int width, int height) {
    Nv12 out;
    out.width = width;
    out.height = height;
    out.y.resize(static_cast<size_t>(width) * height);
    out.uv.resize(static_cast<size_t>(out.ChromaRowBytes()) * out.ChromaRows());
    SwsContext* sws = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_NV12,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {bgr.data(), nullptr, nullptr, nullptr};
    const int srcLines[4] = {Bgr24Stride(srcWidth), 0, 0, 0};
    uint8_t* dst[4] = {out.y.data(), out.uv.data(), nullptr, nullptr};
    const int dstLines[4] = {width, out.ChromaRowBytes(), 0, 0};
    sws_scale(sws, src, srcLines, 0, srcHeight, dst, dstLines);
    sws_freeContext(sws);
    return out;
}

// The driver gets the pictures before any coding: they differ from the reference only by
// the rounding of the two conversions. (Neighbouring frames of the test pictures are
// about 32 dB apart.)
void ExpectClose(const Nv12& got, const Nv12& want, const std::string& what) {
    ASSERT_EQ(got.y.size(), want.y.size()) << what;
    ASSERT_EQ(got.uv.size(), want.uv.size()) << what;
    EXPECT_GT(Psnr(got.y, want.y), 40.0) << what << ": luma";
    EXPECT_GT(Psnr(got.uv, want.uv), 40.0) << what << ": chroma";
}

// What the driver was given to encode, one picture a vaBeginPicture, surface-sized.
std::mutex g_captureLock;
std::vector<Nv12> g_captured;

void CaptureInput(VADisplay display, VASurfaceID surface) {
    VAImage image{};
    if (vaDeriveImage(display, surface, &image) != VA_STATUS_SUCCESS) return;
    void* mapped = nullptr;
    if (image.format.fourcc == VA_FOURCC_NV12 && vaMapBuffer(display, image.buf, &mapped) == VA_STATUS_SUCCESS) {
        Nv12 picture;
        picture.width = image.width;
        picture.height = image.height;
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        for (int row = 0; row < picture.height; ++row) {
            const uint8_t* line = bytes + image.offsets[0] + static_cast<size_t>(row) * image.pitches[0];
            picture.y.insert(picture.y.end(), line, line + picture.width);
        }
        for (int row = 0; row < picture.ChromaRows(); ++row) {
            const uint8_t* line = bytes + image.offsets[1] + static_cast<size_t>(row) * image.pitches[1];
            picture.uv.insert(picture.uv.end(), line, line + picture.ChromaRowBytes());
        }
        vaUnmapBuffer(display, image.buf);
        std::lock_guard<std::mutex> lock(g_captureLock);
        g_captured.push_back(std::move(picture));
    }
    vaDestroyImage(display, image.image_id);
}

std::vector<Nv12> TakeCaptured() {
    std::lock_guard<std::mutex> lock(g_captureLock);
    return std::exchange(g_captured, {});
}

}  // namespace

extern "C" VAStatus vaBeginPicture(VADisplay display, VAContextID context, VASurfaceID target) {
    using Next = VAStatus (*)(VADisplay, VAContextID, VASurfaceID);
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "vaBeginPicture"));
    CaptureInput(display, target);
    return next(display, context, target);
}

namespace {

constexpr int kFrameRate = 10;  // key frames every second: every 10 frames

class VaLibraryQsv : public vatest::VaInstanceTest {
protected:
    void SetUp() override {
        VaInstanceTest::SetUp();
        if (HasFatalFailure()) return;
        const char* drivers = std::getenv("LIBVA_DRIVERS_PATH");
        ASSERT_NE(drivers, nullptr);
        driversPath_ = drivers;
        TakeCaptured();
    }
    void TearDown() override {
        VaInstanceTest::TearDown();
        setenv("LIBVA_DRIVERS_PATH", driversPath_.c_str(), 1);
    }
    static std::string Reports() {
        std::string all;
        for (const auto& line : ReportLog::Take()) all += testsupport::Narrow(line) + "\n";
        return all;
    }
    static TovimarOpenParams Params(int srcWidth, int srcHeight, int width, int height, bool audio) {
        TovimarOpenParams p = testsupport::MakeParams(VIDEO_CODEC_H264, AUDIO_CODEC_AAC, audio);
        p.hwEncoder = HW_ENCODER_QSV_H264;
        p.srcWidth = srcWidth;
        p.srcHeight = srcHeight;
        p.dstWidth = width;
        p.dstHeight = height;
        p.frameRate = kFrameRate;
        p.keyFrameSeconds = 1;
        p.swsFlags = SWS_BICUBIC;
        return p;
    }
    // The frame number of each packet (in file order) from its pts, the first frame 0.
    static std::vector<int> FramesOf(const MediaFile& file) {
        const auto packets = file.PacketsOf(0);
        int64_t first = INT64_MAX;
        for (const auto& packet : packets) first = std::min(first, packet.pts);
        std::vector<int> frames;
        const AVRational timeBase = file.Streams()[0].timeBase;
        for (const auto& packet : packets)
            frames.push_back(static_cast<int>(av_rescale_q(packet.pts - first, timeBase, AVRational{1, kFrameRate})));
        return frames;
    }
    // The pictures the driver got, each beside the one fed for its packet's frame.
    static void ExpectPicturesAsFed(const MediaFile& file, const std::vector<Nv12>& captured,
                                    const std::vector<Nv12>& fed, bool exact) {
        const std::vector<int> frames = FramesOf(file);
        ASSERT_EQ(captured.size(), frames.size()) << "one picture a packet";
        for (size_t i = 0; i < captured.size(); ++i) {
            ASSERT_GE(frames[i], 0);
            ASSERT_LT(static_cast<size_t>(frames[i]), fed.size());
            const Nv12& want = fed[static_cast<size_t>(frames[i])];
            const Nv12 got = Cropped(captured[i], want.width, want.height);
            const std::string what = "packet " + std::to_string(i) + ", frame " + std::to_string(frames[i]);
            if (exact) {
                EXPECT_TRUE(got.y == want.y && got.uv == want.uv) << what;
            } else {
                ExpectClose(got, want, what);
            }
        }
    }
    std::string driversPath_;
};

// ---- files of 30 frames from EncodeImage ----

struct FileCase {
    const char* name;
    const char* file;
    int srcWidth, srcHeight;
    int width, height;          // the encoder's
    int fileWidth, fileHeight;  // what the file shows: the runtime crops odd sizes to even
    bool audio;
};
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class VaLibraryQsvFiles : public VaLibraryQsv, public ::testing::WithParamInterface<FileCase> {};

TEST_P(VaLibraryQsvFiles, RecordsThirtyFramesThroughTheRuntime) {
    const FileCase& c = GetParam();
    constexpr int kFrames = 30;
    const std::string path = OutputPath(c.file);
    TovimarOpenParams p = Params(c.srcWidth, c.srcHeight, c.width, c.height, c.audio);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    EXPECT_EQ(vad_counters().drivers, 1) << "the codec's own display";

    const auto pcm = testsupport::StereoTone(44100 * kFrames / kFrameRate, 44100, 440, 660);
    const size_t block = pcm.size() / kFrames;
    std::vector<Nv12> fed;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> picture = TestPicture(c.srcWidth, c.srcHeight, i);
        fed.push_back(Cropped(ReferenceNv12(picture, c.srcWidth, c.srcHeight, c.width, c.height), c.fileWidth,
                              c.fileHeight));
        ASSERT_EQ(t->EncodeImage(i, const_cast<uint8_t*>(picture.data())), 1) << "frame " << i << "\n" << Reports();
        if (c.audio) {
            ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data() + block * i),
                                    static_cast<int>(block * sizeof(int16_t))),
                      1);
        }
    }
    EXPECT_LT(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames)) << "frames are still in the encoder";
    t->Close();
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames)) << "the drain at Close wrote the rest";
    EXPECT_EQ(vad_picture_count(), kFrames) << "every picture went through the driver";

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.Streams().size(), c.audio ? 2u : 1u);
    const auto& video = file.Streams()[0];
    EXPECT_EQ(video.codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(video.width, c.fileWidth);
    EXPECT_EQ(video.height, c.fileHeight);
    int lengthSize = 0;
    std::vector<int> setTypes;
    for (const NalBytes& unit : testsupport::ExtradataUnits(video.extradata, false, &lengthSize))
        setTypes.push_back(testsupport::NalUnitType(unit, false));
    EXPECT_EQ(setTypes, (std::vector<int>{7, 8})) << "the parameter sets of the stream's header";

    const auto packets = file.PacketsOf(0);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    const std::vector<int> frames = FramesOf(file);
    std::vector<int> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i) << "one packet for each frame";
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i) + ", frame " + std::to_string(frames[i]));
        const bool key = frames[i] % kFrameRate == 0;
        EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, key);
        std::vector<int> types;
        for (const NalBytes& unit : testsupport::PacketUnits(packets[i].data, lengthSize))
            types.push_back(testsupport::NalUnitType(unit, false));
        EXPECT_EQ(std::count(types.begin(), types.end(), 5), key ? 1 : 0) << "an IDR slice at each key frame";
        // Without headers in the container, the key packets bring their own.
        if (lengthSize == 0 && key) {
            EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end()) << "SPS in band";
            EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end()) << "PPS in band";
        }
    }
    ExpectPicturesAsFed(file, TakeCaptured(), fed, false);
    if (c.audio) {
        EXPECT_NEAR(file.StreamSeconds(1), 1.0 * kFrames / kFrameRate, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VaLibraryQsvFiles,
    ::testing::Values(FileCase{"Mp4", "h264.mp4", 320, 240, 320, 240, 320, 240, false},
                      FileCase{"MkvWithAudio", "h264.mkv", 320, 240, 320, 240, 320, 240, true},
                      FileCase{"TsWithParameterSetsInBand", "h264.ts", 320, 240, 320, 240, 320, 240, false},
                      FileCase{"ResizedMkv", "resized.mkv", 640, 480, 320, 240, 320, 240, false},
                      FileCase{"OddSizeMp4", "odd.mp4", 175, 97, 175, 97, 174, 96, false}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// ---- the other ways pictures come in ----

// An NV12 picture of the conversion's reference, as planes of a host.
Nv12 Nv12Of(int frame) { return ReferenceNv12(TestPicture(320, 240, frame), 320, 240, 320, 240); }

// EncodeImage with the host's picture, the repeat value and the source picture, and
// EncodePlanes with NV12 planes, in one file; planes of another layout are refused.
TEST_F(VaLibraryQsv, EncodeImageAndEncodePlanesFeedOneFile) {
    const std::string path = OutputPath("forms.mkv");
    TovimarOpenParams p = Params(320, 240, 320, 240, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    const std::vector<uint8_t> a = TestPicture(320, 240, 3), b = TestPicture(320, 240, 17);
    Nv12 c = Nv12Of(29);

    ASSERT_EQ(t->EncodeImage(0, const_cast<uint8_t*>(a.data())), 1) << Reports();
    ASSERT_EQ(t->EncodeImage(1, kRepeatPicture), 1) << Reports();
    std::memcpy(t->GetSourceBuffer(), b.data(), b.size());
    ASSERT_EQ(t->EncodeImage(2, nullptr), 1) << Reports();
    VideoPlanes planes{};
    planes.data[0] = c.y.data();
    planes.data[1] = c.uv.data();
    planes.linesize[0] = c.width;
    planes.linesize[1] = c.ChromaRowBytes();
    ASSERT_EQ(t->EncodePlanes(3, &planes), 1) << Reports();
    // The planes of a planar picture: their chroma rows are half as long as NV12's.
    uint8_t* planar[4] = {nullptr};
    int planarLines[4] = {0};
    ASSERT_GE(av_image_alloc(planar, planarLines, 320, 240, AV_PIX_FMT_YUV420P, 1), 0);
    VideoPlanes wrong{};
    for (int i = 0; i < 3; ++i) {
        wrong.data[i] = planar[i];
        wrong.linesize[i] = planarLines[i];
    }
    EXPECT_EQ(t->EncodePlanes(4, &wrong), 0);
    av_freep(&planar[0]);
    EXPECT_EQ(Reports(), "EncodePlanes: plane 1 has a row step of 160 bytes, its rows need 320 (error=0)\n");
    // The repeat value repeats the last converted picture, not the planes.
    ASSERT_EQ(t->EncodeImage(4, kRepeatPicture), 1) << Reports();
    t->Close();
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(t->GetVideoFrameCount(), 5u);

    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.PacketsOf(0).size(), 5u);
    const Nv12 fromA = ReferenceNv12(a, 320, 240, 320, 240), fromB = ReferenceNv12(b, 320, 240, 320, 240);
    const std::vector<Nv12> fed = {fromA, fromA, fromB, c, fromB};
    const std::vector<Nv12> captured = TakeCaptured();
    ExpectPicturesAsFed(file, captured, fed, false);
    // The host's NV12 planes reach the driver unchanged.
    const std::vector<int> frames = FramesOf(file);
    const auto planesPacket = std::find(frames.begin(), frames.end(), 3);
    ASSERT_NE(planesPacket, frames.end());
    const Nv12 got = Cropped(captured[static_cast<size_t>(planesPacket - frames.begin())], 320, 240);
    EXPECT_TRUE(got.y == c.y && got.uv == c.uv);
}

// EncodeAVFrame takes frames in the codec's NV12; the planar frames of AllocFrame are
// refused with the reason, and the file goes on.
TEST_F(VaLibraryQsv, EncodeAVFrameTakesNv12Frames) {
    const std::string path = OutputPath("frames.mp4");
    TovimarOpenParams p = Params(320, 240, 320, 240, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    std::vector<Nv12> fed;
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            AVFrame* planar = t->AllocFrame(320, 240);
            ASSERT_NE(planar, nullptr);
            EXPECT_EQ(t->EncodeAVFrame(i, planar), 0);
            t->FreeFrame(planar);
            EXPECT_EQ(Reports(), "EncodeAVFrame: the frame is 320x240 yuv420p, the encoder takes 320x240 nv12 (error=" +
                                     std::to_string(AVERROR(EINVAL)) + ")\n");
        }
        fed.push_back(Nv12Of(i * 5));
        AVFrame* frame = av_frame_alloc();
        ASSERT_NE(frame, nullptr);
        frame->format = AV_PIX_FMT_NV12;
        frame->width = 320;
        frame->height = 240;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        for (int row = 0; row < 240; ++row)
            std::memcpy(frame->data[0] + row * frame->linesize[0], fed.back().y.data() + row * 320, 320);
        for (int row = 0; row < 120; ++row)
            std::memcpy(frame->data[1] + row * frame->linesize[1], fed.back().uv.data() + row * 320, 320);
        EXPECT_EQ(t->EncodeAVFrame(i, frame), 1) << Reports();
        av_frame_free(&frame);  // the encoder keeps its own reference
    }
    t->Close();
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(t->GetVideoFrameCount(), 6u);
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_EQ(file.PacketsOf(0).size(), 6u);
    ExpectPicturesAsFed(file, TakeCaptured(), fed, true);
}

// ---- no device for the codec ----

struct RefusalCase {
    const char* name;
    const char* nodes;        // the interposer's nodes (vatest::Nodes: INTEL the runtime's Intel node)
    bool encodeEntryPoint;    // the driver offers EncSlice
    bool onlyTheTestsName;    // the driver folder holds the driver as tovimar_drv_video.so only
    const char* why;          // in the report, from the media library's log
    int code;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class VaLibraryQsvRefusals : public VaLibraryQsv, public ::testing::WithParamInterface<RefusalCase> {};

// Open fails at the codec with one report and leaves nothing open; the next file, with
// the device back, records.
TEST_P(VaLibraryQsvRefusals, OpenFailsWithOneReportAndTheNextFileRecords) {
    const RefusalCase& c = GetParam();
    ASSERT_EQ(drmnode_set_nodes(vatest::Nodes(c.nodes).c_str()), 0);
    vad_set_encode_entrypoint(c.encodeEntryPoint ? 1 : 0);
    if (c.onlyTheTestsName) {
        const std::filesystem::path link = OutputPath("drivers/tovimar_drv_video.so");
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(driversPath_ + "/tovimar_drv_video.so", link);
        setenv("LIBVA_DRIVERS_PATH", link.parent_path().c_str(), 1);
    }
    const std::string path = OutputPath("refused.mp4");
    TovimarOpenParams p = Params(320, 240, 320, 240, false);
    EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
    const std::vector<std::wstring> reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = testsupport::Narrow(reports[0]);
    EXPECT_EQ(report.rfind("could not open video codec. (error=" + std::to_string(c.code) + ")\r\n", 0), 0u)
        << report;
    EXPECT_NE(report.find(c.why), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(path)) << "a failed Open leaves no file";
    EXPECT_EQ(vad_call_count(VAD_CREATE_CONTEXT), 0);
    t->Close();
    vatest::ExpectDriverEmpty();
    EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_);

    drmnode_reset();
    vad_set_encode_entrypoint(1);
    setenv("LIBVA_DRIVERS_PATH", driversPath_.c_str(), 1);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> picture = TestPicture(320, 240, i);
        ASSERT_EQ(t->EncodeImage(i, const_cast<uint8_t*>(picture.data())), 1) << Reports();
    }
    t->Close();
    EXPECT_EQ(Reports(), "");
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.PacketsOf(0).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, VaLibraryQsvRefusals,
    ::testing::Values(
        RefusalCase{"NoRenderNode", "", true, false, "Failed to create a VAAPI device.", AVERROR_EXTERNAL},
        RefusalCase{"OnlyAnotherGpu", "renderD128=0x10de:0x1b80", true, false, "Failed to create a VAAPI device.",
                    AVERROR_EXTERNAL},
        // LIBVA_DRIVER_NAME=tovimar names a driver that is there; the codec asks for iHD.
        RefusalCase{"NoDriverNamedIHD", "renderD128=INTEL", true, true, "Failed to create a VAAPI device.",
                    AVERROR(EIO)},
        // The runtime does not know the device (in libmfx-gen's run, with INTEL_MEDIA_RUNTIME
        // unset, the dispatcher loads libmfx-gen for the unknown id, which refuses it too).
        RefusalCase{"UnknownIntelDevice", "renderD128=0x8086:0x1234", true, false, "Error during set display handle",
                    AVERROR(EIO)},
        RefusalCase{"NoEncodeEntryPoint", "renderD128=INTEL", false, false,
                    "some encoding parameters are not supported by the QSV runtime", AVERROR(ENOSYS)}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Behind another GPU's node the codec finds the Intel one.
TEST_F(VaLibraryQsv, TheIntelNodeBehindAnotherGpuServes) {
    ASSERT_EQ(drmnode_set_nodes(vatest::Nodes("renderD128=0x10de:0x1b80,renderD129=INTEL").c_str()), 0);
    const std::string path = OutputPath("second_node.mkv");
    TovimarOpenParams p = Params(320, 240, 320, 240, false);
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports();
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> picture = TestPicture(320, 240, i);
        ASSERT_EQ(t->EncodeImage(i, const_cast<uint8_t*>(picture.data())), 1) << Reports();
    }
    t->Close();
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(t->GetVideoFrameCount(), 4u);
    bool opened129 = false;
    std::vector<DrmNodeLogEntry> log(4096);
    log.resize(static_cast<size_t>(std::min(drmnode_log(log.data(), static_cast<int>(log.size())), 4096)));
    for (const DrmNodeLogEntry& entry : log)
        if (entry.event == DRMNODE_OPEN && std::strcmp(entry.path, "/dev/dri/renderD129") == 0 && entry.result >= 0)
            opened129 = true;
    EXPECT_TRUE(opened129);
}

}  // namespace
