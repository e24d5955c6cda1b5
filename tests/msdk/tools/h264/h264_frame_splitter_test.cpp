// Cutting H.264 streams into whole frames: crafted streams for the frame-boundary
// rules, the key-slice gate and the limits, and the table's libx264 streams checked
// against ffprobe and trace_headers, whatever the chunking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "msdk/tools/h264/AVC_Spl.h"
#include "support/H264BitWriter.h"
#include "support/H264Streams.h"

using namespace ProtectedLibrary;
using testsupport::AnnexB;
using testsupport::H264BitWriter;
using testsupport::NalUnit;
using testsupport::PpsRbsp;
using testsupport::PpsFields;
using testsupport::SliceRbsp;
using testsupport::SliceFields;
using testsupport::SpsRbsp;
using testsupport::SpsFields;

namespace {

using Bytes = std::vector<uint8_t>;

// Owns copies of everything, because Split releases the splitter's frame right after taking it and
// the test reads the results long after that.
struct Frame {
    Bytes data;
    uint32_t sliceNum = 0, firstFieldSliceNum = 0;
    uint64_t timeStamp = 0;
    std::vector<SplitterSliceInfo> slices;
};

// Collects the outcome of one whole run. heldSlices gets one entry per NextFrame call, the
// flushing calls included, so its length counts calls and not frames.
struct SplitResult {
    std::vector<Frame> frames;
    int notEnoughBuffer = 0;  // frames dropped whole
    std::vector<size_t> heldSlices;  // after every call
};

// Must run before ReleaseFrame, since it reads through the Data and Slice pointers of info. The
// copied slices vector has exactly SliceNum entries, which lets later loops index it by sliceNum.
Frame Copy(const SplitterFrameInfo& info) {
    Frame frame;
    frame.data.assign(info.Data, info.Data + info.DataLength);
    frame.sliceNum = info.SliceNum;
    frame.firstFieldSliceNum = info.FirstFieldSliceNum;
    frame.timeStamp = info.TimeStamp;
    frame.slices.assign(info.Slice, info.Slice + info.SliceNum);
    return frame;
}

// Feeds `stream` in chunks of `chunk` bytes the way a reader does: before every call
// the unconsumed bytes move to the front of the buffer and the next chunk (stamped
// with its index) is appended, so nothing the splitter has passed stays in place.
SplitResult Split(AVC_Spl& splitter, const Bytes& stream, size_t chunk) {
    SplitResult result;
    Bytes buffer;
    mfxBitstream source{};
    size_t at = 0;
    uint64_t chunkIndex = 0;
    // Files the result of one call and passes the status on unchanged, so that the two loops below
    // can decide on it when to stop.
    const auto handle = [&](mfxStatus sts, SplitterFrameInfo* frame) {
        // Sampled before ReleaseFrame, so it shows what the call itself left behind, a frame just
        // handed out included.
        result.heldSlices.push_back(splitter.HeldSliceCount());
        if (sts == MFX_ERR_NONE) {
            EXPECT_NE(frame, nullptr);
            // EXPECT_NE records a failure but does not leave the lambda, so the null check is
            // still needed before the dereference.
            if (frame != nullptr) result.frames.push_back(Copy(*frame));
            splitter.ReleaseFrame();
        } else if (sts == MFX_ERR_NOT_ENOUGH_BUFFER) {
            // No frame is copied or released for this status, and neither loop ends on it: the
            // next call has to carry on with the stream.
            ++result.notEnoughBuffer;
        } else {
            EXPECT_EQ(sts, MFX_ERR_MORE_DATA);
            EXPECT_EQ(frame, nullptr);
        }
        return sts;
    };
    // A chunk is added before every call, even when the last call returned a frame, so the buffer
    // may hold several chunks. For 10 bytes in chunks of 4 the first three calls bring 4, 4 and 2
    // bytes, and at least one more call follows without new bytes.
    for (;;) {
        const bool more = at < stream.size();
        if (more) {
            // Relies on the splitter moving DataOffset and DataLength forward as it consumes. On
            // the first pass both are zero and the buffer is empty, so the range is empty too.
            Bytes next(buffer.begin() + source.DataOffset, buffer.begin() + source.DataOffset + source.DataLength);
            // Has to come after the tail was copied out above. A pointer kept into consumed bytes
            // would now read 0xEE and spoil the frame, where stale but correct bytes would hide
            // the mistake.
            std::fill(buffer.begin(), buffer.end(), 0xEE);  // whatever the splitter passed is gone
            const size_t n = std::min(chunk, stream.size() - at);
            next.insert(next.end(), stream.begin() + at, stream.begin() + at + n);
            at += n;
            buffer.swap(next);
            // The swap changed the storage, so Data must be set again, and the offset returns to 0
            // because the unconsumed tail now starts the buffer.
            source.Data = buffer.data();
            source.DataOffset = 0;
            source.DataLength = static_cast<mfxU32>(buffer.size());
            source.MaxLength = source.DataLength;
            // The stamp is that of the newest chunk, even when bytes left over from older chunks
            // stand before it in the buffer.
            source.TimeStamp = chunkIndex++;
        }
        SplitterFrameInfo* frame = nullptr;
        const mfxStatus returned = splitter.NextFrame(&source, frame);
        const mfxStatus sts = handle(returned, frame);
        // MORE_DATA ends the loop only once the stream is used up. Until then it just asks for the
        // next chunk, and a returned frame means that another one may still lie in the buffer.
        if (!more && sts == MFX_ERR_MORE_DATA) break;
    }
    // A null source tells the splitter that the stream has ended, and frames are drained until it
    // reports MORE_DATA. The guard bounds the drain at 1000 calls, so a splitter that kept
    // returning something could not hang the test.
    for (int guard = 0; guard < 1000; ++guard) {
        SplitterFrameInfo* frame = nullptr;
        const mfxStatus returned = splitter.NextFrame(nullptr, frame);
        if (handle(returned, frame) == MFX_ERR_MORE_DATA) break;
    }
    return result;
}

// Uses a fresh splitter that is gone on return. Tests that look at parameter sets, messages or
// limits afterwards pass their own to the other overload.
SplitResult Split(const Bytes& stream, size_t chunk) {
    AVC_Spl splitter;
    return Split(splitter, stream, chunk);
}

Bytes Concat(const std::vector<Frame>& frames) {
    Bytes all;
    for (const auto& frame : frames) all.insert(all.end(), frame.data.begin(), frame.data.end());
    return all;
}

// The units of a frame, without their start codes.
std::vector<Bytes> UnitsOf(const Bytes& data) {
    // Looks for three-byte start codes only, and bytes before the first one are ignored. The extra
    // zero of a four-byte start code therefore stays at the end of the unit before it: 00 00 01 67
    // AA 00 00 00 01 68 gives 67 AA 00 and 68.
    std::vector<Bytes> units;
    size_t start = std::string::npos;
    // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes.
    for (size_t i = 0; i + 2 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != std::string::npos) units.emplace_back(data.begin() + start, data.begin() + i);
            start = i + 3;
            // Together with the loop's own increment this continues at the first byte after the
            // start code.
            i += 2;
        }
    }
    if (start != std::string::npos) units.emplace_back(data.begin() + start, data.end());
    return units;
}

