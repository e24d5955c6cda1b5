// Holds a VmMutex for a scope. Taking it tries once without waiting and only then
// blocks. Lock and Unlock may alternate; the destructor releases only while held.
// A holder belongs to the thread whose scope it lives in.
#pragma once

#include <mfx/mfxdefs.h>

#include "msdk/tools/os/VmMutex.h"

class VmAutoLock {
public:
    explicit VmAutoLock(VmMutex& mutex);
    ~VmAutoLock();
    VmAutoLock(const VmAutoLock&) = delete;
    VmAutoLock& operator=(const VmAutoLock&) = delete;

    // Takes the mutex unless this holder has it already. Always 0.
    mfxStatus Lock();
    // Releases the mutex when this holder has it. Always 0.
    mfxStatus Unlock();

    bool IsLocked() const { return m_bLocked != 0; }

private:
    void Enter();

    VmMutex* m_pMutex;
    mfxU8 m_bLocked;
};
