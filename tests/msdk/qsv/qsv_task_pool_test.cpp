// The encode task pool on a fake session (the session wrapper's methods are virtual).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/CEncTaskPool.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"

namespace {

// Answers SyncOperation from a table (0 for sync points it does not know) and records
// every call.
class FakeSession : public MFXVideoSession {
public:
    // The call is recorded before the table is looked up, so failing calls count in calls too. A
    // test lists just the sync points that should fail, and erasing an entry turns that operation
    // into a finished one.
    mfxStatus SyncOperation(mfxSyncPoint syncp, mfxU32 wait) override {
        calls.push_back({syncp, wait});
        auto found = answers.find(syncp);
        return found == answers.end() ? MFX_ERR_NONE : found->second;
    }
    // Keeps the wait beside the sync point, so a test can tell a blocking wait on a frame from a
    // mere query with wait 0.
    struct Call {
        mfxSyncPoint syncPoint;
        mfxU32 wait;
    };
    std::map<mfxSyncPoint, mfxStatus> answers;
    std::vector<Call> calls;
};

// Records the frames handed to it.
class FakeWriter : public CSmplBitstreamWriter {
public:
    // An error status returns before the stream is touched, so the coded bytes are still there for
    // a retry. On success the frame is copied from DataOffset, not from the start of the buffer,
    // and DataLength goes to 0 to mark the bytes as consumed; DataOffset is left as it was.
    mfxStatus WriteNextFrame(mfxBitstream* bs, bool print) override {
        if (status != MFX_ERR_NONE) return status;
        frames.emplace_back(reinterpret_cast<char*>(bs->Data + bs->DataOffset), bs->DataLength);
        prints.push_back(print);
        bs->DataLength = 0;
        return MFX_ERR_NONE;
    }
    std::vector<std::string> frames;
    std::vector<bool> prints;
    // Set to an error to make the following writes fail, and back to MFX_ERR_NONE to let them
    // through.
    mfxStatus status = MFX_ERR_NONE;
};

// Makes a distinct handle for each number. The added base keeps Sync(0) from being a null pointer,
// which is what the tests expect in a task that is free. The handles are compared and used as map
// keys, and the fake session does not look behind them.
mfxSyncPoint Sync(uintptr_t n) { return reinterpret_cast<mfxSyncPoint>(0x1000 + n); }

// Gives each test its own session and packet. The error text is reached through static calls and
// outlives a test, so it is emptied on both sides; the tests compare the whole text and would
// otherwise see lines left by another one.
class TaskPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorTextStream::Empty(); }
    void TearDown() override {
        av_packet_free(&packet_);
        ErrorTextStream::Empty();
    }

    // Takes a free task and "submits" a coded frame into it.
    sTask* Submit(CEncTaskPool& pool, uintptr_t n, const std::string& data = "", mfxU16 frameType = 0,
                  mfxU64 pts = 0, mfxI64 dts = 0) {
        // Submit returns a value, so the ASSERT macros, which need a void function, can't be used
        // here. The null check takes their place and keeps a full pool from being written through.
        sTask* task = nullptr;
        EXPECT_EQ(pool.GetFreeTask(&task), MFX_ERR_NONE);
        if (task == nullptr) return nullptr;
        // The three skipped bytes take up room in the buffer as well: "frame0" needs 6 + 3 = 9
        // bytes.
        EXPECT_GE(task->bitstream.MaxLength, data.size() + 3);
        std::memcpy(task->bitstream.Data + 3, data.data(), data.size());  // after a few consumed bytes
        // With the data at offset 3, code that copies from the start of the buffer yields the
        // wrong text, and the comparisons in the tests notice it.
        task->bitstream.DataOffset = 3;
        task->bitstream.DataLength = static_cast<mfxU32>(data.size());
        task->bitstream.FrameType = frameType;
        task->bitstream.TimeStamp = pts;
        task->bitstream.DecodeTimeStamp = dts;
        // The sync point is what makes the task busy. A task that was handed out but has none
        // still counts as free.
        task->encodeSyncPoint = Sync(n);
        return task;
    }

    FakeSession session_;
    // One packet serves all the synchronisations of a test, so whatever an earlier frame left in
    // it would show up in the checks of a later one.
    AVPacket* packet_ = av_packet_alloc();
};

}  // namespace

