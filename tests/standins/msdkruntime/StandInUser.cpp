// The user plug-ins of the stand-in runtime: registration with a core interface,
// unregistration, and the tasks of general plug-ins, which MFXVideoUSER_ProcessFrameAsync
// runs to their end before it returns (see MsdkRuntimeControl.h).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "StandInSession.h"

using standin::Entry;
using standin::FindSession;

namespace {

// The plug-in type of general plug-ins (MFX_PLUGINTYPE_VIDEO_GENERAL, marked deprecated).
constexpr mfxU32 kGeneralPlugin = 0;

// Leaves a plug-in call in the control's notes as name and number, so a Submit that gave
// MFX_ERR_NONE reads "Submit=0". A text longer than the buffer would be cut at 63 characters.
void NoteCall(const char* method, mfxStatus status) {
    char note[64];
    std::snprintf(note, sizeof(note), "%s=%d", method, static_cast<int>(status));
    msrt_note(note);
}

// ---- the core interface: pthis is the session ----

mfxStatus CoreGetCoreParam(mfxHDL pthis, mfxCoreParam* par) {
    // FillCore stored the session's address as pthis, which is also its handle. Looking it up on
    // each call means a plug-in that kept the core past the session's end gets an error, not a
    // deleted session.
    StandInSession* session = FindSession(static_cast<mfxSession>(pthis));
    if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
    if (par == nullptr) return MFX_ERR_NULL_PTR;
    std::memset(par, 0, sizeof(*par));
    par->Impl = session->implementation;
    par->Version = session->version;
    // Matches RunTask, which runs each task on the calling thread and passes thread number 0.
    par->NumWorkingThread = 1;
    return MFX_ERR_NONE;
}

mfxStatus CoreGetHandle(mfxHDL pthis, mfxHandleType type, mfxHDL* handle) {
    StandInSession* session = FindSession(static_cast<mfxSession>(pthis));
    if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
    if (handle == nullptr) return MFX_ERR_NULL_PTR;
    // Only handles the session was given are found. The plug-in gets the handle as given, with no
    // further reference taken for it.
    auto found = session->handles.find(type);
    if (found == session->handles.end()) return MFX_ERR_NOT_FOUND;
    *handle = found->second.handle;
    return MFX_ERR_NONE;
}

mfxStatus CoreIncreaseReference(mfxHDL pthis, mfxFrameData* data) {
    if (FindSession(static_cast<mfxSession>(pthis)) == nullptr) return MFX_ERR_INVALID_HANDLE;
    if (data == nullptr) return MFX_ERR_NULL_PTR;
    // Locked is a plain field of a structure shared with the caller, so the change is made atomic
    // through atomic_ref.
    std::atomic_ref<mfxU16>(data->Locked).fetch_add(1);
    msrt_count_plugin_reference(1);
    return MFX_ERR_NONE;
}

mfxStatus CoreDecreaseReference(mfxHDL pthis, mfxFrameData* data) {
    if (FindSession(static_cast<mfxSession>(pthis)) == nullptr) return MFX_ERR_INVALID_HANDLE;
    if (data == nullptr) return MFX_ERR_NULL_PTR;
    std::atomic_ref<mfxU16> locked(data->Locked);
    mfxU16 value = locked.load();
    // The zero test and the decrement have to act on the same value: a plain subtraction could
    // take 0 to 65535. When another thread changes Locked in between, the exchange fails and
    // reloads value, and the test runs again. A count of 2 becomes 1; a count of 0 stays and is an
    // error.
    do {
        if (value == 0) return MFX_ERR_UNDEFINED_BEHAVIOR;
    } while (!locked.compare_exchange_weak(value, static_cast<mfxU16>(value - 1)));
    msrt_count_plugin_reference(-1);
    return MFX_ERR_NONE;
}

// These core functions give a fixed answer without looking at pthis, so they say
// MFX_ERR_UNSUPPORTED even for a closed session. They exist so that a plug-in finds a function,
// not a null pointer, in the table.
mfxStatus CoreCopyFrame(mfxHDL, mfxFrameSurface1*, mfxFrameSurface1*) { return MFX_ERR_UNSUPPORTED; }
mfxStatus CoreCopyBuffer(mfxHDL, mfxU8*, mfxU32, mfxFrameSurface1*) { return MFX_ERR_UNSUPPORTED; }
mfxStatus CoreOpaque(mfxHDL, mfxU32, mfxU32, mfxFrameSurface1**) { return MFX_ERR_UNSUPPORTED; }
mfxStatus CoreRealSurface(mfxHDL, mfxFrameSurface1*, mfxFrameSurface1**) { return MFX_ERR_UNSUPPORTED; }
mfxStatus CoreCreateDevice(mfxHDL, mfxHandleType, mfxHDL*) { return MFX_ERR_UNSUPPORTED; }
mfxStatus CoreFrameHandle(mfxHDL, mfxFrameData*, mfxHDL*) { return MFX_ERR_UNSUPPORTED; }
mfxStatus CoreQueryPlatform(mfxHDL, mfxPlatform*) { return MFX_ERR_UNSUPPORTED; }

// The core's frame allocator: the session's allocator of the moment.
mfxFrameAllocator* SessionAllocator(mfxHDL pthis, mfxStatus* status) {
    // The status is set on every path, which the callers rely on: they leave theirs uninitialised
    // and return it when the allocator is null.
    StandInSession* session = FindSession(static_cast<mfxSession>(pthis));
    if (session == nullptr) {
        *status = MFX_ERR_INVALID_HANDLE;
        return nullptr;
    }
    *status = session->allocator != nullptr ? MFX_ERR_NONE : MFX_ERR_NOT_INITIALIZED;
    return session->allocator;
}

// This and the four wrappers below replace the core's pthis, which is the session, with the
// allocator's own. Since the allocator is looked up on each call, one set after registration is
// used too.
mfxStatus AllocatorAlloc(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    mfxStatus status;
    mfxFrameAllocator* allocator = SessionAllocator(pthis, &status);
    return allocator != nullptr ? allocator->Alloc(allocator->pthis, request, response) : status;
}
mfxStatus AllocatorLock(mfxHDL pthis, mfxMemId mid, mfxFrameData* data) {
    mfxStatus status;
    mfxFrameAllocator* allocator = SessionAllocator(pthis, &status);
    return allocator != nullptr ? allocator->Lock(allocator->pthis, mid, data) : status;
}
mfxStatus AllocatorUnlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* data) {
    mfxStatus status;
    mfxFrameAllocator* allocator = SessionAllocator(pthis, &status);
    return allocator != nullptr ? allocator->Unlock(allocator->pthis, mid, data) : status;
}
mfxStatus AllocatorGetHDL(mfxHDL pthis, mfxMemId mid, mfxHDL* handle) {
    mfxStatus status;
    mfxFrameAllocator* allocator = SessionAllocator(pthis, &status);
    return allocator != nullptr ? allocator->GetHDL(allocator->pthis, mid, handle) : status;
}
mfxStatus AllocatorFree(mfxHDL pthis, mfxFrameAllocResponse* response) {
    mfxStatus status;
    mfxFrameAllocator* allocator = SessionAllocator(pthis, &status);
    return allocator != nullptr ? allocator->Free(allocator->pthis, response) : status;
}

