/*
 * Checks frames in system memory on two levels. SysMemFrameAllocator takes one block per frame
 * from a SysMemBufferAllocator and hands out the block as the frame's id; Lock turns an id into
 * plane pointers and a pitch. The tests read the bytes behind the ids directly: a block begins
 * with "BUFF", its size and its type, and the aligned data after that begins with "FRME" and the
 * frame info, followed by the picture. Both allocators are used through their methods and through
 * the function pointers, which need pthis as first argument. Init has to come first for the frame
 * allocator.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "msdk/common/SysMemAllocatorParams.h"
#include "msdk/common/SysMemBufferAllocator.h"
#include "msdk/common/SysMemFrameAllocator.h"

namespace {

// The type of an ordinary, accepted request; the refused requests replace it with types that lack
// one of these properties.
constexpr mfxU16 kSystemEncode = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_ENCODE;

mfxFrameAllocRequest Request(mfxU32 fourcc, mfxU16 width, mfxU16 height, mfxU16 frames,
                             mfxU16 type = kSystemEncode) {
    mfxFrameAllocRequest r{};
    r.Type = type;
    r.NumFrameSuggested = frames;
    r.NumFrameMin = frames;
    r.Info.FourCC = fourcc;
    r.Info.Width = width;
    r.Info.Height = height;
    r.Info.CropW = width;
    r.Info.CropH = height;
    // The same for every format in these tests, even the 4:2:2 and RGB ones: the plane layout
    // follows from the FourCC.
    r.Info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    return r;
}

// Null becomes -1 so that a missing plane differs from one at offset 0; subtracting from a null
// pointer would also be undefined.
ptrdiff_t Offset(const void* p, const mfxU8* base) {
    return p == nullptr ? -1 : static_cast<const mfxU8*>(p) - base;
}

class SysMemAllocatorTest : public ::testing::Test {
protected:
    // Without parameters the allocator makes its own buffer allocator.
    void SetUp() override { ASSERT_EQ(allocator_.Init(nullptr), MFX_ERR_NONE); }
    // Takes the request by value because the callback wants a pointer to a modifiable one, which a
    // temporary can't give.
    mfxStatus Alloc(mfxFrameAllocRequest request, mfxFrameAllocResponse* response) {
        return allocator_.Alloc(allocator_.pthis, &request, response);
    }
    SysMemFrameAllocator allocator_;
};

}  // namespace

// Buffer size, plane offsets and pitch per FourCC; then every byte of the planes is
// written through the plane pointers (AddressSanitizer guards the buffer's end).
TEST_F(SysMemAllocatorTest, PlaneLayoutPerFourCC) {
    // A run of bytes in the picture. The runs of a case must not overlap and must add up to
    // imageSize.
    struct Plane {
        ptrdiff_t offset;
        uint32_t bytes;
    };
    const struct {
        const char* name;
        mfxU32 fourcc;
        mfxU16 width, height;
        // Width and height are rounded up to multiples of 32 first. NV12 1920x1080: 1920 * 1088 =
        // 2088960 bytes of luma plus half of that, 1044480, gives 3133440. YV12 100x50: 128 * 64 =
        // 8192, plus two chroma planes of 64 * 32 = 2048, gives 12288.
        uint32_t imageSize;
        // For RGB the first three columns are the R, G and B pointers, which share their fields
        // with Y, U and V; 2, 1, 0 means that blue comes first in memory. In YV12 the V plane lies
        // before U, hence 8192 and 10240.
        ptrdiff_t y, u, v, a;  // offsets from the picture start, -1 for none
        // Bytes per row after rounding: RGB3 40 wide gives 64 * 3 = 192, YUY2 33 wide gives 64 * 2
        // = 128.
        mfxU16 pitch;
        std::vector<Plane> planes;
    } cases[] = {
        {"NV12 1920x1080", MFX_FOURCC_NV12, 1920, 1080, 3133440, 0, 2088960, 2088961, -1, 1920,
         {{0, 2088960}, {2088960, 1044480}}},
        {"YV12 100x50", MFX_FOURCC_YV12, 100, 50, 12288, 0, 10240, 8192, -1, 128,
         {{0, 8192}, {8192, 2048}, {10240, 2048}}},
        {"NV16 64x32", MFX_FOURCC_NV16, 64, 32, 4096, 0, 2048, 2049, -1, 64, {{0, 4096}}},
        {"YUY2 33x17", MFX_FOURCC_YUY2, 33, 17, 4096, 0, 1, 3, -1, 128, {{0, 4096}}},
        {"UYVY 64x64", MFX_FOURCC_UYVY, 64, 64, 8192, 1, 0, 2, -1, 128, {{0, 8192}}},
        {"P010 64x64", MFX_FOURCC_P010, 64, 64, 12288, 0, 8192, 8194, -1, 128, {{0, 8192}, {8192, 4096}}},
        {"P210 64x64", MFX_FOURCC_P210, 64, 64, 16384, 0, 8192, 8194, -1, 128, {{0, 16384}}},
        {"RGB3 40x10", MFX_FOURCC_RGB3, 40, 10, 6144, 2, 1, 0, -1, 192, {{0, 6144}}},
        {"RGB4 1280x720", MFX_FOURCC_RGB4, 1280, 720, 3768320, 2, 1, 0, 3, 5120, {{0, 3768320}}},
        {"RG10 32x32", MFX_FOURCC_A2RGB10, 32, 32, 4096, 2, 1, 0, 3, 128, {{0, 4096}}},
        {"AYUV 32x32", MFX_FOURCC_AYUV, 32, 32, 4096, 0, 1, 2, 3, 128, {{0, 4096}}},
        {"R16U 32x32", MFX_FOURCC_R16, 32, 32, 2048, 0, -1, 0, -1, 64, {{0, 2048}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mfxFrameAllocResponse response{};
        mfxFrameAllocRequest request = Request(c.fourcc, c.width, c.height, 2);
        ASSERT_EQ(allocator_.Alloc(allocator_.pthis, &request, &response), MFX_ERR_NONE);
        ASSERT_EQ(response.NumFrameActual, 2);
        ASSERT_NE(response.mids, nullptr);

        for (mfxU16 f = 0; f < response.NumFrameActual; ++f) {
            // The buffer behind the id: block size, "FRME" and the frame info.
            mfxMemId mid = response.mids[f];
            uint32_t blockSize;
            std::memcpy(&blockSize, static_cast<mfxU8*>(mid) + 4, 4);
            // The picture is preceded by 96 bytes that hold "FRME" and the frame info, so NV12
            // 1920x1080 needs 3133440 + 96 = 3133536.
            EXPECT_EQ(blockSize, c.imageSize + 96);
            mfxU8* buffer = nullptr;
            SysMemBufferAllocator probe;
            // A buffer allocator that never made this block can lock it, so what a lock needs is
            // stored in the block itself.
            ASSERT_EQ(probe.LockBuffer(mid, &buffer), MFX_ERR_NONE);
            EXPECT_EQ(std::memcmp(buffer, "FRME", 4), 0);
            mfxFrameInfo stored;
            std::memcpy(&stored, buffer + 4, sizeof(stored));
            EXPECT_EQ(std::memcmp(&stored, &request.Info, sizeof(stored)), 0);

            mfxFrameData data{};
            ASSERT_EQ(allocator_.Lock(allocator_.pthis, mid, &data), MFX_ERR_NONE);
            const mfxU8* base = buffer + 96;
            // The buffer is aligned to 32 bytes and 96 is a multiple of 32, so the picture is
            // aligned as well.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 32, 0u);
            EXPECT_EQ(Offset(data.Y, base), c.y);
            EXPECT_EQ(Offset(data.U, base), c.u);
            EXPECT_EQ(Offset(data.V, base), c.v);
            EXPECT_EQ(Offset(data.A, base), c.a);
            EXPECT_EQ(data.Pitch, c.pitch);
            EXPECT_EQ(data.PitchHigh, 0);

            uint32_t covered = 0;
            for (const Plane& p : c.planes) {
                // The value differs per frame, 0x5A and then 0x5B, so bytes left over from the
                // first frame can't satisfy the check of the second.
                std::memset(const_cast<mfxU8*>(base) + p.offset, 0x5A + f, p.bytes);
                covered += p.bytes;
            }
            // Proves that the runs in the table leave no byte of the picture unwritten.
            EXPECT_EQ(covered, c.imageSize);
            ASSERT_EQ(allocator_.Unlock(allocator_.pthis, mid, &data), MFX_ERR_NONE);
            // Unlock wipes the pointers and the pitch, so the record can't be used for access
            // until the next Lock.
            EXPECT_EQ(data.Y, nullptr);
            EXPECT_EQ(data.U, nullptr);
            EXPECT_EQ(data.V, nullptr);
            EXPECT_EQ(data.A, nullptr);
            EXPECT_EQ(data.Pitch, 0);

            // What was written stays in the frame.
            ASSERT_EQ(allocator_.Lock(allocator_.pthis, mid, &data), MFX_ERR_NONE);
            // The base pointer from before is still good: the block does not move between locks.
            // The last byte is the one a size that is too small would lose.
            EXPECT_EQ(base[c.imageSize - 1], 0x5A + f);
            ASSERT_EQ(allocator_.Unlock(allocator_.pthis, mid, &data), MFX_ERR_NONE);
        }
        EXPECT_EQ(allocator_.Free(allocator_.pthis, &response), MFX_ERR_NONE);
        EXPECT_EQ(response.mids, nullptr);
    }
}

TEST_F(SysMemAllocatorTest, RefusedRequests) {
    const struct {
        const char* name;
        mfxFrameAllocRequest request;
        mfxStatus status;
    } cases[] = {
        {"internal without source", Request(MFX_FOURCC_NV12, 64, 64, 2, MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_INTERNAL_FRAME),
         MFX_ERR_UNSUPPORTED},
        {"video memory", Request(MFX_FOURCC_NV12, 64, 64, 2,
                                 MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_FROM_ENCODE),
         MFX_ERR_UNSUPPORTED},
        {"P8", Request(MFX_FOURCC_P8, 64, 64, 2), MFX_ERR_UNSUPPORTED},
        {"I420", Request(MFX_FOURCC_IYUV, 64, 64, 2), MFX_ERR_UNSUPPORTED},
        {"no frames", Request(MFX_FOURCC_NV12, 64, 64, 0), MFX_ERR_MEMORY_ALLOC},
        // 4 GiB of pixels does not fit the 32-bit buffer size.
        {"RGB4 32768x32768", Request(MFX_FOURCC_RGB4, 32768, 32768, 1), MFX_ERR_MEMORY_ALLOC},
    };
    for (const auto& c : cases) {
        mfxFrameAllocResponse response{};
        // The table is constant and Alloc takes a pointer to a modifiable request, so each row is
        // copied.
        mfxFrameAllocRequest request = c.request;
        EXPECT_EQ(allocator_.Alloc(allocator_.pthis, &request, &response), c.status) << c.name;
        // A refused request leaves no id array behind, so the caller has nothing to free.
        EXPECT_EQ(response.mids, nullptr) << c.name;
    }
}

TEST_F(SysMemAllocatorTest, WrongIdsAndRecords) {
    mfxFrameAllocResponse response{};
    ASSERT_EQ(Alloc(Request(MFX_FOURCC_NV12, 64, 64, 1), &response), MFX_ERR_NONE);
    mfxFrameData data{};

    EXPECT_EQ(allocator_.Lock(allocator_.pthis, response.mids[0], nullptr), MFX_ERR_NULL_PTR);
    // A block of the buffer allocator that is not a frame.
    SysMemBufferAllocator buffers;
    mfxMemId plain = nullptr;
    // A real block with a valid "BUFF" header, but zero-filled and so without "FRME" at the start
    // of its data. The frame allocator must check both marks.
    ASSERT_EQ(buffers.AllocBuffer(256, MFX_MEMTYPE_SYSTEM_MEMORY, &plain), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.Lock(allocator_.pthis, plain, &data), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(data.Y, nullptr);
    EXPECT_EQ(buffers.FreeBuffer(plain), MFX_ERR_NONE);
    // Something that is no block at all.
    uint32_t notABlock[16] = {0x12345678};
    EXPECT_EQ(allocator_.Lock(allocator_.pthis, notABlock, &data), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator_.Unlock(allocator_.pthis, notABlock, &data), MFX_ERR_INVALID_HANDLE);
    // No id and a record without planes: there is nothing that could be locked. The same call
    // succeeds below once the record has a Y pointer.
    EXPECT_EQ(allocator_.Lock(allocator_.pthis, nullptr, &data), MFX_ERR_INVALID_HANDLE);

    // A record with its own planes and no id is left alone.
    mfxU8 own[16];
    data.Y = own;
    data.Pitch = 16;
    EXPECT_EQ(allocator_.Lock(allocator_.pthis, nullptr, &data), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.Unlock(allocator_.pthis, nullptr, &data), MFX_ERR_NONE);
    EXPECT_EQ(data.Y, own);
    EXPECT_EQ(data.Pitch, 16);
    // No id and no record: nothing to unlock, and no record is read.
    EXPECT_EQ(allocator_.Unlock(allocator_.pthis, nullptr, nullptr), MFX_ERR_INVALID_HANDLE);

    mfxHDL handle = nullptr;
    // System memory has no device handle to give out, even for a valid frame.
    EXPECT_EQ(allocator_.GetHDL(allocator_.pthis, response.mids[0], &handle), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(allocator_.Free(allocator_.pthis, &response), MFX_ERR_NONE);
}

TEST(SysMemAllocatorInitTest, ParamsAndLifecycle) {
    // Derives from the right base but is the wrong kind of parameters; Init must notice this
    // instead of treating them as its own.
    struct OtherParams : mfxAllocatorParams {};
    OtherParams other;
    SysMemFrameAllocator allocator;
    EXPECT_EQ(allocator.Init(&other), MFX_ERR_NOT_INITIALIZED);

    // Before Init there is no buffer allocator.
    mfxFrameData data{};
    // The null id would give MFX_ERR_INVALID_HANDLE after Init; the missing buffer allocator is
    // noticed first.
    EXPECT_EQ(allocator.LockFrame(nullptr, &data), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(allocator.UnlockFrame(nullptr, &data), MFX_ERR_NOT_INITIALIZED);
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 64, 64, 1);
    mfxFrameAllocResponse response{};
    EXPECT_EQ(allocator.AllocFrames(&request, &response), MFX_ERR_NOT_INITIALIZED);

    // A caller's buffer allocator is used and not deleted.
    SysMemBufferAllocator own;
    SysMemAllocatorParams params;
    // The buffer allocator is declared after the frame allocator and so is destroyed before it.
    // Close must therefore give back the kept frame while the buffer allocator is still alive.
    params.pBufAlloc = &own;
    ASSERT_EQ(allocator.Init(&params), MFX_ERR_NONE);
    ASSERT_EQ(allocator.AllocFrames(&request, &response), MFX_ERR_NONE);
    mfxU8* buffer = nullptr;
    EXPECT_EQ(own.LockBuffer(response.mids[0], &buffer), MFX_ERR_NONE);
    EXPECT_EQ(allocator.Close(), MFX_ERR_NONE);  // releases the kept frame
    // The response still describes frames that Close has released. It is no longer known, so it is
    // refused and nothing is freed twice.
    EXPECT_EQ(allocator.FreeFrames(&response), MFX_ERR_INVALID_HANDLE);

    // Init without parameters after Close keeps the caller's allocator; a fresh
    // allocator makes its own.
    SysMemFrameAllocator fresh;
    ASSERT_EQ(fresh.Init(nullptr), MFX_ERR_NONE);
    ASSERT_EQ(fresh.AllocFrames(&request, &response), MFX_ERR_NONE);
    EXPECT_EQ(fresh.Close(), MFX_ERR_NONE);
    // Close is no end state: the same object can be initialised again and allocates as before.
    EXPECT_EQ(fresh.Init(nullptr), MFX_ERR_NONE);
    ASSERT_EQ(fresh.AllocFrames(&request, &response), MFX_ERR_NONE);
    // The destructor releases what is still kept (LeakSanitizer checks).
}

namespace {

// A buffer allocator that fails its n-th allocation, to see what is given back.
class FailingBufferAllocator : public SysMemBufferAllocator {
public:
    mfxStatus AllocBuffer(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) override {
        // Attempts are counted from 1, so the default failAt of 0 never matches. A failing attempt
        // counts in allocs but not in live.
        if (++allocs == failAt) return MFX_ERR_MEMORY_ALLOC;
        mfxStatus sts = SysMemBufferAllocator::AllocBuffer(nbytes, type, mid);
        if (sts == MFX_ERR_NONE) ++live;
        return sts;
    }
    mfxStatus FreeBuffer(mfxMemId mid) override {
        mfxStatus sts = SysMemBufferAllocator::FreeBuffer(mid);
        // A refused free leaves live as it is, so a block that was not given back stays visible in
        // the count.
        if (sts == MFX_ERR_NONE) --live;
        return sts;
    }
    int allocs = 0, failAt = 0, live = 0;
};

}  // namespace

TEST(SysMemAllocatorFailureTest, FailedAllocationGivesBackEveryBuffer) {
    FailingBufferAllocator buffers;
    // Five frames are wanted and the third allocation fails, so two buffers exist at that moment
    // and both must be returned.
    buffers.failAt = 3;
    SysMemAllocatorParams params;
    params.pBufAlloc = &buffers;
    SysMemFrameAllocator allocator;
    ASSERT_EQ(allocator.Init(&params), MFX_ERR_NONE);

    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 64, 64, 5);
    mfxFrameAllocResponse response{};
    EXPECT_EQ(allocator.AllocFrames(&request, &response), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(buffers.live, 0);
    EXPECT_EQ(response.mids, nullptr);
    EXPECT_EQ(allocator.FreeFrames(&response), MFX_ERR_INVALID_HANDLE);  // nothing was kept
}

TEST(SysMemAllocatorFailureTest, ReleaseFreesEveryBufferAndReportsTheFirstError) {
    FailingBufferAllocator buffers;
    SysMemAllocatorParams params;
    params.pBufAlloc = &buffers;
    SysMemFrameAllocator allocator;
    ASSERT_EQ(allocator.Init(&params), MFX_ERR_NONE);

    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 64, 64, 4);
    mfxFrameAllocResponse response{};
    ASSERT_EQ(allocator.AllocFrames(&request, &response), MFX_ERR_NONE);
    ASSERT_EQ(buffers.live, 4);

    // The second id is damaged: the others are still freed.
    mfxMemId damaged = response.mids[1];
    uint32_t saved;
    // The first four bytes are the "BUFF" mark. Zeroing them makes the block unrecognisable while
    // its memory stays allocated.
    std::memcpy(&saved, damaged, 4);
    std::memset(damaged, 0, 4);
    EXPECT_EQ(allocator.FreeFrames(&response), MFX_ERR_INVALID_HANDLE);
    // Frames 0, 2 and 3 are freed although frame 1 failed before two of them: 4 - 3 = 1 block is
    // left.
    EXPECT_EQ(buffers.live, 1);
    // The id array is gone even after an error, so the copy taken above is the only way left to
    // reach the damaged block.
    EXPECT_EQ(response.mids, nullptr);

    // With the mark restored the block is accepted again and can be freed, so the test leaks
    // nothing.
    std::memcpy(damaged, &saved, 4);
    EXPECT_EQ(buffers.FreeBuffer(damaged), MFX_ERR_NONE);
    EXPECT_EQ(buffers.live, 0);
}

TEST(SysMemBufferAllocatorTest, BlocksAndTheirHeaders) {
    SysMemBufferAllocator allocator;
    // Sizes below, just under and exactly at the 32-byte alignment, then larger ones.
    for (mfxU32 size : {1u, 31u, 32u, 1000u, 65536u}) {
        mfxMemId mid = nullptr;
        ASSERT_EQ(allocator.Alloc(allocator.pthis, size, MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_ENCODE, &mid),
                  MFX_ERR_NONE);
        const auto* block = static_cast<const mfxU8*>(mid);
        EXPECT_EQ(std::memcmp(block, "BUFF", 4), 0);
        uint32_t storedSize;
        uint16_t storedType;
        // Fields are copied out bytewise, which needs no assumption about alignment: the size is
        // at byte 4, the type at byte 8.
        std::memcpy(&storedSize, block + 4, 4);
        std::memcpy(&storedType, block + 8, 2);
        // The header keeps the size as requested, without rounding or the header's own bytes.
        EXPECT_EQ(storedSize, size);
        EXPECT_EQ(storedType, MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_ENCODE);

        mfxU8* data = nullptr;
        ASSERT_EQ(allocator.Lock(allocator.pthis, mid, &data), MFX_ERR_NONE);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 32, 0u);
        // The data starts at the first multiple of 32 that lies at least 32 bytes into the block.
        // A block at an address 16 past such a multiple puts its data at 48; the distance can't
        // exceed 63.
        EXPECT_GE(data - block, 32);
        EXPECT_LE(data - block, 63);
        for (mfxU32 i = 0; i < size; ++i) EXPECT_EQ(data[i], 0) << i;  // zero-filled
        std::memset(data, 0xEE, size);
        mfxU8* again = nullptr;
        EXPECT_EQ(allocator.Lock(allocator.pthis, mid, &again), MFX_ERR_NONE);  // no lock state
        EXPECT_EQ(again, data);
        // One Unlock after two Locks is enough, as no count is kept.
        EXPECT_EQ(allocator.Unlock(allocator.pthis, mid), MFX_ERR_NONE);
        EXPECT_EQ(allocator.Free(allocator.pthis, mid), MFX_ERR_NONE);
    }
}

TEST(SysMemBufferAllocatorTest, RefusedArgumentsAndIds) {
    SysMemBufferAllocator allocator;
    mfxMemId mid = nullptr;
    EXPECT_EQ(allocator.AllocBuffer(16, MFX_MEMTYPE_SYSTEM_MEMORY, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(allocator.AllocBuffer(16, MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET, &mid), MFX_ERR_UNSUPPORTED);
    // A refused allocation leaves the caller's id untouched.
    EXPECT_EQ(mid, nullptr);

    uint32_t frame[8] = {0x454D5246};  // "FRME" is not a buffer id
    mfxU8* ptr = nullptr;
    // The id is wrong too, yet the answer is MFX_ERR_NULL_PTR: the out-pointer is checked before
    // the id.
    EXPECT_EQ(allocator.LockBuffer(frame, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(allocator.LockBuffer(nullptr, &ptr), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator.LockBuffer(frame, &ptr), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator.UnlockBuffer(nullptr), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator.UnlockBuffer(frame), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator.FreeBuffer(nullptr), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator.FreeBuffer(frame), MFX_ERR_INVALID_HANDLE);
    // None of the refused locks may have written through the pointer.
    EXPECT_EQ(ptr, nullptr);
}
