// The encoding pipeline's file-to-file loop: raw files made by the ffmpeg command,
// through the installed dispatcher and the stand-in runtime (real mode where the
// pictures are compared, pattern mode where the order and kind of the coded frames
// are), into elementary streams; the frame limit, the memory buffer, the timeout with
// and without cuts, view output, and the loops' answers to warnings and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "msdk/tools/io/CSmplBitstreamWriter.h"

#include "support/QsvFileModeTest.h"

using qsvtest::ChecksumsOf;
using qsvtest::CountOf;
using qsvtest::FileModeTest;
using qsvtest::IsIdr;
using qsvtest::Line;
using qsvtest::Narrow;
using qsvtest::PatternFrames;
using qsvtest::Yuv420pChecksums;

namespace {

// A writer that keeps each pass's file: before a reset starts the file again, what it
// holds is copied to "<name>.<pass>".
class PassKeepingWriter : public CSmplBitstreamWriter {
public:
    explicit PassKeepingWriter(std::string path) : path_(std::move(path)) {}
    mfxStatus Reset() override {
        Close();  // everything written is in the file
        // Numbering starts at 0 and goes up with each reset: the first pass ends up in "<path>.0".
        // The last pass is followed by no reset and stays in the file under its own name.
        const std::string kept = path_ + "." + std::to_string(passes_++);
        // Copies of an earlier run may still lie there; without overwrite_existing copy_file would
        // throw on them.
        std::filesystem::copy_file(path_, kept, std::filesystem::copy_options::overwrite_existing);
        return CSmplBitstreamWriter::Reset();
    }

private:
    std::string path_;
    int passes_ = 0;
};

// A file-mode pipeline whose writers keep their passes' files.
class PassKeepingPipeline : public qsvtest::FileModePipeline {
public:
    // ppWriter is read and written: a writer already there is deleted (null is fine for delete)
    // and replaced. The new one is handed over before its Init runs, so the caller holds it even
    // when Init fails.
    mfxStatus InitFileWriter(CSmplBitstreamWriter** ppWriter, const wchar_t* fileName) override {
        delete *ppWriter;
        *ppWriter = new PassKeepingWriter(Narrow(fileName));
        return (*ppWriter)->Init(fileName);
    }
};

// The decoders' complaints (error level and worse) while it is installed.
class DecoderErrors {
public:
    DecoderErrors() {
        // Lines left by an earlier instance must not count against this one, and they are dropped
        // before the callback can add new ones.
        Lines().clear();
        av_log_set_callback(Record);
    }
    // The callback is global to libavutil, so two instances must not overlap: the first to go
    // would silence the other. What comes back is the library's default callback, not whatever was
    // installed before.
    ~DecoderErrors() { av_log_set_callback(av_log_default_callback); }
    DecoderErrors(const DecoderErrors&) = delete;
    DecoderErrors& operator=(const DecoderErrors&) = delete;
    // The lines so far, which are then forgotten.
    static std::string Take() {
        // Decoders may log from their own threads, so the lines are read and emptied under the
        // same mutex that Record takes to add one.
        std::lock_guard<std::mutex> lock(Mutex());
        std::string all;
        for (const std::string& line : Lines()) all += line;
        Lines().clear();
        return all;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Record(void* context, int level, const char* format, va_list args) {
        // Smaller numbers are graver: AV_LOG_WARNING (24) lies above AV_LOG_ERROR (16) and is
        // dropped, AV_LOG_FATAL (8) is kept. The check is needed because av_log_set_level is
        // applied by the default callback, not ahead of a custom one.
        if (level > AV_LOG_ERROR) return;
        char line[1024];
        int prefix = 1;
        // Longer messages are cut to the buffer and still terminated. As prefix starts at 1 on
        // each call, a line opens with the name of its context where it has one.
        av_log_format_line(context, level, format, args, line, sizeof line, &prefix);
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(line);
    }
};

}  // namespace

// Each case encodes six frames, decodes the stream again and holds the pictures against ffmpeg's
// own conversion of the same input. Coding is lossy, so the comparison is by PSNR and not by
// bytes.
TEST_F(FileModeTest, RawFilesBecomeStreamsThatDecodeToThePicturesFfmpegMakes) {
    struct Case {
        const char* pixelFormat;
        mfxU32 fourCC;
        MemoryType memory;
        mfxU16 width, height;  // of the coded picture; the input is 320 x 240
        bool vpp;
    };
    // The VPP is expected as soon as the input is neither YV12 nor NV12, or the coded size differs
    // from 320 x 240. Together the rows cover the three kinds of memory with and without it. A
    // height of 136 is no multiple of H.264's 16-line macroblocks, so that row also needs the
    // stream's cropping to be right.
    const Case cases[] = {
        {"yuv420p", MFX_FOURCC_YV12, MEMORY_SYSTEM, 320, 240, false},
        {"nv12", MFX_FOURCC_NV12, MEMORY_D3D11, 320, 240, false},
        {"yuv420p", MFX_FOURCC_YV12, MEMORY_D3D9, 320, 240, false},
        {"bgra", MFX_FOURCC_RGB4, MEMORY_D3D11, 320, 240, true},
        {"p010le", MFX_FOURCC_P010, MEMORY_D3D9, 320, 240, true},
        {"yuyv422", MFX_FOURCC_YUY2, MEMORY_SYSTEM, 320, 240, true},
        {"yuv420p", MFX_FOURCC_YV12, MEMORY_D3D9, 176, 144, true},
        {"nv12", MFX_FOURCC_NV12, MEMORY_SYSTEM, 352, 288, true},
        {"bgra", MFX_FOURCC_RGB4, MEMORY_SYSTEM, 176, 136, true},
        {"p010le", MFX_FOURCC_P010, MEMORY_D3D11, 240, 176, true},
    };
    constexpr int kFrames = 6;
    av_log_set_level(AV_LOG_ERROR);  // the codec's settings lines
    for (const Case& c : cases) {
        const std::string name = std::string(c.pixelFormat) + "-" + qsvtest::MemoryName(c.memory) + "-" +
                                 std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(name);
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        const std::string input = Input(std::string(c.pixelFormat) + ".raw", 320, 240, kFrames, c.pixelFormat);
        const std::string output = Path(name + ".h264");
        PipelineParams& p = Record(320, 240, c.memory, c.fourCC, {input}, {output});
        p.dstWidth = c.width;
        p.dstHeight = c.height;
        ASSERT_EQ(Start(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_EQ(pipeline_->m_pmfxVPP != nullptr, c.vpp);
        ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_EQ(msrt_call_count(MSRT_VPP_RUN_FRAME_ASYNC), c.vpp ? kFrames + 1 : 0) << "each frame, then the drain";
        console_.clear();
        pipeline_->Close();
        EXPECT_EQ(console_, L"Frame number: " + std::to_wstring(kFrames) + L"\r\n");

        // What ffmpeg makes of the same frames at the coded size.
        const std::string reference = Path(name + ".yuv");
        const bool resized = c.width != 320 || c.height != 240;
        const std::string scale = "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height);
        ASSERT_TRUE(testsupport::ConvertRawVideo(input, c.pixelFormat, 320, 240, reference, "yuv420p",
                                                 resized ? scale : ""));
        const std::vector<uint8_t> expected = testsupport::FileBytes(reference);
        testsupport::MediaFile file;
        ASSERT_TRUE(file.Open(output)) << file.Error();
        ASSERT_EQ(file.Streams().size(), 1u);
        EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_H264);
        const std::vector<testsupport::Picture> pictures = file.DecodeVideo(0);
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames)) << "one picture per input frame";
        // For 320 x 240 luma is 76800 bytes and each chroma plane 19200, so a reference frame
        // takes 115200 bytes and picture 2 begins at byte 230400. The size_t operand keeps the
        // products out of int.
        const size_t luma = size_t{c.width} * c.height, chroma = luma / 4;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const testsupport::Picture& picture = pictures[i];
            ASSERT_EQ(picture.width, c.width);
            ASSERT_EQ(picture.height, c.height);
            const uint8_t* frame = expected.data() + i * (luma + 2 * chroma);
            EXPECT_GE(testsupport::Psnr(picture.planes[0].data(), frame, luma), 33.0) << "luma of picture " << i;
            EXPECT_GE(testsupport::Psnr(picture.planes[1].data(), frame + luma, chroma), 33.0) << "U of " << i;
            EXPECT_GE(testsupport::Psnr(picture.planes[2].data(), frame + luma + chroma, chroma), 33.0) << "V of " << i;
        }
    }
    av_log_set_level(AV_LOG_INFO);
}

