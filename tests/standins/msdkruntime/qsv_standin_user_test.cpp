// General user plug-ins in the stand-in runtime, through the installed dispatcher: the
// core interface a registered plug-in gets, the tasks MFXVideoUSER_ProcessFrameAsync
// runs, the sync points it hands out, busy answers and unregistration.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mfx/mfxvideo++.h>
#include <mfx/mfxplugin++.h>

#include "VaTestDisplay.h"
#include "support/QsvRuntimeTest.h"
#include "msdk/common/SysMemFrameAllocator.h"

namespace {

constexpr mfxU32 kGeneral = 0;  // MFX_PLUGINTYPE_VIDEO_GENERAL

// A general plug-in that answers as scripted and remembers what it was given.
class ScriptedPlugin : public MFXGenericPlugin {
public:
    // Copies the interface by value, so Core() still works after this call returns. The copy is
    // taken before the scripted status is answered, so it exists even when the initialisation is
    // made to fail.
    mfxStatus PluginInit(mfxCoreInterface* core) override {
        if (core != nullptr) core_ = *core;
        return initStatus;
    }
    mfxStatus PluginClose() override {
        ++closes;
        return MFX_ERR_NONE;
    }
    // Fills the parameters whatever paramStatus says, so a test can fail this step by the status
    // alone.
    mfxStatus GetPluginParam(mfxPluginParam* par) override {
        std::memset(par, 0, sizeof(*par));
        par->Type = kGeneral;
        par->MaxThreadNum = 1;
        return paramStatus;
    }
    mfxStatus Init(mfxVideoParam*) override { return MFX_ERR_NONE; }
    mfxStatus QueryIOSurf(mfxVideoParam*, mfxFrameAllocRequest*, mfxFrameAllocRequest*) override {
        return MFX_ERR_NONE;
    }
    // Records the handles and hands out the task before it answers, so a refused or busy
    // submission still leaves its inputs and a task pointer behind. The runtime has to go by the
    // returned status, not by the pointer.
    mfxStatus Submit(const mfxHDL* in, mfxU32 in_num, const mfxHDL* out, mfxU32 out_num,
                     mfxThreadTask* task) override {
        inputs.assign(in, in + in_num);
        outputs.assign(out, out + out_num);
        *task = &token_;
        return submitStatus;
    }
    // Takes its answer by the number of calls so far. With {MFX_TASK_WORKING,
    // MFX_ERR_LOCK_MEMORY}, call 0 answers working, call 1 the error, and a call 2 would get the
    // error again. The expectations on task and thread hold because there is one token and
    // MaxThreadNum is 1.
    mfxStatus Execute(mfxThreadTask task, mfxU32 threadId, mfxU32 callCount) override {
        EXPECT_EQ(task, &token_);
        EXPECT_EQ(threadId, 0u);
        callCounts.push_back(callCount);
        // The call was pushed just above, so the size less one is its index from 0. The index runs
        // on over later tasks of the same plug-in, as callCounts is not cleared between them.
        const size_t n = callCounts.size() - 1;
        return n < executeAnswers.size() ? executeAnswers[n] : executeAnswers.back();
    }
    // Keeps the status the runtime ends the task with; the tests compare it with what
    // SyncOperation reports.
    mfxStatus FreeResources(mfxThreadTask task, mfxStatus sts) override {
        EXPECT_EQ(task, &token_);
        freedWith.push_back(sts);
        return MFX_ERR_NONE;
    }
    void Release() override {}
    mfxStatus Close() override { return MFX_ERR_NONE; }
    mfxStatus SetAuxParams(void*, int) override { return MFX_ERR_NONE; }

    // Usable after PluginInit has been given a core; before that the struct is zeroed and its
    // function pointers are null.
    mfxCoreInterface& Core() { return core_; }

