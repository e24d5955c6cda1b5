// Stand-in for the NVENC module "libnvidia-encode.so.1": the function list of
// interface 6.0, with the version word and the handles of every call checked, and
// results a test can script (NvDriverControl.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "NvDriverControl.h"
#include "StandInEncoder.h"

#define NVENC_EXPORT extern "C" __attribute__((visibility("default")))

struct NvencInputBufferRecord {
    struct Session* owner;
    uint32_t width, height, format, pitch;
    std::vector<uint8_t> data;
    bool locked;
};

struct NvencBitstreamBufferRecord {
    struct Session* owner;
    std::vector<uint8_t> data;
    uint32_t used;         // bytes of the finished picture
    bool ready;            // holds a finished picture not yet unlocked
    bool locked;
    uint64_t timestamp;    // input time stamp of that picture
    uint32_t pictureType;  // NV_ENC_PIC_TYPE_*
};

struct Session {
    CUcontext context;
    bool initialised = false;
    NV_ENC_INITIALIZE_PARAMS init{};
    NV_ENC_CONFIG config{};
    std::set<NV_ENC_INPUT_PTR> inputs;
    std::set<NV_ENC_OUTPUT_PTR> bitstreams;
    std::unique_ptr<StandInEncoder> encoder;
    std::vector<uint8_t> output;  // the packet of the picture being submitted

    ~Session() {
        for (NV_ENC_INPUT_PTR b : inputs) delete b;
        for (NV_ENC_OUTPUT_PTR b : bitstreams) delete b;
    }
};

namespace {

std::mutex g_lock;
std::set<Session*> g_sessions;

__attribute__((constructor)) void ModuleLoaded() { nvsi_mutable_counters()->nvencModuleLoaded++; }
__attribute__((destructor)) void ModuleUnloaded() {
    // Sessions the caller never destroyed go with the module (their counters stay).
    for (Session* s : g_sessions) delete s;
    g_sessions.clear();
    nvsi_mutable_counters()->nvencModuleLoaded--;
}

Session* FindSession(void* encoder) {
    auto* s = static_cast<Session*>(encoder);
    return g_sessions.count(s) ? s : nullptr;
}

bool KnownCodec(const GUID& g) { return g == NV_ENC_CODEC_H264_GUID || g == NV_ENC_CODEC_HEVC_GUID; }

bool KnownPreset(const GUID& g) {
    const GUID* presets[] = {&NV_ENC_PRESET_DEFAULT_GUID,
                             &NV_ENC_PRESET_HP_GUID,
                             &NV_ENC_PRESET_HQ_GUID,
                             &NV_ENC_PRESET_BD_GUID,
                             &NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID,
                             &NV_ENC_PRESET_LOW_LATENCY_HQ_GUID,
                             &NV_ENC_PRESET_LOW_LATENCY_HP_GUID,
                             &NV_ENC_PRESET_LOSSLESS_DEFAULT_GUID,
                             &NV_ENC_PRESET_LOSSLESS_HP_GUID};
    for (const GUID* p : presets)
        if (g == *p) return true;
    return false;
}

bool LosslessPreset(const GUID& g) {
    return g == NV_ENC_PRESET_LOSSLESS_DEFAULT_GUID || g == NV_ENC_PRESET_LOSSLESS_HP_GUID;
}

bool LowLatencyPreset(const GUID& g) {
    return g == NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID || g == NV_ENC_PRESET_LOW_LATENCY_HQ_GUID ||
           g == NV_ENC_PRESET_LOW_LATENCY_HP_GUID;
}

// The pitch the stand-in gives a buffer row: wider than the picture, so a caller that
// copies at the picture width instead of the pitch shows.
uint32_t PitchFor(uint32_t width, uint32_t format) {
    uint32_t bytes = format == NV_ENC_BUFFER_FORMAT_ARGB ? width * 4 : width;
    return (bytes + 64 + 63) & ~63u;
}

size_t BufferBytes(uint32_t pitch, uint32_t height, uint32_t format) {
    if (format == NV_ENC_BUFFER_FORMAT_NV12) return static_cast<size_t>(pitch) * height * 3 / 2;
    if (format == NV_ENC_BUFFER_FORMAT_YUV444) return static_cast<size_t>(pitch) * height * 3;
    return static_cast<size_t>(pitch) * height;
}

}  // namespace

// ---- the function list ----

