#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msdk/common/CD3D11Device.h"
#include "msdk/common/D3D11FrameAllocator.h"
#include "platform/Console.h"
#include "platform/D3DStandIn.h"

using Call = D3DStandIn::Call;

namespace {

// With this type two equal requests give two separate sets, which the numbering test counts on.
constexpr mfxU16 kEncodeInput =
    MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;

// Fields not set here, AllocId among them, are zero. The minimum equals the suggested count, so a
// request names one definite number of frames.
mfxFrameAllocRequest Request(mfxU32 fourcc, mfxU16 frames, mfxU16 width = 1920, mfxU16 height = 1088,
                             mfxU16 type = kEncodeInput) {
    mfxFrameAllocRequest r{};
    r.Type = type;
    r.NumFrameSuggested = frames;
    r.NumFrameMin = frames;
    r.Info.FourCC = fourcc;
    r.Info.Width = width;
    r.Info.Height = height;
    return r;
}

// Ids are small integers carried in a pointer type. The same conversion reads the second half of a
// handle pair, which holds an array slice index.
uintptr_t Id(mfxMemId mid) { return reinterpret_cast<uintptr_t>(mid); }

// How the device lets the processor reach a texture: directly, or through a staging
// texture of each frame.
enum class Mapping { Mapped, Staging };
constexpr Mapping kBothMappings[] = {Mapping::Mapped, Mapping::Staging};
const char* MappingName(Mapping m) { return m == Mapping::Mapped ? "mapped textures" : "staging textures"; }
// The reverse of Id, used to build ids that no live set holds.
mfxMemId MemId(uintptr_t n) { return reinterpret_cast<mfxMemId>(n); }

// A Direct3D 11 device of the stand-in with an allocator on it; every stand-in
// object made during a test must be gone at its end.
class D3D11AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset comes before the count, so that settings, planned failures and records of an
        // earlier test don't carry over.
        D3DStandIn::Reset();
        liveAtStart_ = D3DStandIn::LiveObjects();
        device_ = std::make_unique<CD3D11Device>();
        ASSERT_EQ(device_->Init(nullptr, 0, 0), MFX_ERR_NONE);
        mfxHDL handle = nullptr;
        ASSERT_EQ(device_->GetHandle(MFX_HANDLE_D3D11_DEVICE, &handle), MFX_ERR_NONE);
        params_.pD3D11Device = static_cast<ID3D11Device*>(handle);
        InitAllocator();
        // Counted with the allocator in place but no frames, so a test can see that its frames are
        // gone without destroying the allocator.
        liveWithDevice_ = D3DStandIn::LiveObjects();
        // Capture starts last, so console_ holds nothing that device creation or the first Init
        // may print.
        platform::SetConsoleCapture(&console_);
    }
    void TearDown() override {
        // The capture was given the address of console_, a member of this fixture, so it is taken
        // off before the fixture goes.
        platform::SetConsoleCapture(nullptr);
        allocator_.reset();
        device_.reset();
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "stand-in objects leaked";
        D3DStandIn::Reset();
    }
    // Replaces any earlier allocator and so destroys it; responses from that one must not be used
    // afterwards. A failed ASSERT returns from this helper only, not from the test that called it.
    void InitAllocator() {
        allocator_ = std::make_unique<D3D11FrameAllocator>();
        ASSERT_EQ(allocator_->Init(&params_), MFX_ERR_NONE);
    }
    // A new allocator on a device that maps default textures (the stand-in's default)
    // or on one that does not.
    void UseDevice(Mapping mapping) {
        // Has to come before InitAllocator: the allocator asks the device once, in Init, and keeps
        // the answer.
        D3DStandIn::SetMapOnDefaultTextures(mapping == Mapping::Mapped);
        InitAllocator();
    }

    // Calls through the callback table, as the pipeline and the runtime do.
    mfxStatus Alloc(mfxFrameAllocRequest request, mfxFrameAllocResponse* response) {
        return allocator_->Alloc(allocator_->pthis, &request, response);
    }
    mfxStatus Lock(mfxMemId mid, mfxFrameData* data) { return allocator_->Lock(allocator_->pthis, mid, data); }
    mfxStatus Unlock(mfxMemId mid, mfxFrameData* data) { return allocator_->Unlock(allocator_->pthis, mid, data); }
    mfxStatus Free(mfxFrameAllocResponse* response) { return allocator_->Free(allocator_->pthis, response); }

    // The bytes of a frame's video texture, read back through a staging texture of
    // our own, so that what reached the video texture is checked.
    std::vector<unsigned char> VideoBytes(mfxMemId mid, UINT* pitch) {
        // GetHDL is declared to take a pointer to one handle, but for these frames it fills two:
        // the texture and the array slice. A lone mfxHDL would be written past its end.
        mfxHDLPair pair{};
        // EXPECT is used because an ASSERT returns without a value, which this function's return
        // type does not allow.
        EXPECT_EQ(allocator_->GetHDL(allocator_->pthis, mid, reinterpret_cast<mfxHDL*>(&pair)), MFX_ERR_NONE);
        auto* texture = static_cast<ID3D11Texture2D*>(pair.first);
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        // One slice is enough, as one subresource is copied. The flags taken over from the video
        // texture are cleared because Direct3D 11 accepts no bind flags on a staging texture.
        desc.ArraySize = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ComPtr<ID3D11Texture2D> probe;
        EXPECT_EQ(params_.pD3D11Device->CreateTexture2D(&desc, nullptr, &probe), S_OK);
        ComPtr<ID3D11DeviceContext> context;
        params_.pD3D11Device->GetImmediateContext(&context);
        // The textures have one mip level, so the subresource index is simply the slice.
        context->CopySubresourceRegion(probe, 0, 0, 0, 0, texture, static_cast<UINT>(Id(pair.second)), nullptr);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_EQ(context->Map(probe, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        auto* bytes = static_cast<unsigned char*>(mapped.pData);
        // DepthPitch is taken as the size of the whole mapped image, so for NV12 the copy holds
        // the chroma rows too. It has to be made before Unmap, which ends the life of
        // mapped.pData.
        std::vector<unsigned char> copy(bytes, bytes + mapped.DepthPitch);
        *pitch = mapped.RowPitch;
        context->Unmap(probe, 0);
        return copy;
    }

    // Fills the first `bytes` bytes of a frame's video texture with `value`, through a
    // staging texture of our own.
    void WriteVideo(mfxMemId mid, unsigned char value, size_t bytes) {
        // Works like VideoBytes in the other direction. The final copy replaces the whole slice,
        // so what lies past the first `bytes` bytes is overwritten as well, with the content of
        // the new staging texture.
        mfxHDLPair pair{};
        ASSERT_EQ(allocator_->GetHDL(allocator_->pthis, mid, reinterpret_cast<mfxHDL*>(&pair)), MFX_ERR_NONE);
        auto* texture = static_cast<ID3D11Texture2D*>(pair.first);
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        desc.ArraySize = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ComPtr<ID3D11Texture2D> source;
        ASSERT_EQ(params_.pD3D11Device->CreateTexture2D(&desc, nullptr, &source), S_OK);
        ComPtr<ID3D11DeviceContext> context;
        params_.pD3D11Device->GetImmediateContext(&context);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(context->Map(source, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        std::memset(mapped.pData, value, bytes);
        // The texture has to be unmapped before it can serve as the source of a copy.
        context->Unmap(source, 0);
        context->CopySubresourceRegion(texture, static_cast<UINT>(Id(pair.second)), 0, 0, 0, source, 0, nullptr);
    }

    std::unique_ptr<CD3D11Device> device_;
    D3D11AllocatorParams params_;
    std::unique_ptr<D3D11FrameAllocator> allocator_;
    std::wstring console_;
    int liveAtStart_ = 0;
    // Live objects with a device and an allocator but no frames.
    int liveWithDevice_ = 0;
};

}  // namespace

TEST_F(D3D11AllocatorTest, RoundTripThroughTheCallbackTable) {
    for (Mapping mapping : kBothMappings) {
        SCOPED_TRACE(MappingName(mapping));
        UseDevice(mapping);
        const mfxU16 width = 640, height = 360;
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 4, width, height), &response), MFX_ERR_NONE);
        ASSERT_EQ(response.NumFrameActual, 4);

        mfxFrameData data{};
        ASSERT_EQ(Lock(response.mids[1], &data), MFX_ERR_NONE);
        ASSERT_NE(data.Y, nullptr);
        const mfxU32 pitch = data.Pitch;
        // In NV12 the interleaved chroma plane follows the luma rows directly: 360 rows of luma,
        // then 180 of chroma, hence the height / 2 loops.
        EXPECT_EQ(data.U, data.Y + pitch * height);
        // Rows are stepped by pitch, not width, because they may be padded. Values wrap at 256
        // through the cast, and chroma climbs three per row where luma climbs one, so swapped
        // planes or rows would show.
        for (mfxU32 row = 0; row < height; ++row)
            for (mfxU32 x = 0; x < width; ++x) data.Y[row * pitch + x] = static_cast<mfxU8>(row + x);
        for (mfxU32 row = 0; row < height / 2; ++row)
            for (mfxU32 x = 0; x < width; ++x) data.UV[row * pitch + x] = static_cast<mfxU8>(3 * row + x);
        ASSERT_EQ(Unlock(response.mids[1], &data), MFX_ERR_NONE);
        // Unlock clears the structure, so plane pointers needed later have to be saved before it.
        EXPECT_EQ(data.Y, nullptr);
        EXPECT_EQ(data.Pitch, 0);

        // The pattern reached the video texture...
        UINT videoPitch = 0;
        std::vector<unsigned char> video = VideoBytes(response.mids[1], &videoPitch);
        // Luma row 5, byte 7 holds 5 + 7 = 12, and chroma row 2, byte 9 holds 3 * 2 + 9 = 15. The
        // index uses the pitch of the read-back texture, which need not equal that of the lock.
        EXPECT_EQ(video[5 * videoPitch + 7], static_cast<unsigned char>(12));
        EXPECT_EQ(video[height * videoPitch + 2 * videoPitch + 9], static_cast<unsigned char>(15));

        // ...and comes back on the next lock.
        ASSERT_EQ(Lock(response.mids[1], &data), MFX_ERR_NONE);
        // Uses the pitch of the first lock again, so the check also relies on the frame keeping
        // it.
        for (mfxU32 row = 0; row < height; ++row)
            for (mfxU32 x = 0; x < width; ++x) ASSERT_EQ(data.Y[row * pitch + x], static_cast<mfxU8>(row + x));
        for (mfxU32 row = 0; row < height / 2; ++row)
            for (mfxU32 x = 0; x < width; ++x) ASSERT_EQ(data.UV[row * pitch + x], static_cast<mfxU8>(3 * row + x));
        ASSERT_EQ(Unlock(response.mids[1], &data), MFX_ERR_NONE);

        // Another frame of the set is untouched.
        ASSERT_EQ(Lock(response.mids[2], &data), MFX_ERR_NONE);
        // This position holds 12 in frame 1; the 0 shows that the write did not spill into its
        // neighbour.
        EXPECT_EQ(data.Y[5 * pitch + 7], 0);
        ASSERT_EQ(Unlock(response.mids[2], &data), MFX_ERR_NONE);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveWithDevice_);
    }
}

