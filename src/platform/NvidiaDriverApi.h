// The parts of the NVIDIA display driver that the NVENC encoder drives: the CUDA
// driver interface and the NVENC interface, both loaded at run time from
// "libcuda.so.1" and "libnvidia-encode.so.1".
//
// The NVENC records, GUIDs, status codes, version words and values are the driver's
// published ones, from <ffnvcodec/nvEncodeAPI.h> (interface 11.1). This is the only
// file that includes that header; what follows it are the few adapters the encoder
// needs. The CUDA driver functions the encoder calls are declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TovimarTypes.h"

// The interface header declares a GUID record of its own unless one exists; ours has
// the same layout (checked below) and its comparison operators.
#if !defined(GUID_DEFINED)
#define GUID_DEFINED
#endif
#include <ffnvcodec/nvEncodeAPI.h>

static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 &&
                  offsetof(GUID, Data4) == 8,
              "GUID has the driver's layout");

// The preset GUIDs the encoder offers (HQ, HP, BD, the low-latency and lossless ones,
// default) are marked deprecated in interface 11.1; code that names them wraps the
// names in these two macros.
#define NVENC_LEGACY_NAMES_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define NVENC_LEGACY_NAMES_END _Pragma("GCC diagnostic pop")

// ---------------------------------------------------------------------------------
// Modules and entry points
// ---------------------------------------------------------------------------------
inline constexpr const char* kCudaModuleName = "libcuda.so.1";
inline constexpr const char* kNvencModuleName = "libnvidia-encode.so.1";
inline constexpr const char* kNvencCreateInstanceName = "NvEncodeAPICreateInstance";
inline constexpr const char* kNvencGetMaxSupportedVersionName = "NvEncodeAPIGetMaxSupportedVersion";

typedef NVENCSTATUS(NVENCAPI* NvEncodeAPICreateInstanceFn)(NV_ENCODE_API_FUNCTION_LIST* functions);
typedef NVENCSTATUS(NVENCAPI* NvEncodeAPIGetMaxSupportedVersionFn)(uint32_t* version);

// The interface version this library is built for, in the form the driver's
// NvEncodeAPIGetMaxSupportedVersion reports its newest one: (major << 4) | minor.
inline constexpr uint32_t kNvencInterfaceVersion = (NVENCAPI_MAJOR_VERSION << 4) | NVENCAPI_MINOR_VERSION;
inline constexpr uint32_t NvencVersionMajor(uint32_t version) { return version >> 4; }
inline constexpr uint32_t NvencVersionMinor(uint32_t version) { return version & 0xF; }

// ---------------------------------------------------------------------------------
// What the encoder asks of the driver's buffers
// ---------------------------------------------------------------------------------
inline constexpr uint32_t kNvencBitstreamBufferBytes = 1048576;
inline constexpr uint32_t kNvencSequenceParamsBytes = 256;

// ---------------------------------------------------------------------------------
// The published layout this library is built against (64-bit): interface 11.1
// ---------------------------------------------------------------------------------
static_assert(NVENCAPI_MAJOR_VERSION == 11 && NVENCAPI_MINOR_VERSION == 1, "NVENC interface 11.1");
static_assert(NVENCAPI_VERSION == 0x0100000Bu);
static_assert(NV_ENCODE_API_FUNCTION_LIST_VER == 0x7102000Bu);
static_assert(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER == 0x7101000Bu);
static_assert(NV_ENC_PRESET_CONFIG_VER == 0xF104000Bu);
static_assert(NV_ENC_CONFIG_VER == 0xF107000Bu);
static_assert(NV_ENC_INITIALIZE_PARAMS_VER == 0xF105000Bu);
static_assert(NV_ENC_CREATE_INPUT_BUFFER_VER == 0x7101000Bu);
static_assert(NV_ENC_CREATE_BITSTREAM_BUFFER_VER == 0x7101000Bu);
static_assert(NV_ENC_LOCK_INPUT_BUFFER_VER == 0x7101000Bu);
static_assert(NV_ENC_LOCK_BITSTREAM_VER == 0x7101000Bu);
static_assert(NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER == 0x7101000Bu);
static_assert(NV_ENC_PIC_PARAMS_VER == 0xF104000Bu);
static_assert(NV_ENC_RC_PARAMS_VER == 0x7101000Bu);
static_assert(sizeof(NV_ENCODE_API_FUNCTION_LIST) == 2552);
static_assert(sizeof(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS) == 1552);
static_assert(sizeof(NV_ENC_PRESET_CONFIG) == 5128);
static_assert(sizeof(NV_ENC_CONFIG) == 3584);
static_assert(sizeof(NV_ENC_INITIALIZE_PARAMS) == 1808);
static_assert(sizeof(NV_ENC_CREATE_INPUT_BUFFER) == 776);
static_assert(sizeof(NV_ENC_CREATE_BITSTREAM_BUFFER) == 776);
static_assert(sizeof(NV_ENC_LOCK_INPUT_BUFFER) == 1544);
static_assert(sizeof(NV_ENC_LOCK_BITSTREAM) == 1544);
static_assert(sizeof(NV_ENC_SEQUENCE_PARAM_PAYLOAD) == 1544);
static_assert(sizeof(NV_ENC_PIC_PARAMS) == 3344);
static_assert(NV_ENC_ERR_OUT_OF_MEMORY == 10 && NV_ENC_ERR_NEED_MORE_INPUT == 17);
static_assert(NV_ENC_PARAMS_RC_VBR_MINQP == 0x4 && NV_ENC_PARAMS_RC_2_PASS_QUALITY == 0x8 &&
              NV_ENC_PARAMS_RC_2_PASS_VBR == 0x20);

// ---------------------------------------------------------------------------------
// CUDA driver interface (the functions the encoder looks up)
// ---------------------------------------------------------------------------------
typedef int CUresult;
typedef int CUdevice;
typedef struct CudaContextRecord* CUcontext;  // opaque

inline constexpr CUresult CUDA_SUCCESS = 0;
// Reported when the installed driver no longer matches the running one.
inline constexpr CUresult CUDA_ERROR_DRIVER_UPDATED = 999;
// Context flag: the host thread blocks while it waits for the GPU.
inline constexpr unsigned int CU_CTX_SCHED_BLOCKING_SYNC = 4;
inline constexpr int kCudaDeviceNameBytes = 128;

typedef CUresult (*CuInitFn)(unsigned int flags);
typedef CUresult (*CuDeviceGetCountFn)(int* count);
typedef CUresult (*CuDeviceGetFn)(CUdevice* device, int ordinal);
typedef CUresult (*CuDeviceGetNameFn)(char* name, int length, CUdevice device);
typedef CUresult (*CuDeviceComputeCapabilityFn)(int* major, int* minor, CUdevice device);
typedef CUresult (*CuCtxCreateFn)(CUcontext* context, unsigned int flags, CUdevice device);
typedef CUresult (*CuCtxPopCurrentFn)(CUcontext* context);
typedef CUresult (*CuCtxDestroyFn)(CUcontext context);
