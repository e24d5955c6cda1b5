// The region resources pool through the installed dispatcher and the stand-in runtime:
// one software session per region with its plug-in, encoder and task pool, free tasks
// handed out with the regions kept in step (the coded slices of a picture reach the
// shared writer region by region), and release in region order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <mfx/mfxvideo++.h>

#include "support/QsvRuntimeTest.h"
#include "support/QsvTestSupport.h"
#include "msdk/qsv/KnownPluginUids.h"
#include "msdk/qsv/PluginLoader.h"
#include "msdk/qsv/TraceLevel.h"
#include "msdk/qsv/sTask.h"
#include "msdk/tools/pipelines/CResourcesPool.h"
#include "msdk/tools/io/CSmplBitstreamWriter.h"

namespace fs = std::filesystem;
using qsvtest::Line;

namespace {

constexpr mfxU16 kWidth = 64;
// The last test depends on this height: three slices are more than the rows of coding blocks it
// gives in the real mode.
constexpr mfxU16 kHeight = 48;

// An NV12 surface in system memory of its own, its picture different for every seed.
struct Surface {
    // 64 * 48 * 3 / 2 = 4608 bytes: 3072 of luma, then 1536 of interleaved chroma. The surface
    // points into this buffer, so a copied Surface would still point at the original's bytes.
    Surface() : buffer(size_t{kWidth} * kHeight * 3 / 2) {
        surface.Info.FourCC = MFX_FOURCC_NV12;
        surface.Info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
        surface.Info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
        surface.Info.Width = surface.Info.CropW = kWidth;
        surface.Info.Height = surface.Info.CropH = kHeight;
        surface.Data.Y = buffer.data();
        // The chroma starts directly behind the luma, at byte 3072, which works because the pitch
        // equals the width and the rows have no padding.
        surface.Data.UV = buffer.data() + size_t{kWidth} * kHeight;
        surface.Data.Pitch = kWidth;
    }
    uint32_t Fill(int seed) {
        // The values wrap at 256: with seed 1, byte 0 is 17 and byte 50 is 267 - 256 = 11. Seeds
        // 256 apart would repeat a picture.
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 5 + seed * 17);
        return msrt_nv12_checksum(surface.Data.Y, surface.Data.UV, kWidth, 0, 0, kWidth, kHeight);
    }
    std::vector<uint8_t> buffer;
    mfxFrameSurface1 surface{};
};