TEST_F(D3D11AllocatorTest, IdsNumberAcrossSetsAndStartAgainAtOne) {
    mfxFrameAllocResponse a{}, b{}, c{}, d{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 4), &a), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 3), &b), MFX_ERR_NONE);
    // Numbers run on from set to set: the four frames of a get 1 to 4, and the three of b get 5 to
    // 7.
    for (mfxU16 i = 0; i < 4; ++i) EXPECT_EQ(Id(a.mids[i]), i + 1u);
    for (mfxU16 i = 0; i < 3; ++i) EXPECT_EQ(Id(b.mids[i]), i + 5u);
    EXPECT_EQ(D3DStandIn::Textures().size(), 7u);  // mapped video textures, no staging ones

    // A released set keeps its numbers while another one is still in use.
    EXPECT_EQ(Free(&a), MFX_ERR_NONE);
    mfxFrameData data{};
    // Id 2 went with set a, so it is refused rather than resolved to a frame of b.
    EXPECT_EQ(Lock(MemId(2), &data), MFX_ERR_LOCK_MEMORY);
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &c), MFX_ERR_NONE);
    // b still holds 5 to 7, so the next number is 8 and the freed 1 to 4 stay unused. An old id
    // kept by a caller therefore can't name a new frame.
    EXPECT_EQ(Id(c.mids[0]), 8u);

    // Numbering starts again once the last set is gone: after b is freed, c still holds 8 and 9,
    // so both frees are needed before d.
    EXPECT_EQ(Free(&b), MFX_ERR_NONE);
    EXPECT_EQ(Free(&c), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2), &d), MFX_ERR_NONE);
    EXPECT_EQ(Id(d.mids[0]), 1u);
    EXPECT_EQ(Id(d.mids[1]), 2u);
}

