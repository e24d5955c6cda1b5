// The same pattern for the Media SDK's plain-buffer callback table.
#pragma once

#include <mfx/mfxvideo.h>

class MFXBufferAllocator : public mfxBufferAllocator {
public:
    MFXBufferAllocator();
    virtual ~MFXBufferAllocator() = default;

    MFXBufferAllocator(const MFXBufferAllocator&) = delete;
    MFXBufferAllocator& operator=(const MFXBufferAllocator&) = delete;

    virtual mfxStatus AllocBuffer(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) = 0;
    virtual mfxStatus LockBuffer(mfxMemId mid, mfxU8** ptr) = 0;
    virtual mfxStatus UnlockBuffer(mfxMemId mid) = 0;
    virtual mfxStatus FreeBuffer(mfxMemId mid) = 0;

    // The callbacks of the table; a null pthis gives MFX_ERR_MEMORY_ALLOC.
    static mfxStatus MFX_CDECL StaticAlloc(mfxHDL pthis, mfxU32 nbytes, mfxU16 type, mfxMemId* mid);
    static mfxStatus MFX_CDECL StaticLock(mfxHDL pthis, mfxMemId mid, mfxU8** ptr);
    static mfxStatus MFX_CDECL StaticUnlock(mfxHDL pthis, mfxMemId mid);
    static mfxStatus MFX_CDECL StaticFree(mfxHDL pthis, mfxMemId mid);
};
