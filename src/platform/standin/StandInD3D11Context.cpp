#include "platform/standin/StandInD3D11Context.h"

#include <cstring>

#include "platform/D3DStandIn.h"
#include "platform/standin/StandInD3D11Buffer.h"
#include "platform/standin/StandInD3D11Texture2D.h"

namespace standin {

// Holds the context's lock while multithread protection is on.
class StandInD3D11Context::Guard {
public:
    // Remembers whether it locked instead of reading protected_ again at the end: protection may
    // be switched while a call runs, and the destructor must unlock exactly when this constructor
    // locked.
    explicit Guard(StandInD3D11Context& context) : context_(context), locked_(context.protected_) {
        if (locked_) context_.mutex_.lock();
    }
    ~Guard() {
        if (locked_) context_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    StandInD3D11Context& context_;
    bool locked_;
};

// Keeps a plain pointer and takes no reference: the context is a member of the device, and a
// counted pointer back to it would keep the device alive forever.
StandInD3D11Context::StandInD3D11Context(ID3D11Device* device) : device_(device) { D3DStandIn::ObjectCreated(); }

StandInD3D11Context::~StandInD3D11Context() { D3DStandIn::ObjectDestroyed(); }

HRESULT StandInD3D11Context::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Both interface bases derive from IUnknown, so the cast names one of them; IID_IUnknown then
    // yields the same pointer on each query.
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext)
        *object = static_cast<ID3D11DeviceContext*>(this);
    else if (riid == IID_ID3D10Multithread && D3DStandIn::MultithreadSupported())
        *object = static_cast<ID3D10Multithread*>(this);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG StandInD3D11Context::AddRef() { return device_->AddRef(); }
ULONG StandInD3D11Context::Release() { return device_->Release(); }

void StandInD3D11Context::GetDevice(ID3D11Device** device) {
    if (device == nullptr) return;
    device_->AddRef();
    *device = device_;
}

HRESULT StandInD3D11Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                 D3D11_MAPPED_SUBRESOURCE* mapped) {
    Guard guard(*this);
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::Map);
    if (FAILED(hr)) return hr;
    if (resource == nullptr || mapped == nullptr) return E_INVALIDARG;
    // TakeStillDrawing is asked only when the caller passed the do-not-wait flag; a Map without it
    // never gets the still-drawing result.
    if ((mapFlags & D3D11_MAP_FLAG_DO_NOT_WAIT) != 0 && D3DStandIn::TakeStillDrawing())
        return DXGI_ERROR_WAS_STILL_DRAWING;

    const UINT readNeeded = (mapType == D3D11_MAP_READ || mapType == D3D11_MAP_READ_WRITE) ? D3D11_CPU_ACCESS_READ : 0;
    const UINT writeNeeded =
        (mapType == D3D11_MAP_WRITE || mapType == D3D11_MAP_READ_WRITE) ? D3D11_CPU_ACCESS_WRITE : 0;

    if (auto* texture = dynamic_cast<StandInD3D11Texture2D*>(resource)) {
        const D3D11_TEXTURE2D_DESC& desc = texture->Desc();
        // Staging textures map, and default ones made with CPU access.
        const bool mappable = desc.Usage == D3D11_USAGE_STAGING ||
                              (desc.Usage == D3D11_USAGE_DEFAULT && desc.CPUAccessFlags != 0);
        // The range test must stand before mapped[subresource], which is indexed unchecked. The
        // access test wants all needed bits: D3D11_MAP_READ_WRITE on a texture with only
        // D3D11_CPU_ACCESS_READ leaves one bit of two after masking and is refused.
        if (!mappable || subresource >= texture->SubresourceCount() ||
            (desc.CPUAccessFlags & (readNeeded | writeNeeded)) != (readNeeded | writeNeeded) ||
            texture->mapped[subresource])
            return E_INVALIDARG;
        texture->mapped[subresource] = true;
        // The pointer leads into the texture's own storage, so writes through it take effect at
        // once and Unmap has nothing to copy back.
        mapped->pData = texture->Subresource(subresource);
        mapped->RowPitch = texture->RowPitch();
        mapped->DepthPitch = texture->SubresourceBytes();
        return S_OK;
    }
    if (auto* buffer = dynamic_cast<StandInD3D11Buffer*>(resource)) {
        const D3D11_BUFFER_DESC& desc = buffer->Desc();
        if (desc.Usage != D3D11_USAGE_STAGING || subresource != 0 ||
            (desc.CPUAccessFlags & (readNeeded | writeNeeded)) != (readNeeded | writeNeeded) || buffer->mapped)
            return E_INVALIDARG;
        buffer->mapped = true;
        mapped->pData = buffer->Data();
        // A buffer has no rows: both pitches give its whole size.
        mapped->RowPitch = buffer->Bytes();
        mapped->DepthPitch = buffer->Bytes();
        return S_OK;
    }
    return E_INVALIDARG;
}

