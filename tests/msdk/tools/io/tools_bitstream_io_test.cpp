// Bitstream writers (plain and duplicate) and the bitstream reader against real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ToolsFileTest.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/tools/io/CSmplBitstreamDuplicateWriter.h"
#include "msdk/tools/io/CSmplBitstreamReader.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"
#include "platform/Console.h"
#include "platform/Utf8.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the writer and reader tests. Each test works in its own directory, so equal leaf
// names such as a.h264 in two tests can't collide. The error text is reached through static calls
// and outlives a test, so it is emptied on both sides of each one; otherwise a line left by one
// test would fail the exact text comparison of the next.
class BitstreamIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(TOVIMAR_TEST_OUTPUT_DIR) / "bitstream_io" /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        // Wiping comes before the test and not after it, so a file left by an earlier run can't
        // satisfy a check, while the output of the last run stays on disk to look at.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ErrorTextStream::Empty();
    }
    void TearDown() override { ErrorTextStream::Empty(); }

    // Returns a temporary, so the c_str() taken from it in the tests lasts just to the end of the
    // full expression it is used in. Keep the wstring in a variable if the pointer must live
    // longer.
    std::wstring Path(const std::string& leaf) const { return (dir_ / leaf).wstring(); }

    // Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an
    // empty string, so comparing with "" would not prove that the file exists. Close or release
    // the writer first, or bytes may still be on their way to the file.
    static std::string Contents(const std::wstring& path) {
        std::ifstream in(fs::path(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A bitstream over `text`, its bytes pending from `offset` on.
    struct Frame {
        // MaxLength covers the whole text and DataLength just the part after offset: "xxHEADER"
        // with offset 2 gives MaxLength 8 and DataLength 6. The offset must not exceed the text's
        // size, or the unsigned subtraction wraps. Data points into the bytes member, so a copied
        // Frame would still refer to the storage of its source.
        explicit Frame(const std::string& text, mfxU32 offset = 0) : bytes(text.begin(), text.end()) {
            bs.Data = bytes.data();
            bs.MaxLength = static_cast<mfxU32>(bytes.size());
            bs.DataOffset = offset;
            bs.DataLength = static_cast<mfxU32>(bytes.size()) - offset;
        }
        std::vector<mfxU8> bytes;
        mfxBitstream bs{};
    };

    // Builds a new frame for each call, so the caller sees the status but not what the writer did
    // to the bitstream. Tests that check DataLength or DataOffset afterwards make their own Frame.
    static mfxStatus Write(CSmplBitstreamWriter& writer, const std::string& text) {
        Frame frame(text);
        return writer.WriteNextFrame(&frame.bs, false);
    }

    // Composes one expected entry of the error text. The newline at both ends belongs to the
    // entry, so consecutive failures are matched by plain concatenation in the order in which they
    // happened.
    static std::wstring Line(const std::wstring& status, const std::wstring& function, const std::wstring& text) {
        return L"\n[ERROR], sts=" + status + L", " + function + L", " + text + L"\n";
    }

    fs::path dir_;
};

}  // namespace

// Follows two frames into one file, then reopens it. The two bytes ahead of the first frame's
// offset must not reach the file, which is why the contents start with HEADER and not with xx.
TEST_F(BitstreamIoTest, WriterAppendsPendingBytesAndCountsFrames) {
    CSmplBitstreamWriter writer;
    ASSERT_EQ(writer.Init(Path("a.h264").c_str()), MFX_ERR_NONE);
    Frame first("xxHEADER", 2), second("frame-2");
    EXPECT_EQ(writer.WriteNextFrame(&first.bs, false), MFX_ERR_NONE);
    // A written frame counts as consumed through its DataLength alone. A caller that reuses the
    // bitstream has to set the offset itself before it adds new data.
    EXPECT_EQ(first.bs.DataLength, 0u);
    EXPECT_EQ(first.bs.DataOffset, 2u);  // left where it was
    EXPECT_EQ(writer.WriteNextFrame(&second.bs, false), MFX_ERR_NONE);
    EXPECT_EQ(writer.m_nFramesWritten, 2u);
    writer.Close();
    EXPECT_EQ(Contents(Path("a.h264")), "HEADERframe-2");
    // Close leaves the count alone, so it can still be read once the file is finished.
    EXPECT_EQ(writer.m_nFramesWritten, 2u);
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    // An existing file is truncated by Init; the count goes on.
    ASSERT_EQ(writer.Init(Path("a.h264").c_str()), MFX_ERR_NONE);
    EXPECT_EQ(Write(writer, "new"), MFX_ERR_NONE);
    writer.Close();
    EXPECT_EQ(Contents(Path("a.h264")), "new");
    // Two frames from the first file plus one from the second: the count belongs to the writer
    // object, not to the file that is open.
    EXPECT_EQ(writer.m_nFramesWritten, 3u);
}

// The line is due when the count after the write is 1 or a multiple of 100, so 200 frames give
// exactly three lines. Each ends in a carriage return without a newline, which lets the next one
// overwrite it on a real console.
TEST_F(BitstreamIoTest, ProgressLineOnTheFirstAndEveryHundredthFrame) {
    std::wstring console;
    platform::SetConsoleCapture(&console);
    CSmplBitstreamWriter writer;
    ASSERT_EQ(writer.Init(Path("progress.h264").c_str()), MFX_ERR_NONE);
    for (int i = 0; i < 200; ++i) {
        Frame frame("f");
        ASSERT_EQ(writer.WriteNextFrame(&frame.bs, true), MFX_ERR_NONE);
    }
    EXPECT_EQ(console, L"Frame number: 1\rFrame number: 100\rFrame number: 200\r");
    console.clear();
    // These are frames 201 to 300. The last one is a multiple of 100 and would be announced, so
    // the empty console shows that the flag silences the line while counting goes on.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Write(writer, "f"), MFX_ERR_NONE);  // bPrint false
    platform::SetConsoleCapture(nullptr);
    EXPECT_EQ(console, L"");
    EXPECT_EQ(writer.m_nFramesWritten, 300u);
}

// Reset opens the kept file name again, which truncates the file, so what was written before it is
// gone while the frame count keeps running.
TEST_F(BitstreamIoTest, ResetStartsTheFileAfresh) {
    CSmplBitstreamWriter writer;
    // Without a kept name, Reset fails on the empty-name check of Init, which is why the expected
    // entry names Init and not Reset.
    EXPECT_EQ(writer.Reset(), MFX_ERR_NOT_INITIALIZED);  // no name kept yet
    EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_NOT_INITIALIZED(-8)", L"CSmplBitstreamWriter::Init",
                                            L"0==msdk_strlen(strFileName) error"));
    ErrorTextStream::Empty();

    ASSERT_EQ(writer.Init(Path("reset.h264").c_str()), MFX_ERR_NONE);
    EXPECT_EQ(Write(writer, "one"), MFX_ERR_NONE);
    EXPECT_EQ(Write(writer, "two"), MFX_ERR_NONE);
    EXPECT_EQ(writer.Reset(), MFX_ERR_NONE);
    EXPECT_EQ(Write(writer, "three"), MFX_ERR_NONE);
    writer.Close();
    EXPECT_EQ(Contents(Path("reset.h264")), "three");
    // Three frames were written in all, although the file holds just the last of them.
    EXPECT_EQ(writer.m_nFramesWritten, 3u);
}

