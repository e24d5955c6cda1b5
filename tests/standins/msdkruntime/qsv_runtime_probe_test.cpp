// msdk_runtime_probe run against the stand-in in its default mode and against Intel's real
// runtime: both give the same answers, those of a Linux runtime.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The probe links the dispatcher only: the codec libraries the stand-in brings along are
// unloaded with it, and a leak check would count their static allocations as leaks.
std::string Probe(const std::string& environment) {
    const std::string command = "env -u INTEL_MEDIA_RUNTIME -u LD_LIBRARY_PATH -u MSRT_PLATFORM -u MSRT_VERSION "
                                "ASAN_OPTIONS=detect_leaks=0 " +
                                environment + " " MSRT_PROBE_PATH " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run " + command;
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    return output + "exit " + std::to_string(status);
}

TEST(RuntimeProbe, TheStandInAnswersAsIntelsLinuxRuntime) {
    const std::string standIn = Probe("LD_LIBRARY_PATH=" MSRT_RUNTIME_DIR);
    const std::string real = Probe("INTEL_MEDIA_RUNTIME=MSDK");
    EXPECT_EQ(real,
              "MFXInitEx(0x304)=-3\n"
              "MFXInitEx(0x204)=-3\n"
              "MFXInitEx(0x2)=0 QueryIMPL=0x402\n"
              "MFXInitEx(0x2)=0 QueryIMPL=0x402\n"
              "SetHandle(3)=-6\n"
              "SetHandle(1)=-6\n"
              "refused handles untouched=1\n"
              "ENCODE_Init(system memory, no handle)=-15\n"
              "exit 0");
    EXPECT_EQ(standIn, real);
    // The Direct3D mode answers as a Windows runtime.
    EXPECT_NE(Probe("LD_LIBRARY_PATH=" MSRT_RUNTIME_DIR " MSRT_PLATFORM=direct3d"), real);
}

}  // namespace
