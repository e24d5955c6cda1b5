// The rotation plug-in "sample_rotate_plugin.dll", loaded by its bare name as the
// stand-alone encoder loads it, driven through a session of the installed dispatcher
// and the stand-in runtime: pictures in system memory and in the video memory of the
// library's Direct3D 11 and Direct3D 9 allocators come out turned by 180 degrees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <mfx/mfxvideo++.h>
#include <mfx/mfxplugin++.h>

#include "support/QsvRuntimeTest.h"
#include "support/QsvSessionMemory.h"
#include "msdk/tools/os/VmSystem.h"
#include "platform/D3DStandIn.h"

namespace {

constexpr mfxU32 kGeneral = 0;  // MFX_PLUGINTYPE_VIDEO_GENERAL
// Used just for the number of Execute calls the log must show, so it has to match the band height
// in the plug-in; a different band there fails the log comparison even when the pictures are
// right.
constexpr mfxU32 kBandRows = 64;  // the rows the plug-in turns per Execute call

using CreatePluginFunction = MFXGenericPlugin* (*)();

// Open turns each value into an allocator kind, and the value then decides how surfaces are
// allocated, locked and released.
enum class Memory { System, D3D11, D3D9 };

const char* MemoryName(Memory memory) {
    return memory == Memory::D3D11 ? "Direct3D 11" : memory == Memory::D3D9 ? "Direct3D 9" : "system memory";
}

// Rounds up to a multiple of 16: 170 gives 185 & ~15 = 176 and 94 gives 96, while 176 and 144 stay
// as they are.
mfxU16 Align16(mfxU16 value) { return static_cast<mfxU16>((value + 15) & ~15); }

// An NV12 picture of `width` x `height`, different for every seed.
struct Picture {
    // The chroma plane holds interleaved U and V, so its rows are as wide as the luma rows and
    // there are half as many: 176 x 144 takes 25344 and 12672 bytes. Width and height are expected
    // to be even.
    Picture(mfxU16 w, mfxU16 h) : width(w), height(h), y(size_t{w} * h), uv(size_t{w} * (h / 2)) {}
    Picture(mfxU16 w, mfxU16 h, int seed) : Picture(w, h) {
        // Column and row carry different weights, so a mirrored, shifted or unturned picture
        // differs from the turned one. Values wrap at 256. The seed moves every byte, by 11 in
        // luma and 13 in chroma per step, so a picture left over from an earlier frame is noticed
        // too.
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i % w * 3 + i / w * 7 + seed * 11);
        for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<uint8_t>(i % w * 5 + i / w * 2 + seed * 13 + 1);
    }
    // The picture turned by 180 degrees, each chroma pair keeping its U and V.
    Picture Turned() const {
        Picture turned(width, height);
        for (mfxU16 r = 0; r < height; ++r)
            for (mfxU16 c = 0; c < width; ++c)
                turned.y[size_t{r} * width + c] = y[size_t(height - 1 - r) * width + (width - 1 - c)];
        // Chroma turns in units of two bytes, because reversing single bytes would swap U and V.
        // At width 176 there are 88 pairs: pair 0 of the first row comes from pair 87 of the last
        // row, bytes 174 and 175 in that order. At 170 x 94 both counts are odd (85 pairs, 47
        // rows), so pair 42 of row 23 stays in place.
        const mfxU16 rows = height / 2, pairs = width / 2;
        for (mfxU16 r = 0; r < rows; ++r)
            for (mfxU16 p = 0; p < pairs; ++p)
                for (int k = 0; k < 2; ++k)
                    turned.uv[size_t{r} * width + 2 * p + k] =
                        uv[size_t(rows - 1 - r) * width + 2 * (pairs - 1 - p) + k];
        return turned;
    }
    // Compares the bytes of the planes and not the dimensions; the tests compare pictures made for
    // the same size.
    bool operator==(const Picture& other) const { return y == other.y && uv == other.uv; }

    mfxU16 width, height;
    std::vector<uint8_t> y, uv;
};

