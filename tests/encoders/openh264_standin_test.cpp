// COpenH264Encoder against a stand-in of the OpenH264 entry points: the stand-in
// wraps the real encoder, records what the wrapper hands it, and injects the
// failures and odd results that the real library gives only rarely.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "OpenH264TestSupport.h"
#include "encoders/COpenH264Encoder.h"
#include "common/ErrorReport.h"
#include "support/ReportLog.h"

using namespace openh264test;
using testsupport::Narrow;
using testsupport::ReportLog;

namespace {

// Names the one step that goes wrong. A fault applies to every matching call until the test sets
// None again; only Overflow also runs out by itself, through its counter.
enum class Fault {
    None,
    Create,             // WelsCreateSVCEncoder fails
    Defaults,           // GetDefaultParams fails
    Initialize,         // InitializeExt fails
    ParameterSets,      // EncodeParameterSets fails
    EncodeFrame,        // EncodeFrame fails
    Skip,               // EncodeFrame reports a skipped frame
    DropVideoLayers,    // EncodeFrame hands back only its parameter-set layer
    NoLayers,           // EncodeFrame hands back no layer at all
    VideoLayerFirst,    // EncodeFrame hands back its layers in reverse order
    Mallocz,            // av_mallocz fails (only inside Init, see below)
    NewPacket,          // av_new_packet fails
    Overflow,           // EncodeFrame refuses `overflows` pictures as too large for its buffer, then encodes
};

// Each step has its own number, so the code in a report shows that the result of this very call
// was passed on. The value for EncodeFrame must differ from cmMallocMemeError, which the wrapper
// answers with another try.
constexpr int kCreateError = 3, kDefaultsError = 4, kInitializeError = 5, kParameterSetsError = 6,
              kEncodeFrameError = 7;

// Holds both the fault to inject and the record of what the wrapper did. It is one global object
// because the replaced entry points have no parameter through which a test could reach them. The
// fixture replaces it whole before each test.
struct StandIn {
    Fault fault = Fault::None;
    bool inInit = false;  // av_mallocz fails only while a test runs Init
    int created = 0, destroyed = 0;
    // Tells parameters that really arrived from the zeroed initial state of params.
    bool haveParams = false;
    SEncParamExt params{};                   // as InitializeExt received them
    std::vector<int> initQps;                // the quantiser of every InitializeExt, in order
    int overflows = 0;                       // pictures still to refuse under Fault::Overflow
    int uninitialized = 0;
    // Copies rather than pointers, since the encoder's own buffers do not outlast its next
    // picture.
    std::vector<std::vector<uint8_t>> layers;  // the layers EncodeFrame handed back last
    std::vector<int> layerTypes;
};
StandIn g_standIn;

struct RealOpenH264 {
    void* handle = nullptr;
    int (*create)(ISVCEncoder**) = nullptr;
    void (*destroy)(ISVCEncoder*) = nullptr;
    RealOpenH264() {
        handle = dlopen("libopenh264.so.7", RTLD_NOW | RTLD_LOCAL);
        // A library that cannot be loaded leaves both pointers null; the fixture turns that into a
        // failed test.
        if (!handle) return;
        create = reinterpret_cast<int (*)(ISVCEncoder**)>(dlsym(handle, "WelsCreateSVCEncoder"));
        destroy = reinterpret_cast<void (*)(ISVCEncoder*)>(dlsym(handle, "WelsDestroySVCEncoder"));
    }
    ~RealOpenH264() {
        if (handle) dlclose(handle);
    }
};
// The library is loaded on first use, exactly once, and stays loaded until the program ends, so
// encoders created from it never outlive its code during a test.
RealOpenH264& Real() {
    static RealOpenH264 real;
    return real;
}

// A layer has no total size, only the length of each NAL unit, and these lie back to back in
// pBsBuf: lengths of 10, 4 and 900 make 914.
int LayerBytes(const SLayerBSInfo& layer) {
    int bytes = 0;
    for (int i = 0; i < layer.iNalCount; ++i) bytes += layer.pNalLengthInByte[i];
    return bytes;
}

// Stands between COpenH264Encoder and the real encoder, recording calls and applying the current
// fault. It does not own the real encoder; WelsDestroySVCEncoder releases both.
class WrappedEncoder : public ISVCEncoder {
public:
    explicit WrappedEncoder(ISVCEncoder* real) : real_(real) {}
    ISVCEncoder* real() const { return real_; }

