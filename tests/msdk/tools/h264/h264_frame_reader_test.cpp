// Reading H.264 elementary-stream files frame by frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/BitstreamUtils.h"
#include "msdk/tools/h264/AVC_Spl.h"
#include "msdk/tools/h264/CH264FrameReader.h"
#include "support/H264BitWriter.h"
#include "support/H264Streams.h"

namespace fs = std::filesystem;
using testsupport::AnnexB;
using testsupport::NalUnit;

namespace {

using Bytes = std::vector<uint8_t>;

class H264FrameReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(TOVIMAR_TEST_OUTPUT_DIR) / "h264_frame_reader" /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ErrorTextStream::Empty();
        ASSERT_EQ(InitMfxBitstream(&bs_, 4u << 20), MFX_ERR_NONE);
    }
    void TearDown() override {
        WipeMfxBitstream(&bs_);
        ErrorTextStream::Empty();
    }

    std::wstring Write(const std::string& leaf, const Bytes& bytes) const {
        const fs::path path = dir_ / leaf;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.wstring();
    }

    // Every frame of the file, each as one ReadNextFrame call returned it.
    std::vector<Bytes> ReadAll(CH264FrameReader& reader) {
        std::vector<Bytes> frames;
        for (int guard = 0; guard < 100000; ++guard) {
            bs_.DataOffset = 0;
            bs_.DataLength = 0;
            bs_.DataFlag = 0;
            const mfxStatus sts = reader.ReadNextFrame(&bs_);
            if (sts == MFX_ERR_MORE_DATA) break;
            EXPECT_EQ(sts, MFX_ERR_NONE);
            if (sts != MFX_ERR_NONE) break;
            EXPECT_EQ(bs_.DataFlag, MFX_BITSTREAM_COMPLETE_FRAME);
            frames.emplace_back(bs_.Data + bs_.DataOffset, bs_.Data + bs_.DataOffset + bs_.DataLength);
        }
        return frames;
    }

    // The frames the splitter cuts out of `stream` handed to it whole.
    static std::vector<Bytes> SplitterFrames(Bytes stream) {
        ProtectedLibrary::AVC_Spl splitter;
        mfxBitstream source{};
        source.Data = stream.data();
        source.DataLength = static_cast<mfxU32>(stream.size());
        source.MaxLength = source.DataLength;
        std::vector<Bytes> frames;
        for (mfxBitstream* feed : {&source, static_cast<mfxBitstream*>(nullptr)}) {
            SplitterFrameInfo* frame = nullptr;
            while (splitter.NextFrame(feed, frame) == MFX_ERR_NONE) {
                frames.emplace_back(frame->Data, frame->Data + frame->DataLength);
                splitter.ReleaseFrame();
            }
        }
        return frames;
    }

    fs::path dir_;
    mfxBitstream bs_{};
};

// Large crafted frames: an HD sequence, then IDR pictures of two slices each.
Bytes LargeFrames(int pictures, size_t sliceBytes) {
    testsupport::SpsFields sps;
    sps.pic_width_in_mbs_minus1 = 119;
    sps.pic_height_in_map_units_minus1 = 67;
    std::vector<Bytes> units = {NalUnit(3, 7, testsupport::SpsRbsp(sps)),
                                NalUnit(3, 8, testsupport::PpsRbsp(testsupport::PpsFields{}))};
    for (int picture = 0; picture < pictures; ++picture) {
        for (uint64_t firstMb : {0, 4000}) {
            testsupport::SliceFields slice;
            slice.first_mb_in_slice = firstMb;
            slice.idr_pic_id = static_cast<uint64_t>(picture);
            Bytes rbsp = testsupport::SliceRbsp(slice);
            rbsp.insert(rbsp.end() - 1, sliceBytes, static_cast<uint8_t>(0x11 * (picture + 1)));
            units.push_back(NalUnit(3, 5, rbsp));
        }
    }
    return AnnexB(units);
}

}  // namespace

TEST_F(H264FrameReaderTest, ReadsTheFramesOfAStream) {
    for (const char* name : {"cabac_bframes", "hrd_filler", "aud"}) {
        const testsupport::H264StreamRecipe& recipe = testsupport::H264StreamByName(name);
        const std::string path = testsupport::MakeH264Stream(recipe);
        const Bytes file = testsupport::ReadFileBytes(path);
        CH264FrameReader reader;
        ASSERT_EQ(reader.Init(fs::path(path).wstring().c_str()), MFX_ERR_NONE);
        const std::vector<Bytes> frames = ReadAll(reader);
        EXPECT_EQ(static_cast<int64_t>(frames.size()), testsupport::ProbeVideo(path).frames) << name;
        EXPECT_EQ(frames, SplitterFrames(file)) << name;
        EXPECT_EQ(reader.ReadNextFrame(&bs_), MFX_ERR_MORE_DATA);  // and it stays exhausted
        reader.Close();
    }
}

