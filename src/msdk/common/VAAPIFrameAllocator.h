// Frames as VA surfaces on a VA display. A memory id is the address of a record whose
// first member is the surface's VASurfaceID, so the id reads as a VASurfaceID*;
// GetFrameHDL gives that VASurfaceID*. Locking maps the surface through vaDeriveImage,
// or through a copy (vaGetImage, and vaPutImage at Unlock) where deriving is refused.
// Surfaces that VA refuses to make give MFX_ERR_MEMORY_ALLOC with a failure line naming
// the request and VA's answer.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include <va/va.h>

#include "msdk/common/BaseFrameAllocator.h"

class VAAPIFrameAllocator : public BaseFrameAllocator {
public:
    VAAPIFrameAllocator() = default;
    // Releases every surface still held.
    ~VAAPIFrameAllocator() override;

    // Takes a VAAPIAllocatorParams with a display; anything else gives MFX_ERR_NOT_INITIALIZED.
    mfxStatus Init(mfxAllocatorParams* pParams) override;
    mfxStatus Close() override;
    mfxStatus LockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    // `handle` receives the VASurfaceID* of the frame.
    mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) override;

    // The VA FourCC and render-target format of a Media SDK FourCC; false for one the
    // allocator does not make.
    static bool VAFormatOf(mfxU32 fourcc, unsigned int* vaFourcc, unsigned int* rtFormat);

protected:
    mfxStatus CheckRequestType(mfxFrameAllocRequest* request) override;
    mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) override;
    mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;

    struct Surface {
        VASurfaceID id;  // first: the memory id reads as a VASurfaceID*
        mfxU32 fourcc;
        mfxU16 width;
        mfxU16 height;
        VAImage image;  // while locked
        bool locked;
        bool derived;   // the image is the surface's own memory
    };
    struct SurfaceSet {
        std::vector<VASurfaceID> ids;
        std::unique_ptr<Surface[]> surfaces;
        std::vector<mfxMemId> memIds;  // handed out as the response's ids
    };
    // The record of a memory id this allocator handed out, or null.
    Surface* FindSurface(mfxMemId mid);
    void ReleaseSet(SurfaceSet& set);

    VADisplay m_Display = nullptr;
    std::list<SurfaceSet> m_Sets;  // elements never move: ids point into them
};
