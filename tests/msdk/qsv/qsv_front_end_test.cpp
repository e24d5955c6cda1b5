// The Quick Sync front end: the record it fills from the codec context and the host's
// QP, its two initialisations (on Intel's Linux runtime video memory on the VA display,
// then system memory with the display; on a Direct3D runtime Direct3D 11, then Direct3D
// 9), its reports, and frames through it, against the stand-in runtime in pattern mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "support/QsvRuntimeTest.h"
#include "support/QsvTestSupport.h"
#include "common/MediaPointers.h"
#include "msdk/common/ErrorTextStream.h"
#include "msdk/qsv/CIntelQSVEncoder.h"
#include "msdk/qsv/PipelineParams.h"
#include "platform/D3DStandIn.h"

using qsvtest::FrameChecksum;
using qsvtest::Line;
using qsvtest::MakeFrame;
using qsvtest::Narrow;
using qsvtest::PatternOf;

namespace {

// The encoder reports through a plain function pointer, which cannot carry a test's own state, so
// the messages land in this global. It outlives a test, hence the clear() in SetUp and between the
// cases of a loop.
std::vector<std::wstring> g_messages;
void Collect(const wchar_t* text) { g_messages.emplace_back(text); }

// A codec context as the instance gives it: the media library's defaults (I factor
// -0.8, B factor 1.25, B offset 1.25), H.264 unless told otherwise.
CodecContextPtr Context(AVCodecID codec = AV_CODEC_ID_H264) {
    CodecContextPtr c(avcodec_alloc_context3(nullptr));
    c->codec_id = codec;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    // This size does not decide the coded size: tests pass 1920 x 1080 next to this context, and
    // the record takes those arguments. The GOP length of 30, on the other hand, does reach the
    // record.
    c->width = 320;
    c->height = 240;
    c->time_base = AVRational{1, 30};
    c->gop_size = 30;
    return c;
}

// Gives a test a fresh encoder and packet and checks afterwards that the number of live Direct3D
// objects is back where it began. The encoder comes from a member initialiser, so loops that need
// an untouched one assign a new object themselves.
class FrontEndTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        D3DStandIn::Reset();
        // Taken after the reset and before anything is initialised, so TearDown compares against
        // this test's own starting point and not against an assumed zero.
        liveAtStart_ = D3DStandIn::LiveObjects();
        g_messages.clear();
        packet_.reset(av_packet_alloc());
    }
    void TearDown() override {
        // The encoder owns its pipeline and devices, so it has to go before the live objects are
        // counted; otherwise the devices it still holds would be taken for a leak.
        encoder_.reset();
        packet_.reset();
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "Direct3D objects left";
        D3DStandIn::Reset();
        QsvRuntimeTest::TearDown();
    }

    bool Init(AVCodecContext* c, int qp = 23, uint16_t width = 320, uint16_t height = 240) {
        return encoder_->Init(Collect, width, height, 30, 0, 0, 0, qp, c);
    }

    std::unique_ptr<CIntelQSVEncoder> encoder_ = std::make_unique<CIntelQSVEncoder>();
    PacketPtr packet_;
    int liveAtStart_ = 0;
};

}  // namespace

TEST(FrontEndRecordTest, QpsFromTheHostsQpAndTheQuantiserFactors) {
    struct Case {
        const char* what;
        int qp;
        float iFactor, iOffset, bFactor, bOffset;
        uint16_t qpI, qpP, qpB;
    };
    // 1e30 is far beyond what an int holds (about 2.1e9), and converting such a float, or a NaN,
    // to int is undefined in C++. The expected result for these rows is therefore a fixed 0, not
    // whatever the processor returns, even where the true value is hugely positive.
    const float huge = 1e30f, nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"example, qp 23", 23, -0.8f, 0.0f, 1.25f, 1.25f, 18, 23, 30},
        {"example, qp 13", 13, -0.8f, 0.0f, 1.25f, 1.25f, 10, 13, 17},
        {"qp 0: the offsets", 0, -0.8f, 4.7f, 1.25f, 1.25f, 4, 0, 1},
        {"qp 0, negative offsets", 0, 0.8f, -3.0f, 1.25f, -0.5f, 0, 0, 0},
        {"qp 255 with positive factors", 255, 0.8f, 0.0f, 1.25f, 1.25f, 51, 51, 51},
        {"negative factors act by their size", 20, -1.5f, 0.0f, -0.5f, 0.0f, 30, 20, 10},
        {"a product beyond int counts as negative", 40, huge, 0.0f, -huge, 0.0f, 0, 40, 0},
        {"an offset beyond int", 40, 1.0f, -huge, 1.0f, huge, 0, 40, 0},
        {"not a number", 40, nan, 0.0f, 1.0f, nan, 0, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodecContextPtr context = Context();
        context->i_quant_factor = c.iFactor;
        context->i_quant_offset = c.iOffset;
        context->b_quant_factor = c.bFactor;
        context->b_quant_offset = c.bOffset;
        PipelineParams record;
        // FillRecord is static and works from its arguments alone, so the record can be checked
        // without a session or a device.
        CIntelQSVEncoder::FillRecord(&record, 1920, 1080, 30, c.qp, context.get());
        EXPECT_EQ(record.qpI, c.qpI);
        EXPECT_EQ(record.qpP, c.qpP);
        EXPECT_EQ(record.qpB, c.qpB);
        EXPECT_EQ(record.rateControlMethod, MFX_RATECONTROL_CQP);
    }
    // The media library's own defaults are those of the example.
    CodecContextPtr context = Context();
    // The first two rows rest on these values. If the library changed its defaults, those rows
    // would still pass but would no longer describe a freshly allocated context.
    EXPECT_FLOAT_EQ(context->i_quant_factor, -0.8f);
    EXPECT_FLOAT_EQ(context->b_quant_factor, 1.25f);
    EXPECT_FLOAT_EQ(context->b_quant_offset, 1.25f);
}

