// Sessions through the installed Media SDK dispatcher against the stand-in runtime.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <mfx/mfxvideo++.h>
#include <mfx/mfxplugin++.h>

#include "support/QsvRuntimeTest.h"

namespace {

class QsvSessionTest : public QsvRuntimeTest {};

struct OpenCase {
    MsrtPlatform platform;
    mfxIMPL implementation;
    int anyAdapter;
    mfxStatus status;
    mfxIMPL reported;
};

}  // namespace

TEST_F(QsvSessionTest, SessionsOpenForEachImplementation) {
    // On VA-API (Intel's Linux runtime) sessions through Direct3D are refused and hardware
    // sessions report MFX_IMPL_VIA_VAAPI; the Direct3D runtime reports the path asked for.
    constexpr MsrtPlatform kVa = MSRT_PLATFORM_VAAPI, kD3D = MSRT_PLATFORM_DIRECT3D;
    constexpr mfxIMPL kViaVa = MFX_IMPL_VIA_VAAPI;
    const OpenCase cases[] = {
        {kVa, MFX_IMPL_SOFTWARE, 0, MFX_ERR_NONE, MFX_IMPL_SOFTWARE},
        {kVa, MFX_IMPL_HARDWARE, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE | kViaVa},
        {kVa, MFX_IMPL_HARDWARE_ANY, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE | kViaVa},
        {kVa, MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE | kViaVa},
        {kVa, MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, 0, MFX_ERR_UNSUPPORTED, 0},
        {kVa, MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D9, 0, MFX_ERR_UNSUPPORTED, 0},
        {kVa, MFX_IMPL_HARDWARE_ANY, 1, MFX_ERR_NONE, MFX_IMPL_HARDWARE2 | kViaVa},
        {kVa, MFX_IMPL_HARDWARE2, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE2 | kViaVa},
        {kD3D, MFX_IMPL_SOFTWARE, 0, MFX_ERR_NONE, MFX_IMPL_SOFTWARE},
        {kD3D, MFX_IMPL_HARDWARE, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE},
        {kD3D, MFX_IMPL_HARDWARE_ANY, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE},
        {kD3D, MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11},
        {kD3D, MFX_IMPL_HARDWARE_ANY, 1, MFX_ERR_NONE, MFX_IMPL_HARDWARE2},
        {kD3D, MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, 3, MFX_ERR_NONE, MFX_IMPL_HARDWARE4 | MFX_IMPL_VIA_D3D11},
        {kD3D, MFX_IMPL_HARDWARE2, 0, MFX_ERR_NONE, MFX_IMPL_HARDWARE2},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.platform == kVa ? "VA-API" : "Direct3D") << ", implementation 0x"
                                        << std::hex << c.implementation << ", adapter " << c.anyAdapter);
        msrt_reset();
        msrt_set_platform(c.platform);
        msrt_set_any_adapter(c.anyAdapter);
        mfxSession session = nullptr;
        ASSERT_EQ(OpenSession(c.implementation, &session), c.status);
        if (c.status != MFX_ERR_NONE) {
            EXPECT_EQ(session, nullptr);
            EXPECT_EQ(msrt_counters().sessions, 0);
            continue;
        }
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(msrt_counters().sessions, 1);
        EXPECT_EQ(msrt_counters().runtimeLoaded, 1);

        mfxIMPL implementation = 0;
        EXPECT_EQ(MFXQueryIMPL(session, &implementation), MFX_ERR_NONE);
        EXPECT_EQ(implementation, c.reported);
        mfxVersion version{};
        EXPECT_EQ(MFXQueryVersion(session, &version), MFX_ERR_NONE);
        EXPECT_EQ(version.Major, 2);
        EXPECT_EQ(version.Minor, 7);

        // The dispatcher hands the implementation value through unchanged.
        const std::vector<MsrtLogEntry> log = CallLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].call, MSRT_INIT_EX);
        EXPECT_EQ(log[0].argument, static_cast<int64_t>(c.implementation));
        EXPECT_EQ(log[0].result, MFX_ERR_NONE);

        EXPECT_EQ(MFXClose(session), MFX_ERR_NONE);
        EXPECT_EQ(msrt_counters().sessions, 0);
        EXPECT_EQ(msrt_counters().runtimeLoaded, 0);
    }
}

