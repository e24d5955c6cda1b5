// A thread that starts running in the constructor and keeps its exit code.
//
// Destroying the object neither waits for the thread nor stops it: the thread runs
// on, and what it shares with the object lives until both are done with it.
#pragma once

#include <mfx/mfxdefs.h>

#include <memory>

// The routine of a thread: takes its argument, returns the thread's exit code.
typedef mfxU32 (*VmThreadRoutine)(void* arg);

// The exit code that reads as "still running".
constexpr mfxU32 VM_STILL_ACTIVE = 259;

class VmThread {
public:
    // Sets `sts` to 0 and starts `routine(arg)`; throws std::bad_alloc when no
    // thread can be started (also for a NULL routine).
    VmThread(mfxStatus& sts, VmThreadRoutine routine, void* arg);
    ~VmThread();
    VmThread(const VmThread&) = delete;
    VmThread& operator=(const VmThread&) = delete;

    // MFX_TASK_WORKING while the thread runs or when it ended with the exit code
    // VM_STILL_ACTIVE; 0 for any other ended thread (the code itself is not given).
    mfxStatus GetExitStatus();
    // Waits for the thread to end: 0.
    mfxStatus Wait();
    // VM_INFINITE_WAIT: MFX_ERR_UNSUPPORTED without waiting; otherwise 0 when the
    // thread ended in time, MFX_TASK_WORKING on time-out.
    mfxStatus TimedWait(mfxU32 milliseconds);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