TEST(FrontEndRecordTest, FieldsOfTheRecordForEachCodecAndContext) {
    // The 1920 x 1080 H.264 example.
    CodecContextPtr context = Context();
    PipelineParams p;
    CIntelQSVEncoder::FillRecord(&p, 1920, 1080, 60, 23, context.get());
    EXPECT_EQ(p.targetUsage, 4);
    EXPECT_EQ(p.codecId, static_cast<uint32_t>(MFX_CODEC_AVC));
    EXPECT_EQ(p.codecLevel, 0);
    EXPECT_EQ(p.codecProfile, 0);
    EXPECT_EQ(p.idrInterval, 0) << "every H.264 I frame is an IDR frame with 0";
    EXPECT_EQ(p.inputFourCC, static_cast<uint32_t>(MFX_FOURCC_YV12));
    EXPECT_EQ(p.encodeFourCC, static_cast<uint32_t>(MFX_FOURCC_NV12));
    EXPECT_EQ(p.picStruct, MFX_PICSTRUCT_PROGRESSIVE);
    EXPECT_EQ(p.srcWidth, 1920);
    EXPECT_EQ(p.srcHeight, 1080);
    EXPECT_EQ(p.dstWidth, 1920);
    EXPECT_EQ(p.dstHeight, 1080);
    // The rate comes from the argument 60, although the context's time base is 1/30.
    EXPECT_EQ(p.frameRate, 60.0);
    EXPECT_EQ(p.framesToProcess, 0u);
    EXPECT_EQ(p.gopPicSize, 30);
    // The distance between reference frames is the number of B frames plus one, so a context
    // without B frames gives 1.
    EXPECT_EQ(p.gopRefDist, 1);
    EXPECT_EQ(p.numViews, 1u);
    // No session exists at this point, so the record names Direct3D 11 whatever the runtime; Init
    // finds out later what can really be used.
    EXPECT_EQ(p.memoryType, MEMORY_D3D11);
    EXPECT_TRUE(p.useHardwareLibrary);
    // This depth is why the first packet comes with the fifth Encode call in the tests below.
    EXPECT_EQ(p.asyncDepth, 4);
    EXPECT_EQ(p.gpuCopy, 0);
    EXPECT_EQ(p.gopOptFlags, 0);
    EXPECT_EQ(p.bitRate, 0);
    EXPECT_EQ(p.numSlices, 0);
    EXPECT_EQ(p.lookAheadDepth, 0);
    EXPECT_TRUE(p.outputFiles.empty());
    EXPECT_TRUE(p.inputFiles.empty());

    // HEVC: Main profile at the encoder's level, every I frame an IDR frame.
    CodecContextPtr hevc = Context(AV_CODEC_ID_HEVC);
    PipelineParams h;
    CIntelQSVEncoder::FillRecord(&h, 1920, 1080, 30, 23, hevc.get());
    EXPECT_EQ(h.codecId, static_cast<uint32_t>(MFX_CODEC_HEVC));
    EXPECT_EQ(h.codecProfile, MFX_PROFILE_HEVC_MAIN);
    EXPECT_EQ(h.codecLevel, 0);
    EXPECT_EQ(h.idrInterval, 1);

    // Another codec leaves the codec FourCC 0.
    CodecContextPtr other = Context(AV_CODEC_ID_MPEG4);
    PipelineParams o;
    CIntelQSVEncoder::FillRecord(&o, 64, 64, 30, 23, other.get());
    // FillRecord itself does not report the unknown codec; a codec id of 0 is the only sign, and
    // Init is where such a context is refused.
    EXPECT_EQ(o.codecId, 0u);

    struct Case {
        const char* what;
        int gopSize, maxBFrames, flags;
        uint16_t gopPicSize, gopRefDist, gopOptFlags, picStruct;
    };
    // The GOP length is limited to 16 bits, not truncated: a plain cast would turn 216000 into
    // 19392, while the record must hold 65535. Two B frames give a distance of 3. Negative counts
    // give 0, which leaves the choice to the encoder, and so does INT32_MAX, where adding one
    // would overflow.
    const Case cases[] = {
        {"encoder's GOP", -1, 0, 0, 0, 1, 0, MFX_PICSTRUCT_PROGRESSIVE},
        {"GOP beyond 16 bits", 216000, 0, 0, 65535, 1, 0, MFX_PICSTRUCT_PROGRESSIVE},
        {"no B frames", 60, 0, 0, 60, 1, 0, MFX_PICSTRUCT_PROGRESSIVE},
        {"two B frames", 60, 2, 0, 60, 3, 0, MFX_PICSTRUCT_PROGRESSIVE},
        {"B frames -1", 60, -1, 0, 60, 0, 0, MFX_PICSTRUCT_PROGRESSIVE},
        {"B frames below -1", 60, -7, 0, 60, 0, 0, MFX_PICSTRUCT_PROGRESSIVE},
        {"B frames at the int limit", 60, INT32_MAX, 0, 60, 0, 0, MFX_PICSTRUCT_PROGRESSIVE},
        {"closed GOP", 60, 0, static_cast<int>(AV_CODEC_FLAG_CLOSED_GOP), 60, 1, PipelineParams::kGopClosed,
         MFX_PICSTRUCT_PROGRESSIVE},
        {"interlaced", 60, 0, AV_CODEC_FLAG_INTERLACED_DCT, 60, 1, 0, MFX_PICSTRUCT_FIELD_TFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodecContextPtr ctx = Context();
        ctx->gop_size = c.gopSize;
        ctx->max_b_frames = c.maxBFrames;
        // Assigned, not or-ed, so the flag of the row is the only one set and no default flag can
        // influence the result.
        ctx->flags = c.flags;
        PipelineParams r;
        CIntelQSVEncoder::FillRecord(&r, 640, 480, 30, 23, ctx.get());
        EXPECT_EQ(r.gopPicSize, c.gopPicSize);
        EXPECT_EQ(r.gopRefDist, c.gopRefDist);
        EXPECT_EQ(r.gopOptFlags, c.gopOptFlags);
        EXPECT_EQ(r.picStruct, c.picStruct);
    }
}

// Both codecs code a picture of odd size rounded up to even (Intel's runtime would crop
// H.264 a pixel smaller and code HEVC a pixel larger); the frames keep their own size.
TEST(FrontEndRecordTest, AnOddSideIsCodedAPixelLarger) {
    struct Case {
        uint16_t width, height;
        uint16_t codedWidth, codedHeight;
    };
    // An odd side gets one more pixel, so 175 x 97 becomes 176 x 98. For 65535 that would be
    // 65536, which wraps to 0 in 16 bits, so it goes down to 65534; 65533 still has room to go up
    // to 65534.
    const Case cases[] = {{1920, 1080, 1920, 1080}, {175, 97, 176, 98},   {1280, 721, 1280, 722},
                          {177, 96, 178, 96},       {176, 99, 176, 100},  {1, 1, 2, 2},
                          // No side above 0xFFFF: the last odd one is coded a pixel smaller.
                          {65535, 65533, 65534, 65534}};
    for (AVCodecID codec : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << avcodec_get_name(codec) << " " << c.width << "x" << c.height);
            CodecContextPtr context = Context(codec);
            PipelineParams p;
            CIntelQSVEncoder::FillRecord(&p, c.width, c.height, 30, 23, context.get());
            EXPECT_EQ(p.srcWidth, c.codedWidth);
            EXPECT_EQ(p.dstWidth, c.codedWidth);
            EXPECT_EQ(p.srcHeight, c.codedHeight);
            EXPECT_EQ(p.dstHeight, c.codedHeight);
        }
    }
}

