// Controls and observations of the library's Direct3D stand-in (DXGI, Direct3D 11,
// Direct3D 9Ex, DXVA2 and the screen), which keeps every resource in CPU memory.
// Tests use it to shape the platform's behaviour and to see what was asked of it.
#pragma once

#include <vector>

#include "platform/D3D11.h"
#include "platform/D3D9.h"
#include "platform/Dxva2.h"

class D3DStandIn {
public:
    // Calls whose failure can be injected and whose number is counted.
    enum class Call {
        CreateDXGIFactory,
        EnumAdapters,
        D3D11CreateDevice,
        QueryDXGIDevice,
        CreateTexture2D,
        CreateBuffer,
        Map,
        Direct3DCreate9Ex,
        GetDeviceCaps,
        CheckDeviceOverlayType,
        CreateDeviceEx,
        ResetEx,
        Clear,
        TestCooperativeLevel,
        GetBackBuffer,
        StretchRect,
        Present,
        CreateDeviceManager,
        ResetDevice,
        OpenDeviceHandle,
        GetVideoService,
        CreateVideoService,
        CreateSurface,
        CreateVideoProcessor,
        GetSurfaceDesc,
        LockRect,
        CheckFeatureSupport,
        CopySubresourceRegion,  // counted; its failure cannot be injected
        Count
    };

    struct D3D11DeviceCreation {
        bool adapterGiven;
        D3D_DRIVER_TYPE driverType;
        UINT flags;
        std::vector<D3D_FEATURE_LEVEL> featureLevels;
        UINT sdkVersion;
    };
    struct DeviceExCreation {
        UINT adapter;
        D3DDEVTYPE type;
        HWND focusWindow;
        DWORD behaviorFlags;
        D3DPRESENT_PARAMETERS presentParams;
        bool fullscreenModeGiven;
    };
    struct SurfaceCreation {
        UINT width;
        UINT height;
        UINT backBuffers;
        D3DFORMAT format;
        D3DPOOL pool;
        DWORD usage;
        DWORD dxvaType;
        bool sharedHandleGiven;
    };
    struct VideoProcessorCreation {
        GUID device;
        DXVA2_VideoDesc videoDesc;
        D3DFORMAT renderTargetFormat;
        UINT maxSubStreams;
    };

    // Back to the defaults: no injected failures, natural pitches, multithreading,
    // mapped default textures and overlays supported, one adapter, a 1920x1080 screen
    // without windows, a cooperative device; call counts and logs emptied. Live objects
    // are kept.
    static void Reset();

    // The n-th call of `call` from now (1 = the next one) fails with `hr`.
    static void FailCall(Call call, int nth, HRESULT hr = E_FAIL);
    static int CallCount(Call call);

    // Row pitch of every texture and surface made from now on; 0 = natural pitch.
    static void SetForcedPitch(UINT pitch);
    // Whether Direct3D 11 devices map default textures made with CPU access flags
    // (D3D11_FEATURE_D3D11_OPTIONS2's MapOnDefaultTextures and UnifiedMemoryArchitecture);
    // on by default. Off, such textures cannot be made.
    static void SetMapOnDefaultTextures(bool supported);
    // The next `times` maps with D3D11_MAP_FLAG_DO_NOT_WAIT answer "still drawing".
    static void SetStillDrawing(int times);
    static void SetMultithreadSupported(bool supported);
    static void SetOverlaySupported(bool supported);
    static void SetAdapterCount(UINT count);
    static void SetScreenSize(int width, int height);
    static void SetWindowClientRect(HWND window, const RECT& rect);
    static void SetCooperativeLevel(HRESULT hr);

    // What was asked of the platform, in order (failed creations included).
    static std::vector<D3D11DeviceCreation> D3D11Devices();
    static std::vector<D3D11_TEXTURE2D_DESC> Textures();
    static std::vector<D3D11_BUFFER_DESC> Buffers();
    static std::vector<DeviceExCreation> DevicesEx();
    static std::vector<D3DPRESENT_PARAMETERS> Resets();
    static std::vector<SurfaceCreation> Surfaces();
    static std::vector<VideoProcessorCreation> VideoProcessors();

    // Stand-in objects alive and device handles open, over the whole process.
    static int LiveObjects();
    static int OpenHandles();

    // Used by the stand-in itself.
    static HRESULT Enter(Call call);
    static UINT ForcedPitch();
    static bool TakeStillDrawing();
    static bool MultithreadSupported();
    static bool MapOnDefaultTextures();
    static bool OverlaySupported();
    static UINT AdapterCount();
    static int ScreenWidth();
    static int ScreenHeight();
    static bool WindowClientRect(HWND window, RECT* rect);
    static HRESULT CooperativeLevel();
    static void LogD3D11Device(const D3D11DeviceCreation& creation);
    static void LogTexture(const D3D11_TEXTURE2D_DESC& desc);
    static void LogBuffer(const D3D11_BUFFER_DESC& desc);
    static void LogDeviceEx(const DeviceExCreation& creation);
    static void LogReset(const D3DPRESENT_PARAMETERS& params);
    static void LogSurface(const SurfaceCreation& creation);
    static void LogVideoProcessor(const VideoProcessorCreation& creation);
    static void ObjectCreated();
    static void ObjectDestroyed();
    static void HandleOpened();
    static void HandleClosed();

    D3DStandIn() = delete;
};
