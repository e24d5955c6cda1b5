// A frame allocator whose object is itself the Media SDK callback table: the table's
// pthis is the object, and each callback forwards to a virtual operation.
#pragma once

#include <mfx/mfxvideo.h>

#include "msdk/common/mfxAllocatorParams.h"

class MFXFrameAllocator : public mfxFrameAllocator {
public:
    MFXFrameAllocator();
    virtual ~MFXFrameAllocator() = default;

    MFXFrameAllocator(const MFXFrameAllocator&) = delete;
    MFXFrameAllocator& operator=(const MFXFrameAllocator&) = delete;

    virtual mfxStatus Init(mfxAllocatorParams* pParams) = 0;
    virtual mfxStatus Close() = 0;
    virtual mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;
    virtual mfxStatus LockFrame(mfxMemId mid, mfxFrameData* ptr) = 0;
    virtual mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* ptr) = 0;
    virtual mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) = 0;
    virtual mfxStatus FreeFrames(mfxFrameAllocResponse* response) = 0;

    // The callbacks of the table; a null pthis gives MFX_ERR_MEMORY_ALLOC.
    static mfxStatus MFX_CDECL StaticAlloc(mfxHDL pthis, mfxFrameAllocRequest* request,
                                           mfxFrameAllocResponse* response);
    static mfxStatus MFX_CDECL StaticLock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
    static mfxStatus MFX_CDECL StaticUnlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
    static mfxStatus MFX_CDECL StaticGetHDL(mfxHDL pthis, mfxMemId mid, mfxHDL* handle);
    static mfxStatus MFX_CDECL StaticFree(mfxHDL pthis, mfxFrameAllocResponse* response);
};