void FillCore(mfxCoreInterface& core, StandInSession* session) {
    // Clearing first leaves members not assigned below, reserved ones included, at zero.
    std::memset(&core, 0, sizeof(core));
    core.pthis = session;
    core.FrameAllocator.pthis = session;
    core.FrameAllocator.Alloc = AllocatorAlloc;
    core.FrameAllocator.Lock = AllocatorLock;
    core.FrameAllocator.Unlock = AllocatorUnlock;
    core.FrameAllocator.GetHDL = AllocatorGetHDL;
    core.FrameAllocator.Free = AllocatorFree;
    core.GetCoreParam = CoreGetCoreParam;
    core.GetHandle = CoreGetHandle;
    core.IncreaseReference = CoreIncreaseReference;
    core.DecreaseReference = CoreDecreaseReference;
    core.CopyFrame = CoreCopyFrame;
    core.CopyBuffer = CoreCopyBuffer;
    // Mapping and unmapping share one function, as do the two surface lookups below, because their
    // signatures and answers are the same.
    core.MapOpaqueSurface = CoreOpaque;
    core.UnmapOpaqueSurface = CoreOpaque;
    core.GetRealSurface = CoreRealSurface;
    core.GetOpaqueSurface = CoreRealSurface;
    core.CreateAccelerationDevice = CoreCreateDevice;
    core.GetFrameHandle = CoreFrameHandle;
    core.QueryPlatform = CoreQueryPlatform;
}

// Runs a submitted task to its end: Execute until it is done, then FreeResources.
mfxStatus RunTask(const mfxPlugin& plugin, mfxThreadTask task) {
    // Starting as working gets the loop to its first Execute. A task that answers working,
    // working, done is called with counts 0, 1 and 2 and leaves three Execute notes.
    mfxStatus status = MFX_TASK_WORKING;
    mfxU32 calls = 0;
    while ((status == MFX_TASK_WORKING || status == MFX_TASK_BUSY) && calls < MSRT_MAX_EXECUTE_CALLS) {
        // The thread is the runtime's only one; the call count says how often the task ran.
        status = plugin.Execute(plugin.pthis, task, 0, calls++);
        NoteCall("Execute", status);
        if (status == MFX_TASK_BUSY) std::this_thread::yield();
    }
    // Still unfinished means the call limit was reached; the task is then given up as aborted, and
    // FreeResources is told so.
    if (status == MFX_TASK_WORKING || status == MFX_TASK_BUSY) status = MFX_ERR_ABORTED;
    // FreeResources runs however the task ended. Its own status is only noted and does not change
    // the result.
    NoteCall("FreeResources", plugin.FreeResources(plugin.pthis, task, status));
    return status;
}

}  // namespace