TEST_F(TaskPoolTest, TasksAreTakenAndLeaveInRingOrder) {
    CEncTaskPool pool;
    ASSERT_EQ(pool.Init(&session_, nullptr, 4, 1000), MFX_ERR_NONE);
    std::vector<sTask*> tasks;
    for (uintptr_t i = 0; i < 4; ++i) tasks.push_back(Submit(pool, i, "frame" + std::to_string(i)));
    // The pointer differences show that the tasks lie in one array and are handed out by rising
    // index.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(tasks[i] - tasks[0], i) << "task " << i;
    sTask* none = nullptr;
    // With all four tasks busy the search finds nothing, the caller's pointer stays null, and the
    // index call answers with the pool size, 4, which is no valid index.
    EXPECT_EQ(pool.GetFreeTask(&none), MFX_ERR_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pool.GetFreeTaskIndex(), 4u);

    // The oldest leaves first, and its task is the next one handed out.
    int got = -1;
    // got starts at -1, so the 1 expected below must have been written by the call.
    ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NONE);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet_->data), packet_->size), "frame0");
    ASSERT_EQ(session_.calls.size(), 1u);
    EXPECT_EQ(session_.calls[0].syncPoint, Sync(0));
    // SyncOperation takes its wait in milliseconds, so the frame's own operation is waited for at
    // length, unlike the dependent operations of an aborted frame, which are queried with 0.
    EXPECT_EQ(session_.calls[0].wait, 1500000u);
    // A null sync point makes the task free again. Length and offset both return to 0, so the next
    // frame has the whole buffer; an offset left at 3 would shrink it.
    EXPECT_EQ(tasks[0]->encodeSyncPoint, nullptr);
    EXPECT_EQ(tasks[0]->bitstream.DataLength, 0u);
    EXPECT_EQ(tasks[0]->bitstream.DataOffset, 0u);
    // Tasks 1 to 3 are still busy and the start has moved to 1, so the search has to wrap round to
    // task 0.
    EXPECT_EQ(Submit(pool, 4, "frame4"), tasks[0]);

    // Frames 1, 2, 3, 4 follow in that order, across the end of the ring.
    for (int i = 1; i <= 4; ++i) {
        // The start runs through 1, 2, 3 and then 0, because frame4 lies in the reused task 0.
        ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NONE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(packet_->data), packet_->size), "frame" + std::to_string(i));
    }
    // Nothing busy: -9 without a line, the got flag cleared, the start back at the
    // task emptied last, so that the next frame goes there.
    got = 1;
    EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NOT_FOUND);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(pool.GetFreeTaskIndex(), 0u);
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

// Covers a caller that holds a free task while it drains the busy ones. The drained ring starts at
// 1; with the held frame then in task 2 and the next one in task 1, the later frame would leave
// first. RestartFrom(2) puts the start on the held task and keeps the order.
TEST_F(TaskPoolTest, AnEmptiedRingGoesOnFromTheTaskItIsToldOf) {
    CEncTaskPool pool;
    // RestartFrom has three preconditions, each tried in this test: the pool has tasks, none of
    // them is busy, and the index lies below the pool size.
    EXPECT_EQ(pool.RestartFrom(0), MFX_ERR_UNDEFINED_BEHAVIOR) << "no tasks yet";
    ASSERT_EQ(pool.Init(&session_, nullptr, 4, 1000), MFX_ERR_NONE);
    // Tasks 0 and 1 busy; task 2 handed out to be filled, as a caller holds it while
    // the busy ones are synchronised.
    Submit(pool, 0, "a");
    Submit(pool, 1, "b");
    sTask* held = nullptr;
    ASSERT_EQ(pool.GetFreeTask(&held), MFX_ERR_NONE);
    // Handing out a task does not mark it busy, so the index of the first free task is still that
    // of the held one.
    const mfxU32 heldIndex = pool.GetFreeTaskIndex();
    EXPECT_EQ(heldIndex, 2u);
    EXPECT_EQ(pool.RestartFrom(heldIndex), MFX_ERR_UNDEFINED_BEHAVIOR) << "while tasks are busy";
    int got = 0;
    // Empties tasks 0 and 1 and ends with MFX_ERR_NOT_FOUND; the held task has no sync point yet
    // and does not count as busy.
    while (pool.SynchronizeFirstTask(nullptr, packet_, &got) == MFX_ERR_NONE) {
    }
    // Left alone, the ring would hand out the task emptied last first.
    EXPECT_EQ(pool.GetFreeTaskIndex(), 1u);
    // The pool has four tasks, so 3 is the last valid index.
    EXPECT_EQ(pool.RestartFrom(4), MFX_ERR_UNDEFINED_BEHAVIOR) << "beyond the pool";
    ASSERT_EQ(pool.RestartFrom(heldIndex), MFX_ERR_NONE);
    EXPECT_EQ(pool.GetFreeTaskIndex(), heldIndex);

    // The held task's frame, then the next one, leave in that order.
    held->encodeSyncPoint = Sync(2);
    // Written at the start of the buffer, since nothing has moved the held task's DataOffset from
    // 0.
    std::memcpy(held->bitstream.Data, "c", 1);
    held->bitstream.DataLength = 1;
    // The held task, number 2, is busy by now, so the search goes on to task 3, one further in the
    // array.
    EXPECT_EQ(Submit(pool, 3, "d") - held, 1);
    for (const char* frame : {"c", "d"}) {
        ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NONE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(packet_->data), packet_->size), frame);
    }
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