TEST_F(D3D11AllocatorTest, TextureDescriptionsPerRequestType) {
    // The value is passed in through Init, hence the new allocator. It shows up in the misc
    // column: 0x2 together with 0x800 gives 0x802, while the shared row expects 0x2 alone.
    params_.textureMiscFlags = 0x800;
    InitAllocator();
    // Bind flags depend on format and request type together. YUY2 gets 0x200 as encoder input but
    // 0x20 as VPP input, and the RGB formats get 0x20 even as encoder input. A shared request adds
    // 0x8, giving 0x208, and the P8 texture gets none. The AYUV row passes a DXGI value where the
    // others pass a fourcc.
    const struct {
        const char* name;
        mfxU32 fourcc;
        mfxU16 type;
        DXGI_FORMAT format;
        UINT bind;
        UINT misc;
    } cases[] = {
        {"NV12 encoder input", MFX_FOURCC_NV12, kEncodeInput, DXGI_FORMAT_NV12, 0x200, 0x802},
        {"P010 encoder input", MFX_FOURCC_P010, kEncodeInput, DXGI_FORMAT_P010, 0x200, 0x802},
        {"YUY2 encoder input", MFX_FOURCC_YUY2, kEncodeInput, DXGI_FORMAT_YUY2, 0x200, 0x802},
        {"YUY2 VPP input", MFX_FOURCC_YUY2, MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET,
         DXGI_FORMAT_YUY2, 0x20, 0x802},
        {"RGB4", MFX_FOURCC_RGB4, kEncodeInput, DXGI_FORMAT_B8G8R8A8_UNORM, 0x20, 0x802},
        {"RG10", MFX_FOURCC_A2RGB10, kEncodeInput, DXGI_FORMAT_R10G10B10A2_UNORM, 0x20, 0x802},
        {"RG16", MFX_FOURCC_ARGB16, kEncodeInput, DXGI_FORMAT_R16G16B16A16_UNORM, 0x20, 0x802},
        {"NV12 VPP output", MFX_FOURCC_NV12, MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET,
         DXGI_FORMAT_NV12, 0x20, 0x802},
        {"NV12 processor target", MFX_FOURCC_NV12, MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET,
         DXGI_FORMAT_NV12, 0x20, 0x802},
        {"NV12 shared", MFX_FOURCC_NV12, kEncodeInput | MFX_MEMTYPE_SHARED_RESOURCE, DXGI_FORMAT_NV12, 0x208, 0x2},
        {"P8 texture", MFX_FOURCC_P8_TEXTURE, kEncodeInput, DXGI_FORMAT_P8, 0, 0x802},
        {"AYUV", DXGI_FORMAT_AYUV, kEncodeInput, DXGI_FORMAT_AYUV, 0x200, 0x802},
    };
    for (Mapping mapping : kBothMappings) {
        UseDevice(mapping);
        // Mapped video textures take CPU access and need no staging texture.
        const bool mapped = mapping == Mapping::Mapped;
        const UINT access = mapped ? D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE : 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << MappingName(mapping));
            // Clears the recorded textures so that this row's begin at index 0. Reset also puts
            // the mapping setting back to its default, so it is set again; the allocator keeps the
            // choice it made in UseDevice.
            D3DStandIn::Reset();
            D3DStandIn::SetMapOnDefaultTextures(mapped);
            mfxFrameAllocResponse response{};
            ASSERT_EQ(Alloc(Request(c.fourcc, 2, 352, 288, c.type), &response), MFX_ERR_NONE);
            auto textures = D3DStandIn::Textures();
            // For two frames a mapping device needs 2 textures and the other 4. Video textures are
            // all created first, at 0 and 1, and the staging ones follow at 2 and 3, hence
            // textures[2 + i] below.
            ASSERT_EQ(textures.size(), mapped ? 2u : 4u);
            for (size_t i = 0; i < 2; ++i) {
                const D3D11_TEXTURE2D_DESC& video = textures[i];
                EXPECT_EQ(video.Width, 352u);
                EXPECT_EQ(video.Height, 288u);
                EXPECT_EQ(video.MipLevels, 1u);
                EXPECT_EQ(video.ArraySize, 1u);
                EXPECT_EQ(video.Format, c.format);
                EXPECT_EQ(video.SampleDesc.Count, 1u);
                EXPECT_EQ(video.Usage, D3D11_USAGE_DEFAULT);
                EXPECT_EQ(video.CPUAccessFlags, access);
                EXPECT_EQ(video.BindFlags, c.bind);
                EXPECT_EQ(video.MiscFlags, c.misc);
                if (mapped) continue;
                const D3D11_TEXTURE2D_DESC& staging = textures[2 + i];
                EXPECT_EQ(staging.Format, c.format);
                EXPECT_EQ(staging.ArraySize, 1u);
                EXPECT_EQ(staging.Usage, D3D11_USAGE_STAGING);
                EXPECT_EQ(staging.BindFlags, 0u);
                EXPECT_EQ(staging.CPUAccessFlags, D3D11_CPU_ACCESS_READ);
                EXPECT_EQ(staging.MiscFlags, 0u);
            }
            EXPECT_EQ(Free(&response), MFX_ERR_NONE);
        }
    }
}