static NVENCSTATUS OpenEncodeSessionEx(NvEncOpenSessionParams* params, void** encoder) {
    int result;
    if (nvsi_enter(NVSI_OPEN_SESSION, &result)) return result;
    if (params == nullptr || encoder == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (params->version != kNvencOpenSessionVersion) return NV_ENC_ERR_INVALID_VERSION;
    if (params->apiVersion != NVENCAPI_VERSION || params->deviceType != NV_ENC_DEVICE_TYPE_CUDA)
        return NV_ENC_ERR_INVALID_PARAM;
    auto context = static_cast<CUcontext>(params->device);
    if (!nvsi_context_live(context)) return NV_ENC_ERR_INVALID_HANDLE;
    nvsi_capture_session(params);
    std::lock_guard<std::mutex> lock(g_lock);
    auto* session = new Session;
    session->context = context;
    g_sessions.insert(session);
    nvsi_mutable_counters()->sessions++;
    *encoder = session;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS GetEncodePresetConfig(void* encoder, GUID codec, GUID preset, NvEncPresetConfig* out) {
    int result;
    if (nvsi_enter(NVSI_GET_PRESET_CONFIG, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    if (FindSession(encoder) == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (out == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (out->version != kNvencPresetConfigVersion || out->presetCfg.version != kNvencConfigVersion)
        return NV_ENC_ERR_INVALID_VERSION;
    if (!KnownCodec(codec) || !KnownPreset(preset)) return NV_ENC_ERR_INVALID_PARAM;

    NV_ENC_CONFIG& c = out->presetCfg;
    c = NV_ENC_CONFIG{};
    c.version = kNvencConfigVersion;
    const bool h264 = codec == NV_ENC_CODEC_H264_GUID;
    c.profileGUID = h264 ? NV_ENC_H264_PROFILE_HIGH_GUID : NV_ENC_HEVC_PROFILE_MAIN_GUID;
    c.gopLength = kNvsiPresetGopLength;
    c.frameIntervalP = 1;
    c.frameFieldMode = NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME;
    if (LosslessPreset(preset)) {
        c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
    } else {
        c.rcParams.rateControlMode = LowLatencyPreset(preset) ? NV_ENC_PARAMS_RC_CBR : NV_ENC_PARAMS_RC_VBR;
        c.rcParams.averageBitRate = kNvsiPresetAverageBitRate;
        c.rcParams.vbvBufferSize = kNvsiPresetVbvBufferSize;
        c.rcParams.constQP = {28, 31, 25};
    }
    if (h264) {
        c.encodeCodecConfig.h264Config.idrPeriod = kNvsiPresetGopLength;
        c.encodeCodecConfig.h264Config.chromaFormatIDC = 1;
    } else {
        c.encodeCodecConfig.hevcConfig.idrPeriod = kNvsiPresetGopLength;
        c.encodeCodecConfig.hevcConfig.tier = NV_ENC_TIER_HEVC_MAIN;
    }
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS InitializeEncoder(void* encoder, NV_ENC_INITIALIZE_PARAMS* params) {
    int result;
    if (nvsi_enter(NVSI_INITIALIZE_ENCODER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (params == nullptr || params->encodeConfig == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (params->version != kNvencInitializeParamsVersion || params->encodeConfig->version != kNvencConfigVersion)
        return NV_ENC_ERR_INVALID_VERSION;
    nvsi_capture_init(params, params->encodeConfig);
    if (s->initialised || !KnownCodec(params->encodeGUID) || !KnownPreset(params->presetGUID) ||
        params->encodeWidth == 0 || params->encodeHeight == 0 || params->encodeWidth > 8192 ||
        params->encodeHeight > 8192 || params->frameRateNum == 0 || params->frameRateDen == 0 ||
        params->enableEncodeAsync != 0)
        return NV_ENC_ERR_INVALID_PARAM;
    std::string error;
    s->encoder = StandInEncoder::Open(*params, *params->encodeConfig, &error);
    if (s->encoder == nullptr) {
        std::fprintf(stderr, "stand-in NVENC: cannot encode with these settings (%s)\n", error.c_str());
        return NV_ENC_ERR_INVALID_PARAM;
    }
    s->init = *params;
    s->config = *params->encodeConfig;
    s->init.encodeConfig = &s->config;
    s->initialised = true;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS CreateInputBuffer(void* encoder, NvEncCreateInputBuffer* params) {
    int result;
    if (nvsi_enter(NVSI_CREATE_INPUT_BUFFER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (params == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (params->version != kNvencCreateInputBufferVersion) return NV_ENC_ERR_INVALID_VERSION;
    if (!s->initialised) return NV_ENC_ERR_GENERIC;
    const uint32_t f = params->bufferFmt;
    if (f != NV_ENC_BUFFER_FORMAT_NV12 && f != NV_ENC_BUFFER_FORMAT_YUV444 && f != NV_ENC_BUFFER_FORMAT_ARGB)
        return NV_ENC_ERR_INVALID_PARAM;
    if (params->width < s->init.encodeWidth || params->height < s->init.encodeHeight ||
        params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED)
        return NV_ENC_ERR_INVALID_PARAM;
    auto* b = new NvencInputBufferRecord{s, params->width, params->height, f, PitchFor(params->width, f), {}, false};
    b->data.assign(BufferBytes(b->pitch, b->height, f), 0);
    s->inputs.insert(b);
    nvsi_mutable_counters()->inputBuffers++;
    params->inputBuffer = b;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS DestroyInputBuffer(void* encoder, NV_ENC_INPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_DESTROY_INPUT_BUFFER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr || s->inputs.count(buffer) == 0) return NV_ENC_ERR_INVALID_HANDLE;
    s->inputs.erase(buffer);
    delete buffer;  // a lock still held on it stays counted
    nvsi_mutable_counters()->inputBuffers--;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS CreateBitstreamBuffer(void* encoder, NvEncCreateBitstreamBuffer* params) {
    int result;
    if (nvsi_enter(NVSI_CREATE_BITSTREAM_BUFFER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (params == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (params->version != kNvencCreateBitstreamBufferVersion) return NV_ENC_ERR_INVALID_VERSION;
    if (!s->initialised) return NV_ENC_ERR_GENERIC;
    if (params->size == 0 || params->size > (16u << 20) || params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED)
        return NV_ENC_ERR_INVALID_PARAM;
    auto* b = new NvencBitstreamBufferRecord{s, std::vector<uint8_t>(params->size), 0, false, false, 0, 0};
    s->bitstreams.insert(b);
    nvsi_mutable_counters()->bitstreamBuffers++;
    params->bitstreamBuffer = b;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS DestroyBitstreamBuffer(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_DESTROY_BITSTREAM_BUFFER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr || s->bitstreams.count(buffer) == 0) return NV_ENC_ERR_INVALID_HANDLE;
    s->bitstreams.erase(buffer);
    delete buffer;
    nvsi_mutable_counters()->bitstreamBuffers--;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS GetSequenceParams(void* encoder, NvEncSequenceParamPayload* payload) {
    int result;
    if (nvsi_enter(NVSI_GET_SEQUENCE_PARAMS, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (payload == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (payload->version != kNvencSequenceParamsVersion) return NV_ENC_ERR_INVALID_VERSION;
    if (!s->initialised) return NV_ENC_ERR_GENERIC;
    if (payload->spsId != 0 || payload->ppsId != 0 || payload->spsppsBuffer == nullptr ||
        payload->outSPSPPSPayloadSize == nullptr)
        return NV_ENC_ERR_INVALID_PARAM;
    const std::vector<uint8_t>& headers = s->encoder->Headers();
    if (headers.size() > payload->inBufferSize) return NV_ENC_ERR_INVALID_PARAM;
    std::memcpy(payload->spsppsBuffer, headers.data(), headers.size());
    *payload->outSPSPPSPayloadSize = static_cast<uint32_t>(headers.size());
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS LockInputBuffer(void* encoder, NvEncLockInputBuffer* params) {
    int result;
    if (nvsi_enter(NVSI_LOCK_INPUT_BUFFER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (params == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (params->version != kNvencLockInputBufferVersion) return NV_ENC_ERR_INVALID_VERSION;
    NV_ENC_INPUT_PTR b = params->inputBuffer;
    if (s->inputs.count(b) == 0) return NV_ENC_ERR_INVALID_HANDLE;
    if (b->locked) return NV_ENC_ERR_GENERIC;
    b->locked = true;
    nvsi_mutable_counters()->inputLocks++;
    params->bufferDataPtr = b->data.data();
    params->pitch = b->pitch;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS UnlockInputBuffer(void* encoder, NV_ENC_INPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_UNLOCK_INPUT_BUFFER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr || s->inputs.count(buffer) == 0) return NV_ENC_ERR_INVALID_HANDLE;
    if (!buffer->locked) return NV_ENC_ERR_GENERIC;
    buffer->locked = false;
    nvsi_mutable_counters()->inputLocks--;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS EncodePicture(void* encoder, NvEncPicParams* params) {
    int result;
    if (nvsi_enter(NVSI_ENCODE_PICTURE, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (params == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (params->version != kNvencPicParamsVersion) return NV_ENC_ERR_INVALID_VERSION;
    if (!s->initialised) return NV_ENC_ERR_GENERIC;
    if (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS) {
        // Every picture's output is written when it is submitted: nothing is left to flush.
        return params->inputBuffer == nullptr && params->outputBitstream == nullptr ? NV_ENC_SUCCESS
                                                                                   : NV_ENC_ERR_INVALID_PARAM;
    }
    NV_ENC_INPUT_PTR in = params->inputBuffer;
    NV_ENC_OUTPUT_PTR out = params->outputBitstream;
    if (s->inputs.count(in) == 0 || s->bitstreams.count(out) == 0) return NV_ENC_ERR_INVALID_HANDLE;
    if (in->locked || out->locked) return NV_ENC_ERR_GENERIC;  // an unread output is overwritten
    if (params->inputWidth != s->init.encodeWidth || params->inputHeight != s->init.encodeHeight ||
        params->bufferFmt != in->format || params->completionEvent != nullptr || params->pictureStruct < 1 ||
        params->pictureStruct > 3)
        return NV_ENC_ERR_INVALID_PARAM;
    int status, pictureType;
    nvsi_next_picture(&status, &pictureType);
    bool key = false;
    if (!s->encoder->Encode(in->data.data(), in->pitch, in->height, in->format, &s->output, &key))
        return NV_ENC_ERR_GENERIC;
    if (s->output.size() > out->data.size()) return NV_ENC_ERR_OUT_OF_MEMORY;
    std::memcpy(out->data.data(), s->output.data(), s->output.size());
    out->used = static_cast<uint32_t>(s->output.size());
    out->ready = true;
    out->timestamp = params->inputTimeStamp;
    out->pictureType = pictureType >= 0 ? static_cast<uint32_t>(pictureType) : key ? NV_ENC_PIC_TYPE_IDR
                                                                                     : NV_ENC_PIC_TYPE_P;
    return status;
}

static NVENCSTATUS LockBitstream(void* encoder, NvEncLockBitstream* params) {
    int result;
    if (nvsi_enter(NVSI_LOCK_BITSTREAM, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    if (params == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (params->version != kNvencLockBitstreamVersion) return NV_ENC_ERR_INVALID_VERSION;
    NV_ENC_OUTPUT_PTR b = params->outputBitstream;
    if (s->bitstreams.count(b) == 0) return NV_ENC_ERR_INVALID_HANDLE;
    if (b->locked || !b->ready) return NV_ENC_ERR_GENERIC;
    b->locked = true;
    nvsi_mutable_counters()->bitstreamLocks++;
    if (params->sliceOffsets) params->sliceOffsets[0] = 0;
    params->bitstreamBufferPtr = b->data.data();
    params->bitstreamSizeInBytes = b->used;
    params->outputTimeStamp = b->timestamp;
    params->pictureType = b->pictureType;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS UnlockBitstream(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_UNLOCK_BITSTREAM, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr || s->bitstreams.count(buffer) == 0) return NV_ENC_ERR_INVALID_HANDLE;
    if (!buffer->locked) return NV_ENC_ERR_GENERIC;
    buffer->locked = false;
    buffer->ready = false;
    nvsi_mutable_counters()->bitstreamLocks--;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS DestroyEncoder(void* encoder) {
    int result;
    if (nvsi_enter(NVSI_DESTROY_ENCODER, &result)) return result;
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_HANDLE;
    g_sessions.erase(s);
    delete s;  // buffers still alive go with it; their counters stay
    nvsi_mutable_counters()->sessions--;
    return NV_ENC_SUCCESS;
}

// The variant without the entry point exports the same function under another name.
#if defined(NVSI_OMIT_ENTRY)
#define NVSI_CREATE_INSTANCE_NAME NvEncodeAPICreateInstanceUnavailable
#else
#define NVSI_CREATE_INSTANCE_NAME NvEncodeAPICreateInstance
#endif

NVENC_EXPORT NVENCSTATUS NVSI_CREATE_INSTANCE_NAME(NV_ENCODE_API_FUNCTION_LIST* functions) {
    int result;
    if (nvsi_enter(NVSI_CREATE_INSTANCE, &result)) return result;
    if (functions == nullptr) return NV_ENC_ERR_INVALID_PARAM;
    if (functions->version != kNvencFunctionListVersion) return NV_ENC_ERR_INVALID_VERSION;
    functions->nvEncOpenEncodeSessionEx = OpenEncodeSessionEx;
    functions->nvEncGetEncodePresetConfig = GetEncodePresetConfig;
    functions->nvEncInitializeEncoder = InitializeEncoder;
    functions->nvEncCreateInputBuffer = CreateInputBuffer;
    functions->nvEncDestroyInputBuffer = DestroyInputBuffer;
    functions->nvEncCreateBitstreamBuffer = CreateBitstreamBuffer;
    functions->nvEncDestroyBitstreamBuffer = DestroyBitstreamBuffer;
    functions->nvEncGetSequenceParams = GetSequenceParams;
    functions->nvEncLockInputBuffer = LockInputBuffer;
    functions->nvEncUnlockInputBuffer = UnlockInputBuffer;
    functions->nvEncEncodePicture = EncodePicture;
    functions->nvEncLockBitstream = LockBitstream;
    functions->nvEncUnlockBitstream = UnlockBitstream;
    functions->nvEncDestroyEncoder = DestroyEncoder;
    return NV_ENC_SUCCESS;
}
