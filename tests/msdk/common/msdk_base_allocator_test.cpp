/*
 * Checks the bookkeeping of BaseFrameAllocator: which of its two lists an allocation goes on, when
 * a kept one is handed out again, and when it is released. A counting subclass supplies made-up
 * ids instead of surfaces, so the tests compare counters, list sizes and pointers. Requests go
 * through the callback table with pthis as first argument, pass the type check, reach AllocImpl if
 * nothing kept fits, and end in Free or Close, which call ReleaseResponse. The last test calls the
 * static forwarders with no object at all.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "msdk/common/BaseFrameAllocator.h"
#include "msdk/common/MFXBufferAllocator.h"

namespace {

// Hands out arrays of made-up ids and counts what the base asks of it.
class CountingAllocator : public BaseFrameAllocator {
public:
    // Close has to run here, while the object is still a CountingAllocator. In the base destructor
    // a virtual call no longer reaches this ReleaseResponse, so id arrays still kept would not be
    // deleted. DifferentIdOrKindAllocatesAnew frees nothing itself and relies on this.
    ~CountingAllocator() override { Close(); }

    // The comma operator bumps the counter and then yields the status. These four hooks ignore
    // their arguments, so a test may pass null ids.
    mfxStatus Init(mfxAllocatorParams*) override { return ++initCalls, MFX_ERR_NONE; }
    mfxStatus LockFrame(mfxMemId, mfxFrameData*) override { return ++lockCalls, MFX_ERR_NONE; }
    mfxStatus UnlockFrame(mfxMemId, mfxFrameData*) override { return ++unlockCalls, MFX_ERR_NONE; }
    mfxStatus GetFrameHDL(mfxMemId, mfxHDL*) override { return ++hdlCalls, MFX_ERR_NONE; }

    size_t PlainCount() const { return m_PlainResponses.size(); }
    size_t SharedCount() const { return m_SharedResponses.size(); }
    // The index follows the order of allocation and is not checked, so the entry must be known to
    // exist.
    mfxU32 SharedRefs(size_t i) const { return m_SharedResponses[i].refCount; }

    int allocs = 0, releases = 0, checks = 0;
    int initCalls = 0, lockCalls = 0, unlockCalls = 0, hdlCalls = 0;
    // Any other value makes AllocImpl return it before it counts or allocates, and it stays in
    // force until a test sets it back.
    mfxStatus nextAllocStatus = MFX_ERR_NONE;

protected:
    // Counts the call and leaves the verdict to the base, so a test can tell a request refused
    // before the type check from one refused by it.
    mfxStatus CheckRequestType(mfxFrameAllocRequest* request) override {
        ++checks;
        return BaseFrameAllocator::CheckRequestType(request);
    }
    // The array made here leaves through response->mids and is deleted in ReleaseResponse. Ids
    // count on across allocations: requests for 4 and then 8 frames on a new allocator give 1 to 4
    // and 5 to 12.
    mfxStatus AllocImpl(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override {
        if (nextAllocStatus != MFX_ERR_NONE) return nextAllocStatus;
        ++allocs;
        // A new array for each allocation lets the tests compare mids pointers to see whether a
        // response was reused.
        auto* mids = new mfxMemId[request->NumFrameSuggested];
        for (mfxU16 i = 0; i < request->NumFrameSuggested; ++i)
            mids[i] = reinterpret_cast<mfxMemId>(static_cast<uintptr_t>(nextId_++));
        response->mids = mids;
        response->NumFrameActual = request->NumFrameSuggested;
        return MFX_ERR_NONE;
    }
    // Clears the pointer in the response it is handed; copies of that response held elsewhere keep
    // the old one.
    mfxStatus ReleaseResponse(mfxFrameAllocResponse* response) override {
        ++releases;
        delete[] response->mids;
        response->mids = nullptr;
        return MFX_ERR_NONE;
    }

private:
    // Starts at 1 so that no id equals the null mfxMemId.
    uintptr_t nextId_ = 1;
};

// Fields not set here are zero. Two requests that leave allocId at 0 therefore agree on the id,
// which lets shared ones match.
mfxFrameAllocRequest Request(mfxU16 type, mfxU16 frames, mfxU16 width = 1920, mfxU16 height = 1088,
                             mfxU32 allocId = 0) {
    mfxFrameAllocRequest r{};
    r.Type = type;
    r.NumFrameSuggested = frames;
    r.NumFrameMin = frames;
    r.Info.Width = width;
    r.Info.Height = height;
    r.AllocId = allocId;
    return r;
}

constexpr mfxU16 kExternalDecode = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE;
constexpr mfxU16 kExternalEncodeVideo =
    MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_FROM_ENCODE;

class BaseAllocatorTest : public ::testing::Test {
protected:
    // The request comes by value, so a temporary can be passed although the callback wants a
    // pointer to a modifiable struct. Changes the allocator makes to it are lost on return.
    mfxStatus Alloc(mfxFrameAllocRequest request, mfxFrameAllocResponse* response) {
        return allocator_.Alloc(allocator_.pthis, &request, response);
    }
    mfxStatus Free(mfxFrameAllocResponse* response) { return allocator_.Free(allocator_.pthis, response); }
    CountingAllocator allocator_;
};

}  // namespace

// Which path a request takes follows from its type alone.
TEST(BaseAllocatorPathTest, RequestTypeChoosesPlainOrSharedPath) {
    // Neither bit decides alone: an external frame from ENCODE or VPPIN stays plain, and so does
    // an internal one from DECODE. External together with DECODE, ENC or PAK is shared.
    const struct {
        mfxU16 type;
        bool shared;
    } cases[] = {
        {kExternalEncodeVideo, false},
        {MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN, false},
        {MFX_MEMTYPE_INTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE, false},
        {kExternalDecode, true},
        {MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENC, true},
        {MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_PAK, true},
    };
    for (const auto& c : cases) {
        // A new allocator for each row keeps the expected counts absolute; with a common one,
        // releases would go on growing past 1.
        CountingAllocator a;
        mfxFrameAllocRequest request = Request(c.type, 4);
        mfxFrameAllocResponse response{};
        ASSERT_EQ(a.Alloc(a.pthis, &request, &response), MFX_ERR_NONE) << c.type;
        EXPECT_EQ(a.PlainCount(), c.shared ? 0u : 1u) << c.type;
        EXPECT_EQ(a.SharedCount(), c.shared ? 1u : 0u) << c.type;
        EXPECT_EQ(response.NumFrameActual, 4);
        // One free is enough on both paths, since a new shared entry starts with a single
        // reference.
        EXPECT_EQ(a.Free(a.pthis, &response), MFX_ERR_NONE);
        EXPECT_EQ(a.PlainCount() + a.SharedCount(), 0u);
        EXPECT_EQ(a.releases, 1);
    }
}

TEST_F(BaseAllocatorTest, SharedResponseIsReusedAndCounted) {
    mfxFrameAllocResponse first{}, second{};
    ASSERT_EQ(Alloc(Request(kExternalDecode, 6, 1920, 1088, 7), &first), MFX_ERR_NONE);
    // AllocImpl does not set this field, so the base must have carried it over from the request.
    EXPECT_EQ(first.AllocId, 7u);
    // Smaller picture, fewer frames, same component kind and id: no second allocation.
    ASSERT_EQ(Alloc(Request(kExternalDecode | MFX_MEMTYPE_FROM_ENCODE, 6, 1280, 720, 7), &second), MFX_ERR_NONE);
    // 1280x720 fits into 1920x1088, both ask for 6 frames, and the decode bit is common to both
    // types although the second adds the encode bit. The kept entry therefore serves both, and its
    // count goes from 1 to 2.
    EXPECT_EQ(allocator_.allocs, 1);
    EXPECT_EQ(second.mids, first.mids);
    EXPECT_EQ(second.NumFrameActual, 6);
    ASSERT_EQ(allocator_.SharedCount(), 1u);
    EXPECT_EQ(allocator_.SharedRefs(0), 2u);

    // Two successful allocations need two frees: the count goes 2, 1, 0, and ReleaseResponse runs
    // at 0.
    EXPECT_EQ(Free(&second), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.releases, 0);
    EXPECT_EQ(allocator_.SharedRefs(0), 1u);
    EXPECT_EQ(Free(&first), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.releases, 1);
    EXPECT_EQ(allocator_.SharedCount(), 0u);
}

TEST_F(BaseAllocatorTest, OnlyTheFirstFittingSharedResponseIsTaken) {
    // Two kept allocations that a third request would both fit.
    mfxFrameAllocResponse a{}, b{}, c{};
    ASSERT_EQ(Alloc(Request(kExternalDecode, 4, 1920, 1088, 1), &a), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(kExternalDecode, 8, 3840, 2160, 1), &b), MFX_ERR_NONE);  // larger: allocated anew
    ASSERT_EQ(allocator_.SharedCount(), 2u);

    // 640x480 fits both entries, and the search stops at the first one in list order, so entry 0
    // goes to 2 references and entry 1 stays at 1.
    ASSERT_EQ(Alloc(Request(kExternalDecode, 4, 640, 480, 1), &c), MFX_ERR_NONE);
    EXPECT_EQ(c.mids, a.mids);
    EXPECT_EQ(allocator_.SharedRefs(0), 2u);
    EXPECT_EQ(allocator_.SharedRefs(1), 1u);

    EXPECT_EQ(Free(&c), MFX_ERR_NONE);
    EXPECT_EQ(Free(&a), MFX_ERR_NONE);
    EXPECT_EQ(Free(&b), MFX_ERR_NONE);
    // Three frees but two releases, because a and c were the same entry.
    EXPECT_EQ(allocator_.releases, 2);
    EXPECT_EQ(allocator_.SharedCount(), 0u);
}

TEST_F(BaseAllocatorTest, TooFewFramesInTheFirstMatchTakesNoReference) {
    mfxFrameAllocResponse a{}, b{}, c{};
    ASSERT_EQ(Alloc(Request(kExternalDecode, 4, 1920, 1088, 1), &a), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(kExternalDecode, 8, 3840, 2160, 1), &b), MFX_ERR_NONE);

    // The 4-frame entry matches first by id, kind and size, and 5 frames are more than it has. The
    // request fails there: it neither goes on to the 8-frame entry nor allocates anew.
    EXPECT_EQ(Alloc(Request(kExternalDecode, 5, 640, 480, 1), &c), MFX_ERR_MEMORY_ALLOC);
    // A reference taken before the refusal would leave entry 0 at 2, and the single free of a
    // below would not release it.
    EXPECT_EQ(allocator_.SharedRefs(0), 1u);
    EXPECT_EQ(allocator_.SharedRefs(1), 1u);
    EXPECT_EQ(allocator_.allocs, 2);
    EXPECT_EQ(c.mids, nullptr);

    // A single free releases each, so nothing is left behind.
    EXPECT_EQ(Free(&a), MFX_ERR_NONE);
    EXPECT_EQ(Free(&b), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.releases, 2);
}

TEST_F(BaseAllocatorTest, DifferentIdOrKindAllocatesAnew) {
    mfxFrameAllocResponse a{}, b{}, c{};
    ASSERT_EQ(Alloc(Request(kExternalDecode, 4, 1920, 1088, 1), &a), MFX_ERR_NONE);
    // Size, frame count and type are equal, so the id alone keeps these two apart.
    ASSERT_EQ(Alloc(Request(kExternalDecode, 4, 1920, 1088, 2), &b), MFX_ERR_NONE);
    EXPECT_NE(b.mids, a.mids);
    EXPECT_EQ(b.AllocId, 2u);
    // Same id, but from ENC rather than DECODE: no shared bit in common.
    ASSERT_EQ(Alloc(Request(MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENC, 4, 1920, 1088, 1), &c),
              MFX_ERR_NONE);
    EXPECT_NE(c.mids, a.mids);
    EXPECT_EQ(allocator_.allocs, 3);
    EXPECT_EQ(allocator_.SharedCount(), 3u);
}

TEST_F(BaseAllocatorTest, BadRequestsAndResponses) {
    mfxFrameAllocResponse response{};
    mfxFrameAllocRequest request = Request(kExternalEncodeVideo, 4);
    // Calls the table directly, because the fixture's Alloc can't pass a null request.
    EXPECT_EQ(allocator_.Alloc(allocator_.pthis, nullptr, &response), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(allocator_.Alloc(allocator_.pthis, &request, nullptr), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(Alloc(Request(kExternalEncodeVideo, 0), &response), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(allocator_.checks, 0);  // refused before the type check

    // No source component: the type check's -3 comes back.
    EXPECT_EQ(Alloc(Request(MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_SYSTEM_MEMORY, 4), &response),
              MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(allocator_.allocs, 0);

    // An allocation failure leaves both lists as they were.
    allocator_.nextAllocStatus = MFX_ERR_MEMORY_ALLOC;
    EXPECT_EQ(Alloc(Request(kExternalEncodeVideo, 4), &response), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(Alloc(Request(kExternalDecode, 4), &response), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(allocator_.PlainCount() + allocator_.SharedCount(), 0u);
    allocator_.nextAllocStatus = MFX_ERR_NONE;

    EXPECT_EQ(allocator_.Free(allocator_.pthis, nullptr), MFX_ERR_INVALID_HANDLE);
    mfxFrameAllocResponse unknown{};
    EXPECT_EQ(Free(&unknown), MFX_ERR_INVALID_HANDLE);  // null mids
    // A non-null array with an id that was not handed out makes the lookup itself refuse. The
    // array lives on the stack, so it must not reach the delete[] in ReleaseResponse.
    mfxMemId stranger[1] = {reinterpret_cast<mfxMemId>(uintptr_t{999})};
    unknown.mids = stranger;
    unknown.NumFrameActual = 1;
    EXPECT_EQ(Free(&unknown), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator_.releases, 0);
}

TEST_F(BaseAllocatorTest, CloseReleasesEverythingKeptAndForgetsIt) {
    mfxFrameAllocResponse plain{}, shared{}, sharedAgain{};
    ASSERT_EQ(Alloc(Request(kExternalEncodeVideo, 3), &plain), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(kExternalDecode, 3), &shared), MFX_ERR_NONE);
    ASSERT_EQ(Alloc(Request(kExternalDecode, 3), &sharedAgain), MFX_ERR_NONE);

    // Three responses but two entries: the shared requests agree in type, size and id 0, so they
    // hold one entry with 2 references. Close releases it once, whatever its count.
    EXPECT_EQ(allocator_.Close(), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.releases, 2);
    EXPECT_EQ(allocator_.PlainCount() + allocator_.SharedCount(), 0u);

    // The caller's copies still carry the old ids; the allocator knows none of them.
    EXPECT_EQ(Free(&plain), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(Free(&shared), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(allocator_.releases, 2);

    // Usable again after Close.
    mfxFrameAllocResponse again{};
    ASSERT_EQ(Alloc(Request(kExternalEncodeVideo, 2), &again), MFX_ERR_NONE);
    EXPECT_EQ(Free(&again), MFX_ERR_NONE);
}

TEST_F(BaseAllocatorTest, CallbackTableForwardsToTheObject) {
    // The callbacks receive pthis as an untyped handle, so it must be the address of the
    // MFXFrameAllocator part of the object. The cast makes the comparison use that address.
    EXPECT_EQ(allocator_.pthis, static_cast<MFXFrameAllocator*>(&allocator_));
    mfxFrameData data{};
    mfxHDL handle = nullptr;
    EXPECT_EQ(allocator_.Lock(allocator_.pthis, nullptr, &data), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.Unlock(allocator_.pthis, nullptr, &data), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.GetHDL(allocator_.pthis, nullptr, &handle), MFX_ERR_NONE);
    EXPECT_EQ(allocator_.lockCalls, 1);
    EXPECT_EQ(allocator_.unlockCalls, 1);
    EXPECT_EQ(allocator_.hdlCalls, 1);
}

// The forwarders are called without a table or an object, so they must return the status before
// they use pthis.
TEST(AllocatorForwarderTest, NullPthisGivesMemoryAllocForEveryCallback) {
    mfxFrameAllocRequest request = Request(kExternalEncodeVideo, 1);
    mfxFrameAllocResponse response{};
    mfxFrameData data{};
    mfxHDL handle = nullptr;
    EXPECT_EQ(MFXFrameAllocator::StaticAlloc(nullptr, &request, &response), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXFrameAllocator::StaticLock(nullptr, nullptr, &data), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXFrameAllocator::StaticUnlock(nullptr, nullptr, &data), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXFrameAllocator::StaticGetHDL(nullptr, nullptr, &handle), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXFrameAllocator::StaticFree(nullptr, &response), MFX_ERR_MEMORY_ALLOC);

    mfxMemId mid = nullptr;
    mfxU8* ptr = nullptr;
    EXPECT_EQ(MFXBufferAllocator::StaticAlloc(nullptr, 16, MFX_MEMTYPE_SYSTEM_MEMORY, &mid), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXBufferAllocator::StaticLock(nullptr, mid, &ptr), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXBufferAllocator::StaticUnlock(nullptr, mid), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(MFXBufferAllocator::StaticFree(nullptr, mid), MFX_ERR_MEMORY_ALLOC);
    // The failed StaticAlloc above left its output untouched.
    EXPECT_EQ(mid, nullptr);
}
