#include "MsdkRuntimeControl.h"

#include "PictureChecksum.h"

#include <mfx/mfxmvc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A range of calls, counted from 1 since the last reset, and the status they get. Warnings and the
// VPP's more-surface script use the same record; see InRange for how the range is read.
struct Failure {
    int first, count;
    mfxStatus status;
};

// The same kind of range, counted over encode sync points instead of the calls of an entry point.
struct SyncScriptRange {
    int first, count;
    MsrtSyncScript script;
};

// A parameter record's extension buffers, copied with the arrays they point to.
struct ParamCopy {
    std::vector<std::vector<uint8_t>> buffers;  // the extension buffers, byte for byte
    // Points into the blocks of `buffers`, so the members belong together: a copied ParamCopy
    // would still point to the arrays of its source.
    std::vector<mfxExtBuffer*> extParam;
    // One list for each do-not-use buffer. When the outer vector grows, the inner ones are moved
    // and keep their storage, so an AlgList already set stays valid.
    std::vector<std::vector<mfxU32>> algorithmLists;
    // These arrays hold the contents of a single MVC sequence description per parameter record.
    std::vector<mfxMVCViewDependency> views;
    std::vector<mfxU16> viewIds;
    std::vector<mfxMVCOperationPoint> operationPoints;
    std::vector<std::vector<mfxU16>> targetViewIds;
};

// An encode record with the copies its pointers lead to.
struct StoredRecord {
    // The ExtParam in this record leads into `copy`, so an entry is created in its container first
    // and filled there, not copied in afterwards.
    MsrtEncodeRecord record{};
    ParamCopy copy;
};

// What a sync point handle stands for: the session it belongs to (0 for one made by a test), the
// result, the time from which that result is available, and how many more syncs are answered with
// MFX_WRN_IN_EXECUTION before that.
struct SyncRecord {
    int owner;
    mfxStatus result;
    Clock::time_point ready;
    int inExecution;
};

// Indexed by MsrtCall, so the order must be that of the enumeration. A name too many does not
// compile, but one too few leaves a null pointer at the end, which lookups by name would pass to
// strcmp.
constexpr const char* kCallNames[MSRT_CALL_COUNT] = {
    "MFXInit",
    "MFXInitEx",
    "MFXClose",
    "MFXQueryIMPL",
    "MFXQueryVersion",
    "MFXJoinSession",
    "MFXDisjoinSession",
    "MFXSetPriority",
    "MFXGetPriority",
    "MFXDoWork",
    "MFXVideoCORE_SetBufferAllocator",
    "MFXVideoCORE_SetFrameAllocator",
    "MFXVideoCORE_SetHandle",
    "MFXVideoCORE_GetHandle",
    "MFXVideoCORE_QueryPlatform",
    "MFXVideoCORE_SyncOperation",
    "MFXVideoENCODE_Query",
    "MFXVideoENCODE_QueryIOSurf",
    "MFXVideoENCODE_Init",
    "MFXVideoENCODE_Reset",
    "MFXVideoENCODE_Close",
    "MFXVideoENCODE_GetVideoParam",
    "MFXVideoENCODE_GetEncodeStat",
    "MFXVideoENCODE_EncodeFrameAsync",
    "MFXVideoDECODE_Query",
    "MFXVideoDECODE_DecodeHeader",
    "MFXVideoDECODE_QueryIOSurf",
    "MFXVideoDECODE_Init",
    "MFXVideoDECODE_Reset",
    "MFXVideoDECODE_Close",
    "MFXVideoDECODE_GetVideoParam",
    "MFXVideoDECODE_GetDecodeStat",
    "MFXVideoDECODE_SetSkipMode",
    "MFXVideoDECODE_GetPayload",
    "MFXVideoDECODE_DecodeFrameAsync",
    "MFXVideoVPP_Query",
    "MFXVideoVPP_QueryIOSurf",
    "MFXVideoVPP_Init",
    "MFXVideoVPP_Reset",
    "MFXVideoVPP_Close",
    "MFXVideoVPP_GetVideoParam",
    "MFXVideoVPP_GetVPPStat",
    "MFXVideoVPP_RunFrameVPPAsync",
    "MFXVideoVPP_RunFrameVPPAsyncEx",
    "MFXVideoENC_Query",
    "MFXVideoENC_QueryIOSurf",
    "MFXVideoENC_Init",
    "MFXVideoENC_Reset",
    "MFXVideoENC_Close",
    "MFXVideoENC_ProcessFrameAsync",
    "MFXVideoENC_GetVideoParam",
    "MFXVideoPAK_Query",
    "MFXVideoPAK_QueryIOSurf",
    "MFXVideoPAK_Init",
    "MFXVideoPAK_Reset",
    "MFXVideoPAK_Close",
    "MFXVideoPAK_ProcessFrameAsync",
    "MFXVideoPAK_GetVideoParam",
    "MFXVideoUSER_Register",
    "MFXVideoUSER_Unregister",
    "MFXVideoUSER_GetPlugin",
    "MFXVideoUSER_ProcessFrameAsync",
};

