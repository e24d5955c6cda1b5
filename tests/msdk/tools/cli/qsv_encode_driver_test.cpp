// The stand-alone encoder's driver, called in-process with wide argument vectors as
// the executable passes them: the help for a bare or overlong command line, the
// pipeline each record gets, whole runs from raw files made by the ffmpeg command to
// elementary streams, and the recovery from a lost or failed device, bounded, with
// the exit statuses and the failure lines. The executable's own runs are CTest runs
// of tests/tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/QsvFileModeTest.h"
#include "msdk/tools/pipelines/CRegionEncodingPipeline.h"
#include "msdk/tools/pipelines/CUserPipeline.h"
#include "msdk/tools/cli/EncodeDriver.h"
#include "msdk/tools/cli/EncodeCommandLine.h"

using qsvtest::ChecksumsOf;
using qsvtest::CountOf;
using qsvtest::FileModeTest;
using qsvtest::Line;
using qsvtest::Narrow;
using qsvtest::PatternFrames;
using qsvtest::Wide;
using qsvtest::Yuv420pChecksums;

namespace {


// Runs wmain on generated raw video and judges each run by four things: its exit status, the
// console text, the failure lines in ErrorTextStream and the msrt_ call counters. Where a stream
// is written, the checksums of its frames are compared with those of the input. Main empties both
// texts before each call, while the msrt_ counters and planned failures are reset by the tests
// themselves. The constant below is the message that is counted to find how many recoveries took
// place.
const std::wstring kRecovering = L"\nERROR: Hardware device was lost or returned an unexpected error. Recovering...\n";

// Adds the call of wmain and the reading of its failure line to the shared fixture, which supplies
// the console text, the paths and the input files.
class DriverTest : public FileModeTest {
protected:
    // wmain on "tovimar_encode" and `arguments`, the vector alive for the call.
    int Main(const std::vector<std::string>& arguments) {
        // All strings are in place before a pointer to one is taken. Adding to this vector later
        // could move them and leave the pointers dangling.
        std::vector<std::wstring> wide{L"tovimar_encode"};
        for (const std::string& argument : arguments) wide.push_back(Wide(argument));
        std::vector<wchar_t*> vector;
        for (std::wstring& argument : wide) vector.push_back(argument.data());
        // The argument list ends with a null pointer, as for a real program start. It is not part
        // of the count, which is taken from the strings.
        vector.push_back(nullptr);
        // Both texts are emptied so that the checks after a call see that call's output alone,
        // even when a test calls Main in a loop.
        console_.clear();
        ErrorTextStream::Empty();
        return wmain(static_cast<int>(wide.size()), vector.data());
    }

