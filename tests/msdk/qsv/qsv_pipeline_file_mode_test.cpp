// The encoding pipeline's file mode, its ends: the output writers chosen from the
// output names and the view-output flag, the input opened from the record, the memory
// buffer, the loading of frames with its passes and timeout, the console summary and
// Close's frame count.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/QsvFileModeTest.h"
#include "msdk/tools/io/CSmplBitstreamDuplicateWriter.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"

using qsvtest::FileModeTest;
using qsvtest::Line;
using qsvtest::Narrow;
using qsvtest::Yuv420pChecksums;

namespace fs = std::filesystem;

namespace {

// The NV12 checksum of an encoder surface's picture, read through the allocator.
uint32_t SurfaceChecksum(qsvtest::FileModePipeline& pipeline, mfxFrameSurface1& surface) {
    // For video memory the pointers exist only between Lock and Unlock, and Lock writes them into
    // this local copy of Data, so the surface itself is left as it was. With no MemId the
    // surface's own pointers are read directly.
    mfxFrameAllocator* allocator = pipeline.m_pMFXAllocator.get();
    mfxFrameData data = surface.Data;
    const bool video = surface.Data.MemId != nullptr;
    if (video) {
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // cannot be used in a function that returns a checksum.
        EXPECT_EQ(allocator->Lock(allocator->pthis, surface.Data.MemId, &data), MFX_ERR_NONE);
    }
    // Only the crop rectangle is summed, so alignment padding beyond the picture cannot change the
    // result.
    const uint32_t sum = msrt_nv12_checksum(data.Y, data.UV, data.Pitch, surface.Info.CropX, surface.Info.CropY,
                                            surface.Info.CropW, surface.Info.CropH);
    if (video) {
        EXPECT_EQ(allocator->Unlock(allocator->pthis, surface.Data.MemId, &data), MFX_ERR_NONE);
    }
    return sum;
}

mfxFrameAllocator* g_realAllocator = nullptr;
// The allocator's callbacks are plain function pointers and cannot capture anything, so the
// replaced Unlock is kept at namespace scope. It must be set before FailingUnlock is installed,
// since that function calls through it without a check.
mfxStatus (*g_realUnlock)(mfxHDL, mfxMemId, mfxFrameData*) = nullptr;
// Unlocks, then reports a failure.
mfxStatus FailingUnlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* data) {
    // The real unlock still runs, so the surface is released and the next load can lock it again;
    // only the answer is changed.
    g_realUnlock(pthis, mid, data);
    return MFX_ERR_LOCK_MEMORY;
}

// Gives a start time that lies the given number of seconds in the past, so a test can set the
// elapsed time without sleeping. The sum holds as long as GetFrequency() counts the steady clock's
// ticks: at 1,000,000,000 ticks a second, 1.5 s goes back 1,500,000,000 ticks.
uint64_t TicksAgo(double seconds) {
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now - static_cast<uint64_t>(seconds * static_cast<double>(TimeStatistics::GetFrequency()));
}

}  // namespace