TEST_F(TaskPoolTest, PacketsCarryTimeStampsAndKeyFlags) {
    struct Case {
        mfxU16 frameType;
        bool key;
    };
    // The true cases come first, so the fifth case also shows that a key flag left in the reused
    // packet is cleared.
    const Case cases[] = {
        {MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR, true},
        {MFX_FRAMETYPE_IDR, true},
        {MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_xI | MFX_FRAMETYPE_xREF | MFX_FRAMETYPE_xIDR, true},
        {MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_xIDR, true},  // the second field is IDR
        {MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF, false},
        {MFX_FRAMETYPE_I, false},
        {MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF, false},
        {MFX_FRAMETYPE_B, false},
    };
    CEncTaskPool pool;
    // Each frame leaves before the next one is submitted, so two tasks are enough for all the
    // cases.
    ASSERT_EQ(pool.Init(&session_, nullptr, 2, 64), MFX_ERR_NONE);
    uintptr_t n = 0;
    for (const Case& c : cases) {
        // Decode times start below zero: n = 0 gives pts 3000 and dts -2. The cast comes before
        // the subtraction to keep it signed.
        Submit(pool, n, "coded" + std::to_string(n), c.frameType, 3000 + n, static_cast<mfxI64>(n) - 2);
        int got = 0;
        ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NONE);
        ASSERT_EQ(got, 1);
        EXPECT_EQ((packet_->flags & AV_PKT_FLAG_KEY) != 0, c.key) << std::hex << c.frameType;
        EXPECT_EQ(packet_->pts, static_cast<int64_t>(3000 + n));
        EXPECT_EQ(packet_->dts, static_cast<int64_t>(n) - 2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(packet_->data), packet_->size), "coded" + std::to_string(n));
        ++n;
    }
    // An empty coded frame gives an empty packet.
    Submit(pool, 99, "", MFX_FRAMETYPE_P);
    int got = 0;
    ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NONE);
    // An empty frame still counts as a frame: the flag is set although the packet has no bytes.
    EXPECT_EQ(got, 1);
    EXPECT_EQ(packet_->size, 0);
}