    int Initialize(const SEncParamBase* params) override { return real_->Initialize(params); }
    int InitializeExt(const SEncParamExt* params) override {
        // Recorded before the fault is looked at, so refused starts appear in initQps as well.
        g_standIn.params = *params;
        g_standIn.haveParams = true;
        g_standIn.initQps.push_back(params->sSpatialLayers[0].iDLayerQp);
        if (g_standIn.fault == Fault::Initialize) return kInitializeError;
        return real_->InitializeExt(params);
    }
    int GetDefaultParams(SEncParamExt* params) override {
        if (g_standIn.fault == Fault::Defaults) return kDefaultsError;
        return real_->GetDefaultParams(params);
    }
    int Uninitialize() override {
        ++g_standIn.uninitialized;
        return real_->Uninitialize();
    }
    int EncodeFrame(const SSourcePicture* picture, SFrameBSInfo* info) override {
        if (g_standIn.fault == Fault::EncodeFrame) return kEncodeFrameError;
        // Refuses without calling the real encoder and counts down: with overflows at 2, two calls
        // fail and the third one encodes.
        if (g_standIn.fault == Fault::Overflow && g_standIn.overflows > 0) {
            --g_standIn.overflows;
            return cmMallocMemeError;
        }
        int result = real_->EncodeFrame(picture, info);
        // A failure of the real encoder is passed on and leaves the layers recorded for the
        // previous picture in place.
        if (result != 0) return result;
        // The faults below change the result of a picture that was really encoded, so the real
        // encoder has already moved on to its next frame.
        switch (g_standIn.fault) {
        case Fault::Skip:
            info->eFrameType = videoFrameTypeSkip;
            break;
        case Fault::DropVideoLayers: {
            // Moves the layers that stay to the front of the same array. kept never runs ahead of
            // i, so no layer is overwritten before it has been looked at.
            int kept = 0;
            for (int i = 0; i < info->iLayerNum; ++i)
                if (info->sLayerInfo[i].uiLayerType != VIDEO_CODING_LAYER) info->sLayerInfo[kept++] = info->sLayerInfo[i];
            info->iLayerNum = kept;
            break;
        }
        case Fault::NoLayers:
            info->iLayerNum = 0;
            break;
        case Fault::VideoLayerFirst:
            // Swaps from both ends towards the middle; with two layers they simply change places,
            // and each keeps its own buffer pointer.
            for (int i = 0, j = info->iLayerNum - 1; i < j; ++i, --j) std::swap(info->sLayerInfo[i], info->sLayerInfo[j]);
            break;
        default:
            break;
        }
        // Recorded after the fault was applied, so layers and layerTypes show exactly what the
        // wrapper receives, in that order.
        g_standIn.layers.clear();
        g_standIn.layerTypes.clear();
        for (int i = 0; i < info->iLayerNum; ++i) {
            const SLayerBSInfo& layer = info->sLayerInfo[i];
            // Copies the bytes now, because pBsBuf points into memory of the encoder.
            g_standIn.layers.emplace_back(layer.pBsBuf, layer.pBsBuf + LayerBytes(layer));
            g_standIn.layerTypes.push_back(layer.uiLayerType);
        }
        return 0;
    }
    int EncodeParameterSets(SFrameBSInfo* info) override {
        if (g_standIn.fault == Fault::ParameterSets) return kParameterSetsError;
        return real_->EncodeParameterSets(info);
    }
    int ForceIntraFrame(bool idr, int layer) override { return real_->ForceIntraFrame(idr, layer); }
    int SetOption(ENCODER_OPTION option, void* value) override { return real_->SetOption(option, value); }
    int GetOption(ENCODER_OPTION option, void* value) override { return real_->GetOption(option, value); }

private:
    ISVCEncoder* real_;
};

}  // namespace

// The OpenH264 entry points as COpenH264Encoder reaches them in this program.
int WelsCreateSVCEncoder(ISVCEncoder** encoder) {
    *encoder = nullptr;
    // The caller's pointer is already null here, so neither this failure nor the next leaves a
    // stale encoder behind.
    if (g_standIn.fault == Fault::Create) return kCreateError;
    ISVCEncoder* real = nullptr;
    if (Real().create == nullptr || Real().create(&real) != 0) return -1;
    *encoder = new WrappedEncoder(real);
    // Counts successful creations only, which keeps created minus destroyed equal to the encoders
    // still held.
    ++g_standIn.created;
    return 0;
}

void WelsDestroySVCEncoder(ISVCEncoder* encoder) {
    // The cast holds because WelsCreateSVCEncoder above hands out nothing but WrappedEncoder
    // objects. The real encoder is destroyed first, while the wrapper that knows its pointer still
    // exists.
    auto* wrapped = static_cast<WrappedEncoder*>(encoder);
    Real().destroy(wrapped->real());
    delete wrapped;
    ++g_standIn.destroyed;
}

