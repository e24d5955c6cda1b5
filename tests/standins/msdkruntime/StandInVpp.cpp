/*
 * Resizes and converts video frames in memory for the VPP calls, after checking parameters against
 * the formats, sizes and extension buffers it accepts. Init or Reset stores a checked copy of the
 * parameters, and RunFrameVPPAsync then copies the input crop into source_ through ReadInput and
 * writes it out through WriteOutput, scaling through scaled_ only when size or format differ.
 * LocatePlanes gives both directions the same view of a surface, so the copy loops need no
 * knowledge of pixel formats. The flag owed_ carries state between calls: while it is set, the
 * next call writes the kept picture again instead of reading input. Init has to succeed before
 * frames can run, and Close drops the kept picture and the scaler.
 */
#include "StandInVpp.h"

#include "SurfaceAccess.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <mfx/mfxmvc.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "MsdkRuntimeControl.h"
#include "StandInSession.h"

namespace {

// The opaque bits belong to the masks so that CheckParams still sees an opaque request and refuses
// it. Without them the bits would be masked away, and opaque combined with system memory would
// pass as plain system memory.
constexpr mfxU16 kIOPatternIn = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_IN_SYSTEM_MEMORY |
                                MFX_IOPATTERN_IN_OPAQUE_MEMORY;
constexpr mfxU16 kIOPatternOut = MFX_IOPATTERN_OUT_VIDEO_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY |
                                 MFX_IOPATTERN_OUT_OPAQUE_MEMORY;

bool IsInputFourCC(mfxU32 fourCC) {
    return fourCC == MFX_FOURCC_NV12 || fourCC == MFX_FOURCC_YV12 || fourCC == MFX_FOURCC_YUY2 ||
           fourCC == MFX_FOURCC_RGB4 || fourCC == MFX_FOURCC_P010;
}

// Narrower than the input list: YV12 and YUY2 can be read but not produced.
bool IsOutputFourCC(mfxU32 fourCC) {
    return fourCC == MFX_FOURCC_NV12 || fourCC == MFX_FOURCC_P010 || fourCC == MFX_FOURCC_RGB4;
}

// Chroma at half width (4:2:0 and 4:2:2) and at half height (4:2:0).
bool HalfWidthChroma(mfxU32 fourCC) { return fourCC != MFX_FOURCC_RGB4; }
bool HalfHeightChroma(mfxU32 fourCC) { return fourCC != MFX_FOURCC_RGB4 && fourCC != MFX_FOURCC_YUY2; }

AVPixelFormat PixelFormatOf(mfxU32 fourCC) {
    switch (fourCC) {
    case MFX_FOURCC_NV12: return AV_PIX_FMT_NV12;
    // YUV420P orders its planes Y, U, V, so LocatePlanes adds the U pointer before V, whichever of
    // the two lies first in memory.
    case MFX_FOURCC_YV12: return AV_PIX_FMT_YUV420P;
    case MFX_FOURCC_YUY2: return AV_PIX_FMT_YUYV422;
    case MFX_FOURCC_RGB4: return AV_PIX_FMT_BGRA;  // B, G, R, A in memory
    case MFX_FOURCC_P010: return AV_PIX_FMT_P010LE;
    default: return AV_PIX_FMT_NONE;
    }
}

// An unknown picture structure counts as progressive, which gives it the looser height alignment
// in CheckFrameInfo.
bool IsProgressive(mfxU16 picStruct) {
    return picStruct == MFX_PICSTRUCT_PROGRESSIVE || picStruct == MFX_PICSTRUCT_UNKNOWN;
}

// The pitch in bytes is split over two 16-bit halves: PitchHigh 1 with PitchLow 0 means 65536.
mfxU32 PitchOf(const mfxFrameData& data) {
    return static_cast<mfxU32>(data.PitchLow) | (static_cast<mfxU32>(data.PitchHigh) << 16);
}

// The crop rectangle of a surface, or its full size when a crop size is 0.
struct Rect {
    // Wider than the 16-bit fields they come from, so that x + w and y + h cannot wrap in
    // FitsFrame.
    mfxU32 x, y, w, h;
};
Rect CropOf(const mfxFrameInfo& info) {
    // One zero crop dimension is enough to discard the whole crop, its offsets included. Surfaces
    // may rely on this fallback, while CheckFrameInfo refuses a zero crop before it gets here.
    if (info.CropW != 0 && info.CropH != 0) return {info.CropX, info.CropY, info.CropW, info.CropH};
    return {0, 0, info.Width, info.Height};
}

// A crop rectangle that lies within the frame, at even positions and sizes where the
// chroma is subsampled.
bool FitsFrame(const Rect& crop, const mfxFrameInfo& info) {
    if (crop.w == 0 || crop.h == 0 || crop.x + crop.w > info.Width || crop.y + crop.h > info.Height) return false;
    // OR-ing offset and size tests both for oddness at once: x = 3 with w = 4 gives 7, whose low
    // bit is set, so the crop is refused. Even values keep the halvings in LocatePlanes exact.
    if (HalfWidthChroma(info.FourCC) && ((crop.x | crop.w) & 1) != 0) return false;
    if (HalfHeightChroma(info.FourCC) && ((crop.y | crop.h) & 1) != 0) return false;
    return true;
}

mfxStatus CheckFrameInfo(const mfxFrameInfo& info, bool input) {
    if (input ? !IsInputFourCC(info.FourCC) : !IsOutputFourCC(info.FourCC)) return MFX_ERR_INVALID_VIDEO_PARAM;
    if (!IsProgressive(info.PicStruct) && info.PicStruct != MFX_PICSTRUCT_FIELD_TFF &&
        info.PicStruct != MFX_PICSTRUCT_FIELD_BFF)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Interlaced frames need a height in multiples of 32, progressive ones of 16. So 1080 is
    // refused in both cases and has to be given as Height 1088 with CropH 1080, while 720 passes
    // only as progressive.
    const mfxU16 rowAlignment = IsProgressive(info.PicStruct) ? 16 : 32;
    if (info.Width == 0 || info.Height == 0 || info.Width % 16 != 0 || info.Height % rowAlignment != 0)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // The zero test has to come first, because CropOf would replace an empty crop by the full
    // frame and hide it.
    if (info.CropW == 0 || info.CropH == 0 || !FitsFrame(CropOf(info), info)) return MFX_ERR_INVALID_VIDEO_PARAM;
    if (info.FrameRateExtN == 0 || info.FrameRateExtD == 0) return MFX_ERR_INVALID_VIDEO_PARAM;
    return MFX_ERR_NONE;
}

// The size of an extension buffer the VPP takes, 0 for one it does not know.
mfxU32 ExtBufferSize(mfxU32 id) {
    // CheckParams and GetVideoParam compare this with BufferSz for equality, so a buffer that
    // passes can be cast to its full type and copied by its stated size.
    switch (id) {
    case MFX_EXTBUFF_VPP_DONOTUSE: return sizeof(mfxExtVPPDoNotUse);
    case MFX_EXTBUFF_MVC_SEQ_DESC: return sizeof(mfxExtMVCSeqDesc);
    default: return 0;
    }
}

// Where the planes of a surface's crop rectangle lie, in libswscale's order.
struct CropPlanes {
    // Entries below count are filled, and their index matches the plane index in an AVFrame, which
    // lets the copy loops pair the two directly.
    int count = 0;
    mfxU8* data[3] = {};
    size_t pitch[3] = {};
    size_t rowBytes[3] = {};
    mfxU32 rows[3] = {};
};

// The planes of the crop rectangle, each row within its plane's pitch; false when the
// surface's pointers or pitch cannot hold them.
bool LocatePlanes(const mfxFrameInfo& info, const mfxFrameData& data, const Rect& crop, CropPlanes* planes) {
    const size_t pitch = PitchOf(data);
    // Appends one plane, with offsets and widths in bytes and rows counted in that plane's own
    // lines. It refuses a null base or a row that would run past the pitch. A refusal may leave
    // earlier planes in the list, so the result is of use only when LocatePlanes returns true.
    auto add = [&](mfxU8* base, size_t planePitch, size_t offsetX, size_t rowBytes, mfxU32 firstRow, mfxU32 rows) {
        if (base == nullptr || offsetX + rowBytes > planePitch) return false;
        const int i = planes->count++;
        planes->data[i] = base + firstRow * planePitch + offsetX;
        planes->pitch[i] = planePitch;
        planes->rowBytes[i] = rowBytes;
        planes->rows[i] = rows;
        return true;
    };
    switch (info.FourCC) {
    case MFX_FOURCC_NV12:
        // The UV plane interleaves two half-width samples, so its rows are as many bytes wide as
        // luma and only the row numbers are halved.
        return add(data.Y, pitch, crop.x, crop.w, crop.y, crop.h) &&
               add(data.UV, pitch, crop.x, crop.w, crop.y / 2, crop.h / 2);
    case MFX_FOURCC_P010:
        // Each sample takes two bytes. A crop at x = 16 with w = 1920 starts 32 bytes in and spans
        // 3840, so the pitch must be at least 3872.
        return add(data.Y, pitch, 2 * size_t{crop.x}, 2 * size_t{crop.w}, crop.y, crop.h) &&
               add(data.UV, pitch, 2 * size_t{crop.x}, 2 * size_t{crop.w}, crop.y / 2, crop.h / 2);
    case MFX_FOURCC_YV12:
        // Both chroma planes use half the luma pitch. With pitch 2048 and a 640x480 crop at (16,
        // 8), luma starts at byte 8 * 2048 + 16 = 16400, and each chroma plane at 4 * 1024 + 8 =
        // 4104, with 240 rows of 320 bytes.
        return add(data.Y, pitch, crop.x, crop.w, crop.y, crop.h) &&
               add(data.U, pitch / 2, crop.x / 2, crop.w / 2, crop.y / 2, crop.h / 2) &&
               add(data.V, pitch / 2, crop.x / 2, crop.w / 2, crop.y / 2, crop.h / 2);
    case MFX_FOURCC_YUY2: return add(data.Y, pitch, 2 * size_t{crop.x}, 2 * size_t{crop.w}, crop.y, crop.h);
    case MFX_FOURCC_RGB4: {
        // B comes first in memory.
        mfxU8* lowest = nullptr;
        // The channel pointers address single bytes within the first pixel, so the lowest of them
        // is where the pixel starts. If all are null, lowest stays null and add refuses it.
        for (mfxU8* p : {data.R, data.G, data.B})
            if (p != nullptr && (lowest == nullptr || p < lowest)) lowest = p;
        return add(lowest, pitch, 4 * size_t{crop.x}, 4 * size_t{crop.w}, crop.y, crop.h);
    }
    default: return false;
    }
}

// A frame of `format` and size, allocated afresh unless `frame` already is one.
bool Prepare(AVFrame*& frame, AVPixelFormat format, int width, int height) {
    // Reuse keeps a steady stream of equal frames from allocating each time; the old pixels stay
    // and are overwritten by the caller.
    if (frame != nullptr && frame->format == format && frame->width == width && frame->height == height) return true;
    av_frame_free(&frame);
    frame = av_frame_alloc();
    if (frame == nullptr) return false;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // The buffer's line size may be padded beyond the row width, so copies to and from the frame
    // must go by linesize. On failure the frame is freed and left null, and the next call starts
    // afresh.
    if (av_frame_get_buffer(frame, 32) < 0) {
        av_frame_free(&frame);
        return false;
    }
    return true;
}

}  // namespace