// The plug-in library, loaded as the rotation pipeline loads it.
class PluginLibrary {
public:
    explicit PluginLibrary(const wchar_t* path) : module_(VmLoadLibrary(path)) {
        // The export is looked up only in a module that was loaded. If either step fails, create_
        // stays null and Loaded() reports false.
        if (module_ != nullptr)
            create_ = reinterpret_cast<CreatePluginFunction>(VmGetProcAddress(module_, "mfxCreateGenericPlugin"));
    }
    ~PluginLibrary() { VmFreeLibrary(module_); }
    // The destructor frees the module, so a copy would free the same handle a second time.
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Loaded() const { return create_ != nullptr; }
    // Call this only when Loaded() is true, since the pointer is not checked here. The caller owns
    // the plug-in and must delete it before this object goes, because the plug-in's code, its
    // destructor included, lives in the library.
    std::unique_ptr<MFXGenericPlugin> Create() const { return std::unique_ptr<MFXGenericPlugin>(create_()); }

private:
    VmModuleHandle module_;
    CreatePluginFunction create_ = nullptr;
};

// A session with the plug-in registered and surfaces of one memory kind: plug-in input
// surfaces as the rotation pipeline describes them (the source size, not aligned) and
// encoder input surfaces (aligned, cropped to the source size) as its outputs.
class RotatePluginTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        D3DStandIn::Reset();
        // The baseline is taken after the reset and before any device or allocator exists, so
        // TearDown can tell what the test itself left behind.
        liveAtStart_ = D3DStandIn::LiveObjects();
        library_ = std::make_unique<PluginLibrary>(L"sample_rotate_plugin.dll");
        // A fatal failure here keeps the test body from running, so the bodies use library_
        // without asking again. TearDown still runs, and CloseAll copes with a session that was
        // never opened.
        ASSERT_TRUE(library_->Loaded()) << "sample_rotate_plugin.dll is not on the library search path";
    }
    void TearDown() override {
        CloseAll();
        library_.reset();
        EXPECT_EQ(msrt_plugin_references(), 0) << "the plug-in kept a reference";
        EXPECT_EQ(D3DStandIn::LiveObjects(), liveAtStart_) << "Direct3D objects left";
        D3DStandIn::Reset();
        QsvRuntimeTest::TearDown();
    }

    void Open(Memory memory) {
        // Set before anything else, because PluginParams, Allocate, WithData and FreePool all
        // branch on it.
        memory_ = memory;
        mfxInitParam init{};
        // Direct3D 11 is asked for on a Direct3D runtime; Intel's Linux runtime has only VA-API.
        const bool viaD3D11 = memory == Memory::D3D11 && msrt_platform() == MSRT_PLATFORM_DIRECT3D;
        init.Implementation = viaD3D11 ? MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11 : MFX_IMPL_HARDWARE;
        // The minor version stays 0 from the zeroed structure, so the request is for API 1.0 as
        // the minimum.
        init.Version.Major = 1;
        ASSERT_EQ(session_.InitEx(init), MFX_ERR_NONE);
        const MemoryType kind =
            memory == Memory::D3D11 ? MEMORY_D3D11 : memory == Memory::D3D9 ? MEMORY_D3D9 : MEMORY_SYSTEM;
        ASSERT_NO_FATAL_FAILURE(qsvtest::AttachMemory(session_, kind, allocator_, params_, device_));
    }

    // The plug-in made, registered through the headers' adapter, initialised for
    // `width` x `height` and told the angle, in the rotation pipeline's order.
    void StartPlugin(mfxU16 width, mfxU16 height) {
        plugin_ = library_->Create();
        ASSERT_NE(plugin_, nullptr);
        // The adapter is a temporary, but the record made from it keeps a pointer to the plug-in.
        // The object in plugin_ must therefore live until the plug-in is unregistered, which is
        // why CloseAll resets it after that call.
        const mfxPlugin record = MFXPluginAdapter<MFXGenericPlugin>(plugin_.get());
        ASSERT_EQ(MFXVideoUSER_Register(session_, kGeneral, &record), MFX_ERR_NONE);
        // Set only once Register has succeeded; the assertion above returns early otherwise, and
        // CloseAll then has nothing to unregister.
        registered_ = true;
        mfxVideoParam par = PluginParams(width, height);
        // This call goes straight to the object and not through the session. The PluginInit entry
        // in the runtime's log comes from Register, not from here.
        ASSERT_EQ(plugin_->Init(&par), MFX_ERR_NONE);
        mfxU16 angle = 180;
        // The 2 is the size of the angle in bytes; AngleAndParametersAreChecked shows 1 and 4
        // being refused.
        ASSERT_EQ(plugin_->SetAuxParams(&angle, 2), MFX_ERR_NONE);
    }

    mfxVideoParam PluginParams(mfxU16 width, mfxU16 height) const {
        mfxVideoParam par{};
        par.AsyncDepth = 4;
        // Input and output get the same description, since turning by 180 degrees keeps width and
        // height. Sizes are not rounded to 16 here, unlike those of the output surfaces.
        for (mfxFrameInfo* info : {&par.vpp.In, &par.vpp.Out}) {
            info->FourCC = MFX_FOURCC_NV12;
            info->Width = info->CropW = width;
            info->Height = info->CropH = height;
        }
        par.IOPattern = memory_ == Memory::System ? 0 : MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
        return par;
    }

    // A null response.mids marks a pool that holds nothing; FreePool relies on this.
    struct Pool {
        mfxFrameAllocResponse response{};
        std::vector<mfxFrameSurface1> surfaces;
    };

    // `count` surfaces of `info`, as the rotation pipeline allocates them.
    void Allocate(Pool& pool, const mfxFrameInfo& info, mfxU16 from, mfxU16 count) {
        mfxFrameAllocRequest request{};
        request.Info = info;
        request.Type = static_cast<mfxU16>((memory_ == Memory::System ? MFX_MEMTYPE_SYSTEM_MEMORY
                                                                       : MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET) |
                                           from | MFX_MEMTYPE_EXTERNAL_FRAME);
        request.NumFrameMin = request.NumFrameSuggested = count;
        ASSERT_EQ(allocator_->Alloc(allocator_->pthis, &request, &pool.response), MFX_ERR_NONE);
        // Sized by what the allocator granted, which is the number of entries in mids, and not by
        // the count asked for.
        pool.surfaces.assign(pool.response.NumFrameActual, mfxFrameSurface1{});
        for (mfxU16 i = 0; i < pool.response.NumFrameActual; ++i) {
            pool.surfaces[i].Info = info;
            // System memory is locked once here and stays locked until FreePool, so the surface
            // carries plane pointers all along. A video memory surface carries only its memory id
            // and is locked for each access.
            if (memory_ == Memory::System) {
                ASSERT_EQ(allocator_->Lock(allocator_->pthis, pool.response.mids[i], &pool.surfaces[i].Data),
                          MFX_ERR_NONE);
            } else {
                pool.surfaces[i].Data.MemId = pool.response.mids[i];
            }
        }
    }

    void AllocateSurfaces(mfxU16 width, mfxU16 height, mfxU16 count = 2) {
        mfxFrameInfo in{};
        in.FourCC = MFX_FOURCC_NV12;
        in.Width = in.CropW = width;
        in.Height = in.CropH = height;
        mfxFrameInfo out = in;
        out.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
        out.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        // Only the frame size is rounded; the crop keeps the source size. For 170 x 94 the frame
        // is 176 x 96, which leaves 6 columns at the right and 2 rows at the bottom where stray
        // writes can be seen. The two larger test sizes are already multiples of 16 and leave no
        // such margin.
        out.Width = Align16(width);
        out.Height = Align16(height);
        Allocate(in_, in, MFX_MEMTYPE_FROM_VPPOUT, count);
        Allocate(out_, out, MFX_MEMTYPE_FROM_ENCODE, count);
    }

    // The surface's planes, locked for the time of `use` when in video memory.
    void WithData(mfxFrameSurface1& surface, const std::function<void(mfxFrameData&)>& use) {
        // These planes were already locked by Allocate, so they are used directly and must not be
        // unlocked here.
        if (memory_ == Memory::System) {
            use(surface.Data);
            return;
        }
        mfxFrameData data{};
        // If the lock fails, the function returns with a recorded failure and `use` is not called.
        // The unlock must follow before the plug-in gets the surface, as the plug-in locks it for
        // itself.
        ASSERT_EQ(allocator_->Lock(allocator_->pthis, surface.Data.MemId, &data), MFX_ERR_NONE);
        use(data);
        ASSERT_EQ(allocator_->Unlock(allocator_->pthis, surface.Data.MemId, &data), MFX_ERR_NONE);
    }

    void Write(mfxFrameSurface1& surface, const Picture& picture) {
        WithData(surface, [&](mfxFrameData& data) {
            // Copied row by row because the pitch may be larger than the picture width; one copy
            // of the whole plane would then shear the picture.
            for (mfxU16 r = 0; r < picture.height; ++r)
                std::memcpy(data.Y + size_t{r} * data.Pitch, &picture.y[size_t{r} * picture.width], picture.width);
            for (mfxU16 r = 0; r < picture.height / 2; ++r)
                std::memcpy(data.UV + size_t{r} * data.Pitch, &picture.uv[size_t{r} * picture.width], picture.width);
        });
    }

    // Every byte of the surface's planes `value`.
    void Clear(mfxFrameSurface1& surface, uint8_t value) {
        WithData(surface, [&](mfxFrameData& data) {
            // Covers the full pitch and the aligned height, so the margin around the crop holds
            // the known value that Read looks for.
            std::memset(data.Y, value, size_t{data.Pitch} * surface.Info.Height);
            std::memset(data.UV, value, size_t{data.Pitch} * (surface.Info.Height / 2));
        });
    }

    // The crop rectangle of the surface, and whether everything outside it is `outside`.
    Picture Read(mfxFrameSurface1& surface, uint8_t outside, bool* untouched) {
        // Walks the whole frame and not just the crop: bytes inside go into the picture, the
        // others are compared with `outside`. For 170 x 94 that margin is columns 170 to 175 and
        // rows 94 and 95 in luma, and row 47 in chroma. Bytes between the frame width and the
        // pitch are not looked at.
        const mfxFrameInfo& info = surface.Info;
        Picture picture(info.CropW, info.CropH);
        *untouched = true;
        WithData(surface, [&](mfxFrameData& data) {
            for (mfxU16 r = 0; r < info.Height; ++r)
                for (mfxU16 c = 0; c < info.Width; ++c) {
                    const uint8_t value = data.Y[size_t{r} * data.Pitch + c];
                    if (r < info.CropH && c < info.CropW)
                        picture.y[size_t{r} * info.CropW + c] = value;
                    else if (value != outside)
                        *untouched = false;
                }
            for (mfxU16 r = 0; r < info.Height / 2; ++r)
                for (mfxU16 c = 0; c < info.Width; ++c) {
                    const uint8_t value = data.UV[size_t{r} * data.Pitch + c];
                    if (r < info.CropH / 2 && c < info.CropW)
                        picture.uv[size_t{r} * info.CropW + c] = value;
                    else if (value != outside)
                        *untouched = false;
                }
        });
        return picture;
    }

    // As the rotation pipeline submits: again after 1 ms while the device is busy.
    mfxStatus Process(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* sync) {
        const mfxHDL input[1] = {in};
        // Cleared first, so a refused submission cannot leave the caller with the sync point of an
        // earlier one.
        const mfxHDL output[1] = {out};
        *sync = nullptr;
        mfxStatus status;
        // Only the busy status is repeated; every other status, warnings included, goes back to
        // the caller.
        while ((status = MFXVideoUSER_ProcessFrameAsync(session_, input, 1, output, 1, sync)) == MFX_WRN_DEVICE_BUSY)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return status;
    }

    void FreePool(Pool& pool) {
        // True for a pool that was never allocated and for one already released, since the last
        // line puts an empty Pool back. CloseAll may therefore run twice.
        if (pool.response.mids == nullptr) return;
        // Pairs with the lock taken in Allocate, and has to come before Free, after which the
        // memory ids are no longer valid.
        if (memory_ == Memory::System)
            for (mfxU16 i = 0; i < pool.response.NumFrameActual; ++i)
                allocator_->Unlock(allocator_->pthis, pool.response.mids[i], &pool.surfaces[i].Data);
        allocator_->Free(allocator_->pthis, &pool.response);
        pool = Pool{};
    }

    // In the rotation pipeline's order of release: unregistered while the session is
    // open, surfaces and session closed, the plug-in deleted, the library freed last.
    void CloseAll() {
        // The first test calls this at the end of each round and TearDown calls it again; the
        // cleared flag keeps the second call from unregistering a plug-in that is gone.
        if (registered_) {
            EXPECT_EQ(MFXVideoUSER_Unregister(session_, kGeneral), MFX_ERR_NONE);
        }
        registered_ = false;
        if (allocator_) {
            FreePool(in_);
            FreePool(out_);
        }
        // The session closes while the allocator and device attached to it still exist; they are
        // released only afterwards.
        session_.Close();
        allocator_.reset();
        params_.reset();
        device_.reset();
        plugin_.reset();
    }

    Memory memory_ = Memory::System;
    MFXVideoSession session_;
    // Declared before plugin_, so that even implicit destruction, which runs in reverse order,
    // deletes the plug-in while its library is still loaded.
    std::unique_ptr<PluginLibrary> library_;
    std::unique_ptr<MFXGenericPlugin> plugin_;
    bool registered_ = false;
    std::unique_ptr<MFXFrameAllocator> allocator_;
    std::unique_ptr<mfxAllocatorParams> params_;
    std::unique_ptr<CHWDevice> device_;
    Pool in_, out_;
    int liveAtStart_ = 0;
};

}  // namespace

