// The Quick Sync frame path at 1080p: what EncodeImage costs the library itself for one
// BGR24 picture on its way into the encoder's NV12 surface, with the runtime's own work
// taken out, against the work that cannot be avoided: the library's own conversion
// (ImageConv, BGR24 -> I420) plus one copy of that picture into an NV12 surface. Beside
// it, libyuv's BGR24 -> I420 -> NV12 conversion.
//
//   bench_qsv_frame_path [--rounds N] [--frames N] [--pin CPU]
//
// The library runs against the stand-in Media SDK runtime in pattern mode, which the
// program finds by starting itself again with the runtime's directory on the library
// path. The encoder's surfaces are VA surfaces of the tests' CPU VA driver (libva loads
// it for the tests' render node), so the per-frame VA calls of the library (the lock of
// each surface: vaSyncSurface, vaDeriveImage, vaMapBuffer and their undoing) run against
// that driver, whose surfaces are plain memory, not against a GPU's driver. The program
// defines the two dispatcher functions that the library calls per frame,
// MFXVideoENCODE_EncodeFrameAsync and MFXVideoCORE_SyncOperation (it exports them, so
// that they come first in the lookup), and takes the runtime's work out in two ways:
// - stubbed (the verdict): the session, the encoder and its surfaces are the stand-in's,
//   but each frame's submission is answered by the program as hardware answers it: a
//   small coded frame, the surface locked until its sync point is synchronised, so that
//   the library goes round its surfaces as it does on a device. EncodeImage's whole time
//   is the library's.
// - through the stand-in (information): every call goes on to the dispatcher and is
//   timed; the library's cost is EncodeImage's time less the time inside the runtime.
//   The stand-in reads the whole picture with the processor there (a checksum), which
//   hardware does not, and that pass through the caches slows the library's next
//   conversion too, so this figure is higher.
//
// How it is measured, so that it does not flatter the library:
// - Sixteen distinct 1080p source pictures in rotation (100 MB against 32 MB of
//   last-level cache here): every conversion reads its source from memory.
// - The unavoidable work converts the same pictures with the library's ImageConv (the
//   conversion EncodeImage runs, on an instance of its own that opens no file) into one
//   I420 picture and copies it with libyuv's I420ToNV12 (the luma rows, the chroma
//   planes interleaved: the one copy that puts a planar picture into an NV12 surface)
//   into as many NV12 pictures in rotation as the library has encoder surfaces (counted
//   from the surfaces it submits), as the library's path does.
// - libyuv converts the same pictures, RGB24ToI420 into one I420 picture and then
//   I420ToNV12 into the same NV12 pictures in rotation.
// - Each round opens a file, feeds a few frames untimed (until the encoder's tasks are
//   all busy), times the next frames one call at a time and closes the file (not timed);
//   the reference rounds convert the same pictures. The four contenders alternate, in
//   turns first. Each is judged by its median round, printed with its spread.
//
// Targets: the library's path (stubbed) at most 1.15x its own conversion plus one copy,
// and at most 1.2x libyuv's conversion. The ratios are printed last; the exit code is 2
// when a target is missed, 1 when something failed.
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <mfx/mfxvideo.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "BenchSupport.h"
#include "MsdkRuntimeControl.h"
#include "Tovimar.h"

using namespace TovimarInterface;
using bench::Clock;
using bench::Samples;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 16;
constexpr int kUntimedFrames = 8;
constexpr double kOwnTarget = 1.15;    // over the library's own conversion plus one copy
constexpr double kLibyuvTarget = 1.2;  // over libyuv's conversion

// Time spent inside the runtime's entry points, and the encoder surfaces seen.
std::atomic<int64_t> g_runtimeNs{0};
std::atomic<int64_t> g_runtimeCalls{0};
std::set<mfxMemId> g_memIds;
std::set<mfxFrameSurface1*> g_surfaces;

// The stubbed submissions: each sync point handed out stands for its surface, whose
// lock is let go when the sync point is synchronised. The library submits from one
// thread.
bool g_stubbed = false;
std::map<mfxSyncPoint, mfxFrameSurface1*> g_stubSyncPoints;
uintptr_t g_nextStubSyncPoint = 1;
constexpr mfxU32 kStubFrameBytes = 64;