void StandInD3D11Context::Unmap(ID3D11Resource* resource, UINT subresource) {
    Guard guard(*this);
    // A null or foreign resource fails both casts and is ignored, as is an index out of range.
    if (auto* texture = dynamic_cast<StandInD3D11Texture2D*>(resource)) {
        if (subresource < texture->SubresourceCount()) texture->mapped[subresource] = false;
    } else if (auto* buffer = dynamic_cast<StandInD3D11Buffer*>(resource)) {
        if (subresource == 0) buffer->mapped = false;
    }
}

void StandInD3D11Context::CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x,
                                                UINT y, UINT z, ID3D11Resource* source, UINT sourceSubresource,
                                                const D3D11_BOX* sourceBox) {
    Guard guard(*this);
    D3DStandIn::Enter(D3DStandIn::Call::CopySubresourceRegion);
    if (x != 0 || y != 0 || z != 0 || sourceBox != nullptr) return;
    auto* to = dynamic_cast<StandInD3D11Texture2D*>(destination);
    auto* from = dynamic_cast<StandInD3D11Texture2D*>(source);
    if (to != nullptr && from != nullptr) {
        if (to->Desc().Format != from->Desc().Format || destinationSubresource >= to->SubresourceCount() ||
            sourceSubresource >= from->SubresourceCount())
            return;
        // Formats match here but sizes and pitches may differ, so each side passes its own layout
        // and only the common part is copied.
        CopyPlanes(to->Layout(), to->Subresource(destinationSubresource), from->Layout(),
                   from->Subresource(sourceSubresource));
        return;
    }
    auto* toBuffer = dynamic_cast<StandInD3D11Buffer*>(destination);
    auto* fromBuffer = dynamic_cast<StandInD3D11Buffer*>(source);
    // Copies the smaller of the two sizes: from 100 bytes into 64, the first 64 are written.
    if (toBuffer != nullptr && fromBuffer != nullptr && destinationSubresource == 0 && sourceSubresource == 0)
        std::memcpy(toBuffer->Data(), fromBuffer->Data(),
                    toBuffer->Bytes() < fromBuffer->Bytes() ? toBuffer->Bytes() : fromBuffer->Bytes());
}

// Locks whether or not protection is on. The mutex is recursive, so a thread between Enter and
// Leave can still call Map or Unmap, whose Guard locks again.
void StandInD3D11Context::Enter() { mutex_.lock(); }
void StandInD3D11Context::Leave() { mutex_.unlock(); }

// Returns the previous setting; exchange reads and replaces it in one atomic step.
BOOL StandInD3D11Context::SetMultithreadProtected(BOOL protect) {
    return protected_.exchange(protect != FALSE) ? TRUE : FALSE;
}

BOOL StandInD3D11Context::GetMultithreadProtected() { return protected_ ? TRUE : FALSE; }

}  // namespace standin
