/*
 * Makes a new adapter object for each successful request, so asking twice for one index gives two
 * objects, each with a reference the caller must release.
 */
#include "platform/standin/StandInDxgiFactory.h"

#include "platform/standin/StandInDxgiAdapter.h"

namespace standin {

HRESULT StandInDxgiFactory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::EnumAdapters);
    if (FAILED(hr)) return hr;
    // With two adapters, indexes 0 and 1 succeed and 2 ends a caller's enumeration loop.
    if (index >= D3DStandIn::AdapterCount()) return DXGI_ERROR_NOT_FOUND;
    *adapter = StandInDxgiAdapter::Create(index);
    return S_OK;
}

HRESULT StandInDxgiFactory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    if (adapter == nullptr) return DXGI_ERROR_INVALID_CALL;
    // Stays null if EnumAdapters1 fails, so the caller's pointer is then null too.
    IDXGIAdapter1* adapter1 = nullptr;
    HRESULT hr = EnumAdapters1(index, &adapter1);
    *adapter = adapter1;
    return hr;
}

void* StandInDxgiFactory::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDXGIObject || riid == IID_IDXGIFactory || riid == IID_IDXGIFactory1 ||
        riid == IID_IDXGIFactory2)
        return static_cast<IDXGIFactory2*>(this);
    return nullptr;
}

}  // namespace standin
