// The parts of the NVIDIA display driver that the NVENC encoder drives: the CUDA
// driver interface and the NVENC interface (version 6.0), both loaded at run time.
//
// These declarations are the library's own. They carry the records, fields, status
// codes, version words and values that the encoder uses, in a layout of our own;
// the driver modules of this platform are "libcuda.so.1" and "libnvidia-encode.so.1".
#pragma once

#include <cstdint>

#include "TovimarTypes.h"

// ---------------------------------------------------------------------------------
// Modules and entry-point names
// ---------------------------------------------------------------------------------
inline constexpr const char* kCudaModuleName = "libcuda.so.1";
inline constexpr const char* kNvencModuleName = "libnvidia-encode.so.1";
inline constexpr const char* kNvencCreateInstanceName = "NvEncodeAPICreateInstance";

// ---------------------------------------------------------------------------------
// CUDA driver interface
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

// ---------------------------------------------------------------------------------
// NVENC interface 6.0: status codes
// ---------------------------------------------------------------------------------
typedef int NVENCSTATUS;

inline constexpr NVENCSTATUS NV_ENC_SUCCESS = 0;
inline constexpr NVENCSTATUS NV_ENC_ERR_OUT_OF_MEMORY = 10;
// The picture was accepted; its output follows once more pictures have been given.
inline constexpr NVENCSTATUS NV_ENC_ERR_NEED_MORE_INPUT = 17;
// Further failures (values of our own; the encoder treats every other value alike).
inline constexpr NVENCSTATUS NV_ENC_ERR_GENERIC = 101;
inline constexpr NVENCSTATUS NV_ENC_ERR_INVALID_VERSION = 102;
inline constexpr NVENCSTATUS NV_ENC_ERR_INVALID_HANDLE = 103;
inline constexpr NVENCSTATUS NV_ENC_ERR_INVALID_PARAM = 104;
inline constexpr NVENCSTATUS NV_ENC_ERR_UNSUPPORTED = 105;

// ---------------------------------------------------------------------------------
// Version words
// ---------------------------------------------------------------------------------
inline constexpr uint32_t NVENCAPI_VERSION = 6;
inline constexpr uint32_t kNvencFunctionListVersion = 0x70020006;
inline constexpr uint32_t kNvencInitializeParamsVersion = 0xF0050006;
inline constexpr uint32_t kNvencConfigVersion = 0xF0060006;
inline constexpr uint32_t kNvencPresetConfigVersion = 0xF0040006;
inline constexpr uint32_t kNvencPicParamsVersion = 0xF0040006;
inline constexpr uint32_t kNvencOpenSessionVersion = 0x70010006;
inline constexpr uint32_t kNvencCreateInputBufferVersion = 0x70010006;
inline constexpr uint32_t kNvencCreateBitstreamBufferVersion = 0x70010006;
inline constexpr uint32_t kNvencLockInputBufferVersion = 0x70010006;
inline constexpr uint32_t kNvencLockBitstreamVersion = 0x70010006;
inline constexpr uint32_t kNvencSequenceParamsVersion = 0x70010006;

// ---------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------
inline constexpr uint32_t NV_ENC_DEVICE_TYPE_CUDA = 1;
inline constexpr uint32_t NV_ENC_MEMORY_HEAP_SYSMEM_CACHED = 2;

inline constexpr uint32_t NV_ENC_BUFFER_FORMAT_NV12 = 0x1;
inline constexpr uint32_t NV_ENC_BUFFER_FORMAT_YUV444 = 0x1000;
inline constexpr uint32_t NV_ENC_BUFFER_FORMAT_ARGB = 0x1000000;

inline constexpr uint32_t NV_ENC_PIC_STRUCT_FRAME = 1;
inline constexpr uint32_t NV_ENC_PIC_STRUCT_FIELD_TOP_BOTTOM = 2;
inline constexpr uint32_t NV_ENC_PIC_STRUCT_FIELD_BOTTOM_TOP = 3;

inline constexpr uint32_t NV_ENC_PIC_FLAG_EOS = 8;

inline constexpr uint32_t NV_ENC_PARAMS_RC_CONSTQP = 0x0;
inline constexpr uint32_t NV_ENC_PARAMS_RC_VBR = 0x1;
inline constexpr uint32_t NV_ENC_PARAMS_RC_CBR = 0x2;
inline constexpr uint32_t NV_ENC_PARAMS_RC_VBR_MINQP = 0x4;
inline constexpr uint32_t NV_ENC_PARAMS_RC_2_PASS_QUALITY = 0x8;
inline constexpr uint32_t NV_ENC_PARAMS_RC_2_PASS_VBR = 0x20;

inline constexpr uint32_t NV_ENC_PIC_TYPE_P = 0;
inline constexpr uint32_t NV_ENC_PIC_TYPE_B = 1;
inline constexpr uint32_t NV_ENC_PIC_TYPE_I = 2;
inline constexpr uint32_t NV_ENC_PIC_TYPE_IDR = 3;
inline constexpr uint32_t NV_ENC_PIC_TYPE_BI = 4;