StandInVpp::StandInVpp(StandInSession& session) : session_(session) {}

StandInVpp::~StandInVpp() {
    // Close also takes this VPP off the runtime's count, so an open one must go through it.
    // Calling FreeFrames once more is harmless, since the pointers are null by then.
    if (initialised_) Close();
    FreeFrames();
}

void StandInVpp::FreeFrames() {
    av_frame_free(&source_);
    av_frame_free(&scaled_);
    // Unlike av_frame_free, this takes the pointer by value, so scaler_ must be cleared by hand or
    // the next sws_getCachedContext call would be given a freed context.
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    haveSource_ = false;
    owed_ = false;
}

mfxStatus StandInVpp::CheckParams(const mfxVideoParam* par) {
    if (par == nullptr) return MFX_ERR_NULL_PTR;
    const mfxU16 in = par->IOPattern & kIOPatternIn;
    const mfxU16 out = par->IOPattern & kIOPatternOut;
    // Comparing for equality demands exactly one memory type: no bits, video and system together,
    // or opaque are all refused.
    if (in != MFX_IOPATTERN_IN_VIDEO_MEMORY && in != MFX_IOPATTERN_IN_SYSTEM_MEMORY) return MFX_ERR_INVALID_VIDEO_PARAM;
    if (out != MFX_IOPATTERN_OUT_VIDEO_MEMORY && out != MFX_IOPATTERN_OUT_SYSTEM_MEMORY)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    mfxStatus status = CheckFrameInfo(par->vpp.In, true);
    if (status < MFX_ERR_NONE) return status;
    status = CheckFrameInfo(par->vpp.Out, false);
    if (status < MFX_ERR_NONE) return status;

    if (par->NumExtParam != 0 && par->ExtParam == nullptr) return MFX_ERR_NULL_PTR;
    for (mfxU16 i = 0; i < par->NumExtParam; ++i) {
        const mfxExtBuffer* buffer = par->ExtParam[i];
        if (buffer == nullptr) return MFX_ERR_NULL_PTR;
        const mfxU32 size = ExtBufferSize(buffer->BufferId);
        if (size == 0 || buffer->BufferSz != size) return MFX_ERR_INVALID_VIDEO_PARAM;
        // A second buffer with the same id is refused. The earlier entries have already passed the
        // null check in this loop, so they can be read here.
        for (mfxU16 j = 0; j < i; ++j)
            if (par->ExtParam[j]->BufferId == buffer->BufferId) return MFX_ERR_INVALID_VIDEO_PARAM;
        if (buffer->BufferId == MFX_EXTBUFF_VPP_DONOTUSE) {
            const auto* doNotUse = reinterpret_cast<const mfxExtVPPDoNotUse*>(buffer);
            if (doNotUse->NumAlg != 0 && doNotUse->AlgList == nullptr) return MFX_ERR_NULL_PTR;
        }
    }
    return MFX_ERR_NONE;
}

