// Intel's real runtimes on this machine without a GPU, each test once per runtime (see
// tests/support/VaRuntimeTest.h): Media SDK's libmfxhw64 1.35 (chosen by the installed
// dispatcher with INTEL_MEDIA_RUNTIME=MSDK) and oneVPL's libmfx-gen 22.6 (unpacked from its
// package, chosen by the dispatcher for the node of device 0x4680). The interposer shows
// the runtime a render node and the project's VA driver serves it. Written against libva
// and the Media SDK API directly: sessions, device handles, the chipset check, the
// dispatcher's choice of runtime, real encoding of H.264 and HEVC in system and video
// memory with the bitstreams checked (and decoded where the driver codes I_PCM slices),
// the scripted failures of the driver, and nothing left open afterwards. Where the two
// runtimes answer differently, a case holds each one's answer (vatest::PerRuntime).
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <i915_drm.h>
#include <mfx/mfxvideo.h>
#include <va/va.h>

#include "DrmNodeControl.h"
#include "VaDriverControl.h"
#include "VaTestDisplay.h"
#include "support/MediaFile.h"
#include "support/VaRuntimeTest.h"

namespace {

constexpr mfxU16 kWidth = 176;
constexpr mfxU16 kHeight = 144;
constexpr int kFrames = 30;
constexpr mfxU16 kGop = 10;

// ---- NAL units of a coded picture ----

struct Nal {
    size_t begin;    // the start code
    size_t payload;  // the NAL header
    size_t end;
};

std::vector<Nal> SplitNals(const std::vector<uint8_t>& data) {
    std::vector<Nal> nals;
    size_t i = 0;
    auto startCodeAt = [&](size_t at) {
        return at + 3 <= data.size() && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    };
    while (i + 3 <= data.size()) {
        size_t begin = i;
        if (startCodeAt(i)) {
            i += 3;
        } else if (i + 4 <= data.size() && data[i] == 0 && startCodeAt(i + 1)) {
            i += 4;
        } else {
            ++i;
            continue;
        }
        const size_t payload = i;
        while (i + 3 <= data.size() && !startCodeAt(i) && !(i + 4 <= data.size() && data[i] == 0 && startCodeAt(i + 1)))
            ++i;
        if (i + 3 > data.size()) i = data.size();
        nals.push_back(Nal{begin, payload, i});
    }
    return nals;
}

int NalType(mfxU32 codec, const std::vector<uint8_t>& data, const Nal& nal) {
    const uint8_t header = data[nal.payload];
    return codec == MFX_CODEC_HEVC ? (header >> 1) & 0x3F : header & 0x1F;
}

bool IsSlice(mfxU32 codec, int type) { return codec == MFX_CODEC_HEVC ? type < 32 : type >= 1 && type <= 5; }

// first_mb_in_slice == 0 (H.264, ue(v) "1") or first_slice_segment_in_pic_flag (HEVC).
bool StartsPicture(mfxU32 codec, const std::vector<uint8_t>& data, const Nal& nal) {
    const size_t at = nal.payload + (codec == MFX_CODEC_HEVC ? 2 : 1);
    return at < nal.end && (data[at] & 0x80) != 0;
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& data, const Nal& nal) {
    return std::vector<uint8_t>(data.begin() + nal.begin, data.begin() + nal.end);
}

// Parameter-set NAL types: H.264 SPS 7, PPS 8; HEVC VPS 32, SPS 33, PPS 34.
constexpr int kH264Sps = 7, kH264Pps = 8, kH264Idr = 5;
constexpr int kHevcVps = 32, kHevcSps = 33, kHevcPps = 34;

// ---- pictures fed ----

// Planes without padding: luma, then interleaved chroma; 16-bit samples for P010.
struct Frame {
    std::vector<uint8_t> y, uv;
};

// A moving pattern with runs of zero bytes, so that coded samples need emulation
// prevention bytes.
Frame MakeFrame(int index, bool p010) {
    const size_t sample = p010 ? 2 : 1;
    Frame frame;
    frame.y.resize(size_t{kWidth} * kHeight * sample);
    frame.uv.resize(size_t{kWidth} * kHeight / 2 * sample);
    auto value = [&](int x, int y, int plane) -> int {
        if ((y / 8 + index) % 5 == 0) return 0;
        return (x * 3 + y * 5 + index * 7 + plane * 50) & 0xFF;
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int v = value(x, y, 0);
            if (p010) {
                const uint16_t word = static_cast<uint16_t>((v << 2) << 6);
                std::memcpy(&frame.y[(static_cast<size_t>(y) * kWidth + x) * 2], &word, 2);
            } else {
                frame.y[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v);
            }
        }
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int v = value(x / 2, y, 1 + x % 2);
            if (p010) {
                const uint16_t word = static_cast<uint16_t>((v << 2) << 6);
                std::memcpy(&frame.uv[(static_cast<size_t>(y) * kWidth + x) * 2], &word, 2);
            } else {
                frame.uv[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v);
            }
        }
    return frame;
}

// ---- video memory: the test's own frame allocator on VA surfaces ----

// Memory ids point at VASurfaceIDs; GetHDL hands out that pointer (a VASurfaceID*), which
// is all the runtime asks of it. Lock and Alloc calls from the runtime are counted.
class VaFrameAllocator {
public:
    explicit VaFrameAllocator(VADisplay display) : display_(display) {
        allocator_.pthis = this;
        allocator_.Alloc = [](mfxHDL self, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
            return static_cast<VaFrameAllocator*>(self)->Alloc(request, response);
        };
        allocator_.Lock = [](mfxHDL self, mfxMemId, mfxFrameData*) {
            ++static_cast<VaFrameAllocator*>(self)->locks;
            return MFX_ERR_UNSUPPORTED;
        };
        allocator_.Unlock = [](mfxHDL, mfxMemId, mfxFrameData*) { return MFX_ERR_NONE; };
        allocator_.GetHDL = [](mfxHDL self, mfxMemId id, mfxHDL* handle) {
            ++static_cast<VaFrameAllocator*>(self)->handles;
            if (handle == nullptr || id == nullptr) return MFX_ERR_NULL_PTR;
            *handle = id;
            return MFX_ERR_NONE;
        };
        allocator_.Free = [](mfxHDL self, mfxFrameAllocResponse*) {
            static_cast<VaFrameAllocator*>(self)->Release();
            return MFX_ERR_NONE;
        };
    }
    ~VaFrameAllocator() { Release(); }

    mfxFrameAllocator* Allocator() { return &allocator_; }
    mfxMemId Id(size_t index) { return &surfaces_[index]; }
    // Every surface it made, also those freed.
    bool Made(VASurfaceID surface) const {
        return std::count(surfaces_.begin(), surfaces_.end(), surface) + std::count(released_.begin(), released_.end(), surface) > 0;
    }