// Starts the pipeline once for each pairing of flag and name count, then checks the writer pair,
// the files on disk and what Close prints. One name is enough for a writer; the flag decides
// whether further names matter.
TEST_F(FileModeTest, WritersFollowTheOutputNamesAndTheViewOutputFlag) {
    // What the pair m_FileWriters is expected to hold: nothing, one plain writer in the first
    // place, the same writer in both places, two separate writers, or two separate duplicate
    // writers.
    enum Writers { None, One, SameTwice, Two, Duplicates };
    struct Case {
        bool viewOutput;
        int names;
        Writers writers;
        int filesMade;  // names 0 .. filesMade - 1 exist afterwards
    };
    // Without the flag, names after the first are ignored. With it, one, two and three names each
    // give a different arrangement, and four names fall back to a single writer on the first name.
    const Case cases[] = {
        {false, 0, None, 0}, {true, 0, None, 0},      {false, 1, One, 1},  {false, 2, One, 1},
        {false, 3, One, 1},  {true, 1, SameTwice, 1}, {true, 2, Two, 2},   {true, 3, Duplicates, 3},
        {true, 4, One, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.viewOutput ? "view output" : "one stream") << ", " << c.names
                                        << " names");
        msrt_reset();
        msrt_set_version(1, 35);  // MVC is for runtimes of API 1.x
        std::vector<std::string> names;
        for (int i = 0; i < c.names; ++i) {
            names.push_back(Path("view" + std::to_string(i) + ".h264"));
            // The cases reuse the same file names, so a file left by an earlier case would look
            // like one made by this case.
            fs::remove(names.back());
        }
        PipelineParams& p = Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_NV12, {}, names);
        if (c.viewOutput) p.mvcFlags = PipelineParams::kMvcViewOutput;
        ASSERT_EQ(Start(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());

        auto [first, second] = pipeline_->m_FileWriters;
        switch (c.writers) {
        case None:
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(second, nullptr);
            break;
        case One:
            ASSERT_NE(first, nullptr);
            // The cast gives null for a writer that is not a duplicate writer, which shows that
            // the plain kind was chosen.
            EXPECT_EQ(dynamic_cast<CSmplBitstreamDuplicateWriter*>(first), nullptr);
            EXPECT_EQ(second, nullptr);
            break;
        case SameTwice:
            ASSERT_NE(first, nullptr);
            // Both places hold one object here, so code that releases or counts the pair has to
            // allow for equal pointers.
            EXPECT_EQ(second, first);
            break;
        case Two:
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            EXPECT_NE(second, first);
            EXPECT_EQ(dynamic_cast<CSmplBitstreamDuplicateWriter*>(first), nullptr);
            break;
        // Each view has a writer of its own, and the third name is the file for both views, which
        // is why three files are expected from two writers.
        case Duplicates:
            EXPECT_NE(dynamic_cast<CSmplBitstreamDuplicateWriter*>(first), nullptr);
            EXPECT_NE(dynamic_cast<CSmplBitstreamDuplicateWriter*>(second), nullptr);
            EXPECT_NE(second, first);
            break;
        }
        // Also checks that ignored names leave no file behind: with three names and no flag, file
        // 0 exists while files 1 and 2 do not.
        for (int i = 0; i < c.names; ++i) EXPECT_EQ(fs::exists(names[static_cast<size_t>(i)]), i < c.filesMade) << i;
        // Without names there is no writer and no file-mode cut when the input restarts.
        EXPECT_EQ(pipeline_->m_bCutOnLoop, c.names > 0);

        // Drops what Start printed, so the comparison below sees the output of Close alone.
        console_.clear();
        pipeline_->Close();
        EXPECT_EQ(pipeline_->m_FileWriters.first, nullptr);
        EXPECT_EQ(pipeline_->m_FileWriters.second, nullptr);
        // Close counts the frames of the first writer, when there is one.
        EXPECT_EQ(console_, c.writers == None ? L"" : L"Frame number: 0\r\n");
    }
}

