// The behaviours of Intel's two Linux runtimes that the stand-in copies, as one table run
// against whichever runtime the program's dispatcher loads: the stand-in
// (qsv_runtime_behaviour_test) and Intel's real runtimes (va_runtime_behaviour_test),
// both on the project's VA driver and the interposer's render node. Each row expects one
// answer per runtime: Media SDK's libmfxhw64 and oneVPL's libmfx-gen, measured on each;
// a single expectation is what both gave. The real program's column is the runtime that
// TOVIMAR_VA_RUNTIME names ("libmfxhw64", also when unset, or "libmfx-gen"); the
// stand-in's is the runtime of the API version it reports (msrt_runtime). A row whose
// answer differs fails in that program. Only the Media SDK API, libva, libavcodec's
// parsers and the driver's and interposer's controls are used, so that both programs
// run the same code (but for BEHAVIOUR_REAL_CODING and BEHAVIOUR_RUNTIME).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <mfx/mfxplugin.h>
#include <mfx/mfxvideo.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "DrmNodeControl.h"
#include "VaDriverControl.h"
#include "VaTestDisplay.h"

// Makes the runtime code real H.264 and HEVC pictures (on) or its default ones (off), for
// the rows that read coded pictures: Intel's runtime always writes real parameter sets
// and slice headers, the stand-in's program switches its real mode on.
#ifndef BEHAVIOUR_REAL_CODING
#define BEHAVIOUR_REAL_CODING(on)
#endif

namespace behaviour {

// Intel's two Linux runtimes.
enum class Runtime { kLibmfxhw64, kLibmfxGen };

inline const char* RuntimeName(Runtime runtime) {
    return runtime == Runtime::kLibmfxGen ? "libmfx-gen" : "libmfxhw64";
}

// The real runtime the program's environment loads: TOVIMAR_VA_RUNTIME; none for a name
// it does not know.
inline std::optional<Runtime> RealRuntime() {
    const char* name = std::getenv("TOVIMAR_VA_RUNTIME");
    if (name == nullptr || std::strcmp(name, "libmfxhw64") == 0) return Runtime::kLibmfxhw64;
    if (std::strcmp(name, "libmfx-gen") == 0) return Runtime::kLibmfxGen;
    return std::nullopt;
}

}  // namespace behaviour

// Whose answers the program's runtime gives (std::optional<behaviour::Runtime>).
#ifndef BEHAVIOUR_RUNTIME
#define BEHAVIOUR_RUNTIME() behaviour::RealRuntime()
#endif

namespace behaviour {

inline Runtime ProgramRuntime() { return BEHAVIOUR_RUNTIME().value_or(Runtime::kLibmfxhw64); }

// The device id of the node the program's dispatcher loads its runtime for: libmfxhw64
// for a Coffee Lake id, libmfx-gen for an Alder Lake one (the stand-in's program always
// shows Alder Lake, whose runtime the stand-in stands for).
inline const char* NodeDevice() {
#ifdef BEHAVIOUR_NODE_DEVICE
    return BEHAVIOUR_NODE_DEVICE;
#else
    return ProgramRuntime() == Runtime::kLibmfxGen ? "0x4680" : "0x3E92";
#endif
}

// A node list of the interposer with "{device}" standing for NodeDevice().
inline std::string Nodes(const char* pattern) {
    std::string nodes = pattern;
    const std::string mark = "{device}";
    for (size_t at = nodes.find(mark); at != std::string::npos; at = nodes.find(mark))
        nodes.replace(at, mark.size(), NodeDevice());
    return nodes;
}

// What a row expects of each runtime.
template <class T>
struct PerRuntime {
    T libmfxhw64;
    T libmfxGen;
    T operator()() const { return ProgramRuntime() == Runtime::kLibmfxGen ? libmfxGen : libmfxhw64; }
};

constexpr mfxU16 kWidth = 176, kHeight = 144;

inline mfxVideoParam Parameters(mfxU32 codec, bool videoMemory) {
    mfxVideoParam par{};
    par.mfx.CodecId = codec;
    par.mfx.TargetUsage = MFX_TARGETUSAGE_BALANCED;
    par.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
    par.mfx.QPI = par.mfx.QPP = par.mfx.QPB = 26;
    par.mfx.GopPicSize = 30;
    par.mfx.GopRefDist = 1;
    mfxFrameInfo& info = par.mfx.FrameInfo;
    info.FourCC = MFX_FOURCC_NV12;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    info.Width = kWidth;
    info.Height = kHeight;
    info.CropW = kWidth;
    info.CropH = kHeight;
    info.FrameRateExtN = 30;
    info.FrameRateExtD = 1;
    info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    par.IOPattern = videoMemory ? MFX_IOPATTERN_IN_VIDEO_MEMORY : MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    par.AsyncDepth = 1;
    return par;
}

// What one row did: the answers in call order, as text.
class Behaviour : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BEHAVIOUR_RUNTIME().has_value()) << "TOVIMAR_VA_RUNTIME names no runtime";
        drmnode_reset();
        // One Intel node, of the device the program's runtime is loaded for.
        ASSERT_EQ(drmnode_set_nodes(Nodes("renderD128=0x8086:{device}").c_str()), 0);
        vad_reset();
        display_ = std::make_unique<VaTestDisplay>();
        ASSERT_EQ(display_->Error(), "");
    }
    void TearDown() override {
        Close();
        display_.reset();
        EXPECT_EQ(vad_counters().drivers, 0);
        EXPECT_EQ(vad_counters().abandoned, 0);
    }
    mfxStatus Open(mfxIMPL implementation) {
        mfxInitParam init{};
        init.Implementation = implementation;
        init.Version.Major = 1;
        init.Version.Minor = 0;
        return MFXInitEx(init, &session_);
    }
    void Close() {
        if (session_ == nullptr) return;
        MFXVideoENCODE_Close(session_);
        MFXClose(session_);
        session_ = nullptr;
    }
    mfxStatus GiveDisplay() { return MFXVideoCORE_SetHandle(session_, MFX_HANDLE_VA_DISPLAY, display_->Display()); }
    // Query, QueryIOSurf and Init of `par`, as "q/s/i"; Init's answer stays in init_.
    std::string Steps(mfxVideoParam par) {
        mfxVideoParam out = par;
        const int query = MFXVideoENCODE_Query(session_, &par, &out);
        mfxFrameAllocRequest request{};
        const int surfaces = MFXVideoENCODE_QueryIOSurf(session_, &par, &request);
        init_ = MFXVideoENCODE_Init(session_, &par);
        return std::to_string(query) + "/" + std::to_string(surfaces) + "/" + std::to_string(init_);
    }
    // Submits a picture of the crop of `info` from system memory and synchronises it, as
    // "e:s" ("e" when the submission gave no sync point).
    std::string Frame(const mfxFrameInfo& info, mfxU64 stamp = 0) {
        std::vector<mfxU8> y(size_t{info.Width} * info.Height, 100), uv(size_t{info.Width} * info.Height / 2, 128);
        std::vector<mfxU8> room(size_t{info.Width} * info.Height * 4 + 65536);
        mfxFrameSurface1 surface{};
        surface.Info = info;
        surface.Data.Y = y.data();
        surface.Data.UV = uv.data();
        surface.Data.V = uv.data() + 1;
        surface.Data.Pitch = info.Width;
        surface.Data.TimeStamp = stamp;
        mfxBitstream bitstream{};
        bitstream.Data = room.data();
        bitstream.MaxLength = static_cast<mfxU32>(room.size());
        mfxSyncPoint sync = nullptr;
        const mfxStatus encoded = MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surface, &bitstream, &sync);
        std::string answer = std::to_string(encoded);
        if (sync != nullptr) answer += ":" + std::to_string(MFXVideoCORE_SyncOperation(session_, sync, 60000));
        return answer;
    }

    std::unique_ptr<VaTestDisplay> display_;
    mfxSession session_ = nullptr;
    int init_ = 0;
};

