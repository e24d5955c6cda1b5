/*
 * Implements waiting for semaphores, events and thread ends with one count: callers raise or clear
 * it under m_mutex, and waiters sleep on m_condition until it is above 0.
 */
#include "msdk/tools/os/VmWaitObject.h"

#include <chrono>

VmWaitObject::VmWaitObject(mfxU32 initialCount, mfxU32 maximumCount, bool manualReset)
    : m_count(initialCount), m_maximum(maximumCount), m_manualReset(manualReset) {}

// Call with m_mutex held. One wake-up suffices where a wait takes from the count; a manual-reset
// object must wake everyone.
void VmWaitObject::WakeLocked() {
    if (m_manualReset) m_condition.notify_all();
    else m_condition.notify_one();
}

bool VmWaitObject::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count + 1 > m_maximum) return false;
    ++m_count;
    WakeLocked();
    return true;
}

void VmWaitObject::Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = 1;
    WakeLocked();
}

void VmWaitObject::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = 0;
}

bool VmWaitObject::IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count > 0;
}

mfxStatus VmWaitObject::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The test is repeated after each wake-up, so a spurious one, or a count another waiter took
    // first, leads back to sleep.
    m_condition.wait(lock, [this] { return m_count > 0; });
    if (!m_manualReset) --m_count;
    return MFX_ERR_NONE;
}

mfxStatus VmWaitObject::TimedWait(mfxU32 milliseconds) {
    if (milliseconds == VM_INFINITE_WAIT) return MFX_ERR_UNSUPPORTED;
    std::unique_lock<std::mutex> lock(m_mutex);
    // A limit of 0 just tests the count.
    if (!m_condition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_count > 0; }))
        return MFX_TASK_WORKING;
    if (!m_manualReset) --m_count;
    return MFX_ERR_NONE;
}
