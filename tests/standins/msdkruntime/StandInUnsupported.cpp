// The entry points of the stand-in runtime that it does not implement (yet): each is
// counted, can be scripted like any other, is logged and answers MFX_ERR_UNSUPPORTED.
// The dispatcher binds every one of them, so none may be missing.
#include "StandInSession.h"

using standin::Entry;
using standin::FindSession;

// An unknown or null handle gets no answer of its own: FindSession gives null, Entry then logs
// session number 0, and the result is still MFX_ERR_UNSUPPORTED, not MFX_ERR_INVALID_HANDLE.
RUNTIME_EXPORT mfxStatus MFXDoWork(mfxSession session) {
    Entry entry(MSRT_DO_WORK, FindSession(session));
    STANDIN_ENTER(entry);
    // Return puts a scripted warning only in the place of MFX_ERR_NONE, so a warning scripted for
    // this call leaves both answer and log at MFX_ERR_UNSUPPORTED. A scripted failure has already
    // returned above.
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The priority is not written, so the caller's variable keeps the value it had before the call.
RUNTIME_EXPORT mfxStatus MFXGetPriority(mfxSession session, mfxPriority * /*priority*/) {
    Entry entry(MSRT_GET_PRIORITY, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// Entry gets no argument here, so the log shows 0 whatever priority was asked for, and the session
// keeps nothing of it.
RUNTIME_EXPORT mfxStatus MFXSetPriority(mfxSession session, mfxPriority /*priority*/) {
    Entry entry(MSRT_SET_PRIORITY, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The platform record stays untouched; a caller has to go by the status before reading it.
RUNTIME_EXPORT mfxStatus MFXVideoCORE_QueryPlatform(mfxSession session, mfxPlatform* /*platform*/) {
    Entry entry(MSRT_CORE_QUERY_PLATFORM, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The table is neither kept nor called. The frame allocator is a separate matter: the session
// holds that one in its allocator field.
RUNTIME_EXPORT mfxStatus MFXVideoCORE_SetBufferAllocator(mfxSession session, mfxBufferAllocator * /*allocator*/) {
    Entry entry(MSRT_CORE_SET_BUFFER_ALLOCATOR, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// Even closing answers with an error: StandInSession has no decoder member, so there is nothing to
// release.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_Close(mfxSession session) {
    Entry entry(MSRT_DECODE_CLOSE, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// No output surface or sync point is written and the bitstream is not consumed, so a caller that
// repeats the call until a frame comes has to stop at the error.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_DecodeFrameAsync(mfxSession session, mfxBitstream * /*bs*/, mfxFrameSurface1 * /*surface_work*/, mfxFrameSurface1 ** /*surface_out*/, mfxSyncPoint * /*syncp*/) {
    Entry entry(MSRT_DECODE_FRAME_ASYNC, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The bitstream is not parsed and the parameters are not filled in, so they cannot serve as input
// for an Init.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_DecodeHeader(mfxSession session, mfxBitstream * /*bs*/, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_DECODE_DECODE_HEADER, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoDECODE_GetDecodeStat(mfxSession session, mfxDecodeStat * /*stat*/) {
    Entry entry(MSRT_DECODE_GET_DECODE_STAT, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// Neither the time stamp nor the payload is written.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_GetPayload(mfxSession session, mfxU64 * /*ts*/, mfxPayload * /*payload*/) {
    Entry entry(MSRT_DECODE_GET_PAYLOAD, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoDECODE_GetVideoParam(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_DECODE_GET_VIDEO_PARAM, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// Nothing is stored, so the other DECODE calls answer the same before and after this one.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_Init(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_DECODE_INIT, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The out structure is left as it was; it does not hold corrected parameters after this call.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_Query(mfxSession session, mfxVideoParam * /*in*/, mfxVideoParam * /*out*/) {
    Entry entry(MSRT_DECODE_QUERY, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The request is not filled in, so its frame counts are the caller's own values and no basis for
// allocating surfaces.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_QueryIOSurf(mfxSession session, mfxVideoParam * /*par*/, mfxFrameAllocRequest * /*request*/) {
    Entry entry(MSRT_DECODE_QUERY_IOSURF, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoDECODE_Reset(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_DECODE_RESET, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The mode is dropped without reaching the log, where the argument reads 0.
RUNTIME_EXPORT mfxStatus MFXVideoDECODE_SetSkipMode(mfxSession session, mfxSkipMode /*mode*/) {
    Entry entry(MSRT_DECODE_SET_SKIP_MODE, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// This does not go through EncoderOf, so it neither makes an encoder nor looks at one that is
// open.
RUNTIME_EXPORT mfxStatus MFXVideoENCODE_GetEncodeStat(mfxSession session, mfxEncodeStat * /*stat*/) {
    Entry entry(MSRT_ENCODE_GET_ENCODE_STAT, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The ENC entry points pass identifiers of their own, apart from the MSRT_ENCODE ones, so this
// call is scripted and logged separately from its ENCODE namesake.
RUNTIME_EXPORT mfxStatus MFXVideoENC_Close(mfxSession session) {
    Entry entry(MSRT_ENC_CLOSE, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoENC_GetVideoParam(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_ENC_GET_VIDEO_PARAM, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoENC_Init(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_ENC_INIT, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// No surface is locked and no sync point is made, so nothing has to be synchronised after this
// call.
RUNTIME_EXPORT mfxStatus MFXVideoENC_ProcessFrameAsync(mfxSession session, mfxENCInput * /*in*/, mfxENCOutput * /*out*/, mfxSyncPoint * /*syncp*/) {
    Entry entry(MSRT_ENC_PROCESS_FRAME_ASYNC, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoENC_Query(mfxSession session, mfxVideoParam * /*in*/, mfxVideoParam * /*out*/) {
    Entry entry(MSRT_ENC_QUERY, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoENC_QueryIOSurf(mfxSession session, mfxVideoParam * /*par*/, mfxFrameAllocRequest * /*request*/) {
    Entry entry(MSRT_ENC_QUERY_IOSURF, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoENC_Reset(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_ENC_RESET, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoPAK_Close(mfxSession session) {
    Entry entry(MSRT_PAK_CLOSE, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoPAK_GetVideoParam(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_PAK_GET_VIDEO_PARAM, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoPAK_Init(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_PAK_INIT, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// As with ENC, the sync point stays unwritten; a caller must not pass it on to
// MFXVideoCORE_SyncOperation.
RUNTIME_EXPORT mfxStatus MFXVideoPAK_ProcessFrameAsync(mfxSession session, mfxPAKInput * /*in*/, mfxPAKOutput * /*out*/, mfxSyncPoint * /*syncp*/) {
    Entry entry(MSRT_PAK_PROCESS_FRAME_ASYNC, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoPAK_Query(mfxSession session, mfxVideoParam * /*in*/, mfxVideoParam * /*out*/) {
    Entry entry(MSRT_PAK_QUERY, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The request is declared as an array of two but arrives as a plain pointer; neither element is
// written.
RUNTIME_EXPORT mfxStatus MFXVideoPAK_QueryIOSurf(mfxSession session, mfxVideoParam * /*par*/, mfxFrameAllocRequest /*request*/[2]) {
    Entry entry(MSRT_PAK_QUERY_IOSURF, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

RUNTIME_EXPORT mfxStatus MFXVideoPAK_Reset(mfxSession session, mfxVideoParam * /*par*/) {
    Entry entry(MSRT_PAK_RESET, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The plug-in type goes to the log as the call's argument. The session's plugins map is not
// searched, so a registered type gets the same answer as an unregistered one.
RUNTIME_EXPORT mfxStatus MFXVideoUSER_GetPlugin(mfxSession session, mfxU32 type, mfxPlugin * /*par*/) {
    Entry entry(MSRT_USER_GET_PLUGIN, FindSession(session), type);
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The session's vpp member is not consulted, so the answer does not depend on whether VPP is in
// use.
RUNTIME_EXPORT mfxStatus MFXVideoVPP_GetVPPStat(mfxSession session, mfxVPPStat * /*stat*/) {
    Entry entry(MSRT_VPP_GET_VPP_STAT, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}

// The work surface is not locked, and surface_out and syncp keep the caller's values.
RUNTIME_EXPORT mfxStatus MFXVideoVPP_RunFrameVPPAsyncEx(mfxSession session, mfxFrameSurface1 * /*in*/, mfxFrameSurface1 * /*surface_work*/, mfxFrameSurface1 ** /*surface_out*/, mfxSyncPoint * /*syncp*/) {
    Entry entry(MSRT_VPP_RUN_FRAME_ASYNC_EX, FindSession(session));
    STANDIN_ENTER(entry);
    return entry.Return(MFX_ERR_UNSUPPORTED);
}
