// A 2-D texture of the stand-in: every array slice is one sub-resource in CPU memory,
// laid out by format at the texture's row pitch.
#pragma once

#include <vector>

#include "platform/ComPtr.h"
#include "platform/D3D11.h"
#include "platform/standin/PlaneLayout.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

class StandInD3D11Texture2D final : public StandInUnknown<StandInD3D11Texture2D, ID3D11Texture2D> {
public:
    // E_INVALIDARG for descriptions the stand-in does not make.
    static HRESULT Create(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc, ID3D11Texture2D** texture);

    void GetDevice(ID3D11Device** device) override;
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override;
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override;
    void* Find(REFIID riid);

    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
    UINT RowPitch() const { return pitch_; }
    const std::vector<PlaneSpan>& Layout() const { return planes_; }
    UINT SubresourceCount() const { return static_cast<UINT>(slices_.size()); }
    unsigned char* Subresource(UINT index) { return slices_[index].data(); }
    UINT SubresourceBytes() const { return static_cast<UINT>(bytesPerSlice_); }
    // Map state of each sub-resource, kept by the context.
    std::vector<bool> mapped;

private:
    StandInD3D11Texture2D(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc, const PixelLayout& layout);
    ~StandInD3D11Texture2D() = default;
    friend class StandInUnknown<StandInD3D11Texture2D, ID3D11Texture2D>;

    ComPtr<ID3D11Device> device_;
    D3D11_TEXTURE2D_DESC desc_;
    UINT pitch_;
    std::vector<PlaneSpan> planes_;
    size_t bytesPerSlice_;
    std::vector<std::vector<unsigned char>> slices_;
};

}  // namespace standin