// The media library's allocators, failing on request and otherwise passed on.
void* av_mallocz(size_t size) {
    // inInit limits the failure to the time a test spends in Init; otherwise allocations made for
    // frames and packets around it could fail as well.
    if (g_standIn.fault == Fault::Mallocz && g_standIn.inInit) return nullptr;
    // RTLD_NEXT finds the definition that follows this one in the search order, the library's own;
    // calling av_mallocz by name would recurse without end. The static makes the lookup happen
    // once.
    static auto next = reinterpret_cast<void* (*)(size_t)>(dlsym(RTLD_NEXT, "av_mallocz"));
    return next(size);
}

int av_new_packet(AVPacket* packet, int size) {
    // Fails every call while the fault is set, so tests set it after Init and clear it before the
    // picture that should succeed. ENOMEM is 12 on Linux, hence the -12 in the expected report.
    if (g_standIn.fault == Fault::NewPacket) return AVERROR(ENOMEM);
    static auto next = reinterpret_cast<int (*)(AVPacket*, int)>(dlsym(RTLD_NEXT, "av_new_packet"));
    return next(packet, size);
}

namespace {

// Gives each test a fresh record, an empty log and a new context, and offers Init and EncodeOne
// with fixed settings, so that the tests differ only in the fault they inject.
class OpenH264StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the real library.
        ASSERT_NE(Real().create, nullptr) << dlerror();
        g_standIn = StandIn{};
        ClearLastErrorLine();
        ReportLog::Clear();
        context_ = MakeCodecContext();
    }
    // Cleared before context_ is released and before other code in the program calls the replaced
    // functions.
    void TearDown() override { g_standIn.fault = Fault::None; }

    // Encoders created and not yet destroyed: 1 while an object holds one, 0 once it has let go.
    int Live() const { return g_standIn.created - g_standIn.destroyed; }

    // Runs Init with a period of 15 and QP 27, and allows av_mallocz to fail only for the length
    // of that call. QP 27 lies above the fine quantisers that force a single thread.
    bool Init(COpenH264Encoder& encoder, int width, int height, int threads, bool globalHeader) {
        g_standIn.inInit = true;
        bool ok = encoder.Init(ReportLog::Callback, width, height, 30, threads, 15, globalHeader, 27, context_.get());
        g_standIn.inInit = false;
        return ok;
    }

    // Encodes picture `index` (pts 100 + index) of 320x240.
    bool EncodeOne(COpenH264Encoder& encoder, AVPacket* packet, int index, int* got) {
        // Picture and timestamp both follow from the index, so a packet's pts shows which picture
        // it came from.
        FramePtr frame = MakePicture(320, 240, index);
        frame->pts = 100 + index;
        return encoder.Encode(packet, frame.get(), got);
    }

    CodecContextPtr context_;
};