TEST(FrontEndRecordTest, TypeFormatAndVersionText) {
    CIntelQSVEncoder encoder;
    EXPECT_EQ(encoder.GetType(), EXTERNAL_ENCODER_INTEL_QSV);
    EXPECT_EQ(encoder.GetPixelFormat(), AV_PIX_FMT_YUV420P);
    encoder.Close();  // nothing to close before Init
    EXPECT_FALSE(encoder.Flush(nullptr));
    // Starts at -1 so that the 0 below proves Encode writes the flag even when it refuses the
    // call; a caller can read it without looking at the return value first.
    int got = -1;
    EXPECT_FALSE(encoder.Encode(nullptr, nullptr, &got));
    EXPECT_EQ(got, 0);
    // The number holds the major version in the upper 16 bits and the minor in the lower: 1 x
    // 65536 + 19 = 65555. It is printed as one unsigned decimal, so the largest value below does
    // not come out as -1.
    EXPECT_EQ(CIntelQSVEncoder::QSVVersionToString(65555), L"65555");  // API 1.19
    EXPECT_EQ(CIntelQSVEncoder::QSVVersionToString(0), L"0");
    EXPECT_EQ(CIntelQSVEncoder::QSVVersionToString(0xFFFFFFFFu), L"4294967295");
}

TEST_F(FrontEndTest, InitializesOnTheRuntimesDeviceWithTheRecordsParameters) {
    // The session through Direct3D 11: refused by the Linux runtime, which then gets the
    // plain hardware session and the VA display; taken by a Direct3D runtime with its device.
    for (int run = 0; run < 4; ++run) {
        // Runs 0 and 1 use the VA display and runs 2 and 3 Direct3D; within a pair the even run is
        // H.264 and the odd one HEVC.
        const bool direct3d = run >= 2;
        const AVCodecID codec = run % 2 == 0 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
        SCOPED_TRACE(std::string(avcodec_get_name(codec)) + (direct3d ? ", Direct3D" : ", VA-API"));
        // Clears the calls and encode records of the previous run; the call text and the record
        // count below must cover this run alone.
        msrt_reset();
        if (direct3d) UseDirect3D();
        CodecContextPtr c = Context(codec);
        // This flag asks for the parameter sets outside the stream, which is what the extradata
        // check further down relies on.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ASSERT_TRUE(Init(c.get(), 23, 1920, 1080));
        EXPECT_TRUE(g_messages.empty());
        // Only the two named kinds of call are listed, in order. Handle 0x3 is the Direct3D 11
        // device and 0x4 the VA display, and -3 is MFX_ERR_UNSUPPORTED. The refused first session
        // must not count as a failed attempt, so no message appears.
        EXPECT_EQ(CallText({MSRT_INIT_EX, MSRT_CORE_SET_HANDLE}),
                  direct3d ? "MFXInitEx(0x304)=0; MFXVideoCORE_SetHandle(0x3)=0"
                           : "MFXInitEx(0x304)=-3; MFXInitEx(0x2)=0; MFXVideoCORE_SetHandle(0x4)=0");
        ASSERT_EQ(msrt_encode_record_count(), 1);
        const mfxVideoParam& par = msrt_encode_record(0)->par;
        EXPECT_EQ(par.mfx.CodecId, codec == AV_CODEC_ID_H264 ? static_cast<mfxU32>(MFX_CODEC_AVC)
                                                              : static_cast<mfxU32>(MFX_CODEC_HEVC));
        EXPECT_EQ(par.mfx.CodecProfile, codec == AV_CODEC_ID_H264 ? 0 : MFX_PROFILE_HEVC_MAIN);
        EXPECT_EQ(par.mfx.CodecLevel, 0);
        EXPECT_EQ(par.mfx.IdrInterval, codec == AV_CODEC_ID_H264 ? 0 : 1);
        // The same 18, 23 and 30 as in the record test for qp 23, here read back from what the
        // encoder was really given.
        EXPECT_EQ(par.mfx.QPI, 18);
        EXPECT_EQ(par.mfx.QPP, 23);
        EXPECT_EQ(par.mfx.QPB, 30);
        EXPECT_EQ(par.mfx.GopPicSize, 30);
        EXPECT_EQ(par.mfx.GopRefDist, 1);
        EXPECT_EQ(par.mfx.TargetUsage, 4);
        EXPECT_EQ(par.mfx.FrameInfo.CropW, 1920);
        EXPECT_EQ(par.mfx.FrameInfo.CropH, 1080);
        // The surface height is a multiple of 16: 1080 / 16 = 67.5, so 68 rows of 16 make 1088.
        // The crop of 1080 says which part is picture.
        EXPECT_EQ(par.mfx.FrameInfo.Height, 1088);
        EXPECT_EQ(par.IOPattern, MFX_IOPATTERN_IN_VIDEO_MEMORY);
        EXPECT_EQ(par.AsyncDepth, 4);
        // The parameter sets are the stream's extradata.
        EXPECT_GT(c->extradata_size, 0);
        encoder_->Close();
        // The encoder object lives on, so this shows that Close itself ends the session and does
        // not leave it to the destructor.
        EXPECT_EQ(msrt_counters().sessions, 0);
    }
}