inline constexpr uint32_t NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME = 1;
inline constexpr uint32_t NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD = 2;
inline constexpr uint32_t NV_ENC_H264_ADAPTIVE_TRANSFORM_ENABLE = 2;
inline constexpr uint32_t NV_ENC_H264_FMO_DISABLE = 2;
inline constexpr uint32_t NV_ENC_TIER_HEVC_MAIN = 0;
inline constexpr uint32_t NV_ENC_TIER_HEVC_HIGH = 1;

inline constexpr uint32_t kNvencBitstreamBufferBytes = 1048576;
inline constexpr uint32_t kNvencSequenceParamsBytes = 256;

// ---------------------------------------------------------------------------------
// GUIDs (values of our own, one per name)
// ---------------------------------------------------------------------------------
#define TOVIMAR_NVENC_GUID(n) GUID{0x4E564E00u + (n), 0x7456, 0x6D72, {'N', 'V', 'E', 'N', 'C', 'g', 'u', (n)}}
inline constexpr GUID NV_ENC_CODEC_H264_GUID = TOVIMAR_NVENC_GUID(1);
inline constexpr GUID NV_ENC_CODEC_HEVC_GUID = TOVIMAR_NVENC_GUID(2);
inline constexpr GUID NV_ENC_PRESET_DEFAULT_GUID = TOVIMAR_NVENC_GUID(10);
inline constexpr GUID NV_ENC_PRESET_HP_GUID = TOVIMAR_NVENC_GUID(11);
inline constexpr GUID NV_ENC_PRESET_HQ_GUID = TOVIMAR_NVENC_GUID(12);
inline constexpr GUID NV_ENC_PRESET_BD_GUID = TOVIMAR_NVENC_GUID(13);
inline constexpr GUID NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID = TOVIMAR_NVENC_GUID(14);
inline constexpr GUID NV_ENC_PRESET_LOW_LATENCY_HQ_GUID = TOVIMAR_NVENC_GUID(15);
inline constexpr GUID NV_ENC_PRESET_LOW_LATENCY_HP_GUID = TOVIMAR_NVENC_GUID(16);
inline constexpr GUID NV_ENC_PRESET_LOSSLESS_DEFAULT_GUID = TOVIMAR_NVENC_GUID(17);
inline constexpr GUID NV_ENC_PRESET_LOSSLESS_HP_GUID = TOVIMAR_NVENC_GUID(18);
inline constexpr GUID NV_ENC_H264_PROFILE_BASELINE_GUID = TOVIMAR_NVENC_GUID(30);
inline constexpr GUID NV_ENC_H264_PROFILE_MAIN_GUID = TOVIMAR_NVENC_GUID(31);
inline constexpr GUID NV_ENC_H264_PROFILE_HIGH_GUID = TOVIMAR_NVENC_GUID(32);
inline constexpr GUID NV_ENC_H264_PROFILE_HIGH_444_GUID = TOVIMAR_NVENC_GUID(33);
inline constexpr GUID NV_ENC_HEVC_PROFILE_MAIN_GUID = TOVIMAR_NVENC_GUID(40);
#undef TOVIMAR_NVENC_GUID

// ---------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------
typedef struct NvencInputBufferRecord* NV_ENC_INPUT_PTR;       // opaque
typedef struct NvencBitstreamBufferRecord* NV_ENC_OUTPUT_PTR;  // opaque

struct NvEncQp {
    uint32_t qpInterP;
    uint32_t qpInterB;
    uint32_t qpIntra;
};

struct NvEncRcParams {
    uint32_t rateControlMode;
    NvEncQp constQP;
    uint32_t averageBitRate;
    uint32_t maxBitRate;
    uint32_t vbvBufferSize;
    uint32_t vbvInitialDelay;
    uint32_t enableMinQP;
    uint32_t enableMaxQP;
    uint32_t enableInitialRCQP;
    NvEncQp minQP;
    NvEncQp maxQP;
    NvEncQp initialRCQP;
};

struct NvEncH264Vui {
    uint32_t videoSignalTypePresentFlag;
    uint32_t videoFullRangeFlag;
    uint32_t colourDescriptionPresentFlag;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t colourMatrix;
};

struct NvEncH264Config {
    uint32_t level;
    uint32_t idrPeriod;
    uint32_t maxNumRefFrames;
    uint32_t chromaFormatIDC;
    uint32_t disableSPSPPS;
    uint32_t repeatSPSPPS;
    uint32_t qpPrimeYZeroTransformBypassFlag;
    uint32_t adaptiveTransformMode;
    uint32_t fmoMode;
    uint32_t sliceMode;
    uint32_t sliceModeData;
    NvEncH264Vui h264VUIParameters;
};

struct NvEncHevcConfig {
    uint32_t level;
    uint32_t tier;
    uint32_t idrPeriod;
    uint32_t maxNumRefFramesInDPB;
    uint32_t disableSPSPPS;
    uint32_t repeatSPSPPS;
    uint32_t sliceMode;
    uint32_t sliceModeData;
};

union NvEncCodecConfig {
    NvEncH264Config h264Config;
    NvEncHevcConfig hevcConfig;
};

