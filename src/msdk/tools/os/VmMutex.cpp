/*
 * Forwards each call to a recursive mutex and turns the outcome into a status or flag.
 */
#include "msdk/tools/os/VmMutex.h"

mfxStatus VmMutex::Lock() {
    m_mutex.lock();
    return MFX_ERR_NONE;
}

mfxStatus VmMutex::Unlock() {
    m_mutex.unlock();
    return MFX_ERR_NONE;
}

int VmMutex::TryLock() { return m_mutex.try_lock() ? 1 : 0; }
