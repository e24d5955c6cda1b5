/*
 * Checks a texture description, then allocates one zeroed block of CPU memory per array slice.
 * Create is the way in, as the constructor is private and expects a description that has passed
 * its tests. The context later reads the layout, writes the slices and keeps the map flags.
 */
#include "platform/standin/StandInD3D11Texture2D.h"

#include "platform/D3DStandIn.h"

namespace standin {

HRESULT StandInD3D11Texture2D::Create(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc,
                                      ID3D11Texture2D** texture) {
    PixelLayout layout;
    // With exactly one mip level, a sub-resource index is simply the array slice index.
    if (!DxgiLayout(desc.Format, &layout) || desc.Width == 0 || desc.Height == 0 || desc.ArraySize == 0 ||
        desc.MipLevels != 1 || desc.SampleDesc.Count != 1)
        return E_INVALIDARG;
    if (desc.Usage == D3D11_USAGE_STAGING && (desc.BindFlags != 0 || desc.CPUAccessFlags == 0))
        return E_INVALIDARG;
    // Default textures take CPU access only where the device maps them.
    if (desc.Usage == D3D11_USAGE_DEFAULT && desc.CPUAccessFlags != 0 && !D3DStandIn::MapOnDefaultTextures())
        return E_INVALIDARG;
    *texture = new StandInD3D11Texture2D(device, desc, layout);
    return S_OK;
}

StandInD3D11Texture2D::StandInD3D11Texture2D(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc,
                                             const PixelLayout& layout)
    : device_(device), desc_(desc), pitch_(ChoosePitch(layout, desc.Width)) {
    // Pitch comes first, since plane offsets depend on it. With no forced pitch, a SemiPlanar420
    // picture of 100 x 50 with one byte per sample gets pitch 128; chroma starts at 6400 and adds
    // 25 rows, 9600 bytes in all.
    planes_ = Planes(layout, desc.Width, desc.Height, pitch_);
    bytesPerSlice_ = TotalBytes(planes_);
    slices_.assign(desc.ArraySize, std::vector<unsigned char>(bytesPerSlice_, 0));
    // Must stay as long as slices_: the context checks an index against the slice count before
    // using it here.
    mapped.assign(desc.ArraySize, false);
}

void StandInD3D11Texture2D::GetDevice(ID3D11Device** device) {
    if (device == nullptr) return;
    *device = device_.p;
    if (*device) (*device)->AddRef();
}

void StandInD3D11Texture2D::GetType(D3D11_RESOURCE_DIMENSION* dimension) {
    if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
}

void StandInD3D11Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc) *desc = desc_;
}

void* StandInD3D11Texture2D::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11Resource ||
        riid == IID_ID3D11Texture2D)
        return static_cast<ID3D11Texture2D*>(this);
    return nullptr;
}

}  // namespace standin