template <typename Function>
Function Next(const char* name) {
    // The dispatcher's definition, behind this program's.
    void* symbol = dlvsym(RTLD_NEXT, name, "LIBMFX_1.0");
    if (symbol == nullptr) symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "no %s behind the program\n", name);
        std::exit(1);
    }
    return reinterpret_cast<Function>(symbol);
}

class RuntimeTimer {
public:
    RuntimeTimer() : start_(Clock::now()) {}
    ~RuntimeTimer() {
        g_runtimeNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        ++g_runtimeCalls;
    }
    RuntimeTimer(const RuntimeTimer&) = delete;
    RuntimeTimer& operator=(const RuntimeTimer&) = delete;

private:
    Clock::time_point start_;
};

}  // namespace

// The library's calls of these two dispatcher functions come here first (the program
// exports them, so they come before the dispatcher's in the lookup).
extern "C" mfxStatus MFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl* ctrl,
                                                     mfxFrameSurface1* surface, mfxBitstream* bs,
                                                     mfxSyncPoint* syncp) {
    using Function = mfxStatus (*)(mfxSession, mfxEncodeCtrl*, mfxFrameSurface1*, mfxBitstream*, mfxSyncPoint*);
    static const Function next = Next<Function>("MFXVideoENCODE_EncodeFrameAsync");
    if (surface != nullptr) {
        g_surfaces.insert(surface);
        if (surface->Data.MemId != nullptr) g_memIds.insert(surface->Data.MemId);
    }
    if (g_stubbed) {
        // Nothing is held back, so an empty submission finds nothing to drain.
        if (surface == nullptr) return MFX_ERR_MORE_DATA;
        if (bs == nullptr || syncp == nullptr) return MFX_ERR_NULL_PTR;
        if (bs->MaxLength < bs->DataOffset + bs->DataLength + kStubFrameBytes) return MFX_ERR_NOT_ENOUGH_BUFFER;
        std::memset(bs->Data + bs->DataOffset + bs->DataLength, 0x5A, kStubFrameBytes);
        bs->DataLength += kStubFrameBytes;
        bs->TimeStamp = surface->Data.TimeStamp;
        bs->DecodeTimeStamp = static_cast<mfxI64>(surface->Data.TimeStamp);
        bs->FrameType = MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
        if (ctrl != nullptr && (ctrl->FrameType & MFX_FRAMETYPE_IDR) != 0) bs->FrameType = ctrl->FrameType;
        bs->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        ++surface->Data.Locked;
        *syncp = reinterpret_cast<mfxSyncPoint>(g_nextStubSyncPoint++);
        g_stubSyncPoints[*syncp] = surface;
        return MFX_ERR_NONE;
    }
    RuntimeTimer timer;
    return next(session, ctrl, surface, bs, syncp);
}

extern "C" mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncp, mfxU32 wait) {
    using Function = mfxStatus (*)(mfxSession, mfxSyncPoint, mfxU32);
    static const Function next = Next<Function>("MFXVideoCORE_SyncOperation");
    if (const auto stub = g_stubSyncPoints.find(syncp); stub != g_stubSyncPoints.end()) {
        --stub->second->Data.Locked;
        g_stubSyncPoints.erase(stub);
        return MFX_ERR_NONE;
    }
    RuntimeTimer timer;
    return next(session, syncp, wait);
}

namespace {

struct Options {
    int rounds = 9;
    int frames = 96;
    int pin = -1;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", a.c_str());
            return false;
        }
        const int value = std::atoi(argv[++i]);
        if (a == "--rounds" && value > 0) {
            options.rounds = value;
        } else if (a == "--frames" && value > 0) {
            options.frames = value;
        } else if (a == "--pin" && value >= 0) {
            options.pin = value;
        } else {
            std::fprintf(stderr, "unknown option or value %s %s\n", a.c_str(), argv[i]);
            return false;
        }
    }
    return true;
}

