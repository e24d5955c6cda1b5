// The interposed C library and libdrm calls (see DrmNodeControl.h). Built without
// _FORTIFY_SOURCE, whose inline wrappers of open would clash with these definitions.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <drm.h>
#include <i915_drm.h>
#include <xf86drm.h>

#include "DrmNodeTable.h"

namespace {

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string DeviceName(const DrmNodeTable::Node& node) { return "renderD" + std::to_string(node.minor); }

// A descriptor standing for `lookup`: an empty memfd named after the node for the device,
// one holding the text for a sysfs file. -errno on failure.
int OpenServed(const DrmNodeTable::Lookup& lookup, int flags) {
    if (!lookup.node) return -ENOENT;
    const unsigned memfdFlags = (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0u;
    const std::string name =
        lookup.isDevice ? DrmNodeTable::DescriptorName(lookup.node->minor) : std::string("tovimar-drm-sysfs");
    const int fd = memfd_create(name.c_str(), memfdFlags);
    if (fd < 0) return -errno;
    if (!lookup.contents.empty()) {
        if (write(fd, lookup.contents.data(), lookup.contents.size()) != static_cast<ssize_t>(lookup.contents.size()) ||
            lseek(fd, 0, SEEK_SET) != 0) {
            const int error = errno;
            close(fd);
            return -error;
        }
    }
    return fd;
}

// The open family: a covered path is served (or refused) here, anything else goes on.
template <typename Forward>
int OpenPath(const char* path, int flags, Forward forward) {
    const DrmNodeTable::Lookup lookup = DrmNodeTable::Instance().Find(path);
    if (!lookup.covered) return forward();
    const int result = OpenServed(lookup, flags);
    DrmNodeTable::Instance().Record(DRMNODE_OPEN, path, 0, 0, result);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

mode_t ModeOf(int flags, va_list arguments) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(arguments, int));
    return 0;
}

using Fopen = FILE* (*)(const char*, const char*);

FILE* OpenStream(const char* path, const char* mode, Fopen forward) {
    const DrmNodeTable::Lookup lookup = DrmNodeTable::Instance().Find(path);
    if (!lookup.covered) return forward(path, mode);
    int result = OpenServed(lookup, O_CLOEXEC);
    FILE* stream = nullptr;
    if (result >= 0) {
        stream = fdopen(result, "r");
        if (stream == nullptr) {
            const int error = errno;
            close(result);
            result = -error;
        } else {
            result = 0;
        }
    }
    DrmNodeTable::Instance().Record(DRMNODE_FOPEN, path, 0, 0, result);
    if (stream == nullptr) errno = -result;
    return stream;
}

const char* KernelDriverName(unsigned vendor) {
    if (vendor == 0x8086) return "i915";
    if (vendor == 0x10de) return "nvidia-drm";
    return "drm";
}

// Copies `text` as the kernel does: the whole length reported, as much as fits copied.
void CopyOut(const char* text, __kernel_size_t& length, char* buffer) {
    const size_t size = std::strlen(text);
    if (buffer != nullptr && length > 0) std::memcpy(buffer, text, size < length ? size : length);
    length = size;
}

// A node's answer to `request`: 0 or -errno.
int NodeIoctl(const DrmNodeTable::Node& node, unsigned long request, void* argument, int& parameter) {
    if (argument == nullptr) return -EFAULT;
    if (request == DRM_IOCTL_VERSION) {
        auto* version = static_cast<drm_version*>(argument);
        version->version_major = 1;
        version->version_minor = 6;
        version->version_patchlevel = 0;
        CopyOut(KernelDriverName(node.vendor), version->name_len, version->name);
        CopyOut("20230101", version->date_len, version->date);
        CopyOut("Tovimar test node", version->desc_len, version->desc);
        return 0;
    }
    if (request == DRM_IOCTL_I915_GETPARAM && node.vendor == 0x8086) {
        auto* query = static_cast<drm_i915_getparam_t*>(argument);
        parameter = query->param;
        if (query->param != I915_PARAM_CHIPSET_ID || !node.chipset || query->value == nullptr) return -EINVAL;
        *query->value = static_cast<int>(*node.chipset);
        return 0;
    }
    return -EINVAL;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenPath(path, flags, [&] {
        using Open = int (*)(const char*, int, ...);
        static const Open forward = Next<Open>("open");
        return forward(path, flags, mode);
    });
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenPath(path, flags, [&] {
        using Open = int (*)(const char*, int, ...);
        static const Open forward = Next<Open>("open64");
        return forward(path, flags, mode);
    });
}

namespace {

using Openat = int (*)(int, const char*, int, ...);

// openat and openat64 (`next` the C library's): paths relative to a directory are never
// a node's.
int OpenAt(Openat next, int directory, const char* path, int flags, mode_t mode) {
    auto forward = [&] { return next(directory, path, flags, mode); };
    if (path == nullptr || path[0] != '/') return forward();
    return OpenPath(path, flags, forward);
}

}  // namespace

__attribute__((visibility("default"))) int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    static const Openat next = Next<Openat>("openat");
    return OpenAt(next, directory, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    static const Openat next = Next<Openat>("openat64");
    return OpenAt(next, directory, path, flags, mode);
}

// The _FORTIFY_SOURCE entry points of callers built with it (flags without O_CREAT).
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) { return open(path, flags); }
__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) { return open64(path, flags); }
__attribute__((visibility("default"))) int __openat_2(int directory, const char* path, int flags) {
    return openat(directory, path, flags);
}
__attribute__((visibility("default"))) int __openat64_2(int directory, const char* path, int flags) {
    return openat64(directory, path, flags);
}

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    static const Fopen forward = Next<Fopen>("fopen");
    return OpenStream(path, mode, forward);
}
__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
    static const Fopen forward = Next<Fopen>("fopen64");
    return OpenStream(path, mode, forward);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const std::optional<DrmNodeTable::Node> node = DrmNodeTable::Instance().NodeOfDescriptor(fd);
    if (!node) {
        using Ioctl = int (*)(int, unsigned long, ...);
        static const Ioctl forward = Next<Ioctl>("ioctl");
        return forward(fd, request, argument);
    }
    int parameter = 0;
    const int result = NodeIoctl(*node, request, argument, parameter);
    DrmNodeTable::Instance().Record(DRMNODE_IOCTL, DeviceName(*node), request, parameter, result);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return 0;
}