// Puts a name that cannot be opened in the last place of one, two and three names, and checks the
// status, the error trace from the innermost call outwards, and what is left in the pipeline.
TEST_F(FileModeTest, WritersThatCannotOpenTheirFilesFailInit) {
    // Opening a file for writing creates the file but not its directory, so this name fails
    // whatever the rights of the user running the test.
    const std::string missing = Path("no-such-directory/out.h264");
    struct Case {
        const char* what;
        int names;  // view output with this many names; the last one cannot be made
        std::wstring lines;
        bool firstStays;
    };
    // The first two cases fail in a writer's own Init and give the same trace. The third opens
    // both view files and fails only at the shared one, so its trace passes through InitDuplicate
    // and no writer is kept.
    const Case cases[] = {
        {"one name", 1,
         Line(MFX_ERR_NULL_PTR, "CSmplBitstreamWriter::Init", "m_fSource pointer is NULL") +
             Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::InitFileWriter", " failed") +
             Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::InitFileWriters", "InitFileWriter failed"),
         true},
        {"the second of two names", 2,
         Line(MFX_ERR_NULL_PTR, "CSmplBitstreamWriter::Init", "m_fSource pointer is NULL") +
             Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::InitFileWriter", " failed") +
             Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::InitFileWriters", "InitFileWriter failed"),
         true},
        {"the file of both views", 3,
         Line(MFX_ERR_NULL_PTR, "CSmplBitstreamDuplicateWriter::InitDuplicate", "m_fSourceDuplicate pointer is NULL") +
             Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::InitFileWriters", "first->InitDuplicate failed"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorTextStream::Empty();
        console_.clear();
        std::vector<std::string> names;
        // Fills every place but the last with a good name: for three names these are view0 and
        // view1, and the missing path comes third.
        for (int i = 0; i + 1 < c.names; ++i) names.push_back(Path("view" + std::to_string(i) + ".h264"));
        names.push_back(missing);
        PipelineParams& p = Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_NV12, {}, names);
        // Without the flag only the first name would be opened, and the bad second or third name
        // would never be reached.
        p.mvcFlags = c.names > 1 ? PipelineParams::kMvcViewOutput : 0;
        EXPECT_EQ(Start(), MFX_ERR_NULL_PTR);
        EXPECT_EQ(ErrorTextStream::Text(), c.lines + Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::Init",
                                                          "InitFileWriters failed"));
        // A writer made before the failure stays with the pipeline (a closed one, when
        // it was the one that failed); the three-name set is made whole or not at all.
        EXPECT_EQ(pipeline_->m_FileWriters.first != nullptr, c.firstStays);
        // A count of zero pins the order inside Init: the writers are opened before the session,
        // so a bad output name costs no session.
        EXPECT_EQ(msrt_counters().sessions, 0) << "no session opened";
        EXPECT_EQ(console_, L"ERROR: Cannot open output file " + qsvtest::Wide(missing) +
                                L": No such file or directory\n")
            << "the output named";
        // The pipeline is used again by the next case, so the writer left from this one has to be
        // released first.
        pipeline_->Close();
    }
    ErrorTextStream::Empty();
    CSmplBitstreamWriter* none = nullptr;
    // The two null arguments fail at different depths. A null result pointer is refused at once
    // with one line of trace; a null name is refused only by the writer's Init, after the writer
    // has been created and stored, which adds two lines.
    EXPECT_EQ(pipeline_->InitFileWriter(nullptr, L"x"), MFX_ERR_NULL_PTR);
    EXPECT_EQ(pipeline_->InitFileWriter(&none, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::InitFileWriter", "NULL==ppWriter error") +
                  Line(MFX_ERR_NULL_PTR, "CSmplBitstreamWriter::Init", "strFileName pointer is NULL") +
                  Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::InitFileWriter", " failed"));
    ASSERT_NE(none, nullptr) << "the writer stays, closed";
    // This writer was handed to the test and not stored in the pipeline, so Close would not
    // release it.
    delete none;
    EXPECT_EQ(pipeline_->InitFileWriters(nullptr), MFX_ERR_NULL_PTR);
    ErrorTextStream::Empty();
}

// Checks the ways in which opening the input can fail, then that an input which opens delivers its
// first frame unchanged.
TEST_F(FileModeTest, TheInputIsOpenedFromTheRecord) {
    const std::string input = Input("in.yuv", 320, 240, 2, "yuv420p");
    struct Case {
        const char* what;
        std::string file;
        mfxU32 fourCC;
        mfxStatus status;
        std::wstring lines;
        std::wstring console;
    };
    // The missing file and the directory give the same status and trace and differ only in the
    // reason on the console. The unread format names an existing file, so it prints nothing and is
    // told apart by MFX_ERR_UNSUPPORTED.
    const Case cases[] = {
        {"a missing file", Path("missing.yuv"), MFX_FOURCC_YV12, MFX_ERR_NULL_PTR,
         Line(MFX_ERR_NULL_PTR, "CSmplYUVReader::Init", "f pointer is NULL") +
             Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::Init", "m_FileReader.Init failed"),
         L"ERROR: Cannot open input file " + qsvtest::Wide(Path("missing.yuv")) + L": No such file or directory\n"},
        {"a directory", dir_, MFX_FOURCC_YV12, MFX_ERR_NULL_PTR,
         Line(MFX_ERR_NULL_PTR, "CSmplYUVReader::Init", "f pointer is NULL") +
             Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::Init", "m_FileReader.Init failed"),
         L"ERROR: Cannot open input file " + qsvtest::Wide(dir_) + L": Is a directory\n"},
        {"a format the reader does not read", input, MFX_FOURCC_UYVY, MFX_ERR_UNSUPPORTED,
         Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::Init", "m_FileReader.Init failed"), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorTextStream::Empty();
        console_.clear();
        Record(320, 240, MEMORY_SYSTEM, c.fourCC, {c.file}, {});
        EXPECT_EQ(Start(), c.status);
        EXPECT_EQ(ErrorTextStream::Text(), c.lines);
        EXPECT_EQ(console_, c.console) << "the input named";
        // The input is opened before the encoder exists, so a bad input is reported without any
        // encoder having been made.
        EXPECT_EQ(msrt_counters().encoders, 0) << "before the encoder is set up";
        pipeline_->Close();
    }
    ErrorTextStream::Empty();

    // Opened: the first frame is there to load, read as the file's format.
    Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {});
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    // The reader reports the layout of the file, YV12, although the surface it fills is read below
    // as NV12.
    EXPECT_EQ(pipeline_->m_FileReader.FileFourCC(), static_cast<mfxU32>(MFX_FOURCC_YV12));
    mfxFrameSurface1& surface = pipeline_->m_pEncSurfaces[0];
    ASSERT_EQ(pipeline_->LoadNextFrame(&surface), MFX_ERR_NONE);
    EXPECT_EQ(SurfaceChecksum(*pipeline_, surface), Yuv420pChecksums(input, 320, 240)[0]);
}

// Checks that Start reads the buffered frames into the first surfaces of the pool, in order, for
// system and video memory, and that the reader's position afterwards is just past them.
TEST_F(FileModeTest, TheMemoryBufferIsFilledAtInitInEveryMemory) {
    const std::string input = Input("in.yuv", 320, 240, 5, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 320, 240);
    for (MemoryType memory : {MEMORY_SYSTEM, MEMORY_D3D11, MEMORY_D3D9}) {
        SCOPED_TRACE(qsvtest::MemoryName(memory));
        msrt_reset();
        PipelineParams& p = Record(320, 240, memory, MFX_FOURCC_YV12, {input}, {});
        p.memBufFrames = 3;
        ASSERT_EQ(Start(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        // Three surfaces hold the buffer and the fourth, index 3, is the spare used below, so the
        // pool must have at least four.
        ASSERT_GE(pipeline_->m_EncoderAllocResponse.NumFrameActual, 4);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(SurfaceChecksum(*pipeline_, pipeline_->m_pEncSurfaces[i]), sums[i]) << i;
        // The reader goes on from the fourth frame.
        mfxFrameSurface1& spare = pipeline_->m_pEncSurfaces[3];
        mfxFrameAllocator* allocator = pipeline_->m_pMFXAllocator.get();
        // The reader is called directly here, without the locking that the pipeline's
        // LoadNextFrame does, so video memory must be mapped by hand. The pointers go into the
        // surface's own Data because that is where the reader looks for them.
        if (memory != MEMORY_SYSTEM) {
        ASSERT_EQ(allocator->Lock(allocator->pthis, spare.Data.MemId, &spare.Data), 0);
    }
        ASSERT_EQ(pipeline_->m_FileReader.LoadNextFrame(&spare), MFX_ERR_NONE);
        if (memory != MEMORY_SYSTEM) {
        ASSERT_EQ(allocator->Unlock(allocator->pthis, spare.Data.MemId, &spare.Data), 0);
    }
        EXPECT_EQ(SurfaceChecksum(*pipeline_, spare), sums[3]);
        pipeline_->Close();
    }

    // With a VPP stage the buffer is the VPP's input.
    msrt_reset();
    const std::string rgb = Input("in.rgb", 320, 240, 3, "bgra");
    PipelineParams& p = Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_RGB4, {rgb}, {});
    p.memBufFrames = 3;
    ASSERT_EQ(Start(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    // The RGB4 input has to be converted for the encoder, which brings in a VPP stage; the frames
    // read from the file then belong in its input surfaces and not in the encoder's.
    ASSERT_NE(pipeline_->m_pmfxVPP, nullptr);
    const std::vector<uint8_t> frames = testsupport::FileBytes(rgb);
    for (int i = 0; i < 3; ++i) {
        const mfxFrameSurface1& s = pipeline_->m_pVppSurfaces[i];
        // A BGRA frame takes 320 * 240 * 4 = 307,200 bytes, so frame 2 starts at byte 614,400 of
        // the file.
        const auto frame = frames.begin() + 320 * 240 * 4 * i;
        // Blue is the first byte of an RGB4 pixel, so Data.B points at the start of the row.
        // Comparing one row of 1,280 bytes avoids depending on the pitch, which may be wider than
        // the picture.
        EXPECT_TRUE(std::equal(frame, frame + 320 * 4, s.Data.B))
            << "first row of frame " << i;
    }
    pipeline_->Close();

    // A short input cannot fill the buffer.
    msrt_reset();
    ErrorTextStream::Empty();
    // The file has five frames, so the sixth read meets its end. Filling the buffer does not start
    // the file again: MFX_ERR_MORE_DATA goes up through FillBuffers and ResetMFXComponents and
    // makes Init fail.
    Record(320, 240, MEMORY_D3D11, MFX_FOURCC_YV12, {input}, {}).memBufFrames = 6;
    EXPECT_EQ(Start(), MFX_ERR_MORE_DATA);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_MORE_DATA, "CEncodingPipeline::FillBuffers", "m_FileReader.LoadNextFrame failed") +
                  Line(MFX_ERR_MORE_DATA, "CEncodingPipeline::ResetMFXComponents", "FillBuffers failed") +
                  Line(MFX_ERR_MORE_DATA, "CEncodingPipeline::Init", "ResetMFXComponents failed"));
    ErrorTextStream::Empty();
}

// Reads a two-frame file past its end twice, first with time left and then with none, with and
// without cutting, in video and in system memory.
TEST_F(FileModeTest, TheEndOfTheInputStartsANewPassUntilTheTimeoutHasPassed) {
    const std::string input = Input("in.yuv", 320, 240, 2, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 320, 240);
    for (MemoryType memory : {MEMORY_D3D11, MEMORY_SYSTEM}) {
        for (bool cut : {true, false}) {
            SCOPED_TRACE(testing::Message() << qsvtest::MemoryName(memory) << (cut ? ", cut" : ", uncut"));
            msrt_reset();
            // The output name is needed for this test: without one m_bCutOnLoop is false and the
            // uncut and cut runs could not differ.
            PipelineParams& p = Record(320, 240, memory, MFX_FOURCC_YV12, {input}, {Path("out.h264")});
            p.noCut = !cut;
            ASSERT_EQ(Start(), MFX_ERR_NONE);
            qsvtest::FileModePipeline& pipeline = *pipeline_;
            // The limit is far off and the clock starts now, so the first end of the input is met
            // with time left.
            pipeline.m_nTimeoutSec = 100;
            pipeline.m_OverallTime.start = TicksAgo(0.0);
            mfxFrameSurface1& surface = pipeline.m_pEncSurfaces[0];
            ASSERT_EQ(pipeline.LoadNextFrame(&surface), MFX_ERR_NONE);
            ASSERT_EQ(pipeline.LoadNextFrame(&surface), MFX_ERR_NONE);
            EXPECT_EQ(SurfaceChecksum(pipeline, surface), sums[1]);
            EXPECT_FALSE(pipeline.m_bResetWriters);
            // The end of the input, kept through the unlock of video memory: a new pass,
            // not counted, with the outputs cut apart unless told otherwise.
            EXPECT_EQ(pipeline.LoadNextFrame(&surface), MFX_ERR_MORE_DATA);
            // MFX_ERR_MORE_DATA alone does not tell a new pass from the real end; the caller has
            // to look at m_bTimeoutPassed.
            EXPECT_FALSE(pipeline.m_bTimeoutPassed);
            EXPECT_EQ(pipeline.m_nFramesLoaded, 2u);
            // Cutting asks for two things together, new output files and an IDR frame, so that
            // each piece can be decoded from its own start.
            EXPECT_EQ(pipeline.m_bResetWriters, cut);
            EXPECT_EQ(pipeline.m_bIdrRequested, cut);
            ASSERT_EQ(pipeline.LoadNextFrame(&surface), MFX_ERR_NONE);
            EXPECT_EQ(SurfaceChecksum(pipeline, surface), sums[0]) << "read from the start again";
            ASSERT_EQ(pipeline.LoadNextFrame(&surface), MFX_ERR_NONE);

            // Once the time has passed the end of the input is the end.
            pipeline.m_bResetWriters = pipeline.m_bIdrRequested = false;
            // With a limit of zero the next end of the input is final. The two flags were cleared
            // just before, so the checks below show that this end does not raise them again.
            pipeline.m_nTimeoutSec = 0;
            EXPECT_EQ(pipeline.LoadNextFrame(&surface), MFX_ERR_MORE_DATA);
            EXPECT_TRUE(pipeline.m_bTimeoutPassed);
            // Two frames of the first pass and two of the second make four; the end met after the
            // timeout is counted as well and gives five, while the end that started the new pass
            // was not.
            EXPECT_EQ(pipeline.m_nFramesLoaded, 5u);
            EXPECT_FALSE(pipeline.m_bResetWriters);
            EXPECT_FALSE(pipeline.m_bIdrRequested);
            pipeline.Close();
        }
    }
}

// Moves the start of the clock back by a chosen time and checks the flag after one load. The cases
// lie half a second from the limit, so the time the test itself takes does not tip them.
TEST_F(FileModeTest, TheTimeoutIsComparedInSecondsAndFractions) {
    // The input is much longer than the four loads below, so none of them meets its end and only
    // the clock can set the flag.
    const std::string input = Input("in.yuv", 64, 48, 1000, "yuv420p");
    Record(64, 48, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {});
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    mfxFrameSurface1& surface = pipeline_->m_pEncSurfaces[0];
    struct Case {
        mfxU32 timeout;
        double elapsed;
        bool passed;
    };
    // An elapsed time of 1.5 s passes a limit of 1 and not a limit of 2, so the fraction counts.
    // The third case follows one that passed and expects false, which shows that the flag is
    // worked out anew at each load and does not stick.
    for (const Case& c : {Case{1, 0.5, false}, Case{1, 1.5, true}, Case{2, 1.5, false}, Case{0, 0.0, true}}) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " s of " << c.timeout);
        pipeline_->m_nTimeoutSec = c.timeout;
        pipeline_->m_OverallTime.start = TicksAgo(c.elapsed);
        // A load after the limit still delivers its frame; the time alone does not turn a good
        // read into an error.
        ASSERT_EQ(pipeline_->LoadNextFrame(&surface), MFX_ERR_NONE);
        EXPECT_EQ(pipeline_->m_bTimeoutPassed, c.passed);
    }
}