// Start brings the pool to the point where pictures can be submitted, Submit sends a picture to
// one region, and Written closes the file and reads it back. SessionCalls shows in what order the
// sessions were used.
class ResourcesPoolTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        // The level is a global of the whole process, so it is saved here and put back in
        // TearDown.
        savedLevel_ = g_TraceLevel;
        g_TraceLevel = MSDK_TRACE_LEVEL_ERROR;  // as the pipelines set it
        // A directory named after the running test, so tests do not share files.
        dir_ = fs::path(TOVIMAR_TEST_OUTPUT_DIR) / "resources_pool" /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        // Files of an earlier run are removed first, since they could pass for this run's output.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        pool_ = std::make_unique<CResourcesPool>();
    }
    void TearDown() override {
        // The pool goes before the writer is closed, because its task pools were given a pointer
        // to the writer.
        pool_.reset();  // what CloseAll has not released goes with the pool
        writer_.Close();
        g_TraceLevel = savedLevel_;
        QsvRuntimeTest::TearDown();
    }

    static mfxVersion Version(mfxU16 major, mfxU16 minor) {
        mfxVersion version{};
        version.Major = major;
        version.Minor = minor;
        return version;
    }

    // The region encoders' parameters: HEVC, one task, no B frames, slice `region` of
    // `regions` (no region buffer for a single region).
    mfxVideoParam EncodeParams(int region, int regions) {
        // The returned parameters point at region_ and extParam_ of the fixture, and the next call
        // overwrites both. An encoder therefore has to be initialised with them before the next
        // region's are made.
        mfxVideoParam par{};
        par.mfx.CodecId = MFX_CODEC_HEVC;
        par.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
        par.mfx.QPI = par.mfx.QPP = par.mfx.QPB = 26;
        par.mfx.GopRefDist = 1;
        par.mfx.NumSlice = static_cast<mfxU16>(regions);
        // The frame description is copied out of a temporary surface; it holds no pointers, so
        // nothing dangles.
        par.mfx.FrameInfo = Surface().surface.Info;
        par.mfx.FrameInfo.FrameRateExtN = 30;
        par.mfx.FrameInfo.FrameRateExtD = 1;
        par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
        par.AsyncDepth = 1;
        if (regions > 1) {
            // RegionEncoding is left at zero, which is MFX_HEVC_REGION_ENCODING_ON.
            region_ = mfxExtHEVCRegion{};
            region_.Header.BufferId = MFX_EXTBUFF_HEVC_REGION;
            region_.Header.BufferSz = sizeof(region_);
            region_.RegionType = MFX_HEVC_REGION_SLICE;
            region_.RegionId = static_cast<mfxU32>(region);
            extParam_[0] = &region_.Header;
            par.ExtParam = extParam_;
            par.NumExtParam = 1;
        }
        return par;
    }

    // `regions` regions with encoders initialised on their slices and one task each,
    // writing to `name` in the test's directory.
    void Start(int regions, const std::string& name = "out.bin") {
        // The order matters: an encoder needs its session, and the task pools need the writer they
        // hand the coded data to.
        mfxVersion version = Version(1, 0);
        ASSERT_EQ(pool_->Init(regions, &version), MFX_ERR_NONE);
        ASSERT_EQ(pool_->CreateEncoders(), MFX_ERR_NONE);
        for (int i = 0; i < regions; ++i) {
            // Made anew for each region and used at once, as the region buffer behind it is
            // shared.
            mfxVideoParam par = EncodeParams(i, regions);
            ASSERT_EQ((*pool_)[i].pEncoder->Init(&par), MFX_ERR_NONE) << "region " << i;
        }
        path_ = (dir_ / name).wstring();
        ASSERT_EQ(writer_.Init(path_.c_str()), MFX_ERR_NONE);
        // One task per region, so a region's second submission finds its pool full and makes
        // GetFreeTask synchronise. The tests rely on that to see the order of the slices.
        ASSERT_EQ(pool_->InitTaskPools(&writer_, 1, 64 * 1024, nullptr), MFX_ERR_NONE);
    }

    // Region `region`'s submission of `surface` into a free task.
    mfxStatus Submit(int region, mfxFrameSurface1* surface) {
        sTask* task = nullptr;
        // This may synchronise and write out earlier work of all the regions before it returns.
        const mfxStatus status = pool_->GetFreeTask(region, &task);
        if (status != MFX_ERR_NONE) return status;
        // The encoder fills the task's own bitstream and sync point; a sync point that is set
        // marks the task as busy. The surface has to stay unchanged until the task has been
        // synchronised.
        return (*pool_)[region].pEncoder->EncodeFrameAsync(nullptr, surface, &task->bitstream, &task->encodeSyncPoint);
    }

    std::vector<uint8_t> Written() {
        // Closing first makes sure everything written has reached the file. Nothing more can be
        // written until the writer is initialised again.
        writer_.Close();
        std::ifstream in(fs::path(path_), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // "call@session" for the calls of `only`, in call order.
    static std::string SessionCalls(const std::vector<MsrtCall>& only) {
        std::string text;
        // Filters the log without changing its order, giving for example "MFXClose@1 MFXClose@2".
        // Sessions count from 1, so region 0 appears as 1.
        for (const MsrtLogEntry& entry : CallLog()) {
            bool wanted = false;
            for (MsrtCall call : only) wanted = wanted || call == entry.call;
            if (!wanted) continue;
            if (!text.empty()) text += " ";
            text += std::string(msrt_call_name(entry.call)) + "@" + std::to_string(entry.session);
        }
        return text;
    }

    std::unique_ptr<CResourcesPool> pool_;
    CSmplBitstreamWriter writer_;
    std::wstring path_;
    fs::path dir_;
    // The storage behind the parameters of EncodeParams, kept here so that it outlives the call.
    mfxExtHEVCRegion region_{};
    mfxExtBuffer* extParam_[1] = {};
    TraceLevel savedLevel_ = MSDK_TRACE_LEVEL_INFO;
};

}  // namespace

