// Stand-in for the NVENC module "libnvidia-encode.so.1": the published function list
// of interface 11.1, filled whole. Like the real driver it checks the version word of
// every record it is given and every handle; it also refuses a record whose reserved
// tail is not clear, which is how a record shorter than the published one (or one not
// cleared before use) shows. Results can be scripted by the tests (NvDriverControl.h).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NvDriverControl.h"
#include "StandInEncoder.h"

// C linkage keeps the symbol name plain, so a lookup by name finds it, and default visibility
// exports it even from a build that hides symbols.
#define NVENC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Session;

// The address of this object is the handle the caller gets. The data is laid out by pitch and
// height, which may both exceed the picture's own size, and Encode needs the same two values to
// find the planes.
struct InputBuffer {
    Session* owner;
    uint32_t width, height, pitch;
    NV_ENC_BUFFER_FORMAT format;
    std::vector<uint8_t> data;
    bool locked;
};

// An output goes from awaiting to coded when Deliver fills it, to locked when the caller reads it,
// and back to idle on unlock. The held flag runs beside these states: an output can already be
// coded and still be held.
struct BitstreamBuffer {
    Session* owner;
    std::vector<uint8_t> data;
    uint32_t used = 0;        // bytes of the coded picture
    bool awaiting = false;    // submitted; the software encoder has not coded its picture yet
    bool held = false;        // answered 17: not to be locked before a later call returned 0
    bool coded = false;       // holds a coded picture not yet unlocked
    bool locked = false;
    uint64_t timestamp = 0;   // input time stamp of the picture it holds
    NV_ENC_PIC_TYPE pictureType = NV_ENC_PIC_TYPE_P;
};

// The address of a session is the encoder handle. The session owns the buffers in its two sets,
// and its encoder stays null until InitializeEncoder succeeds, so the entries that use the encoder
// test initialised first.
struct Session {
    CUcontext context;
    bool initialised = false;
    NV_ENC_INITIALIZE_PARAMS init{};
    NV_ENC_CONFIG config{};
    std::set<void*> inputs;
    std::set<void*> bitstreams;
    std::unique_ptr<StandInEncoder> encoder;
    // Outputs in submission order whose pictures are not coded yet: the software
    // encoder's packets come in decode order and fill them in this order, so locking
    // them in submission order gives the stream in decode order.
    std::deque<BitstreamBuffer*> awaiting;
    std::vector<BitstreamBuffer*> held;  // outputs answered with 17 since the last 0
    struct Picture {
        uint64_t timestamp;
        int pictureType;  // scripted type for its lock, or -1
    };
    // The key is the submission index, which comes back from the encoder as Packet::picture. An
    // entry lives from EncodePicture until Deliver has filled an output with that picture.
    std::map<int64_t, Picture> pictures;  // submitted pictures not coded yet, by index
    int64_t submitted = 0;
    bool ended = false;  // the end of the stream was sent

    ~Session() {
        for (void* b : inputs) delete static_cast<InputBuffer*>(b);
        for (void* b : bitstreams) delete static_cast<BitstreamBuffer*>(b);
    }
    // The handle is looked up as a bare address before it is used, so a destroyed buffer or one of
    // another session gives null and is never dereferenced.
    InputBuffer* Input(void* handle) const {
        return inputs.count(handle) ? static_cast<InputBuffer*>(handle) : nullptr;
    }
    BitstreamBuffer* Bitstream(void* handle) const {
        return bitstreams.count(handle) ? static_cast<BitstreamBuffer*>(handle) : nullptr;
    }
};

// Guards g_sessions and everything inside the sessions. The entries that take an encoder handle
// hold it from the lookup to their return, so a session cannot be destroyed in the middle of a
// call.
std::mutex g_lock;
std::set<Session*> g_sessions;

// Runs when the library is loaded, and its counterpart below when it is unloaded, so the counter
// tells whether the module is still in the process.
__attribute__((constructor)) void ModuleLoaded() { nvsi_mutable_counters()->nvencModuleLoaded++; }
__attribute__((destructor)) void ModuleUnloaded() {
    // Sessions the caller never destroyed go with the module (their counters stay).
    for (Session* s : g_sessions) delete s;
    g_sessions.clear();
    nvsi_mutable_counters()->nvencModuleLoaded--;
}