    // Writes a picture into surface `index` through a derived image.
    bool Write(size_t index, const Frame& frame, bool p010) {
        VAImage image{};
        if (vaDeriveImage(display_, surfaces_[index], &image) != VA_STATUS_SUCCESS) return false;
        void* data = nullptr;
        bool done = false;
        if (vaMapBuffer(display_, image.buf, &data) == VA_STATUS_SUCCESS) {
            const size_t row = size_t{kWidth} * (p010 ? 2 : 1);
            auto* bytes = static_cast<uint8_t*>(data);
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(bytes + image.offsets[0] + y * image.pitches[0], frame.y.data() + y * row, row);
            for (int y = 0; y < kHeight / 2; ++y)
                std::memcpy(bytes + image.offsets[1] + y * image.pitches[1], frame.uv.data() + y * row, row);
            done = vaUnmapBuffer(display_, image.buf) == VA_STATUS_SUCCESS;
        }
        return vaDestroyImage(display_, image.image_id) == VA_STATUS_SUCCESS && done;
    }

    int allocs = 0;
    int locks = 0;
    int handles = 0;

private:
    mfxStatus Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
        ++allocs;
        if (!surfaces_.empty()) return MFX_ERR_MEMORY_ALLOC;
        const bool p010 = request->Info.FourCC == MFX_FOURCC_P010;
        VASurfaceAttrib format{};
        format.type = VASurfaceAttribPixelFormat;
        format.flags = VA_SURFACE_ATTRIB_SETTABLE;
        format.value.type = VAGenericValueTypeInteger;
        format.value.value.i = p010 ? VA_FOURCC_P010 : VA_FOURCC_NV12;
        surfaces_.resize(request->NumFrameSuggested);
        if (vaCreateSurfaces(display_, p010 ? VA_RT_FORMAT_YUV420_10 : VA_RT_FORMAT_YUV420, request->Info.Width,
                             request->Info.Height, surfaces_.data(), static_cast<unsigned>(surfaces_.size()), &format,
                             1) != VA_STATUS_SUCCESS) {
            surfaces_.clear();
            return MFX_ERR_MEMORY_ALLOC;
        }
        ids_.clear();
        for (VASurfaceID& surface : surfaces_) ids_.push_back(&surface);
        response->mids = ids_.data();
        response->NumFrameActual = static_cast<mfxU16>(ids_.size());
        return MFX_ERR_NONE;
    }
    void Release() {
        released_.insert(released_.end(), surfaces_.begin(), surfaces_.end());
        if (!surfaces_.empty())
            vaDestroySurfaces(display_, surfaces_.data(), static_cast<int>(surfaces_.size()));
        surfaces_.clear();
        ids_.clear();
    }

    VADisplay display_;
    mfxFrameAllocator allocator_{};
    std::vector<VASurfaceID> surfaces_;
    std::vector<VASurfaceID> released_;
    std::vector<mfxMemId> ids_;
};

// ---- a session of the runtime ----

class Session {
public:
    mfxStatus Open(mfxIMPL implementation = MFX_IMPL_HARDWARE) {
        mfxInitParam init{};
        init.Implementation = implementation;
        init.Version.Major = 1;
        init.Version.Minor = 19;
        return MFXInitEx(init, &session_);
    }
    ~Session() { Close(); }
    void Close() {
        if (session_ == nullptr) return;
        MFXVideoENCODE_Close(session_);
        MFXClose(session_);
        session_ = nullptr;
    }
    mfxSession Get() const { return session_; }

private:
    mfxSession session_ = nullptr;
};

struct EncodeCase {
    const char* name;
    mfxU32 codec;
    mfxU16 profile;
    bool videoMemory;
    bool cavlc;
    mfxU16 gopRefDist;
    bool p010;
    VAProfile vaProfile;  // the profile the runtime configures the driver with
    bool decodable;       // I_PCM slices: the stream decodes to the input exactly
    // What Init answers; when it fails, a reconstruction surface was refused (see below).
    vatest::PerRuntime<mfxStatus> init{MFX_ERR_NONE, MFX_ERR_NONE};
};
void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.name; }

mfxVideoParam EncodeParameters(const EncodeCase& c) {
    mfxVideoParam par{};
    par.mfx.CodecId = c.codec;
    par.mfx.CodecProfile = c.profile;
    par.mfx.TargetUsage = MFX_TARGETUSAGE_BALANCED;
    par.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
    par.mfx.QPI = 24;
    par.mfx.QPP = 26;
    par.mfx.QPB = 28;
    par.mfx.GopPicSize = kGop;
    par.mfx.GopRefDist = c.gopRefDist;
    par.mfx.FrameInfo.FourCC = c.p010 ? MFX_FOURCC_P010 : MFX_FOURCC_NV12;
    par.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    if (c.p010) {
        par.mfx.FrameInfo.BitDepthLuma = par.mfx.FrameInfo.BitDepthChroma = 10;
        par.mfx.FrameInfo.Shift = 1;
    }
    par.mfx.FrameInfo.Width = kWidth;
    par.mfx.FrameInfo.Height = kHeight;
    par.mfx.FrameInfo.CropW = kWidth;
    par.mfx.FrameInfo.CropH = kHeight;
    par.mfx.FrameInfo.FrameRateExtN = 30;
    par.mfx.FrameInfo.FrameRateExtD = 1;
    par.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    par.IOPattern = c.videoMemory ? MFX_IOPATTERN_IN_VIDEO_MEMORY : MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    par.AsyncDepth = 1;
    return par;
}

// One coded picture as SyncOperation handed it out.
struct CodedPicture {
    std::vector<uint8_t> data;
    mfxU16 frameType;
    mfxU64 timeStamp;  // the display index of its input
};

int CountCalls(const std::vector<VadLogEntry>& log, VadCall call) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const VadLogEntry& e) { return e.call == call; }));
}

std::vector<VadLogEntry> CallLog() {
    std::vector<VadLogEntry> log(static_cast<size_t>(vad_call_log(nullptr, 0)));
    log.resize(static_cast<size_t>(vad_call_log(log.data(), static_cast<int>(log.size()))));
    return log;
}

std::vector<DrmNodeLogEntry> NodeLog() {
    std::vector<DrmNodeLogEntry> log(static_cast<size_t>(drmnode_log(nullptr, 0)));
    log.resize(static_cast<size_t>(drmnode_log(log.data(), static_cast<int>(log.size()))));
    return log;
}

