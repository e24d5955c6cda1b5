/*
 * Creates a DXGI factory and hands it out as the requested interface, unless an injected failure
 * comes first.
 */
#include "platform/Dxgi.h"

#include "platform/D3DStandIn.h"
#include "platform/standin/StandInDxgiFactory.h"

HRESULT CreateDXGIFactory(REFIID riid, void** factory) {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateDXGIFactory);
    if (FAILED(hr)) return hr;
    auto* created = standin::StandInDxgiFactory::Create();
    hr = created->QueryInterface(riid, factory);
    // Drops the local reference whether or not the query succeeded.
    created->Release();
    return hr;
}
