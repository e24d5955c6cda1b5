// The ENCODE entry points of the stand-in runtime: each one is counted, can be
// scripted, is logged and is answered by the session's encoder.
#include "StandInEncoder.h"
#include "StandInSession.h"

using standin::EncoderOf;
using standin::Entry;
using standin::FindSession;

// The entry points below share this order: look up the session, build the Entry, enter it, refuse
// a null session, then pass the encoder's answer through entry.Return. The Entry comes before the
// null check, so it is given a null session too, while EncoderOf needs a real one and is reached
// only behind the check.
RUNTIME_EXPORT mfxStatus MFXVideoENCODE_Query(mfxSession handle, mfxVideoParam* in, mfxVideoParam* out) {
    StandInSession* session = FindSession(handle);
    // `in` may be null, which asks what fields can be set, so its codec id is read behind a check
    // and 0 stands for none.
    Entry entry(MSRT_ENCODE_QUERY, session, in != nullptr ? in->mfx.CodecId : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(EncoderOf(*session).Query(in, out));
}

RUNTIME_EXPORT mfxStatus MFXVideoENCODE_QueryIOSurf(mfxSession handle, mfxVideoParam* par,
                                                    mfxFrameAllocRequest* request) {
    StandInSession* session = FindSession(handle);
    // The pattern is taken as given, before the encoder has checked it; a null `par` gives 0 here
    // and MFX_ERR_NULL_PTR from the encoder.
    Entry entry(MSRT_ENCODE_QUERY_IOSURF, session, par != nullptr ? par->IOPattern : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(EncoderOf(*session).QueryIOSurf(par, request));
}

RUNTIME_EXPORT mfxStatus MFXVideoENCODE_Init(mfxSession handle, mfxVideoParam* par) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_ENCODE_INIT, session, par != nullptr ? par->mfx.CodecId : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(EncoderOf(*session).Init(par));
}

RUNTIME_EXPORT mfxStatus MFXVideoENCODE_Reset(mfxSession handle, mfxVideoParam* par) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_ENCODE_RESET, session, par != nullptr ? par->mfx.CodecId : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(EncoderOf(*session).Reset(par));
}

// Without an Init before it, or when called a second time, the encoder answers
// MFX_ERR_NOT_INITIALIZED. After a Close the encoder can be initialised again.
RUNTIME_EXPORT mfxStatus MFXVideoENCODE_Close(mfxSession handle) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_ENCODE_CLOSE, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(EncoderOf(*session).Close());
}

RUNTIME_EXPORT mfxStatus MFXVideoENCODE_GetVideoParam(mfxSession handle, mfxVideoParam* par) {
    StandInSession* session = FindSession(handle);
    Entry entry(MSRT_ENCODE_GET_VIDEO_PARAM, session);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(EncoderOf(*session).GetVideoParam(par));
}

RUNTIME_EXPORT mfxStatus MFXVideoENCODE_EncodeFrameAsync(mfxSession handle, mfxEncodeCtrl* ctrl,
                                                         mfxFrameSurface1* surface, mfxBitstream* bs,
                                                         mfxSyncPoint* syncp) {
    StandInSession* session = FindSession(handle);
    // The value is 1 for a picture and 0 for a null surface, the end of the stream, at which the
    // encoder gives out what it still holds, one frame per call.
    Entry entry(MSRT_ENCODE_FRAME_ASYNC, session, surface != nullptr ? 1 : 0);
    STANDIN_ENTER(entry);
    if (session == nullptr) return entry.Return(MFX_ERR_INVALID_HANDLE);
    return entry.Return(EncoderOf(*session).EncodeFrameAsync(ctrl, surface, bs, syncp));
}
