// A mutex that the holding thread may take again (each Lock needs its Unlock).
#pragma once

#include <mfx/mfxdefs.h>

#include <mutex>

class VmMutex {
public:
    VmMutex() = default;
    ~VmMutex() = default;
    VmMutex(const VmMutex&) = delete;
    VmMutex& operator=(const VmMutex&) = delete;

    // Blocks until the mutex is held. Always 0.
    mfxStatus Lock();
    // Always 0.
    mfxStatus Unlock();
    // One attempt without waiting: nonzero when the mutex is now held, 0 when
    // another thread holds it.
    int TryLock();

private:
    std::recursive_mutex m_mutex;
};