struct SessionRow {
    const char* name;
    mfxIMPL implementation;
    PerRuntime<mfxStatus> init;
    PerRuntime<mfxIMPL> reported;
};

inline void PrintTo(const SessionRow& row, std::ostream* out) { *out << row.name; }

class SessionRows : public Behaviour, public ::testing::WithParamInterface<SessionRow> {};

TEST_P(SessionRows, MFXInitExAndQueryIMPL) {
    const SessionRow& row = GetParam();
    ASSERT_EQ(Open(row.implementation), row.init());
    if (row.init() != MFX_ERR_NONE) return;
    mfxIMPL implementation = 0;
    ASSERT_EQ(MFXQueryIMPL(session_, &implementation), MFX_ERR_NONE);
    EXPECT_EQ(implementation, row.reported());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionRows,
    ::testing::Values(SessionRow{"ViaD3D11", 0x304, {MFX_ERR_UNSUPPORTED, MFX_ERR_UNSUPPORTED}, {0, 0}},
                      SessionRow{"ViaD3D9", 0x204, {MFX_ERR_UNSUPPORTED, MFX_ERR_UNSUPPORTED}, {0, 0}},
                      SessionRow{"Hardware", 2, {MFX_ERR_NONE, MFX_ERR_NONE}, {0x402, 0x402}},
                      SessionRow{"HardwareAny", 4, {MFX_ERR_NONE, MFX_ERR_NONE}, {0x402, 0x402}},
                      SessionRow{"HardwareAnyViaVaapi", 0x404, {MFX_ERR_NONE, MFX_ERR_NONE}, {0x402, 0x402}}),
    [](const ::testing::TestParamInfo<SessionRow>& info) { return std::string(info.param.name); });

struct HandleRow {
    const char* name;
    mfxHandleType type;
    bool null;
    PerRuntime<mfxStatus> expected;
};

inline void PrintTo(const HandleRow& row, std::ostream* out) { *out << row.name; }

class HandleRows : public Behaviour, public ::testing::WithParamInterface<HandleRow> {};

// A handle that is not the display is refused without being looked at: its bytes stay.
TEST_P(HandleRows, SetHandleTakesTheVaDisplayOnly) {
    const HandleRow& row = GetParam();
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    unsigned char foreign[256];
    std::memset(foreign, 0x5A, sizeof foreign);
    mfxHDL handle = row.null ? nullptr : row.type == MFX_HANDLE_VA_DISPLAY ? display_->Display() : foreign;
    EXPECT_EQ(MFXVideoCORE_SetHandle(session_, row.type, handle), row.expected());
    for (unsigned char byte : foreign) ASSERT_EQ(byte, 0x5A) << "the refused handle was touched";
    if (row.expected() != MFX_ERR_NONE) {
        EXPECT_EQ(GiveDisplay(), MFX_ERR_NONE);
    }
    EXPECT_EQ(GiveDisplay(), MFX_ERR_UNDEFINED_BEHAVIOR);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandleRows,
    ::testing::Values(HandleRow{"VaDisplay", MFX_HANDLE_VA_DISPLAY, false, {MFX_ERR_NONE, MFX_ERR_NONE}},
                      HandleRow{"NullVaDisplay", MFX_HANDLE_VA_DISPLAY, true,
                                {MFX_ERR_INVALID_HANDLE, MFX_ERR_INVALID_HANDLE}},
                      HandleRow{"Direct3D9Manager", MFX_HANDLE_D3D9_DEVICE_MANAGER, false,
                                {MFX_ERR_INVALID_HANDLE, MFX_ERR_INVALID_HANDLE}},
                      HandleRow{"Direct3D11Device", MFX_HANDLE_D3D11_DEVICE, false,
                                {MFX_ERR_INVALID_HANDLE, MFX_ERR_INVALID_HANDLE}}),
    [](const ::testing::TestParamInfo<HandleRow>& info) { return std::string(info.param.name); });

struct NodeRow {
    const char* name;
    const char* nodes;  // the interposer's nodes, "{device}" for NodeDevice()
    PerRuntime<mfxStatus> expected;
};
inline void PrintTo(const NodeRow& row, std::ostream* out) { *out << row.name; }

class NodeRows : public Behaviour, public ::testing::WithParamInterface<NodeRow> {};

