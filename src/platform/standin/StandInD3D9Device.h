// A Direct3D 9Ex device of the stand-in with one back buffer sized by its present
// parameters.
#pragma once

#include "platform/ComPtr.h"
#include "platform/D3D9.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

// Create hands out a device only after its back buffer exists, and a failed reset keeps the old
// one, so a device in use has a back buffer throughout.
class StandInD3D9Device final : public StandInUnknown<StandInD3D9Device, IDirect3DDevice9Ex> {
public:
    // On failure `device` is left unwritten.
    static HRESULT Create(const D3DPRESENT_PARAMETERS& params, IDirect3DDevice9Ex** device);

    HRESULT TestCooperativeLevel() override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const void* dirtyRegion) override;
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ResetEx(D3DPRESENT_PARAMETERS* presentParams, D3DDISPLAYMODEEX* fullscreenMode) override;
    void* Find(REFIID riid);

private:
    StandInD3D9Device() = default;
    ~StandInD3D9Device() = default;
    friend class StandInUnknown<StandInD3D9Device, IDirect3DDevice9Ex>;

    // A zero width or height gives D3DERR_INVALIDCALL; the size is not taken from the window
    // instead.
    HRESULT MakeBackBuffer(const D3DPRESENT_PARAMETERS& params);

    // Empty only until the first MakeBackBuffer succeeds. GetBackBuffer adds a reference for each
    // caller, so replacing this one does not destroy a surface still in use.
    ComPtr<IDirect3DSurface9> backBuffer_;
};

}  // namespace standin
