/*
 * Serves buffers from the C heap and checks the id word at the start of a block before locking,
 * unlocking or freeing it. Locking only computes an address and keeps no count, so UnlockBuffer
 * has nothing to undo.
 */
#include "msdk/common/SysMemBufferAllocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr mfxU32 kBufferId = 0x46465542;  // "BUFF"
constexpr size_t kBlockExtra = 64;
constexpr uintptr_t kDataAlignment = 32;

struct BufferHeader {
    mfxU32 id;
    mfxU32 nbytes;
    mfxU16 type;
};

bool IsBuffer(mfxMemId mid) {
    if (mid == nullptr) return false;
    mfxU32 id;
    std::memcpy(&id, mid, sizeof(id));
    return id == kBufferId;
}

}  // namespace

mfxStatus SysMemBufferAllocator::AllocBuffer(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) {
    if (mid == nullptr) return MFX_ERR_NULL_PTR;
    if ((type & MFX_MEMTYPE_SYSTEM_MEMORY) == 0) return MFX_ERR_UNSUPPORTED;

    void* block = std::calloc(1, static_cast<size_t>(nbytes) + kBlockExtra);
    if (block == nullptr) return MFX_ERR_MEMORY_ALLOC;
    BufferHeader header{kBufferId, nbytes, type};
    std::memcpy(block, &header, sizeof(header));
    *mid = block;
    return MFX_ERR_NONE;
}

mfxStatus SysMemBufferAllocator::LockBuffer(mfxMemId mid, mfxU8** ptr) {
    if (ptr == nullptr) return MFX_ERR_NULL_PTR;
    if (!IsBuffer(mid)) return MFX_ERR_INVALID_HANDLE;
    // Rounds address + 63 down to a multiple of 32. A block at 0x1000 gives 0x1020, one at 0x1010
    // gives 0x1040. The offset is at least 32, which clears the header, and at most 63, so the 64
    // extra bytes always leave nbytes of room.
    auto address = reinterpret_cast<uintptr_t>(mid);
    *ptr = reinterpret_cast<mfxU8*>((address + kBlockExtra - 1) & ~(kDataAlignment - 1));
    return MFX_ERR_NONE;
}

mfxStatus SysMemBufferAllocator::UnlockBuffer(mfxMemId mid) {
    return IsBuffer(mid) ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE;
}

mfxStatus SysMemBufferAllocator::FreeBuffer(mfxMemId mid) {
    if (!IsBuffer(mid)) return MFX_ERR_INVALID_HANDLE;
    std::memset(mid, 0, sizeof(mfxU32));  // a stale id no longer passes as a block
    std::free(mid);
    return MFX_ERR_NONE;
}
