/*
 * Takes and releases a mutex for a scope, with m_bLocked recording whether this holder owes a
 * release.
 */
#include "msdk/tools/os/VmAutoLock.h"

VmAutoLock::VmAutoLock(VmMutex& mutex) : m_pMutex(&mutex), m_bLocked(0) {
    Enter();
    m_bLocked = 1;
}

VmAutoLock::~VmAutoLock() { Unlock(); }

void VmAutoLock::Enter() {
    if (!m_pMutex->TryLock()) m_pMutex->Lock();
}

mfxStatus VmAutoLock::Lock() {
    if (!m_bLocked) {
        Enter();
        m_bLocked = 1;
    }
    return MFX_ERR_NONE;
}

mfxStatus VmAutoLock::Unlock() {
    // Without this test the destructor would release a mutex already given back by Unlock.
    if (m_bLocked) {
        m_pMutex->Unlock();
        m_bLocked = 0;
    }
    return MFX_ERR_NONE;
}
