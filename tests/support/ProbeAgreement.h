// The check that a Quick Sync probe's answer is what a recording gets: `fed` pictures
// of width x height through EncodeImage into `path` with `params`, then, read back,
// packets exactly when the probe said 1. A device that codes nothing still takes frames,
// and Close says that none of them reached the file; a working one writes every frame
// and no report. Shared by the tests on the stand-in runtime and on Intel's runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Tovimar.h"
#include "support/MediaFile.h"
#include "support/Recording.h"
#include "support/ReportLog.h"

namespace testsupport {

inline void CheckRecordingAgreesWithProbe(TovimarInterface::ITovimar* t, int probed, bool codesNothing,
                                          const TovimarInterface::TovimarOpenParams& params, const std::string& path,
                                          int width, int height, int fed) {
    auto reportsText = [] {
        std::string all;
        for (const auto& line : ReportLog::Take()) all += Narrow(line) + "\n----\n";
        return all;
    };
    TovimarInterface::TovimarOpenParams p = params;
    ASSERT_EQ(t->Open(ReportLog::Callback, path.c_str(), &p), 1) << reportsText();
    int accepted = 0;
    for (int i = 0; i < fed; ++i) {
        std::vector<uint8_t> picture = TestPicture(width, height, i);
        accepted += t->EncodeImage(i, picture.data()) == 1 ? 1 : 0;
    }
    t->Close();
    const std::string reports = reportsText();
    MediaFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    const size_t packets = file.PacketsOf(0).size();
    EXPECT_EQ(packets > 0, probed == 1) << accepted << " frames accepted, " << packets << " written\n" << reports;
    if (codesNothing) {
        EXPECT_GT(accepted, 0) << "the runtime takes frames all the same";
        EXPECT_NE(reports.find(std::to_string(accepted) + " of the " + std::to_string(accepted) +
                               " frames accepted did not reach the file"),
                  std::string::npos)
            << reports;
    } else {
        EXPECT_EQ(packets, static_cast<size_t>(fed));
        EXPECT_EQ(reports, "");
    }
}

}  // namespace testsupport