std::mutex g_lock;
// A reset sets only syncPoints back, together with the table it counts; the other counters run on.
MsrtCounters g_counters{};
int g_calls[MSRT_CALL_COUNT];
std::vector<Failure> g_failures[MSRT_CALL_COUNT];
// Kept apart from the failures so that a call which matches both gets the failure.
std::vector<Failure> g_warnings[MSRT_CALL_COUNT];
std::vector<MsrtLogEntry> g_log;
std::vector<std::string> g_notes;
mfxVersion g_version{};
MsrtPlatform g_platform = MSRT_PLATFORM_VAAPI;
std::map<mfxIMPL, mfxStatus> g_initStatus;
int g_anyAdapter = 0;
// Sessions are numbered from 1, which leaves 0 free as the owner of sync points that belong to no
// session.
int g_nextSession = 1;
std::map<mfxSyncPoint, SyncRecord> g_syncPoints;
// Not set back by a reset: a handle from before it is not given out again, and a sync on it finds
// nothing instead of somebody else's work.
uintptr_t g_nextSyncPoint = 0x5C000000;
int g_surfaceSuggestion = -1;
MsrtEncodeMode g_encodeMode = MSRT_MODE_PATTERN;
int g_bufferSizeKB = -1;
uint32_t g_payloadSize = MSRT_PATTERN_HEADER_SIZE;
// A flag of its own, since an empty g_sps cannot tell a test's deliberately empty set from no set
// at all.
bool g_ownParameterSets = false;
bool g_lateDeviceFailure = false;
std::vector<uint8_t> g_sps, g_pps;
std::map<mfxHandleType, mfxStatus> g_handleStatus;
std::vector<SyncScriptRange> g_encodeSyncScripts;
int g_encodeSyncPoints = 0;
std::deque<StoredRecord> g_encodeRecords;  // a deque: records keep their addresses

// Fixed parameter sets of the pattern mode, in Annex B form. For HEVC the SPS buffer
// holds the SPS alone and the VPS comes through mfxExtCodingOptionVPS, as Intel's
// runtime gives them.
const uint8_t kAvcSps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 'M', 'S', 'R', 'T', 0xA0, 0x14, 0x01, 0x6C};
const uint8_t kAvcPps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const uint8_t kHevcVps[] = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 'M', 'S', 'R', 'T'};
const uint8_t kHevcSps[] = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x01, 'M', 'S', 'R', 'T', 0x90, 0x00};
const uint8_t kHevcPps[] = {0, 0, 0, 1, 0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};

// True when call n falls in the range: first 3 and count 2 cover calls 3 and 4. A count of 0 means
// no end, so first 3 and count 0 cover call 3 and all later ones.
bool InRange(int n, int first, int count) { return n >= first && (count == 0 || n < first + count); }

