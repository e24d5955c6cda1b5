#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "msdk/common/CD3D9Device.h"
#include "msdk/common/D3DFrameAllocator.h"
#include "msdk/common/ErrorTextStream.h"
#include "platform/Console.h"
#include "platform/D3DStandIn.h"

using Call = D3DStandIn::Call;

namespace {

// The external flag makes the allocator create surfaces one call at a time; without it, one call
// makes them all. The target flag picks the decoder or the processor service.
constexpr mfxU16 kExternalDecoderTarget =
    MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
constexpr mfxU16 kInternalDecoderTarget = MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
constexpr mfxU16 kExternalProcessorTarget =
    MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET;

// Suggested and minimum counts are the same, so a request leaves no choice of how many frames to
// make. The default size is the one the plane offsets further down are worked out from.
mfxFrameAllocRequest Request(mfxU32 fourcc, mfxU16 frames, mfxU16 type = kExternalDecoderTarget,
                             mfxU16 width = 1920, mfxU16 height = 1088) {
    mfxFrameAllocRequest r{};
    r.Type = type;
    r.NumFrameSuggested = frames;
    r.NumFrameMin = frames;
    r.Info.FourCC = fourcc;
    r.Info.Width = width;
    r.Info.Height = height;
    return r;
}

// A frame id is the address of the allocator's record for that frame. The surface is only borrowed
// here: no reference is added, so the pointer must not be used after the frames are freed.
IDirect3DSurface9* SurfaceOf(mfxMemId mid) { return static_cast<D3D9FrameRecord*>(mid)->pSurface; }

// Exposes the allocation step itself, to call it as the base never would.
class OpenD3DFrameAllocator : public D3DFrameAllocator {
public:
    using D3DFrameAllocator::AllocImpl;
};

class D3D9AllocatorTest : public ::testing::Test {
protected:
    // The order matters: the first counts are taken before the device exists, for the leak check
    // at the end, and the second after the allocator's Init but before a service or surface is
    // made. A test can then expect liveWithDevice_ + 1 once the decoder service exists.
    void SetUp() override {
        D3DStandIn::Reset();
        ErrorTextStream::Empty();
        liveAtStart_ = D3DStandIn::LiveObjects();
        handlesAtStart_ = D3DStandIn::OpenHandles();
        device_ = std::make_unique<CD3D9Device>();
        ASSERT_EQ(device_->Init(nullptr, 0, 0), MFX_ERR_NONE);
        mfxHDL handle = nullptr;
        ASSERT_EQ(device_->GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &handle), MFX_ERR_NONE);
        params_.pD3D9DeviceManager = static_cast<IDirect3DDeviceManager9*>(handle);
        allocator_ = std::make_unique<OpenD3DFrameAllocator>();
        ASSERT_EQ(allocator_->Init(&params_), MFX_ERR_NONE);
        liveWithDevice_ = D3DStandIn::LiveObjects();
        platform::SetConsoleCapture(&console_);
    }
    void TearDown() override {
        // The capture was given the address of console_, so it has to end before the fixture is
        // destroyed.
        platform::SetConsoleCapture(nullptr);
        allocator_.reset();
        device_.reset();
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "stand-in objects leaked";
        EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_);
        D3DStandIn::Reset();
        ErrorTextStream::Empty();
    }

    // Calls through the function pointers with pthis, the way the Media SDK runtime reaches an
    // allocator. The request is taken by value so that a temporary from Request() can be passed on
    // by address.
    mfxStatus Alloc(mfxFrameAllocRequest request, mfxFrameAllocResponse* response) {
        return allocator_->Alloc(allocator_->pthis, &request, response);
    }
    mfxStatus Lock(mfxMemId mid, mfxFrameData* data) { return allocator_->Lock(allocator_->pthis, mid, data); }
    mfxStatus Unlock(mfxMemId mid, mfxFrameData* data) { return allocator_->Unlock(allocator_->pthis, mid, data); }
    mfxStatus Free(mfxFrameAllocResponse* response) { return allocator_->Free(allocator_->pthis, response); }

    std::unique_ptr<CD3D9Device> device_;
    // Kept for the whole test, because some tests close the allocator and start it again with the
    // same manager.
    D3DAllocatorParams params_;
    std::unique_ptr<OpenD3DFrameAllocator> allocator_;
    std::wstring console_;
    int liveAtStart_ = 0;
    int handlesAtStart_ = 0;
    int liveWithDevice_ = 0;
};

}  // namespace