// The unit type is the low five bits of the first byte, so 0x67 gives 7. An empty unit gives -1,
// which no coded type from 0 to 31 can equal.
int TypeOf(const Bytes& unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }
std::vector<int> TypesOf(const Frame& frame) {
    std::vector<int> types;
    for (const auto& unit : UnitsOf(frame.data)) types.push_back(TypeOf(unit));
    return types;
}

// Crafted units on the default sequence (11 x 9 macroblocks).
Bytes Sps(SpsFields recipe = {}) { return NalUnit(3, 7, SpsRbsp(recipe)); }
Bytes Pps(PpsFields recipe = {}) { return NalUnit(3, 8, PpsRbsp(recipe)); }
// Two calls with the same idrPicId and different firstMb values make two slices of one picture,
// while another idrPicId starts the next picture.
Bytes Idr(uint64_t firstMb, uint64_t idrPicId, uint64_t pps = 0) {
    SliceFields s;
    s.first_mb_in_slice = firstMb;
    s.idr_pic_id = idrPicId;
    s.pic_parameter_set_id = pps;
    return NalUnit(3, 5, SliceRbsp(s));
}
// Unit type and reference idc are given twice, in the fields and to NalUnit, and must agree
// because the header syntax depends on them. On the default sequence frame_num has 4 bits and the
// order count 6, so frameNum must stay below 16 and poc below 64.
Bytes PSlice(uint32_t frameNum, uint64_t firstMb = 0, uint32_t poc = 0) {
    SliceFields s;
    s.nal_unit_type = 1;
    s.nal_ref_idc = 2;
    s.slice_type = 5;
    s.frame_num = frameNum;
    s.first_mb_in_slice = firstMb;
    s.pic_order_cnt_lsb = poc;
    return NalUnit(2, 1, SliceRbsp(s));
}
Bytes RecoveryPoint() {
    H264BitWriter w;
    // Payload type 6 with size 1. The fields take 1 + 1 + 1 + 2 = 5 bits, and Align fills the byte
    // up, so the next message starts exactly where the size says.
    w.Bytes({6, 1}).UE(0).Bit(1).Bit(0).Bits(0, 2).Align();
    w.Bytes({5, 2, 0x11, 0x22});  // a user-data message after it
    w.Trailing();
    return NalUnit(0, 6, w.Data());
}
Bytes Aud() { return NalUnit(0, 9, {0x10}); }

}  // namespace