// An odd picture through the front end: the encoder gets the even crop, the coded size
// says so, and the frames of the odd size go in with their edge repeated.
TEST_F(FrontEndTest, AnOddPictureIsCodedAtTheEvenSizeFromFramesOfItsOwnSize) {
    for (AVCodecID codec : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC}) {
        SCOPED_TRACE(avcodec_get_name(codec));
        msrt_reset();
        // The coded size is expected to be 0 before Init, so the second codec needs an encoder
        // that has never been initialised.
        encoder_ = std::make_unique<CIntelQSVEncoder>();
        CodecContextPtr c = Context(codec);
        EXPECT_EQ(encoder_->CodedWidth(), 0);
        ASSERT_TRUE(Init(c.get(), 23, 175, 97));
        EXPECT_EQ(encoder_->CodedWidth(), 176);
        EXPECT_EQ(encoder_->CodedHeight(), 98);
        ASSERT_EQ(msrt_encode_record_count(), 1);
        EXPECT_EQ(msrt_encode_record(0)->par.mfx.FrameInfo.CropW, 176);
        EXPECT_EQ(msrt_encode_record(0)->par.mfx.FrameInfo.CropH, 98);
        // The pattern mode's payload names the crop the encoder read and its checksum.
        FramePtr frame = qsvtest::MakeFrame(175, 97, 0, 5);
        PacketPtr packet(av_packet_alloc());
        std::vector<MsrtPatternFrame> read;
        // Four frames stay in flight, so calls one to four return no packet and the fifth returns
        // the first frame's. That is the one entry expected in read.
        for (int i = 0; i < 5; ++i) {
            int got = 0;
            ASSERT_TRUE(encoder_->Encode(packet.get(), frame.get(), &got));
            MsrtPatternFrame coded{};
            if (got && msrt_pattern_read(packet->data, static_cast<uint32_t>(packet->size), &coded)) read.push_back(coded);
            av_packet_unref(packet.get());
        }
        // An ASSERT, because read[0] below would be out of range if no packet had come.
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].width, 176);
        EXPECT_EQ(read[0].height, 98);
        // The frame with its last column and row repeated, as an NV12 picture of 176 x 98.
        std::vector<uint8_t> y(176 * 98), uv(176 * 49);
        // std::min repeats the edge: row 97 of the coded picture takes row 96 of the frame, and
        // column 175 takes column 174.
        for (int row = 0; row < 98; ++row)
            for (int x = 0; x < 176; ++x)
                y[size_t(row) * 176 + x] = frame->data[0][std::min(row, 96) * frame->linesize[0] + std::min(x, 174)];
        // Chroma needs no repeated edge: the planes of a 175 x 97 frame are already rounded up to
        // 88 x 49, which is just what 176 x 98 needs. U and V only have to be interleaved in
        // pairs, as NV12 stores them.
        for (int row = 0; row < 49; ++row)
            for (int pair = 0; pair < 88; ++pair) {
                uv[size_t(row) * 176 + 2 * pair] = frame->data[1][row * frame->linesize[1] + pair];
                uv[size_t(row) * 176 + 2 * pair + 1] = frame->data[2][row * frame->linesize[2] + pair];
            }
        EXPECT_EQ(read[0].checksum, msrt_nv12_checksum(y.data(), uv.data(), 176, 0, 0, 176, 98));
        encoder_->Close();
    }
}

