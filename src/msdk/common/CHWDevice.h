// A graphics device for a Media SDK session working on video memory: created and
// initialised by the pipeline, asked for the handle that the session and the frame
// allocator take.
#pragma once

#include <mfx/mfxvideo.h>

#include "platform/WinTypes.h"

// Handle kinds of GetHandle and SetHandle: the Media SDK's own values (such as
// MFX_HANDLE_D3D9_DEVICE_MANAGER and MFX_HANDLE_D3D11_DEVICE) and two of the
// library's that lie outside the SDK's enumeration, hence a plain 32-bit type.
typedef mfxU32 HWDevHandleType;
constexpr HWDevHandleType HWDEV_HANDLE_STEREO_CONTROL = 256;  // a stereo control given by the caller
constexpr HWDevHandleType HWDEV_HANDLE_WINDOW = 257;          // the window to present into

class CHWDevice {
public:
    virtual ~CHWDevice() = default;

    virtual mfxStatus Init(HWND hWindow, mfxU16 nViews, mfxU32 nAdapterNum) = 0;
    virtual mfxStatus Reset() = 0;
    // The handle carries no added reference.
    virtual mfxStatus GetHandle(HWDevHandleType type, mfxHDL* pHdl) = 0;
    virtual mfxStatus SetHandle(HWDevHandleType type, mfxHDL hdl) = 0;
    virtual mfxStatus RenderFrame(mfxFrameSurface1* pSurface, mfxFrameAllocator* pmfxAlloc) = 0;
    virtual void ReservedHookA() = 0;
    virtual void ReservedHookB() = 0;
    virtual void Close() = 0;

protected:
    CHWDevice() = default;
    CHWDevice(const CHWDevice&) = delete;
    CHWDevice& operator=(const CHWDevice&) = delete;
};
