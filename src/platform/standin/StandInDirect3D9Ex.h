// The Direct3D 9Ex object of the stand-in; it offers the overlay extension while
// D3DStandIn says overlays are supported.
#pragma once

#include "platform/D3D9.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

// Two interface bases share the one reference count of StandInUnknown. The constructor and
// destructor are private, so an object starts in Create with a count of 1 and ends through
// Release.
class StandInDirect3D9Ex final
    : public StandInUnknown<StandInDirect3D9Ex, IDirect3D9Ex, IDirect3D9ExOverlayExtension> {
public:
    static StandInDirect3D9Ex* Create() { return new StandInDirect3D9Ex; }

    UINT GetAdapterCount() override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                           D3DPRESENT_PARAMETERS* presentParams, D3DDISPLAYMODEEX* fullscreenMode,
                           IDirect3DDevice9Ex** device) override;
    HRESULT CheckDeviceOverlayType(UINT adapter, D3DDEVTYPE type, UINT overlayWidth, UINT overlayHeight,
                                   D3DFORMAT overlayFormat, D3DDISPLAYMODEEX* displayMode,
                                   D3DDISPLAYROTATION rotation, D3DOVERLAYCAPS* overlayCaps) override;
    // Called by StandInUnknown::QueryInterface, which adds the reference itself; Find must return
    // the pointer without adding one.
    void* Find(REFIID riid);

private:
    StandInDirect3D9Ex() = default;
    ~StandInDirect3D9Ex() = default;
    // Release deletes through the derived type, which needs access to the private destructor.
    friend class StandInUnknown<StandInDirect3D9Ex, IDirect3D9Ex, IDirect3D9ExOverlayExtension>;
};

}  // namespace standin