// The sessions are opened once in the life of a pool, whether or not it has been closed since.
TEST_F(ResourcesPoolTest, InitOpensASoftwareSessionPerRegionOnce) {
    mfxVersion version = Version(1, 0);
    ASSERT_EQ(pool_->Init(3, &version), MFX_ERR_NONE);
    EXPECT_EQ(pool_->m_nCount, 3);
    EXPECT_EQ(msrt_counters().sessions, 3);
    EXPECT_EQ(CallText({MSRT_INIT_EX}), "MFXInitEx(0x1)=0; MFXInitEx(0x1)=0; MFXInitEx(0x1)=0");
    for (int i = 0; i < 3; ++i) {
        mfxIMPL implementation = 0;
        EXPECT_EQ((*pool_)[i].Session.QueryIMPL(&implementation), MFX_ERR_NONE);
        EXPECT_EQ(implementation, static_cast<mfxIMPL>(MFX_IMPL_SOFTWARE));
        // Init opens sessions only; encoders and plug-in loaders come from CreateEncoders and
        // CreatePlugins.
        EXPECT_EQ((*pool_)[i].pEncoder, nullptr);
        EXPECT_EQ((*pool_)[i].pPluginLoader, nullptr);
    }
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    // A second Init changes nothing.
    const std::wstring refused = Line(MFX_ERR_INVALID_HANDLE, "CResourcesPool::Init", "NULL!=m_resources error");
    EXPECT_EQ(pool_->Init(2, &version), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(ErrorTextStream::Text(), refused);
    // The refused call asked for 2 regions, and the count is still the 3 of the first.
    EXPECT_EQ(pool_->m_nCount, 3);
    EXPECT_EQ(msrt_counters().sessions, 3);

    // Closed, the pool keeps its records and cannot be initialised again.
    pool_->CloseAll();
    EXPECT_EQ(msrt_counters().sessions, 0);
    EXPECT_EQ(pool_->m_nCount, 3);
    ErrorTextStream::Empty();
    // The pool refuses because it still has its records, although no session is open any more.
    EXPECT_EQ(pool_->Init(1, &version), MFX_ERR_INVALID_HANDLE);
    EXPECT_EQ(ErrorTextStream::Text(), refused);
    EXPECT_EQ(msrt_counters().sessions, 0);
}

// Init stops at the first session that fails and does not close those already open; that is left
// to CloseAll or the destructor.
TEST_F(ResourcesPoolTest, ASessionThatDoesNotOpenEndsInit) {
    struct Case {
        const char* name;
        int failingSession;  // 0: none scripted
        mfxVersion version;
        int count;
        mfxStatus expected;
        int sessionsLeft;
    };
    // When the second of three is refused, session 1 stays open and the third is not tried, which
    // leaves one. The last case needs no script, because 2.8 is above the runtime's 2.7.
    const Case cases[] = {
        {"the second of three refused", 2, Version(1, 0), 3, MFX_ERR_UNSUPPORTED, 1},
        {"the first refused", 1, Version(1, 0), 2, MFX_ERR_UNSUPPORTED, 0},
        {"a version newer than the runtime's", 0, Version(2, 8), 2, MFX_ERR_UNSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msrt_reset();
        ErrorTextStream::Empty();
        if (c.failingSession != 0) msrt_fail(MSRT_INIT_EX, c.failingSession, 1, MFX_ERR_UNSUPPORTED);
        // A pool of its own for each round: its destructor closes the session left over, which the
        // check after the loop confirms.
        CResourcesPool pool;
        mfxVersion version = c.version;
        EXPECT_EQ(pool.Init(c.count, &version), c.expected);
        EXPECT_EQ(ErrorTextStream::Text(),
                  Line(c.expected, "CResourcesPool::Init", "m_resources[i].Session.Init failed"));
        EXPECT_EQ(msrt_counters().sessions, c.sessionsLeft);
        // The count is the one asked for, even though fewer sessions were opened.
        EXPECT_EQ(pool.m_nCount, c.count);
    }
    EXPECT_EQ(msrt_counters().sessions, 0);

    // A count that gives no array.
    ErrorTextStream::Empty();
    mfxVersion version = Version(1, 0);
    // The returned status differs from the one in the error line: MFX_ERR_MEMORY_ALLOC goes to the
    // caller, while the line names MFX_ERR_NULL_PTR.
    EXPECT_EQ(pool_->Init(-1, &version), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_NULL_PTR, "CResourcesPool::Init", "m_resources pointer is NULL"));
    EXPECT_EQ(pool_->m_nCount, 0);
    EXPECT_EQ(msrt_counters().sessions, 0);
}

// Covers both ways of loading, by UID with a null path and from a file. A region keeps its loader
// only if the plug-in was really loaded.
TEST_F(ResourcesPoolTest, PluginsLoadIntoEveryRegionUntilOneFails) {
    mfxVersion version = Version(1, 0);
    ASSERT_EQ(pool_->Init(3, &version), MFX_ERR_NONE);

    // By UID: the dispatcher answers the hardware HEVC encoder itself.
    ASSERT_EQ(pool_->CreatePlugins(KnownPluginUids::kHevcEncodeHardware, nullptr), MFX_ERR_NONE);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE((*pool_)[i].pPluginLoader, nullptr);
        EXPECT_TRUE((*pool_)[i].pPluginLoader->IsOk());
    }
    EXPECT_EQ(ErrorTextStream::Text(), L"");
    pool_->CloseAll();
    // CloseAll drops the loaders but keeps the records, so they can still be read here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*pool_)[i].pPluginLoader, nullptr);

    // The software HEVC encoder is not found: no line of the pool's own, only the
    // loader's trace line, and no loader kept.
    CResourcesPool software;
    ASSERT_EQ(software.Init(2, &version), MFX_ERR_NONE);
    ErrorTextStream::Empty();
    EXPECT_EQ(software.CreatePlugins(KnownPluginUids::kHevcEncodeSoftware, nullptr), MFX_ERR_UNSUPPORTED);
    // One line and not two: after region 0's failure region 1 is not tried.
    EXPECT_EQ(ErrorTextStream::Text(), L" [ERROR] Failed to load plugin from GUID, sts=-9: { " +
                                           PluginLoader::UidText(KnownPluginUids::kHevcEncodeSoftware) +
                                           L" } (Intel (R) Media SDK plugin for HEVC ENCODE)\n");
    EXPECT_EQ(software[0].pPluginLoader, nullptr);
    EXPECT_EQ(software[1].pPluginLoader, nullptr);
    software.CloseAll();

    // From a file, into every region's session; when region 1's registration fails,
    // region 0 keeps its plug-in.
    mfxPluginUID uid{};
    // The bytes run from 0xB0 to 0xBF.
    for (int i = 0; i < 16; ++i) uid.Data[i] = static_cast<mfxU8>(0xB0 + i);
    // 0 scripts no failure; 2 refuses the second registration, which is region 1's.
    for (int failing : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "registration " << failing << " refused");
        msrt_reset();
        if (failing != 0) msrt_fail(MSRT_USER_REGISTER, failing, 1, MFX_ERR_UNSUPPORTED);
        CResourcesPool byPath;
        ASSERT_EQ(byPath.Init(2, &version), MFX_ERR_NONE);
        EXPECT_EQ(byPath.CreatePlugins(uid, MSRT_TEST_PLUGIN_PATH), failing == 0 ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED);
        EXPECT_NE(byPath[0].pPluginLoader, nullptr);
        EXPECT_EQ(byPath[1].pPluginLoader != nullptr, failing == 0);
        EXPECT_EQ(msrt_counters().plugins, failing == 0 ? 2 : 1);
        const std::string second = failing == 0 ? "0" : "-3";
        // -3 is MFX_ERR_UNSUPPORTED, the status scripted for the refused registration.
        EXPECT_EQ(CallText({MSRT_USER_REGISTER}), "MFXVideoUSER_Register(0x2)=0; MFXVideoUSER_Register(0x2)=" + second);
        byPath.CloseAll();
        EXPECT_EQ(msrt_counters().plugins, 0);
    }
}

