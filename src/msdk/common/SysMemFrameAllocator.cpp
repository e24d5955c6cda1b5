/*
 * Allocates video frames as single heap buffers and, on locking, works out the plane pointers from
 * the header stored in each. AllocImpl writes the id and frame info that LockFrame later reads
 * back, so the sizes in ImageSize and the plane offsets in LockFrame must agree for every FourCC.
 * Init has to supply a buffer allocator before frames can be made, locked or released. Buffers are
 * reached through that allocator's callback table, whether it is the caller's or one created here.
 */
#include "msdk/common/SysMemFrameAllocator.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "msdk/common/SysMemAllocatorParams.h"
#include "msdk/common/SysMemBufferAllocator.h"

namespace {

constexpr mfxU32 kFrameId = 0x454D5246;  // "FRME"
// The info copy follows the 4-byte id directly. The two together must fit in the 96 bytes of
// kPictureOffset, or the copy would run into the first plane.
constexpr mfxU32 kFrameInfoOffset = 4;

// Adding 31 and clearing the low five bits rounds up: 1080 becomes 1111, then 1088, while 1920
// stays 1920.
constexpr mfxU32 Align32(mfxU32 value) { return (value + 31) & ~mfxU32{31}; }

// Bytes of one picture by FourCC, 0 for one the allocator does not lay out.
// Computed wide so that no size wraps round.
uint64_t ImageSize(mfxU32 fourcc, uint64_t w2, uint64_t h2) {
    // w2 and h2 arrive already rounded up to 32. For a 1920x1080 NV12 frame they are 1920 and
    // 1088: 2088960 bytes of luma plus 1044480 of chroma make 3133440. A zero width or height also
    // gives 0, which AllocImpl refuses like an unknown FourCC.
    switch (fourcc) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12: return w2 * h2 + 2 * (w2 / 2) * (h2 / 2);
    case MFX_FOURCC_YUY2:
    case MFX_FOURCC_UYVY:
    case MFX_FOURCC_NV16: return h2 * (w2 + 2 * (w2 / 2));
    case MFX_FOURCC_R16: return 2 * w2 * h2;
    case MFX_FOURCC_RGB3: return 3 * w2 * h2;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_A2RGB10:
    case MFX_FOURCC_AYUV: return 4 * w2 * h2;
    case MFX_FOURCC_P010: return 2 * (w2 * h2 + 2 * (w2 / 2) * (h2 / 2));
    case MFX_FOURCC_P210: return 4 * w2 * h2;
    default: return 0;
    }
}

}  // namespace

// Close is called here, while this class's overrides are still in effect; from the base destructor
// a virtual call would no longer reach ReleaseResponse of this class.
SysMemFrameAllocator::~SysMemFrameAllocator() { Close(); }

