// Stand-in for the NVENC module "libnvidia-encode.so.1": the published function list
// of interface 11.1, filled whole. Like the real driver it checks the version word of
// every record it is given and every handle; it also refuses a record whose reserved
// tail is not clear, which is how a record shorter than the published one (or one not
// cleared before use) shows. Results can be scripted by the tests (NvDriverControl.h).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NvDriverControl.h"
#include "StandInEncoder.h"

// Default visibility keeps the entry points findable by dlsym even in a build that hides symbols,
// and C linkage keeps their names unmangled.
#define NVENC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Declared ahead because each buffer points back to its session, while Session's destructor needs
// the complete buffer types.
struct Session;

// Picture storage belonging to one session. The object's own address is the handle the caller
// holds, and it counts as valid only while it is in the owner's `inputs` set.
struct InputBuffer {
    Session* owner;
    uint32_t width, height, pitch;
    NV_ENC_BUFFER_FORMAT format;
    // Sized once by CreateInputBuffer and not resized afterwards, so the pointer LockInputBuffer
    // gives out stays good until the buffer is destroyed.
    std::vector<uint8_t> data;
    bool locked;
};

// Output storage with a small state cycle: EncodePicture sets `ready`, LockBitstream needs `ready`
// and sets `locked`, UnlockBitstream clears both. The object's address is the caller's handle.
struct BitstreamBuffer {
    Session* owner;
    // Has the full size the caller asked for from the start; `used` says how much of it belongs to
    // the current picture.
    std::vector<uint8_t> data;
    uint32_t used;         // bytes of the finished picture
    bool ready;            // holds a finished picture not yet unlocked
    bool locked;
    uint64_t timestamp;    // input time stamp of that picture
    NV_ENC_PIC_TYPE pictureType;
};

// One open encode session, whose address is the encoder handle. It starts uninitialised;
// InitializeEncoder may succeed once, and from then on `encoder`, `init` and `config` are set for
// the calls that need them.
struct Session {
    CUcontext context;
    bool initialised = false;
    NV_ENC_INITIALIZE_PARAMS init{};
    NV_ENC_CONFIG config{};
    // Kept as plain addresses so that a pointer from the caller can be looked up by value, without
    // reading what it points to.
    std::set<void*> inputs;
    std::set<void*> bitstreams;
    std::unique_ptr<StandInEncoder> encoder;
    // A member rather than a local: EncodePicture checks the packet's size here before it touches
    // the caller's output buffer.
    std::vector<uint8_t> output;  // the packet of the picture being submitted

    // Frees the buffers the caller left behind but does not lower the counters, so a test can
    // still see what was not released.
    ~Session() {
        for (void* b : inputs) delete static_cast<InputBuffer*>(b);
        for (void* b : bitstreams) delete static_cast<BitstreamBuffer*>(b);
    }
    // Membership is tested before the pointer is used as a buffer, so a null, stale or foreign
    // handle gives null. A buffer of another session is not found either.
    InputBuffer* Input(void* handle) const {
        return inputs.count(handle) ? static_cast<InputBuffer*>(handle) : nullptr;
    }
    BitstreamBuffer* Bitstream(void* handle) const {
        return bitstreams.count(handle) ? static_cast<BitstreamBuffer*>(handle) : nullptr;
    }
};

// Guards g_sessions and all that hangs from it. Entry points that take a session handle lock it
// after nvsi_enter and hold it until they return; the helpers below expect it to be held already.
std::mutex g_lock;
// Owns the sessions. DestroyEncoder removes one, and unloading the module frees the rest.
std::set<Session*> g_sessions;

// Runs when the module is loaded, and its counterpart when it is unloaded, so the counter is back
// at its old value once the library has really been closed.
__attribute__((constructor)) void ModuleLoaded() { nvsi_mutable_counters()->nvencModuleLoaded++; }
__attribute__((destructor)) void ModuleUnloaded() {
    // Sessions the caller never destroyed go with the module (their counters stay).
    for (Session* s : g_sessions) delete s;
    // The loop leaves dangling addresses in the set, so they are dropped at once.
    g_sessions.clear();
    nvsi_mutable_counters()->nvencModuleLoaded--;
}

