// The stand-in runtime's VPP through the installed dispatcher: conversions and resizes
// of the crop rectangle against the ffmpeg command's own, its surface requests, what
// Init refuses and records, and its answers to empty, owed, busy and locked calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <mfx/mfxvideo.h>

#include "support/QsvRuntimeTest.h"
#include "support/MediaFile.h"
#include "support/RawVideo.h"

namespace {

// The corner and size are in pixels of the surface, not in bytes.
struct Rect {
    mfxU16 x, y, w, h;
};

// Where a plane of a picture lies: in a raw file of ffmpeg's layout, and in the memory
// of a surface.
struct Span {
    size_t memoryOffset;  // first byte of the crop in the surface's memory
    // Bytes from the start of one row to the next, padding included; rowBytes is the part that
    // belongs to the crop.
    size_t pitch;
    size_t rowBytes;
    size_t rows;
};

// Bytes one pixel takes along a row of the first plane. For NV12, YV12 and P010 that is one luma
// sample; YUY2 and RGB4 hold the whole pixel there, with YUY2 sharing its chroma between two
// pixels.
size_t BytesPerUnit(mfxU32 fourCC) {
    switch (fourCC) {
    case MFX_FOURCC_P010:
    case MFX_FOURCC_YUY2: return 2;
    case MFX_FOURCC_RGB4: return 4;
    default: return 1;
    }
}

// The planes of the crop rectangle, in the order a raw file of the format holds them,
// for a surface of `height` rows of `pitch` bytes laid out as the system-memory
// allocator does (YV12: Y, then V, then U at half pitch).
std::vector<Span> Spans(mfxU32 fourCC, mfxU16 height, size_t pitch, const Rect& c) {
    const size_t unit = BytesPerUnit(fourCC);
    // Size of the first plane with its padding, and so the offset at which the chroma planes
    // begin.
    const size_t luma = pitch * height;
    switch (fourCC) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_P010:
        // Chroma has half the rows, but its x offset and row length are not halved: a U and V pair
        // takes as many bytes as the two luma samples above it. NV12 with pitch 416, height 256
        // and the crop {16, 8, 320, 240} gives luma at 8 * 416 + 16 = 3344 and chroma at 106496 +
        // 4 * 416 + 16 = 108176, with 120 rows of 320 bytes.
        return {{c.y * pitch + c.x * unit, pitch, c.w * unit, c.h},
                {luma + (c.y / 2) * pitch + c.x * unit, pitch, c.w * unit, size_t{c.h} / 2}};
    case MFX_FOURCC_YV12: {
        const size_t half = pitch / 2;
        // V comes first in memory, so U starts one quarter-size plane later. With pitch 416 and
        // height 256, V is at 106496 and U at 106496 + 208 * 128 = 133120.
        const size_t v = luma, u = luma + half * (height / 2);
        // U is listed before V, against their order in memory, because ffmpeg's yuv420p file holds
        // U first. Put and Take walk the list in file order, so swapping these entries would swap
        // the colours.
        return {{c.y * pitch + c.x, pitch, c.w, c.h},
                {u + (c.y / 2) * half + c.x / 2, half, size_t{c.w} / 2, size_t{c.h} / 2},
                {v + (c.y / 2) * half + c.x / 2, half, size_t{c.w} / 2, size_t{c.h} / 2}};
    }
    // Packed formats have a single plane.
    default: return {{c.y * pitch + c.x * unit, pitch, c.w * unit, c.h}};
    }
}