TEST(H264FrameSplitter, FramesOfSlicesAndParameterSets) {
    const Bytes sei = NalUnit(0, 6, {5, 1, 0x42, 0x80});
    // Idr(50, 0) continues the picture that Idr(0, 0) began, and Idr(0, 1) opens a new one. The
    // second pair of parameter sets lies between them, before anything shows that the first
    // picture is over.
    const Bytes stream = AnnexB({Sps(), Pps(), sei, Idr(0, 0), Idr(50, 0), Sps(), Pps(), Idr(0, 1)});
    // One-byte chunks cut every start code and every header apart, while the last size hands over
    // the whole stream at once.
    for (size_t chunk : {size_t{1}, size_t{5}, stream.size()}) {
        const SplitResult result = Split(stream, chunk);
        ASSERT_EQ(result.frames.size(), 2u) << chunk;
        const Frame& first = result.frames[0];
        // The later 7 and 8 belong to the first frame, because only the slice of another picture
        // closes a frame and whatever comes before that slice goes with the old one.
        EXPECT_EQ(TypesOf(first), (std::vector<int>{7, 8, 6, 5, 5, 7, 8})) << chunk;
        EXPECT_EQ(first.sliceNum, 2u);
        EXPECT_EQ(first.firstFieldSliceNum, 2u);
        EXPECT_EQ(result.frames[1].sliceNum, 1u);
        EXPECT_EQ(TypesOf(result.frames[1]), (std::vector<int>{5}));

        // The slice entries point at their units behind 00 00 01.
        const std::vector<Bytes> units = UnitsOf(first.data);
        for (uint32_t i = 0; i < first.sliceNum; ++i) {
            const SplitterSliceInfo& slice = first.slices[i];
            // Widened to 64 bits so that the sum cannot wrap to a small number, and asserted so
            // that the reads below stay inside the frame.
            ASSERT_LE(uint64_t{slice.DataOffset} + slice.DataLength, first.data.size());
            EXPECT_EQ(first.data[slice.DataOffset + 2], 1);
            // DataLength counts the three start code bytes, so the unit itself runs from
            // DataOffset + 3 to DataOffset + DataLength. Three units, the two sets and the SEI,
            // precede the slices, hence 3 + i.
            EXPECT_EQ(Bytes(first.data.begin() + slice.DataOffset + 3, first.data.begin() + slice.DataOffset + slice.DataLength),
                      units[3 + i]);
            EXPECT_EQ(slice.SliceType, 0u);  // I
            // Start code and unit header byte make four bytes, so the bound asks for at least one
            // byte of the slice header beyond them.
            EXPECT_GT(slice.HeaderLength, 4u);
            EXPECT_LT(slice.HeaderLength, slice.DataLength);
        }
    }
}

TEST(H264FrameSplitter, FrameBoundaries) {
    // A slice whose first_mb_in_slice equals the picture's first opens a new frame.
    SplitResult result = Split(AnnexB({Sps(), Pps(), Idr(0, 0), Idr(0, 0), Idr(10, 0)}), 7);
    ASSERT_EQ(result.frames.size(), 2u);
    EXPECT_EQ(result.frames[0].sliceNum, 1u);
    EXPECT_EQ(result.frames[1].sliceNum, 2u);

    // frame_num, POC, IDR status and idr_pic_id each tell pictures apart.
    result = Split(AnnexB({Sps(), Pps(), Idr(0, 0), PSlice(1, 0, 2), PSlice(1, 20, 2), PSlice(1, 40, 4),
                           PSlice(2, 0, 6), Idr(0, 1)}),
                   3);
    // The stream falls into the IDR picture, the P picture of macroblocks 0 and 20, the P slice at
    // macroblock 40, the P slice with frame_num 2 and the last IDR. The slice at 40 shares
    // frame_num 1 with its predecessors and starts elsewhere, so only its order count of 4 instead
    // of 2 sets it apart.
    ASSERT_EQ(result.frames.size(), 5u);
    const std::vector<uint32_t> slices = {1, 2, 1, 1, 1};
    for (size_t i = 0; i < slices.size(); ++i) EXPECT_EQ(result.frames[i].sliceNum, slices[i]) << i;
    EXPECT_EQ(result.frames[1].slices[1].SliceType, 1u);  // P
}