TEST_F(OpenH264StandInTest, InitHandsTheEncoderOurSettings) {
    COpenH264Encoder encoder;
    // Width, height, rate, threads, period and quantiser all differ here, so arguments passed on
    // in the wrong order would be noticed.
    ASSERT_TRUE(encoder.Init(ReportLog::Callback, 640, 360, 25, 6, 50, false, 33, context_.get()));
    ASSERT_TRUE(g_standIn.haveParams);
    const SEncParamExt& p = g_standIn.params;
    const SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    EXPECT_EQ(p.iUsageType, CAMERA_VIDEO_REAL_TIME);
    EXPECT_EQ(p.iPicWidth, 640);
    EXPECT_EQ(p.iPicHeight, 360);
    EXPECT_EQ(p.iTargetBitrate, 0);
    // With rate control off the bitrates have no say and are zero; iDLayerQp alone sets the
    // quantiser.
    EXPECT_EQ(p.iRCMode, RC_OFF_MODE);
    EXPECT_FLOAT_EQ(p.fMaxFrameRate, 25.0f);
    EXPECT_EQ(p.iTemporalLayerNum, 0);
    EXPECT_EQ(p.iSpatialLayerNum, 1);
    EXPECT_EQ(layer.iVideoWidth, 640);
    EXPECT_EQ(layer.iVideoHeight, 360);
    EXPECT_FLOAT_EQ(layer.fFrameRate, 25.0f);
    EXPECT_EQ(layer.iSpatialBitrate, 0);
    EXPECT_EQ(layer.iMaxSpatialBitrate, 0);
    EXPECT_EQ(layer.uiProfileIdc, PRO_BASELINE);
    EXPECT_EQ(layer.uiLevelIdc, LEVEL_UNKNOWN);
    EXPECT_EQ(layer.iDLayerQp, 33);
    EXPECT_EQ(layer.sSliceArgument.uiSliceMode, SM_FIXEDSLCNUM_SLICE);
    // 360 rows make 23 macroblock rows, so the limit on slices does not interfere with six of
    // them.
    EXPECT_EQ(layer.sSliceArgument.uiSliceNum, 6u);  // one per thread
    EXPECT_EQ(layer.sSliceArgument.uiSliceSizeConstraint, 1500u);
    EXPECT_EQ(p.iComplexityMode, LOW_COMPLEXITY);
    EXPECT_EQ(p.uiIntraPeriod, 50u);
    EXPECT_EQ(p.iNumRefFrame, -1);
    EXPECT_EQ(p.eSpsPpsIdStrategy, CONSTANT_ID);
    EXPECT_FALSE(p.bPrefixNalAddingCtrl);
    EXPECT_FALSE(p.bEnableSSEI);
    EXPECT_FALSE(p.bSimulcastAVC);
    EXPECT_EQ(p.iPaddingFlag, 0);
    // 0 selects CAVLC, the only entropy coding the baseline profile has.
    EXPECT_EQ(p.iEntropyCodingModeFlag, 0);
    // Each picture has to give a packet; a skipped frame is treated as an error in the wrapper and
    // reported.
    EXPECT_FALSE(p.bEnableFrameSkip);
    EXPECT_EQ(p.iMaxBitrate, 0);
    EXPECT_EQ(p.iMaxQp, 51);
    EXPECT_EQ(p.iMinQp, 0);
    EXPECT_EQ(p.uiMaxNalSize, 0u);
    EXPECT_FALSE(p.bEnableLongTermReference);
    EXPECT_EQ(p.iLTRRefNum, 0);
    EXPECT_EQ(p.iLtrMarkPeriod, 30u);
    EXPECT_EQ(p.iMultipleThreadIdc, 6);
    // 1 switches the deblocking filter off, so the two offsets after it have no effect.
    EXPECT_EQ(p.iLoopFilterDisableIdc, 1);
    EXPECT_EQ(p.iLoopFilterAlphaC0Offset, 0);
    EXPECT_EQ(p.iLoopFilterBetaOffset, 0);
    EXPECT_FALSE(p.bEnableDenoise);
    EXPECT_FALSE(p.bEnableBackgroundDetection);
    EXPECT_FALSE(p.bEnableAdaptiveQuant);
    // Without cropping, a height of 360 would be decoded as 368, the next multiple of 16.
    EXPECT_TRUE(p.bEnableFrameCroppingFlag);
    // Keeps IDR pictures at the intra period, where picture content cannot add any.
    EXPECT_FALSE(p.bEnableSceneChangeDetect);
    EXPECT_FALSE(p.bIsLosslessLink);

    // Fields we do not set keep the library's defaults.
    ISVCEncoder* reference = nullptr;
    // Created from the real library directly, so it is not counted in created or destroyed.
    ASSERT_EQ(Real().create(&reference), 0);
    SEncParamExt defaults;
    // Cleared as raw memory, padding included, because the memcmp at the end compares the padding
    // bytes too.
    std::memset(&defaults, 0, sizeof defaults);
    ASSERT_EQ(reference->GetDefaultParams(&defaults), 0);
    Real().destroy(reference);
    EXPECT_EQ(p.bUseLoadBalancing, defaults.bUseLoadBalancing);
    EXPECT_EQ(p.bFixRCOverShoot, defaults.bFixRCOverShoot);
    EXPECT_EQ(p.iIdrBitrateRatio, defaults.iIdrBitrateRatio);
    EXPECT_EQ(layer.bVideoSignalTypePresent, defaults.sSpatialLayers[0].bVideoSignalTypePresent);
    EXPECT_EQ(layer.bAspectRatioPresent, defaults.sSpatialLayers[0].bAspectRatioPresent);
    // Only one spatial layer is in use, so the second must be exactly as the library filled it.
    EXPECT_EQ(std::memcmp(&p.sSpatialLayers[1], &defaults.sSpatialLayers[1], sizeof p.sSpatialLayers[1]), 0);
}

// A picture size, thread count and quantiser as the caller gives them, with the threads and slices
// that must reach OpenH264.
struct ThreadCase {
    int width, height, threads, qp;
    int expectedThreads;
    unsigned expectedSlices;
};

