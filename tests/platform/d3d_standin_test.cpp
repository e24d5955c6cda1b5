// The Direct3D stand-in behaves as the allocators and devices expect of the platform.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ComPtr.h"
#include "platform/D3D11.h"
#include "platform/D3D9.h"
#include "platform/D3DStandIn.h"
#include "platform/Dxva2.h"
#include "platform/WinUser.h"

namespace {

class StandInTest : public ::testing::Test {
protected:
    // The counts are read after the reset, so they are the baseline for this test alone.
    void SetUp() override {
        D3DStandIn::Reset();
        liveAtStart_ = D3DStandIn::LiveObjects();
        handlesAtStart_ = D3DStandIn::OpenHandles();
    }
    void TearDown() override {
        // The counts must be compared before the reset below, which could otherwise hide what the
        // test left behind.
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "stand-in objects leaked";
        EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_);
        D3DStandIn::Reset();
    }

    // A device and its context on adapter 0.
    void MakeDevice(ComPtr<ID3D11Device>& device, ComPtr<ID3D11DeviceContext>& context) {
        // The results go out through parameters because the ASSERT macros need a function that
        // returns void.
        ComPtr<IDXGIFactory2> factory;
        ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory2, factory.AsOut()), S_OK);
        ComPtr<IDXGIAdapter1> adapter;
        ASSERT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        // Direct3D 11 requires the UNKNOWN driver type when an explicit adapter is passed.
        ASSERT_EQ(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                    &device, nullptr, &context),
                  S_OK);
    }

    // Staging textures may carry no bind flags and need a CPU access flag to be mapped. Other
    // usages get the decoder binding and no CPU access, so by default they cannot be mapped.
    static D3D11_TEXTURE2D_DESC TextureDesc(DXGI_FORMAT format, UINT width, UINT height, D3D11_USAGE usage) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = format;
        desc.SampleDesc = {1, 0};
        desc.Usage = usage;
        desc.BindFlags = usage == D3D11_USAGE_STAGING ? 0 : D3D11_BIND_DECODER;
        desc.CPUAccessFlags = usage == D3D11_USAGE_STAGING ? D3D11_CPU_ACCESS_READ : 0;
        return desc;
    }

    int liveAtStart_ = 0;
    int handlesAtStart_ = 0;
};

}  // namespace

TEST_F(StandInTest, AdaptersByIndex) {
    D3DStandIn::SetAdapterCount(2);
    ComPtr<IDXGIFactory2> factory;
    ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory2, factory.AsOut()), S_OK);
    ComPtr<IDXGIAdapter1> adapter;
    EXPECT_EQ(factory->EnumAdapters1(1, &adapter), S_OK);
    // With two adapters the valid indexes are 0 and 1. The pointer held adapter 1 until now, so
    // the null check below shows that nothing stale survives a failed call.
    EXPECT_EQ(factory->EnumAdapters1(2, &adapter), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(adapter.p, nullptr);

    ComPtr<IDXGIFactory2> other;
    // An interface the factory does not implement is refused, and the out pointer stays null.
    EXPECT_EQ(CreateDXGIFactory(IID_ID3D11Device, other.AsOut()), E_NOINTERFACE);
    EXPECT_EQ(other.p, nullptr);
}