// A system-memory surface over a buffer whose bytes outside the picture hold 0xEE.
struct TestSurface {
    // The 64 bytes of padding make the pitch differ from the row length, so code that mixes them
    // up is caught. Twice the luma size is more than the one and a half that 4:2:0 needs: NV12 of
    // 352x256 has pitch 416 and 212992 bytes, of which the planes span 159744.
    TestSurface(mfxU32 fourCC, mfxU16 width, mfxU16 height, const Rect& crop)
        : pitch(BytesPerUnit(fourCC) * width + 64), memory(pitch * height * 2, 0xEE) {
        mfxFrameInfo& info = surface.Info;
        info.FourCC = fourCC;
        info.Width = width;
        info.Height = height;
        info.CropX = crop.x;
        info.CropY = crop.y;
        info.CropW = crop.w;
        info.CropH = crop.h;
        info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        surface.Data.Pitch = static_cast<mfxU16>(pitch);
        // The surface's pointers lead into this object's own vector. Resizing the vector would
        // leave them dangling, and a copy of the object would still point at the buffer of the
        // first.
        mfxU8* base = memory.data();
        const size_t luma = pitch * height;
        switch (fourCC) {
        case MFX_FOURCC_NV12:
        case MFX_FOURCC_P010:
            // The pointers mark the corner of the whole surface and not of the crop; whoever reads
            // the surface has to add CropX and CropY.
            surface.Data.Y = base;
            surface.Data.UV = base + luma;
            break;
        case MFX_FOURCC_YV12:
            surface.Data.Y = base;
            surface.Data.V = base + luma;
            // Must agree with the offset of U in Spans, or Put and Take would work on other bytes
            // than the runtime does.
            surface.Data.U = base + luma + (pitch / 2) * (height / 2);
            break;
        case MFX_FOURCC_YUY2: surface.Data.Y = base; break;
        case MFX_FOURCC_RGB4:
            // The four pointers are one byte apart in a single packed plane, in the order of
            // ffmpeg's bgra.
            surface.Data.B = base;
            surface.Data.G = base + 1;
            surface.Data.R = base + 2;
            surface.Data.A = base + 3;
            break;
        }
        spans = Spans(fourCC, height, pitch, crop);
    }
    // A raw frame of the crop's size into the crop.
    void Put(const std::vector<uint8_t>& frame) {
        // Position in the tightly packed frame, which runs on from plane to plane. The frame must
        // hold the rows of all spans, as nothing checks its size: NV12 of 320x240 takes 76800 +
        // 38400 = 115200 bytes.
        size_t at = 0;
        for (const Span& s : spans)
            for (size_t r = 0; r < s.rows; ++r, at += s.rowBytes)
                std::memcpy(memory.data() + s.memoryOffset + r * s.pitch, frame.data() + at, s.rowBytes);
    }
    // The crop as a raw frame.
    std::vector<uint8_t> Take() const {
        // The reverse of Put: the padding is dropped and the planes follow each other in file
        // order, so the result can be compared with ffmpeg's output directly.
        std::vector<uint8_t> frame;
        for (const Span& s : spans)
            for (size_t r = 0; r < s.rows; ++r) {
                const uint8_t* row = memory.data() + s.memoryOffset + r * s.pitch;
                frame.insert(frame.end(), row, row + s.rowBytes);
            }
        return frame;
    }

    // Must stay declared before memory, whose initialiser reads it; members are initialised in the
    // order of their declaration.
    size_t pitch;
    std::vector<uint8_t> memory;
    std::vector<Span> spans;
    mfxFrameSurface1 surface{};
};

// Width and Height describe the whole surface, the crop the picture within it.
mfxFrameInfo FrameInfo(mfxU32 fourCC, mfxU16 width, mfxU16 height, const Rect& crop) {
    mfxFrameInfo info{};
    info.FourCC = fourCC;
    // The chroma format follows from the pixel format; whatever is neither RGB4 nor YUY2 is taken
    // as 4:2:0.
    info.ChromaFormat = fourCC == MFX_FOURCC_RGB4   ? MFX_CHROMAFORMAT_YUV444
                        : fourCC == MFX_FOURCC_YUY2 ? MFX_CHROMAFORMAT_YUV422
                                                    : MFX_CHROMAFORMAT_YUV420;
    info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    info.Width = width;
    info.Height = height;
    info.CropX = crop.x;
    info.CropY = crop.y;
    info.CropW = crop.w;
    info.CropH = crop.h;
    // The same 30/1 goes into input and output, so no test asks for a frame rate conversion.
    info.FrameRateExtN = 30;
    info.FrameRateExtD = 1;
    return info;
}

// Samples of 8 bits: bytes as they stand, P010 by the high byte of each sample.
std::vector<uint8_t> EightBit(mfxU32 fourCC, const std::vector<uint8_t>& frame) {
    if (fourCC != MFX_FOURCC_P010) return frame;
    std::vector<uint8_t> high;
    // P010 samples are 16 bits, little-endian, with the 10 significant bits at the top, so the odd
    // bytes carry the upper 8 bits. A sample 0x8040 is stored as 40 80 and yields 80. Compared
    // byte by byte, a tiny difference in the low byte would otherwise weigh as much as one in the
    // high byte.
    for (size_t i = 1; i < frame.size(); i += 2) high.push_back(frame[i]);
    return high;
}

