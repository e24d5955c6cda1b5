/*
 * Helpers around Media SDK encoding and decoding: owning bitstream buffers, finding free surfaces,
 * waiting for results and reading small pieces of data. InitMfxBitstream and ExtendMfxBitstream
 * allocate with new[], and both use WipeMfxBitstream to release the old buffer, so Data must come
 * from new[] or be null. The surface search polls the Locked counters that the runtime changes,
 * with GetFreeSurface adding a time limit to the single pass of GetFreeSurfaceIndex.
 */
#include "msdk/qsv/BitstreamUtils.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "msdk/common/MsdkStatus.h"
#include "platform/Console.h"

namespace {

constexpr double kFreeSurfaceTimeoutSeconds = 20.0;
constexpr auto kFreeSurfacePollInterval = std::chrono::milliseconds(10);

}  // namespace

mfxStatus InitMfxBitstream(mfxBitstream* pBitstream, mfxU32 nSize) {
    MSDK_RETURN_ON_NULL("InitMfxBitstream", pBitstream, "pBitstream", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE("InitMfxBitstream", 0u, "0", nSize, "nSize", MFX_ERR_NOT_INITIALIZED);

    // The wipe deletes whatever Data points to, so a new bitstream must be zeroed before it is
    // passed in. If the allocation then fails, the bitstream is left empty.
    WipeMfxBitstream(pBitstream);
    pBitstream->Data = new (std::nothrow) mfxU8[nSize];
    MSDK_RETURN_ON_NULL("InitMfxBitstream", pBitstream->Data, "pBitstream->Data", MFX_ERR_MEMORY_ALLOC);
    pBitstream->MaxLength = nSize;
    return MFX_ERR_NONE;
}

mfxStatus ExtendMfxBitstream(mfxBitstream* pBitstream, mfxU32 nSize) {
    MSDK_RETURN_ON_NULL("ExtendMfxBitstream", pBitstream, "pBitstream", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_VALUE("ExtendMfxBitstream", true, "true", nSize <= pBitstream->MaxLength,
                         "nSize <= pBitstream->MaxLength", MFX_ERR_UNSUPPORTED);

    // The new buffer is obtained before the old one is touched, so a failed allocation leaves the
    // bitstream and its data as they were.
    mfxU8* pData = new (std::nothrow) mfxU8[nSize];
    MSDK_RETURN_ON_NULL("ExtendMfxBitstream", pData, "pData", MFX_ERR_MEMORY_ALLOC);

    // The length is saved because the wipe sets it to 0. Unread bytes move to the front: offset
    // 100 with length 50 becomes offset 0 with length 50.
    const mfxU32 dataLength = pBitstream->Data != nullptr ? pBitstream->DataLength : 0;
    if (dataLength > 0) std::memmove(pData, pBitstream->Data + pBitstream->DataOffset, dataLength);
    WipeMfxBitstream(pBitstream);
    pBitstream->Data = pData;
    pBitstream->DataOffset = 0;
    pBitstream->DataLength = dataLength;
    pBitstream->MaxLength = nSize;
    return MFX_ERR_NONE;
}

void WipeMfxBitstream(mfxBitstream* pBitstream) {
    if (pBitstream == nullptr) {
        MSDK_APPEND_ERROR_LINE(MFX_ERR_NULL_PTR, "WipeMfxBitstream", "pBitstream pointer is NULL");
        return;
    }
    delete[] pBitstream->Data;
    // No buffer, no room and no data: a bitstream that still claimed room behind a null
    // buffer would have the encoder write through it.
    pBitstream->Data = nullptr;
    pBitstream->MaxLength = 0;
    pBitstream->DataOffset = 0;
    pBitstream->DataLength = 0;
}

mfxU16 GetFreeSurfaceIndex(mfxFrameSurface1* pSurfacesPool, mfxU16 nPoolSize) {
    if (pSurfacesPool == nullptr || nPoolSize == 0) return MSDK_INVALID_SURF_IDX;
    // The lowest free index wins. Nothing is marked as taken, so the same index can come back
    // until the surface's Locked count rises.
    for (mfxU16 i = 0; i < nPoolSize; ++i) {
        // The runtime releases surfaces on its own threads.
        if (std::atomic_ref<mfxU16>(pSurfacesPool[i].Data.Locked).load(std::memory_order_acquire) == 0)
            return i;
    }
    return MSDK_INVALID_SURF_IDX;
}

mfxU16 msdk_detail::GetFreeSurfaceWithin(mfxFrameSurface1* pSurfacesPool, mfxU16 nPoolSize,
                                         double timeoutSeconds) {
    // A steady clock keeps the limit independent of changes to the system time. The pool is
    // checked before the time, so even a zero timeout gets one look, and a null or empty pool
    // waits out the limit.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        mfxU16 index = GetFreeSurfaceIndex(pSurfacesPool, nPoolSize);
        if (index != MSDK_INVALID_SURF_IDX) return index;
        std::this_thread::sleep_for(kFreeSurfacePollInterval);
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() >= timeoutSeconds) break;
    }
    platform::ConsolePrintf(L"ERROR: No free surfaces in pool (during long period)\n");
    return MSDK_INVALID_SURF_IDX;
}

