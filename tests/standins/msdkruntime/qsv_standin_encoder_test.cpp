// The encoder of the stand-in runtime, through the installed dispatcher, on surfaces of
// the library's own frame allocators (system memory, Direct3D 11, Direct3D 9).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mfx/mfxvideo++.h>

#include "support/QsvRuntimeTest.h"
#include "support/QsvSessionMemory.h"
#include "msdk/common/CD3D11Device.h"
#include "msdk/common/CD3D9Device.h"
#include "platform/D3DStandIn.h"

namespace {

// Gives parameters that Init accepts as they stand, with constant QPs and no B frames, so that
// each test changes only what it is about.
mfxVideoParam EncodeParams(mfxU32 codec = MFX_CODEC_AVC, mfxU16 width = 320, mfxU16 height = 240,
                           mfxU16 ioPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY) {
    mfxVideoParam par{};
    par.mfx.CodecId = codec;
    par.mfx.TargetUsage = 4;
    par.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
    par.mfx.QPI = 20;
    par.mfx.QPP = 23;
    par.mfx.QPB = 25;
    par.mfx.GopRefDist = 1;
    par.mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
    par.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    par.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    // The coded size is rounded up to a multiple of 16 while the crop keeps the size asked for:
    // 1080 becomes (1080 + 15) & ~15 = 1088, and 300 becomes 304.
    par.mfx.FrameInfo.Width = static_cast<mfxU16>((width + 15) & ~15);
    par.mfx.FrameInfo.Height = static_cast<mfxU16>((height + 15) & ~15);
    par.mfx.FrameInfo.CropW = width;
    par.mfx.FrameInfo.CropH = height;
    par.mfx.FrameInfo.FrameRateExtN = 30;
    par.mfx.FrameInfo.FrameRateExtD = 1;
    par.IOPattern = ioPattern;
    par.AsyncDepth = 4;
    return par;
}

// A picture of the crop size, rows of `width` bytes, different for every seed.
struct Picture {
    Picture(mfxU16 w, mfxU16 h, int seed) : width(w), height(h), y(size_t{w} * h), uv(size_t{w} * (h / 2)) {
        // The term i / w shifts every row by one. Without it a width of 256 would repeat the same
        // row, as 256 * 7 is 0 modulo 256, and a reader that mixed up rows would go unnoticed. The
        // values wrap at 256, so seeds 256 apart give the same picture.
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + seed * 13 + i / w);
        for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<uint8_t>(i * 3 + seed * 5 + 128);
    }
    // The planes are tightly packed here, so the pitch is the width and the crop starts at 0. This
    // is the value a coded frame's checksum is compared with.
    uint32_t Checksum() const { return msrt_nv12_checksum(y.data(), uv.data(), width, 0, 0, width, height); }
    // Into a locked NV12 surface at its crop offset.
    void CopyTo(const mfxFrameData& data, const mfxFrameInfo& info) const {
        // Chroma has half the rows, so its vertical offset is halved, but U and V alternate, so
        // the horizontal offset in bytes stays the same. With CropX 6 and CropY 4 the luma starts
        // at 4 * pitch + 6 and the chroma at 2 * pitch + 6.
        const mfxU32 pitch = data.Pitch;
        for (mfxU16 row = 0; row < height; ++row)
            std::memcpy(data.Y + (size_t{info.CropY} + row) * pitch + info.CropX, &y[size_t{row} * width], width);
        for (mfxU16 row = 0; row < height / 2; ++row)
            std::memcpy(data.UV + (size_t{info.CropY} / 2 + row) * pitch + info.CropX, &uv[size_t{row} * width],
                        width);
    }
    mfxU16 width, height;
    std::vector<uint8_t> y, uv;
};

// A coded-frame buffer.
struct Bitstream {
    // bs.Data points into this object's own vector, so the object has to outlive every submission
    // that writes to it, and is used in place rather than copied.
    explicit Bitstream(mfxU32 size = 4096) : data(size) {
        std::memset(&bs, 0, sizeof(bs));
        bs.Data = data.data();
        bs.MaxLength = size;
    }
    // An unreadable payload is reported as a test failure and a zeroed frame comes back, so the
    // caller's further checks still run.
    MsrtPatternFrame Frame() const {
        MsrtPatternFrame frame{};
        EXPECT_TRUE(msrt_pattern_read(bs.Data + bs.DataOffset, bs.DataLength, &frame));
        return frame;
    }
    std::vector<uint8_t> data;
    mfxBitstream bs;
};

// An encoder wrapper that can forget a session closed under it (its destructor would
// otherwise close the encoder through the stale handle).
class Encoder : public MFXVideoENCODE {
public:
    explicit Encoder(mfxSession session) : MFXVideoENCODE(session) {}
    void Forget() { m_session = nullptr; }
};