TEST_F(OpenH264StandInTest, ThreadAndSliceCountsFollowPictureSizeQuantiserAndCap) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1,
    // and a machine with 16 threads into 8.
    const int machine = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    // 200 x 200 is exactly 40000 pixels and stays on one thread, while 201 x 200 is 40200 and does
    // not. Heights of 17 and 32 both take two macroblock rows and 33 takes three, which caps the
    // slices but not the threads. QP 26 still runs on eight threads and QP 25 on one.
    const ThreadCase cases[] = {
        {200, 200, 12, 27, 1, 1},    // 40000 pixels: one thread whatever was asked
        {200, 200, 3, 27, 1, 1},     //
        {201, 200, 12, 27, 8, 8},    // above 40000: the caller's count, at most 8
        {201, 200, 3, 27, 3, 3},     //
        {1280, 720, 12, 27, 8, 8},   //
        {1280, 720, 8, 27, 8, 8},    //
        {1280, 720, 3, 27, 3, 3},    //
        {1280, 720, 1, 27, 1, 1},    // one thread, one slice
        {1280, 720, 0, 27, machine, static_cast<unsigned>(machine)},  // 0: the machine's count
        {2560, 17, 8, 27, 8, 2},     // no more slices than macroblock rows
        {2560, 32, 8, 27, 8, 2},     //
        {2560, 33, 8, 27, 8, 3},     //
        {1280, 720, 8, 26, 8, 8},    // fine quantisers run on one thread
        {1280, 720, 8, 25, 1, 1},    //
        {1280, 720, 8, 4, 1, 1},     //
        {1280, 720, 8, 0, 1, 1},     //
        {1280, 720, 8, 60, 8, 8},    //
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " with " << c.threads << " threads at QP "
                                          << c.qp);
        COpenH264Encoder encoder;
        // Cleared for each row, so that a row cannot pass on the parameters of the row before it.
        g_standIn.haveParams = false;
        g_standIn.inInit = true;
        ASSERT_TRUE(
            encoder.Init(ReportLog::Callback, c.width, c.height, 30, c.threads, 15, false, c.qp, context_.get()));
        g_standIn.inInit = false;
        ASSERT_TRUE(g_standIn.haveParams);
        EXPECT_EQ(g_standIn.params.iMultipleThreadIdc, c.expectedThreads);
        EXPECT_EQ(g_standIn.params.sSpatialLayers[0].sSliceArgument.uiSliceMode, SM_FIXEDSLCNUM_SLICE);
        EXPECT_EQ(g_standIn.params.sSpatialLayers[0].sSliceArgument.uiSliceNum, c.expectedSlices);
        // The quantiser influences the thread count, but choosing the threads must not change the
        // quantiser.
        EXPECT_EQ(g_standIn.params.sSpatialLayers[0].iDLayerQp, c.qp);
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// One step of Init that fails, with the exact report it must give. liveAfter is 0 only when
// creation itself failed; after a later failure the object still holds the encoder it had created.
struct InitFailureCase {
    const char* name;
    Fault fault;
    bool globalHeader;
    const wchar_t* report;
    int liveAfter;  // encoders still held by the object after the failed Init
};
void PrintTo(const InitFailureCase& c, std::ostream* os) { *os << c.name; }

class OpenH264InitFailureTest : public OpenH264StandInTest, public ::testing::WithParamInterface<InitFailureCase> {};

// The inner block ends the encoder's life before the last check, so the count can show what the
// destructor released. One failed step must give exactly one report.
TEST_P(OpenH264InitFailureTest, ReportsAndKeepsTheEncoderUntilClose) {
    const InitFailureCase& c = GetParam();
    {
        COpenH264Encoder encoder;
        g_standIn.fault = c.fault;
        EXPECT_FALSE(Init(encoder, 320, 240, 2, c.globalHeader));
        g_standIn.fault = Fault::None;
        std::vector<std::wstring> reports = ReportLog::Take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.report) << Narrow(reports[0]);
        EXPECT_EQ(Live(), c.liveAfter);
        // Pointer and size have to agree after a failure; a size without a buffer would mislead
        // whoever reads the context next.
        EXPECT_EQ(context_->extradata, nullptr);
        EXPECT_EQ(context_->extradata_size, 0);
    }
    EXPECT_EQ(Live(), 0);  // released by the destructor
}

// The ParameterSets case needs the global header, because Init asks for the sets only then. Create
// is the one case that leaves nothing to release.
INSTANTIATE_TEST_SUITE_P(
    Faults, OpenH264InitFailureTest,
    ::testing::Values(
        InitFailureCase{"Create", Fault::Create, false, L"Failed to WelsCreateSVCEncoder (error=3)", 0},
        InitFailureCase{"Defaults", Fault::Defaults, false, L"Failed to encoder_->GetDefaultParams (error=4)", 1},
        InitFailureCase{"Initialize", Fault::Initialize, true, L"Failed to encoder_->InitializeExt (error=5)", 1},
        InitFailureCase{"ParameterSets", Fault::ParameterSets, true,
                        L"Failed to encoder_->EncodeParameterSets (error=6)", 1},
        InitFailureCase{"Mallocz", Fault::Mallocz, true, L"Failed to av_mallocz (error=-1)", 1}),
    [](const ::testing::TestParamInfo<InitFailureCase>& info) { return info.param.name; });

