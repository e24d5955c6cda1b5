/*
 * Describes an adapter made up from its index and answers for IDXGIAdapter1 and its base
 * interfaces.
 */
#include "platform/standin/StandInDxgiAdapter.h"

#include <cwchar>

namespace standin {

HRESULT StandInDxgiAdapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_ADAPTER_DESC1{};
    // 128 is the length of Description in wide characters, the terminator included.
    std::swprintf(desc->Description, 128, L"Stand-in adapter %u", index_);
    desc->VendorId = 0x8086;
    // 256 shifted left by 20 is 268435456 bytes, or 256 MiB.
    desc->DedicatedVideoMemory = UINT64{256} << 20;
    return S_OK;
}

void* StandInDxgiAdapter::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDXGIObject || riid == IID_IDXGIAdapter || riid == IID_IDXGIAdapter1)
        return static_cast<IDXGIAdapter1*>(this);
    return nullptr;
}

}  // namespace standin