TEST(H264FrameSplitter, FieldPairIsOneFrame) {
    SpsFields fieldSps;
    fieldSps.frame_mbs_only_flag = 0;
    // Five map units are ten macroblock rows in a frame and five in a field. A field thus has 55
    // macroblocks, and the slice at 30 lies inside it.
    fieldSps.pic_height_in_map_units_minus1 = 4;
    const auto field = [](uint64_t firstMb, uint32_t bottom, uint32_t poc) {
        SliceFields s;
        // A slice header carries field_pic_flag only when the sequence has frame_mbs_only_flag 0,
        // so this goes together with fieldSps.
        s.field_syntax = true;
        s.field_pic_flag = 1;
        s.bottom_field_flag = bottom;
        s.first_mb_in_slice = firstMb;
        s.pic_order_cnt_lsb = poc;
        return NalUnit(3, 5, SliceRbsp(s));
    };
    // Two top field slices, one bottom field slice, then a top field again. The first three make
    // one frame, with firstFieldSliceNum marking the split at 2.
    const Bytes stream = AnnexB({Sps(fieldSps), Pps(), field(0, 0, 0), field(30, 0, 0), field(0, 1, 1),
                                 field(0, 0, 0)});
    const SplitResult result = Split(stream, 4096);
    ASSERT_EQ(result.frames.size(), 2u);
    EXPECT_EQ(result.frames[0].sliceNum, 3u);
    EXPECT_EQ(result.frames[0].firstFieldSliceNum, 2u);
    EXPECT_EQ(result.frames[1].sliceNum, 1u);  // a third field opens the next frame
}

TEST(H264FrameSplitter, KeptAndDroppedUnitTypes) {
    const Bytes filler = NalUnit(0, 12, {0xFF, 0xFF, 0x80});
    const Bytes partition = NalUnit(2, 2, {0x88, 0x80});
    const Bytes reserved = NalUnit(0, 17, {0x80});
    // A unit of nothing but its header byte, the shortest that has to be kept.
    const Bytes endOfSequence = NalUnit(0, 10, {});
    const Bytes stream = AnnexB({Aud(), Sps(), Pps(), Idr(0, 0), filler, partition, reserved, endOfSequence, Aud(),
                                 Idr(0, 1)});
    const SplitResult result = Split(stream, 2);
    ASSERT_EQ(result.frames.size(), 2u);
    // Filler (12), the data partition (2) and the reserved type (17) are left out. The second
    // delimiter still lands in the first frame, as the slice that ends that frame comes after it.
    EXPECT_EQ(TypesOf(result.frames[0]), (std::vector<int>{9, 7, 8, 5, 10, 9}));
    EXPECT_EQ(TypesOf(result.frames[1]), (std::vector<int>{5}));
}

TEST(H264FrameSplitter, EndOfStreamHandsOutTheLastFrameOnce) {
    AVC_Spl splitter;
    Bytes stream = AnnexB({Sps(), Pps(), Idr(0, 0)});
    mfxBitstream source{};
    source.Data = stream.data();
    source.DataLength = static_cast<mfxU32>(stream.size());
    source.MaxLength = source.DataLength;
    SplitterFrameInfo* frame = nullptr;
    // While a source is given, more slices of this picture could follow, so the frame is held back
    // until the null call announces the end.
    EXPECT_EQ(splitter.NextFrame(&source, frame), MFX_ERR_MORE_DATA);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(splitter.NextFrame(nullptr, frame), MFX_ERR_NONE);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->SliceNum, 1u);
    splitter.ReleaseFrame();
    EXPECT_EQ(splitter.NextFrame(nullptr, frame), MFX_ERR_MORE_DATA);
    EXPECT_EQ(frame, nullptr);
    // Asking again after the drain must change nothing, because a caller's loop may do so.
    EXPECT_EQ(splitter.NextFrame(nullptr, frame), MFX_ERR_MORE_DATA);
}