TEST_F(FrontEndTest, RefusedVideoMemoryFallsBackToSystemMemoryWithTheDisplay) {
    // The VA surfaces of the first attempt cannot be made.
    vad_fail(VAD_CREATE_SURFACES2, 1, 1, VA_STATUS_ERROR_ALLOCATION_FAILED);
    CodecContextPtr c = Context();
    ASSERT_TRUE(Init(c.get()));
    EXPECT_TRUE(g_messages.empty()) << "a successful retry reports nothing";
    // The first three calls belong to the attempt with video memory, the last two to the retry.
    // The retry opens a session of its own, and the display is handed over again because a handle
    // belongs to its session.
    EXPECT_EQ(CallText({MSRT_INIT_EX, MSRT_CORE_SET_HANDLE}),
              "MFXInitEx(0x304)=-3; MFXInitEx(0x2)=0; MFXVideoCORE_SetHandle(0x4)=0; "
              "MFXInitEx(0x4)=0; MFXVideoCORE_SetHandle(0x4)=0");
    ASSERT_EQ(msrt_encode_record_count(), 1);
    EXPECT_EQ(msrt_encode_record(0)->par.IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY);
    EXPECT_NE(ErrorTextStream::Text().find(L"CEncodingPipeline::AllocFrames, m_pMFXAllocator->Alloc failed"),
              std::wstring::npos)
        << "the failed attempt's lines stay: " << Narrow(ErrorTextStream::Text());

    // Frames go through system memory and the runtime's own surfaces on the display.
    std::vector<uint32_t> checksums;
    for (int n = 0; n < 5; ++n) {
        FramePtr frame = MakeFrame(320, 240, n, n);
        checksums.push_back(FrameChecksum(frame.get()));
        int got = -1;
        ASSERT_TRUE(encoder_->Encode(packet_.get(), frame.get(), &got))
            << Narrow(g_messages.empty() ? L"" : g_messages.back());
        // The fifth call is the first with a free-running queue of four behind it, so only n = 4
        // brings a packet.
        EXPECT_EQ(got, n == 4 ? 1 : 0);
    }
    // The packet is from the fifth call but holds frame 0, hence checksums[0]. Equal checksums
    // show that the pixels survived the copy through system memory.
    EXPECT_EQ(PatternOf(packet_.get()).checksum, checksums[0]);
    // Five frames were submitted although just one packet has been taken out; the other four are
    // still in flight when Close runs.
    EXPECT_EQ(vad_picture_count(), 5);
    av_packet_unref(packet_.get());
    encoder_->Close();
}

TEST_F(FrontEndTest, RefusedDirect3D11DeviceFallsBackToDirect3D9) {
    UseDirect3D();
    // Only the Direct3D 11 handle is refused. The Direct3D 9 manager keeps its normal answer, so
    // the second attempt can succeed.
    msrt_set_handle_status(MFX_HANDLE_D3D11_DEVICE, MFX_ERR_UNSUPPORTED);
    CodecContextPtr c = Context();
    ASSERT_TRUE(Init(c.get()));
    EXPECT_TRUE(g_messages.empty()) << "a successful retry reports nothing";
    EXPECT_EQ(CallText({MSRT_INIT_EX, MSRT_CORE_SET_HANDLE}),
              "MFXInitEx(0x304)=0; MFXVideoCORE_SetHandle(0x3)=-3; MFXInitEx(0x4)=0; MFXVideoCORE_SetHandle(0x1)=0");
    ASSERT_EQ(msrt_encode_record_count(), 1);
    EXPECT_EQ(msrt_encode_record(0)->par.IOPattern, MFX_IOPATTERN_IN_VIDEO_MEMORY);
    // The inner function writes its line first and its caller adds one on the way out, so the text
    // reads from the cause outwards.
    const std::wstring d3d11Lines = Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::CreateAllocator",
                                         "m_mfxSession.SetHandle failed") +
                                    Line(MFX_ERR_UNSUPPORTED, "CEncodingPipeline::Init", "CreateAllocator failed");
    EXPECT_EQ(ErrorTextStream::Text(), d3d11Lines) << "the failed attempt's lines stay";

    // Frames go through the Direct3D 9 surfaces.
    std::vector<uint32_t> checksums;
    for (int n = 0; n < 5; ++n) {
        FramePtr frame = MakeFrame(320, 240, n, n);
        checksums.push_back(FrameChecksum(frame.get()));
        int got = -1;
        ASSERT_TRUE(encoder_->Encode(packet_.get(), frame.get(), &got));
        EXPECT_EQ(got, n == 4 ? 1 : 0);
    }
    EXPECT_EQ(packet_->pts, 0);
    EXPECT_EQ(PatternOf(packet_.get()).checksum, checksums[0]);
    EXPECT_TRUE(packet_->flags & AV_PKT_FLAG_KEY);
    av_packet_unref(packet_.get());

    // A failure in encoding: the whole text, the encoding line, then the version.
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 6, 1, MFX_ERR_DEVICE_FAILED);
    FramePtr frame = MakeFrame(320, 240, 5, 5);
    int got = -1;
    EXPECT_FALSE(encoder_->Encode(packet_.get(), frame.get(), &got));
    ASSERT_EQ(g_messages.size(), 1u);
    // The report carries the whole collected text, so the lines of the failed Direct3D 11 attempt
    // come out here for the first time, ahead of the encoding line. The version 131079 is 2 x
    // 65536 + 7, that is API 2.7.
    EXPECT_EQ(g_messages[0], d3d11Lines +
                                 Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::EncodeFrame",
                                      "m_pmfxENC->EncodeFrameAsync failed") +
                                 L"\r\nQSV Version: 131079");
    // The packet of an earlier frame taken out before the failure is still there.
    EXPECT_EQ(got, 1);
    EXPECT_EQ(packet_->pts, 1);
    av_packet_unref(packet_.get());
    encoder_->Close();
}