mfxStatus StandInVpp::Query(mfxVideoParam* in, mfxVideoParam* out) {
    if (out == nullptr) return MFX_ERR_NULL_PTR;
    if (in == nullptr) {
        // Which fields the VPP can be configured by.
        std::memset(&out->vpp, 0, sizeof(out->vpp));
        for (mfxFrameInfo* info : {&out->vpp.In, &out->vpp.Out}) {
            info->FourCC = info->ChromaFormat = info->PicStruct = 1;
            info->Width = info->Height = info->CropX = info->CropY = info->CropW = info->CropH = 1;
            info->FrameRateExtN = info->FrameRateExtD = 1;
        }
        out->IOPattern = 1;
        out->AsyncDepth = 1;
        return MFX_ERR_NONE;
    }
    // The verdict is kept while the fields are copied regardless, so the caller gets its values
    // back even when they are refused. The check comes before the copying, which also lets in and
    // out be the same structure. Invalid parameters are reported as unsupported here, unlike in
    // Init.
    const mfxStatus status = CheckParams(in);
    out->vpp = in->vpp;
    out->IOPattern = in->IOPattern;
    out->AsyncDepth = in->AsyncDepth;
    out->Protected = in->Protected;
    return status == MFX_ERR_INVALID_VIDEO_PARAM ? MFX_ERR_UNSUPPORTED : status;
}

