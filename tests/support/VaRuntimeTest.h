// Fixture of the va_* tests that run the library against one of Intel's real runtimes on
// the project's VA driver and the interposer's render node: clean scripts before each
// test, and afterwards nothing left open, neither in the driver (displays, configs,
// contexts, surfaces, buffers, images, mappings) nor among the process's descriptors
// (the render node's, which every display and every session of the dispatcher opens).
// Tests that link it link the interposer and the driver's control library (see
// tests/CMakeLists.txt).
//
// Every va_* test runs on each runtime (tests/support/with_va_runtime.sh), which the
// environment variable TOVIMAR_VA_RUNTIME names (unset: libmfxhw64):
//   libmfxhw64  Media SDK's runtime (libmfxhw64.so.1, GPUs up to Tiger Lake), chosen with
//               INTEL_MEDIA_RUNTIME=MSDK; the interposer's node is device 0x3E92;
//   libmfx-gen  oneVPL's GPU runtime (libmfx-gen.so.1.2, Tiger Lake and newer), on the
//               library search path, chosen by the dispatcher for the node's device 0x4680
//               with INTEL_MEDIA_RUNTIME unset.
// Runtime(), IntelNode() and the others below give what a test shows the runtime under
// test; PerRuntime holds an expectation that differs between the two.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DrmNodeControl.h"
#include "VaDriverControl.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/common/MsdkStatus.h"
#include "support/MediaFile.h"

namespace vatest {

enum class VaRuntime { Libmfxhw64, LibmfxGen };

// The runtime under test, from TOVIMAR_VA_RUNTIME (unset: libmfxhw64). Any other value
// fails the test that asks.
inline VaRuntime Runtime() {
    const char* name = std::getenv("TOVIMAR_VA_RUNTIME");
    if (name == nullptr || std::strcmp(name, "libmfxhw64") == 0) return VaRuntime::Libmfxhw64;
    if (std::strcmp(name, "libmfx-gen") == 0) return VaRuntime::LibmfxGen;
    ADD_FAILURE() << "TOVIMAR_VA_RUNTIME=" << name << " names no runtime (libmfxhw64, libmfx-gen)";
    return VaRuntime::Libmfxhw64;
}

inline const char* RuntimeName() { return Runtime() == VaRuntime::LibmfxGen ? "libmfx-gen" : "libmfxhw64"; }

// The file the dispatcher loads for the runtime under test.
inline const char* RuntimeLibrary() {
    return Runtime() == VaRuntime::LibmfxGen ? "libmfx-gen.so.1.2" : "libmfxhw64.so.1";
}

// The device id of the Intel node the runtime under test is shown (the interposer's
// default node in its run): Coffee Lake 0x3E92 for libmfxhw64, Alder Lake 0x4680 for
// libmfx-gen, for which the dispatcher picks that runtime.
inline int IntelDeviceId() { return Runtime() == VaRuntime::LibmfxGen ? 0x4680 : 0x3E92; }
inline const char* IntelDevice() { return Runtime() == VaRuntime::LibmfxGen ? "0x4680" : "0x3E92"; }

// The interposer's text for an Intel node of that device: "renderD<number>=0x8086:<id>",
// with ":<chipset>" when a chipset answer is given ("none", or an id of its own).
inline std::string IntelNode(int number = 128, const std::string& chipset = "") {
    return "renderD" + std::to_string(number) + "=0x8086:" + IntelDevice() + (chipset.empty() ? "" : ":" + chipset);
}

// The interposer's text of `nodes`, each "INTEL" in it the vendor and device ids of that
// Intel node ("renderD128=0x10de:0x1b80,renderD129=INTEL").
inline std::string Nodes(const std::string& nodes) {
    std::string text = nodes;
    const std::string intel = std::string("0x8086:") + IntelDevice();
    for (size_t at = text.find("INTEL"); at != std::string::npos; at = text.find("INTEL", at + intel.size()))
        text.replace(at, 5, intel);
    return text;
}

// INTEL_MEDIA_RUNTIME as the runtime under test has it (MSDK for libmfxhw64, unset for
// libmfx-gen): for tests that change the variable, to put it back.
inline void RestoreRuntimeVariable() {
    if (Runtime() == VaRuntime::LibmfxGen)
        unsetenv("INTEL_MEDIA_RUNTIME");
    else
        setenv("INTEL_MEDIA_RUNTIME", "MSDK", 1);
}

// An expectation that may differ between the runtimes: each one's answer, measured.
template <typename T>
struct PerRuntime {
    T libmfxhw64;
    T libmfxGen;
    const T& operator()() const { return Runtime() == VaRuntime::LibmfxGen ? libmfxGen : libmfxhw64; }
};

// The same answer from both.
template <typename T>
PerRuntime<T> OnBoth(const T& answer) {
    return PerRuntime<T>{answer, answer};
}

// testsupport::OutputPath's file in a folder of the runtime under test, so that the two
// runs of a test, which ctest may run at the same time, write files of their own.
inline std::string OutputPath(const std::string& fileName) {
    const std::string path = testsupport::OutputPath(std::string(RuntimeName()) + "/" + fileName);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
}

// What is wrong with the environment with_va_runtime.sh gives the runtime under test
// (empty: nothing).
inline std::string RuntimeEnvironmentProblem() {
    const char* variable = std::getenv("INTEL_MEDIA_RUNTIME");
    if (Runtime() == VaRuntime::Libmfxhw64) {
        const bool msdk = variable != nullptr && std::strcmp(variable, "MSDK") == 0;
        return msdk ? "" : "INTEL_MEDIA_RUNTIME=MSDK selects libmfxhw64";
    }
    if (variable != nullptr) return "INTEL_MEDIA_RUNTIME is set: the dispatcher would not pick libmfx-gen";
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (path == nullptr || std::strstr(path, "libmfx-gen") == nullptr)
        return "the library search path does not hold the unpacked libmfx-gen";
    if (std::strstr(path, "msdkruntime") != nullptr)
        return "the library search path holds the stand-in runtime of the same name";
    return "";
}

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
        ASSERT_EQ(RuntimeEnvironmentProblem(), "") << "on " << RuntimeName();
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
