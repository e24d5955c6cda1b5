// The NVENC codecs through the encoder instance: the capability probes, and whole
// recordings (.mp4 and .ts, with AAC audio) made with the stand-in driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/NvencTestSupport.h"
#include "Tovimar.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

namespace {

using nvtest::LogRecorder;
using testsupport::MediaFile;
using testsupport::Narrow;
using testsupport::ReportLog;
using namespace TovimarInterface;

class NvencInstance : public nvtest::NvencDriverTest {
protected:
    void SetUp() override {
        CreateTovimarInstance(&t);
        ASSERT_NE(t, nullptr);
        NvencDriverTest::SetUp();
        // Cleared last, so the report counts in the tests start from zero whatever the setup
        // before it reported.
        ReportLog::Clear();
    }
    // The line the instance appends to its next report.
    static std::string CapturedLine() {
        // Reading the line does not use it up: the probe test copies it here and then still finds
        // the same text appended to the next report.
        wchar_t line[kLastErrorLineChars];
        CopyLastErrorLine(line, kLastErrorLineChars);
        return Narrow(line);
    }
    ITovimar* t = nullptr;
};

}  // namespace

TEST_F(NvencInstance, ProbesOpenTheEngineWhenTheDriverIsThere) {
    // Kind 1 probes H.264 and kind 2 HEVC.
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // Starting from -1, a value no probe is expected to give, shows that the probe really
        // wrote its answer. The pointer is optional: with nullptr the return value alone carries
        // the result.
        int ok = -1;
        EXPECT_EQ(t->ProbeEncoder(kind, &ok), 1) << LogRecorder::Errors();
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(t->ProbeEncoder(kind, nullptr), 1);
        ExpectNothingHeld();
    }
    // The probe sizes: 32 x 32 for H.264, then 68 x 68 for HEVC.
    NV_ENC_INITIALIZE_PARAMS init{};
    // The captured parameters are those of the latest session, here the one for kind 2. Swapping
    // the order of the kinds in the loop would change the expected GUID and size.
    ASSERT_TRUE(nvsi_captured_init(&init, nullptr));
    EXPECT_TRUE(init.encodeGUID == NV_ENC_CODEC_HEVC_GUID);
    EXPECT_EQ(init.encodeWidth, 68u);
    EXPECT_EQ(init.encodeHeight, 68u);
    EXPECT_EQ(init.frameRateNum, 60u);
    EXPECT_EQ(ReportLog::Count(), 0u);  // nothing of a probe reaches the host
}