// With a null packet the coded frame goes to the writer stored in the task. The got flag is
// optional and may be null too.
TEST_F(TaskPoolTest, WithoutPacketFramesGoToTheWriterOrAreDropped) {
    FakeWriter writer;
    CEncTaskPool pool;
    ASSERT_EQ(pool.Init(&session_, &writer, 2, 64), MFX_ERR_NONE);
    Submit(pool, 1, "to-file");
    ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, nullptr, nullptr), MFX_ERR_NONE);
    ASSERT_EQ(writer.frames.size(), 1u);
    EXPECT_EQ(writer.frames[0], "to-file");
    EXPECT_TRUE(writer.prints[0]);

    // A failing writer leaves the task busy and unchanged.
    writer.status = MFX_ERR_UNDEFINED_BEHAVIOR;
    // Submitting does not involve the writer, so its error first shows when the task is
    // synchronised.
    sTask* task = Submit(pool, 2, "kept");
    EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, nullptr, nullptr), MFX_ERR_UNDEFINED_BEHAVIOR);
    // The text is compared whole and contains the failing expression, so renaming that member or
    // method changes the expected string.
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_UNDEFINED_BEHAVIOR(-16), CEncTaskPool::SynchronizeFirstTask, "
              L"m_pTasks[m_nTaskBufferStart].WriteBitstream failed\n");
    EXPECT_EQ(task->encodeSyncPoint, Sync(2));
    EXPECT_EQ(task->bitstream.DataLength, 4u);
    // The task kept its sync point and its four bytes, so the same call now synchronises and
    // writes it again.
    writer.status = MFX_ERR_NONE;
    ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, nullptr, nullptr), MFX_ERR_NONE);
    EXPECT_EQ(writer.frames.back(), "kept");

    // No packet asked for and no writer: the coded frame is consumed without output.
    CEncTaskPool silent;
    ASSERT_EQ(silent.Init(&session_, nullptr, 2, 64), MFX_ERR_NONE);
    task = Submit(silent, 3, "dropped");
    // The call reports success and frees the task, so a caller without an output does not fill up
    // the ring.
    EXPECT_EQ(silent.SynchronizeFirstTask(nullptr, nullptr, nullptr), MFX_ERR_NONE);
    EXPECT_EQ(task->encodeSyncPoint, nullptr);
    EXPECT_EQ(task->bitstream.DataLength, 0u);
}

TEST_F(TaskPoolTest, UnfinishedSynchronisationLeavesTheTaskBusy) {
    CEncTaskPool pool;
    ASSERT_EQ(pool.Init(&session_, nullptr, 2, 64), MFX_ERR_NONE);
    sTask* first = Submit(pool, 1, "first");
    Submit(pool, 2, "second");

    // One positive warning and two negative errors: a check for negative values alone would take
    // MFX_WRN_IN_EXECUTION for a finished frame.
    for (mfxStatus status : {MFX_WRN_IN_EXECUTION, MFX_ERR_DEVICE_FAILED, MFX_ERR_GPU_HANG}) {
        session_.answers[Sync(1)] = status;
        int got = 1;
        EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), status);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(first->encodeSyncPoint, Sync(1));
        EXPECT_EQ(first->bitstream.DataLength, 5u);
    }
    // A failed synchronisation is passed to the caller without an error line, unlike a failed
    // write.
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    // A later call tries the same task again.
    session_.answers.erase(Sync(1));
    int got = 0;
    ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NONE);
    // The start did not move on during the failures, so "first" still leaves ahead of "second".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet_->data), packet_->size), "first");
}

TEST_F(TaskPoolTest, AbortedFrameLooksAtItsDependentOperations) {
    CEncTaskPool pool;
    ASSERT_EQ(pool.Init(&session_, nullptr, 2, 64), MFX_ERR_NONE);
    sTask* task = Submit(pool, 1, "aborted");
    // Sync(10) and Sync(12) have no entry in the table and therefore answer as finished; 11 is the
    // one that fails.
    task->dependentSyncPoints = {Sync(10), Sync(11), Sync(12)};
    session_.answers[Sync(1)] = MFX_ERR_ABORTED;
    session_.answers[Sync(11)] = MFX_ERR_DEVICE_LOST;

    // The first dependent operation is done and goes; the second reports how it failed.
    EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, nullptr), MFX_ERR_DEVICE_LOST);
    // The calls are the frame's own operation, then 10, then 11. The walk stops at the first
    // failure, so 12 is not asked.
    ASSERT_EQ(session_.calls.size(), 3u);
    EXPECT_EQ(session_.calls[1].syncPoint, Sync(10));
    // A wait of 0 asks for the state without blocking.
    EXPECT_EQ(session_.calls[1].wait, 0u);
    EXPECT_EQ(session_.calls[2].syncPoint, Sync(11));
    // Finished operations are removed as the walk goes, so a repeated call takes up again at 11.
    EXPECT_EQ(task->dependentSyncPoints, (std::vector<mfxSyncPoint>{Sync(11), Sync(12)}));

    // Once all of them finished, the abort itself is the answer; the task stays busy.
    session_.answers.erase(Sync(11));
    EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, nullptr), MFX_ERR_ABORTED);
    EXPECT_TRUE(task->dependentSyncPoints.empty());
    EXPECT_EQ(task->encodeSyncPoint, Sync(1));
    // With no dependents left the answer stays the same on each call; synchronising again does not
    // free an aborted task.
    EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, nullptr), MFX_ERR_ABORTED);
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

