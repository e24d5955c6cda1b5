#include "platform/D3D9.h"

#include "platform/D3DStandIn.h"
#include "platform/standin/StandInDirect3D9Ex.h"

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** direct3D) {
    if (direct3D == nullptr) return D3DERR_INVALIDCALL;
    *direct3D = nullptr;
    // Comes before the version check, so a wrong version is counted too.
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::Direct3DCreate9Ex);
    if (FAILED(hr)) return hr;
    if (sdkVersion != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
    *direct3D = standin::StandInDirect3D9Ex::Create();
    return S_OK;
}