// Replaces the allocator's Unlock with one that fails, and checks that its status wins over both
// answers a read can give.
TEST_F(FileModeTest, AFailedUnlockOfVideoMemoryReplacesTheReadsAnswer) {
    const std::string input = Input("in.yuv", 320, 240, 1, "yuv420p");
    Record(320, 240, MEMORY_D3D11, MFX_FOURCC_YV12, {input}, {});
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    pipeline_->m_nTimeoutSec = 100;
    pipeline_->m_OverallTime.start = TicksAgo(0.0);
    mfxFrameAllocator* allocator = pipeline_->m_pMFXAllocator.get();
    g_realAllocator = allocator;
    g_realUnlock = allocator->Unlock;
    // Installed only after Start, so that setting up the surfaces uses the real function.
    allocator->Unlock = FailingUnlock;
    ErrorTextStream::Empty();
    // A frame read whole, and the end of the input: both replaced, neither counted.
    EXPECT_EQ(pipeline_->LoadNextFrame(&pipeline_->m_pEncSurfaces[0]), MFX_ERR_LOCK_MEMORY);
    EXPECT_EQ(pipeline_->LoadNextFrame(&pipeline_->m_pEncSurfaces[0]), MFX_ERR_LOCK_MEMORY);
    // Put back before the pipeline is closed, so that later unlocks report their true result.
    allocator->Unlock = g_realUnlock;
    EXPECT_EQ(pipeline_->m_nFramesLoaded, 0u);
    EXPECT_FALSE(pipeline_->m_bResetWriters);
    const std::wstring line =
        Line(MFX_ERR_LOCK_MEMORY, "CEncodingPipeline::LoadNextFrame", "m_pMFXAllocator->Unlock failed");
    EXPECT_EQ(ErrorTextStream::Text(), line + line);
    ErrorTextStream::Empty();
}

