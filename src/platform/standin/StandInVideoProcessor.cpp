/*
 * Hands back the values the processor was created with; it does no processing of pictures.
 */
#include "platform/standin/StandInVideoProcessor.h"

namespace standin {

HRESULT StandInVideoProcessor::GetCreationParameters(GUID* deviceGuid, DXVA2_VideoDesc* videoDesc,
                                                     D3DFORMAT* renderTargetFormat, UINT* maxSubStreams) {
    // Each out pointer is optional: a null one is skipped and the others are still filled.
    if (deviceGuid) *deviceGuid = device_;
    if (videoDesc) *videoDesc = desc_;
    if (renderTargetFormat) *renderTargetFormat = format_;
    if (maxSubStreams) *maxSubStreams = subStreams_;
    return S_OK;
}

void* StandInVideoProcessor::Find(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDirectXVideoProcessor) return static_cast<IDirectXVideoProcessor*>(this);
    return nullptr;
}

}  // namespace standin
