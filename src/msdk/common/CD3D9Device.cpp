/*
 * Owns a Direct3D 9Ex device together with the DXVA2 device manager through which other components
 * share it. Init builds the present parameters, the device and then the manager, and keeps the
 * manager's token because Reset must present it again. GetHandle gives out the manager, SetHandle
 * takes in a window or a stereo control, and RenderFrame copies a surface to the back buffer.
 * CreateVideoProcessor is a separate step that needs the device from Init, and in two-view mode
 * also the stereo control from SetHandle.
 */
#include "msdk/common/CD3D9Device.h"

#include <algorithm>

#include "msdk/common/D3DFrameAllocator.h"
#include "msdk/common/MsdkStatus.h"
#include "platform/WinUser.h"

namespace {

// Progressive frames, MPEG-2 chroma siting, 16-235, BT.709 matrix, dim lighting,
// BT.709 primaries, BT.709 transfer function.
DXVA2_ExtendedFormat DefaultSampleFormat() {
    DXVA2_ExtendedFormat format{};
    format.SampleFormat = 2;
    format.VideoChromaSubsampling = 5;
    format.NominalRange = 1;
    format.VideoTransferMatrix = 1;
    format.VideoLighting = 1;
    format.VideoPrimaries = 2;
    format.VideoTransferFunction = 5;
    return format;
}

// The device is shared through the manager, so its calls must be serialised by MULTITHREADED.
// FPU_PRESERVE stops Direct3D from switching the calling thread's floating-point unit to single
// precision.
constexpr DWORD kBehaviorFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;

}  // namespace

CD3D9Device::CD3D9Device()
    : m_PresentParams{},
      m_uResetToken(0),
      m_numViews(0),
      m_pStereoControl(nullptr),
      m_BackBufferDesc{},
      m_VideoDesc{},
      m_BltParams{},
      m_Sample{},
      m_b10BitBackBuffer(false) {
    const DXVA2_ExtendedFormat format = DefaultSampleFormat();
    m_VideoDesc.SampleFormat = format;
    m_VideoDesc.InputSampleFreq = {60, 1};
    m_VideoDesc.OutputFrameFreq = {60, 1};
    m_BltParams.DestFormat = format;
    // The members are Cr, Cb, Y and alpha in 16 bits: neutral chroma and luma 0x1000, which is 16
    // on the 8-bit scale, give opaque video black.
    m_BltParams.BackgroundColor = {0x8000, 0x8000, 0x1000, 0xFFFF};
    m_BltParams.Alpha = {0, 1};
    m_Sample.SampleFormat = format;
    m_Sample.Start = 0;
    m_Sample.End = 1;
    m_Sample.PlanarAlpha = {0, 1};  // 1.0
}

CD3D9Device::~CD3D9Device() { Close(); }

// Takes the window's client area, capped at the primary screen: a 2560x1400 client area on a
// 1920x1080 screen gives 1920x1080. Without a window, or when its rectangle can't be read, the
// whole screen size is used. The lower bound of 0 keeps a negative number from turning into a huge
// UINT.
void CD3D9Device::BackBufferSize(HWND window, UINT* width, UINT* height) {
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT client{};
    if (window != nullptr && GetClientRect(window, &client)) {
        *width = static_cast<UINT>(std::max(0, std::min<int>(client.right - client.left, screenWidth)));
        *height = static_cast<UINT>(std::max(0, std::min<int>(client.bottom - client.top, screenHeight)));
    } else {
        *width = static_cast<UINT>(std::max(0, screenWidth));
        *height = static_cast<UINT>(std::max(0, screenHeight));
    }
}