struct NV_ENC_CONFIG {
    uint32_t version;
    GUID profileGUID;
    uint32_t gopLength;
    int32_t frameIntervalP;
    uint32_t frameFieldMode;
    NvEncRcParams rcParams;
    NvEncCodecConfig encodeCodecConfig;
};

struct NV_ENC_INITIALIZE_PARAMS {
    uint32_t version;
    GUID encodeGUID;
    GUID presetGUID;
    uint32_t encodeWidth;
    uint32_t encodeHeight;
    uint32_t darWidth;
    uint32_t darHeight;
    uint32_t frameRateNum;
    uint32_t frameRateDen;
    uint32_t enableEncodeAsync;
    uint32_t enablePTD;
    NV_ENC_CONFIG* encodeConfig;
};

struct NvEncPresetConfig {
    uint32_t version;
    NV_ENC_CONFIG presetCfg;
};

struct NvEncOpenSessionParams {
    uint32_t version;
    uint32_t deviceType;
    void* device;
    uint32_t apiVersion;
};

struct NvEncCreateInputBuffer {
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t memoryHeap;
    uint32_t bufferFmt;
    NV_ENC_INPUT_PTR inputBuffer;  // out
};

struct NvEncCreateBitstreamBuffer {
    uint32_t version;
    uint32_t size;
    uint32_t memoryHeap;
    NV_ENC_OUTPUT_PTR bitstreamBuffer;  // out
};

struct NvEncLockInputBuffer {
    uint32_t version;
    uint32_t doNotWait;
    NV_ENC_INPUT_PTR inputBuffer;
    void* bufferDataPtr;  // out
    uint32_t pitch;       // out
};

struct NvEncLockBitstream {
    uint32_t version;
    uint32_t doNotWait;
    NV_ENC_OUTPUT_PTR outputBitstream;
    uint32_t* sliceOffsets;
    void* bitstreamBufferPtr;       // out
    uint32_t bitstreamSizeInBytes;  // out
    uint64_t outputTimeStamp;       // out: the input time stamp of the picture
    uint32_t pictureType;           // out: NV_ENC_PIC_TYPE_*
};

struct NvEncSequenceParamPayload {
    uint32_t version;
    uint32_t inBufferSize;
    uint32_t spsId;
    uint32_t ppsId;
    void* spsppsBuffer;
    uint32_t* outSPSPPSPayloadSize;
};

struct NvEncCodecPicParams {
    uint32_t sliceMode;
    uint32_t sliceModeData;
};

struct NvEncPicParams {
    uint32_t version;
    uint32_t inputWidth;
    uint32_t inputHeight;
    NV_ENC_INPUT_PTR inputBuffer;
    NV_ENC_OUTPUT_PTR outputBitstream;
    void* completionEvent;
    uint32_t bufferFmt;
    uint32_t pictureStruct;
    uint32_t encodePicFlags;
    uint64_t inputTimeStamp;
    uint64_t inputDuration;
    union {
        NvEncCodecPicParams h264PicParams;
        NvEncCodecPicParams hevcPicParams;
    } codecPicParams;
};

// The function list that NvEncodeAPICreateInstance fills (the caller sets version).
struct NV_ENCODE_API_FUNCTION_LIST {
    uint32_t version;
    NVENCSTATUS (*nvEncOpenEncodeSessionEx)(NvEncOpenSessionParams* params, void** encoder);
    NVENCSTATUS (*nvEncGetEncodePresetConfig)(void* encoder, GUID encodeGUID, GUID presetGUID,
                                              NvEncPresetConfig* presetConfig);
    NVENCSTATUS (*nvEncInitializeEncoder)(void* encoder, NV_ENC_INITIALIZE_PARAMS* params);
    NVENCSTATUS (*nvEncCreateInputBuffer)(void* encoder, NvEncCreateInputBuffer* params);
    NVENCSTATUS (*nvEncDestroyInputBuffer)(void* encoder, NV_ENC_INPUT_PTR buffer);
    NVENCSTATUS (*nvEncCreateBitstreamBuffer)(void* encoder, NvEncCreateBitstreamBuffer* params);
    NVENCSTATUS (*nvEncDestroyBitstreamBuffer)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
    NVENCSTATUS (*nvEncGetSequenceParams)(void* encoder, NvEncSequenceParamPayload* payload);
    NVENCSTATUS (*nvEncLockInputBuffer)(void* encoder, NvEncLockInputBuffer* params);
    NVENCSTATUS (*nvEncUnlockInputBuffer)(void* encoder, NV_ENC_INPUT_PTR buffer);
    NVENCSTATUS (*nvEncEncodePicture)(void* encoder, NvEncPicParams* params);
    NVENCSTATUS (*nvEncLockBitstream)(void* encoder, NvEncLockBitstream* params);
    NVENCSTATUS (*nvEncUnlockBitstream)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
    NVENCSTATUS (*nvEncDestroyEncoder)(void* encoder);
};

typedef NVENCSTATUS (*NvEncodeAPICreateInstanceFn)(NV_ENCODE_API_FUNCTION_LIST* functions);