// Ten frames are there and four are allowed, so the limit, not the end of the file, has to end the
// run, with and without the VPP.
TEST_F(FileModeTest, AFrameLimitStopsTheInput) {
    const std::string yuv = Input("in.yuv", 320, 240, 10, "yuv420p");
    const std::string rgb = Input("in.rgb", 320, 240, 10, "bgra");
    const std::vector<uint32_t> sums = Yuv420pChecksums(yuv, 320, 240);
    for (bool vpp : {false, true}) {
        SCOPED_TRACE(vpp ? "through the VPP" : "straight to the encoder");
        msrt_reset();
        const std::string output = Path("limited.h264");
        PipelineParams& p = Record(320, 240, MEMORY_D3D11, vpp ? MFX_FOURCC_RGB4 : MFX_FOURCC_YV12,
                                   {vpp ? rgb : yuv}, {output});
        p.framesToProcess = 4;
        ASSERT_EQ(Start(), MFX_ERR_NONE);
        ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        pipeline_->Close();
        const std::vector<MsrtPatternFrame> frames = PatternFrames(output);
        ASSERT_EQ(frames.size(), 4u);
        if (!vpp) {
            EXPECT_EQ(ChecksumsOf(frames), std::vector<uint32_t>(sums.begin(), sums.begin() + 4));
        }
        // Four submissions of pictures, then the drain's empty one.
        EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC}),
                  "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
                  "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0; "
                  "MFXVideoENCODE_EncodeFrameAsync=-10");
        // Being stopped by the limit adds no load, unlike running out of input, which counts as
        // one more.
        EXPECT_EQ(pipeline_->m_nFramesLoaded, 4u);
        if (vpp) {
            // The VPP was told which filters to leave out.
            ASSERT_EQ(msrt_vpp_record_count(), 1);
            const mfxVideoParam& par = msrt_vpp_record(0)->par;
            EXPECT_EQ(par.vpp.In.FourCC, static_cast<mfxU32>(MFX_FOURCC_RGB4));
            EXPECT_EQ(par.vpp.Out.FourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
            // Each check guards the next: the count before ExtParam[0] is read, the buffer's id
            // before its other fields are believed, NumAlg before four entries of AlgList are
            // copied.
            ASSERT_EQ(par.NumExtParam, 1);
            const auto* doNotUse = reinterpret_cast<const mfxExtVPPDoNotUse*>(par.ExtParam[0]);
            ASSERT_EQ(doNotUse->Header.BufferId, static_cast<mfxU32>(MFX_EXTBUFF_VPP_DONOTUSE));
            ASSERT_EQ(doNotUse->NumAlg, 4u);
            EXPECT_EQ(std::vector<mfxU32>(doNotUse->AlgList, doNotUse->AlgList + 4),
                      (std::vector<mfxU32>{MFX_EXTBUFF_VPP_DENOISE, MFX_EXTBUFF_VPP_SCENE_ANALYSIS,
                                           MFX_EXTBUFF_VPP_DETAIL, MFX_EXTBUFF_VPP_PROCAMP}));
        }
    }
}