mfxStatus SysMemFrameAllocator::Init(mfxAllocatorParams* pParams) {
    if (pParams != nullptr) {
        // A record of another type is refused before any member changes. A null pBufAlloc in the
        // right type is allowed and leads to the default allocator below.
        auto* params = dynamic_cast<SysMemAllocatorParams*>(pParams);
        if (params == nullptr) return MFX_ERR_NOT_INITIALIZED;
        m_pBufAlloc = params->pBufAlloc;
        m_bOwnsBufAlloc = false;
    }
    // Reached with a caller's allocator, or with null parameters when an earlier Init already set
    // one; either is kept as it is.
    if (m_pBufAlloc != nullptr) return MFX_ERR_NONE;

    m_pBufAlloc = new (std::nothrow) SysMemBufferAllocator;
    if (m_pBufAlloc == nullptr) return MFX_ERR_MEMORY_ALLOC;
    m_bOwnsBufAlloc = true;
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::Close() {
    // The base class closes first, while the buffer allocator still exists, because
    // ReleaseResponse cannot free frames without it. Its status is returned after the local
    // clean-up.
    mfxStatus sts = BaseFrameAllocator::Close();
    if (m_bOwnsBufAlloc) {
        // Only an allocator made by Init is deleted; one given by the caller stays the caller's to
        // destroy.
        delete m_pBufAlloc;
        m_pBufAlloc = nullptr;
        m_bOwnsBufAlloc = false;
    }
    return sts;
}

mfxStatus SysMemFrameAllocator::CheckRequestType(mfxFrameAllocRequest* request) {
    mfxStatus sts = BaseFrameAllocator::CheckRequestType(request);
    if (sts != MFX_ERR_NONE) return sts;
    if ((request->Type & MFX_MEMTYPE_SYSTEM_MEMORY) == 0) return MFX_ERR_UNSUPPORTED;
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::GetFrameHDL(mfxMemId, mfxHDL*) { return MFX_ERR_UNSUPPORTED; }

mfxStatus SysMemFrameAllocator::AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    if (m_pBufAlloc == nullptr) return MFX_ERR_NOT_INITIALIZED;
    if (request == nullptr || response == nullptr) return MFX_ERR_NULL_PTR;

    const mfxFrameInfo& info = request->Info;
    uint64_t imageSize = ImageSize(info.FourCC, Align32(info.Width), Align32(info.Height));
    if (imageSize == 0) return MFX_ERR_UNSUPPORTED;
    // The buffer allocator takes a 32-bit size.
    if (imageSize + kPictureOffset > UINT32_MAX) return MFX_ERR_MEMORY_ALLOC;
    const auto bufferSize = static_cast<mfxU32>(imageSize + kPictureOffset);

    const mfxU16 count = request->NumFrameSuggested;
    // The value-initialised array starts with null ids. On success it passes to the response, and
    // ReleaseResponse deletes it with the matching delete[].
    auto* mids = new (std::nothrow) mfxMemId[count]();
    if (mids == nullptr) return MFX_ERR_MEMORY_ALLOC;

    mfxU16 made = 0;
    for (; made < count; ++made) {
        mfxMemId mid = nullptr;
        if (m_pBufAlloc->Alloc(m_pBufAlloc->pthis, bufferSize, request->Type, &mid) != MFX_ERR_NONE ||
            mid == nullptr)
            break;
        mfxU8* buffer = nullptr;
        if (m_pBufAlloc->Lock(m_pBufAlloc->pthis, mid, &buffer) != MFX_ERR_NONE || buffer == nullptr) {
            // This id is not yet in mids, so the roll-back after the loop would miss it; it has to
            // be freed here.
            m_pBufAlloc->Free(m_pBufAlloc->pthis, mid);
            break;
        }
        std::memcpy(buffer, &kFrameId, sizeof(kFrameId));
        std::memcpy(buffer + kFrameInfoOffset, &info, sizeof(info));
        m_pBufAlloc->Unlock(m_pBufAlloc->pthis, mid);
        mids[made] = mid;
    }

    if (made < count) {
        // Give back the frames made for this request.
        for (mfxU16 i = 0; i < made; ++i) m_pBufAlloc->Free(m_pBufAlloc->pthis, mids[i]);
        delete[] mids;
        return MFX_ERR_MEMORY_ALLOC;
    }
    response->mids = mids;
    response->NumFrameActual = count;
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::LockFrame(mfxMemId mid, mfxFrameData* ptr) {
    if (m_pBufAlloc == nullptr) return MFX_ERR_NOT_INITIALIZED;
    if (ptr == nullptr) return MFX_ERR_NULL_PTR;
    // A record that already has its planes belongs to a caller that manages them.
    if (mid == nullptr && ptr->Y != nullptr) return MFX_ERR_NONE;

    mfxU8* buffer = nullptr;
    // The buffer stays locked after a successful return, since the plane pointers lead into it;
    // UnlockFrame ends that. Warnings count as success here.
    mfxStatus sts = m_pBufAlloc->Lock(m_pBufAlloc->pthis, mid, &buffer);
    if (sts < MFX_ERR_NONE) return sts;
    if (buffer == nullptr) return MFX_ERR_LOCK_MEMORY;

    mfxU32 id;
    std::memcpy(&id, buffer, sizeof(id));
    if (id != kFrameId) {
        // A buffer without the frame id was still locked above, so the lock is given back before
        // the refusal.
        m_pBufAlloc->Unlock(m_pBufAlloc->pthis, mid);
        return MFX_ERR_INVALID_HANDLE;
    }
    mfxFrameInfo info;
    std::memcpy(&info, buffer + kFrameInfoOffset, sizeof(info));

    // Row and plane sizes as 16-bit values, as the frame record carries them.
    const auto w2 = static_cast<mfxU16>(Align32(info.Width));
    const auto h2 = static_cast<mfxU16>(Align32(info.Height));
    // Widening first avoids signed int arithmetic: two 16-bit values are promoted to int, and
    // 65504 * 65504 would overflow it.
    const mfxU32 planeY = mfxU32{w2} * h2;
    mfxU8* base = buffer + kPictureOffset;

    ptr->Y = base;
    ptr->V = base;
    switch (info.FourCC) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_NV16:
        // One chroma plane holds U and V bytes in turn. With w2 1920 and h2 1088, U starts 2088960
        // bytes after base and V one byte later.
        ptr->U = base + planeY;
        ptr->V = ptr->U + 1;
        ptr->Pitch = w2;
        break;
    case MFX_FOURCC_YV12:
        // Here the V plane comes before U, each a quarter of the luma size. For 1920 by 1088, V is
        // at 2088960 and U another 960 * 544 = 522240 bytes on.
        ptr->V = base + planeY;
        ptr->U = ptr->V + mfxU32{static_cast<mfxU16>(w2 / 2)} * static_cast<mfxU16>(h2 / 2);
        ptr->Pitch = w2;
        break;
    case MFX_FOURCC_YUY2:
        // Packed as Y U Y V, so the pointers name byte positions inside the first pixel pair, and
        // a row takes two bytes per pixel.
        ptr->U = base + 1;
        ptr->V = base + 3;
        ptr->Pitch = static_cast<mfxU16>(2 * w2);
        break;
    case MFX_FOURCC_UYVY:
        ptr->Y = base + 1;
        ptr->U = base;
        ptr->V = base + 2;
        ptr->Pitch = static_cast<mfxU16>(2 * w2);
        break;
    case MFX_FOURCC_P010:
    case MFX_FOURCC_P210:
        // Samples are two bytes wide, which doubles the luma size in bytes and puts V two bytes,
        // not one, after U.
        ptr->U = base + 2 * planeY;
        ptr->V = ptr->U + 2;
        ptr->Pitch = static_cast<mfxU16>(2 * w2);
        break;
    case MFX_FOURCC_RGB3:
        ptr->R = base + 2;
        ptr->G = base + 1;
        ptr->B = base;
        ptr->Pitch = static_cast<mfxU16>(3 * w2);
        break;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_A2RGB10:
        ptr->R = base + 2;
        ptr->G = base + 1;
        ptr->B = base;
        ptr->A = base + 3;
        ptr->Pitch = static_cast<mfxU16>(4 * w2);
        break;
    case MFX_FOURCC_AYUV:
        ptr->Y = base;
        ptr->U = base + 1;
        ptr->V = base + 2;
        ptr->A = base + 3;
        ptr->Pitch = static_cast<mfxU16>(4 * w2);
        break;
    case MFX_FOURCC_R16:
        ptr->V = base;
        ptr->Pitch = static_cast<mfxU16>(2 * w2);
        break;
    default:
        return MFX_ERR_UNSUPPORTED;
    }
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData* ptr) {
    if (m_pBufAlloc == nullptr) return MFX_ERR_NOT_INITIALIZED;
    // Mirrors the early return in LockFrame: nothing was locked for such a record, so its pointers
    // stay untouched.
    if (mid == nullptr && ptr != nullptr && ptr->Y != nullptr) return MFX_ERR_NONE;

    mfxStatus sts = m_pBufAlloc->Unlock(m_pBufAlloc->pthis, mid);
    if (sts < MFX_ERR_NONE) return sts;
    if (ptr != nullptr) {
        ptr->Pitch = 0;
        // R, G and B share storage with Y, U and V in mfxFrameData, so these lines clear the RGB
        // pointers too.
        ptr->Y = nullptr;
        ptr->U = nullptr;
        ptr->V = nullptr;
        ptr->A = nullptr;
    }
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::ReleaseResponse(mfxFrameAllocResponse* response) {
    if (response == nullptr) return MFX_ERR_NULL_PTR;
    if (m_pBufAlloc == nullptr) return MFX_ERR_NOT_INITIALIZED;

    // A failing buffer does not stop the loop. The remaining ones are still freed, and the first
    // error is what the caller gets.
    mfxStatus first = MFX_ERR_NONE;
    if (response->mids != nullptr) {
        for (mfxU16 i = 0; i < response->NumFrameActual; ++i) {
            if (response->mids[i] == nullptr) continue;
            mfxStatus sts = m_pBufAlloc->Free(m_pBufAlloc->pthis, response->mids[i]);
            if (sts == MFX_ERR_NONE)
                response->mids[i] = nullptr;
            else if (first == MFX_ERR_NONE)
                first = sts;
        }
    }
    delete[] response->mids;
    response->mids = nullptr;
    return first;
}
