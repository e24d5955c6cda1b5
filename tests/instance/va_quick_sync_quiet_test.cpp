// Quick Sync on each of Intel's real runtimes (tests/support/VaRuntimeTest.h) and the
// project's VA driver writes nothing on the host's standard error: libva's info lines go
// nowhere, for the probe and for a whole recording alike, with ids 3 and 4.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"
#include "support/StandardErrorCapture.h"
#include "support/VaInstanceTest.h"

using namespace TovimarInterface;
using testsupport::ReportLog;

namespace {

// Runs the instance once for H.264 and once for HEVC, with the codec id as the test parameter.
// Both tests set the device node first, then make their calls on `t` inside a block that captures
// standard error, and check results after the block. One records ten small pictures and wants
// silence and an empty report log; the other breaks the driver lookup through the environment and
// wants silence with a single report. The node setting, the environment and the report log are
// shared by the whole process, so the order of the steps matters.
class VaQuickSyncQuiet : public vatest::VaInstanceTest, public ::testing::WithParamInterface<int> {};

TEST_P(VaQuickSyncQuiet, ProbeAndRecordingWriteNothingOnStandardError) {
    const int id = GetParam();
    ASSERT_EQ(drmnode_set_nodes(vatest::IntelNode().c_str()), 0);
    const std::string path = vatest::OutputPath(id == VIDEO_CODEC_H264_QSV ? "h264.mp4" : "hevc.mp4");
    TovimarOpenParams p = testsupport::MakeParams(id, AUDIO_CODEC_AAC, false);
    p.srcWidth = p.dstWidth = 320;
    p.srcHeight = p.dstHeight = 240;
    p.frameRate = 10;
    p.keyFrameSeconds = 1;
    p.qsvQP = 24;
    int ok = -1;
    // Declared outside the block, because the captured text must outlive the capture object.
    std::string written;
    {
        testsupport::StandardErrorCapture capture;
        EXPECT_EQ(t->ProbeEncoder(3, &ok), 1);
        ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1);
        for (int i = 0; i < 10; ++i) {
            auto picture = testsupport::TestPicture(320, 240, i);
            ASSERT_EQ(t->EncodeImage(i, picture.data()), 1);
        }
        t->Close();
        // Read after Close, so that output from shutting down the encoder and the driver counts
        // too.
        written = capture.Text();
    }
    // It started at -1, so a 1 can come from the probe alone.
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(written, "");
    EXPECT_EQ(ReportLog::Count(), 0u);
    testsupport::MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    EXPECT_EQ(file.DecodeVideo(0).size(), 10u);
}

// GoogleTest applies this to the suite's tests wherever they stand, so the TEST_P further down
// runs for both codecs too.
INSTANTIATE_TEST_SUITE_P(Codecs, VaQuickSyncQuiet, ::testing::Values(VIDEO_CODEC_H264_QSV, VIDEO_CODEC_HEVC_QSV),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == VIDEO_CODEC_H264_QSV ? std::string("H264") : std::string("Hevc");
                         });

// A driver libva cannot load: libva's error is a line of the one report Open gives, and
// still nothing reaches standard error.
TEST_P(VaQuickSyncQuiet, ALibvaErrorReachesTheReport) {
    const std::string folder = ::testing::TempDir() + "/tovimar-va-broken-driver-" + vatest::RuntimeName();
    std::filesystem::create_directories(folder);
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // libva looks for it.
    std::ofstream(folder + "/broken_drv_video.so") << "not a shared library";
    // Copied into strings, because the pointer getenv returns may not survive the setenv calls
    // below.
    const std::string driver = std::getenv("LIBVA_DRIVER_NAME") ? std::getenv("LIBVA_DRIVER_NAME") : "";
    const std::string drivers = std::getenv("LIBVA_DRIVERS_PATH") ? std::getenv("LIBVA_DRIVERS_PATH") : "";
    // libva appends `_drv_video.so` to this name and looks in the folder set next, so it finds the
    // text file written above.
    setenv("LIBVA_DRIVER_NAME", "broken", 1);
    setenv("LIBVA_DRIVERS_PATH", folder.c_str(), 1);
    ASSERT_EQ(drmnode_set_nodes(vatest::IntelNode().c_str()), 0);
    const std::string path = vatest::OutputPath("refused.mp4");
    TovimarOpenParams p = testsupport::MakeParams(GetParam(), AUDIO_CODEC_AAC, false);
    std::string written;
    int opened;
    {
        testsupport::StandardErrorCapture capture;
        opened = t->Open(ReportLog::Callback, path.c_str(), &p);
        t->Close();
        written = capture.Text();
    }
    // Done before the checks, since the ASSERT on the report count can leave the test early.
    setenv("LIBVA_DRIVER_NAME", driver.c_str(), 1);
    setenv("LIBVA_DRIVERS_PATH", drivers.c_str(), 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(written, "");
    const auto reports = ReportLog::Take();
    // One report must hold both texts searched for below: libva's own line and the failed
    // vaInitialize.
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = testsupport::Narrow(reports[0]);
    EXPECT_NE(report.find("[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), libva, dlopen of " + folder +
                          "/broken_drv_video.so failed"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("CVAAPIDevice::Init, vaInitialize failed ("), std::string::npos) << report;
}

}  // namespace