// Goes through the refusals of the plain writer and checks both status and text. A failed call
// must leave the writer in a state from which a later Init or Reset can recover.
TEST_F(BitstreamIoTest, WriterFailures) {
    const std::wstring init = L"CSmplBitstreamWriter::Init", write = L"CSmplBitstreamWriter::WriteNextFrame";
    CSmplBitstreamWriter writer;
    EXPECT_EQ(writer.Init(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(writer.Init(L""), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(Write(writer, "x"), MFX_ERR_NOT_INITIALIZED);
    // Compared once for the three calls above, so their order and the absence of extra entries are
    // checked too.
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(L"MFX_ERR_NULL_PTR(-2)", init, L"strFileName pointer is NULL") +
                  Line(L"MFX_ERR_NOT_INITIALIZED(-8)", init, L"0==msdk_strlen(strFileName) error") +
                  Line(L"MFX_ERR_NOT_INITIALIZED(-8)", write, L"false==m_bInited error"));

    // A file that cannot be created leaves the writer closed and the kept name as it was.
    ASSERT_EQ(writer.Init(Path("kept.h264").c_str()), MFX_ERR_NONE);
    ErrorTextStream::Empty();
    // The parent directories don't exist and the writer doesn't create them, so the open fails.
    // The status is the null pointer one because the check is on the resulting file pointer.
    EXPECT_EQ(writer.Init(Path("missing/dir/x.h264").c_str()), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_NULL_PTR(-2)", init, L"m_fSource pointer is NULL"));
    EXPECT_EQ(Write(writer, "x"), MFX_ERR_NOT_INITIALIZED);
    // Works because the failed Init did not replace the kept name: Reset goes back to kept.h264,
    // and "back" lands there. Storing the name before the open succeeds would make this Reset
    // fail.
    EXPECT_EQ(writer.Reset(), MFX_ERR_NONE);
    EXPECT_EQ(Write(writer, "back"), MFX_ERR_NONE);
    writer.Close();
    EXPECT_EQ(Contents(Path("kept.h264")), "back");

    ErrorTextStream::Empty();
    ASSERT_EQ(writer.Init(Path("null.h264").c_str()), MFX_ERR_NONE);
    EXPECT_EQ(writer.WriteNextFrame(nullptr, false), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_NULL_PTR(-2)", write, L"pMfxBitstream pointer is NULL"));

    // A full disk: the frame is not consumed and not counted.
    ErrorTextStream::Empty();
    // On Linux this device opens normally but refuses writes with a "no space" error, so the
    // failure shows up in WriteNextFrame and not in Init.
    ASSERT_EQ(writer.Init(L"/dev/full"), MFX_ERR_NONE);
    const mfxU32 before = writer.m_nFramesWritten;
    // The frame is large on purpose: a few bytes could wait in a stream buffer and be reported as
    // written, whereas 65536 are meant to reach the device within the call.
    Frame big(std::string(1 << 16, 'b'));
    EXPECT_EQ(writer.WriteNextFrame(&big.bs, false), MFX_ERR_UNDEFINED_BEHAVIOR);
    // The length stays at 65536, so the caller still holds the whole frame and can tell that it
    // was not taken.
    EXPECT_EQ(big.bs.DataLength, 1u << 16);
    EXPECT_EQ(writer.m_nFramesWritten, before);
    EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_UNDEFINED_BEHAVIOR(-16)", write,
                                            L"pMfxBitstream->DataLength!=nBytesWritten error"));
}

TEST_F(BitstreamIoTest, WideFileNamesBecomeUtf8) {
    // The expected name is spelled in bytes: C3 A9 is the UTF-8 form of U+00E9 and E4 B8 AD that
    // of U+4E2D. The writer gets the same two characters as wide ones, so the exists check below
    // compares the conversion with an independent spelling.
    const fs::path path = dir_ / fs::u8path("clip_\xC3\xA9\xE4\xB8\xAD.h264");
    CSmplBitstreamWriter writer;
    ASSERT_EQ(writer.Init((dir_.wstring() + L"/clip_\u00e9\u4e2d.h264").c_str()), MFX_ERR_NONE);
    EXPECT_EQ(Write(writer, "utf8"), MFX_ERR_NONE);
    writer.Close();
    EXPECT_TRUE(fs::exists(path));

    CSmplBitstreamReader reader;
    ASSERT_EQ(reader.Init((dir_.wstring() + L"/clip_\u00e9\u4e2d.h264").c_str()), MFX_ERR_NONE);
}

// Takes file names of arbitrary bytes through the wide form and back to the file system, for both
// writers and the reader. The conversion has to be reversible, since a name changed on the way
// would create or open a different file.
TEST_F(BitstreamIoTest, FileNamesOfAnyBytesReachTheFileSystemUnchanged) {
    // Each name as the command line gives it: its bytes in their wide form.
    std::wstring console;
    platform::SetConsoleCapture(&console);
    int n = 0;
    for (const toolstest::NameBytes& c : toolstest::NamesOfAnyBytes()) {
        SCOPED_TRACE(std::string(c.what) + ": " + toolstest::Escaped(c.bytes));
        // A numbered directory for each name, so the listing further down holds what this round
        // created and nothing from the others.
        const fs::path dir = dir_ / std::to_string(n++);
        fs::create_directories(dir);
        const std::string name = c.bytes + ".h264";
        // The whole path is converted, directory included, because Init takes one wide string.
        const std::wstring wide = platform::FileNameToWide((dir.string() + "/" + name).c_str());

        CSmplBitstreamWriter writer;
        ASSERT_EQ(writer.Init(wide.c_str()), MFX_ERR_NONE);
        EXPECT_EQ(Write(writer, "bytes"), MFX_ERR_NONE);
        EXPECT_EQ(writer.Reset(), MFX_ERR_NONE) << "a new pass opens the same name";
        EXPECT_EQ(Write(writer, "again"), MFX_ERR_NONE);
        writer.Close();
        {
            CSmplBitstreamDuplicateWriter both;
            const std::wstring bothName = platform::FileNameToWide((dir.string() + "/both-" + name).c_str());
            // Creating the file is enough here: its name is checked in the listing, and nothing is
            // written to it.
            ASSERT_EQ(both.InitDuplicate(bothName.c_str()), MFX_ERR_NONE);
        }
        // Exactly these names, byte for byte: nothing under a name of another spelling.
        std::vector<std::string> expected{"both-" + name, name};
        // The names under test can begin with bytes below or above the 'b' of "both-", so neither
        // order of the two entries can be fixed in advance. Both sides of the comparison need the
        // same sorted order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(toolstest::NamesIn(dir), expected);
        // Opened through the original bytes without the wide form, so an error that cancels out
        // between the two conversions can't hide here. The contents are just "again", since Reset
        // truncated the file after "bytes".
        std::ifstream in(dir / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "again");

        CSmplBitstreamReader reader;
        EXPECT_EQ(reader.Init(wide.c_str()), MFX_ERR_NONE);

        // A name that cannot be opened is given on the console as it came.
        const std::wstring missing = platform::FileNameToWide((dir.string() + "/absent/" + name).c_str());
        CSmplBitstreamDuplicateWriter both;
        // The absent directory is not created, so both opens fail for the same reason. Each writer
        // prints the same console line, hence line + line below, but logs its own function and
        // member name in the error text.
        EXPECT_EQ(writer.Init(missing.c_str()), MFX_ERR_NULL_PTR);
        EXPECT_EQ(both.InitDuplicate(missing.c_str()), MFX_ERR_NULL_PTR);
        const std::wstring line = L"ERROR: Cannot open output file " + missing + L": No such file or directory\n";
        EXPECT_EQ(console, line + line);
        // The captured string and the error text are shared by all rounds; without clearing both,
        // the next name would be compared with this one's output as well.
        console.clear();
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(L"MFX_ERR_NULL_PTR(-2)", L"CSmplBitstreamWriter::Init", L"m_fSource pointer is NULL") +
                      Line(L"MFX_ERR_NULL_PTR(-2)", L"CSmplBitstreamDuplicateWriter::InitDuplicate",
                           L"m_fSourceDuplicate pointer is NULL"));
        ErrorTextStream::Empty();
    }

    // A name with a value that no byte string decodes to names no file.
    CSmplBitstreamWriter writer;
    // 0xD800 is a lone surrogate, which has no valid UTF-8 encoding, so the name can't be turned
    // into bytes and the open has to fail instead of using an altered name.
    const std::wstring unusable = dir_.wstring() + L"/clip" + wchar_t(0xD800) + L".h264";
    EXPECT_EQ(writer.Init(unusable.c_str()), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(L"MFX_ERR_NULL_PTR(-2)", L"CSmplBitstreamWriter::Init", L"m_fSource pointer is NULL"));
    // rfind with position 0 tests for a prefix. The rest of the line, which would show the
    // unusable name, is left unchecked; it is added to the message if the test fails.
    EXPECT_EQ(console.rfind(L"ERROR: Cannot open output file ", 0), 0u) << platform::WideToUtf8(console.c_str());
    platform::SetConsoleCapture(nullptr);
    ErrorTextStream::Empty();
}

// One writer opens the shared file and the other joins it. Each write goes to the writer's own
// file and to the shared one, so the shared file shows the calls interleaved: A1, B1, A2, B2.
TEST_F(BitstreamIoTest, DuplicateWritersShareOneFileInCallOrder) {
    CSmplBitstreamDuplicateWriter a, b;
    ASSERT_EQ(a.Init(Path("a.h264").c_str()), MFX_ERR_NONE);
    ASSERT_EQ(a.InitDuplicate(Path("both.h264").c_str()), MFX_ERR_NONE);
    ASSERT_EQ(b.Init(Path("b.h264").c_str()), MFX_ERR_NONE);
    // The joined writer must come second, since joining a writer that has no duplicate open is
    // refused.
    ASSERT_EQ(b.JoinDuplicate(&a), MFX_ERR_NONE);

    EXPECT_EQ(Write(a, "A1"), MFX_ERR_NONE);
    EXPECT_EQ(Write(b, "B1"), MFX_ERR_NONE);
    EXPECT_EQ(Write(a, "A2"), MFX_ERR_NONE);
    EXPECT_EQ(Write(b, "B2"), MFX_ERR_NONE);
    // Counts the frames passed to this writer, 2, and not the 4 that reached the shared file.
    EXPECT_EQ(a.m_nFramesWritten, 2u);
    // The joined writer lets go first. Closing the owner ends the shared file for everyone who
    // joined it.
    b.Close();
    a.Close();
    EXPECT_EQ(Contents(Path("a.h264")), "A1A2");
    EXPECT_EQ(Contents(Path("b.h264")), "B1B2");
    EXPECT_EQ(Contents(Path("both.h264")), "A1B1A2B2");
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

// Covers how the order of Init, InitDuplicate and Reset decides whether the duplicate survives,
// and which of the two files gets a frame when one of them fails. Each block has a new writer, so
// no state carries over.
TEST_F(BitstreamIoTest, DuplicateWriterSequences) {
    const std::wstring write = L"CSmplBitstreamDuplicateWriter::WriteNextFrame";
    const std::wstring noDuplicate = Line(L"MFX_ERR_NOT_INITIALIZED(-8)", write, L"NULL==m_fSourceDuplicate error");

    // Reset of the own file keeps the duplicate.
    {
        CSmplBitstreamDuplicateWriter a;
        ASSERT_EQ(a.Init(Path("own.h264").c_str()), MFX_ERR_NONE);
        ASSERT_EQ(a.InitDuplicate(Path("dup.h264").c_str()), MFX_ERR_NONE);
        EXPECT_EQ(Write(a, "1"), MFX_ERR_NONE);
        // Reset must reopen the own file without giving up the duplicate as a direct Init does in
        // the next block. So the own file ends as "2" and the duplicate, which was not truncated,
        // as "12".
        EXPECT_EQ(a.Reset(), MFX_ERR_NONE);
        EXPECT_EQ(Write(a, "2"), MFX_ERR_NONE);
        a.Close();
        EXPECT_EQ(Contents(Path("own.h264")), "2");
        EXPECT_EQ(Contents(Path("dup.h264")), "12");
    }
    // Init gives up the duplicate: a writer is initialised first, given its duplicate second.
    {
        CSmplBitstreamDuplicateWriter a;
        ASSERT_EQ(a.Init(Path("own2.h264").c_str()), MFX_ERR_NONE);
        ASSERT_EQ(a.InitDuplicate(Path("dup2.h264").c_str()), MFX_ERR_NONE);
        ASSERT_EQ(a.Init(Path("own2.h264").c_str()), MFX_ERR_NONE);
        ErrorTextStream::Empty();
        // The own file is open at this point, yet the write reports failure because the duplicate
        // is missing: this writer doesn't fall back to behaving like the plain one.
        EXPECT_EQ(Write(a, "x"), MFX_ERR_NOT_INITIALIZED);
        EXPECT_EQ(ErrorTextStream::Text(), noDuplicate);
    }
    // A writer whose own file never opened still fills the duplicate, and says it failed.
    {
        CSmplBitstreamDuplicateWriter a;
        ASSERT_EQ(a.InitDuplicate(Path("dup3.h264").c_str()), MFX_ERR_NONE);
        ErrorTextStream::Empty();
        // The failure comes from the plain writer's WriteNextFrame, reached after the frame went
        // to the duplicate. A caller that repeats the call on such an error would put the frame
        // into the duplicate twice.
        EXPECT_EQ(Write(a, "only-dup"), MFX_ERR_NOT_INITIALIZED);
        EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_NOT_INITIALIZED(-8)", L"CSmplBitstreamWriter::WriteNextFrame",
                                                L"false==m_bInited error"));
        a.Close();
        EXPECT_EQ(Contents(Path("dup3.h264")), "only-dup");
    }
    // A failed write to the own file is reported, after the duplicate got the frame.
    {
        CSmplBitstreamDuplicateWriter a;
        ASSERT_EQ(a.Init(L"/dev/full"), MFX_ERR_NONE);
        ASSERT_EQ(a.InitDuplicate(Path("dup4.h264").c_str()), MFX_ERR_NONE);
        ErrorTextStream::Empty();
        Frame big(std::string(1 << 16, 'd'));
        // The duplicate has to be written first: a successful write to the own file sets
        // DataLength to 0, which would leave nothing to copy. The price is that a failing own file
        // leaves the two files different.
        EXPECT_EQ(a.WriteNextFrame(&big.bs, false), MFX_ERR_UNDEFINED_BEHAVIOR);
        EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_UNDEFINED_BEHAVIOR(-16)", L"CSmplBitstreamWriter::WriteNextFrame",
                                                L"pMfxBitstream->DataLength!=nBytesWritten error"));
        a.Close();
        EXPECT_EQ(Contents(Path("dup4.h264")).size(), 1u << 16);
    }
}

