// Stand-in for the CUDA driver module "libcuda.so.1": the device table and the
// context calls the NVENC encoder makes, with results a test can script.
#include <cstring>

#include "NvDriverControl.h"

#define CUDA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr CUresult kInvalidValue = 1;
constexpr CUresult kNotInitialized = 3;
constexpr CUresult kInvalidDevice = 101;
constexpr CUresult kInvalidContext = 201;

bool g_initialised = false;
// Contexts current on the calling thread, most recent last. Plain storage: a
// thread-local object with a destructor would keep this module from unloading.
constexpr int kMaxCurrent = 64;
thread_local CUcontext t_current[kMaxCurrent];
thread_local int t_depth = 0;

__attribute__((constructor)) void ModuleLoaded() { nvsi_mutable_counters()->cudaModuleLoaded++; }
__attribute__((destructor)) void ModuleUnloaded() { nvsi_mutable_counters()->cudaModuleLoaded--; }

}  // namespace

struct CudaContextRecord {
    int device;
};

CUDA_EXPORT CUresult cuInit(unsigned int flags) {
    int result;
    if (nvsi_enter(NVSI_CU_INIT, &result)) return result;
    if (flags != 0) return kInvalidValue;
    g_initialised = true;
    return CUDA_SUCCESS;
}

CUDA_EXPORT CUresult cuDeviceGetCount(int* count) {
    int result;
    if (nvsi_enter(NVSI_CU_DEVICE_GET_COUNT, &result)) return result;
    if (!g_initialised) return kNotInitialized;
    if (count == nullptr) return kInvalidValue;
    *count = nvsi_device_count();
    return CUDA_SUCCESS;
}

CUDA_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    int result;
    if (nvsi_enter(NVSI_CU_DEVICE_GET, &result)) return result;
    if (!g_initialised) return kNotInitialized;
    if (device == nullptr) return kInvalidValue;
    NvsiDevice d;
    if (!nvsi_device(ordinal, &d)) return kInvalidDevice;
    *device = ordinal;
    return CUDA_SUCCESS;
}

CUDA_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
    int result;
    if (nvsi_enter(NVSI_CU_DEVICE_GET_NAME, &result)) return result;
    if (!g_initialised) return kNotInitialized;
    NvsiDevice d;
    if (name == nullptr || length <= 0) return kInvalidValue;
    if (!nvsi_device(device, &d)) return kInvalidDevice;
    std::strncpy(name, d.name, static_cast<size_t>(length) - 1);
    name[length - 1] = '\0';
    return CUDA_SUCCESS;
}

CUDA_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
    int result;
    if (nvsi_enter(NVSI_CU_DEVICE_COMPUTE_CAPABILITY, &result)) return result;
    if (!g_initialised) return kNotInitialized;
    NvsiDevice d;
    if (major == nullptr || minor == nullptr) return kInvalidValue;
    if (!nvsi_device(device, &d)) return kInvalidDevice;
    *major = d.major;
    *minor = d.minor;
    return CUDA_SUCCESS;
}

CUDA_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
    int result;
    if (nvsi_enter(NVSI_CU_CTX_CREATE, &result)) return result;
    if (!g_initialised) return kNotInitialized;
    NvsiDevice d;
    if (context == nullptr || (flags & ~0x1Fu) != 0) return kInvalidValue;
    if (!nvsi_device(device, &d)) return kInvalidDevice;
    if (t_depth == kMaxCurrent) return kInvalidValue;
    auto* record = new CudaContextRecord{device};
    nvsi_context_created(record, device, flags);
    nvsi_mutable_counters()->contexts++;
    // A new context becomes current on the creating thread.
    t_current[t_depth++] = record;
    nvsi_mutable_counters()->currentContexts++;
    *context = record;
    return CUDA_SUCCESS;
}

CUDA_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    int result;
    if (nvsi_enter(NVSI_CU_CTX_POP_CURRENT, &result)) return result;
    if (t_depth == 0) return kInvalidContext;
    CUcontext top = t_current[--t_depth];
    nvsi_mutable_counters()->currentContexts--;
    if (context) *context = top;
    return CUDA_SUCCESS;
}

#if !defined(NVSI_OMIT_CTX_DESTROY)
CUDA_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) {
    int result;
    if (nvsi_enter(NVSI_CU_CTX_DESTROY, &result)) return result;
    if (context == nullptr || !nvsi_context_live(context)) return kInvalidContext;
    int kept = 0;
    for (int i = 0; i < t_depth; ++i) {
        if (t_current[i] == context)
            nvsi_mutable_counters()->currentContexts--;
        else
            t_current[kept++] = t_current[i];
    }
    t_depth = kept;
    nvsi_context_destroyed(context);
    nvsi_mutable_counters()->contexts--;
    delete context;
    return CUDA_SUCCESS;
}
#endif