TEST_F(FileModeTest, TheMemoryBufferIsEncodedInTurnWithoutReading) {
    const std::string input = Input("in.yuv", 320, 240, 5, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 320, 240);
    const std::string output = Path("buffered.h264");

    // No minimum time: the buffer once, and one load more that ends it.
    PipelineParams& once = Record(320, 240, MEMORY_D3D11, MFX_FOURCC_YV12, {input}, {output});
    once.memBufFrames = 3;
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    EXPECT_EQ(pipeline_->m_nFramesLoaded, 4u);
    // Nothing was read in the loop: the reader stands at the fourth frame.
    mfxFrameSurface1& spare = pipeline_->m_pEncSurfaces[3];
    mfxFrameAllocator* allocator = pipeline_->m_pMFXAllocator.get();
    // A surface in video memory has no plane pointers for the CPU until the allocator locks it and
    // fills in Data; the reader writes through those pointers.
    ASSERT_EQ(allocator->Lock(allocator->pthis, spare.Data.MemId, &spare.Data), MFX_ERR_NONE);
    // The file holds five frames and three went into the buffer. Had the loop read its pictures
    // from the file as well, the reader would be at the end and this load would fail.
    ASSERT_EQ(pipeline_->m_FileReader.LoadNextFrame(&spare), MFX_ERR_NONE);
    ASSERT_EQ(allocator->Unlock(allocator->pthis, spare.Data.MemId, &spare.Data), MFX_ERR_NONE);
    pipeline_->Close();
    EXPECT_EQ(ChecksumsOf(PatternFrames(output)), std::vector<uint32_t>(sums.begin(), sums.begin() + 3));

    // Time left and a frame limit: round and round, in one stream.
    msrt_reset();
    PipelineParams& round = Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {output});
    round.memBufFrames = 3;
    round.timeoutSec = 60;
    round.framesToProcess = 8;
    // With a cut at each wrap the file would keep only the last pass, here frames 0 and 1; uncut
    // it holds all eight, 3 + 3 + 2.
    round.noCut = true;
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    pipeline_->Close();
    EXPECT_EQ(ChecksumsOf(PatternFrames(output)),
              (std::vector<uint32_t>{sums[0], sums[1], sums[2], sums[0], sums[1], sums[2], sums[0], sums[1]}));

    // Every submission takes the next frame, retries included, and the buffer wraps
    // even where it fills every surface.
    msrt_reset();
    msrt_set_surface_suggestion(4);
    msrt_set_buffer_size_kb(400);  // room to grow into
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 4, 1, MFX_WRN_DEVICE_BUSY);
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 7, 1, MFX_ERR_NOT_ENOUGH_BUFFER);
    PipelineParams& retried = Record(320, 240, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {output});
    retried.memBufFrames = 4;
    retried.timeoutSec = 60;
    // Submission n takes buffer frame (n - 1) % 4, whether or not the one before succeeded: the
    // seventh takes 6 % 4 = 2, the eighth 7 % 4 = 3. Eight submissions, two of them turned away,
    // leave the six coded frames of the limit.
    retried.framesToProcess = 6;
    retried.noCut = true;
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    ASSERT_EQ(pipeline_->m_EncoderAllocResponse.NumFrameActual, 4);
    ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    pipeline_->Close();
    // Calls: 1-3 frames 0-2; 4 (frame 3) busy; 5 frame 0; 6 frame 1; 7 (frame 2) asks
    // for room; 8 frame 3.
    EXPECT_EQ(ChecksumsOf(PatternFrames(output)),
              (std::vector<uint32_t>{sums[0], sums[1], sums[2], sums[0], sums[1], sums[3]}));
}