// `par` with its extension buffers in `copy`, the arrays of the VPP's do-not-use list
// and of the MVC sequence description as well.
mfxVideoParam CopyParam(const mfxVideoParam& par, ParamCopy& copy) {
    mfxVideoParam stored = par;
    // Cleared before anything else, so no return from here leaves the caller's own pointers in the
    // stored record.
    stored.ExtParam = nullptr;
    stored.NumExtParam = 0;
    if (par.ExtParam == nullptr) return stored;
    for (mfxU16 i = 0; i < par.NumExtParam; ++i) {
        const mfxExtBuffer* buffer = par.ExtParam[i];
        // Null entries and buffers smaller than their own header are left out. The stored list
        // closes up: of three entries with a null second one, two remain, and the third has index
        // 1.
        if (buffer == nullptr || buffer->BufferSz < sizeof(mfxExtBuffer)) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
        copy.buffers.emplace_back(bytes, bytes + buffer->BufferSz);
    }
    // A second pass, over the copies: from here on pointers are replaced in them, and the caller's
    // buffers stay as they were.
    for (std::vector<uint8_t>& bytes : copy.buffers) {
        auto* buffer = reinterpret_cast<mfxExtBuffer*>(bytes.data());
        copy.extParam.push_back(buffer);
        // The size is checked as well as the id: a buffer too short for the structure is kept as
        // plain bytes, and no field beyond its end is touched.
        if (buffer->BufferId == MFX_EXTBUFF_VPP_DONOTUSE && bytes.size() >= sizeof(mfxExtVPPDoNotUse)) {
            auto* doNotUse = reinterpret_cast<mfxExtVPPDoNotUse*>(buffer);
            copy.algorithmLists.emplace_back();
            if (doNotUse->AlgList != nullptr)
                copy.algorithmLists.back().assign(doNotUse->AlgList, doNotUse->AlgList + doNotUse->NumAlg);
            // The copied bytes still hold the caller's pointer, which may be gone by the time a
            // test reads the record; it now leads to the list copied above.
            doNotUse->AlgList = doNotUse->AlgList != nullptr ? copy.algorithmLists.back().data() : nullptr;
        } else if (buffer->BufferId == MFX_EXTBUFF_MVC_SEQ_DESC && bytes.size() >= sizeof(mfxExtMVCSeqDesc)) {
            // The sequence description points to arrays of its own: copy them as well.
            auto* mvc = reinterpret_cast<mfxExtMVCSeqDesc*>(buffer);
            // The arrays are copied while the structure still points to the caller's; only after
            // that are the pointers replaced.
            if (mvc->View != nullptr) copy.views.assign(mvc->View, mvc->View + mvc->NumView);
            if (mvc->ViewId != nullptr) copy.viewIds.assign(mvc->ViewId, mvc->ViewId + mvc->NumViewId);
            if (mvc->OP != nullptr) copy.operationPoints.assign(mvc->OP, mvc->OP + mvc->NumOP);
            for (mfxMVCOperationPoint& op : copy.operationPoints) {
                // One list for each operation point, even an empty one. Growth of the outer vector
                // moves the inner ones without moving their storage, so the pointers set in
                // earlier rounds hold.
                copy.targetViewIds.emplace_back();
                if (op.TargetViewId != nullptr)
                    copy.targetViewIds.back().assign(op.TargetViewId, op.TargetViewId + op.NumTargetViews);
                op.TargetViewId = copy.targetViewIds.back().data();
            }
            mvc->View = mvc->View != nullptr ? copy.views.data() : nullptr;
            mvc->ViewId = mvc->ViewId != nullptr ? copy.viewIds.data() : nullptr;
            mvc->OP = mvc->OP != nullptr ? copy.operationPoints.data() : nullptr;
        }
    }
    stored.ExtParam = copy.extParam.empty() ? nullptr : copy.extParam.data();
    // The number of buffers kept, which may be lower than the caller's.
    stored.NumExtParam = static_cast<mfxU16>(copy.extParam.size());
    return stored;
}

void StoreRecord(StoredRecord& stored, MsrtCall call, int session, const mfxVideoParam& par) {
    stored.record.call = call;
    stored.record.session = session;
    stored.record.par = CopyParam(par, stored.copy);
}