// Pictures are submitted faster than they are collected, and the file must still hold them picture
// by picture and region by region. That only works if a full pool in one region makes all the
// pools give up their oldest task together.
TEST_F(ResourcesPoolTest, EveryPictureReachesTheWriterRegionByRegion) {
    for (int regions : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << regions << " regions");
        msrt_reset();
        pool_ = std::make_unique<CResourcesPool>();
        // The writer is shared by the rounds and its count is not set back, so the number before
        // this round is subtracted later.
        const mfxU32 writtenBefore = writer_.m_nFramesWritten;  // the writer's count goes on
        Start(regions, "regions" + std::to_string(regions) + ".bin");

        // Each region's encoder codes its own slice.
        ASSERT_EQ(msrt_encode_record_count(), regions);
        for (int i = 0; i < regions; ++i) {
            const MsrtEncodeRecord* record = msrt_encode_record(i);
            EXPECT_EQ(record->session, i + 1);
            ASSERT_EQ(record->par.NumExtParam, regions > 1 ? 1 : 0);
            if (regions > 1) {
                const auto* region = reinterpret_cast<const mfxExtHEVCRegion*>(record->par.ExtParam[0]);
                EXPECT_EQ(region->RegionId, static_cast<mfxU32>(i));
            }
        }

        constexpr int kPictures = 5;
        // Two surfaces are enough. Submitting picture p + 1 to region 0 first synchronises picture
        // p in all regions, so its surface is free again for picture p + 2. With a single surface,
        // the next Fill would overwrite a picture still in flight.
        Surface surfaces[2];
        std::vector<uint32_t> checksums;
        for (int picture = 0; picture < kPictures; ++picture) {
            Surface& surface = surfaces[picture % 2];
            checksums.push_back(surface.Fill(picture));
            // Timestamps run at 90 kHz, so 3000 is one picture at 30 per second.
            surface.surface.Data.TimeStamp = static_cast<mfxU64>(picture) * 3000;
            // Region 0 finds its only task busy from the second picture on and synchronises all
            // the pools; the regions after it then find theirs free.
            for (int i = 0; i < regions; ++i) ASSERT_EQ(Submit(i, &surface.surface), MFX_ERR_NONE);
        }
        // What is still in flight: region 0 first.
        for (int i = 0; i < regions; ++i) {
            // Only the last picture is left, one task per region, so the second call finds
            // nothing.
            EXPECT_EQ((*pool_)[i].TaskPool.SynchronizeFirstTask(nullptr, nullptr, nullptr), MFX_ERR_NONE);
            EXPECT_EQ((*pool_)[i].TaskPool.SynchronizeFirstTask(nullptr, nullptr, nullptr), MFX_ERR_NOT_FOUND);
        }
        EXPECT_EQ(ErrorTextStream::Text(), L"");

        // One region's full pool synchronised every pool, region 0 first.
        std::string expectedSyncs;
        // For two regions the text names the sessions 1 2 1 2 and so on, ten calls for five
        // pictures. A pool drained twice in a row would break the pattern.
        for (int n = 0; n < kPictures * regions; ++n)
            expectedSyncs += (n > 0 ? " MFXVideoCORE_SyncOperation@" : "MFXVideoCORE_SyncOperation@") +
                             std::to_string(n % regions + 1);
        EXPECT_EQ(SessionCalls({MSRT_CORE_SYNC_OPERATION}), expectedSyncs);

        // The slices of each picture in region order, each marked with its region.
        const std::vector<uint8_t> written = Written();
        // Only several regions add the mark to the header.
        const uint32_t payload = MSRT_PATTERN_HEADER_SIZE + (regions > 1 ? MSRT_REGION_MARK_SIZE : 0);
        // A fatal check, because the loop below steps through the data by payload size. Four
        // regions give 20 payloads.
        ASSERT_EQ(written.size(), size_t{payload} * kPictures * regions);
        EXPECT_EQ(writer_.m_nFramesWritten - writtenBefore, static_cast<mfxU32>(kPictures * regions));
        // Payload 6 of four regions is picture 1, region 2, with timestamp 3000.
        for (int n = 0; n < kPictures * regions; ++n) {
            SCOPED_TRACE(testing::Message() << "payload " << n);
            const uint8_t* data = written.data() + size_t{payload} * n;
            MsrtPatternFrame frame{};
            ASSERT_TRUE(msrt_pattern_read(data, payload, &frame));
            EXPECT_EQ(frame.index, static_cast<uint32_t>(n / regions));
            EXPECT_EQ(frame.pts, static_cast<uint64_t>(n / regions) * 3000);
            EXPECT_EQ(frame.checksum, checksums[n / regions]);
            EXPECT_EQ(msrt_pattern_region(data, payload), regions > 1 ? n % regions : -1);
        }

        msrt_reset();
        pool_->CloseAll();
        EXPECT_EQ(msrt_counters().encoders, 0);
        EXPECT_EQ(msrt_counters().sessions, 0);
    }
}