// Six external frames must show up as six separate creation calls, each with no back buffers and
// with a shared handle asked for.
TEST_F(D3D9AllocatorTest, ExternalRequestMakesSurfacesOneByOne) {
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 6), &response), MFX_ERR_NONE);
    ASSERT_EQ(response.NumFrameActual, 6);
    EXPECT_EQ(D3DStandIn::CallCount(Call::OpenDeviceHandle), 1);
    EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_ + 1);

    auto surfaces = D3DStandIn::Surfaces();
    ASSERT_EQ(surfaces.size(), 6u);
    for (const auto& s : surfaces) {
        EXPECT_EQ(s.width, 1920u);
        EXPECT_EQ(s.height, 1088u);
        EXPECT_EQ(s.backBuffers, 0u);
        EXPECT_EQ(s.format, MFX_FOURCC_NV12);
        EXPECT_EQ(s.pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(s.usage, 0u);
        EXPECT_EQ(s.dxvaType, static_cast<DWORD>(DXVA2_VideoDecoderRenderTarget));
        EXPECT_TRUE(s.sharedHandleGiven);
    }
    for (mfxU16 i = 0; i < 6; ++i) {
        ASSERT_NE(response.mids[i], nullptr);
        mfxHDL handle = nullptr;
        ASSERT_EQ(allocator_->GetHDL(allocator_->pthis, response.mids[i], &handle), MFX_ERR_NONE);
        // For Direct3D 9 the native handle of a frame is the surface pointer itself.
        EXPECT_EQ(handle, SurfaceOf(response.mids[i]));
        EXPECT_NE(handle, nullptr);
    }

    // A second allocation uses the decoder handle already open.
    mfxFrameAllocResponse more{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &more), MFX_ERR_NONE);
    EXPECT_EQ(D3DStandIn::CallCount(Call::OpenDeviceHandle), 1);
    EXPECT_EQ(D3DStandIn::CallCount(Call::GetVideoService), 1);
    EXPECT_EQ(Free(&more), MFX_ERR_NONE);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
}

// A single creation call yields one surface plus its back buffers, so 6 frames need a back buffer
// count of 5, and the log holds one entry instead of six.
TEST_F(D3D9AllocatorTest, InternalRequestMakesSurfacesInOneCallWithBackBuffers) {
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 6, kInternalDecoderTarget), &response), MFX_ERR_NONE);
    auto surfaces = D3DStandIn::Surfaces();
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0].backBuffers, 5u);
    EXPECT_FALSE(surfaces[0].sharedHandleGiven);
    for (mfxU16 i = 0; i < 6; ++i) {
        ASSERT_NE(SurfaceOf(response.mids[i]), nullptr);
        // Compares each frame with those before it, 15 pairs for 6 frames: every id must have a
        // surface of its own out of the shared call.
        for (mfxU16 k = 0; k < i; ++k) EXPECT_NE(SurfaceOf(response.mids[i]), SurfaceOf(response.mids[k]));
    }
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    EXPECT_EQ(D3DStandIn::LiveObjects(), liveWithDevice_ + 1);  // the decoder service stays
}