TEST_F(OpenH264StandInTest, ParameterSetsAreNotAskedForWithoutGlobalHeader) {
    COpenH264Encoder encoder;
    // The fault serves as a trap: if Init asked for the parameter sets, it would fail.
    g_standIn.fault = Fault::ParameterSets;
    EXPECT_TRUE(Init(encoder, 320, 240, 1, false));
    EXPECT_EQ(ReportLog::Count(), 0u);
    EXPECT_EQ(context_->extradata, nullptr);
}

// Return value and packet are separate answers: result can be true although no packet came out,
// which means there was nothing to write rather than a failure.
struct EncodeFaultCase {
    const char* name;
    Fault fault;
    bool globalHeader;
    bool result;
    const wchar_t* report;  // nullptr: no report
};
void PrintTo(const EncodeFaultCase& c, std::ostream* os) { *os << c.name; }

class OpenH264EncodeFaultTest : public OpenH264StandInTest, public ::testing::WithParamInterface<EncodeFaultCase> {};

// The fault is set only after a successful Init, so it strikes the first picture. Whatever happens
// there, got must be 0 and the packet empty, and the next picture must encode normally.
TEST_P(OpenH264EncodeFaultTest, GivesNoPacket) {
    const EncodeFaultCase& c = GetParam();
    COpenH264Encoder encoder;
    ASSERT_TRUE(Init(encoder, 320, 240, 1, c.globalHeader));
    PacketPtr packet(av_packet_alloc());
    g_standIn.fault = c.fault;
    int got = -1;
    EXPECT_EQ(EncodeOne(encoder, packet.get(), 0, &got), c.result);
    g_standIn.fault = Fault::None;
    EXPECT_EQ(got, 0);
    EXPECT_EQ(packet->size, 0);
    EXPECT_EQ(packet->data, nullptr);
    std::vector<std::wstring> reports = ReportLog::Take();
    if (c.report == nullptr) {
        EXPECT_TRUE(reports.empty());
    } else {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.report) << Narrow(reports[0]);
    }

    // The encoder goes on with the next frame.
    ASSERT_TRUE(EncodeOne(encoder, packet.get(), 1, &got));
    EXPECT_EQ(got, 1);
    // 101 is 100 plus index 1, so this packet belongs to the second picture and not to the one
    // that failed.
    EXPECT_EQ(packet->pts, 101);
    EXPECT_GT(packet->size, 0);
}

// DropVideoLayers is paired with the global header because parameter-set layers are then kept out
// of packets, which leaves nothing to write. In band the same layers would still fill a packet.
INSTANTIATE_TEST_SUITE_P(
    Faults, OpenH264EncodeFaultTest,
    ::testing::Values(
        EncodeFaultCase{"EncodeFrame", Fault::EncodeFrame, false, false, L"Failed to encoder_->EncodeFrame (error=7)"},
        EncodeFaultCase{"Skip", Fault::Skip, true, true, L"Found a bug (fbi.eFrameType == videoFrameTypeSkip) (error=0)"},
        EncodeFaultCase{"NewPacket", Fault::NewPacket, false, false, L"Failed to av_new_packet (error=-12)"},
        // Nothing selected: no empty packet for the muxer.
        EncodeFaultCase{"OnlyParameterSetsWithGlobalHeader", Fault::DropVideoLayers, true, true, nullptr},
        EncodeFaultCase{"NoLayers", Fault::NoLayers, false, true, nullptr}),
    [](const ::testing::TestParamInfo<EncodeFaultCase>& info) { return info.param.name; });

