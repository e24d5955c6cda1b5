// Plain heap blocks behind the Media SDK buffer-allocator table. A block starts with
// a small header ("BUFF", size, type); its data begins at the first 32-byte boundary
// 32 to 63 bytes after the block start. The memory id is the block's address.
#pragma once

#include "msdk/common/MFXBufferAllocator.h"

class SysMemBufferAllocator : public MFXBufferAllocator {
public:
    SysMemBufferAllocator() = default;
    ~SysMemBufferAllocator() override = default;

    mfxStatus AllocBuffer(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) override;
    mfxStatus LockBuffer(mfxMemId mid, mfxU8** ptr) override;
    mfxStatus UnlockBuffer(mfxMemId mid) override;
    mfxStatus FreeBuffer(mfxMemId mid) override;
};