TEST_F(D3D9AllocatorTest, ProcessorTargetsUseTheProcessorService) {
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_RGB4, 2, kExternalProcessorTarget, 640, 480), &response), MFX_ERR_NONE);
    auto surfaces = D3DStandIn::Surfaces();
    ASSERT_EQ(surfaces.size(), 2u);
    EXPECT_EQ(surfaces[0].dxvaType, static_cast<DWORD>(DXVA2_VideoProcessorRenderTarget));
    EXPECT_EQ(surfaces[0].format, D3DFMT_A8R8G8B8);
    D3DSURFACE_DESC desc{};
    // Asks the surface too, since the log only tells what was requested.
    ASSERT_EQ(SurfaceOf(response.mids[0])->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);

    // Neither target kind: the type check refuses it before any surface is made.
    EXPECT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE), &response),
              MFX_ERR_UNSUPPORTED);
    // The log keeps entries of surfaces already freed, so it still shows the two from above and
    // would show more if the refused request had got as far as creating one.
    EXPECT_EQ(D3DStandIn::Surfaces().size(), 2u);
}

// With the pitch fixed, the plane offsets are plain arithmetic. NV12: 2048 * 1088 = 2228224 for U,
// with V one byte later; P010 has two bytes per sample, so V is two bytes later. YV12 stores V
// first, and U follows after a quarter-size plane of 1024 * 544 = 557056 bytes.
TEST_F(D3D9AllocatorTest, PlaneOffsetsAtAForcedPitch) {
    const struct {
        const char* name;
        mfxU32 fourcc;
        mfxU16 pitch;
        ptrdiff_t u, v;  // from Y
    } cases[] = {
        {"NV12", MFX_FOURCC_NV12, 2048, 2228224, 2228225},
        {"P010", MFX_FOURCC_P010, 4096, 4456448, 4456450},
        {"YV12", MFX_FOURCC_YV12, 2048, 2228224 + 557056, 2228224},
        {"IMC3", MFX_FOURCC_IMC3, 2048, 2 * 2228224, 2228224},
    };
    for (const auto& c : cases) {
        // Set before the allocation, so that the surface about to be made already has this pitch.
        D3DStandIn::SetForcedPitch(c.pitch);
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(c.fourcc, 1), &response), MFX_ERR_NONE) << c.name;
        mfxFrameData data{};
        ASSERT_EQ(Lock(response.mids[0], &data), MFX_ERR_NONE) << c.name;
        EXPECT_EQ(data.Pitch, c.pitch) << c.name;
        EXPECT_EQ(data.U - data.Y, c.u) << c.name;
        EXPECT_EQ(data.V - data.Y, c.v) << c.name;
        EXPECT_EQ(data.A, nullptr) << c.name;
        ASSERT_EQ(Unlock(response.mids[0], &data), MFX_ERR_NONE);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    }
}

TEST_F(D3D9AllocatorTest, PackedFormatsAndTheAlphaPointer) {
    // Wider than 16 bits on purpose: 0x12340 is 1 * 65536 + 0x2340, so the ARGB16 row expects 1 in
    // PitchHigh and 0x2340 in PitchLow.
    D3DStandIn::SetForcedPitch(0x12340);
    const struct {
        const char* name;
        mfxU32 fourcc;
        // R, G and B share storage with Y, U and V in mfxFrameData, so one set of checks serves
        // both kinds of format. YUY2 bytes run Y, U, Y, V, which gives 0, 1 and 3; RGB4 bytes run
        // B, G, R, A, which puts R at 2 and A at 3.
        ptrdiff_t r, g, b, a;  // from the locked bits, -1 for untouched
        mfxU16 pitchLow, pitchHigh;
    } cases[] = {
        {"YUY2", MFX_FOURCC_YUY2, 0, 1, 3, -1, 0x2340, 0},  // Y, U, V
        {"RGB3", MFX_FOURCC_RGB3, 2, 1, 0, -1, 0x2340, 0},
        {"RGB4", MFX_FOURCC_RGB4, 2, 1, 0, 3, 0x2340, 0},
        {"RG10", MFX_FOURCC_A2RGB10, 2, 1, 0, 3, 0x2340, 0},
        {"RG16", MFX_FOURCC_ARGB16, 4, 2, 0, 6, 0x2340, 1},
        {"P8", MFX_FOURCC_P8, 0, -1, -1, -1, 0x2340, 0},
    };
    for (const auto& c : cases) {
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(c.fourcc, 1, kExternalDecoderTarget, 64, 16), &response), MFX_ERR_NONE) << c.name;
        mfxFrameData data{};
        // Its address serves as a value that Lock would never store, which tells an untouched A
        // apart from one set to null.
        mfxU8 marker = 0;
        data.A = &marker;  // stays when the format has no alpha
        ASSERT_EQ(Lock(response.mids[0], &data), MFX_ERR_NONE) << c.name;
        // The start of the locked bits is the lowest of the colour pointers, as R is not first in
        // the RGB formats: for RGB4 it is B, and R lies 2 bytes on. P8 leaves G and B null, so
        // those are passed over and R is the start.
        mfxU8* base = data.R;
        for (mfxU8* p : {data.G, data.B})
            if (p != nullptr && p < base) base = p;
        auto offset = [base](const mfxU8* p) { return p == nullptr ? ptrdiff_t{-1} : p - base; };
        EXPECT_EQ(offset(data.R), c.r) << c.name;
        EXPECT_EQ(offset(data.G), c.g) << c.name;
        EXPECT_EQ(offset(data.B), c.b) << c.name;
        EXPECT_EQ(data.A == &marker ? ptrdiff_t{-1} : offset(data.A), c.a) << c.name;
        EXPECT_EQ(data.PitchLow, c.pitchLow) << c.name;
        EXPECT_EQ(data.PitchHigh, c.pitchHigh) << c.name;
        mfxU8* alpha = data.A;
        ASSERT_EQ(Unlock(response.mids[0], &data), MFX_ERR_NONE);
        EXPECT_EQ(data.Y, nullptr);
        EXPECT_EQ(data.A, alpha) << c.name;  // unlocking leaves A alone
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    }
}