// Starts the program again with the stand-in runtime on the library path, where the
// dispatcher looks for it by name, and without INTEL_MEDIA_RUNTIME (which would choose
// the installed real runtime). The stand-in works through a VA display, as Intel's Linux
// runtime does: the tests' interposer shows an Intel render node (one the dispatcher
// gives to the stand-in's runtime name) and libva loads the tests' CPU driver, so the
// frames go through VA surfaces. Returns only in the started program.
void RestartOnTheRuntime(char** argv) {
    if (std::getenv("TOVIMAR_QSV_BENCH_STARTED") != nullptr) return;
    std::string path = QSV_RUNTIME_DIR;
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old != nullptr && *old != '\0') path += std::string(":") + old;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    unsetenv("INTEL_MEDIA_RUNTIME");
    std::string preload = QSV_DRM_NODE_INTERPOSER;
    if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("TOVIMAR_DRM_NODES", "renderD128=0x8086:0x4680", 1);
    setenv("LIBVA_DRIVERS_PATH", QSV_VA_DRIVERS_DIR, 1);
    setenv("LIBVA_DRIVER_NAME", "tovimar", 1);
    setenv("LIBVA_MESSAGING_LEVEL", "1", 0);  // libva's errors only
    setenv("TOVIMAR_QSV_BENCH_STARTED", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(1);
}

void OnError(const wchar_t* text) { std::fprintf(stderr, "tovimar: %ls\n", text); }

struct LibraryRound {
    double totalPerFrame = 0;    // EncodeImage
    double runtimePerFrame = 0;  // inside the runtime's entry points
    double ownPerFrame = 0;      // the difference
};

bool RunLibrary(const std::vector<bench::AlignedBytes>& pictures, int frames, const std::string& path, bool stubbed,
                LibraryRound& out) {
    msrt_reset();
    msrt_set_encode_mode(MSRT_MODE_PATTERN);
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return false;
    TovimarOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.videoCodecId = VIDEO_CODEC_H264_QSV;
    p.audioCodecId = AUDIO_CODEC_NONE;
    p.audioEnabled = 0;
    p.threadCount = 1;
    p.srcWidth = p.dstWidth = kWidth;
    p.srcHeight = p.dstHeight = kHeight;
    p.frameRate = 30;
    p.keyFrameSeconds = 2;
    p.qsvQP = 24;
    bool ok = t->Open(OnError, path.c_str(), &p) == 1;
    g_stubbed = stubbed;
    double total = 0;
    int64_t runtimeNs = 0;
    for (int i = 0; ok && i < kUntimedFrames + frames; ++i) {
        uint8_t* picture = pictures[static_cast<size_t>(i % kPictures)].get();
        const int64_t before = g_runtimeNs.load();
        const Clock::time_point a = Clock::now();
        ok = t->EncodeImage(i, picture) == 1;
        const Clock::time_point b = Clock::now();
        if (i >= kUntimedFrames) {
            total += bench::Seconds(a, b);
            runtimeNs += g_runtimeNs.load() - before;
        }
    }
    t->Close();
    g_stubbed = false;
    t->Release();
    if (!ok || !g_stubSyncPoints.empty()) return false;
    out.totalPerFrame = total / frames;
    out.runtimePerFrame = static_cast<double>(runtimeNs) * 1e-9 / frames;
    out.ownPerFrame = out.totalPerFrame - out.runtimePerFrame;
    return true;
}

struct Planes420 {
    bench::AlignedBytes y, u, v;
};
struct PlanesNv12 {
    bench::AlignedBytes y, uv;
};

double RunLibyuv(const std::vector<bench::AlignedBytes>& pictures, int frames, Planes420& i420,
                 std::vector<PlanesNv12>& nv12) {
    double total = 0;
    const int stride = bench::Bgr24RowBytes(kWidth);
    for (int i = 0; i < kUntimedFrames + frames; ++i) {
        const uint8_t* picture = pictures[static_cast<size_t>(i % kPictures)].get();
        PlanesNv12& out = nv12[static_cast<size_t>(i) % nv12.size()];
        const Clock::time_point a = Clock::now();
        libyuv::RGB24ToI420(picture, stride, i420.y.get(), kWidth, i420.u.get(), kWidth / 2, i420.v.get(), kWidth / 2,
                            kWidth, kHeight);
        libyuv::I420ToNV12(i420.y.get(), kWidth, i420.u.get(), kWidth / 2, i420.v.get(), kWidth / 2, out.y.get(),
                           kWidth, out.uv.get(), kWidth, kWidth, kHeight);
        const Clock::time_point b = Clock::now();
        if (i >= kUntimedFrames) total += bench::Seconds(a, b);
    }
    return total / frames;
}