// A joined writer uses a file that the owner holds, so each way in which the owner can let go of
// it must also cut off those who joined. Otherwise they would write through a closed file.
TEST_F(BitstreamIoTest, JoinedWritersStopWhenTheOwnerLetsGo) {
    const std::wstring noDuplicate = Line(L"MFX_ERR_NOT_INITIALIZED(-8)", L"CSmplBitstreamDuplicateWriter::WriteNextFrame",
                                          L"NULL==m_fSourceDuplicate error");
    enum class Release { Close, Init, InitDuplicate, Destroy };
    for (Release release : {Release::Close, Release::Init, Release::InitDuplicate, Release::Destroy}) {
        SCOPED_TRACE(static_cast<int>(release));
        // Held by pointer so that the Destroy round can end the owner while the joined writer is
        // still alive.
        auto owner = std::make_unique<CSmplBitstreamDuplicateWriter>();
        CSmplBitstreamDuplicateWriter joined;
        ASSERT_EQ(owner->Init(Path("owner.h264").c_str()), MFX_ERR_NONE);
        ASSERT_EQ(owner->InitDuplicate(Path("shared.h264").c_str()), MFX_ERR_NONE);
        ASSERT_EQ(joined.Init(Path("joined.h264").c_str()), MFX_ERR_NONE);
        ASSERT_EQ(joined.JoinDuplicate(owner.get()), MFX_ERR_NONE);
        EXPECT_EQ(Write(joined, "before"), MFX_ERR_NONE);

        switch (release) {
        case Release::Close: owner->Close(); break;
        case Release::Init: ASSERT_EQ(owner->Init(Path("owner.h264").c_str()), MFX_ERR_NONE); break;
        // The owner gets a new duplicate here, but joined writers don't follow it there: they are
        // cut off as in the other rounds and have to join again.
        case Release::InitDuplicate: ASSERT_EQ(owner->InitDuplicate(Path("other.h264").c_str()), MFX_ERR_NONE); break;
        case Release::Destroy: owner.reset(); break;
        }
        ErrorTextStream::Empty();
        // The joined writer was not touched itself and its own file is still open; the refusal
        // comes from the owner's release alone.
        EXPECT_EQ(Write(joined, "after"), MFX_ERR_NOT_INITIALIZED);
        EXPECT_EQ(ErrorTextStream::Text(), noDuplicate);
        EXPECT_EQ(Contents(Path("shared.h264")), "before");

        // The joined writer closing does not touch a duplicate file it does not own.
        if (release == Release::InitDuplicate) {
            // InitDuplicate is the one release that leaves the owner with an open duplicate, so a
            // new join is possible just in this round. The owner's write after joined.Close()
            // shows that the shared file stayed open.
            ASSERT_EQ(joined.JoinDuplicate(owner.get()), MFX_ERR_NONE);
            joined.Close();
            EXPECT_EQ(Write(*owner, "own"), MFX_ERR_NONE);
            owner->Close();
            EXPECT_EQ(Contents(Path("other.h264")), "own");
        }
    }
}

