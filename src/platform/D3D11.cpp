#include "platform/D3D11.h"

#include "platform/D3DStandIn.h"
#include "platform/standin/StandInD3D11Device.h"

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                          ID3D11DeviceContext** immediateContext) {
    D3DStandIn::D3D11DeviceCreation creation{adapter != nullptr, driverType, flags, {}, sdkVersion};
    if (featureLevels != nullptr) creation.featureLevels.assign(featureLevels, featureLevels + featureLevelCount);
    D3DStandIn::LogD3D11Device(creation);

    if (device) *device = nullptr;
    if (immediateContext) *immediateContext = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::D3D11CreateDevice);
    if (FAILED(hr)) return hr;
    if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    // The adapter and the UNKNOWN type must come together or not at all: an adapter with HARDWARE
    // is refused, and so is UNKNOWN with a null adapter.
    if ((driverType == D3D_DRIVER_TYPE_UNKNOWN) != (adapter != nullptr)) return E_INVALIDARG;
    if (featureLevels != nullptr && featureLevelCount == 0) return E_INVALIDARG;

    if (obtainedLevel) *obtainedLevel = featureLevels ? featureLevels[0] : D3D_FEATURE_LEVEL_11_0;
    // Without a device pointer the call only checks its arguments and reports the level; an
    // immediate context asked for stays null.
    if (device == nullptr) return S_FALSE;
    auto* created = standin::StandInD3D11Device::Create(adapter);
    if (immediateContext) created->GetImmediateContext(immediateContext);
    *device = created;
    return S_OK;
}