// Whether the process has `library` loaded (by its file name, as the dispatcher opens it).
bool Loaded(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// The path the loaded `library` came from; empty when it is not loaded.
std::string LoadedFrom(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return "";
    link_map* map = nullptr;
    std::string path = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr ? map->l_name : "?";
    dlclose(handle);
    return path;
}

class RealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vatest::RuntimeEnvironmentProblem(), "") << "on " << vatest::RuntimeName();
        drmnode_reset();
        vad_reset();
        display_ = std::make_unique<VaTestDisplay>();
        ASSERT_EQ(display_->Error(), "");
    }
    void TearDown() override {
        session_.Close();
        display_.reset();
        const VadCounters counters = vad_counters();
        EXPECT_EQ(counters.drivers, 0);
        EXPECT_EQ(counters.abandoned, 0) << "objects still alive at vaTerminate";
    }

    // Opens the session and gives it the display.
    void OpenWithDisplay() {
        ASSERT_EQ(session_.Open(), MFX_ERR_NONE);
        ASSERT_EQ(MFXVideoCORE_SetHandle(session_.Get(), MFX_HANDLE_VA_DISPLAY, display_->Display()), MFX_ERR_NONE);
    }

    static void ExpectNothingOpen() {
        const VadCounters counters = vad_counters();
        EXPECT_EQ(counters.configs, 0);
        EXPECT_EQ(counters.contexts, 0);
        EXPECT_EQ(counters.surfaces, 0);
        EXPECT_EQ(counters.buffers, 0);
        EXPECT_EQ(counters.images, 0);
        EXPECT_EQ(counters.mappedBuffers, 0);
    }

    std::unique_ptr<VaTestDisplay> display_;
    Session session_;
};

// ---- the session and its device ----

TEST_F(RealRuntime, OpensAHardwareSessionThroughTheVaDisplay) {
    ASSERT_EQ(session_.Open(), MFX_ERR_NONE);
    // The session runs on the runtime under test, and only on it: the installed
    // libmfxhw64, or libmfx-gen from the folder it was unpacked into (not the stand-in
    // runtime of the same name).
    const bool gen = vatest::Runtime() == vatest::VaRuntime::LibmfxGen;
    const std::string from = LoadedFrom(vatest::RuntimeLibrary());
    ASSERT_FALSE(from.empty()) << vatest::RuntimeLibrary() << " is not loaded";
    EXPECT_EQ(from.find("/runtimes/libmfx-gen/") != std::string::npos, gen) << from;
    EXPECT_EQ(from.find("msdkruntime"), std::string::npos) << from;
    EXPECT_FALSE(Loaded(gen ? "libmfxhw64.so.1" : "libmfx-gen.so.1.2"));
    mfxIMPL implementation = 0;
    ASSERT_EQ(MFXQueryIMPL(session_.Get(), &implementation), MFX_ERR_NONE);
    EXPECT_EQ(implementation, static_cast<mfxIMPL>(MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI));
    ASSERT_EQ(MFXVideoCORE_SetHandle(session_.Get(), MFX_HANDLE_VA_DISPLAY, display_->Display()), MFX_ERR_NONE);

    // libva checked the node and asked its kernel driver's name; the dispatcher read the
    // node's vendor and device ids from sysfs and opened the node; the runtime asked the
    // display's descriptor for the chipset id.
    const std::vector<DrmNodeLogEntry> log = NodeLog();
    auto seen = [&](DrmNodeEvent event, const char* path, unsigned long request, int parameter) {
        return std::any_of(log.begin(), log.end(), [&](const DrmNodeLogEntry& e) {
            return e.event == event && std::strcmp(e.path, path) == 0 && e.request == request &&
                   e.parameter == parameter && e.result >= 0;
        });
    };
    EXPECT_TRUE(seen(DRMNODE_NODE_TYPE, "renderD128", 0, 0));
    EXPECT_TRUE(seen(DRMNODE_IOCTL, "renderD128", DRM_IOCTL_VERSION, 0));
    EXPECT_TRUE(seen(DRMNODE_FOPEN, "/sys/class/drm/renderD128/device/vendor", 0, 0));
    EXPECT_TRUE(seen(DRMNODE_FOPEN, "/sys/class/drm/renderD128/device/device", 0, 0));
    EXPECT_TRUE(seen(DRMNODE_IOCTL, "renderD128", DRM_IOCTL_I915_GETPARAM, I915_PARAM_CHIPSET_ID));
    // The dispatcher opens the node itself too (the test opened it once).
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const DrmNodeLogEntry& e) {
                                return e.event == DRMNODE_OPEN && std::strcmp(e.path, "/dev/dri/renderD128") == 0;
                            }),
              2);
}

// MFX_HANDLE_VA_CONFIG_ID, declared from API 1.25 on (the tests build at 1.19).
constexpr mfxHandleType kVaConfigIdHandle = static_cast<mfxHandleType>(6);

struct HandleCase {
    const char* name;
    mfxHandleType type;
    bool display;  // the VA display as the handle, else null
    mfxStatus expected;
};
void PrintTo(const HandleCase& c, std::ostream* out) { *out << c.name; }

class RealRuntimeHandles : public RealRuntime, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(RealRuntimeHandles, SetHandleTakesOnlyTheVaDisplay) {
    const HandleCase& c = GetParam();
    ASSERT_EQ(session_.Open(), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoCORE_SetHandle(session_.Get(), c.type, c.display ? display_->Display() : nullptr), c.expected);
    // Refused handles leave room for the display, which is then taken once only.
    if (c.expected != MFX_ERR_NONE) {
        EXPECT_EQ(MFXVideoCORE_SetHandle(session_.Get(), MFX_HANDLE_VA_DISPLAY, display_->Display()), MFX_ERR_NONE);
    }
    EXPECT_EQ(MFXVideoCORE_SetHandle(session_.Get(), MFX_HANDLE_VA_DISPLAY, display_->Display()),
              MFX_ERR_UNDEFINED_BEHAVIOR);
    mfxHDL handle = nullptr;
    EXPECT_EQ(MFXVideoCORE_GetHandle(session_.Get(), MFX_HANDLE_VA_DISPLAY, &handle), MFX_ERR_NONE);
    EXPECT_EQ(handle, display_->Display());
}

INSTANTIATE_TEST_SUITE_P(
    Types, RealRuntimeHandles,
    ::testing::Values(HandleCase{"VaDisplay", MFX_HANDLE_VA_DISPLAY, true, MFX_ERR_NONE},
                      HandleCase{"NullVaDisplay", MFX_HANDLE_VA_DISPLAY, false, MFX_ERR_INVALID_HANDLE},
                      HandleCase{"Direct3D9Manager", MFX_HANDLE_D3D9_DEVICE_MANAGER, true, MFX_ERR_INVALID_HANDLE},
                      HandleCase{"Direct3D11Device", MFX_HANDLE_D3D11_DEVICE, true, MFX_ERR_INVALID_HANDLE},
                      HandleCase{"VaConfigId", kVaConfigIdHandle, true, MFX_ERR_INVALID_HANDLE}),
    [](const ::testing::TestParamInfo<HandleCase>& info) { return std::string(info.param.name); });