// The display's node is asked for its Intel chipset id; a display the runtime does not
// know is refused, and kept all the same.
TEST_P(NodeRows, TheDisplaysNodeIsAnIntelDevice) {
    const NodeRow& row = GetParam();
    ASSERT_EQ(drmnode_set_nodes(Nodes(row.nodes).c_str()), 0);
    display_ = std::make_unique<VaTestDisplay>();
    ASSERT_EQ(display_->Error(), "");
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    EXPECT_EQ(GiveDisplay(), row.expected());
    EXPECT_EQ(GiveDisplay(), MFX_ERR_UNDEFINED_BEHAVIOR);
}

// (Without an Intel node the dispatcher loads libmfx-gen.so.1.2 by name.)
INSTANTIATE_TEST_SUITE_P(
    Table, NodeRows,
    ::testing::Values(NodeRow{"KnownChipset", "renderD128=0x8086:{device}:0x5916", {MFX_ERR_NONE, MFX_ERR_NONE}},
                      NodeRow{"UnknownChipset", "renderD128=0x8086:{device}:0x1234",
                              {MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED}},
                      NodeRow{"NoChipsetAnswer", "renderD128=0x8086:{device}:none",
                              {MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED}},
                      NodeRow{"NvidiaNode", "renderD128=0x10de:0x1EB8", {MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED}}),
    [](const ::testing::TestParamInfo<NodeRow>& info) { return std::string(info.param.name); });

struct StepRow {
    const char* name;
    mfxU32 codec;
    bool display;
    bool videoMemory;
    bool entrypoint;       // the driver offers VAEntrypointEncSlice
    bool surfacesRefused;  // the driver refuses vaCreateSurfaces
    PerRuntime<const char*> expected;  // Query/QueryIOSurf/Init
};

inline void PrintTo(const StepRow& row, std::ostream* out) { *out << row.name; }

class StepRows : public Behaviour, public ::testing::WithParamInterface<StepRow> {};

// Without the application's display libmfxhw64 refuses the encoder; libmfx-gen opens a
// display of its own on the session's render node and encodes there.
TEST_P(StepRows, QueryQueryIOSurfAndInit) {
    const StepRow& row = GetParam();
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    if (row.display) {
        ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    }
    if (!row.entrypoint) vad_set_encode_entrypoint(0);
    if (row.surfacesRefused) vad_fail(VAD_CREATE_SURFACES2, 1, 0, VA_STATUS_ERROR_ALLOCATION_FAILED);
    EXPECT_EQ(Steps(Parameters(row.codec, row.videoMemory)), row.expected());
    if (!row.display) {
        const bool own = init_ == MFX_ERR_NONE;
        EXPECT_EQ(vad_counters().drivers, own ? 2 : 1) << "the runtime's own display";
        EXPECT_EQ(vad_call_count(VAD_CREATE_CONFIG), own ? 1 : 0);
    }
    Close();
    const VadCounters held = vad_counters();
    EXPECT_EQ(held.configs + held.contexts + held.surfaces + held.buffers, 0) << "VA objects left";
    EXPECT_EQ(held.drivers, 1) << "the runtime's own display outlived the session";
}

// (A video-memory session without a frame allocator passes Query and QueryIOSurf.)
INSTANTIATE_TEST_SUITE_P(
    Table, StepRows,
    ::testing::Values(
        StepRow{"NoDisplaySystemMemory", MFX_CODEC_AVC, false, false, true, false, {"-3/-15/-15", "0/0/0"}},
        StepRow{"NoDisplayVideoMemory", MFX_CODEC_AVC, false, true, true, false, {"-3/-15/-15", "0/0/0"}},
        StepRow{"NoDisplayHevc", MFX_CODEC_HEVC, false, false, true, false, {"-3/-3/-15", "0/0/0"}},
        StepRow{"NoFrameAllocator", MFX_CODEC_AVC, true, true, true, false, {"0/0/-15", "0/0/0"}},
        StepRow{"DisplayH264", MFX_CODEC_AVC, true, false, true, false, {"0/0/0", "0/0/0"}},
        StepRow{"DisplayHevc", MFX_CODEC_HEVC, true, false, true, false, {"0/0/0", "0/0/0"}},
        StepRow{"NoEntryPointH264", MFX_CODEC_AVC, true, false, false, false, {"-3/-15/-15", "-3/-3/-15"}},
        StepRow{"NoEntryPointHevc", MFX_CODEC_HEVC, true, false, false, false, {"-3/-15/-3", "-3/-15/-15"}},
        StepRow{"SurfacesRefusedH264", MFX_CODEC_AVC, true, false, true, true, {"0/0/-17", "0/0/-4"}},
        StepRow{"SurfacesRefusedHevc", MFX_CODEC_HEVC, true, false, true, true, {"0/0/-17", "0/0/-4"}}),
    [](const ::testing::TestParamInfo<StepRow>& info) { return std::string(info.param.name); });

// The display libmfx-gen opened is the session's from then on: GetHandle hands it out, a
// display given later is refused, frames are encoded on it, and it goes with the session.
// libmfxhw64 has none and takes the display given after its refusals.
TEST_F(Behaviour, AnEncoderWithoutTheApplicationsDisplay) {
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    const mfxVideoParam par = Parameters(MFX_CODEC_AVC, false);
    std::string answers = Steps(par);
    mfxHDL handle = nullptr;
    answers += " handle:" + std::to_string(MFXVideoCORE_GetHandle(session_, MFX_HANDLE_VA_DISPLAY, &handle));
    if (handle != nullptr) answers += handle == display_->Display() ? ":ours" : ":own";
    answers += " given:" + std::to_string(GiveDisplay());
    mfxVideoParam again = par;
    answers += " init:" + std::to_string(MFXVideoENCODE_Init(session_, &again));
    answers += " frame:" + Frame(par.mfx.FrameInfo);
    EXPECT_EQ(answers, (PerRuntime<const char*>{"-3/-15/-15 handle:-9 given:0 init:0 frame:0:0",
                                                "0/0/0 handle:0:own given:-16 init:-16 frame:0:0"}()));
    EXPECT_EQ(vad_picture_count(), 1);
    Close();
    EXPECT_EQ(vad_counters().drivers, 1);
}