TEST_F(FrontEndTest, BothInitializationsFailingGiveOneMessageWithBothSetsOfLines) {
    // The VA display refused by the Linux runtime in both attempts; the Direct3D 11
    // device, then the Direct3D 9 manager, by a Direct3D runtime.
    for (const bool direct3d : {false, true}) {
        SCOPED_TRACE(direct3d ? "Direct3D" : "VA-API");
        msrt_reset();
        g_messages.clear();
        ErrorTextStream::Empty();
        mfxStatus first = MFX_ERR_DEVICE_FAILED, second = MFX_ERR_DEVICE_FAILED;
        if (direct3d) {
            UseDirect3D();
            // The two attempts get different statuses here, so the expected message also proves
            // the order: Direct3D 11 first, then Direct3D 9.
            first = MFX_ERR_UNSUPPORTED;
            msrt_set_handle_status(MFX_HANDLE_D3D11_DEVICE, first);
            msrt_set_handle_status(MFX_HANDLE_D3D9_DEVICE_MANAGER, second);
        } else {
            msrt_set_handle_status(MFX_HANDLE_VA_DISPLAY, first);
        }
        CodecContextPtr c = Context();
        // Init must drop text left over from an earlier pipeline; this line is absent from the
        // expected message, which holds just the lines of the two attempts.
        ErrorTextStream::Append(L"a line of an earlier pipeline");
        EXPECT_FALSE(Init(c.get()));
        // One message although two attempts failed: the first failure is held back until the retry
        // has failed as well.
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0],
                  Line(first, "CEncodingPipeline::CreateAllocator", "m_mfxSession.SetHandle failed") +
                      Line(first, "CEncodingPipeline::Init", "CreateAllocator failed") +
                      Line(second, "CEncodingPipeline::CreateAllocator", "m_mfxSession.SetHandle failed") +
                      Line(second, "CEncodingPipeline::Init", "CreateAllocator failed"));
        // Two attempts (the first with the plain hardware retry on the Linux runtime); no third.
        EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), direct3d ? 2 : 3);
        encoder_->Close();
        // Neither failed attempt may leave its session open, and Close after a failed Init has to
        // be accepted.
        EXPECT_EQ(msrt_counters().sessions, 0);
    }
    CodecContextPtr c = Context();

    // The version in an encoding failure is the session's.
    msrt_reset();
    g_messages.clear();
    // Set before Init, so the session is opened with this version; 1.35 is reported as 65536 + 35
    // = 65571.
    msrt_set_version(1, 35);
    // The same encoder object has just failed twice and must still be able to start.
    ASSERT_TRUE(Init(c.get()));
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 1, 1, MFX_ERR_ABORTED);
    FramePtr frame = MakeFrame(320, 240, 0, 0);
    int got = -1;
    EXPECT_FALSE(encoder_->Encode(packet_.get(), frame.get(), &got));
    ASSERT_EQ(g_messages.size(), 1u);
    // Nothing of the earlier failed initialisations is left in the text, and the refused Direct3D
    // 11 session of this Init adds no line of its own.
    EXPECT_EQ(g_messages[0],
              Line(MFX_ERR_ABORTED, "CEncodingPipeline::EncodeFrame", "m_pmfxENC->EncodeFrameAsync failed") +
                  L"\r\nQSV Version: 65571");
    encoder_->Close();
}

TEST_F(FrontEndTest, FramesComeBackFourCallsLateAndTheRestAtFlush) {
    CodecContextPtr c = Context(AV_CODEC_ID_HEVC);
    ASSERT_TRUE(Init(c.get()));
    int got = -1;
    // The null frame must not take a place in the queue: the packets below still begin with the
    // fifth real frame.
    EXPECT_TRUE(encoder_->Encode(packet_.get(), nullptr, &got)) << "a null frame is taken, with no packet";
    EXPECT_EQ(got, 0);
    std::vector<uint32_t> checksums;
    for (int n = 0; n < 8; ++n) {
        // Timestamps start at 10 so that they differ from the loop index. At n = 4 the packet has
        // pts 10 and matches checksums[0]; at n = 7 it has pts 13 and matches checksums[3].
        FramePtr frame = MakeFrame(320, 240, 10 + n, n);
        checksums.push_back(FrameChecksum(frame.get()));
        ASSERT_TRUE(encoder_->Encode(packet_.get(), frame.get(), &got));
        ASSERT_EQ(got, n >= 4 ? 1 : 0) << "call " << n + 1;
        if (got) {
            EXPECT_EQ(packet_->pts, 10 + n - 4);
            EXPECT_EQ(PatternOf(packet_.get()).checksum, checksums[size_t(n - 4)]);
            av_packet_unref(packet_.get());
        }
    }
    // Flush without an instance to write to: the packets are let go, nothing is held.
    EXPECT_TRUE(encoder_->Flush(nullptr));
    EXPECT_EQ(msrt_counters().lockedSurfaces, 0);
    // One synchronisation for each of the eight frames: four during the loop and four in Flush.
    // Neither the null frame nor the drain's empty submission produces a task to wait for.
    EXPECT_EQ(msrt_call_count(MSRT_CORE_SYNC_OPERATION), 8);
    EXPECT_TRUE(g_messages.empty());
    encoder_->Close();
    // The second Close finds nothing left and must do no harm.
    encoder_->Close();
}

TEST_F(FrontEndTest, SecondInitReplacesThePipeline) {
    CodecContextPtr c = Context();
    ASSERT_TRUE(Init(c.get()));
    // No Close in between: Init has to take down the running pipeline itself. The QP of 30 tells
    // the second encoder's record from the first, which used 23.
    ASSERT_TRUE(Init(c.get(), 30));
    EXPECT_EQ(msrt_counters().sessions, 1) << "the first pipeline went";
    ASSERT_EQ(msrt_encode_record_count(), 2);
    EXPECT_EQ(msrt_encode_record(1)->par.mfx.QPP, 30);
    encoder_.reset();  // deleting closes
    EXPECT_EQ(msrt_counters().sessions, 0);
}

