// The render-node interposer: the node and its sysfs files as configured, the ioctls and
// libdrm's node type answered for the node's descriptors only, everything else left to
// the C library, libva loading the project's driver on the node, and the interposer
// preloaded into an executable of its own. No runtime is loaded; in the run of each runtime
// (tests/support/VaRuntimeTest.h) the default node is that run's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <drm.h>
#include <i915_drm.h>
#include <va/va.h>
#include <xf86drm.h>

#include "DrmNodeControl.h"
#include "VaTestDisplay.h"
#include "support/VaRuntimeTest.h"

namespace {

// The node table and its log are one per process, so a list set by one test, or an entry it
// logged, would reach the next test without a reset on both sides.
class DrmNode : public ::testing::Test {
protected:
    void SetUp() override { drmnode_reset(); }
    void TearDown() override { drmnode_reset(); }
};

// The text of a file read through open and read; "ENOENT" and the like when it cannot be
// opened.
std::string ReadThroughOpen(const char* path) {
    const int fd = open(path, O_RDONLY);
    // The error text takes the place of the contents, so a caller compares a file's text and a
    // failure to open it with the same single check.
    if (fd < 0) return std::strerror(errno);
    char text[64] = {};
    const ssize_t size = read(fd, text, sizeof text - 1);
    close(fd);
    // The sign is checked before the cast: -1 turned into a size_t would ask for a string of
    // enormous length.
    return size >= 0 ? std::string(text, static_cast<size_t>(size)) : "read failed";
}

// The same reading through fopen, an entry point of the C library separate from open; the
// interposer has to cover both for the two to agree.
std::string ReadThroughStream(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return std::strerror(errno);
    char text[64] = {};
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    return std::string(text, size);
}

// The I915_PARAM_CHIPSET_ID answer: the id, or -errno.
int ChipsetId(int fd) {
    // The driver writes its answer through query.value, so the number lands in this local and not
    // in the query record. Ids are positive here, which lets a negative return stand for the
    // errno.
    int value = 0;
    drm_i915_getparam_t query{};
    query.param = I915_PARAM_CHIPSET_ID;
    query.value = &value;
    if (ioctl(fd, DRM_IOCTL_I915_GETPARAM, &query) != 0) return -errno;
    return value;
}

std::string KernelDriverName(int fd) {
    char name[32] = {};
    drm_version version{};
    version.name = name;
    // On the way in name_len is the room in the buffer, on the way out the length of the name. One
    // byte less than the buffer is offered, so the zeroed array stays terminated.
    version.name_len = sizeof name - 1;
    if (ioctl(fd, DRM_IOCTL_VERSION, &version) != 0) return std::strerror(errno);
    // The length that comes back may be that of the full name, not of the part copied: 40 is cut
    // to 31 here, so the string never reads past the buffer.
    return std::string(name, version.name_len < sizeof name ? version.name_len : sizeof name - 1);
}

// The interposer's own default, device 0x3E92, in libmfxhw64's run; in libmfx-gen's the
// node of device 0x4680 that TOVIMAR_DRM_NODES names instead.
TEST_F(DrmNode, TheDefaultNodeIsAnIntelRenderNode) {
    const bool gen = vatest::Runtime() == vatest::VaRuntime::LibmfxGen;
    // The variable must be set in libmfx-gen's run and absent in the other; the ids expected below
    // depend on it.
    EXPECT_EQ(std::getenv("TOVIMAR_DRM_NODES") != nullptr, gen);
    const int fd = open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(drmGetNodeTypeFromFd(fd), DRM_NODE_RENDER);
    EXPECT_EQ(ChipsetId(fd), gen ? 0x4680 : 0x3E92);
    EXPECT_EQ(KernelDriverName(fd), "i915");
    // A duplicate is the same node; another ioctl on it is refused as by a kernel
    // without it.
    const int copy = dup(fd);
    // The duplicate's number was never returned by open, so a mere list of the numbers open handed
    // out would not know it.
    ASSERT_GE(copy, 0);
    EXPECT_EQ(ChipsetId(copy), gen ? 0x4680 : 0x3E92);
    drm_i915_getparam_t other{};
    int value = 0;
    other.param = I915_PARAM_HAS_GEM;
    other.value = &value;
    EXPECT_EQ(ioctl(copy, DRM_IOCTL_I915_GETPARAM, &other), -1);
    EXPECT_EQ(errno, EINVAL);
    close(copy);
    close(fd);
    // Within the tree, what is not configured does not exist, whatever nodes the machine itself
    // has.
    EXPECT_EQ(ReadThroughOpen("/dev/dri/renderD129"), std::strerror(ENOENT));
    EXPECT_EQ(ReadThroughOpen("/dev/dri/card0"), std::strerror(ENOENT));

    // The first call, without a buffer, gives the number of entries; the second fills them, and
    // the vector is cut to what it returned.
    std::vector<DrmNodeLogEntry> log(static_cast<size_t>(drmnode_log(nullptr, 0)));
    log.resize(static_cast<size_t>(drmnode_log(log.data(), static_cast<int>(log.size()))));
    // An assertion that ends the test, since the entries are read by index below.
    ASSERT_GE(log.size(), 4u);
    // The entries stand in the order of the calls above: the open, the node type, then the first
    // GETPARAM. Moving those calls changes these indexes.
    EXPECT_EQ(log[0].event, DRMNODE_OPEN);
    EXPECT_STREQ(log[0].path, "/dev/dri/renderD128");
    EXPECT_EQ(log[1].event, DRMNODE_NODE_TYPE);
    EXPECT_EQ(log[2].event, DRMNODE_IOCTL);
    EXPECT_EQ(log[2].request, DRM_IOCTL_I915_GETPARAM);
    EXPECT_EQ(log[2].parameter, I915_PARAM_CHIPSET_ID);
}

struct FileCase {
    const char* name;
    const char* nodes;
    const char* path;
    const char* contents;  // or the error text
};
// GoogleTest finds this by the argument's type and shows the case's name; otherwise it would print
// the raw bytes of the record.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

// The fixture's SetUp resets the table before the test body sets the case's own list, so no case
// sees the nodes of another.
class DrmNodeFiles : public DrmNode, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DrmNodeFiles, SysfsFilesHoldTheConfiguredIds) {
    const FileCase& c = GetParam();
    ASSERT_EQ(drmnode_set_nodes(c.nodes), 0);
    EXPECT_EQ(ReadThroughOpen(c.path), c.contents);
    EXPECT_EQ(ReadThroughStream(c.path), c.contents);
}

