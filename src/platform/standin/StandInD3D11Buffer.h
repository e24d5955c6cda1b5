// A buffer of the stand-in: one sub-resource of ByteWidth bytes in CPU memory.
#pragma once

#include <vector>

#include "platform/ComPtr.h"
#include "platform/D3D11.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

// Keeps a reference to its device, so the device lives at least as long as the buffer.
class StandInD3D11Buffer final : public StandInUnknown<StandInD3D11Buffer, ID3D11Buffer> {
public:
    static HRESULT Create(ID3D11Device* device, const D3D11_BUFFER_DESC& desc, ID3D11Buffer** buffer);

    void GetDevice(ID3D11Device** device) override;
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override;
    void GetDesc(D3D11_BUFFER_DESC* desc) override;
    void* Find(REFIID riid);

    const D3D11_BUFFER_DESC& Desc() const { return desc_; }
    unsigned char* Data() { return data_.data(); }
    UINT Bytes() const { return desc_.ByteWidth; }
    // Set by the context's Map and cleared by its Unmap; a second Map while it is true gives
    // E_INVALIDARG.
    bool mapped = false;

private:
    StandInD3D11Buffer(ID3D11Device* device, const D3D11_BUFFER_DESC& desc);
    // Private, with the base class as friend, so that outside code cannot delete a buffer directly
    // or put one on the stack.
    ~StandInD3D11Buffer() = default;
    friend class StandInUnknown<StandInD3D11Buffer, ID3D11Buffer>;

    ComPtr<ID3D11Device> device_;
    D3D11_BUFFER_DESC desc_;
    // Sized once at construction, so a pointer handed out by Map does not move.
    std::vector<unsigned char> data_;
};

}  // namespace standin
