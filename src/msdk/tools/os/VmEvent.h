// An event, reset by hand or automatically, not copyable.
//
// A manual-reset event releases every waiter and stays signalled until Reset. An
// automatic-reset event releases one waiter per Signal and is unsignalled again by
// that wait; signalling it while already signalled changes nothing.
#pragma once

#include <mfx/mfxdefs.h>

#include <memory>

#include "msdk/tools/os/VmWaitObject.h"

class VmEvent {
public:
    // Sets `sts` to 0; throws std::bad_alloc when the event cannot be created.
    VmEvent(mfxStatus& sts, bool manual, bool state);
    ~VmEvent();
    VmEvent(const VmEvent&) = delete;
    VmEvent& operator=(const VmEvent&) = delete;

    mfxStatus Signal();
    mfxStatus Reset();
    // 0 once signalled.
    mfxStatus Wait();
    // VM_INFINITE_WAIT: MFX_ERR_UNSUPPORTED without waiting; otherwise 0 when
    // signalled in time, MFX_TASK_WORKING on time-out.
    mfxStatus TimedWait(mfxU32 milliseconds);

private:
    // Each operation works on its own reference to the object, so that a thread
    // whose Signal or Post wakes the owner may finish the call while the owner
    // already destroys this wrapper.
    std::shared_ptr<VmWaitObject> Handle() const { return m_handle; }

    std::shared_ptr<VmWaitObject> m_handle;
};
