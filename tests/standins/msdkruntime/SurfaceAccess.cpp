/*
 * Picks one of three ways to reach a surface's planes and leaves the outcome in data_ and status_:
 * copied plane pointers, a lock through the allocator, or a mapped VA image. The constructor
 * acquires and notes in locked_, display_ and mapped_ what has to be undone. Finish reads these
 * notes, undoes the work and clears them, so the destructor can call it again after an explicit
 * call. A failed constructor shows only in Status(), which is therefore read before Data().
 */
#include "SurfaceAccess.h"

#include "StandInSession.h"

SurfaceAccess::SurfaceAccess(const StandInSession& session, mfxFrameAllocator* allocator, mfxFrameSurface1* surface,
                             bool video)
    : surface_(surface) {
    if (!video) {
        data_ = surface->Data;
        return;
    }
    if (allocator == nullptr || surface->Data.MemId == nullptr) {
        status_ = MFX_ERR_UNDEFINED_BEHAVIOR;
        return;
    }
    // A software session has no device: it reads video memory through the allocator.
    if (session.platform == MSRT_PLATFORM_VAAPI && MFX_IMPL_BASETYPE(session.implementation) != MFX_IMPL_SOFTWARE) {
        MapVaSurface(static_cast<VADisplay>(session.vaDisplay), allocator);
        return;
    }
    if (allocator->Lock(allocator->pthis, surface->Data.MemId, &data_) < MFX_ERR_NONE) {
        status_ = MFX_ERR_LOCK_MEMORY;
        return;
    }
    // Set only once Lock has succeeded, so that Finish does not unlock a refused surface.
    locked_ = allocator;
}

void SurfaceAccess::MapVaSurface(VADisplay display, mfxFrameAllocator* allocator) {
    mfxHDL handle = nullptr;
    if (display == nullptr || allocator->GetHDL == nullptr ||
        allocator->GetHDL(allocator->pthis, surface_->Data.MemId, &handle) < MFX_ERR_NONE || handle == nullptr) {
        status_ = MFX_ERR_UNDEFINED_BEHAVIOR;
        return;
    }
    vaSurface_ = *static_cast<const VASurfaceID*>(handle);
    if (vaSyncSurface(display, vaSurface_) != VA_STATUS_SUCCESS ||
        vaDeriveImage(display, vaSurface_, &image_) != VA_STATUS_SUCCESS) {
        status_ = MFX_ERR_DEVICE_FAILED;
        return;
    }
    // The derived image exists from here on: a set display_ makes Finish destroy it even when the
    // mapping below fails.
    display_ = display;
    void* base = nullptr;
    if (vaMapBuffer(display, image_.buf, &base) != VA_STATUS_SUCCESS) {
        status_ = MFX_ERR_DEVICE_FAILED;
        return;
    }
    mapped_ = true;
    if (!PlanesOfImage(surface_->Info.FourCC, image_, static_cast<mfxU8*>(base), &data_))
        status_ = MFX_ERR_UNDEFINED_BEHAVIOR;
}

bool SurfaceAccess::PlanesOfImage(mfxU32 fourCC, const VAImage& image, mfxU8* base, mfxFrameData* data) {
    *data = mfxFrameData{};
    // The pitch goes into a 16-bit field: 65536 would be cut to 0.
    if (image.pitches[0] > 0xFFFF) return false;
    data->Pitch = static_cast<mfxU16>(image.pitches[0]);
    mfxU8* first = base + image.offsets[0];
    switch (fourCC) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_P010:
        // One Pitch serves both planes, so a chroma plane with another pitch cannot be described.
        if (image.num_planes < 2 || image.pitches[1] != image.pitches[0]) return false;
        data->Y = first;
        data->UV = base + image.offsets[1];
        data->V = data->UV + (fourCC == MFX_FOURCC_P010 ? 2 : 1);
        return image.format.fourcc == (fourCC == MFX_FOURCC_NV12 ? VA_FOURCC_NV12 : VA_FOURCC_P010);
    case MFX_FOURCC_YUY2:
        data->Y = first;
        data->U = first + 1;
        data->V = first + 3;
        return image.format.fourcc == VA_FOURCC_YUY2;
    case MFX_FOURCC_RGB4:
        // B, G, R, A in memory.
        data->B = first;
        data->G = first + 1;
        data->R = first + 2;
        data->A = first + 3;
        return image.format.fourcc == VA_FOURCC_ARGB || image.format.fourcc == VA_FOURCC_XRGB;
    default: return false;
    }
}

// An error or warning in `status` wins over a failed release, which is reported only for
// MFX_ERR_NONE. The buffer is unmapped before its image is destroyed.
mfxStatus SurfaceAccess::Finish(mfxStatus status) {
    mfxStatus finished = MFX_ERR_NONE;
    if (locked_ != nullptr) {
        if (locked_->Unlock(locked_->pthis, surface_->Data.MemId, &data_) < MFX_ERR_NONE)
            finished = MFX_ERR_LOCK_MEMORY;
        locked_ = nullptr;
    }
    if (display_ != nullptr) {
        if (mapped_ && vaUnmapBuffer(display_, image_.buf) != VA_STATUS_SUCCESS) finished = MFX_ERR_DEVICE_FAILED;
        if (vaDestroyImage(display_, image_.image_id) != VA_STATUS_SUCCESS) finished = MFX_ERR_DEVICE_FAILED;
        display_ = nullptr;
        mapped_ = false;
    }
    return status == MFX_ERR_NONE ? finished : status;
}

SurfaceAccess::~SurfaceAccess() { Finish(MFX_ERR_NONE); }