// The names must match the plane order of Spans; yuv420p fits YV12 because Spans lists U first.
const char* FfmpegFormat(mfxU32 fourCC) {
    switch (fourCC) {
    case MFX_FOURCC_NV12: return "nv12";
    case MFX_FOURCC_YV12: return "yuv420p";
    case MFX_FOURCC_YUY2: return "yuyv422";
    case MFX_FOURCC_RGB4: return "bgra";
    case MFX_FOURCC_P010: return "p010le";
    default: return "?";
    }
}

class StandInVppTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        ASSERT_EQ(OpenSession(MFX_IMPL_HARDWARE, &session_), MFX_ERR_NONE);
    }
    void TearDown() override {
        // Null when the test has closed the session itself. Closing comes before the count, as it
        // also closes a VPP that is still open.
        if (session_ != nullptr) MFXClose(session_);
        EXPECT_EQ(msrt_vpps_open(), 0) << "a VPP was left open";
        QsvRuntimeTest::TearDown();
    }

    // A system-memory VPP from `in` to `out`, with the four filters switched off.
    mfxVideoParam Params(const mfxFrameInfo& in, const mfxFrameInfo& out) {
        // The result points into the fixture's members, so it is good for the length of the test,
        // and all results share one filter list: a change made through one of them shows in the
        // others.
        mfxVideoParam par{};
        par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
        par.AsyncDepth = 4;
        par.vpp.In = in;
        par.vpp.Out = out;
        // Header, count and list pointer are written anew on each call, which undoes what a case
        // of InitRefusesWhatItCannotDo did to them.
        doNotUse_.Header.BufferId = MFX_EXTBUFF_VPP_DONOTUSE;
        doNotUse_.Header.BufferSz = sizeof(doNotUse_);
        doNotUse_.NumAlg = 4;
        doNotUse_.AlgList = algorithms_;
        extParam_[0] = &doNotUse_.Header;
        par.ExtParam = extParam_;
        par.NumExtParam = 1;
        return par;
    }

    mfxSession session_ = nullptr;
    mfxU32 algorithms_[4] = {MFX_EXTBUFF_VPP_DENOISE, MFX_EXTBUFF_VPP_SCENE_ANALYSIS, MFX_EXTBUFF_VPP_DETAIL,
                             MFX_EXTBUFF_VPP_PROCAMP};
    mfxExtVPPDoNotUse doNotUse_{};
    // The second slot is for the case that passes the filter list twice.
    mfxExtBuffer* extParam_[2] = {};
};

}  // namespace