// Makes seven failing calls and compares the text once at the end, so the entries must appear in
// exactly the order of the calls. InitDuplicate and Init apply the same checks to a name: null,
// then empty, then not openable.
TEST_F(BitstreamIoTest, DuplicateFailures) {
    const std::wstring init = L"CSmplBitstreamDuplicateWriter::InitDuplicate";
    const std::wstring join = L"CSmplBitstreamDuplicateWriter::JoinDuplicate";
    CSmplBitstreamDuplicateWriter a, b;
    EXPECT_EQ(a.InitDuplicate(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(a.InitDuplicate(L""), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(a.InitDuplicate(Path("no/such/dir.h264").c_str()), MFX_ERR_NULL_PTR);
    EXPECT_EQ(a.JoinDuplicate(nullptr), MFX_ERR_NULL_PTR);
    // Writer b has no duplicate to share. The failed join leaves a without one too, as the next
    // write shows.
    EXPECT_EQ(a.JoinDuplicate(&b), MFX_ERR_NOT_INITIALIZED);
    Frame frame("x");
    EXPECT_EQ(a.WriteNextFrame(&frame.bs, false), MFX_ERR_NOT_INITIALIZED);
    ASSERT_EQ(a.InitDuplicate(Path("dup.h264").c_str()), MFX_ERR_NONE);
    // With a duplicate open, the null frame is what gets reported, by the duplicate writer itself,
    // although this writer's own file was never opened.
    EXPECT_EQ(a.WriteNextFrame(nullptr, false), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(L"MFX_ERR_NULL_PTR(-2)", init, L"strFileName pointer is NULL") +
                  Line(L"MFX_ERR_NOT_INITIALIZED(-8)", init, L"0==msdk_strlen(strFileName) error") +
                  Line(L"MFX_ERR_NULL_PTR(-2)", init, L"m_fSourceDuplicate pointer is NULL") +
                  Line(L"MFX_ERR_NULL_PTR(-2)", join, L"pJoinee pointer is NULL") +
                  Line(L"MFX_ERR_NOT_INITIALIZED(-8)", join, L"NULL==pJoinee->m_fSourceDuplicate error") +
                  Line(L"MFX_ERR_NOT_INITIALIZED(-8)", L"CSmplBitstreamDuplicateWriter::WriteNextFrame",
                       L"NULL==m_fSourceDuplicate error") +
                  Line(L"MFX_ERR_NULL_PTR(-2)", L"CSmplBitstreamDuplicateWriter::WriteNextFrame",
                       L"pMfxBitstream pointer is NULL"));
    a.Close();
}

// The reader first moves the pending bytes to the front of the buffer and then fills the room
// behind them. The test follows one bitstream through a full read, a short read, the end of the
// file and a rewind.
TEST_F(BitstreamIoTest, ReaderKeepsPendingBytesAndFillsBehindThem) {
    std::string data;
    // The letters repeat every 26 bytes, so a slice taken a few bytes off does not match the
    // expected one.
    for (int i = 0; i < 150; ++i) data += static_cast<char>('A' + i % 26);
    {
        std::ofstream out(fs::path(Path("in.bin")), std::ios::binary);
        out << data;
    }
    CSmplBitstreamReader reader;
    ASSERT_EQ(reader.Init(Path("in.bin").c_str()), MFX_ERR_NONE);

    std::vector<mfxU8> buffer(100, '.');
    for (int i = 0; i < 10; ++i) buffer[90 + i] = static_cast<mfxU8>('0' + i);
    mfxBitstream bs{};
    bs.Data = buffer.data();
    bs.MaxLength = 100;
    // The ten digits sit at the very end of the buffer, so nothing could be read without moving
    // them. After the move there is room for 90 bytes, which gives the ten digits and then the
    // first 90 bytes of the file.
    bs.DataOffset = 90;
    bs.DataLength = 10;
    ASSERT_EQ(reader.ReadNextFrame(&bs), MFX_ERR_NONE);
    EXPECT_EQ(bs.DataOffset, 0u);
    EXPECT_EQ(bs.DataLength, 100u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123456789" + data.substr(0, 90));

    // The consumer takes 95 bytes; the rest of the file follows the five left.
    bs.DataOffset = 95;
    // The five bytes left are file bytes 85 to 89. With the remaining 60 that makes 65, short of
    // the 100 that would fit; a short read still counts as success.
    bs.DataLength = 5;
    ASSERT_EQ(reader.ReadNextFrame(&bs), MFX_ERR_NONE);
    EXPECT_EQ(bs.DataLength, 65u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 65), data.substr(85, 65));

    // At the end of the file the pending bytes stay at the front.
    bs.DataOffset = 55;
    bs.DataLength = 10;
    // Bytes 55 to 64 of the buffer are file bytes 140 to 149. The move to the front happens
    // although no data follows, so a consumer must not rely on its old offset after this status.
    EXPECT_EQ(reader.ReadNextFrame(&bs), MFX_ERR_MORE_DATA);
    EXPECT_EQ(bs.DataOffset, 0u);
    EXPECT_EQ(bs.DataLength, 10u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), data.substr(140, 10));

    reader.Reset();
    // Reset rewinds the file but knows nothing of the bitstream. Without this line the ten old
    // bytes would stay in front of the data read again.
    bs.DataLength = 0;
    ASSERT_EQ(reader.ReadNextFrame(&bs), MFX_ERR_NONE);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), data.substr(0, 100));
    EXPECT_EQ(ErrorTextStream::Text(), L"");
}

