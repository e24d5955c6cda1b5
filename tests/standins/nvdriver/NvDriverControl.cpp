#include "NvDriverControl.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Failure {
    int first, count, result;
};

struct Script {
    int status, pictureType;
};

std::mutex g_lock;
NvsiCounters g_counters{};
int g_calls[NVSI_CALL_COUNT];
std::vector<Failure> g_failures[NVSI_CALL_COUNT];
std::vector<std::string> g_deviceNames;
std::vector<NvsiDevice> g_devices;
std::set<CUcontext> g_liveContexts;
int g_lastContextDevice = -1;
unsigned g_lastContextFlags = 0;
bool g_haveSession = false, g_haveInit = false;
NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS g_session{};
NV_ENC_INITIALIZE_PARAMS g_init{};
NV_ENC_CONFIG g_config{};
std::vector<Script> g_scripts;
int g_pictures = 0;
uint32_t g_maxVersion = kNvencInterfaceVersion;

void SetDevicesLocked(const NvsiDevice* devices, int count) {
    g_deviceNames.clear();
    g_devices.clear();
    for (int i = 0; i < count && i < 32; ++i) g_deviceNames.emplace_back(devices[i].name ? devices[i].name : "");
    for (int i = 0; i < count && i < 32; ++i)
        g_devices.push_back({g_deviceNames[i].c_str(), devices[i].major, devices[i].minor});
}

}  // namespace

void nvsi_reset(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    int cuda = g_counters.cudaModuleLoaded, nvenc = g_counters.nvencModuleLoaded;
    g_counters = NvsiCounters{};
    g_counters.cudaModuleLoaded = cuda;
    g_counters.nvencModuleLoaded = nvenc;
    for (int i = 0; i < NVSI_CALL_COUNT; ++i) {
        g_calls[i] = 0;
        g_failures[i].clear();
    }
    const NvsiDevice standard = {"Stand-in GPU", 7, 5};
    SetDevicesLocked(&standard, 1);
    g_liveContexts.clear();
    g_lastContextDevice = -1;
    g_lastContextFlags = 0;
    g_haveSession = g_haveInit = false;
    g_scripts.clear();
    g_pictures = 0;
    g_maxVersion = kNvencInterfaceVersion;
}

void nvsi_set_devices(const NvsiDevice* devices, int count) {
    std::lock_guard<std::mutex> lock(g_lock);
    SetDevicesLocked(devices, count);
}

void nvsi_fail(NvsiCall call, int first, int count, int result) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_failures[call].push_back({first, count, result});
}

int nvsi_call_count(NvsiCall call) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_calls[call];
}

const NvsiCounters* nvsi_counters(void) { return &g_counters; }
NvsiCounters* nvsi_mutable_counters(void) { return &g_counters; }

int nvsi_last_context_device(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lastContextDevice;
}

unsigned nvsi_last_context_flags(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lastContextFlags;
}

bool nvsi_captured_session(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_haveSession && params) *params = g_session;
    return g_haveSession;
}

bool nvsi_captured_init(NV_ENC_INITIALIZE_PARAMS* params, NV_ENC_CONFIG* config) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_haveInit) {
        if (params) *params = g_init;
        if (config) *config = g_config;
    }
    return g_haveInit;
}

void nvsi_script_picture(int index, int status, int pictureType) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (index < 0) return;
    if (g_scripts.size() <= static_cast<size_t>(index)) g_scripts.resize(index + 1, Script{-1, -1});
    g_scripts[index] = {status, pictureType};
}

bool nvsi_enter(NvsiCall call, int* result) {
    std::lock_guard<std::mutex> lock(g_lock);
    int n = ++g_calls[call];
    for (const Failure& f : g_failures[call]) {
        if (n >= f.first && (f.count == 0 || n < f.first + f.count)) {
            *result = f.result;
            return true;
        }
    }
    return false;
}

void nvsi_set_max_version(uint32_t version) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_maxVersion = version;
}

uint32_t nvsi_max_version(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_maxVersion;
}

int nvsi_device_count(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<int>(g_devices.size());
}

bool nvsi_device(int ordinal, NvsiDevice* device) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (ordinal < 0 || ordinal >= static_cast<int>(g_devices.size())) return false;
    *device = g_devices[ordinal];
    return true;
}

void nvsi_context_created(CUcontext context, int device, unsigned flags) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_liveContexts.insert(context);
    g_lastContextDevice = device;
    g_lastContextFlags = flags;
}

bool nvsi_context_live(CUcontext context) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_liveContexts.count(context) != 0;
}

void nvsi_context_destroyed(CUcontext context) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_liveContexts.erase(context);
}

void nvsi_capture_session(const NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_session = *params;
    g_haveSession = true;
}

void nvsi_capture_init(const NV_ENC_INITIALIZE_PARAMS* params, const NV_ENC_CONFIG* config) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_init = *params;
    g_config = *config;
    g_haveInit = true;
}

void nvsi_next_picture(int* status, int* pictureType) {
    std::lock_guard<std::mutex> lock(g_lock);
    int index = g_pictures++;
    *status = -1;
    *pictureType = -1;
    if (index < static_cast<int>(g_scripts.size())) {
        *status = g_scripts[index].status;
        *pictureType = g_scripts[index].pictureType;
    }
}
