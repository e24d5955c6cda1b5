// The H.264 header records, their id-indexed lists and the bit reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "msdk/tools/h264/AVCBaseBitstream.h"
#include "msdk/tools/h264/AVCHeaderList.h"
#include "msdk/tools/h264/AVCHeadersBitstream.h"
#include "msdk/tools/h264/AVCPicParamSet.h"
#include "msdk/tools/h264/AVCSEIPayLoad.h"
#include "msdk/tools/h264/AVCScalingLists.h"
#include "msdk/tools/h264/AVCSeqParamSet.h"
#include "msdk/tools/h264/AVCSeqParamSetExtension.h"
#include "msdk/tools/h264/AVC_exception.h"
#include "support/H264BitWriter.h"

using namespace ProtectedLibrary;
using testsupport::H264BitWriter;
using testsupport::ToWords;

namespace {

// A reader over written bits; the words stay alive with the fixture.
class ReaderFixture {
public:
    explicit ReaderFixture(const H264BitWriter& writer) : bytes_(writer.Data()), words_(ToWords(bytes_)) {
        reader_.Reset(words_.data(), static_cast<uint32_t>(bytes_.size()));
    }
    AVCHeadersBitstream& operator*() { return reader_; }
    AVCHeadersBitstream* operator->() { return &reader_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> words_;
    AVCHeadersBitstream reader_;
};

mfxStatus ThrownStatus(const std::function<void()>& call) {
    try {
        call();
    } catch (const AVC_exception& e) {
        return e.GetStatus();
    }
    return MFX_ERR_NONE;
}

}  // namespace

TEST(H264Records, ResetValues) {
    AVCSeqParamSet sps;
    EXPECT_EQ(sps.GetID(), 32);
    EXPECT_EQ(sps.video_format, 5);
    EXPECT_EQ(sps.colour_primaries, 2);
    EXPECT_EQ(sps.transfer_characteristics, 2);
    EXPECT_EQ(sps.matrix_coefficients, 2);
    EXPECT_EQ(sps.m_refCounter, 0u);

    sps.seq_parameter_set_id = 3;
    sps.offset_for_ref_frame[255] = -7;
    sps.Reset();
    EXPECT_EQ(sps.GetID(), 32);
    EXPECT_EQ(sps.offset_for_ref_frame[255], 0);

    AVCPicParamSet pps;
    EXPECT_EQ(pps.GetID(), 256);
    EXPECT_EQ(pps.seq_parameter_set_id, 32);
    EXPECT_EQ(pps.num_slice_groups, 0u);
    pps.slice_group_id.assign(1000, 3);
    const size_t capacity = pps.slice_group_id.capacity();
    pps.Reset();
    EXPECT_TRUE(pps.slice_group_id.empty());
    EXPECT_EQ(pps.slice_group_id.capacity(), capacity);  // the storage is kept

    AVCSEIPayLoad sei;
    EXPECT_EQ(sei.payLoadType, 19u);
    AVCSeqParamSetExtension extension;
    EXPECT_EQ(extension.GetID(), 32);
}

TEST(H264Records, CopiesAreDeep) {
    AVCPicParamSet pps;
    pps.pic_parameter_set_id = 4;
    pps.slice_group_id = {1, 0, 1};
    pps.m_refCounter = 9;
    AVCPicParamSet copy(pps);
    pps.slice_group_id[0] = 7;
    EXPECT_EQ(copy.slice_group_id, (std::vector<uint8_t>{1, 0, 1}));
    EXPECT_EQ(copy.m_refCounter, 9u);
    EXPECT_EQ(copy.GetID(), 4);
}

TEST(H264Records, RawFrameSize) {
    AVCSeqParamSet sps;
    sps.frame_width_in_mbs = 120;
    sps.frame_height_in_mbs = 68;
    const struct { uint8_t chroma; uint64_t bytes; } cases[] = {
        {0, 2088960}, {1, 3133440}, {2, 4177920}, {3, 6266880}, {4, 0}};
    for (const auto& c : cases) {
        sps.chroma_format_idc = c.chroma;
        EXPECT_EQ(sps.GetRawFrameSize(), c.bytes) << int(c.chroma);
    }
    // Coded sizes are untrusted: the product does not wrap in 32 or 64 bits.
    sps.chroma_format_idc = 1;
    sps.frame_width_in_mbs = 70000;
    sps.frame_height_in_mbs = 70000;
    EXPECT_EQ(sps.GetRawFrameSize(), uint64_t{70000} * 70000 * 384);
    sps.frame_width_in_mbs = 0xFFFFFFFFu;
    sps.frame_height_in_mbs = 0xFFFFFFFEu;
    EXPECT_EQ(sps.GetRawFrameSize(), UINT64_MAX);
}

TEST(H264HeaderList, AddGetReplaceRemove) {
    AVCHeaderList<AVCSeqParamSet> list;
    EXPECT_EQ(list.GetCurrentID(), -1);
    EXPECT_EQ(list.GetCurrentHeader(), nullptr);

    AVCSeqParamSet sps;
    sps.seq_parameter_set_id = 5;
    sps.level_idc = 30;
    list.AddHeader(sps);
    EXPECT_EQ(list.Size(), 6u);
    for (int id = 0; id < 5; ++id) EXPECT_EQ(list.GetHeader(id), nullptr) << id;
    ASSERT_NE(list.GetHeader(5), nullptr);
    EXPECT_EQ(list.GetHeader(5)->level_idc, 30);
    EXPECT_EQ(list.GetHeader(6), nullptr);
    EXPECT_EQ(list.GetHeader(-1), nullptr);
    sps.level_idc = 40;  // the list holds a copy
    EXPECT_EQ(list.GetHeader(5)->level_idc, 30);

    // Replacing: whoever still shares the old record keeps it intact.
    std::shared_ptr<AVCSeqParamSet> held = list.GetSharedHeader(5);
    list.AddHeader(sps);
    EXPECT_EQ(list.GetHeader(5)->level_idc, 40);
    EXPECT_EQ(held->level_idc, 30);
    EXPECT_EQ(held.use_count(), 1);  // the list let go of it

    list.SetCurrentID(5);
    EXPECT_EQ(list.GetCurrentHeader(), list.GetHeader(5));
    list.SetCurrentID(77);
    EXPECT_EQ(list.GetCurrentHeader(), nullptr);

    list.RemoveHeader(5);
    list.RemoveHeader(200);  // beyond the array: nothing
    EXPECT_EQ(list.GetHeader(5), nullptr);
    list.AddHeader(sps);
    list.Clear();
    EXPECT_EQ(list.GetHeader(5), nullptr);
    EXPECT_EQ(list.Size(), 6u);  // the array keeps its length
}

TEST(H264BitReader, ReadBitsAcrossWords) {
    const std::vector<uint32_t> words = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F};
    AVCBaseBitstream reader(words.data(), 12);
    EXPECT_EQ(reader.ReadBits(0), 0u);  // moves nothing
    EXPECT_EQ(reader.ReadBits(32), 0x12345678u);
    EXPECT_EQ(reader.BytesConsumed(), 4u);
    EXPECT_EQ(reader.ReadBits(4), 0x9u);
    EXPECT_EQ(reader.ReadBits(28), 0xABCDEF0u);  // ends on a word boundary without reading on
    EXPECT_EQ(reader.ReadBits(1), 0u);
    EXPECT_EQ(reader.BytesRemaining(), 4u);  // the partly read byte does not count as read

