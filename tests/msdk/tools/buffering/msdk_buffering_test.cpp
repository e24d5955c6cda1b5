// Surface pools and lists: allocation order, output nodes, returning idle surfaces,
// rebuilding and freeing.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "msdk/tools/buffering/CBuffering.h"

namespace {

// Reaches the pools the way a pipeline built on the class does.
class Buffering : public CBuffering {
public:
    using CBuffering::m_DeliveredSurfacesPool;
    using CBuffering::m_FreeSurfacesPool;
    using CBuffering::m_FreeVppSurfacesPool;
    using CBuffering::m_Mutex;
    using CBuffering::m_OutputSurfacesNumber;
    using CBuffering::m_OutputSurfacesPool;
    using CBuffering::m_pFreeOutputSurfaces;
    using CBuffering::m_pSurfaces;
    using CBuffering::m_pVppSurfaces;
    using CBuffering::m_SurfacesNumber;
    using CBuffering::m_UsedSurfacesPool;
    using CBuffering::m_UsedVppSurfacesPool;

    // Indexes the allocated array, not the pool, so the result is the same record wherever it is
    // linked at the moment. It needs a successful AllocSurfaces before it.
    BufferedSurface* Surface(int i) { return &m_pSurfaces[i]; }
    BufferedSurface* VppSurface(int i) { return &m_pVppSurfaces[i]; }

    // What the users of the class do: the top free record goes to the used tail.
    static BufferedSurface* TakeFree(SurfacePool& pool, SurfaceList& used) {
        // Taking from an empty pool returns null and leaves both lists alone.
        BufferedSurface* s = pool.m_pSurfaces;
        if (s == nullptr) return nullptr;
        // Just the top of the pool moves. The new top keeps its old prev link, which PoolOrder
        // does not look at.
        pool.m_pSurfaces = s->next;
        // The back link must be taken from the old tail before the tail is moved to this record.
        s->prev = used.m_pSurfacesTail;
        s->next = nullptr;
        // In an empty list there is no tail to link from, so the record becomes the head as well.
        if (used.m_pSurfacesTail) used.m_pSurfacesTail->next = s;
        else used.m_pSurfacesHead = s;
        used.m_pSurfacesTail = s;
        return s;
    }
    // Appends a node that is on no other chain, since its next link is overwritten. The node must
    // not be null, so PopFreeNode must have had one to give.
    static void Enqueue(OutputQueue& queue, OutputNode* node) {
        node->next = nullptr;
        if (queue.m_pOutputTail) queue.m_pOutputTail->next = node;
        else queue.m_pOutputHead = node;
        queue.m_pOutputTail = node;
        // The queue keeps its length in a field of its own, so it has to be counted along with the
        // links.
        ++queue.m_OutputNumber;
    }
    // Pops the top of the node stack, or returns null when it is empty. The node's next link still
    // points into the stack until Enqueue clears it.
    OutputNode* PopFreeNode() {
        OutputNode* node = m_pFreeOutputSurfaces;
        if (node) m_pFreeOutputSurfaces = node->next;
        return node;
    }
};

// Reads a pool along its next links. The limit of 100 makes a chain that runs in a circle end in a
// failed comparison, not in an endless loop.
std::vector<BufferedSurface*> PoolOrder(const SurfacePool& pool) {
    std::vector<BufferedSurface*> order;
    for (BufferedSurface* s = pool.m_pSurfaces; s && order.size() < 100; s = s->next) order.push_back(s);
    return order;
}

// The list read forwards, checked against the backward links and the tail.
std::vector<BufferedSurface*> ListOrder(const SurfaceList& list) {
    std::vector<BufferedSurface*> order;
    BufferedSurface* previous = nullptr;
    for (BufferedSurface* s = list.m_pSurfacesHead; s && order.size() < 100; s = s->next) {
        // The first record must have no predecessor, and each later one must point back to the
        // record just visited.
        EXPECT_EQ(s->prev, previous);
        order.push_back(s);
        previous = s;
    }
    // For an empty list previous is still null, so the tail must be null too.
    EXPECT_EQ(list.m_pSurfacesTail, previous);
    return order;
}

// Counts the nodes of a chain, with a limit of 1000 for the same reason as in PoolOrder; a null
// chain has length 0.
size_t ChainLength(const OutputNode* node) {
    size_t n = 0;
    for (; node && n < 1000; node = node->next) ++n;
    return n;
}

// Looks at the links and counters of the pools, lists and queues. The arrays and their sizes are
// not part of it, so the tests check those on their own.
bool IsEmpty(const Buffering& b) {
    return b.m_FreeSurfacesPool.m_pSurfaces == nullptr && b.m_FreeVppSurfacesPool.m_pSurfaces == nullptr &&
           b.m_UsedSurfacesPool.m_pSurfacesHead == nullptr && b.m_UsedSurfacesPool.m_pSurfacesTail == nullptr &&
           b.m_UsedVppSurfacesPool.m_pSurfacesHead == nullptr &&
           b.m_UsedVppSurfacesPool.m_pSurfacesTail == nullptr && b.m_pFreeOutputSurfaces == nullptr &&
           b.m_OutputSurfacesPool.m_pOutputHead == nullptr && b.m_OutputSurfacesPool.m_pOutputTail == nullptr &&
           b.m_OutputSurfacesPool.m_OutputNumber == 0 && b.m_DeliveredSurfacesPool.m_pOutputHead == nullptr &&
           b.m_DeliveredSurfacesPool.m_pOutputTail == nullptr && b.m_DeliveredSurfacesPool.m_OutputNumber == 0;
}

}  // namespace

