// The render nodes the interposer shows and what it logs: one table per process, behind
// one lock, set up at its first use from TOVIMAR_DRM_NODES (or the single Intel node).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DrmNodeControl.h"

class DrmNodeTable {
public:
    struct Node {
        int minor = 0;  // 128 for renderD128
        unsigned vendor = 0;
        unsigned device = 0;
        std::optional<unsigned> chipset;  // the I915_PARAM_CHIPSET_ID answer; none: no answer
    };

    // What a path below /dev/dri or /sys/class/drm stands for.
    struct Lookup {
        bool covered = false;       // the path is below one of the two trees
        std::optional<Node> node;  // the node it names, if configured
        bool isDevice = false;       // the /dev/dri node itself (else a sysfs file)
        std::string contents;        // the sysfs file's text
    };

    static DrmNodeTable& Instance();

    bool SetNodes(const char* list);
    void Reset();

    // Each of these holds the lock for the call and answers copies.
    Lookup Find(const char* path) const;
    std::optional<Node> NodeOfDescriptor(int fd) const;
    std::vector<DrmNodeLogEntry> Log() const;
    void Record(DrmNodeEvent event, const std::string& path, unsigned long request, int parameter, int result);

    static std::string DescriptorName(int minor);  // "tovimar-drm-renderD128"

private:
    DrmNodeTable();
    static bool Parse(const char* list, std::vector<Node>& nodes);
    const Node* NodeOf(int minor) const;

    mutable std::mutex lock_;
    std::vector<Node> nodes_;
    std::vector<DrmNodeLogEntry> log_;
};