TEST_F(NvencInstance, ProbesFailWithTheReasonInTheNextReport) {
    const char kOldDriver[] =
        "The NVIDIA driver supports NVENC interface 10.0 at most, but 11.1 is needed. The NVIDIA driver has been "
        "updated. Please restart the brix and the game\n";
    // The rows walk through the stages at which loading can stop: the CUDA library, the nvenc
    // library, the search for a capable device, and the interface version. The version packs the
    // major number in the high four bits and the minor in the low four, so 0xA0 is the 10.0 named
    // in kOldDriver.
    struct Case {
        const char* variant;
        int kind;
        NvsiDevice device;
        uint32_t maxVersion;  // the newest interface the driver reports
        const char* reason;
    } cases[] = {
        {"empty", 1, {"GPU", 7, 5}, kNvencInterfaceVersion, "Failed loading CUDA library\n"},
        {"empty", 2, {"GPU", 7, 5}, kNvencInterfaceVersion, "Failed loading CUDA library\n"},
        {"cuda-only", 1, {"GPU", 7, 5}, kNvencInterfaceVersion, "Failed loading the nvenc library\n"},
        {"driver", 2, {"Old GPU", 3, 0}, kNvencInterfaceVersion, "No NVENC capable devices found\n"},
        {"driver", 1, {"GPU", 7, 5}, 0xA0, kOldDriver},
        {"driver", 2, {"GPU", 7, 5}, 0xA0, kOldDriver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " kind " + std::to_string(c.kind) + " " + c.reason);
        // The reset comes before the device and version are set, so each row starts from the same
        // state and then applies only its own values.
        nvsi_reset();
        nvsi_set_devices(&c.device, 1);
        nvsi_set_max_version(c.maxVersion);
        nvtest::UseDriver(c.variant);
        // Without this, a probe that logged nothing could be judged by the line left over from the
        // row before.
        ClearLastErrorLine();
        int ok = -1;
        EXPECT_EQ(t->ProbeEncoder(c.kind, &ok), 0);
        EXPECT_EQ(ok, 0);
        ExpectNothingHeld();
        const std::string line = CapturedLine();
        const std::string name = c.kind == 1 ? "brix_nvenc_h264" : "brix_nvenc_hevc";
        // The text after "@ " differs from run to run, so only the start and the end of the line
        // are compared. rfind with position 0 can match nowhere but at the start, which makes it a
        // prefix test.
        EXPECT_EQ(line.rfind("[" + name + " @ ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(std::string("] ") + c.reason)) << line;
        // The next report of the library carries that line.
        report_error(ReportLog::Callback, L"Failed to swr_init", -22);
        std::vector<std::wstring> reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        // The captured line brings its own newline, so the report adds only the "\r\n" between its
        // text and that line.
        EXPECT_EQ(Narrow(reports[0]), "Failed to swr_init (error=-22)\r\n" + line);
    }
    // Take emptied the log in every round, so a zero here means the probes sent no reports of
    // their own.
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(NvencInstance, OtherKindsProbeNothing) {
    // Any kind other than 1 and 2 must still overwrite the answer with 0 and accept a null
    // pointer, and must not get as far as initializing CUDA.
    for (int kind : {0, 3, 4, 7, -1}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        int ok = -1;
        EXPECT_EQ(t->ProbeEncoder(kind, &ok), 0);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(t->ProbeEncoder(kind, nullptr), 0);
    }
    EXPECT_EQ(nvsi_call_count(NVSI_CU_INIT), 0);
}

namespace {

// A block for a 160 x 120, 25 fps recording with NVENC and AAC audio (16-bit stereo
// PCM at 44100 Hz), key frames every 2 s, constant QP 20.
TovimarOpenParams NvencParams(int videoCodec, uint8_t engine) {
    TovimarOpenParams p = testsupport::MakeParams(videoCodec, AUDIO_CODEC_AAC, true);
    p.hwEncoder = engine;
    std::strcpy(p.nvencPreset, "medium");
    std::strcpy(p.nvencProfile, "main");
    std::strcpy(p.nvencLevel, "auto");
    p.nvencGpu = 0;
    p.nvencRateControl = NVENC_RC_CONSTQP;
    p.nvencConstQP = 20;
    return p;
}

// Whether a byte-stream packet carries a sequence parameter set (H.264) or a video
// parameter set (HEVC).
bool HasParameterSet(const std::vector<uint8_t>& data, AVCodecID codec) {
    // Looks for the three-byte start code 00 00 01. The four-byte form 00 00 00 01 is found too,
    // one byte later. Writing the bound as i + 3 < size keeps the header byte inside the packet
    // and makes data shorter than four bytes return false without wrapping below zero.
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t header = data[i + 3];
        // H.264 keeps the unit type in the low five bits, so 0x67 gives 7. HEVC keeps it in the
        // six bits above the lowest one, so 0x40 gives 32.
        if (codec == AV_CODEC_ID_H264 ? (header & 0x1f) == 7 : ((header >> 1) & 0x3f) == 32) return true;
    }
    return false;
}

// Taking the reports empties the log, so a second call returns an empty string. In an assertion
// message it runs only when that assertion fails, so a passing check leaves the log alone.
std::string Reports() {
    std::string all;
    for (const auto& line : ReportLog::Take()) all += Narrow(line) + "\n";
    return all;
}

}  // namespace

TEST_F(NvencInstance, RecordingsThroughTheInstanceDecodeBackToTheFedPictures) {
    struct Case {
        const char* file;
        int videoCodec;
        uint8_t engine;
        AVCodecID codec;
        bool globalHeader;
    } cases[] = {
        {"h264.mp4", VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264, AV_CODEC_ID_H264, true},
        {"h264.ts", VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264, AV_CODEC_ID_H264, false},
        {"hevc.mp4", VIDEO_CODEC_HEVC, HW_ENCODER_NVENC_HEVC, AV_CODEC_ID_HEVC, true},
        {"hevc.ts", VIDEO_CODEC_HEVC, HW_ENCODER_NVENC_HEVC, AV_CODEC_ID_HEVC, false},
    };
    // Sixty pictures reach past the second key frame at index 50. At 25 fps each picture is
    // matched by exactly 44100 / 25 = 1764 samples per channel.
    constexpr int kFrames = 60;
    constexpr int kWidth = 160, kHeight = 120;
    constexpr size_t kSamplesPerFrame = 44100 / 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The session count checked after Open is meant for this file alone, so the counters start
        // again for each row.
        nvsi_reset();
        LogRecorder::Clear();
        const std::string path = testsupport::OutputPath(c.file);
        TovimarOpenParams p = NvencParams(c.videoCodec, c.engine);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << Reports() << LogRecorder::Errors();
        EXPECT_EQ(nvsi_counters()->sessions, 1);
        NV_ENC_CONFIG config{};
        ASSERT_TRUE(nvsi_captured_init(nullptr, &config));
        EXPECT_EQ(config.rcParams.rateControlMode, NV_ENC_PARAMS_RC_CONSTQP);
        EXPECT_EQ(config.rcParams.constQP.qpIntra, 20u);
        // Two seconds at 25 fps make 50 pictures.
        EXPECT_EQ(config.gopLength, 50u);

        for (int i = 0; i < kFrames; ++i) {
            FramePtr frame = nvtest::MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight, i);
            VideoPlanes planes{};
            for (int k = 0; k < 3; ++k) {
                planes.data[k] = frame->data[k];
                planes.linesize[k] = frame->linesize[k];
            }
            ASSERT_EQ(t->EncodePlanes(i, &planes), 1) << Reports();
            // The last argument moves the tone on by the samples already fed, for example 3528 for
            // picture 2, so the sound continues across the separate writes.
            std::vector<int16_t> pcm = testsupport::StereoTone(kSamplesPerFrame, 44100, 440, 660, i * kSamplesPerFrame);
            ASSERT_EQ(t->WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()),
                                    static_cast<int>(pcm.size() * sizeof(int16_t))),
                      1)
                << Reports();
        }
        // Two pictures are still inside the encoder; Close drains them.
        EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames - 2));
        // Close has to come before the file is read back: it brings the count from 58 to 60 and
        // finishes the file.
        t->Close();
        EXPECT_EQ(t->GetVideoFrameCount(), static_cast<uint32_t>(kFrames));
        EXPECT_EQ(Reports(), "");
        ExpectNothingHeld();

        MediaFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error();
        ASSERT_EQ(file.Streams().size(), 2u);
        const testsupport::StreamInfo& video = file.Streams()[0];
        EXPECT_EQ(video.codecId, c.codec);
        EXPECT_EQ(video.width, kWidth);
        EXPECT_EQ(video.height, kHeight);
        // The .mp4 rows must carry the parameter sets in the stream's extradata; the .ts rows must
        // repeat them in packets 0 and 50, so a reader can start at either key frame.
        if (c.globalHeader) {
            EXPECT_FALSE(video.extradata.empty());
        } else {
            // Without a global header the parameter sets travel in front of each IDR picture.
            EXPECT_TRUE(HasParameterSet(file.PacketsOf(0).front().data, c.codec));
            EXPECT_TRUE(HasParameterSet(file.PacketsOf(0)[50].data, c.codec));
        }
        EXPECT_EQ(file.Streams()[1].codecId, AV_CODEC_ID_AAC);

        std::vector<testsupport::PacketInfo> packets = file.PacketsOf(0);
        ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
        for (size_t i = 0; i < packets.size(); ++i) {
            const bool idr = i % 50 == 0;  // key frames every 2 s at 25 fps
            EXPECT_EQ((packets[i].flags & AV_PKT_FLAG_KEY) != 0, idr) << "packet " << i;
        }
        std::vector<testsupport::Picture> pictures = file.DecodeVideo(0, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
        // Keeps the lowest quality of all pictures instead of an average, so a single damaged or
        // misplaced picture fails the test. MakeFrame with the same index rebuilds the picture
        // that was fed, and the planes are joined in Y, U, V order to match PackedPlanes.
        double worst = 99;
        for (int i = 0; i < kFrames; ++i) {
            FramePtr fed = nvtest::MakeFrame(AV_PIX_FMT_YUV420P, kWidth, kHeight, i);
            std::vector<uint8_t> expected = nvtest::PackedPlanes(fed.get(), AV_PIX_FMT_YUV420P);
            std::vector<uint8_t> got;
            for (int k = 0; k < 3; ++k) got.insert(got.end(), pictures[i].planes[k].begin(), pictures[i].planes[k].end());
            worst = std::min(worst, testsupport::Psnr(expected, got));
        }
        EXPECT_GT(worst, 32.0);

        int channels = 0, rate = 0;
        std::vector<float> audio = file.DecodeAudio(1, &channels, &rate);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, 44100);
        // All but the last partial codec frame of the fed sound comes back.
        EXPECT_GE(audio.size() / 2, kFrames * kSamplesPerFrame - 2048);
    }
}