// An empty pool in another region is no error when the tasks are synchronised together, but a real
// failure is passed on.
TEST_F(ResourcesPoolTest, AnIdlePoolIsPassedOverAndAFailedSynchronisationReported) {
    Start(2);
    Surface surface;
    surface.Fill(1);

    // Region 1 has nothing in flight (as after a failed submission) while region 0's
    // only task is busy: region 0 still gets its task back.
    ASSERT_EQ(Submit(0, &surface.surface), MFX_ERR_NONE);
    sTask* task = nullptr;
    // The pool of region 1 answers that it has nothing to synchronise, and that answer must not
    // become the result.
    EXPECT_EQ(pool_->GetFreeTask(0, &task), MFX_ERR_NONE);
    ASSERT_NE(task, nullptr);
    // A cleared sync point is what marks the task as free; its slice has gone to the writer, hence
    // the count of 1.
    EXPECT_EQ(task->encodeSyncPoint, nullptr);
    EXPECT_EQ(writer_.m_nFramesWritten, 1u);
    EXPECT_EQ(ErrorTextStream::Text(), L"");

    // A synchronisation that fails ends GetFreeTask with its status and leaves the task
    // busy.
    const MsrtSyncScript failed = {MFX_ERR_DEVICE_FAILED, 0, 0};
    // The script applies to the second submission of this test, which is region 0's next one.
    msrt_set_encode_sync_script(2, 1, &failed);
    ASSERT_EQ(Submit(0, &surface.surface), MFX_ERR_NONE);
    ASSERT_EQ(Submit(1, &surface.surface), MFX_ERR_NONE);
    task = nullptr;
    // The call is for region 1, but the pools are synchronised from region 0, whose task fails. It
    // ends there: region 1's task is not written, and the writer's count stays at 1.
    EXPECT_EQ(pool_->GetFreeTask(1, &task), MFX_ERR_DEVICE_FAILED);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(ErrorTextStream::Text(), Line(MFX_ERR_DEVICE_FAILED, "CResourcesPool::GetFreeTask",
                                            "m_resources[i].TaskPool.SynchronizeFirstTask failed"));
    EXPECT_EQ(writer_.m_nFramesWritten, 1u);
}