TEST_F(D3D9AllocatorTest, RoundTripKeepsThePicture) {
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, kExternalDecoderTarget, 320, 240), &response), MFX_ERR_NONE);
    mfxFrameData data{};
    ASSERT_EQ(Lock(response.mids[1], &data), MFX_ERR_NONE);
    const mfxU32 pitch = data.Pitch;
    // The two planes repeat at different prime lengths, so a shifted row or a mix-up of the planes
    // changes the values. At a pitch of 320, for example, the second luma row would start with 320
    // % 251 = 69.
    for (mfxU32 i = 0; i < pitch * 240; ++i) data.Y[i] = static_cast<mfxU8>(i % 251);
    for (mfxU32 i = 0; i < pitch * 120; ++i) data.UV[i] = static_cast<mfxU8>(i % 241);
    ASSERT_EQ(Unlock(response.mids[1], &data), MFX_ERR_NONE);
    ASSERT_EQ(Lock(response.mids[1], &data), MFX_ERR_NONE);
    for (mfxU32 i = 0; i < pitch * 240; ++i) ASSERT_EQ(data.Y[i], static_cast<mfxU8>(i % 251)) << i;
    for (mfxU32 i = 0; i < pitch * 120; ++i) ASSERT_EQ(data.UV[i], static_cast<mfxU8>(i % 241)) << i;
    // The refused second Lock leaves the first one in force, so a single Unlock still succeeds
    // afterwards.
    EXPECT_EQ(Lock(response.mids[1], &data), MFX_ERR_LOCK_MEMORY);  // locked already
    ASSERT_EQ(Unlock(response.mids[1], &data), MFX_ERR_NONE);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
}