__attribute__((visibility("default"))) int drmGetNodeTypeFromFd(int fd) {
    const std::optional<DrmNodeTable::Node> node = DrmNodeTable::Instance().NodeOfDescriptor(fd);
    if (!node) {
        using NodeType = int (*)(int);
        static const NodeType forward = Next<NodeType>("drmGetNodeTypeFromFd");
        if (forward == nullptr) {
            errno = ENODEV;
            return -1;
        }
        return forward(fd);
    }
    DrmNodeTable::Instance().Record(DRMNODE_NODE_TYPE, DeviceName(*node), 0, 0, DRM_NODE_RENDER);
    return DRM_NODE_RENDER;
}

__attribute__((visibility("default"))) int drmnode_set_nodes(const char* list) {
    return DrmNodeTable::Instance().SetNodes(list) ? 0 : -1;
}

__attribute__((visibility("default"))) void drmnode_reset(void) { DrmNodeTable::Instance().Reset(); }

__attribute__((visibility("default"))) int drmnode_log(DrmNodeLogEntry* entries, int capacity) {
    const std::vector<DrmNodeLogEntry> log = DrmNodeTable::Instance().Log();
    for (int i = 0; i < capacity && i < static_cast<int>(log.size()); ++i) entries[i] = log[i];
    return static_cast<int>(log.size());
}

}  // extern "C"
