// Control of the stand-in Media SDK runtime that the Quick Sync tests load through the
// installed dispatcher in place of "libmfx-gen.so.1.2".
//
// The dispatcher loads the runtime for each session and unloads it at the last
// MFXClose and after each refused MFXInitEx, so everything a test sets up or reads
// lives in this separate library: the answers the runtime gives, scripted failures,
// the call log, counters of what the runtime holds, and the sync points it hands out.
// The runtime module itself holds only its sessions.
#pragma once

#include <cstdint>

#include <mfx/mfxvideo.h>

#if defined(__GNUC__)
#define MSRT_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define MSRT_EXPORT extern "C"
#endif

// Every entry point the runtime exports (the 62 the dispatcher binds).
enum MsrtCall {
    MSRT_INIT,
    MSRT_INIT_EX,
    MSRT_CLOSE,
    MSRT_QUERY_IMPL,
    MSRT_QUERY_VERSION,
    MSRT_JOIN_SESSION,
    MSRT_DISJOIN_SESSION,
    MSRT_SET_PRIORITY,
    MSRT_GET_PRIORITY,
    MSRT_DO_WORK,
    MSRT_CORE_SET_BUFFER_ALLOCATOR,
    MSRT_CORE_SET_FRAME_ALLOCATOR,
    MSRT_CORE_SET_HANDLE,
    MSRT_CORE_GET_HANDLE,
    MSRT_CORE_QUERY_PLATFORM,
    MSRT_CORE_SYNC_OPERATION,
    MSRT_ENCODE_QUERY,
    MSRT_ENCODE_QUERY_IOSURF,
    MSRT_ENCODE_INIT,
    MSRT_ENCODE_RESET,
    MSRT_ENCODE_CLOSE,
    MSRT_ENCODE_GET_VIDEO_PARAM,
    MSRT_ENCODE_GET_ENCODE_STAT,
    MSRT_ENCODE_FRAME_ASYNC,
    MSRT_DECODE_QUERY,
    MSRT_DECODE_DECODE_HEADER,
    MSRT_DECODE_QUERY_IOSURF,
    MSRT_DECODE_INIT,
    MSRT_DECODE_RESET,
    MSRT_DECODE_CLOSE,
    MSRT_DECODE_GET_VIDEO_PARAM,
    MSRT_DECODE_GET_DECODE_STAT,
    MSRT_DECODE_SET_SKIP_MODE,
    MSRT_DECODE_GET_PAYLOAD,
    MSRT_DECODE_FRAME_ASYNC,
    MSRT_VPP_QUERY,
    MSRT_VPP_QUERY_IOSURF,
    MSRT_VPP_INIT,
    MSRT_VPP_RESET,
    MSRT_VPP_CLOSE,
    MSRT_VPP_GET_VIDEO_PARAM,
    MSRT_VPP_GET_VPP_STAT,
    MSRT_VPP_RUN_FRAME_ASYNC,
    MSRT_VPP_RUN_FRAME_ASYNC_EX,
    MSRT_ENC_QUERY,
    MSRT_ENC_QUERY_IOSURF,
    MSRT_ENC_INIT,
    MSRT_ENC_RESET,
    MSRT_ENC_CLOSE,
    MSRT_ENC_PROCESS_FRAME_ASYNC,
    MSRT_ENC_GET_VIDEO_PARAM,
    MSRT_PAK_QUERY,
    MSRT_PAK_QUERY_IOSURF,
    MSRT_PAK_INIT,
    MSRT_PAK_RESET,
    MSRT_PAK_CLOSE,
    MSRT_PAK_PROCESS_FRAME_ASYNC,
    MSRT_PAK_GET_VIDEO_PARAM,
    MSRT_USER_REGISTER,
    MSRT_USER_UNREGISTER,
    MSRT_USER_GET_PLUGIN,
    MSRT_USER_PROCESS_FRAME_ASYNC,
    MSRT_CALL_COUNT
};

// One call the runtime answered, in call order.
struct MsrtLogEntry {
    MsrtCall call;
    int session;       // serial number of the runtime session it ran on; 0 for none or unknown
    int64_t argument;  // the call's telling argument: the implementation of MFXInit(Ex), the
                       // plug-in type of Register/Unregister, the wait of SyncOperation,
                       // the handle type of SetHandle/GetHandle; 0 otherwise
    mfxStatus result;  // what the runtime returned
};

