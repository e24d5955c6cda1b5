/*
 * Fills the Media SDK frame callback table with static functions, since its plain function
 * pointers cannot hold member functions, and sends each call on to a virtual method of the object
 * in pthis. The status from that method goes back to the caller unchanged.
 */
#include "msdk/common/MFXFrameAllocator.h"

MFXFrameAllocator::MFXFrameAllocator() {
    // The reserved words stay as they are.
    pthis = this;
    // The entries are set before a derived constructor runs, while the virtual methods behind them
    // are still pure, so the table may be used only once the derived object is complete.
    Alloc = StaticAlloc;
    Lock = StaticLock;
    Unlock = StaticUnlock;
    GetHDL = StaticGetHDL;
    Free = StaticFree;
}

mfxStatus MFXFrameAllocator::StaticAlloc(mfxHDL pthis, mfxFrameAllocRequest* request,
                                         mfxFrameAllocResponse* response) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXFrameAllocator*>(pthis)->AllocFrames(request, response);
}

mfxStatus MFXFrameAllocator::StaticLock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXFrameAllocator*>(pthis)->LockFrame(mid, ptr);
}

mfxStatus MFXFrameAllocator::StaticUnlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXFrameAllocator*>(pthis)->UnlockFrame(mid, ptr);
}

mfxStatus MFXFrameAllocator::StaticGetHDL(mfxHDL pthis, mfxMemId mid, mfxHDL* handle) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXFrameAllocator*>(pthis)->GetFrameHDL(mid, handle);
}

mfxStatus MFXFrameAllocator::StaticFree(mfxHDL pthis, mfxFrameAllocResponse* response) {
    if (pthis == nullptr) return MFX_ERR_MEMORY_ALLOC;
    return static_cast<MFXFrameAllocator*>(pthis)->FreeFrames(response);
}
