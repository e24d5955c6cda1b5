// The immediate context of a stand-in device. It lives as long as its device and
// shares the device's reference count. With multithread protection on, every call
// holds the context's lock.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/D3D11.h"

namespace standin {

class StandInD3D11Context final : public ID3D11DeviceContext, public ID3D10Multithread {
public:
    explicit StandInD3D11Context(ID3D11Device* device);
    ~StandInD3D11Context();

    StandInD3D11Context(const StandInD3D11Context&) = delete;
    StandInD3D11Context& operator=(const StandInD3D11Context&) = delete;

    // IUnknown, counted on the device.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void GetDevice(ID3D11Device** device) override;
    // Staging resources map; others give E_INVALIDARG. A sub-resource maps once at a time.
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;
    // Copies a whole sub-resource of the same format (a box is not supported).
    void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                               ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* sourceBox) override;

    void Enter() override;
    void Leave() override;
    BOOL SetMultithreadProtected(BOOL protect) override;
    BOOL GetMultithreadProtected() override;

private:
    class Guard;

    ID3D11Device* device_;
    std::recursive_mutex mutex_;
    std::atomic<bool> protected_{false};
};

}  // namespace standin
