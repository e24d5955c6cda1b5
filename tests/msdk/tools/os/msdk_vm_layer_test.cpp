// The tools' operating-system layer on one thread: results of every operation, the
// refused infinite wait, counter wrap-around and the library-loading null rules.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <string>

#include "msdk/tools/os/VmAutoLock.h"
#include "msdk/tools/os/VmEvent.h"
#include "msdk/tools/os/VmMutex.h"
#include "msdk/tools/os/VmSemaphore.h"
#include "msdk/tools/os/VmSystem.h"
#include "msdk/tools/os/VmThread.h"
#include "platform/Utf8.h"

namespace {

// Reads the code through the pointer once the thread runs, so the caller's variable must stay
// alive until the thread has been waited for.
mfxU32 ReturnArgument(void* arg) { return *static_cast<mfxU32*>(arg); }

}  // namespace

TEST(VmMutexTest, TheHolderMayTakeItAgain) {
    VmMutex mutex;
    EXPECT_EQ(mutex.Lock(), MFX_ERR_NONE);
    // TryLock reports success as non-zero, the reverse of the status calls around it, where
    // MFX_ERR_NONE is zero. It counts as a hold too, hence three unlocks below.
    EXPECT_NE(mutex.TryLock(), 0);
    EXPECT_EQ(mutex.Lock(), MFX_ERR_NONE);
    EXPECT_EQ(mutex.Unlock(), MFX_ERR_NONE);
    EXPECT_EQ(mutex.Unlock(), MFX_ERR_NONE);
    EXPECT_EQ(mutex.Unlock(), MFX_ERR_NONE);
}

TEST(VmAutoLockTest, LockAndUnlockAlternateAndRepeatsReportZero) {
    VmMutex mutex;
    VmAutoLock lock(mutex);
    EXPECT_TRUE(lock.IsLocked());
    // The guard tracks its own state, so a repeated call in either direction reports success and
    // leaves `IsLocked` as it was.
    EXPECT_EQ(lock.Lock(), MFX_ERR_NONE);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(lock.Unlock(), MFX_ERR_NONE);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.Unlock(), MFX_ERR_NONE);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.Lock(), MFX_ERR_NONE);
    EXPECT_TRUE(lock.IsLocked());
}

