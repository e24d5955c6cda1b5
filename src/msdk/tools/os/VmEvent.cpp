/*
 * Presents a wait object whose count is only 0 or 1 as an event.
 */
#include "msdk/tools/os/VmEvent.h"

VmEvent::VmEvent(mfxStatus& sts, bool manual, bool state) {
    sts = MFX_ERR_NONE;
    // An automatic event's wait takes the count back to 0; a manual one's leaves it at 1.
    m_handle = std::make_shared<VmWaitObject>(state ? 1u : 0u, 1u, manual);
}

VmEvent::~VmEvent() = default;

mfxStatus VmEvent::Signal() {
    Handle()->Set();
    return MFX_ERR_NONE;
}

mfxStatus VmEvent::Reset() {
    Handle()->Clear();
    return MFX_ERR_NONE;
}

mfxStatus VmEvent::Wait() { return Handle()->Wait(); }

mfxStatus VmEvent::TimedWait(mfxU32 milliseconds) { return Handle()->TimedWait(milliseconds); }