TEST_F(D3D11AllocatorTest, PlainBufferRequestGetsOneBufferPerFrame) {
    mfxFrameAllocResponse response{};
    // MFX_FOURCC_P8 gives linear buffers, unlike MFX_FOURCC_P8_TEXTURE. The size is width times
    // height: 640 * 8 = 5120 bytes for each frame.
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_P8, 3, 640, 8), &response), MFX_ERR_NONE);
    auto buffers = D3DStandIn::Buffers();
    ASSERT_EQ(buffers.size(), 3u);
    for (const D3D11_BUFFER_DESC& b : buffers) {
        EXPECT_EQ(b.ByteWidth, 640u * 8);
        EXPECT_EQ(b.Usage, D3D11_USAGE_STAGING);
        EXPECT_EQ(b.BindFlags, 0u);
        EXPECT_EQ(b.CPUAccessFlags, D3D11_CPU_ACCESS_READ);
        EXPECT_EQ(b.MiscFlags, 0u);
    }
    EXPECT_TRUE(D3DStandIn::Textures().empty());

    // Every frame locks on its own buffer.
    std::vector<mfxU8*> planes;
    for (mfxU16 i = 0; i < 3; ++i) {
        mfxFrameData data{};
        ASSERT_EQ(Lock(response.mids[i], &data), MFX_ERR_NONE) << i;
        // A buffer has a single plane, so Y alone is set.
        EXPECT_EQ(data.U, nullptr);
        std::memset(data.Y, 0x40 + i, 640 * 8);
        // Saved before Unlock clears data.Y; afterwards the addresses are compared but not read.
        planes.push_back(data.Y);
        ASSERT_EQ(Unlock(response.mids[i], &data), MFX_ERR_NONE);
        mfxHDLPair pair{};
        ASSERT_EQ(allocator_->GetFrameHDL(response.mids[i], reinterpret_cast<mfxHDL*>(&pair)), MFX_ERR_NONE);
        // A buffer has no array slices, so the second handle is 0.
        EXPECT_EQ(Id(pair.second), 0u);
    }
    EXPECT_NE(planes[0], planes[1]);
    EXPECT_NE(planes[1], planes[2]);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
}

