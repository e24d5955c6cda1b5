// A Direct3D 11 device of the stand-in, with its DXGI side and its immediate context.
#pragma once

#include "platform/ComPtr.h"
#include "platform/D3D11.h"
#include "platform/standin/StandInD3D11Context.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

class StandInD3D11Device final : public StandInUnknown<StandInD3D11Device, ID3D11Device, IDXGIDevice> {
public:
    static StandInD3D11Device* Create(IDXGIAdapter* adapter);

    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                         ID3D11Buffer** buffer) override;
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                            ID3D11Texture2D** texture) override;
    void GetImmediateContext(ID3D11DeviceContext** context) override;
    // D3D11_FEATURE_D3D11_OPTIONS2 only: default textures map (and memory is unified)
    // while D3DStandIn says so.
    HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT dataSize) override;
    HRESULT GetAdapter(IDXGIAdapter** adapter) override;
    void* Find(REFIID riid);

private:
    explicit StandInD3D11Device(IDXGIAdapter* adapter);
    ~StandInD3D11Device() = default;
    friend class StandInUnknown<StandInD3D11Device, ID3D11Device, IDXGIDevice>;

    // May be empty, in which case GetAdapter sets its output to null and returns E_FAIL.
    ComPtr<IDXGIAdapter> adapter_;
    // Held by value, so a pointer from GetImmediateContext becomes invalid as soon as the last
    // reference to the device is gone.
    StandInD3D11Context context_;
};

}  // namespace standin
