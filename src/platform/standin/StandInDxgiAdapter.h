// A display adapter of the stand-in, known by its index.
#pragma once

#include "platform/Dxgi.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

// The index is all the state there is, and it is fixed at construction. It is not checked here:
// StandInDxgiFactory compares it with the adapter count before it calls Create.
class StandInDxgiAdapter final : public StandInUnknown<StandInDxgiAdapter, IDXGIAdapter1> {
public:
    static StandInDxgiAdapter* Create(UINT index) { return new StandInDxgiAdapter(index); }

    HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override;
    void* Find(REFIID riid);
    UINT Index() const { return index_; }

private:
    explicit StandInDxgiAdapter(UINT index) : index_(index) {}
    ~StandInDxgiAdapter() = default;
    friend class StandInUnknown<StandInDxgiAdapter, IDXGIAdapter1>;

    UINT index_;
};

}  // namespace standin
