// Common base of the frame allocators: checks requests, keeps every response it hands
// out, and lets several components share one external allocation by reference count.
#pragma once

#include <vector>

#include "msdk/common/MFXFrameAllocator.h"

// Memory-type masks of a request: every source component, and the ones whose external
// allocations may be shared.
constexpr mfxU16 MEMTYPE_FROM_MASK = 0x6f00;
constexpr mfxU16 MEMTYPE_FROM_MASK_SHARED = 0x6200;

class BaseFrameAllocator : public MFXFrameAllocator {
public:
    BaseFrameAllocator() = default;
    // Frees the bookkeeping only; each concrete allocator runs its own Close first.
    ~BaseFrameAllocator() override = default;

    mfxStatus Close() override;
    mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;
    mfxStatus FreeFrames(mfxFrameAllocResponse* response) override;

protected:
    virtual mfxStatus CheckRequestType(mfxFrameAllocRequest* request);
    virtual mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) = 0;
    // Returns 0 or a negative status, never a warning.
    virtual mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;

    struct SharedResponse {
        mfxFrameAllocResponse response;
        mfxU16 width;
        mfxU16 height;
        mfxU32 refCount;
        mfxU16 type;
    };

    // The test of the video-memory allocators: a source component and a video-memory
    // target (decoder or processor).
    static mfxStatus CheckVideoMemoryRequestType(mfxFrameAllocRequest* request);

    // Both mids arrays set, same first id, same frame count.
    static bool IsSameResponse(const mfxFrameAllocResponse& a, const mfxFrameAllocResponse& b);

    std::vector<mfxFrameAllocResponse> m_PlainResponses;
    std::vector<SharedResponse> m_SharedResponses;
};
