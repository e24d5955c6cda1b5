// Control of the render-node interposer: a shared library that makes the process see
// DRM render nodes on a machine without /dev/dri. Test programs link it (before libva and
// libdrm, so that its definitions come first in the symbol search order); executables get
// it through LD_PRELOAD (under AddressSanitizer after the sanitizer's runtime:
// LD_PRELOAD=<libasan.so>:libtovimar_drmnode.so).
//
// It works by symbol interposition only:
//   open, open64, openat, openat64 (and the _FORTIFY_SOURCE __open_2 family)
//       "/dev/dri/renderD<n>" of a configured node gives a descriptor of an empty memfd
//       named "tovimar-drm-renderD<n>", which the other calls recognise as the node (by
//       its name, so duplicates and inherited descriptors are recognised too); the sysfs
//       files of a node ("/sys/class/drm/renderD<n>/device/vendor", ".../device/device",
//       ".../device/subsystem_vendor", ".../device/subsystem_device") give a memfd holding
//       the value as sysfs writes it ("0x8086\n"). Every other path below "/dev/dri/" or
//       "/sys/class/drm/" is answered ENOENT, so the process sees the configured nodes and
//       no others, whatever the machine has.
//   fopen, fopen64
//       the same files, as read-only streams (the Media SDK dispatcher reads the sysfs
//       files this way and opens the node with open64).
//   ioctl on a node
//       DRM_IOCTL_VERSION: the kernel driver's name ("i915" for vendor 0x8086, "nvidia-drm"
//       for 0x10de, "drm" otherwise), version 1.6.0;
//       DRM_IOCTL_I915_GETPARAM with I915_PARAM_CHIPSET_ID: the node's chipset id (its
//       device id unless configured otherwise), on Intel nodes only; any other
//       GETPARAM and any other request fail with EINVAL (as a kernel without that
//       parameter answers). Other descriptors go to the C library.
//   drmGetNodeTypeFromFd (libdrm)
//       DRM_NODE_RENDER for a node; other descriptors go to libdrm.
//
// The nodes are configured by a text of comma-separated items
//     renderD<n>=<vendor>:<device>[:<chipset>]
// numbers in C notation (0x8086), <chipset> a number or "none" (the GETPARAM of the
// chipset id then fails), n from 128 to 191. Without configuration the process sees one
// node, "renderD128=0x8086:0x3E92". The environment variable TOVIMAR_DRM_NODES, read at
// the first use, replaces that default (an empty value: no node at all).
//
// What the callers ask of it (measured with libva 2.17 and libmfx 1.35):
//   libva's vaGetDisplayDRM and vaInitialize: drmGetNodeTypeFromFd and DRM_IOCTL_VERSION
//       (drmGetVersion, twice) on the descriptor given;
//   the dispatcher's MFXInitEx: fopen of /sys/class/drm/renderD128..191/device/vendor and,
//       for vendor 0x8086, .../device/device; then it opens the Intel node itself. Without
//       INTEL_MEDIA_RUNTIME it picks its runtime by that device id: 0x3E92 and 0x9A49 load
//       Intel's libmfxhw64.so.1, other ids (0x4680, unknown ones) and a machine without an
//       Intel node "libmfx-gen.so.1.2". INTEL_MEDIA_RUNTIME=MSDK loads libmfxhw64.so.1
//       whatever the nodes say;
//   the runtime's SetHandle(MFX_HANDLE_VA_DISPLAY): I915_PARAM_CHIPSET_ID on the display's
//       descriptor (no answer or an unknown id: MFX_ERR_DEVICE_FAILED).
// tests/standins/vadriver/va_real_runtime_test.cpp shows each of these.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define DRMNODE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DRMNODE_EXPORT extern "C"
#endif

// What the interposer saw, in call order.
enum DrmNodeEvent {
    DRMNODE_OPEN,       // open family: `path`, `result` the descriptor or -errno
    DRMNODE_FOPEN,      // fopen: `path`, `result` 0 or -errno
    DRMNODE_IOCTL,      // ioctl on a node: `path` the node's name, `request`, `parameter`
                        // (the GETPARAM parameter, else 0), `result` 0 or -errno
    DRMNODE_NODE_TYPE,  // drmGetNodeTypeFromFd on a node: `path` its name, `result` the type
};

struct DrmNodeLogEntry {
    DrmNodeEvent event;
    char path[96];
    unsigned long request;
    int parameter;
    int result;
};

// Replaces the nodes by those of `list` (the syntax above); on a malformed text nothing
// changes and the call answers -1, else 0.
DRMNODE_EXPORT int drmnode_set_nodes(const char* list);
// Back to the default nodes (TOVIMAR_DRM_NODES or the single Intel node) and an empty log.
DRMNODE_EXPORT void drmnode_reset(void);
// Copies up to `capacity` entries of the log (paths below /dev/dri and /sys/class/drm,
// the ioctls and node-type queries on nodes); returns the number of entries logged.
DRMNODE_EXPORT int drmnode_log(DrmNodeLogEntry* entries, int capacity);