    mfxStatus initStatus = MFX_ERR_NONE;
    mfxStatus paramStatus = MFX_ERR_NONE;
    mfxStatus submitStatus = MFX_ERR_NONE;
    // Must hold at least one status, since Execute falls back to back(), which is undefined on an
    // empty vector.
    std::vector<mfxStatus> executeAnswers{MFX_TASK_DONE};  // in call order; the last one repeats
    std::vector<mfxHDL> inputs, outputs;
    std::vector<mfxU32> callCounts;
    std::vector<mfxStatus> freedWith;
    int closes = 0;

private:
    mfxCoreInterface core_{};
    // Its address alone serves as the task handle; the value is not read.
    int token_ = 0;
};

class StandInUserTest : public QsvRuntimeTest {
protected:
    void SetUp() override {
        QsvRuntimeTest::SetUp();
        // Zeroed, so the minor version asked for is 0: the session is opened for API 1.0.
        mfxInitParam init{};
        init.Implementation = MFX_IMPL_HARDWARE;
        init.Version.Major = 1;
        ASSERT_EQ(session_.InitEx(init), MFX_ERR_NONE);
        msrt_reset();  // the log and the notes start after the session's opening
    }
    void TearDown() override {
        // The status is not checked, as some tests have closed the session themselves. Plug-ins
        // are locals of the tests and are gone by now, so a test must unregister its plug-in or
        // close the session before it ends.
        session_.Close();
        // Counted after the session is closed, so references given back during closing are not
        // reported as kept.
        EXPECT_EQ(msrt_plugin_references(), 0) << "a plug-in kept a reference";
        QsvRuntimeTest::TearDown();
    }

    mfxStatus Register(ScriptedPlugin& plugin) {
        // The record lives only for this call while its pthis points at the plug-in. The tests go
        // on to run the plug-in afterwards, so they rely on the runtime keeping its own copy of
        // the record.
        const mfxPlugin record = MFXPluginAdapter<MFXGenericPlugin>(&plugin);
        return MFXVideoUSER_Register(session_, kGeneral, &record);
    }

    // Submits one input and two outputs, so a mix-up of the two counts shows in the recorded
    // handles. The sync point is nulled first; a non-null value afterwards was therefore set by
    // this very call.
    mfxStatus Process(mfxSyncPoint* sync) {
        const mfxHDL in[1] = {&inSurface_};
        const mfxHDL out[2] = {&outSurface_, &outSurface2_};
        *sync = nullptr;
        return MFXVideoUSER_ProcessFrameAsync(session_, in, 1, out, 2, sync);
    }

    MFXVideoSession session_;
    // Left zeroed: the tests use their addresses as opaque handles and give them no picture.
    mfxFrameSurface1 inSurface_{}, outSurface_{}, outSurface2_{};
};

}  // namespace

// The notes, call counts and freed status are checked before SyncOperation, which shows that the
// task was carried through inside ProcessFrameAsync.
TEST_F(StandInUserTest, ATaskRunsToItsEndBeforeTheCallReturns) {
    ScriptedPlugin plugin;
    ASSERT_EQ(Register(plugin), MFX_ERR_NONE);
    EXPECT_EQ(Notes(), "PluginInit=0\nGetPluginParam=0");
    EXPECT_EQ(msrt_counters().plugins, 1);

    // The core tells the session's implementation and version.
    mfxCoreParam core{};
    ASSERT_EQ(plugin.Core().GetCoreParam(plugin.Core().pthis, &core), MFX_ERR_NONE);
    // The session asked for hardware alone; the runtime adds the VA-API flag to what it reports.
    EXPECT_EQ(core.Impl, static_cast<mfxIMPL>(MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI));
    // The version is the runtime's own 2.7, not the 1.0 the session was opened with.
    EXPECT_EQ(core.Version.Major, 2);
    EXPECT_EQ(core.Version.Minor, 7);

    // In the notes working reads 8, busy 9 and done 0. Neither working nor busy ends the task;
    // both lead to another Execute.
    plugin.executeAnswers = {MFX_TASK_WORKING, MFX_TASK_BUSY, MFX_TASK_WORKING, MFX_TASK_DONE};
    mfxSyncPoint sync = nullptr;
    msrt_reset();
    ASSERT_EQ(Process(&sync), MFX_ERR_NONE);
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(Notes(), "Submit=0\nExecute=8\nExecute=9\nExecute=8\nExecute=0\nFreeResources=0");
    EXPECT_EQ(plugin.inputs, std::vector<mfxHDL>{&inSurface_});
    EXPECT_EQ(plugin.outputs, (std::vector<mfxHDL>{&outSurface_, &outSurface2_}));
    // The busy answer counts as a call like the others, so the numbers run on without a gap.
    EXPECT_EQ(plugin.callCounts, (std::vector<mfxU32>{0, 1, 2, 3}));
    EXPECT_EQ(plugin.freedWith, std::vector<mfxStatus>{MFX_ERR_NONE});

    EXPECT_EQ(session_.SyncOperation(sync, 1000), MFX_ERR_NONE);
    // The wait of 1000 ms appears in the log as hexadecimal 0x3e8.
    EXPECT_EQ(CallText({MSRT_USER_PROCESS_FRAME_ASYNC, MSRT_CORE_SYNC_OPERATION}),
              "MFXVideoUSER_ProcessFrameAsync=0; MFXVideoCORE_SyncOperation(0x3e8)=0");

    msrt_reset();
    EXPECT_EQ(MFXVideoUSER_Unregister(session_, kGeneral), MFX_ERR_NONE);
    EXPECT_EQ(Notes(), "PluginClose=0");
    EXPECT_EQ(plugin.closes, 1);
    EXPECT_EQ(msrt_counters().plugins, 0);
    // The first call removed the plug-in, so a second one finds nothing to remove.
    EXPECT_EQ(MFXVideoUSER_Unregister(session_, kGeneral), MFX_ERR_NOT_INITIALIZED);
}

