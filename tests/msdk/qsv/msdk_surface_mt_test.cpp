// The Media SDK runtime unlocks surfaces on its own threads while the pipeline polls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "msdk/qsv/BitstreamUtils.h"

TEST(FreeSurfaceMtTest, WaitsUntilAnotherThreadUnlocksASurface) {
    std::vector<mfxFrameSurface1> pool(4);
    for (auto& s : pool) s.Data.Locked = 1;

    std::thread runtime([&pool] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        std::atomic_ref<mfxU16>(pool[3].Data.Locked).store(0, std::memory_order_release);
    });
    mfxU16 index = GetFreeSurface(pool.data(), static_cast<mfxU16>(pool.size()));
    runtime.join();
    EXPECT_EQ(index, 3);
}
