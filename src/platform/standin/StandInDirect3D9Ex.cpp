/*
 * Answers adapter, caps and overlay queries from D3DStandIn's settings and creates devices. The
 * object holds no state of its own, so a change of those settings shows in the next call.
 * GetDeviceCaps, CreateDeviceEx and CheckDeviceOverlayType pass D3DStandIn::Enter before they
 * check their arguments, so a failure from Enter comes before D3DERR_INVALIDCALL.
 */
#include "platform/standin/StandInDirect3D9Ex.h"

#include "platform/standin/StandInD3D9Device.h"

namespace standin {

UINT StandInDirect3D9Ex::GetAdapterCount() { return D3DStandIn::AdapterCount(); }

HRESULT StandInDirect3D9Ex::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::GetDeviceCaps);
    if (FAILED(hr)) return hr;
    if (caps == nullptr || adapter >= D3DStandIn::AdapterCount()) return D3DERR_INVALIDCALL;
    *caps = D3DCAPS9{type, adapter, D3DStandIn::OverlaySupported() ? D3DCAPS_OVERLAY : 0u};
    return S_OK;
}

HRESULT StandInDirect3D9Ex::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                           D3DPRESENT_PARAMETERS* presentParams, D3DDISPLAYMODEEX* fullscreenMode,
                                           IDirect3DDevice9Ex** device) {
    // Logged before Enter and the checks, so refused requests are recorded too. Null presentParams
    // are logged as zeroed ones, and of the fullscreen mode only its presence is kept.
    D3DStandIn::DeviceExCreation creation{adapter, type, focusWindow, behaviorFlags,
                                          presentParams ? *presentParams : D3DPRESENT_PARAMETERS{},
                                          fullscreenMode != nullptr};
    D3DStandIn::LogDeviceEx(creation);
    if (device) *device = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateDeviceEx);
    if (FAILED(hr)) return hr;
    if (device == nullptr || presentParams == nullptr || adapter >= D3DStandIn::AdapterCount())
        return D3DERR_INVALIDCALL;
    // A fullscreen device needs a display mode; a windowed one is accepted with or without it.
    if (!presentParams->Windowed && fullscreenMode == nullptr) return D3DERR_INVALIDCALL;
    return StandInD3D9Device::Create(*presentParams, device);
}

HRESULT StandInDirect3D9Ex::CheckDeviceOverlayType(UINT adapter, D3DDEVTYPE, UINT overlayWidth, UINT overlayHeight,
                                                   D3DFORMAT, D3DDISPLAYMODEEX*, D3DDISPLAYROTATION,
                                                   D3DOVERLAYCAPS* overlayCaps) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CheckDeviceOverlayType);
    if (FAILED(hr)) return hr;
    // Comes before the argument checks: with overlays off, even a zero size gives
    // D3DERR_NOTAVAILABLE.
    if (!D3DStandIn::OverlaySupported()) return D3DERR_NOTAVAILABLE;
    if (adapter >= D3DStandIn::AdapterCount() || overlayWidth == 0 || overlayHeight == 0) return D3DERR_INVALIDCALL;
    // The requested size comes back as the largest one, so a query for 1280 x 720 is told 1280 x
    // 720.
    if (overlayCaps) *overlayCaps = D3DOVERLAYCAPS{1, overlayWidth, overlayHeight};
    return S_OK;
}

void* StandInDirect3D9Ex::Find(REFIID riid) {
    // Both interface bases lead to IUnknown; answering from the IDirect3D9Ex one each time keeps
    // the object's identity pointer the same.
    if (riid == IID_IUnknown || riid == IID_IDirect3D9 || riid == IID_IDirect3D9Ex)
        return static_cast<IDirect3D9Ex*>(this);
    if (riid == IID_IDirect3D9ExOverlayExtension && D3DStandIn::OverlaySupported())
        return static_cast<IDirect3D9ExOverlayExtension*>(this);
    return nullptr;
}

}  // namespace standin
