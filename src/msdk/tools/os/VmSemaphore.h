// A counting semaphore (maximum count 0x7FFFFFFF), not copyable.
#pragma once

#include <mfx/mfxdefs.h>

#include <memory>

#include "msdk/tools/os/VmWaitObject.h"

class VmSemaphore {
public:
    // Sets `sts` to 0; throws std::bad_alloc when the semaphore cannot be created
    // (an initial count above the maximum among others).
    VmSemaphore(mfxStatus& sts, mfxU32 count = 0);
    ~VmSemaphore();
    VmSemaphore(const VmSemaphore&) = delete;
    VmSemaphore& operator=(const VmSemaphore&) = delete;

    // Adds one to the count: 0, or MFX_ERR_UNKNOWN when the count is at its maximum.
    mfxStatus Post();
    // Takes one from the count, waiting while it is 0: 0.
    mfxStatus Wait();
    // VM_INFINITE_WAIT: MFX_ERR_UNSUPPORTED without waiting; otherwise 0 when one
    // was taken, MFX_TASK_WORKING on time-out.
    mfxStatus TimedWait(mfxU32 milliseconds);

private:
    // Each operation works on its own reference to the object, so that a thread
    // whose Signal or Post wakes the owner may finish the call while the owner
    // already destroys this wrapper.
    std::shared_ptr<VmWaitObject> Handle() const { return m_handle; }

    std::shared_ptr<VmWaitObject> m_handle;
};
