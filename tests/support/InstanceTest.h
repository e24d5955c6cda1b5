// Fixture for tests that record through the process-wide instance: the media library's
// log stays quiet, reports are collected, and whatever a test opened is closed again.
#pragma once

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"
#include "support/ReportLog.h"

namespace testsupport {

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateTovimarInstance(&t);
        ReportLog::Clear();
        av_log_set_level(AV_LOG_QUIET);
    }
    void TearDown() override {
        t->Close();
        av_log_set_level(AV_LOG_INFO);
    }
    // The reports collected since the last call, one per line.
    static std::string Reports() {
        std::string all;
        for (const auto& line : ReportLog::Take()) all += Narrow(line) + "\n";
        return all;
    }
    TovimarInterface::ITovimar* t = nullptr;
};

}  // namespace testsupport