TEST_F(RotatePluginTest, EveryPictureComesOutTurnedInEachMemory) {
    struct Size {
        mfxU16 width, height;
    };
    // None of the heights is a multiple of 64, so each picture ends in a short band: 16 of 144
    // rows, 32 of 288 and 30 of 94. The last size is also the one that is not aligned to 16.
    const Size sizes[] = {{176, 144}, {352, 288}, {170, 94}};
    for (Memory memory : {Memory::System, Memory::D3D11, Memory::D3D9}) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(testing::Message() << MemoryName(memory) << ", " << size.width << " x " << size.height);
            // The log and the call counts must start empty before the session opens, because the
            // comparison below begins with the entries made by Register.
            msrt_reset();
            Open(memory);
            StartPlugin(size.width, size.height);
            AllocateSurfaces(size.width, size.height);
            // One busy answer on the way, as a loaded device gives.
            msrt_fail(MSRT_USER_PROCESS_FRAME_ASYNC, 3, 1, MFX_WRN_DEVICE_BUSY);

            for (int frame = 0; frame < 4; ++frame) {
                SCOPED_TRACE(testing::Message() << "frame " << frame);
                // Four frames over two surface pairs use each pair twice, so a surface that was
                // not released or still shows its old picture is found.
                mfxFrameSurface1& in = in_.surfaces[frame % 2];
                mfxFrameSurface1& out = out_.surfaces[frame % 2];
                const Picture picture(size.width, size.height, frame);
                Write(in, picture);
                // Removes the result of the earlier frame in this surface; bytes the plug-in fails
                // to write then keep the filler value.
                Clear(out, 0xEE);
                // Marks the start of a picture in the log, so the entries of one task cannot be
                // mistaken for those of the next.
                msrt_note("--");
                mfxSyncPoint sync = nullptr;
                ASSERT_EQ(Process(&in, &out, &sync), MFX_ERR_NONE);
                ASSERT_NE(sync, nullptr);
                EXPECT_EQ(session_.SyncOperation(sync, 60000), MFX_ERR_NONE);
                // The plug-in let both surfaces go when its task was freed.
                EXPECT_EQ(in.Data.Locked, 0);
                // Checked right after the sync: by the time SyncOperation returns, FreeResources
                // is expected to have run as well.
                EXPECT_EQ(out.Data.Locked, 0);

                // Holds the answer for the output surface until it is checked; the later read of
                // the input overwrites it, and that second answer is not used.
                bool untouched = false;
                EXPECT_TRUE(Read(out, 0xEE, &untouched) == picture.Turned());
                EXPECT_TRUE(untouched) << "the plug-in wrote outside the crop rectangle";
                // The input stays as it was.
                EXPECT_TRUE(Read(in, 0, &untouched) == picture);
            }

            // Registered, then the task of each picture: one band of rows per Execute call.
            std::string task = "--\nSubmit=0";
            // Division rounded up: 144 rows give 207 / 64 = 3 calls, 288 give 5 and 94 give 2.
            // Every call but the last logs 8 and the last logs 0, so 144 rows read Execute=8,
            // Execute=8, Execute=0.
            const mfxU32 calls = (size.height + kBandRows - 1) / kBandRows;
            for (mfxU32 i = 1; i <= calls; ++i) task += i < calls ? "\nExecute=8" : "\nExecute=0";
            task += "\nFreeResources=0";
            EXPECT_EQ(Notes(), "PluginInit=0\nGetPluginParam=0\n" + task + "\n" + task + "\n" + task + "\n" + task);
            // Four pictures and one repeat after the busy answer. That refused call leaves no
            // Submit entry, as the log above holds exactly four tasks.
            EXPECT_EQ(msrt_call_count(MSRT_USER_PROCESS_FRAME_ASYNC), 5);

            // Empties the log so that what follows shows the closing alone: exactly one
            // PluginClose, caused by unregistering.
            msrt_reset();
            CloseAll();
            EXPECT_EQ(Notes(), "PluginClose=0");
        }
    }
}