    AVCBaseBitstream straddle(words.data(), 12);
    straddle.ReadBits(31);
    // From bit 0 of one word: its last bit and the top 31 bits of the next.
    EXPECT_EQ(straddle.ReadBits(32), (0x12345678u & 1) << 31 | (0x9ABCDEF0u >> 1));
}

TEST(H264BitReader, ReadsNeverPassTheUnitsEnd) {
    const std::vector<uint32_t> words = {0xFFFFFFFF, 0xFFFFFFFF};
    AVCBaseBitstream reader(words.data(), 5);  // the unit ends inside the second word
    reader.ReadBits(32);
    EXPECT_EQ(reader.ReadBits(8), 0xFFu);
    EXPECT_EQ(reader.BytesRemaining(), 0u);
    EXPECT_EQ(ThrownStatus([&] { reader.ReadBit(); }), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(reader.BytesRemaining(), 0u);  // never below zero
    EXPECT_EQ(ThrownStatus([&] { reader.ReadExpGolomb(false); }), MFX_ERR_UNDEFINED_BEHAVIOR);

    AVCBaseBitstream wide(words.data(), 8);
    EXPECT_EQ(ThrownStatus([&] { wide.ReadBits(33); }), MFX_ERR_UNDEFINED_BEHAVIOR);

    // A reader started past a unit too short for it.
    AVCBaseBitstream empty;
    empty.Reset(words.data(), 23, 0);
    EXPECT_EQ(empty.BytesRemaining(), 0u);
    EXPECT_FALSE(empty.HasMoreRbspData());
    EXPECT_EQ(ThrownStatus([&] { empty.ReadBits(1); }), MFX_ERR_UNDEFINED_BEHAVIOR);
}

TEST(H264BitReader, ExpGolombCodes) {
    const struct {
        const char* bits;
        int32_t ue, se;
    } cases[] = {
        {"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00101", 4, -2},
        {"0001000", 7, 4}, {"00000000100000000", 255, 128},
    };
    for (const auto& c : cases) {
        H264BitWriter w;
        for (const char* p = c.bits; *p; ++p) w.Bit(*p == '1');
        w.Bit(1);
        ReaderFixture unsignedReader(w), signedReader(w);
        EXPECT_EQ(unsignedReader->ReadExpGolomb(false), c.ue) << c.bits;
        EXPECT_EQ(signedReader->ReadExpGolomb(true), c.se) << c.bits;
        EXPECT_EQ(unsignedReader->ReadBit(), 1u) << c.bits;  // exactly the code was consumed
    }

    // The largest code: 31 zeros.
    H264BitWriter largest;
    largest.UE(0xFFFFFFFEull).SE(-(int64_t{1} << 31) + 1).SE((int64_t{1} << 31) - 1);
    ReaderFixture reader(largest);
    EXPECT_EQ(reader->ReadUE(), 0xFFFFFFFEu);
    EXPECT_EQ(reader->ReadSE(), -0x7FFFFFFF);
    EXPECT_EQ(reader->ReadSE(), 0x7FFFFFFF);
}

TEST(H264BitReader, ExpGolombAcrossAWordBoundary) {
    // 20 leading zeros starting at bit 5 of the first word, and the same code inside a word.
    for (int skip : {27, 0}) {
        H264BitWriter w;
        w.Bits(0, skip).UE(1234567).Bit(1);
        ReaderFixture reader(w);
        reader->ReadBits(static_cast<uint32_t>(skip));
        EXPECT_EQ(reader->ReadUE(), 1234567u) << skip;
        EXPECT_EQ(reader->ReadBit(), 1u);
    }
}

TEST(H264BitReader, ExpGolombRefusesLongZeroRuns) {
    // 32 zeros: refused as soon as the count passes 31, whatever follows.
    H264BitWriter w;
    w.ZerosThenOne(32).Bits(0xFFFFFFFF, 32);
    const std::vector<uint8_t> bytes = w.Data();
    const std::vector<uint32_t> words = ToWords(bytes);
    const uint32_t* pbs = words.data();
    int32_t offset = 31;
    int32_t value = 0;
    EXPECT_LT(DecodeExpGolomb(pbs, offset, value, false, static_cast<uint32_t>(bytes.size() * 8)), 0);
    ReaderFixture reader(w);
    EXPECT_EQ(ThrownStatus([&] { reader->ReadExpGolomb(true); }), MFX_ERR_UNDEFINED_BEHAVIOR);

    // A run of zeros to the end of the unit, and a code whose information bits are cut off.
    for (const auto& bytes2 : {std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint8_t>{0x00, 0x01, 0xFF}}) {
        const std::vector<uint32_t> words2 = ToWords(bytes2);
        AVCBaseBitstream cut(words2.data(), static_cast<uint32_t>(bytes2.size()));
        EXPECT_EQ(ThrownStatus([&] { cut.ReadExpGolomb(false); }), MFX_ERR_UNDEFINED_BEHAVIOR);
    }

    // A code that ends in the unit's last bits decodes (the byte-wise zero count does not overrun).
    const std::vector<uint8_t> lastByte = {0xFF, 0x05};  // 11111111 00000101
    const std::vector<uint32_t> lastWords = ToWords(lastByte);
    AVCBaseBitstream tail(lastWords.data(), 2);
    tail.ReadBits(13);  // "101" remains: ue(0) = "1", then "01" is cut
    EXPECT_EQ(tail.ReadUE(), 0u);
    AVCBaseBitstream tail2(lastWords.data(), 2);
    tail2.ReadBits(12);  // "0101": ue 1 then "1"
    EXPECT_EQ(tail2.ReadUE(), 1u);
    EXPECT_EQ(tail2.ReadUE(), 0u);
    EXPECT_EQ(tail2.BitsRemaining(), 0u);
}

TEST(H264BitReader, NalHeaderAlignmentAndMoreData) {
    H264BitWriter w;
    w.Bits(0xE5, 8).Bits(0b101, 3).Trailing();
    ReaderFixture reader(w);
    uint32_t type = 0;
    uint8_t refIdc = 0;
    EXPECT_EQ(reader->ReadNalUnitHeader(&type, &refIdc), MFX_ERR_NONE);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(refIdc, 3);  // the top bit is not examined
    reader->ReadBits(3);
    EXPECT_FALSE(reader->HasMoreRbspData());  // only the stop bit is left
    EXPECT_EQ(reader->BytesConsumed(), 1u);
    reader->AlignToByte();
    EXPECT_EQ(reader->BytesConsumed(), 2u);
    reader->AlignToByte();  // already aligned
    EXPECT_EQ(reader->BytesConsumed(), 2u);

    // The final byte 0x80 holds only the stop bit; a 1 two positions on means more data.
    H264BitWriter more;
    more.Bits(0b1001, 4).Trailing();
    ReaderFixture moreReader(more);
    EXPECT_TRUE(moreReader->HasMoreRbspData());
    EXPECT_EQ(moreReader->ReadBits(1), 1u);  // the position was restored
    moreReader->ReadBits(3);
    EXPECT_FALSE(moreReader->HasMoreRbspData());

    // Alignment across a word.
    const std::vector<uint32_t> words = {0, 0x80000000};
    AVCBaseBitstream aligned(words.data(), 8);
    aligned.ReadBits(27);
    aligned.AlignToByte();
    EXPECT_EQ(aligned.BytesConsumed(), 4u);
    EXPECT_EQ(aligned.ReadBit(), 1u);
}

TEST(H264BitReader, ScalingLists) {
    uint8_t list[64];
    uint8_t origin = 0;
    // First delta giving next scale 0: the default list, origin 1.
    {
        H264BitWriter w;
        w.SE(-8);
        ReaderFixture reader(w);
        reader->ReadScalingList4x4(list, default_inter_scaling_list4x4, &origin);
        EXPECT_EQ(origin, SCALING_LIST_DEFAULT);
        EXPECT_EQ(std::vector<uint8_t>(list, list + 16),
                  std::vector<uint8_t>(default_inter_scaling_list4x4, default_inter_scaling_list4x4 + 16));
    }
    // Deltas ending in 0 after the start: the last value repeats; entries land in raster order.
    {
        H264BitWriter w;
        w.SE(2).SE(3).SE(-1).SE(-12);  // 10, 13, 12, 0 -> stop
        ReaderFixture reader(w);
        reader->ReadScalingList4x4(list, default_intra_scaling_list4x4, &origin);
        EXPECT_EQ(origin, SCALING_LIST_CODED);
        // Zig-zag positions 0, 1, 4 hold 10, 13, 12; everything after repeats 12.
        const std::vector<uint8_t> expected = {10, 13, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
        EXPECT_EQ(std::vector<uint8_t>(list, list + 16), expected);
    }
    // An 8x8 list coded in full.
    {
        H264BitWriter w;
        for (int j = 0; j < 64; ++j) w.SE(j == 0 ? 1 : 1);  // 9, 10, 11, ... in scan order
        ReaderFixture reader(w);
        reader->ReadScalingList8x8(list, default_intra_scaling_list8x8, &origin);
        EXPECT_EQ(origin, SCALING_LIST_CODED);
        for (int j = 0; j < 64; ++j) EXPECT_EQ(list[mp_scan8x8[j]], 9 + j) << j;
    }
    // Deltas outside -128..127.
    for (int64_t delta : {128, -129}) {
        H264BitWriter w;
        w.SE(delta);
        ReaderFixture reader(w);
        EXPECT_EQ(ThrownStatus([&] { reader->ReadScalingList4x4(list, default_intra_scaling_list4x4, &origin); }),
                  MFX_ERR_UNDEFINED_BEHAVIOR);
    }
}

TEST(H264BitReader, ScalingTables) {
    // The default lists in raster order, as the standard prints them in its matrices.
    const std::vector<uint8_t> intra4x4 = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
    const std::vector<uint8_t> inter4x4 = {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34};
    EXPECT_EQ(std::vector<uint8_t>(default_intra_scaling_list4x4, default_intra_scaling_list4x4 + 16), intra4x4);
    EXPECT_EQ(std::vector<uint8_t>(default_inter_scaling_list4x4, default_inter_scaling_list4x4 + 16), inter4x4);
    const std::vector<uint8_t> intraRow0 = {6, 10, 13, 16, 18, 23, 25, 27};
    const std::vector<uint8_t> intraRow7 = {27, 29, 31, 33, 36, 38, 40, 42};
    const std::vector<uint8_t> interRow0 = {9, 13, 15, 17, 19, 21, 22, 24};
    EXPECT_EQ(std::vector<uint8_t>(default_intra_scaling_list8x8, default_intra_scaling_list8x8 + 8), intraRow0);
    EXPECT_EQ(std::vector<uint8_t>(default_intra_scaling_list8x8 + 56, default_intra_scaling_list8x8 + 64), intraRow7);
    EXPECT_EQ(std::vector<uint8_t>(default_inter_scaling_list8x8, default_inter_scaling_list8x8 + 8), interRow0);
    // Both scans visit every position once.
    std::vector<int> seen4(16), seen8(64);
    for (int i = 0; i < 16; ++i) ++seen4[mp_scan4x4[i]];
    for (int i = 0; i < 64; ++i) ++seen8[mp_scan8x8[i]];
    EXPECT_EQ(seen4, std::vector<int>(16, 1));
    EXPECT_EQ(seen8, std::vector<int>(64, 1));

    uint8_t flat[64];
    SetFlatScalingList8x8(flat);
    EXPECT_EQ(std::vector<uint8_t>(flat, flat + 64), std::vector<uint8_t>(64, 16));
    uint8_t copy[16];
    CopyScalingList4x4(copy, default_intra_scaling_list4x4);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 16), intra4x4);
}