// NV16 and P210 frames can be allocated and freed but not locked, whereas AYUV is turned down at
// allocation.
TEST_F(D3D9AllocatorTest, UnlockableAndUnknownFormats) {
    for (mfxU32 fourcc : {static_cast<mfxU32>(MFX_FOURCC_NV16), static_cast<mfxU32>(MFX_FOURCC_P210)}) {
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(fourcc, 1, kExternalDecoderTarget, 64, 64), &response), MFX_ERR_NONE);
        mfxFrameData data{};
        EXPECT_EQ(Lock(response.mids[0], &data), MFX_ERR_LOCK_MEMORY) << fourcc;
        EXPECT_EQ(data.Y, nullptr);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    }

    mfxFrameAllocResponse response{};
    EXPECT_EQ(Alloc(Request(MFX_FOURCC_AYUV, 1), &response), MFX_ERR_UNSUPPORTED);
    // The message prints the code as a number whose lowest byte is the first letter: 0x41 is 'A',
    // then 0x59 'Y', 0x55 'U' and 0x56 'V'.
    EXPECT_EQ(console_, L"D3D Allocator: invalid fourcc is provided (0X56555941), exitting\n");
    EXPECT_TRUE(D3DStandIn::Surfaces().size() == 2u);

    mfxFrameData data{};
    // A record without a surface is a different case from a null id: the first gives
    // MFX_ERR_INVALID_HANDLE, the second MFX_ERR_NULL_PTR. When the data pointer is null as well,
    // the null pointer status wins.
    D3D9FrameRecord empty{nullptr, nullptr};
    EXPECT_EQ(Lock(&empty, &data), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Unlock(&empty, &data), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Lock(nullptr, &data), MFX_ERR_NULL_PTR);
    EXPECT_EQ(Lock(&empty, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(Unlock(nullptr, &data), MFX_ERR_NULL_PTR);
    mfxHDL handle = nullptr;
    EXPECT_EQ(allocator_->GetFrameHDL(nullptr, &handle), MFX_ERR_NULL_PTR);
    EXPECT_EQ(allocator_->GetFrameHDL(&empty, nullptr), MFX_ERR_NULL_PTR);
}

TEST_F(D3D9AllocatorTest, CloseLeavesNoOpenHandle) {
    mfxFrameAllocResponse decoder{}, processor{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &decoder), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, kExternalProcessorTarget), &processor), MFX_ERR_NONE);
    // Decoder and processor services each hold a device handle of their own.
    EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_ + 2);

    // Neither response was freed, so Close itself has to release the four surfaces; the counts
    // below show that it also closes both handles and drops the manager.
    EXPECT_EQ(allocator_->Close(), MFX_ERR_NONE);
    EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_);
    EXPECT_EQ(allocator_->GetDeviceManager(), nullptr);
    EXPECT_EQ(D3DStandIn::LiveObjects(), liveWithDevice_ + 2);  // only the two services remain

    // Without a device manager the allocator answers with a status.
    mfxFrameAllocResponse response{};
    EXPECT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &response), MFX_ERR_NOT_INITIALIZED);
    ASSERT_EQ(allocator_->Init(&params_), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &response), MFX_ERR_NONE);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
}

// Covers an allocator never initialised, one whose parameters carry no manager, and Init with the
// wrong parameter type or null. With no manager, Init still succeeds and the failure comes only at
// the allocation.
TEST_F(D3D9AllocatorTest, NoDeviceManagerGivesAStatus) {
    OpenD3DFrameAllocator never;
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 2);
    mfxFrameAllocResponse response{};
    EXPECT_EQ(never.AllocFrames(&request, &response), MFX_ERR_NOT_INITIALIZED);

    D3DAllocatorParams none;
    OpenD3DFrameAllocator empty;
    ASSERT_EQ(empty.Init(&none), MFX_ERR_NONE);
    EXPECT_EQ(empty.AllocFrames(&request, &response), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(response.mids, nullptr);

    struct OtherParams : mfxAllocatorParams {} other;
    EXPECT_EQ(empty.Init(&other), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(empty.Init(nullptr), MFX_ERR_NOT_INITIALIZED);
}

TEST_F(D3D9AllocatorTest, FailedServiceClosesItsHandleAndLeavesTheAllocatorUsable) {
    const Call calls[] = {Call::OpenDeviceHandle, Call::GetVideoService};
    for (Call call : calls) {
        // Makes the next such call fail. When GetVideoService is the one, a handle has already
        // been opened and must be closed again before the error is returned.
        D3DStandIn::FailCall(call, 1);
        mfxFrameAllocResponse response{};
        EXPECT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &response), MFX_ERR_MEMORY_ALLOC);
        EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_);
        ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &response), MFX_ERR_NONE);
        EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_ + 1);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
        // Starting over makes the next allocation open a handle and ask for a service again;
        // otherwise the next round would never reach the call it wants to fail.
        EXPECT_EQ(allocator_->Close(), MFX_ERR_NONE);
        ASSERT_EQ(allocator_->Init(&params_), MFX_ERR_NONE);
    }
}

