/*
 * Maps a semaphore onto a wait object: Post raises its count and a satisfied wait lowers it.
 */
#include "msdk/tools/os/VmSemaphore.h"

#include <new>

namespace {
constexpr mfxU32 kMaximumCount = 0x7FFFFFFFu;
}

VmSemaphore::VmSemaphore(mfxStatus& sts, mfxU32 count) {
    sts = MFX_ERR_NONE;
    // The wait object's constructor does not check the count, so 0x80000000 must be stopped here.
    if (count > kMaximumCount) throw std::bad_alloc();
    m_handle = std::make_shared<VmWaitObject>(count, kMaximumCount, false);
}

VmSemaphore::~VmSemaphore() = default;

mfxStatus VmSemaphore::Post() { return Handle()->Release() ? MFX_ERR_NONE : MFX_ERR_UNKNOWN; }

mfxStatus VmSemaphore::Wait() { return Handle()->Wait(); }

mfxStatus VmSemaphore::TimedWait(mfxU32 milliseconds) { return Handle()->TimedWait(milliseconds); }