// The run goes on for two seconds over a three-frame file. How many passes fit in depends on the
// machine, so the checks work from m_nFramesLoaded and not from a fixed number.
TEST_F(FileModeTest, ATimeoutRestartsTheInputCuttingTheOutputUnlessToldNot) {
    const std::string input = Input("in.yuv", 96, 64, 3, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 96, 64);
    const std::string output = Path("looped.h264");
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "uncut");
        msrt_reset();
        PipelineParams& p = Record(96, 64, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {output});
        p.timeoutSec = 2;
        p.noCut = !cut;
        p.gopPicSize = 0;  // one GOP: IDR frames only where a pass asks for one
        ASSERT_EQ(Start(), MFX_ERR_NONE);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        // Whole passes, and the last end of input, which counts.
        const mfxU32 loaded = pipeline_->m_nFramesLoaded - 1;
        // The timeout takes effect only at the end of the input, so a run ends with a full pass: 7
        // loads, for instance, are 6 frames and the final end of input.
        EXPECT_EQ(loaded % 3, 0u);
        EXPECT_GE(loaded, 6u);
        pipeline_->Close();

        const std::vector<MsrtPatternFrame> frames = PatternFrames(output);
        std::vector<uint32_t> got = ChecksumsOf(frames);
        if (cut) {
            // The last pass alone, from its IDR frame on: the frames of the pass before
            // it were all written before the file started again.
            ASSERT_EQ(frames.size(), 3u);
            EXPECT_EQ(got, sums);
            for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(IsIdr(frames[i]), i == 0) << i;
            EXPECT_EQ(msrt_counters().sessions, 0);
        } else {
            // Every pass, one after the other, from the first frame's IDR only.
            ASSERT_EQ(frames.size(), loaded);
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(got[i], sums[i % 3]) << i;
                EXPECT_EQ(IsIdr(frames[i]), i == 0) << i;
            }
        }
    }
}

// Cutting is only of use if each file can be decoded alone. The passes' files are kept by
// PassKeepingWriter and decoded one by one from scratch, with the decoder's own complaints counted
// as failures.
TEST_F(FileModeTest, EveryCutPassDecodesFromItsFirstFrame) {
    struct Case {
        const char* what;
        MemoryType memory;
        const char* pixelFormat;
        mfxU32 fourCC;
        mfxU16 refDist;       // 3: two B frames, which the encoder holds back
        mfxU16 memBufFrames;  // 0: every pass read from the file
        int inputFrames;
        mfxU32 frameLimit;    // ends the last pass early
        std::vector<int> passes;  // pictures in each pass's file, the last one's included
    };
    // A pass is as long as the memory buffer or, where memBufFrames is 0, as the input file. The
    // limit cuts the last one: 11 frames over a file of four give 4 + 4 + 3, and 8 over a buffer
    // of three give 3 + 3 + 2, although that file has five.
    const Case cases[] = {
        {"read from the file", MEMORY_SYSTEM, "yuv420p", MFX_FOURCC_YV12, 1, 0, 4, 11, {4, 4, 3}},
        {"with B frames", MEMORY_D3D11, "yuv420p", MFX_FOURCC_YV12, 3, 0, 5, 13, {5, 5, 3}},
        {"through the VPP", MEMORY_D3D9, "bgra", MFX_FOURCC_RGB4, 1, 0, 4, 10, {4, 4, 2}},
        {"from the memory buffer", MEMORY_SYSTEM, "yuv420p", MFX_FOURCC_YV12, 1, 3, 5, 8, {3, 3, 2}},
        {"from the memory buffer with B frames", MEMORY_D3D11, "nv12", MFX_FOURCC_NV12, 3, 3, 3, 10, {3, 3, 3, 1}},
    };
    constexpr int kWidth = 160, kHeight = 96;
    av_log_set_level(AV_LOG_ERROR);  // the codec's settings lines
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        const std::string input = Input(std::string("cut-") + c.pixelFormat + ".raw", kWidth, kHeight,
                                        c.inputFrames, c.pixelFormat);
        const std::string reference = Path("cut-reference.yuv");
        ASSERT_TRUE(testsupport::ConvertRawVideo(input, c.pixelFormat, kWidth, kHeight, reference, "yuv420p"));
        const std::vector<uint8_t> expected = testsupport::FileBytes(reference);
        const std::string output = Path("cut.h264");
        // The cases share one output name, so copies from the case before could satisfy the checks
        // below; remove does not mind a file that isn't there.
        for (size_t pass = 0; pass < c.passes.size(); ++pass)
            std::filesystem::remove(output + "." + std::to_string(pass));

        PipelineParams& p = Record(kWidth, kHeight, c.memory, c.fourCC, {input}, {output});
        p.timeoutSec = 60;  // never reached: the frame limit ends the run
        p.framesToProcess = c.frameLimit;
        p.memBufFrames = c.memBufFrames;
        p.gopRefDist = c.refDist;
        p.gopPicSize = 0;  // IDR frames only where a pass begins
        // Start is not used here: this pipeline has to be in place before Init, so that the
        // writers come from its InitFileWriter override.
        pipeline_ = std::make_unique<PassKeepingPipeline>();
        ASSERT_EQ(pipeline_->Init(params_.get(), nullptr, &version_), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        pipeline_->Close();
        // Ends of input at which one pass turns into the next are not counted, only frames: the
        // limit of 11 gives 11 loads over three passes.
        EXPECT_EQ(pipeline_->m_nFramesLoaded, c.frameLimit);
        EXPECT_EQ(msrt_counters().lockedSurfaces, 0) << "every frame given back";

        // The passes' files and the last one: each holds its own pass alone, which
        // decodes from its first frame without a complaint, picture for picture the input.
        EXPECT_FALSE(std::filesystem::exists(output + "." + std::to_string(c.passes.size() - 1)));
        // 160 x 96 gives 23040 bytes a frame: two thirds of them, 15360, are luma, and each chroma
        // plane is a sixth, 3840.
        const size_t frameBytes = size_t{kWidth} * kHeight * 3 / 2;
        int pictures = 0;
        for (size_t pass = 0; pass < c.passes.size(); ++pass) {
            SCOPED_TRACE(testing::Message() << "pass " << pass);
            const bool last = pass + 1 == c.passes.size();
            const std::string file = last ? output : output + "." + std::to_string(pass);
            DecoderErrors errors;
            testsupport::MediaFile media;
            ASSERT_TRUE(media.Open(file)) << media.Error();
            const std::vector<testsupport::Picture> decoded = media.DecodeVideo(0);
            EXPECT_EQ(DecoderErrors::Take(), "");
            EXPECT_EQ(media.Packets().size(), static_cast<size_t>(c.passes[pass]));
            ASSERT_FALSE(media.Packets().empty());
            EXPECT_NE(media.Packets().front().flags & AV_PKT_FLAG_KEY, 0) << "the pass opens with a key frame";
            EXPECT_EQ(decoded.size(), static_cast<size_t>(c.passes[pass]));
            if (decoded.size() != static_cast<size_t>(c.passes[pass])) continue;
            for (size_t i = 0; i < decoded.size(); ++i) {
                // Each pass starts the input over, so picture i is held against input frame i
                // whichever pass it is in. The decoder gives pictures back in display order, and
                // so this holds with B frames too.
                const uint8_t* frame = expected.data() + i * frameBytes;
                EXPECT_GE(testsupport::Psnr(decoded[i].planes[0].data(), frame, frameBytes * 2 / 3), 30.0)
                    << "luma of picture " << i;
                EXPECT_GE(testsupport::Psnr(decoded[i].planes[1].data(), frame + frameBytes * 2 / 3, frameBytes / 6),
                          30.0)
                    << "U of picture " << i;
            }
            pictures += static_cast<int>(decoded.size());
        }
        EXPECT_EQ(pictures, static_cast<int>(c.frameLimit)) << "every frame submitted, in one file or another";
    }
    av_log_set_level(AV_LOG_INFO);
}

