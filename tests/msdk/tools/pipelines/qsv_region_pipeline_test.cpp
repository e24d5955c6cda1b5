// The region-encoding pipeline through the installed dispatcher and the stand-in
// runtime, from records as the stand-alone command line fills them: one software
// session per slice, every picture submitted to each region's encoder and the slices
// written region by region (pattern mode, where the payloads carry their region; real
// mode, where the regions written in order make one decodable HEVC picture), the bit
// rate shared, the plug-ins, the failures and what is left after Close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "support/QsvFileModeTest.h"
#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/PluginLoader.h"
#include "msdk/tools/pipelines/CRegionEncodingPipeline.h"
#include "msdk/tools/cli/EncodeCommandLine.h"

using qsvtest::Line;
using qsvtest::Narrow;
using qsvtest::PatternFrames;
using qsvtest::Wide;
using qsvtest::Yuv420pChecksums;

namespace {

// The hardware HEVC encoder plug-in, which this dispatcher answers itself.
constexpr const char* kHevcPlugin = "6fadc791a0c2eb479ab6dcd5ea9da347";
// The size of one pattern slice when a picture has several regions. A single region writes the
// header alone, without the mark, so its file has to be split by MSRT_PATTERN_HEADER_SIZE instead.
constexpr uint32_t kRegionPayload = MSRT_PATTERN_HEADER_SIZE + MSRT_REGION_MARK_SIZE;

// Makes inherited members public so that the tests can read the pipeline's state and, in the drain
// test, change the encoder parameters between Init and ResetMFXComponents.
class RegionPipeline : public CRegionEncodingPipeline {
public:
    using CRegionEncodingPipeline::m_bVideoMemSurfaces;
    using CRegionEncodingPipeline::m_EncoderParams;
    using CRegionEncodingPipeline::m_FileWriters;
    using CRegionEncodingPipeline::m_nEncodeTicks;
    using CRegionEncodingPipeline::m_pmfxVPP;
    using CRegionEncodingPipeline::m_resources;
};

// A test builds its options with Arguments, has Command parse them into params_, starts the
// pipeline with StartRegions, runs it, closes it and then calls ExpectReleased. Command has to
// come before StartRegions, which hands the current record to Init.
class RegionTest : public qsvtest::FileModeTest {
protected:
    void TearDown() override {
        // The pipeline is destroyed before the base fixture tears down, so its sessions and files
        // go while the fixture's own state still stands.
        region_.reset();
        FileModeTest::TearDown();
    }

