// The Media SDK runtime's threads and the pipeline's thread lock frames of one
// Direct3D 11 allocator at the same time; the device's multithread protection of its
// immediate context serialises them, whether the textures map in place or through
// staging textures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "msdk/common/CD3D11Device.h"
#include "msdk/common/D3D11FrameAllocator.h"
#include "platform/D3DStandIn.h"

// Each thread keeps to one frame of its own, so a foreign value in it means that calls on
// different frames have disturbed each other.
TEST(D3D11LockMtTest, FramesLockedFromSeveralThreadsKeepTheirPictures) {
    // Textures mapped in place, and textures reached through staging textures.
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped textures" : "staging textures");
        D3DStandIn::Reset();
        D3DStandIn::SetMapOnDefaultTextures(mapped);
        auto device = std::make_unique<CD3D11Device>();
        ASSERT_EQ(device->Init(nullptr, 0, 0), MFX_ERR_NONE);
        mfxHDL handle = nullptr;
        ASSERT_EQ(device->GetHandle(MFX_HANDLE_D3D11_DEVICE, &handle), MFX_ERR_NONE);
        D3D11AllocatorParams params;
        params.pD3D11Device = static_cast<ID3D11Device*>(handle);
        auto allocator = std::make_unique<D3D11FrameAllocator>();
        ASSERT_EQ(allocator->Init(&params), MFX_ERR_NONE);

        mfxFrameAllocRequest request{};
        request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
        request.NumFrameSuggested = 4;
        request.Info.FourCC = MFX_FOURCC_NV12;
        request.Info.Width = 128;
        request.Info.Height = 64;
        mfxFrameAllocResponse response{};
        ASSERT_EQ(allocator->Alloc(allocator->pthis, &request, &response), MFX_ERR_NONE);

        std::vector<std::thread> threads;
        // One counter per thread: no two threads write the same element, and the counts are read
        // only after the joins.
        std::vector<int> failures(4, 0);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                mfxMemId mid = response.mids[t];
                for (int round = 0; round < 100; ++round) {
                    mfxFrameData data{};
                    if (allocator->Lock(allocator->pthis, mid, &data) != MFX_ERR_NONE) {
                        ++failures[t];
                        continue;
                    }
                    // Each round looks for what the round before wrote, and round 0 expects a new
                    // frame to be zero. For t = 2 and round = 7 that is 2 * 50 + 6 = 106; the
                    // highest value written, 3 * 50 + 99 = 249, still fits a byte.
                    const mfxU8 expected = round == 0 ? 0 : static_cast<mfxU8>(t * 50 + round - 1);
                    // 64 luma rows have 32 chroma rows, so row 31 is the last one.
                    if (data.Y[0] != expected || data.UV[data.Pitch * 31] != expected) ++failures[t];
                    // One write fills both planes, 64 + 32 rows, which relies on the chroma
                    // following the luma at the same pitch.
                    std::memset(data.Y, t * 50 + round, data.Pitch * 64u * 3 / 2);
                    allocator->Unlock(allocator->pthis, mid, &data);
                }
            });
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;

        EXPECT_EQ(allocator->Free(allocator->pthis, &response), MFX_ERR_NONE);
        // The allocator goes before the device it was given.
        allocator.reset();
        device.reset();
        D3DStandIn::Reset();
    }
}