TEST_F(StandInUserTest, SubmitAndExecuteStatusesReachTheCallerOrTheSyncPoint) {
    struct Case {
        const char* name;
        mfxStatus submit;
        std::vector<mfxStatus> execute;
        mfxStatus returned;  // by ProcessFrameAsync
        bool syncPoint;
        // Not looked at when syncPoint is false; those cases carry MFX_ERR_NONE to fill the field.
        mfxStatus synced;  // by SyncOperation
        std::string notes;
    };
    // An error or MFX_WRN_DEVICE_BUSY from Submit ends the matter with no task and no sync point.
    // Another warning is passed on to the caller but the task still runs. An error from Execute
    // comes too late for the caller's status and shows at the sync point.
    const Case cases[] = {
        {"refused submission", MFX_ERR_UNDEFINED_BEHAVIOR, {MFX_TASK_DONE}, MFX_ERR_UNDEFINED_BEHAVIOR, false,
         MFX_ERR_NONE, "Submit=-16"},
        {"busy plug-in", MFX_WRN_DEVICE_BUSY, {MFX_TASK_DONE}, MFX_WRN_DEVICE_BUSY, false, MFX_ERR_NONE, "Submit=2"},
        {"warning with the task", MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, {MFX_TASK_DONE},
         MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, true, MFX_ERR_NONE, "Submit=5\nExecute=0\nFreeResources=0"},
        {"failed task", MFX_ERR_NONE, {MFX_TASK_WORKING, MFX_ERR_LOCK_MEMORY}, MFX_ERR_NONE, true,
         MFX_ERR_LOCK_MEMORY,
         "Submit=0\nExecute=8\nExecute=" + std::to_string(MFX_ERR_LOCK_MEMORY) + "\nFreeResources=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new plug-in for each case, so the records start empty and the script at its first
        // answer.
        ScriptedPlugin plugin;
        plugin.submitStatus = c.submit;
        plugin.executeAnswers = c.execute;
        ASSERT_EQ(Register(plugin), MFX_ERR_NONE);
        msrt_reset();
        mfxSyncPoint sync = nullptr;
        EXPECT_EQ(Process(&sync), c.returned);
        EXPECT_EQ(sync != nullptr, c.syncPoint);
        if (sync != nullptr) {
            EXPECT_EQ(session_.SyncOperation(sync, 1000), c.synced);
            // The plug-in is told the same final status as the one who waits on the sync point.
            EXPECT_EQ(plugin.freedWith, std::vector<mfxStatus>{c.synced});
        } else {
            EXPECT_TRUE(plugin.callCounts.empty());
            EXPECT_TRUE(plugin.freedWith.empty());
        }
        EXPECT_EQ(Notes(), c.notes);
        EXPECT_EQ(MFXVideoUSER_Unregister(session_, kGeneral), MFX_ERR_NONE);
    }

    // A task that never ends is given up after the most calls the runtime makes.
    ScriptedPlugin endless;
    // The single answer repeats for every call, so this task would go on for ever without the
    // runtime's limit.
    endless.executeAnswers = {MFX_TASK_WORKING};
    ASSERT_EQ(Register(endless), MFX_ERR_NONE);
    mfxSyncPoint sync = nullptr;
    // Giving up still counts as a successful submission; the abort is reported to FreeResources
    // and by SyncOperation.
    EXPECT_EQ(Process(&sync), MFX_ERR_NONE);
    EXPECT_EQ(endless.callCounts.size(), static_cast<size_t>(MSRT_MAX_EXECUTE_CALLS));
    EXPECT_EQ(endless.freedWith, std::vector<mfxStatus>{MFX_ERR_ABORTED});
    EXPECT_EQ(session_.SyncOperation(sync, 1000), MFX_ERR_ABORTED);
    EXPECT_EQ(MFXVideoUSER_Unregister(session_, kGeneral), MFX_ERR_NONE);
}

TEST_F(StandInUserTest, ScriptedBusyAnswersLeaveThePluginUncalled) {
    ScriptedPlugin plugin;
    ASSERT_EQ(Register(plugin), MFX_ERR_NONE);
    msrt_reset();
    // The numbers are the first call to fail and how many: calls 1 and 2 are answered busy and the
    // third goes through.
    msrt_fail(MSRT_USER_PROCESS_FRAME_ASYNC, 1, 2, MFX_WRN_DEVICE_BUSY);
    // As the rotation pipeline submits: again while the device is busy.
    mfxSyncPoint sync = nullptr;
    mfxStatus status;
    int attempts = 0;
    while ((status = Process(&sync)) == MFX_WRN_DEVICE_BUSY) ++attempts;
    EXPECT_EQ(status, MFX_ERR_NONE);
    EXPECT_EQ(attempts, 2);
    // One Submit for three calls: the two busy answers came from the runtime before the plug-in
    // was reached.
    EXPECT_EQ(Notes(), "Submit=0\nExecute=0\nFreeResources=0");
    EXPECT_EQ(session_.SyncOperation(sync, 1000), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoUSER_Unregister(session_, kGeneral), MFX_ERR_NONE);
}

TEST_F(StandInUserTest, RefusedRegistrationsAndSubmissions) {
    // Without a registered general plug-in there is nothing to run.
    mfxSyncPoint sync = nullptr;
    EXPECT_EQ(Process(&sync), MFX_ERR_NOT_INITIALIZED);

    // A general plug-in needs its task methods.
    ScriptedPlugin plugin;
    mfxPlugin record = MFXPluginAdapter<MFXGenericPlugin>(&plugin);
    // The rest of the record stays valid, so the refusal comes from this one missing method.
    record.Submit = nullptr;
    EXPECT_EQ(MFXVideoUSER_Register(session_, kGeneral, &record), MFX_ERR_NULL_PTR);
    EXPECT_EQ(MFXVideoUSER_Register(session_, kGeneral, nullptr), MFX_ERR_NULL_PTR);

    // A plug-in that fails its initialisation or its parameters is not registered; one
    // that gave its parameters badly is closed again.
    plugin.initStatus = MFX_ERR_DEVICE_FAILED;
    msrt_reset();
    EXPECT_EQ(Register(plugin), MFX_ERR_DEVICE_FAILED);
    // A plug-in whose initialisation failed gets no PluginClose, as the single note shows.
    EXPECT_EQ(Notes(), "PluginInit=-17");
    plugin.initStatus = MFX_ERR_NONE;
    plugin.paramStatus = MFX_ERR_UNSUPPORTED;
    msrt_reset();
    EXPECT_EQ(Register(plugin), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(Notes(), "PluginInit=0\nGetPluginParam=-3\nPluginClose=0");
    // One close over both failed registrations, the one after the bad parameters.
    EXPECT_EQ(plugin.closes, 1);
    EXPECT_EQ(msrt_counters().plugins, 0);

    // One general plug-in per session.
    plugin.paramStatus = MFX_ERR_NONE;
    // The earlier failures leave nothing behind that would keep the same object from being
    // registered now.
    ASSERT_EQ(Register(plugin), MFX_ERR_NONE);
    ScriptedPlugin second;
    EXPECT_EQ(Register(second), MFX_ERR_UNDEFINED_BEHAVIOR);

    // Arguments the call cannot take.
    const mfxHDL in[1] = {&inSurface_};
    // A plug-in is registered at this point, so the null argument is what is refused and not the
    // missing registration.
    EXPECT_EQ(MFXVideoUSER_ProcessFrameAsync(session_, in, 1, in, 1, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(MFXVideoUSER_ProcessFrameAsync(session_, nullptr, 1, in, 1, &sync), MFX_ERR_NULL_PTR);
    EXPECT_EQ(MFXVideoUSER_ProcessFrameAsync(session_, in, 1, nullptr, 1, &sync), MFX_ERR_NULL_PTR);
    EXPECT_TRUE(plugin.inputs.empty());

    // Closing the session closes the plug-in too.
    session_.Close();
    // The first close was that of the failed registration above; closing the session adds the
    // second.
    EXPECT_EQ(plugin.closes, 2);
    EXPECT_EQ(msrt_counters().plugins, 0);
}

TEST_F(StandInUserTest, TheCoreReachesTheSessionsAllocatorHandlesAndReferenceCounts) {
    ScriptedPlugin plugin;
    ASSERT_EQ(Register(plugin), MFX_ERR_NONE);
    mfxCoreInterface& core = plugin.Core();
    mfxFrameAllocator& frames = core.FrameAllocator;

    // The allocator is the session's at the time of each call.
    mfxFrameData data{};
    // No allocator is set yet, so the memory id is a mere filler and the call is refused.
    EXPECT_EQ(frames.Lock(frames.pthis, reinterpret_cast<mfxMemId>(1), &data), MFX_ERR_NOT_INITIALIZED);
    SysMemFrameAllocator allocator;
    ASSERT_EQ(allocator.Init(nullptr), MFX_ERR_NONE);
    // Set after the plug-in copied its core. The same function pointers work from here on, so they
    // look the allocator up at each call.
    ASSERT_EQ(session_.SetFrameAllocator(&allocator), MFX_ERR_NONE);
    mfxFrameAllocRequest request{};
    request.Info.FourCC = MFX_FOURCC_NV12;
    request.Info.Width = request.Info.CropW = 64;
    request.Info.Height = request.Info.CropH = 32;
    request.Type = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPOUT;
    request.NumFrameMin = request.NumFrameSuggested = 2;
    mfxFrameAllocResponse response{};
    ASSERT_EQ(frames.Alloc(frames.pthis, &request, &response), MFX_ERR_NONE);
    ASSERT_EQ(response.NumFrameActual, 2);
    ASSERT_EQ(frames.Lock(frames.pthis, response.mids[1], &data), MFX_ERR_NONE);
    EXPECT_NE(data.Y, nullptr);
    EXPECT_EQ(frames.Unlock(frames.pthis, response.mids[1], &data), MFX_ERR_NONE);
    EXPECT_EQ(frames.Free(frames.pthis, &response), MFX_ERR_NONE);

    // References raise and lower the data's lock count, never below 0.
    mfxFrameData counted{};
    EXPECT_EQ(core.IncreaseReference(core.pthis, &counted), MFX_ERR_NONE);
    EXPECT_EQ(core.IncreaseReference(core.pthis, &counted), MFX_ERR_NONE);
    EXPECT_EQ(counted.Locked, 2);
    // The runtime also keeps a total of its own, which TearDown expects back at 0.
    EXPECT_EQ(msrt_plugin_references(), 2);
    EXPECT_EQ(core.DecreaseReference(core.pthis, &counted), MFX_ERR_NONE);
    EXPECT_EQ(core.DecreaseReference(core.pthis, &counted), MFX_ERR_NONE);
    EXPECT_EQ(counted.Locked, 0);
    // One decrease too many is refused and changes neither the lock count nor the total.
    EXPECT_EQ(core.DecreaseReference(core.pthis, &counted), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(counted.Locked, 0);
    EXPECT_EQ(core.IncreaseReference(core.pthis, nullptr), MFX_ERR_NULL_PTR);
    EXPECT_EQ(msrt_plugin_references(), 0);

    // Handles: those the session holds, the VA display.
    mfxHDL handle = nullptr;
    EXPECT_EQ(core.GetHandle(core.pthis, MFX_HANDLE_VA_DISPLAY, &handle), MFX_ERR_NOT_FOUND);
    {
        // The display lives in this block, so the session that holds its handle is closed before
        // the block ends.
        VaTestDisplay display;
        ASSERT_EQ(display.Error(), "");
        ASSERT_EQ(session_.SetHandle(MFX_HANDLE_VA_DISPLAY, display.Display()), MFX_ERR_NONE);
        EXPECT_EQ(core.GetHandle(core.pthis, MFX_HANDLE_VA_DISPLAY, &handle), MFX_ERR_NONE);
        EXPECT_EQ(handle, display.Display());
        EXPECT_EQ(MFXVideoUSER_Unregister(session_, kGeneral), MFX_ERR_NONE);
        session_.Close();
    }
}