TEST_F(FileModeTest, ACutPassOpensWithAnIdrFrameAlsoWhenTheDeviceWasBusy) {
    const std::string input = Input("in.yuv", 96, 64, 3, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 96, 64);
    const std::string output = Path("cut.h264");
    // The buffer wraps at the fourth frame. The pass before is drained first (the fourth
    // call, which finds the encoder empty), then the new pass's first submission finds
    // the device busy.
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 5, 1, MFX_WRN_DEVICE_BUSY);
    PipelineParams& p = Record(96, 64, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {output});
    p.memBufFrames = 3;
    p.timeoutSec = 60;
    // Three frames of the first pass and two of the second. Encoder calls 6 and 7 take buffer
    // frames 1 and 2, as each submission, a refused one included, moves on through the buffer.
    p.framesToProcess = 5;
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    pipeline_->Close();
    const std::vector<MsrtPatternFrame> frames = PatternFrames(output);
    // The new pass alone: the busy answer moved it on to the buffer's second frame.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(ChecksumsOf(frames), (std::vector<uint32_t>{sums[1], sums[2]}));
    // The request for an IDR frame belongs to the pass and not to the frame first submitted with
    // it. Dropped together with frame 0, it would leave the new file opening with a frame that
    // needs the pass before.
    EXPECT_TRUE(IsIdr(frames[0])) << "the request outlives the busy answer";
    EXPECT_FALSE(IsIdr(frames[1]));
}

// The number of output names decides where the two views go: into one file together (one name),
// into a file each (two), or into a file each plus one with both (three).
TEST_F(FileModeTest, ViewOutputWritesEachViewAndBothWhereAsked) {
    const std::string left = Input("left.yuv", 96, 64, 4, "yuv420p");
    const std::string right = Path("right.yuv");
    // The right view is the left one negated, so that views swapped or written to the wrong file
    // give other checksums.
    ASSERT_TRUE(testsupport::ConvertRawVideo(left, "yuv420p", 96, 64, right, "yuv420p", "negate"));
    const std::vector<uint32_t> l = Yuv420pChecksums(left, 96, 64), r = Yuv420pChecksums(right, 96, 64);
    const std::vector<uint32_t> both = {l[0], r[0], l[1], r[1], l[2], r[2], l[3], r[3]};
    for (int names : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << names << " names");
        msrt_reset();
        msrt_set_version(1, 35);  // MVC is for runtimes of API 1.x
        std::vector<std::string> outputs;
        for (int i = 0; i < names; ++i) outputs.push_back(Path("view" + std::to_string(i) + ".h264"));
        PipelineParams& p = Record(96, 64, MEMORY_D3D11, MFX_FOURCC_YV12, {left, right}, outputs);
        p.mvcFlags = PipelineParams::kMvcEnabled | PipelineParams::kMvcViewOutput;
        p.numViews = 2;
        ASSERT_EQ(Start(2), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        console_.clear();
        pipeline_->Close();
        if (names == 1) {
            EXPECT_EQ(ChecksumsOf(PatternFrames(outputs[0])), both);
            EXPECT_EQ(console_, L"Frame number: 8\r\n");
        } else {
            EXPECT_EQ(ChecksumsOf(PatternFrames(outputs[0])), (std::vector<uint32_t>{l[0], l[1], l[2], l[3]}));
            EXPECT_EQ(ChecksumsOf(PatternFrames(outputs[1])), (std::vector<uint32_t>{r[0], r[1], r[2], r[3]}));
            // The printed count is four with three names too, although the third file holds eight
            // frames.
            EXPECT_EQ(console_, L"Frame number: 4\r\n");
        }
        if (names == 3) {
            EXPECT_EQ(ChecksumsOf(PatternFrames(outputs[2])), both);
        }
    }
}