// The work that cannot be avoided: the library's own conversion into one I420 picture,
// then one copy into an NV12 surface.
double RunOwnConversion(ITovimar* t, const std::vector<bench::AlignedBytes>& pictures, int frames, AVFrame* i420,
                        std::vector<PlanesNv12>& nv12, bool& ok) {
    double total = 0;
    const int stride = bench::Bgr24RowBytes(kWidth);
    ok = true;
    for (int i = 0; ok && i < kUntimedFrames + frames; ++i) {
        const uint8_t* picture = pictures[static_cast<size_t>(i % kPictures)].get();
        PlanesNv12& out = nv12[static_cast<size_t>(i) % nv12.size()];
        const Clock::time_point a = Clock::now();
        ok = t->ImageConv(picture, i420, kWidth, kHeight, kWidth, kHeight, stride, 0, IMAGE_FORMAT_BGR24,
                          IMAGE_FORMAT_YUV420P, SWS_FAST_BILINEAR) == 1;
        libyuv::I420ToNV12(i420->data[0], i420->linesize[0], i420->data[1], i420->linesize[1], i420->data[2],
                           i420->linesize[2], out.y.get(), kWidth, out.uv.get(), kWidth, kWidth, kHeight);
        const Clock::time_point b = Clock::now();
        if (i >= kUntimedFrames) total += bench::Seconds(a, b);
    }
    return total / frames;
}