// Writes 50 frames and reads them back through a buffer with no relation to the frame borders:
// this reader delivers a plain run of bytes, so just the joined text can be compared.
TEST_F(BitstreamIoTest, WriterAndReaderRoundTrip) {
    std::string expected;
    {
        CSmplBitstreamWriter writer;
        ASSERT_EQ(writer.Init(Path("round.h264").c_str()), MFX_ERR_NONE);
        for (int i = 0; i < 50; ++i) {
            // The explicit length 4 keeps the zero bytes, which would otherwise end the string at
            // once. The filler runs from 1 to at most 500 bytes: i = 13 gives 481 + 1 = 482, i =
            // 14 gives 518 % 500 + 1 = 19. Some frames thus exceed the 333-byte buffer.
            std::string frame = std::string("\x00\x00\x00\x01", 4) + std::string(static_cast<size_t>(37 * i % 500 + 1),
                                                                   static_cast<char>(i));
            expected += frame;
            ASSERT_EQ(Write(writer, frame), MFX_ERR_NONE);
        }
    }  // the destructor closes the file
    CSmplBitstreamReader reader;
    ASSERT_EQ(reader.Init(Path("round.h264").c_str()), MFX_ERR_NONE);
    std::vector<mfxU8> buffer(333);
    mfxBitstream bs{};
    bs.Data = buffer.data();
    bs.MaxLength = 333;
    std::string read;
    while (reader.ReadNextFrame(&bs) == MFX_ERR_NONE) {
        // Consume all but the last 7 bytes, which move to the front next time.
        const mfxU32 take = bs.DataLength > 7 ? bs.DataLength - 7 : bs.DataLength;
        // A full buffer yields 326 bytes and keeps 7, so each later read has to join old and new
        // bytes correctly for the text to match.
        read.append(reinterpret_cast<char*>(bs.Data + bs.DataOffset), take);
        bs.DataOffset += take;
        bs.DataLength -= take;
    }
    // The 7 bytes held back in the last round are still pending when the reader reports the end,
    // and they lie at the offset that this last call set.
    read.append(reinterpret_cast<char*>(bs.Data + bs.DataOffset), bs.DataLength);
    EXPECT_EQ(read, expected);
}

