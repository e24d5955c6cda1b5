// The DXGI factory of the stand-in: enumerates D3DStandIn's adapters by index.
#pragma once

#include "platform/Dxgi.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

// Keeps no adapter list: the count is read from D3DStandIn at each enumeration, so a change of it
// applies to a factory that already exists.
class StandInDxgiFactory final : public StandInUnknown<StandInDxgiFactory, IDXGIFactory2> {
public:
    static StandInDxgiFactory* Create() { return new StandInDxgiFactory; }

    HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override;
    HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    // A caller that polls this is not told to make a new factory, even after the adapter count
    // changes.
    BOOL IsCurrent() override { return TRUE; }
    void* Find(REFIID riid);

private:
    StandInDxgiFactory() = default;
    ~StandInDxgiFactory() = default;
    friend class StandInUnknown<StandInDxgiFactory, IDXGIFactory2>;
};

}  // namespace standin