TEST_F(QsvSessionTest, RefusedImplementationGivesTheRuntimesStatus) {
    struct Refusal {
        mfxIMPL implementation;
        mfxStatus status;
    };
    const Refusal refusals[] = {
        {MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI, MFX_ERR_UNSUPPORTED},
        {MFX_IMPL_HARDWARE_ANY, MFX_ERR_DEVICE_FAILED},
        {MFX_IMPL_SOFTWARE, MFX_ERR_UNSUPPORTED},
        // A warning: the runtime opens a session, the dispatcher closes it again and
        // hands the warning back without one.
        {MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI, MFX_WRN_PARTIAL_ACCELERATION},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << "implementation 0x" << std::hex << r.implementation << std::dec
                                        << ", status " << r.status);
        msrt_reset();
        msrt_set_init_status(r.implementation, r.status);
        mfxSession session = reinterpret_cast<mfxSession>(1);
        EXPECT_EQ(OpenSession(r.implementation, &session), r.status);
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(msrt_counters().sessions, 0);
        EXPECT_EQ(msrt_counters().runtimeLoaded, 0);

        // Other values are still accepted.
        ASSERT_EQ(OpenSession(MFX_IMPL_HARDWARE, &session), MFX_ERR_NONE);
        EXPECT_EQ(MFXClose(session), MFX_ERR_NONE);
    }
}