// First a task pool of size zero, refused without harm to the sessions and encoders, then the
// order in which CloseAll takes a region apart.
TEST_F(ResourcesPoolTest, TaskPoolsThatCannotBeMadeAndReleaseInRegionOrder) {
    mfxVersion version = Version(1, 0);
    ASSERT_EQ(pool_->Init(2, &version), MFX_ERR_NONE);
    ASSERT_EQ(pool_->CreateEncoders(), MFX_ERR_NONE);
    EXPECT_EQ(pool_->InitTaskPools(&writer_, 0, 1024, nullptr), MFX_ERR_UNDEFINED_BEHAVIOR);
    // The inner task pool reports first, then the resources pool. There is one pair of lines, so
    // region 1 was not tried after region 0 failed.
    EXPECT_EQ(ErrorTextStream::Text(),
              Line(MFX_ERR_UNDEFINED_BEHAVIOR, "CEncTaskPool::Init", "0==nPoolSize error") +
                  Line(MFX_ERR_UNDEFINED_BEHAVIOR, "CResourcesPool::InitTaskPools",
                       "m_resources[i].TaskPool.Init failed"));

    // Region by region: task pool, encoder, plug-in, session.
    mfxPluginUID uid{};
    uid.Data[0] = 0x5A;
    ASSERT_EQ(pool_->CreatePlugins(uid, MSRT_TEST_PLUGIN_PATH), MFX_ERR_NONE);
    for (int i = 0; i < 2; ++i) {
        mfxVideoParam par = EncodeParams(i, 2);
        ASSERT_EQ((*pool_)[i].pEncoder->Init(&par), MFX_ERR_NONE);
    }
    // Clears the log of the set-up calls, so that the text below holds the release alone.
    msrt_reset();
    pool_->CloseAll();
    // A region is released completely before the next one begins. Encoder and plug-in are closed
    // while their session is still open, since both calls need it.
    EXPECT_EQ(SessionCalls({MSRT_ENCODE_CLOSE, MSRT_USER_UNREGISTER, MSRT_CLOSE}),
              "MFXVideoENCODE_Close@1 MFXVideoUSER_Unregister@1 MFXClose@1 "
              "MFXVideoENCODE_Close@2 MFXVideoUSER_Unregister@2 MFXClose@2");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ((*pool_)[i].pEncoder, nullptr);
        EXPECT_EQ((*pool_)[i].pPluginLoader, nullptr);
    }
    EXPECT_EQ(msrt_counters().plugins, 0);
}