TEST_F(D3D11AllocatorTest, SingleTextureArrays) {
    for (Mapping mapping : kBothMappings) {
        SCOPED_TRACE(MappingName(mapping));
        UseDevice(mapping);
        // UseDevice has just made an allocator, on the first pass without this flag, so another
        // one is needed to take it in.
        params_.bSingleTexture = 1;
        InitAllocator();
        mfxFrameAllocResponse response{};
        EXPECT_EQ(Alloc(Request(MFX_FOURCC_RGB4, 4, 64, 64), &response), MFX_ERR_MEMORY_ALLOC);
        // The refused request for 4 frames must leave no texture behind; the same request for 2
        // frames passes below.
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveWithDevice_);

        ASSERT_EQ(Alloc(Request(MFX_FOURCC_RGB4, 2, 64, 64), &response), MFX_ERR_NONE);
        mfxHDLPair first{}, second{};
        ASSERT_EQ(allocator_->GetFrameHDL(response.mids[0], reinterpret_cast<mfxHDL*>(&first)), MFX_ERR_NONE);
        ASSERT_EQ(allocator_->GetFrameHDL(response.mids[1], reinterpret_cast<mfxHDL*>(&second)), MFX_ERR_NONE);
        // Both frames give the same texture, and the slice alone tells them apart: frame i of the
        // set lies in slice i. Whoever uses the handle must therefore use both halves of the pair.
        EXPECT_EQ(first.first, second.first);
        EXPECT_EQ(Id(first.second), 0u);
        EXPECT_EQ(Id(second.second), 1u);
        D3D11_TEXTURE2D_DESC desc{};
        static_cast<ID3D11Texture2D*>(first.first)->GetDesc(&desc);
        EXPECT_EQ(desc.ArraySize, 2u);

        // Writing frame 2 lands in array slice 1 only.
        mfxFrameData data{};
        ASSERT_EQ(Lock(response.mids[1], &data), MFX_ERR_NONE);
        // B is the lowest of the four channel pointers, so 64 rows from there cover the slice
        // exactly. Starting from R, two bytes further on, would run past its end.
        std::memset(data.B, 0x77, data.Pitch * 64u);
        ASSERT_EQ(Unlock(response.mids[1], &data), MFX_ERR_NONE);
        UINT pitch = 0;
        EXPECT_EQ(VideoBytes(response.mids[1], &pitch)[100], 0x77);
        // Slice 0 must still be zero, or the unlock copied to the wrong subresource.
        EXPECT_EQ(VideoBytes(response.mids[0], &pitch)[100], 0);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    }
}

TEST_F(D3D11AllocatorTest, PlaneOffsetsAtAForcedPitch) {
    // A forced pitch makes the offsets computable. NV12 chroma starts at 2048 * 1088 = 2228224,
    // with V one byte after U. P010 samples take two bytes, so its chroma starts at 4096 * 1088 =
    // 4456448 and V follows two bytes later. For RGB formats Y, U and V share storage with R, G
    // and B, so 2, 1, 0 and 3 mean the byte order B, G, R, A.
    const struct {
        const char* name;
        mfxU32 fourcc;
        mfxU16 width, height;
        UINT pitch;
        ptrdiff_t y, u, v, a;  // offsets from the mapped data, -1 for none
        // A pitch above 16 bits is split over two fields: 0x12345 becomes PitchHigh 1 and PitchLow
        // 0x2345.
        mfxU16 pitchLow, pitchHigh;
    } cases[] = {
        {"NV12", MFX_FOURCC_NV12, 1920, 1088, 2048, 0, 2228224, 2228225, -1, 2048, 0},
        {"P010", MFX_FOURCC_P010, 1920, 1088, 4096, 0, 4456448, 4456450, -1, 4096, 0},
        {"YUY2", MFX_FOURCC_YUY2, 640, 480, 1536, 0, 1, 3, -1, 1536, 0},
        {"RGB4", MFX_FOURCC_RGB4, 640, 480, 4096, 2, 1, 0, 3, 4096, 0},
        {"AYUV", DXGI_FORMAT_AYUV, 640, 480, 4096, 2, 1, 0, 3, 4096, 0},
        {"RG16", MFX_FOURCC_ARGB16, 8000, 4, 0x12345, 4, 2, 0, 6, 0x2345, 1},
        {"P8 texture", MFX_FOURCC_P8_TEXTURE, 640, 480, 1024, 0, -1, -1, -1, 1024, 0},
    };
    for (const auto& c : cases) {
        // Set again for each row and in force until the Reset in TearDown.
        D3DStandIn::SetForcedPitch(c.pitch);
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(c.fourcc, 1, c.width, c.height), &response), MFX_ERR_NONE) << c.name;
        mfxFrameData data{};
        ASSERT_EQ(Lock(response.mids[0], &data), MFX_ERR_NONE) << c.name;
        // The lowest plane pointer is the start of the mapped data.
        mfxU8* base = data.Y;
        for (mfxU8* p : {data.U, data.V, data.A})
            if (p != nullptr && p < base) base = p;
        auto offset = [base](const mfxU8* p) { return p == nullptr ? ptrdiff_t{-1} : p - base; };
        EXPECT_EQ(offset(data.Y), c.y) << c.name;
        EXPECT_EQ(offset(data.U), c.u) << c.name;
        EXPECT_EQ(offset(data.V), c.v) << c.name;
        EXPECT_EQ(offset(data.A), c.a) << c.name;
        EXPECT_EQ(data.PitchLow, c.pitchLow) << c.name;
        EXPECT_EQ(data.PitchHigh, c.pitchHigh) << c.name;
        ASSERT_EQ(Unlock(response.mids[0], &data), MFX_ERR_NONE) << c.name;
        EXPECT_EQ(Free(&response), MFX_ERR_NONE) << c.name;
    }
}

