/*
 * Creates a Direct3D 11 device on the DXGI adapter of a given index and hands it out through
 * GetHandle. Init goes from factory to adapter to device, each step needing the one before, and
 * ends by turning on multithread protection; a failed step returns at once and leaves earlier
 * objects in the members. Reset and RenderFrame just report success, and the two fill methods only
 * describe a swap chain.
 */
#include "msdk/common/CD3D11Device.h"

#include "msdk/common/MsdkStatus.h"

CD3D11Device::~CD3D11Device() { Close(); }

mfxStatus CD3D11Device::Init(HWND hWindow, mfxU16 nViews, mfxU32 nAdapterNum) {
    m_hWindow = hWindow;
    m_numViews = nViews;
    if (nViews > 2) return MFX_ERR_UNSUPPORTED;

    if (FAILED(CreateDXGIFactory(IID_IDXGIFactory2, m_pDXGIFactory.AsOut()))) return MFX_ERR_DEVICE_FAILED;
    // An index past the last adapter fails here, too.
    if (FAILED(m_pDXGIFactory->EnumAdapters1(nAdapterNum, &m_pDXGIAdapter))) return MFX_ERR_DEVICE_FAILED;

    static const D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                                       D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL obtained;
    // Direct3D requires the UNKNOWN driver type when an explicit adapter is passed; HARDWARE would
    // be rejected. The levels are tried in array order, highest first.
    if (FAILED(D3D11CreateDevice(m_pDXGIAdapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kFeatureLevels, 4,
                                 D3D11_SDK_VERSION, &m_pDevice11, &obtained, &m_pContext11)))
        return MFX_ERR_DEVICE_FAILED;

    m_pDevice11->QueryInterface(IID_IDXGIDevice, m_pDXGIDev.AsOut());
    MSDK_RETURN_ON_NULL("CD3D11Device::Init", m_pDXGIDev.p, "m_pDXGIDev.p", MFX_ERR_NULL_PTR);

    // The Media SDK runtime's threads and ours share the immediate context.
    ComPtr<ID3D10Multithread> multithread;
    m_pContext11->QueryInterface(IID_ID3D10Multithread, multithread.AsOut());
    if (!multithread) return MFX_ERR_DEVICE_FAILED;
    multithread->SetMultithreadProtected(TRUE);
    return MFX_ERR_NONE;
}

mfxStatus CD3D11Device::Reset() { return MFX_ERR_NONE; }

// Copies the raw pointer without adding a reference, so the receiver must not release it. Before
// Init the call succeeds with a null handle.
mfxStatus CD3D11Device::GetHandle(HWDevHandleType type, mfxHDL* pHdl) {
    if (type == MFX_HANDLE_D3D11_DEVICE && pHdl != nullptr) {
        *pHdl = m_pDevice11.p;
        return MFX_ERR_NONE;
    }
    return MFX_ERR_UNSUPPORTED;
}

mfxStatus CD3D11Device::SetHandle(HWDevHandleType type, mfxHDL hdl) {
    if (type == HWDEV_HANDLE_WINDOW && hdl != nullptr) {
        m_hWindow = static_cast<HWND>(hdl);
        return MFX_ERR_NONE;
    }
    return MFX_ERR_UNSUPPORTED;
}

mfxStatus CD3D11Device::RenderFrame(mfxFrameSurface1*, mfxFrameAllocator*) { return MFX_ERR_NONE; }

// The device and context pointers keep their values, so GetHandle still gives the device
// afterwards.
void CD3D11Device::Close() { m_hWindow = nullptr; }

// Sets only the fields named here; the caller initialises the others, such as the buffer size,
// beforehand.
mfxStatus CD3D11Device::FillSCD(HWND hWindow, DXGI_SWAP_CHAIN_DESC& scd) {
    scd.OutputWindow = hWindow;
    scd.Windowed = TRUE;
    scd.SampleDesc.Count = 1;
    scd.BufferDesc.Format = m_b10BitBackBuffer ? DXGI_FORMAT_R10G10B10A2_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
    scd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    scd.BufferCount = 1;
    return MFX_ERR_NONE;
}

mfxStatus CD3D11Device::FillSCD1(DXGI_SWAP_CHAIN_DESC1& scd) {
    // Zero width and height make DXGI take the size from the target window.
    scd.Width = 0;
    scd.Height = 0;
    scd.Format = m_b10BitBackBuffer ? DXGI_FORMAT_R10G10B10A2_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
    scd.Stereo = m_numViews == 2 ? TRUE : FALSE;
    scd.SampleDesc.Count = 1;
    scd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    scd.BufferCount = 2;
    scd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    scd.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    return MFX_ERR_NONE;
}