TEST_F(BitstreamIoTest, ReaderFailures) {
    const std::wstring init = L"CSmplBitstreamReader::Init", readFn = L"CSmplBitstreamReader::ReadNextFrame";
    CSmplBitstreamReader reader;
    mfxU8 buffer[4];
    mfxBitstream bs{};
    bs.Data = buffer;
    bs.MaxLength = 4;
    EXPECT_EQ(reader.ReadNextFrame(&bs), MFX_ERR_NOT_INITIALIZED);
    // The reader isn't open here either, yet the null pointer is what gets reported: that check
    // comes first.
    EXPECT_EQ(reader.ReadNextFrame(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(reader.Init(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(reader.Init(L""), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(reader.Init(Path("absent.h264").c_str()), MFX_ERR_NULL_PTR);
    reader.Reset();  // nothing open: nothing happens
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(L"MFX_ERR_NOT_INITIALIZED(-8)", readFn, L"false==m_bInited error") +
                  Line(L"MFX_ERR_NULL_PTR(-2)", readFn, L"pBS pointer is NULL") +
                  Line(L"MFX_ERR_NULL_PTR(-2)", init, L"strFileName pointer is NULL") +
                  Line(L"MFX_ERR_NOT_INITIALIZED(-8)", init, L"0==msdk_strlen(strFileName) error") +
                  Line(L"MFX_ERR_NULL_PTR(-2)", init, L"m_fSource pointer is NULL"));

    // A bitstream whose data runs past its buffer, or that claims room without one.
    ErrorTextStream::Empty();
    // The stream is a temporary, destroyed at the end of the statement, so the file is complete
    // and closed before the reader opens it.
    std::ofstream(fs::path(Path("ten.bin")), std::ios::binary) << "0123456789";
    ASSERT_EQ(reader.Init(Path("ten.bin").c_str()), MFX_ERR_NONE);
    struct Case {
        mfxU32 offset, length, max;
        bool data;
    };
    // 0 + 5 and 3 + 2 both exceed 4. 0xFFFFFFFF + 2 wraps to 1 in 32 bits and would seem to fit,
    // so the sum has to be checked without wrapping. The last case fits by its numbers but has a
    // null Data with MaxLength 4.
    for (Case c : {Case{0, 5, 4, true}, Case{3, 2, 4, true}, Case{0xFFFFFFFFu, 2, 4, true}, Case{0, 0, 4, false}}) {
        mfxBitstream bad{};
        bad.Data = c.data ? buffer : nullptr;
        bad.DataOffset = c.offset;
        bad.DataLength = c.length;
        bad.MaxLength = c.max;
        EXPECT_EQ(reader.ReadNextFrame(&bad), MFX_ERR_UNDEFINED_BEHAVIOR);
    }
    const std::wstring outside =
        Line(L"MFX_ERR_UNDEFINED_BEHAVIOR(-16)", readFn, L"true==pBS->DataOffset+pBS->DataLength>pBS->MaxLength error");
    // The four cases share one entry, even the null buffer, whose numbers alone would not match
    // the text.
    EXPECT_EQ(ErrorTextStream::Text(), outside + outside + outside + outside);
    bs.DataLength = 0;
    EXPECT_EQ(reader.ReadNextFrame(&bs), MFX_ERR_NONE);  // a sound one still reads
    // The file has ten bytes, but the buffer takes four.
    EXPECT_EQ(bs.DataLength, 4u);
}