TEST_F(D3D9AllocatorTest, ReInitWithAnotherManagerReleasesTheOldService) {
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &response), MFX_ERR_NONE);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    ASSERT_EQ(D3DStandIn::LiveObjects(), liveWithDevice_ + 1);  // the decoder service

    CD3D9Device other;
    ASSERT_EQ(other.Init(nullptr, 0, 0), MFX_ERR_NONE);
    // Still includes the first manager's decoder service. Init with the new manager must release
    // just that one object, hence liveWithBoth - 1, and a new service appears only with the next
    // allocation.
    const int liveWithBoth = D3DStandIn::LiveObjects();
    mfxHDL handle = nullptr;
    ASSERT_EQ(other.GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &handle), MFX_ERR_NONE);
    D3DAllocatorParams otherParams;
    otherParams.pD3D9DeviceManager = static_cast<IDirect3DDeviceManager9*>(handle);
    ASSERT_EQ(allocator_->Init(&otherParams), MFX_ERR_NONE);
    EXPECT_EQ(D3DStandIn::LiveObjects(), liveWithBoth - 1);
    EXPECT_EQ(D3DStandIn::OpenHandles(), handlesAtStart_);
    EXPECT_EQ(allocator_->GetDeviceManager(), handle);

    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &response), MFX_ERR_NONE);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    // The second device is local to this test and is destroyed on return, before TearDown runs, so
    // the allocator that uses its manager cannot be left for the fixture to destroy.
    allocator_.reset();  // before its device goes
}

TEST_F(D3D9AllocatorTest, FailedAllocationsLeaveNothingBehind) {
    const struct {
        const char* name;
        mfxU16 type;
        // Counted from the FailCall call, not from the start of the test. External requests create
        // one surface per call, so failing the fourth leaves three to release; an internal request
        // makes a single call, so only the first can fail.
        int nth;
    } cases[] = {
        {"external, first surface", kExternalDecoderTarget, 1},
        {"external, fourth surface", kExternalDecoderTarget, 4},
        {"internal", kInternalDecoderTarget, 1},
    };
    // These requests stay allocated while the cases run. Without them the first failing request
    // would also create the decoder service, and the object count would rise although no surface
    // was left over.
    mfxFrameAllocResponse warm{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 1), &warm), MFX_ERR_NONE);  // services and handle exist now
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 1, kInternalDecoderTarget), &warm), MFX_ERR_NONE);
    const int live = D3DStandIn::LiveObjects();
    for (const auto& c : cases) {
        D3DStandIn::FailCall(Call::CreateSurface, c.nth);
        mfxFrameAllocResponse response{};
        EXPECT_EQ(Alloc(Request(MFX_FOURCC_NV12, 6, c.type), &response), MFX_ERR_MEMORY_ALLOC) << c.name;
        EXPECT_EQ(response.mids, nullptr) << c.name;
        EXPECT_EQ(response.NumFrameActual, 0) << c.name;
        EXPECT_EQ(D3DStandIn::LiveObjects(), live) << c.name;
    }
    // The id arrays of the failed requests are freed at once (LeakSanitizer checks).
}

TEST_F(D3D9AllocatorTest, NullRequestWritesTheAllocationLine) {
    mfxFrameAllocResponse response{};
    EXPECT_EQ(allocator_->AllocImpl(nullptr, &response), MFX_ERR_NULL_PTR);
    // Comparing the whole text works because SetUp empties the stream.
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), D3DFrameAllocator::AllocImpl, request pointer is NULL\n");
    // A request for zero frames is answered with an error too, not with an empty success.
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 0);
    EXPECT_EQ(allocator_->AllocImpl(&request, &response), MFX_ERR_UNKNOWN);
}