RUNTIME_EXPORT mfxStatus MFXVideoUSER_Register(mfxSession handle, mfxU32 type, const mfxPlugin* par) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_USER_REGISTER, session, type);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    if (par == nullptr || par->PluginInit == nullptr) return entry.Return(MFX_ERR_NULL_PTR);
    const bool general = type == kGeneralPlugin;
    // A general plug-in needs the callbacks that this file calls without a null test; other types
    // need only PluginInit.
    if (general && (par->GetPluginParam == nullptr || par->Submit == nullptr || par->Execute == nullptr ||
                    par->FreeResources == nullptr))
        return entry.Return(MFX_ERR_NULL_PTR);
    // One plug-in per type: the first has to be unregistered before another can take its place.
    if (session->plugins.count(type) != 0) return entry.Return(MFX_ERR_UNDEFINED_BEHAVIOR);

    // The record is on the heap before PluginInit runs, so the core address the plug-in receives
    // stays valid when the pointer moves into the map.
    auto registration = std::make_unique<PluginRegistration>();
    registration->plugin = *par;
    FillCore(registration->core, session);
    const mfxPlugin& plugin = registration->plugin;
    const mfxStatus status = plugin.PluginInit(plugin.pthis, &registration->core);
    if (general) NoteCall("PluginInit", status);
    // Only negative values are failures; a warning goes on to registration. On failure the record
    // is freed here, and PluginClose is not called since PluginInit did not succeed.
    if (status < MFX_ERR_NONE) return entry.Return(status);
    if (general) {
        // The parameters are asked for only to see that the call works; their content is not used.
        mfxPluginParam param{};
        const mfxStatus paramStatus = plugin.GetPluginParam(plugin.pthis, &param);
        NoteCall("GetPluginParam", paramStatus);
        if (paramStatus < MFX_ERR_NONE) {
            // PluginInit has succeeded by now, so the plug-in is closed before its record goes. A
            // missing PluginClose is noted as 0.
            NoteCall("PluginClose", plugin.PluginClose != nullptr ? plugin.PluginClose(plugin.pthis) : MFX_ERR_NONE);
            return entry.Return(paramStatus);
        }
    }
    // Entered only when every step succeeded, so the count raised here is matched by one decrease,
    // in MFXVideoUSER_Unregister or in ClosePlugins.
    session->plugins[type] = std::move(registration);
    msrt_count(&MsrtCounters::plugins, 1);
    return entry.Return(status);
}

RUNTIME_EXPORT mfxStatus MFXVideoUSER_Unregister(mfxSession handle, mfxU32 type) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_USER_UNREGISTER, session, type);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    auto found = session->plugins.find(type);
    if (found == session->plugins.end()) return entry.Return(MFX_ERR_NOT_INITIALIZED);
    // Copied because the erase below frees the record, while PluginClose is called after it.
    const mfxPlugin plugin = found->second->plugin;
    session->plugins.erase(found);
    msrt_count(&MsrtCounters::plugins, -1);
    if (plugin.PluginClose != nullptr) {
        const mfxStatus status = plugin.PluginClose(plugin.pthis);
        if (type == kGeneralPlugin) NoteCall("PluginClose", status);
    }
    // The status of PluginClose reaches the notes for a general plug-in but not the caller: the
    // registration is gone either way.
    return entry.Return(MFX_ERR_NONE);
}

RUNTIME_EXPORT mfxStatus MFXVideoUSER_ProcessFrameAsync(mfxSession handle, const mfxHDL* in, mfxU32 in_num,
                                                        const mfxHDL* out, mfxU32 out_num, mfxSyncPoint* syncp) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_USER_PROCESS_FRAME_ASYNC, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    // A null array is accepted when its count is 0, so a task may have no inputs or no outputs.
    if (syncp == nullptr || (in_num != 0 && in == nullptr) || (out_num != 0 && out == nullptr))
        return entry.Return(MFX_ERR_NULL_PTR);
    auto found = session->plugins.find(kGeneralPlugin);
    if (found == session->plugins.end()) return entry.Return(MFX_ERR_NOT_INITIALIZED);
    // The registration stays while the task runs: nothing else runs on this session.
    const mfxPlugin plugin = found->second->plugin;

    mfxThreadTask task = nullptr;
    const mfxStatus submitted = plugin.Submit(plugin.pthis, in, in_num, out, out_num, &task);
    NoteCall("Submit", submitted);
    // A busy device means the task was not taken, so it is neither run nor freed, and syncp stays
    // unwritten. Other warnings go on and are returned at the end.
    if (submitted < MFX_ERR_NONE || submitted == MFX_WRN_DEVICE_BUSY) return entry.Return(submitted);

    // The task is finished before its sync point exists. Its result goes into the sync point's
    // script, while this call answers with the status of Submit: a task that was accepted and then
    // aborted still returns success here.
    const MsrtSyncScript script = {RunTask(plugin, task), 0, 0};
    *syncp = msrt_sync_point_create(session->serial, &script);
    return entry.Return(submitted);
}