// A picture too large for OpenH264's output buffer leaves the encoder refusing
// everything; the wrapper starts it again and encodes that picture coarser, then
// returns to the caller's quantiser with the next picture.
TEST_F(OpenH264StandInTest, APictureThatDoesNotFitIsEncodedAgainCoarser) {
    COpenH264Encoder encoder;
    ASSERT_TRUE(Init(encoder, 320, 240, 1, true));  // QP 27
    // The start made by Init is the first entry; every restart adds one more.
    EXPECT_EQ(g_standIn.initQps, (std::vector<int>{27}));
    PacketPtr packet(av_packet_alloc());
    int got = 0;

    g_standIn.fault = Fault::Overflow;
    // The picture is refused at 27 and again at 33, and fits at 39: each new try goes up by 6.
    g_standIn.overflows = 2;
    ASSERT_TRUE(EncodeOne(encoder, packet.get(), 0, &got));
    ASSERT_EQ(got, 1);
    EXPECT_EQ(g_standIn.initQps, (std::vector<int>{27, 33, 39}));
    // A restarted encoder has no earlier picture to refer to, so its first packet is a key packet.
    EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);

    // The next picture: the caller's quantiser again, in a new sequence.
    ASSERT_TRUE(EncodeOne(encoder, packet.get(), 1, &got));
    ASSERT_EQ(got, 1);
    // Going back to 27 takes a start of its own, the fourth, and that is why this picture is a key
    // picture again.
    EXPECT_EQ(g_standIn.initQps, (std::vector<int>{27, 33, 39, 27}));
    EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);
    EXPECT_EQ(packet->pts, 101);

    // Then the sequence goes on without further starts.
    ASSERT_TRUE(EncodeOne(encoder, packet.get(), 2, &got));
    ASSERT_EQ(got, 1);
    // Still four starts: once back at the caller's quantiser, the encoder is left running.
    EXPECT_EQ(g_standIn.initQps.size(), 4u);
    EXPECT_EQ(packet->flags & AV_PKT_FLAG_KEY, 0);
    EXPECT_EQ(ReportLog::Count(), 0u);
    // However often the encoder is started again, the object holds just one.
    EXPECT_EQ(Live(), 1);
}

TEST_F(OpenH264StandInTest, APictureThatFitsNowhereIsReportedAndTheNextOneEncodes) {
    COpenH264Encoder encoder;
    ASSERT_TRUE(Init(encoder, 320, 240, 1, false));
    PacketPtr packet(av_packet_alloc());
    int got = -1;
    g_standIn.fault = Fault::Overflow;
    // More refusals than there are tries, so the wrapper has to give up by itself.
    g_standIn.overflows = 1000;
    EXPECT_FALSE(EncodeOne(encoder, packet.get(), 0, &got));
    EXPECT_EQ(got, 0);
    // Five tries, from 27 in steps of 6; 51 is the coarsest quantiser of H.264, so the search ends
    // there.
    EXPECT_EQ(g_standIn.initQps, (std::vector<int>{27, 33, 39, 45, 51}));
    std::vector<std::wstring> reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], L"Failed to encoder_->EncodeFrame (error=3)") << Narrow(reports[0]);

    g_standIn.fault = Fault::None;
    ASSERT_TRUE(EncodeOne(encoder, packet.get(), 1, &got));
    EXPECT_EQ(got, 1);
    // The next picture starts from the caller's 27, not from the 51 at which the last one gave up.
    EXPECT_EQ(g_standIn.initQps.back(), 27);
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// Other refusals are not retried, but the encoder is started again for the next picture.
TEST_F(OpenH264StandInTest, AnotherRefusalRestartsTheEncoderForTheNextPicture) {
    COpenH264Encoder encoder;
    ASSERT_TRUE(Init(encoder, 320, 240, 1, true));
    PacketPtr packet(av_packet_alloc());
    int got = -1;
    g_standIn.fault = Fault::EncodeFrame;
    EXPECT_FALSE(EncodeOne(encoder, packet.get(), 0, &got));
    // No new start yet: the failure only marks the encoder, and the restart waits until the next
    // picture arrives.
    EXPECT_EQ(g_standIn.initQps, (std::vector<int>{27}));
    EXPECT_EQ(ReportLog::Take().size(), 1u);
    g_standIn.fault = Fault::None;
    ASSERT_TRUE(EncodeOne(encoder, packet.get(), 1, &got));
    EXPECT_EQ(got, 1);
    // The restart uses the same quantiser, since this refusal had nothing to do with the picture's
    // size.
    EXPECT_EQ(g_standIn.initQps, (std::vector<int>{27, 27}));
    // Uninitialize was called just once, for the single restart.
    EXPECT_EQ(g_standIn.uninitialized, 1);
    EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);
}

