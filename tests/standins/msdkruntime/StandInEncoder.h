// The encoder of a stand-in runtime session, in pattern or real mode (see
// MsdkRuntimeControl.h): parameter checks, surface requests, the frame types and
// reordering of a hardware encoder, the pictures read at submission and the surface
// locks held until a frame's sync point has been synchronised.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <mfx/mfxvideo.h>
#include <va/va.h>

#include "StandInCodec.h"

struct StandInSession;
class VaEncodeContext;

class StandInEncoder {
public:
    explicit StandInEncoder(StandInSession& session);
    // Closes the encoder when it is open.
    ~StandInEncoder();
    StandInEncoder(const StandInEncoder&) = delete;
    StandInEncoder& operator=(const StandInEncoder&) = delete;

    bool Initialised() const { return initialised_; }

    mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out);
    mfxStatus QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* request);
    mfxStatus Init(mfxVideoParam* par);
    mfxStatus Reset(mfxVideoParam* par);
    mfxStatus Close();
    mfxStatus GetVideoParam(mfxVideoParam* par);
    mfxStatus EncodeFrameAsync(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs,
                               mfxSyncPoint* syncp);

    // A sync point was synchronised with success: the surface of its frame is let go.
    // False when the sync point is not one of this encoder's.
    bool SyncCompleted(mfxSyncPoint syncPoint);

    // A sync point failed: when it is the frame the device failed (and the session's
    // failure waits for its synchronisation), the session fails from now on. False when
    // the sync point is not such a frame of this encoder's.
    bool SyncFailed(mfxSyncPoint syncPoint);

    // The parameters are checked as Init checks them.
    static mfxStatus CheckParams(const mfxVideoParam* par);
    // The crop the encoder codes for `info` of codec `codecId`: H.264 an odd CropW or
    // CropH a pixel smaller. True when it changed.
    static bool CorrectCrop(mfxU32 codecId, mfxFrameInfo* info);

private:
    // One submitted frame on its way through the encoder.
    struct Frame {
        mfxFrameSurface1* surface;  // locked until the frame's sync point is synchronised
        uint32_t index;             // display order since Init or Reset
        mfxU16 type;
        mfxU16 picStruct;
        mfxU64 pts;
        uint32_t checksum;
        mfxU16 width;
        mfxU16 height;
        bool failed;                // the device gave no coded data for it
        bool closesGop;             // real mode: a P frame in place of a B frame, the last of a
                                    // closed GOP
    };

    // The stored parameters, with owned copies of the extension buffers.
    struct Params {
        mfxVideoParam par{};
        std::vector<std::vector<uint8_t>> buffers;
        const mfxExtBuffer* Find(mfxU32 id) const;
    };

    void Store(const mfxVideoParam& par);
    // Starts a new sequence: what is held is let go, the next frame is an IDR frame.
    void StartSequence();
    void LetGo(mfxFrameSurface1* surface);
    mfxU16 DisplayRefDist() const;
    // Where the next frame stands in its GOP.
    struct GopState {
        uint32_t nextIndex = 0;  // display index since Init or Reset
        uint32_t position = 0;   // position in the GOP
        uint32_t iFrames = 0;    // I frames since the last IDR frame, that one included
        bool idrNext = true;
    };
    // The type of the next frame, advancing `gop` past it.
    mfxU16 NextFrameType(GopState& gop, bool idrRequested) const;
    // The held B frames join the frames ready in decode order; the last one becomes a P
    // frame when no anchor follows it (end of stream, or a closed GOP starting).
    void FlushHeld(bool lastBecomesP);
    bool WouldEmit(mfxU16 newType) const;
    // What the real mode's codec codes `frame` as: IDR frames as IDR pictures, other I
    // frames as intra pictures, the P frame that closes a GOP as a P picture.
    static StandInCodec::Kind CodecKind(const Frame& frame);
    // Reads the picture of `surface` (its checksum, and in real mode into the codec).
    mfxStatus ReadPicture(mfxFrameSurface1* surface, Frame* frame);
    mfxStatus Emit(mfxBitstream* bs, mfxSyncPoint* syncp);
    // The real mode's submission and output.
    mfxStatus EncodeReal(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs, mfxSyncPoint* syncp,
                         mfxU32 room);
    mfxStatus EmitReal(mfxBitstream* bs, mfxSyncPoint* syncp);
    // A new frame on its way: its stamp joins those the decode stamps are taken from.
    void NoteSubmitted(const Frame& frame);
    // The decode stamp of the next frame given out.
    mfxI64 NextDecodeTimeStamp(mfxU64 pts);
    // Hands out a sync point for a coded frame; a frame the device failed fails its
    // sync point and the session.
    void HandOut(const Frame& frame, mfxSyncPoint* syncp);
    // Whether the encoder works on the session's VA display: a hardware session on the
    // VA-API platform.
    bool OnDevice() const;
    // The calls that look for the device before anything else.
    enum class Step { kQuery, kQueryIOSurf, kInit };
    // On the VA-API platform: whether the session has its display (a libmfx-gen session
    // opens its own) and the display's driver can encode `par`; when not, what the
    // session's runtime answers `step` with.
    mfxStatus DeviceReady(const mfxVideoParam& par, Step step);
    // On the VA-API platform: the picture taken goes through the device.
    mfxStatus ThroughDevice(const mfxFrameData& data, const mfxFrameInfo& info, VASurfaceID videoSurface,
                            Frame* frame);
    // A codec for `par` in real mode (null in pattern mode), or the status of its refusal.
    mfxStatus MakeCodec(const mfxVideoParam& par, std::unique_ptr<StandInCodec>* codec) const;
    mfxU32 BufferSizeInKB() const;
    // Bytes of each pattern-mode payload: room for the region mark of a region encoder.
    mfxU32 PayloadSize() const;
    mfxStatus FillParameterSets(mfxExtBuffer* buffer) const;
    mfxStatus FillVps(mfxExtBuffer* buffer) const;

    StandInSession& session_;
    bool initialised_ = false;
    Params params_;
    mfxFrameAllocator* allocator_ = nullptr;  // the session's when Init ran

    GopState gop_;

    std::unique_ptr<StandInCodec> codec_;  // real mode only
    std::unique_ptr<VaEncodeContext> device_;  // VA-API platform only
    std::map<int64_t, Frame> inCodec_;     // real mode: frames the codec has not given out, by index

    std::deque<Frame> held_;   // B frames waiting for their anchor, in display order
    std::deque<Frame> ready_;  // frames to give out, in decode order
    std::map<mfxSyncPoint, mfxFrameSurface1*> pending_;  // given out, not yet synchronised
    std::set<mfxSyncPoint> deviceFailures_;  // frames the device failed whose synchronisation fails the session

    // Decode time stamps: the display-order time stamps not yet used.
    std::deque<mfxU64> displayPts_;
    uint64_t displayPtsBase_ = 0;  // display index of displayPts_.front()
    uint64_t emitted_ = 0;
    mfxU64 firstPts_ = 0;
};
