#include "platform/standin/StandInD3D11Device.h"

#include <cstring>

#include "platform/standin/StandInD3D11Buffer.h"
#include "platform/standin/StandInD3D11Texture2D.h"

namespace standin {

StandInD3D11Device* StandInD3D11Device::Create(IDXGIAdapter* adapter) { return new StandInD3D11Device(adapter); }

StandInD3D11Device::StandInD3D11Device(IDXGIAdapter* adapter)
    : adapter_(adapter), context_(static_cast<ID3D11Device*>(this)) {}

HRESULT StandInD3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                                         ID3D11Buffer** buffer) {
    // Logged before Enter, so a request that is then refused is recorded too.
    if (desc != nullptr) D3DStandIn::LogBuffer(*desc);
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateBuffer);
    if (FAILED(hr)) return hr;
    if (desc == nullptr || buffer == nullptr) return E_INVALIDARG;
    *buffer = nullptr;
    return StandInD3D11Buffer::Create(this, *desc, buffer);
}

HRESULT StandInD3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                                            ID3D11Texture2D** texture) {
    if (desc != nullptr) D3DStandIn::LogTexture(*desc);
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateTexture2D);
    if (FAILED(hr)) return hr;
    // The output is cleared only after this check; Create stores a texture on success alone, so a
    // rejected description leaves null.
    if (desc == nullptr || texture == nullptr) return E_INVALIDARG;
    *texture = nullptr;
    return StandInD3D11Texture2D::Create(this, *desc, texture);
}

void StandInD3D11Device::GetImmediateContext(ID3D11DeviceContext** context) {
    if (context == nullptr) return;
    // This raises the device's own count, so a caller holding just the context keeps the device
    // alive and must release it.
    context_.AddRef();
    *context = &context_;
}

HRESULT StandInD3D11Device::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT dataSize) {
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CheckFeatureSupport);
    if (FAILED(hr)) return hr;
    // The size must match exactly, because the whole structure is copied into the caller's memory
    // below.
    if (feature != D3D11_FEATURE_D3D11_OPTIONS2 || data == nullptr ||
        dataSize != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS2))
        return E_INVALIDARG;
    D3D11_FEATURE_DATA_D3D11_OPTIONS2 options{};
    const BOOL mapped = D3DStandIn::MapOnDefaultTextures() ? TRUE : FALSE;
    options.MapOnDefaultTextures = mapped;
    options.UnifiedMemoryArchitecture = mapped;
    std::memcpy(data, &options, sizeof options);
    return S_OK;
}

HRESULT StandInD3D11Device::GetAdapter(IDXGIAdapter** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = adapter_.p;
    // The caller receives its own reference; a device made without an adapter gives null and
    // E_FAIL.
    if (*adapter) (*adapter)->AddRef();
    return *adapter ? S_OK : E_FAIL;
}

void* StandInD3D11Device::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_ID3D11Device) return static_cast<ID3D11Device*>(this);
    if (riid == IID_IDXGIDevice || riid == IID_IDXGIObject) {
        // A failure from Enter hides the DXGI side: the interface is reported as not found. The
        // cast below must come before the conversion to void*, since this base may lie at another
        // address than ID3D11Device.
        if (FAILED(D3DStandIn::Enter(D3DStandIn::Call::QueryDXGIDevice))) return nullptr;
        return static_cast<IDXGIDevice*>(this);
    }
    return nullptr;
}

}  // namespace standin
