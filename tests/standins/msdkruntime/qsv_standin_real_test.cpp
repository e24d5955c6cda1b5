// The stand-in runtime's real mode: H.264 and HEVC that decode, through the encoding
// pipeline as the front end sets it up, with key frames at the GOP starts (an HEVC GOP
// without an IDR frame starting with a CRA picture), the parameter sets in front of them
// and apart, B frames held back, and coded frames that wait for room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "support/QsvRuntimeTest.h"
#include "support/QsvTestSupport.h"
#include "common/MediaPointers.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/CEncodingPipeline.h"
#include "platform/D3DStandIn.h"
#include "support/MediaFile.h"

using qsvtest::FrontEndRecord;
using qsvtest::Line;
using qsvtest::MakeSmoothFrame;
using qsvtest::MemoryName;
using qsvtest::Narrow;

namespace {

// The using-declaration makes the inherited task pool public, so a test can alter a task's output
// buffer after Init and before the first frame.
class TestPipeline : public CEncodingPipeline {
public:
    using CEncodingPipeline::m_TaskPool;
};

// One packet the pipeline returned, with its own copy of the bytes, so it stays valid after the
// AVPacket is unreferenced and reused.
struct Coded {
    std::vector<uint8_t> data;
    int64_t pts, dts;
    bool key;
};

Coded CodedOf(const AVPacket* packet) {
    return {std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts, packet->dts,
            (packet->flags & AV_PKT_FLAG_KEY) != 0};
}

// A picture as planes without padding.
struct Planes {
    // These can differ from the size PlanesOf was asked to copy; the odd-crop test compares them
    // with the coded size it expects.
    int width = 0, height = 0;  // the decoded picture's own size
    int64_t pts = 0;
    char type = '?';
    bool key = false;
    std::vector<uint8_t> y, u, v;
};

// Copies the top left width x height pixels of an 8-bit planar 4:2:0 frame. The frame must be at
// least that large, since nothing here checks it. Chroma sizes round down: 175 x 97 gives 87 x 48
// samples for U and for V.
Planes PlanesOf(const AVFrame* frame, int width, int height) {
    Planes p;
    p.width = frame->width;
    p.height = frame->height;
    p.pts = frame->pts;
    p.type = av_get_picture_type_char(frame->pict_type);
    p.key = frame->key_frame != 0;
    // Rows are copied one at a time because linesize may be wider than the picture; a single block
    // copy would take the padding along and shift the rows after it.
    for (int row = 0; row < height; ++row)
        p.y.insert(p.y.end(), frame->data[0] + row * frame->linesize[0], frame->data[0] + row * frame->linesize[0] + width);
    for (int row = 0; row < height / 2; ++row) {
        p.u.insert(p.u.end(), frame->data[1] + row * frame->linesize[1],
                   frame->data[1] + row * frame->linesize[1] + width / 2);
        p.v.insert(p.v.end(), frame->data[2] + row * frame->linesize[2],
                   frame->data[2] + row * frame->linesize[2] + width / 2);
    }
    return p;
}

// Decodes the packets (in their order) with the media library's decoder.
std::vector<Planes> Decode(AVCodecID codec, const std::vector<uint8_t>& extradata, const std::vector<Coded>& packets,
                           int width, int height) {
    std::vector<Planes> pictures;
    CodecContextPtr c(avcodec_alloc_context3(avcodec_find_decoder(codec)));
    // With empty extradata the decoder has to find the parameter sets in the packets themselves,
    // which one of the tests relies on.
    if (!extradata.empty()) {
        // The codec context frees extradata with the library's own allocator, so it must come from
        // av_mallocz. The zeroed padding is needed because the library's bitstream readers may
        // read past the end.
        c->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(c->extradata, extradata.data(), extradata.size());
        c->extradata_size = static_cast<int>(extradata.size());
    }
    c->thread_count = 1;
    // A decoder that cannot be opened gives an empty list, which the callers notice as a wrong
    // number of pictures.
    if (avcodec_open2(c.get(), nullptr, nullptr) < 0) return pictures;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    // Takes out pictures until the decoder has none ready. A decoding error ends the loop too, and
    // then shows up as missing pictures.
    auto receive = [&]() {
        while (avcodec_receive_frame(c.get(), frame.get()) == 0) {
            pictures.push_back(PlanesOf(frame.get(), width, height));
            av_frame_unref(frame.get());
        }
    };
    for (const Coded& coded : packets) {
        av_new_packet(packet.get(), static_cast<int>(coded.data.size()));
        std::memcpy(packet->data, coded.data.data(), coded.data.size());
        packet->pts = coded.pts;
        packet->dts = coded.dts;
        // The decoder was emptied after the previous packet, so it has no reason to refuse this
        // one with "try again"; a result other than 0 is a real failure.
        EXPECT_EQ(avcodec_send_packet(c.get(), packet.get()), 0);
        av_packet_unref(packet.get());
        receive();
    }
    // A null packet starts draining. Without it, pictures the decoder still holds for reordering
    // would be missing from the end of the list.
    avcodec_send_packet(c.get(), nullptr);
    receive();
    return pictures;
}

// The NAL unit types of an Annex B byte stream, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& data, bool hevc) {
    std::vector<int> types;
    // Testing i + 3 against the size keeps the header byte in range, and unlike size - 3 it cannot
    // wrap around for data shorter than three bytes. A four-byte start code is found as well, from
    // its second byte on.
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // HEVC keeps the type in bits 1 to 6 of the first header byte, H.264 in the low five
            // bits: 0x40 gives 32 for HEVC, 0x67 gives 7 for H.264.
            types.push_back(hevc ? (data[i + 3] >> 1) & 0x3F : data[i + 3] & 0x1F);
            // Together with the loop's own increment this moves on to the header byte, past the
            // start code.
            i += 2;
        }
    }
    return types;
}