// The destructor has to do the work of CloseAll, here with a submission still in flight in each
// region.
TEST_F(ResourcesPoolTest, ThePoolReleasesWhatItHoldsWhenDestroyed) {
    Start(2);
    mfxPluginUID uid{};
    uid.Data[0] = 0x5B;
    ASSERT_EQ(pool_->CreatePlugins(uid, MSRT_TEST_PLUGIN_PATH), MFX_ERR_NONE);
    Surface surface;
    surface.Fill(3);
    ASSERT_EQ(Submit(0, &surface.surface), MFX_ERR_NONE);
    ASSERT_EQ(Submit(1, &surface.surface), MFX_ERR_NONE);
    EXPECT_EQ(msrt_counters().encoders, 2);
    EXPECT_EQ(msrt_counters().plugins, 2);
    // Destroyed here and not left to TearDown, because the tasks in flight use the local surface,
    // which has to be alive until they are gone.
    pool_.reset();
    const MsrtCounters held = msrt_counters();
    EXPECT_EQ(held.sessions, 0);
    EXPECT_EQ(held.encoders, 0);
    EXPECT_EQ(held.plugins, 0);
    // The encoders have given back the picture they had locked.
    EXPECT_EQ(held.lockedSurfaces, 0);
}

TEST_F(ResourcesPoolTest, TheStandInTakesOnlyRegionBuffersItCanCode) {
    struct Case {
        const char* name;
        mfxU32 codec;
        mfxU16 type, encoding;
        mfxU32 id;
        mfxU16 slices;
        MsrtEncodeMode mode;
        mfxStatus expected;
        int mark;  // the payloads' region mark; -1 for none
    };
    // Region numbers start at 0, so 2 is the last of three slices but lies beyond two. With region
    // encoding off the buffer is accepted and ignored, and the payload has no mark. The type 1 is
    // not the slice type and the encoding 2 is neither on nor off, so both are refused.
    const Case cases[] = {
        {"slice 2 of 3", MFX_CODEC_HEVC, MFX_HEVC_REGION_SLICE, MFX_HEVC_REGION_ENCODING_ON, 2, 3, MSRT_MODE_PATTERN,
         MFX_ERR_NONE, 2},
        {"region encoding off", MFX_CODEC_HEVC, MFX_HEVC_REGION_SLICE, MFX_HEVC_REGION_ENCODING_OFF, 1, 2,
         MSRT_MODE_PATTERN, MFX_ERR_NONE, -1},
        {"a slice beyond the slice count", MFX_CODEC_HEVC, MFX_HEVC_REGION_SLICE, MFX_HEVC_REGION_ENCODING_ON, 2, 2,
         MSRT_MODE_PATTERN, MFX_ERR_INVALID_VIDEO_PARAM, -1},
        {"a region that is no slice", MFX_CODEC_HEVC, 1, MFX_HEVC_REGION_ENCODING_ON, 0, 2, MSRT_MODE_PATTERN,
         MFX_ERR_INVALID_VIDEO_PARAM, -1},
        {"an unknown encoding", MFX_CODEC_HEVC, MFX_HEVC_REGION_SLICE, 2, 0, 2, MSRT_MODE_PATTERN,
         MFX_ERR_INVALID_VIDEO_PARAM, -1},
        {"H.264", MFX_CODEC_AVC, MFX_HEVC_REGION_SLICE, MFX_HEVC_REGION_ENCODING_ON, 0, 2, MSRT_MODE_PATTERN,
         MFX_ERR_INVALID_VIDEO_PARAM, -1},
        {"the real mode, more slices than rows of coding blocks", MFX_CODEC_HEVC, MFX_HEVC_REGION_SLICE,
         MFX_HEVC_REGION_ENCODING_ON, 1, 3, MSRT_MODE_REAL, MFX_ERR_INVALID_VIDEO_PARAM, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msrt_reset();
        msrt_set_encode_mode(c.mode);
        MFXVideoSession session;
        mfxVersion version = Version(1, 0);
        ASSERT_EQ(session.Init(MFX_IMPL_SOFTWARE, &version), MFX_ERR_NONE);
        {
            // The inner block ends the encoder's life before the session is closed; its destructor
            // still closes the encoder through the session.
            MFXVideoENCODE encoder(session);
            // Two regions are asked for whatever the case says, so that the region buffer is
            // attached; the case's own values replace the defaults below.
            mfxVideoParam par = EncodeParams(0, 2);
            par.mfx.CodecId = c.codec;
            par.mfx.NumSlice = c.slices;
            // The parameters already point at region_, so changing it here changes what the
            // encoder will read.
            region_.RegionType = c.type;
            region_.RegionEncoding = c.encoding;
            region_.RegionId = c.id;
            // A fatal check: a refused encoder must not be used, and the block below runs only
            // where success was expected.
            ASSERT_EQ(encoder.Init(&par), c.expected);
            if (c.expected == MFX_ERR_NONE) {
                Surface surface;
                surface.Fill(0);
                std::vector<uint8_t> buffer(1024);
                mfxBitstream bs{};
                bs.Data = buffer.data();
                bs.MaxLength = static_cast<mfxU32>(buffer.size());
                mfxSyncPoint sync = nullptr;
                ASSERT_EQ(encoder.EncodeFrameAsync(nullptr, &surface.surface, &bs, &sync), MFX_ERR_NONE);
                // The bitstream is complete only after this wait of at most one second, so length
                // and contents are read afterwards.
                ASSERT_EQ(session.SyncOperation(sync, 1000), MFX_ERR_NONE);
                // A marked payload is longer by exactly the mark, so the length alone already
                // tells whether region encoding was on.
                EXPECT_EQ(bs.DataLength, MSRT_PATTERN_HEADER_SIZE + (c.mark >= 0 ? MSRT_REGION_MARK_SIZE : 0));
                EXPECT_EQ(msrt_pattern_region(bs.Data, bs.DataLength), c.mark);
            }
        }
        session.Close();
    }
}
