// The private state of one opened NVENC codec and the records it is made of.
#pragma once

#include <cstdint>

#include "platform/ModuleLoader.h"
#include "platform/NvidiaDriverApi.h"

inline constexpr int kNvencMaxCapableDevices = 16;
inline constexpr int kNvencSurfaceCount = 4;

// The driver entry points of one encoder.
struct NvencDriverFunctions {
    CuInitFn cu_init;
    CuDeviceGetCountFn cu_device_get_count;
    CuDeviceGetFn cu_device_get;
    CuDeviceGetNameFn cu_device_get_name;
    CuDeviceComputeCapabilityFn cu_device_compute_capability;
    CuCtxCreateFn cu_ctx_create;
    CuCtxPopCurrentFn cu_ctx_pop_current;
    CuCtxDestroyFn cu_ctx_destroy;
    NV_ENCODE_API_FUNCTION_LIST nvenc_api;  // filled by the driver
    int capable_count;
    int capable_devices[kNvencMaxCapableDevices];  // CUDA ordinals, in enumeration order
    platform::ModuleHandle cuda_module;
    platform::ModuleHandle nvenc_module;
};

struct NvencInputSlot {
    NV_ENC_INPUT_PTR buffer;
    int width;   // allocated width (rounded up)
    int height;  // allocated height (rounded up)
    int in_use;
    NV_ENC_BUFFER_FORMAT format;
};

struct NvencOutputSlot {
    NV_ENC_OUTPUT_PTR bitstream;
    int size;
    NvencInputSlot* input;
    int busy;
};

// One 8-byte entry of a queue: an output slot or a time stamp.
union NvencQueueEntry {
    NvencOutputSlot* slot;
    int64_t timestamp;
};
static_assert(sizeof(NvencQueueEntry) == 8, "queue entries are 8 bytes");

// A ring that grows by doubling (capacity 0 before first use, then 4, 8, ...).
struct NvencQueue {
    NvencQueueEntry* entries;
    uint32_t next;
    uint32_t count;
    uint32_t capacity;
};

struct NvencState {
    const struct AVClass* av_class;  // first, as the option system requires
    NvencDriverFunctions dl_fn;
    NV_ENC_INITIALIZE_PARAMS init_params;
    NV_ENC_CONFIG encode_config;
    CUcontext cu_context;
    int surface_count;
    NvencInputSlot* input_slots;
    NvencOutputSlot* output_slots;
    NvencQueue pending_queue;
    NvencQueue ready_queue;
    NvencQueue timestamp_queue;
    int64_t last_dts;
    void* encoder;
    // Options.
    char* preset;
    char* profile;
    char* level;
    char* tier;
    int cbr;
    int two_pass;
    int gpu;
    int delay;
};
