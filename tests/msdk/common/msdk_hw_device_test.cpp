/*
 * Drives CD3D11Device and CD3D9Device against D3DStandIn, which answers the Direct3D calls,
 * records their arguments, counts them and can fail a chosen one. A test first sets the
 * conditions, such as adapters, screen size, window rectangle or an injected failure, then calls
 * Init and further methods, and compares the status with the recorded calls and the error text.
 * The D3DStandIn settings and the error text are shared by the whole process, so the fixture
 * resets both around each test. It also compares the counts of live objects and open handles, so a
 * test must give back whatever references it takes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msdk/common/CD3D11Device.h"
#include "msdk/common/CD3D9Device.h"
#include "msdk/common/D3DAllocatorParams.h"
#include "msdk/common/D3DFrameAllocator.h"
#include "msdk/common/ErrorTextStream.h"
#include "platform/D3DStandIn.h"

using Call = D3DStandIn::Call;

namespace {

// Every test starts from the stand-in's defaults and must leave no object behind.
class HwDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        D3DStandIn::Reset();
        ErrorTextStream::Empty();
        // The baseline is read after Reset. The two device members already exist by now, so
        // anything their constructors hold is part of it.
        liveAtStart_ = D3DStandIn::LiveObjects();
        handlesAtStart_ = D3DStandIn::OpenHandles();
    }
    void TearDown() override {
        // The devices must be gone before the counts are compared, since an initialised device
        // still holds objects. Locals of the test body were destroyed before TearDown runs.
        d3d11_.reset();
        d3d9_.reset();
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "stand-in objects leaked";
        EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_);
        // Reset comes after the comparison, so that the counts are the ones the test itself left.
        D3DStandIn::Reset();
        ErrorTextStream::Empty();
    }

    std::unique_ptr<CD3D11Device> d3d11_ = std::make_unique<CD3D11Device>();
    std::unique_ptr<CD3D9Device> d3d9_ = std::make_unique<CD3D9Device>();
    // Only the address is used, as a window handle that is not null; the value is never read here.
    int windowObject_ = 0;
    HWND window_ = &windowObject_;
    int liveAtStart_ = 0;
    int handlesAtStart_ = 0;
};

// Records what a caller-supplied stereo control is asked.
class RecordingStereoControl : public IStereoControl {
public:
    // Each method appends its own tag to one string, so a single comparison checks both which
    // calls came and their order.
    HRESULT SetDeviceManager(IDirect3DDeviceManager9* manager) override {
        calls += "manager;";
        EXPECT_NE(manager, nullptr);
        return S_OK;
    }
    HRESULT SwitchTo3D() override {
        calls += "3d;";
        return S_OK;
    }
    HRESULT SwitchTo2D() override {
        calls += "2d;";
        return S_OK;
    }
    std::string calls;
};

}  // namespace

TEST_F(HwDeviceTest, D3D11InitCreatesProtectedDeviceOnTheAdapter) {
    // The adapter number passed to Init counts from 0, so adapter 1 needs a machine with two.
    D3DStandIn::SetAdapterCount(2);
    ASSERT_EQ(d3d11_->Init(nullptr, 0, 1), MFX_ERR_NONE);

    auto devices = D3DStandIn::D3D11Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].adapterGiven);
    // Direct3D 11 refuses a concrete driver type together with an explicit adapter, so the type
    // must be unknown here.
    EXPECT_EQ(devices[0].driverType, D3D_DRIVER_TYPE_UNKNOWN);
    EXPECT_EQ(devices[0].flags, 0u);
    EXPECT_EQ(devices[0].sdkVersion, 7u);
    // Order matters: Direct3D tries the levels from the front and takes the first one that works,
    // so the highest must come first.
    EXPECT_EQ(devices[0].featureLevels,
              (std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0}));

    mfxHDL handle = nullptr;
    ASSERT_EQ(d3d11_->GetHandle(MFX_HANDLE_D3D11_DEVICE, &handle), MFX_ERR_NONE);
    auto* device = static_cast<ID3D11Device*>(handle);
    ASSERT_NE(device, nullptr);
    ComPtr<ID3D11DeviceContext> context;
    // This call and the query below hand out counted references. ComPtr gives them back; with raw
    // pointers TearDown would report leaked objects.
    device->GetImmediateContext(&context);
    ComPtr<ID3D10Multithread> multithread;
    ASSERT_EQ(context->QueryInterface(IID_ID3D10Multithread, multithread.AsOut()), S_OK);
    // The test never switches the protection on itself, so Init must have done it.
    EXPECT_EQ(multithread->GetMultithreadProtected(), TRUE);
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

TEST_F(HwDeviceTest, D3D11InitFailures) {
    const struct {
        const char* name;
        Call call;       // injected failure, Call::Count for none
        UINT adapters;   // adapters of the machine
        // False makes Init fail without any injected failure: a context that can't be protected
        // counts as a failed device.
        bool multithread;
        mfxStatus status;
        // The expected error text. Only the missing DXGI device goes through a pointer check that
        // writes a line; the other rows must leave the text empty.
        const wchar_t* line;
    } cases[] = {
        {"factory", Call::CreateDXGIFactory, 1, true, MFX_ERR_DEVICE_FAILED, L""},
        {"adapter", Call::EnumAdapters, 1, true, MFX_ERR_DEVICE_FAILED, L""},
        {"no such adapter", Call::Count, 0, true, MFX_ERR_DEVICE_FAILED, L""},
        {"device", Call::D3D11CreateDevice, 1, true, MFX_ERR_DEVICE_FAILED, L""},
        {"DXGI device", Call::QueryDXGIDevice, 1, true, MFX_ERR_NULL_PTR,
         L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CD3D11Device::Init, m_pDXGIDev.p pointer is NULL\n"},
        {"no multithreading", Call::Count, 1, false, MFX_ERR_DEVICE_FAILED, L""},
    };
    for (const auto& c : cases) {
        // Each row starts anew, otherwise the injected failure, the adapter count and the error
        // line of the row before would carry over.
        D3DStandIn::Reset();
        ErrorTextStream::Empty();
        D3DStandIn::SetAdapterCount(c.adapters);
        D3DStandIn::SetMultithreadSupported(c.multithread);
        if (c.call != Call::Count) D3DStandIn::FailCall(c.call, 1);
        // A new device per row, destroyed at the end of the pass and so before the next Reset.
        CD3D11Device device;
        EXPECT_EQ(device.Init(nullptr, 0, 0), c.status) << c.name;
        EXPECT_EQ(ErrorTextStream::Text(), c.line) << c.name;
    }
}

TEST_F(HwDeviceTest, D3D9InitFailures) {
    const struct {
        const char* name;
        Call call;
        // Init calls ResetEx and Clear only when it has a window, so the rows that fail these
        // calls must pass one; otherwise the failure would never be met.
        bool window;
        mfxStatus status;
    } cases[] = {
        {"Direct3D", Call::Direct3DCreate9Ex, false, MFX_ERR_DEVICE_FAILED},
        {"device", Call::CreateDeviceEx, false, MFX_ERR_NULL_PTR},
        {"ResetEx with a window", Call::ResetEx, true, MFX_ERR_UNDEFINED_BEHAVIOR},
        {"Clear with a window", Call::Clear, true, MFX_ERR_UNDEFINED_BEHAVIOR},
        {"device manager", Call::CreateDeviceManager, false, MFX_ERR_NULL_PTR},
        {"manager reset", Call::ResetDevice, false, MFX_ERR_UNDEFINED_BEHAVIOR},
    };
    for (const auto& c : cases) {
        D3DStandIn::Reset();
        // Reset has just dropped the rectangle, so it is set again for each row; rows without a
        // window don't use it.
        D3DStandIn::SetWindowClientRect(window_, RECT{0, 0, 640, 480});
        D3DStandIn::FailCall(c.call, 1);
        CD3D9Device device;
        EXPECT_EQ(device.Init(c.window ? window_ : nullptr, 1, 0), c.status) << c.name;
    }
    // One check after the loop is enough, because the loop never empties the stream: a line from
    // any row would still be there.
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

TEST_F(HwDeviceTest, TooManyViewsAreRefusedBeforeAnythingIsCreated) {
    EXPECT_EQ(d3d11_->Init(nullptr, 3, 0), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(d3d9_->Init(nullptr, 3, 0), MFX_ERR_UNSUPPORTED);
    // Two views are accepted and three are not. The zero counts show that the number is checked
    // before the first creation call, so there is nothing to undo.
    EXPECT_EQ(D3DStandIn::CallCount(Call::CreateDXGIFactory), 0);
    EXPECT_EQ(D3DStandIn::CallCount(Call::Direct3DCreate9Ex), 0);
}

TEST_F(HwDeviceTest, StereoWithoutOverlayIsRefusedWithALine) {
    D3DStandIn::SetOverlaySupported(false);
    EXPECT_EQ(d3d9_->Init(nullptr, 2, 0), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_UNSUPPORTED(-3), CD3D9Device::Init, FillD3DPP failed\n");
    // The present parameters are filled before the device is created, so a refusal there must stop
    // Init short of CreateDeviceEx.
    EXPECT_EQ(D3DStandIn::CallCount(Call::CreateDeviceEx), 0);
}

TEST_F(HwDeviceTest, StereoWithOverlayUsesTheOverlaySwapEffect) {
    ASSERT_EQ(d3d9_->Init(nullptr, 2, 0), MFX_ERR_NONE);
    auto devices = D3DStandIn::DevicesEx();
    ASSERT_EQ(devices.size(), 1u);
    // Two views need the overlay effect; a device without views gets D3DSWAPEFFECT_DISCARD, as the
    // test of the present parameters shows.
    EXPECT_EQ(devices[0].presentParams.SwapEffect, D3DSWAPEFFECT_OVERLAY);
}

TEST_F(HwDeviceTest, HandleTypes) {
    ASSERT_EQ(d3d11_->Init(nullptr, 0, 0), MFX_ERR_NONE);
    ASSERT_EQ(d3d9_->Init(nullptr, 0, 0), MFX_ERR_NONE);
    RecordingStereoControl stereo;

    const struct {
        CHWDevice* device;
        HWDevHandleType type;
        mfxStatus status;
        // Kept apart from the status because a successful query can still yield null: the stereo
        // control is reported with MFX_ERR_NONE before one was set.
        bool nonNull;
    } gets[] = {
        {d3d11_.get(), MFX_HANDLE_D3D11_DEVICE, MFX_ERR_NONE, true},
        {d3d11_.get(), MFX_HANDLE_D3D9_DEVICE_MANAGER, MFX_ERR_UNSUPPORTED, false},
        {d3d11_.get(), HWDEV_HANDLE_STEREO_CONTROL, MFX_ERR_UNSUPPORTED, false},
        {d3d11_.get(), HWDEV_HANDLE_WINDOW, MFX_ERR_UNSUPPORTED, false},
        {d3d9_.get(), MFX_HANDLE_D3D9_DEVICE_MANAGER, MFX_ERR_NONE, true},
        {d3d9_.get(), HWDEV_HANDLE_STEREO_CONTROL, MFX_ERR_NONE, false},  // none given yet
        {d3d9_.get(), MFX_HANDLE_D3D11_DEVICE, MFX_ERR_UNSUPPORTED, false},
        {d3d9_.get(), HWDEV_HANDLE_WINDOW, MFX_ERR_UNSUPPORTED, false},
    };
    for (const auto& g : gets) {
        // Cleared for every row, so a pointer found afterwards must come from this very call.
        mfxHDL handle = nullptr;
        EXPECT_EQ(g.device->GetHandle(g.type, &handle), g.status) << g.type;
        EXPECT_EQ(handle != nullptr, g.nonNull) << g.type;
        // Without an out-pointer both devices answer with a status.
        EXPECT_EQ(g.device->GetHandle(g.type, nullptr), MFX_ERR_UNSUPPORTED) << g.type;
    }

    // The D3D11 device takes a window and nothing else, the D3D9 device a window or a stereo
    // control. mfxHDL carries no type, so the accepted control is converted to IStereoControl
    // first; the pointer read back is compared in that same form.
    const struct {
        CHWDevice* device;
        HWDevHandleType type;
        mfxHDL value;
        mfxStatus status;
    } sets[] = {
        {d3d11_.get(), HWDEV_HANDLE_WINDOW, window_, MFX_ERR_NONE},
        {d3d11_.get(), HWDEV_HANDLE_WINDOW, nullptr, MFX_ERR_UNSUPPORTED},
        {d3d11_.get(), HWDEV_HANDLE_STEREO_CONTROL, &stereo, MFX_ERR_UNSUPPORTED},
        {d3d11_.get(), MFX_HANDLE_D3D11_DEVICE, window_, MFX_ERR_UNSUPPORTED},
        {d3d9_.get(), HWDEV_HANDLE_STEREO_CONTROL, static_cast<IStereoControl*>(&stereo), MFX_ERR_NONE},
        {d3d9_.get(), HWDEV_HANDLE_STEREO_CONTROL, nullptr, MFX_ERR_UNSUPPORTED},
        {d3d9_.get(), HWDEV_HANDLE_WINDOW, window_, MFX_ERR_NONE},
        {d3d9_.get(), MFX_HANDLE_D3D9_DEVICE_MANAGER, window_, MFX_ERR_UNSUPPORTED},
    };
    // The rows run in order against the same two devices, so the refused null control comes after
    // the accepted one.
    for (const auto& s : sets) EXPECT_EQ(s.device->SetHandle(s.type, s.value), s.status) << s.type;

    mfxHDL handle = nullptr;
    ASSERT_EQ(d3d9_->GetHandle(HWDEV_HANDLE_STEREO_CONTROL, &handle), MFX_ERR_NONE);
    // The refused null must not have wiped the control that was set before it.
    EXPECT_EQ(handle, static_cast<IStereoControl*>(&stereo));
}

TEST_F(HwDeviceTest, PresentParametersWithoutAWindowTakeTheScreen) {
    const struct {
        int width, height;
    } screens[] = {{1920, 1080}, {1280, 720}};
    // Two sizes show that the back buffer follows the current screen and is not a fixed default.
    for (const auto& screen : screens) {
        D3DStandIn::Reset();
        D3DStandIn::SetScreenSize(screen.width, screen.height);
        CD3D9Device device;
        ASSERT_EQ(device.Init(nullptr, 0, 0), MFX_ERR_NONE);
        auto devices = D3DStandIn::DevicesEx();
        ASSERT_EQ(devices.size(), 1u);
        const D3DStandIn::DeviceExCreation& c = devices[0];
        EXPECT_EQ(c.adapter, 0u);
        EXPECT_EQ(c.type, D3DDEVTYPE_HAL);
        EXPECT_EQ(c.focusWindow, nullptr);
        EXPECT_EQ(c.behaviorFlags, 0x26u);
        EXPECT_FALSE(c.fullscreenModeGiven);
        const D3DPRESENT_PARAMETERS& pp = c.presentParams;
        EXPECT_EQ(pp.BackBufferWidth, static_cast<UINT>(screen.width));
        EXPECT_EQ(pp.BackBufferHeight, static_cast<UINT>(screen.height));
        EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
        EXPECT_EQ(pp.BackBufferCount, 1u);
        EXPECT_EQ(pp.Flags, 0x11u);
        EXPECT_EQ(pp.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
        EXPECT_EQ(pp.Windowed, TRUE);
        EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_DISCARD);
        EXPECT_EQ(pp.hDeviceWindow, nullptr);
        // With no window there is nothing to reset or clear, so Init must skip both calls.
        EXPECT_EQ(D3DStandIn::CallCount(Call::ResetEx), 0);
        EXPECT_EQ(D3DStandIn::CallCount(Call::Clear), 0);
    }
}

TEST_F(HwDeviceTest, PresentParametersWithAWindowAreBoundedByTheScreen) {
    // Wider than the 1920 of the default screen but not as high. Each side is limited on its own:
    // min(2500, 1920) gives 1920, while 600 stays.
    D3DStandIn::SetWindowClientRect(window_, RECT{0, 0, 2500, 600});
    ASSERT_EQ(d3d9_->Init(window_, 1, 0), MFX_ERR_NONE);
    auto devices = D3DStandIn::DevicesEx();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].focusWindow, window_);
    EXPECT_EQ(devices[0].presentParams.BackBufferWidth, 1920u);
    EXPECT_EQ(devices[0].presentParams.BackBufferHeight, 600u);
    // Given a window, Init resets and clears the device once by itself, before any call of Reset.
    EXPECT_EQ(D3DStandIn::CallCount(Call::ResetEx), 1);
    EXPECT_EQ(D3DStandIn::CallCount(Call::Clear), 1);
}

TEST_F(HwDeviceTest, ResetTakesTheScreenWithoutAWindowAndTheClientAreaWithOne) {
    // Before Init there is no device; Reset must answer with a status and a line instead of using
    // the null pointer.
    EXPECT_EQ(d3d9_->Reset(), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CD3D9Device::Reset, m_pD3DD9 pointer is NULL\n");

    ASSERT_EQ(d3d9_->Init(nullptr, 0, 0), MFX_ERR_NONE);
    // The screen changes after Init, so the first Reset must read the size again and not reuse the
    // one from Init.
    D3DStandIn::SetScreenSize(1280, 720);
    ASSERT_EQ(d3d9_->Reset(), MFX_ERR_NONE);
    // The corners are left, top, right and bottom: 810 - 10 = 800 wide and 610 - 10 = 600 high.
    // The offset of 10 would expose code that takes right and bottom for the size.
    D3DStandIn::SetWindowClientRect(window_, RECT{10, 10, 810, 610});
    // A window set after a windowless Init is enough to make the next Reset use its client area.
    ASSERT_EQ(d3d9_->SetHandle(HWDEV_HANDLE_WINDOW, window_), MFX_ERR_NONE);
    ASSERT_EQ(d3d9_->Reset(), MFX_ERR_NONE);

    auto resets = D3DStandIn::Resets();
    // Init ran without a window and so made no ResetEx call; both entries come from Reset.
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].BackBufferWidth, 1280u);
    EXPECT_EQ(resets[0].BackBufferHeight, 720u);
    EXPECT_EQ(resets[1].BackBufferWidth, 800u);
    EXPECT_EQ(resets[1].BackBufferHeight, 600u);
    // The device manager has to be told about the device again after each reset, or it would go on
    // handing out a stale one.
    EXPECT_EQ(D3DStandIn::CallCount(Call::ResetDevice), 3);  // Init and two resets

    // ResetEx has already run twice, yet the injected failure hits the next call.
    D3DStandIn::FailCall(Call::ResetEx, 1);
    EXPECT_EQ(d3d9_->Reset(), MFX_ERR_UNDEFINED_BEHAVIOR);
}

TEST_F(HwDeviceTest, SwapChainDescriptions) {
    ASSERT_EQ(d3d11_->Init(window_, 2, 0), MFX_ERR_NONE);
    DXGI_SWAP_CHAIN_DESC1 scd1{};
    // A leftover value, put there to show that FillSCD1 clears the structure before filling it.
    // DXGI takes a width of 0 as the width of the window.
    scd1.Width = 99;
    ASSERT_EQ(d3d11_->FillSCD1(scd1), MFX_ERR_NONE);
    EXPECT_EQ(scd1.Width, 0u);
    // Follows from the two views given to Init; the mono device below turns it off again.
    EXPECT_EQ(scd1.Stereo, TRUE);
    EXPECT_EQ(scd1.BufferCount, 2u);
    EXPECT_EQ(scd1.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(scd1.BufferUsage, 0x20u);
    EXPECT_EQ(scd1.SwapEffect, 0u);
    EXPECT_EQ(scd1.Flags, 2u);
    EXPECT_EQ(scd1.SampleDesc.Count, 1u);

    DXGI_SWAP_CHAIN_DESC scd{};
    ASSERT_EQ(d3d11_->FillSCD(window_, scd), MFX_ERR_NONE);
    EXPECT_EQ(scd.OutputWindow, window_);
    EXPECT_EQ(scd.Windowed, TRUE);
    EXPECT_EQ(scd.BufferCount, 1u);
    EXPECT_EQ(scd.BufferDesc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);

    // The description is reused with Stereo still TRUE, so FALSE afterwards proves that the field
    // is rewritten.
    CD3D11Device mono;
    ASSERT_EQ(mono.Init(nullptr, 1, 0), MFX_ERR_NONE);
    ASSERT_EQ(mono.FillSCD1(scd1), MFX_ERR_NONE);
    EXPECT_EQ(scd1.Stereo, FALSE);
}

TEST_F(HwDeviceTest, RenderFramePresentsAnAllocatorSurface) {
    D3DStandIn::SetWindowClientRect(window_, RECT{0, 0, 640, 480});
    ASSERT_EQ(d3d9_->Init(window_, 1, 0), MFX_ERR_NONE);
    mfxHDL manager = nullptr;
    ASSERT_EQ(d3d9_->GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &manager), MFX_ERR_NONE);

    // Held by pointer so that the test can drop it at a chosen moment, while the device still
    // exists.
    auto allocator = std::make_unique<D3DFrameAllocator>();
    D3DAllocatorParams params;
    // The allocator works with the device's own manager, so its surfaces belong to the device that
    // later presents them.
    params.pD3D9DeviceManager = static_cast<IDirect3DDeviceManager9*>(manager);
    ASSERT_EQ(allocator->Init(&params), MFX_ERR_NONE);
    mfxFrameAllocRequest request{};
    request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
    request.NumFrameSuggested = 1;
    request.Info.FourCC = MFX_FOURCC_NV12;
    request.Info.Width = 640;
    request.Info.Height = 480;
    mfxFrameAllocResponse response{};
    ASSERT_EQ(allocator->AllocFrames(&request, &response), MFX_ERR_NONE);

    mfxFrameSurface1 surface{};
    // The surface carries just the memory id, which is why RenderFrame is also given the allocator
    // that issued it.
    surface.Data.MemId = response.mids[0];
    EXPECT_EQ(d3d9_->RenderFrame(&surface, allocator.get()), MFX_ERR_NONE);
    EXPECT_EQ(D3DStandIn::CallCount(Call::StretchRect), 1);
    EXPECT_EQ(D3DStandIn::CallCount(Call::Present), 1);

    const struct {
        HRESULT level;
        mfxStatus status;
    } levels[] = {{D3DERR_DEVICELOST, MFX_ERR_DEVICE_LOST}, {D3DERR_DEVICENOTRESET, MFX_ERR_UNKNOWN}};
    // The cooperative level decides the answer: a lost device has a status of its own, while one
    // that waits for a reset is reported as unknown.
    for (const auto& l : levels) {
        D3DStandIn::SetCooperativeLevel(l.level);
        EXPECT_EQ(d3d9_->RenderFrame(&surface, allocator.get()), l.status);
    }
    // Without going back to S_OK the level would settle the status and the failing Present would
    // not be reached.
    D3DStandIn::SetCooperativeLevel(S_OK);
    D3DStandIn::FailCall(Call::Present, 1);
    EXPECT_EQ(d3d9_->RenderFrame(&surface, allocator.get()), MFX_ERR_DEVICE_FAILED);

    EXPECT_EQ(d3d9_->RenderFrame(nullptr, allocator.get()), MFX_ERR_NULL_PTR);
    EXPECT_EQ(d3d9_->RenderFrame(&surface, nullptr), MFX_ERR_NULL_PTR);
    // The text holds the two null pointer lines and nothing else, so the lost device and the
    // failed Present above wrote none.
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CD3D9Device::RenderFrame, pSurface pointer is NULL\n"
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CD3D9Device::RenderFrame, pmfxAlloc pointer is NULL\n");

    // Frames first, then their allocator, and the device last in TearDown; anything kept would
    // show up in the live object count.
    EXPECT_EQ(allocator->FreeFrames(&response), MFX_ERR_NONE);
    allocator.reset();

    CD3D9Device noViews;
    ASSERT_EQ(noViews.Init(nullptr, 0, 0), MFX_ERR_NONE);
    // The null allocator does not lead to MFX_ERR_NULL_PTR, so the number of views is checked
    // first. The surface's id is already freed here and must not be looked up.
    EXPECT_EQ(noViews.RenderFrame(&surface, nullptr), MFX_ERR_UNDEFINED_BEHAVIOR);
}

TEST_F(HwDeviceTest, VideoProcessorsMonoAndStereo) {
    ASSERT_EQ(d3d9_->Init(nullptr, 1, 0), MFX_ERR_NONE);
    ASSERT_EQ(d3d9_->CreateVideoProcessor(), MFX_ERR_NONE);
    auto processors = D3DStandIn::VideoProcessors();
    ASSERT_EQ(processors.size(), 1u);
    EXPECT_EQ(processors[0].device, DXVA2_VideoProcProgressiveDevice);
    EXPECT_EQ(processors[0].renderTargetFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(processors[0].maxSubStreams, 1u);
    const DXVA2_VideoDesc& desc = processors[0].videoDesc;
    EXPECT_EQ(desc.SampleFormat.SampleFormat, 2u);
    EXPECT_EQ(desc.SampleFormat.VideoChromaSubsampling, 5u);
    EXPECT_EQ(desc.SampleFormat.NominalRange, 1u);
    EXPECT_EQ(desc.SampleFormat.VideoTransferMatrix, 1u);
    EXPECT_EQ(desc.SampleFormat.VideoLighting, 1u);
    EXPECT_EQ(desc.SampleFormat.VideoPrimaries, 2u);
    EXPECT_EQ(desc.SampleFormat.VideoTransferFunction, 5u);
    EXPECT_EQ(desc.InputSampleFreq.Numerator, 60u);
    EXPECT_EQ(desc.OutputFrameFreq.Denominator, 1u);

    // Declared before the device that keeps a pointer to it, and therefore destroyed after that
    // device.
    RecordingStereoControl stereo;
    CD3D9Device twoViews;
    ASSERT_EQ(twoViews.Init(nullptr, 2, 0), MFX_ERR_NONE);
    EXPECT_EQ(twoViews.CreateVideoProcessor(), MFX_ERR_UNDEFINED_BEHAVIOR);  // no stereo control yet
    ASSERT_EQ(twoViews.SetHandle(HWDEV_HANDLE_STEREO_CONTROL, static_cast<IStereoControl*>(&stereo)), MFX_ERR_NONE);
    ASSERT_EQ(twoViews.CreateVideoProcessor(), MFX_ERR_NONE);
    // The control must know the device manager before it is asked to switch, first to 3D and then
    // to 2D.
    EXPECT_EQ(stereo.calls, "manager;3d;2d;");
    // One processor from the mono device plus two from the stereo device; the refused attempt
    // without a control added none.
    EXPECT_EQ(D3DStandIn::VideoProcessors().size(), 3u);

    D3DStandIn::FailCall(Call::CreateVideoService, 1);
    EXPECT_EQ(d3d9_->CreateVideoProcessor(), MFX_ERR_DEVICE_FAILED);
}

TEST_F(HwDeviceTest, CloseReleasesEverything) {
    ASSERT_EQ(d3d9_->Init(nullptr, 1, 0), MFX_ERR_NONE);
    ASSERT_EQ(d3d9_->CreateVideoProcessor(), MFX_ERR_NONE);
    ASSERT_EQ(d3d11_->Init(window_, 0, 0), MFX_ERR_NONE);
    // Makes sure that there is something to release, or the comparison in TearDown would prove
    // nothing.
    EXPECT_GT(D3DStandIn::LiveObjects(), liveAtStart_);
    d3d9_->Close();
    // Starts out non-null, so the null below must have been written by GetHandle: after Close the
    // query still succeeds but has no manager to give.
    mfxHDL handle = window_;
    EXPECT_EQ(d3d9_->GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &handle), MFX_ERR_NONE);
    EXPECT_EQ(handle, nullptr);
    d3d11_->Close();  // forgets the window only; the device stays until destruction
    ASSERT_EQ(d3d11_->GetHandle(MFX_HANDLE_D3D11_DEVICE, &handle), MFX_ERR_NONE);
    EXPECT_NE(handle, nullptr);
}