TEST_F(FrontEndTest, CodecWithoutAQuickSyncEncoderIsRefused) {
    CodecContextPtr c = Context(AV_CODEC_ID_MPEG4);
    EXPECT_FALSE(Init(c.get()));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0],
              Line(MFX_ERR_UNSUPPORTED, "CIntelQSVEncoder::Init", "the codec is neither H.264 nor HEVC"));
    // The codec is checked before any session is opened, so a refusal costs no runtime call and
    // there is no second attempt.
    EXPECT_EQ(msrt_call_count(MSRT_INIT_EX), 0);
    encoder_->Close();
}

TEST_F(FrontEndTest, DrainFailuresReachTheHostWithTheDrainsLinesAndTheFramesLeftBehind) {
    // Twenty frames: sixteen packets come back through Encode, the last four at the drain
    // (the drain's empty submission is the encoder's twenty-first call).
    const MsrtSyncScript hang = {MFX_ERR_GPU_HANG, 0, 0};
    const MsrtSyncScript running = {MFX_ERR_NONE, 0, 1};
    // Builds the tail of a drain report: the version, then how many of the accepted frames never
    // reached the sink.
    auto left = [](int missing, int accepted) {
        return L"\r\nQSV Version: 131079\r\n" + std::to_wstring(missing) + L" of the " + std::to_wstring(accepted) +
               L" frames accepted did not reach the file";
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int sinkTakes;  // packets the sink takes before it answers false; -1: all
        int accepted;   // of the 20 frames fed
        int drained;
        bool flushed;
        std::wstring report;  // of the drain; empty: none
    };
    // Encode has already synchronised tasks 1 to 16, so the drain begins at 17. If 18 fails, only
    // 17 came out and 3 of 20 are missing; if 19 does not finish, 17 and 18 came out and 2 are
    // missing. A failed empty submission loses nothing, yet Flush still returns false and reports
    // 0 missing. A sink that stops early is no failure.
    const Case cases[] = {
        {"a clean drain", [] {}, -1, 20, 4, true, L""},
        {"the empty submission fails: the tasks still come out",
         [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 21, 1, MFX_ERR_DEVICE_FAILED); }, -1, 20, 4, false,
         Line(MFX_ERR_DEVICE_FAILED, "CEncodingPipeline::Flush", "m_pmfxENC->EncodeFrameAsync failed") + left(0, 20)},
        {"a task fails", [&] { msrt_set_encode_sync_script(18, 1, &hang); }, -1, 20, 1, false,
         Line(MFX_ERR_GPU_HANG, "CEncodingPipeline::Flush", "m_TaskPool.SynchronizeFirstTask failed") + left(3, 20)},
        {"a task does not finish", [&] { msrt_set_encode_sync_script(19, 1, &running); }, -1, 20, 2, false,
         Line(MFX_WRN_IN_EXECUTION, "CEncodingPipeline::Flush", "m_TaskPool.SynchronizeFirstTask did not finish") +
             left(2, 20)},
        {"the sink stops the drain: its own choice", [] {}, 1, 20, 1, true, L""},
        // The frame that failed was reported when it was fed; the drain's report holds
        // the drain's lines only.
        {"an earlier frame failed, then a task at the drain",
         [&] {
             // The refused fifth frame leaves 19 tasks, so the drain begins at task 16. That one
             // comes out, task 17 fails, and 19 - 16 = 3 frames are missing.
             msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 5, 1, MFX_ERR_DEVICE_FAILED);
             msrt_set_encode_sync_script(17, 1, &hang);
         },
         -1, 19, 1, false,
         Line(MFX_ERR_GPU_HANG, "CEncodingPipeline::Flush", "m_TaskPool.SynchronizeFirstTask failed") + left(3, 19)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        g_messages.clear();
        encoder_ = std::make_unique<CIntelQSVEncoder>();
        CodecContextPtr context = Context();
        ASSERT_TRUE(Init(context.get()));
        // Set up after Init, so the failures cannot touch the initialisation that every row needs
        // to succeed.
        c.arrange();
        std::vector<int64_t> acceptedPts, packetPts;
        for (int n = 0; n < 20; ++n) {
            FramePtr frame = MakeFrame(320, 240, n, n);
            int got = -1;
            if (encoder_->Encode(packet_.get(), frame.get(), &got)) acceptedPts.push_back(n);
            // Checked apart from the return value: in the last row the refused fifth frame still
            // brings the packet of frame 0, and ignoring it would look like a gap in the stream.
            if (got) packetPts.push_back(packet_->pts);
            av_packet_unref(packet_.get());
        }
        ASSERT_EQ(static_cast<int>(acceptedPts.size()), c.accepted);
        EXPECT_EQ(static_cast<int>(g_messages.size()), 20 - c.accepted) << "one report per failed frame";
        // Drops the reports of single frames, so what is left after Flush is the drain's own
        // message.
        g_messages.clear();

        int drained = 0;
        // The sink gets ownership of the packet's data for the call and unreferences it. It notes
        // the pts before answering, so a packet it stops on still counts: with sinkTakes 1,
        // ++drained is 1, 1 < 1 is false, and the drain ends after one packet. With -1 the first
        // half is true and the counter is never touched.
        EXPECT_EQ(encoder_->Flush([&](AVPacket* packet) {
            packetPts.push_back(packet->pts);
            av_packet_unref(packet);
            return c.sinkTakes < 0 || ++drained < c.sinkTakes;
        }),
                  c.flushed);
        // Encode returned all but four of the accepted packets. With 20 accepted that is 16, so 17
        // timestamps in total mean that one came from the drain.
        EXPECT_EQ(static_cast<int>(packetPts.size()) - (c.accepted - 4), c.drained);
        // What came out is the accepted frames' packets, in order, without a gap.
        acceptedPts.resize(std::min(acceptedPts.size(), packetPts.size()));
        EXPECT_EQ(packetPts, acceptedPts);
        if (c.report.empty()) {
            EXPECT_TRUE(g_messages.empty()) << Narrow(g_messages.empty() ? L"" : g_messages[0]);
        } else {
            ASSERT_EQ(g_messages.size(), 1u);
            EXPECT_EQ(g_messages[0], c.report);
        }
        encoder_->Close();
        // Also holds after a failed or stopped drain: Close has to let go of the surfaces of tasks
        // that were never taken out.
        EXPECT_EQ(msrt_counters().lockedSurfaces, 0);
    }
}