TEST_F(QsvSessionTest, RuntimeOlderThanAskedIsRefused) {
    msrt_set_version(1, 6);
    mfxSession session = nullptr;
    EXPECT_EQ(OpenSession(MFX_IMPL_HARDWARE_ANY, &session, 7), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(msrt_counters().sessions, 0);
    // The runtime did open a session; the dispatcher closed it after the version query.
    EXPECT_EQ(CallText({MSRT_INIT_EX, MSRT_QUERY_VERSION, MSRT_CLOSE}),
              "MFXInitEx(0x4)=0; MFXQueryVersion=0; MFXClose=0");

    ASSERT_EQ(OpenSession(MFX_IMPL_HARDWARE_ANY, &session, 6), MFX_ERR_NONE);
    mfxVersion version{};
    EXPECT_EQ(MFXQueryVersion(session, &version), MFX_ERR_NONE);
    EXPECT_EQ(version.Version, (1u << 16) | 6u);
    EXPECT_EQ(MFXClose(session), MFX_ERR_NONE);
}

TEST_F(QsvSessionTest, TwoSessionsShareTheRuntimeAndJoin) {
    MFXVideoSession parent, child;
    mfxInitParam par{};
    par.Implementation = MFX_IMPL_HARDWARE_ANY;
    par.Version.Major = 1;
    ASSERT_EQ(parent.InitEx(par), MFX_ERR_NONE);
    ASSERT_EQ(child.InitEx(par), MFX_ERR_NONE);
    EXPECT_EQ(msrt_counters().sessions, 2);
    EXPECT_EQ(msrt_counters().runtimeLoaded, 1);

    EXPECT_EQ(parent.JoinSession(child), MFX_ERR_NONE);
    EXPECT_EQ(CallLog().back().result, MFX_ERR_NONE);

    // A sync point is synchronised through either session.
    const MsrtSyncScript done = {MFX_ERR_NONE, 0, 0};
    mfxSyncPoint sync = msrt_make_sync_point(&done);
    EXPECT_EQ(child.SyncOperation(sync, 10), MFX_ERR_NONE);
    EXPECT_EQ(parent.SyncOperation(sync, 10), MFX_ERR_NONE);

    EXPECT_EQ(child.DisjoinSession(), MFX_ERR_NONE);
    EXPECT_EQ(child.DisjoinSession(), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(parent.JoinSession(child), MFX_ERR_NONE);

    // Closing the parent first lets the child go.
    EXPECT_EQ(parent.Close(), MFX_ERR_NONE);
    EXPECT_EQ(msrt_counters().sessions, 1);
    EXPECT_EQ(msrt_counters().runtimeLoaded, 1);
    EXPECT_EQ(child.Close(), MFX_ERR_NONE);
    EXPECT_EQ(msrt_counters().runtimeLoaded, 0);
}

TEST_F(QsvSessionTest, SyncOperationFollowsItsScript) {
    MFXVideoSession session;
    mfxInitParam par{};
    par.Implementation = MFX_IMPL_HARDWARE;
    par.Version.Major = 1;
    ASSERT_EQ(session.InitEx(par), MFX_ERR_NONE);

    const MsrtSyncScript failing = {MFX_ERR_DEVICE_FAILED, 0, 0};
    EXPECT_EQ(session.SyncOperation(msrt_make_sync_point(&failing), 1000), MFX_ERR_DEVICE_FAILED);

    // The first two waits run out, the third finds the operation done.
    const MsrtSyncScript slow = {MFX_ERR_NONE, 0, 2};
    mfxSyncPoint sync = msrt_make_sync_point(&slow);
    EXPECT_EQ(session.SyncOperation(sync, 1500000), MFX_WRN_IN_EXECUTION);
    EXPECT_EQ(session.SyncOperation(sync, 1500000), MFX_WRN_IN_EXECUTION);
    EXPECT_EQ(session.SyncOperation(sync, 1500000), MFX_ERR_NONE);

    // An operation that takes 300 ms: a 1 ms wait runs out, a long one sees it finish.
    const MsrtSyncScript delayed = {MFX_ERR_ABORTED, 300, 0};
    sync = msrt_make_sync_point(&delayed);
    EXPECT_EQ(session.SyncOperation(sync, 1), MFX_WRN_IN_EXECUTION);
    EXPECT_EQ(session.SyncOperation(sync, 60000), MFX_ERR_ABORTED);

    EXPECT_EQ(session.SyncOperation(reinterpret_cast<mfxSyncPoint>(0x77), 0), MFX_ERR_INVALID_HANDLE);

    // Scripted calls: the fourth SyncOperation fails whatever the sync point.
    msrt_reset();
    msrt_fail(MSRT_CORE_SYNC_OPERATION, 2, 1, MFX_ERR_GPU_HANG);
    const MsrtSyncScript done = {MFX_ERR_NONE, 0, 0};
    sync = msrt_make_sync_point(&done);
    EXPECT_EQ(session.SyncOperation(sync, 0), MFX_ERR_NONE);
    EXPECT_EQ(session.SyncOperation(sync, 0), MFX_ERR_GPU_HANG);
    EXPECT_EQ(session.SyncOperation(sync, 0), MFX_ERR_NONE);
    EXPECT_EQ(msrt_call_count(MSRT_CORE_SYNC_OPERATION), 3);
    EXPECT_EQ(CallText({MSRT_CORE_SYNC_OPERATION}),
              "MFXVideoCORE_SyncOperation=0; MFXVideoCORE_SyncOperation=-21; MFXVideoCORE_SyncOperation=0");
    EXPECT_EQ(session.Close(), MFX_ERR_NONE);
}

namespace {

// A user plug-in given to the runtime directly.
struct InlinePlugin {
    int inits = 0;
    int closes = 0;
    mfxCoreParam core{};
    mfxStatus initStatus = MFX_ERR_NONE;

    static mfxStatus Init(mfxHDL pthis, mfxCoreInterface* core) {
        auto* self = static_cast<InlinePlugin*>(pthis);
        ++self->inits;
        if (core != nullptr) core->GetCoreParam(core->pthis, &self->core);
        return self->initStatus;
    }
    static mfxStatus Close(mfxHDL pthis) {
        ++static_cast<InlinePlugin*>(pthis)->closes;
        return MFX_ERR_NONE;
    }
    mfxPlugin Record() {
        mfxPlugin plugin;
        std::memset(&plugin, 0, sizeof(plugin));
        plugin.pthis = this;
        plugin.PluginInit = Init;
        plugin.PluginClose = Close;
        return plugin;
    }
};

}  // namespace

TEST_F(QsvSessionTest, UserPluginsAreInitialisedAndClosed) {
    MFXVideoSession session;
    mfxInitParam par{};
    par.Implementation = MFX_IMPL_HARDWARE_ANY;
    par.Version.Major = 1;
    ASSERT_EQ(session.InitEx(par), MFX_ERR_NONE);
    MFXVideoUSER user(session);

    InlinePlugin encoder;
    {
        // The record may go away once registered: the runtime keeps its own copy.
        mfxPlugin record = encoder.Record();
        EXPECT_EQ(user.Register(MFX_PLUGINTYPE_VIDEO_ENCODE, &record), MFX_ERR_NONE);
        std::memset(&record, 0, sizeof(record));
    }
    EXPECT_EQ(encoder.inits, 1);
    EXPECT_EQ(encoder.core.Impl, static_cast<mfxIMPL>(MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI));
    EXPECT_EQ(encoder.core.Version.Minor, 7);
    EXPECT_EQ(msrt_counters().plugins, 1);

    mfxPlugin second = encoder.Record();
    EXPECT_EQ(user.Register(MFX_PLUGINTYPE_VIDEO_ENCODE, &second), MFX_ERR_UNDEFINED_BEHAVIOR);
    EXPECT_EQ(encoder.inits, 1);

    EXPECT_EQ(user.Unregister(MFX_PLUGINTYPE_VIDEO_ENCODE), MFX_ERR_NONE);
    EXPECT_EQ(encoder.closes, 1);
    EXPECT_EQ(msrt_counters().plugins, 0);
    EXPECT_EQ(user.Unregister(MFX_PLUGINTYPE_VIDEO_ENCODE), MFX_ERR_NOT_INITIALIZED);

    // A refusing PluginInit leaves nothing registered.
    InlinePlugin refusing;
    refusing.initStatus = MFX_ERR_UNSUPPORTED;
    mfxPlugin record = refusing.Record();
    EXPECT_EQ(user.Register(MFX_PLUGINTYPE_VIDEO_VPP, &record), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(msrt_counters().plugins, 0);

    // One still registered at MFXClose is closed with the session.
    InlinePlugin vpp;
    record = vpp.Record();
    EXPECT_EQ(user.Register(MFX_PLUGINTYPE_VIDEO_VPP, &record), MFX_ERR_NONE);
    EXPECT_EQ(CallText({MSRT_USER_REGISTER, MSRT_USER_UNREGISTER}),
              "MFXVideoUSER_Register(0x2)=0; MFXVideoUSER_Register(0x2)=-16; MFXVideoUSER_Unregister(0x2)=0; "
              "MFXVideoUSER_Unregister(0x2)=-8; MFXVideoUSER_Register(0x3)=-3; MFXVideoUSER_Register(0x3)=0");
    EXPECT_EQ(session.Close(), MFX_ERR_NONE);
    EXPECT_EQ(vpp.closes, 1);
}

TEST_F(QsvSessionTest, EntryPointsWithoutImplementationAnswerUnsupported) {
    mfxSession session = nullptr;
    ASSERT_EQ(OpenSession(MFX_IMPL_HARDWARE, &session), MFX_ERR_NONE);
    EXPECT_EQ(MFXVideoDECODE_Close(session), MFX_ERR_UNSUPPORTED);
    mfxPriority priority = MFX_PRIORITY_NORMAL;
    EXPECT_EQ(MFXGetPriority(session, &priority), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(CallText({MSRT_DECODE_CLOSE, MSRT_GET_PRIORITY}), "MFXVideoDECODE_Close=-3; MFXGetPriority=-3");
    EXPECT_EQ(MFXClose(session), MFX_ERR_NONE);
}