// Video memory without a frame allocator: libmfxhw64 refuses the encoder; libmfx-gen takes
// it, and fails its first frame at the synchronisation (the surface left locked) and the
// session from then on.
TEST_F(Behaviour, VideoMemoryWithoutAFrameAllocator) {
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    mfxVideoParam par = Parameters(MFX_CODEC_AVC, true);
    const mfxStatus init = MFXVideoENCODE_Init(session_, &par);
    std::string answers = "init:" + std::to_string(init);
    std::vector<VASurfaceID> surfaces(3, VA_INVALID_SURFACE);
    VASurfaceAttrib format{};
    format.type = VASurfaceAttribPixelFormat;
    format.flags = VA_SURFACE_ATTRIB_SETTABLE;
    format.value.type = VAGenericValueTypeInteger;
    format.value.value.i = VA_FOURCC_NV12;
    ASSERT_EQ(vaCreateSurfaces(display_->Display(), VA_RT_FORMAT_YUV420, kWidth, kHeight, surfaces.data(), 3,
                               &format, 1),
              VA_STATUS_SUCCESS);
    std::vector<mfxFrameSurface1> frames(3);
    std::vector<mfxU8> room(1 << 20);
    for (size_t i = 0; init == MFX_ERR_NONE && i < frames.size(); ++i) {
        frames[i].Info = par.mfx.FrameInfo;
        frames[i].Data.MemId = &surfaces[i];
        mfxBitstream bitstream{};
        bitstream.Data = room.data();
        bitstream.MaxLength = static_cast<mfxU32>(room.size());
        mfxSyncPoint sync = nullptr;
        answers += " " + std::to_string(MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &frames[i], &bitstream, &sync));
        if (sync != nullptr) answers += ":" + std::to_string(MFXVideoCORE_SyncOperation(session_, sync, 60000));
    }
    if (init == MFX_ERR_NONE) answers += " locked:" + std::to_string(frames[0].Data.Locked);
    EXPECT_EQ(answers, (PerRuntime<const char*>{"init:-15", "init:0 0:-16 -16 -16 locked:1"}()));
    EXPECT_EQ(vad_picture_count(), 0);
    Close();
    vaDestroySurfaces(display_->Display(), surfaces.data(), static_cast<int>(surfaces.size()));
}

struct CodecRow {
    const char* name;
    mfxU32 codec;
};

inline void PrintTo(const CodecRow& row, std::ostream* out) { *out << row.name; }

class EmptyCodedRows : public Behaviour, public ::testing::WithParamInterface<CodecRow> {};

// The third picture's coded buffer stays empty: its SyncOperation and every later frame fail.
TEST_P(EmptyCodedRows, AnEmptyCodedBufferFailsTheSession) {
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    vad_set_empty_coded(3, 1);
    mfxVideoParam par = Parameters(GetParam().codec, false);
    ASSERT_EQ(MFXVideoENCODE_Init(session_, &par), MFX_ERR_NONE);
    std::vector<mfxU8> y(size_t{kWidth} * kHeight, 100), uv(size_t{kWidth} * kHeight / 2, 128);
    std::vector<mfxU8> room(1 << 20);
    std::string answers;
    for (int i = 0; i < 5; ++i) {
        mfxFrameSurface1 surface{};
        surface.Info = par.mfx.FrameInfo;
        surface.Data.Y = y.data();
        surface.Data.UV = uv.data();
        surface.Data.V = uv.data() + 1;
        surface.Data.Pitch = kWidth;
        mfxBitstream bitstream{};
        bitstream.Data = room.data();
        bitstream.MaxLength = static_cast<mfxU32>(room.size());
        mfxSyncPoint sync = nullptr;
        const mfxStatus encoded = MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surface, &bitstream, &sync);
        answers += std::to_string(encoded);
        if (encoded == MFX_ERR_NONE) answers += ":" + std::to_string(MFXVideoCORE_SyncOperation(session_, sync, 60000));
        answers += " ";
    }
    EXPECT_EQ(answers, "0:0 0:0 0:-17 -17 -17 ");
    EXPECT_EQ(vad_picture_count(), 3);
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyCodedRows,
                         ::testing::Values(CodecRow{"H264", MFX_CODEC_AVC}, CodecRow{"Hevc", MFX_CODEC_HEVC}),
                         [](const ::testing::TestParamInfo<CodecRow>& info) { return std::string(info.param.name); });

