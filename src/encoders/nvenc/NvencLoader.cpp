/*
 * Brings up the driver for one encoder in stages, each stage calling the one before: CUDA entry
 * points, then the list of capable devices, then the NVENC function list. All results live in the
 * context's dl_fn, where a module handle or device count that is already set marks a stage as
 * done, so repeated calls return early. NvencUnload resets those markers together, and
 * NvencLoadEncodeApi calls it on each of its failure paths.
 */
#include "encoders/nvenc/NvencLoader.h"

#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "encoders/nvenc/NvencLog.h"
#include "encoders/nvenc/NvencState.h"

namespace {

// Casts priv_data without a check, so it must already point to an NvencState.
NvencDriverFunctions& Functions(AVCodecContext* context) {
    return static_cast<NvencState*>(context->priv_data)->dl_fn;
}

// The minimum compute capability (major * 16 + minor) for the codec and input format,
// or 0 for a codec NVENC does not encode.
int MinimumCapability(const AVCodecContext* context) {
    // The hex digits read as major and minor: 0x52 is 5 * 16 + 2 = 82, compute 5.2, and 0x30 is
    // 48, compute 3.0. H.264 needs the higher level only for 4:4:4 input.
    if (context->codec_id == AV_CODEC_ID_H264) return context->pix_fmt == AV_PIX_FMT_YUV444P ? 0x52 : 0x30;
    if (context->codec_id == AV_CODEC_ID_HEVC) return 0x52;
    return 0;
}

// Fn is deduced from the field that target points to, so the cast always matches the field's own
// function type. A missing symbol leaves the field null.
template <typename Fn>
bool LoadSymbol(AVCodecContext* context, NvencDriverFunctions& fn, Fn* target, const char* name) {
    *target = reinterpret_cast<Fn>(platform::ModuleSymbol(fn.cuda_module, name));
    if (*target) return true;
    NvencLog(context, AV_LOG_FATAL, "Failed loading %s from CUDA library\n", name);
    return false;
}

}  // namespace

int NvencLoadCuda(AVCodecContext* context) {
    NvencDriverFunctions& fn = Functions(context);
    // A set handle implies that all eight entry points resolved, because the failure path below
    // clears it again.
    if (fn.cuda_module) return 1;
    fn.cuda_module = platform::LoadModule(kCudaModuleName);
    if (fn.cuda_module == nullptr) {
        NvencLog(context, AV_LOG_FATAL, "Failed loading CUDA library\n");
        return 0;
    }
    // The chain stops at the first missing symbol, so only that one is logged.
    if (!LoadSymbol(context, fn, &fn.cu_init, "cuInit") ||
        !LoadSymbol(context, fn, &fn.cu_device_get_count, "cuDeviceGetCount") ||
        !LoadSymbol(context, fn, &fn.cu_device_get, "cuDeviceGet") ||
        !LoadSymbol(context, fn, &fn.cu_device_get_name, "cuDeviceGetName") ||
        !LoadSymbol(context, fn, &fn.cu_device_compute_capability, "cuDeviceComputeCapability") ||
        !LoadSymbol(context, fn, &fn.cu_ctx_create, "cuCtxCreate_v2") ||
        !LoadSymbol(context, fn, &fn.cu_ctx_pop_current, "cuCtxPopCurrent_v2") ||
        !LoadSymbol(context, fn, &fn.cu_ctx_destroy, "cuCtxDestroy_v2")) {
        platform::FreeModule(fn.cuda_module);
        // Without this reset, the next call would take the early return with some entry points
        // still null.
        fn.cuda_module = nullptr;
        return 0;
    }
    return 1;
}

// The text names the failed call and appears only in the general message; the driver-updated case
// replaces it with advice to the user.
int NvencCheckCudaResult(AVCodecContext* context, int result, const char* text) {
    if (result == CUDA_SUCCESS) return 1;
    if (result == CUDA_ERROR_DRIVER_UPDATED)
        NvencLog(context, AV_LOG_FATAL, "The NVIDIA driver has been updated. Please restart the brix and the game\n");
    else
        NvencLog(context, AV_LOG_FATAL, ">> %s - failed with error code 0x%x\n", text, static_cast<unsigned>(result));
    return 0;
}