TEST_F(StandInVppTest, ConvertsAndResizesTheCropLikeTheFfmpegCommand) {
    // Both crops start away from the corner and are smaller than their surfaces, so a wrong offset
    // or size shows. All values are even, as 4:2:0 chroma needs.
    const Rect inCrop{16, 8, 320, 240};
    const Rect outCrop{8, 4, 176, 144};
    const std::string dir = testsupport::OutputPath("pictures") + "-";
    for (mfxU32 from : {MFX_FOURCC_NV12, MFX_FOURCC_YV12, MFX_FOURCC_YUY2, MFX_FOURCC_RGB4, MFX_FOURCC_P010}) {
        const std::string source = dir + FfmpegFormat(from) + ".raw";
        // One frame of exactly the crop's size, which is what Put expects.
        ASSERT_TRUE(testsupport::MakeRawVideo(source, inCrop.w, inCrop.h, 1, FfmpegFormat(from)));
        const std::vector<uint8_t> picture = testsupport::FileBytes(source);
        for (mfxU32 to : {MFX_FOURCC_NV12, MFX_FOURCC_P010, MFX_FOURCC_RGB4}) {
            SCOPED_TRACE(std::string(FfmpegFormat(from)) + " to " + FfmpegFormat(to));
            mfxVideoParam par = Params(FrameInfo(from, 352, 256, inCrop), FrameInfo(to, 192, 160, outCrop));
            // Opened for each pair of formats and closed at the end of the loop body, as a second
            // Init on a session with an open VPP is refused.
            ASSERT_EQ(MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);

            TestSurface in(from, 352, 256, inCrop);
            in.Put(picture);
            in.surface.Data.TimeStamp = 4242;
            in.surface.Data.FrameOrder = 7;
            TestSurface out(to, 192, 160, outCrop);
            mfxSyncPoint sync = nullptr;
            ASSERT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &in.surface, &out.surface, nullptr, &sync), MFX_ERR_NONE);
            ASSERT_NE(sync, nullptr);
            EXPECT_EQ(MFXVideoCORE_SyncOperation(session_, sync, 1000), MFX_ERR_NONE);
            // Time stamp and frame order travel from the input surface to the output surface.
            EXPECT_EQ(out.surface.Data.TimeStamp, 4242u);
            EXPECT_EQ(out.surface.Data.FrameOrder, 7u);

            const std::string expected = dir + FfmpegFormat(from) + "-" + FfmpegFormat(to) + ".raw";
            // The scale must equal the width and height of outCrop, or the sizes compared below
            // differ.
            ASSERT_TRUE(testsupport::ConvertRawVideo(source, FfmpegFormat(from), inCrop.w, inCrop.h, expected,
                                                     FfmpegFormat(to), "scale=176:144"));
            const std::vector<uint8_t> made = out.Take();
            const std::vector<uint8_t> reference = testsupport::FileBytes(expected);
            ASSERT_EQ(made.size(), reference.size());
            // A threshold and not equality, which leaves room for small differences of rounding
            // between two scalers.
            EXPECT_GE(testsupport::Psnr(EightBit(to, made), EightBit(to, reference)), 45.0);
            // Nothing outside the crop was written.
            TestSurface only(to, 192, 160, outCrop);
            only.Put(made);
            // A fresh surface has 0xEE everywhere, so with the same picture put into it the two
            // buffers match just when the bytes around the crop were left alone. The comparison
            // covers the row padding and the unused end of the buffer too.
            EXPECT_TRUE(only.memory == out.memory);
            // The input is left as it was.
            TestSurface original(from, 352, 256, inCrop);
            original.Put(picture);
            EXPECT_TRUE(original.memory == in.memory);

            ASSERT_EQ(MFXVideoVPP_Close(session_), MFX_ERR_NONE);
        }
    }
}