// The picture size a coded frame's parameter sets and slice header give readers
// (libavcodec's parser), "WxH"; "none" when it finds none.
inline std::string CodedSize(mfxU32 codec, const mfxU8* data, mfxU32 size) {
    AVCodecParserContext* parser = av_parser_init(codec == MFX_CODEC_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    std::string found = "none";
    if (parser != nullptr && context != nullptr) {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser, context, &out, &outSize, data, static_cast<int>(size), AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (parser->width > 0 && parser->height > 0)
            found = std::to_string(parser->width) + "x" + std::to_string(parser->height);
    }
    avcodec_free_context(&context);
    if (parser != nullptr) av_parser_close(parser);
    return found;
}

struct CropRow {
    const char* name;
    mfxU32 codec;
    mfxU16 width, height;  // the crop
    PerRuntime<const char*> expected;  // Query, QueryIOSurf, Init, GetVideoParam, the coded picture
};
inline void PrintTo(const CropRow& row, std::ostream* out) { *out << row.name; }

class CropRows : public Behaviour, public ::testing::WithParamInterface<CropRow> {};

// An odd crop is taken, H.264's made a pixel smaller with a warning, HEVC's as it is but
// coded a pixel larger; the parameters given to Init stay as they were.
TEST_P(CropRows, AnOddCropIsTakenAndChangedWithoutARefusal) {
    const CropRow& row = GetParam();
    struct RealCoding {
        RealCoding() { BEHAVIOUR_REAL_CODING(true); }
        ~RealCoding() { BEHAVIOUR_REAL_CODING(false); }
    } coding;
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    mfxVideoParam par = Parameters(row.codec, false);
    mfxFrameInfo& info = par.mfx.FrameInfo;
    info.Width = static_cast<mfxU16>((row.width + 15) & ~15);
    info.Height = static_cast<mfxU16>((row.height + 15) & ~15);
    info.CropW = row.width;
    info.CropH = row.height;
    auto crop = [](const mfxFrameInfo& f) { return std::to_string(f.CropW) + "x" + std::to_string(f.CropH); };

    mfxVideoParam out = par;
    const int query = MFXVideoENCODE_Query(session_, &par, &out);
    mfxFrameAllocRequest request{};
    const int surfaces = MFXVideoENCODE_QueryIOSurf(session_, &par, &request);
    mfxVideoParam given = par;
    const int init = MFXVideoENCODE_Init(session_, &given);
    EXPECT_EQ(crop(given.mfx.FrameInfo), crop(par.mfx.FrameInfo)) << "Init changed the caller's parameters";
    mfxVideoParam current{};
    const int now = MFXVideoENCODE_GetVideoParam(session_, &current);
    std::string answers = std::to_string(query) + ":" + crop(out.mfx.FrameInfo) + " " + std::to_string(surfaces) +
                          ":" + crop(request.Info) + " " + std::to_string(init) + " " + std::to_string(now) + ":" +
                          crop(current.mfx.FrameInfo);

    // One frame, its coded size as readers see it.
    std::vector<mfxU8> y(size_t{info.Width} * info.Height, 120), uv(size_t{info.Width} * info.Height / 2, 128);
    std::vector<mfxU8> room(size_t{info.Width} * info.Height * 4 + 65536);
    mfxFrameSurface1 surface{};
    surface.Info = info;
    surface.Data.Y = y.data();
    surface.Data.UV = uv.data();
    surface.Data.V = uv.data() + 1;
    surface.Data.Pitch = info.Width;
    mfxBitstream bitstream{};
    bitstream.Data = room.data();
    bitstream.MaxLength = static_cast<mfxU32>(room.size());
    mfxSyncPoint sync = nullptr;
    ASSERT_EQ(MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surface, &bitstream, &sync), MFX_ERR_NONE);
    ASSERT_EQ(MFXVideoCORE_SyncOperation(session_, sync, 60000), MFX_ERR_NONE);
    answers += " " + CodedSize(row.codec, bitstream.Data + bitstream.DataOffset, bitstream.DataLength);
    EXPECT_EQ(answers, row.expected());
    EXPECT_EQ(vad_picture_count(), 1);
}

// (MFX_WRN_INCOMPATIBLE_VIDEO_PARAM is 5.)
INSTANTIATE_TEST_SUITE_P(
    Table, CropRows,
    ::testing::Values(
        CropRow{"EvenH264", MFX_CODEC_AVC, 176, 98,
                {"0:176x98 0:176x98 0 0:176x98 176x98",
                 "0:176x98 0:176x98 0 0:176x98 176x98"}},
        CropRow{"EvenHevc", MFX_CODEC_HEVC, 176, 98,
                {"0:176x98 0:176x98 0 0:176x98 176x98",
                 "0:176x98 0:176x98 0 0:176x98 176x98"}},
        CropRow{"OddBothH264", MFX_CODEC_AVC, 175, 97,
                {"5:174x96 0:174x96 5 0:174x96 174x96",
                 "5:174x96 0:174x96 5 0:174x96 174x96"}},
        CropRow{"OddBothHevc", MFX_CODEC_HEVC, 175, 97,
                {"0:175x97 0:175x97 0 0:175x97 176x98",
                 "0:175x97 0:175x97 0 0:175x97 176x98"}},
        CropRow{"OddWidthH264", MFX_CODEC_AVC, 177, 96,
                {"5:176x96 0:176x96 5 0:176x96 176x96",
                 "5:176x96 0:176x96 5 0:176x96 176x96"}},
        CropRow{"OddWidthHevc", MFX_CODEC_HEVC, 177, 96,
                {"0:177x96 0:177x96 0 0:177x96 178x96",
                 "0:177x96 0:177x96 0 0:177x96 178x96"}},
        CropRow{"OddHeightH264", MFX_CODEC_AVC, 176, 99,
                {"5:176x98 0:176x98 5 0:176x98 176x98",
                 "5:176x98 0:176x98 5 0:176x98 176x98"}},
        CropRow{"OddHeightHevc", MFX_CODEC_HEVC, 176, 99,
                {"0:176x99 0:176x99 0 0:176x99 176x100",
                 "0:176x99 0:176x99 0 0:176x99 176x100"}},
        CropRow{"HighDefinitionH264", MFX_CODEC_AVC, 1280, 721,
                {"5:1280x720 0:1280x720 5 0:1280x720 1280x720",
                 "5:1280x720 0:1280x720 5 0:1280x720 1280x720"}},
        CropRow{"HighDefinitionHevc", MFX_CODEC_HEVC, 1280, 721,
                {"0:1280x721 0:1280x721 0 0:1280x721 1280x722",
                 "0:1280x721 0:1280x721 0 0:1280x721 1280x722"}}),
    [](const ::testing::TestParamInfo<CropRow>& info) { return std::string(info.param.name); });

// For HEVC the SPS buffer holds the SPS alone (NAL type 33); the VPS (32) comes apart.
TEST_F(Behaviour, HevcParameterSetsKeepTheVpsApart) {
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    mfxVideoParam par = Parameters(MFX_CODEC_HEVC, false);
    ASSERT_EQ(MFXVideoENCODE_Init(session_, &par), MFX_ERR_NONE);
    std::vector<mfxU8> sps(1024), pps(1024), vps(1024);
    mfxExtCodingOptionSPSPPS sets{};
    sets.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
    sets.Header.BufferSz = sizeof sets;
    sets.SPSBuffer = sps.data();
    sets.SPSBufSize = 1024;
    sets.PPSBuffer = pps.data();
    sets.PPSBufSize = 1024;
    mfxExtCodingOptionVPS vpsBuffer{};
    vpsBuffer.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_VPS;
    vpsBuffer.Header.BufferSz = sizeof vpsBuffer;
    vpsBuffer.VPSBuffer = vps.data();
    vpsBuffer.VPSBufSize = 1024;
    mfxExtBuffer* extensions[] = {&sets.Header, &vpsBuffer.Header};
    mfxVideoParam current{};
    current.ExtParam = extensions;
    current.NumExtParam = 2;
    ASSERT_EQ(MFXVideoENCODE_GetVideoParam(session_, &current), MFX_ERR_NONE);
    auto types = [](const std::vector<mfxU8>& data, size_t size) {
        std::string found;
        for (size_t i = 0; i + 3 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) found += std::to_string((data[i + 3] >> 1) & 0x3F) + " ";
        return found;
    };
    EXPECT_EQ(types(sps, sets.SPSBufSize), "33 ");
    EXPECT_EQ(types(pps, sets.PPSBufSize), "34 ");
    EXPECT_EQ(types(vps, vpsBuffer.VPSBufSize), "32 ");
}

