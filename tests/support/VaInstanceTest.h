// Fixture of the va_* tests that drive the encoder instance on Intel's real runtime: the
// instance with an empty report log and the media library's log quiet, and its file
// closed before VaRuntimeTest checks that nothing was left open.
#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/ReportLog.h"
#include "support/VaRuntimeTest.h"

namespace vatest {

class VaInstanceTest : public VaRuntimeTest {
protected:
    void SetUp() override {
        VaRuntimeTest::SetUp();
        if (HasFatalFailure()) return;
        CreateTovimarInstance(&t);
        testsupport::ReportLog::Clear();
        av_log_set_level(AV_LOG_QUIET);
    }
    void TearDown() override {
        if (t != nullptr) t->Close();
        av_log_set_level(AV_LOG_INFO);
        VaRuntimeTest::TearDown();
    }

    TovimarInterface::ITovimar* t = nullptr;
};

}  // namespace vatest