// A busy device or too small a buffer may delay a frame but must not drop or repeat it. With input
// read from a file a retry submits the same picture again, unlike with the memory buffer, where it
// takes the next one.
TEST_F(FileModeTest, WarningsAndGrowthInTheLoopsLoseNoFrame) {
    const std::string yuv = Input("in.yuv", 96, 64, 6, "yuv420p");
    const std::string rgb = Input("in.rgb", 96, 64, 6, "bgra");
    const std::vector<uint32_t> sums = Yuv420pChecksums(yuv, 96, 64);
    const std::string output = Path("out.h264");
    struct Case {
        const char* what;
        bool vpp;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they
        // speak to the runtime through its global functions.
        void (*script)();
        uint32_t payload;
        std::string expectedCalls;  // in the call log of EncodeFrameAsync and RunFrameVPPAsync
    };
    // In the call log "=2" is MFX_WRN_DEVICE_BUSY and "=-5" is MFX_ERR_NOT_ENOUGH_BUFFER. The
    // large payload is 96 * 64 * 4 + 1000 = 25576 bytes, more than a task buffer holds at first.
    const Case cases[] = {
        {"the encoder busy five times", false, [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 3, 5, MFX_WRN_DEVICE_BUSY); },
         MSRT_PATTERN_HEADER_SIZE, "=2"},
        {"the VPP busy three times", true, [] { msrt_fail(MSRT_VPP_RUN_FRAME_ASYNC, 2, 3, MFX_WRN_DEVICE_BUSY); },
         MSRT_PATTERN_HEADER_SIZE, "=2"},
        {"coded frames larger than the task buffers", false, [] {}, 96 * 64 * 4 + 1000, "=-5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        // Comes after the reset, which would wipe the script, and before Start, so that the
        // scripted call numbers count from the pipeline's first call.
        c.script();
        msrt_set_payload_size(c.payload);
        Record(96, 64, MEMORY_D3D9, c.vpp ? MFX_FOURCC_RGB4 : MFX_FOURCC_YV12, {c.vpp ? rgb : yuv}, {output});
        ASSERT_EQ(Start(), MFX_ERR_NONE);
        ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        pipeline_->Close();
        const std::vector<MsrtPatternFrame> frames = PatternFrames(output, c.payload);
        ASSERT_EQ(frames.size(), 6u);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].index, i);
        if (!c.vpp) {
            EXPECT_EQ(ChecksumsOf(frames), sums);
        }
        const std::string calls = CallText({MSRT_ENCODE_FRAME_ASYNC, MSRT_VPP_RUN_FRAME_ASYNC});
        if (c.payload > MSRT_PATTERN_HEADER_SIZE) {
            // Each of the four task buffers grows once, to the encoder's size.
            EXPECT_EQ(CountOf(calls, "=-5"), 4) << calls;
            EXPECT_EQ(msrt_call_count(MSRT_ENCODE_GET_VIDEO_PARAM), 4);
        } else {
            EXPECT_EQ(CountOf(calls, c.expectedCalls), c.vpp ? 3 : 5) << calls;
        }
    }
}