int NvencCheckDevice(AVCodecContext* context) {
    NvencDriverFunctions& fn = Functions(context);
    const int minimum = MinimumCapability(context);
    // Tested before any loading, so an unsupported codec fails without touching the driver.
    if (minimum == 0) {
        NvencLog(context, AV_LOG_FATAL, "Unknown codec name\n");
        fn.capable_count = 0;
        return 0;
    }
    if (!NvencLoadCuda(context)) return 0;
    // The list from an earlier successful call is reused until NvencUnload or a failed check
    // zeroes the count.
    if (fn.capable_count > 0) return 1;

    int deviceCount = 0;
    // cuInit has to succeed before other CUDA calls, and the short-circuit keeps that order.
    if (!NvencCheckCudaResult(context, fn.cu_init(0), "dl_fn->cu_init(0)") ||
        !NvencCheckCudaResult(context, fn.cu_device_get_count(&deviceCount),
                              "dl_fn->cu_device_get_count(&device_count)")) {
        fn.capable_count = 0;
        return 0;
    }
    if (deviceCount <= 0) {
        NvencLog(context, AV_LOG_FATAL, "No CUDA capable devices found\n");
        return 0;
    }
    NvencLog(context, AV_LOG_VERBOSE, "%d CUDA capable devices found\n", deviceCount);

    fn.capable_count = 0;
    for (int i = 0; i < deviceCount; ++i) {
        CUdevice device = 0;
        char name[kCudaDeviceNameBytes] = {};
        int major = 0, minor = 0;
        // One failed query fails the whole check, and devices already accepted are dropped with
        // the count.
        if (!NvencCheckCudaResult(context, fn.cu_device_get(&device, i), "dl_fn->cu_device_get(&cu_device, i)") ||
            !NvencCheckCudaResult(context, fn.cu_device_get_name(name, sizeof(name), device),
                                  "dl_fn->cu_device_get_name(gpu_name, sizeof(gpu_name), cu_device)") ||
            !NvencCheckCudaResult(context, fn.cu_device_compute_capability(&major, &minor, device),
                                  "dl_fn->cu_device_compute_capability(&smmajor, &smminor, cu_device)")) {
            fn.capable_count = 0;
            return 0;
        }
        name[sizeof(name) - 1] = '\0';  // whatever the driver wrote
        // Packing major above minor lets one comparison order versions: compute 4.1 gives 65,
        // enough for a minimum of 48 but not for 82.
        const bool capable = major * 16 + minor >= minimum;
        NvencLog(context, AV_LOG_VERBOSE, "[ GPU #%d - < %s > has Compute SM %d.%d, NVENC %s ]\n", i, name, major,
                 minor, capable ? "Available" : "Not Available");
        // Positions in the list are not GPU numbers: if GPU 0 falls short and GPU 1 qualifies,
        // entry 0 holds GPU 1. Capable devices beyond the array's size are logged but not stored.
        if (capable && fn.capable_count < kNvencMaxCapableDevices) fn.capable_devices[fn.capable_count++] = device;
    }
    if (fn.capable_count == 0) {
        NvencLog(context, AV_LOG_FATAL, "No NVENC capable devices found\n");
        return 0;
    }
    return 1;
}

int NvencLoadEncodeApi(AVCodecContext* context) {
    NvencDriverFunctions& fn = Functions(context);
    // Whatever failed, a failed load keeps no module of the driver loaded.
    if (!NvencCheckDevice(context)) {
        NvencUnload(context);
        return 0;
    }
    // A set handle means the function list is filled too, since every later failure unloads the
    // module.
    if (fn.nvenc_module) return 1;
    fn.nvenc_module = platform::LoadModule(kNvencModuleName);
    if (fn.nvenc_module == nullptr) {
        NvencLog(context, AV_LOG_FATAL, "Failed loading the nvenc library\n");
        NvencUnload(context);
        return 0;
    }
    auto getMaxVersion = reinterpret_cast<NvEncodeAPIGetMaxSupportedVersionFn>(
        platform::ModuleSymbol(fn.nvenc_module, kNvencGetMaxSupportedVersionName));
    auto createInstance = reinterpret_cast<NvEncodeAPICreateInstanceFn>(
        platform::ModuleSymbol(fn.nvenc_module, kNvencCreateInstanceName));
    if (getMaxVersion == nullptr || createInstance == nullptr) {
        NvencLog(context, AV_LOG_FATAL, "Failed to load nvenc entrypoint\n");
        NvencUnload(context);
        return 0;
    }
    // A driver older than the interface the records are laid out for would read and
    // write them with its own, smaller layout: ask before handing it any record.
    uint32_t driverVersion = 0;
    NVENCSTATUS status = getMaxVersion(&driverVersion);
    if (status != NV_ENC_SUCCESS) {
        NvencLog(context, AV_LOG_FATAL, "Failed to query the nvenc interface version (%u)\n",
                 static_cast<unsigned>(status));
        NvencUnload(context);
        return 0;
    }
    if (driverVersion < kNvencInterfaceVersion) {
        NvencLog(context, AV_LOG_FATAL,
                 "The NVIDIA driver supports NVENC interface %u.%u at most, but %u.%u is needed. The NVIDIA driver "
                 "has been updated. Please restart the brix and the game\n",
                 NvencVersionMajor(driverVersion), NvencVersionMinor(driverVersion),
                 NvencVersionMajor(kNvencInterfaceVersion), NvencVersionMinor(kNvencInterfaceVersion));
        NvencUnload(context);
        return 0;
    }
    // The driver fills the whole published list; its reserved tail must be clear.
    fn.nvenc_api = NV_ENCODE_API_FUNCTION_LIST{};
    // The driver checks this field to learn the record's layout, so it is set after the clearing
    // and before the call.
    fn.nvenc_api.version = NV_ENCODE_API_FUNCTION_LIST_VER;
    status = createInstance(&fn.nvenc_api);
    if (status != NV_ENC_SUCCESS) {
        NvencLog(context, AV_LOG_FATAL, "Failed to create nvenc instance (%u)\n", static_cast<unsigned>(status));
        NvencUnload(context);
        return 0;
    }
    NvencLog(context, AV_LOG_VERBOSE, "Nvenc initialized successfully\n");
    return 1;
}

// Also runs after partial loads, when one or both handles are still null. The CUDA context must be
// destroyed beforehand, because cu_ctx_destroy is gone afterwards.
void NvencUnload(AVCodecContext* context) {
    NvencDriverFunctions& fn = Functions(context);
    platform::FreeModule(fn.nvenc_module);
    fn.nvenc_module = nullptr;
    // Zeroing the count makes the next NvencCheckDevice run cuInit and list the devices again on
    // the newly loaded module.
    fn.capable_count = 0;
    platform::FreeModule(fn.cuda_module);
    fn.cuda_module = nullptr;
    fn.cu_init = nullptr;
    fn.cu_device_get_count = nullptr;
    fn.cu_device_get = nullptr;
    fn.cu_device_get_name = nullptr;
    fn.cu_device_compute_capability = nullptr;
    fn.cu_ctx_create = nullptr;
    fn.cu_ctx_pop_current = nullptr;
    fn.cu_ctx_destroy = nullptr;
    NvencLog(context, AV_LOG_VERBOSE, "Nvenc unloaded\n");
}
