// Control of the stand-in NVIDIA driver that the NVENC tests load in place of
// "libcuda.so.1" and "libnvidia-encode.so.1". The state lives in this separate
// library, so tests can set it up before the driver modules are loaded and read it
// after they are unloaded again.
#pragma once

#include <cstdint>

#include "platform/NvidiaDriverApi.h"

#if defined(__GNUC__)
#define NVSI_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define NVSI_EXPORT extern "C"
#endif

// The driver calls whose results a test can script.
enum NvsiCall {
    NVSI_CU_INIT,
    NVSI_CU_DEVICE_GET_COUNT,
    NVSI_CU_DEVICE_GET,
    NVSI_CU_DEVICE_GET_NAME,
    NVSI_CU_DEVICE_COMPUTE_CAPABILITY,
    NVSI_CU_CTX_CREATE,
    NVSI_CU_CTX_POP_CURRENT,
    NVSI_CU_CTX_DESTROY,
    NVSI_GET_MAX_VERSION,
    NVSI_CREATE_INSTANCE,
    NVSI_OPEN_SESSION,
    NVSI_GET_PRESET_CONFIG,
    NVSI_INITIALIZE_ENCODER,
    NVSI_CREATE_INPUT_BUFFER,
    NVSI_DESTROY_INPUT_BUFFER,
    NVSI_CREATE_BITSTREAM_BUFFER,
    NVSI_DESTROY_BITSTREAM_BUFFER,
    NVSI_GET_SEQUENCE_PARAMS,
    NVSI_LOCK_INPUT_BUFFER,
    NVSI_UNLOCK_INPUT_BUFFER,
    NVSI_ENCODE_PICTURE,  // with a picture
    NVSI_END_OF_STREAM,   // nvEncEncodePicture with the end-of-stream flag
    NVSI_LOCK_BITSTREAM,
    NVSI_UNLOCK_BITSTREAM,
    NVSI_DESTROY_ENCODER,
    NVSI_CALL_COUNT
};

// What the stand-in holds right now. Every field is 0 when nothing is held.
struct NvsiCounters {
    int cudaModuleLoaded;   // 1 while the stand-in "libcuda.so.1" is loaded
    int nvencModuleLoaded;  // 1 while the stand-in "libnvidia-encode.so.1" is loaded
    int contexts;           // CUDA contexts created and not destroyed
    int currentContexts;    // contexts current on some thread (created, not popped)
    int sessions;           // encode sessions opened and not destroyed
    int inputBuffers;       // input buffers created and not destroyed
    int bitstreamBuffers;   // bitstream buffers created and not destroyed
    int inputLocks;         // input buffers locked and not unlocked
    int bitstreamLocks;     // bitstream buffers locked and not unlocked
};

struct NvsiDevice {
    const char* name;
    int major;
    int minor;
};

// Forgets failures, scripts, captures and call counts, zeroes the counters of held
// resources (not the module flags) and installs one device "Stand-in GPU" of compute
// capability 7.5.
NVSI_EXPORT void nvsi_reset(void);
// Replaces the device table (at most 32 devices; names are copied).
NVSI_EXPORT void nvsi_set_devices(const NvsiDevice* devices, int count);
// Calls number first .. first + count - 1 of `call` (1-based, counted since the last
// reset) return `result` without doing anything; count 0 means every call from first on.
NVSI_EXPORT void nvsi_fail(NvsiCall call, int first, int count, int result);
NVSI_EXPORT int nvsi_call_count(NvsiCall call);
NVSI_EXPORT const NvsiCounters* nvsi_counters(void);

// The newest interface NvEncodeAPIGetMaxSupportedVersion reports, as (major << 4) |
// minor; after a reset the one the library is built for.
NVSI_EXPORT void nvsi_set_max_version(uint32_t version);

// The device the last CUDA context was created on, -1 when none was, and the flags it
// was created with.
NVSI_EXPORT int nvsi_last_context_device(void);
NVSI_EXPORT unsigned nvsi_last_context_flags(void);
// The last open-session record, initialisation record and configuration given to the
// driver; false when none was given since the last reset.
NVSI_EXPORT bool nvsi_captured_session(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params);
NVSI_EXPORT bool nvsi_captured_init(NV_ENC_INITIALIZE_PARAMS* params, NV_ENC_CONFIG* config);

// Scripts the answer to the `index`-th picture submitted with a frame (0-based, counted
// since the last reset): the status nvEncEncodePicture returns, 0 or 17 (-1 keeps the
// stand-in's own answer: 17 for a picture it holds back as a B picture, else 0), and
// the picture type the lock of that picture's bitstream reports (-1 keeps the type the
// software encoder gave it).
//
// As with the driver, an output whose picture was answered with 17 cannot be locked
// until a later nvEncEncodePicture has returned 0 or the end of the stream was sent.
NVSI_EXPORT void nvsi_script_picture(int index, int status, int pictureType);

// The values nvEncGetEncodePresetConfig gives for every preset but the lossless ones.
inline constexpr uint32_t kNvsiPresetGopLength = 30;
inline constexpr uint32_t kNvsiPresetAverageBitRate = 5000000;
inline constexpr uint32_t kNvsiPresetVbvBufferSize = 0;

// ---- used by the stand-in modules ----
// Counts one call; true (with *result) when a test scripted it to fail.
NVSI_EXPORT bool nvsi_enter(NvsiCall call, int* result);
NVSI_EXPORT NvsiCounters* nvsi_mutable_counters(void);
NVSI_EXPORT uint32_t nvsi_max_version(void);
NVSI_EXPORT int nvsi_device_count(void);
NVSI_EXPORT bool nvsi_device(int ordinal, NvsiDevice* device);
NVSI_EXPORT void nvsi_context_created(CUcontext context, int device, unsigned flags);
NVSI_EXPORT bool nvsi_context_live(CUcontext context);
NVSI_EXPORT void nvsi_context_destroyed(CUcontext context);
NVSI_EXPORT void nvsi_capture_session(const NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params);
NVSI_EXPORT void nvsi_capture_init(const NV_ENC_INITIALIZE_PARAMS* params, const NV_ENC_CONFIG* config);
// The scripted answer for the next picture with a frame (and counts it); -1 where
// nothing is scripted.
NVSI_EXPORT void nvsi_next_picture(int* status, int* pictureType);