// Start builds a pipeline, Submit feeds numbered pictures and Flush collects what is still held;
// ExpectDecodes then compares the two lists. fed_ is in display order and out_ in the order the
// packets came out, so with B frames equal indexes do not mean the same picture.
class StandInRealTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        D3DStandIn::Reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        packet_.reset(av_packet_alloc());
        av_log_set_level(AV_LOG_ERROR);  // the codecs' settings lines
    }
    void TearDown() override {
        pipeline_.reset();
        packet_.reset();
        if (context_ != nullptr) avcodec_free_context(&context_);
        D3DStandIn::Reset();
        av_log_set_level(AV_LOG_INFO);
        QsvRuntimeTest::TearDown();
    }

    // HEVC with `idrInterval` (the front end's 1 unless given).
    mfxStatus Start(mfxU32 codec, MemoryType memory, mfxU16 width, mfxU16 height, mfxU16 gop, mfxU16 refDist = 1,
                    mfxU16 idrInterval = 1) {
        // Assigning the new pipeline destroys the one from an earlier case, before the context
        // that one was working with is freed below.
        pipeline_ = std::make_unique<TestPipeline>();
        if (context_ != nullptr) avcodec_free_context(&context_);
        // Allocated without a codec and never opened here: it carries flags into the pipeline and
        // the extradata out.
        context_ = avcodec_alloc_context3(nullptr);
        // Asks for the parameter sets apart from the packets, which is what Extradata() reads
        // after Init.
        context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        PipelineParams params;
        FrontEndRecord(params, codec, width, height, memory);
        // The GOP values are set after FrontEndRecord has filled in the record, so the test's
        // choices are the ones that stand.
        params.gopPicSize = gop;
        params.gopRefDist = refDist;
        if (codec == MFX_CODEC_HEVC) params.idrInterval = idrInterval;
        width_ = width;
        height_ = height;
        // Tests that loop over cases call Start repeatedly, and ExpectDecodes compares whole
        // lists, so leftovers from the previous case would break the counts.
        fed_.clear();
        out_.clear();
        return pipeline_->Init(&params, context_, &version_);
    }

    // Meaningful after a successful Start; the copy does not depend on the context living on.
    std::vector<uint8_t> Extradata() const {
        return std::vector<uint8_t>(context_->extradata, context_->extradata + context_->extradata_size);
    }

    // Makes and encodes picture n. The tests expect n back as the packet's pts, so numbers have to
    // rise from 0 without gaps. The returned status says nothing about a packet: success with no
    // output is normal while frames are held.
    mfxStatus Submit(int n) {
        FramePtr frame = MakeSmoothFrame(width_, height_, n, n);
        // The reference copy is taken before the pipeline gets the frame, so it holds the input
        // whatever happens to the frame afterwards.
        fed_.push_back(PlanesOf(frame.get(), width_, height_));
        int got = 0;
        const mfxStatus sts = pipeline_->EncodeFrame(context_, packet_.get(), frame.get(), &got);
        if (got) out_.push_back(CodedOf(packet_.get()));
        av_packet_unref(packet_.get());
        return sts;
    }

    // Collects the packets still held after the last Submit. The bytes are copied inside the
    // callback because the packet belongs to the pipeline.
    mfxStatus Flush() {
        return pipeline_->Flush(context_, [this](AVPacket* packet) {
            out_.push_back(CodedOf(packet));
            return true;
        });
    }

    // Every fed picture comes back from the decoder within `minimumPsnr`, in display order.
    void ExpectDecodes(AVCodecID codec, const std::vector<uint8_t>& extradata, double minimumPsnr) {
        // The decoder gives pictures in display order, so decoded picture i belongs to fed_[i]
        // even when the packets were reordered.
        std::vector<Planes> decoded = Decode(codec, extradata, out_, width_, height_);
        ASSERT_EQ(decoded.size(), fed_.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            // Coding is lossy, hence a PSNR floor and not equality. Judging the planes apart keeps
            // an error in the small chroma planes from being averaged away by luma.
            EXPECT_GE(testsupport::Psnr(decoded[i].y, fed_[i].y), minimumPsnr) << "luma of picture " << i;
            EXPECT_GE(testsupport::Psnr(decoded[i].u, fed_[i].u), minimumPsnr) << "U of picture " << i;
            EXPECT_GE(testsupport::Psnr(decoded[i].v, fed_[i].v), minimumPsnr) << "V of picture " << i;
        }
        // Kept for the caller, which goes on to check picture types and key flags.
        decoded_ = std::move(decoded);
    }

    std::unique_ptr<TestPipeline> pipeline_;
    AVCodecContext* context_ = nullptr;
    PacketPtr packet_;
    mfxVersion version_{};
    int width_ = 0, height_ = 0;
    std::vector<Planes> fed_, decoded_;
    std::vector<Coded> out_;
};

}  // namespace

