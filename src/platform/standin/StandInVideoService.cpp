/*
 * Creates surfaces and video processors for a caller. Both create calls log the request, then pass
 * D3DStandIn::Enter, then check their arguments, so a request that is refused can still be found
 * in the log.
 */
#include "platform/standin/StandInVideoService.h"

#include "platform/standin/StandInD3D9Surface.h"
#include "platform/standin/StandInVideoProcessor.h"

namespace standin {

HRESULT StandInVideoService::CreateSurface(UINT width, UINT height, UINT backBuffers, D3DFORMAT format, D3DPOOL pool,
                                           DWORD usage, DWORD dxvaType, IDirect3DSurface9** surfaces,
                                           HANDLE* sharedHandle) {
    D3DStandIn::LogSurface({width, height, backBuffers, format, pool, usage, dxvaType, sharedHandle != nullptr});
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateSurface);
    if (FAILED(hr)) return hr;
    if (surfaces == nullptr || dxvaType > DXVA2_VideoSoftwareRenderTarget) return E_INVALIDARG;
    if (sharedHandle) *sharedHandle = nullptr;  // nothing is shared between processes here

    // backBuffers counts the surfaces beyond the first, so `surfaces` needs backBuffers + 1
    // entries: 0 creates one surface, 3 creates four.
    for (UINT i = 0; i <= backBuffers; ++i) {
        hr = StandInD3D9Surface::Create(width, height, format, pool, usage, &surfaces[i]);
        if (FAILED(hr)) {
            // All or nothing: a failure at i = 2 releases surfaces 0 and 1 and nulls their
            // entries, so the caller has nothing to clean up.
            for (UINT k = 0; k < i; ++k) {
                surfaces[k]->Release();
                surfaces[k] = nullptr;
            }
            return hr;
        }
    }
    return S_OK;
}

HRESULT StandInVideoService::CreateVideoProcessor(REFGUID deviceGuid, const DXVA2_VideoDesc* videoDesc,
                                                  D3DFORMAT renderTargetFormat, UINT maxSubStreams,
                                                  IDirectXVideoProcessor** processor) {
    // The log entry holds the description by value, so a call without one is not logged.
    if (videoDesc != nullptr)
        D3DStandIn::LogVideoProcessor({deviceGuid, *videoDesc, renderTargetFormat, maxSubStreams});
    if (processor) *processor = nullptr;
    HRESULT hr = D3DStandIn::Enter(D3DStandIn::Call::CreateVideoProcessor);
    if (FAILED(hr)) return hr;
    if (videoDesc == nullptr || processor == nullptr) return E_INVALIDARG;
    if (deviceGuid != DXVA2_VideoProcProgressiveDevice) return E_INVALIDARG;
    *processor = StandInVideoProcessor::Create(deviceGuid, *videoDesc, renderTargetFormat, maxSubStreams);
    return S_OK;
}

void* StandInVideoService::Find(REFIID riid) {
    // Both service interfaces derive from IDirectXVideoAccelerationService, so a direct cast to
    // that base would be ambiguous. The decoder side stands for the shared bases, which also keeps
    // the IUnknown pointer the same.
    if (riid == IID_IUnknown || riid == IID_IDirectXVideoAccelerationService || riid == IID_IDirectXVideoDecoderService)
        return static_cast<IDirectXVideoDecoderService*>(this);
    if (riid == IID_IDirectXVideoProcessorService) return static_cast<IDirectXVideoProcessorService*>(this);
    return nullptr;
}

}  // namespace standin
