// The tools' operating-system layer across threads: wake-ups of both event kinds,
// semaphore counts, time-outs, thread exit codes, exclusion and atomic counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "msdk/tools/os/VmAutoLock.h"
#include "msdk/tools/os/VmEvent.h"
#include "msdk/tools/os/VmMutex.h"
#include "msdk/tools/os/VmSemaphore.h"
#include "msdk/tools/os/VmSystem.h"
#include "msdk/tools/os/VmThread.h"

namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to ten seconds.
template <class Condition>
bool Eventually(Condition condition) {
    // The condition is tested before the clock, so one that already holds returns at once. It runs
    // again on each poll, so any side effect it has, such as taking an event, is repeated too.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// `sts` is declared first because members are initialised in declaration order and both events
// take it in their constructors. Both events use manual reset, so a thread that reaches the gate
// after the signal still passes.
struct Gate {
    mfxStatus sts = MFX_ERR_NONE;
    VmEvent open{sts, true, false};
    VmEvent done{sts, true, false};
    std::atomic<int> ran{0};
};

// Counts the run before signalling `done`, so whoever wakes from `done` already sees `ran` at 1.
// The non-zero result lets a test tell the thread's exit code from a status of zero.
mfxU32 WaitForGate(void* arg) {
    auto* gate = static_cast<Gate*>(arg);
    gate->open.Wait();
    gate->ran.fetch_add(1);
    gate->done.Signal();
    return 5;
}

}  // namespace

TEST(VmEventMtTest, ManualResetReleasesEveryWaiter) {
    mfxStatus sts;
    VmEvent event(sts, true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(event.Wait(), MFX_ERR_NONE);
            released.fetch_add(1);
        });
    // Gives the waiters time to block. The final count does not depend on it: a waiter that starts
    // after the signal still finds the event set.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(released.load(), 0);
    event.Signal();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_EQ(event.TimedWait(0), MFX_ERR_NONE);  // still signalled
}

TEST(VmEventMtTest, AutomaticResetReleasesOneWaiterPerSignal) {
    mfxStatus sts;
    VmEvent event(sts, false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(event.Wait(), MFX_ERR_NONE);
            released.fetch_add(1);
        });
    // The zero-length probe would itself take a pending signal on this kind of event. It finds
    // none, because the previous round ended only after a waiter had counted itself, and so had
    // already taken that signal.
    for (int signal = 1; signal <= 3; ++signal) {
        // Signal only once the previous wake-up has consumed the event.
        ASSERT_TRUE(Eventually([&] { return event.TimedWait(0) == MFX_TASK_WORKING; }));
        event.Signal();
        ASSERT_TRUE(Eventually([&] { return released.load() >= signal; }));
        // The poll above stops as soon as the count reaches `signal`. The pause gives a second
        // waiter, if one were wrongly released, time to show up in the exact comparison.
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(released.load(), signal);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(event.TimedWait(0), MFX_TASK_WORKING);  // the last wake-up took it
}

TEST(VmEventMtTest, TimedWaitIsSatisfiedBySignalFromAnotherThread) {
    mfxStatus sts;
    VmEvent event(sts, false, false);
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        event.Signal();
    });
    // The limit is far above the 20 ms delay, so success means the signal arrived, whether before
    // or during the wait.
    EXPECT_EQ(event.TimedWait(10000), MFX_ERR_NONE);
    signaller.join();
    auto start = std::chrono::steady_clock::now();
    // The first wait used up the signal, so this one runs its full 30 ms. The check below allows 5
    // ms for timer granularity.
    EXPECT_EQ(event.TimedWait(30), MFX_TASK_WORKING);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
}

TEST(VmSemaphoreMtTest, EveryPostReleasesExactlyOneWait) {
    mfxStatus sts;
    VmSemaphore semaphore(sts, 0);
    constexpr int kConsumers = 4, kPerConsumer = 250;
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
        consumers.emplace_back([&] {
            for (int i = 0; i < kPerConsumer; ++i) {
                EXPECT_EQ(semaphore.Wait(), MFX_ERR_NONE);
                taken.fetch_add(1);
            }
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p)
        producers.emplace_back([&] {
            // Each of the two producers posts 4 * 250 / 2 = 500 times, matching the 1000 waits. A
            // lost post would leave a consumer blocked and its join would never return; a surplus
            // one would satisfy the final zero-length wait.
            for (int i = 0; i < kConsumers * kPerConsumer / 2; ++i) EXPECT_EQ(semaphore.Post(), MFX_ERR_NONE);
        });
    for (auto& t : producers) t.join();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(taken.load(), kConsumers * kPerConsumer);
    EXPECT_EQ(semaphore.TimedWait(0), MFX_TASK_WORKING);
}

TEST(VmSemaphoreMtTest, TimedWaitTakesAPostMadeWhileWaiting) {
    mfxStatus sts;
    VmSemaphore semaphore(sts, 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        semaphore.Post();
    });
    EXPECT_EQ(semaphore.TimedWait(10000), MFX_ERR_NONE);
    poster.join();
    // The count is back at zero after the single post was taken, so this wait times out.
    EXPECT_EQ(semaphore.TimedWait(20), MFX_TASK_WORKING);
}