TEST(CBufferingTest, NewObjectIsEmptyWithEveryLockPointerSet) {
    Buffering b;
    EXPECT_TRUE(IsEmpty(b));
    EXPECT_EQ(b.m_SurfacesNumber, 0u);
    EXPECT_EQ(b.m_OutputSurfacesNumber, 0u);
    EXPECT_EQ(b.m_pSurfaces, nullptr);
    EXPECT_EQ(b.m_pVppSurfaces, nullptr);
    // All six share the object's one mutex, so a record can go from a used list to a free pool
    // under a single lock.
    for (VmMutex* lock : {b.m_FreeSurfacesPool.m_pLock, b.m_FreeVppSurfacesPool.m_pLock,
                          b.m_UsedSurfacesPool.m_pLock, b.m_UsedVppSurfacesPool.m_pLock,
                          b.m_OutputSurfacesPool.m_pLock, b.m_DeliveredSurfacesPool.m_pLock})
        EXPECT_EQ(lock, &b.m_Mutex);
}

// A count of 0 is reported as a failed allocation and leaves the object as it was when new.
TEST(CBufferingTest, ZeroSurfacesIsRefusedAndAllocatesNothing) {
    Buffering b;
    EXPECT_EQ(b.AllocSurfaces(0), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(b.m_pSurfaces, nullptr);
    EXPECT_EQ(b.m_SurfacesNumber, 0u);
    EXPECT_EQ(b.m_OutputSurfacesNumber, 0u);
    EXPECT_TRUE(IsEmpty(b));
}

TEST(CBufferingTest, FreePoolYieldsTheRecordsInArrayOrder) {
    Buffering b;
    ASSERT_EQ(b.AllocSurfaces(4), MFX_ERR_NONE);
    EXPECT_EQ(b.m_SurfacesNumber, 4u);
    EXPECT_EQ(b.m_OutputSurfacesNumber, 4u);
    EXPECT_EQ(PoolOrder(b.m_FreeSurfacesPool),
              (std::vector<BufferedSurface*>{b.Surface(0), b.Surface(1), b.Surface(2), b.Surface(3)}));
    EXPECT_EQ(b.Surface(0)->prev, nullptr);
    // The records are linked backwards as well, each to its neighbour in the array.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(b.Surface(i)->prev, b.Surface(i - 1));
    for (int i = 0; i < 4; ++i) {
        // Both locks must start at 0, because a record with either one set is taken for a held one
        // and would not be returned by a sync.
        EXPECT_EQ(b.Surface(i)->render_lock, 0);
        EXPECT_EQ(b.Surface(i)->frame.Data.Locked, 0);
        EXPECT_EQ(b.Surface(i)->frame.Info.Width, 0);
    }
    // One output node is made for each surface when no VPP surfaces were allocated before.
    EXPECT_EQ(ChainLength(b.m_pFreeOutputSurfaces), 4u);
    EXPECT_EQ(b.m_UsedSurfacesPool.m_pSurfacesHead, nullptr);
}

TEST(CBufferingTest, OutputNodesFollowTheVppCountWhenItComesFirst) {
    struct Case {
        bool vppFirst;
        mfxU32 vpp, surfaces;
        size_t nodes;
    };
    // The first non-zero count fixes the number of nodes: VPP 2 before 5 surfaces gives 2, while 5
    // surfaces before VPP 2 gives 5. A VPP count of 0 is accepted but fixes nothing, so the 3
    // surfaces that follow decide.
    for (Case c : {Case{true, 2, 5, 2}, Case{false, 2, 5, 5}, Case{true, 0, 3, 3}}) {
        SCOPED_TRACE(testing::Message() << c.vppFirst << " " << c.vpp << " " << c.surfaces);
        Buffering b;
        if (c.vppFirst) {
            ASSERT_EQ(b.AllocVppSurfaces(c.vpp), MFX_ERR_NONE);
        }
        ASSERT_EQ(b.AllocSurfaces(c.surfaces), MFX_ERR_NONE);
        if (!c.vppFirst) {
            ASSERT_EQ(b.AllocVppSurfaces(c.vpp), MFX_ERR_NONE);
        }
        EXPECT_EQ(ChainLength(b.m_pFreeOutputSurfaces), c.nodes);
        std::vector<BufferedSurface*> vpp;
        // With a count of 0 the loop does not run, and an empty VPP pool is expected.
        for (mfxU32 i = 0; i < c.vpp; ++i) vpp.push_back(b.VppSurface(static_cast<int>(i)));
        EXPECT_EQ(PoolOrder(b.m_FreeVppSurfacesPool), vpp);
        // The surfaces themselves are all there, however few nodes were made.
        EXPECT_EQ(PoolOrder(b.m_FreeSurfacesPool).size(), c.surfaces);
    }
}

// One call moves at most one surface, the first idle one from the head of the used list, even when
// others behind it are idle too.
TEST(CBufferingTest, SyncReturnsTheFirstIdleUsedSurfaceOnly) {
    // Three surfaces in use; which are held (by the Media SDK or a renderer) decides
    // which one a sync call moves.
    enum Hold { Idle, SdkLocked, RenderLocked };
    struct Case {
        Hold holds[3];
        int moved;  // -1: nothing moves
    };
    // The cases take a record from the tail, the head and the middle of the list, and none at all.
    // In the first, records 0 and 1 are held in different ways, so the search has to go on to
    // record 2.
    for (Case c : {Case{{SdkLocked, RenderLocked, Idle}, 2}, Case{{Idle, Idle, Idle}, 0},
                   Case{{SdkLocked, Idle, Idle}, 1}, Case{{SdkLocked, SdkLocked, RenderLocked}, -1}}) {
        SCOPED_TRACE(c.moved);
        Buffering b;
        ASSERT_EQ(b.AllocSurfaces(5), MFX_ERR_NONE);
        BufferedSurface* used[3];
        // Takes records 0 to 2 in order, which leaves 3 and 4 in the free pool.
        for (int i = 0; i < 3; ++i) {
            used[i] = Buffering::TakeFree(b.m_FreeSurfacesPool, b.m_UsedSurfacesPool);
            // Either lock alone is enough to keep a surface in use: Locked belongs to the Media
            // SDK, render_lock to the renderer.
            if (c.holds[i] == SdkLocked) used[i]->frame.Data.Locked = 1;
            if (c.holds[i] == RenderLocked) used[i]->render_lock = 1;
        }
        ASSERT_EQ(b.m_FreeSurfacesPool.m_pSurfaces, b.Surface(3));

        b.SyncFrameSurfaces();

        std::vector<BufferedSurface*> remaining;
        for (int i = 0; i < 3; ++i)
            if (i != c.moved) remaining.push_back(used[i]);
        // ListOrder also checks the links around the gap. When record 2 leaves, the tail must go
        // back to record 1.
        EXPECT_EQ(ListOrder(b.m_UsedSurfacesPool), remaining);
        std::vector<BufferedSurface*> free = {b.Surface(3), b.Surface(4)};
        if (c.moved >= 0) {
            // The returned surface goes on top of the free pool, so it is the next one to be
            // taken: moving record 1 gives the order 1, 3, 4.
            free.insert(free.begin(), used[c.moved]);
            EXPECT_EQ(used[c.moved]->prev, nullptr);
        }
        EXPECT_EQ(PoolOrder(b.m_FreeSurfacesPool), free);
    }
}

TEST(CBufferingTest, RepeatedSyncEmptiesTheUsedListOnceNothingIsHeld) {
    Buffering b;
    ASSERT_EQ(b.AllocVppSurfaces(2), MFX_ERR_NONE);
    ASSERT_EQ(b.AllocSurfaces(2), MFX_ERR_NONE);
    BufferedSurface* first = Buffering::TakeFree(b.m_FreeVppSurfacesPool, b.m_UsedVppSurfacesPool);
    BufferedSurface* second = Buffering::TakeFree(b.m_FreeVppSurfacesPool, b.m_UsedVppSurfacesPool);
    // Locked is a counter, so any value other than 0 holds the surface, not just 1.
    first->frame.Data.Locked = 2;
    // The held head is passed over and the idle surface behind it is returned.
    b.SyncVppFrameSurfaces();
    EXPECT_EQ(ListOrder(b.m_UsedVppSurfacesPool), (std::vector<BufferedSurface*>{first}));
    EXPECT_EQ(PoolOrder(b.m_FreeVppSurfacesPool), (std::vector<BufferedSurface*>{second}));
    b.SyncVppFrameSurfaces();  // still held: nothing moves
    EXPECT_EQ(ListOrder(b.m_UsedVppSurfacesPool), (std::vector<BufferedSurface*>{first}));
    first->frame.Data.Locked = 0;
    b.SyncVppFrameSurfaces();
    EXPECT_TRUE(ListOrder(b.m_UsedVppSurfacesPool).empty());
    // The second surface came back earlier, so the first one now lies on top of it.
    EXPECT_EQ(PoolOrder(b.m_FreeVppSurfacesPool), (std::vector<BufferedSurface*>{first, second}));
    // The main pools were not touched.
    EXPECT_EQ(PoolOrder(b.m_FreeSurfacesPool).size(), 2u);
}

// A rebuild links the whole array into the free pool again without asking which records are in
// use.
TEST(CBufferingTest, RebuildRestoresArrayOrderAndLeavesTheUsedList) {
    Buffering b;
    ASSERT_EQ(b.AllocSurfaces(3), MFX_ERR_NONE);
    ASSERT_EQ(b.AllocVppSurfaces(2), MFX_ERR_NONE);
    Buffering::TakeFree(b.m_FreeSurfacesPool, b.m_UsedSurfacesPool);
    Buffering::TakeFree(b.m_FreeVppSurfacesPool, b.m_UsedVppSurfacesPool);
    BufferedSurface* usedHead = b.m_UsedSurfacesPool.m_pSurfacesHead;

    b.RebuildFreeSurfaces();
    b.RebuildFreeVppSurfaces();
    EXPECT_EQ(PoolOrder(b.m_FreeSurfacesPool),
              (std::vector<BufferedSurface*>{b.Surface(0), b.Surface(1), b.Surface(2)}));
    EXPECT_EQ(PoolOrder(b.m_FreeVppSurfacesPool), (std::vector<BufferedSurface*>{b.VppSurface(0), b.VppSurface(1)}));
    // The used list keeps its head and tail, so record 0 can now be reached from both lists. A
    // caller that rebuilds has to deal with the used list itself.
    EXPECT_EQ(b.m_UsedSurfacesPool.m_pSurfacesHead, usedHead);
    EXPECT_EQ(b.m_UsedSurfacesPool.m_pSurfacesTail, usedHead);
}

TEST(CBufferingTest, AllocOutputNodeLeavesOneFreshNode) {
    Buffering b;
    ASSERT_EQ(b.AllocSurfaces(3), MFX_ERR_NONE);
    ASSERT_EQ(ChainLength(b.m_pFreeOutputSurfaces), 3u);
    // The new node takes the place of the whole stack of three; it is not pushed on top of it.
    b.AllocOutputNode();
    ASSERT_NE(b.m_pFreeOutputSurfaces, nullptr);
    EXPECT_EQ(b.m_pFreeOutputSurfaces->next, nullptr);
    b.AllocOutputNode();
    // A second call replaces the single node again, so the length is 1 and not 2.
    EXPECT_EQ(ChainLength(b.m_pFreeOutputSurfaces), 1u);
    // The replaced nodes (three, then one) are freed with the object: the leak
    // checker of the sanitizer build sees to that.
}

TEST(CBufferingTest, FreeSurfacesFreesNodesInEveryQueueAndEmptiesEverything) {
    Buffering b;
    // The VPP count comes first and fixes the number of nodes at four, enough for the three queued
    // below and one left on the stack.
    ASSERT_EQ(b.AllocVppSurfaces(4), MFX_ERR_NONE);
    ASSERT_EQ(b.AllocSurfaces(3), MFX_ERR_NONE);
    Buffering::TakeFree(b.m_FreeSurfacesPool, b.m_UsedSurfacesPool);
    Buffering::TakeFree(b.m_FreeVppSurfacesPool, b.m_UsedVppSurfacesPool);
    Buffering::Enqueue(b.m_OutputSurfacesPool, b.PopFreeNode());
    Buffering::Enqueue(b.m_OutputSurfacesPool, b.PopFreeNode());
    Buffering::Enqueue(b.m_DeliveredSurfacesPool, b.PopFreeNode());
    // Replaces the one node still on the stack, so nodes now sit in both queues, on the stack and
    // among the replaced ones.
    b.AllocOutputNode();

    // The used lists are not empty at this point. Their records live in the arrays, so the lists
    // have to be cleared along with them or they would point at freed memory.
    b.FreeSurfaces();
    EXPECT_TRUE(IsEmpty(b));
    EXPECT_EQ(b.m_pSurfaces, nullptr);
    EXPECT_EQ(b.m_pVppSurfaces, nullptr);

    // Rebuilding without arrays gives empty pools; a second free changes nothing.
    b.RebuildFreeSurfaces();
    // The array pointer is null here, so a rebuild has to cope with having nothing to link.
    b.RebuildFreeVppSurfaces();
    b.FreeSurfaces();
    EXPECT_TRUE(IsEmpty(b));

    // The object can be set up again.
    ASSERT_EQ(b.AllocSurfaces(2), MFX_ERR_NONE);
    // The new pool holds just the two new records, with nothing left of the earlier setup.
    EXPECT_EQ(PoolOrder(b.m_FreeSurfacesPool), (std::vector<BufferedSurface*>{b.Surface(0), b.Surface(1)}));
}

TEST(CBufferingTest, DestroyingWithoutFreeSurfacesLeavesNothingAllocated) {
    // The sanitizer build's leak checker fails this test if anything stays behind:
    // arrays, the node stack, queued nodes, nodes replaced by AllocOutputNode and
    // those of a repeated allocation.
    Buffering b;
    // Two VPP surfaces fix the number of nodes at two; one is queued below and the other replaced.
    ASSERT_EQ(b.AllocVppSurfaces(2), MFX_ERR_NONE);
    ASSERT_EQ(b.AllocSurfaces(3), MFX_ERR_NONE);
    Buffering::Enqueue(b.m_DeliveredSurfacesPool, b.PopFreeNode());
    b.AllocOutputNode();
    // Allocates again with the first arrays still in place and a node still queued, so the earlier
    // memory has to be released or kept track of.
    ASSERT_EQ(b.AllocSurfaces(3), MFX_ERR_NONE);
    ASSERT_EQ(b.AllocVppSurfaces(1), MFX_ERR_NONE);
    // After the repeated allocation the pool holds the one record of the new array and none of the
    // two before it. The test ends here without FreeSurfaces, which leaves the cleanup to the
    // destructor.
    EXPECT_EQ(PoolOrder(b.m_FreeVppSurfacesPool), (std::vector<BufferedSurface*>{b.VppSurface(0)}));
}