// Least significant byte first, whatever the machine's own order: 0x1234 is written as 0x34, 0x12.
// GetU16 and GetU32 undo it.
void PutU16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}
void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }
uint32_t GetU32(const uint8_t* in) {
    uint32_t value = 0;
    // The cast comes before the shift: a byte is promoted to int, and 0x80 shifted by 24 would not
    // fit in one.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// Declared ahead because ResetLocked clears the pre-processor's state as well, which is defined
// further down.
void ResetVppLocked();

// The caller holds the lock when other threads may be running. MSRT_VERSION and MSRT_PLATFORM are
// read again on each reset, so a variable changed by a test takes effect with its next one.
void ResetLocked() {
    ResetVppLocked();
    for (int i = 0; i < MSRT_CALL_COUNT; ++i) {
        g_calls[i] = 0;
        g_failures[i].clear();
        g_warnings[i].clear();
    }
    g_log.clear();
    g_notes.clear();
    g_version = mfxVersion{};
    g_version.Major = 2;
    g_version.Minor = 7;
    unsigned major = 0, minor = 0;
    const char* version = std::getenv("MSRT_VERSION");
    // Both numbers are needed: "1.35" replaces the default 2.7, while "1" alone leaves it.
    if (version != nullptr && std::sscanf(version, "%u.%u", &major, &minor) == 2) {
        g_version.Major = static_cast<mfxU16>(major);
        g_version.Minor = static_cast<mfxU16>(minor);
    }
    const char* platform = std::getenv("MSRT_PLATFORM");
    g_platform = platform != nullptr && std::strcmp(platform, "direct3d") == 0 ? MSRT_PLATFORM_DIRECT3D
                                                                                : MSRT_PLATFORM_VAAPI;
    g_initStatus.clear();
    g_anyAdapter = 0;
    g_nextSession = 1;
    g_syncPoints.clear();
    // The counter mirrors the size of the table just emptied.
    g_counters.syncPoints = 0;
    g_surfaceSuggestion = -1;
    g_encodeMode = MSRT_MODE_PATTERN;
    g_bufferSizeKB = -1;
    g_payloadSize = MSRT_PATTERN_HEADER_SIZE;
    g_ownParameterSets = false;
    g_lateDeviceFailure = false;
    g_sps.clear();
    g_pps.clear();
    g_handleStatus.clear();
    g_encodeSyncScripts.clear();
    g_encodeSyncPoints = 0;
    g_encodeRecords.clear();
}

struct Defaults {
    Defaults() { ResetLocked(); }
} g_defaults;

}  // namespace

// Also ends the life of pointers obtained from msrt_encode_record and msrt_vpp_record, since the
// records are dropped. Open VPPs, plug-in references and the counters other than syncPoints are
// kept.
void msrt_reset(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    ResetLocked();
}

void msrt_set_version(mfxU16 major, mfxU16 minor) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_version.Major = major;
    g_version.Minor = minor;
}

// Major 2 and above, and the one special case 1.255, count as libmfx-gen; any other 1.x, such as
// 1.35, is libmfxhw64.
MsrtRuntime msrt_runtime_of_version(mfxVersion version) {
    return version.Major >= 2 || (version.Major == 1 && version.Minor == 255) ? MSRT_RUNTIME_LIBMFX_GEN
                                                                             : MSRT_RUNTIME_LIBMFXHW64;
}

// Takes no lock itself: msrt_version does, and locking twice in one thread would hang.
MsrtRuntime msrt_runtime(void) { return msrt_runtime_of_version(msrt_version()); }

void msrt_set_platform(MsrtPlatform platform) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_platform = platform;
}

MsrtPlatform msrt_platform(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_platform;
}

// One status per exact implementation value; setting it again replaces the earlier one, and a
// value never set initialises with MFX_ERR_NONE.
void msrt_set_init_status(mfxIMPL implementation, mfxStatus status) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_initStatus[implementation] = status;
}

void msrt_set_any_adapter(int index) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Kept within 0 to 3: -2 becomes 0 and 7 becomes 3.
    g_anyAdapter = index < 0 ? 0 : (index > 3 ? 3 : index);
}

// Ranges add up over several calls. Where they overlap, the one added first decides, because
// msrt_enter stops at the first match.
void msrt_fail(MsrtCall call, int first, int count, mfxStatus status) {
    if (call < 0 || call >= MSRT_CALL_COUNT) return;
    std::lock_guard<std::mutex> lock(g_lock);
    g_failures[call].push_back({first, count, status});
}

void msrt_warn(MsrtCall call, int first, int count, mfxStatus warning) {
    if (call < 0 || call >= MSRT_CALL_COUNT) return;
    std::lock_guard<std::mutex> lock(g_lock);
    g_warnings[call].push_back({first, count, warning});
}

void msrt_set_surface_suggestion(int count) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_surfaceSuggestion = count;
}

void msrt_set_encode_mode(MsrtEncodeMode mode) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_encodeMode = mode;
}

MsrtEncodeMode msrt_encode_mode(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_encodeMode;
}

void msrt_set_late_device_failure(int late) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_lateDeviceFailure = late != 0;
}

bool msrt_late_device_failure(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lateDeviceFailure;
}

void msrt_set_buffer_size_kb(int kb) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_bufferSizeKB = kb;
}

void msrt_set_payload_size(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Never less than the pattern header, which msrt_pattern_write writes in full in any case.
    g_payloadSize = std::max(bytes, MSRT_PATTERN_HEADER_SIZE);
}

