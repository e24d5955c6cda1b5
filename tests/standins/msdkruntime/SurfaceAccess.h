// Reaches the pixels of a surface handed to the stand-in runtime, as the platform the
// session behaves as reaches them: system memory through the surface's own plane
// pointers; video memory on the Direct3D platform through the frame allocator's Lock
// and Unlock, on the VA-API platform through the allocator's GetHDL (a VASurfaceID*)
// and a derived image of that surface mapped on the session's display (a software
// session, without a device, through Lock and Unlock).
#pragma once

#include <mfx/mfxvideo.h>
#include <va/va.h>

struct StandInSession;

class SurfaceAccess {
public:
    // `allocator` is the one the encoder or VPP was initialised with; `video` tells
    // whether the surface is in video memory.
    SurfaceAccess(const StandInSession& session, mfxFrameAllocator* allocator, mfxFrameSurface1* surface, bool video);
    ~SurfaceAccess();
    SurfaceAccess(const SurfaceAccess&) = delete;
    SurfaceAccess& operator=(const SurfaceAccess&) = delete;

    // MFX_ERR_NONE when the planes are there.
    mfxStatus Status() const { return status_; }
    const mfxFrameData& Data() const { return data_; }
    // The VA surface of a video-memory surface on the VA-API platform, else VA_INVALID_SURFACE.
    VASurfaceID Surface() const { return vaSurface_; }
    // Lets the planes go; the failure of that, when `status` (the work's own) is 0.
    mfxStatus Finish(mfxStatus status);

    // The planes of a mapped VA image of `fourCC` in `data` (NV12, P010, YUY2, RGB4).
    static bool PlanesOfImage(mfxU32 fourCC, const VAImage& image, mfxU8* base, mfxFrameData* data);

private:
    void MapVaSurface(VADisplay display, mfxFrameAllocator* allocator);

    mfxFrameAllocator* locked_ = nullptr;  // the allocator whose Lock is to be undone
    mfxFrameSurface1* surface_;
    VADisplay display_ = nullptr;          // the display of a mapped image
    VAImage image_{};
    bool mapped_ = false;
    VASurfaceID vaSurface_ = VA_INVALID_SURFACE;
    mfxFrameData data_{};
    mfxStatus status_ = MFX_ERR_NONE;
};
