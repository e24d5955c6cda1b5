// Outputs and the input files they must never be: the identities of open files, the
// files the raw-frame reader holds, and the bitstream writers' refusal of an output that
// is one of them under any of its names, at Init, at InitDuplicate and at the Reset of
// every new pass, before anything in the file changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ToolsFileTest.h"
#include "msdk/tools/io/CSmplBitstreamDuplicateWriter.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"
#include "msdk/tools/io/CSmplYUVReader.h"
#include "msdk/tools/io/FileIdentity.h"
#include "platform/Console.h"
#include "platform/Utf8.h"

namespace fs = std::filesystem;
using toolstest::Bytes;
using toolstest::Line;
using toolstest::Pattern;

namespace {

const std::wstring kWriterInit = L"CSmplBitstreamWriter::Init";
const std::wstring kInitDuplicate = L"CSmplBitstreamDuplicateWriter::InitDuplicate";

class OutputFileTest : public toolstest::ToolsFileTest {
protected:
    OutputFileTest() : ToolsFileTest("output_file") {}

    void SetUp() override {
        ToolsFileTest::SetUp();
        platform::SetConsoleCapture(&console_);
        input_ = Pattern(3 * 96 * 64 * 3 / 2, 1);
        WriteFile("in.nv12", input_);
        // Other names of in.nv12: another spelling of the path, a hard link, a symbolic
        // link, and a path through a linked directory.
        fs::create_hard_link(dir_ / "in.nv12", dir_ / "hard.nv12");
        fs::create_symlink("in.nv12", dir_ / "symbolic.nv12");
        fs::create_directory(dir_ / "sub");
        fs::create_directory_symlink("..", dir_ / "sub" / "up");
    }
    void TearDown() override {
        platform::SetConsoleCapture(nullptr);
        ToolsFileTest::TearDown();
    }

    // Every name of in.nv12, as a command line might give it.
    std::vector<std::wstring> NamesOfTheInput() const {
        const std::wstring dir = dir_.wstring();
        return {dir + L"/in.nv12",       dir + L"/./in.nv12",          dir + L"//in.nv12",
                dir + L"/sub/../in.nv12", dir + L"/hard.nv12",          dir + L"/symbolic.nv12",
                dir + L"/sub/up/in.nv12", dir + L"/sub/up/symbolic.nv12"};
    }

    // The identity of `name` opened for reading.
    static std::optional<FileIdentity> IdentityOf(const std::wstring& name, int flags = O_RDONLY) {
        const int descriptor = open(platform::WideToFileName(name.c_str()).c_str(), flags);
        if (descriptor < 0) return std::nullopt;
        std::optional<FileIdentity> identity = FileIdentity::Of(descriptor, name);
        close(descriptor);
        return identity;
    }

    static std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text.c_str()); }

    Bytes input_;
    std::wstring console_;
};

}  // namespace

TEST_F(OutputFileTest, EveryNameOfAFileIsTheSameFile) {
    const std::optional<FileIdentity> input = IdentityOf(Path("in.nv12"));
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->IsRegularFile());
    EXPECT_TRUE(input->HoldsData());
    EXPECT_EQ(input->Name(), Path("in.nv12"));
    for (const std::wstring& name : NamesOfTheInput()) {
        SCOPED_TRACE(Narrow(name));
        const std::optional<FileIdentity> other = IdentityOf(name);
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->IsSameFile(*input));
        EXPECT_TRUE(input->IsSameFile(*other));
        EXPECT_EQ(other->Name(), name) << "each keeps the name it was opened by";
    }

    // A copy with the same bytes is another file.
    WriteFile("copy.nv12", input_);
    const std::optional<FileIdentity> copy = IdentityOf(Path("copy.nv12"));
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->IsSameFile(*input));

    // A character device keeps nothing written to it: never the same, not even as itself.
    const std::optional<FileIdentity> null = IdentityOf(L"/dev/null");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->IsRegularFile());
    EXPECT_FALSE(null->HoldsData());
    EXPECT_FALSE(null->IsSameFile(*IdentityOf(L"/dev/null", O_WRONLY)));

    // A descriptor that is not open has no identity.
    EXPECT_FALSE(FileIdentity::Of(-1, L"none"));
}