// What the stand-in holds right now.
struct MsrtCounters {
    int runtimeLoaded;  // 1 while the runtime module is loaded
    int sessions;       // sessions opened and not closed
    int plugins;        // user plug-ins registered and not unregistered
    int syncPoints;     // sync points handed out and not yet released
};

// How a sync point completes when it is synchronised.
struct MsrtSyncScript {
    mfxStatus result;  // the status of the finished operation
    uint32_t delayMs;  // the operation finishes this long after the sync point is made
    int inExecution;   // the first this many SyncOperation calls answer MFX_WRN_IN_EXECUTION at
                       // once, as when the wait runs out, without waiting
};

// ---- set-up and inspection by tests ----

// Forgets answers, failures, call counts, the log, notes and every sync point; the
// session serial numbers start again at 1. What the runtime holds (sessions,
// plug-ins, the module) is not touched.
MSRT_EXPORT void msrt_reset(void);

// The API version MFXQueryVersion reports; 1.19 after a reset.
MSRT_EXPORT void msrt_set_version(mfxU16 major, mfxU16 minor);
// The status MFXInitEx answers for exactly this implementation value (0 after a
// reset for every value). A negative status opens no session; a warning opens one
// (the dispatcher then closes it again).
MSRT_EXPORT void msrt_set_init_status(mfxIMPL implementation, mfxStatus status);
// Which adapter a session opened for "any" hardware (MFX_IMPL_HARDWARE_ANY, _AUTO,
// _AUTO_ANY) reports through MFXQueryIMPL: 0 MFX_IMPL_HARDWARE, 1 _HARDWARE2,
// 2 _HARDWARE3, 3 _HARDWARE4. 0 after a reset.
MSRT_EXPORT void msrt_set_any_adapter(int index);

// Calls number first .. first + count - 1 of `call` (1-based, counted since the last
// reset) return `status` without doing anything; count 0 means every call from first on.
MSRT_EXPORT void msrt_fail(MsrtCall call, int first, int count, mfxStatus status);
MSRT_EXPORT int msrt_call_count(MsrtCall call);
// Copies up to `capacity` entries of the call log; returns the number of entries.
MSRT_EXPORT int msrt_call_log(MsrtLogEntry* entries, int capacity);
// "MFXInitEx", "MFXVideoCORE_SyncOperation", ...
MSRT_EXPORT const char* msrt_call_name(MsrtCall call);
MSRT_EXPORT MsrtCounters msrt_counters(void);

// A sync point that belongs to no session: any session synchronises it by the script.
// It lives until the next reset.
MSRT_EXPORT mfxSyncPoint msrt_make_sync_point(const MsrtSyncScript* script);

// Notes that code running inside the runtime (a test plug-in) leaves for the test,
// one text per event; msrt_notes joins them with "\n" into `buffer` (cut to fit,
// always terminated) and returns the full length.
MSRT_EXPORT void msrt_note(const char* text);
MSRT_EXPORT int msrt_notes(char* buffer, int size);

// ---- used by the runtime module ----

// Counts one call of `call`; true with *status when a test scripted it to fail.
MSRT_EXPORT bool msrt_enter(MsrtCall call, mfxStatus* status);
MSRT_EXPORT void msrt_log(MsrtCall call, int session, int64_t argument, mfxStatus result);
MSRT_EXPORT void msrt_count(int MsrtCounters::*counter, int delta);
MSRT_EXPORT mfxVersion msrt_version(void);
MSRT_EXPORT mfxStatus msrt_init_status(mfxIMPL implementation);
MSRT_EXPORT int msrt_any_adapter(void);
// A serial number for a new session (1, 2, ... since the last reset).
MSRT_EXPORT int msrt_next_session(void);
// A sync point of session `owner`, released with the session (msrt_release_sync_points).
MSRT_EXPORT mfxSyncPoint msrt_sync_point_create(int owner, const MsrtSyncScript* script);
MSRT_EXPORT void msrt_release_sync_points(int owner);
// Synchronises a sync point by its script, waiting at most `waitMs`:
// MFX_ERR_NULL_PTR for a null one, MFX_ERR_INVALID_HANDLE for an unknown one.
MSRT_EXPORT mfxStatus msrt_sync_operation(mfxSyncPoint syncPoint, mfxU32 waitMs);
