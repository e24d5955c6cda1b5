#include "MsdkRuntimeControl.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A window of call numbers, counted from 1 since the last reset, that return status. A count of 0
// leaves the window open-ended.
struct Failure {
    int first, count;
    mfxStatus status;
};

// State behind one sync point handle. inExecution is the number of waits still to be answered with
// MFX_WRN_IN_EXECUTION before the ready time is looked at.
struct SyncRecord {
    int owner;
    mfxStatus result;
    Clock::time_point ready;
    int inExecution;
};

// Indexed by the MsrtCall value, so the order must follow that enumeration. A missing name at the
// end would leave a null pointer there, not a build error.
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

// Guards the tables below. It is not recursive, so a function holding it must not call another
// that takes it.
std::mutex g_lock;
MsrtCounters g_counters{};
int g_calls[MSRT_CALL_COUNT];
std::vector<Failure> g_failures[MSRT_CALL_COUNT];
std::vector<MsrtLogEntry> g_log;
std::vector<std::string> g_notes;
mfxVersion g_version{};
std::map<mfxIMPL, mfxStatus> g_initStatus;
int g_anyAdapter = 0;
int g_nextSession = 1;
std::map<mfxSyncPoint, SyncRecord> g_syncPoints;
// Not rewound by a reset, so a handle kept from before one is not handed out again for a new point
// and is answered with MFX_ERR_INVALID_HANDLE.
uintptr_t g_nextSyncPoint = 0x5C000000;

// The caller holds g_lock, except during static initialisation.
void ResetLocked() {
    for (int i = 0; i < MSRT_CALL_COUNT; ++i) {
        g_calls[i] = 0;
        g_failures[i].clear();
    }
    g_log.clear();
    g_notes.clear();
    g_version = mfxVersion{};
    g_version.Major = 1;
    g_version.Minor = 19;
    g_initStatus.clear();
    g_anyAdapter = 0;
    g_nextSession = 1;
    g_syncPoints.clear();
    // Only this counter follows a table cleared here. The others are running sums of msrt_count,
    // and zeroing them would unbalance objects still alive.
    g_counters.syncPoints = 0;
}

// Applies the defaults before main. It must stay below the globals, which are constructed in order
// of definition within this file.
struct Defaults {
    Defaults() { ResetLocked(); }
} g_defaults;

}  // namespace

void msrt_reset(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    ResetLocked();
}

void msrt_set_version(mfxU16 major, mfxU16 minor) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_version.Major = major;
    g_version.Minor = minor;
}

void msrt_set_init_status(mfxIMPL implementation, mfxStatus status) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_initStatus[implementation] = status;
}

void msrt_set_any_adapter(int index) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Clamped to 0..3: -1 becomes 0 and 7 becomes 3.
    g_anyAdapter = index < 0 ? 0 : (index > 3 ? 3 : index);
}

void msrt_fail(MsrtCall call, int first, int count, mfxStatus status) {
    if (call < 0 || call >= MSRT_CALL_COUNT) return;
    std::lock_guard<std::mutex> lock(g_lock);
    g_failures[call].push_back({first, count, status});
}

int msrt_call_count(MsrtCall call) {
    if (call < 0 || call >= MSRT_CALL_COUNT) return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    return g_calls[call];
}

// Returns the full number of entries even when fewer fit, so a null array serves to ask for the
// size.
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

// Owner 0 lies below the session numbers, which start at 1, so releasing the points of such a
// session leaves these alone. The lock is taken by the callee.
mfxSyncPoint msrt_make_sync_point(const MsrtSyncScript* script) { return msrt_sync_point_create(0, script); }

void msrt_note(const char* text) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_notes.emplace_back(text != nullptr ? text : "");
}

int msrt_notes(char* buffer, int size) {
    std::lock_guard<std::mutex> lock(g_lock);
    std::string all;
    for (size_t i = 0; i < g_notes.size(); ++i) {
        if (i > 0) all += '\n';
        all += g_notes[i];
    }
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the terminator, while the return value is the untruncated length.
        // With 5 characters of notes and size 4, 3 are copied and 5 is returned.
        const size_t n = all.size() < static_cast<size_t>(size - 1) ? all.size() : static_cast<size_t>(size - 1);
        std::memcpy(buffer, all.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(all.size());
}

// Counts the call, then tells whether it is scripted to fail; status is written only when the
// result is true.
bool msrt_enter(MsrtCall call, mfxStatus* status) {
    if (call < 0 || call >= MSRT_CALL_COUNT) return false;
    std::lock_guard<std::mutex> lock(g_lock);
    const int n = ++g_calls[call];
    for (const Failure& f : g_failures[call]) {
        // With first 3 and count 2, calls 3 and 4 fail and call 5 passes. Where windows overlap,
        // the one added first wins.
        if (n >= f.first && (f.count == 0 || n < f.first + f.count)) {
            *status = f.status;
            return true;
        }
    }
    return false;
}

void msrt_log(MsrtCall call, int session, int64_t argument, mfxStatus result) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_log.push_back({call, session, argument, result});
}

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
    // The lookup needs the exact value, flags included: a status set for 0x302 does not touch 0x2.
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
    g_syncPoints[handle] = {owner, script->result, Clock::now() + std::chrono::milliseconds(script->delayMs),
                            script->inExecution};
    g_counters.syncPoints = static_cast<int>(g_syncPoints.size());
    return handle;
}

void msrt_release_sync_points(int owner) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto it = g_syncPoints.begin(); it != g_syncPoints.end();) {
        if (it->second.owner == owner)
            it = g_syncPoints.erase(it);
        else
            ++it;
    }
    g_counters.syncPoints = static_cast<int>(g_syncPoints.size());
}

// The record stays in the table after completion, so a repeated wait gives the same result until
// its owner is released or the runtime reset.
mfxStatus msrt_sync_operation(mfxSyncPoint syncPoint, mfxU32 waitMs) {
    if (syncPoint == nullptr) return MFX_ERR_NULL_PTR;
    Clock::time_point ready;
    mfxStatus result;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_syncPoints.find(syncPoint);
        if (found == g_syncPoints.end()) return MFX_ERR_INVALID_HANDLE;
        SyncRecord& record = found->second;
        // These answers come at once, whatever waitMs is, and each uses up one of the scripted
        // count.
        if (record.inExecution > 0) {
            --record.inExecution;
            return MFX_WRN_IN_EXECUTION;
        }
        // Copied out so that the sleep below runs without the lock; other threads can go on and
        // may even erase the record.
        ready = record.ready;
        result = record.result;
    }
    const Clock::time_point now = Clock::now();
    if (ready <= now) return result;
    const auto wait = std::chrono::milliseconds(waitMs);
    // A point ready in 50 ms and waited on for 20 sleeps the 20 and reports MFX_WRN_IN_EXECUTION;
    // a wait of 100 sleeps only the 50 and returns the result.
    if (now + wait >= ready) {
        std::this_thread::sleep_until(ready);
        return result;
    }
    std::this_thread::sleep_for(wait);
    return MFX_WRN_IN_EXECUTION;
}