TEST_F(OutputFileTest, TheReaderKnowsTheFilesItHolds) {
    WriteFile("second.nv12", Pattern(96 * 64 * 3 / 2, 2));
    CSmplYUVReader reader;
    EXPECT_TRUE(reader.Files().empty());
    ASSERT_EQ(reader.Init({Path("symbolic.nv12"), Path("second.nv12")}, MFX_FOURCC_NV12), MFX_ERR_NONE);
    ASSERT_EQ(reader.Files().size(), 2u);
    EXPECT_EQ(reader.Files()[0].Name(), Path("symbolic.nv12"));
    EXPECT_EQ(reader.Files()[1].Name(), Path("second.nv12"));
    EXPECT_TRUE(reader.Files()[0].IsSameFile(*IdentityOf(Path("in.nv12"))));
    EXPECT_TRUE(reader.Files()[1].IsSameFile(*IdentityOf(Path("second.nv12"))));
    EXPECT_FALSE(reader.Files()[0].IsSameFile(reader.Files()[1]));

    reader.Close();
    EXPECT_TRUE(reader.Files().empty());

    // A failed Init holds what it opened before the file that failed.
    EXPECT_EQ(reader.Init({Path("in.nv12"), Path("absent.nv12")}, MFX_FOURCC_NV12), MFX_ERR_NULL_PTR);
    ASSERT_EQ(reader.Files().size(), 1u);
    EXPECT_EQ(reader.Files()[0].Name(), Path("in.nv12"));
    console_.clear();
    ErrorTextStream::Empty();
}

TEST_F(OutputFileTest, AnOutputThatIsAnInputIsRefusedUntouched) {
    // Two inputs, as two views have them; an output may be either.
    WriteFile("other.nv12", Pattern(96 * 64 * 3 / 2, 3));
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({Path("other.nv12"), Path("in.nv12")}, MFX_FOURCC_NV12), MFX_ERR_NONE);
    const Bytes other = Contents("other.nv12");

    std::vector<std::wstring> names = NamesOfTheInput();
    names.push_back(dir_.wstring() + L"/sub/up/other.nv12");
    for (const std::wstring& name : names) {
        SCOPED_TRACE(Narrow(name));
        const bool isOther = name.find(L"other") != std::wstring::npos;
        const std::wstring line = L"ERROR: The output file " + name + L" is the input file " +
                                  Path(isOther ? "other.nv12" : "in.nv12") + L"\n";

        CSmplBitstreamWriter writer;
        writer.SetInputFiles(reader.Files());
        console_.clear();
        ErrorTextStream::Empty();
        EXPECT_EQ(writer.Init(name.c_str()), MFX_ERR_NULL_PTR);
        EXPECT_EQ(console_, line);
        EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_NULL_PTR(-2)", kWriterInit, L"m_fSource pointer is NULL"));
        // Nothing to write into: the writer stays closed.
        mfxU8 byte = 'x';
        mfxBitstream bs{};
        bs.Data = &byte;
        bs.DataLength = bs.MaxLength = 1;
        EXPECT_EQ(writer.WriteNextFrame(&bs, false), MFX_ERR_NOT_INITIALIZED);

        CSmplBitstreamDuplicateWriter duplicate;
        duplicate.SetInputFiles(reader.Files());
        console_.clear();
        ErrorTextStream::Empty();
        EXPECT_EQ(duplicate.InitDuplicate(name.c_str()), MFX_ERR_NULL_PTR);
        EXPECT_EQ(console_, line);
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(L"MFX_ERR_NULL_PTR(-2)", kInitDuplicate, L"m_fSourceDuplicate pointer is NULL"));
        EXPECT_EQ(duplicate.Init(name.c_str()), MFX_ERR_NULL_PTR) << "the own file is refused as well";

        EXPECT_EQ(Contents("in.nv12"), input_);
        EXPECT_EQ(Contents("other.nv12"), other);
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "symbolic.nv12"));
    console_.clear();
    ErrorTextStream::Empty();

    // The input can still be read from its start.
    mfxU8 frame[96 * 64 * 3 / 2];
    mfxFrameSurface1 surface{};
    surface.Info.FourCC = MFX_FOURCC_NV12;
    surface.Info.Width = surface.Info.CropW = 96;
    surface.Info.Height = surface.Info.CropH = 64;
    surface.Data.Y = frame;
    surface.Data.UV = frame + 96 * 64;
    surface.Data.Pitch = 96;
    surface.Info.FrameId.ViewId = 1;
    ASSERT_EQ(reader.LoadNextFrame(&surface), MFX_ERR_NONE);
    EXPECT_EQ(Bytes(frame, frame + sizeof(frame)), Bytes(input_.begin(), input_.begin() + sizeof(frame)));
}