TEST_F(StandInTest, StagingMapsDefaultDoesNotAndWritesPersist) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    MakeDevice(device, context);

    ComPtr<ID3D11Texture2D> video, staging, check;
    EXPECT_EQ(device->CreateTexture2D(nullptr, nullptr, &video), E_INVALIDARG);
    D3D11_TEXTURE2D_DESC videoDesc = TextureDesc(DXGI_FORMAT_NV12, 64, 32, D3D11_USAGE_DEFAULT);
    D3D11_TEXTURE2D_DESC stagingDesc = TextureDesc(DXGI_FORMAT_NV12, 64, 32, D3D11_USAGE_STAGING);
    ASSERT_EQ(device->CreateTexture2D(&videoDesc, nullptr, &video), S_OK);
    ASSERT_EQ(device->CreateTexture2D(&stagingDesc, nullptr, &staging), S_OK);
    ASSERT_EQ(device->CreateTexture2D(&stagingDesc, nullptr, &check), S_OK);

    D3D11_MAPPED_SUBRESOURCE mapped{};
    // The video texture has default usage and no CPU access flag, so it is refused although
    // nothing has mapped it.
    EXPECT_EQ(context->Map(video, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);

    // Write through a read map, copy into the video texture and back out.
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);  // already mapped
    // The refused second map was given the same struct, so this also relies on the pitch and
    // pointer of the first map still being there.
    EXPECT_EQ(mapped.RowPitch, 64u);
    auto* bytes = static_cast<unsigned char*>(mapped.pData);
    // NV12 at 64 x 32 has 32 luma rows and 16 rows of interleaved chroma, 48 in all or 3072 bytes.
    // The factor 7 is odd, so the pattern repeats only after 256 bytes, or four rows, and a
    // smaller shift would show.
    for (UINT i = 0; i < mapped.RowPitch * 48; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    context->Unmap(staging, 0);
    // The bytes can be seen only by way of a staging texture. Reading back into a second one,
    // rather than the source, proves that they really passed through the video texture.
    context->CopySubresourceRegion(video, 0, 0, 0, 0, staging, 0, nullptr);
    context->CopySubresourceRegion(check, 0, 0, 0, 0, video, 0, nullptr);
    ASSERT_EQ(context->Map(check, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    bytes = static_cast<unsigned char*>(mapped.pData);
    // ASSERT stops at the first wrong byte instead of reporting up to 3072 of them.
    for (UINT i = 0; i < mapped.RowPitch * 48; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;
    context->Unmap(check, 0);
}

TEST_F(StandInTest, DefaultTexturesWithCpuAccessMapWhereTheDeviceSaysSo) {
    const struct {
        const char* what;
        bool supported;
    } cases[] = {{"mapped default textures", true}, {"no mapped default textures", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The switch is set before the device is made, so each case queries a device created under
        // its own setting.
        D3DStandIn::SetMapOnDefaultTextures(c.supported);
        ComPtr<ID3D11Device> device;
        ComPtr<ID3D11DeviceContext> context;
        MakeDevice(device, context);

        // The device's answer, and its refusals of other features and sizes.
        D3D11_FEATURE_DATA_D3D11_OPTIONS2 options{};
        // Set to TRUE beforehand so that the FALSE expected below can only come from the call
        // filling in the struct.
        options.StandardSwizzle = TRUE;
        ASSERT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options, sizeof options), S_OK);
        EXPECT_EQ(options.MapOnDefaultTextures, c.supported ? TRUE : FALSE);
        EXPECT_EQ(options.UnifiedMemoryArchitecture, c.supported ? TRUE : FALSE);
        EXPECT_EQ(options.StandardSwizzle, FALSE);
        // The size must match the struct; one byte less is refused.
        EXPECT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options, sizeof options - 1),
                  E_INVALIDARG);
        EXPECT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, nullptr, sizeof options), E_INVALIDARG);
        EXPECT_EQ(device->CheckFeatureSupport(static_cast<D3D11_FEATURE>(5), &options, sizeof options), E_INVALIDARG);

        D3D11_TEXTURE2D_DESC desc = TextureDesc(DXGI_FORMAT_NV12, 64, 32, D3D11_USAGE_DEFAULT);
        // CPU access on a default texture is what depends on the device's answer: creation itself
        // fails where it is unsupported, so there is nothing to map in that case.
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
        ComPtr<ID3D11Texture2D> texture;
        if (!c.supported) {
            EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);
            continue;
        }
        ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        // Mapped in place: what is written under one map is there under the next one,
        // and reaches a copy of the texture.
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(context->Map(texture, 0, D3D11_MAP_READ_WRITE, 0, &mapped), S_OK);
        EXPECT_EQ(context->Map(texture, 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG);  // already mapped
        // Kept to show that the next map returns the same memory and not a fresh copy.
        void* const first = mapped.pData;
        std::memset(mapped.pData, 0x6B, mapped.RowPitch * 48);
        context->Unmap(texture, 0);
        ASSERT_EQ(context->Map(texture, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        EXPECT_EQ(mapped.pData, first);
        context->Unmap(texture, 0);
        D3D11_TEXTURE2D_DESC stagingDesc = TextureDesc(DXGI_FORMAT_NV12, 64, 32, D3D11_USAGE_STAGING);
        ComPtr<ID3D11Texture2D> check;
        ASSERT_EQ(device->CreateTexture2D(&stagingDesc, nullptr, &check), S_OK);
        context->CopySubresourceRegion(check, 0, 0, 0, 0, texture, 0, nullptr);
        // Only the supported case gets this far, so one copy is expected for the whole test.
        // Another supported case in the table would have to take this count into account.
        EXPECT_EQ(D3DStandIn::CallCount(D3DStandIn::Call::CopySubresourceRegion), 1);
        ASSERT_EQ(context->Map(check, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        // Row 40 lies in the chroma part, rows 32 to 47, so this byte shows that the copy carried
        // more than the luma plane.
        EXPECT_EQ(static_cast<unsigned char*>(mapped.pData)[64 * 40 + 5], 0x6B);
        context->Unmap(check, 0);

        // Only the access the texture was made with.
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        ComPtr<ID3D11Texture2D> writeOnly;
        ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &writeOnly), S_OK);
        // The texture allows writing only, so a read map fails and the write map after it must
        // still succeed, which shows that the refusal did not leave the texture mapped.
        EXPECT_EQ(context->Map(writeOnly, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
        ASSERT_EQ(context->Map(writeOnly, 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
        context->Unmap(writeOnly, 0);
    }
}

TEST_F(StandInTest, ForcedPitchAndPlaneSizes) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    MakeDevice(device, context);
    // The pitch is forced before the texture is created and mapped, and is wider than the 1920
    // bytes a row needs, as code that walks rows by pitch has to expect.
    D3DStandIn::SetForcedPitch(2048);
    D3D11_TEXTURE2D_DESC desc = TextureDesc(DXGI_FORMAT_NV12, 1920, 1088, D3D11_USAGE_STAGING);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(texture, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(mapped.RowPitch, 2048u);
    // The depth pitch covers both NV12 planes at the forced pitch: 2048 * 1088 luma bytes and half
    // as many again for chroma, 3342336 in all.
    EXPECT_EQ(mapped.DepthPitch, 2048u * 1088 * 3 / 2);
    context->Unmap(texture, 0);
}

TEST_F(StandInTest, StillDrawingOnlyWithoutWaiting) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    MakeDevice(device, context);
    D3D11_TEXTURE2D_DESC desc = TextureDesc(DXGI_FORMAT_B8G8R8A8_UNORM, 16, 16, D3D11_USAGE_STAGING);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    // The next two maps that refuse to wait report a busy texture and the third succeeds, so a
    // caller's retry loop can be driven a known number of times.
    D3DStandIn::SetStillDrawing(2);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(texture, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped), DXGI_ERROR_WAS_STILL_DRAWING);
    EXPECT_EQ(context->Map(texture, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped), DXGI_ERROR_WAS_STILL_DRAWING);
    EXPECT_EQ(context->Map(texture, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped), S_OK);
    context->Unmap(texture, 0);
    // The top bit of the code is set, so as a signed HRESULT it is negative and the usual FAILED
    // test recognises it. The cast must keep that sign.
    EXPECT_LT(static_cast<HRESULT>(0x887A000Au), 0);
    EXPECT_LT(D3DERR_DEVICELOST, 0);
}

TEST_F(StandInTest, NthCreationFailsAndIsLogged) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    MakeDevice(device, context);
    // Only the second creation fails; the third works again, so the failure is a single event and
    // not a lasting state.
    D3DStandIn::FailCall(D3DStandIn::Call::CreateTexture2D, 2, E_OUTOFMEMORY);
    D3D11_TEXTURE2D_DESC desc = TextureDesc(DXGI_FORMAT_NV12, 64, 64, D3D11_USAGE_DEFAULT);
    ComPtr<ID3D11Texture2D> a, b, c;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &a), S_OK);
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &b), E_OUTOFMEMORY);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &c), S_OK);
    // The failed attempt is logged and counted too: two textures exist, but both numbers are 3.
    EXPECT_EQ(D3DStandIn::Textures().size(), 3u);
    EXPECT_EQ(D3DStandIn::CallCount(D3DStandIn::Call::CreateTexture2D), 3);
}