TEST_F(StandInRealTest, CodecsGiveDecodableStreamsWithAKeyFrameAtEachGopStart) {
    struct Case {
        mfxU32 codec;
        AVCodecID id;
        MemoryType memory;
    };
    const Case cases[] = {
        {MFX_CODEC_AVC, AV_CODEC_ID_H264, MEMORY_D3D11},
        {MFX_CODEC_HEVC, AV_CODEC_ID_HEVC, MEMORY_D3D11},
        {MFX_CODEC_AVC, AV_CODEC_ID_H264, MEMORY_SYSTEM},
        {MFX_CODEC_HEVC, AV_CODEC_ID_HEVC, MEMORY_D3D9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << avcodec_get_name(c.id) << ", " << MemoryName(c.memory));
        // Calls and counters are checked per case, so each case starts from a reset runtime, and
        // real mode is selected again after it.
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        ASSERT_EQ(Start(c.codec, c.memory, 320, 240, 10), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        EXPECT_EQ(msrt_counters().codecs, 1);
        for (int n = 0; n < 25; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE) << "frame " << n;
        // No B frames, no look-ahead: every submission gives its coded frame.
        EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC}).find("=-10"), std::string::npos);
        // The runtime coded all 25 frames without asking for more data (-10), so the 4 packets
        // missing here are waiting in the pipeline, and Flush has to deliver them.
        EXPECT_EQ(out_.size(), 21u);
        ASSERT_EQ(Flush(), MFX_ERR_NONE);
        ASSERT_EQ(out_.size(), 25u);
        // Without reordering, decode order equals display order: packet i has pts and dts i, and
        // keys fall on 0, 10 and 20.
        for (size_t i = 0; i < out_.size(); ++i) {
            EXPECT_EQ(out_[i].pts, static_cast<int64_t>(i));
            EXPECT_EQ(out_[i].dts, static_cast<int64_t>(i));
            EXPECT_EQ(out_[i].key, i % 10 == 0) << "packet " << i;
        }

        // The parameter sets apart (extradata) and in front of every key frame.
        const bool hevc = c.codec == MFX_CODEC_HEVC;
        const std::vector<uint8_t> extradata = Extradata();
        // The expected lists are VPS, SPS, PPS (32, 33, 34) for HEVC and SPS, PPS (7, 8) for
        // H.264.
        const std::vector<int> sets = NalTypes(extradata, hevc);
        EXPECT_EQ(sets, hevc ? std::vector<int>({32, 33, 34}) : std::vector<int>({7, 8}));
        for (size_t i = 0; i < out_.size(); i += 10) {
            const std::vector<int> types = NalTypes(out_[i].data, hevc);
            // One more unit than the parameter sets, since a key frame must also bring at least
            // one slice.
            ASSERT_GE(types.size(), sets.size() + 1);
            EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + static_cast<long>(sets.size())), sets);
            EXPECT_TRUE(std::equal(extradata.begin(), extradata.end(), out_[i].data.begin()));
        }
        // The encoder's own informational text stays out of the stream.
        for (const Coded& coded : out_) {
            const std::string bytes(coded.data.begin(), coded.data.end());
            EXPECT_EQ(bytes.find("x265 (build"), std::string::npos);
            if (hevc) {
                // Type 39 is HEVC's prefix SEI unit, the kind x265 uses for its version and
                // settings text.
                for (int type : NalTypes(coded.data, true)) EXPECT_NE(type, 39) << "no SEI";
            }
        }

        ExpectDecodes(c.id, Extradata(), 35.0);
        for (size_t i = 0; i < decoded_.size(); ++i) EXPECT_EQ(decoded_[i].key, i % 10 == 0) << "picture " << i;
        // Without the extradata too: the key frames carry what the decoder needs.
        ExpectDecodes(c.id, {}, 35.0);

        pipeline_->Close();
        // Pairs with the count of 1 after Start: closing the pipeline must close its encoder.
        EXPECT_EQ(msrt_counters().codecs, 0);
    }
}