bool CD3D9Device::IsStereoSupported() {
    // Asked before Init has created the Direct3D object, the answer is no.
    if (!m_pDirect3D) return false;
    D3DCAPS9 caps{};
    if (FAILED(m_pDirect3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps)) || (caps.Caps & D3DCAPS_OVERLAY) == 0)
        return false;
    ComPtr<IDirect3D9ExOverlayExtension> overlay;
    if (FAILED(m_pDirect3D->QueryInterface(IID_IDirect3D9ExOverlayExtension, overlay.AsOut())) || !overlay)
        return false;
    D3DOVERLAYCAPS overlayCaps{};
    // The query reads size and format from m_PresentParams, so those must be filled in before this
    // method is called.
    return SUCCEEDED(overlay->CheckDeviceOverlayType(0, D3DDEVTYPE_HAL, m_PresentParams.BackBufferWidth,
                                                     m_PresentParams.BackBufferHeight,
                                                     m_PresentParams.BackBufferFormat, nullptr,
                                                     D3DDISPLAYROTATION_IDENTITY, &overlayCaps));
}

mfxStatus CD3D9Device::FillD3DPP(HWND hWindow, mfxU16 nViews, D3DPRESENT_PARAMETERS& D3DPP) {
    D3DPP.hDeviceWindow = hWindow;
    D3DPP.Flags = D3DPRESENTFLAG_VIDEO;
    D3DPP.FullScreen_RefreshRateInHz = 0;
    // Present does not wait for the vertical retrace.
    D3DPP.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    D3DPP.Windowed = TRUE;
    D3DPP.BackBufferCount = 1;
    D3DPP.BackBufferFormat = m_b10BitBackBuffer ? D3DFMT_A2R10G10B10 : D3DFMT_X8R8G8B8;
    BackBufferSize(hWindow, &D3DPP.BackBufferWidth, &D3DPP.BackBufferHeight);
    D3DPP.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;

    // Comes after the size and format are set because Init passes m_PresentParams itself as D3DPP,
    // and the overlay query reads them from there. The answer matters only for two views; a single
    // view goes on without overlay support.
    bool stereo = IsStereoSupported();
    if (nViews == 2 && !stereo) return MFX_ERR_UNSUPPORTED;
    D3DPP.SwapEffect = nViews == 2 ? D3DSWAPEFFECT_OVERLAY : D3DSWAPEFFECT_DISCARD;
    return MFX_ERR_NONE;
}

mfxStatus CD3D9Device::Init(HWND hWindow, mfxU16 nViews, mfxU32 nAdapterNum) {
    if (nViews > 2) return MFX_ERR_UNSUPPORTED;
    m_numViews = nViews;

    // The Ex interface is needed for CreateDeviceEx here and for ResetEx on the resulting device.
    if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &m_pDirect3D)) || !m_pDirect3D) return MFX_ERR_DEVICE_FAILED;

    m_PresentParams = D3DPRESENT_PARAMETERS{};
    mfxStatus sts = FillD3DPP(hWindow, nViews, m_PresentParams);
    MSDK_RETURN_ON_FAILURE("CD3D9Device::Init", sts, "FillD3DPP");

    if (FAILED(m_pDirect3D->CreateDeviceEx(nAdapterNum, D3DDEVTYPE_HAL, hWindow, kBehaviorFlags, &m_PresentParams,
                                           nullptr, &m_pD3DD9)))
        return MFX_ERR_NULL_PTR;

    // With a window, the back buffer is reset and cleared to opaque black, so that it does not
    // start with undefined content. Without one, both steps are skipped.
    if (hWindow != nullptr) {
        if (FAILED(m_pD3DD9->ResetEx(&m_PresentParams, nullptr))) return MFX_ERR_UNDEFINED_BEHAVIOR;
        if (FAILED(m_pD3DD9->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0)))
            return MFX_ERR_UNDEFINED_BEHAVIOR;
    }

    UINT resetToken = 0;
    if (FAILED(DXVA2CreateDirect3DDeviceManager9(&resetToken, &m_pDeviceManager9))) return MFX_ERR_NULL_PTR;
    // The manager accepts a device only with the token it issued at creation. The member is set
    // after this succeeds, so it holds the token of a manager that has taken the device.
    if (FAILED(m_pDeviceManager9->ResetDevice(m_pD3DD9, resetToken))) return MFX_ERR_UNDEFINED_BEHAVIOR;
    m_uResetToken = resetToken;
    return MFX_ERR_NONE;
}