TEST(H264FrameSplitter, KeySliceGateAndRecoveryPoint) {
    // P slices before the first I slice produce nothing, and are not kept meanwhile.
    std::vector<Bytes> units = {Sps(), Pps()};
    // The numbers wrap at 16 and 64 to fit their fields, and neighbouring pictures still differ in
    // both.
    for (uint32_t i = 0; i < 2000; ++i) units.push_back(PSlice(i % 16, 0, (i * 2) % 64));
    units.push_back(Idr(0, 0));
    units.push_back(PSlice(1, 0, 2));
    SplitResult result = Split(AnnexB(units), 4096);
    ASSERT_EQ(result.frames.size(), 2u);
    EXPECT_EQ(TypesOf(result.frames[0]), (std::vector<int>{7, 8, 5}));  // the P slices' units are not copied
    // With one slice per picture, two covers the slice of the current picture and that of the next
    // one, which ends it. A splitter that stored the refused P slices would reach far higher
    // counts within a 4096-byte chunk.
    EXPECT_LE(*std::max_element(result.heldSlices.begin(), result.heldSlices.end()), 2u);

    // After a recovery point the first P slice is taken, and the message is used up.
    AVC_Spl splitter;
    // One-byte chunks spread the SEI unit over many calls, so the message must take effect from
    // the gathered unit. The second P slice passes as well, since the gate stays open once it has
    // been opened.
    result = Split(splitter, AnnexB({Sps(), Pps(), RecoveryPoint(), PSlice(3, 0, 6), PSlice(4, 0, 8)}), 1);
    ASSERT_EQ(result.frames.size(), 2u);
    EXPECT_EQ(TypesOf(result.frames[0]), (std::vector<int>{7, 8, 6, 1}));
    EXPECT_EQ(splitter.SeiMessages().GetHeader(6), nullptr);
    EXPECT_NE(splitter.SeiMessages().GetHeader(5), nullptr);  // the other message stays

    // Without parameter sets before it, the recovery point is not even read.
    AVC_Spl early;
    result = Split(early, AnnexB({RecoveryPoint(), Sps(), Pps(), PSlice(3, 0, 6)}), 4096);
    EXPECT_TRUE(result.frames.empty());
    EXPECT_EQ(early.SeiMessages().GetHeader(6), nullptr);
}

TEST(H264FrameSplitter, PictureSetWithoutItsSequenceSet) {
    PpsFields orphan;
    orphan.pic_parameter_set_id = 1;
    orphan.seq_parameter_set_id = 5;
    AVC_Spl splitter;
    // Picture set 1 names sequence set 5, which is never sent, so the set is not stored and the
    // slice that uses it has nothing to be parsed with. Picture set 0 arrives later and the last
    // slice works again.
    const SplitResult result = Split(splitter, AnnexB({Sps(), Pps(orphan), Idr(0, 0, 1), Pps(), Idr(0, 0, 0)}), 4096);
    EXPECT_EQ(splitter.PictureParamSets().GetHeader(1), nullptr);
    ASSERT_EQ(result.frames.size(), 1u);
    // The slice on the orphan set is dropped with its unit; the parameter set units stay.
    EXPECT_EQ(TypesOf(result.frames[0]), (std::vector<int>{7, 8, 8, 5}));
}

TEST(H264FrameSplitter, ParameterSetsReplacedMidFrame) {
    // The picture's second slice arrives after new sets with the same ids; the first
    // slice still refers to the sets it was parsed with.
    PpsFields other;
    other.num_ref_idx_l0_default_active_minus1 = 3;
    SpsFields bigger;
    bigger.pic_width_in_mbs_minus1 = 20;
    AVC_Spl splitter;
    const SplitResult result =
        Split(splitter, AnnexB({Sps(), Pps(), Idr(0, 0), Sps(bigger), Pps(other), Idr(50, 0), Sps(), Pps(), Idr(0, 1)}), 3);
    ASSERT_EQ(result.frames.size(), 2u);
    // Idr(50, 0) still counts as the second slice of the first picture, although the sets were
    // replaced between the two slices.
    EXPECT_EQ(result.frames[0].sliceNum, 2u);
    // The last sequence set has restored the width: 10 + 1 = 11 macroblocks, not the 20 + 1 = 21
    // of the set in the middle.
    EXPECT_EQ(splitter.SequenceParamSets().GetHeader(0)->frame_width_in_mbs, 11u);
}

TEST(H264FrameSplitter, PendingSliceSurvivesTheCallersBuffer) {
    // A frame ends when the next picture's slice arrives; that slice's unit lay in the
    // caller's buffer, which the caller may reuse before the next call.
    AVC_Spl splitter;
    const Bytes second = Idr(0, 1);
    Bytes stream = AnnexB({Sps(), Pps(), Idr(0, 0), second, Aud()});
    mfxBitstream source{};
    source.Data = stream.data();
    source.DataLength = static_cast<mfxU32>(stream.size());
    source.MaxLength = source.DataLength;
    SplitterFrameInfo* frame = nullptr;
    ASSERT_EQ(splitter.NextFrame(&source, frame), MFX_ERR_NONE);
    splitter.ReleaseFrame();
    // Only the bytes before DataOffset may be destroyed. What follows has not been consumed, and
    // the next call still reads it.
    std::memset(stream.data(), 0xEE, source.DataOffset);  // everything consumed is overwritten
    ASSERT_EQ(splitter.NextFrame(&source, frame), MFX_ERR_MORE_DATA);
    ASSERT_EQ(splitter.NextFrame(nullptr, frame), MFX_ERR_NONE);
    const std::vector<Bytes> units = UnitsOf(Bytes(frame->Data, frame->Data + frame->DataLength));
    ASSERT_EQ(units.size(), 2u);
    // Compares the whole unit: had the splitter kept only a pointer into the caller's buffer, 0xEE
    // bytes would show up here.
    EXPECT_EQ(units[0], second);
    EXPECT_EQ(units[1], Aud());
}