struct ChipsetCase {
    const char* name;
    const char* chipset;  // the node's answer; its sysfs device id stays the runtime's own
    mfxStatus expected;   // the same on both runtimes
};
void PrintTo(const ChipsetCase& c, std::ostream* out) { *out << c.name; }

class RealRuntimeChipsets : public RealRuntime, public ::testing::WithParamInterface<ChipsetCase> {};

TEST_P(RealRuntimeChipsets, SetHandleChecksTheChipsetIdOfTheDisplaysNode) {
    const ChipsetCase& c = GetParam();
    ASSERT_EQ(drmnode_set_nodes(vatest::IntelNode(128, c.chipset).c_str()), 0);
    ASSERT_EQ(session_.Open(), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoCORE_SetHandle(session_.Get(), MFX_HANDLE_VA_DISPLAY, display_->Display()), c.expected);
    // The handle is kept even when the chipset is refused.
    EXPECT_EQ(MFXVideoCORE_SetHandle(session_.Get(), MFX_HANDLE_VA_DISPLAY, display_->Display()),
              MFX_ERR_UNDEFINED_BEHAVIOR);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RealRuntimeChipsets,
    ::testing::Values(ChipsetCase{"CoffeeLake3E92", "0x3E92", MFX_ERR_NONE},
                      ChipsetCase{"KabyLake5916", "0x5916", MFX_ERR_NONE},
                      ChipsetCase{"Skylake1912", "0x1912", MFX_ERR_NONE},
                      ChipsetCase{"TigerLake9A49", "0x9A49", MFX_ERR_NONE},
                      ChipsetCase{"AlderLake4680", "0x4680", MFX_ERR_NONE},
                      ChipsetCase{"Haswell0412", "0x0412", MFX_ERR_NONE},
                      ChipsetCase{"Unknown1234", "0x1234", MFX_ERR_DEVICE_FAILED},
                      ChipsetCase{"NoAnswer", "none", MFX_ERR_DEVICE_FAILED}),
    [](const ::testing::TestParamInfo<ChipsetCase>& info) { return std::string(info.param.name); });

// ---- the dispatcher's choice of runtime ----

struct DispatchCase {
    const char* name;
    const char* nodes;
    bool msdkVariable;  // INTEL_MEDIA_RUNTIME=MSDK
    // The runtime that serves the session, by its file; null: the dispatcher finds none
    // (MFX_ERR_UNSUPPORTED). In libmfxhw64's run libmfx-gen is on no search path.
    vatest::PerRuntime<const char*> runtime;
};
void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }

class RealRuntimeDispatch : public RealRuntime, public ::testing::WithParamInterface<DispatchCase> {
protected:
    void TearDown() override {
        vatest::RestoreRuntimeVariable();
        RealRuntime::TearDown();
    }
};

constexpr const char* kHw64 = "libmfxhw64.so.1";
constexpr const char* kGen = "libmfx-gen.so.1.2";

