// Fixture of the va_* tests that run the library against Intel's real Media SDK runtime
// on the project's VA driver and the interposer's render node: clean scripts before each
// test, and afterwards nothing left open, neither in the driver (displays, configs,
// contexts, surfaces, buffers, images, mappings) nor among the process's descriptors
// (the render node's, which every display and every session of the dispatcher opens).
// Tests that link it link the interposer and the driver's control library (see
// tests/CMakeLists.txt).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DrmNodeControl.h"
#include "VaDriverControl.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/MsdkStatus.h"

namespace vatest {

// ErrorTextStream's lines, narrowed.
inline std::string ErrorText() {
    std::string narrow;
    for (wchar_t c : ErrorTextStream::Text()) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// One failure line of the Media SDK code, as ErrorTextStream holds it.
inline std::string Line(mfxStatus status, const std::string& function, const std::string& message) {
    std::string name;
    for (wchar_t c : MfxStatusName(status)) name += static_cast<char>(c);
    return "\n[ERROR], sts=" + name + "(" + std::to_string(status) + "), " + function + ", " + message + "\n";
}

inline int CountOf(const std::string& text, const std::string& item) {
    int n = 0;
    for (size_t at = text.find(item); at != std::string::npos; at = text.find(item, at + 1)) ++n;
    return n;
}

// What the process's descriptors point at, one entry per open descriptor.
inline std::vector<std::string> OpenDescriptors() {
    std::vector<std::string> targets;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return targets;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        targets.push_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?"));
    }
    closedir(dir);
    return targets;
}

// The descriptors of the interposer's render nodes ("/memfd:tovimar-drm-renderD128").
inline int OpenNodeDescriptors() {
    int n = 0;
    for (const std::string& target : OpenDescriptors())
        if (target.find("tovimar-drm-renderD") != std::string::npos) ++n;
    return n;
}

inline std::string Describe(const VadCounters& c) {
    return "drivers " + std::to_string(c.drivers) + ", configs " + std::to_string(c.configs) + ", contexts " +
           std::to_string(c.contexts) + ", surfaces " + std::to_string(c.surfaces) + ", buffers " +
           std::to_string(c.buffers) + ", images " + std::to_string(c.images) + ", mapped " +
           std::to_string(c.mappedBuffers) + ", abandoned " + std::to_string(c.abandoned);
}

// The driver holds nothing and no terminate found anything left alive.
inline void ExpectDriverEmpty() {
    const VadCounters c = vad_counters();
    EXPECT_TRUE(c.drivers == 0 && c.configs == 0 && c.contexts == 0 && c.surfaces == 0 && c.buffers == 0 &&
                c.images == 0 && c.mappedBuffers == 0 && c.abandoned == 0)
        << Describe(c);
}

class VaRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* runtime = std::getenv("INTEL_MEDIA_RUNTIME");
        ASSERT_TRUE(runtime != nullptr && std::strcmp(runtime, "MSDK") == 0)
            << "INTEL_MEDIA_RUNTIME=MSDK selects Intel's runtime";
        drmnode_reset();
        vad_reset();
        ErrorTextStream::Empty();
        ASSERT_EQ(vad_counters().drivers, 0) << "a display of an earlier test is still open";
        descriptors_ = OpenDescriptors().size();
        nodeDescriptors_ = OpenNodeDescriptors();
    }
    void TearDown() override {
        ExpectDriverEmpty();
        EXPECT_EQ(OpenNodeDescriptors(), nodeDescriptors_) << "a render node was left open";
        EXPECT_EQ(OpenDescriptors().size(), descriptors_) << "a descriptor was left open";
        drmnode_reset();
        vad_reset();
        ErrorTextStream::Empty();
    }

    size_t descriptors_ = 0;
    int nodeDescriptors_ = 0;
};

}  // namespace vatest
