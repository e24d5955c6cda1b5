// A Direct3D 9Ex device with its DXVA2 device manager, and the presentation of
// Direct3D 9 frame-allocator surfaces into a window (mono or stereo).
#pragma once

#include "msdk/common/CHWDevice.h"
#include "msdk/common/IStereoControl.h"
#include "platform/ComPtr.h"
#include "platform/D3D9.h"
#include "platform/Dxva2.h"

class CD3D9Device : public CHWDevice {
public:
    CD3D9Device();
    ~CD3D9Device() override;

    mfxStatus Init(HWND hWindow, mfxU16 nViews, mfxU32 nAdapterNum) override;
    mfxStatus Reset() override;
    mfxStatus GetHandle(HWDevHandleType type, mfxHDL* pHdl) override;
    mfxStatus SetHandle(HWDevHandleType type, mfxHDL hdl) override;
    // Presents a surface of the Direct3D 9 frame allocator.
    mfxStatus RenderFrame(mfxFrameSurface1* pSurface, mfxFrameAllocator* pmfxAlloc) override;
    void ReservedHookA() override {}
    void ReservedHookB() override {}
    void Close() override;

    virtual mfxStatus FillD3DPP(HWND hWindow, mfxU16 nViews, D3DPRESENT_PARAMETERS& D3DPP);

    // Prepares the video processors for presentation (the stereo one with two views).
    mfxStatus CreateVideoProcessor();

protected:
    bool IsStereoSupported();
    // The client size of `window` bounded by the screen, or the screen size when
    // there is no window to ask.
    static void BackBufferSize(HWND window, UINT* width, UINT* height);

    ComPtr<IDirect3D9Ex> m_pDirect3D;
    ComPtr<IDirect3DDevice9Ex> m_pD3DD9;
    ComPtr<IDirect3DDeviceManager9> m_pDeviceManager9;
    D3DPRESENT_PARAMETERS m_PresentParams;
    UINT m_uResetToken;
    mfxU16 m_numViews;
    IStereoControl* m_pStereoControl;
    D3DSURFACE_DESC m_BackBufferDesc;
    ComPtr<IDirectXVideoProcessorService> m_pVideoProcService;
    ComPtr<IDirectXVideoProcessor> m_pProcessorStereo;
    ComPtr<IDirectXVideoProcessor> m_pProcessorMono;
    DXVA2_VideoDesc m_VideoDesc;
    DXVA2_VideoProcessBltParams m_BltParams;
    DXVA2_VideoSample m_Sample;
    bool m_b10BitBackBuffer;
};