TEST(VmWaitTest, InfiniteTimedWaitIsRefusedAtOnceOnEveryType) {
    mfxStatus sts = MFX_ERR_UNKNOWN;
    VmSemaphore semaphore(sts, 1);
    EXPECT_EQ(sts, MFX_ERR_NONE);
    // Set back to an error before each constructor; otherwise the success left by the previous one
    // would satisfy the next check.
    sts = MFX_ERR_UNKNOWN;
    VmEvent event(sts, true, false);
    EXPECT_EQ(sts, MFX_ERR_NONE);
    mfxU32 code = 0;
    sts = MFX_ERR_UNKNOWN;
    VmThread thread(sts, ReturnArgument, &code);
    EXPECT_EQ(sts, MFX_ERR_NONE);

    // The count is 1, so a real wait would have succeeded at once. Getting MFX_ERR_UNSUPPORTED
    // shows the limit is checked before the semaphore is touched.
    EXPECT_EQ(semaphore.TimedWait(0xFFFFFFFFu), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(event.TimedWait(0xFFFFFFFFu), MFX_ERR_UNSUPPORTED);  // unsignalled: would block
    EXPECT_EQ(thread.TimedWait(0xFFFFFFFFu), MFX_ERR_UNSUPPORTED);
    // The refused wait took nothing from the semaphore.
    EXPECT_EQ(semaphore.TimedWait(0), MFX_ERR_NONE);
    EXPECT_EQ(semaphore.TimedWait(0), MFX_TASK_WORKING);
    // Keeps `code` alive until the thread has read it.
    EXPECT_EQ(thread.Wait(), MFX_ERR_NONE);
}

TEST(VmSemaphoreTest, CountsPostsAndWaits) {
    mfxStatus sts;
    VmSemaphore semaphore(sts, 2);
    // The count runs 2, 1, 0, then a time-out; two posts bring it back to 2 and two waits to 0
    // again. Wait and TimedWait draw on the same count.
    EXPECT_EQ(semaphore.Wait(), MFX_ERR_NONE);
    EXPECT_EQ(semaphore.TimedWait(0), MFX_ERR_NONE);
    EXPECT_EQ(semaphore.TimedWait(0), MFX_TASK_WORKING);
    EXPECT_EQ(semaphore.Post(), MFX_ERR_NONE);
    EXPECT_EQ(semaphore.Post(), MFX_ERR_NONE);
    EXPECT_EQ(semaphore.TimedWait(0), MFX_ERR_NONE);
    EXPECT_EQ(semaphore.Wait(), MFX_ERR_NONE);
    EXPECT_EQ(semaphore.TimedWait(0), MFX_TASK_WORKING);
}

TEST(VmSemaphoreTest, PostBeyondTheMaximumFailsAndCreationAboveItThrows) {
    mfxStatus sts;
    // Created at the maximum count, so the first post fails. Taking one makes room, and the same
    // call then succeeds.
    VmSemaphore full(sts, 0x7FFFFFFFu);
    EXPECT_EQ(full.Post(), MFX_ERR_UNKNOWN);
    EXPECT_EQ(full.TimedWait(0), MFX_ERR_NONE);
    EXPECT_EQ(full.Post(), MFX_ERR_NONE);

    sts = MFX_ERR_UNKNOWN;
    // One above the maximum. The status reads as success although construction threw, so a caller
    // cannot rely on it alone.
    EXPECT_THROW(VmSemaphore(sts, 0x80000000u), std::bad_alloc);
    EXPECT_EQ(sts, MFX_ERR_NONE);  // set before the creation failed
}

TEST(VmSemaphoreTest, TimedWaitRunsOutAfterItsLimit) {
    mfxStatus sts;
    VmSemaphore semaphore(sts, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(semaphore.TimedWait(50), MFX_TASK_WORKING);
    // Allows 5 ms below the limit for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(VmEventTest, ManualResetStaysSignalledUntilReset) {
    mfxStatus sts;
    VmEvent event(sts, true, false);
    EXPECT_EQ(event.TimedWait(0), MFX_TASK_WORKING);
    EXPECT_EQ(event.Signal(), MFX_ERR_NONE);
    // Waiting does not use up a manual-reset event, so the two timed waits that follow succeed on
    // the same signal. Only Reset clears it.
    EXPECT_EQ(event.Wait(), MFX_ERR_NONE);
    EXPECT_EQ(event.TimedWait(0), MFX_ERR_NONE);
    EXPECT_EQ(event.TimedWait(10), MFX_ERR_NONE);
    EXPECT_EQ(event.Reset(), MFX_ERR_NONE);
    EXPECT_EQ(event.TimedWait(0), MFX_TASK_WORKING);
}

TEST(VmEventTest, AutomaticResetIsTakenByOneWait) {
    mfxStatus sts;
    // Created already set, so the first wait returns without any Signal, and that wait clears it.
    VmEvent initiallySet(sts, false, true);
    EXPECT_EQ(initiallySet.Wait(), MFX_ERR_NONE);
    EXPECT_EQ(initiallySet.TimedWait(0), MFX_TASK_WORKING);

    VmEvent event(sts, false, false);
    EXPECT_EQ(event.Signal(), MFX_ERR_NONE);
    EXPECT_EQ(event.Signal(), MFX_ERR_NONE);  // already signalled: does not add up
    EXPECT_EQ(event.TimedWait(0), MFX_ERR_NONE);
    EXPECT_EQ(event.TimedWait(0), MFX_TASK_WORKING);
    // Reset discards a signal that nobody has taken, so the next wait finds nothing.
    event.Signal();
    EXPECT_EQ(event.Reset(), MFX_ERR_NONE);
    EXPECT_EQ(event.TimedWait(0), MFX_TASK_WORKING);
}

TEST(VmThreadTest, ExitStatusIsZeroForAnyCodeButStillActive) {
    struct Case {
        mfxU32 code;
        mfxStatus status;
    };
    // 259 is the code Windows uses for a thread that is still active, so a thread that really
    // ended with it looks as if it were running. Its neighbour 258 and the largest value both give
    // plain success. Wait is unaffected by the code, so it is the reliable test for the end of a
    // thread.
    for (Case c : {Case{0, MFX_ERR_NONE}, Case{7, MFX_ERR_NONE}, Case{0xFFFFFFFFu, MFX_ERR_NONE},
                   Case{258, MFX_ERR_NONE}, Case{259, MFX_TASK_WORKING}}) {
        SCOPED_TRACE(c.code);
        mfxStatus sts = MFX_ERR_UNKNOWN;
        mfxU32 code = c.code;
        VmThread thread(sts, ReturnArgument, &code);
        EXPECT_EQ(sts, MFX_ERR_NONE);
        EXPECT_EQ(thread.Wait(), MFX_ERR_NONE);
        EXPECT_EQ(thread.TimedWait(0), MFX_ERR_NONE);
        EXPECT_EQ(thread.GetExitStatus(), c.status);
    }
}

TEST(VmThreadTest, NoRoutineMeansNoThread) {
    mfxStatus sts = MFX_ERR_UNKNOWN;
    EXPECT_THROW(VmThread(sts, nullptr, nullptr), std::bad_alloc);
    EXPECT_EQ(sts, MFX_ERR_NONE);
}

TEST(VmAtomicTest, SixteenBitCountersWrap) {
    volatile mfxU16 counter = 0;
    // Both calls return the new value, not the old one: 0 less 1 gives 65535, and adding 1 gives 0
    // again.
    EXPECT_EQ(VmAtomicDec16(&counter), 65535);
    EXPECT_EQ(counter, 65535);
    EXPECT_EQ(VmAtomicInc16(&counter), 0);
    EXPECT_EQ(VmAtomicInc16(&counter), 1);
    EXPECT_EQ(VmAtomicDec16(&counter), 0);
}

TEST(VmClockTest, TicksRiseAtTheGivenFrequency) {
    int64_t frequency = VmGetFrequency();
    ASSERT_GT(frequency, 0);
    int64_t first = VmGetTick();
    uint64_t firstCpu = VmGetCpuTicks();
    auto start = std::chrono::steady_clock::now();
    // `first` is read before this 20 ms span begins and `second` after it ends, so the ticks must
    // cover all of it. The lower bound allows 1 ms of disagreement between the clocks. The upper
    // one tolerates a busy machine yet catches a wrong scale: a frequency 1000 times too small
    // would turn 20 ms into 20 s.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
    }
    int64_t second = VmGetTick();
    uint64_t secondCpu = VmGetCpuTicks();
    double seconds = static_cast<double>(second - first) / static_cast<double>(frequency);
    EXPECT_GE(seconds, 0.019);
    EXPECT_LT(seconds, 10.0);
    EXPECT_GT(secondCpu, firstCpu);
}

TEST(VmLibraryTest, NullInputsGiveNullWithoutACall) {
    EXPECT_EQ(VmLoadLibrary(nullptr), nullptr);
    EXPECT_EQ(VmGetProcAddress(nullptr, "VmTestModuleAnswer"), nullptr);
    // Has no result to check; the call only has to return.
    VmFreeLibrary(nullptr);
    EXPECT_EQ(VmLoadLibrary(L""), nullptr);
    EXPECT_EQ(VmLoadLibrary(L"/nonexistent/libnothing-here.so"), nullptr);
}

TEST(VmLibraryTest, LoadsAModuleByAWidePathWithNonAsciiCharacters) {
    namespace fs = std::filesystem;
    // In UTF-8 the accented letter takes two bytes and each Chinese character three, so a
    // conversion that merely narrowed each character would not find the directory.
    const std::wstring directoryName = L"m\u00f3dulo-\u4e2d\u6587";
    fs::path directory = fs::path(TOVIMAR_TEST_OUTPUT_DIR) / platform::WideToUtf8(directoryName.c_str());
    fs::create_directories(directory);
    fs::path target = directory / "libvm_test_module.so";
    // Overwrites a copy left by a run that stopped at an assertion before the clean-up at the end.
    fs::copy_file(VM_TEST_MODULE, target, fs::copy_options::overwrite_existing);

    std::wstring widePath = platform::Utf8ToWide(target.c_str());
    VmModuleHandle module = VmLoadLibrary(widePath.c_str());
    ASSERT_NE(module, nullptr);
    // The cast has to match the exported function's real signature, as nothing checks it. The
    // assertion below stops the test before a null pointer could be called.
    auto answer = reinterpret_cast<int (*)()>(VmGetProcAddress(module, "VmTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(VmGetProcAddress(module, "NoSuchExport"), nullptr);
    // Comes after the last use of `answer`, which points into the module's code, and before its
    // file is deleted.
    VmFreeLibrary(module);
    fs::remove_all(directory);
}
