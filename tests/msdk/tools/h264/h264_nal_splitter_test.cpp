// Cutting an Annex B byte stream delivered in chunks into NAL units, and the word
// buffers the bit reader takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "msdk/tools/h264/NALUnitSplitter.h"
#include "msdk/tools/h264/StartCodeSearcher.h"

using namespace ProtectedLibrary;

namespace {

// A caller's source buffer: chunks are appended behind the data not yet consumed.
class Source {
public:
    void Append(const std::vector<uint8_t>& bytes, uint64_t timeStamp = 0) {
        data_.erase(data_.begin(), data_.begin() + bs_.DataOffset);
        data_.resize(bs_.DataLength);
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        bs_.Data = data_.data();
        bs_.DataOffset = 0;
        bs_.DataLength = static_cast<mfxU32>(data_.size());
        bs_.MaxLength = bs_.DataLength;
        bs_.TimeStamp = timeStamp;
    }
    mfxBitstream* operator&() { return &bs_; }
    mfxBitstream& bs() { return bs_; }
    const uint8_t* Remaining() const { return bs_.Data + bs_.DataOffset; }

private:
    std::vector<uint8_t> data_;
    mfxBitstream bs_{};
};

std::vector<uint8_t> Bytes(const mfxBitstream* unit) {
    return std::vector<uint8_t>(unit->Data + unit->DataOffset, unit->Data + unit->DataOffset + unit->DataLength);
}

std::vector<uint8_t> Filled(uint8_t first, size_t size) {
    std::vector<uint8_t> bytes(size, 0x55);
    bytes[0] = first;
    return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

TEST(H264NalUnitSplitter, WholeUnitInPlaceWithoutItsStartCode) {
    NALUnitSplitter splitter;
    Source source;
    source.Append({0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x11, 0x00, 0x00, 0x01, 0x68, 0xCE}, 77);
    mfxBitstream* unit = nullptr;
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 7u);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(Bytes(unit), (std::vector<uint8_t>{0x67, 0x42, 0x11}));
    EXPECT_EQ(unit->Data, source.bs().Data + 4);  // no copy
    EXPECT_EQ(unit->TimeStamp, 77u);
    // The next call starts at the 00 00 01 68 start code.
    EXPECT_EQ(source.bs().DataOffset, 7u);
    EXPECT_EQ(source.Remaining()[3], 0x68);
    // 68 CE has no start code after it: it waits for more data.
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 0u);
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(splitter.NextNalUnit(nullptr, &unit), 8u);  // the end of the stream
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(Bytes(unit), (std::vector<uint8_t>{0x68, 0xCE}));
    EXPECT_EQ(splitter.NextNalUnit(nullptr, &unit), 0u);  // once
    EXPECT_EQ(unit, nullptr);
}

TEST(H264NalUnitSplitter, HeldBackBytesAndLeadingGarbage) {
    const struct {
        std::vector<uint8_t> chunk;
        uint32_t remaining;
    } cases[] = {
        {{0x12, 0x34, 0x00, 0x00}, 2},              // two zeros may begin a start code
        {{0x12, 0x00, 0x00, 0x00, 0x00}, 3},        // at most three
        {{0x12, 0x34, 0x00, 0x00, 0x01}, 3},        // a start code without its type byte
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 4},  // the longest start code
        {{0x12, 0x34, 0x56}, 0},                    // bytes before a start code are dropped
    };
    for (const auto& c : cases) {
        NALUnitSplitter splitter;
        Source source;
        source.Append(c.chunk);
        mfxBitstream* unit = nullptr;
        EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 0u);
        EXPECT_EQ(unit, nullptr);
        EXPECT_EQ(source.bs().DataLength, c.remaining) << c.chunk.size();
    }

    NALUnitSplitter splitter;
    Source source;
    source.Append({0xAB, 0xCD, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x09});
    mfxBitstream* unit = nullptr;
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 9u);
    EXPECT_EQ(Bytes(unit), (std::vector<uint8_t>{0x09, 0xF0}));
}

TEST(H264NalUnitSplitter, UnitAcrossChunksIsGathered) {
    NALUnitSplitter splitter;
    Source source;
    mfxBitstream* unit = nullptr;
    // The unit ends in bytes that could begin a start code; they come back with it.
    source.Append({0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x00}, 1000);
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 0u);
    EXPECT_EQ(source.bs().DataLength, 2u);
    source.Append({0x07, 0x11, 0x22}, 2000);
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 0u);
    source.Append({0x33, 0x00, 0x00, 0x01, 0x41, 0x9A}, 3000);
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 5u);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(Bytes(unit), (std::vector<uint8_t>{0x65, 0x88, 0x84, 0x00, 0x00, 0x07, 0x11, 0x22, 0x33}));
    EXPECT_EQ(unit->TimeStamp, 1000u);  // of the chunk the unit began in
    // The start code that ended it stays and opens the next unit.
    EXPECT_EQ(source.bs().DataLength, 5u);
    EXPECT_EQ(splitter.PeekNalUnitType(&source), 1u);
    EXPECT_EQ(source.bs().DataLength, 5u);  // peeking moves nothing
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 0u);
    EXPECT_EQ(splitter.NextNalUnit(nullptr, &unit), 1u);
    EXPECT_EQ(unit->TimeStamp, 3000u);
}