// Compares the address only, so a stale or foreign handle is refused without being read. The
// caller must hold g_lock.
Session* FindSession(void* encoder) {
    auto* s = static_cast<Session*>(encoder);
    return g_sessions.count(s) ? s : nullptr;
}

// Whether the bytes of `record` from `from` to its end are all zero.
template <typename Record>
bool TailClear(const Record* record, size_t from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    // Goes byte by byte, so padding between the fields counts too: the caller has to clear the
    // whole record, not just set its named fields.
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
    // A preset outside this list is refused both when its configuration is asked for and when the
    // encoder is initialised.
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

// These presets get constant QP with a QP of 0, which StandInEncoder::Open takes as lossless.
bool LosslessPreset(const GUID& g) {
    return g == NV_ENC_PRESET_LOSSLESS_DEFAULT_GUID || g == NV_ENC_PRESET_LOSSLESS_HP_GUID;
}

bool LowLatencyPreset(const GUID& g) {
    return g == NV_ENC_PRESET_LOW_LATENCY_DEFAULT_GUID || g == NV_ENC_PRESET_LOW_LATENCY_HQ_GUID ||
           g == NV_ENC_PRESET_LOW_LATENCY_HP_GUID;
}
NVENC_LEGACY_NAMES_END

bool KnownFormat(NV_ENC_BUFFER_FORMAT f) {
    // The same formats that SourceFormat in StandInEncoder.cpp can map. One added here alone would
    // give buffers that Encode then refuses.
    return f == NV_ENC_BUFFER_FORMAT_NV12 || f == NV_ENC_BUFFER_FORMAT_YUV444 || f == NV_ENC_BUFFER_FORMAT_ARGB;
}

// The pitch the stand-in gives a buffer row: wider than the picture, so a caller that
// copies at the picture width instead of the pitch shows.
uint32_t PitchFor(uint32_t width, NV_ENC_BUFFER_FORMAT format) {
    uint32_t bytes = format == NV_ENC_BUFFER_FORMAT_ARGB ? width * 4 : width;
    // Adds at least 64 bytes and rounds up to a multiple of 64. An NV12 width of 1920 gives 1984,
    // a width of 100 gives 192, and ARGB at 1920 (7680 bytes) gives 7744.
    return (bytes + 64 + 63) & ~63u;
}

size_t BufferBytes(uint32_t pitch, uint32_t height, NV_ENC_BUFFER_FORMAT format) {
    // NV12 has a full luma plane and a half-height chroma plane: 1984 bytes by 1080 rows come to
    // 3,214,080 bytes. The cast comes first so that the product is computed in size_t. The sizes
    // must cover the plane offsets that StandInEncoder::Encode computes.
    if (format == NV_ENC_BUFFER_FORMAT_NV12) return static_cast<size_t>(pitch) * height * 3 / 2;
    if (format == NV_ENC_BUFFER_FORMAT_YUV444) return static_cast<size_t>(pitch) * height * 3;
    return static_cast<size_t>(pitch) * height;
}

NV_ENC_PIC_TYPE DriverType(const StandInEncoder::Packet& p) {
    // Asked first, because an IDR picture also carries type I. A packet without a known type is
    // reported as P.
    if (p.key) return NV_ENC_PIC_TYPE_IDR;
    switch (p.type) {
        case AV_PICTURE_TYPE_I: return NV_ENC_PIC_TYPE_I;
        case AV_PICTURE_TYPE_B: return NV_ENC_PIC_TYPE_B;
        default: return NV_ENC_PIC_TYPE_P;
    }
}

// Puts the software encoder's packets into the waiting outputs, oldest first.
NVENCSTATUS Deliver(Session* s, std::vector<StandInEncoder::Packet>& packets) {
    // Suppose outputs A, B and C were submitted with pictures 0, 1 and 2, and picture 1 is a B
    // picture. The packets come as 0, 2, 1, so B receives picture 2 and C picture 1. More packets
    // than waiting outputs is an error.
    for (StandInEncoder::Packet& p : packets) {
        if (s->awaiting.empty()) return NV_ENC_ERR_GENERIC;
        BitstreamBuffer* b = s->awaiting.front();
        s->awaiting.pop_front();
        b->awaiting = false;
        // The time stamp and scripted type belong to the picture, not to the output it was
        // submitted with, so they are found by the index the packet carries.
        auto picture = s->pictures.find(p.picture);
        if (picture == s->pictures.end()) return NV_ENC_ERR_GENERIC;
        // A packet that does not fit is refused whole; the output is not marked as coded, so it
        // cannot be locked with partial data.
        if (p.data.size() > b->data.size()) return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
        std::memcpy(b->data.data(), p.data.data(), p.data.size());
        b->used = static_cast<uint32_t>(p.data.size());
        b->coded = true;
        b->timestamp = picture->second.timestamp;
        // A type scripted by the test wins over the one the encoder reports; a negative number
        // means none was scripted.
        b->pictureType = picture->second.pictureType >= 0 ? static_cast<NV_ENC_PIC_TYPE>(picture->second.pictureType)
                                                          : DriverType(p);
        s->pictures.erase(picture);
    }
    return NV_ENC_SUCCESS;
}

// A call answered with 0: every output held back so far may be locked now.
void ReleaseHeld(Session* s) {
    for (BitstreamBuffer* b : s->held) b->held = false;
    s->held.clear();
}

// Has to run before the output is deleted: Deliver and ReleaseHeld write through the pointers in
// these two lists. The loops continue from the iterator that erase returns, because erasing
// invalidates the old one.
void Forget(Session* s, BitstreamBuffer* b) {
    for (auto i = s->awaiting.begin(); i != s->awaiting.end();)
        i = *i == b ? s->awaiting.erase(i) : i + 1;
    for (auto i = s->held.begin(); i != s->held.end();)
        i = *i == b ? s->held.erase(i) : i + 1;
}

// ---- the function list: the entries the encoder uses ----

NVENCSTATUS OpenEncodeSessionEx(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder) {
    int result;
    // When nvsi_enter returns true, the call ends with the status it wrote into result, before the
    // record is checked or any state changes. The other session entries begin the same way.
    if (nvsi_enter(NVSI_OPEN_SESSION, &result)) return static_cast<NVENCSTATUS>(result);
    NVSI_CHECK_RECORD(params, NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS, NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER,
                      reserved1);
    if (encoder == nullptr) return NV_ENC_ERR_INVALID_PTR;
    // Separate from the version word of the record: this is the interface version the caller was
    // built for.
    if (params->apiVersion != NVENCAPI_VERSION) return NV_ENC_ERR_INVALID_VERSION;
    if (params->deviceType != NV_ENC_DEVICE_TYPE_CUDA || params->reserved != nullptr)
        return NV_ENC_ERR_INVALID_PARAM;
    auto context = static_cast<CUcontext>(params->device);
    if (!nvsi_context_live(context)) return NV_ENC_ERR_INVALID_DEVICE;
    nvsi_capture_session(params);
    // The checks above do not touch the session list, so the lock is needed only from here.
    std::lock_guard<std::mutex> lock(g_lock);
    // Owned through g_sessions until DestroyEncoder or the unloading of the module deletes it.
    auto* session = new Session;
    session->context = context;
    g_sessions.insert(session);
    nvsi_mutable_counters()->sessions++;
    *encoder = session;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS GetEncodePresetConfig(void* encoder, GUID codec, GUID preset, NV_ENC_PRESET_CONFIG* out) {
    int result;
    if (nvsi_enter(NVSI_GET_PRESET_CONFIG, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    // The session only has to be open, not initialised, because a caller asks for a preset in
    // order to build the configuration for InitializeEncoder.
    if (FindSession(encoder) == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(out, NV_ENC_PRESET_CONFIG, NV_ENC_PRESET_CONFIG_VER, reserved1);
    // The configuration inside the record has a version word of its own, which the caller must set
    // as well.
    if (out->presetCfg.version != NV_ENC_CONFIG_VER) return NV_ENC_ERR_INVALID_VERSION;
    if (!KnownCodec(codec) || !KnownPreset(preset)) return NV_ENC_ERR_INVALID_PARAM;

    NV_ENC_CONFIG& c = out->presetCfg;
    // Clears whatever the caller left in the configuration, its version word included. Both
    // version words are therefore written again below; InitializeEncoder checks them when the
    // caller passes the configuration on.
    c = NV_ENC_CONFIG{};
    c.version = NV_ENC_CONFIG_VER;
    c.rcParams.version = NV_ENC_RC_PARAMS_VER;
    const bool h264 = codec == NV_ENC_CODEC_H264_GUID;
    c.profileGUID = h264 ? NV_ENC_H264_PROFILE_HIGH_GUID : NV_ENC_HEVC_PROFILE_MAIN_GUID;
    c.gopLength = kNvsiPresetGopLength;
    // One means no B pictures; a caller that wants them raises this value.
    c.frameIntervalP = 1;
    c.frameFieldMode = NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME;
    if (LosslessPreset(preset)) {
        // The QPs stay at zero from the clearing above, and that zero is what makes the coding
        // lossless.
        c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
    } else {
        c.rcParams.rateControlMode = LowLatencyPreset(preset) ? NV_ENC_PARAMS_RC_CBR : NV_ENC_PARAMS_RC_VBR;
        c.rcParams.averageBitRate = kNvsiPresetAverageBitRate;
        c.rcParams.vbvBufferSize = kNvsiPresetVbvBufferSize;
        // In the order P, B and intra. StandInEncoder::Open reads these only under constant QP, so
        // they matter once the caller switches the mode.
        c.rcParams.constQP = {28, 31, 25};
    }
    if (h264) {
        // StandInEncoder::Open looks at gopLength only when idrPeriod is 0, so a caller that wants
        // another GOP length has to change this field along with it.
        c.encodeCodecConfig.h264Config.idrPeriod = kNvsiPresetGopLength;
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
    NVSI_CHECK_RECORD(config, NV_ENC_CONFIG, NV_ENC_CONFIG_VER, reserved);
    if (config->rcParams.version != NV_ENC_RC_PARAMS_VER) return NV_ENC_ERR_INVALID_VERSION;
    // Recorded before the values are checked, so settings that are refused below are captured too.
    nvsi_capture_init(params, config);
    if (s->initialised) return NV_ENC_ERR_INVALID_CALL;
    // Width and height may run from 1 to 8192. Both parts of the frame rate must be nonzero
    // because each becomes a denominator, one in the frame rate and the other in the time base.
    if (!KnownCodec(params->encodeGUID) || !KnownPreset(params->presetGUID) || params->encodeWidth == 0 ||
        params->encodeHeight == 0 || params->encodeWidth > 8192 || params->encodeHeight > 8192 ||
        params->frameRateNum == 0 || params->frameRateDen == 0 || params->enableEncodeAsync != 0 ||
        params->privData != nullptr || params->privDataSize != 0)
        return NV_ENC_ERR_INVALID_PARAM;
    std::string error;
    // On failure the session stays uninitialised, so the caller may try again with other settings.
    s->encoder = StandInEncoder::Open(*params, *config, &error);
    if (s->encoder == nullptr) {
        std::fprintf(stderr, "stand-in NVENC: cannot encode with these settings (%s)\n", error.c_str());
        return NV_ENC_ERR_UNSUPPORTED_PARAM;
    }
    s->init = *params;
    s->config = *config;
    // The copied record still points at the caller's configuration, which may be gone after this
    // call, so it is turned to the session's own copy.
    s->init.encodeConfig = &s->config;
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
    if (!s->initialised) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    const NV_ENC_BUFFER_FORMAT f = params->bufferFmt;
    // A buffer may be larger than the picture but not smaller, since the encoder reads encodeWidth
    // by encodeHeight pixels from it.
    if (!KnownFormat(f) || params->width < s->init.encodeWidth || params->height < s->init.encodeHeight ||
        params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED || params->reserved != 0 ||
        params->pSysMemBuffer != nullptr)
        return NV_ENC_ERR_INVALID_PARAM;
    // Filled by position, so the order here must follow the order of the members in InputBuffer.
    auto* b = new InputBuffer{s, params->width, params->height, PitchFor(params->width, f), f, {}, false};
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
    // The handle leaves the set first, so that a later use of it is refused by the lookup.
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
    // The size may be from 1 byte to 16 MiB (16,777,216 bytes).
    if (params->size == 0 || params->size > (16u << 20) || params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED ||
        params->reserved != 0)
        return NV_ENC_ERR_INVALID_PARAM;
    // The parentheses make a vector of that many zero bytes; the remaining members keep their
    // defaults, so a new output cannot be locked before a picture has been coded into it.
    auto* b = new BitstreamBuffer{s, std::vector<uint8_t>(params->size)};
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
    s->bitstreams.erase(buffer);
    // Takes the output out of the waiting and held lists while the pointer is still good.
    Forget(s, b);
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
    if (payload->spsId != 0 || payload->ppsId != 0) return NV_ENC_ERR_INVALID_PARAM;
    // Known as soon as the encoder is open, so the caller can fetch the parameter sets before the
    // first picture.
    const std::vector<uint8_t>& headers = s->encoder->Headers();
    // Nothing is written when the caller's buffer is too small, not even the size.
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
    // Locks do not nest: a second one is refused until the first is given back.
    if (b->locked) return NV_ENC_ERR_LOCK_BUSY;
    b->locked = true;
    nvsi_mutable_counters()->inputLocks++;
    params->bufferDataPtr = b->data.data();
    // The caller must step from row to row by this pitch, which is larger than the picture's row.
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
    // Unlocking a buffer that is not locked is an error, which also keeps the counter from
    // dropping below the real number of locks.
    if (!b->locked) return NV_ENC_ERR_INVALID_CALL;
    b->locked = false;
    nvsi_mutable_counters()->inputLocks--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS EncodePicture(void* encoder, NV_ENC_PIC_PARAMS* params) {
    // Read before nvsi_enter so that the end of the stream can be scripted apart from ordinary
    // pictures. A null record is let through here and refused by the record check below.
    const bool endOfStream = params && (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS);
    int result;
    if (nvsi_enter(endOfStream ? NVSI_END_OF_STREAM : NVSI_ENCODE_PICTURE, &result))
        return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    NVSI_CHECK_RECORD(params, NV_ENC_PIC_PARAMS, NV_ENC_PIC_PARAMS_VER, reserved3);
    if (!s->initialised) return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    std::vector<StandInEncoder::Packet> packets;
    if (endOfStream) {
        // The end of the stream carries no picture, so neither buffer may be given.
        if (params->inputBuffer != nullptr || params->outputBitstream != nullptr) return NV_ENC_ERR_INVALID_PARAM;
        // Every picture still held back is coded now.
        s->ended = true;
        // The stream is already marked as ended, so no picture is taken afterwards even if this
        // fails. A repeated end of stream succeeds, because a second Flush returns true without
        // packets.
        if (!s->encoder->Flush(&packets)) return NV_ENC_ERR_GENERIC;
        NVENCSTATUS status = Deliver(s, packets);
        if (status != NV_ENC_SUCCESS) return status;
        // The end of the stream counts as a call answered with 0, so outputs still held become
        // lockable.
        ReleaseHeld(s);
        return NV_ENC_SUCCESS;
    }
    InputBuffer* in = s->Input(params->inputBuffer);
    BitstreamBuffer* out = s->Bitstream(params->outputBitstream);
    if (in == nullptr || out == nullptr) return NV_ENC_ERR_INVALID_PTR;
    if (s->ended) return NV_ENC_ERR_INVALID_CALL;
    // A locked input, or an output that is locked or still waits for its picture, is in use.
    if (in->locked || out->locked || out->awaiting) return NV_ENC_ERR_LOCK_BUSY;
    // The picture must have the size the session was opened with and the format of its buffer. No
    // completion event is taken, as InitializeEncoder refuses asynchronous mode.
    if (params->inputWidth != s->init.encodeWidth || params->inputHeight != s->init.encodeHeight ||
        params->bufferFmt != in->format || params->completionEvent != nullptr || params->pictureStruct < 1 ||
        params->pictureStruct > 3)
        return NV_ENC_ERR_INVALID_PARAM;
    // The slice settings travel in the record of the session's codec.
    const bool h264 = s->init.encodeGUID == NV_ENC_CODEC_H264_GUID;
    // codecPicParams is a union, so only the member of the session's codec gives meaningful
    // values.
    const uint32_t sliceMode = h264 ? params->codecPicParams.h264PicParams.sliceMode
                                    : params->codecPicParams.hevcPicParams.sliceMode;
    const uint32_t sliceData = h264 ? params->codecPicParams.h264PicParams.sliceModeData
                                    : params->codecPicParams.hevcPicParams.sliceModeData;
    if (sliceMode > 3 || (sliceMode == 3 && sliceData == 0)) return NV_ENC_ERR_INVALID_PARAM;
    // Reserved in both records; the other codec's slice settings would land here.
    const uint32_t ltrUsage = h264 ? params->codecPicParams.h264PicParams.ltrUsageMode
                                   : params->codecPicParams.hevcPicParams.ltrUsageMode;
    if (ltrUsage != 0) return NV_ENC_ERR_INVALID_PARAM;

    int scriptedStatus, scriptedType;
    // Asked for only after the checks above, so a refused call does not use up a scripted answer.
    nvsi_next_picture(&scriptedStatus, &scriptedType);
    // Deliver relies on this index being the number the encoder stamps on the same picture; both
    // start at 0.
    const int64_t index = s->submitted++;
    // PlannedType answers NONE when the encoder does not reorder, so this is true only in sessions
    // with B pictures.
    const bool bPicture = s->encoder->PlannedType(index) == AV_PICTURE_TYPE_B;
    s->pictures[index] = {params->inputTimeStamp, scriptedType};
    // An unread output given again is overwritten.
    out->coded = false;
    out->held = false;
    out->awaiting = true;
    // Queued before Encode runs, because without B pictures the packet comes back from that same
    // call and Deliver needs an output ready for it.
    s->awaiting.push_back(out);
    if (!s->encoder->Encode(static_cast<const uint8_t*>(in->data.data()), in->pitch, in->height, in->format,
                            &packets)) {
        // Nothing else was queued since, so the last entry is this output. The submission is taken
        // back so that neither list keeps a picture that will not be coded.
        s->awaiting.pop_back();
        out->awaiting = false;
        s->pictures.erase(index);
        return NV_ENC_ERR_GENERIC;
    }
    NVENCSTATUS status = Deliver(s, packets);
    if (status != NV_ENC_SUCCESS) return status;
    // A scripted status wins; otherwise a B picture answers 17 and other pictures 0. With
    // frameIntervalP at 3, pictures 0 to 3 are I B B P and answer 0, 17, 17, 0, and the last one
    // frees both held outputs. Scripting changes only the answer, as the picture has been handed
    // to the encoder already.
    status = scriptedStatus >= 0 ? static_cast<NVENCSTATUS>(scriptedStatus)
             : bPicture          ? NV_ENC_ERR_NEED_MORE_INPUT
                                 : NV_ENC_SUCCESS;
    if (status == NV_ENC_ERR_NEED_MORE_INPUT) {
        // Holds the output back even if Deliver has just filled it: what the caller may lock
        // follows the answers it got, not the progress of the software encoder.
        out->held = true;
        s->held.push_back(out);
    } else {
        ReleaseHeld(s);
    }
    return status;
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
    // An output answered with 17 is not finished before a later call returned 0.
    if (b->held) return NV_ENC_ERR_INVALID_CALL;
    if (b->awaiting) {
        // The driver would wait here; the software encoder needs pictures that have not
        // come yet (it runs two pictures behind with B pictures).
        std::fprintf(stderr, "stand-in NVENC: the picture of this output is not coded yet\n");
        return NV_ENC_ERR_ENCODER_BUSY;
    }
    // The output never received a picture, or its picture was already unlocked.
    if (!b->coded) return NV_ENC_ERR_INVALID_CALL;
    b->locked = true;
    nvsi_mutable_counters()->bitstreamLocks++;
    // The offset array is optional. One entry is enough, as the picture is reported as a single
    // slice.
    if (params->sliceOffsets) params->sliceOffsets[0] = 0;
    // Points into the output's own memory, so it is good only until the output is reused or
    // destroyed.
    params->bitstreamBufferPtr = b->data.data();
    params->bitstreamSizeInBytes = b->used;
    // The stamp of the picture coded here, which under reordering may differ from the one
    // submitted together with this output.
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
    // Each coded picture can be locked once; another lock is refused until a new picture has been
    // coded into the output.
    b->coded = false;
    nvsi_mutable_counters()->bitstreamLocks--;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS DestroyEncoder(void* encoder) {
    int result;
    if (nvsi_enter(NVSI_DESTROY_ENCODER, &result)) return static_cast<NVENCSTATUS>(result);
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = FindSession(encoder);
    if (s == nullptr) return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    // Removed from the list first, so later calls with this handle are answered as an invalid
    // device.
    g_sessions.erase(s);
    delete s;  // buffers still alive go with it; their counters stay
    nvsi_mutable_counters()->sessions--;
    return NV_ENC_SUCCESS;
}

// ---- the rest of the published list: present, but not offered by the stand-in ----

template <typename... Args>
NVENCSTATUS NotOffered(Args...) {
    // Takes any arguments and ignores them, handles and null pointers included.
    return NV_ENC_ERR_UNIMPLEMENTED;
}
template <typename... Args>
void Offer(NVENCSTATUS (*&entry)(Args...)) {
    // The parameter types are deduced from the list's own pointer, so each entry gets a function
    // of exactly its signature and no cast is needed.
    entry = &NotOffered<Args...>;
}
// The same fixed text for every session; the handle is not looked at.
const char* LastErrorString(void*) { return "stand-in NVENC: no error text"; }

}  // namespace

#if defined(NVSI_OMIT_VERSION_ENTRY)
#define NVSI_MAX_VERSION_NAME NvEncodeAPIGetMaxSupportedVersionUnavailable
#else
#define NVSI_MAX_VERSION_NAME NvEncodeAPIGetMaxSupportedVersion
#endif

// Needs neither a session nor the lock, so a caller can compare versions before it creates the
// function list.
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

NVENC_EXPORT NVENCSTATUS NVSI_CREATE_INSTANCE_NAME(NV_ENCODE_API_FUNCTION_LIST* functions) {
    int result;
    if (nvsi_enter(NVSI_CREATE_INSTANCE, &result)) return static_cast<NVENCSTATUS>(result);
    // The caller sets the version word and clears the reserved tail. The function pointers lie
    // before reserved2, so their old contents do not matter; they are overwritten below.
    NVSI_CHECK_RECORD(functions, NV_ENCODE_API_FUNCTION_LIST, NV_ENCODE_API_FUNCTION_LIST_VER, reserved2);
    NV_ENCODE_API_FUNCTION_LIST& f = *functions;
    // Entries that are not offered still get a function, so calling one returns a status instead
    // of jumping through a null pointer. The plain open call is among them, so a session can be
    // opened only through nvEncOpenEncodeSessionEx.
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
    // Assigned without a cast, so the compiler checks each signature against the published one.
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
    // This entry returns text rather than a status, so Offer cannot fill it and it has a function
    // of its own.
    f.nvEncGetLastErrorString = LastErrorString;
    Offer(f.nvEncSetIOCudaStreams);
    Offer(f.nvEncGetEncodePresetConfigEx);
    Offer(f.nvEncGetSequenceParamEx);
    return NV_ENC_SUCCESS;
}