mfxStatus StandInVpp::QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* request) {
    if (par == nullptr || request == nullptr) return MFX_ERR_NULL_PTR;
    const mfxStatus status = CheckParams(par);
    if (status < MFX_ERR_NONE) return status;

    // An AsyncDepth of 0 still asks for one surface; a depth of 4 asks for four.
    const mfxU16 own = std::max<mfxU16>(par->AsyncDepth, 1);
    // Entry 0 describes the input surfaces and entry 1 the output surfaces, so request must point
    // to two entries.
    for (int which = 0; which < 2; ++which) {
        mfxFrameAllocRequest& r = request[which];
        std::memset(&r, 0, sizeof(r));
        r.Info = which == 0 ? par->vpp.In : par->vpp.Out;
        // A value of 0 or more replaces the computed number, zero included; a negative one leaves
        // it in place. Minimum and suggestion are kept equal either way.
        const int forced = msrt_vpp_surface_suggestion(which);
        r.NumFrameSuggested = static_cast<mfxU16>(forced >= 0 ? forced : own);
        r.NumFrameMin = r.NumFrameSuggested;
        const bool video = which == 0 ? (par->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) != 0
                                      : (par->IOPattern & MFX_IOPATTERN_OUT_VIDEO_MEMORY) != 0;
        r.Type = static_cast<mfxU16>(MFX_MEMTYPE_EXTERNAL_FRAME |
                                     (which == 0 ? MFX_MEMTYPE_FROM_VPPIN : MFX_MEMTYPE_FROM_VPPOUT) |
                                     (video ? MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET : MFX_MEMTYPE_SYSTEM_MEMORY));
    }
    return MFX_ERR_NONE;
}