TEST_F(StandInRealTest, BFramesAreHeldAndComeOutInDecodeOrder) {
    for (mfxU32 codec : {MFX_CODEC_AVC, MFX_CODEC_HEVC}) {
        SCOPED_TRACE(codec == MFX_CODEC_AVC ? "H.264" : "HEVC");
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        // A reference distance of 3 allows two B frames between reference pictures, and a GOP of
        // 12 puts keys at 0 and 12 of the 24 pictures.
        ASSERT_EQ(Start(codec, MEMORY_D3D11, 256, 144, 12, 3), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        for (int n = 0; n < 24; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE);
        EXPECT_NE(CallText({MSRT_ENCODE_FRAME_ASYNC}).find("=-10"), std::string::npos)
            << "frames held without a sync point";
        ASSERT_EQ(Flush(), MFX_ERR_NONE);
        ASSERT_EQ(out_.size(), 24u);
        std::vector<int64_t> pts;
        // The lowest possible value lets the first packet pass with whatever dts it has, a
        // negative one included.
        int64_t lastDts = INT64_MIN;
        bool reordered = false;
        for (const Coded& coded : out_) {
            pts.push_back(coded.pts);
            EXPECT_LE(coded.dts, coded.pts);
            EXPECT_GT(coded.dts, lastDts);
            lastDts = coded.dts;
            // The current pts was already pushed, so the previous packet's is at size - 2. Coded
            // order 0, 3, 1 sets the flag at the third packet, because 1 < 3.
            if (pts.size() > 1 && coded.pts < pts[pts.size() - 2]) reordered = true;
            EXPECT_EQ(coded.key, coded.pts % 12 == 0) << "pts " << coded.pts;
        }
        EXPECT_TRUE(reordered);
        std::sort(pts.begin(), pts.end());
        // After sorting, the values must be exactly 0 to 23, which rules out lost and duplicated
        // frames.
        for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], static_cast<int64_t>(i));
        ExpectDecodes(codec == MFX_CODEC_AVC ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, Extradata(), 33.0);
        // Asks the decoder for the picture types, so the test does not pass on reordered
        // timestamps alone.
        EXPECT_NE(std::count_if(decoded_.begin(), decoded_.end(), [](const Planes& p) { return p.type == 'B'; }), 0);
        pipeline_->Close();
        // Frames held for reordering keep their surfaces locked; after Close no lock may remain.
        EXPECT_EQ(msrt_counters().lockedSurfaces, 0);
    }
}