void msrt_set_parameter_sets(const uint8_t* sps, uint32_t spsSize, const uint8_t* pps, uint32_t ppsSize) {
    std::lock_guard<std::mutex> lock(g_lock);
    // A null SPS switches back to the fixed sets. With an SPS given, a null PPS means an empty
    // PPS, not the fixed one.
    g_ownParameterSets = sps != nullptr;
    g_sps.assign(sps, sps != nullptr ? sps + spsSize : sps);
    g_pps.assign(pps, pps != nullptr ? pps + ppsSize : pps);
}

void msrt_set_handle_status(mfxHandleType type, mfxStatus status) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_handleStatus[type] = status;
}

// The script is copied, so the caller's may go out of scope. Of overlapping ranges the first added
// applies.
void msrt_set_encode_sync_script(int first, int count, const MsrtSyncScript* script) {
    if (script == nullptr) return;
    std::lock_guard<std::mutex> lock(g_lock);
    g_encodeSyncScripts.push_back({first, count, *script});
}

int msrt_encode_record_count(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<int>(g_encodeRecords.size());
}

// The lock covers the lookup only. The pointer stays good afterwards because a deque that grows at
// its end does not move its elements; it is valid until the next reset.
const MsrtEncodeRecord* msrt_encode_record(int index) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (index < 0 || index >= static_cast<int>(g_encodeRecords.size())) return nullptr;
    return &g_encodeRecords[static_cast<size_t>(index)].record;
}

// Writes a header of fixed layout, numbers least significant byte first, and then filler up to
// frame->size. `out` must have room for the whole header even when the size given is smaller.
void msrt_pattern_write(uint8_t* out, const MsrtPatternFrame* frame) {
    if (out == nullptr || frame == nullptr) return;
    std::memcpy(out, "MSRT", 4);
    PutU32(out + 4, frame->index);
    PutU16(out + 8, frame->frameType);
    PutU16(out + 10, frame->picStruct);
    // The 64-bit time stamp goes out as two halves, the low one first; msrt_pattern_read joins
    // them in the same order.
    PutU32(out + 12, static_cast<uint32_t>(frame->pts));
    PutU32(out + 16, static_cast<uint32_t>(frame->pts >> 32));
    PutU32(out + 20, frame->checksum);
    PutU16(out + 24, frame->width);
    PutU16(out + 26, frame->height);
    PutU32(out + 28, frame->size);
    // The filler depends on frame index and position: in frame 5, byte 40 is 45. Past 255 it wraps
    // around.
    for (uint32_t i = MSRT_PATTERN_HEADER_SIZE; i < frame->size; ++i)
        out[i] = static_cast<uint8_t>((frame->index + i) & 0xFF);
}

bool msrt_pattern_read(const uint8_t* data, uint32_t size, MsrtPatternFrame* frame) {
    if (data == nullptr || frame == nullptr || size < MSRT_PATTERN_HEADER_SIZE) return false;
    // The size in the header must equal the size passed in, so a frame cut short, or two run
    // together, is refused. `frame` is written only after these checks; the filler is not
    // compared.
    if (std::memcmp(data, "MSRT", 4) != 0 || GetU32(data + 28) != size) return false;
    frame->index = GetU32(data + 4);
    frame->frameType = GetU16(data + 8);
    frame->picStruct = GetU16(data + 10);
    frame->pts = GetU32(data + 12) | (static_cast<uint64_t>(GetU32(data + 16)) << 32);
    frame->checksum = GetU32(data + 20);
    frame->width = GetU16(data + 24);
    frame->height = GetU16(data + 26);
    frame->size = size;
    return true;
}

// Sums the visible rectangle row by row, so padding between width and pitch has no effect. A null
// plane is left out of the sum.
uint32_t msrt_nv12_checksum(const uint8_t* y, const uint8_t* uv, uint32_t pitch, uint16_t cropX, uint16_t cropY,
                            uint16_t width, uint16_t height) {
    PictureChecksum sum;
    if (y != nullptr)
        for (uint32_t row = 0; row < height; ++row) sum.Add(y + (size_t{cropY} + row) * pitch + cropX, width);
    // NV12 has half as many chroma rows, but U and V alternate in each, so a row is as many bytes
    // wide as a luma row: 1920x1080 gives 540 rows of 1920 bytes. That is why cropY is halved and
    // cropX is not.
    if (uv != nullptr)
        for (uint32_t row = 0; row < height / 2u; ++row) sum.Add(uv + (size_t{cropY} / 2 + row) * pitch + cropX, width);
    return sum.Value();
}