// Two vendors on neighbouring minors, so an answer taken from the wrong node shows up as a wrong
// id.
const char* const kTwoNodes = "renderD128=0x10de:0x1EB8,renderD129=0x8086:0x9A49";

// The ids are read back as the kernel prints them, in lower case with a newline: 0x3E92 in the
// list gives "0x3e92\n". An unlisted node, another file of a listed node and an empty list all end
// in ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Paths, DrmNodeFiles,
    ::testing::Values(
        FileCase{"DefaultVendor", "renderD128=0x8086:0x3E92", "/sys/class/drm/renderD128/device/vendor", "0x8086\n"},
        FileCase{"DefaultDevice", "renderD128=0x8086:0x3E92", "/sys/class/drm/renderD128/device/device", "0x3e92\n"},
        FileCase{"SubsystemVendor", "renderD128=0x8086:0x3E92", "/sys/class/drm/renderD128/device/subsystem_vendor",
                 "0x8086\n"},
        FileCase{"NvidiaFirst", kTwoNodes, "/sys/class/drm/renderD128/device/vendor", "0x10de\n"},
        FileCase{"IntelSecond", kTwoNodes, "/sys/class/drm/renderD129/device/device", "0x9a49\n"},
        FileCase{"MissingNode", kTwoNodes, "/sys/class/drm/renderD130/device/vendor", std::strerror(ENOENT)},
        FileCase{"OtherFileOfANode", kTwoNodes, "/sys/class/drm/renderD128/device/revision", std::strerror(ENOENT)},
        FileCase{"NoNodes", "", "/sys/class/drm/renderD128/device/vendor", std::strerror(ENOENT)}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

struct NodeCase {
    const char* name;
    const char* nodes;
    const char* device;
    int chipset;  // the GETPARAM answer, or -errno
    const char* kernelDriver;
};
void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.name; }