TEST_F(RotatePluginTest, ExportMakesANewPluginEachTime) {
    // No session is needed, as the plug-ins are never registered. Both are deleted at the end of
    // the body, before TearDown frees the library and counts references.
    std::unique_ptr<MFXGenericPlugin> first = library_->Create();
    std::unique_ptr<MFXGenericPlugin> second = library_->Create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());

    // A general plug-in of one thread.
    mfxPluginParam param{};
    ASSERT_EQ(first->GetPluginParam(&param), MFX_ERR_NONE);
    EXPECT_EQ(param.Type, kGeneral);
    EXPECT_EQ(param.MaxThreadNum, 1u);

    // A missing library or export is not found.
    PluginLibrary missing(L"sample_plugin_opencl.dll");
    EXPECT_FALSE(missing.Loaded());
}

TEST_F(RotatePluginTest, AngleAndParametersAreChecked) {
    Open(Memory::System);
    // Used without registering, so the results come from the plug-in's own methods and CloseAll
    // skips the unregistering.
    plugin_ = library_->Create();
    ASSERT_NE(plugin_, nullptr);

    struct AngleCase {
        bool given;
        mfxU16 angle;
        int size;
        mfxStatus expected;
    };
    const AngleCase angles[] = {
        {false, 180, 2, MFX_ERR_NULL_PTR},          {true, 180, 1, MFX_ERR_INVALID_VIDEO_PARAM},
        {true, 180, 4, MFX_ERR_INVALID_VIDEO_PARAM}, {true, 90, 2, MFX_ERR_UNSUPPORTED},
        {true, 0, 2, MFX_ERR_UNSUPPORTED},           {true, 180, 2, MFX_ERR_NONE},
    };
    for (const AngleCase& c : angles) {
        // Two values make 4 bytes, so the case that passes a size of 4 still describes memory that
        // exists.
        mfxU16 block[2] = {c.angle, 0};
        EXPECT_EQ(plugin_->SetAuxParams(c.given ? block : nullptr, c.size), c.expected)
            << c.angle << " in " << c.size << " bytes";
    }

    struct InitCase {
        const char* name;
        // Breaks one rule at a time. The odd width, for example, is set on input and output alike,
        // so that the rule about equal sizes is not what refuses it.
        std::function<void(mfxVideoParam&)> change;
        mfxStatus expected;
    };
    const InitCase inits[] = {
        {"another colour", [](mfxVideoParam& p) { p.vpp.In.FourCC = MFX_FOURCC_YV12; }, MFX_ERR_UNSUPPORTED},
        {"another output size", [](mfxVideoParam& p) { p.vpp.Out.CropW = 160; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"an odd width", [](mfxVideoParam& p) { p.vpp.In.CropW = p.vpp.Out.CropW = 175; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"a crop beyond the frame", [](mfxVideoParam& p) { p.vpp.In.Width = 128; }, MFX_ERR_INVALID_VIDEO_PARAM},
        {"a crop of the frame", [](mfxVideoParam& p) { p.vpp.In.CropW = p.vpp.Out.CropW = 160; }, MFX_ERR_NONE},
    };
    for (const InitCase& c : inits) {
        // Made anew for every case, so that a change does not carry over into the next one.
        mfxVideoParam par = PluginParams(176, 144);
        c.change(par);
        EXPECT_EQ(plugin_->Init(&par), c.expected) << c.name;
    }
    EXPECT_EQ(plugin_->Init(nullptr), MFX_ERR_NULL_PTR);
}

TEST_F(RotatePluginTest, SubmissionsTheTaskCannotTake) {
    Open(Memory::System);
    plugin_ = library_->Create();
    ASSERT_NE(plugin_, nullptr);
    // Registered by hand instead of through StartPlugin, because the test needs the states between
    // registering, Init and SetAuxParams.
    const mfxPlugin record = MFXPluginAdapter<MFXGenericPlugin>(plugin_.get());
    ASSERT_EQ(MFXVideoUSER_Register(session_, kGeneral, &record), MFX_ERR_NONE);
    registered_ = true;
    AllocateSurfaces(176, 144);
    mfxFrameSurface1* in = &in_.surfaces[0];
    mfxFrameSurface1* out = &out_.surfaces[0];
    mfxSyncPoint sync = nullptr;

    // Not initialised, then without the angle.
    EXPECT_EQ(Process(in, out, &sync), MFX_ERR_NOT_INITIALIZED);
    mfxVideoParam par = PluginParams(176, 144);
    ASSERT_EQ(plugin_->Init(&par), MFX_ERR_NONE);
    // Init alone is not enough: submissions are refused until SetAuxParams has accepted an angle.
    EXPECT_EQ(Process(in, out, &sync), MFX_ERR_NOT_INITIALIZED);
    mfxU16 angle = 180;
    ASSERT_EQ(plugin_->SetAuxParams(&angle, 2), MFX_ERR_NONE);

    // One surface in, one out, of equal crop sizes.
    const mfxHDL two[2] = {in, in_.surfaces.data() + 1};
    const mfxHDL one[1] = {out};
    EXPECT_EQ(MFXVideoUSER_ProcessFrameAsync(session_, two, 2, one, 1, &sync), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(MFXVideoUSER_ProcessFrameAsync(session_, nullptr, 0, one, 1, &sync), MFX_ERR_NULL_PTR);
    const mfxHDL none[1] = {nullptr};
    EXPECT_EQ(MFXVideoUSER_ProcessFrameAsync(session_, none, 1, one, 1, &sync), MFX_ERR_NULL_PTR);
    // A copy of the header only; it refers to the same memory as the original. Its crop height of
    // 128 against the input's 144 is the one difference.
    mfxFrameSurface1 smaller = *out;
    smaller.Info.CropH = 128;
    EXPECT_EQ(Process(in, &smaller, &sync), MFX_ERR_INVALID_VIDEO_PARAM);
    mfxFrameSurface1 yv12 = *in;
    yv12.Info.FourCC = MFX_FOURCC_YV12;
    EXPECT_EQ(Process(&yv12, out, &sync), MFX_ERR_INVALID_VIDEO_PARAM);
    // Process cleared it before the last attempt, so null shows that the refused submission handed
    // out no sync point.
    EXPECT_EQ(sync, nullptr);
    EXPECT_EQ(in->Data.Locked, 0);
    EXPECT_EQ(out->Data.Locked, 0);

    // A surface whose memory cannot be locked fails its task, not the submission; the
    // references are let go all the same.
    mfxFrameSurface1 lost{};
    // Has a memory id but no plane pointers, so the task must ask the allocator for a lock; the id
    // comes from no pool and the lock fails.
    lost.Info = in->Info;
    lost.Data.MemId = reinterpret_cast<mfxMemId>(0x7777);
    // Drops the entries of the earlier attempts, leaving just this task in the log compared below.
    msrt_reset();
    ASSERT_EQ(Process(&lost, out, &sync), MFX_ERR_NONE);
    // The lock error from Execute arrives here, at the sync, although the submission itself
    // returned MFX_ERR_NONE.
    EXPECT_EQ(session_.SyncOperation(sync, 1000), MFX_ERR_LOCK_MEMORY);
    EXPECT_EQ(Notes(), "Submit=0\nExecute=" + std::to_string(MFX_ERR_LOCK_MEMORY) + "\nFreeResources=0");
    EXPECT_EQ(lost.Data.Locked, 0);
    EXPECT_EQ(out->Data.Locked, 0);
}