    // The lines of ErrorTextStream from the last "wmain" one on.
    static std::wstring DriverLines() {
        const std::wstring text = ErrorTextStream::Text();
        // A failure is logged from the inside out, so wmain's line is the last. The result is
        // empty if nothing was logged, and any function's line is returned if it came last, which
        // the comparison with "wmain" then catches.
        const size_t at = text.rfind(L"\n[ERROR]");
        return at == std::wstring::npos ? std::wstring() : text.substr(at);
    }
};

TEST_F(DriverTest, ABareOrOverlongCommandLineGetsTheHelp) {
    const std::string input = Input("in.yuv", 96, 64, 3, "yuv420p");
    // A complete command line of nine arguments, ten with the program's name. Used as the base of
    // the long ones, it leaves the count as the only reason for a refusal.
    const std::vector<std::string> valid = {"h264", "-i", input, "-o", Path("out.h264"), "-w", "96", "-h", "64"};
    struct Case {
        int total;  // arguments with the program's name
        const wchar_t* error;
    };
    // 256 would reach the parser as none, 257 as the bare command line, 300 as its
    // first 43 arguments.
    const Case cases[] = {
        {1, nullptr},
        {256, L"ERROR: Too many arguments: 256 given, at most 255 are taken\n\n"},
        {257, L"ERROR: Too many arguments: 257 given, at most 255 are taken\n\n"},
        {300, L"ERROR: Too many arguments: 300 given, at most 255 are taken\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        msrt_reset();
        std::vector<std::string> arguments;
        if (c.total > 1) {
            // Filled up with an option that may be repeated, as the accepted run at the end of the
            // test shows. For 256 this adds 246 of them.
            arguments = valid;
            while (static_cast<int>(arguments.size()) + 1 < c.total) arguments.push_back("-uncut");
        }
        EXPECT_EQ(Main(arguments), 1);
        const std::wstring head = L"Encoding Sample Version 1.0.0.0\n\n";
        const std::wstring error = c.error != nullptr ? c.error : L"";
        // A backward search limited to position 0 succeeds only if the text starts with this
        // string, so nothing may be printed ahead of the version or between the error and the
        // usage.
        EXPECT_EQ(console_.rfind(head + error + L"Usage: tovimar_encode <msdk-codecid>", 0), 0u)
            << Narrow(console_.substr(0, 200));
        // Rules out a second message from the option parser after the one about the count.
        EXPECT_EQ(CountOf(console_, L"ERROR: "), c.error != nullptr ? 1 : 0);
        EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0) << "a pipeline was started";
        EXPECT_EQ(ErrorTextStream::Text(), L"");
    }

    // 255 arguments are still taken.
    std::vector<std::string> arguments = valid;
    while (arguments.size() + 1 < 255) arguments.push_back("-uncut");
    // 254 arguments and the program's name make 255, the largest total taken. Exit status 0 means
    // that the whole encode ran, not just the parsing.
    EXPECT_EQ(Main(arguments), 0) << Narrow(ErrorTextStream::Text());
}

TEST_F(DriverTest, ARefusedCommandLineStartsNothing) {
    const std::string input = Input("in.yuv", 96, 64, 3, "yuv420p");
    // The leading 64 would be a usable width, so the refusal comes from the "x" behind it.
    EXPECT_EQ(Main({"h264", "-i", input, "-o", Path("out.h264"), "-w", "64x", "-h", "64"}), 1);
    EXPECT_NE(console_.find(L"ERROR: Width is invalid\n\n"), std::wstring::npos) << Narrow(console_);
    EXPECT_EQ(console_.find(L"Processing started"), std::wstring::npos);
    EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("out.h264")));
}

TEST_F(DriverTest, EachRecordGetsItsPipeline) {
    PipelineParams plain;
    // CreatePipeline returns a raw pointer that the caller owns.
    std::unique_ptr<CEncodingPipeline> pipeline(CreatePipeline(&plain));
    ASSERT_NE(pipeline, nullptr);
    // typeid of the object gives its dynamic type and must match exactly. A pipeline class derived
    // from the expected one would fail, which a dynamic_cast would not notice.
    EXPECT_EQ(typeid(*pipeline), typeid(CEncodingPipeline));

    PipelineParams rotation;
    rotation.rotationAngle = 180;
    pipeline.reset(CreatePipeline(&rotation));
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(typeid(*pipeline), typeid(CUserPipeline));

    // Regions come first.
    for (mfxU16 angle : {0, 180}) {
        // A new record each time, so that nothing is carried over from the other angle.
        PipelineParams region;
        region.regionEncode = true;
        region.rotationAngle = angle;
        pipeline.reset(CreatePipeline(&region));
        ASSERT_NE(pipeline, nullptr);
        EXPECT_EQ(typeid(*pipeline), typeid(CRegionEncodingPipeline)) << angle;
    }
}

