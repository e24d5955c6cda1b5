/*
 * Creates the two DXVA2 entry objects, a device manager with its reset token and a video service
 * bound to a device. Both functions check the output pointers, then let D3DStandIn::Enter count or
 * fail the call.
 */
#include "platform/Dxva2.h"

#include <atomic>

#include "platform/D3DStandIn.h"
#include "platform/standin/StandInDeviceManager9.h"
#include "platform/standin/StandInVideoService.h"

HRESULT DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager) {
    if (resetToken == nullptr || manager == nullptr) return E_POINTER;
    *manager = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateDeviceManager);
    if (FAILED(hr)) return hr;
    // Shared by all managers and atomic, so successive managers get different tokens: 0x5A17, then
    // 0x5A18.
    static std::atomic<UINT> nextToken{0x5A17};
    *resetToken = nextToken++;
    *manager = standin::StandInDeviceManager9::Create(*resetToken);
    return S_OK;
}

HRESULT DXVA2CreateVideoService(IDirect3DDevice9* device, REFIID riid, void** service) {
    if (service == nullptr) return E_POINTER;
    *service = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateVideoService);
    if (FAILED(hr)) return hr;
    // Tested after Enter, so a call without a device is still counted.
    if (device == nullptr) return E_INVALIDARG;
    auto* created = standin::StandInVideoService::Create(device);
    hr = created->QueryInterface(riid, service);
    created->Release();
    return hr;
}