// The status -11 is MFX_ERR_MORE_SURFACE: the VPP has filled a surface and wants another for the
// same input. Each surface so filled must reach the encoder, otherwise pictures go missing from
// the stream.
TEST_F(FileModeTest, AVppThatOwesMoreOutputHasAllOfItEncoded) {
    const std::string rgb = Input("in.rgb", 96, 64, 4, "bgra");
    const std::string output = Path("out.h264");
    struct Case {
        const char* what;
        int first, count;  // the VPP calls that answer MFX_ERR_MORE_SURFACE
        mfxU32 limit;
        std::vector<int> pictures;  // input frame of each coded frame
        std::string vppCalls;
    };
    // In the loop, call 2 answers -11 for frame 1, call 3 brings the same frame again, and frame 1
    // is coded twice: 0, 1, 1, 2, 3. In the drain, frame 2 is the last the limit allows; calls 4
    // and 5 carry no input yet yield two more pictures of it, and the -10 of call 6 ends the
    // drain.
    const Case cases[] = {
        {"in the loop", 2, 1, 0, {0, 1, 1, 2, 3},
         "MFXVideoVPP_RunFrameVPPAsync(0x1)=0; MFXVideoVPP_RunFrameVPPAsync(0x1)=-11; "
         "MFXVideoVPP_RunFrameVPPAsync(0x1)=0; MFXVideoVPP_RunFrameVPPAsync(0x1)=0; "
         "MFXVideoVPP_RunFrameVPPAsync(0x1)=0; MFXVideoVPP_RunFrameVPPAsync=-10"},
        {"in the drain", 3, 2, 3, {0, 1, 2, 2, 2},
         "MFXVideoVPP_RunFrameVPPAsync(0x1)=0; MFXVideoVPP_RunFrameVPPAsync(0x1)=0; "
         "MFXVideoVPP_RunFrameVPPAsync(0x1)=-11; MFXVideoVPP_RunFrameVPPAsync=-11; "
         "MFXVideoVPP_RunFrameVPPAsync=0; MFXVideoVPP_RunFrameVPPAsync=-10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        msrt_set_vpp_more_surface(c.first, c.count);
        PipelineParams& p = Record(96, 64, MEMORY_SYSTEM, MFX_FOURCC_RGB4, {rgb}, {output});
        p.framesToProcess = c.limit;
        ASSERT_EQ(Start(), MFX_ERR_NONE);
        ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        pipeline_->Close();
        EXPECT_EQ(CallText({MSRT_VPP_RUN_FRAME_ASYNC}), c.vppCalls);
        // There is no reference checksum for the VPP's output, so the coded pictures are compared
        // with each other: in the first case pictures 1 and 2 must be equal, and no other pair.
        const std::vector<uint32_t> got = ChecksumsOf(PatternFrames(output));
        ASSERT_EQ(got.size(), c.pictures.size());
        // The same input picture gives the same coded one, different ones differ.
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                EXPECT_EQ(got[i] == got[j], c.pictures[i] == c.pictures[j]) << i << " and " << j;
    }
}

// A failure must come out of Run with its own status, leave its lines in the error text from the
// innermost method outwards, and leave only synchronised frames in the file.
TEST_F(FileModeTest, FailuresEndRunWithTheirStatusAndLines) {
    const std::string longer = Input("in10.yuv", 96, 64, 10, "yuv420p");
    const std::string shorter = Input("in3.yuv", 96, 64, 3, "yuv420p");
    const std::string output = Path("out.h264");
    const std::wstring encodeLine =
        Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::Run", "m_pmfxENC->EncodeFrameAsync failed");
    struct Case {
        const char* what;
        void (*script)();
        // Refers to one of the two paths above, which outlive the table. The shorter file has
        // fewer frames than there are tasks, so its first synchronisation comes only after the
        // loop.
        const std::string& input;
        mfxStatus status;
        std::wstring lines;
        size_t written;  // the frames synchronised before the failure
    };
    // With four tasks, encoder call 5 waits for the first frame and call 6 for the second, so a
    // failure of call 6 finds two frames written. If the second synchronisation fails, GetFreeTask
    // reports it, Run adds its own line, and one frame is written. An unfinished wait at the end
    // comes back as MFX_WRN_IN_EXECUTION, a positive warning, with a line of its own.
    const Case cases[] = {
        {"the encoder fails", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 6, 1, MFX_ERR_DEVICE_FAILED); }, longer,
         MFX_ERR_DEVICE_FAILED, encodeLine, 2},
        {"a synchronisation for a free task fails",
         [] { msrt_fail(MSRT_CORE_SYNC_OPERATION, 2, 1, MFX_ERR_DEVICE_FAILED); }, longer, MFX_ERR_DEVICE_FAILED,
         Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::GetFreeTask", "m_TaskPool.SynchronizeFirstTask failed") +
             encodeLine,
         1},
        {"the last synchronisation fails", [] { msrt_fail(MSRT_CORE_SYNC_OPERATION, 1, 1, MFX_ERR_DEVICE_FAILED); },
         shorter, MFX_ERR_DEVICE_FAILED,
         Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::Run", "m_TaskPool.SynchronizeFirstTask failed"), 0},
        {"the last synchronisation does not finish",
         [] { msrt_fail(MSRT_CORE_SYNC_OPERATION, 1, 1, MFX_WRN_IN_EXECUTION); }, shorter, MFX_WRN_IN_EXECUTION,
         Line(MFX_WRN_IN_EXECUTION, "CEncodingPipeline::Run", "m_TaskPool.SynchronizeFirstTask did not finish"), 0},
        {"the device is lost", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 6, 0, MFX_ERR_DEVICE_LOST); }, longer,
         MFX_ERR_DEVICE_LOST, Line(MFX_ERR_DEVICE_LOST, "CEncodingPipeline::Run", "m_pmfxENC->EncodeFrameAsync failed"),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        ErrorTextStream::Empty();
        c.script();
        Record(96, 64, MEMORY_D3D11, MFX_FOURCC_YV12, {c.input}, {output});
        ASSERT_EQ(Start(), MFX_ERR_NONE);
        EXPECT_EQ(pipeline_->Run(), c.status);
        EXPECT_EQ(ErrorTextStream::Text(), c.lines);
        pipeline_->Close();
        EXPECT_EQ(PatternFrames(output).size(), c.written);
    }
    ErrorTextStream::Empty();

    // Without its input the reader refuses every load.
    Record(96, 64, MEMORY_SYSTEM, MFX_FOURCC_YV12, {}, {output});
    // Start does not mind the missing input; the first load reports it. Run's line then speaks of
    // EncodeFrameAsync although it was the load that failed, as a failed load ends in the same
    // line as a failed encoder call.
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    EXPECT_EQ(pipeline_->Run(), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_NOT_INITIALIZED, "CSmplYUVReader::LoadNextFrame", "false==m_bInited error") +
                  Line(MFX_ERR_NOT_INITIALIZED, "CEncodingPipeline::Run", "m_pmfxENC->EncodeFrameAsync failed"));
    pipeline_->Close();
    ErrorTextStream::Empty();

    // Nor is there anything to run before Init.
    qsvtest::FileModePipeline idle;
    EXPECT_EQ(idle.Run(), MFX_ERR_NOT_INITIALIZED);
    // The line carries MFX_ERR_NULL_PTR and the return value is MFX_ERR_NOT_INITIALIZED; the two
    // differ, and each is pinned by itself.
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CEncodingPipeline::Run", "m_pmfxENC pointer is NULL"));
    ErrorTextStream::Empty();
}