    // The command line of a region encode of `input` (width x height, planar 4:2:0)
    // into `output` (none when empty) with `regions` slices (no slice option for 0),
    // software sessions and, unless told otherwise, the plug-in the dispatcher answers.
    static std::vector<std::string> Arguments(const std::string& input, const std::string& output, int width,
                                              int height, int regions, const std::vector<std::string>& extra = {},
                                              bool plugin = true) {
        // The -sw option is part of the common set because Init refuses the hardware library in
        // region mode; the refusal test takes it out again.
        std::vector<std::string> arguments = {"h265", "-i", input, "-w", std::to_string(width), "-h",
                                              std::to_string(height), "-re", "-sw"};
        if (!output.empty()) arguments.insert(arguments.end(), {"-o", output});
        if (regions != 0) arguments.insert(arguments.end(), {"-num_slice", std::to_string(regions)});
        if (plugin) arguments.insert(arguments.end(), {"-p", kHevcPlugin});
        // The extra options come last, and a test that passes its own -p among them sets `plugin`
        // to false so that only one plug-in is named.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // The record the command line fills from `arguments` (after the program's name).
    PipelineParams& Command(const std::vector<std::string>& arguments) {
        // The parser expects the program's name in front, as in a real argument vector.
        arguments_ = {L"sample_encode"};
        for (const std::string& argument : arguments) arguments_.push_back(Wide(argument));
        argv_.clear();
        // The pointers are taken only once arguments_ is complete: a later push_back could move
        // the strings and leave argv_ pointing at freed characters.
        for (std::wstring& argument : arguments_) argv_.push_back(argument.data());
        // A fresh record for each command, so no setting of an earlier case carries over. The
        // reference returned to the caller is good until the next call of Command.
        params_ = std::make_unique<PipelineParams>();
        // The argument count is passed in eight bits, which limits a command line built here to
        // 255 entries.
        EXPECT_EQ(ParseInputString(argv_.data(), static_cast<mfxU8>(argv_.size()), params_.get()), MFX_ERR_NONE);
        EXPECT_TRUE(params_->regionEncode);
        return *params_;
    }

    // A new region pipeline initialised from the record, the console cleared first.
    mfxStatus StartRegions() {
        // The assignment destroys any earlier pipeline, so the console is cleared after it and
        // then holds only what the new one prints.
        region_ = std::make_unique<RegionPipeline>();
        console_.clear();
        return region_->Init(params_.get());
    }

    // Nothing of the pipeline is held any more.
    void ExpectReleased() {
        // To be called after Close but before region_ is reset, since the last three checks look
        // into the closed pipeline. The counters are read once, so the runtime checks describe the
        // same moment.
        const MsrtCounters held = msrt_counters();
        EXPECT_EQ(held.sessions, 0);
        EXPECT_EQ(held.encoders, 0);
        EXPECT_EQ(held.plugins, 0);
        EXPECT_EQ(held.lockedSurfaces, 0);
        EXPECT_EQ(held.codecs, 0);
        EXPECT_EQ(region_->m_FileWriters.first, nullptr);
        EXPECT_EQ(region_->m_FileWriters.second, nullptr);
        EXPECT_EQ(region_->GetFirstEncoder(), nullptr);
    }

    std::unique_ptr<RegionPipeline> region_;
    std::vector<std::wstring> arguments_;  // the record's output names point into these
    // Pointers into arguments_, rebuilt together with it on each Command.
    std::vector<wchar_t*> argv_;
};

// Finds the region buffer among the extension buffers, or gives null when there is none, as with a
// single region. The cast is valid because the header is the structure's first member; the result
// belongs to `par`.
const mfxExtHEVCRegion* RegionBufferOf(const mfxVideoParam& par) {
    for (mfxU16 i = 0; i < par.NumExtParam; ++i)
        if (par.ExtParam[i]->BufferId == MFX_EXTBUFF_HEVC_REGION)
            return reinterpret_cast<const mfxExtHEVCRegion*>(par.ExtParam[i]);
    return nullptr;
}

// Each picture's slices, region by region, in the order written: "index/region".
std::vector<std::string> SlicesOf(const std::string& path, uint32_t payload) {
    // PatternFrames gives the picture's index but not its region, so the raw bytes are read as
    // well for the region mark.
    const std::vector<uint8_t> bytes = testsupport::FileBytes(path);
    std::vector<std::string> slices;
    for (const MsrtPatternFrame& frame : PatternFrames(path, payload)) {
        // The number of slices already listed gives the offset of the next one: with two listed,
        // the third starts at 2 * payload. The payload size therefore has to match how the file
        // was written, with or without the mark.
        const size_t at = slices.size() * payload;
        slices.push_back(std::to_string(frame.index) + "/" +
                         std::to_string(msrt_pattern_region(&bytes[at], payload)));
    }
    return slices;
}

}  // namespace

// Follows one command through Init, Run and Close for 1, 2 and 4 regions, checking first what the
// encoders were given, then the calls made, then the file. One region is the special case without
// region buffer or mark.
TEST_F(RegionTest, EveryPictureGivesEachRegionsSliceInRegionOrder) {
    constexpr int kFrames = 5;
    const std::string input = Input("in.yuv", 96, 64, kFrames, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 96, 64);
    for (int regions : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << regions << " regions");
        // Clears the runtime's counts, call log and encode records, so that the exact numbers
        // below belong to this round alone.
        msrt_reset();
        const std::string output = Path("regions" + std::to_string(regions) + ".hevc");
        Command(Arguments(input, output, 96, 64, regions, {"-b", "1000"}));
        ASSERT_EQ(StartRegions(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());

        // One software session per region, each encoder on its own slice with its share
        // of the bit rate, one task and no B frames.
        EXPECT_EQ(msrt_counters().sessions, regions);
        std::string sessions;
        // For two regions this gives "MFXInitEx(0x1)=0; MFXInitEx(0x1)=0", where 0x1 is the
        // software implementation and 0 is MFX_ERR_NONE.
        for (int i = 0; i < regions; ++i) sessions += (i > 0 ? "; " : "") + std::string("MFXInitEx(0x1)=0");
        EXPECT_EQ(CallText({MSRT_INIT_EX}), sessions);
        ASSERT_EQ(msrt_encode_record_count(), regions);
        for (int i = 0; i < regions; ++i) {
            SCOPED_TRACE(testing::Message() << "region " << i);
            const MsrtEncodeRecord* record = msrt_encode_record(i);
            // Sessions are numbered from 1 and regions from 0, so region 0 is expected on session
            // 1.
            EXPECT_EQ(record->session, i + 1);
            EXPECT_EQ(record->par.mfx.CodecId, static_cast<mfxU32>(MFX_CODEC_HEVC));
            EXPECT_EQ(record->par.mfx.NumSlice, regions);
            EXPECT_EQ(record->par.mfx.RateControlMethod, MFX_RATECONTROL_CBR);
            // The rate is divided evenly: 1000 for one region, 500 for each of two, 250 for each
            // of four.
            EXPECT_EQ(record->par.mfx.TargetKbps, 1000 / regions);
            EXPECT_EQ(record->par.mfx.GopRefDist, 1);
            EXPECT_EQ(record->par.AsyncDepth, 1);
            const mfxExtHEVCRegion* region = RegionBufferOf(record->par);
            if (regions == 1) {
                // A single region is a plain encode with no extension buffer attached.
                EXPECT_EQ(record->par.NumExtParam, 0);
            } else {
                // A fatal check, because the next lines read through the pointer.
                ASSERT_NE(region, nullptr);
                EXPECT_EQ(region->Header.BufferSz, sizeof(mfxExtHEVCRegion));
                EXPECT_EQ(region->RegionType, MFX_HEVC_REGION_SLICE);
                EXPECT_EQ(region->RegionEncoding, MFX_HEVC_REGION_ENCODING_ON);
                EXPECT_EQ(region->RegionId, static_cast<mfxU32>(i));
            }
        }

        ASSERT_EQ(region_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_EQ(ErrorTextStream::Text(), L"");
        EXPECT_GT(region_->m_nEncodeTicks, 0);
        // With GopRefDist 1 the encoders hold nothing back, so one empty submission per region
        // ends the drain: four regions make (5 + 1) * 4 = 24 calls.
        EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), (kFrames + 1) * regions) << "each picture, then the drain";
        console_.clear();
        region_->Close();
        // Pictures, not slices, and the rate of submissions.
        const std::wstring counted = L"Frame number: " + std::to_wstring(kFrames) + L"   \r\nEncode fps: ";
        // A fatal check, since the next line reads the text from behind this prefix. The rate
        // depends on the machine, so it is only required to be above zero.
        ASSERT_EQ(console_.substr(0, counted.size()), counted);
        EXPECT_GT(std::wcstod(console_.c_str() + counted.size(), nullptr), 0.0) << Narrow(console_);
        EXPECT_EQ(console_.back(), L'\n');
        ExpectReleased();

        // The slices of each picture in region order, each of its region and picture.
        const uint32_t payload = regions > 1 ? kRegionPayload : MSRT_PATTERN_HEADER_SIZE;
        const std::vector<MsrtPatternFrame> frames = PatternFrames(output, payload);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames * regions));
        std::vector<std::string> expected;
        for (int n = 0; n < kFrames * regions; ++n) {
            expected.push_back(std::to_string(n / regions) + "/" + std::to_string(regions > 1 ? n % regions : -1));
            // A region's encoder is given the whole picture and not a strip of it, so the slices
            // of one picture carry the same checksum.
            EXPECT_EQ(frames[n].checksum, sums[n / regions]) << "slice " << n;
        }
        EXPECT_EQ(SlicesOf(output, payload), expected);
        // The pipeline goes before the next round resets the runtime.
        region_.reset();
    }
}

