/*
 * Creates buffers backed by CPU memory once their description passes the checks, and answers type,
 * description and interface queries on them. The bytes themselves are read and written by the
 * context's Map and CopySubresourceRegion.
 */
#include "platform/standin/StandInD3D11Buffer.h"

namespace standin {

HRESULT StandInD3D11Buffer::Create(ID3D11Device* device, const D3D11_BUFFER_DESC& desc, ID3D11Buffer** buffer) {
    if (desc.ByteWidth == 0) return E_INVALIDARG;
    // Direct3D 11 staging resources cannot be bound to the pipeline and must name some CPU access.
    if (desc.Usage == D3D11_USAGE_STAGING && (desc.BindFlags != 0 || desc.CPUAccessFlags == 0))
        return E_INVALIDARG;
    *buffer = new StandInD3D11Buffer(device, desc);
    return S_OK;
}

StandInD3D11Buffer::StandInD3D11Buffer(ID3D11Device* device, const D3D11_BUFFER_DESC& desc)
    : device_(device), desc_(desc), data_(desc.ByteWidth, 0) {}

void StandInD3D11Buffer::GetDevice(ID3D11Device** device) {
    if (device == nullptr) return;
    *device = device_.p;
    // The caller gets a reference of its own and has to release it.
    if (*device) (*device)->AddRef();
}

void StandInD3D11Buffer::GetType(D3D11_RESOURCE_DIMENSION* dimension) {
    if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
}

void StandInD3D11Buffer::GetDesc(D3D11_BUFFER_DESC* desc) {
    if (desc) *desc = desc_;
}

void* StandInD3D11Buffer::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11Resource ||
        riid == IID_ID3D11Buffer)
        return static_cast<ID3D11Buffer*>(this);
    return nullptr;
}

}  // namespace standin