TEST_F(DriverTest, RegionCommandLinesRunOneSoftwareSessionPerSlice) {
    const std::string input = Input("in.yuv", 96, 64, 6, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 96, 64);
    const std::string output = Path("regions.h265");
    const std::vector<std::string> common = {"h265", "-re", "-num_slice", "2", "-p", "6fadc791a0c2eb479ab6dcd5ea9da347",
                                             "-i", input, "-o", output, "-w", "96", "-h", "64"};
    std::vector<std::string> software = common;
    // Inserted at the second place because the codec name has to stay first.
    software.insert(software.begin() + 1, "-sw");
    ASSERT_EQ(Main(software), 0) << Narrow(ErrorTextStream::Text());
    // No session may be left open once the run is over.
    EXPECT_EQ(msrt_counters().sessions, 0);
    const size_t started = console_.find(L"Processing started\n");
    ASSERT_NE(started, std::wstring::npos);
    EXPECT_NE(console_.find(L"Frame number: 6   \r\nEncode fps: ", started), std::wstring::npos) << Narrow(console_);
    const std::wstring end = L"\n\nProcessing finished\n";
    EXPECT_EQ(console_.substr(console_.size() - end.size()), end);
    // Two slices a picture, region 0 first, each of the whole picture it was given.
    const std::vector<MsrtPatternFrame> slices = PatternFrames(output, MSRT_PATTERN_HEADER_SIZE + MSRT_REGION_MARK_SIZE);
    // Six pictures with two slices each give 12. The check is fatal because the loop below indexes
    // the checksums by slice.
    ASSERT_EQ(slices.size(), 2 * sums.size());
    // Slices 0 and 1 belong to picture 0, slices 10 and 11 to picture 5, hence n / 2.
    for (size_t n = 0; n < slices.size(); ++n) EXPECT_EQ(slices[n].checksum, sums[n / 2]) << "slice " << n;
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    // The hardware library is refused before a session is opened.
    msrt_reset();
    // The same arguments without "-sw" ask for the hardware library. The exit status is the
    // pipeline's own status, not the 1 of a refused command line.
    EXPECT_EQ(Main(common), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(console_.find(L"Processing started"), std::wstring::npos);
    EXPECT_NE(console_.find(L"Hardware library is unsupported in Region Encoding mode\n"), std::wstring::npos);
    EXPECT_EQ(DriverLines(), Line(MFX_ERR_UNSUPPORTED, "wmain", "pPipeline->Init failed"));
    EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0);
    EXPECT_EQ(msrt_counters().sessions, 0);
}

