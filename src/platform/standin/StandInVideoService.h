// The DXVA2 decoder and processor services of the stand-in, on one device.
#pragma once

#include "platform/ComPtr.h"
#include "platform/Dxva2.h"
#include "platform/standin/StandInUnknown.h"

namespace standin {

// One object serves both interfaces: they share a single CreateSurface override and one reference
// count. StandInDeviceManager9 makes a new service for each GetVideoService call that passes its
// checks.
class StandInVideoService final
    : public StandInUnknown<StandInVideoService, IDirectXVideoDecoderService, IDirectXVideoProcessorService> {
public:
    static StandInVideoService* Create(IDirect3DDevice9* device) { return new StandInVideoService(device); }

    HRESULT CreateSurface(UINT width, UINT height, UINT backBuffers, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                          DWORD dxvaType, IDirect3DSurface9** surfaces, HANDLE* sharedHandle) override;
    HRESULT CreateVideoProcessor(REFGUID deviceGuid, const DXVA2_VideoDesc* videoDesc, D3DFORMAT renderTargetFormat,
                                 UINT maxSubStreams, IDirectXVideoProcessor** processor) override;
    void* Find(REFIID riid);

private:
    explicit StandInVideoService(IDirect3DDevice9* device) : device_(device) {}
    ~StandInVideoService() = default;
    friend class StandInUnknown<StandInVideoService, IDirectXVideoDecoderService, IDirectXVideoProcessorService>;

    // Set once at construction. A later ResetDevice on the manager does not reach it, so a service
    // stays with the device that was current when it was made.
    ComPtr<IDirect3DDevice9> device_;
};

}  // namespace standin