TEST_F(D3D11AllocatorTest, StillDrawingIsRetriedUntilTheMapSucceeds) {
    for (Mapping mapping : kBothMappings) {
        SCOPED_TRACE(MappingName(mapping));
        UseDevice(mapping);
        console_.clear();
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 1, 64, 64), &response), MFX_ERR_NONE);
        D3DStandIn::SetStillDrawing(5);
        mfxFrameData data{};
        // The counter runs on through the test, so the lock's own calls are found as a difference.
        const int maps = D3DStandIn::CallCount(Call::Map);
        ASSERT_EQ(Lock(response.mids[0], &data), MFX_ERR_NONE);
        // Five maps report that the texture is still in use and the sixth succeeds. Waiting is no
        // error, so nothing is printed.
        EXPECT_EQ(D3DStandIn::CallCount(Call::Map) - maps, 6);
        EXPECT_NE(data.Y, nullptr);
        EXPECT_EQ(console_, L"");
        ASSERT_EQ(Unlock(response.mids[0], &data), MFX_ERR_NONE);

        // Any other failure is printed and refuses the lock.
        D3DStandIn::FailCall(Call::Map, 1, E_OUTOFMEMORY);
        // Only the still-drawing answer is retried; this one ends the lock at once, with the code
        // of E_OUTOFMEMORY in the text. The frame was not locked, so it is freed without an
        // Unlock.
        EXPECT_EQ(Lock(response.mids[0], &data), MFX_ERR_LOCK_MEMORY);
        EXPECT_EQ(console_, L"ERROR: m_pDeviceContext->Map = 0x8007000e\n");
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    }
}

TEST_F(D3D11AllocatorTest, FailedCreationLeavesNothingBehind) {
    // nth counts from the FailCall below, so the textures of `kept` are not included. Four frames
    // take calls 1 to 4 for video textures and, with staging, 5 to 8 for the staging ones: call 6
    // is staging texture 1, and call 8 is staging texture 3. A failed buffer prints nothing.
    const struct {
        Mapping mapping;
        Call call;
        int nth;
        mfxU32 fourcc;
        const wchar_t* console;
    } cases[] = {
        {Mapping::Mapped, Call::CreateTexture2D, 1, MFX_FOURCC_NV12, L"CreateTexture2D(0) failed, hr = 0x80004005\n"},
        {Mapping::Mapped, Call::CreateTexture2D, 4, MFX_FOURCC_NV12, L"CreateTexture2D(3) failed, hr = 0x80004005\n"},
        {Mapping::Staging, Call::CreateTexture2D, 1, MFX_FOURCC_NV12, L"CreateTexture2D(0) failed, hr = 0x80004005\n"},
        {Mapping::Staging, Call::CreateTexture2D, 3, MFX_FOURCC_NV12, L"CreateTexture2D(2) failed, hr = 0x80004005\n"},
        {Mapping::Staging, Call::CreateTexture2D, 6, MFX_FOURCC_NV12,
         L"Create staging texture(1) failed hr = 0x80004005\n"},
        {Mapping::Staging, Call::CreateTexture2D, 8, MFX_FOURCC_NV12,
         L"Create staging texture(3) failed hr = 0x80004005\n"},
        {Mapping::Mapped, Call::CreateBuffer, 2, MFX_FOURCC_P8, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << MappingName(c.mapping) << ", call " << c.nth);
        // Reset goes before UseDevice, because it would otherwise undo the mapping chosen there.
        D3DStandIn::Reset();
        UseDevice(c.mapping);
        console_.clear();
        mfxFrameAllocResponse kept{};
        ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 1, 64, 64), &kept), MFX_ERR_NONE);  // numbers 1
        // Taken while `kept` is alive: the failed request has to release what it had made so far
        // and leave the other set alone.
        const int live = D3DStandIn::LiveObjects();

        D3DStandIn::FailCall(c.call, c.nth);
        mfxFrameAllocResponse response{};
        EXPECT_EQ(Alloc(Request(c.fourcc, 4, 64, 64), &response), MFX_ERR_MEMORY_ALLOC);
        EXPECT_EQ(response.mids, nullptr);
        EXPECT_EQ(D3DStandIn::LiveObjects(), live);
        EXPECT_EQ(console_, c.console);

        // The numbers of the failed request were not used up.
        ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 1, 64, 64), &response), MFX_ERR_NONE);
        // `kept` holds 1, so the next number is 2. Had the failed request used up its four, this
        // would be 6.
        EXPECT_EQ(Id(response.mids[0]), 2u);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
        EXPECT_EQ(Free(&kept), MFX_ERR_NONE);
    }
}