TEST_F(DriverTest, CommandLinesRunFromFilesToStreams) {
    std::vector<uint32_t> plainSums, turnedSums;
    const std::string yuv = Input("in.yuv", 176, 144, 30, "yuv420p");
    plainSums = Yuv420pChecksums(yuv, 176, 144);
    const std::string nv12 = Input("in.nv12", 176, 144, 30, "nv12");
    const std::string turned = Path("turned.yuv");
    // Flipping in both directions equals a turn by 180 degrees, so ffmpeg supplies the expected
    // pictures independently of the rotation code.
    ASSERT_TRUE(testsupport::ConvertRawVideo(nv12, "nv12", 176, 144, turned, "yuv420p", "hflip,vflip"));
    turnedSums = Yuv420pChecksums(turned, 176, 144);

    struct Case {
        // The first four characters of the name also form the output's file name, so a name must
        // begin with its codec. Both h264 cases write the same file, one after the other.
        const char* name;
        std::vector<std::string> options;
        // Points at one of the two vectors above, which must be filled before the table is built.
        const std::vector<uint32_t>* sums;
        bool rotation;
    };
    const Case cases[] = {
        {"h264", {"h264", "-i", yuv}, &plainSums, false},
        {"h265 -d3d11", {"h265", "-d3d11", "-i", yuv}, &plainSums, false},
        {"h264 -angle 180 -nv12 -d3d", {"h264", "-angle", "180", "-nv12", "-d3d", "-i", nv12}, &turnedSums, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msrt_reset();
        const std::string output = Path(std::string(c.name).substr(0, 4) + ".es");
        std::vector<std::string> arguments = c.options;
        for (const char* option : {"-w", "176", "-h", "144", "-o"}) arguments.push_back(option);
        arguments.push_back(output);
        ASSERT_EQ(Main(arguments), 0) << Narrow(ErrorTextStream::Text());
        // The summary, then the run, then Close's frame count.
        const size_t started = console_.find(L"Processing started\n");
        ASSERT_NE(started, std::wstring::npos);
        // When the text is absent, find gives npos, which is not below started. The one comparison
        // thus covers both presence and position.
        EXPECT_EQ(console_.find(L"\nPipeline with rotation plugin") < started, c.rotation);
        EXPECT_LT(console_.find(L"Media SDK version\t2.7\n\n"), started);
        const std::wstring end = L"Frame number: 30\r\n\nProcessing finished\n";
        EXPECT_EQ(console_.substr(console_.size() - end.size()), end);
        // Compares the whole vectors, so a lost, repeated or reordered frame fails as well as a
        // damaged one.
        EXPECT_EQ(ChecksumsOf(PatternFrames(output)), *c.sums);
        EXPECT_EQ(ErrorTextStream::Text(), L"") << "no failure line";
    }
}

TEST_F(DriverTest, ALostDeviceIsRecoveredABoundedNumberOfTimes) {
    const std::string input = Input("in.yuv", 96, 64, 30, "yuv420p");
    struct Failure {
        MsrtCall call;
        int first, count;  // as msrt_fail counts them; count 0: every call from first on
        mfxStatus status;
    };
    // The expected results separate the statuses: a lost or failed device is recovered, a GPU hang
    // ends the run at once. In the last case the second start of the encoder fails, which is the
    // one made by the recovery.
    struct Case {
        const char* name;
        std::vector<Failure> failures;
        int exitCode;
        int recoveries;
        const char* line;  // wmain's failure line, if any
    };
    const Case cases[] = {
        {"lost twice",
         {{MSRT_ENCODE_FRAME_ASYNC, 3, 1, MFX_ERR_DEVICE_LOST}, {MSRT_ENCODE_FRAME_ASYNC, 8, 1, MFX_ERR_DEVICE_LOST}},
         0, 2, nullptr},
        {"failed for ever", {{MSRT_ENCODE_FRAME_ASYNC, 1, 0, MFX_ERR_DEVICE_FAILED}}, MFX_ERR_DEVICE_FAILED,
         kMaxDeviceRecoveries, "pPipeline->Run failed"},
        {"a GPU hang", {{MSRT_ENCODE_FRAME_ASYNC, 3, 1, MFX_ERR_GPU_HANG}}, MFX_ERR_GPU_HANG, 0,
         "pPipeline->Run failed"},
        {"components that do not come back",
         {{MSRT_ENCODE_FRAME_ASYNC, 3, 1, MFX_ERR_DEVICE_LOST}, {MSRT_ENCODE_INIT, 2, 1, MFX_ERR_UNSUPPORTED}},
         MFX_ERR_UNSUPPORTED, 1, "pPipeline->ResetMFXComponents failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msrt_reset();
        // Planned after the reset and before the run, so that the call numbers count from the
        // start of this case.
        for (const Failure& f : c.failures) msrt_fail(f.call, f.first, f.count, f.status);
        const std::string output = Path("recovered.h264");
        const int code = Main({"h264", "-d3d11", "-i", input, "-o", output, "-w", "96", "-h", "64"});
        EXPECT_EQ(code, c.exitCode);
        // The message comes before the components are reset, so a recovery that fails is counted
        // too. With a lasting failure the count stops at kMaxDeviceRecoveries.
        EXPECT_EQ(CountOf(console_, kRecovering), c.recoveries) << Narrow(console_);
        EXPECT_EQ(console_.find(L"Processing finished") != std::wstring::npos, c.exitCode == 0);
        // The encoder is started again by each recovery.
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_INIT), 1 + c.recoveries);
        if (c.line != nullptr) {
            // wmain logs the same status that it returns as the exit code.
            EXPECT_EQ(DriverLines(), Line(static_cast<mfxStatus>(c.exitCode), "wmain", c.line));
        } else {
            EXPECT_EQ(ErrorTextStream::Text().find(L"wmain"), std::wstring::npos);
        }
    }
}