// HEVC GOPs that do not start with an IDR frame start with a CRA picture, which carries
// no parameter sets and whose leading B frames are RASL pictures: the stream decodes
// from its start, every GOP start a random access point.
TEST_F(StandInRealTest, HevcGopsWithoutAnIdrFrameStartWithACraPicture) {
    struct Case {
        mfxU16 idrInterval, refDist;
        const char* starts;  // the first slice's NAL unit type at each GOP start, in display order
    };
    // With GOPs of 8, the 24 pictures have starts at 0, 8 and 16. An interval of 0 makes just the
    // first an IDR picture; 2 makes every second start one, so 8 is a CRA picture and 16 an IDR
    // picture again.
    const Case cases[] = {{0, 1, "IDR CRA CRA"}, {0, 3, "IDR CRA CRA"}, {2, 3, "IDR CRA IDR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IdrInterval " << c.idrInterval << ", GopRefDist " << c.refDist);
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        ASSERT_EQ(Start(MFX_CODEC_HEVC, MEMORY_D3D11, 256, 144, 8, c.refDist, c.idrInterval), MFX_ERR_NONE)
            << Narrow(ErrorTextStream::Text());
        for (int n = 0; n < 24; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE) << "frame " << n;
        ASSERT_EQ(Flush(), MFX_ERR_NONE);
        ASSERT_EQ(out_.size(), 24u);
        std::vector<std::string> starts(3);
        int leading = 0;
        for (const Coded& coded : out_) {
            const std::vector<int> types = NalTypes(coded.data, true);
            // HEVC types below 32 are slices, and those from 32 up are parameter sets, SEI and the
            // like. The first slice's type tells what kind of picture the packet holds.
            const auto slice = std::find_if(types.begin(), types.end(), [](int type) { return type < 32; });
            ASSERT_NE(slice, types.end()) << "pts " << coded.pts;
            // Type 33 is the SPS; it counts only when it comes before the slice.
            const bool parameterSets = std::count(types.begin(), slice, 33) != 0;
            if (coded.pts % 8 == 0) {
                const bool idr = *slice == 19 || *slice == 20;
                // pts 16 fills starts[2]. A type that is neither CRA (21) nor IDR (19 or 20) is
                // stored as its number, so the failed comparison below shows what came instead.
                starts[static_cast<size_t>(coded.pts / 8)] = *slice == 21 ? "CRA" : idr ? "IDR" : std::to_string(*slice);
                EXPECT_EQ(parameterSets, *slice != 21) << "pts " << coded.pts;
                EXPECT_EQ(coded.key, *slice != 21) << "only an IDR picture is a key frame to the pipeline";
            } else {
                EXPECT_FALSE(parameterSets) << "pts " << coded.pts;
                // Types 8 and 9 are RASL pictures: coded after the CRA picture, shown before it,
                // and allowed to refer to pictures from before it.
                if (*slice == 8 || *slice == 9) ++leading;
            }
        }
        EXPECT_EQ(starts[0] + " " + starts[1] + " " + starts[2], c.starts);
        // The B frame before each CRA picture in display order is its leading picture.
        const int craPictures = static_cast<int>(std::count(starts.begin(), starts.end(), "CRA"));
        // With distance 3 the references in a GOP of 8 fall on 0, 3 and 6, which leaves just
        // picture 7 between 6 and the CRA picture at 8: one leading picture for each CRA. Distance
        // 1 has no B frames and so none.
        EXPECT_EQ(leading, c.refDist == 1 ? 0 : craPictures);
        ExpectDecodes(AV_CODEC_ID_HEVC, Extradata(), 33.0);
        // The decoder marks CRA pictures as key frames too, so here all three GOP starts count,
        // unlike the packets' key flags above.
        for (size_t i = 0; i < decoded_.size(); ++i) EXPECT_EQ(decoded_[i].key, i % 8 == 0) << "picture " << i;
        pipeline_->Close();
        EXPECT_EQ(msrt_counters().codecs, 0);
        EXPECT_EQ(msrt_counters().lockedSurfaces, 0);
    }
}

