// The video pre-processor of a stand-in runtime session (see MsdkRuntimeControl.h):
// parameter checks, surface requests, and frames resized and converted for real with
// libswscale from the input surface's crop into the output surface's crop, video
// memory reached through the session's frame allocator.
#pragma once

#include <cstdint>
#include <vector>

#include <mfx/mfxvideo.h>

extern "C" {
struct AVFrame;
struct SwsContext;
}

struct StandInSession;

class StandInVpp {
public:
    explicit StandInVpp(StandInSession& session);
    // Closes the VPP when it is open.
    ~StandInVpp();
    StandInVpp(const StandInVpp&) = delete;
    StandInVpp& operator=(const StandInVpp&) = delete;

    bool Initialised() const { return initialised_; }

    mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out);
    mfxStatus QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* request);
    mfxStatus Init(mfxVideoParam* par);
    mfxStatus Reset(mfxVideoParam* par);
    mfxStatus Close();
    mfxStatus GetVideoParam(mfxVideoParam* par);
    // `call` is the number of this call among the RunFrameVPPAsync calls, which decides
    // whether it answers MFX_ERR_MORE_SURFACE.
    mfxStatus RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* syncp, int call);

    // The parameters are checked as Init checks them.
    static mfxStatus CheckParams(const mfxVideoParam* par);

private:
    // The stored parameters, with owned copies of the extension buffers.
    struct Params {
        mfxVideoParam par{};
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<mfxU32> doNotUse;  // the algorithms switched off
    };

    mfxStatus Store(const mfxVideoParam& par);
    // The crop rectangle of `in` into `source_`.
    mfxStatus ReadInput(mfxFrameSurface1* in);
    // `source_`, resized and converted, into the crop rectangle of `out`.
    mfxStatus WriteOutput(mfxFrameSurface1* out);
    void FreeFrames();

    StandInSession& session_;
    bool initialised_ = false;
    Params params_;
    mfxFrameAllocator* allocator_ = nullptr;  // the session's when Init ran

    AVFrame* source_ = nullptr;  // the last input picture, its crop only
    AVFrame* scaled_ = nullptr;  // the output picture before it goes into the surface
    SwsContext* scaler_ = nullptr;
    bool haveSource_ = false;
    mfxU64 sourceTimeStamp_ = 0;
    mfxU32 sourceFrameOrder_ = 0;
    bool owed_ = false;  // one more output of `source_` is owed (MFX_ERR_MORE_SURFACE was answered)
};