TEST_F(DriverTest, AnOutputThatIsAnInputFileStartsNothing) {
    namespace fs = std::filesystem;
    const std::string yuv = Input("same.yuv", 96, 64, 3, "yuv420p");
    const std::string nv12 = Input("same.nv12", 96, 64, 3, "nv12");
    const std::string second = Input("second.yuv", 96, 64, 3, "yuv420p");
    // Taken before any run, as the reference that shows the inputs were not overwritten.
    const std::vector<uint32_t> yuvSums = Yuv420pChecksums(yuv, 96, 64);
    // The nv12 file is read as yuv420p here. Both formats take 96 * 64 * 3 / 2 = 9216 bytes a
    // frame, so the sums still serve to detect a change, though the colour planes are not the real
    // ones.
    const std::vector<uint32_t> nv12Sums = Yuv420pChecksums(nv12, 96, 64);
    const std::vector<uint32_t> secondSums = Yuv420pChecksums(second, 96, 64);
    // Creating a link fails if the name exists, so leftovers are removed first.
    for (const char* link : {"hard.yuv", "symbolic.yuv", "symbolic.nv12"}) fs::remove(Path(link));
    fs::create_hard_link(yuv, Path("hard.yuv"));
    // The target is relative and is resolved from the link's own directory, where the file lies.
    fs::create_symlink("same.yuv", Path("symbolic.yuv"));
    fs::create_symlink("same.nv12", Path("symbolic.nv12"));
    // Differs from the input's path as a string but names the same file, so comparing the two
    // texts would not be enough.
    const std::string dot = dir_ + "./same.yuv";
    const std::vector<std::string> region = {"h265", "-sw", "-re", "-num_slice", "2", "-p",
                                             "6fadc791a0c2eb479ab6dcd5ea9da347"};

    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // before the size
        std::string output, input;           // the names the console line gives
        const char* function;                // the pipeline's Init
    };
    // The head is taken by value, so the shared region arguments stay as they are for the next
    // use.
    auto with = [](std::vector<std::string> head, std::initializer_list<std::string> tail) {
        head.insert(head.end(), tail);
        return head;
    };
    const Case cases[] = {
        {"the same path", {"h264", "-i", yuv, "-o", yuv}, yuv, yuv, "CEncodingPipeline::Init"},
        {"a dot path", {"h264", "-d3d11", "-i", yuv, "-o", dot}, dot, yuv, "CEncodingPipeline::Init"},
        {"a hard link, with passes", {"h264", "-timeout", "1", "-i", yuv, "-o", Path("hard.yuv")}, Path("hard.yuv"),
         yuv, "CEncodingPipeline::Init"},
        {"a memory buffer", {"h264", "-membuf", "2", "-i", Path("symbolic.yuv"), "-o", yuv}, yuv,
         Path("symbolic.yuv"), "CEncodingPipeline::Init"},
        {"the rotation pipeline",
         {"h264", "-angle", "180", "-nv12", "-i", nv12, "-o", Path("symbolic.nv12")},
         Path("symbolic.nv12"),
         nv12,
         "CUserPipeline::Init"},
        {"the region pipeline", with(region, {"-i", yuv, "-o", Path("hard.yuv")}), Path("hard.yuv"), yuv,
         "CRegionEncodingPipeline::Init"},
        {"the second of two view outputs",
         {"mvc", "-viewoutput", "-i", yuv, "-i", second, "-o", Path("view0.h264"), "-o", second},
         second,
         second,
         "CEncodingPipeline::Init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msrt_reset();
        std::vector<std::string> arguments = c.arguments;
        for (const char* option : {"-w", "96", "-h", "64"}) arguments.push_back(option);
        EXPECT_EQ(Main(arguments), MFX_ERR_NULL_PTR);
        EXPECT_NE(console_.find(Wide("ERROR: The output file " + c.output + " is the input file " + c.input + "\n")),
                  std::wstring::npos)
            << Narrow(console_);
        EXPECT_EQ(console_.find(L"Processing started"), std::wstring::npos);
        const std::wstring text = ErrorTextStream::Text();
        // The writer's refusal must be the first line logged. The pipeline's Init and then wmain
        // add theirs while the status is passed up.
        EXPECT_EQ(text.rfind(Line(MFX_ERR_NULL_PTR, "CSmplBitstreamWriter::Init", "m_fSource pointer is NULL"), 0), 0u)
            << Narrow(text);
        // The function name also proves which of the three pipelines handled the command line.
        EXPECT_NE(text.find(Line(MFX_ERR_NULL_PTR, c.function, "InitFileWriters failed")), std::wstring::npos)
            << Narrow(text);
        EXPECT_EQ(DriverLines(), Line(MFX_ERR_NULL_PTR, "wmain", "pPipeline->Init failed"));
        EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0) << "no session was opened";
        EXPECT_EQ(msrt_counters().sessions, 0);
        // All three inputs are checked in every case, since opening one for writing would have
        // emptied it.
        EXPECT_EQ(Yuv420pChecksums(yuv, 96, 64), yuvSums);
        EXPECT_EQ(Yuv420pChecksums(nv12, 96, 64), nv12Sums);
        EXPECT_EQ(Yuv420pChecksums(second, 96, 64), secondSums);
    }
    // The link given as an output must not have been replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(Path("symbolic.yuv")));

    // A mistyped input leaves the output of an earlier run as it was, in every pipeline.
    const std::string earlier = Path("earlier.h264");
    const std::string missing = Path("missing.yuv");
    // The name must be free, or the open would succeed and the case would test nothing.
    fs::remove(missing);
    const std::vector<std::vector<std::string>> mistyped = {
        {"h264", "-i", missing, "-o", earlier},
        {"h264", "-angle", "180", "-nv12", "-i", missing, "-o", earlier},
        with(region, {"-i", missing, "-o", earlier}),
        {"mvc", "-viewoutput", "-i", yuv, "-i", missing, "-o", earlier},
    };
    for (const std::vector<std::string>& command : mistyped) {
        // The second argument differs in all four commands and so identifies the failing one.
        SCOPED_TRACE(command[1]);
        // Puts known content in the output's place before each command, so the checksums below can
        // show that it was left alone.
        fs::copy_file(yuv, earlier, fs::copy_options::overwrite_existing);
        msrt_reset();
        std::vector<std::string> arguments = command;
        for (const char* option : {"-w", "96", "-h", "64"}) arguments.push_back(option);
        EXPECT_EQ(Main(arguments), MFX_ERR_NULL_PTR);
        EXPECT_NE(console_.find(Wide("ERROR: Cannot open input file " + missing + ": No such file or directory\n")),
                  std::wstring::npos)
            << Narrow(console_);
        // The inputs are opened before any output. In the mvc command the first input exists and
        // only the second is missing, and still the output is untouched.
        EXPECT_EQ(ErrorTextStream::Text().find(L"InitFileWriters"), std::wstring::npos) << "no output was opened";
        EXPECT_EQ(Yuv420pChecksums(earlier, 96, 64), yuvSums);
    }

    // Another file is still written, through a linked directory too.
    fs::remove(Path("here"));
    // The link leads back to its own directory, so the input is same.yuv under another path while
    // the output is a different file. Sharing a linked directory must not count as being the same
    // file.
    fs::create_directory_symlink(".", Path("here"));
    msrt_reset();
    const std::string output = Path("here/out.h264");
    ASSERT_EQ(Main({"h264", "-i", Path("here/same.yuv"), "-o", output, "-w", "96", "-h", "64"}), 0)
        << Narrow(ErrorTextStream::Text());
    // The accepted run has to produce the right pictures, not merely exit with 0.
    EXPECT_EQ(ChecksumsOf(PatternFrames(output)), yuvSums);
    EXPECT_EQ(Yuv420pChecksums(yuv, 96, 64), yuvSums);
}

TEST_F(DriverTest, AFailedInitExitsWithItsStatus) {
    const std::string input = Input("in.nv12", 96, 64, 3, "nv12");
    const std::string output = Path("never.h264");
    // "-opencl" names a plug-in library that is not there.
    EXPECT_EQ(Main({"h264", "-opencl", "-nv12", "-i", input, "-o", output, "-w", "96", "-h", "64"}),
              MFX_ERR_NOT_FOUND);
    // The whole log is compared, so no other step may have failed or reported anything. It also
    // shows that "-opencl" leads to CUserPipeline without "-angle".
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CUserPipeline::Init", "m_PluginModule pointer is NULL") +
                                           Line(MFX_ERR_NOT_FOUND, "wmain", "pPipeline->Init failed"));
    EXPECT_EQ(console_, L"") << "nothing is printed";
    // Init gives up on the plug-in before the output is created.
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