TEST_F(OutputFileTest, ANewPassRefusesAnOutputThatHasBecomeAnInput) {
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({Path("in.nv12")}, MFX_FOURCC_NV12), MFX_ERR_NONE);
    for (const bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        CSmplBitstreamWriter writer;
        writer.SetInputFiles(reader.Files());
        ASSERT_EQ(writer.Init(Path("out.h264").c_str()), MFX_ERR_NONE);
        EXPECT_EQ(console_, L"");

        // Between two passes the output's name comes to name the input.
        fs::remove(dir_ / "out.h264");
        if (symbolic) {
            fs::create_symlink("in.nv12", dir_ / "out.h264");
        } else {
            fs::create_hard_link(dir_ / "in.nv12", dir_ / "out.h264");
        }
        ErrorTextStream::Empty();
        EXPECT_EQ(writer.Reset(), MFX_ERR_NULL_PTR);
        EXPECT_EQ(console_, L"ERROR: The output file " + Path("out.h264") + L" is the input file " + Path("in.nv12") +
                                L"\n");
        EXPECT_EQ(ErrorTextStream::Text(), Line(L"MFX_ERR_NULL_PTR(-2)", kWriterInit, L"m_fSource pointer is NULL"));
        EXPECT_EQ(Contents("in.nv12"), input_);
        fs::remove(dir_ / "out.h264");
        console_.clear();
        ErrorTextStream::Empty();
    }
}

TEST_F(OutputFileTest, OtherOutputsAreEmptiedOrWrittenAsTheyStand) {
    CSmplYUVReader reader;
    ASSERT_EQ(reader.Init({Path("in.nv12"), L"/dev/null"}, MFX_FOURCC_NV12), MFX_ERR_NONE);
    ASSERT_EQ(reader.Files().size(), 2u);

    auto write = [](CSmplBitstreamWriter& writer, const std::string& text) {
        Bytes bytes(text.begin(), text.end());
        mfxBitstream bs{};
        bs.Data = bytes.data();
        bs.DataLength = bs.MaxLength = static_cast<mfxU32>(bytes.size());
        return writer.WriteNextFrame(&bs, false);
    };

    // An earlier output, longer than the new one, is emptied first, by Init and by
    // Reset, and so is the duplicate file; through a linked directory too.
    WriteFile("out.h264", Pattern(4096, 4));
    WriteFile("both.h264", Pattern(4096, 5));
    CSmplBitstreamDuplicateWriter writer;
    writer.SetInputFiles(reader.Files());
    ASSERT_EQ(writer.Init((dir_.wstring() + L"/sub/up/out.h264").c_str()), MFX_ERR_NONE);
    ASSERT_EQ(writer.InitDuplicate(Path("both.h264").c_str()), MFX_ERR_NONE);
    EXPECT_EQ(write(writer, "first"), MFX_ERR_NONE);
    EXPECT_EQ(writer.Reset(), MFX_ERR_NONE);
    EXPECT_EQ(write(writer, "second"), MFX_ERR_NONE);
    writer.Close();
    const Bytes second{'s', 'e', 'c', 'o', 'n', 'd'};
    EXPECT_EQ(Contents("out.h264"), second);
    EXPECT_EQ(Contents("both.h264"), (Bytes{'f', 'i', 'r', 's', 't', 's', 'e', 'c', 'o', 'n', 'd'}));

    // A new file is made as "wb+" makes it.
    CSmplBitstreamWriter fresh;
    fresh.SetInputFiles(reader.Files());
    ASSERT_EQ(fresh.Init(Path("new.h264").c_str()), MFX_ERR_NONE);
    EXPECT_EQ(write(fresh, "new"), MFX_ERR_NONE);
    fresh.Close();
    EXPECT_EQ(Contents("new.h264"), (Bytes{'n', 'e', 'w'}));
    const auto permissions = fs::status(dir_ / "new.h264").permissions();
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(permissions), static_cast<mode_t>(0666 & ~mask));

    // A device is written as it stands, even the one that is also an input.
    CSmplBitstreamWriter device;
    device.SetInputFiles(reader.Files());
    ASSERT_EQ(device.Init(L"/dev/null"), MFX_ERR_NONE);
    EXPECT_EQ(write(device, "gone"), MFX_ERR_NONE);
    EXPECT_EQ(device.Reset(), MFX_ERR_NONE);
    device.Close();

    // A file that cannot be opened keeps its reason.
    CSmplBitstreamWriter directory;
    directory.SetInputFiles(reader.Files());
    EXPECT_EQ(directory.Init(dir_.wstring().c_str()), MFX_ERR_NULL_PTR);
    EXPECT_EQ(console_, L"ERROR: Cannot open output file " + dir_.wstring() + L": Is a directory\n");
    expectedText_ = Line(L"MFX_ERR_NULL_PTR(-2)", kWriterInit, L"m_fSource pointer is NULL");

    EXPECT_EQ(Contents("in.nv12"), input_);
}