TEST_F(StandInTest, MultithreadProtectionCanBeMissing) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    MakeDevice(device, context);
    ComPtr<ID3D10Multithread> multithread;
    ASSERT_EQ(context->QueryInterface(IID_ID3D10Multithread, multithread.AsOut()), S_OK);
    // The call returns the previous setting, which is FALSE on a new device; the new one is read
    // back below.
    EXPECT_EQ(multithread->SetMultithreadProtected(TRUE), FALSE);
    EXPECT_EQ(multithread->GetMultithreadProtected(), TRUE);
    // Let go of the interface first, so that the null check at the end speaks of the refused query
    // and not of this one.
    multithread = nullptr;

    // The switch acts on a context that already exists, since its next query is refused.
    D3DStandIn::SetMultithreadSupported(false);
    EXPECT_EQ(context->QueryInterface(IID_ID3D10Multithread, multithread.AsOut()), E_NOINTERFACE);
    EXPECT_EQ(multithread.p, nullptr);
}

TEST_F(StandInTest, ContextLivesWithItsDevice) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    MakeDevice(device, context);
    device = nullptr;  // the context still holds the device
    ComPtr<ID3D11Device> again;
    // The device comes back although the test gave up its own reference. The leak check in
    // TearDown then shows that this hold ends with the context and does not keep the pair alive
    // for ever.
    context->GetDevice(&again);
    EXPECT_NE(again.p, nullptr);
}