mfxU16 GetFreeSurface(mfxFrameSurface1* pSurfacesPool, mfxU16 nPoolSize) {
    return msdk_detail::GetFreeSurfaceWithin(pSurfacesPool, nPoolSize, kFreeSurfaceTimeoutSeconds);
}

void WaitForSyncPoint(MFXVideoSession& session, mfxSyncPoint& syncPoint, mfxStatus& status) {
    // With nothing to wait for, the short sleep keeps a caller that retries in a loop from
    // spinning.
    if (syncPoint == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    // Waits at most 1 ms. Success clears the sync point and an error goes to status; a warning
    // such as MFX_WRN_IN_EXECUTION changes neither, so the caller can simply call again.
    mfxStatus sts = session.SyncOperation(syncPoint, 1);
    if (sts == MFX_ERR_NONE)
        syncPoint = nullptr;
    else if (sts < MFX_ERR_NONE)
        status = sts;
}

mfxExtBuffer* GetExtBuffer(mfxExtBuffer** buffers, mfxU32 count, mfxU32 bufferId) {
    if (buffers == nullptr || count == 0) return nullptr;
    for (mfxU32 i = 0; i < count; ++i)
        if (buffers[i] != nullptr && buffers[i]->BufferId == bufferId) return buffers[i];
    return nullptr;
}

mfxStatus MJPEG_AVI_ParsePicStruct(mfxBitstream* bitstream) {
    MSDK_RETURN_ON_NULL("MJPEG_AVI_ParsePicStruct", bitstream, "bitstream", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL("MJPEG_AVI_ParsePicStruct", bitstream->Data, "bitstream->Data", MFX_ERR_NULL_PTR);

    const mfxU8* data = bitstream->Data;
    const mfxU32 length = bitstream->DataLength;
    if (length < 2) return MFX_ERR_MORE_DATA;

    // Find the start-of-image marker.
    mfxU32 pos = 0;
    for (;;) {
        // pos never passes length, because the loop ends while fewer than two bytes remain; the
        // unsigned subtraction therefore cannot wrap.
        if (length - pos < 2) return MFX_ERR_MORE_DATA;
        if (data[pos] == 0xFF && data[pos + 1] == 0xD8) break;
        ++pos;
    }
    const mfxU32 left = length - pos;
    const mfxU8* marker = data + pos;

    if (left < 4) return MFX_ERR_MORE_DATA;
    if (marker[2] != 0xFF || marker[3] != 0xE0) {  // no APP0 segment
        bitstream->PicStruct = MFX_PICSTRUCT_UNKNOWN;
        return MFX_ERR_NONE;
    }
    // Counted from the start marker, bytes 2 and 3 are the APP0 marker, 4 and 5 its length, 6 to 9
    // the "AVI1" tag and 10 the field order. Each length check covers just the bytes read next,
    // and MFX_ERR_MORE_DATA leaves PicStruct unchanged.
    if (left < 10) return MFX_ERR_MORE_DATA;
    if (std::memcmp(marker + 6, "AVI1", 4) != 0) {
        bitstream->PicStruct = MFX_PICSTRUCT_UNKNOWN;
        return MFX_ERR_NONE;
    }
    if (left < 11) return MFX_ERR_MORE_DATA;
    switch (marker[10]) {
    case 0: bitstream->PicStruct = MFX_PICSTRUCT_PROGRESSIVE; break;
    case 1: bitstream->PicStruct = MFX_PICSTRUCT_FIELD_TFF; break;
    case 2: bitstream->PicStruct = MFX_PICSTRUCT_FIELD_BFF; break;
    default: bitstream->PicStruct = MFX_PICSTRUCT_UNKNOWN; break;
    }
    return MFX_ERR_NONE;
}

bool AdvanceCursor(mfxU8*& cursor, mfxU32& remaining, mfxU32 step) {
    // Comparing first keeps the unsigned count from wrapping: with 3 bytes remaining, a step of 4
    // returns false and moves nothing, while a step of 3 succeeds and leaves 0.
    if (remaining < step) return false;
    cursor += step;
    remaining -= step;
    return true;
}