class DrmNodeAnswers : public DrmNode, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(DrmNodeAnswers, IoctlsAnswerForTheConfiguredNode) {
    const NodeCase& c = GetParam();
    ASSERT_EQ(drmnode_set_nodes(c.nodes), 0);
    const int fd = open(c.device, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(drmGetNodeTypeFromFd(fd), DRM_NODE_RENDER);
    EXPECT_EQ(ChipsetId(fd), c.chipset);
    EXPECT_EQ(KernelDriverName(fd), c.kernelDriver);
    close(fd);
}

// An Intel node answers its device id as the chipset (0x5916) unless a third field replaces it
// (0x1234) or says "none", which gives EINVAL. Nodes of other vendors give EINVAL too, and the
// vendor picks the driver name, "drm" for one that is neither Intel nor NVIDIA.
INSTANTIATE_TEST_SUITE_P(
    Nodes, DrmNodeAnswers,
    ::testing::Values(NodeCase{"DeviceIdAsChipset", "renderD128=0x8086:0x5916", "/dev/dri/renderD128", 0x5916, "i915"},
                      NodeCase{"ChipsetOfItsOwn", "renderD128=0x8086:0x3E92:0x1234", "/dev/dri/renderD128", 0x1234,
                               "i915"},
                      NodeCase{"NoChipsetAnswer", "renderD128=0x8086:0x3E92:none", "/dev/dri/renderD128", -EINVAL,
                               "i915"},
                      NodeCase{"NvidiaNode", kTwoNodes, "/dev/dri/renderD128", -EINVAL, "nvidia-drm"},
                      NodeCase{"IntelSecond", kTwoNodes, "/dev/dri/renderD129", 0x9A49, "i915"},
                      NodeCase{"OtherVendor", "renderD191=0x1002:0x73BF", "/dev/dri/renderD191", -EINVAL, "drm"}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

TEST_F(DrmNode, MalformedNodeListsChangeNothing) {
    // A list unlike the default: had a rejected list emptied or reset the table, renderD129 would
    // be gone or changed below.
    ASSERT_EQ(drmnode_set_nodes("renderD129=0x8086:0x9A49"), 0);
    // The minors 127 and 192 lie just outside the accepted 128 to 191. The other lists have
    // missing or surplus fields, a word for a number, a node named twice, a trailing comma or a
    // minor in hexadecimal. In two of them the first item is valid, so nodes must not be taken
    // over before the whole list is read.
    for (const char* list : {"renderD129", "renderD127=0x8086:0x3E92", "renderD192=0x8086:0x3E92", "card0=0x8086:0x3E92",
                             "renderD128=0x8086", "renderD128=0x8086:0x3E92:0x1:0x2", "renderD128=intel:0x3E92",
                             "renderD128=0x8086:0x3E92:never", "renderD128=0x8086:0x3E92,renderD128=0x10de:0x1EB8",
                             "renderD128=0x8086:0x3E92,", "renderD0x80=0x8086:0x3E92"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(drmnode_set_nodes(list), -1);
        EXPECT_EQ(ReadThroughOpen("/sys/class/drm/renderD129/device/device"), "0x9a49\n");
    }
}

TEST_F(DrmNode, OtherDescriptorsAndPathsGoToTheCLibrary) {
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    // ENOTTY is the kernel's answer for a device that knows no such ioctl; the interposer's own
    // refusal on a node would be EINVAL.
    EXPECT_EQ(ChipsetId(fd), -ENOTTY);
    EXPECT_LT(drmGetNodeTypeFromFd(fd), 0);
    close(fd);
    // The text differs from run to run, so the check is only that the file could be opened.
    EXPECT_NE(ReadThroughOpen("/proc/self/stat"), std::strerror(ENOENT));
    // The last part of the path looks like a node, but the path is below neither tree, so the name
    // alone must not count.
    EXPECT_EQ(ReadThroughStream("/nonexistent/renderD128"), std::strerror(ENOENT));
    const int directory = open("/dev", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    const int relative = openat(directory, "null", O_RDONLY);
    EXPECT_GE(relative, 0);
    // A failed EXPECT does not end the test, so the descriptor is checked again before it is
    // closed.
    if (relative >= 0) close(relative);
    close(directory);
    // Only what concerns the nodes is logged.
    EXPECT_EQ(drmnode_log(nullptr, 0), 0);
}

TEST_F(DrmNode, LibvaLoadsTheProjectsDriverOnTheNode) {
    VaTestDisplay display;
    ASSERT_EQ(display.Error(), "");
    // The vendor string comes from the driver libva has loaded, so the project's name in it tells
    // this driver from another one on the machine.
    const char* vendor = vaQueryVendorString(display.Display());
    ASSERT_NE(vendor, nullptr);
    EXPECT_NE(std::strstr(vendor, "Tovimar"), nullptr) << vendor;
}

// Runs `command` with the interposer preloaded; its output, or "exit <status>".
std::string RunPreloaded(const std::string& nodes, const std::string& command) {
    // A sanitizer's runtime has to come first among the loaded libraries, so it goes ahead of the
    // interposer. The colon is added only when there is something before it.
    std::string preload = TOVIMAR_SANITIZER_PRELOAD;
    if (!preload.empty()) preload += ":";
    preload += TOVIMAR_DRMNODE_LIBRARY;
    // The command is left unquoted for the shell to parse. In "cat ... && echo read" the
    // environment therefore reaches cat alone, and the redirection applies to echo alone. The list
    // stands in single quotes and must not contain one.
    const std::string line = "env LD_PRELOAD='" + preload + "' TOVIMAR_DRM_NODES='" + nodes + "' " + command +
                             " 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string output;
    char buffer[256];
    while (size_t size = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, size);
    // pclose gives a wait status, not an exit code: a cat that ends with 1 becomes "exit 1" only
    // through WEXITSTATUS.
    const int status = pclose(pipe);
    return status == 0 ? output : "exit " + std::to_string(WEXITSTATUS(status));
}

TEST_F(DrmNode, PreloadedIntoAnExecutableItShowsTheNodesOfTheEnvironment) {
    EXPECT_EQ(RunPreloaded("renderD128=0x8086:0x3E92", "cat /sys/class/drm/renderD128/device/vendor"), "0x8086\n");
    EXPECT_EQ(RunPreloaded(kTwoNodes, "cat /sys/class/drm/renderD129/device/device"), "0x9a49\n");
    EXPECT_EQ(RunPreloaded(kTwoNodes, "cat /sys/class/drm/renderD130/device/vendor"), "exit 1");
    // Reading the node itself has to succeed and yield no bytes: any data would stand before
    // "read", and a failure would keep echo from running.
    EXPECT_EQ(RunPreloaded("renderD128=0x8086:0x3E92", "cat /dev/dri/renderD128 && echo read"),
              "read\n");
}

}  // namespace