// With a second writer the tasks alternate: even indexes write to the first, odd ones to the
// second. The pool size must therefore be even, and 3 is refused.
TEST_F(TaskPoolTest, SecondWriterMakesTaskPairs) {
    FakeWriter first, second;
    CEncTaskPool pool;
    EXPECT_EQ(pool.Init(&session_, &first, 3, 64, &second), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(ErrorTextStream::Text(), L"");  // refused without a line
    sTask* task = nullptr;
    // The refused Init left the pool without tasks.
    EXPECT_EQ(pool.GetFreeTask(&task), MFX_ERR_NOT_INITIALIZED);

    // The GetFreeTask call above added a line of its own about the missing tasks.
    ErrorTextStream::Empty();
    ASSERT_EQ(pool.Init(&session_, &first, 4, 64, &second), MFX_ERR_NONE);
    std::vector<sTask*> tasks;
    for (uintptr_t i = 0; i < 4; ++i) tasks.push_back(Submit(pool, i, "view" + std::to_string(i)));
    EXPECT_EQ(tasks[0]->writer, &first);
    EXPECT_EQ(tasks[1]->writer, &second);
    EXPECT_EQ(tasks[2]->writer, &first);
    EXPECT_EQ(tasks[3]->writer, &second);
    // Ring order makes the writers take turns, so each gets its own views in the order they were
    // submitted.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, nullptr, nullptr), MFX_ERR_NONE);
    EXPECT_EQ(first.frames, (std::vector<std::string>{"view0", "view2"}));
    EXPECT_EQ(second.frames, (std::vector<std::string>{"view1", "view3"}));
}

// The order of the calls matters: the error text collects one line for each failing call and is
// compared as a whole further down.
TEST_F(TaskPoolTest, InitAndUseFailures) {
    const std::wstring init = L"CEncTaskPool::Init";
    CEncTaskPool pool;
    sTask* task = nullptr;
    int got = 1;
    EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(pool.GetFreeTask(&task), MFX_ERR_NOT_INITIALIZED);
    // Without tasks the index equals the pool size, here 0, just as it does for a full pool, and
    // no line is written.
    EXPECT_EQ(pool.GetFreeTaskIndex(), 0u);
    EXPECT_EQ(pool.Init(nullptr, nullptr, 4, 64), MFX_ERR_NULL_PTR);
    EXPECT_EQ(pool.Init(&session_, nullptr, 0, 64), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(pool.Init(&session_, nullptr, 4, 0), MFX_ERR_UNDEFINED_BEHAVIOR);
    ASSERT_EQ(pool.Init(&session_, nullptr, 4, 64), MFX_ERR_NONE);
    EXPECT_EQ(pool.GetFreeTask(nullptr), MFX_ERR_NULL_PTR);
    // Six failing calls, six lines. Use before Init returns MFX_ERR_NOT_INITIALIZED, while its
    // line carries MFX_ERR_NULL_PTR for the missing array.
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CEncTaskPool::SynchronizeFirstTask, m_pTasks pointer is NULL\n"
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CEncTaskPool::GetFreeTask, m_pTasks pointer is NULL\n"
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CEncTaskPool::Init, pmfxSession pointer is NULL\n"
              L"\n[ERROR], sts=MFX_ERR_UNDEFINED_BEHAVIOR(-16), CEncTaskPool::Init, 0==nPoolSize error\n"
              L"\n[ERROR], sts=MFX_ERR_UNDEFINED_BEHAVIOR(-16), CEncTaskPool::Init, 0==nBufferSize error\n"
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), CEncTaskPool::GetFreeTask, ppTask pointer is NULL\n");

    // Initialised again with busy tasks and a moved start: a fresh ring of the new size.
    Submit(pool, 1, "a");
    Submit(pool, 2, "b");
    // Moves the start to task 1 and leaves "b" busy there.
    ASSERT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NONE);
    // The new pool has a single task, so a start kept at 1 would lie outside it.
    ASSERT_EQ(pool.Init(&session_, nullptr, 1, 64), MFX_ERR_NONE);
    EXPECT_EQ(pool.GetFreeTaskIndex(), 0u);
    EXPECT_EQ(pool.SynchronizeFirstTask(nullptr, packet_, &got), MFX_ERR_NOT_FOUND);

    pool.Close();
    pool.Close();  // harmless twice
    // A closed pool answers like one that was never initialised.
    EXPECT_EQ(pool.GetFreeTask(&task), MFX_ERR_NOT_INITIALIZED);
}

