// The waitable object behind VmSemaphore, VmEvent and VmThread: a count guarded by
// a mutex, with the one Wait and TimedWait that all three share.
//
// A wait is satisfied while the count is above 0. An object that resets itself
// (a semaphore, an automatic-reset event) takes one off the count for each
// satisfied wait; a manual-reset object stays satisfied until it is cleared.
#pragma once

#include <mfx/mfxdefs.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

// TimedWait's limit that stands for "no limit"; TimedWait refuses it.
constexpr mfxU32 VM_INFINITE_WAIT = 0xFFFFFFFFu;

class VmWaitObject {
public:
    VmWaitObject(mfxU32 initialCount, mfxU32 maximumCount, bool manualReset);
    VmWaitObject(const VmWaitObject&) = delete;
    VmWaitObject& operator=(const VmWaitObject&) = delete;

    // Adds one to the count; false (and nothing changes) when that would pass the
    // maximum.
    bool Release();
    // Sets the count to 1 (an event becomes signalled).
    void Set();
    // Sets the count to 0.
    void Clear();
    bool IsSet();

    // 0 once the wait is satisfied.
    mfxStatus Wait();
    // MFX_ERR_UNSUPPORTED at once for VM_INFINITE_WAIT; otherwise 0 when satisfied
    // within `milliseconds`, MFX_TASK_WORKING when the time ran out.
    mfxStatus TimedWait(mfxU32 milliseconds);

private:
    void WakeLocked();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_count;
    const uint64_t m_maximum;
    const bool m_manualReset;
};
