// A Direct3D 9 surface of the stand-in: one picture in CPU memory, laid out by format
// at the surface's pitch, locked for the CPU one lock at a time.
#pragma once

#include <vector>

#include "platform/D3D9.h"
#include "platform/standin/PlaneLayout.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

class StandInD3D9Surface final : public StandInUnknown<StandInD3D9Surface, IDirect3DSurface9> {
public:
    // D3DERR_INVALIDCALL for a format the stand-in does not lay out.
    static HRESULT Create(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                          IDirect3DSurface9** surface);

    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;
    void* Find(REFIID riid);

    bool Locked() const { return locked_; }
    UINT Pitch() const { return pitch_; }
    unsigned char* Data() { return data_.data(); }
    const std::vector<PlaneSpan>& Layout() const { return planes_; }

private:
    StandInD3D9Surface(const D3DSURFACE_DESC& desc, const PixelLayout& layout);
    ~StandInD3D9Surface() = default;
    friend class StandInUnknown<StandInD3D9Surface, IDirect3DSurface9>;

    D3DSURFACE_DESC desc_;
    UINT pitch_;
    std::vector<PlaneSpan> planes_;
    std::vector<unsigned char> data_;
    bool locked_ = false;
};

}  // namespace standin