TEST_F(TaskPoolTest, TaskLifecycle) {
    FakeWriter writer;
    sTask task;
    EXPECT_EQ(task.bitstream.Data, nullptr);
    EXPECT_EQ(task.encodeSyncPoint, nullptr);
    EXPECT_EQ(task.writer, nullptr);
    EXPECT_EQ(task.WriteBitstream(), MFX_ERR_NONE);  // no writer

    ASSERT_EQ(task.Init(128, &writer), MFX_ERR_NONE);
    ASSERT_NE(task.bitstream.Data, nullptr);
    EXPECT_EQ(task.bitstream.MaxLength, 128u);
    std::memcpy(task.bitstream.Data, "xyz", 3);
    task.bitstream.DataLength = 3;
    task.encodeSyncPoint = Sync(1);
    task.dependentSyncPoints.push_back(Sync(2));
    // Writing needs no synchronisation by itself; a task passes its bitstream on as it stands.
    EXPECT_EQ(task.WriteBitstream(), MFX_ERR_NONE);
    EXPECT_EQ(writer.frames, (std::vector<std::string>{"xyz"}));

    mfxU8* buffer = task.bitstream.Data;
    // The writer cleared just the length, so a non-zero offset is set to give Reset something to
    // undo.
    task.bitstream.DataOffset = 9;
    EXPECT_EQ(task.Reset(), MFX_ERR_NONE);
    EXPECT_EQ(task.bitstream.Data, buffer);  // the buffer and the writer stay
    EXPECT_EQ(task.writer, &writer);
    EXPECT_EQ(task.bitstream.DataOffset, 0u);
    EXPECT_EQ(task.encodeSyncPoint, nullptr);
    EXPECT_TRUE(task.dependentSyncPoints.empty());

    // The task still owns its 128 byte buffer here. The refused size leaves it without one, so a
    // failed Init does not keep the earlier state.
    EXPECT_EQ(task.Init(0, nullptr), MFX_ERR_NOT_INITIALIZED);
    // A task without its buffer offers the encoder no room behind the null pointer.
    EXPECT_EQ(task.bitstream.Data, nullptr);
    EXPECT_EQ(task.bitstream.MaxLength, 0u);
    EXPECT_EQ(task.bitstream.DataLength, 0u);
    // The inner function reports first and its caller second, so one failure gives two lines.
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NOT_INITIALIZED(-8), InitMfxBitstream, 0==nSize error\n"
              L"\n[ERROR], sts=MFX_ERR_NOT_INITIALIZED(-8), sTask::Init, InitMfxBitstream failed\n");
    // A failed Init does not stop a later one from succeeding.
    ASSERT_EQ(task.Init(64, nullptr), MFX_ERR_NONE);
    task.bitstream.DataLength = 5;
    EXPECT_EQ(task.Close(), MFX_ERR_NONE);
    EXPECT_EQ(task.bitstream.Data, nullptr);
    EXPECT_EQ(task.bitstream.MaxLength, 0u);
    EXPECT_EQ(task.bitstream.DataLength, 0u);
    // Closing a task that has no buffer succeeds as well.
    EXPECT_EQ(task.Close(), MFX_ERR_NONE);
}