mfxStatus CD3D9Device::Reset() {
    MSDK_RETURN_ON_NULL("CD3D9Device::Reset", m_pD3DD9.p, "m_pD3DD9", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL("CD3D9Device::Reset", m_pDeviceManager9.p, "m_pDeviceManager9", MFX_ERR_NOT_INITIALIZED);

    // The size is worked out again because the window may have been resized, or replaced through
    // SetHandle, since the last reset.
    if (m_PresentParams.Windowed)
        BackBufferSize(m_PresentParams.hDeviceWindow, &m_PresentParams.BackBufferWidth,
                       &m_PresentParams.BackBufferHeight);
    else
        BackBufferSize(nullptr, &m_PresentParams.BackBufferWidth, &m_PresentParams.BackBufferHeight);

    // ResetEx may write to the structure it is given, so it gets a copy and the stored settings
    // stay as they were.
    D3DPRESENT_PARAMETERS params = m_PresentParams;
    if (FAILED(m_pD3DD9->ResetEx(&params, nullptr))) return MFX_ERR_UNDEFINED_BEHAVIOR;
    // Tells the manager about the reset device. Handles opened on the manager earlier become
    // invalid, and their users must open new ones.
    if (FAILED(m_pDeviceManager9->ResetDevice(m_pD3DD9, m_uResetToken))) return MFX_ERR_UNDEFINED_BEHAVIOR;
    return MFX_ERR_NONE;
}

mfxStatus CD3D9Device::GetHandle(HWDevHandleType type, mfxHDL* pHdl) {
    // No reference is added, so the manager pointer is good only while this object keeps it.
    if (type == MFX_HANDLE_D3D9_DEVICE_MANAGER && pHdl != nullptr) {
        *pHdl = m_pDeviceManager9.p;
        return MFX_ERR_NONE;
    }
    // Succeeds with a null handle when no stereo control has been set.
    if (type == HWDEV_HANDLE_STEREO_CONTROL && pHdl != nullptr) {
        *pHdl = m_pStereoControl;
        return MFX_ERR_NONE;
    }
    return MFX_ERR_UNSUPPORTED;
}

mfxStatus CD3D9Device::SetHandle(HWDevHandleType type, mfxHDL hdl) {
    if (type == HWDEV_HANDLE_STEREO_CONTROL && hdl != nullptr) {
        m_pStereoControl = static_cast<IStereoControl*>(hdl);
        return MFX_ERR_NONE;
    }
    if (type == HWDEV_HANDLE_WINDOW && hdl != nullptr) {
        // Only stored here; the back buffer follows the new window at the next Reset.
        m_PresentParams.hDeviceWindow = static_cast<HWND>(hdl);
        return MFX_ERR_NONE;
    }
    return MFX_ERR_UNSUPPORTED;
}

mfxStatus CD3D9Device::RenderFrame(mfxFrameSurface1* pSurface, mfxFrameAllocator* pmfxAlloc) {
    // A view count of 0, the value before Init, is refused as well.
    if (!(m_numViews == 1 || (m_numViews == 2 && m_pStereoControl != nullptr))) return MFX_ERR_UNDEFINED_BEHAVIOR;
    MSDK_RETURN_ON_NULL("CD3D9Device::RenderFrame", pSurface, "pSurface", MFX_ERR_NULL_PTR);
    MSDK_RETURN_ON_NULL("CD3D9Device::RenderFrame", m_pDeviceManager9.p, "m_pDeviceManager9",
                        MFX_ERR_NOT_INITIALIZED);
    MSDK_RETURN_ON_NULL("CD3D9Device::RenderFrame", pmfxAlloc, "pmfxAlloc", MFX_ERR_NULL_PTR);

    if (m_numViews == 2 && pSurface->Info.FrameId.ViewId != 0) return MFX_ERR_NONE;

    HRESULT hr = m_pD3DD9->TestCooperativeLevel();
    if (hr == D3DERR_DEVICELOST) return MFX_ERR_DEVICE_LOST;
    if (FAILED(hr)) return MFX_ERR_UNKNOWN;

    // MemId must point to a D3D9FrameRecord; the cast can't check this, so surfaces from another
    // kind of allocator must not be passed in.
    auto* record = static_cast<D3D9FrameRecord*>(pSurface->Data.MemId);
    if (record == nullptr) return MFX_ERR_UNKNOWN;
    ComPtr<IDirect3DSurface9> backBuffer;
    hr = m_pD3DD9->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    // Null rectangles mean the whole of both surfaces, so a 1280x720 frame is stretched to fill a
    // 1920x1080 back buffer, without regard to aspect ratio.
    if (SUCCEEDED(hr)) hr = m_pD3DD9->StretchRect(record->pSurface, nullptr, backBuffer, nullptr, D3DTEXF_LINEAR);
    if (FAILED(hr)) return MFX_ERR_UNKNOWN;

    if (m_numViews == 1 || pSurface->Info.FrameId.ViewId == 1) {
        if (FAILED(m_pD3DD9->Present(nullptr, nullptr, nullptr, nullptr))) return MFX_ERR_DEVICE_FAILED;
    }
    return MFX_ERR_NONE;
}

mfxStatus CD3D9Device::CreateVideoProcessor() {
    if (!(m_numViews == 1 || (m_numViews == 2 && m_pStereoControl != nullptr))) return MFX_ERR_UNDEFINED_BEHAVIOR;
    // Old processors are dropped first, so a failure further down does not leave one from an
    // earlier call in use.
    m_pProcessorStereo = nullptr;
    m_pProcessorMono = nullptr;

    if (m_numViews == 2 && FAILED(m_pStereoControl->SetDeviceManager(m_pDeviceManager9)))
        return MFX_ERR_DEVICE_FAILED;

    m_BackBufferDesc = D3DSURFACE_DESC{};
    // Starting from an error makes a missing device fail at the checks below, before the video
    // service pointer is used.
    HRESULT hr = E_POINTER;
    if (m_pD3DD9) {
        ComPtr<IDirect3DSurface9> backBuffer;
        hr = m_pD3DD9->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        if (SUCCEEDED(hr)) hr = backBuffer->GetDesc(&m_BackBufferDesc);
        if (SUCCEEDED(hr))
            hr = DXVA2CreateVideoService(m_pD3DD9, IID_IDirectXVideoProcessorService, m_pVideoProcService.AsOut());
    }

    if (m_numViews == 2) {
        if (FAILED(hr)) return MFX_ERR_DEVICE_FAILED;
        // The stereo processor is created while the control is in 3D mode, then the control
        // returns to 2D for the mono processor.
        if (FAILED(m_pStereoControl->SwitchTo3D())) return MFX_ERR_DEVICE_FAILED;
        hr = m_pVideoProcService->CreateVideoProcessor(DXVA2_VideoProcProgressiveDevice, &m_VideoDesc,
                                                       m_PresentParams.BackBufferFormat, 1, &m_pProcessorStereo);
        if (FAILED(hr)) return MFX_ERR_DEVICE_FAILED;
        hr = m_pStereoControl->SwitchTo2D();
    }
    // Catches a failed back-buffer or service step in single-view mode and a failed SwitchTo2D in
    // two-view mode.
    if (FAILED(hr)) return MFX_ERR_DEVICE_FAILED;

    hr = m_pVideoProcService->CreateVideoProcessor(DXVA2_VideoProcProgressiveDevice, &m_VideoDesc,
                                                   m_PresentParams.BackBufferFormat, 1, &m_pProcessorMono);
    return FAILED(hr) ? MFX_ERR_DEVICE_FAILED : MFX_ERR_NONE;
}

// Lets go of dependent objects before the ones they were made from: processors, service, manager,
// device, then Direct3D itself. The stereo control is a plain pointer, so it is only forgotten,
// not released. The destructor may run this again after an explicit call, when it finds the
// pointers already null.
void CD3D9Device::Close() {
    m_pProcessorStereo = nullptr;
    m_pProcessorMono = nullptr;
    m_pVideoProcService = nullptr;
    m_pDeviceManager9 = nullptr;
    m_pD3DD9 = nullptr;
    m_pDirect3D = nullptr;
    m_pStereoControl = nullptr;
}
