// The VA-API device of a Media SDK session on Linux: the render node of the session's
// adapter (the n-th render node, /dev/dri/renderD128 onwards, whose device is Intel's)
// and a VA display on it. The session and the VA frame allocator take the display.
#pragma once

#include <string>

#include "msdk/common/CHWDevice.h"

class CVAAPIDevice : public CHWDevice {
public:
    CVAAPIDevice() = default;
    // Runs Close.
    ~CVAAPIDevice() override;

    // Opens the render node of adapter `nAdapterNum`, gets a VA display on it and
    // initialises it. No window is used; more than 2 views give MFX_ERR_UNSUPPORTED.
    // A node that cannot be found or opened, or a display that cannot be made or
    // initialised, gives MFX_ERR_DEVICE_FAILED with a failure line.
    mfxStatus Init(HWND hWindow, mfxU16 nViews, mfxU32 nAdapterNum) override;
    mfxStatus Reset() override;
    // MFX_HANDLE_VA_DISPLAY gives the display (a VADisplay); other types MFX_ERR_UNSUPPORTED.
    mfxStatus GetHandle(HWDevHandleType type, mfxHDL* pHdl) override;
    // Nothing can be set: MFX_ERR_UNSUPPORTED.
    mfxStatus SetHandle(HWDevHandleType type, mfxHDL hdl) override;
    // The device presents nothing: 0.
    mfxStatus RenderFrame(mfxFrameSurface1* pSurface, mfxFrameAllocator* pmfxAlloc) override;
    void ReservedHookA() override {}
    void ReservedHookB() override {}
    // Terminates the display and closes the node.
    void Close() override;

    // The device node of the n-th Intel render node ("/dev/dri/renderD128" ...), empty
    // when there is none.
    static std::string FindRenderNode(mfxU32 nAdapterNum);
    // The node in use, empty before Init.
    const std::string& GetNodePath() const { return m_NodePath; }

protected:
    void* m_Display = nullptr;  // VADisplay
    int m_Fd = -1;
    std::string m_NodePath;
};