// The old pass must be complete in its file before a new one may replace it, so LoadNextFrame
// stops at the first step that goes wrong and the frames already written stay.
TEST_F(FileModeTest, APassThatCannotBeFinishedEndsTheRun) {
    // Three frames a pass: encoder calls 1-3 take them, call 4 drains the encoder at the
    // cut, synchronisations 1-3 write them, then the encoder is reset for the next pass.
    const std::string input = Input("in3.yuv", 96, 64, 3, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 96, 64);
    const std::string output = Path("out.h264");
    auto runLine = [](mfxStatus status) {
        return Line(status, "CEncodingPipeline::Run", "m_pmfxENC->EncodeFrameAsync failed");
    };
    struct Case {
        const char* what;
        void (*script)();
        mfxU16 memBufFrames;  // 0: the passes read from the file
        mfxStatus status;
        std::wstring lines;
        size_t written;  // the pass's frames in its file, which is not started again
    };
    // Three frames need fewer than the four tasks, so nothing is synchronised before the cut, and
    // written counts the synchronisations that went well: 0, 1, 2 and, where only the reset fails,
    // 3. A wait that runs out is an error here: MFX_WRN_IN_EXECUTION gets its own line and is then
    // turned into MFX_ERR_DEVICE_FAILED, whereas the last synchronisation in Run hands the warning
    // back.
    const Case cases[] = {
        {"the drain fails", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 4, 1, MFX_ERR_DEVICE_FAILED); }, 0,
         MFX_ERR_DEVICE_FAILED,
         Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::LoadNextFrame", "m_pmfxENC->EncodeFrameAsync failed") +
             runLine(MFX_ERR_DEVICE_FAILED),
         0},
        {"a synchronisation fails", [] { msrt_fail(MSRT_CORE_SYNC_OPERATION, 2, 1, MFX_ERR_DEVICE_FAILED); }, 0,
         MFX_ERR_DEVICE_FAILED,
         Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::LoadNextFrame", "m_TaskPool.SynchronizeFirstTask failed") +
             runLine(MFX_ERR_DEVICE_FAILED),
         1},
        {"a wait runs out", [] { msrt_fail(MSRT_CORE_SYNC_OPERATION, 3, 1, MFX_WRN_IN_EXECUTION); }, 0,
         MFX_ERR_DEVICE_FAILED,
         Line(MFX_WRN_IN_EXECUTION, "CEncodingPipeline::LoadNextFrame",
              "m_TaskPool.SynchronizeFirstTask did not finish") +
             Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::LoadNextFrame", "m_TaskPool.SynchronizeFirstTask failed") +
             runLine(MFX_ERR_DEVICE_FAILED),
         2},
        {"the encoder's reset fails", [] { msrt_fail(MSRT_ENCODE_RESET, 1, 1, MFX_ERR_INVALID_VIDEO_PARAM); }, 0,
         MFX_ERR_INVALID_VIDEO_PARAM,
         Line(MFX_ERR_INVALID_VIDEO_PARAM, "CEncodingPipeline::LoadNextFrame", "m_pmfxENC->Reset failed") +
             runLine(MFX_ERR_INVALID_VIDEO_PARAM),
         3},
        {"the encoder's reset fails where the memory buffer wraps",
         [] { msrt_fail(MSRT_ENCODE_RESET, 1, 1, MFX_ERR_INVALID_VIDEO_PARAM); }, 3, MFX_ERR_INVALID_VIDEO_PARAM,
         Line(MFX_ERR_INVALID_VIDEO_PARAM, "CEncodingPipeline::LoadNextFrame", "m_pmfxENC->Reset failed") +
             runLine(MFX_ERR_INVALID_VIDEO_PARAM),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        ErrorTextStream::Empty();
        c.script();
        PipelineParams& p = Record(96, 64, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {output});
        p.timeoutSec = 60;
        // A buffer of three equals the file's three frames, so the wrap comes at the same encoder
        // call as the end of the file does.
        p.memBufFrames = c.memBufFrames;
        ASSERT_EQ(Start(), MFX_ERR_NONE);
        EXPECT_EQ(pipeline_->Run(), c.status);
        EXPECT_EQ(ErrorTextStream::Text(), c.lines);
        EXPECT_EQ(pipeline_->m_nFramesLoaded, 3u) << "the next pass is not begun";
        pipeline_->Close();
        const std::vector<uint32_t> written = ChecksumsOf(PatternFrames(output));
        // The expected value is the first part of the input's checksums: frames are written in
        // order, and nothing from the failing one on gets into the file, not even through Close.
        EXPECT_EQ(written, std::vector<uint32_t>(sums.begin(), sums.begin() + static_cast<long>(c.written)));
    }
    ErrorTextStream::Empty();
}

TEST_F(FileModeTest, WithoutOutputNamesTheCodedFramesAreDropped) {
    const std::string input = Input("in.yuv", 96, 64, 5, "yuv420p");
    Record(96, 64, MEMORY_SYSTEM, MFX_FOURCC_YV12, {input}, {});
    ASSERT_EQ(Start(), MFX_ERR_NONE);
    ASSERT_EQ(pipeline_->Run(), MFX_ERR_NONE);
    // Five frames and the drain: coding goes on in full, only the writing is left out.
    EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 6);
    pipeline_->Close();
    EXPECT_EQ(console_, L"") << "no frame count";
}
