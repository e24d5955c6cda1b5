// The NVENC codecs through the encoder instance: the capability probes, and whole
// recordings (.mp4 and .ts, with AAC audio) made with the stand-in driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NvencTestSupport.h"
#include "Tovimar.h"
#include "support/ReportLog.h"

namespace {

using nvtest::LogRecorder;
using testsupport::Narrow;
using testsupport::ReportLog;
using TovimarInterface::ITovimar;

class NvencInstance : public nvtest::NvencDriverTest {
protected:
    void SetUp() override {
        CreateTovimarInstance(&t);
        // A fatal check, since the tests call through `t` without testing it again.
        ASSERT_NE(t, nullptr);
        NvencDriverTest::SetUp();
        // Comes last so that reports made during the setup do not count against a test.
        ReportLog::Clear();
    }
    // The line the instance appends to its next report.
    static std::string CapturedLine() {
        wchar_t line[kLastErrorLineChars];
        CopyLastErrorLine(line, kLastErrorLineChars);
        return Narrow(line);
    }
    ITovimar* t = nullptr;
};

}  // namespace

TEST_F(NvencInstance, ProbesOpenTheEngineWhenTheDriverIsThere) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // Starts at a value the probe does not give, which shows that the result was really
        // written.
        int ok = -1;
        EXPECT_EQ(t->ProbeEncoder(kind, &ok), 1) << LogRecorder::Errors();
        EXPECT_EQ(ok, 1);
        // The result pointer is optional; the return value carries the same answer.
        EXPECT_EQ(t->ProbeEncoder(kind, nullptr), 1);
        ExpectNothingHeld();
    }
    // The probe sizes: 32 x 32 for H.264, then 68 x 68 for HEVC.
    NV_ENC_INITIALIZE_PARAMS init{};
    // The capture holds the latest initialisation, and the loop ended with kind 2, so the HEVC
    // probe is what is seen here.
    ASSERT_TRUE(nvsi_captured_init(&init, nullptr));
    EXPECT_TRUE(init.encodeGUID == NV_ENC_CODEC_HEVC_GUID);
    EXPECT_EQ(init.encodeWidth, 68u);
    EXPECT_EQ(init.encodeHeight, 68u);
    EXPECT_EQ(init.frameRateNum, 60u);
    EXPECT_EQ(ReportLog::Count(), 0u);  // nothing of a probe reaches the host
}

TEST_F(NvencInstance, ProbesFailWithTheReasonInTheNextReport) {
    // Each row stops the probe at a later stage: no CUDA library, no encode library, then a device
    // that does not qualify.
    struct Case {
        const char* variant;
        int kind;
        NvsiDevice device;
        const char* reason;
    } cases[] = {
        {"empty", 1, {"GPU", 7, 5}, "Failed loading CUDA library\n"},
        {"empty", 2, {"GPU", 7, 5}, "Failed loading CUDA library\n"},
        {"cuda-only", 1, {"GPU", 7, 5}, "Failed loading the nvenc library\n"},
        {"driver", 2, {"Old GPU", 3, 0}, "No NVENC capable devices found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " kind " + std::to_string(c.kind));
        // Reset goes first so that it cannot undo the device set after it.
        nvsi_reset();
        nvsi_set_devices(&c.device, 1);
        nvtest::UseDriver(c.variant);
        // Otherwise the reason of the previous case could satisfy this one.
        ClearLastErrorLine();
        int ok = -1;
        EXPECT_EQ(t->ProbeEncoder(c.kind, &ok), 0);
        EXPECT_EQ(ok, 0);
        ExpectNothingHeld();
        const std::string line = CapturedLine();
        const std::string name = c.kind == 1 ? "brix_nvenc_h264" : "brix_nvenc_hevc";
        // A match at position 0 means "starts with"; what follows the @ varies between runs and is
        // not compared.
        EXPECT_EQ(line.rfind("[" + name + " @ ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(std::string("] ") + c.reason)) << line;
        // The next report of the library carries that line.
        report_error(ReportLog::Callback, L"Failed to swr_init", -22);
        std::vector<std::wstring> reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(Narrow(reports[0]), "Failed to swr_init (error=-22)\r\n" + line);
    }
    // Take emptied the log in each round, so anything left would come from a probe itself.
    EXPECT_EQ(ReportLog::Count(), 0u);
}

TEST_F(NvencInstance, OtherKindsProbeNothing) {
    for (int kind : {0, 3, 4, 7, -1}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        int ok = -1;
        EXPECT_EQ(t->ProbeEncoder(kind, &ok), 0);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(t->ProbeEncoder(kind, nullptr), 0);
    }
    // Kinds other than 1 and 2 must be turned away before the driver is even initialised.
    EXPECT_EQ(nvsi_call_count(NVSI_CU_INIT), 0);
}