// An HEVC NAL unit's kind by its type; IDR_W_RADL and IDR_N_LP alike are "IDR" (Intel's
// runtime writes the one, libx265 the other at the stream's start), TRAIL_N and TRAIL_R
// "TRAIL", RASL_N and RASL_R "RASL".
inline std::string HevcNalKind(int type) {
    switch (type) {
    case 0:
    case 1: return "TRAIL";
    case 6:
    case 7: return "RADL";
    case 8:
    case 9: return "RASL";
    case 19:
    case 20: return "IDR";
    case 21: return "CRA";
    case 32: return "VPS";
    case 33: return "SPS";
    case 34: return "PPS";
    case 35: return "AUD";
    case 39:
    case 40: return "SEI";
    default: return std::to_string(type);
    }
}

struct GopRow {
    const char* name;
    mfxU16 gopPicSize, gopRefDist, idrInterval, gopOptFlag;
    int frames;
    PerRuntime<const char*> expected;  // each coded frame: "<display index><type>=<its NAL units>"
};
inline void PrintTo(const GopRow& row, std::ostream* out) { *out << row.name; }

class GopRows : public Behaviour, public ::testing::WithParamInterface<GopRow> {};

// Media SDK's rule for HEVC: with IdrInterval 0 only the first I frame is an IDR picture
// (with the parameter sets in front) and every later GOP starts with a CRA picture (the
// B frames before it in display order its leading pictures, unless the GOP is closed);
// with IdrInterval n every n-th I frame is an IDR picture.
TEST_P(GopRows, HevcGopsStartWithAnIdrOrACraPicture) {
    const GopRow& row = GetParam();
    struct RealCoding {
        RealCoding() { BEHAVIOUR_REAL_CODING(true); }
        ~RealCoding() { BEHAVIOUR_REAL_CODING(false); }
    } coding;
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    mfxVideoParam par = Parameters(MFX_CODEC_HEVC, false);
    par.mfx.GopPicSize = row.gopPicSize;
    par.mfx.GopRefDist = row.gopRefDist;
    par.mfx.IdrInterval = row.idrInterval;
    par.mfx.GopOptFlag = row.gopOptFlag;
    ASSERT_EQ(MFXVideoENCODE_Init(session_, &par), MFX_ERR_NONE);

    std::vector<mfxU8> y(size_t{kWidth} * kHeight, 100), uv(size_t{kWidth} * kHeight / 2, 128);
    std::vector<mfxU8> room(1 << 20);
    std::vector<mfxFrameSurface1> surfaces(static_cast<size_t>(row.frames));
    std::string coded;
    for (int i = 0; i <= row.frames; ++i) {
        mfxFrameSurface1* surface = nullptr;
        if (i < row.frames) {
            surface = &surfaces[static_cast<size_t>(i)];
            surface->Info = par.mfx.FrameInfo;
            surface->Data.Y = y.data();
            surface->Data.UV = uv.data();
            surface->Data.V = uv.data() + 1;
            surface->Data.Pitch = kWidth;
            surface->Data.TimeStamp = static_cast<mfxU64>(i);
        }
        // One call per picture; at the end, until nothing is left.
        for (;;) {
            mfxBitstream bitstream{};
            bitstream.Data = room.data();
            bitstream.MaxLength = static_cast<mfxU32>(room.size());
            mfxSyncPoint sync = nullptr;
            const mfxStatus encoded = MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, surface, &bitstream, &sync);
            if (encoded == MFX_ERR_MORE_DATA) break;
            ASSERT_EQ(encoded, MFX_ERR_NONE) << "picture " << i;
            ASSERT_EQ(MFXVideoCORE_SyncOperation(session_, sync, 60000), MFX_ERR_NONE) << "picture " << i;
            const mfxU16 type = bitstream.FrameType;
            coded += (coded.empty() ? "" : " ") + std::to_string(bitstream.TimeStamp) +
                     ((type & MFX_FRAMETYPE_I) ? "I" : (type & MFX_FRAMETYPE_P) ? "P" : (type & MFX_FRAMETYPE_B) ? "B" : "?") +
                     ((type & MFX_FRAMETYPE_IDR) ? "dr" : "") + "=";
            const mfxU8* data = bitstream.Data + bitstream.DataOffset;
            std::string kinds;
            for (mfxU32 at = 0; at + 3 < bitstream.DataLength; ++at)
                if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
                    kinds += (kinds.empty() ? "" : ",") + HevcNalKind((data[at + 3] >> 1) & 0x3F);
                    at += 3;
                }
            coded += kinds;
            if (surface != nullptr) break;
        }
    }
    EXPECT_EQ(coded, row.expected());
}