mfxStatus StandInVpp::Store(const mfxVideoParam& par) {
    params_ = Params{};
    params_.par = par;
    // The caller's extension array need not outlive the call, so the stored structure must not
    // keep pointing at it.
    params_.par.ExtParam = nullptr;
    params_.par.NumExtParam = 0;
    for (mfxU16 i = 0; i < par.NumExtParam; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(par.ExtParam[i]);
        params_.buffers.emplace_back(bytes, bytes + par.ExtParam[i]->BufferSz);
        if (par.ExtParam[i]->BufferId == MFX_EXTBUFF_VPP_DONOTUSE) {
            // The byte copy above still holds the caller's AlgList pointer, so the list itself is
            // copied separately; GetVideoParam answers from this copy.
            const auto* doNotUse = reinterpret_cast<const mfxExtVPPDoNotUse*>(par.ExtParam[i]);
            if (doNotUse->AlgList != nullptr)
                params_.doNotUse.assign(doNotUse->AlgList, doNotUse->AlgList + doNotUse->NumAlg);
        }
    }
    return MFX_ERR_NONE;
}

mfxStatus StandInVpp::Init(mfxVideoParam* par) {
    if (initialised_) return MFX_ERR_UNDEFINED_BEHAVIOR;
    const mfxStatus status = CheckParams(par);
    if (status < MFX_ERR_NONE) return status;
    // Video-memory surfaces are reached through the application's allocator.
    if ((par->IOPattern & (MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY)) &&
        session_.allocator == nullptr)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    Store(*par);
    // Kept for the whole time the VPP is open: Reset and the frame calls use this pointer and do
    // not look at the session's allocator again.
    allocator_ = session_.allocator;
    initialised_ = true;
    FreeFrames();
    msrt_count_vpp(1);
    msrt_record_vpp(MSRT_VPP_INIT, session_.serial, par);
    return MFX_ERR_NONE;
}

mfxStatus StandInVpp::Reset(mfxVideoParam* par) {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    const mfxStatus status = CheckParams(par);
    if (status < MFX_ERR_NONE) return status;
    if ((par->IOPattern & (MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY)) && allocator_ == nullptr)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Stored only after all checks, so a refused Reset leaves the old settings and any owed output
    // in force.
    Store(*par);
    // What was owed goes with the old settings.
    owed_ = false;
    haveSource_ = false;
    msrt_record_vpp(MSRT_VPP_RESET, session_.serial, par);
    return MFX_ERR_NONE;
}

