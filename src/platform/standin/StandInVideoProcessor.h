// A DXVA2 video processor of the stand-in; it keeps its creation parameters.
#pragma once

#include "platform/Dxva2.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

// The members are set at construction and not changed afterwards, so GetCreationParameters can
// read them without a lock. Nothing is validated here: StandInVideoService checks the device GUID
// and the pointers before it calls Create.
class StandInVideoProcessor final : public StandInUnknown<StandInVideoProcessor, IDirectXVideoProcessor> {
public:
    static StandInVideoProcessor* Create(const GUID& device, const DXVA2_VideoDesc& desc, D3DFORMAT format,
                                         UINT subStreams) {
        return new StandInVideoProcessor(device, desc, format, subStreams);
    }

    HRESULT GetCreationParameters(GUID* deviceGuid, DXVA2_VideoDesc* videoDesc, D3DFORMAT* renderTargetFormat,
                                  UINT* maxSubStreams) override;
    void* Find(REFIID riid);

private:
    StandInVideoProcessor(const GUID& device, const DXVA2_VideoDesc& desc, D3DFORMAT format, UINT subStreams)
        : device_(device), desc_(desc), format_(format), subStreams_(subStreams) {}
    ~StandInVideoProcessor() = default;
    // Lets Release in the base reach the private destructor.
    friend class StandInUnknown<StandInVideoProcessor, IDirectXVideoProcessor>;

    GUID device_;
    // A copy, so the caller's description need not outlive the Create call.
    DXVA2_VideoDesc desc_;
    D3DFORMAT format_;
    UINT subStreams_;
};

}  // namespace standin
