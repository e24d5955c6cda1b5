// Quick Sync on a machine where the Media SDK dispatcher finds no runtime (no Intel
// device, no runtime library on the search path, INTEL_MEDIA_RUNTIME unset; the test
// runs without the stand-in): the probe says no, and Open reports the failed sessions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

using namespace TovimarInterface;
using testsupport::MakeParams;
using testsupport::OutputPath;
using testsupport::ReportLog;

namespace {

// Where the dispatcher could find a runtime after all, the test has nothing to show.
bool RuntimeReachable() {
    if (std::getenv("INTEL_MEDIA_RUNTIME") != nullptr) return true;
    for (int node = 128; node < 192; ++node)
        if (std::filesystem::exists("/sys/class/drm/renderD" + std::to_string(node))) return true;
    void* runtime = dlopen("libmfx-gen.so.1.2", RTLD_NOW | RTLD_LOCAL);
    if (runtime != nullptr) dlclose(runtime);
    return runtime != nullptr;
}

class QuickSyncNoRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        if (RuntimeReachable()) GTEST_SKIP() << "a Media SDK runtime may be found here";
        CreateTovimarInstance(&t);
        ReportLog::Clear();
        av_log_set_level(AV_LOG_QUIET);
    }
    void TearDown() override {
        if (t != nullptr) t->Close();
        av_log_set_level(AV_LOG_INFO);
    }
    ITovimar* t = nullptr;
};

}  // namespace

TEST_F(QuickSyncNoRuntime, ProbeSaysNo) {
    int ok = -1;
    EXPECT_EQ(t->ProbeEncoder(3, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(QuickSyncNoRuntime, OpenReportsTheSessionsOfBothAttempts) {
    for (int id : {VIDEO_CODEC_H264_QSV, VIDEO_CODEC_HEVC_QSV}) {
        SCOPED_TRACE(id);
        const std::string path = OutputPath("a.mp4");
        TovimarOpenParams p = MakeParams(id, AUDIO_CODEC_AAC, true);
        EXPECT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 0);
        const auto reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        // The line of the session of each attempt, and nothing else.
        const std::wstring line = L"\n[ERROR], sts=MFX_ERR_UNSUPPORTED(-3), CEncodingPipeline::Init, m_mfxSession.InitEx failed\n";
        EXPECT_EQ(reports[0], line + line) << testsupport::Narrow(reports[0]);
        t->Close();
    }
}