TEST_F(StandInTest, Direct3D9SurfacesLockAndOverlayFollowsTheSwitch) {
    ComPtr<IDirect3D9Ex> d3d;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
    ComPtr<IDirect3D9ExOverlayExtension> overlay;
    EXPECT_EQ(d3d->QueryInterface(IID_IDirect3D9ExOverlayExtension, overlay.AsOut()), S_OK);
    overlay = nullptr;
    // Turning overlays off affects the existing object in two places: the extension interface is
    // no longer handed out, and the caps bit read below is clear.
    D3DStandIn::SetOverlaySupported(false);
    EXPECT_EQ(d3d->QueryInterface(IID_IDirect3D9ExOverlayExtension, overlay.AsOut()), E_NOINTERFACE);
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_EQ(caps.Caps & D3DCAPS_OVERLAY, 0u);

    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    ComPtr<IDirect3DDevice9Ex> device;
    ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x26, &pp, nullptr, &device), S_OK);

    UINT token = 0;
    ComPtr<IDirect3DDeviceManager9> manager;
    ASSERT_EQ(DXVA2CreateDirect3DDeviceManager9(&token, &manager), S_OK);
    HANDLE handle = nullptr;
    EXPECT_EQ(manager->OpenDeviceHandle(&handle), DXVA2_E_NOT_INITIALIZED);  // no device yet
    // The manager accepts a device only with the token it was created with, so a token off by one
    // is refused. Until the right one is used, no device handle can be opened.
    EXPECT_EQ(manager->ResetDevice(device, token + 1), E_INVALIDARG);
    ASSERT_EQ(manager->ResetDevice(device, token), S_OK);
    ASSERT_EQ(manager->OpenDeviceHandle(&handle), S_OK);
    // An open handle is counted against the fixture's baseline, so it has to be closed before the
    // test ends.
    EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_ + 1);

    ComPtr<IDirectXVideoDecoderService> service;
    ASSERT_EQ(manager->GetVideoService(handle, IID_IDirectXVideoDecoderService, service.AsOut()), S_OK);
    IDirect3DSurface9* surfaces[3] = {};
    // DXVA2 takes the number of back buffers, which is one less than the surfaces made: 2 here
    // fills all three array entries.
    ASSERT_EQ(service->CreateSurface(100, 50, 2, D3DMakeFourCC('Y', 'V', '1', '2'), D3DPOOL_DEFAULT, 0,
                                     DXVA2_VideoDecoderRenderTarget, surfaces, nullptr),
              S_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(surfaces[2]->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Width, 100u);
    EXPECT_EQ(desc.Format, D3DMakeFourCC('Y', 'V', '1', '2'));
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surfaces[2]->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK), S_OK);
    EXPECT_EQ(surfaces[2]->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK), D3DERR_INVALIDCALL);
    // Rows 100 pixels wide are 128 bytes apart, so each luma row carries 28 bytes of padding.
    // Offsets must be computed from the pitch and not from the width.
    EXPECT_EQ(locked.Pitch, 128);
    // The three planes take 128 * 50 * 3 / 2 = 9600 bytes. Filling them all while locked shows
    // that the memory behind the pointer covers the chroma planes as well.
    std::memset(locked.pBits, 0x33, 128 * 50 * 3 / 2);  // Y, V and U planes
    EXPECT_EQ(surfaces[2]->UnlockRect(), S_OK);
    // Locks and unlocks pair one to one: a second lock was refused above, and so is an unlock with
    // no lock held.
    EXPECT_EQ(surfaces[2]->UnlockRect(), D3DERR_INVALIDCALL);
    // These are raw pointers, each owning a reference, so they must be released by hand or the
    // leak check fails.
    for (IDirect3DSurface9* s : surfaces) s->Release();

    EXPECT_EQ(manager->CloseDeviceHandle(handle), S_OK);
    // A closed handle is dead for closing again as well as for asking for a service, and both
    // report E_HANDLE.
    EXPECT_EQ(manager->CloseDeviceHandle(handle), E_HANDLE);
    EXPECT_EQ(manager->GetVideoService(handle, IID_IDirectXVideoDecoderService, service.AsOut()), E_HANDLE);
}

TEST_F(StandInTest, ScreenAndWindows) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    D3DStandIn::SetScreenSize(2560, 1440);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2560);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1440);

    // The address of a local serves as the window handle; it only has to be non-null and unlike
    // other handles.
    int windowObject = 0;
    HWND window = &windowObject;
    // Distinct non-zero values, so that a failed call which cleared or changed the rectangle would
    // be noticed.
    RECT rect{1, 2, 3, 4};
    EXPECT_EQ(GetClientRect(window, &rect), FALSE);
    EXPECT_EQ(rect.right, 3);  // untouched
    D3DStandIn::SetWindowClientRect(window, RECT{0, 0, 800, 600});
    EXPECT_EQ(GetClientRect(window, &rect), TRUE);
    EXPECT_EQ(rect.right, 800);
    EXPECT_EQ(rect.bottom, 600);
    // A null window is refused even though a client size has been registered for another one.
    EXPECT_EQ(GetClientRect(nullptr, &rect), FALSE);
}