TEST_F(D3D11AllocatorTest, RefusedRequestsAndUnknownIds) {
    mfxFrameAllocResponse response{};
    EXPECT_EQ(Alloc(Request(MFX_FOURCC_YV12, 2), &response), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(console_, L"D3D11 Allocator: invalid fourcc is provided (0X32315659), exitting\n");
    // The first of these two types names no video memory target, the second no source component.
    EXPECT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, 64, 64, MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY),
                    &response),
              MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, 64, 64, MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET), &response),
              MFX_ERR_UNSUPPORTED);
    // All three were refused before a texture was created.
    EXPECT_TRUE(D3DStandIn::Textures().empty());

    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, 64, 64), &response), MFX_ERR_NONE);
    mfxFrameData data{};
    mfxHDLPair pair{};
    // The set holds ids 1 and 2, so this tries the null id, the first number past the end and one
    // far beyond it.
    for (uintptr_t id : {uintptr_t{0}, uintptr_t{3}, uintptr_t{1000}}) {
        EXPECT_EQ(Lock(MemId(id), &data), MFX_ERR_LOCK_MEMORY) << id;
        EXPECT_EQ(Unlock(MemId(id), &data), MFX_ERR_LOCK_MEMORY) << id;
        // The status differs by call: an unknown id is a lock error for Lock and Unlock, but an
        // invalid handle here.
        EXPECT_EQ(allocator_->GetFrameHDL(MemId(id), reinterpret_cast<mfxHDL*>(&pair)), MFX_ERR_INVALID_HANDLE) << id;
    }
    // The id is valid in these two calls, so the null output pointer alone causes the refusal.
    EXPECT_EQ(allocator_->GetFrameHDL(response.mids[0], nullptr), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Lock(response.mids[0], nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);

    D3D11FrameAllocator fresh;
    // Init receives a pointer to the base type, so it must find out what it was given. Another
    // derived type, the right type without a device, and null all end in the same status.
    struct OtherParams : mfxAllocatorParams {} other;
    EXPECT_EQ(fresh.Init(&other), MFX_ERR_NOT_INITIALIZED);
    D3D11AllocatorParams empty;
    EXPECT_EQ(fresh.Init(&empty), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(fresh.Init(nullptr), MFX_ERR_NOT_INITIALIZED);
}

TEST_F(D3D11AllocatorTest, LocksCopyOnlyThroughStagingTexturesAndAsTheAccessAsks) {
    // An id can also be the address of such a record, which names the frame and the access wanted.
    // The frame is 1 in all three, the number of the single frame each row allocates from a new
    // allocator.
    struct Record {
        uint64_t frame;
        mfxU8 access;
    };
    const Record writeOnly{1, 4}, readOnly{1, 2}, both{1, 6};
    auto recordId = [](const Record* record) {
        // The top bit marks the id as an address rather than a plain number. The shift needs a
        // 64-bit uintptr_t, and the record must stay alive until the unlock, which takes the same
        // id.
        return reinterpret_cast<mfxMemId>(reinterpret_cast<uintptr_t>(record) | (uintptr_t{1} << 63));
    };
    // On mapped textures the access changes nothing: there are no copies, and even a read-only
    // lock writes straight into the texture. With staging, write only skips the copy in, so the
    // lock does not show the picture, and read only skips the copy out, so what was written is
    // dropped. A plain id copies both ways.
    const struct {
        const char* what;
        Mapping mapping;
        const Record* access;  // null: the frame's plain number
        int copiesIn;          // copies of the lock (texture to staging texture)
        int copiesOut;         // copies of the unlock (staging texture to texture)
        bool writeReaches;     // what was written under the lock reaches the texture
        bool readsPicture;     // the lock shows what the texture holds
    } cases[] = {
        {"mapped, plain id", Mapping::Mapped, nullptr, 0, 0, true, true},
        {"mapped, write only", Mapping::Mapped, &writeOnly, 0, 0, true, true},
        {"mapped, read only", Mapping::Mapped, &readOnly, 0, 0, true, true},
        {"mapped, read and write", Mapping::Mapped, &both, 0, 0, true, true},
        {"staging, plain id", Mapping::Staging, nullptr, 1, 1, true, true},
        {"staging, write only", Mapping::Staging, &writeOnly, 0, 1, true, false},
        {"staging, read only", Mapping::Staging, &readOnly, 1, 0, false, true},
        {"staging, read and write", Mapping::Staging, &both, 1, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        D3DStandIn::Reset();
        UseDevice(c.mapping);
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 1, 64, 64), &response), MFX_ERR_NONE);
        // The record id serves Lock and Unlock; the helpers and Free go on using the plain ids of
        // the response.
        const mfxMemId mid = c.access != nullptr ? recordId(c.access) : response.mids[0];
        UINT pitch = 0;
        mfxFrameData data{};

        // The texture holds 0x11 to begin with (its staging texture, where there is
        // one, still zeros).
        WriteVideo(response.mids[0], 0x11, 64);
        ASSERT_EQ(VideoBytes(response.mids[0], &pitch)[0], 0x11);

        // WriteVideo and VideoBytes make copies of their own, so counting starts after them.
        const int copies = D3DStandIn::CallCount(Call::CopySubresourceRegion);
        ASSERT_EQ(Lock(mid, &data), MFX_ERR_NONE);
        EXPECT_EQ(D3DStandIn::CallCount(Call::CopySubresourceRegion) - copies, c.copiesIn);
        EXPECT_EQ(data.Y[0] == 0x11, c.readsPicture);
        std::memset(data.Y, 0x22, 64);
        ASSERT_EQ(Unlock(mid, &data), MFX_ERR_NONE);
        // Has to be read before the next VideoBytes, which would add a copy.
        EXPECT_EQ(D3DStandIn::CallCount(Call::CopySubresourceRegion) - copies, c.copiesIn + c.copiesOut);
        EXPECT_EQ(VideoBytes(response.mids[0], &pitch)[0], c.writeReaches ? 0x22 : 0x11);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    }
}