// One session with an encoder on surfaces of one memory kind.
class StandInEncoderTest : public QsvRuntimeTest {
protected:
    // The baseline is taken after the reset, so TearDown judges only what the test itself left
    // behind.
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        D3DStandIn::Reset();
        liveAtStart_ = D3DStandIn::LiveObjects();
    }
    // Everything the fixture owns is closed first; otherwise its own device would count as a leak.
    // The counts are read before the second reset.
    void TearDown() override {
        CloseAll();
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "Direct3D objects left";
        EXPECT_EQ(D3DStandIn::OpenHandles(), 0) << "device handles left open";
        D3DStandIn::Reset();
        QsvRuntimeTest::TearDown();
    }

    void Open(mfxIMPL implementation = MFX_IMPL_HARDWARE) {
        mfxInitParam init{};
        init.Implementation = implementation;
        init.Version.Major = 1;
        ASSERT_EQ(session_.InitEx(init), MFX_ERR_NONE);
        // The wrapper takes the session's handle when it is built, so it can only be made once
        // InitEx has filled it in.
        encoder_ = std::make_unique<Encoder>(session_);
    }

    // A session with an allocator of `memory` (0 system, 1 Direct3D 9, 2 Direct3D 11);
    // video memory gives the session the device and the allocator.
    void OpenWith(int memory, mfxIMPL implementation = MFX_IMPL_HARDWARE) {
        Open(implementation);
        // A fatal failure inside a helper returns from that helper alone; the macro carries it on,
        // so that nothing here continues with a half-attached memory.
        ASSERT_NO_FATAL_FAILURE(
            qsvtest::AttachMemory(session_, static_cast<MemoryType>(memory), allocator_, params_, device_));
        // Start and Fill go by this flag to choose between memory ids and plane pointers.
        video_ = memory != 0;
    }

    // Encoder initialised with `par`, surfaces allocated as it asks.
    void Start(mfxVideoParam par) {
        // Kept as a member so that a test can close the encoder and initialise it again with the
        // same parameters. The steps below run as an application's would: ask for the surface
        // request, allocate by it, then initialise.
        par_ = par;
        mfxFrameAllocRequest request{};
        ASSERT_EQ(encoder_->QueryIOSurf(&par_, &request), MFX_ERR_NONE);
        ASSERT_EQ(allocator_->Alloc(allocator_->pthis, &request, &response_), MFX_ERR_NONE);
        // Pointers to these elements are handed to the encoder, so the vector is sized once and
        // does not grow while frames are held.
        surfaces_.assign(response_.NumFrameActual, mfxFrameSurface1{});
        for (mfxU16 i = 0; i < response_.NumFrameActual; ++i) {
            surfaces_[i].Info = par_.mfx.FrameInfo;
            // Video memory is named by its id only and gets locked for each fill. System memory is
            // locked once here, and the plane pointers then stay in the surface for the encoder to
            // read.
            if (video_)
                surfaces_[i].Data.MemId = response_.mids[i];
            else
                ASSERT_EQ(allocator_->Lock(allocator_->pthis, response_.mids[i], &surfaces_[i].Data), MFX_ERR_NONE);
        }
        ASSERT_EQ(encoder_->Init(&par_), MFX_ERR_NONE);
    }

    // Surface `i` holding picture `seed` with time stamp `pts`.
    mfxFrameSurface1* Fill(size_t i, int seed, mfxU64 pts) {
        // at() turns a wrong index into an exception instead of a write beside the vector.
        mfxFrameSurface1& surface = surfaces_.at(i);
        const Picture picture(surface.Info.CropW, surface.Info.CropH, seed);
        if (video_) {
            mfxFrameData data{};
            // The lock lasts only for the copy: the surface is unlocked again before it is
            // submitted, and the encoder finds its pixels through MemId.
            EXPECT_EQ(allocator_->Lock(allocator_->pthis, surface.Data.MemId, &data), MFX_ERR_NONE);
            picture.CopyTo(data, surface.Info);
            EXPECT_EQ(allocator_->Unlock(allocator_->pthis, surface.Data.MemId, &data), MFX_ERR_NONE);
        } else {
            picture.CopyTo(surface.Data, surface.Info);
        }
        surface.Data.TimeStamp = pts;
        return &surface;
    }

    // The sync point is cleared before the call, so a null one afterwards shows that this
    // submission gave none, and not that an older value was left over.
    mfxStatus Submit(mfxFrameSurface1* surface, Bitstream& out, mfxSyncPoint* sync, mfxEncodeCtrl* ctrl = nullptr) {
        *sync = nullptr;
        return encoder_->EncodeFrameAsync(ctrl, surface, &out.bs, sync);
    }

    // The order matters. The encoder goes first, because it closes through the session and may
    // still hold surfaces; then the frames go back to the allocator, then the session closes, and
    // the device goes last, after everything that uses it. Each step is skipped or harmless when
    // already done, so a test can call this midway and TearDown again.
    void CloseAll() {
        encoder_.reset();
        if (allocator_ && response_.mids != nullptr) allocator_->Free(allocator_->pthis, &response_);
        response_ = mfxFrameAllocResponse{};
        // The wrapper's handle is null before InitEx and after Close, so a session the test closed
        // itself is not closed twice.
        if (static_cast<mfxSession>(session_) != nullptr) session_.Close();
        allocator_.reset();
        params_.reset();
        device_.reset();
    }

    MFXVideoSession session_;
    std::unique_ptr<Encoder> encoder_;
    std::unique_ptr<MFXFrameAllocator> allocator_;
    std::unique_ptr<mfxAllocatorParams> params_;
    std::unique_ptr<CHWDevice> device_;
    bool video_ = false;
    mfxVideoParam par_{};
    mfxFrameAllocResponse response_{};
    std::vector<mfxFrameSurface1> surfaces_;
    int liveAtStart_ = 0;
};

std::string TypeText(mfxU16 type) {
    std::string text = (type & MFX_FRAMETYPE_I) ? "I" : (type & MFX_FRAMETYPE_P) ? "P" : (type & MFX_FRAMETYPE_B) ? "B" : "?";
    if (type & MFX_FRAMETYPE_IDR) text += "dr";
    return text;
}

}  // namespace

TEST_F(StandInEncoderTest, SurfaceRequestsFollowAsyncDepthReorderingAndMemory) {
    OpenWith(0);  // the session's display
    struct Case {
        mfxU16 asyncDepth, refDist, ioPattern;
        int forced;
        mfxU16 suggested, type;
    };
    const mfxU16 video = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET;
    const mfxU16 system = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY;
    // The expected count is AsyncDepth plus the B frames between two anchors, with zeros taken as
    // 1: 4 + (3 - 1) = 6 for the third case, 1 + 0 = 1 for the fourth. A forced value of -1 leaves
    // the count to the runtime, while 3 replaces it.
    const Case cases[] = {
        {4, 1, MFX_IOPATTERN_IN_VIDEO_MEMORY, -1, 4, video},
        {4, 1, MFX_IOPATTERN_IN_SYSTEM_MEMORY, -1, 4, system},
        {4, 3, MFX_IOPATTERN_IN_VIDEO_MEMORY, -1, 6, video},
        {0, 0, MFX_IOPATTERN_IN_SYSTEM_MEMORY, -1, 1, system},
        {4, 1, MFX_IOPATTERN_IN_VIDEO_MEMORY, 3, 3, video},  // below AsyncDepth, as told
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.asyncDepth << ", distance " << c.refDist << ", io "
                                        << c.ioPattern << ", forced " << c.forced);
        msrt_set_surface_suggestion(c.forced);
        // The size makes the coded and the shown height differ: 1088 in Height against 1080 in
        // CropH, and the request has to carry both.
        mfxVideoParam par = EncodeParams(MFX_CODEC_HEVC, 1920, 1080, c.ioPattern);
        par.AsyncDepth = c.asyncDepth;
        par.mfx.GopRefDist = c.refDist;
        mfxFrameAllocRequest request{};
        ASSERT_EQ(encoder_->QueryIOSurf(&par, &request), MFX_ERR_NONE);
        EXPECT_EQ(request.NumFrameSuggested, c.suggested);
        EXPECT_EQ(request.NumFrameMin, c.suggested);
        EXPECT_EQ(request.Type, c.type);
        EXPECT_EQ(request.Info.Width, 1920);
        EXPECT_EQ(request.Info.Height, 1088);
        EXPECT_EQ(request.Info.CropH, 1080);
    }
    // All five calls are listed in the text; the first 31 characters are the first call's name and
    // session, without its result.
    EXPECT_EQ(CallText({MSRT_ENCODE_QUERY_IOSURF}).substr(0, 31), "MFXVideoENCODE_QueryIOSurf(0x1)");
}

