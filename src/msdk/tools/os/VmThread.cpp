/*
 * Runs a routine on a detached thread and reports its end through a block that the object and the
 * thread own together.
 */
#include "msdk/tools/os/VmThread.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "msdk/tools/os/VmWaitObject.h"

struct VmThread::Shared {
    // Satisfied for good once the routine has returned.
    VmWaitObject ended{0, 1, true};
    std::atomic<mfxU32> exitCode{VM_STILL_ACTIVE};
};

VmThread::VmThread(mfxStatus& sts, VmThreadRoutine routine, void* arg) {
    sts = MFX_ERR_NONE;
    if (routine == nullptr) throw std::bad_alloc();  // no thread without a routine
    m_shared = std::make_shared<Shared>();
    try {
        // The captured shared_ptr keeps the block alive if the VmThread is destroyed first. Only
        // the pointer arg is copied, so the caller must keep what it points to alive.
        std::thread([shared = m_shared, routine, arg] {
            mfxU32 code = routine(arg);
            // Stored before Set, so whoever finds ended satisfied reads the final code.
            shared->exitCode.store(code, std::memory_order_release);
            shared->ended.Set();
        }).detach();
    } catch (const std::system_error&) {
        throw std::bad_alloc();
    }
}

VmThread::~VmThread() = default;

mfxStatus VmThread::GetExitStatus() {
    if (!m_shared->ended.IsSet()) return MFX_TASK_WORKING;
    return m_shared->exitCode.load(std::memory_order_acquire) == VM_STILL_ACTIVE ? MFX_TASK_WORKING
                                                                                  : MFX_ERR_NONE;
}

mfxStatus VmThread::Wait() { return m_shared->ended.Wait(); }

mfxStatus VmThread::TimedWait(mfxU32 milliseconds) { return m_shared->ended.TimedWait(milliseconds); }