// A start the encoder refuses is reported; the next picture tries again.
TEST_F(OpenH264StandInTest, ARefusedRestartIsReportedAndTriedAgain) {
    COpenH264Encoder encoder;
    ASSERT_TRUE(Init(encoder, 320, 240, 1, false));
    PacketPtr packet(av_packet_alloc());
    int got = -1;
    g_standIn.fault = Fault::EncodeFrame;
    EXPECT_FALSE(EncodeOne(encoder, packet.get(), 0, &got));
    // Drops the report of the first refusal, so that the count below covers the failed restart
    // alone.
    ReportLog::Clear();
    // Init is already done, so this fault can strike only the restart that the second picture
    // causes.
    g_standIn.fault = Fault::Initialize;
    EXPECT_FALSE(EncodeOne(encoder, packet.get(), 1, &got));
    EXPECT_EQ(got, 0);
    std::vector<std::wstring> reports = ReportLog::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], L"Failed to encoder_->InitializeExt (error=5)") << Narrow(reports[0]);
    g_standIn.fault = Fault::None;
    ASSERT_TRUE(EncodeOne(encoder, packet.get(), 2, &got));
    EXPECT_EQ(got, 1);
    EXPECT_EQ(packet->pts, 102);
    // Three starts: the one in Init, the refused one for picture 1 and the successful one for
    // picture 2.
    EXPECT_EQ(g_standIn.initQps, (std::vector<int>{27, 27, 27}));
    EXPECT_EQ(ReportLog::Count(), 0u);
}

// The layers go into the packet by type, whatever their position.
TEST_F(OpenH264StandInTest, LayersAreChosenByType) {
    for (bool globalHeader : {true, false}) {
        SCOPED_TRACE(globalHeader ? "global header" : "in band");
        COpenH264Encoder encoder;
        ASSERT_TRUE(Init(encoder, 320, 240, 1, globalHeader));
        PacketPtr packet(av_packet_alloc());
        g_standIn.fault = Fault::VideoLayerFirst;
        int got = 0;
        ASSERT_TRUE(EncodeOne(encoder, packet.get(), 0, &got));
        g_standIn.fault = Fault::None;
        ASSERT_EQ(got, 1);
        // Confirms that the fault took effect; without a reversed order the comparison below would
        // prove little.
        ASSERT_EQ(g_standIn.layerTypes, (std::vector<int>{VIDEO_CODING_LAYER, NON_VIDEO_CODING_LAYER}));
        // After the reversal layer 0 is the video layer. With a global header it is the whole
        // packet; in band the parameter sets follow it, in the order in which the layers were
        // handed over.
        std::vector<uint8_t> expected = g_standIn.layers[0];
        if (!globalHeader) expected.insert(expected.end(), g_standIn.layers[1].begin(), g_standIn.layers[1].end());
        EXPECT_EQ(std::vector<uint8_t>(packet->data, packet->data + packet->size), expected);
        EXPECT_NE(packet->flags & AV_PKT_FLAG_KEY, 0);
        EXPECT_EQ(packet->pts, 100);
        EXPECT_EQ(packet->dts, 100);
        // The padding after the data is zero, as the media library expects.
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) ASSERT_EQ(packet->data[packet->size + i], 0);
    }
}

// Goes through the ways an owner can let go of the encoder. The counters run on from block to
// block: one encoder is created in each of the first two and two in the third, so created ends at
// 4.
TEST_F(OpenH264StandInTest, EncoderIsReleasedOnceWhateverTheOwnerDoes) {
    {
        // Destroyed through the interface without Close.
        auto* encoder = new COpenH264Encoder;
        ASSERT_TRUE(Init(*encoder, 320, 240, 1, true));
        EXPECT_EQ(Live(), 1);
        CExternalEncoder* base = encoder;
        // Deleting through the interface reaches the derived destructor only because the base
        // destructor is virtual.
        delete base;
        EXPECT_EQ(Live(), 0);
    }
    {
        // Close twice, then destruction: one release.
        COpenH264Encoder encoder;
        ASSERT_TRUE(Init(encoder, 320, 240, 1, false));
        encoder.Close();
        encoder.Close();
        EXPECT_EQ(g_standIn.destroyed, 2);
    }
    // Unchanged after the block, so the destructor found nothing left to release after Close.
    EXPECT_EQ(g_standIn.destroyed, 2);
    {
        // A second Init releases the first encoder.
        COpenH264Encoder encoder;
        ASSERT_TRUE(Init(encoder, 320, 240, 1, true));
        ASSERT_TRUE(Init(encoder, 352, 288, 1, true));
        // The second Init created a new encoder instead of keeping the first; with one still live,
        // the first must be gone.
        EXPECT_EQ(g_standIn.created, 4);
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(Live(), 0);
    {
        // A null callback is refused before anything is created.
        COpenH264Encoder encoder;
        EXPECT_FALSE(encoder.Init(nullptr, 320, 240, 30, 1, 30, true, 26, context_.get()));
        // Still 4 from the blocks before, so the refused call created nothing.
        EXPECT_EQ(g_standIn.created, 4);
    }
    EXPECT_EQ(ReportLog::Count(), 0u);
}

}  // namespace