TEST_F(StandInEncoderTest, QueryNamesTheSettingsAndChecksParameters) {
    OpenWith(0);  // the session's display
    mfxVideoParam caps{};
    // Without an input structure the call describes abilities: a field that can be set comes back
    // as 1, so these are marks and not values.
    ASSERT_EQ(encoder_->Query(nullptr, &caps), MFX_ERR_NONE);
    EXPECT_EQ(caps.mfx.CodecId, 1u);
    EXPECT_EQ(caps.mfx.GopRefDist, 1);
    EXPECT_EQ(caps.mfx.FrameInfo.CropW, 1);
    EXPECT_EQ(caps.IOPattern, 1);

    mfxVideoParam in = EncodeParams(MFX_CODEC_AVC, 1280, 720);
    mfxVideoParam out{};
    EXPECT_EQ(encoder_->Query(&in, &out), MFX_ERR_NONE);
    EXPECT_EQ(out.mfx.FrameInfo.CropH, 720);
    EXPECT_EQ(out.AsyncDepth, 4);
    // 1288 is 80.5 times 16, so the width is not aligned. Query answers this with
    // MFX_ERR_UNSUPPORTED, whereas Init, tested below, calls a bad width an invalid parameter.
    in.mfx.FrameInfo.Width = 1288;
    EXPECT_EQ(encoder_->Query(&in, &out), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(encoder_->Query(&in, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(msrt_counters().encoders, 0) << "a query opens no encoder";
}

TEST_F(StandInEncoderTest, InitChecksParametersAndKeepsThemWithTheirBuffers) {
    OpenWith(0);
    struct Bad {
        const char* what;
        void (*change)(mfxVideoParam&);
        mfxStatus status;
    };
    // Each entry spoils one thing in otherwise good parameters and names the answer expected. The
    // width 328 is not a multiple of 16, the crop 400 is wider than the 320 of the surface, and
    // the QP 52 lies above the codec's highest, 51.
    const Bad bad[] = {
        {"codec", [](mfxVideoParam& p) { p.mfx.CodecId = MFX_CODEC_MPEG2; }, MFX_ERR_UNSUPPORTED},
        {"colour format", [](mfxVideoParam& p) { p.mfx.FrameInfo.FourCC = MFX_FOURCC_YV12; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"width", [](mfxVideoParam& p) { p.mfx.FrameInfo.Width = 328; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"field height", [](mfxVideoParam& p) {
             p.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_FIELD_TFF;
             // 1072 is 67 times 16 and would do for progressive pictures, but it is not a multiple
             // of 32, which field pictures need.
             p.mfx.FrameInfo.Height = 1072;
             p.mfx.FrameInfo.CropH = 1072;
         }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"crop", [](mfxVideoParam& p) { p.mfx.FrameInfo.CropW = 400; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"frame rate", [](mfxVideoParam& p) { p.mfx.FrameInfo.FrameRateExtD = 0; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"memory", [](mfxVideoParam& p) { p.IOPattern = 0; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"rate control", [](mfxVideoParam& p) { p.mfx.RateControlMethod = 77; }, MFX_ERR_UNSUPPORTED},
        {"QP", [](mfxVideoParam& p) { p.mfx.QPB = 52; }, MFX_ERR_INVALID_VIDEO_PARAM},
    };
    for (const Bad& b : bad) {
        // Built anew for every case, so the changes do not add up.
        mfxVideoParam par = EncodeParams();
        b.change(par);
        EXPECT_EQ(encoder_->Init(&par), b.status) << b.what;
    }

    // Extension buffers: a known one twice, or of a wrong size, or of the other codec.
    mfxExtCodingOption2 option2{};
    option2.Header = {MFX_EXTBUFF_CODING_OPTION2, sizeof(option2)};
    mfxExtHEVCParam hevc{};
    hevc.Header = {MFX_EXTBUFF_HEVC_PARAM, sizeof(hevc)};
    mfxExtBuffer* twice[] = {&option2.Header, &option2.Header};
    mfxExtBuffer* wrongCodec[] = {&hevc.Header};
    mfxVideoParam par = EncodeParams();
    par.ExtParam = twice;
    par.NumExtParam = 2;
    EXPECT_EQ(encoder_->Init(&par), MFX_ERR_INVALID_VIDEO_PARAM);
    par.ExtParam = wrongCodec;
    par.NumExtParam = 1;
    EXPECT_EQ(encoder_->Init(&par), MFX_ERR_INVALID_VIDEO_PARAM);
    // NumExtParam is still 1, so only the first entry of `twice` is read and the short size is the
    // one thing wrong.
    option2.Header.BufferSz = sizeof(option2) - 4;
    par.ExtParam = twice;
    EXPECT_EQ(encoder_->Init(&par), MFX_ERR_INVALID_VIDEO_PARAM);
    // The refused calls leave no trace: neither a record nor an open encoder.
    EXPECT_EQ(msrt_encode_record_count(), 0);
    EXPECT_EQ(msrt_counters().encoders, 0);

    // A good one is kept with a copy of its buffer.
    option2.Header.BufferSz = sizeof(option2);
    option2.LookAheadDepth = 40;
    par.NumExtParam = 1;
    ASSERT_EQ(encoder_->Init(&par), MFX_ERR_NONE);
    // A second Init without a Close in between is refused and does not count as another encoder.
    EXPECT_EQ(encoder_->Init(&par), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(msrt_counters().encoders, 1);
    // Changed after Init on purpose: if the record pointed at the caller's buffer, it would show 0
    // below and not 40.
    option2.LookAheadDepth = 0;
    ASSERT_EQ(msrt_encode_record_count(), 1);
    const MsrtEncodeRecord* record = msrt_encode_record(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->call, MSRT_ENCODE_INIT);
    EXPECT_EQ(record->par.mfx.QPP, 23);
    ASSERT_EQ(record->par.NumExtParam, 1);
    EXPECT_NE(record->par.ExtParam[0], &option2.Header);
    EXPECT_EQ(reinterpret_cast<const mfxExtCodingOption2*>(record->par.ExtParam[0])->LookAheadDepth, 40);

    // Reset keeps a record too; Close twice is refused the second time.
    par.NumExtParam = 0;
    // Only the P frame QP differs from the first record (23), so the value tells the two records
    // apart.
    par.mfx.QPP = 30;
    EXPECT_EQ(encoder_->Reset(&par), MFX_ERR_NONE);
    ASSERT_EQ(msrt_encode_record_count(), 2);
    EXPECT_EQ(msrt_encode_record(1)->call, MSRT_ENCODE_RESET);
    EXPECT_EQ(msrt_encode_record(1)->par.mfx.QPP, 30);
    EXPECT_EQ(encoder_->Close(), MFX_ERR_NONE);
    EXPECT_EQ(encoder_->Close(), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(encoder_->Reset(&par), MFX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(msrt_counters().encoders, 0);

    // Video memory without a frame allocator: libmfx-gen, which this session answers as,
    // takes it (and fails its first frame); libmfxhw64 refuses it.
    par = EncodeParams();
    par.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY;
    EXPECT_EQ(encoder_->Init(&par), MFX_ERR_NONE);
    EXPECT_EQ(encoder_->Close(), MFX_ERR_NONE);
    CloseAll();
    // The version is set while no session is open, so that the next one answers as the other
    // runtime. The same `par` is then refused.
    msrt_set_version(1, 35);
    OpenWith(0);
    EXPECT_EQ(encoder_->Init(&par), MFX_ERR_INVALID_VIDEO_PARAM);
    EXPECT_EQ(msrt_counters().encoders, 0);
}

TEST_F(StandInEncoderTest, VideoParametersCarryBufferSizeAndParameterSets) {
    OpenWith(0);
    mfxVideoParam par = EncodeParams(MFX_CODEC_AVC, 1920, 1080);
    mfxVideoParam out{};
    // Asked before Init, so there are no parameters to give.
    EXPECT_EQ(encoder_->GetVideoParam(&out), MFX_ERR_NOT_INITIALIZED);
    ASSERT_EQ(encoder_->Init(&par), MFX_ERR_NONE);

    std::vector<mfxU8> sps(128), pps(128);
    mfxExtCodingOptionSPSPPS sets{};
    sets.Header = {MFX_EXTBUFF_CODING_OPTION_SPSPPS, sizeof(sets)};
    sets.SPSBuffer = sps.data();
    sets.PPSBuffer = pps.data();
    // The sizes work both ways: the room goes in, the bytes written come out, as the 16 and 8
    // below show.
    sets.SPSBufSize = sets.PPSBufSize = 128;
    mfxExtCodingOption option{};
    option.Header = {MFX_EXTBUFF_CODING_OPTION, sizeof(option)};
    option.ViewOutput = MFX_CODINGOPTION_ON;  // not given at Init: the encoder's own (zero) comes back
    mfxExtBuffer* buffers[] = {&sets.Header, &option.Header};
    out.ExtParam = buffers;
    out.NumExtParam = 2;
    ASSERT_EQ(encoder_->GetVideoParam(&out), MFX_ERR_NONE);
    // 1920 * 1088 * 3 / 2 = 3133440 bytes; in units of 1000 bytes and rounded up that is 3134.
    EXPECT_EQ(out.mfx.BufferSizeInKB, 3134);  // a raw 1920 x 1088 NV12 picture
    EXPECT_EQ(out.mfx.FrameInfo.CropH, 1080);
    EXPECT_EQ(option.ViewOutput, 0);
    EXPECT_EQ(sets.SPSBufSize, 16);
    EXPECT_EQ(sets.PPSBufSize, 8);
    // The length is given because the text begins with zero bytes, which would otherwise end the
    // string at once.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sps.data()), 12), std::string("\0\0\0\1\x67\x42\xC0\x1FMSRT", 12));

    // Given sets; buffers too small are answered with the sizes needed.
    std::vector<uint8_t> ownSps(200, 0x11), ownPps(5, 0x22);
    msrt_set_parameter_sets(ownSps.data(), 200, ownPps.data(), 5);
    // The call before wrote 16 and 8 here, so the real room is stated again. It is enough for the
    // 5-byte set but not for the one of 200 bytes.
    sets.SPSBufSize = sets.PPSBufSize = 128;
    EXPECT_EQ(encoder_->GetVideoParam(&out), MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(sets.SPSBufSize, 200);
    EXPECT_EQ(sets.PPSBufSize, 5);
    // Growing the vector can move its storage, so the pointer is taken anew on the next line. The
    // sizes already hold 200 and 5 from the refused call.
    sps.assign(200, 0);
    sets.SPSBuffer = sps.data();
    ASSERT_EQ(encoder_->GetVideoParam(&out), MFX_ERR_NONE);
    EXPECT_EQ(sps, ownSps);
    EXPECT_EQ(pps[4], 0x22);

    // An explicit size replaces the one worked out from the picture.
    msrt_set_buffer_size_kb(7);
    ASSERT_EQ(encoder_->GetVideoParam(&out), MFX_ERR_NONE);
    EXPECT_EQ(out.mfx.BufferSizeInKB, 7);
}

TEST_F(StandInEncoderTest, FramesComeBackWithTheirPictureTimeStampAndSyncPoint) {
    for (int memory : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "memory " << memory);
        // Clears counters, records and scripts, so that every memory kind starts from the same
        // state and the counts below hold for each round.
        msrt_reset();
        OpenWith(memory);
        mfxVideoParam par = EncodeParams(MFX_CODEC_AVC, 300, 200,
                                         memory != 0 ? MFX_IOPATTERN_IN_VIDEO_MEMORY : MFX_IOPATTERN_IN_SYSTEM_MEMORY);
        // EncodeParams would have made the width 304, too small for a crop that ends at 6 + 300 =
        // 306. In height 4 + 200 = 204 fits into 208.
        par.mfx.FrameInfo.Width = 320;
        par.mfx.FrameInfo.Height = 208;
        par.mfx.FrameInfo.CropX = 6;  // a crop offset, read at the surface's pitch
        par.mfx.FrameInfo.CropY = 4;
        par.mfx.FrameInfo.CropW = 300;
        par.mfx.FrameInfo.CropH = 200;
        // With an IdrInterval of 0, H.264 starts every GOP with an IDR frame, which makes the
        // fourth frame the second Idr.
        par.mfx.GopPicSize = 3;
        Start(par);
        // AsyncDepth 4 and no reordering give four surfaces, enough to submit four frames before
        // the first synchronisation.
        ASSERT_EQ(surfaces_.size(), 4u);

        std::vector<mfxSyncPoint> syncs;
        std::vector<Bitstream> outputs(5);
        for (int i = 0; i < 4; ++i) {
            mfxSyncPoint sync = nullptr;
            ASSERT_EQ(Submit(Fill(i, i, 1000 + 10 * i), outputs[i], &sync), MFX_ERR_NONE);
            ASSERT_NE(sync, nullptr);
            syncs.push_back(sync);
            EXPECT_EQ(surfaces_[i].Data.Locked, 1) << "held until synchronised";
        }
        // All four frames are under way at once: the loop above submits without waiting, so no
        // surface has come back yet.
        EXPECT_EQ(msrt_counters().lockedSurfaces, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(session_.SyncOperation(syncs[i], 1000), MFX_ERR_NONE);
            EXPECT_EQ(surfaces_[i].Data.Locked, 0);
            const MsrtPatternFrame frame = outputs[i].Frame();
            EXPECT_EQ(frame.index, static_cast<uint32_t>(i));
            EXPECT_EQ(frame.pts, 1000u + 10 * i);
            EXPECT_EQ(frame.width, 300);
            EXPECT_EQ(frame.height, 200);
            // Computed from the seed alone, at offset 0 and a pitch of 300. It can only match when
            // the encoder honoured the surface's crop offset and its longer pitch.
            EXPECT_EQ(frame.checksum, Picture(300, 200, i).Checksum()) << "frame " << i;
            EXPECT_EQ(frame.frameType, outputs[i].bs.FrameType);
            EXPECT_EQ(outputs[i].bs.TimeStamp, 1000u + 10 * i);
            // Without B frames nothing is reordered, so the decode time equals the time stamp.
            EXPECT_EQ(outputs[i].bs.DecodeTimeStamp, 1000 + 10 * i);
            EXPECT_EQ(outputs[i].bs.DataLength, MSRT_PATTERN_HEADER_SIZE);
        }
        EXPECT_EQ(TypeText(outputs[0].bs.FrameType) + TypeText(outputs[1].bs.FrameType) +
                      TypeText(outputs[2].bs.FrameType) + TypeText(outputs[3].bs.FrameType),
                  "IdrPPIdr");
        EXPECT_EQ(msrt_counters().lockedSurfaces, 0);

        // The payload goes behind data already in the buffer.
        mfxSyncPoint sync = nullptr;
        // The first output still holds its frame, so DataLength is one header before this call and
        // two after it. The length is read before any synchronisation: the payload is written on
        // submission.
        ASSERT_EQ(Submit(Fill(0, 9, 77), outputs[0], &sync), MFX_ERR_NONE);
        EXPECT_EQ(outputs[0].bs.DataLength, 2 * MSRT_PATTERN_HEADER_SIZE);
        MsrtPatternFrame second{};
        EXPECT_TRUE(msrt_pattern_read(outputs[0].bs.Data + MSRT_PATTERN_HEADER_SIZE, MSRT_PATTERN_HEADER_SIZE, &second));
        EXPECT_EQ(second.pts, 77u);
        // Closing the encoder lets the surface go without synchronisation.
        EXPECT_EQ(surfaces_[0].Data.Locked, 1);
        EXPECT_EQ(encoder_->Close(), MFX_ERR_NONE);
        EXPECT_EQ(surfaces_[0].Data.Locked, 0);
        // The handle belongs to the session and not to the encoder, so it is still counted after
        // the encoder's Close and drops to 0 only with CloseAll.
        EXPECT_EQ(msrt_counters().deviceHandles, 1) << "the VA display, in every memory";
        CloseAll();
        EXPECT_EQ(msrt_counters().deviceHandles, 0);
    }
}

TEST_F(StandInEncoderTest, IdrFramesFollowEachCodecsRule) {
    struct Case {
        mfxU32 codec;
        mfxU16 gopPicSize, idrInterval;
        const char* types;  // eight frames
    };
    const Case cases[] = {
        {MFX_CODEC_AVC, 3, 0, "IdrPPIdrPPIdrP"},
        {MFX_CODEC_AVC, 3, 1, "IdrPPIPPIdrP"},
        {MFX_CODEC_AVC, 0, 0, "IdrPPPPPPP"},
        {MFX_CODEC_HEVC, 3, 0, "IdrPPIPPIP"},
        {MFX_CODEC_HEVC, 3, 1, "IdrPPIdrPPIdrP"},
        {MFX_CODEC_HEVC, 2, 2, "IdrPIPIdrPIP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " gop " << c.gopPicSize << " idr " << c.idrInterval);
        msrt_reset();
        OpenWith(0);
        mfxVideoParam par = EncodeParams(c.codec, 64, 64);
        par.mfx.GopPicSize = c.gopPicSize;
        par.mfx.IdrInterval = c.idrInterval;
        Start(par);
        std::string types;
        for (int i = 0; i < 8; ++i) {
            Bitstream out;
            mfxSyncPoint sync = nullptr;
            // One surface is enough for all eight frames, because each is synchronised, and so
            // released, before the next fill.
            ASSERT_EQ(Submit(Fill(0, i, i), out, &sync), MFX_ERR_NONE);
            ASSERT_EQ(session_.SyncOperation(sync, 100), MFX_ERR_NONE);
            types += TypeText(out.bs.FrameType);
        }
        EXPECT_EQ(types, c.types);
        CloseAll();
    }

    // An IDR frame asked for in the encode control starts a new GOP.
    msrt_reset();
    OpenWith(0);
    mfxVideoParam par = EncodeParams(MFX_CODEC_AVC, 64, 64);
    par.mfx.GopPicSize = 4;
    Start(par);
    std::string types;
    for (int i = 0; i < 7; ++i) {
        Bitstream out;
        mfxSyncPoint sync = nullptr;
        mfxEncodeCtrl ctrl{};
        // A FrameType of 0 leaves the choice to the encoder. The forced IDR at frame 2 restarts
        // the count of four, so the next one comes at 6; left alone it would have come at 4.
        ctrl.FrameType = i == 2 ? MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR : 0;
        ASSERT_EQ(Submit(Fill(0, i, i), out, &sync, &ctrl), MFX_ERR_NONE);
        ASSERT_EQ(session_.SyncOperation(sync, 100), MFX_ERR_NONE);
        types += TypeText(out.bs.FrameType);
    }
    EXPECT_EQ(types, "IdrPIdrPPPIdr");
}

TEST_F(StandInEncoderTest, BFramesAreHeldAndComeOutInDecodeOrder) {
    struct Case {
        mfxU16 gopPicSize, refDist, gopOptFlag, idrInterval;
        int frames;
        const char* order;  // display index and type of each frame out, in decode order
    };
    // At distance 3 an anchor follows every two B frames and is coded before them: pictures 1 and
    // 2 wait for 3, which gives "3P 1B 2B". A tail without an anchor is closed by a P frame when
    // drained, as picture 7 in the first case.
    const Case cases[] = {
        {0, 3, 0, 1, 8, "0Idr 3P 1B 2B 6P 4B 5B 7P"},
        // An I frame of an open GOP is the anchor of the B frames before it...
        {6, 3, 0, 0, 8, "0Idr 3P 1B 2B 6I 4B 5B 7P"},
        // ... an IDR frame is not: the last of them becomes a P frame.
        {6, 3, 0, 1, 8, "0Idr 3P 1B 2B 5P 4B 6Idr 7P"},
        {0, 2, 0, 1, 5, "0Idr 2P 1B 4P 3B"},
        {4, 3, MFX_GOP_CLOSED, 1, 9, "0Idr 3P 1B 2B 4Idr 7P 5B 6B 8Idr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gop " << c.gopPicSize << " distance " << c.refDist);
        msrt_reset();
        OpenWith(0);
        mfxVideoParam par = EncodeParams(MFX_CODEC_HEVC, 64, 64);
        par.mfx.GopPicSize = c.gopPicSize;
        par.mfx.GopRefDist = c.refDist;
        par.mfx.GopOptFlag = c.gopOptFlag;
        par.mfx.IdrInterval = c.idrInterval;
        Start(par);
        // The encoder keeps the surfaces of waiting pictures, six being needed at distance 3. With
        // fewer, the search for a free surface below could go round for ever.
        ASSERT_GE(surfaces_.size(), static_cast<size_t>(4 + c.refDist - 1));

        std::string order;
        std::vector<mfxI64> dts;
        size_t next = 0;
        int held = 0;
        // Notes one coded frame and checks its times: no picture is decoded after it is shown, and
        // decode times rise strictly from frame to frame.
        auto take = [&](mfxSyncPoint sync, Bitstream& out) {
            ASSERT_EQ(session_.SyncOperation(sync, 100), MFX_ERR_NONE);
            const MsrtPatternFrame frame = out.Frame();
            if (!order.empty()) order += " ";
            order += std::to_string(frame.index) + TypeText(frame.frameType);
            EXPECT_LE(out.bs.DecodeTimeStamp, static_cast<mfxI64>(out.bs.TimeStamp)) << "frame " << frame.index;
            if (!dts.empty()) {
                EXPECT_GT(out.bs.DecodeTimeStamp, dts.back());
            }
            dts.push_back(out.bs.DecodeTimeStamp);
        };
        for (int i = 0; i < c.frames; ++i) {
            // A surface the encoder does not hold.
            while (surfaces_[next].Data.Locked != 0) next = (next + 1) % surfaces_.size();
            Bitstream out;
            mfxSyncPoint sync = nullptr;
            const mfxStatus status = Submit(Fill(next, i, 100 + i), out, &sync);
            // The picture was taken, but there is no output yet. This `out` can go, since the
            // bytes arrive in the buffer of a later submission.
            if (status == MFX_ERR_MORE_DATA) {
                EXPECT_EQ(sync, nullptr);
                ++held;
            } else {
                ASSERT_EQ(status, MFX_ERR_NONE);
                take(sync, out);
            }
        }
        // Every submission gives at most one frame, so the number held is what reordering delays:
        // with 8 pictures at distance 3, two calls give nothing, six give a frame, and draining
        // brings the last two.
        EXPECT_EQ(held, c.refDist - 1);
        // Empty submissions give back what is held, then MFX_ERR_MORE_DATA.
        for (;;) {
            Bitstream out;
            mfxSyncPoint sync = nullptr;
            const mfxStatus status = Submit(nullptr, out, &sync);
            if (status == MFX_ERR_MORE_DATA) break;
            ASSERT_EQ(status, MFX_ERR_NONE);
            take(sync, out);
        }
        EXPECT_EQ(order, c.order);
        // Decode times start early by the reordering delay: 98 at distance 3. Picture 1, shown at
        // 101, comes out third; counting from 100 would give it 102, later than its own display.
        EXPECT_EQ(dts.front(), 100 - (c.refDist - 1));
        EXPECT_EQ(msrt_counters().lockedSurfaces, 0);
        CloseAll();
    }
}

TEST_F(StandInEncoderTest, DrainWithNothingHeldAnswersMoreData) {
    OpenWith(0);
    Start(EncodeParams());
    Bitstream out;
    mfxSyncPoint sync = nullptr;
    // The null surface asks for what is held. As nothing was submitted, the answer ends the drain
    // at once and the output buffer stays as it was.
    EXPECT_EQ(Submit(nullptr, out, &sync), MFX_ERR_MORE_DATA);
    EXPECT_EQ(sync, nullptr);
    EXPECT_EQ(out.bs.DataLength, 0u);
}

TEST_F(StandInEncoderTest, ScriptedAnswersOfSubmissionAndSynchronisation) {
    OpenWith(0);
    Start(EncodeParams());
    // The scripts that follow count submissions from 1: calls 1 and 2 are busy, 3 works, 4 warns
    // and 5 fails. An extra submission in between would move every later answer.
    mfxSyncPoint sync = nullptr;

    // Busy twice without doing anything, then a frame.
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 1, 2, MFX_WRN_DEVICE_BUSY);
    // A warning that comes with the frame's sync point.
    msrt_warn(MSRT_ENCODE_FRAME_ASYNC, 4, 1, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM);
    // A device failure.
    msrt_fail(MSRT_ENCODE_FRAME_ASYNC, 5, 1, MFX_ERR_DEVICE_FAILED);
    Bitstream out;
    EXPECT_EQ(Submit(Fill(0, 0, 0), out, &sync), MFX_WRN_DEVICE_BUSY);
    EXPECT_EQ(sync, nullptr);
    EXPECT_EQ(Submit(Fill(0, 0, 0), out, &sync), MFX_WRN_DEVICE_BUSY);
    EXPECT_EQ(surfaces_[0].Data.Locked, 0) << "a busy device takes nothing";
    EXPECT_EQ(Submit(Fill(0, 0, 0), out, &sync), MFX_ERR_NONE);
    // Not synchronised, so surface 0 stays held; the next submissions use surfaces 1 and 2.
    EXPECT_NE(sync, nullptr);
    Bitstream warned;
    EXPECT_EQ(Submit(Fill(1, 1, 1), warned, &sync), MFX_WRN_INCOMPATIBLE_VIDEO_PARAM);
    EXPECT_NE(sync, nullptr);
    // A warning is a success: the frame was taken and its payload is there, unlike with the error
    // that follows.
    EXPECT_EQ(warned.bs.DataLength, MSRT_PATTERN_HEADER_SIZE);
    Bitstream failed;
    EXPECT_EQ(Submit(Fill(2, 2, 2), failed, &sync), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(sync, nullptr);

    // Not enough room behind the data: the frame is not taken.
    msrt_set_payload_size(1000);
    Bitstream small(1500);
    // Offset and data use up 200 + 400 = 600 of 1500 bytes, which leaves 900 for a payload of
    // 1000. With the offset at 0, 1100 are left, and the data grows to 400 + 1000 = 1400.
    small.bs.DataOffset = 200;
    small.bs.DataLength = 400;
    EXPECT_EQ(Submit(Fill(2, 2, 2), small, &sync), MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(surfaces_[2].Data.Locked, 0);
    small.bs.DataOffset = 0;
    EXPECT_EQ(Submit(Fill(2, 2, 2), small, &sync), MFX_ERR_NONE);
    EXPECT_EQ(small.bs.DataLength, 1400u);
    // A wiped buffer that still claims room is refused.
    Bitstream wiped;
    // MaxLength still says 4096, so only the missing pointer can be the reason for the refusal.
    wiped.bs.Data = nullptr;
    EXPECT_EQ(Submit(Fill(3, 3, 3), wiped, &sync), MFX_ERR_NULL_PTR);

    // A synchronisation that does not finish in time keeps the surface.
    const MsrtSyncScript slow = {MFX_ERR_NONE, 0, 2};
    msrt_set_encode_sync_script(4, 1, &slow);  // the fourth sync point handed out
    // Closing releases the surfaces of the frames that were not synchronised. The count of sync
    // points goes on across the new Init: three were given before (the plain, the warned and the
    // small frame), so the next one is the fourth.
    EXPECT_EQ(encoder_->Close(), MFX_ERR_NONE);
    ASSERT_EQ(encoder_->Init(&par_), MFX_ERR_NONE);
    msrt_set_payload_size(MSRT_PATTERN_HEADER_SIZE);
    Bitstream late;
    ASSERT_EQ(Submit(Fill(3, 3, 3), late, &sync), MFX_ERR_NONE);
    // The script answers "in execution" twice before it lets the frame finish. The same sync point
    // stays good for another try.
    EXPECT_EQ(session_.SyncOperation(sync, 1500000), MFX_WRN_IN_EXECUTION);
    EXPECT_EQ(session_.SyncOperation(sync, 1500000), MFX_WRN_IN_EXECUTION);
    EXPECT_EQ(surfaces_[3].Data.Locked, 1);
    EXPECT_EQ(session_.SyncOperation(sync, 1500000), MFX_ERR_NONE);
    EXPECT_EQ(surfaces_[3].Data.Locked, 0);
    // One entry per submission, refused ones included: two busy (2), taken (0), warned (5), device
    // failed (-17), no room (-5), taken (0), null data (-2), taken (0).
    EXPECT_EQ(CallText({MSRT_ENCODE_FRAME_ASYNC}),
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=2; MFXVideoENCODE_EncodeFrameAsync(0x1)=2; "
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=5; "
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=-17; MFXVideoENCODE_EncodeFrameAsync(0x1)=-5; "
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=0; MFXVideoENCODE_EncodeFrameAsync(0x1)=-2; "
              "MFXVideoENCODE_EncodeFrameAsync(0x1)=0");
}

TEST_F(StandInEncoderTest, DeviceHandlesAreHeldUntilTheSessionCloses) {
    // As Intel's Linux runtime: the VA display is kept and given back; a second display
    // and the other types are refused.
    OpenWith(2);
    EXPECT_EQ(msrt_counters().deviceHandles, 1);
    mfxHDL display = nullptr, given = nullptr;
    EXPECT_EQ(session_.GetHandle(MFX_HANDLE_VA_DISPLAY, &display), MFX_ERR_NONE);
    device_->GetHandle(MFX_HANDLE_VA_DISPLAY, &given);
    // The session gives back the same display that the device wrapper holds, not one of its own.
    EXPECT_EQ(display, given);
    EXPECT_EQ(session_.GetHandle(MFX_HANDLE_D3D11_DEVICE, &display), MFX_ERR_NOT_FOUND);
    // Even the same display is refused once one is set.
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_VA_DISPLAY, given), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D11_DEVICE, given), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, nullptr), MFX_ERR_INVALID_HANDLE);
    CloseAll();
    EXPECT_EQ(msrt_counters().deviceHandles, 0);

    // As a Direct3D runtime: a reference on the device while held.
    msrt_reset();
    // Chosen again after each msrt_reset and before the session opens, because the session's
    // behaviour depends on the platform.
    UseDirect3D();
    OpenWith(2);
    EXPECT_EQ(msrt_counters().deviceHandles, 1);
    mfxHDL handle = nullptr;
    EXPECT_EQ(session_.GetHandle(MFX_HANDLE_D3D11_DEVICE, &handle), MFX_ERR_NONE);
    mfxHDL mine = nullptr;
    device_->GetHandle(MFX_HANDLE_D3D11_DEVICE, &mine);
    EXPECT_EQ(handle, mine);
    EXPECT_EQ(session_.GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &handle), MFX_ERR_NOT_FOUND);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D11_DEVICE, mine), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D11_DEVICE, nullptr), MFX_ERR_NULL_PTR);
    // The device outlives its owner's wrapper while the session holds it.
    const int live = D3DStandIn::LiveObjects();
    // Dropping the wrappers gives up their objects, so the count falls. It does not reach 0,
    // because the session still has its reference on the device.
    allocator_.reset();
    device_.reset();
    EXPECT_GT(D3DStandIn::LiveObjects(), 0);
    EXPECT_LT(D3DStandIn::LiveObjects(), live);
    CloseAll();
    EXPECT_EQ(msrt_counters().deviceHandles, 0);

    // The Direct3D 9 device manager: an open device handle while held.
    msrt_reset();
    UseDirect3D();
    OpenWith(1);
    // The count returns to 0 only when the session closes, which shows that the session itself
    // opened the handle.
    EXPECT_EQ(D3DStandIn::OpenHandles(), 1);
    CloseAll();
    EXPECT_EQ(D3DStandIn::OpenHandles(), 0);

    // Refusals: by handle type, by call, and on a software session.
    msrt_reset();
    UseDirect3D();
    msrt_set_handle_status(MFX_HANDLE_D3D11_DEVICE, MFX_ERR_UNSUPPORTED);
    Open();
    // The two devices are locals: they live through both sessions below and are gone before
    // TearDown counts the objects left.
    CD3D11Device device11;
    ASSERT_EQ(device11.Init(nullptr, 0, 0), MFX_ERR_NONE);
    device11.GetHandle(MFX_HANDLE_D3D11_DEVICE, &handle);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D11_DEVICE, handle), MFX_ERR_UNSUPPORTED);
    CD3D9Device device9;
    ASSERT_EQ(device9.Init(nullptr, 0, 0), MFX_ERR_NONE);
    mfxHDL manager = nullptr;
    device9.GetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, &manager);
    // Aimed at the second SetHandle call; the refused Direct3D 11 device was the first. The third
    // call, with the same manager, is therefore free to succeed.
    msrt_fail(MSRT_CORE_SET_HANDLE, 2, 1, MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, manager), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, manager), MFX_ERR_NONE);
    // Only the handle that was accepted counts; the two refusals left nothing held.
    EXPECT_EQ(msrt_counters().deviceHandles, 1);
    CloseAll();
    msrt_reset();
    UseDirect3D();
    Open(MFX_IMPL_SOFTWARE);
    EXPECT_EQ(session_.SetHandle(MFX_HANDLE_D3D9_DEVICE_MANAGER, manager), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(CallText({MSRT_CORE_SET_HANDLE}), "MFXVideoCORE_SetHandle(0x1)=-3");
    CloseAll();
}

TEST_F(StandInEncoderTest, ClosingTheSessionClosesItsEncoder) {
    OpenWith(0);
    Start(EncodeParams());
    Bitstream out;
    mfxSyncPoint sync = nullptr;
    // Left without synchronisation, so that a surface is still held when the session closes.
    ASSERT_EQ(Submit(Fill(0, 0, 0), out, &sync), MFX_ERR_NONE);
    EXPECT_EQ(msrt_counters().lockedSurfaces, 1);
    // The allocator may not change under an open encoder.
    EXPECT_EQ(session_.SetFrameAllocator(nullptr), MFX_ERR_UNDEFINED_BEHAVIOR);
    // Closed while the encoder is still open, the reverse of CloseAll's order. Forget has to
    // follow before the wrapper is destroyed.
    session_.Close();
    encoder_->Forget();
    // The surfaces and their allocator still exist at this point, so the released count can be
    // read. CloseAll frees them later.
    EXPECT_EQ(surfaces_[0].Data.Locked, 0);
    EXPECT_EQ(msrt_counters().encoders, 0);
    EXPECT_EQ(msrt_counters().lockedSurfaces, 0);
}

TEST(StandInChecksumTest, EveryByteOfTheCropCountsAndNothingBesideIt) {
    // Widths around the eight- and 32-byte steps of the sum, so that every tail is met.
    const mfxU16 widths[] = {1, 2, 7, 8, 9, 31, 32, 33, 40, 63, 100, 1920};
    const mfxU16 height = 4, cropX = 3, cropY = 2;
    for (mfxU16 width : widths) {
        SCOPED_TRACE(width);
        // The width doubles as the seed, so every round has its own contents.
        const Picture picture(width, height, width);
        const uint32_t expected = picture.Checksum();
        // The same rows at a crop of a surface with a longer pitch and other bytes around.
        const mfxU32 pitch = width + cropX + 13;
        const size_t rows = cropY + height;
        // The filler differs from plane to plane and surrounds the crop on all sides but the
        // bottom. For width 8 the pitch is 8 + 3 + 13 = 24, and the six luma rows make 144 bytes,
        // the three chroma rows 72.
        std::vector<uint8_t> y(pitch * rows, 0x5A), uv(pitch * (rows / 2), 0xA5);
        for (mfxU16 row = 0; row < height; ++row)
            std::memcpy(&y[(cropY + row) * size_t{pitch} + cropX], &picture.y[size_t{row} * width], width);
        for (mfxU16 row = 0; row < height / 2; ++row)
            std::memcpy(&uv[(cropY / 2 + row) * size_t{pitch} + cropX], &picture.uv[size_t{row} * width], width);
        // Captures by reference, so each call sums the planes as they are at that moment, with the
        // one changed byte in them.
        auto sum = [&] { return msrt_nv12_checksum(y.data(), uv.data(), pitch, cropX, cropY, width, height); };
        EXPECT_EQ(sum(), expected);

        // One byte changed anywhere inside the crop changes the sum; outside it, not.
        for (std::vector<uint8_t>* plane : {&y, &uv}) {
            // In chroma both the first row and the number of rows are halved: rows 1 and 2,
            // against rows 2 to 5 in luma.
            const size_t firstRow = plane == &y ? cropY : cropY / 2;
            const size_t planeRows = plane == &y ? height : height / 2;
            for (size_t i = 0; i < plane->size(); ++i) {
                // Turns the byte's index into its place in the plane. At pitch 24, luma byte 51 is
                // row 2, column 3, the first one inside the crop, and byte 50 beside it must not
                // count.
                const size_t row = i / pitch, column = i % pitch;
                const bool inside =
                    row >= firstRow && row < firstRow + planeRows && column >= cropX && column < size_t{cropX} + width;
                (*plane)[i] ^= 0x01;
                // The flipped bit is put back after the check, so every byte is judged alone
                // against the untouched sum.
                EXPECT_EQ(sum() != expected, inside) << (plane == &y ? "luma" : "chroma") << " byte " << i;
                (*plane)[i] ^= 0x01;
            }
        }
        // Two rows swapped are another picture.
        if (width > 1) {
            Picture swapped = picture;
            // Exchanges the first two luma rows: the same bytes in another order, which a plain
            // sum of all bytes would not notice.
            std::swap_ranges(swapped.y.begin(), swapped.y.begin() + width, swapped.y.begin() + width);
            // Neighbouring rows differ by width * 7 + 1 modulo 256. This is not 0 for the widths
            // listed, but a new width such as 73 would make the rows equal and leave nothing to
            // compare.
            if (swapped.y != picture.y) {
                EXPECT_NE(swapped.Checksum(), expected);
            }
        }
    }
}