TEST(H264FrameSplitter, TimeStampOfTheFirstSlicesChunk) {
    const std::vector<Bytes> units = {Sps(), Pps(), Aud(), Idr(0, 0), Idr(40, 0), Aud(), Idr(0, 1)};
    // One unit per chunk: chunk i carries unit i.
    AVC_Spl splitter;
    Bytes buffer;
    mfxBitstream source{};
    std::vector<uint64_t> stamps;
    // Runs one step past the last unit, and that extra step makes the null call that flushes the
    // splitter.
    for (size_t i = 0; i <= units.size(); ++i) {
        SplitterFrameInfo* frame = nullptr;
        mfxStatus sts;
        if (i < units.size()) {
            // Removes what the last call consumed and keeps the rest, so a unit whose end was not
            // yet known is offered again together with the next chunk.
            buffer.erase(buffer.begin(), buffer.begin() + source.DataOffset);
            const Bytes chunk = AnnexB({units[i]});
            buffer.insert(buffer.end(), chunk.begin(), chunk.end());
            source.Data = buffer.data();
            source.DataOffset = 0;
            source.DataLength = static_cast<mfxU32>(buffer.size());
            source.TimeStamp = 100 * i;
            sts = splitter.NextFrame(&source, frame);
        } else {
            sts = splitter.NextFrame(nullptr, frame);
        }
        if (sts == MFX_ERR_NONE) {
            stamps.push_back(frame->TimeStamp);
            splitter.ReleaseFrame();
            // The last chunk's slice has no start code after it, so its end is known only at the
            // flush. The first null call then returns the frame which that slice closes, and a
            // second one returns the slice's own frame.
            if (i == units.size()) {
                ASSERT_EQ(splitter.NextFrame(nullptr, frame), MFX_ERR_NONE);
                stamps.push_back(frame->TimeStamp);
                splitter.ReleaseFrame();
            }
        }
    }
    // The first slices are units 3 and 6, hence 300 and 600. The sets and the delimiter before
    // them do not set the stamp, and neither does the second slice at 400.
    EXPECT_EQ(stamps, (std::vector<uint64_t>{300, 600}));
}

TEST(H264FrameSplitter, FrameLargerThanTheFrameBufferGrowsIt) {
    // A 1920 x 1088 sequence lets the NAL splitter gather units of up to 3 MB.
    SpsFields hd;
    hd.pic_width_in_mbs_minus1 = 119;
    hd.pic_height_in_map_units_minus1 = 67;
    const auto bigSlice = [](uint64_t firstMb, size_t payload) {
        SliceFields s;
        s.first_mb_in_slice = firstMb;
        Bytes rbsp = SliceRbsp(s);
        // Inserted before the last byte, so the ending written by SliceRbsp stays the ending. 0x5A
        // is not zero, so the filling cannot form a start code.
        rbsp.insert(rbsp.end() - 1, payload, 0x5A);
        return NalUnit(3, 5, rbsp);
    };
    const Bytes stream = AnnexB({Sps(hd), Pps(), bigSlice(0, 700000), bigSlice(4000, 700000), bigSlice(0, 100)});
    const SplitResult inPlace = Split(stream, stream.size());
    // The small chunks force both slices to be gathered over many calls, while the run above
    // offers them whole in the source buffer. Both ways must give the same bytes.
    const SplitResult chunked = Split(stream, 4096);
    for (const SplitResult* result : {&inPlace, &chunked}) {
        ASSERT_EQ(result->frames.size(), 2u);
        EXPECT_EQ(result->frames[0].sliceNum, 2u);
        EXPECT_GT(result->frames[0].data.size(), 1400000u);
        EXPECT_EQ(result->notEnoughBuffer, 0);
    }
    EXPECT_EQ(Concat(inPlace.frames), Concat(chunked.frames));
    const std::vector<Bytes> units = UnitsOf(inPlace.frames[0].data);
    ASSERT_EQ(units.size(), 4u);
    // The frame holds two sets and two slices, so index 3 is the second big slice. Its full size
    // shows that nothing was lost where the frame outgrew its buffer.
    EXPECT_EQ(units[3].size(), bigSlice(4000, 700000).size());
}