TEST_F(H264FrameReaderTest, FramesStraddlingTheSourceBuffer) {
    // About 3.6 MB: most frames cross a 1 MiB refill of the source buffer.
    const Bytes stream = LargeFrames(6, 300000);
    CH264FrameReader reader;
    ASSERT_EQ(reader.Init(Write("large.h264", stream).c_str()), MFX_ERR_NONE);
    const std::vector<Bytes> frames = ReadAll(reader);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames, SplitterFrames(stream));
    for (const Bytes& frame : frames) EXPECT_GT(frame.size(), 600000u);
}

TEST_F(H264FrameReaderTest, EmptyFileAndCutOffLastFrame) {
    CH264FrameReader reader;
    ASSERT_EQ(reader.Init(Write("empty.h264", {}).c_str()), MFX_ERR_NONE);
    EXPECT_EQ(reader.ReadNextFrame(&bs_), MFX_ERR_MORE_DATA);

    // The file ends inside the last frame's slice: what is there comes out, then the end.
    const std::string path = testsupport::MakeH264Stream(testsupport::H264StreamByName("baseline_slices"));
    Bytes file = testsupport::ReadFileBytes(path);
    const std::vector<Bytes> whole = SplitterFrames(file);
    file.resize(file.size() - 40);
    CH264FrameReader cut;
    ASSERT_EQ(cut.Init(Write("cut.h264", file).c_str()), MFX_ERR_NONE);
    const std::vector<Bytes> frames = ReadAll(cut);
    ASSERT_EQ(frames.size(), whole.size());
    EXPECT_EQ(frames.back().size(), whole.back().size() - 40);
    EXPECT_EQ(cut.ReadNextFrame(&bs_), MFX_ERR_MORE_DATA);
}

TEST_F(H264FrameReaderTest, FrameLargerThanTheCallersBufferIsNotSkipped) {
    const Bytes stream = LargeFrames(3, 100000);
    const std::vector<Bytes> expected = SplitterFrames(stream);
    CH264FrameReader reader;
    ASSERT_EQ(reader.Init(Write("frames.h264", stream).c_str()), MFX_ERR_NONE);

    mfxBitstream small{};
    ASSERT_EQ(InitMfxBitstream(&small, 1000), MFX_ERR_NONE);
    EXPECT_EQ(reader.ReadNextFrame(&small), MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(reader.ReadNextFrame(&small), MFX_ERR_NOT_ENOUGH_BUFFER);  // the same frame again
    ASSERT_EQ(ExtendMfxBitstream(&small, 1u << 20), MFX_ERR_NONE);
    std::vector<Bytes> frames;
    for (;;) {
        small.DataOffset = 0;
        small.DataLength = 0;
        const mfxStatus sts = reader.ReadNextFrame(&small);
        if (sts != MFX_ERR_NONE) {
            EXPECT_EQ(sts, MFX_ERR_MORE_DATA);
            break;
        }
        frames.emplace_back(small.Data, small.Data + small.DataLength);
    }
    WipeMfxBitstream(&small);
    EXPECT_EQ(frames, expected);  // the first frame included
}

TEST_F(H264FrameReaderTest, SourceIsCheckedBeforeUse) {
    CH264FrameReader reader;
    EXPECT_EQ(reader.ReadNextFrame(&bs_), MFX_ERR_NOT_INITIALIZED);  // never opened
    EXPECT_EQ(reader.ReadNextFrame(nullptr), MFX_ERR_NULL_PTR);
    mfxBitstream* prepared = nullptr;
    EXPECT_EQ(reader.PrepareNextFrame(nullptr, &prepared), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(reader.PrepareNextFrame(nullptr, nullptr), MFX_ERR_NULL_PTR);

    // A missing file: the base reader's failure and its line.
    EXPECT_EQ(reader.Init((dir_ / "missing.h264").wstring().c_str()), MFX_ERR_NULL_PTR);
    EXPECT_NE(ErrorTextStream::Text().find(L"CSmplBitstreamReader::Init"), std::wstring::npos);
    EXPECT_EQ(reader.ReadNextFrame(&bs_), MFX_ERR_NOT_INITIALIZED);

    // After Close nothing is read from the freed buffers.
    const std::wstring path = Write("frames.h264", LargeFrames(2, 1000));
    ASSERT_EQ(reader.Init(path.c_str()), MFX_ERR_NONE);
    ASSERT_EQ(reader.ReadNextFrame(&bs_), MFX_ERR_NONE);
    reader.Close();
    EXPECT_EQ(reader.ReadNextFrame(&bs_), MFX_ERR_NOT_INITIALIZED);

    // Init again, with and without Close between: each starts the file over.
    ASSERT_EQ(reader.Init(path.c_str()), MFX_ERR_NONE);
    ASSERT_EQ(reader.Init(path.c_str()), MFX_ERR_NONE);
    EXPECT_EQ(ReadAll(reader).size(), 2u);
}
