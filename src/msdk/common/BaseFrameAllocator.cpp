/*
 * Validates frame requests, leaves the real allocation and release to the derived class, and
 * records each successful response in one of two lists. External requests with a shareable source
 * go to the shared list, where a later matching request gets the same frames and raises a count;
 * the rest go to the plain list. FreeFrames finds the record again through IsSameResponse and
 * releases the frames when no user is left.
 */
#include "msdk/common/BaseFrameAllocator.h"

bool BaseFrameAllocator::IsSameResponse(const mfxFrameAllocResponse& a, const mfxFrameAllocResponse& b) {
    return a.mids != nullptr && b.mids != nullptr && a.mids[0] == b.mids[0] &&
           a.NumFrameActual == b.NumFrameActual;
}

mfxStatus BaseFrameAllocator::CheckRequestType(mfxFrameAllocRequest* request) {
    if (request == nullptr) return MFX_ERR_NULL_PTR;
    if ((request->Type & MEMTYPE_FROM_MASK) == 0) return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

mfxStatus BaseFrameAllocator::CheckVideoMemoryRequestType(mfxFrameAllocRequest* request) {
    if (request == nullptr) return MFX_ERR_NULL_PTR;
    if ((request->Type & MEMTYPE_FROM_MASK) == 0) return MFX_ERR_UNSUPPORTED;
    if ((request->Type & (MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET)) == 0)
        return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

mfxStatus BaseFrameAllocator::AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    if (request == nullptr || response == nullptr || request->NumFrameSuggested == 0)
        return MFX_ERR_MEMORY_ALLOC;
    // A derived class may return another code from its check, but the caller sees
    // MFX_ERR_UNSUPPORTED for each failure.
    if (CheckRequestType(request) != MFX_ERR_NONE) return MFX_ERR_UNSUPPORTED;

    const bool shared = (request->Type & MFX_MEMTYPE_EXTERNAL_FRAME) != 0 &&
                        (request->Type & MEMTYPE_FROM_MASK_SHARED) != 0;
    if (shared) {
        // The first kept allocation that fits is shared: one more reference to it.
        for (SharedResponse& kept : m_SharedResponses) {
            // Fitting means the same AllocId, a common shareable source bit and a size no larger
            // than the kept one: a kept 1920x1088 allocation serves a 1280x720 request, but not
            // the reverse.
            if (kept.response.AllocId != request->AllocId || request->Info.Width > kept.width ||
                request->Info.Height > kept.height || (kept.type & request->Type & MEMTYPE_FROM_MASK_SHARED) == 0)
                continue;
            // A match with too few frames ends the search with an error; with 10 kept and 12
            // wanted, no second allocation is tried.
            if (kept.response.NumFrameActual < request->NumFrameSuggested) return MFX_ERR_MEMORY_ALLOC;
            ++kept.refCount;
            *response = kept.response;
            return MFX_ERR_NONE;
        }

        mfxStatus sts = AllocImpl(request, response);
        if (sts != MFX_ERR_NONE) return sts;
        // Must be set before the copy below is stored, since later requests are matched on the
        // kept AllocId.
        response->AllocId = request->AllocId;
        m_SharedResponses.push_back(SharedResponse{*response, request->Info.Width, request->Info.Height, 1,
                                                   static_cast<mfxU16>(request->Type & MEMTYPE_FROM_MASK)});
        return MFX_ERR_NONE;
    }

    // The slot is added first so that the list has already grown when AllocImpl succeeds; a
    // failure takes it away again.
    m_PlainResponses.push_back(mfxFrameAllocResponse{});
    mfxStatus sts = AllocImpl(request, response);
    if (sts != MFX_ERR_NONE) {
        m_PlainResponses.pop_back();
        return sts;
    }
    m_PlainResponses.back() = *response;
    return MFX_ERR_NONE;
}

mfxStatus BaseFrameAllocator::FreeFrames(mfxFrameAllocResponse* response) {
    if (response == nullptr) return MFX_ERR_INVALID_HANDLE;

    for (auto it = m_SharedResponses.begin(); it != m_SharedResponses.end(); ++it) {
        if (!IsSameResponse(it->response, *response)) continue;
        // Other users still hold these frames, so only the count drops: after two allocations the
        // first free stops here and the second releases.
        if (--it->refCount > 0) return MFX_ERR_NONE;
        mfxStatus sts = ReleaseResponse(response);
        m_SharedResponses.erase(it);
        return sts;
    }
    for (auto it = m_PlainResponses.begin(); it != m_PlainResponses.end(); ++it) {
        if (!IsSameResponse(*it, *response)) continue;
        mfxStatus sts = ReleaseResponse(response);
        // The record goes even when the release failed, so a repeated free of this entry does not
        // find it.
        m_PlainResponses.erase(it);
        return sts;
    }
    return MFX_ERR_INVALID_HANDLE;
}

mfxStatus BaseFrameAllocator::Close() {
    // Frames are released whatever their reference count, and release errors are not passed on.
    for (SharedResponse& kept : m_SharedResponses) ReleaseResponse(&kept.response);
    m_SharedResponses.clear();
    for (mfxFrameAllocResponse& kept : m_PlainResponses) ReleaseResponse(&kept);
    m_PlainResponses.clear();
    return MFX_ERR_NONE;
}