TEST(H264FrameSplitter, FrameBeyondTheLimitIsDroppedWhole) {
    SliceFields s;
    Bytes rbsp = SliceRbsp(s);
    // The filling alone is as large as the limit, so with its header the slice is beyond it.
    rbsp.insert(rbsp.end() - 1, AVC_Spl::kMaxFrameSize, 0x5A);
    const Bytes huge = NalUnit(3, 5, rbsp);
    const Bytes stream = AnnexB({Sps(), Pps(), huge, Aud(), Idr(0, 1), Idr(0, 2)});
    const SplitResult result = Split(stream, stream.size());
    // The whole frame is reported by a single status. The delimiter after the huge slice goes down
    // with it, which is why the next frame holds only its slice.
    EXPECT_EQ(result.notEnoughBuffer, 1);
    ASSERT_EQ(result.frames.size(), 2u);  // the frames after it are whole
    EXPECT_EQ(TypesOf(result.frames[0]), (std::vector<int>{5}));
    EXPECT_EQ(TypesOf(result.frames[1]), (std::vector<int>{5}));
}

TEST(H264FrameSplitter, NalSizeLimitFollowsTheSequenceButStaysCapped) {
    SpsFields absurd;
    // The width becomes 0xFFFFFFFF macroblocks and the height 0x10000 map units. Their product
    // does not fit in 32 bits, so a limit derived from it has to be capped without wrapping first.
    absurd.pic_width_in_mbs_minus1 = 0xFFFFFFFEull;
    absurd.pic_height_in_map_units_minus1 = 0xFFFF;
    AVC_Spl splitter;
    Split(splitter, AnnexB({Sps(), Sps(absurd)}), 4096);
    ASSERT_NE(splitter.SequenceParamSets().GetHeader(0), nullptr);
    EXPECT_EQ(splitter.NalUnitSizeLimit(), AVC_Spl::kMaxNalUnitSize);
}

namespace {

// The units of an Annex B file as they stand, trailing zero bytes left out.
std::vector<Bytes> FileUnits(const Bytes& file) {
    std::vector<Bytes> units = UnitsOf(file);
    // UnitsOf leaves the zero of a following four-byte start code on the unit. An H.264 unit never
    // ends in a zero byte, so all zeros at the end can go.
    for (auto& unit : units)
        while (!unit.empty() && unit.back() == 0) unit.pop_back();
    return units;
}

bool KeptType(int type) {
    // Data partitions (2 to 4) and filler (12) are among the types left out, and the -1 of an
    // empty unit fails as well.
    return (type >= 5 && type <= 11) || type == 1 || (type >= 13 && type <= 15) || type == 20;
}

class H264FrameSplitterStreamTest : public ::testing::TestWithParam<testsupport::H264StreamRecipe> {};

}  // namespace

