/*
 * Checks small Media SDK helpers by calling them directly and comparing the returned status or
 * index, the structure they changed and the exact error text they wrote. The bitstream tests share
 * a fixture that holds one zeroed mfxBitstream, passes it through allocate, extend and wipe, and
 * frees it at the end. Error lines pile up in ErrorTextStream, which outlives a single call, so a
 * test that compares the text has to empty it first. The later tests need no fixture: they build
 * surface pools, buffer lists, JPEG bytes or a scripted session on the stack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "platform/Console.h"

namespace {

// The wipe in TearDown also runs when an ASSERT leaves a test early, so the buffer is freed on
// that path too. The text is emptied after the wipe, so a line written by the wipe cannot reach
// the next test.
class BitstreamTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorTextStream::Empty(); }
    void TearDown() override {
        WipeMfxBitstream(&bs_);
        ErrorTextStream::Empty();
    }
    mfxBitstream bs_{};
};

}  // namespace

TEST_F(BitstreamTest, InitAllocatesAndReplacesTheBuffer) {
    ASSERT_EQ(InitMfxBitstream(&bs_, 1000), MFX_ERR_NONE);
    ASSERT_NE(bs_.Data, nullptr);
    EXPECT_EQ(bs_.MaxLength, 1000u);
    std::memset(bs_.Data, 0xAB, 1000);  // the whole buffer is usable

    // Non-zero values on purpose: with zeros here, the checks below would pass even if the second
    // Init left both fields alone.
    bs_.DataOffset = 7;
    bs_.DataLength = 9;
    ASSERT_EQ(InitMfxBitstream(&bs_, 50), MFX_ERR_NONE);  // the first buffer is freed (ASan checks)
    EXPECT_EQ(bs_.MaxLength, 50u);
    // The new buffer holds nothing: the lengths of the old one went with it.
    EXPECT_EQ(bs_.DataOffset, 0u);
    EXPECT_EQ(bs_.DataLength, 0u);
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

TEST_F(BitstreamTest, InitRefusesNullAndZeroSize) {
    EXPECT_EQ(InitMfxBitstream(nullptr, 10), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), InitMfxBitstream, pBitstream pointer is NULL\n");

    // Text is appended, not replaced; without this the second comparison would also see the
    // null-pointer line.
    ErrorTextStream::Empty();
    EXPECT_EQ(InitMfxBitstream(&bs_, 0), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NOT_INITIALIZED(-8), InitMfxBitstream, 0==nSize error\n");
    EXPECT_EQ(bs_.Data, nullptr);
}

TEST_F(BitstreamTest, ExtendMovesValidBytesToTheStart) {
    ASSERT_EQ(InitMfxBitstream(&bs_, 32), MFX_ERR_NONE);
    // Byte i holds the value i, so a moved byte shows where it came from. With offset 5 and length
    // 10, index 0 must end up holding 5 and index 9 holding 14.
    for (int i = 0; i < 32; ++i) bs_.Data[i] = static_cast<mfxU8>(i);
    bs_.DataOffset = 5;
    bs_.DataLength = 10;

    ASSERT_EQ(ExtendMfxBitstream(&bs_, 4096), MFX_ERR_NONE);
    EXPECT_EQ(bs_.MaxLength, 4096u);
    EXPECT_EQ(bs_.DataOffset, 0u);
    EXPECT_EQ(bs_.DataLength, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bs_.Data[i], 5 + i);
    // Writing the full new length makes a memory checker complain if the buffer were smaller than
    // the MaxLength it reports.
    std::memset(bs_.Data, 0, 4096);
}

TEST_F(BitstreamTest, ExtendOnlyGrows) {
    ASSERT_EQ(InitMfxBitstream(&bs_, 64), MFX_ERR_NONE);
    mfxU8* before = bs_.Data;
    // An equal size is refused as well as a smaller one: the test is nSize <= MaxLength, and 64 <=
    // 64 holds.
    EXPECT_EQ(ExtendMfxBitstream(&bs_, 64), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(ExtendMfxBitstream(&bs_, 10), MFX_ERR_UNSUPPORTED);
    // A refused call must not reallocate: callers may still hold the old pointer, and the capacity
    // has to go on matching it.
    EXPECT_EQ(bs_.Data, before);
    EXPECT_EQ(bs_.MaxLength, 64u);
    const std::wstring line =
        L"\n[ERROR], sts=MFX_ERR_UNSUPPORTED(-3), ExtendMfxBitstream, true==nSize <= pBitstream->MaxLength error\n";
    // Two refusals leave the same line twice, since repeated lines are not merged.
    EXPECT_EQ(ErrorTextStream::Text(), line + line);

    ErrorTextStream::Empty();
    EXPECT_EQ(ExtendMfxBitstream(nullptr, 10), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), ExtendMfxBitstream, pBitstream pointer is NULL\n");
}

// The bitstream is still zeroed, so MaxLength is 0 and 100 passes the growth check; Extend can
// therefore serve as the first allocation.
TEST_F(BitstreamTest, ExtendOfAnEmptyBitstreamAllocates) {
    ASSERT_EQ(ExtendMfxBitstream(&bs_, 100), MFX_ERR_NONE);
    ASSERT_NE(bs_.Data, nullptr);
    EXPECT_EQ(bs_.MaxLength, 100u);
}

TEST_F(BitstreamTest, WipeFreesOnceAndLeavesNoRoom) {
    ASSERT_EQ(InitMfxBitstream(&bs_, 128), MFX_ERR_NONE);
    bs_.DataOffset = 2;
    bs_.DataLength = 3;
    WipeMfxBitstream(&bs_);
    // No buffer and no room behind it: an encoder handed this bitstream cannot write
    // through the null pointer.
    EXPECT_EQ(bs_.Data, nullptr);
    EXPECT_EQ(bs_.MaxLength, 0u);
    EXPECT_EQ(bs_.DataOffset, 0u);
    EXPECT_EQ(bs_.DataLength, 0u);
    WipeMfxBitstream(&bs_);  // nothing left to free
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    // The null call is judged by its error line alone. The text was empty just before, so the
    // comparison needs no Empty() here.
    WipeMfxBitstream(nullptr);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), WipeMfxBitstream, pBitstream pointer is NULL\n");
}

TEST(FreeSurfaceTest, FirstUnlockedSurfaceInArrayOrder) {
    std::vector<mfxFrameSurface1> pool(5);
    // Any non-zero lock count means the surface is in use; the next test uses 2 for the same
    // purpose.
    for (auto& s : pool) s.Data.Locked = 1;
    EXPECT_EQ(GetFreeSurfaceIndex(pool.data(), 5), MSDK_INVALID_SURF_IDX);
    pool[2].Data.Locked = 0;
    pool[4].Data.Locked = 0;
    // Surfaces 2 and 4 are both free, and the lower index wins.
    EXPECT_EQ(GetFreeSurfaceIndex(pool.data(), 5), 2);
    // The count limits the search: with 2 only indices 0 and 1 are looked at, so the free surface
    // at index 2 is not found.
    EXPECT_EQ(GetFreeSurfaceIndex(pool.data(), 2), MSDK_INVALID_SURF_IDX);
    EXPECT_EQ(GetFreeSurfaceIndex(nullptr, 5), MSDK_INVALID_SURF_IDX);
    EXPECT_EQ(GetFreeSurfaceIndex(pool.data(), 0), MSDK_INVALID_SURF_IDX);
    EXPECT_EQ(GetFreeSurface(pool.data(), 5), 2);  // a free surface comes back at once
}

TEST(FreeSurfaceTest, GivingUpPrintsOnceToTheConsole) {
    std::vector<mfxFrameSurface1> pool(3);
    for (auto& s : pool) s.Data.Locked = 2;
    std::wstring console;
    platform::SetConsoleCapture(&console);
    ErrorTextStream::Empty();
    EXPECT_EQ(msdk_detail::GetFreeSurfaceWithin(pool.data(), 3, 0.05), MSDK_INVALID_SURF_IDX);
    // The capture points at a local string, so it has to be removed before the test returns, or
    // later console output would go to a dead object.
    platform::SetConsoleCapture(nullptr);
    EXPECT_EQ(console, L"ERROR: No free surfaces in pool (during long period)\n");
    EXPECT_EQ(ErrorTextStream::Text(), L"");  // console only
}

TEST(ExtBufferTest, FirstMatchingNonNullEntry) {
    mfxExtBuffer a{MFX_MAKEFOURCC('C', 'D', 'O', 'P'), sizeof(mfxExtBuffer)};
    mfxExtBuffer b{MFX_MAKEFOURCC('C', 'D', 'O', '2'), sizeof(mfxExtBuffer)};
    mfxExtBuffer c{MFX_MAKEFOURCC('C', 'D', 'O', '2'), sizeof(mfxExtBuffer)};
    // The null entry in front must be skipped without being read. Entries b and c share an id, so
    // getting &b shows that the first match wins; a count of 2 covers just the null entry and a.
    mfxExtBuffer* list[] = {nullptr, &a, &b, &c};
    EXPECT_EQ(GetExtBuffer(list, 4, MFX_MAKEFOURCC('C', 'D', 'O', '2')), &b);
    EXPECT_EQ(GetExtBuffer(list, 4, MFX_MAKEFOURCC('C', 'D', 'O', 'P')), &a);
    EXPECT_EQ(GetExtBuffer(list, 2, MFX_MAKEFOURCC('C', 'D', 'O', '2')), nullptr);
    EXPECT_EQ(GetExtBuffer(list, 4, 1234), nullptr);
    EXPECT_EQ(GetExtBuffer(nullptr, 4, 1234), nullptr);
    EXPECT_EQ(GetExtBuffer(list, 0, MFX_MAKEFOURCC('C', 'D', 'O', 'P')), nullptr);
}

TEST(MjpegPicStructTest, ReadsTheAvi1Segment) {
    // Two bytes of junk, start of image, APP0 with length, "AVI1", polarity.
    auto frame = [](std::vector<mfxU8> tail) {
        // With the tail {1}, the start of image is at index 2, APP0 at 4, its length at 6, the tag
        // at 8 to 11 and the polarity byte at 12, which gives top field first.
        std::vector<mfxU8> bytes = {0x00, 0x11, 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const struct {
        std::vector<mfxU8> bytes;
        mfxStatus status;
        mfxU16 picStruct;
    } cases[] = {
        {frame({0}), MFX_ERR_NONE, MFX_PICSTRUCT_PROGRESSIVE},
        {frame({1}), MFX_ERR_NONE, MFX_PICSTRUCT_FIELD_TFF},
        {frame({2}), MFX_ERR_NONE, MFX_PICSTRUCT_FIELD_BFF},
        {frame({7}), MFX_ERR_NONE, MFX_PICSTRUCT_UNKNOWN},
        {frame({}), MFX_ERR_MORE_DATA, 99},                                          // no polarity byte
        {{0xFF, 0xD8, 0xFF, 0xDB, 0, 0}, MFX_ERR_NONE, MFX_PICSTRUCT_UNKNOWN},        // no APP0
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, MFX_ERR_NONE, MFX_PICSTRUCT_UNKNOWN},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'A'}, MFX_ERR_MORE_DATA, 99},             // cut inside the tag
        {{0xFF, 0xD8, 0xFF}, MFX_ERR_MORE_DATA, 99},
        {{0x00, 0x01, 0x02, 0x03}, MFX_ERR_MORE_DATA, 99},                           // no marker
        {{0xFF}, MFX_ERR_MORE_DATA, 99},
    };
    for (const auto& c : cases) {
        // The table is const while mfxBitstream::Data is a pointer to writable bytes, so the
        // parser works on a copy.
        std::vector<mfxU8> bytes = c.bytes;
        mfxBitstream bs{};
        bs.Data = bytes.data();
        bs.DataLength = static_cast<mfxU32>(bytes.size());
        bs.MaxLength = bs.DataLength;
        // 99 is none of the expected picture structures. Where it is still there afterwards, the
        // parser left the field alone, which is the rule for the MFX_ERR_MORE_DATA cases.
        bs.PicStruct = 99;
        EXPECT_EQ(MJPEG_AVI_ParsePicStruct(&bs), c.status) << bytes.size();
        EXPECT_EQ(bs.PicStruct, c.picStruct) << bytes.size();
    }

    ErrorTextStream::Empty();
    mfxBitstream empty{};
    EXPECT_EQ(MJPEG_AVI_ParsePicStruct(&empty), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              L"\n[ERROR], sts=MFX_ERR_NULL_PTR(-2), MJPEG_AVI_ParsePicStruct, bitstream->Data pointer is NULL\n");
    ErrorTextStream::Empty();
}

TEST(AdvanceCursorTest, MovesOnlyWhenEnoughRemains) {
    mfxU8 bytes[8] = {};
    mfxU8* cursor = bytes;
    mfxU32 remaining = 8;
    EXPECT_TRUE(AdvanceCursor(cursor, remaining, 5));
    EXPECT_EQ(cursor, bytes + 5);
    EXPECT_EQ(remaining, 3u);
    // Only 3 bytes remain, so a step of 4 is refused and neither the pointer nor the count moves.
    // The step of exactly 3 that follows is allowed and leaves 0.
    EXPECT_FALSE(AdvanceCursor(cursor, remaining, 4));
    EXPECT_EQ(cursor, bytes + 5);
    EXPECT_EQ(remaining, 3u);
    EXPECT_TRUE(AdvanceCursor(cursor, remaining, 3));
    EXPECT_EQ(remaining, 0u);
}

namespace {

// A session wrapper whose synchronisation answers from a script.
class ScriptedSession : public MFXVideoSession {
public:
    mfxStatus SyncOperation(mfxSyncPoint, mfxU32 wait) override {
        lastWait = wait;
        ++calls;
        return answer;
    }
    mfxStatus answer = MFX_ERR_NONE;
    mfxU32 lastWait = 0;
    int calls = 0;
};

}  // namespace

TEST(WaitForSyncPointTest, OutcomesOfOneStep) {
    ScriptedSession session;
    int token = 0;
    // The helper treats a sync point as an opaque handle. The address of a local gives a non-null
    // value to compare, and the scripted session ignores it.
    const auto point = reinterpret_cast<mfxSyncPoint>(&token);

    mfxSyncPoint sync = point;
    mfxStatus status = MFX_ERR_NONE;
    session.answer = MFX_WRN_IN_EXECUTION;  // still running
    WaitForSyncPoint(session, sync, status);
    // A task still running is not an error: the sync point is kept and the status untouched, so
    // the caller can simply ask again.
    EXPECT_EQ(sync, point);
    EXPECT_EQ(status, MFX_ERR_NONE);
    EXPECT_EQ(session.lastWait, 1u);

    session.answer = MFX_ERR_DEVICE_FAILED;
    WaitForSyncPoint(session, sync, status);
    EXPECT_EQ(sync, point);
    EXPECT_EQ(status, MFX_ERR_DEVICE_FAILED);

    session.answer = MFX_ERR_NONE;
    // The failed step left its error in status; clearing it makes the check below speak for the
    // successful step alone.
    status = MFX_ERR_NONE;
    WaitForSyncPoint(session, sync, status);
    EXPECT_EQ(sync, nullptr);
    EXPECT_EQ(status, MFX_ERR_NONE);

    WaitForSyncPoint(session, sync, status);  // nothing to wait for: only sleeps
    // Three calls for four waits: a null sync point never reaches the session.
    EXPECT_EQ(session.calls, 3);
}
