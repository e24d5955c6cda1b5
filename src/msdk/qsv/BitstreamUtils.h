// Buffers of encoded data and free-surface search shared by the Quick Sync pipeline
// and the stand-alone tools. Failures write their line with the function's own name.
#pragma once

#include <cstddef>

#include <mfx/mfxvideo++.h>

// "No free surface".
constexpr mfxU16 MSDK_INVALID_SURF_IDX = 65535;

// Gives the bitstream a new, empty buffer of `nSize` bytes (an earlier one is wiped).
mfxStatus InitMfxBitstream(mfxBitstream* pBitstream, mfxU32 nSize);
// Grows the buffer to `nSize` bytes, moving the valid bytes to its start.
mfxStatus ExtendMfxBitstream(mfxBitstream* pBitstream, mfxU32 nSize);
// Frees the buffer; MaxLength, DataOffset and DataLength become 0.
void WipeMfxBitstream(mfxBitstream* pBitstream);

// Index of the first surface whose Locked counter is 0, or MSDK_INVALID_SURF_IDX.
mfxU16 GetFreeSurfaceIndex(mfxFrameSurface1* pSurfacesPool, mfxU16 nPoolSize);
// As GetFreeSurfaceIndex, polling every 10 ms for up to 20 seconds while the Media
// SDK runtime still holds every surface; prints a console line when it gives up.
mfxU16 GetFreeSurface(mfxFrameSurface1* pSurfacesPool, mfxU16 nPoolSize);

// One step of waiting for `syncPoint`: synchronises it for 1 ms when it is set
// (0 clears it, an error goes into `status`), otherwise sleeps 1 ms.
void WaitForSyncPoint(MFXVideoSession& session, mfxSyncPoint& syncPoint, mfxStatus& status);

// First non-null buffer of `buffers` with the identifier `bufferId`, or nullptr.
mfxExtBuffer* GetExtBuffer(mfxExtBuffer** buffers, mfxU32 count, mfxU32 bufferId);

// Picture structure of an MJPEG frame from the AVI1 application segment.
mfxStatus MJPEG_AVI_ParsePicStruct(mfxBitstream* bitstream);

// Moves `cursor` forward by `step` when at least `step` bytes remain.
bool AdvanceCursor(mfxU8*& cursor, mfxU32& remaining, mfxU32 step);

namespace msdk_detail {
// GetFreeSurface with its waiting time given, so that the give-up path is testable.
mfxU16 GetFreeSurfaceWithin(mfxFrameSurface1* pSurfacesPool, mfxU16 nPoolSize, double timeoutSeconds);
}  // namespace msdk_detail