TEST(VmThreadMtTest, RunningThreadReportsWorkingUntilItEnds) {
    Gate gate;
    // Starts as an error so that the check after construction proves the constructor wrote the
    // status.
    mfxStatus sts = MFX_ERR_UNKNOWN;
    VmThread thread(sts, WaitForGate, &gate);
    EXPECT_EQ(sts, MFX_ERR_NONE);
    EXPECT_EQ(thread.GetExitStatus(), MFX_TASK_WORKING);
    EXPECT_EQ(thread.TimedWait(0), MFX_TASK_WORKING);
    EXPECT_EQ(thread.TimedWait(20), MFX_TASK_WORKING);
    // Has to come before the untimed wait below, since the routine cannot end until the gate
    // opens.
    gate.open.Signal();
    EXPECT_EQ(thread.Wait(), MFX_ERR_NONE);
    EXPECT_EQ(thread.GetExitStatus(), MFX_ERR_NONE);  // ended with 5: 0, not the code
    EXPECT_EQ(gate.ran.load(), 1);
}

TEST(VmThreadMtTest, DestroyingTheObjectNeitherWaitsNorStopsTheThread) {
    // Lives outside the inner block because the routine goes on using it after the thread object
    // is gone.
    Gate gate;
    {
        mfxStatus sts;
        VmThread thread(sts, WaitForGate, &gate);
    }  // the thread still waits at the gate
    EXPECT_EQ(gate.ran.load(), 0);
    gate.open.Signal();
    // With no thread object left to wait on, `done` is the only sign that the routine got through.
    EXPECT_EQ(gate.done.Wait(), MFX_ERR_NONE);
    EXPECT_EQ(gate.ran.load(), 1);
}

TEST(VmThreadMtTest, SeveralThreadsWaitForTheSameThread) {
    Gate gate;
    mfxStatus sts;
    VmThread thread(sts, WaitForGate, &gate);
    std::vector<std::thread> waiters;
    std::atomic<int> seen{0};
    // A waiter may arrive before or after the thread ends and must return either way. Each then
    // sees `ran` at 1, because the routine counts before it returns.
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(thread.Wait(), MFX_ERR_NONE);
            EXPECT_EQ(gate.ran.load(), 1);
            seen.fetch_add(1);
        });
    gate.open.Signal();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(seen.load(), 3);
}

TEST(VmMutexMtTest, AutoLockExcludesOtherThreads) {
    VmMutex mutex;
    long counter = 0;  // guarded by mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                VmAutoLock lock(mutex);
                ++counter;
                // Odd passes give the mutex up and take it back between the two increments, so
                // other threads can get in halfway. The total still comes to 40000, as each
                // increment happens under the lock.
                if (i % 2) {
                    lock.Unlock();
                    lock.Lock();
                }
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 5000 * 2);
}

TEST(VmMutexMtTest, ARepeatedLockOfAHolderEntersOnce) {
    VmMutex mutex;
    // The probe needs a thread of its own because the holder could take the mutex again. `taken`
    // can be a plain int, as it is read only after the join.
    auto tryFromAnotherThread = [&mutex] {
        int taken = 0;
        std::thread([&] {
            taken = mutex.TryLock();
            if (taken) mutex.Unlock();
        }).join();
        return taken;
    };
    VmAutoLock lock(mutex);
    EXPECT_EQ(tryFromAnotherThread(), 0);
    // If this reached the mutex as a second hold, the single unlock below would leave one hold
    // behind and the next probe would get 0.
    lock.Lock();  // held already
    lock.Unlock();
    EXPECT_NE(tryFromAnotherThread(), 0);  // one Unlock freed it
    lock.Unlock();                          // not held: leaves the mutex alone
    EXPECT_NE(tryFromAnotherThread(), 0);
}

TEST(VmAtomicMtTest, IncrementsFromSeveralThreadsYieldEveryValueOnce) {
    volatile mfxU16 counter = 0;
    constexpr int kThreads = 4, kPerThread = 65536 / kThreads;
    auto hits = std::make_unique<std::atomic<int>[]>(65536);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // The returned new value serves as the index and, being 16 bits wide, always fits the
            // 65536 slots. Four threads make 16384 increments each, so a value handed out twice
            // would leave one slot above 1 and another at 0.
            for (int i = 0; i < kPerThread; ++i) hits[VmAtomicInc16(&counter)].fetch_add(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 0);  // 65536 increments wrapped round
    int wrong = 0;
    for (int v = 0; v < 65536; ++v) wrong += hits[v].load() != 1;
    EXPECT_EQ(wrong, 0);
}

TEST(VmAtomicMtTest, MixedIncrementsAndDecrementsBalance) {
    volatile mfxU16 counter = 3;
    std::vector<std::thread> threads;
    // Odd threads add and even ones subtract, 60000 steps each way. The counter may wrap below
    // zero on the way, but arithmetic modulo 65536 brings it back to 3 in any interleaving.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                if (t % 2) VmAtomicInc16(&counter);
                else VmAtomicDec16(&counter);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 3);
}