TEST_F(NvencInstance, AFailedOpenReportsTheDriversReasonAndHoldsNothing) {
    const std::string path = testsupport::OutputPath("gpu.mp4");
    TovimarOpenParams p = NvencParams(VIDEO_CODEC_H264, HW_ENCODER_NVENC_H264);
    // GPU numbers start at 0, so 1 asks for a second device.
    p.nvencGpu = 1;  // only one capable GPU
    EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
    std::vector<std::wstring> reports = ReportLog::Take();
    // The failure must arrive as one report that joins the instance's own text and the encoder's
    // logged reason, not as two.
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = Narrow(reports[0]);
    EXPECT_EQ(report.rfind("could not open video codec. (error=-22)\r\n[brix_nvenc_h264 @ ", 0), 0u) << report;
    EXPECT_TRUE(report.ends_with("] Requested GPU 1, but only 1 GPUs are available!\n")) << report;
    t->Close();
    ExpectNothingHeld();

    // Without the driver the same Open fails with the loader's reason.
    nvtest::UseDriver("empty");
    // Back to the valid GPU, so that the missing driver is the only cause left for the second
    // failure. The same instance is used again after Close, which shows that a failed Open does
    // not spoil it.
    p.nvencGpu = 0;
    EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
    reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Narrow(reports[0]).ends_with("] Failed loading CUDA library\n")) << Narrow(reports[0]);
    t->Close();
}
