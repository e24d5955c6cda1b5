// Frames in ordinary heap memory. Each frame is one buffer of the buffer allocator:
// a header ("FRME" and a copy of the request's frame info), padding to 96 bytes, then
// the planes at a fixed layout per FourCC with rows of the width rounded up to 32.
#pragma once

#include "msdk/common/BaseFrameAllocator.h"
#include "msdk/common/MFXBufferAllocator.h"

class SysMemFrameAllocator : public BaseFrameAllocator {
public:
    SysMemFrameAllocator() = default;
    ~SysMemFrameAllocator() override;

    mfxStatus Init(mfxAllocatorParams* pParams) override;
    mfxStatus Close() override;
    mfxStatus LockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* ptr) override;
    mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) override;

    // Offset of the picture data from the start of a locked frame buffer.
    static constexpr mfxU32 kPictureOffset = 96;

protected:
    mfxStatus CheckRequestType(mfxFrameAllocRequest* request) override;
    mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) override;
    mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;

    MFXBufferAllocator* m_pBufAlloc = nullptr;
    bool m_bOwnsBufAlloc = false;
};