TEST(H264NalUnitSplitter, CompleteFrameFlagEndsTheLastUnit) {
    NALUnitSplitter splitter;
    Source source;
    source.Append({0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x65, 0x11, 0x22});
    source.bs().DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
    mfxBitstream* unit = nullptr;
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 9u);
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 5u);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(Bytes(unit), (std::vector<uint8_t>{0x65, 0x11, 0x22}));
    EXPECT_EQ(source.bs().DataLength, 0u);
}

TEST(H264NalUnitSplitter, PeekAndReset) {
    NALUnitSplitter splitter;
    EXPECT_EQ(splitter.PeekNalUnitType(nullptr), 0u);
    Source source;
    source.Append({0x00, 0x00, 0x01});
    EXPECT_EQ(splitter.PeekNalUnitType(&source), 0u);  // the 01 is the last byte
    source.Append({0x67});
    EXPECT_EQ(splitter.PeekNalUnitType(&source), 7u);

    mfxBitstream* unit = nullptr;
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 0u);  // gathering a type 7 unit
    splitter.Reset();
    source.Append({0x42, 0x00, 0x00, 0x01, 0x68, 0x01});
    // After the reset the half-gathered unit is gone: 42 belongs to no unit.
    EXPECT_EQ(splitter.NextNalUnit(&source, &unit), 0u);
    EXPECT_EQ(splitter.NextNalUnit(nullptr, &unit), 8u);
    EXPECT_EQ(Bytes(unit), (std::vector<uint8_t>{0x68, 0x01}));
}

TEST(H264NalUnitSplitter, UnitPastTheSizeLimitIsDroppedWhole) {
    NALUnitSplitter splitter;
    EXPECT_EQ(splitter.SizeLimit(), 10240u);
    splitter.RaiseSizeLimit(100);  // never shrinks
    EXPECT_EQ(splitter.SizeLimit(), 10240u);

    // A 30000-byte unit in 4096-byte chunks, between two small units.
    const std::vector<uint8_t> stream = Join({{0, 0, 1}, Filled(0x06, 20), {0, 0, 1}, Filled(0x65, 30000),
                                              {0, 0, 1}, Filled(0x41, 50), {0, 0, 1, 0x09, 0x10}});
    Source source;
    std::vector<std::vector<uint8_t>> units;
    for (size_t at = 0; at < stream.size(); at += 4096) {
        source.Append(std::vector<uint8_t>(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4096)));
        for (;;) {
            mfxBitstream* unit = nullptr;
            splitter.NextNalUnit(&source, &unit);
            if (unit != nullptr) units.push_back(Bytes(unit));
            else if (source.bs().DataLength <= 4) break;
        }
    }
    mfxBitstream* unit = nullptr;
    splitter.NextNalUnit(nullptr, &unit);
    if (unit != nullptr) units.push_back(Bytes(unit));
    // Nothing of the large unit comes out, not even its tail; its neighbours are whole.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], Filled(0x06, 20));
    EXPECT_EQ(units[1], Filled(0x41, 50));
    EXPECT_EQ(units[2], (std::vector<uint8_t>{0x09, 0x10}));

    // With a raised limit it is gathered whole.
    NALUnitSplitter raised;
    raised.RaiseSizeLimit(40000);
    Source again;
    std::vector<size_t> sizes;
    for (size_t at = 0; at < stream.size(); at += 4096) {
        again.Append(std::vector<uint8_t>(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4096)));
        for (;;) {
            mfxBitstream* out = nullptr;
            raised.NextNalUnit(&again, &out);
            if (out != nullptr) sizes.push_back(out->DataLength);
            else if (again.bs().DataLength <= 4) break;
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{20, 30000, 50}));
}

TEST(H264NalUnitSplitter, MovingTheSourceWindow) {
    EXPECT_EQ(MoveBitstreamData(nullptr, 1), MFX_ERR_NULL_PTR);
    uint8_t data[8] = {};
    mfxBitstream bs{};
    bs.Data = data;
    bs.DataOffset = 2;
    bs.DataLength = 4;
    EXPECT_EQ(MoveBitstreamData(&bs, 5), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(MoveBitstreamData(&bs, -3), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(bs.DataOffset, 2u);
    EXPECT_EQ(bs.DataLength, 4u);
    EXPECT_EQ(MoveBitstreamData(&bs, 4), MFX_ERR_NONE);
    EXPECT_EQ(bs.DataOffset, 6u);
    EXPECT_EQ(bs.DataLength, 0u);
}

TEST(H264NalUnitSplitter, ExtractRbspWords) {
    const struct {
        std::vector<uint8_t> in;
        std::vector<uint32_t> words;
        uint32_t length;
    } cases[] = {
        {{0x00, 0x00, 0x03, 0x01}, {0x00000100}, 4},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00000000}, 4},
        {{0x67, 0x42, 0xC0, 0x1E, 0x95}, {0x6742C01E, 0x95000000}, 8},
        // A 03 that does not follow two zeros stays; the count restarts after a dropped one.
        {{0x00, 0x03, 0x00, 0x00, 0x03, 0x03, 0x00}, {0x00030000, 0x03000000}, 8},
        {{}, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> words((c.in.size() + 3) / 4, 0xDEADBEEF);
        uint32_t length = 99;
        ExtractRbspWords(words.data(), &length, c.in.data(), static_cast<uint32_t>(c.in.size()));
        EXPECT_EQ(length, c.length) << c.in.size();
        words.resize(c.words.size());
        EXPECT_EQ(words, c.words) << c.in.size();
    }
}
