// The VA-API device on the interposer's render nodes and the project's VA driver: which
// node serves which adapter (the n-th Intel one, whatever else the machine has), the
// display it hands out, its failures as device failures with their lines, and nothing
// left open after Close or the destructor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <va/va.h>

#include "msdk/common/CVAAPIDevice.h"
#include "msdk/common/ErrorTextStream.h"
#include "support/StandardErrorCapture.h"
#include "support/VaRuntimeTest.h"

namespace {

class VaDeviceTest : public vatest::VaRuntimeTest {};

struct NodeCase {
    const char* name;
    const char* nodes;
    mfxU32 adapter;
    const char* node;  // the node opened; null: none is found
};
void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.name; }

class VaDeviceNodes : public VaDeviceTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(VaDeviceNodes, OpensTheNthIntelRenderNode) {
    const NodeCase& c = GetParam();
    ASSERT_EQ(drmnode_set_nodes(c.nodes), 0);
    EXPECT_EQ(CVAAPIDevice::FindRenderNode(c.adapter), c.node != nullptr ? c.node : "");

    auto device = std::make_unique<CVAAPIDevice>();
    const mfxStatus sts = device->Init(nullptr, 1, c.adapter);
    mfxHDL display = nullptr;
    if (c.node == nullptr) {
        EXPECT_EQ(sts, MFX_ERR_DEVICE_FAILED);
        EXPECT_EQ(vatest::ErrorText(),
                  vatest::Line(MFX_ERR_DEVICE_FAILED, "CVAAPIDevice::Init",
                                                "no Intel render node for adapter " + std::to_string(c.adapter) +
                                                    " in /dev/dri/renderD128 to renderD191"));
        EXPECT_EQ(device->GetHandle(MFX_HANDLE_VA_DISPLAY, &display), MFX_ERR_UNSUPPORTED);
        EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_);
        return;
    }
    ASSERT_EQ(sts, MFX_ERR_NONE) << vatest::ErrorText();
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    EXPECT_EQ(device->GetNodePath(), c.node);
    // The display is initialised on that node: the driver runs, and answers through it.
    ASSERT_EQ(device->GetHandle(MFX_HANDLE_VA_DISPLAY, &display), MFX_ERR_NONE);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(vad_counters().drivers, 1);
    int profiles = 0;
    std::vector<VAProfile> list(static_cast<size_t>(vaMaxNumProfiles(display)));
    EXPECT_EQ(vaQueryConfigProfiles(display, list.data(), &profiles), VA_STATUS_SUCCESS);
    EXPECT_GT(profiles, 0);
    EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_ + 1);
    const std::string opened = std::string(c.node).substr(std::string("/dev/dri/").size());
    bool sawNode = false;
    for (const std::string& target : vatest::OpenDescriptors())
        sawNode |= target.find("-" + opened) != std::string::npos;
    EXPECT_TRUE(sawNode) << opened << " is open";

    // Other handle types are not its kind, and nothing can be set.
    mfxHDL other = nullptr;
    EXPECT_EQ(device->GetHandle(MFX_HANDLE_D3D11_DEVICE, &other), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(device->GetHandle(MFX_HANDLE_VA_DISPLAY, nullptr), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(device->SetHandle(MFX_HANDLE_VA_DISPLAY, display), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(device->Reset(), MFX_ERR_NONE);
    EXPECT_EQ(device->RenderFrame(nullptr, nullptr), MFX_ERR_NONE);

    // A second Init lets the first display go; Close, and then the destructor, close all.
    ASSERT_EQ(device->Init(nullptr, 1, c.adapter), MFX_ERR_NONE);
    EXPECT_EQ(vad_counters().drivers, 1);
    EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_ + 1);
    device->Close();
    EXPECT_EQ(vad_counters().drivers, 0);
    EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_);
    EXPECT_EQ(device->GetHandle(MFX_HANDLE_VA_DISPLAY, &display), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(device->GetNodePath(), "");
    ASSERT_EQ(device->Init(nullptr, 2, c.adapter), MFX_ERR_NONE);
    device.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Machines, VaDeviceNodes,
    ::testing::Values(
        NodeCase{"OneIntelNode", "renderD128=0x8086:0x3E92", 0, "/dev/dri/renderD128"},
        NodeCase{"IntelBehindAnotherGpu", "renderD128=0x10de:0x1b80,renderD129=0x8086:0x3E92", 0,
                 "/dev/dri/renderD129"},
        NodeCase{"SecondIntelNode", "renderD128=0x8086:0x3E92,renderD129=0x1002:0x67df,renderD131=0x8086:0x9A49", 1,
                 "/dev/dri/renderD131"},
        NodeCase{"LastNodeNumber", "renderD191=0x8086:0x3E92", 0, "/dev/dri/renderD191"},
        NodeCase{"NoNode", "", 0, nullptr},
        NodeCase{"OnlyAnotherGpu", "renderD128=0x10de:0x1b80", 0, nullptr},
        NodeCase{"AdapterBeyondTheIntelNodes", "renderD128=0x8086:0x3E92,renderD129=0x10de:0x1b80", 1, nullptr}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// A driver that libva cannot load fails vaInitialize: a device failure naming VA's
// answer and the node, with the display freed and the node closed.
TEST_F(VaDeviceTest, AFailedVaInitializeIsADeviceFailure) {
    const std::string driver = std::getenv("LIBVA_DRIVER_NAME") != nullptr ? std::getenv("LIBVA_DRIVER_NAME") : "";
    ASSERT_EQ(setenv("LIBVA_DRIVER_NAME", "tovimar_missing", 1), 0);
    CVAAPIDevice device;
    const mfxStatus sts = device.Init(nullptr, 1, 0);
    setenv("LIBVA_DRIVER_NAME", driver.c_str(), 1);
    EXPECT_EQ(sts, MFX_ERR_DEVICE_FAILED);
    const std::string lines = vatest::ErrorText();
    EXPECT_EQ(lines.rfind("\n[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), CVAAPIDevice::Init, vaInitialize failed (", 0),
              0u)
        << lines;
    EXPECT_NE(lines.find(", /dev/dri/renderD128)\n"), std::string::npos) << lines;
    EXPECT_EQ(vatest::CountOf(lines, "[ERROR]"), 1);
    mfxHDL display = nullptr;
    EXPECT_EQ(device.GetHandle(MFX_HANDLE_VA_DISPLAY, &display), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(device.GetNodePath(), "");
    EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_);

    // The same device works once the driver is there.
    ErrorTextStream::Empty();
    ASSERT_EQ(device.Init(nullptr, 1, 0), MFX_ERR_NONE) << vatest::ErrorText();
    EXPECT_EQ(vad_counters().drivers, 1);
}

// libva says nothing on the host's standard error: its info lines go nowhere, and its
// errors become lines of the error text that a failed Open reports.
TEST_F(VaDeviceTest, LibvaWritesNothingOnStandardErrorAndItsErrorsReachTheErrorText) {
    // A driver file that is no library: libva's dlopen of it fails with an error message.
    const std::string folder = ::testing::TempDir() + "/tovimar-va-broken-driver";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/broken_drv_video.so") << "not a shared library";
    struct Case {
        const char* name;
        const char* driversPath;  // null: the tests' own folder
        const char* driver;
        mfxStatus expected;
        const char* libvaLine;  // the start of libva's line, null: none
    };
    const Case cases[] = {
        {"working driver", nullptr, "tovimar", MFX_ERR_NONE, nullptr},
        {"missing driver", nullptr, "tovimar_missing", MFX_ERR_DEVICE_FAILED, nullptr},
        {"broken driver", folder.c_str(), "broken", MFX_ERR_DEVICE_FAILED,
         "\n[ERROR], sts=MFX_ERR_DEVICE_FAILED(-17), libva, dlopen of "},
    };
    const std::string driver = std::getenv("LIBVA_DRIVER_NAME") ? std::getenv("LIBVA_DRIVER_NAME") : "";
    const std::string path = std::getenv("LIBVA_DRIVERS_PATH") ? std::getenv("LIBVA_DRIVERS_PATH") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorTextStream::Empty();
        setenv("LIBVA_DRIVER_NAME", c.driver, 1);
        setenv("LIBVA_DRIVERS_PATH", c.driversPath ? c.driversPath : path.c_str(), 1);
        mfxStatus sts;
        std::string written;
        {
            testsupport::StandardErrorCapture capture;
            CVAAPIDevice device;
            sts = device.Init(nullptr, 1, 0);
            device.Close();
            written = capture.Text();
        }
        setenv("LIBVA_DRIVER_NAME", driver.c_str(), 1);
        setenv("LIBVA_DRIVERS_PATH", path.c_str(), 1);
        EXPECT_EQ(sts, c.expected);
        EXPECT_EQ(written, "");
        const std::string lines = vatest::ErrorText();
        if (c.libvaLine == nullptr) {
            EXPECT_EQ(lines.find(", libva, "), std::string::npos) << lines;
        } else {
            EXPECT_EQ(lines.rfind(c.libvaLine, 0), 0u) << lines;
            EXPECT_NE(lines.find("broken_drv_video.so"), std::string::npos) << lines;
            // libva's line comes before the device's own.
            EXPECT_LT(lines.find(", libva, "), lines.find("CVAAPIDevice::Init, vaInitialize failed (")) << lines;
        }
        EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_);
    }
    ErrorTextStream::Empty();
}

TEST_F(VaDeviceTest, MoreThanTwoViewsAreUnsupported) {
    CVAAPIDevice device;
    EXPECT_EQ(device.Init(nullptr, 3, 0), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(vatest::OpenNodeDescriptors(), nodeDescriptors_);
    EXPECT_EQ(vad_counters().drivers, 0);
}

}  // namespace