TEST_P(H264FrameSplitterStreamTest, FramesMatchTheProbeWhateverTheChunking) {
    const testsupport::H264StreamRecipe& recipe = GetParam();
    const std::string path = testsupport::MakeH264Stream(recipe);
    const Bytes file = testsupport::ReadFileBytes(path);
    const testsupport::ProbeCounts probe = testsupport::ProbeVideo(path);
    size_t tracedSlices = 0;
    std::vector<uint32_t> tracedTypes;
    for (const auto& unit : testsupport::TraceHeaders(path)) {
        if (unit.kind != "Slice Header") continue;
        ++tracedSlices;
        const int64_t type = unit.Value("slice_type") % 5;
        tracedTypes.push_back(type == 2 ? 0 : (type == 0 ? 1 : 2));
    }

    Bytes expected;
    for (const Bytes& unit : FileUnits(file)) {
        if (!KeptType(TypeOf(unit))) continue;
        // The splitter writes three-byte start codes whatever the file used, so the expected bytes
        // are put together the same way.
        expected.insert(expected.end(), {0, 0, 1});
        expected.insert(expected.end(), unit.begin(), unit.end());
    }

    const SplitResult reference = Split(file, 1 << 20);
    EXPECT_EQ(static_cast<int64_t>(reference.frames.size()), probe.frames);
    EXPECT_EQ(static_cast<int64_t>(reference.frames.size()), probe.packets);
    // Equality of the joined bytes shows that no kept unit was lost, doubled or moved, and the
    // frame counts above check where the cuts fall.
    EXPECT_EQ(Concat(reference.frames), expected);
    std::vector<uint32_t> types;
    for (const Frame& frame : reference.frames) {
        EXPECT_EQ(frame.firstFieldSliceNum, frame.sliceNum);  // frame pictures only
        for (const SplitterSliceInfo& slice : frame.slices) {
            types.push_back(slice.SliceType);
            ASSERT_LE(uint64_t{slice.DataOffset} + slice.DataLength, frame.data.size());
            // The three start code bytes come first, so the unit header byte stands at offset 3.
            const int nalType = frame.data[slice.DataOffset + 3] & 0x1F;
            EXPECT_TRUE(nalType == 1 || nalType == 5) << nalType;
            EXPECT_LT(slice.HeaderLength, slice.DataLength);
        }
    }
    EXPECT_EQ(types.size(), tracedSlices);
    EXPECT_EQ(types, tracedTypes);

    // Sizes 1, 2 and 3 cut inside start codes at every position. Time stamps are not compared,
    // because Split stamps with the chunk's index and that changes with the chunk size.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}}) {
        const SplitResult result = Split(file, chunk);
        ASSERT_EQ(result.frames.size(), reference.frames.size()) << chunk;
        for (size_t i = 0; i < result.frames.size(); ++i) {
            EXPECT_EQ(result.frames[i].data, reference.frames[i].data) << chunk << " frame " << i;
            EXPECT_EQ(result.frames[i].sliceNum, reference.frames[i].sliceNum) << chunk << " frame " << i;
            ASSERT_EQ(result.frames[i].slices.size(), reference.frames[i].slices.size());
            for (size_t j = 0; j < result.frames[i].slices.size(); ++j) {
                const SplitterSliceInfo& a = result.frames[i].slices[j];
                const SplitterSliceInfo& b = reference.frames[i].slices[j];
                EXPECT_EQ(std::tie(a.DataOffset, a.DataLength, a.HeaderLength, a.SliceType),
                          std::tie(b.DataOffset, b.DataLength, b.HeaderLength, b.SliceType));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, H264FrameSplitterStreamTest, ::testing::ValuesIn(testsupport::H264StreamTable()),
                         [](const ::testing::TestParamInfo<testsupport::H264StreamRecipe>& info) {
                             // The name becomes part of the test's name, so recipes need distinct
                             // names of letters, digits and underscores.
                             return info.param.name;
                         });

TEST(H264FrameSplitterStream, IntraRefreshStartsAtTheRecoveryPoint) {
    // The stream without its first access unit: the parameter sets, then P slices
    // only; frames begin at the first recovery point.
    const std::string path = testsupport::MakeH264Stream(testsupport::H264StreamByName("intra_refresh"));
    const std::vector<Bytes> units = FileUnits(testsupport::ReadFileBytes(path));
    std::vector<Bytes> cut;
    size_t slices = 0;
    size_t recoveryAt = 0;  // index in `cut` of the first recovery point after the IDR
    // Parameter sets are always taken. Other units are taken from the second slice on, IDR slices
    // excepted: after an IDR picture of one slice, the next P slice raises the count to 2 and is
    // the first one copied, and an SEI unit between the two is left out.
    for (const Bytes& unit : units) {
        const int type = TypeOf(unit);
        if (type == 1 || type == 5) ++slices;
        if (type == 7 || type == 8) {
            cut.push_back(unit);
        } else if (slices >= 1 && !(type == 5)) {
            if (slices == 1 && type == 1) slices = 2;
            if (slices > 1) {
                // unit[1] is the payload type of the unit's first message, so a recovery point
                // behind another message would not be noticed. Zero doubles as the mark for not
                // found yet, and the assertion after the loop relies on that.
                if (type == 6 && recoveryAt == 0 && unit.size() > 2 && unit[1] == 6) recoveryAt = cut.size();
                cut.push_back(unit);
            }
        }
    }
    ASSERT_GT(recoveryAt, 0u);
    AVC_Spl splitter;
    const SplitResult result = Split(splitter, AnnexB(cut), 4096);
    ASSERT_FALSE(result.frames.empty());
    // The first frame's first slice is the one right after the recovery point's message.
    const Frame& first = result.frames[0];
    const std::vector<Bytes> frameUnits = UnitsOf(first.data);
    size_t firstSlice = 0;
    while (firstSlice < frameUnits.size() && TypeOf(frameUnits[firstSlice]) != 1) ++firstSlice;
    ASSERT_LT(firstSlice, frameUnits.size());
    size_t expectedSlice = recoveryAt;
    while (TypeOf(cut[expectedSlice]) != 1) ++expectedSlice;
    // The P slices before the recovery point are in the cut stream too. Comparing the whole slice
    // unit proves that none of them opened the first frame.
    EXPECT_EQ(frameUnits[firstSlice], cut[expectedSlice]);
}
