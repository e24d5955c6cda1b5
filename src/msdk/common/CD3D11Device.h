// A Direct3D 11 device on a chosen DXGI adapter, with multithread protection of its
// immediate context.
#pragma once

#include "msdk/common/CHWDevice.h"
#include "platform/ComPtr.h"
#include "platform/D3D11.h"

class CD3D11Device : public CHWDevice {
public:
    CD3D11Device() = default;
    ~CD3D11Device() override;

    mfxStatus Init(HWND hWindow, mfxU16 nViews, mfxU32 nAdapterNum) override;
    mfxStatus Reset() override;
    mfxStatus GetHandle(HWDevHandleType type, mfxHDL* pHdl) override;
    mfxStatus SetHandle(HWDevHandleType type, mfxHDL hdl) override;
    mfxStatus RenderFrame(mfxFrameSurface1* pSurface, mfxFrameAllocator* pmfxAlloc) override;
    void ReservedHookA() override {}
    void ReservedHookB() override {}
    void Close() override;

    // Swap-chain descriptions for presenting into a window.
    virtual mfxStatus FillSCD(HWND hWindow, DXGI_SWAP_CHAIN_DESC& scd);
    virtual mfxStatus FillSCD1(DXGI_SWAP_CHAIN_DESC1& scd);

protected:
    ComPtr<ID3D11Device> m_pDevice11;
    ComPtr<ID3D11DeviceContext> m_pContext11;
    ComPtr<IDXGIDevice> m_pDXGIDev;
    ComPtr<IDXGIAdapter1> m_pDXGIAdapter;
    ComPtr<IDXGIFactory2> m_pDXGIFactory;
    // Presentation objects; nothing in the library fills them.
    ComPtr<IUnknown> m_pSwapChain;
    ComPtr<IUnknown> m_pDXGIOutput;
    ComPtr<IUnknown> m_pVideoDevice;
    ComPtr<IUnknown> m_pVideoContext;
    ComPtr<IUnknown> m_pVideoProcessor;
    ComPtr<IUnknown> m_pVideoProcessorEnum;
    mfxU16 m_numViews = 0;
    bool m_b10BitBackBuffer = false;
    HWND m_hWindow = nullptr;
};
