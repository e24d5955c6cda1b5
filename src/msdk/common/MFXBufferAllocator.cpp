/*
 * Fills the Media SDK buffer callback table with static functions that cast pthis back to the
 * object and call the matching virtual method.
 */
#include "msdk/common/MFXBufferAllocator.h"

MFXBufferAllocator::MFXBufferAllocator() {
    // The callbacks cast this untyped pointer straight back to MFXBufferAllocator, so it must be
    // stored from exactly that class. A copied table would still call into the source object.
    pthis = this;
    Alloc = StaticAlloc;
    Lock = StaticLock;
    Unlock = StaticUnlock;
    Free = StaticFree;
}

mfxStatus MFXBufferAllocator::StaticAlloc(mfxHDL pthis, mfxU32 nbytes, mfxU16 type, mfxMemId* mid) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXBufferAllocator*>(pthis)->AllocBuffer(nbytes, type, mid);
}

mfxStatus MFXBufferAllocator::StaticLock(mfxHDL pthis, mfxMemId mid, mfxU8** ptr) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXBufferAllocator*>(pthis)->LockBuffer(mid, ptr);
}

mfxStatus MFXBufferAllocator::StaticUnlock(mfxHDL pthis, mfxMemId mid) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXBufferAllocator*>(pthis)->UnlockBuffer(mid);
}

mfxStatus MFXBufferAllocator::StaticFree(mfxHDL pthis, mfxMemId mid) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXBufferAllocator*>(pthis)->FreeBuffer(mid);
}