TEST_F(D3D11AllocatorTest, MappedTexturesAreLockedInPlace) {
    // Every lock of a frame gives the planes of its own texture: the same memory each
    // time, a different one for each frame, and writes there are the texture's at once.
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, 320, 240), &response), MFX_ERR_NONE);
    mfxFrameData first{}, again{}, other{};
    ASSERT_EQ(Lock(response.mids[0], &first), MFX_ERR_NONE);
    // Kept in a variable because Unlock clears first.Y.
    mfxU8* const y = first.Y;
    first.Y[7] = 0x5C;
    first.UV[9] = 0xC5;
    ASSERT_EQ(Unlock(response.mids[0], &first), MFX_ERR_NONE);
    ASSERT_EQ(Lock(response.mids[0], &again), MFX_ERR_NONE);
    EXPECT_EQ(again.Y, y);
    ASSERT_EQ(Unlock(response.mids[0], &again), MFX_ERR_NONE);
    ASSERT_EQ(Lock(response.mids[1], &other), MFX_ERR_NONE);
    EXPECT_NE(other.Y, y);
    ASSERT_EQ(Unlock(response.mids[1], &other), MFX_ERR_NONE);
    // Checked before VideoBytes, which makes the first copy of this test.
    EXPECT_EQ(D3DStandIn::CallCount(Call::CopySubresourceRegion), 0);
    UINT pitch = 0;
    const std::vector<unsigned char> video = VideoBytes(response.mids[0], &pitch);
    EXPECT_EQ(video[7], 0x5C);
    // Chroma starts after 240 rows of luma, so byte 9 of UV lies at pitch * 240 + 9.
    EXPECT_EQ(video[size_t(pitch) * 240 + 9], 0xC5);

    // A locked frame is not locked twice.
    ASSERT_EQ(Lock(response.mids[0], &first), MFX_ERR_NONE);
    // The refused second lock leaves the first one in force, and its Unlock still succeeds.
    EXPECT_EQ(Lock(response.mids[0], &again), MFX_ERR_LOCK_MEMORY);
    ASSERT_EQ(Unlock(response.mids[0], &first), MFX_ERR_NONE);
    EXPECT_EQ(Free(&response), MFX_ERR_NONE);
}

TEST_F(D3D11AllocatorTest, DevicesThatDoNotMapDefaultTexturesGetStagingTextures) {
    // The device's answer decides, at Init: a failed query, or mapping without unified
    // memory, gives staging textures as a device without mapping does.
    const struct {
        const char* what;
        bool queryFails;
        bool mapOnDefaultTextures;
        size_t textures;  // for two frames
    } cases[] = {
        {"maps default textures", false, true, 2},
        {"does not map them", false, false, 4},
        {"cannot answer", true, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        D3DStandIn::Reset();
        D3DStandIn::SetMapOnDefaultTextures(c.mapOnDefaultTextures);
        // Armed after Reset, which would drop it, and before InitAllocator, where the query is
        // made. Mapping is on in this row, so the staging textures come from the failed query
        // alone.
        if (c.queryFails) D3DStandIn::FailCall(Call::CheckFeatureSupport, 1);
        InitAllocator();
        EXPECT_EQ(D3DStandIn::CallCount(Call::CheckFeatureSupport), 1);
        // Whatever the device says later does not change the allocator's choice.
        D3DStandIn::SetMapOnDefaultTextures(true);
        mfxFrameAllocResponse response{};
        ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 2, 64, 64), &response), MFX_ERR_NONE);
        // Two frames give 2 textures when mapped and 4 with staging, so the count shows which way
        // was chosen.
        EXPECT_EQ(D3DStandIn::Textures().size(), c.textures);
        mfxFrameData data{};
        ASSERT_EQ(Lock(response.mids[1], &data), MFX_ERR_NONE);
        std::memset(data.Y, 0x3D, 64);
        ASSERT_EQ(Unlock(response.mids[1], &data), MFX_ERR_NONE);
        UINT pitch = 0;
        // Byte 63 is the last one written. It must reach the video texture whichever way the lock
        // went.
        EXPECT_EQ(VideoBytes(response.mids[1], &pitch)[63], 0x3D);
        EXPECT_EQ(Free(&response), MFX_ERR_NONE);
    }
}

TEST_F(D3D11AllocatorTest, CloseReleasesEveryTexture) {
    mfxFrameAllocResponse a{}, b{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 4, 64, 64), &a), MFX_ERR_NONE);
    // The types differ on purpose: the base allocator tests put external encoder input on the
    // plain list and external decoder frames on the shared one.
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_RGB4, 2, 64, 64, MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE |
                                                            MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET),
                    &b),
              MFX_ERR_NONE);
    EXPECT_GT(D3DStandIn::LiveObjects(), liveWithDevice_);
    EXPECT_EQ(allocator_->Close(), MFX_ERR_NONE);
    // Back to the count of SetUp while the allocator still exists, so its destructor is not what
    // released the frames.
    EXPECT_EQ(D3DStandIn::LiveObjects(), liveWithDevice_);
    EXPECT_EQ(Free(&a), MFX_ERR_INVALID_HANDLE);
    // Close gives up the frames but not the device the allocator was initialised with.
    EXPECT_EQ(allocator_->GetD3D11Device(), params_.pD3D11Device);
}
