#include "DrmNodeTable.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDefaultNodes = "renderD128=0x8086:0x3E92";
constexpr const char* kDevicePrefix = "/dev/dri/";
constexpr const char* kSysfsPrefix = "/sys/class/drm/";
constexpr size_t kMaxLogEntries = 4096;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool ParseNumber(const std::string& text, unsigned& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || number > 0xFFFFFFFFul) return false;
    value = static_cast<unsigned>(number);
    return true;
}

// "renderD128" -> 128; -1 for anything else.
int MinorOf(const std::string& name) {
    const std::string digits = StartsWith(name, "renderD") ? name.substr(7) : "";
    if (digits.size() != 3 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int minor = std::stoi(digits);
    return minor >= 128 && minor <= 191 ? minor : -1;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x\n", value);
    return text;
}

}  // namespace

DrmNodeTable& DrmNodeTable::Instance() {
    static DrmNodeTable table;
    return table;
}

DrmNodeTable::DrmNodeTable() { Reset(); }

std::string DrmNodeTable::DescriptorName(int minor) { return "tovimar-drm-renderD" + std::to_string(minor); }

bool DrmNodeTable::Parse(const char* list, std::vector<Node>& nodes) {
    nodes.clear();
    const std::string text = list != nullptr ? list : "";
    if (text.empty()) return true;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) return false;
        Node node;
        node.minor = MinorOf(item.substr(0, equals));
        if (node.minor < 0) return false;
        std::vector<std::string> fields;
        for (size_t from = equals + 1;;) {
            const size_t colon = item.find(':', from);
            fields.push_back(item.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        if (fields.size() < 2 || fields.size() > 3) return false;
        if (!ParseNumber(fields[0], node.vendor) || !ParseNumber(fields[1], node.device)) return false;
        node.chipset = node.device;
        if (fields.size() == 3) {
            unsigned chipset = 0;
            if (fields[2] == "none") {
                node.chipset.reset();
            } else if (ParseNumber(fields[2], chipset)) {
                node.chipset = chipset;
            } else {
                return false;
            }
        }
        for (const Node& other : nodes)
            if (other.minor == node.minor) return false;
        nodes.push_back(node);
    }
    return true;
}

bool DrmNodeTable::SetNodes(const char* list) {
    std::vector<Node> nodes;
    if (!Parse(list, nodes)) return false;
    std::lock_guard<std::mutex> hold(lock_);
    nodes_ = std::move(nodes);
    return true;
}

void DrmNodeTable::Reset() {
    const char* environment = std::getenv("TOVIMAR_DRM_NODES");
    std::vector<Node> nodes;
    if (environment == nullptr || !Parse(environment, nodes)) Parse(kDefaultNodes, nodes);
    std::lock_guard<std::mutex> hold(lock_);
    nodes_ = std::move(nodes);
    log_.clear();
}

const DrmNodeTable::Node* DrmNodeTable::NodeOf(int minor) const {
    for (const Node& node : nodes_)
        if (node.minor == minor) return &node;
    return nullptr;
}

DrmNodeTable::Lookup DrmNodeTable::Find(const char* path) const {
    Lookup lookup;
    if (path == nullptr) return lookup;
    const std::string text(path);
    std::lock_guard<std::mutex> hold(lock_);
    if (StartsWith(text, kDevicePrefix)) {
        lookup.covered = true;
        if (const Node* node = NodeOf(MinorOf(text.substr(std::strlen(kDevicePrefix))))) lookup.node = *node;
        lookup.isDevice = true;
        return lookup;
    }
    if (!StartsWith(text, kSysfsPrefix)) return lookup;
    lookup.covered = true;
    const std::string rest = text.substr(std::strlen(kSysfsPrefix));
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return lookup;
    const Node* node = NodeOf(MinorOf(rest.substr(0, slash)));
    if (node == nullptr) return lookup;
    const std::string file = rest.substr(slash + 1);
    if (file == "device/vendor" || file == "device/subsystem_vendor") {
        lookup.contents = Hex(node->vendor);
    } else if (file == "device/device" || file == "device/subsystem_device") {
        lookup.contents = Hex(node->device);
    } else {
        return lookup;
    }
    lookup.node = *node;
    return lookup;
}

std::optional<DrmNodeTable::Node> DrmNodeTable::NodeOfDescriptor(int fd) const {
    if (fd < 0) return std::nullopt;
    char link[64];
    char target[128];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    target[length] = '\0';
    // "/memfd:tovimar-drm-renderD128 (deleted)"
    const char* prefix = "/memfd:tovimar-drm-renderD";
    if (std::strncmp(target, prefix, std::strlen(prefix)) != 0) return std::nullopt;
    const int minor = std::atoi(target + std::strlen(prefix));
    std::lock_guard<std::mutex> hold(lock_);
    const Node* node = NodeOf(minor);
    if (node == nullptr) return std::nullopt;
    return *node;
}

void DrmNodeTable::Record(DrmNodeEvent event, const std::string& path, unsigned long request, int parameter,
                          int result) {
    DrmNodeLogEntry entry{};
    entry.event = event;
    std::snprintf(entry.path, sizeof entry.path, "%s", path.c_str());
    entry.request = request;
    entry.parameter = parameter;
    entry.result = result;
    std::lock_guard<std::mutex> hold(lock_);
    if (log_.size() < kMaxLogEntries) log_.push_back(entry);
}

std::vector<DrmNodeLogEntry> DrmNodeTable::Log() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
}