// ---- the video pre-processor ----

namespace {

// A VPP record with the copies its pointers lead to.
struct StoredVppRecord {
    MsrtVppRecord record{};
    ParamCopy copy;
};

// Index 0 is the input side, index 1 the output side; -1 stands for no suggestion set.
int g_vppSuggestion[2] = {-1, -1};
std::vector<Failure> g_vppMoreSurface;
std::deque<StoredVppRecord> g_vppRecords;  // a deque: records keep their addresses
// ResetVppLocked leaves this alone: it is a running balance of what msrt_count_vpp was told, not
// part of a script.
int g_vppsOpen = 0;

void ResetVppLocked() {
    g_vppSuggestion[0] = g_vppSuggestion[1] = -1;
    g_vppMoreSurface.clear();
    g_vppRecords.clear();
}

void StoreVppRecord(StoredVppRecord& stored, MsrtCall call, int session, const mfxVideoParam& par) {
    stored.record.call = call;
    stored.record.session = session;
    stored.record.par = CopyParam(par, stored.copy);
}

}  // namespace

void msrt_set_vpp_surface_suggestion(int input, int output) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_vppSuggestion[0] = input;
    g_vppSuggestion[1] = output;
}

int msrt_vpp_surface_suggestion(int which) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Any other index gives -1, the same answer as a suggestion that was never set.
    return which == 0 || which == 1 ? g_vppSuggestion[which] : -1;
}

// Borrows the Failure record for its range; msrt_vpp_more_surface answers only whether a call lies
// in it and does not look at the status.
void msrt_set_vpp_more_surface(int first, int count) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_vppMoreSurface.push_back({first, count, MFX_ERR_MORE_SURFACE});
}

// The caller brings the number of the call; nothing is counted here, so asking twice gives the
// same answer.
bool msrt_vpp_more_surface(int call) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const Failure& range : g_vppMoreSurface)
        if (InRange(call, range.first, range.count)) return true;
    return false;
}

int msrt_vpps_open(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_vppsOpen;
}

void msrt_count_vpp(int delta) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_vppsOpen += delta;
}

void msrt_record_vpp(MsrtCall call, int session, const mfxVideoParam* par) {
    if (par == nullptr) return;
    std::lock_guard<std::mutex> lock(g_lock);
    // The entry is created in the deque first and filled in place, which keeps its pointers and
    // their targets together.
    g_vppRecords.emplace_back();
    StoreVppRecord(g_vppRecords.back(), call, session, *par);
}

int msrt_vpp_record_count(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<int>(g_vppRecords.size());
}

const MsrtVppRecord* msrt_vpp_record(int index) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (index < 0 || index >= static_cast<int>(g_vppRecords.size())) return nullptr;
    return &g_vppRecords[static_cast<size_t>(index)].record;
}

// Includes calls that were made to fail, since msrt_enter counts before it looks at the script.
int msrt_call_count(MsrtCall call) {
    if (call < 0 || call >= MSRT_CALL_COUNT) return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    return g_calls[call];
}

// Returns the total, not the number copied: with 10 entries and room for 4 it fills 4 and returns
// 10. A null buffer just asks for the size.
int msrt_call_log(MsrtLogEntry* entries, int capacity) {
    std::lock_guard<std::mutex> lock(g_lock);
    const int total = static_cast<int>(g_log.size());
    for (int i = 0; entries != nullptr && i < capacity && i < total; ++i) entries[i] = g_log[i];
    return total;
}

const char* msrt_call_name(MsrtCall call) {
    if (call < 0 || call >= MSRT_CALL_COUNT) return "?";
    return kCallNames[call];
}

MsrtCounters msrt_counters(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_counters;
}

// Owner 0 is no session's number, so releasing a session's sync points leaves this one in the
// table until a reset.
mfxSyncPoint msrt_make_sync_point(const MsrtSyncScript* script) { return msrt_sync_point_create(0, script); }

void msrt_note(const char* text) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_notes.emplace_back(text != nullptr ? text : "");
}