// Compares addresses only. A handle that was closed or never issued is therefore refused without
// being dereferenced. Call with g_lock held.
Session* FindSession(void* encoder) {
    auto* s = static_cast<Session*>(encoder);
    return g_sessions.count(s) ? s : nullptr;
}

// Whether the bytes of `record` from `from` to its end are all zero.
template <typename Record>
bool TailClear(const Record* record, size_t from) {
    // Reading through unsigned char is allowed for any object. Padding bytes in the tail are
    // looked at too, so the caller has to clear the record as a whole.
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    // If `from` equals the record size the loop does not run and the tail counts as clear.
    for (size_t i = from; i < sizeof(Record); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The checks every record the caller hands in goes through: its version word, then
// the reserved fields from `field` to the end.
#define NVSI_CHECK_RECORD(record, type, versionWord, field)                        \
    do {                                                                           \
        if ((record) == nullptr) return NV_ENC_ERR_INVALID_PTR;                    \
        if ((record)->version != (versionWord)) return NV_ENC_ERR_INVALID_VERSION; \
        if (!TailClear<type>((record), offsetof(type, field))) return NV_ENC_ERR_INVALID_PARAM; \
    } while (0)

bool KnownCodec(const GUID& g) { return g == NV_ENC_CODEC_H264_GUID || g == NV_ENC_CODEC_HEVC_GUID; }

NVENC_LEGACY_NAMES_BEGIN
bool KnownPreset(const GUID& g) {
    // Holds addresses to avoid copies; the comparison below is by GUID value, so the caller's GUID
    // may live anywhere.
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

// Decides in GetEncodePresetConfig whether the preset gets constant QP with no bit rate.
bool LosslessPreset(const GUID& g) {
    return g == NV_ENC_PRESET_LOSSLESS_DEFAULT_GUID || g == NV_ENC_PRESET_LOSSLESS_HP_GUID;
}

// Tells constant from variable bit rate for the presets that are not lossless.
bool LowLatencyPreset(const GUID& g) {
    return g == NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID || g == NV_ENC_PRESET_LOW_LATENCY_HQ_GUID ||
           g == NV_ENC_PRESET_LOW_LATENCY_HP_GUID;
}
NVENC_LEGACY_NAMES_END

bool KnownFormat(NV_ENC_BUFFER_FORMAT f) {
    // PitchFor and BufferBytes treat the format they do not name as one of these three, so a
    // format added here needs its own size rules there.
    return f == NV_ENC_BUFFER_FORMAT_NV12 || f == NV_ENC_BUFFER_FORMAT_YUV444 || f == NV_ENC_BUFFER_FORMAT_ARGB;
}

// The pitch the stand-in gives a buffer row: wider than the picture, so a caller that
// copies at the picture width instead of the pitch shows.
uint32_t PitchFor(uint32_t width, NV_ENC_BUFFER_FORMAT format) {
    // ARGB packs four bytes into a pixel, while a luma row of NV12 or a plane row of YUV444 takes
    // one byte for each pixel.
    uint32_t bytes = format == NV_ENC_BUFFER_FORMAT_ARGB ? width * 4 : width;
    // Adds 64 bytes, then rounds up to a multiple of 64, which leaves 64 to 127 spare bytes in a
    // row. A 320 pixel NV12 row gives 447 & ~63 = 384; a 321 pixel row gives 448.
    return (bytes + 64 + 63) & ~63u;
}

// NV12 has a full luma plane and a half-height chroma plane: pitch 384 and height 240 give 92160 +
// 46080 = 138240 bytes. YUV444 has three full planes, ARGB one. The cast comes first so that the
// product is formed in size_t.
size_t BufferBytes(uint32_t pitch, uint32_t height, NV_ENC_BUFFER_FORMAT format) {
    if (format == NV_ENC_BUFFER_FORMAT_NV12) return static_cast<size_t>(pitch) * height * 3 / 2;
    if (format == NV_ENC_BUFFER_FORMAT_YUV444) return static_cast<size_t>(pitch) * height * 3;
    return static_cast<size_t>(pitch) * height;
}

// ---- the function list: the entries the encoder uses ----

NVENCSTATUS OpenEncodeSessionEx(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder) {
    int result;
    // Each scripted entry starts this way: when nvsi_enter returns true, the status it put in
    // `result` is returned before any argument is looked at.
    if (nvsi_enter(NVSI_OPEN_SESSION, &result)) return static_cast<NVENCSTATUS>(result);
    // Has to come before any other field is read; the macro returns from the function itself when
    // a check fails.
    NVSI_CHECK_RECORD(params, NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS, NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER,
                      reserved1);
    if (encoder == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // The interface version is a field of its own, separate from the version word of the record
    // checked above.
    if (params->apiVersion != NVENCAPI_VERSION) return NV_ENC_ERR_INVALID_VERSION;
    if (params->deviceType != NV_ENC_DEVICE_TYPE_CUDA || params->reserved != nullptr)
        return NV_ENC_ERR_INVALID_PARAM;
    auto context = static_cast<CUcontext>(params->device);
    // The session is tied to a CUDA context, so the context must still be live when the session
    // opens.
    if (!nvsi_context_live(context)) return NV_ENC_ERR_INVALID_DEVICE;
    // Reached only after the checks, so the captured record is always one that was accepted.
    nvsi_capture_session(params);
    // The checks above use no session state, so the lock is first needed here.
    std::lock_guard<std::mutex> lock(g_lock);
    auto* session = new Session;
    session->context = context;
    // Until the session is in the set, FindSession would refuse the handle returned below.
    g_sessions.insert(session);
    nvsi_mutable_counters()->sessions++;
    *encoder = session;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS GetEncodePresetConfig(void* encoder, GUID codec, GUID preset, NV_ENC_PRESET_CONFIG* out) {
    int result;
    if (nvsi_enter(NVSI_GET_PRESET_CONFIG, &result)) return static_cast<NVENCSTATUS>(result);
    // Held for the whole call so that another thread cannot destroy the session in the middle of
    // it.
    std::lock_guard<std::mutex> lock(g_lock);
    // The handle is judged before the record, so a call with both wrong reports the bad handle.
    if (FindSession(encoder) == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(out, NV_ENC_PRESET_CONFIG, NV_ENC_PRESET_CONFIG_VER, reserved1);
    // The nested configuration has its own version word, which the check of the outer record does
    // not cover.
    if (out->presetCfg.version != NV_ENC_CONFIG_VER) return NV_ENC_ERR_INVALID_VERSION;
    if (!KnownCodec(codec) || !KnownPreset(preset)) return NV_ENC_ERR_INVALID_PARAM;

    NV_ENC_CONFIG& c = out->presetCfg;
    // Discards whatever the caller left in the configuration, including its version word, which is
    // why the version words are written again afterwards.
    c = NV_ENC_CONFIG{};
    c.version = NV_ENC_CONFIG_VER;
    c.rcParams.version = NV_ENC_RC_PARAMS_VER;
    const bool h264 = codec == NV_ENC_CODEC_H264_GUID;
    c.profileGUID = h264 ? NV_ENC_H264_PROFILE_HIGH_GUID : NV_ENC_HEVC_PROFILE_MAIN_GUID;
    c.gopLength = kNvsiPresetGopLength;
    // A distance of one between P pictures means no B pictures.
    c.frameIntervalP = 1;
    c.frameFieldMode = NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME;
    if (LosslessPreset(preset)) {
        // The QPs and bit rates stay at the zeros set above, and zero QP is what makes this preset
        // lossless.
        c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
    } else {
        c.rcParams.rateControlMode = LowLatencyPreset(preset) ? NV_ENC_PARAMS_RC_CBR : NV_ENC_PARAMS_RC_VBR;
        c.rcParams.averageBitRate = kNvsiPresetAverageBitRate;
        c.rcParams.vbvBufferSize = kNvsiPresetVbvBufferSize;
        // The order is P, B, I: 28, 31 and 25.
        c.rcParams.constQP = {28, 31, 25};
    }
    // The codec settings share storage in a union, so just the member of the requested codec may
    // be written.
    if (h264) {
        c.encodeCodecConfig.h264Config.idrPeriod = kNvsiPresetGopLength;
        // One stands for 4:2:0 chroma.
        c.encodeCodecConfig.h264Config.chromaFormatIDC = 1;
    } else {
        c.encodeCodecConfig.hevcConfig.idrPeriod = kNvsiPresetGopLength;
        c.encodeCodecConfig.hevcConfig.tier = NV_ENC_TIER_HEVC_MAIN;
        c.encodeCodecConfig.hevcConfig.chromaFormatIDC = 1;
    }
    return NV_ENC_SUCCESS;
}

NVENCSTATUS InitializeEncoder(void* encoder, NV_ENC_INITIALIZE_PARAMS* params) {
    int result;
    if (nvsi_enter(NVSI_INITIALIZE_ENCODER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(params, NV_ENC_INITIALIZE_PARAMS, NV_ENC_INITIALIZE_PARAMS_VER, reserved);
    const NV_ENC_CONFIG* config = params->encodeConfig;
    if (config == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // The configuration is a separate record behind a pointer and gets the same version and tail
    // checks as its parent.
    NVSI_CHECK_RECORD(config, NV_ENC_CONFIG, NV_ENC_CONFIG_VER, reserved);
    if (config->rcParams.version != NV_ENC_RC_PARAMS_VER) return NV_ENC_ERR_INVALID_VERSION;
    // Done before the calls below can refuse the settings, so tests can also inspect a
    // configuration that was turned down or sent a second time.
    nvsi_capture_init(params, config);
    // A session is set up once; a repeated call leaves the running encoder untouched.
    if (s->initialised) return NV_ENC_ERR_INVALID_CALL;
    // Sizes from 1 to 8192 pass in each direction. A zero in either part of the frame rate,
    // asynchronous mode and private data are refused.
    if (!KnownCodec(params->encodeGUID) || !KnownPreset(params->presetGUID) || params->encodeWidth == 0 ||
        params->encodeHeight == 0 || params->encodeWidth > 8192 || params->encodeHeight > 8192 ||
        params->frameRateNum == 0 || params->frameRateDen == 0 || params->enableEncodeAsync != 0 ||
        params->privData != nullptr || params->privDataSize != 0)
        return NV_ENC_ERR_INVALID_PARAM;
    std::string error;
    s->encoder = StandInEncoder::Open(*params, *config, &error);
    // `initialised` is still false here, so the caller may try again on the same session with
    // other settings.
    if (s->encoder == nullptr) {
        std::fprintf(stderr, "stand-in NVENC: cannot encode with these settings (%s)\n", error.c_str());
        return NV_ENC_ERR_UNSUPPORTED_PARAM;
    }
    s->init = *params;
    s->config = *config;
    // The copied record still points to the caller's configuration, which may be gone after this
    // call, so it is turned to the session's own copy.
    s->init.encodeConfig = &s->config;
    // Set last, when the encoder and both copies are in place, because other entries rely on them
    // once this is true.
    s->initialised = true;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS CreateInputBuffer(void* encoder, NV_ENC_CREATE_INPUT_BUFFER* params) {
    int result;
    if (nvsi_enter(NVSI_CREATE_INPUT_BUFFER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(params, NV_ENC_CREATE_INPUT_BUFFER, NV_ENC_CREATE_INPUT_BUFFER_VER, reserved1);
    // The size check below compares with the encode size, which is known only after
    // initialisation.
    if (!s->initialised) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    const NV_ENC_BUFFER_FORMAT f = params->bufferFmt;
    // A buffer may be larger than the picture but not smaller: for a 320 x 240 session 320 x 256
    // passes and 320 x 238 does not.
    if (!KnownFormat(f) || params->width < s->init.encodeWidth || params->height < s->init.encodeHeight ||
        params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED || params->reserved != 0 ||
        params->pSysMemBuffer != nullptr)
        return NV_ENC_ERR_INVALID_PARAM;
    auto* b = new InputBuffer{s, params->width, params->height, PitchFor(params->width, f), f, {}, false};
    // A new buffer is all zero bytes, so its content does not depend on earlier memory use.
    b->data.assign(BufferBytes(b->pitch, b->height, f), 0);
    s->inputs.insert(b);
    nvsi_mutable_counters()->inputBuffers++;
    params->inputBuffer = b;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS DestroyInputBuffer(void* encoder, NV_ENC_INPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_DESTROY_INPUT_BUFFER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    InputBuffer* b = s->Input(buffer);
    if (b == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // Removed before the delete so that the set never holds a dead address; destroying the same
    // handle again then reports an invalid pointer.
    s->inputs.erase(buffer);
    delete b;  // a lock still held on it stays counted
    nvsi_mutable_counters()->inputBuffers--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS CreateBitstreamBuffer(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params) {
    int result;
    if (nvsi_enter(NVSI_CREATE_BITSTREAM_BUFFER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(params, NV_ENC_CREATE_BITSTREAM_BUFFER, NV_ENC_CREATE_BITSTREAM_BUFFER_VER, reserved1);
    if (!s->initialised) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    // The size must lie between 1 byte and 16 MiB (16 << 20 = 16777216), both included.
    if (params->size == 0 || params->size > (16u << 20) || params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED ||
        params->reserved != 0)
        return NV_ENC_ERR_INVALID_PARAM;
    // Starts neither ready nor locked, so LockBitstream refuses it until a picture has been
    // encoded into it.
    auto* b = new BitstreamBuffer{s, std::vector<uint8_t>(params->size), 0, false, false, 0, NV_ENC_PIC_TYPE_P};
    s->bitstreams.insert(b);
    nvsi_mutable_counters()->bitstreamBuffers++;
    params->bitstreamBuffer = b;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS DestroyBitstreamBuffer(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_DESTROY_BITSTREAM_BUFFER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    BitstreamBuffer* b = s->Bitstream(buffer);
    if (b == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // As with input buffers, the handle stops being valid before its memory is released.
    s->bitstreams.erase(buffer);
    delete b;
    nvsi_mutable_counters()->bitstreamBuffers--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS GetSequenceParams(void* encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) {
    int result;
    if (nvsi_enter(NVSI_GET_SEQUENCE_PARAMS, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(payload, NV_ENC_SEQUENCE_PARAM_PAYLOAD, NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER, reserved);
    if (!s->initialised) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    if (payload->spsppsBuffer == nullptr || payload->outSPSPPSPayloadSize == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // Only parameter sets with id 0 can be asked for.
    if (payload->spsId != 0 || payload->ppsId != 0) return NV_ENC_ERR_INVALID_PARAM;
    const std::vector<uint8_t>& headers = s->encoder->Headers();
    // Checked before anything is written, so a buffer that is too small leaves both the buffer and
    // the reported size as they were.
    if (headers.size() > payload->inBufferSize) return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
    std::memcpy(payload->spsppsBuffer, headers.data(), headers.size());
    *payload->outSPSPPSPayloadSize = static_cast<uint32_t>(headers.size());
    return NV_ENC_SUCCESS;
}

NVENCSTATUS LockInputBuffer(void* encoder, NV_ENC_LOCK_INPUT_BUFFER* params) {
    int result;
    if (nvsi_enter(NVSI_LOCK_INPUT_BUFFER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(params, NV_ENC_LOCK_INPUT_BUFFER, NV_ENC_LOCK_INPUT_BUFFER_VER, reserved1);
    InputBuffer* b = s->Input(params->inputBuffer);
    if (b == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // One lock at a time: a second one fails and must not raise the lock counter.
    if (b->locked) return NV_ENC_ERR_LOCK_BUSY;
    b->locked = true;
    nvsi_mutable_counters()->inputLocks++;
    // The caller writes straight into the session's storage and must step from row to row by the
    // pitch returned here, not by the picture width.
    params->bufferDataPtr = b->data.data();
    params->pitch = b->pitch;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS UnlockInputBuffer(void* encoder, NV_ENC_INPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_UNLOCK_INPUT_BUFFER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    InputBuffer* b = s->Input(buffer);
    if (b == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // Refusing an unlock without a lock keeps the counter from dropping below the number of locks
    // held.
    if (!b->locked) return NV_ENC_ERR_INVALID_CALL;
    b->locked = false;
    nvsi_mutable_counters()->inputLocks--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodePicture(void* encoder, NV_ENC_PIC_PARAMS* params) {
    int result;
    if (nvsi_enter(NVSI_ENCODE_PICTURE, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(params, NV_ENC_PIC_PARAMS, NV_ENC_PIC_PARAMS_VER, reserved3);
    if (!s->initialised) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    // Handled before the buffer lookups, because an end-of-stream call has null for both buffers
    // and would fail there.
    if (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS) {
        // Every picture's output is written when it is submitted: nothing is left to flush.
        return params->inputBuffer == nullptr && params->outputBitstream == nullptr ? NV_ENC_SUCCESS
                                                                                   : NV_ENC_ERR_INVALID_PARAM;
    }
    // Both handles must belong to this very session.
    InputBuffer* in = s->Input(params->inputBuffer);
    BitstreamBuffer* out = s->Bitstream(params->outputBitstream);
    if (in == nullptr || out == nullptr) return NV_ENC_ERR_INVALID_PTR;
    if (in->locked || out->locked) return NV_ENC_ERR_LOCK_BUSY;  // an unread output is overwritten
    // The picture must have the session's exact encode size, even when the buffer behind it is
    // larger, and the format the buffer was created with.
    if (params->inputWidth != s->init.encodeWidth || params->inputHeight != s->init.encodeHeight ||
        params->bufferFmt != in->format || params->completionEvent != nullptr || params->pictureStruct < 1 ||
        params->pictureStruct > 3)
        return NV_ENC_ERR_INVALID_PARAM;
    // The slice settings travel in the record of the session's codec.
    const bool h264 = s->init.encodeGUID == NV_ENC_CODEC_H264_GUID;
    const uint32_t sliceMode = h264 ? params->codecPicParams.h264PicParams.sliceMode
                                    : params->codecPicParams.hevcPicParams.sliceMode;
    const uint32_t sliceData = h264 ? params->codecPicParams.h264PicParams.sliceModeData
                                    : params->codecPicParams.hevcPicParams.sliceModeData;
    // Modes 0 to 2 accept any slice data; mode 3 needs a value other than zero.
    if (sliceMode > 3 || (sliceMode == 3 && sliceData == 0)) return NV_ENC_ERR_INVALID_PARAM;
    int status, pictureType;
    // Asked for only after the checks have passed, so a refused call does not use up a scripted
    // picture.
    nvsi_next_picture(&status, &pictureType);
    bool key = false;
    // The buffer's own height is passed because the second plane starts after that many rows, not
    // after the picture height. With 320 x 256 storage and 240 coded rows, chroma begins at row
    // 256.
    if (!s->encoder->Encode(in->data.data(), in->pitch, in->height, in->format, &s->output, &key))
        return NV_ENC_ERR_GENERIC;
    // The caller's buffer has not been touched yet and keeps its earlier state, but the encoder
    // has already taken the picture.
    if (s->output.size() > out->data.size()) return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
    std::memcpy(out->data.data(), s->output.data(), s->output.size());
    out->used = static_cast<uint32_t>(s->output.size());
    out->ready = true;
    out->timestamp = params->inputTimeStamp;
    // A scripted type of zero or more wins. With a negative one the encoder decides: a key picture
    // is reported as IDR, any other as P.
    out->pictureType = pictureType >= 0 ? static_cast<NV_ENC_PIC_TYPE>(pictureType)
                                        : key ? NV_ENC_PIC_TYPE_IDR
                                              : NV_ENC_PIC_TYPE_P;
    // Returned only after the output is stored, so a scripted status other than success still
    // leaves a finished picture in the buffer.
    return static_cast<NVENCSTATUS>(status);
}

NVENCSTATUS LockBitstream(void* encoder, NV_ENC_LOCK_BITSTREAM* params) {
    int result;
    if (nvsi_enter(NVSI_LOCK_BITSTREAM, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(params, NV_ENC_LOCK_BITSTREAM, NV_ENC_LOCK_BITSTREAM_VER, reserved1);
    BitstreamBuffer* b = s->Bitstream(params->outputBitstream);
    if (b == nullptr) return NV_ENC_ERR_INVALID_PTR;
    if (b->locked) return NV_ENC_ERR_LOCK_BUSY;
    // Nothing has been encoded into the buffer since it was created or last unlocked.
    if (!b->ready) return NV_ENC_ERR_INVALID_CALL;
    b->locked = true;
    nvsi_mutable_counters()->bitstreamLocks++;
    // The offset array is optional. The whole packet is reported as one slice that starts at byte
    // 0.
    if (params->sliceOffsets) params->sliceOffsets[0] = 0;
    params->bitstreamBufferPtr = b->data.data();
    // The size of the picture, not the capacity of the buffer.
    params->bitstreamSizeInBytes = b->used;
    params->outputTimeStamp = b->timestamp;
    params->pictureType = b->pictureType;
    params->numSlices = 1;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS UnlockBitstream(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    int result;
    if (nvsi_enter(NVSI_UNLOCK_BITSTREAM, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    BitstreamBuffer* b = s->Bitstream(buffer);
    if (b == nullptr) return NV_ENC_ERR_INVALID_PTR;
    if (!b->locked) return NV_ENC_ERR_INVALID_CALL;
    b->locked = false;
    // A picture can be read once: after the unlock, another lock fails until EncodePicture fills
    // the buffer again.
    b->ready = false;
    nvsi_mutable_counters()->bitstreamLocks--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS DestroyEncoder(void* encoder) {
    int result;
    if (nvsi_enter(NVSI_DESTROY_ENCODER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    // Taken out of the set first, so the handle is already unknown when its memory goes.
    g_sessions.erase(s);
    delete s;  // buffers still alive go with it; their counters stay
    nvsi_mutable_counters()->sessions--;
    return NV_ENC_SUCCESS;
}

// ---- the rest of the published list: present, but not offered by the stand-in ----

template <typename... Args>
NVENCSTATUS NotOffered(Args...) {
    // The arguments are ignored, handles and records included, so the answer is the same for any
    // input.
    return NV_ENC_ERR_UNIMPLEMENTED;
}
// Deduces the argument types from the table entry itself, so the stub gets exactly that signature
// without a cast. A call through an entry that is not offered thus returns a status instead of
// jumping to null.
template <typename... Args>
void Offer(NVENCSTATUS (*&entry)(Args...)) {
    entry = &NotOffered<Args...>;
}
// Returns a string literal, which needs no release and stays readable while the module is loaded.
// It takes no lock and cannot be scripted.
const char* LastErrorString(void*) { return "stand-in NVENC: no error text"; }

}  // namespace

#if defined(NVSI_OMIT_VERSION_ENTRY)
// With this variant dlsym finds nothing under the usual name although the library itself loads.
#define NVSI_MAX_VERSION_NAME NvEncodeAPIGetMaxSupportedVersionUnavailable
#else
#define NVSI_MAX_VERSION_NAME NvEncodeAPIGetMaxSupportedVersion
#endif

// Needs no session and no lock; the number reported comes from the test control.
NVENC_EXPORT NVENCSTATUS NVSI_MAX_VERSION_NAME(uint32_t* version) {
    int result;
    if (nvsi_enter(NVSI_GET_MAX_VERSION, &result)) return static_cast<NVENCSTATUS>(result);
    if (version == nullptr) return NV_ENC_ERR_INVALID_PTR;
    *version = nvsi_max_version();
    return NV_ENC_SUCCESS;
}

// The variants without an entry point export the same function under another name.
#if defined(NVSI_OMIT_ENTRY)
#define NVSI_CREATE_INSTANCE_NAME NvEncodeAPICreateInstanceUnavailable
#else
#define NVSI_CREATE_INSTANCE_NAME NvEncodeAPICreateInstance
#endif

// Fills the table in the caller's own record. The pointers lead into this module, so they can be
// called only while it stays loaded.
NVENC_EXPORT NVENCSTATUS NVSI_CREATE_INSTANCE_NAME(NV_ENCODE_API_FUNCTION_LIST* functions) {
    int result;
    if (nvsi_enter(NVSI_CREATE_INSTANCE, &result)) return static_cast<NVENCSTATUS>(result);
    // Only the version word and the tail from reserved2 on are checked; whatever the entries held
    // before is overwritten.
    NVSI_CHECK_RECORD(functions, NV_ENCODE_API_FUNCTION_LIST, NV_ENCODE_API_FUNCTION_LIST_VER, reserved2);
    NV_ENCODE_API_FUNCTION_LIST& f = *functions;
    Offer(f.nvEncOpenEncodeSession);
    Offer(f.nvEncGetEncodeGUIDCount);
    Offer(f.nvEncGetEncodeProfileGUIDCount);
    Offer(f.nvEncGetEncodeProfileGUIDs);
    Offer(f.nvEncGetEncodeGUIDs);
    Offer(f.nvEncGetInputFormatCount);
    Offer(f.nvEncGetInputFormats);
    Offer(f.nvEncGetEncodeCaps);
    Offer(f.nvEncGetEncodePresetCount);
    Offer(f.nvEncGetEncodePresetGUIDs);
    f.nvEncGetEncodePresetConfig = GetEncodePresetConfig;
    f.nvEncInitializeEncoder = InitializeEncoder;
    f.nvEncCreateInputBuffer = CreateInputBuffer;
    f.nvEncDestroyInputBuffer = DestroyInputBuffer;
    f.nvEncCreateBitstreamBuffer = CreateBitstreamBuffer;
    f.nvEncDestroyBitstreamBuffer = DestroyBitstreamBuffer;
    f.nvEncEncodePicture = EncodePicture;
    f.nvEncLockBitstream = LockBitstream;
    f.nvEncUnlockBitstream = UnlockBitstream;
    f.nvEncLockInputBuffer = LockInputBuffer;
    f.nvEncUnlockInputBuffer = UnlockInputBuffer;
    Offer(f.nvEncGetEncodeStats);
    f.nvEncGetSequenceParams = GetSequenceParams;
    Offer(f.nvEncRegisterAsyncEvent);
    Offer(f.nvEncUnregisterAsyncEvent);
    Offer(f.nvEncMapInputResource);
    Offer(f.nvEncUnmapInputResource);
    f.nvEncDestroyEncoder = DestroyEncoder;
    Offer(f.nvEncInvalidateRefFrames);
    f.nvEncOpenEncodeSessionEx = OpenEncodeSessionEx;
    Offer(f.nvEncRegisterResource);
    Offer(f.nvEncUnregisterResource);
    Offer(f.nvEncReconfigureEncoder);
    Offer(f.nvEncCreateMVBuffer);
    Offer(f.nvEncDestroyMVBuffer);
    Offer(f.nvEncRunMotionEstimationOnly);
    // Returns text rather than a status, so Offer does not fit its type and it has a function of
    // its own.
    f.nvEncGetLastErrorString = LastErrorString;
    Offer(f.nvEncSetIOCudaStreams);
    Offer(f.nvEncGetEncodePresetConfigEx);
    Offer(f.nvEncGetSequenceParamEx);
    return NV_ENC_SUCCESS;
}
