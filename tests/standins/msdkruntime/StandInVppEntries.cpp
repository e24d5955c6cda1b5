// The VPP entry points of the stand-in runtime: each one is counted, can be scripted,
// is logged and is answered by the session's VPP.
#include "StandInSession.h"
#include "StandInVpp.h"

using standin::Entry;
using standin::FindSession;

namespace {

// The VPP is made on first use and then kept by the session, so Init, Close and a later Init work
// on the same object. A call that comes before Init therefore reaches a real object, which decides
// the answer itself.
StandInVpp& VppOf(StandInSession& session) {
    if (!session.vpp) session.vpp = std::make_unique<StandInVpp>(session);
    return *session.vpp;
}

}  // namespace

RUNTIME_EXPORT mfxStatus MFXVideoVPP_Query(mfxSession handle, mfxVideoParam* in, mfxVideoParam* out) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_VPP_QUERY, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(VppOf(*session).Query(in, out));
}

RUNTIME_EXPORT mfxStatus MFXVideoVPP_QueryIOSurf(mfxSession handle, mfxVideoParam* par,
                                                 mfxFrameAllocRequest request[2]) {
    StandInSession* session = FindSession(handle);
    // Null par is allowed for here because the entry is built before any check; QueryIOSurf then
    // answers MFX_ERR_NULL_PTR.
    Entry entry(MSRT_VPP_QUERY_IOSURF, session, par != nullptr ? par->IOPattern : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(VppOf(*session).QueryIOSurf(par, request));
}

RUNTIME_EXPORT mfxStatus MFXVideoVPP_Init(mfxSession handle, mfxVideoParam* par) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_VPP_INIT, session, par != nullptr ? par->IOPattern : 0);
    STANDIN_ENTER(entry);
    // The session is tested before par is examined, so an unknown handle is reported even when the
    // parameters are wrong as well.
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(VppOf(*session).Init(par));
}

RUNTIME_EXPORT mfxStatus MFXVideoVPP_Reset(mfxSession handle, mfxVideoParam* par) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_VPP_RESET, session, par != nullptr ? par->IOPattern : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(VppOf(*session).Reset(par));
}

RUNTIME_EXPORT mfxStatus MFXVideoVPP_Close(mfxSession handle) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_VPP_CLOSE, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    // Closes the VPP but leaves the object in the session. Without an earlier Init this returns
    // MFX_ERR_NOT_INITIALIZED.
    return entry.Return(VppOf(*session).Close());
}

RUNTIME_EXPORT mfxStatus MFXVideoVPP_GetVideoParam(mfxSession handle, mfxVideoParam* par) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_VPP_GET_VIDEO_PARAM, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(VppOf(*session).GetVideoParam(par));
}

RUNTIME_EXPORT mfxStatus MFXVideoVPP_RunFrameVPPAsync(mfxSession handle, mfxFrameSurface1* in, mfxFrameSurface1* out,
                                                      mfxExtVppAuxData* /*aux*/, mfxSyncPoint* syncp) {
    StandInSession* session = FindSession(handle);
    // The logged value tells calls with an input surface (1) from those without one (0), such as
    // the draining calls at the end of a stream.
    Entry entry(MSRT_VPP_RUN_FRAME_ASYNC, session, in != nullptr ? 1 : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    // The number is asked for by entry point alone, with no session given. It has to be read after
    // the entry is built, so that this call's own place is used to decide on MFX_ERR_MORE_SURFACE.
    const int call = msrt_call_count(MSRT_VPP_RUN_FRAME_ASYNC);
    return entry.Return(VppOf(*session).RunFrameVPPAsync(in, out, syncp, call));
}