mfxStatus StandInVpp::Close() {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    // The object can be opened again by Init afterwards. An output still owed is dropped along
    // with the frames.
    initialised_ = false;
    allocator_ = nullptr;
    FreeFrames();
    msrt_count_vpp(-1);
    return MFX_ERR_NONE;
}

mfxStatus StandInVpp::GetVideoParam(mfxVideoParam* par) {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    if (par == nullptr) return MFX_ERR_NULL_PTR;
    if (par->NumExtParam != 0 && par->ExtParam == nullptr) return MFX_ERR_NULL_PTR;
    // All buffers are checked before anything is written, so a bad one leaves the caller's
    // structure untouched.
    for (mfxU16 i = 0; i < par->NumExtParam; ++i) {
        const mfxExtBuffer* buffer = par->ExtParam[i];
        if (buffer == nullptr) return MFX_ERR_NULL_PTR;
        const mfxU32 size = ExtBufferSize(buffer->BufferId);
        if (size == 0 || buffer->BufferSz != size) return MFX_ERR_INVALID_VIDEO_PARAM;
    }
    par->vpp = params_.par.vpp;
    par->IOPattern = params_.par.IOPattern;
    par->AsyncDepth = params_.par.AsyncDepth;
    par->Protected = params_.par.Protected;
    for (mfxU16 i = 0; i < par->NumExtParam; ++i) {
        if (par->ExtParam[i]->BufferId != MFX_EXTBUFF_VPP_DONOTUSE) continue;
        // The algorithms switched off, into the caller's list when it has room.
        auto* doNotUse = reinterpret_cast<mfxExtVPPDoNotUse*>(par->ExtParam[i]);
        const auto needed = static_cast<mfxU32>(params_.doNotUse.size());
        // The needed count is handed back so that the caller can make room and ask again: with
        // three algorithms stored and room for two, NumAlg becomes 3. The plain fields of par have
        // been filled by then.
        if (doNotUse->AlgList == nullptr || doNotUse->NumAlg < needed) {
            doNotUse->NumAlg = needed;
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        }
        std::copy(params_.doNotUse.begin(), params_.doNotUse.end(), doNotUse->AlgList);
        doNotUse->NumAlg = needed;
    }
    return MFX_ERR_NONE;
}

mfxStatus StandInVpp::ReadInput(mfxFrameSurface1* in) {
    const mfxFrameInfo& info = in->Info;
    const Rect crop = CropOf(info);
    // The surface may carry another size or crop than Init was given, since source_ follows the
    // surface, but its format has to match the stored one.
    if (info.FourCC != params_.par.vpp.In.FourCC || !FitsFrame(crop, info)) return MFX_ERR_UNDEFINED_BEHAVIOR;

    // Once Status is MFX_ERR_NONE, each way out must go through Finish, which is also given the
    // status to return.
    SurfaceAccess access(session_, allocator_, in, (params_.par.IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) != 0);
    if (access.Status() != MFX_ERR_NONE) return access.Status();
    CropPlanes planes;
    if (!LocatePlanes(info, access.Data(), crop, &planes)) return access.Finish(MFX_ERR_UNDEFINED_BEHAVIOR);
    if (!Prepare(source_, PixelFormatOf(info.FourCC), static_cast<int>(crop.w), static_cast<int>(crop.h)))
        return access.Finish(MFX_ERR_MEMORY_ALLOC);
    for (int p = 0; p < planes.count; ++p)
        av_image_copy_plane(source_->data[p], source_->linesize[p], planes.data[p], static_cast<int>(planes.pitch[p]),
                            static_cast<int>(planes.rowBytes[p]), static_cast<int>(planes.rows[p]));
    // Kept beside the picture because a repeated output is written without the input surface at
    // hand.
    sourceTimeStamp_ = in->Data.TimeStamp;
    sourceFrameOrder_ = in->Data.FrameOrder;
    haveSource_ = true;
    return access.Finish(MFX_ERR_NONE);
}