// (Both runtimes code these alike.)
INSTANTIATE_TEST_SUITE_P(
    Table, GopRows,
    ::testing::Values(
        GopRow{"IdrInterval0", 4, 1, 0, 0, 13,
               {"0Idr=VPS,SPS,PPS,IDR 1P=TRAIL 2P=TRAIL 3P=TRAIL 4I=CRA 5P=TRAIL 6P=TRAIL 7P=TRAIL 8I=CRA 9P=TRAIL "
                "10P=TRAIL 11P=TRAIL 12I=CRA",
                "0Idr=VPS,SPS,PPS,IDR 1P=TRAIL 2P=TRAIL 3P=TRAIL 4I=CRA 5P=TRAIL 6P=TRAIL 7P=TRAIL 8I=CRA 9P=TRAIL "
                "10P=TRAIL 11P=TRAIL 12I=CRA"}},
        GopRow{"IdrInterval1", 4, 1, 1, 0, 9,
               {"0Idr=VPS,SPS,PPS,IDR 1P=TRAIL 2P=TRAIL 3P=TRAIL 4Idr=VPS,SPS,PPS,IDR 5P=TRAIL 6P=TRAIL 7P=TRAIL "
                "8Idr=VPS,SPS,PPS,IDR",
                "0Idr=VPS,SPS,PPS,IDR 1P=TRAIL 2P=TRAIL 3P=TRAIL 4Idr=VPS,SPS,PPS,IDR 5P=TRAIL 6P=TRAIL 7P=TRAIL "
                "8Idr=VPS,SPS,PPS,IDR"}},
        GopRow{"IdrInterval2", 4, 1, 2, 0, 13,
               {"0Idr=VPS,SPS,PPS,IDR 1P=TRAIL 2P=TRAIL 3P=TRAIL 4I=CRA 5P=TRAIL 6P=TRAIL 7P=TRAIL "
                "8Idr=VPS,SPS,PPS,IDR 9P=TRAIL 10P=TRAIL 11P=TRAIL 12I=CRA",
                "0Idr=VPS,SPS,PPS,IDR 1P=TRAIL 2P=TRAIL 3P=TRAIL 4I=CRA 5P=TRAIL 6P=TRAIL 7P=TRAIL "
                "8Idr=VPS,SPS,PPS,IDR 9P=TRAIL 10P=TRAIL 11P=TRAIL 12I=CRA"}},
        GopRow{"OpenGopBFrames", 8, 3, 0, 0, 17,
               {"0Idr=VPS,SPS,PPS,IDR 3P=TRAIL 1B=TRAIL 2B=TRAIL 6P=TRAIL 4B=TRAIL 5B=TRAIL 8I=CRA 7B=RASL "
                "11P=TRAIL 9B=TRAIL 10B=TRAIL 14P=TRAIL 12B=TRAIL 13B=TRAIL 16I=CRA 15B=RASL",
                "0Idr=VPS,SPS,PPS,IDR 3P=TRAIL 1B=TRAIL 2B=TRAIL 6P=TRAIL 4B=TRAIL 5B=TRAIL 8I=CRA 7B=RASL "
                "11P=TRAIL 9B=TRAIL 10B=TRAIL 14P=TRAIL 12B=TRAIL 13B=TRAIL 16I=CRA 15B=RASL"}},
        GopRow{"ClosedGopBFrames", 8, 3, 0, MFX_GOP_CLOSED, 17,
               {"0Idr=VPS,SPS,PPS,IDR 3P=TRAIL 1B=TRAIL 2B=TRAIL 6P=TRAIL 4B=TRAIL 5B=TRAIL 7P=TRAIL 8I=CRA "
                "11P=TRAIL 9B=TRAIL 10B=TRAIL 14P=TRAIL 12B=TRAIL 13B=TRAIL 15P=TRAIL 16I=CRA",
                "0Idr=VPS,SPS,PPS,IDR 3P=TRAIL 1B=TRAIL 2B=TRAIL 6P=TRAIL 4B=TRAIL 5B=TRAIL 7P=TRAIL 8I=CRA "
                "11P=TRAIL 9B=TRAIL 10B=TRAIL 14P=TRAIL 12B=TRAIL 13B=TRAIL 15P=TRAIL 16I=CRA"}},
        GopRow{"IdrInterval1BFrames", 8, 3, 1, 0, 17,
               {"0Idr=VPS,SPS,PPS,IDR 3P=TRAIL 1B=TRAIL 2B=TRAIL 6P=TRAIL 4B=TRAIL 5B=TRAIL 7P=TRAIL "
                "8Idr=VPS,SPS,PPS,IDR 11P=TRAIL 9B=TRAIL 10B=TRAIL 14P=TRAIL 12B=TRAIL 13B=TRAIL 15P=TRAIL "
                "16Idr=VPS,SPS,PPS,IDR",
                "0Idr=VPS,SPS,PPS,IDR 3P=TRAIL 1B=TRAIL 2B=TRAIL 6P=TRAIL 4B=TRAIL 5B=TRAIL 7P=TRAIL "
                "8Idr=VPS,SPS,PPS,IDR 11P=TRAIL 9B=TRAIL 10B=TRAIL 14P=TRAIL 12B=TRAIL 13B=TRAIL 15P=TRAIL "
                "16Idr=VPS,SPS,PPS,IDR"}}),
    [](const ::testing::TestParamInfo<GopRow>& info) { return std::string(info.param.name); });

// A frame allocator on VA surfaces of the test's own: memory ids point at VASurfaceIDs and
// GetHDL hands out that pointer. The runtime's calls are counted; its Lock is refused.
class VaSurfaces {
public:
    VaSurfaces(VADisplay display, unsigned count) : display_(display), surfaces_(count, VA_INVALID_SURFACE) {
        VASurfaceAttrib format{};
        format.type = VASurfaceAttribPixelFormat;
        format.flags = VA_SURFACE_ATTRIB_SETTABLE;
        format.value.type = VAGenericValueTypeInteger;
        format.value.value.i = VA_FOURCC_NV12;
        made_ = vaCreateSurfaces(display, VA_RT_FORMAT_YUV420, kWidth, kHeight, surfaces_.data(), count, &format, 1) ==
                VA_STATUS_SUCCESS;
        allocator_.pthis = this;
        allocator_.Alloc = [](mfxHDL self, mfxFrameAllocRequest*, mfxFrameAllocResponse*) {
            ++static_cast<VaSurfaces*>(self)->allocs;
            return MFX_ERR_UNSUPPORTED;
        };
        allocator_.Lock = [](mfxHDL self, mfxMemId, mfxFrameData*) {
            ++static_cast<VaSurfaces*>(self)->locks;
            return MFX_ERR_UNSUPPORTED;
        };
        allocator_.Unlock = [](mfxHDL, mfxMemId, mfxFrameData*) { return MFX_ERR_NONE; };
        allocator_.GetHDL = [](mfxHDL self, mfxMemId id, mfxHDL* handle) {
            ++static_cast<VaSurfaces*>(self)->handles;
            *handle = id;
            return MFX_ERR_NONE;
        };
        allocator_.Free = [](mfxHDL, mfxFrameAllocResponse*) { return MFX_ERR_NONE; };
    }
    ~VaSurfaces() {
        if (made_) vaDestroySurfaces(display_, surfaces_.data(), static_cast<int>(surfaces_.size()));
    }
    bool Made() const { return made_; }
    mfxFrameAllocator* Allocator() { return &allocator_; }
    mfxMemId Id(size_t index) { return &surfaces_[index]; }
    bool Owns(uint32_t surface) const { return std::count(surfaces_.begin(), surfaces_.end(), surface) != 0; }

