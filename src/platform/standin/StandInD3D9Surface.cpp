/*
 * Holds one picture in zero-filled CPU memory and lends it out through LockRect. Create checks the
 * size and format, and the constructor then derives the pitch, the planes and the allocation from
 * them. A lock lasts until UnlockRect, and the device refuses to stretch from or to a locked
 * surface.
 */
#include "platform/standin/StandInD3D9Surface.h"

namespace standin {

HRESULT StandInD3D9Surface::Create(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                                   IDirect3DSurface9** surface) {
    PixelLayout layout;
    // D3D9Layout comes last in the chain, so `layout` is filled in whenever the check is passed.
    if (surface == nullptr || width == 0 || height == 0 || !D3D9Layout(format, &layout)) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
    *surface = new StandInD3D9Surface(desc, layout);
    return S_OK;
}

StandInD3D9Surface::StandInD3D9Surface(const D3DSURFACE_DESC& desc, const PixelLayout& layout)
    : desc_(desc), pitch_(ChoosePitch(layout, desc.Width)) {
    // YV12 at 100 x 50 without a forced pitch gets pitch 128, chroma planes at 6400 and 8000, and
    // 9600 bytes in all.
    planes_ = Planes(layout, desc.Width, desc.Height, pitch_);
    data_.assign(TotalBytes(planes_), 0);
}

HRESULT StandInD3D9Surface::GetDevice(IDirect3DDevice9** device) {
    if (device) *device = nullptr;
    return D3DERR_INVALIDCALL;  // surfaces of the stand-in belong to no device object
}

HRESULT StandInD3D9Surface::GetDesc(D3DSURFACE_DESC* desc) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::GetSurfaceDesc);
    if (FAILED(hr)) return hr;
    if (desc == nullptr) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return S_OK;
}

HRESULT StandInD3D9Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::LockRect);
    if (FAILED(hr)) return hr;
    // Only the whole surface can be locked, and a refused call leaves an existing lock in place.
    if (locked == nullptr || rect != nullptr || locked_) return D3DERR_INVALIDCALL;
    locked_ = true;
    locked->pBits = data_.data();
    locked->Pitch = static_cast<INT>(pitch_);
    return S_OK;
}

HRESULT StandInD3D9Surface::UnlockRect() {
    // An unlock without a lock is an error, not a silent success.
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return S_OK;
}

void* StandInD3D9Surface::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDirect3DSurface9) return static_cast<IDirect3DSurface9*>(this);
    return nullptr;
}

}  // namespace standin