// Joins the notes with newlines and returns the full length without the terminator, even if less
// was copied. "ab" and "c" give 4; a buffer of 3 then holds "ab" and its terminator.
int msrt_notes(char* buffer, int size) {
    std::lock_guard<std::mutex> lock(g_lock);
    std::string all;
    for (size_t i = 0; i < g_notes.size(); ++i) {
        if (i > 0) all += '\n';
        all += g_notes[i];
    }
    if (buffer != nullptr && size > 0) {
        const size_t n = all.size() < static_cast<size_t>(size - 1) ? all.size() : static_cast<size_t>(size - 1);
        std::memcpy(buffer, all.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(all.size());
}

// Returns true when the call is scripted to fail, with the status to give in `status`; on false
// that is left untouched and the call goes on, perhaps with a warning. After msrt_fail(call, 3, 1,
// s), calls 1 and 2 go on and the third gets s.
bool msrt_enter(MsrtCall call, mfxStatus* status, mfxStatus* warning) {
    if (warning != nullptr) *warning = MFX_ERR_NONE;
    if (call < 0 || call >= MSRT_CALL_COUNT) return false;
    std::lock_guard<std::mutex> lock(g_lock);
    // Counted before the ranges are searched, so the first call is number 1.
    const int n = ++g_calls[call];
    for (const Failure& f : g_failures[call]) {
        if (InRange(n, f.first, f.count)) {
            *status = f.status;
            return true;
        }
    }
    for (const Failure& w : g_warnings[call]) {
        if (InRange(n, w.first, w.count) && warning != nullptr) {
            *warning = w.status;
            break;
        }
    }
    return false;
}

void msrt_log(MsrtCall call, int session, int64_t argument, mfxStatus result) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_log.push_back({call, session, argument, result});
}

// The counter is chosen by a pointer to member, so one locked function serves them all; a negative
// delta counts down.
void msrt_count(int MsrtCounters::*counter, int delta) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_counters.*counter += delta;
}

mfxVersion msrt_version(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_version;
}

mfxStatus msrt_init_status(mfxIMPL implementation) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_initStatus.find(implementation);
    return found == g_initStatus.end() ? MFX_ERR_NONE : found->second;
}

int msrt_any_adapter(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_anyAdapter;
}

int msrt_next_session(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_nextSession++;
}

mfxSyncPoint msrt_sync_point_create(int owner, const MsrtSyncScript* script) {
    const MsrtSyncScript plain = {MFX_ERR_NONE, 0, 0};
    if (script == nullptr) script = &plain;
    std::lock_guard<std::mutex> lock(g_lock);
    // Handles are never dereferenced: they are keys of the table.
    g_nextSyncPoint += 16;
    auto* handle = reinterpret_cast<mfxSyncPoint>(g_nextSyncPoint);
    // The delay runs from the creation of the sync point, not from the first wait on it.
    g_syncPoints[handle] = {owner, script->result, Clock::now() + std::chrono::milliseconds(script->delayMs),
                            script->inExecution};
    g_counters.syncPoints = static_cast<int>(g_syncPoints.size());
    return handle;
}

// Removes a session's sync points whether or not their work is due; a later sync on one of them
// gives MFX_ERR_INVALID_HANDLE.
void msrt_release_sync_points(int owner) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto it = g_syncPoints.begin(); it != g_syncPoints.end();) {
        // erase returns the next element, so the iterator advances here only when nothing was
        // erased.
        if (it->second.owner == owner)
            it = g_syncPoints.erase(it);
        else
            ++it;
    }
    g_counters.syncPoints = static_cast<int>(g_syncPoints.size());
}

// A finished sync point stays in the table, so syncing it again gives the same result until its
// owner is released or a reset comes.
mfxStatus msrt_sync_operation(mfxSyncPoint syncPoint, mfxU32 waitMs) {
    if (syncPoint == nullptr) return MFX_ERR_NULL_PTR;
    Clock::time_point ready;
    mfxStatus result;
    {
        // The lock ends with this block, before any sleep, so other threads can go on meanwhile.
        // Time and result are copied out because the record may be erased by then.
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_syncPoints.find(syncPoint);
        if (found == g_syncPoints.end()) return MFX_ERR_INVALID_HANDLE;
        SyncRecord& record = found->second;
        // These answers come first and at once, without regard to the wait: with inExecution 2,
        // two syncs get the warning and the third goes on to the time check.
        if (record.inExecution > 0) {
            --record.inExecution;
            return MFX_WRN_IN_EXECUTION;
        }
        ready = record.ready;
        result = record.result;
    }
    const Clock::time_point now = Clock::now();
    if (ready <= now) return result;
    const auto wait = std::chrono::milliseconds(waitMs);
    // With 50 ms left, a wait of 100 sleeps the 50 and returns the result, while a wait of 20
    // sleeps 20 and reports that the work is still in execution.
    if (now + wait >= ready) {
        std::this_thread::sleep_until(ready);
        return result;
    }
    std::this_thread::sleep_for(wait);
    return MFX_WRN_IN_EXECUTION;
}