// Without INTEL_MEDIA_RUNTIME the dispatcher goes by the first Intel node's device id:
// libmfxhw64 for the ids it knows as its own (0x3E92, 0x9A49), "libmfx-gen.so.1.2" from
// the library search path for the others (0x4680 and unknown ids) and without an Intel
// node. INTEL_MEDIA_RUNTIME=MSDK makes it load libmfxhw64 whatever the nodes say.
TEST_P(RealRuntimeDispatch, TheDispatcherChoosesTheRuntimeByTheNodesDeviceId) {
    const DispatchCase& c = GetParam();
    ASSERT_EQ(drmnode_set_nodes(c.nodes), 0);
    if (c.msdkVariable)
        setenv("INTEL_MEDIA_RUNTIME", "MSDK", 1);
    else
        unsetenv("INTEL_MEDIA_RUNTIME");
    const char* runtime = c.runtime();
    ASSERT_EQ(session_.Open(), runtime != nullptr ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED);
    if (runtime == nullptr) return;
    EXPECT_TRUE(Loaded(runtime)) << "the session runs on another runtime than " << runtime;
    EXPECT_FALSE(Loaded(std::strcmp(runtime, kHw64) == 0 ? kGen : kHw64)) << "both runtimes are loaded";
    mfxIMPL implementation = 0;
    ASSERT_EQ(MFXQueryIMPL(session_.Get(), &implementation), MFX_ERR_NONE);
    EXPECT_EQ(implementation, static_cast<mfxIMPL>(MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI));
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, RealRuntimeDispatch,
    ::testing::Values(DispatchCase{"Intel3E92", "renderD128=0x8086:0x3E92", false, {kHw64, kHw64}},
                      DispatchCase{"Intel9A49", "renderD128=0x8086:0x9A49", false, {kHw64, kHw64}},
                      DispatchCase{"Intel4680", "renderD128=0x8086:0x4680", false, {nullptr, kGen}},
                      DispatchCase{"Intel4680WithMsdk", "renderD128=0x8086:0x4680", true, {kHw64, kHw64}},
                      DispatchCase{"UnknownIntelId", "renderD128=0x8086:0x1234", false, {nullptr, kGen}},
                      DispatchCase{"NvidiaOnly", "renderD128=0x10de:0x1EB8", false, {nullptr, kGen}},
                      DispatchCase{"NvidiaOnlyWithMsdk", "renderD128=0x10de:0x1EB8", true, {kHw64, kHw64}},
                      DispatchCase{"NvidiaThenIntel", "renderD128=0x10de:0x1EB8,renderD129=0x8086:0x3E92", false,
                                   {kHw64, kHw64}},
                      DispatchCase{"NoNode", "", false, {nullptr, kGen}},
                      DispatchCase{"NoNodeWithMsdk", "", true, {kHw64, kHw64}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// ---- without the display ----

// What the encoder answers to Query, QueryIOSurf and Init, in that order.
struct Steps {
    mfxStatus query, queryIoSurf, init;
};

struct MemoryCase {
    const char* name;
    mfxU16 ioPattern;
};
void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

class RealRuntimeWithoutHandle : public RealRuntime, public ::testing::WithParamInterface<MemoryCase> {};

// libmfxhw64's encoder needs the application's display, even in system memory: Query
// -3, QueryIOSurf and Init -15, and nothing reaches the driver. libmfx-gen opens a VA
// display of its own on the render node at the first Query (a second instance of the
// driver from then on), and the encoder takes the parameters and initialises on it;
// MFXClose closes that display again.
TEST_P(RealRuntimeWithoutHandle, TheEncoderWithoutTheApplicationsDisplay) {
    const bool gen = vatest::Runtime() == vatest::VaRuntime::LibmfxGen;
    const int nodes = vatest::OpenNodeDescriptors();
    ASSERT_EQ(session_.Open(), MFX_ERR_NONE);
    EXPECT_EQ(vad_counters().drivers, 1);
    EncodeCase c{"", MFX_CODEC_AVC, MFX_PROFILE_AVC_HIGH, false, false, 1, false, VAProfileH264High, false};
    mfxVideoParam par = EncodeParameters(c);
    par.IOPattern = GetParam().ioPattern;
    mfxVideoParam out = par;
    const Steps expected = vatest::PerRuntime<Steps>{
        {MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM, MFX_ERR_INVALID_VIDEO_PARAM},
        {MFX_ERR_NONE, MFX_ERR_NONE, MFX_ERR_NONE}}();
    EXPECT_EQ(MFXVideoENCODE_Query(session_.Get(), &par, &out), expected.query);
    EXPECT_EQ(vad_counters().drivers, gen ? 2 : 1);
    EXPECT_EQ(vatest::OpenNodeDescriptors(), gen ? nodes + 1 : nodes);
    mfxFrameAllocRequest request{};
    EXPECT_EQ(MFXVideoENCODE_QueryIOSurf(session_.Get(), &par, &request), expected.queryIoSurf);
    EXPECT_EQ(MFXVideoENCODE_Init(session_.Get(), &par), expected.init);
    EXPECT_EQ(vad_call_count(VAD_CREATE_CONFIG), gen ? 1 : 0);
    EXPECT_EQ(vad_call_count(VAD_CREATE_CONTEXT), gen ? 1 : 0);
    session_.Close();
    EXPECT_EQ(vad_counters().drivers, 1) << "only the test's display is left";
    EXPECT_EQ(vatest::OpenNodeDescriptors(), nodes);
    ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(Memory, RealRuntimeWithoutHandle,
                         ::testing::Values(MemoryCase{"System", MFX_IOPATTERN_IN_SYSTEM_MEMORY},
                                           MemoryCase{"Video", MFX_IOPATTERN_IN_VIDEO_MEMORY}),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// Video memory without a frame allocator: libmfxhw64's Init refuses it (-15);
// libmfx-gen's initialises with reconstruction surfaces it makes itself.
TEST_F(RealRuntime, VideoMemoryWithoutAFrameAllocator) {
    ASSERT_NO_FATAL_FAILURE(OpenWithDisplay());
    EncodeCase c{"", MFX_CODEC_AVC, MFX_PROFILE_AVC_HIGH, true, false, 1, false, VAProfileH264High, false};
    mfxVideoParam par = EncodeParameters(c);
    EXPECT_EQ(MFXVideoENCODE_Init(session_.Get(), &par),
              (vatest::PerRuntime<mfxStatus>{MFX_ERR_INVALID_VIDEO_PARAM, MFX_ERR_NONE}()));
    EXPECT_EQ(vad_call_count(VAD_CREATE_CONTEXT), (vatest::PerRuntime<int>{0, 1}()));
    session_.Close();
    ExpectNothingOpen();
}

// ---- encoding ----

class RealRuntimeEncoding : public RealRuntime, public ::testing::WithParamInterface<EncodeCase> {
protected:
    // Encodes kFrames pictures (time stamps 0, 1, ...) and drains the encoder.
    void Encode(const EncodeCase& c) {
        ASSERT_NO_FATAL_FAILURE(OpenWithDisplay());
        if (c.videoMemory) {
            allocator_ = std::make_unique<VaFrameAllocator>(display_->Display());
            ASSERT_EQ(MFXVideoCORE_SetFrameAllocator(session_.Get(), allocator_->Allocator()), MFX_ERR_NONE);
        }
        par_ = EncodeParameters(c);
        mfxExtCodingOption option{};
        option.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
        option.Header.BufferSz = sizeof option;
        option.CAVLC = c.cavlc ? MFX_CODINGOPTION_ON : MFX_CODINGOPTION_OFF;
        mfxExtBuffer* extensions[] = {&option.Header};
        if (c.codec == MFX_CODEC_AVC) {
            par_.ExtParam = extensions;
            par_.NumExtParam = 1;
        }
        mfxFrameAllocRequest request{};
        ASSERT_EQ(MFXVideoENCODE_QueryIOSurf(session_.Get(), &par_, &request), MFX_ERR_NONE);
        EXPECT_EQ(request.Type, c.videoMemory ? 0x112 : 0x142);
        const mfxStatus init = MFXVideoENCODE_Init(session_.Get(), &par_);
        ASSERT_EQ(init, c.init());
        if (init != MFX_ERR_NONE) {
            log_ = CallLog();
            session_.Close();
            return;
        }
        par_.ExtParam = nullptr;
        par_.NumExtParam = 0;

        mfxFrameAllocResponse response{};
        if (c.videoMemory) {
            request.NumFrameSuggested = request.NumFrameMin = kFrames;
            ASSERT_EQ(allocator_->Allocator()->Alloc(allocator_.get(), &request, &response), MFX_ERR_NONE);
        }
        ASSERT_NO_FATAL_FAILURE(ReadParameterSets(c));

        mfxVideoParam current{};
        ASSERT_EQ(MFXVideoENCODE_GetVideoParam(session_.Get(), &current), MFX_ERR_NONE);
        std::vector<uint8_t> room(std::max<size_t>(size_t{current.mfx.BufferSizeInKB} * 1000, 4u * kWidth * kHeight));
        std::vector<mfxFrameSurface1> surfaces(kFrames);
        for (int i = 0; i <= kFrames; ++i) {
            mfxFrameSurface1* surface = nullptr;
            if (i < kFrames) {
                frames_.push_back(MakeFrame(i, c.p010));
                surface = &surfaces[i];
                surface->Info = par_.mfx.FrameInfo;
                surface->Data.TimeStamp = static_cast<mfxU64>(i);
                if (c.videoMemory) {
                    surface->Data.MemId = allocator_->Id(static_cast<size_t>(i));
                    ASSERT_TRUE(allocator_->Write(static_cast<size_t>(i), frames_.back(), c.p010));
                } else {
                    surface->Data.Y = frames_.back().y.data();
                    surface->Data.UV = frames_.back().uv.data();
                    surface->Data.V = surface->Data.UV + (c.p010 ? 2 : 1);
                    surface->Data.Pitch = static_cast<mfxU16>(kWidth * (c.p010 ? 2 : 1));
                }
            }
            // The last round drains what the encoder holds.
            for (;;) {
                mfxBitstream bitstream{};
                bitstream.Data = room.data();
                bitstream.MaxLength = static_cast<mfxU32>(room.size());
                mfxSyncPoint sync = nullptr;
                const mfxStatus status = MFXVideoENCODE_EncodeFrameAsync(session_.Get(), nullptr, surface, &bitstream, &sync);
                if (status == MFX_ERR_MORE_DATA) break;
                ASSERT_EQ(status, MFX_ERR_NONE) << "picture " << i;
                ASSERT_NE(sync, nullptr);
                ASSERT_EQ(MFXVideoCORE_SyncOperation(session_.Get(), sync, 60000), MFX_ERR_NONE);
                coded_.push_back(CodedPicture{
                    std::vector<uint8_t>(bitstream.Data + bitstream.DataOffset,
                                         bitstream.Data + bitstream.DataOffset + bitstream.DataLength),
                    bitstream.FrameType, bitstream.TimeStamp});
                if (surface != nullptr) break;
            }
        }
        log_ = CallLog();
        ASSERT_EQ(MFXVideoENCODE_Close(session_.Get()), MFX_ERR_NONE);
        session_.Close();
        if (c.videoMemory) allocator_->Allocator()->Free(allocator_.get(), &response);
    }

    void ReadParameterSets(const EncodeCase& c) {
        sps_.assign(1024, 0);
        pps_.assign(1024, 0);
        vps_.assign(1024, 0);
        mfxExtCodingOptionSPSPPS sets{};
        sets.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
        sets.Header.BufferSz = sizeof sets;
        sets.SPSBuffer = sps_.data();
        sets.SPSBufSize = static_cast<mfxU16>(sps_.size());
        sets.PPSBuffer = pps_.data();
        sets.PPSBufSize = static_cast<mfxU16>(pps_.size());
        mfxExtCodingOptionVPS vps{};
        vps.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_VPS;
        vps.Header.BufferSz = sizeof vps;
        vps.VPSBuffer = vps_.data();
        vps.VPSBufSize = static_cast<mfxU16>(vps_.size());
        mfxExtBuffer* extensions[] = {&sets.Header, &vps.Header};
        mfxVideoParam current{};
        current.ExtParam = extensions;
        current.NumExtParam = c.codec == MFX_CODEC_HEVC ? 2 : 1;
        ASSERT_EQ(MFXVideoENCODE_GetVideoParam(session_.Get(), &current), MFX_ERR_NONE);
        sps_.resize(sets.SPSBufSize);
        pps_.resize(sets.PPSBufSize);
        vps_.resize(c.codec == MFX_CODEC_HEVC ? vps.VPSBufSize : 0);
    }

    std::unique_ptr<VaFrameAllocator> allocator_;
    mfxVideoParam par_{};
    std::vector<Frame> frames_;
    std::vector<CodedPicture> coded_;
    std::vector<VadLogEntry> log_;
    std::vector<uint8_t> sps_, pps_, vps_;
};

TEST_P(RealRuntimeEncoding, EncodesThroughTheDriver) {
    const EncodeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Encode(c));
    ExpectNothingOpen();
    if (c.init() != MFX_ERR_NONE) {
        // libmfx-gen asks for its 10-bit reconstruction surfaces with the fourcc P010
        // where vaCreateSurfaces takes the RT format (VA_RT_FORMAT_YUV420_10, as
        // libmfxhw64 passes it), with a P010 pixel-format attribute; the project's driver
        // takes only RT formats there and refuses them, and Init fails. No picture is coded.
        const auto refused = std::find_if(log_.begin(), log_.end(), [](const VadLogEntry& e) {
            return e.call == VAD_CREATE_SURFACES2 && e.result != VA_STATUS_SUCCESS;
        });
        ASSERT_NE(refused, log_.end());
        EXPECT_EQ(refused->detail, static_cast<int64_t>(VA_FOURCC_P010));
        EXPECT_EQ(refused->result, VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT);
        EXPECT_EQ(vad_picture_count(), 0);
        return;
    }
    ASSERT_EQ(coded_.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(vad_picture_count(), kFrames);

    const bool hevc = c.codec == MFX_CODEC_HEVC;
    std::vector<int> keyStamps;
    for (size_t i = 0; i < coded_.size(); ++i) {
        SCOPED_TRACE("coded picture " + std::to_string(i));
        const CodedPicture& picture = coded_[i];
        const std::vector<Nal> nals = SplitNals(picture.data);
        // One access unit: exactly one slice starting a picture.
        int pictures = 0, slices = 0;
        bool idrSlice = false, keySlice = false;
        for (const Nal& nal : nals) {
            const int type = NalType(c.codec, picture.data, nal);
            if (!IsSlice(c.codec, type)) continue;
            ++slices;
            pictures += StartsPicture(c.codec, picture.data, nal) ? 1 : 0;
            idrSlice |= hevc ? (type == 19 || type == 20) : type == kH264Idr;
            keySlice |= hevc ? (type >= 16 && type <= 21) : type == kH264Idr;
        }
        EXPECT_EQ(pictures, 1);
        EXPECT_EQ(slices, 1);
        // Key frames at every GOP start, in display order; every I frame is an IDR frame.
        const bool key = (picture.frameType & MFX_FRAMETYPE_I) != 0;
        EXPECT_EQ(key, picture.timeStamp % kGop == 0) << "display index " << picture.timeStamp;
        if (key) keyStamps.push_back(static_cast<int>(picture.timeStamp));
        EXPECT_EQ(keySlice, key);
        EXPECT_EQ(idrSlice, (picture.frameType & MFX_FRAMETYPE_IDR) != 0);

        // The driver's record of the same picture: the packed headers the runtime rendered
        // are in the coded picture as rendered, the slice's data follow its header.
        VadPictureRecord record{};
        ASSERT_TRUE(vad_picture(static_cast<int>(i), &record));
        EXPECT_EQ(record.profile, c.vaProfile);
        EXPECT_EQ(record.pcm, c.decodable ? 1 : 0);
        EXPECT_EQ(record.idr, idrSlice ? 1 : 0);
        EXPECT_EQ(record.codedBytes, picture.data.size());
        std::vector<uint8_t> rendered(vad_picture_headers(static_cast<int>(i), nullptr, 0));
        vad_picture_headers(static_cast<int>(i), rendered.data(), static_cast<uint32_t>(rendered.size()));
        const std::vector<Nal> renderedNals = SplitNals(rendered);
        ASSERT_EQ(renderedNals.size(), nals.size());
        for (size_t n = 0; n < nals.size(); ++n) {
            const std::vector<uint8_t> want = Bytes(rendered, renderedNals[n]);
            const std::vector<uint8_t> got = Bytes(picture.data, nals[n]);
            if (IsSlice(c.codec, NalType(c.codec, rendered, renderedNals[n]))) {
                // The header's last byte is shared with the slice data.
                ASSERT_GT(got.size(), want.size());
                EXPECT_TRUE(std::equal(want.begin(), want.end() - 1, got.begin())) << "slice header of NAL " << n;
            } else {
                EXPECT_EQ(got, want) << "NAL " << n;
            }
        }
    }
    EXPECT_EQ(keyStamps, (std::vector<int>{0, 10, 20}));

    // Parameter sets in front of the first picture, the same as GetVideoParam hands out.
    const std::vector<Nal> first = SplitNals(coded_[0].data);
    auto find = [&](int type) -> std::vector<uint8_t> {
        for (const Nal& nal : first)
            if (NalType(c.codec, coded_[0].data, nal) == type) return Bytes(coded_[0].data, nal);
        return {};
    };
    const std::vector<uint8_t> sps = find(hevc ? kHevcSps : kH264Sps);
    const std::vector<uint8_t> pps = find(hevc ? kHevcPps : kH264Pps);
    ASSERT_FALSE(sps.empty());
    ASSERT_FALSE(pps.empty());
    EXPECT_EQ(sps_, sps);
    EXPECT_EQ(pps_, pps);
    if (hevc) {
        const std::vector<uint8_t> vps = find(kHevcVps);
        ASSERT_FALSE(vps.empty());
        EXPECT_EQ(vps_, vps) << "mfxExtCodingOptionVPS gives the VPS";
    }

    // What the runtime asked of the driver: system memory is copied into its own surfaces
    // through derived images; video memory is only resolved through the allocator's
    // GetHDL. H.264 waits on the coded buffer, HEVC on the surface.
    EXPECT_EQ(CountCalls(log_, VAD_END_PICTURE), kFrames);
    int runtimeDerives = 0, testTargets = 0;
    for (const VadLogEntry& entry : log_) {
        const bool testSurface = allocator_ != nullptr && allocator_->Made(entry.object);
        if (entry.call == VAD_DERIVE_IMAGE && !testSurface) ++runtimeDerives;
        if (entry.call == VAD_BEGIN_PICTURE && testSurface) ++testTargets;
    }
    EXPECT_EQ(runtimeDerives, c.videoMemory ? 0 : kFrames);
    EXPECT_EQ(testTargets, c.videoMemory ? kFrames : 0) << "video memory is encoded from the test's surfaces";
    if (c.videoMemory) {
        EXPECT_EQ(allocator_->allocs, 1) << "only the test's own Alloc";
        EXPECT_EQ(allocator_->locks, 0);
        EXPECT_GE(allocator_->handles, kFrames);
    }
    EXPECT_GE(CountCalls(log_, hevc ? VAD_SYNC_SURFACE : VAD_SYNC_BUFFER), kFrames);

    // The stream as a reader sees it.
    const std::string path = vatest::OutputPath(hevc ? "stream.hevc" : "stream.h264");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (const CodedPicture& picture : coded_) std::fwrite(picture.data.data(), 1, picture.data.size(), file);
    std::fclose(file);
    testsupport::MediaFile media;
    ASSERT_TRUE(media.Open(path)) << media.Error();
    ASSERT_EQ(media.Streams().size(), 1u);
    EXPECT_EQ(media.Streams()[0].codecId, hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    EXPECT_EQ(media.Streams()[0].width, kWidth);
    EXPECT_EQ(media.Streams()[0].height, kHeight);
    if (!c.decodable) return;
    const std::vector<testsupport::Picture> decoded = media.DecodeVideo(0, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Frame& frame = frames_[static_cast<size_t>(i)];
        std::vector<uint8_t> u, v;
        for (size_t at = 0; at < frame.uv.size(); at += 2) {
            u.push_back(frame.uv[at]);
            v.push_back(frame.uv[at + 1]);
        }
        EXPECT_EQ(decoded[i].planes[0], frame.y);
        EXPECT_EQ(decoded[i].planes[1], u);
        EXPECT_EQ(decoded[i].planes[2], v);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RealRuntimeEncoding,
    ::testing::Values(
        EncodeCase{"H264HighCavlcSystem", MFX_CODEC_AVC, MFX_PROFILE_AVC_HIGH, false, true, 1, false,
                   VAProfileH264High, true},
        EncodeCase{"H264HighCavlcVideo", MFX_CODEC_AVC, MFX_PROFILE_AVC_HIGH, true, true, 1, false,
                   VAProfileH264High, true},
        EncodeCase{"H264HighCavlcBFramesSystem", MFX_CODEC_AVC, MFX_PROFILE_AVC_HIGH, false, true, 3, false,
                   VAProfileH264High, true},
        EncodeCase{"H264BaselineVideo", MFX_CODEC_AVC, MFX_PROFILE_AVC_CONSTRAINED_BASELINE, true, true, 1, false,
                   VAProfileH264ConstrainedBaseline, true},
        EncodeCase{"H264MainCabacSystem", MFX_CODEC_AVC, MFX_PROFILE_AVC_MAIN, false, false, 1, false,
                   VAProfileH264Main, false},
        EncodeCase{"HevcMainSystem", MFX_CODEC_HEVC, MFX_PROFILE_HEVC_MAIN, false, false, 1, false, VAProfileHEVCMain,
                   false},
        EncodeCase{"HevcMainVideo", MFX_CODEC_HEVC, MFX_PROFILE_HEVC_MAIN, true, false, 1, false, VAProfileHEVCMain,
                   false},
        EncodeCase{"HevcMain10P010Video", MFX_CODEC_HEVC, MFX_PROFILE_HEVC_MAIN10, true, false, 1, true,
                   VAProfileHEVCMain10, false, {MFX_ERR_NONE, MFX_ERR_MEMORY_ALLOC}}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// For HEVC the SPS buffer of mfxExtCodingOptionSPSPPS holds the SPS alone, with or
// without an mfxExtCodingOptionVPS beside it; the VPS comes only through that buffer.
TEST_F(RealRuntime, HevcParameterSetsFromGetVideoParam) {
    ASSERT_NO_FATAL_FAILURE(OpenWithDisplay());
    EncodeCase c{"", MFX_CODEC_HEVC, MFX_PROFILE_HEVC_MAIN, false, false, 1, false, VAProfileHEVCMain, false};
    mfxVideoParam par = EncodeParameters(c);
    ASSERT_EQ(MFXVideoENCODE_Init(session_.Get(), &par), MFX_ERR_NONE);
    for (const bool withVps : {false, true}) {
        SCOPED_TRACE(withVps ? "with the VPS buffer" : "SPSPPS alone");
        std::vector<uint8_t> sps(1024), pps(1024), vps(1024);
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
        current.NumExtParam = withVps ? 2 : 1;
        ASSERT_EQ(MFXVideoENCODE_GetVideoParam(session_.Get(), &current), MFX_ERR_NONE);
        sps.resize(sets.SPSBufSize);
        pps.resize(sets.PPSBufSize);
        const std::vector<Nal> spsNals = SplitNals(sps);
        ASSERT_EQ(spsNals.size(), 1u);
        EXPECT_EQ(NalType(MFX_CODEC_HEVC, sps, spsNals[0]), kHevcSps);
        const std::vector<Nal> ppsNals = SplitNals(pps);
        ASSERT_EQ(ppsNals.size(), 1u);
        EXPECT_EQ(NalType(MFX_CODEC_HEVC, pps, ppsNals[0]), kHevcPps);
        if (withVps) {
            vps.resize(vpsBuffer.VPSBufSize);
            const std::vector<Nal> vpsNals = SplitNals(vps);
            ASSERT_EQ(vpsNals.size(), 1u);
            EXPECT_EQ(NalType(MFX_CODEC_HEVC, vps, vpsNals[0]), kHevcVps);
        }
    }
}

// ---- the driver's scripted failures ----

struct FailureCase {
    const char* name;
    mfxU32 codec;
    void (*script)();
    vatest::PerRuntime<Steps> expected;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RealRuntimeFailures : public RealRuntime, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RealRuntimeFailures, TheEncoderReportsTheDriversRefusal) {
    const FailureCase& f = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenWithDisplay());
    f.script();
    EncodeCase c{"", f.codec, 0, false, false, 1, false, VAProfileNone, false};
    mfxVideoParam par = EncodeParameters(c);
    mfxVideoParam out = par;
    const Steps expected = f.expected();
    EXPECT_EQ(MFXVideoENCODE_Query(session_.Get(), &par, &out), expected.query);
    mfxFrameAllocRequest request{};
    EXPECT_EQ(MFXVideoENCODE_QueryIOSurf(session_.Get(), &par, &request), expected.queryIoSurf);
    EXPECT_EQ(MFXVideoENCODE_Init(session_.Get(), &par), expected.init);
    session_.Close();
    ExpectNothingOpen();
}

void NoEncodeEntryPoint() { vad_set_encode_entrypoint(0); }
void SurfacesRefused() { vad_fail(VAD_CREATE_SURFACES2, 1, 0, VA_STATUS_ERROR_ALLOCATION_FAILED); }

// Without the entry point libmfx-gen's QueryIOSurf answers H.264 with unsupported (-3)
// where libmfxhw64's answers invalid parameters (-15), and its Init answers HEVC with -15
// where libmfxhw64's answers -3. libmfx-gen reports its refused reconstruction surfaces
// as an allocation failure (-4), libmfxhw64 as a device failure (-17).
// (A refused vaCreateConfig is not among them: the runtime asserts on it and aborts.)
INSTANTIATE_TEST_SUITE_P(
    Scripts, RealRuntimeFailures,
    ::testing::Values(
        FailureCase{"NoEncodeEntryPointH264", MFX_CODEC_AVC, NoEncodeEntryPoint,
                    {{MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM, MFX_ERR_INVALID_VIDEO_PARAM},
                     {MFX_ERR_UNSUPPORTED, MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM}}},
        FailureCase{"NoEncodeEntryPointHevc", MFX_CODEC_HEVC, NoEncodeEntryPoint,
                    {{MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM, MFX_ERR_UNSUPPORTED},
                     {MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM, MFX_ERR_INVALID_VIDEO_PARAM}}},
        FailureCase{"SurfacesRefusedH264", MFX_CODEC_AVC, SurfacesRefused,
                    {{MFX_ERR_NONE, MFX_ERR_NONE, MFX_ERR_DEVICE_FAILED},
                     {MFX_ERR_NONE, MFX_ERR_NONE, MFX_ERR_MEMORY_ALLOC}}},
        FailureCase{"SurfacesRefusedHevc", MFX_CODEC_HEVC, SurfacesRefused,
                    {{MFX_ERR_NONE, MFX_ERR_NONE, MFX_ERR_DEVICE_FAILED},
                     {MFX_ERR_NONE, MFX_ERR_NONE, MFX_ERR_MEMORY_ALLOC}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

struct CodecCase {
    const char* name;
    mfxU32 codec;
};
void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.name; }

class RealRuntimeEmptyCoded : public RealRuntime, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(RealRuntimeEmptyCoded, AnEmptyCodedBufferFailsThatPictureAndEveryLaterCall) {
    ASSERT_NO_FATAL_FAILURE(OpenWithDisplay());
    vad_set_empty_coded(3, 1);
    EncodeCase c{"", GetParam().codec, 0, false, false, 1, false, VAProfileNone, false};
    mfxVideoParam par = EncodeParameters(c);
    ASSERT_EQ(MFXVideoENCODE_Init(session_.Get(), &par), MFX_ERR_NONE);
    const Frame frame = MakeFrame(0, false);
    std::vector<uint8_t> room(1 << 20);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        mfxFrameSurface1 surface{};
        surface.Info = par.mfx.FrameInfo;
        surface.Data.Y = const_cast<uint8_t*>(frame.y.data());
        surface.Data.UV = const_cast<uint8_t*>(frame.uv.data());
        surface.Data.V = surface.Data.UV + 1;
        surface.Data.Pitch = kWidth;
        mfxBitstream bitstream{};
        bitstream.Data = room.data();
        bitstream.MaxLength = static_cast<mfxU32>(room.size());
        mfxSyncPoint sync = nullptr;
        const mfxStatus status = MFXVideoENCODE_EncodeFrameAsync(session_.Get(), nullptr, &surface, &bitstream, &sync);
        if (i > 2) {
            EXPECT_EQ(status, MFX_ERR_DEVICE_FAILED);
            continue;
        }
        ASSERT_EQ(status, MFX_ERR_NONE);
        EXPECT_EQ(MFXVideoCORE_SyncOperation(session_.Get(), sync, 60000), i == 2 ? MFX_ERR_DEVICE_FAILED : MFX_ERR_NONE);
        EXPECT_EQ(bitstream.DataLength > 0, i < 2);
    }
    EXPECT_EQ(vad_picture_count(), 3);
    EXPECT_EQ(MFXVideoENCODE_Close(session_.Get()), MFX_ERR_NONE);
    session_.Close();
    ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealRuntimeEmptyCoded,
                         ::testing::Values(CodecCase{"H264", MFX_CODEC_AVC}, CodecCase{"Hevc", MFX_CODEC_HEVC}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

}  // namespace