std::string OutputPath() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/bench_qsv_frame_path_" + std::to_string(getpid()) + ".mp4";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 1;
    RestartOnTheRuntime(argv);
    if (options.pin >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(options.pin, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::perror("sched_setaffinity");
            return 1;
        }
    }

    const int stride = bench::Bgr24RowBytes(kWidth);
    std::vector<bench::AlignedBytes> pictures;
    for (int i = 0; i < kPictures; ++i) {
        pictures.push_back(bench::AllocateAligned(static_cast<size_t>(stride) * kHeight));
        bench::DrawPicture(pictures.back().get(), kWidth, kHeight, i);
    }
    const std::string path = OutputPath();

    // One round first, untimed: it tells how many encoder surfaces the library uses.
    LibraryRound first;
    if (!RunLibrary(pictures, options.frames, path, false, first)) {
        std::fprintf(stderr, "the Quick Sync file failed (is the stand-in runtime at %s?)\n", QSV_RUNTIME_DIR);
        std::remove(path.c_str());
        return 1;
    }
    const size_t surfaces = std::max<size_t>(1, std::max(g_memIds.size(), g_surfaces.size()));
    const size_t lumaBytes = static_cast<size_t>(kWidth) * kHeight;
    Planes420 i420{bench::AllocateAligned(lumaBytes), bench::AllocateAligned(lumaBytes / 4),
                   bench::AllocateAligned(lumaBytes / 4)};
    std::vector<PlanesNv12> nv12;
    for (size_t i = 0; i < surfaces; ++i)
        nv12.push_back({bench::AllocateAligned(lumaBytes), bench::AllocateAligned(lumaBytes / 2)});

    // The library's own conversion runs on an instance of its own, into a picture of the
    // library's layout; it must give what libyuv gives, surface for surface.
    ITovimar* converter = nullptr;
    CreateTovimarInstance(&converter);
    AVFrame* ownI420 = converter != nullptr ? converter->AllocFrame(kWidth, kHeight) : nullptr;
    if (ownI420 == nullptr) {
        std::fprintf(stderr, "no instance or picture for the library's own conversion\n");
        if (converter != nullptr) converter->Release();
        std::remove(path.c_str());
        return 1;
    }
    {
        bool ok = false;
        RunOwnConversion(converter, pictures, 1, ownI420, nv12, ok);
        std::vector<PlanesNv12> check;
        check.push_back({bench::AllocateAligned(lumaBytes), bench::AllocateAligned(lumaBytes / 2)});
        RunLibyuv(pictures, 1, i420, check);
        // Frame kUntimedFrames went last into nv12[kUntimedFrames % surfaces] and check[0].
        const PlanesNv12& own = nv12[static_cast<size_t>(kUntimedFrames) % nv12.size()];
        if (!ok || std::memcmp(own.y.get(), check[0].y.get(), lumaBytes) != 0 ||
            std::memcmp(own.uv.get(), check[0].uv.get(), lumaBytes / 2) != 0) {
            std::fprintf(stderr, "the library's own conversion does not give libyuv's NV12 picture\n");
            converter->FreeFrame(ownI420);
            converter->Release();
            std::remove(path.c_str());
            return 1;
        }
    }

    // Each round runs the four contenders, in an order that turns from round to round.
    Samples stubbed, standInOwn, standInTotal, standInRuntime, conversion, ownConversion;
    bool failed = false;
    for (int round = 0; round < options.rounds && !failed; ++round) {
        for (int turn = 0; turn < 4 && !failed; ++turn) {
            const int contender = (round + turn) % 4;
            LibraryRound r;
            if (contender == 2) {
                conversion.Add(RunLibyuv(pictures, options.frames, i420, nv12));
                continue;
            }
            if (contender == 3) {
                bool ok = false;
                ownConversion.Add(RunOwnConversion(converter, pictures, options.frames, ownI420, nv12, ok));
                if (!ok) {
                    std::fprintf(stderr, "ImageConv failed in round %d\n", round + 1);
                    failed = true;
                }
                continue;
            }
            if (!RunLibrary(pictures, options.frames, path, contender == 0, r)) {
                std::fprintf(stderr, "the Quick Sync file failed in round %d\n", round + 1);
                failed = true;
                continue;
            }
            if (contender == 0) {
                stubbed.Add(r.totalPerFrame);
            } else {
                standInOwn.Add(r.ownPerFrame);
                standInTotal.Add(r.totalPerFrame);
                standInRuntime.Add(r.runtimePerFrame);
            }
        }
    }
    converter->FreeFrame(ownI420);
    converter->Release();
    if (failed) {
        std::remove(path.c_str());
        return 1;
    }
    std::remove(path.c_str());

    std::printf("Quick Sync frame path, 1080p BGR24, %d distinct pictures in rotation, %d rounds of %d timed frames "
                "(%zu encoder surfaces, VA surfaces of the tests' CPU VA driver); per frame, median +- half the "
                "interquartile range:\n",
                kPictures, options.rounds, options.frames, surfaces);
    std::printf("  EncodeImage, submissions stubbed: the library's path    %s\n",
                bench::MillisecondsText(stubbed).c_str());
    std::printf("  EncodeImage through the stand-in runtime, all of it     %s\n",
                bench::MillisecondsText(standInTotal).c_str());
    std::printf("    of which inside the runtime's entry points            %s\n",
                bench::MillisecondsText(standInRuntime).c_str());
    std::printf("    the rest, the library's                               %s\n",
                bench::MillisecondsText(standInOwn).c_str());
    std::printf("  ImageConv + one copy into an NV12 surface (unavoidable) %s\n",
                bench::MillisecondsText(ownConversion).c_str());
    std::printf("  libyuv RGB24ToI420 + I420ToNV12                         %s\n",
                bench::MillisecondsText(conversion).c_str());

    const double ownRatio = stubbed.Median() / ownConversion.Median();
    const double ratio = stubbed.Median() / conversion.Median();
    const double standInRatio = standInOwn.Median() / ownConversion.Median();
    const bool ownMet = ownRatio <= kOwnTarget;
    const bool libyuvMet = ratio <= kLibyuvTarget;
    std::printf("\nRatios (medians):\n");
    std::printf("  1080p through the stand-in, the library's rest takes %.2fx its own conversion plus one copy "
                "(information)\n",
                standInRatio);
    std::printf("  1080p the library's path takes %.2fx libyuv's conversion (target <= %.1fx: %s)\n", ratio,
                kLibyuvTarget, libyuvMet ? "met" : "MISSED");
    std::printf("  1080p the library's path takes %.2fx its own conversion plus one copy (target <= %.1fx: %s)\n",
                ownRatio, kOwnTarget, ownMet ? "met" : "MISSED");
    return ownMet && libyuvMet ? 0 : 2;
}