// With a memory buffer, loading a frame only moves through the frames read at Start. The test
// follows it past the last one, with time left and with none.
TEST_F(FileModeTest, TheMemoryBufferWrapsWithoutReading) {
    const std::string input = Input("in.yuv", 320, 240, 4, "yuv420p");
    for (bool timeoutPassed : {false, true}) {
        SCOPED_TRACE(timeoutPassed ? "the time has passed" : "time left");
        msrt_reset();
        PipelineParams& p = Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {Path("out.h264")});
        // The file has one frame more than the buffer, so a stray read would succeed and show up
        // as a changed checksum instead of failing unnoticed at the end of the file.
        p.memBufFrames = 3;
        ASSERT_EQ(Start(), MFX_ERR_NONE);
        pipeline_->m_nTimeoutSec = timeoutPassed ? 0 : 100;
        pipeline_->m_OverallTime.start = TicksAgo(0.0);
        // Index 3 is the first surface outside the three-frame buffer, so its content changes only
        // if something is read into it.
        mfxFrameSurface1& surface = pipeline_->m_pEncSurfaces[3];
        const uint32_t untouched = SurfaceChecksum(*pipeline_, surface);
        // All three loads succeed even with a limit of zero: the timeout ends the run at the wrap
        // and not in the middle of the buffer.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(pipeline_->LoadNextFrame(&surface), MFX_ERR_NONE);
        EXPECT_FALSE(pipeline_->m_bResetWriters);
        // The fourth frame wraps the buffer: a new pass, or the end.
        EXPECT_EQ(pipeline_->LoadNextFrame(&surface), timeoutPassed ? MFX_ERR_MORE_DATA : MFX_ERR_NONE);
        // Three loads and the wrapping one make four. Unlike the end of a file with time left, the
        // wrap returns a usable frame in the same call, so it is counted.
        EXPECT_EQ(pipeline_->m_nFramesLoaded, 4u) << "counted either way";
        EXPECT_EQ(pipeline_->m_bResetWriters, !timeoutPassed);
        EXPECT_EQ(pipeline_->m_bIdrRequested, !timeoutPassed);
        EXPECT_EQ(SurfaceChecksum(*pipeline_, surface), untouched) << "nothing read into the surface";
        pipeline_->Close();
    }
}