TEST_F(StandInRealTest, ACodedFrameWithoutRoomWaitsForTheNextCall) {
    ASSERT_EQ(Start(MFX_CODEC_AVC, MEMORY_D3D11, 320, 240, 30), MFX_ERR_NONE);
    // Declared just to make m_pTasks reachable. The tasks exist once Start has succeeded, so the
    // buffer limit is changed after it and before the first Submit.
    struct Pool : CEncTaskPool {
        using CEncTaskPool::m_pTasks;
    };
    sTask& first = static_cast<Pool&>(static_cast<CEncTaskPool&>(pipeline_->m_TaskPool)).m_pTasks[0];
    first.bitstream.MaxLength = 64;  // room for no coded frame
    // The first frame is coded but does not fit, so its call ends with -10 and the frame waits.
    // The second call meets the same buffer and gets -5 (not enough buffer); the pipeline then
    // asks for the parameters, enlarges the buffer and repeats the call, which succeeds. Both
    // submissions still report success.
    ASSERT_EQ(Submit(0), MFX_ERR_NONE);
    ASSERT_EQ(Submit(1), MFX_ERR_NONE);
    // (The first question for the parameters is Init's, for the parameter sets.)
    EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC, MSRT_ENCODE_GET_VIDEO_PARAM}),
              "MFXVideoENCODE_GetVideoParam=0; "
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=-10; MFXVideoENCODE_EncodeFrameAsync(0x1)=-5; "
              "MFXVideoENCODE_GetVideoParam=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=0");
    // 320 x 240 x 3 / 2 is 115200 bytes, the size of one uncompressed 4:2:0 picture.
    EXPECT_GE(first.bitstream.MaxLength, 320u * 240u * 3u / 2u) << "grown to the encoder's buffer size";
    ASSERT_EQ(Flush(), MFX_ERR_NONE);
    // Neither frame may be lost or repeated by the refused calls, and the waiting one must come
    // out first, still as the key frame.
    ASSERT_EQ(out_.size(), 2u);
    EXPECT_EQ(out_[0].pts, 0);
    EXPECT_TRUE(out_[0].key);
    EXPECT_EQ(out_[1].pts, 1);
    ExpectDecodes(AV_CODEC_ID_H264, Extradata(), 35.0);
    pipeline_->Close();
}

TEST_F(StandInRealTest, SizesTheCodecRefusesFailTheEncodersInit) {
    // libx265 codes nothing smaller than 16 x 16 (8 x 8 on a 16 x 16 surface).
    EXPECT_EQ(Start(MFX_CODEC_HEVC, MEMORY_SYSTEM, 8, 8, 30), MFX_ERR_INVALID_VIDEO_PARAM);
    // The inner failure is recorded before the outer one, so the text reads from the cause up to
    // Init.
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_INVALID_VIDEO_PARAM, "CEncodingPipeline::ResetMFXComponents", "m_pmfxENC->Init failed") +
                  Line(MFX_ERR_INVALID_VIDEO_PARAM, "CEncodingPipeline::Init", "ResetMFXComponents failed"));
    // A failed Init must not leave an encoder open in the runtime.
    EXPECT_EQ(msrt_counters().codecs, 0);
    pipeline_->Close();
}