TEST_F(FrontEndTest, EveryFailureReportNamesItsFunctionCallAndStatus) {
    const MsrtSyncScript hang = {MFX_ERR_GPU_HANG, 0, 0};
    const MsrtSyncScript running = {MFX_ERR_NONE, 0, 1};
    // Says which step must fail: Init returning false, Encode returning false within six frames,
    // or Flush returning false after six accepted frames.
    enum Stage { kInit, kEncode, kFlush };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Stage stage;        // where the failure comes
        bool globalHeader;  // the stream's parameter sets asked for at Init
        std::string function, call, status;
    };
    // The numbers pick the step. Tasks 1 and 2 are synchronised by the fifth and sixth Encode
    // call, when a free task is needed, so scripts 1 and 2 fail in GetFreeTask. The drain then
    // takes tasks 3 to 6, so script 5 fails in Flush, as does submission 7, the empty one after
    // six frames. A suggestion of 3 surfaces is below the async depth of 4.
    const Case cases[] = {
        {"parameter sets at Init", [] { msrt_fail(MSRT_ENCODE_GET_VIDEO_PARAM, 1, 0, MFX_ERR_DEVICE_FAILED); }, kInit,
         true, "CEncodingPipeline::StoreSequenceHeaders", "MFXVideoENCODE_GetVideoParam", "MFX_ERR_DEVICE_FAILED"},
        {"too few surfaces at Init", [] { msrt_set_surface_suggestion(3); }, kInit, false,
         "CEncodingPipeline::AllocFrames", "encRequest.NumFrameSuggested", "MFX_ERR_MEMORY_ALLOC"},
        {"a submission", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 3, 1, MFX_ERR_DEVICE_LOST); }, kEncode, false,
         "CEncodingPipeline::EncodeFrame", "m_pmfxENC->EncodeFrameAsync", "MFX_ERR_DEVICE_LOST"},
        {"a synchronisation that runs out of time", [&] { msrt_set_encode_sync_script(1, 1, &running); }, kEncode,
         false, "CEncodingPipeline::GetFreeTask", "m_TaskPool.SynchronizeFirstTask", "MFX_WRN_IN_EXECUTION"},
        {"a failed synchronisation", [&] { msrt_set_encode_sync_script(2, 1, &hang); }, kEncode, false,
         "CEncodingPipeline::GetFreeTask", "m_TaskPool.SynchronizeFirstTask", "MFX_ERR_GPU_HANG"},
        {"the drain's submission", [] { msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 7, 1, MFX_ERR_DEVICE_FAILED); }, kFlush,
         false, "CEncodingPipeline::Flush", "m_pmfxENC->EncodeFrameAsync", "MFX_ERR_DEVICE_FAILED"},
        {"the drain's synchronisation that runs out of time", [&] { msrt_set_encode_sync_script(5, 1, &running); },
         kFlush, false, "CEncodingPipeline::Flush", "m_TaskPool.SynchronizeFirstTask", "MFX_WRN_IN_EXECUTION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msrt_reset();
        g_messages.clear();
        encoder_ = std::make_unique<CIntelQSVEncoder>();
        // Before Init, unlike in the drain test, because two rows must fail inside it; after
        // msrt_reset, which would otherwise wipe the arrangement.
        c.arrange();
        CodecContextPtr context = Context();
        if (c.globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const bool initialized = Init(context.get());
        EXPECT_EQ(initialized, c.stage != kInit);
        // Six frames (the failure at Encode stops them), then the drain.
        for (int n = 0; initialized && n < 6 && g_messages.empty(); ++n) {
            FramePtr frame = MakeFrame(320, 240, n, n);
            int got = -1;
            const bool encoded = encoder_->Encode(packet_.get(), frame.get(), &got);
            EXPECT_EQ(encoded, g_messages.empty()) << "a report for each refused frame";
            av_packet_unref(packet_.get());
        }
        // Drained only if nothing has failed so far, which keeps the one-report check below valid
        // for rows that fail earlier.
        if (initialized && g_messages.empty()) {
            EXPECT_EQ(encoder_->Flush(nullptr), c.stage != kFlush);
        }
        ASSERT_EQ(g_messages.size(), 1u);
        const std::string report = Narrow(g_messages[0]);
        EXPECT_NE(report.find(c.function), std::string::npos) << report;
        EXPECT_NE(report.find(c.call), std::string::npos) << report;
        // The opening bracket after the name makes the match exact, so a longer status name
        // beginning with the same letters is not accepted. The searches look for parts because a
        // report may also hold lines of the callers, both attempts or the version.
        EXPECT_NE(report.find("sts=" + c.status + "("), std::string::npos) << report;
        encoder_->Close();
    }
}