    int allocs = 0, locks = 0, handles = 0;

private:
    VADisplay display_;
    std::vector<VASurfaceID> surfaces_;
    bool made_ = false;
    mfxFrameAllocator allocator_{};
};

struct MemoryRow {
    const char* name;
    mfxU32 codec;
    bool videoMemory;
};
inline void PrintTo(const MemoryRow& row, std::ostream* out) { *out << row.name; }

class MemoryRows : public Behaviour, public ::testing::WithParamInterface<MemoryRow> {};

// Video memory is resolved through GetHDL only and encoded from the test's surfaces;
// system memory is copied into surfaces of the runtime's own through derived images.
// Either way the runtime's other surfaces come from vaCreateSurfaces, not the allocator.
TEST_P(MemoryRows, PicturesReachTheDriver) {
    const MemoryRow& row = GetParam();
    constexpr int kFrames = 3;
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    VaSurfaces surfaces(display_->Display(), kFrames);
    ASSERT_TRUE(surfaces.Made());
    if (row.videoMemory) {
        ASSERT_EQ(MFXVideoCORE_SetFrameAllocator(session_, surfaces.Allocator()), MFX_ERR_NONE);
    }
    mfxVideoParam par = Parameters(row.codec, row.videoMemory);
    ASSERT_EQ(MFXVideoENCODE_Init(session_, &par), MFX_ERR_NONE);
    std::vector<mfxU8> y(size_t{kWidth} * kHeight, 90), uv(size_t{kWidth} * kHeight / 2, 128);
    std::vector<mfxU8> room(1 << 20);
    std::vector<mfxFrameSurface1> frames(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        mfxFrameSurface1& surface = frames[static_cast<size_t>(i)];
        surface.Info = par.mfx.FrameInfo;
        surface.Data.TimeStamp = static_cast<mfxU64>(i);
        if (row.videoMemory) {
            surface.Data.MemId = surfaces.Id(static_cast<size_t>(i));
        } else {
            surface.Data.Y = y.data();
            surface.Data.UV = uv.data();
            surface.Data.V = uv.data() + 1;
            surface.Data.Pitch = kWidth;
        }
        mfxBitstream bitstream{};
        bitstream.Data = room.data();
        bitstream.MaxLength = static_cast<mfxU32>(room.size());
        mfxSyncPoint sync = nullptr;
        ASSERT_EQ(MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surface, &bitstream, &sync), MFX_ERR_NONE);
        ASSERT_EQ(MFXVideoCORE_SyncOperation(session_, sync, 60000), MFX_ERR_NONE);
        EXPECT_GT(bitstream.DataLength, 0u);
    }
    std::vector<VadLogEntry> log(static_cast<size_t>(vad_call_log(nullptr, 0)));
    log.resize(static_cast<size_t>(vad_call_log(log.data(), static_cast<int>(log.size()))));
    int ownDerives = 0, testTargets = 0, created = 0;
    for (const VadLogEntry& entry : log) {
        if (entry.call == VAD_DERIVE_IMAGE && !surfaces.Owns(entry.object)) ++ownDerives;
        if (entry.call == VAD_BEGIN_PICTURE && surfaces.Owns(entry.object)) ++testTargets;
        if (entry.call == VAD_CREATE_SURFACES2 && !surfaces.Owns(entry.object)) ++created;
    }
    EXPECT_EQ(vad_picture_count(), kFrames);
    EXPECT_EQ(testTargets, row.videoMemory ? kFrames : 0);
    EXPECT_EQ(ownDerives > 0, !row.videoMemory) << ownDerives << " images derived from the runtime's surfaces";
    EXPECT_GT(created, 0) << "the runtime makes its surfaces on the display";
    EXPECT_EQ(surfaces.allocs, 0);
    EXPECT_EQ(surfaces.locks, 0);
    EXPECT_EQ(surfaces.handles >= kFrames, row.videoMemory);
    Close();
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryRows,
                         ::testing::Values(MemoryRow{"H264System", MFX_CODEC_AVC, false},
                                           MemoryRow{"H264Video", MFX_CODEC_AVC, true},
                                           MemoryRow{"HevcSystem", MFX_CODEC_HEVC, false},
                                           MemoryRow{"HevcVideo", MFX_CODEC_HEVC, true}),
                         [](const ::testing::TestParamInfo<MemoryRow>& info) { return std::string(info.param.name); });

// The hardware HEVC encoder is built in: loading its plug-in succeeds and does nothing;
// the software one and unknown plug-ins are not found.
TEST_F(Behaviour, PluginLoadsByUid) {
    ASSERT_EQ(Open(MFX_IMPL_HARDWARE), MFX_ERR_NONE);
    ASSERT_EQ(GiveDisplay(), MFX_ERR_NONE);
    mfxPluginUID unknown{};
    unknown.Data[0] = 0x42;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(MFXVideoUSER_Load(session_, &MFX_PLUGINID_HEVCE_HW, 1), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoUSER_UnLoad(session_, &MFX_PLUGINID_HEVCE_HW), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoUSER_Load(session_, &MFX_PLUGINID_HEVCE_SW, 1), MFX_ERR_NOT_FOUND);
    EXPECT_EQ(MFXVideoUSER_Load(session_, &unknown, 1), MFX_ERR_NOT_FOUND);
#pragma GCC diagnostic pop
}

}  // namespace behaviour