// Odd crops as Intel's runtime codes them: H.264 a pixel smaller, the picture's top left;
// HEVC a pixel larger, the added column and row holding what the encoder's own picture
// held there (only the crop's pixels are copied into it: zeros), whatever the surface
// beyond the crop holds.
TEST_F(StandInRealTest, OddCropsAreCodedAsIntelsRuntimeCodesThem) {
    struct Case {
        mfxU32 codec;
        AVCodecID id;
        MemoryType memory;
        mfxU16 width, height;
        int codedWidth, codedHeight;
    };
    const Case cases[] = {
        {MFX_CODEC_AVC, AV_CODEC_ID_H264, MEMORY_SYSTEM, 175, 97, 174, 96},
        {MFX_CODEC_AVC, AV_CODEC_ID_H264, MEMORY_D3D11, 177, 96, 176, 96},
        {MFX_CODEC_HEVC, AV_CODEC_ID_HEVC, MEMORY_SYSTEM, 175, 97, 176, 98},
        {MFX_CODEC_HEVC, AV_CODEC_ID_HEVC, MEMORY_D3D11, 176, 99, 176, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << avcodec_get_name(c.id) << " " << c.width << "x" << c.height << ", "
                                        << MemoryName(c.memory));
        msrt_reset();
        msrt_set_encode_mode(MSRT_MODE_REAL);
        ASSERT_EQ(Start(c.codec, c.memory, c.width, c.height, 30), MFX_ERR_NONE) << Narrow(ErrorTextStream::Text());
        for (int n = 0; n < 3; ++n) ASSERT_EQ(Submit(n), MFX_ERR_NONE) << "frame " << n;
        ASSERT_EQ(Flush(), MFX_ERR_NONE);
        // ExpectDecodes is no use here, since it copies and compares planes of the fed size while
        // the coded pictures are a pixel smaller or larger.
        const std::vector<Planes> decoded = Decode(c.id, Extradata(), out_, c.codedWidth, c.codedHeight);
        ASSERT_EQ(decoded.size(), fed_.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            const Planes& picture = decoded[i];
            EXPECT_EQ(picture.width, c.codedWidth);
            EXPECT_EQ(picture.height, c.codedHeight);
            // The picture's own pixels where both have them.
            const int width = std::min<int>(c.width, c.codedWidth), height = std::min<int>(c.height, c.codedHeight);
            // The common area is cut from both pictures row by row, because their rows differ in
            // length: for 175 fed and 176 coded, row 2 starts at 350 in one and at 352 in the
            // other.
            std::vector<uint8_t> fed, got;
            for (int row = 0; row < height; ++row) {
                fed.insert(fed.end(), fed_[i].y.begin() + row * c.width, fed_[i].y.begin() + row * c.width + width);
                got.insert(got.end(), picture.y.begin() + row * c.codedWidth,
                           picture.y.begin() + row * c.codedWidth + width);
            }
            EXPECT_GE(testsupport::Psnr(got, fed), 35.0);
            // The added column and row: dark, far from the picture's edge (48 and up).
            double added = 0;
            int count = 0;
            // Visits just the pixels outside the fed picture. 175 x 97 coded as 176 x 98 has 17248
            // - 16975 = 273 of them, one column and one row sharing a corner.
            for (int row = 0; row < c.codedHeight; ++row)
                for (int column = 0; column < c.codedWidth; ++column)
                    if (column >= c.width || row >= c.height) {
                        added += picture.y[static_cast<size_t>(row) * c.codedWidth + column];
                        ++count;
                    }
            // The H.264 cases are cut down, not extended, so they have no added pixels and no
            // average to take.
            if (count > 0) {
                // Lossy coding blurs the zeros a little, so the average is not exactly 0; 24 is
                // halfway to the darkest picture value of 48, which repeated edge pixels could not
                // get under.
                EXPECT_LT(added / count, 24.0);
            }
        }
        pipeline_->Close();
    }
}
