/*
 * Acts as a Direct3D 9Ex device that checks its calls and reports results without drawing. Calls
 * go through D3DStandIn::Enter, and a failure from there is returned in place of the normal
 * result. Create and ResetEx both build the back buffer with MakeBackBuffer, so its size and
 * format follow the last present parameters that were accepted. Present, Clear and StretchRect
 * leave the pixels as they are.
 */
#include "platform/standin/StandInD3D9Device.h"

#include "platform/standin/StandInD3D9Surface.h"

namespace standin {

HRESULT StandInD3D9Device::Create(const D3DPRESENT_PARAMETERS& params, IDirect3DDevice9Ex** device) {
    auto* created = new StandInD3D9Device;
    HRESULT hr = created->MakeBackBuffer(params);
    if (FAILED(hr)) {
        // The destructor is private, so a device without a back buffer is given up through
        // Release.
        created->Release();
        return hr;
    }
    *device = created;
    return S_OK;
}

HRESULT StandInD3D9Device::MakeBackBuffer(const D3DPRESENT_PARAMETERS& params) {
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) return D3DERR_INVALIDCALL;
    ComPtr<IDirect3DSurface9> surface;
    HRESULT hr = StandInD3D9Surface::Create(params.BackBufferWidth, params.BackBufferHeight, params.BackBufferFormat,
                                            D3DPOOL_DEFAULT, 0, &surface);
    // Replaced only on success, so a failed reset leaves the earlier back buffer in use. A caller
    // still holding the old surface keeps it alive through its own reference.
    if (SUCCEEDED(hr)) backBuffer_ = surface;
    return hr;
}

HRESULT StandInD3D9Device::TestCooperativeLevel() {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::TestCooperativeLevel);
    // A failure of the call itself takes precedence over the configured cooperative level.
    return FAILED(hr) ? hr : D3DStandIn::CooperativeLevel();
}

HRESULT StandInD3D9Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                         IDirect3DSurface9** backBuffer) {
    if (backBuffer == nullptr) return D3DERR_INVALIDCALL;
    *backBuffer = nullptr;
    // The output is already null at this point, so no later failure leaves a stale pointer with
    // the caller.
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::GetBackBuffer);
    if (FAILED(hr)) return hr;
    if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !backBuffer_) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *backBuffer = backBuffer_;
    return S_OK;
}

HRESULT StandInD3D9Device::Present(const RECT*, const RECT*, HWND, const void*) {
    return D3DStandIn::Enter(D3DStandIn::Call::Present);
}

HRESULT StandInD3D9Device::Clear(DWORD count, const RECT* rects, DWORD, D3DCOLOR, float, DWORD) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::Clear);
    if (FAILED(hr)) return hr;
    // Count and array must agree: 0 with null or 2 with an array passes, while 0 with an array or
    // 2 with null is refused.
    return (count == 0) == (rects == nullptr) ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT StandInD3D9Device::StretchRect(IDirect3DSurface9* source, const RECT*, IDirect3DSurface9* dest, const RECT*,
                                       D3DTEXTUREFILTERTYPE) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::StretchRect);
    if (FAILED(hr)) return hr;
    auto* from = dynamic_cast<StandInD3D9Surface*>(source);
    auto* to = dynamic_cast<StandInD3D9Surface*>(dest);
    // The casts give null both for a null surface and for one of another class, so one test covers
    // both cases.
    if (from == nullptr || to == nullptr || from->Locked() || to->Locked()) return D3DERR_INVALIDCALL;
    return S_OK;  // the picture itself is not scaled into the back buffer
}

HRESULT StandInD3D9Device::ResetEx(D3DPRESENT_PARAMETERS* presentParams, D3DDISPLAYMODEEX*) {
    // Logged before Enter can fail, so refused resets are logged too.
    if (presentParams != nullptr) D3DStandIn::LogReset(*presentParams);
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::ResetEx);
    if (FAILED(hr)) return hr;
    if (presentParams == nullptr) return D3DERR_INVALIDCALL;
    return MakeBackBuffer(*presentParams);
}

void* StandInD3D9Device::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9 || riid == IID_IDirect3DDevice9Ex)
        return static_cast<IDirect3DDevice9Ex*>(this);
    return nullptr;
}

}  // namespace standin