mfxStatus StandInVpp::WriteOutput(mfxFrameSurface1* out) {
    const mfxFrameInfo& info = out->Info;
    const Rect crop = CropOf(info);
    if (!haveSource_ || info.FourCC != params_.par.vpp.Out.FourCC || !FitsFrame(crop, info))
        return MFX_ERR_UNDEFINED_BEHAVIOR;

    const AVPixelFormat format = PixelFormatOf(info.FourCC);
    const AVFrame* picture = source_;
    // Compared with the picture actually read, not with the stored parameters, so a surface whose
    // crop changes between calls is still scaled correctly.
    if (format != source_->format || static_cast<int>(crop.w) != source_->width ||
        static_cast<int>(crop.h) != source_->height) {
        if (!Prepare(scaled_, format, static_cast<int>(crop.w), static_cast<int>(crop.h))) return MFX_ERR_MEMORY_ALLOC;
        // The cached context is reused while sizes and formats stay the same and replaced
        // otherwise, the old one being freed inside the call. The result must therefore always go
        // back into scaler_.
        scaler_ = sws_getCachedContext(scaler_, source_->width, source_->height,
                                       static_cast<AVPixelFormat>(source_->format), scaled_->width, scaled_->height,
                                       format, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) return MFX_ERR_MEMORY_ALLOC;
        // A successful call returns the number of rows written, so zero counts as failure too. The
        // output surface has not been opened yet at this point and stays untouched.
        if (sws_scale(scaler_, source_->data, source_->linesize, 0, source_->height, scaled_->data,
                      scaled_->linesize) <= 0)
            return MFX_ERR_UNDEFINED_BEHAVIOR;
        picture = scaled_;
    }
    // (Neither resized nor converted: the picture passes as it is.)

    SurfaceAccess access(session_, allocator_, out, (params_.par.IOPattern & MFX_IOPATTERN_OUT_VIDEO_MEMORY) != 0);
    if (access.Status() != MFX_ERR_NONE) return access.Status();
    CropPlanes planes;
    if (!LocatePlanes(info, access.Data(), crop, &planes)) return access.Finish(MFX_ERR_UNDEFINED_BEHAVIOR);
    // Only the crop rectangle is written; pixels of the surface outside it keep their content.
    for (int p = 0; p < planes.count; ++p)
        av_image_copy_plane(planes.data[p], static_cast<int>(planes.pitch[p]), picture->data[p], picture->linesize[p],
                            static_cast<int>(planes.rowBytes[p]), static_cast<int>(planes.rows[p]));
    out->Data.TimeStamp = sourceTimeStamp_;
    out->Data.FrameOrder = sourceFrameOrder_;
    return access.Finish(MFX_ERR_NONE);
}

mfxStatus StandInVpp::RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxSyncPoint* syncp, int call) {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    if (out == nullptr || syncp == nullptr) return MFX_ERR_NULL_PTR;
    // A surface the encoder still reads is not written.
    if (std::atomic_ref<mfxU16>(out->Data.Locked).load() != 0) return MFX_ERR_UNDEFINED_BEHAVIOR;
    // While an output is owed, in is ignored and may be null. Otherwise null input means there is
    // nothing left to process, and MFX_ERR_MORE_DATA is returned without touching out.
    if (!owed_) {
        if (in == nullptr) return MFX_ERR_MORE_DATA;
        const mfxStatus status = ReadInput(in);
        if (status < MFX_ERR_NONE) return status;
    }
    const mfxStatus status = WriteOutput(out);
    if (status < MFX_ERR_NONE) return status;
    // Changed only after a successful write, so an owed output that fails remains owed and can be
    // tried again with another surface.
    owed_ = msrt_vpp_more_surface(call);
    *syncp = msrt_sync_point_create(session_.serial, nullptr);
    // MFX_ERR_MORE_SURFACE still comes with a written surface and a sync point. If it is returned
    // for input A, the next call writes A again into its own out, with the same time stamp, and
    // input is read again once owed_ is false.
    return owed_ ? MFX_ERR_MORE_SURFACE : MFX_ERR_NONE;
}