// Compares the printed summary with set-ups that between them reach the constant QP and bit rate
// forms, each memory type, and the software and hardware names.
TEST_F(FileModeTest, PrintInfoSummarisesTheSetUp) {
    const std::string yuv = Input("in.yuv", 320, 240, 1, "yuv420p");
    // A software session on system memory at constant QP.
    PipelineParams& sw = Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_YV12, {yuv}, {});
    sw.useHardwareLibrary = false;
    ASSERT_EQ(Start(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    console_.clear();
    pipeline_->PrintInfo();
    // At constant QP the three QP values stand where the bit rate line would be, and with no VPP
    // stage source and destination have the same size.
    EXPECT_EQ(console_,
              L"Encoding Sample Version 1.0.0.0\n"
              L"\nInput file format\tYUV420\n"
              L"Output video\t\tAVC \n"
              L"Source picture:\n"
              L"\tResolution\t320x240\n"
              L"\tCrop X,Y,W,H\t0,0,320,240\n"
              L"Destination picture:\n"
              L"\tResolution\t320x240\n"
              L"\tCrop X,Y,W,H\t0,0,320,240\n"
              L"Frame rate\t30.00\n"
              L"QPI\t18\nQPP\t23\nQPB\t30\n"
              L"Gop size\t60\n"
              L"Ref dist\t1\n"
              L"Ref number\t0\n"
              L"Idr Interval\t0\n"
              L"Target usage\tbalanced\n"
              L"Memory type\tsystem\n"
              L"Media SDK impl\t\tsw\n"
              L"Media SDK version\t2.7\n"
              L"\n");
    pipeline_->Close();

    // Direct3D 11 memory with a VPP stage (RGB4 to NV12, 320 x 240 to 176 x 144) at a bit
    // rate: VA surfaces on the Linux runtime's plain hardware session, Direct3D 11
    // textures on a Direct3D runtime.
    const std::string rgb = Input("in.rgb", 320, 240, 1, "bgra");
    for (const bool direct3d : {false, true}) {
        SCOPED_TRACE(direct3d ? "Direct3D" : "VA-API");
        msrt_reset();
        if (direct3d) UseDirect3D();
        PipelineParams& hw = Record(320, 240, MEMORY_D3D11, MFX_FOURCC_RGB4, {rgb}, {});
        hw.dstWidth = 176;
        // The height is aligned up to a multiple of 16 for the surface, 136 to 144, while the crop
        // keeps 136; the summary shows both.
        hw.dstHeight = 136;
        hw.frameRate = 29.97;
        hw.rateControlMethod = MFX_RATECONTROL_VBR;
        hw.bitRate = 800;
        hw.targetUsage = 7;
        hw.gopPicSize = 30;
        hw.numRefFrame = 2;
        hw.idrInterval = 1;
        // Chosen before Start, so that the session reports the version expected in the last line
        // of the summary.
        msrt_set_version(1, 23);
        ASSERT_EQ(Start(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        console_.clear();
        pipeline_->PrintInfo();
        EXPECT_EQ(console_,
                  L"Encoding Sample Version 1.0.0.0\n"
                  L"\nInput file format\tRGB4\n"
                  L"Output video\t\tAVC \n"
                  L"Source picture:\n"
                  L"\tResolution\t320x240\n"
                  L"\tCrop X,Y,W,H\t0,0,320,240\n"
                  L"Destination picture:\n"
                  L"\tResolution\t176x144\n"
                  L"\tCrop X,Y,W,H\t0,0,176,136\n"
                  L"Frame rate\t29.97\n"
                  L"Bit rate(Kbps)\t800\n"
                  L"Gop size\t30\n"
                  L"Ref dist\t1\n"
                  L"Ref number\t2\n"
                  L"Idr Interval\t1\n"
                  L"Target usage\tspeed\n"
                  L"Memory type\td3d11\n" +
                      std::wstring(direct3d ? L"Media SDK impl\t\thw_d3d11\n" : L"Media SDK impl\t\thw\n") +
                      L"Media SDK version\t1.23\n"
                      L"\n");
        pipeline_->Close();
    }

    // Direct3D 9 memory on each adapter (the n-th Intel render node on the Linux runtime);
    // a record before any input names a format of its own.
    const wchar_t* adapters[] = {L"hw", L"hw2", L"hw3", L"hw4"};
    // Runs 0 to 3 use VA-API and 4 to 7 Direct3D, each going through adapters 0 to 3: run 6 is
    // Direct3D on adapter 2 and should print hw3.
    for (int run = 0; run < 8; ++run) {
        const bool direct3d = run >= 4;
        const int adapter = run % 4;
        SCOPED_TRACE(testing::Message() << (direct3d ? "Direct3D, adapter " : "VA-API, adapter ") << adapter);
        msrt_reset();
        msrt_set_any_adapter(adapter);
        if (direct3d) {
            UseDirect3D();
            // The adapter chosen above must exist on the simulated machine, so four are provided
            // here, as four render nodes are in the other branch.
            D3DStandIn::SetAdapterCount(4);
        } else {
            ASSERT_EQ(drmnode_set_nodes("renderD128=0x8086:0x4680,renderD129=0x8086:0x4680,"
                                        "renderD130=0x8086:0x4680,renderD131=0x8086:0x4680"),
                      0);
        }
        PipelineParams& d3d9 = Record(320, 240, MEMORY_D3D9, MFX_FOURCC_YV12, {}, {});
        // The summary has no name for this target usage and prints "unsupported", yet Start
        // accepts it.
        d3d9.targetUsage = 3;
        ASSERT_EQ(Start(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        console_.clear();
        pipeline_->PrintInfo();
        EXPECT_NE(console_.find(L"\nInput file format\tYUV420\n"), std::wstring::npos);
        // The three lines are searched for as one string, so their order is checked too. The
        // closing line break matters: without it "hw" would also match "hw2".
        EXPECT_NE(console_.find(L"Target usage\tunsupported\nMemory type\td3d\nMedia SDK impl\t\t" +
                                std::wstring(adapters[adapter]) + L"\n"),
                  std::wstring::npos)
            << Narrow(console_);
        pipeline_->Close();
    }
}
