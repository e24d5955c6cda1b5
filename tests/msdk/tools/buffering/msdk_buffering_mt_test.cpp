// Surface pools shared between a decoding thread, a renderer and the runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "msdk/tools/buffering/CBuffering.h"
#include "msdk/tools/os/VmAutoLock.h"

namespace {

class Buffering : public CBuffering {
public:
    using CBuffering::m_FreeSurfacesPool;
    using CBuffering::m_Mutex;
    using CBuffering::m_UsedSurfacesPool;

    // Moves the top free record to the end of the used list, under the lock.
    BufferedSurface* TakeFree() {
        VmAutoLock lock(m_Mutex);
        BufferedSurface* s = m_FreeSurfacesPool.m_pSurfaces;
        if (s == nullptr) return nullptr;
        m_FreeSurfacesPool.m_pSurfaces = s->next;
        s->prev = m_UsedSurfacesPool.m_pSurfacesTail;
        s->next = nullptr;
        if (m_UsedSurfacesPool.m_pSurfacesTail) m_UsedSurfacesPool.m_pSurfacesTail->next = s;
        else m_UsedSurfacesPool.m_pSurfacesHead = s;
        m_UsedSurfacesPool.m_pSurfacesTail = s;
        return s;
    }
};

}  // namespace

TEST(CBufferingMtTest, SurfacesCirculateBetweenThreadsWithoutLoss) {
    constexpr mfxU32 kSurfaces = 6;
    Buffering b;
    ASSERT_EQ(b.AllocSurfaces(kSurfaces), MFX_ERR_NONE);

    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    // The "runtime": holds each surface it is given for a moment, then unlocks it.
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (taken.load() < 2000) {
            BufferedSurface* s = b.TakeFree();
            if (s == nullptr) {
                std::this_thread::yield();
                continue;
            }
            std::atomic_ref<mfxU16> locked(s->frame.Data.Locked);
            locked.store(1, std::memory_order_release);
            std::this_thread::yield();
            locked.store(0, std::memory_order_release);
            taken.fetch_add(1);
        }
        stop.store(true);
    });
    for (int syncer = 0; syncer < 2; ++syncer)
        threads.emplace_back([&] {
            while (!stop.load()) b.SyncFrameSurfaces();
        });
    for (auto& t : threads) t.join();

    // Return the rest, then every record is in the free pool exactly once.
    for (mfxU32 i = 0; i < kSurfaces; ++i) b.SyncFrameSurfaces();
    EXPECT_EQ(b.m_UsedSurfacesPool.m_pSurfacesHead, nullptr);
    EXPECT_EQ(b.m_UsedSurfacesPool.m_pSurfacesTail, nullptr);
    std::set<BufferedSurface*> free;
    for (BufferedSurface* s = b.m_FreeSurfacesPool.m_pSurfaces; s && free.size() <= kSurfaces; s = s->next)
        EXPECT_TRUE(free.insert(s).second);
    EXPECT_EQ(free.size(), kSurfaces);
}