// QueryIOSurf is asked without an Init before it: the requests follow from the parameters alone.
TEST_F(StandInVppTest, SurfaceRequestsForInputAndOutput) {
    mfxVideoParam par = Params(FrameInfo(MFX_FOURCC_RGB4, 320, 240, {0, 0, 320, 240}),
                               FrameInfo(MFX_FOURCC_NV12, 176, 144, {0, 0, 176, 144}));
    mfxFrameAllocRequest request[2];
    ASSERT_EQ(MFXVideoVPP_QueryIOSurf(session_, &par, request), MFX_ERR_NONE);
    // Four surfaces on each side, the AsyncDepth that Params sets.
    EXPECT_EQ(request[0].NumFrameSuggested, 4);
    EXPECT_EQ(request[0].NumFrameMin, 4);
    EXPECT_EQ(request[0].Info.FourCC, static_cast<mfxU32>(MFX_FOURCC_RGB4));
    EXPECT_EQ(request[0].Info.Width, 320);
    EXPECT_EQ(request[0].Type, MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_SYSTEM_MEMORY);
    EXPECT_EQ(request[1].NumFrameSuggested, 4);
    EXPECT_EQ(request[1].Info.FourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
    EXPECT_EQ(request[1].Info.Width, 176);
    EXPECT_EQ(request[1].Type, MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_SYSTEM_MEMORY);

    par.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
    par.AsyncDepth = 0;
    // The first number is for the input and the second for the output. With AsyncDepth 0 they come
    // out as 5 and, in place of -1, as 1.
    msrt_set_vpp_surface_suggestion(5, -1);
    ASSERT_EQ(MFXVideoVPP_QueryIOSurf(session_, &par, request), MFX_ERR_NONE);
    EXPECT_EQ(request[0].NumFrameSuggested, 5);
    EXPECT_EQ(request[0].Type,
              MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET);
    EXPECT_EQ(request[1].NumFrameSuggested, 1) << "one surface at least";
    EXPECT_EQ(request[1].Type,
              MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET);
}

TEST_F(StandInVppTest, InitRefusesWhatItCannotDo) {
    // This pair is valid as it stands, and each case makes one change to it, so the status belongs
    // to that change.
    const mfxFrameInfo in = FrameInfo(MFX_FOURCC_NV12, 320, 240, {0, 0, 320, 240});
    const mfxFrameInfo out = FrameInfo(MFX_FOURCC_NV12, 176, 144, {0, 0, 176, 144});
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*change)(mfxVideoParam&);
        mfxStatus status;
    };
    // The numbers sit just past a limit: 328 is 20.5 macroblocks of 16, a crop at 8 of width 176
    // ends at 184 in a frame of 176, and 319 cannot be halved for chroma.
    const Case cases[] = {
        {"an input format it does not read", [](mfxVideoParam& p) { p.vpp.In.FourCC = MFX_FOURCC_UYVY; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"an output format it does not write", [](mfxVideoParam& p) { p.vpp.Out.FourCC = MFX_FOURCC_YUY2; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"a width of no whole macroblocks", [](mfxVideoParam& p) { p.vpp.In.Width = 328; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"a crop beyond the frame", [](mfxVideoParam& p) { p.vpp.Out.CropX = 8; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"an odd crop of 4:2:0 pictures", [](mfxVideoParam& p) { p.vpp.In.CropW = 319; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"no frame rate", [](mfxVideoParam& p) { p.vpp.Out.FrameRateExtD = 0; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"input in two memories", [](mfxVideoParam& p) { p.IOPattern |= MFX_IOPATTERN_IN_VIDEO_MEMORY; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"no output memory", [](mfxVideoParam& p) { p.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"video memory without an allocator",
         [](mfxVideoParam& p) { p.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"a filter list without its list", [](mfxVideoParam& p) {
             // Writes into the fixture's own buffer through the parameter's pointer; the next call
             // of Params puts it right again.
             reinterpret_cast<mfxExtVPPDoNotUse*>(p.ExtParam[0])->AlgList = nullptr;
         }, MFX_ERR_NULL_PTR},
        {"an extension buffer of the encoder", [](mfxVideoParam& p) {
             p.ExtParam[0]->BufferId = MFX_EXTBUFF_CODING_OPTION;
         }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"the filter list twice", [](mfxVideoParam& p) {
             p.ExtParam[1] = p.ExtParam[0];
             p.NumExtParam = 2;
         }, MFX_ERR_INVALID_VIDEO_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that no change carries over into the next.
        mfxVideoParam par = Params(in, out);
        c.change(par);
        EXPECT_EQ(MFXVideoVPP_Init(session_, &par), c.status);
        EXPECT_EQ(msrt_vpps_open(), 0);
    }
    // Refused calls leave no record, so the records tell of settings that took effect.
    EXPECT_EQ(msrt_vpp_record_count(), 0);
    // Nothing is open to close or ask.
    EXPECT_EQ(MFXVideoVPP_Close(session_), MFX_ERR_NOT_INITIALIZED);
    mfxVideoParam par{};
    EXPECT_EQ(MFXVideoVPP_GetVideoParam(session_, &par), MFX_ERR_NOT_INITIALIZED);
    mfxFrameSurface1 surface{};
    mfxSyncPoint sync = nullptr;
    // The surfaces are empty, yet the answer is about the missing VPP, which is therefore checked
    // first.
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &surface, &surface, nullptr, &sync), MFX_ERR_NOT_INITIALIZED);
}

TEST_F(StandInVppTest, InitAndResetAreRecordedWithTheFiltersSwitchedOff) {
    mfxVideoParam par = Params(FrameInfo(MFX_FOURCC_RGB4, 320, 240, {0, 0, 320, 240}),
                               FrameInfo(MFX_FOURCC_NV12, 320, 240, {0, 0, 320, 240}));
    ASSERT_EQ(MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
    EXPECT_EQ(msrt_vpps_open(), 1);
    EXPECT_EQ(MFXVideoVPP_Init(session_, &par), MFX_ERR_UNDEFINED_BEHAVIOR) << "once";
    // The caller's list may go: the record keeps its own copy.
    algorithms_[0] = 0;
    // Input and buffers stay as they were. The parameter still points at the fixture's list, so
    // Reset sees its first entry as 0.
    par.vpp.Out = FrameInfo(MFX_FOURCC_NV12, 176, 144, {0, 0, 176, 144});
    ASSERT_EQ(MFXVideoVPP_Reset(session_, &par), MFX_ERR_NONE);

    // One record for Init and one for Reset; the second Init was refused and left none.
    ASSERT_EQ(msrt_vpp_record_count(), 2);
    const MsrtVppRecord* init = msrt_vpp_record(0);
    EXPECT_EQ(init->call, MSRT_VPP_INIT);
    EXPECT_EQ(init->par.vpp.In.FourCC, static_cast<mfxU32>(MFX_FOURCC_RGB4));
    // Still the size from Init, though the Reset in between asked for 176.
    EXPECT_EQ(init->par.vpp.Out.Width, 320);
    ASSERT_EQ(init->par.NumExtParam, 1);
    const auto* kept = reinterpret_cast<const mfxExtVPPDoNotUse*>(init->par.ExtParam[0]);
    EXPECT_EQ(kept->Header.BufferId, static_cast<mfxU32>(MFX_EXTBUFF_VPP_DONOTUSE));
    ASSERT_EQ(kept->NumAlg, 4u);
    // All four filters are there, although the caller's first entry was zeroed before this check:
    // the list itself was copied, not its pointer.
    EXPECT_EQ(std::vector<mfxU32>(kept->AlgList, kept->AlgList + 4),
              (std::vector<mfxU32>{MFX_EXTBUFF_VPP_DENOISE, MFX_EXTBUFF_VPP_SCENE_ANALYSIS, MFX_EXTBUFF_VPP_DETAIL,
                                   MFX_EXTBUFF_VPP_PROCAMP}));
    const MsrtVppRecord* reset = msrt_vpp_record(1);
    EXPECT_EQ(reset->call, MSRT_VPP_RESET);
    EXPECT_EQ(reset->par.vpp.Out.Width, 176);
    // The second record took the list as it stood at Reset, with the zeroed entry.
    EXPECT_EQ(reinterpret_cast<const mfxExtVPPDoNotUse*>(reset->par.ExtParam[0])->AlgList[0], 0u);

    // GetVideoParam hands out the settings and the list, when there is room for it.
    mfxU32 list[2] = {};
    mfxExtVPPDoNotUse asked{};
    asked.Header.BufferId = MFX_EXTBUFF_VPP_DONOTUSE;
    asked.Header.BufferSz = sizeof(asked);
    // On the way in NumAlg is the room in the list, on the way out the number of filters. Two is
    // too few for four, so the call fails but tells the size needed.
    asked.NumAlg = 2;
    asked.AlgList = list;
    mfxExtBuffer* buffers[] = {&asked.Header};
    mfxVideoParam out{};
    out.ExtParam = buffers;
    out.NumExtParam = 1;
    EXPECT_EQ(MFXVideoVPP_GetVideoParam(session_, &out), MFX_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(asked.NumAlg, 4u);
    mfxU32 room[4] = {};
    // NumAlg is already 4 from the failed call, so the larger list is all that has to be supplied.
    asked.AlgList = room;
    ASSERT_EQ(MFXVideoVPP_GetVideoParam(session_, &out), MFX_ERR_NONE);
    EXPECT_EQ(out.vpp.Out.Width, 176);
    EXPECT_EQ(out.IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY);
    EXPECT_EQ(out.AsyncDepth, 4);
    EXPECT_EQ(room[1], static_cast<mfxU32>(MFX_EXTBUFF_VPP_SCENE_ANALYSIS));

    ASSERT_EQ(MFXVideoVPP_Close(session_), MFX_ERR_NONE);
    EXPECT_EQ(msrt_vpps_open(), 0);
    // The records outlive the VPP until the next reset.
    EXPECT_EQ(msrt_vpp_record_count(), 2);
    msrt_reset();
    EXPECT_EQ(msrt_vpp_record_count(), 0);
}

TEST_F(StandInVppTest, AnswersToEmptyOwedBusyAndLockedCalls) {
    // The crop is the whole frame and both sides have the same format and size, so the output must
    // equal the input byte for byte.
    const Rect crop{0, 0, 64, 48};
    mfxVideoParam par = Params(FrameInfo(MFX_FOURCC_NV12, 64, 48, crop), FrameInfo(MFX_FOURCC_NV12, 64, 48, crop));
    ASSERT_EQ(MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
    TestSurface in(MFX_FOURCC_NV12, 64, 48, crop);
    std::vector<uint8_t> picture(64 * 48 * 3 / 2);
    // The cast wraps at 256, so byte 37 holds 259 - 256 = 3. Neighbouring bytes differ, which sets
    // the picture apart from the 0xEE filling and from the flat picture used below.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    in.Put(picture);
    TestSurface out(MFX_FOURCC_NV12, 64, 48, crop);
    mfxSyncPoint sync = nullptr;

    // Nothing in, nothing owed: more data wanted.
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, nullptr, &out.surface, nullptr, &sync), MFX_ERR_MORE_DATA);
    EXPECT_EQ(sync, nullptr);

    // Busy twice (calls 2 and 3): nothing done, no sync point; the third try works.
    msrt_fail(MSRT_VPP_RUN_FRAME_ASYNC, 2, 2, MFX_WRN_DEVICE_BUSY);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &in.surface, &out.surface, nullptr, &sync),
                  MFX_WRN_DEVICE_BUSY);
        EXPECT_EQ(sync, nullptr);
        // The output still holds its 0xEE filling.
        EXPECT_NE(out.Take(), picture);
    }
    // Call 4 owes one more output of its picture (call 5 gives it, without taking
    // the new input it is handed).
    msrt_set_vpp_more_surface(4, 1);
    // The status asks for another surface, but this call has done its work: the output is written
    // and the sync point is valid.
    ASSERT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &in.surface, &out.surface, nullptr, &sync), MFX_ERR_MORE_SURFACE);
    EXPECT_NE(sync, nullptr);
    EXPECT_EQ(out.Take(), picture);
    TestSurface second(MFX_FOURCC_NV12, 64, 48, crop);
    TestSurface other(MFX_FOURCC_NV12, 64, 48, crop);
    // A flat picture of 9s, so that it would show at once if call 5 took its new input in place of
    // the owed picture.
    other.Put(std::vector<uint8_t>(picture.size(), 9));
    mfxSyncPoint secondSync = nullptr;
    ASSERT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &other.surface, &second.surface, nullptr, &secondSync),
              MFX_ERR_NONE);
    EXPECT_NE(secondSync, nullptr);
    EXPECT_NE(secondSync, sync);
    EXPECT_EQ(second.Take(), picture);
    // The owed output has been given, and the flat picture was not kept for later, so an empty
    // call wants data again.
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, nullptr, &second.surface, nullptr, &secondSync),
              MFX_ERR_MORE_DATA);
    // No waiting is needed, and the first sync point is still good after the later calls.
    EXPECT_EQ(MFXVideoCORE_SyncOperation(session_, sync, 0), MFX_ERR_NONE);

    // A surface the encoder still holds is not written; nor one of another format.
    out.surface.Data.Locked = 1;
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &other.surface, &out.surface, nullptr, &sync),
              MFX_ERR_UNDEFINED_BEHAVIOR);
    // Still the picture of call 4 and not the 9s that were offered.
    EXPECT_EQ(out.Take(), picture);
    // Unlocked first, so that the next refusal is due to the format alone.
    out.surface.Data.Locked = 0;
    other.surface.Info.FourCC = MFX_FOURCC_YV12;
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &other.surface, &out.surface, nullptr, &sync),
              MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &in.surface, nullptr, nullptr, &sync), MFX_ERR_NULL_PTR);
    EXPECT_EQ(MFXVideoVPP_RunFrameVPPAsync(session_, &in.surface, &out.surface, nullptr, nullptr), MFX_ERR_NULL_PTR);

    // A session closed with its VPP open closes it.
    MFXClose(session_);
    // Keeps TearDown from closing the session a second time.
    session_ = nullptr;
    EXPECT_EQ(msrt_vpps_open(), 0);
}