// Checks how rate control settings reach the regions' encoders, and that a pipeline which never
// ran still closes with a valid summary.
TEST_F(RegionTest, TheBitRateIsSharedAndConstantQpKept) {
    const std::string input = Input("in.yuv", 96, 64, 2, "yuv420p");
    const std::string output = Path("out.hevc");
    struct Case {
        const char* what;
        int regions;  // 0: no slice option
        std::vector<std::string> options;
        mfxU16 rateControl;
        mfxU16 qpI, qpP, qpB;  // the three fields that hold the bit rates without constant QP
        const wchar_t* summary;
    };
    // 999 over four regions is 249 each, the remainder of the division being dropped, while the
    // maximum of 2000 reaches each encoder undivided. In the first constant QP case the bit rate
    // of 1000 is ignored: the three fields hold 20, 23 and 25 as given.
    const Case cases[] = {
        {"no slice option: one region, the whole bit rate", 0, {"-b", "1000"}, MFX_RATECONTROL_CBR, 0, 1000, 0,
         L"Bit rate(Kbps)\t1000\n"},
        {"a variable bit rate over 4", 4, {"-vbr", "-b", "999", "-MaxKbps", "2000"}, MFX_RATECONTROL_VBR, 0, 249,
         2000, L"Bit rate(Kbps)\t249\n"},
        {"constant QP over 2", 2, {"-cqp", "-qpi", "20", "-qpp", "23", "-qpb", "25", "-b", "1000"},
         MFX_RATECONTROL_CQP, 20, 23, 25, L"QPI\t20\nQPP\t23\nQPB\t25\n"},
        {"constant QP 23 over 2", 2, {"-cqp", "-qpi", "23", "-qpp", "23", "-qpb", "23"}, MFX_RATECONTROL_CQP, 23, 23,
         23, L"QPI\t23\nQPP\t23\nQPB\t23\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        PipelineParams& p = Command(Arguments(input, output, 96, 64, c.regions, c.options));
        ASSERT_EQ(StartRegions(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        // No slice option counts as one region from here on.
        const int regions = c.regions == 0 ? 1 : c.regions;
        // `p` refers to the record given to Init, so a missing slice option (0) has become 1 by
        // now.
        EXPECT_EQ(p.numSlices, regions) << "the slice count is written back";
        ASSERT_EQ(msrt_encode_record_count(), regions);
        for (int i = 0; i < regions; ++i) {
            const mfxInfoMFX& mfx = msrt_encode_record(i)->par.mfx;
            EXPECT_EQ(mfx.RateControlMethod, c.rateControl);
            // In mfxInfoMFX the QP fields share their storage with the initial delay, target rate
            // and maximum rate. Read for the variable rate case, 0, 249 and 2000 are no initial
            // delay, the region's share and the maximum.
            EXPECT_EQ(mfx.QPI, c.qpI);
            EXPECT_EQ(mfx.QPP, c.qpP);
            EXPECT_EQ(mfx.QPB, c.qpB);
            EXPECT_EQ(RegionBufferOf(msrt_encode_record(i)->par) != nullptr, regions > 1);
        }

        // The summary asks region 0's session.
        region_->PrintInfo();
        // The bit rate shown is one region's share and not the total: 249 for the variable rate
        // case, although 999 was asked for.
        EXPECT_NE(console_.find(c.summary), std::wstring::npos) << Narrow(console_);
        EXPECT_NE(console_.find(L"Media SDK impl\t\tsw\nMedia SDK version\t2.7\n"), std::wstring::npos)
            << Narrow(console_);

        // Nothing encoded: no pictures and no rate.
        console_.clear();
        region_->Close();
        // With no submissions there is no time to divide by, and the rate is printed as 0.00.
        EXPECT_EQ(console_, L"Frame number: 0   \r\nEncode fps: 0.00\n");
        ExpectReleased();
    }
}

// A failure in one region has to stop the whole run, and a picture that is not complete must leave
// none of its slices in the file. The second half checks the recovery from a lost device.
TEST_F(RegionTest, AFailingRegionEndsTheRunWithItsStatus) {
    constexpr int kFrames = 6;
    const std::string input = Input("in.yuv", 96, 64, kFrames, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 96, 64);
    const std::wstring unexpected = Line(MFX_ERR_DEVICE_FAILED, "CRegionEncodingPipeline::Run", "Unexpected error!!");
    struct Case {
        const char* what;
        int regions;
        int failingCall;  // of EncodeFrameAsync, counted over the regions: picture p, region r is p * regions + r + 1
        std::wstring lines;
        int written;  // slices
    };
    // Call 2 * 2 + 2 = 6 is region 1 on picture 2 of two regions; only pictures 0 and 1 are in the
    // file, 4 slices, and region 0's slice of picture 2 is left out. With four regions the failing
    // call is 10, and the success of calls 11 and 12 must not hide its status. In the drain, call
    // 26, the 24 slices of the six pictures are already written.
    const Case cases[] = {
        {"region 1 of 2 on picture 2", 2, 2 * 2 + 2, unexpected, 2 * 2},
        {"region 1 of 4 on picture 2, the later regions succeeding", 4, 2 * 4 + 2, unexpected, 2 * 4},
        {"region 0 of 4 on picture 0", 4, 1, unexpected, 0},
        {"region 1 of 4 in the drain", 4, kFrames * 4 + 2,
         Line(MFX_ERR_DEVICE_FAILED, "CRegionEncodingPipeline::Run",
              "m_resources[regId].pEncoder->EncodeFrameAsync failed"),
         kFrames * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        // The error text gathers over the rounds unless it is emptied, and the comparison below is
        // exact.
        ErrorTextStream::Empty();
        // Exactly one call fails. The script is set after the reset, from which the calls are
        // counted.
        msrt_fail(MSRT_ENCODE_FRAME_ASYNC, c.failingCall, 1, MFX_ERR_DEVICE_FAILED);
        const std::string output = Path("failed.hevc");
        Command(Arguments(input, output, 96, 64, c.regions));
        ASSERT_EQ(StartRegions(), MFX_ERR_NONE);
        EXPECT_EQ(region_->Run(), MFX_ERR_DEVICE_FAILED);
        EXPECT_EQ(ErrorTextStream::Text(), c.lines);
        region_->Close();
        ExpectReleased();
        // Read after Close, when the writer has let go of the file.
        EXPECT_EQ(PatternFrames(output, kRegionPayload).size(), static_cast<size_t>(c.written));
    }
    ErrorTextStream::Empty();

    // After a lost device the driver rebuilds the components and runs on: the picture
    // that was lost is missing, the others follow in region order.
    msrt_reset();
    // Call 10 again: region 1 on picture 2 of four regions.
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 2 * 4 + 2, 1, MFX_ERR_DEVICE_LOST);
    const std::string output = Path("recovered.hevc");
    PipelineParams& p = Command(Arguments(input, output, 96, 64, 4));
    ASSERT_EQ(StartRegions(), MFX_ERR_NONE);
    // Run reports the lost device and leaves the recovery to its caller, which resets the device,
    // then the components from the same record, and calls Run again.
    EXPECT_EQ(region_->Run(), MFX_ERR_DEVICE_LOST);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_DEVICE_LOST, "CRegionEncodingPipeline::Run", "Unexpected error!!"));
    ErrorTextStream::Empty();
    ASSERT_EQ(region_->ResetDevice(), MFX_ERR_NONE);
    ASSERT_EQ(region_->ResetMFXComponents(&p), MFX_ERR_NONE);
    ASSERT_EQ(region_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    // The records add up over the two initialisations: 0 to 3 are from Init, 4 to 7 from the
    // reset, again in region order.
    ASSERT_EQ(msrt_encode_record_count(), 8) << "every region's encoder initialised again";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RegionBufferOf(msrt_encode_record(4 + i)->par)->RegionId, static_cast<mfxU32>(i));
    region_->Close();
    const std::vector<MsrtPatternFrame> frames = PatternFrames(output, kRegionPayload);
    ASSERT_EQ(frames.size(), 5u * 4);
    // Picture 2 had already been read from the input when the device was lost and is not submitted
    // again, so slices 8 to 11 are those of picture 3.
    const int pictures[] = {0, 1, 3, 4, 5};
    for (size_t n = 0; n < frames.size(); ++n) EXPECT_EQ(frames[n].checksum, sums[pictures[n / 4]]) << "slice " << n;
}

// One region answering that it has nothing left must not end the drain while another still holds
// frames.
TEST_F(RegionTest, TheDrainGoesOnUntilEveryRegionHasNothingLeft) {
    constexpr int kFrames = 5;
    const std::string input = Input("in.yuv", 96, 64, kFrames, "yuv420p");
    const std::string output = Path("out.hevc");
    // Set before Init, which allocates the surfaces: frames held for reordering keep theirs
    // locked, so the encoders need several.
    msrt_set_surface_suggestion(8);
    PipelineParams& p = Command(Arguments(input, output, 96, 64, 2));
    ASSERT_EQ(StartRegions(), MFX_ERR_NONE);
    // Encoders that hold frames back for reordering, so that the drain has slices to
    // give; the last region's first empty submission answers that it holds nothing,
    // while region 0 still holds two frames.
    region_->m_EncoderParams.mfx.GopRefDist = 3;
    ASSERT_EQ(region_->ResetMFXComponents(&p), MFX_ERR_NONE);
    // Calls 1 to 10 are the five pictures for two regions, call 11 is region 0's first empty
    // submission and call 12 region 1's. Only that one answer is scripted; asked again, region 1
    // gives up its frames.
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, kFrames * 2 + 2, 1, MFX_ERR_MORE_DATA);
    ASSERT_EQ(region_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    region_->Close();

    // Every picture's two slices reached the file.
    std::vector<std::string> slices = SlicesOf(output, kRegionPayload);
    // The scripted answer puts region 1 one step behind in the drain, so the order in the file is
    // not checked here, only that nothing is missing or doubled. Sorting as text keeps the
    // pictures in order because their indices have a single digit.
    std::sort(slices.begin(), slices.end());
    std::vector<std::string> expected;
    for (int picture = 0; picture < kFrames; ++picture)
        for (int region = 0; region < 2; ++region)
            expected.push_back(std::to_string(picture) + "/" + std::to_string(region));
    EXPECT_EQ(slices, expected);
}

// Three ways to the plug-in: a UID the dispatcher knows, a file, and the default taken when none
// is named.
TEST_F(RegionTest, TheEncoderPluginGoesIntoEveryRegionsSession) {
    // Plug-ins are for runtimes of API 1.x.
    msrt_set_version(1, 35);
    const std::string input = Input("in.yuv", 96, 64, 2, "yuv420p");
    const std::string output = Path("out.hevc");

    // By the UID the dispatcher answers.
    PipelineParams& byUid = Command(Arguments(input, output, 96, 64, 3));
    ASSERT_EQ(StartRegions(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(region_->m_resources[i].pPluginLoader, nullptr);
        EXPECT_TRUE(region_->m_resources[i].pPluginLoader->IsOk());
    }
    // The 32 hexadecimal digits of the option have become the 16 bytes of the known UID.
    EXPECT_EQ(std::memcmp(byUid.plugin.uid.Data, KnownPluginUids::kHevcEncodeHardware.Data, 16), 0);
    region_->Close();
    ExpectReleased();

    // From a file: registered with every region's session.
    msrt_reset();
    // The version is set again because it has to hold after the reset too.
    msrt_set_version(1, 35);
    Command(Arguments(input, output, 96, 64, 3, {"-p", "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf", "-path", MSRT_TEST_PLUGIN_PATH},
                      false));
    ASSERT_EQ(StartRegions(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
    // One registration per region, not one shared by the pipeline. In the call text, 0x2 is the
    // encoder plug-in type.
    EXPECT_EQ(msrt_counters().plugins, 3);
    EXPECT_EQ(CallText({MSRT_USER_REGISTER}),
              "MFXVideoUSER_Register(0x2)=0; MFXVideoUSER_Register(0x2)=0; MFXVideoUSER_Register(0x2)=0");
    ASSERT_EQ(region_->Run(), MFX_ERR_NONE);
    region_->Close();
    ExpectReleased();
    EXPECT_EQ(PatternFrames(output, kRegionPayload).size(), 2u * 3);

    // Without a plug-in given, the default one of the software sessions, which this
    // dispatcher does not find.
    msrt_reset();
    msrt_set_version(1, 35);
    ErrorTextStream::Empty();
    // The reference is kept because Init writes its choice of plug-in into this record.
    PipelineParams& byDefault = Command(Arguments(input, output, 96, 64, 2, {}, false));
    EXPECT_EQ(StartRegions(), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(console_, L"Default plugin cannot be loaded (possibly you have to define plugin explicitly)\n");
    EXPECT_EQ(std::memcmp(byDefault.plugin.uid.Data, KnownPluginUids::kHevcEncodeSoftware.Data, 16), 0)
        << "the default plug-in is written into the record";
    // The loader's own line carries -9, MFX_ERR_NOT_FOUND, while the pool and Init return
    // MFX_ERR_UNSUPPORTED. The inner line comes first, then the pipeline's.
    EXPECT_EQ(ErrorTextStream::Text(),
              L" [ERROR] Failed to load plugin from GUID, sts=-9: { " +
                  PluginLoader::UidText(KnownPluginUids::kHevcEncodeSoftware) +
                  L" } (Intel (R) Media SDK plugin for HEVC ENCODE)\n" +
                  Line(MFX_ERR_UNSUPPORTED, "CRegionEncodingPipeline::Init", "m_resources.CreatePlugins failed"));
    EXPECT_EQ(region_->m_resources[0].pPluginLoader, nullptr);
    // The sessions were opened before the plug-in failed, so Close has to release them after an
    // Init that did not succeed.
    region_->Close();
    ExpectReleased();
}

// Init can fail at several depths; after each failure here Close still has to leave nothing
// behind.
TEST_F(RegionTest, RefusalsOfInit) {
    const std::string input = Input("in.yuv", 96, 64, 2, "yuv420p");
    const std::string output = Path("out.hevc");

    // The hardware library: refused before any session exists.
    std::vector<std::string> arguments = Arguments(input, output, 96, 64, 2);
    // The erase needs a valid position, which holds because Arguments puts -sw into each command
    // line.
    arguments.erase(std::find(arguments.begin(), arguments.end(), "-sw"));
    Command(arguments);
    EXPECT_EQ(StartRegions(), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(console_, L"Hardware library is unsupported in Region Encoding mode\n");
    // This refusal is told on the console only and leaves no error line.
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0);
    // The writer made before the refusal goes with Close.
    ASSERT_NE(region_->m_FileWriters.first, nullptr);
    console_.clear();
    region_->Close();
    // The summary is printed because a writer exists, even though no session was ever opened.
    EXPECT_EQ(console_, L"Frame number: 0   \r\nEncode fps: 0.00\n");
    ExpectReleased();

    // No record.
    region_ = std::make_unique<RegionPipeline>();
    EXPECT_EQ(region_->Init(nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CRegionEncodingPipeline::Init", "pParams pointer is NULL"));
    ErrorTextStream::Empty();

    // A second Init fails at the resource pool, the first sessions staying.
    Command(Arguments(input, output, 96, 64, 2));
    ASSERT_EQ(StartRegions(), MFX_ERR_NONE);
    // The pool refuses because it already has its records. The errors are reported from the inside
    // out, the pool's line before the pipeline's.
    EXPECT_EQ(region_->Init(params_.get()), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_INVALID_HANDLE, "CResourcesPool::Init", "NULL!=m_resources error") +
                  Line(MFX_ERR_INVALID_HANDLE, "CRegionEncodingPipeline::Init", "m_resources.Init failed"));
    EXPECT_EQ(msrt_counters().sessions, 2);
    region_->Close();
    ExpectReleased();
    ErrorTextStream::Empty();

    // Surfaces counted without a 16-bit wrap: with a VPP stage the encoder's surfaces
    // are the VPP's output too, more than a request can name.
    msrt_reset();
    PipelineParams& p = Command(Arguments(input, output, 96, 64, 2));
    // An output size other than the input's 96x64 brings in the VPP stage.
    p.dstWidth = 64;
    p.dstHeight = 48;
    // Each number fits a 16-bit count, but 65000 and 1000 together are 66000, above 65535. Cut to
    // 16 bits that would be 464, a request that looks valid and is far too small.
    msrt_set_surface_suggestion(65000);
    msrt_set_vpp_surface_suggestion(1000, 1);
    EXPECT_EQ(StartRegions(), MFX_ERR_MEMORY_ALLOC);
    // The VPP had been made before the allocation failed, so Close has it to release as well.
    EXPECT_NE(region_->m_pmfxVPP, nullptr);
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_MEMORY_ALLOC, "CEncodingPipeline::AllocFrames", "true==nEncSurfNum > 0xFFFF error") +
                  Line(MFX_ERR_MEMORY_ALLOC, "CRegionEncodingPipeline::ResetMFXComponents", "AllocFrames failed") +
                  Line(MFX_ERR_MEMORY_ALLOC, "CRegionEncodingPipeline::Init", "ResetMFXComponents failed"));
    region_->Close();
    ExpectReleased();
}

// Surfaces in video memory are reached through the frame allocator alone, and the pictures must
// arrive in the encoders unchanged for both kinds of Direct3D memory.
TEST_F(RegionTest, VideoMemoryReachesTheSessionsThroughTheAllocatorOnly) {
    constexpr int kFrames = 4;
    const std::string input = Input("in.yuv", 96, 64, kFrames, "yuv420p");
    const std::vector<uint32_t> sums = Yuv420pChecksums(input, 96, 64);
    for (const char* memory : {"-d3d11", "-d3d"}) {
        SCOPED_TRACE(memory);
        msrt_reset();
        const std::string output = Path(std::string("video") + memory + ".hevc");
        Command(Arguments(input, output, 96, 64, 2, {memory}));
        ASSERT_EQ(StartRegions(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_TRUE(region_->m_bVideoMemSurfaces);
        // Software sessions: no device handle, the allocator for both.
        EXPECT_EQ(msrt_call_count(MSRT_CORE_SET_HANDLE), 0);
        EXPECT_EQ(CallText({MSRT_CORE_SET_FRAME_ALLOCATOR}),
                  "MFXVideoCORE_SetFrameAllocator(0x1)=0; MFXVideoCORE_SetFrameAllocator(0x1)=0");
        ASSERT_EQ(region_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        region_->Close();
        ExpectReleased();
        const std::vector<MsrtPatternFrame> frames = PatternFrames(output, kRegionPayload);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames * 2));
        // Two slices per picture, so slice 5 is compared with picture 2.
        for (size_t n = 0; n < frames.size(); ++n) EXPECT_EQ(frames[n].checksum, sums[n / 2]) << "slice " << n;
    }
}

TEST_F(RegionTest, WithoutOutputNamesTheSlicesAreDropped) {
    const std::string input = Input("in.yuv", 96, 64, 3, "yuv420p");
    Command(Arguments(input, "", 96, 64, 2));
    ASSERT_EQ(StartRegions(), MFX_ERR_NONE);
    ASSERT_EQ(region_->Run(), MFX_ERR_NONE);
    // Three pictures and one drain round for two regions make 8 submissions. Only the 6 with a
    // picture give something to synchronise, and they are synchronised although no file takes the
    // slices.
    EXPECT_EQ(msrt_call_count(MSRT_ENCODE_FRAME_ASYNC), 4 * 2);
    EXPECT_EQ(msrt_call_count(MSRT_CORE_SYNC_OPERATION), 3 * 2);
    console_.clear();
    region_->Close();
    EXPECT_EQ(console_, L"") << "no summary without a file";
    ExpectReleased();
}

// The pattern mode shows only the order of the slices. Here they are really coded, so a wrong
// order or a missing slice shows up in the decoded pictures or in the slice counts.
TEST_F(RegionTest, RealSlicesWrittenInRegionOrderMakeDecodablePictures) {
    constexpr int kWidth = 352, kHeight = 288, kFrames = 30;
    const std::string input = Input("in.yuv", kWidth, kHeight, kFrames, "yuv420p");
    const std::vector<uint8_t> raw = testsupport::FileBytes(input);
    av_log_set_level(AV_LOG_ERROR);  // the codec's settings lines
    for (int regions : {2, 4}) {
        SCOPED_TRACE(testing::Message() << regions << " regions");
        msrt_reset();
        // Set after the reset and before Init, since the codec is opened with the encoders.
        msrt_set_encode_mode(MSRT_MODE_REAL);
        const std::string output = Path("real" + std::to_string(regions) + ".hevc");
        // Constant QP keeps the quality independent of how a bit rate would be split over the
        // regions.
        Command(Arguments(input, output, kWidth, kHeight, regions, {"-cqp", "-qpi", "24", "-qpp", "26", "-qpb", "28"}));
        ASSERT_EQ(StartRegions(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_EQ(msrt_counters().codecs, 1) << "the regions share one codec";
        ASSERT_EQ(region_->Run(), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        console_.clear();
        region_->Close();
        // The 25 characters compared end inside "Encode", ahead of the rate, which differs from
        // run to run.
        EXPECT_EQ(console_.substr(0, 25), L"Frame number: 30   \r\nEnco");
        ExpectReleased();

        // One picture per input frame, close to it.
        testsupport::MediaFile file;
        ASSERT_TRUE(file.Open(output)) << file.Error();
        ASSERT_EQ(file.Streams().size(), 1u);
        EXPECT_EQ(file.Streams()[0].codecId, AV_CODEC_ID_HEVC);
        const std::vector<testsupport::Picture> pictures = file.DecodeVideo(0);
        // 30 pictures and not 60 or 120: the decoder has joined the slices of each picture.
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
        // For 352x288 the luma plane has 101376 bytes and a chroma plane 25344, so one input frame
        // takes 152064 bytes and picture 2 starts at 304128.
        const size_t luma = size_t{kWidth} * kHeight, chroma = luma / 4;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const testsupport::Picture& picture = pictures[i];
            ASSERT_EQ(picture.width, kWidth);
            ASSERT_EQ(picture.height, kHeight);
            const uint8_t* frame = raw.data() + i * (luma + 2 * chroma);
            EXPECT_GE(testsupport::Psnr(picture.planes[0].data(), frame, luma), 36.0) << "luma of picture " << i;
            EXPECT_GE(testsupport::Psnr(picture.planes[1].data(), frame + luma, chroma), 36.0) << "U of " << i;
            EXPECT_GE(testsupport::Psnr(picture.planes[2].data(), frame + luma + chroma, chroma), 36.0) << "V of " << i;
        }

        // Each picture in as many slices as regions, as the media library's own parser
        // reads the stream.
        const std::string trace = Path("real" + std::to_string(regions) + ".trace");
        // Needs ffmpeg on the search path. The stream is copied, not coded again, so the headers
        // traced are those in the file; the trace goes to standard error and from there into the
        // trace file.
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v info -i '" + output + "' -c copy -bsf:v trace_headers -f null - 2>'" +
                               trace + "'")
                                  .c_str()),
                  0);
        std::ifstream lines(trace);
        int slices = 0, firstSlices = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Slice Segment Header") != std::string::npos) ++slices;
            // A trace line ends with the bits read and their value, so "1 = 1" is the flag set. It
            // is set on the first slice of a picture only; later slices show "0 = 0".
            if (line.find("first_slice_segment_in_pic_flag") != std::string::npos &&
                line.find("1 = 1") != std::string::npos)
                ++firstSlices;
        }
        // Four regions give 120 slices, but still 30 that begin a picture.
        EXPECT_EQ(slices, kFrames * regions);
        EXPECT_EQ(firstSlices, kFrames);
        region_.reset();
    }
    // The log level holds for the whole process, so it goes back to the library's default for the
    // tests that follow.
    av_log_set_level(AV_LOG_INFO);
}
