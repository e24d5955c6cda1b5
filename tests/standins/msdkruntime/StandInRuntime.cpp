// The session half of the stand-in Media SDK runtime: opening and closing sessions,
// the implementation and version they report, joining and synchronisation (the user
// plug-ins are in StandInUser.cpp). The dispatcher calls these through the handles
// this runtime hands out.
#include <cstring>
#include <memory>

#include "StandInEncoder.h"
#include "StandInSession.h"

using standin::Entry;
using standin::FindSession;

namespace {

// The implementation a session reports: "any" hardware and the automatic choices name
// the adapter the control picked; the path bits asked for stay.
mfxIMPL ReportedImplementation(mfxIMPL requested) {
    static constexpr mfxIMPL kAdapters[] = {MFX_IMPL_HARDWARE, MFX_IMPL_HARDWARE2, MFX_IMPL_HARDWARE3,
                                            MFX_IMPL_HARDWARE4};
    const mfxIMPL base = MFX_IMPL_BASETYPE(requested);
    const mfxIMPL via = requested & 0x0F00;
    switch (base) {
    case MFX_IMPL_AUTO:
    case MFX_IMPL_AUTO_ANY:
    case MFX_IMPL_HARDWARE_ANY: return kAdapters[msrt_any_adapter()] | via;
    default: return base | via;
    }
}

// On the VA-API platform: sessions through Direct3D are refused, hardware sessions run
// through VA-API.
bool OffersPath(mfxIMPL requested) {
    const mfxIMPL via = requested & 0x0F00;
    return via == 0 || via == MFX_IMPL_VIA_ANY || via == MFX_IMPL_VIA_VAAPI;
}
mfxIMPL VaapiImplementation(mfxIMPL requested) {
    const mfxIMPL reported = ReportedImplementation(requested & ~mfxIMPL{0x0F00});
    return MFX_IMPL_BASETYPE(reported) == MFX_IMPL_SOFTWARE ? reported : reported | MFX_IMPL_VIA_VAAPI;
}

mfxStatus OpenSession(Entry& entry, const mfxInitParam& par, mfxSession* handle) {
    if (handle == nullptr) return entry.Return(MFX_ERR_NULL_PTR);
    *handle = nullptr;
    const mfxStatus status = msrt_init_status(par.Implementation);
    if (status < MFX_ERR_NONE) return entry.Return(status);
    const MsrtPlatform platform = msrt_platform();
    if (platform == MSRT_PLATFORM_VAAPI && !OffersPath(par.Implementation)) return entry.Return(MFX_ERR_UNSUPPORTED);

    auto session = std::make_unique<StandInSession>();
    session->serial = msrt_next_session();
    session->requested = par.Implementation;
    session->platform = platform;
    session->implementation = platform == MSRT_PLATFORM_VAAPI ? VaapiImplementation(par.Implementation)
                                                              : ReportedImplementation(par.Implementation);
    session->version = msrt_version();
    session->runtime = msrt_runtime_of_version(session->version);
    entry.SetSession(session.get());
    *handle = standin::AddSession(std::move(session));
    return entry.Return(status);
}

}  // namespace

RUNTIME_EXPORT mfxStatus MFXInit(mfxIMPL impl, mfxVersion* ver, mfxSession* session) {
    Entry entry(MSRT_INIT, nullptr, impl);
    STANDIN_ENTER(entry);
    mfxInitParam par{};
    par.Implementation = impl;
    if (ver != nullptr) par.Version = *ver;
    return OpenSession(entry, par, session);
}

RUNTIME_EXPORT mfxStatus MFXInitEx(mfxInitParam par, mfxSession* session) {
    Entry entry(MSRT_INIT_EX, nullptr, par.Implementation);
    STANDIN_ENTER(entry);
    return OpenSession(entry, par, session);
}

RUNTIME_EXPORT mfxStatus MFXClose(mfxSession handle) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_CLOSE, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    // Closing always succeeds: the dispatcher forgets the session whatever the answer.
    standin::RemoveSession(session);
    return entry.Return(MFX_ERR_NONE);
}

RUNTIME_EXPORT mfxStatus MFXQueryIMPL(mfxSession handle, mfxIMPL* impl) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_QUERY_IMPL, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    if (impl == nullptr) return entry.Return(MFX_ERR_NULL_PTR);
    *impl = session->implementation;
    return entry.Return(MFX_ERR_NONE);
}

RUNTIME_EXPORT mfxStatus MFXQueryVersion(mfxSession handle, mfxVersion* version) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_QUERY_VERSION, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    if (version == nullptr) return entry.Return(MFX_ERR_NULL_PTR);
    *version = session->version;
    return entry.Return(MFX_ERR_NONE);
}

RUNTIME_EXPORT mfxStatus MFXJoinSession(mfxSession parentHandle, mfxSession childHandle) {
    StandInSession* parent = FindSession(parentHandle);
    StandInSession* child = FindSession(childHandle);
    Entry entry(MSRT_JOIN_SESSION, parent, child != nullptr ? child->serial : 0);
    STANDIN_ENTER(entry);
    if (parent == nullptr || child == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    // One level only: a child has no children of its own and one parent.
    if (parent == child || child->parent != nullptr || !child->children.empty() || parent->parent != nullptr)
        return entry.Return(MFX_ERR_UNDEFINED_BEHAVIOR);
    child->parent = parent;
    parent->children.insert(child);
    return entry.Return(MFX_ERR_NONE);
}

RUNTIME_EXPORT mfxStatus MFXDisjoinSession(mfxSession handle) {
    StandInSession* child = FindSession(handle);
    Entry entry(MSRT_DISJOIN_SESSION, child);
    STANDIN_ENTER(entry);
    if (child == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    if (child->parent == nullptr) return entry.Return(MFX_ERR_UNDEFINED_BEHAVIOR);
    child->parent->children.erase(child);
    child->parent = nullptr;
    return entry.Return(MFX_ERR_NONE);
}

RUNTIME_EXPORT mfxStatus MFXVideoCORE_SyncOperation(mfxSession handle, mfxSyncPoint syncp, mfxU32 wait) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_CORE_SYNC_OPERATION, session, wait);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    if (session->failure != MFX_ERR_NONE) return entry.Return(session->failure);
    const mfxStatus status = msrt_sync_operation(syncp, wait);
    // A finished frame lets its surface go, whichever session synchronised it.
    if (status == MFX_ERR_NONE)
        for (StandInSession* owner : standin::Sessions())
            if (owner->encoder && owner->encoder->SyncCompleted(syncp)) break;
    // A frame the device failed fails its session once it is synchronised, when the
    // failure waited for that.
    if (status < MFX_ERR_NONE)
        for (StandInSession* owner : standin::Sessions())
            if (owner->encoder && owner->encoder->SyncFailed(syncp)) break;
    return entry.Return(status);
}