int msrt_surface_suggestion(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_surfaceSuggestion;
}

int msrt_buffer_size_kb(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_bufferSizeKB;
}

uint32_t msrt_payload_size(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_payloadSize;
}

// `which` is 0 for the SPS, 1 for the PPS and 2 for the VPS. The return is the size of the set
// even if it was not copied, so a caller can ask with a null buffer and sees from a size above its
// capacity that nothing was written.
uint32_t msrt_parameter_set(int which, mfxU32 codecId, uint8_t* buffer, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(g_lock);
    const uint8_t* data;
    uint32_t size;
    if (g_ownParameterSets) {
        const std::vector<uint8_t>& set = which == 0 ? g_sps : g_pps;
        data = set.data();
        // A test's own sets include no VPS, so that request gets size 0 and the PPS picked above
        // is not copied.
        size = which == 2 ? 0 : static_cast<uint32_t>(set.size());
    } else if (codecId == MFX_CODEC_HEVC) {
        data = which == 0 ? kHevcSps : which == 1 ? kHevcPps : kHevcVps;
        size = which == 0 ? sizeof(kHevcSps) : which == 1 ? sizeof(kHevcPps) : sizeof(kHevcVps);
    } else if (which == 2) {
        data = nullptr;
        size = 0;
    } else {
        data = which == 0 ? kAvcSps : kAvcPps;
        size = which == 0 ? sizeof(kAvcSps) : sizeof(kAvcPps);
    }
    // All or nothing: a set that does not fit is not cut. The test for size 0 also keeps a null
    // `data` away from memcpy.
    if (buffer != nullptr && size <= capacity && size > 0) std::memcpy(buffer, data, size);
    return size;
}

mfxStatus msrt_handle_status(mfxHandleType type) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_handleStatus.find(type);
    return found == g_handleStatus.end() ? MFX_ERR_NONE : found->second;
}

MsrtSyncScript msrt_next_encode_sync_script(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Each request uses up one number, so this must be asked once per encode sync point, or later
    // ranges shift.
    const int n = ++g_encodeSyncPoints;
    for (const SyncScriptRange& range : g_encodeSyncScripts)
        if (InRange(n, range.first, range.count)) return range.script;
    // Without a matching range the work succeeds at once.
    return MsrtSyncScript{MFX_ERR_NONE, 0, 0};
}

void msrt_record_encode(MsrtCall call, int session, const mfxVideoParam* par) {
    if (par == nullptr) return;
    std::lock_guard<std::mutex> lock(g_lock);
    g_encodeRecords.emplace_back();
    StoreRecord(g_encodeRecords.back(), call, session, *par);
}

// The leak checker of the sanitizer builds reads this from the test program: x265 keeps
// some of its allocations past the close of its encoder, and x264 some of those of an
// encoder it refused to open. Those are the codecs' own, not the stand-in's.
MSRT_EXPORT const char* __lsan_default_suppressions(void) { return "leak:libx265.so\nleak:libx264.so\n"; }

// ---- general user plug-ins and encoder regions ----

namespace {
int g_pluginReferences = 0;  // what plug-ins hold: not touched by msrt_reset
}  // namespace

int msrt_plugin_references(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_pluginReferences;
}

void msrt_count_plugin_reference(int delta) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_pluginReferences += delta;
}

// Returns the number of the region a pattern frame is marked with, or -1 for data that is no
// pattern frame or bears no mark. The mark follows the header: the letters "RG" and a 16-bit
// number, so 'R', 'G', 3, 0 gives 3.
int msrt_pattern_region(const uint8_t* data, uint32_t size) {
    MsrtPatternFrame frame{};
    // The mark is read only after the size has been checked to cover it; a bare header is a valid
    // pattern frame but too short for one.
    if (!msrt_pattern_read(data, size, &frame) || size < MSRT_PATTERN_HEADER_SIZE + MSRT_REGION_MARK_SIZE) return -1;
    const uint8_t* mark = data + MSRT_PATTERN_HEADER_SIZE;
    // The filler never holds "RG": its bytes count up by one.
    if (mark[0] != 'R' || mark[1] != 'G') return -1;
    return GetU16(mark + 2);
}
