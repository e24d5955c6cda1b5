/*
 * Answers the encoder calls of one session, either with pattern frames that describe each picture
 * by index, type, stamp and checksum or, when a codec was opened, with really coded frames. Init
 * and Reset check the parameters, copy them into params_ and start a new sequence;
 * EncodeFrameAsync then takes a frame type from the GOP state, reads the picture and locks its
 * surface. In pattern mode held_ and ready_ turn display order into decode order; in real mode the
 * codec reorders and inCodec_ finds the frame again by its order number. A frame handed out waits
 * in pending_, still locked, until SyncCompleted or Close.
 */
#include "StandInEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <mfx/mfxmvc.h>

#include "MsdkRuntimeControl.h"
#include "PictureChecksum.h"
#include "StandInCodec.h"
#include "StandInSession.h"
#include "SurfaceAccess.h"
#include "VaEncodeContext.h"

namespace {

constexpr mfxU16 kIOPatternIn = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_IN_SYSTEM_MEMORY |
                                MFX_IOPATTERN_IN_OPAQUE_MEMORY;

// An unknown structure counts as progressive, for parameters and pictures alike, so it needs rows
// in multiples of 16 and gets no second-field type.
bool IsProgressive(mfxU16 picStruct) {
    return picStruct == MFX_PICSTRUCT_PROGRESSIVE || picStruct == MFX_PICSTRUCT_UNKNOWN;
}

// The size of an extension buffer the encoder takes, 0 for one it does not know.
mfxU32 ExtBufferSize(mfxU32 id, mfxU32 codecId) {
    // The sizes are exact, because callers compare them with BufferSz before a buffer is cast to
    // its type or copied. A buffer meant for the other codec counts as unknown: a VPS buffer with
    // H.264 gives 0 and is refused.
    switch (id) {
    case MFX_EXTBUFF_CODING_OPTION: return sizeof(mfxExtCodingOption);
    case MFX_EXTBUFF_CODING_OPTION2: return sizeof(mfxExtCodingOption2);
    case MFX_EXTBUFF_CODING_OPTION3: return sizeof(mfxExtCodingOption3);
    case MFX_EXTBUFF_CODING_OPTION_SPSPPS: return sizeof(mfxExtCodingOptionSPSPPS);
    case MFX_EXTBUFF_CODING_OPTION_VPS: return codecId == MFX_CODEC_HEVC ? sizeof(mfxExtCodingOptionVPS) : 0;
    case MFX_EXTBUFF_HEVC_PARAM: return codecId == MFX_CODEC_HEVC ? sizeof(mfxExtHEVCParam) : 0;
    case MFX_EXTBUFF_MVC_SEQ_DESC: return codecId == MFX_CODEC_AVC ? sizeof(mfxExtMVCSeqDesc) : 0;
    case MFX_EXTBUFF_HEVC_REGION: return codecId == MFX_CODEC_HEVC ? sizeof(mfxExtHEVCRegion) : 0;
    default: return 0;
    }
}

// The pitch comes in two 16-bit halves. An RGB4 row of 16384 pixels takes 65536 bytes, which is
// PitchLow 0 and PitchHigh 1, so the low half alone would read as 0.
mfxU32 PitchOf(const mfxFrameData& data) {
    return static_cast<mfxU32>(data.PitchLow) | (static_cast<mfxU32>(data.PitchHigh) << 16);
}

// The second field of an interlaced frame has the frame's type, never IDR.
mfxU16 WithSecondField(mfxU16 type) {
    // The second field's bits are added and the first field's stay as they are: I, REF and IDR
    // come back with xI and xREF beside them.
    mfxU16 second = 0;
    if (type & MFX_FRAMETYPE_I) second |= MFX_FRAMETYPE_xI;
    if (type & MFX_FRAMETYPE_P) second |= MFX_FRAMETYPE_xP;
    if (type & MFX_FRAMETYPE_B) second |= MFX_FRAMETYPE_xB;
    if (type & MFX_FRAMETYPE_REF) second |= MFX_FRAMETYPE_xREF;
    return static_cast<mfxU16>(type | second);
}

// The region buffer (of the parameters) when it makes the encoder code one slice region.
const mfxExtHEVCRegion* ActiveRegion(const mfxExtBuffer* buffer) {
    // Accepts null, which Params::Find returns when no region buffer was given. A region buffer
    // whose encoding is switched off gives null too, and the encoder then codes whole pictures.
    const auto* region = reinterpret_cast<const mfxExtHEVCRegion*>(buffer);
    return region != nullptr && region->RegionEncoding == MFX_HEVC_REGION_ENCODING_ON ? region : nullptr;
}
const mfxExtHEVCRegion* ActiveRegion(const mfxVideoParam& par) {
    // Searches the caller's own list, because MakeCodec needs the region before Store has copied
    // the buffers. CheckParams refuses a repeated id, so the first match is the only one.
    for (mfxU16 i = 0; par.ExtParam != nullptr && i < par.NumExtParam; ++i)
        if (par.ExtParam[i] != nullptr && par.ExtParam[i]->BufferId == MFX_EXTBUFF_HEVC_REGION)
            return ActiveRegion(par.ExtParam[i]);
    return nullptr;
}

// The planes of a picture the encoder takes and the bytes of one pixel in a row of each.
struct Planes {
    const mfxU8* first = nullptr;   // luma, or RGB4's one packed plane
    const mfxU8* second = nullptr;  // the interleaved chroma; none for RGB4
    size_t bytes = 1;
};

// A format not listed leaves both planes null, which ReadPicture refuses. `bytes` scales column
// offsets and row lengths: a row of 1920 pixels is 1920 bytes in NV12, 3840 in P010 and 7680 in
// RGB4.
Planes PlanesOf(mfxU32 fourCC, const mfxFrameData& data) {
    Planes planes;
    switch (fourCC) {
    case MFX_FOURCC_NV12: planes = {data.Y, data.UV, 1}; break;
    case MFX_FOURCC_P010: planes = {data.Y, data.UV, 2}; break;
    case MFX_FOURCC_RGB4:
        // B comes first in memory.
        for (const mfxU8* p : {data.R, data.G, data.B})
            if (p != nullptr && (planes.first == nullptr || p < planes.first)) planes.first = p;
        planes.bytes = 4;
        break;
    default: break;
    }
    return planes;
}

// The checksum of the rows of the crop, as msrt_nv12_checksum sums NV12 pictures.
uint32_t BytesChecksum(const Planes& planes, mfxU32 pitch, mfxU16 cropX, mfxU16 cropY, mfxU16 width, mfxU16 height) {
    // Only bytes inside the crop are added, so padding at the row ends does not count. For P010
    // with cropX 16 and width 64, a row starts 32 bytes in and adds 128 bytes.
    PictureChecksum sum;
    auto add = [&](const mfxU8* plane, mfxU32 firstRow, mfxU32 rows) {
        for (mfxU32 row = 0; row < rows; ++row)
            sum.Add(plane + (size_t{firstRow} + row) * pitch + planes.bytes * cropX, planes.bytes * width);
    };
    add(planes.first, cropY, height);
    // Chroma in 4:2:0 has half the rows, but an interleaved row is as many bytes long as a luma
    // row, so the same column offset and length serve both planes.
    if (planes.second != nullptr) add(planes.second, cropY / 2u, height / 2u);
    return sum.Value();
}

}  // namespace

// The pointer leads into the stored copies and is good only until the next Store clears them.
const mfxExtBuffer* StandInEncoder::Params::Find(mfxU32 id) const {
    for (const std::vector<uint8_t>& bytes : buffers) {
        const auto* buffer = reinterpret_cast<const mfxExtBuffer*>(bytes.data());
        if (buffer->BufferId == id) return buffer;
    }
    return nullptr;
}

StandInEncoder::StandInEncoder(StandInSession& session) : session_(session) {}

StandInEncoder::~StandInEncoder() {
    // Close gives back the locks of frames not yet finished, which writes to the application's
    // surfaces, so these must outlive an initialised encoder.
    if (initialised_) Close();
}

// Query, QueryIOSurf, Init and Reset share this check, which changes nothing. Store, MakeCodec and
// GetVideoParam rely on what it establishes: a buffer list without null entries or duplicates,
// exact buffer sizes, and a region number within the slices.
mfxStatus StandInEncoder::CheckParams(const mfxVideoParam* par) {
    if (par == nullptr) return MFX_ERR_NULL_PTR;
    const mfxInfoMFX& mfx = par->mfx;
    if (mfx.CodecId != MFX_CODEC_AVC && mfx.CodecId != MFX_CODEC_HEVC) return MFX_ERR_UNSUPPORTED;

    const mfxFrameInfo& info = mfx.FrameInfo;
    // NV12; 10-bit P010 for HEVC; RGB4, which the encoder turns into 4:2:0 itself.
    const bool yuv420 = info.ChromaFormat == MFX_CHROMAFORMAT_YUV420;
    const bool accepted = (info.FourCC == MFX_FOURCC_NV12 && yuv420) ||
                          (info.FourCC == MFX_FOURCC_P010 && yuv420 && mfx.CodecId == MFX_CODEC_HEVC) ||
                          (info.FourCC == MFX_FOURCC_RGB4 && (yuv420 || info.ChromaFormat == MFX_CHROMAFORMAT_YUV444));
    if (!accepted) return MFX_ERR_INVALID_VIDEO_PARAM;
    if (!IsProgressive(info.PicStruct) && info.PicStruct != MFX_PICSTRUCT_FIELD_TFF &&
        info.PicStruct != MFX_PICSTRUCT_FIELD_BFF)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // Coded sizes in whole macroblocks; field pictures in whole macroblock pairs.
    const mfxU16 rowAlignment = IsProgressive(info.PicStruct) ? 16 : 32;
    // A height of 1080 is refused and has to be given as 1088 with a crop of 1080. A height of 720
    // passes for progressive pictures but not for field pictures, as 720 % 32 is 16.
    if (info.Width == 0 || info.Height == 0 || info.Width % 16 != 0 || info.Height % rowAlignment != 0)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    // The 16-bit operands are added as int, so a large offset plus a large size cannot wrap round
    // and pass as a small sum.
    if (info.CropW == 0 || info.CropH == 0 || info.CropX + info.CropW > info.Width ||
        info.CropY + info.CropH > info.Height)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    if (info.FrameRateExtN == 0 || info.FrameRateExtD == 0) return MFX_ERR_INVALID_VIDEO_PARAM;

    // Just one kind of input memory may be named: with two of the bits set, `io` equals none of
    // the three values. Output bits are masked off and ignored.
    const mfxU16 io = par->IOPattern & kIOPatternIn;
    if (io != MFX_IOPATTERN_IN_VIDEO_MEMORY && io != MFX_IOPATTERN_IN_SYSTEM_MEMORY &&
        io != MFX_IOPATTERN_IN_OPAQUE_MEMORY)
        return MFX_ERR_INVALID_VIDEO_PARAM;

    switch (mfx.RateControlMethod) {
    case MFX_RATECONTROL_CBR:
    case MFX_RATECONTROL_VBR:
    case MFX_RATECONTROL_AVBR:
    case MFX_RATECONTROL_LA: break;
    case MFX_RATECONTROL_CQP:
        // The QPs share their storage with the bit-rate fields of the other methods, where values
        // above 51 are ordinary, so the limit applies to constant QP alone.
        if (mfx.QPI > 51 || mfx.QPP > 51 || mfx.QPB > 51) return MFX_ERR_INVALID_VIDEO_PARAM;
        break;
    default: return MFX_ERR_UNSUPPORTED;
    }

    if (par->NumExtParam != 0 && par->ExtParam == nullptr) return MFX_ERR_NULL_PTR;
    for (mfxU16 i = 0; i < par->NumExtParam; ++i) {
        const mfxExtBuffer* buffer = par->ExtParam[i];
        if (buffer == nullptr) return MFX_ERR_NULL_PTR;
        const mfxU32 size = ExtBufferSize(buffer->BufferId, mfx.CodecId);
        if (size == 0 || buffer->BufferSz != size) return MFX_ERR_INVALID_VIDEO_PARAM;
        // A buffer named twice is refused, as the hardware runtime does.
        for (mfxU16 j = 0; j < i; ++j)
            if (par->ExtParam[j]->BufferId == buffer->BufferId) return MFX_ERR_INVALID_VIDEO_PARAM;
        if (buffer->BufferId == MFX_EXTBUFF_HEVC_PARAM) {
            const auto* hevc = reinterpret_cast<const mfxExtHEVCParam*>(buffer);
            // The picture size in samples may be smaller than the aligned frame, such as 1080 rows
            // within 1088, but not larger.
            if (hevc->PicWidthInLumaSamples > info.Width || hevc->PicHeightInLumaSamples > info.Height)
                return MFX_ERR_INVALID_VIDEO_PARAM;
        }
        if (buffer->BufferId == MFX_EXTBUFF_HEVC_REGION) {
            // One slice region of the picture's slices.
            const auto* region = reinterpret_cast<const mfxExtHEVCRegion*>(buffer);
            // A NumSlice of 0 counts as one slice, which leaves 0 as the only valid RegionId; with
            // 4 slices, 0 to 3 pass.
            if (region->RegionType != MFX_HEVC_REGION_SLICE || region->RegionEncoding > MFX_HEVC_REGION_ENCODING_OFF ||
                region->RegionId >= std::max<mfxU16>(mfx.NumSlice, 1))
                return MFX_ERR_INVALID_VIDEO_PARAM;
        }
    }
    return MFX_ERR_NONE;
}

bool StandInEncoder::CorrectCrop(mfxU32 codecId, mfxFrameInfo* info) {
    // Only H.264 sizes are rounded down to even: 1919x1079 becomes 1918x1078. A size of 1 stays 1,
    // since rounding would leave an empty crop. The result tells the callers whether to answer
    // with a warning.
    if (codecId != MFX_CODEC_AVC) return false;
    const mfxU16 width = info->CropW > 1 ? static_cast<mfxU16>(info->CropW & ~1) : info->CropW;
    const mfxU16 height = info->CropH > 1 ? static_cast<mfxU16>(info->CropH & ~1) : info->CropH;
    const bool changed = width != info->CropW || height != info->CropH;
    info->CropW = width;
    info->CropH = height;
    return changed;
}

bool StandInEncoder::OnDevice() const {
    // A software session encodes without a device.
    return session_.platform == MSRT_PLATFORM_VAAPI && MFX_IMPL_BASETYPE(session_.implementation) != MFX_IMPL_SOFTWARE;
}

// Tells whether the session's device can encode `par`, and may open a display for the session on
// the way. Software sessions and those off VA-API pass at once, so callers need no test of their
// own.
mfxStatus StandInEncoder::DeviceReady(const mfxVideoParam& par, Step step) {
    if (!OnDevice()) return MFX_ERR_NONE;
    const bool hevc = par.mfx.CodecId == MFX_CODEC_HEVC;
    const bool gen = session_.runtime == MSRT_RUNTIME_LIBMFX_GEN;
    // What each runtime answers, as measured: Query MFX_ERR_UNSUPPORTED (-3) throughout;
    // QueryIOSurf and Init MFX_ERR_INVALID_VIDEO_PARAM (-15) but where noted.
    //                          without a display      without the entry point
    //   libmfxhw64 QueryIOSurf  -15 (HEVC -3)          -15
    //              Init         -15                    -15 (HEVC -3)
    //   libmfx-gen QueryIOSurf  -3                     -3 (HEVC -15)
    //              Init         -15                    -15
    auto refusal = [&](bool display) {
        // `display` picks the column of the table. Query keeps this starting value; QueryIOSurf on
        // libmfx-gen, for one, turns it to false only for HEVC on a display that lacks the entry
        // point.
        bool unsupported = true;
        if (step == Step::kQueryIOSurf)
            unsupported = gen ? !(display && hevc) : !display && hevc;
        else if (step == Step::kInit)
            unsupported = !gen && display && hevc;
        return unsupported ? MFX_ERR_UNSUPPORTED : MFX_ERR_INVALID_VIDEO_PARAM;
    };
    if (!standin::EnsureDisplay(session_)) return refusal(false);
    // Another codec has no profile to ask the device for, so it passes here; refusing it is the
    // work of CheckParams.
    if (par.mfx.CodecId != MFX_CODEC_AVC && !hevc) return MFX_ERR_NONE;
    return VaEncodeContext::Offers(static_cast<VADisplay>(session_.vaDisplay), VaEncodeContext::ProfileFor(par))
               ? MFX_ERR_NONE
               : refusal(true);
}

mfxStatus StandInEncoder::Query(mfxVideoParam* in, mfxVideoParam* out) {
    if (out == nullptr) return MFX_ERR_NULL_PTR;
    if (in != nullptr) {
        // The device is asked first, so without a display the answer is MFX_ERR_UNSUPPORTED even
        // where CheckParams would have given another error.
        const mfxStatus ready = DeviceReady(*in, Step::kQuery);
        if (ready != MFX_ERR_NONE) return ready;
    }
    if (in == nullptr) {
        // Which fields the encoder can be configured by.
        std::memset(&out->mfx, 0, sizeof(out->mfx));
        // A 1 marks a field the caller may set; the fields of mfx left at 0 by the clearing above
        // are those it may not.
        out->mfx.CodecId = 1;
        out->mfx.TargetUsage = 1;
        out->mfx.GopPicSize = 1;
        out->mfx.GopRefDist = 1;
        out->mfx.GopOptFlag = 1;
        out->mfx.IdrInterval = 1;
        out->mfx.RateControlMethod = 1;
        out->mfx.BufferSizeInKB = 1;
        out->mfx.QPI = out->mfx.QPP = out->mfx.QPB = 1;
        out->mfx.CodecProfile = out->mfx.CodecLevel = 1;
        out->mfx.NumSlice = 1;
        out->mfx.NumRefFrame = 1;
        out->mfx.LowPower = 1;
        mfxFrameInfo& info = out->mfx.FrameInfo;
        info.FourCC = info.ChromaFormat = info.PicStruct = 1;
        info.Width = info.Height = info.CropX = info.CropY = info.CropW = info.CropH = 1;
        info.FrameRateExtN = info.FrameRateExtD = 1;
        out->IOPattern = 1;
        out->AsyncDepth = 1;
        return MFX_ERR_NONE;
    }
    const mfxStatus status = CheckParams(in);
    // Copied whether or not the check passed, so `out` is filled on a refusal too. Its extension
    // buffers are neither read nor written.
    out->mfx = in->mfx;
    out->IOPattern = in->IOPattern;
    out->AsyncDepth = in->AsyncDepth;
    out->Protected = in->Protected;
    // Settings that Init refuses with MFX_ERR_INVALID_VIDEO_PARAM are reported as
    // MFX_ERR_UNSUPPORTED here. Other errors, such as a null buffer list, pass through unchanged.
    if (status < MFX_ERR_NONE) return status == MFX_ERR_INVALID_VIDEO_PARAM ? MFX_ERR_UNSUPPORTED : status;
    // An odd H.264 crop comes back a pixel smaller.
    return CorrectCrop(in->mfx.CodecId, &out->mfx.FrameInfo) ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : status;
}

mfxStatus StandInEncoder::QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* request) {
    if (par == nullptr || request == nullptr) return MFX_ERR_NULL_PTR;
    const mfxStatus ready = DeviceReady(*par, Step::kQueryIOSurf);
    if (ready != MFX_ERR_NONE) return ready;
    const mfxStatus status = CheckParams(par);
    if (status < MFX_ERR_NONE) return status;

    std::memset(request, 0, sizeof(*request));
    request->Info = par->mfx.FrameInfo;
    CorrectCrop(par->mfx.CodecId, &request->Info);
    const int forced = msrt_surface_suggestion();
    // Surfaces for the frames in flight and those the encoder holds back.
    const int held = msrt_encode_mode() == MSRT_MODE_REAL ? StandInCodec::Delay(*par)
                                                          : std::max<int>(par->mfx.GopRefDist, 1) - 1;
    // In pattern mode an AsyncDepth of 4 and a GopRefDist of 3 give 4 frames in flight and 2 held
    // back, so 6 surfaces. A 0 in either field counts as 1. A forced number of 0 or more replaces
    // the sum; a negative one means none is forced.
    const int own = std::max<int>(par->AsyncDepth, 1) + held;
    request->NumFrameSuggested = static_cast<mfxU16>(forced >= 0 ? forced : own);
    request->NumFrameMin = request->NumFrameSuggested;
    // What a hardware encoder asks for its input surfaces.
    request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE;
    // CheckParams let through exactly one kind of input memory, so the last branch is opaque
    // memory. It sets the type anew instead of adding to it, as opaque frames are not external
    // ones.
    if (par->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY)
        request->Type |= MFX_MEMTYPE_DXVA2_DECODER_TARGET;
    else if (par->IOPattern & MFX_IOPATTERN_IN_SYSTEM_MEMORY)
        request->Type |= MFX_MEMTYPE_SYSTEM_MEMORY;
    else
        request->Type = MFX_MEMTYPE_OPAQUE_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET;
    return MFX_ERR_NONE;
}

// Copies the extension buffers byte for byte, so the caller may free its own afterwards. The list
// pointer and count are cleared so that nothing follows them into the caller's memory; Find serves
// the copies. `par` must have passed CheckParams, as entries and sizes are used unchecked.
void StandInEncoder::Store(const mfxVideoParam& par) {
    params_.buffers.clear();
    params_.par = par;
    params_.par.ExtParam = nullptr;
    params_.par.NumExtParam = 0;
    for (mfxU16 i = 0; i < par.NumExtParam; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(par.ExtParam[i]);
        params_.buffers.emplace_back(bytes, bytes + par.ExtParam[i]->BufferSz);
    }
}

mfxStatus StandInEncoder::Init(mfxVideoParam* given) {
    if (initialised_) return MFX_ERR_UNDEFINED_BEHAVIOR;
    if (given == nullptr) return MFX_ERR_NULL_PTR;
    if (OnDevice() && !standin::EnsureDisplay(session_)) return MFX_ERR_INVALID_VIDEO_PARAM;
    const mfxStatus status = CheckParams(given);
    if (status < MFX_ERR_NONE) return status;
    // The parameters the encoder runs with; the caller's stay as they are.
    mfxVideoParam taken = *given;
    const bool corrected = CorrectCrop(taken.mfx.CodecId, &taken.mfx.FrameInfo);
    mfxVideoParam* par = &taken;
    // Video-memory surfaces are reached through the application's allocator: libmfxhw64
    // wants one at Init, libmfx-gen fails the first such frame without one.
    if ((par->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) && session_.allocator == nullptr &&
        session_.runtime != MSRT_RUNTIME_LIBMFX_GEN)
        return MFX_ERR_INVALID_VIDEO_PARAM;
    const mfxStatus ready = DeviceReady(*par, Step::kInit);
    if (ready != MFX_ERR_NONE) return ready;
    // Device and codec are opened into locals and move into the members only when nothing can be
    // refused any more. A failed Init thus leaves the encoder uninitialised, and it can be tried
    // again.
    std::unique_ptr<VaEncodeContext> device;
    if (OnDevice()) {
        device = std::make_unique<VaEncodeContext>();
        mfxStatus opened = device->Open(static_cast<VADisplay>(session_.vaDisplay), *par);
        // Refused surfaces: libmfx-gen answers MFX_ERR_MEMORY_ALLOC, libmfxhw64 as for any
        // refusal of the driver.
        if (opened == MFX_ERR_MEMORY_ALLOC && session_.runtime != MSRT_RUNTIME_LIBMFX_GEN)
            opened = MFX_ERR_DEVICE_FAILED;
        if (opened < MFX_ERR_NONE) return opened;
    }
    std::unique_ptr<StandInCodec> codec;
    const mfxStatus codecStatus = MakeCodec(*par, &codec);
    if (codecStatus < MFX_ERR_NONE) return codecStatus;
    device_ = std::move(device);

    Store(*par);
    // ReadPicture uses this copy for the life of the encoder; MFXVideoCORE_SetFrameAllocator
    // refuses a change while it is initialised.
    allocator_ = session_.allocator;
    StartSequence();
    codec_ = std::move(codec);
    initialised_ = true;
    msrt_count(&MsrtCounters::encoders, 1);
    msrt_record_encode(MSRT_ENCODE_INIT, session_.serial, par);
    return corrected ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : MFX_ERR_NONE;
}

mfxStatus StandInEncoder::Reset(mfxVideoParam* given) {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    const mfxStatus status = CheckParams(given);
    if (status < MFX_ERR_NONE) return status;
    mfxVideoParam taken = *given;
    const bool corrected = CorrectCrop(taken.mfx.CodecId, &taken.mfx.FrameInfo);
    mfxVideoParam* par = &taken;
    // This refers into params_, so the comparison must come before Store overwrites it. The size
    // may shrink but not grow, and memory kind and codec must stay the same; the device opened at
    // Init is kept.
    const mfxFrameInfo& was = params_.par.mfx.FrameInfo;
    if (par->mfx.FrameInfo.Width > was.Width || par->mfx.FrameInfo.Height > was.Height ||
        par->IOPattern != params_.par.IOPattern || par->mfx.CodecId != params_.par.mfx.CodecId)
        return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    // The real mode starts its codec afresh with the new parameters.
    std::unique_ptr<StandInCodec> codec;
    // The new codec is opened while the old one is still in place, so if it is refused the current
    // sequence goes on untouched.
    const mfxStatus codecStatus = MakeCodec(*par, &codec);
    if (codecStatus < MFX_ERR_NONE) return codecStatus;

    Store(*par);
    // Frames not yet handed out are dropped here and their surfaces unlocked. Those in pending_
    // keep their lock until they are synchronised.
    StartSequence();
    codec_ = std::move(codec);
    msrt_record_encode(MSRT_ENCODE_RESET, session_.serial, par);
    return corrected ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : MFX_ERR_NONE;
}

mfxStatus StandInEncoder::Close() {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    // A frame that holds a lock is in just one of held_, ready_, inCodec_ and pending_, so
    // emptying the first three here and pending_ below gives each lock back once. SyncCompleted
    // returns false afterwards for the forgotten sync points.
    StartSequence();
    for (auto& [syncPoint, surface] : pending_) {
        (void)syncPoint;
        LetGo(surface);
    }
    pending_.clear();
    deviceFailures_.clear();
    codec_.reset();
    device_.reset();
    initialised_ = false;
    allocator_ = nullptr;
    msrt_count(&MsrtCounters::encoders, -1);
    return MFX_ERR_NONE;
}

mfxStatus StandInEncoder::MakeCodec(const mfxVideoParam& par, std::unique_ptr<StandInCodec>* codec) const {
    codec->reset();
    // Pattern mode succeeds with a null codec, and a null codec_ is what sends later calls down
    // the pattern path.
    if (msrt_encode_mode() != MSRT_MODE_REAL) return MFX_ERR_NONE;
    // A slice region's codec gives out its slice of pictures coded once for all regions.
    const mfxExtHEVCRegion* region = ActiveRegion(par);
    auto made = std::make_unique<StandInCodec>();
    // Without an active region, -1 asks for a codec of whole pictures.
    const mfxStatus status = made->Open(par, region != nullptr ? static_cast<int>(region->RegionId) : -1);
    if (status < MFX_ERR_NONE) return status;
    *codec = std::move(made);
    return MFX_ERR_NONE;
}

void StandInEncoder::StartSequence() {
    // Surfaces are let go before the lists are cleared, as the lists are where the encoder finds
    // them.
    for (const Frame& frame : held_) LetGo(frame.surface);
    for (const Frame& frame : ready_) LetGo(frame.surface);
    for (const auto& [index, frame] : inCodec_) {
        (void)index;
        LetGo(frame.surface);
    }
    held_.clear();
    ready_.clear();
    inCodec_.clear();
    gop_ = GopState{};
    // The stamp queue, its base and the count of emitted frames restart together: NoteSubmitted
    // knows the first picture of a sequence by an empty queue with base 0, and NextDecodeTimeStamp
    // counts from that picture.
    displayPts_.clear();
    displayPtsBase_ = 0;
    emitted_ = 0;
    firstPts_ = 0;
}

void StandInEncoder::LetGo(mfxFrameSurface1* surface) {
    // The application may look at the lock count from another thread, hence the atomic access. The
    // loop tries again when the value changed meanwhile and stops at 0, so a count already cleared
    // does not wrap to 65535.
    std::atomic_ref<mfxU16> locked(surface->Data.Locked);
    mfxU16 value = locked.load();
    while (value > 0 && !locked.compare_exchange_weak(value, static_cast<mfxU16>(value - 1))) {
    }
    msrt_count(&MsrtCounters::lockedSurfaces, -1);
}

mfxU16 StandInEncoder::DisplayRefDist() const { return std::max<mfxU16>(params_.par.mfx.GopRefDist, 1); }

// Works on the state it is given, so nothing counts until the caller stores that state in gop_.
// With GopPicSize 7 and GopRefDist 3 the types run I B B P B B P and then start again at I. With
// GopPicSize 0 only a requested IDR frame starts a new GOP.
mfxU16 StandInEncoder::NextFrameType(GopState& gop, bool idrRequested) const {
    const mfxInfoMFX& mfx = params_.par.mfx;
    if (idrRequested) {
        gop.position = 0;
        gop.idrNext = true;
    }
    if (mfx.GopPicSize > 0 && gop.position >= mfx.GopPicSize) gop.position = 0;

    mfxU16 type;
    if (gop.position == 0) {
        // iFrames counts intra frames since the last IDR frame, that one included. Every second
        // intra frame is an IDR frame with IdrInterval 2 in HEVC, but with 1 in H.264. An interval
        // of 0 makes every intra frame an IDR frame in H.264, while in HEVC only idrNext then
        // brings one.
        bool idr;
        if (gop.idrNext)
            idr = true;
        else if (mfx.CodecId == MFX_CODEC_HEVC)
            idr = mfx.IdrInterval != 0 && gop.iFrames % mfx.IdrInterval == 0;
        else
            idr = gop.iFrames % (mfx.IdrInterval + 1u) == 0;
        if (idr) gop.iFrames = 0;
        ++gop.iFrames;
        gop.idrNext = false;
        type = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF;
        if (idr) type |= MFX_FRAMETYPE_IDR;
    } else if (gop.position % DisplayRefDist() == 0) {
        type = MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
    } else {
        type = MFX_FRAMETYPE_B;
    }
    ++gop.position;
    // Unlike the position, the index runs on across GOPs. Real mode uses it as the order number
    // and key of inCodec_, so it must not repeat within a sequence.
    ++gop.nextIndex;
    return type;
}

// Moves the held B frames into ready_. With B1 and B2 held, `lastBecomesP` queues 2 as a P frame
// and then B1, since B1 may refer to it and must follow it in decode order. Otherwise B1 and B2 go
// in their own order, behind the anchor the caller has queued.
void StandInEncoder::FlushHeld(bool lastBecomesP) {
    if (held_.empty()) return;
    if (lastBecomesP) {
        Frame last = held_.back();
        held_.pop_back();
        last.type = MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
        ready_.push_back(last);
    }
    for (const Frame& frame : held_) ready_.push_back(frame);
    held_.clear();
}

// kAny leaves the type to the codec's own pattern. The type is forced only where the GOP demands
// it: at intra frames and at the P frame that EncodeReal puts at the end of a closed GOP.
StandInCodec::Kind StandInEncoder::CodecKind(const Frame& frame) {
    if (frame.type & MFX_FRAMETYPE_IDR) return StandInCodec::Kind::kIdr;
    if (frame.type & MFX_FRAMETYPE_I) return StandInCodec::Kind::kIntra;
    return frame.closesGop ? StandInCodec::Kind::kPredicted : StandInCodec::Kind::kAny;
}

bool StandInEncoder::WouldEmit(mfxU16 newType) const { return !ready_.empty() || (newType & MFX_FRAMETYPE_B) == 0; }

mfxStatus StandInEncoder::ReadPicture(mfxFrameSurface1* surface, Frame* frame) {
    const mfxFrameInfo& info = surface->Info;
    const mfxU16 width = info.CropW != 0 ? info.CropW : info.Width;
    const mfxU16 height = info.CropH != 0 ? info.CropH : info.Height;
    if (info.FourCC != params_.par.mfx.FrameInfo.FourCC || width == 0 || height == 0 ||
        info.CropX + width > info.Width || info.CropY + height > info.Height)
        return MFX_ERR_UNDEFINED_BEHAVIOR;

    const bool videoMemory = (params_.par.IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) != 0;
    SurfaceAccess access(session_, allocator_, surface, videoMemory);
    if (access.Status() != MFX_ERR_NONE) return access.Status();
    const mfxFrameData& data = access.Data();
    mfxStatus status = MFX_ERR_NONE;
    const mfxU32 pitch = PitchOf(data);
    const Planes planes = PlanesOf(info.FourCC, data);
    // A row has to reach the right edge of the crop: NV12 with CropX 8 and a width of 1912 needs a
    // pitch of at least 1920, P010 twice that.
    if (planes.first == nullptr || (info.FourCC != MFX_FOURCC_RGB4 && planes.second == nullptr) ||
        pitch < planes.bytes * (size_t{info.CropX} + width)) {
        status = MFX_ERR_UNDEFINED_BEHAVIOR;
    } else {
        frame->checksum = info.FourCC == MFX_FOURCC_NV12
                              ? msrt_nv12_checksum(data.Y, data.UV, pitch, info.CropX, info.CropY, width, height)
                              : BytesChecksum(planes, pitch, info.CropX, info.CropY, width, height);
        frame->width = width;
        frame->height = height;
        if (codec_) {
            // The codec codes the crop the encoder was set up for.
            mfxFrameInfo crop = info;
            // The offsets stay the surface's, but the size is the one the codec was opened for. It
            // can be larger than the crop tested above, so the bounds and the pitch are tested
            // again.
            crop.CropW = params_.par.mfx.FrameInfo.CropW;
            crop.CropH = params_.par.mfx.FrameInfo.CropH;
            if (crop.CropX + crop.CropW > info.Width || crop.CropY + crop.CropH > info.Height ||
                pitch < planes.bytes * (size_t{crop.CropX} + crop.CropW))
                status = MFX_ERR_UNDEFINED_BEHAVIOR;
            else
                status = codec_->Encode(planes.first, planes.second, pitch, crop, frame->index, CodecKind(*frame));
        }
        if (status == MFX_ERR_NONE && device_) status = ThroughDevice(data, info, access.Surface(), frame);
    }
    return access.Finish(status);
}

mfxStatus StandInEncoder::ThroughDevice(const mfxFrameData& data, const mfxFrameInfo& info, VASurfaceID videoSurface,
                                        Frame* frame) {
    VASurfaceID input = videoSurface;
    if (input == VA_INVALID_SURFACE) {
        const mfxStatus uploaded = device_->Upload(data, info, &input);
        if (uploaded < MFX_ERR_NONE) return uploaded;
    }
    bool empty = false;
    const mfxStatus status = device_->Picture(input, (frame->type & MFX_FRAMETYPE_IDR) != 0, &empty);
    // An empty result is no error of this call. The frame goes its normal way, and HandOut turns
    // the mark into MFX_ERR_DEVICE_FAILED at its sync point.
    frame->failed = empty;
    return status;
}

mfxStatus StandInEncoder::EncodeFrameAsync(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs,
                                           mfxSyncPoint* syncp) {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    if (session_.failure != MFX_ERR_NONE) return session_.failure;
    if (bs == nullptr || syncp == nullptr) return MFX_ERR_NULL_PTR;
    if (bs->Data == nullptr && bs->MaxLength != 0) return MFX_ERR_NULL_PTR;
    // Added in 64 bits: an offset of 0xFFFFFFF0 and a length of 0x20 would wrap to 0x10 in 32 bits
    // and pass. The subtraction for `room` relies on this test to stay at 0 or above.
    if (static_cast<uint64_t>(bs->DataOffset) + bs->DataLength > bs->MaxLength) return MFX_ERR_UNDEFINED_BEHAVIOR;
    const mfxU32 room = bs->MaxLength - bs->DataOffset - bs->DataLength;
    if (surface != nullptr && (params_.par.IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) && allocator_ == nullptr &&
        OnDevice()) {
        // libmfx-gen without a frame allocator takes the surface and fails it at its
        // synchronisation, and the session from then on; the surface stays locked.
        std::atomic_ref<mfxU16>(surface->Data.Locked).fetch_add(1);
        msrt_count(&MsrtCounters::lockedSurfaces, 1);
        MsrtSyncScript script = msrt_next_encode_sync_script();
        script.result = MFX_ERR_UNDEFINED_BEHAVIOR;
        const mfxSyncPoint syncPoint = msrt_sync_point_create(session_.serial, &script);
        // Entered like any other frame, so that SyncCompleted or Close gives the lock back. The
        // failure set next makes later calls return at the top of this method.
        pending_[syncPoint] = surface;
        session_.failure = MFX_ERR_UNDEFINED_BEHAVIOR;
        *syncp = syncPoint;
        return MFX_ERR_NONE;
    }
    if (codec_) return EncodeReal(ctrl, surface, bs, syncp, room);
    const bool roomForFrame = room >= PayloadSize();

    if (surface == nullptr) {
        // The end of the stream: what is held comes out, one frame per call.
        if (ready_.empty()) FlushHeld(true);
        if (ready_.empty()) return MFX_ERR_MORE_DATA;
        // The frame stays in ready_, so the call can be repeated with a larger buffer and nothing
        // is lost.
        if (!roomForFrame) return MFX_ERR_NOT_ENOUGH_BUFFER;
        return Emit(bs, syncp);
    }

    // A copy, stored back only after ReadPicture has succeeded: a refused picture uses up no index
    // and no place in the GOP.
    GopState next = gop_;
    const bool idrRequested = ctrl != nullptr && (ctrl->FrameType & MFX_FRAMETYPE_IDR) != 0;
    Frame frame{};
    frame.surface = surface;
    frame.index = next.nextIndex;
    frame.type = NextFrameType(next, idrRequested);
    // Without room for the frame that would come out, the picture is not taken.
    if (WouldEmit(frame.type) && !roomForFrame) return MFX_ERR_NOT_ENOUGH_BUFFER;
    const mfxStatus status = ReadPicture(surface, &frame);
    if (status < MFX_ERR_NONE) return status;
    gop_ = next;
    frame.picStruct = surface->Info.PicStruct != MFX_PICSTRUCT_UNKNOWN ? surface->Info.PicStruct
                                                                       : params_.par.mfx.FrameInfo.PicStruct;
    frame.pts = surface->Data.TimeStamp;

    // Locks the surface, so it comes after the last point at which the picture can be refused.
    NoteSubmitted(frame);

    const bool anchor = (frame.type & MFX_FRAMETYPE_B) == 0;
    const bool closedStart = (frame.type & MFX_FRAMETYPE_I) &&
                             ((frame.type & MFX_FRAMETYPE_IDR) || (params_.par.mfx.GopOptFlag & MFX_GOP_CLOSED));
    if (!anchor) {
        held_.push_back(frame);
    } else if (closedStart) {
        // No B frame refers across the start of a closed GOP: the last held one becomes P.
        FlushHeld(true);
        ready_.push_back(frame);
    } else {
        // The anchor goes ahead of the B frames shown before it, because they refer to it: I0 B1
        // B2 P3 comes out as I0 P3 B1 B2.
        ready_.push_back(frame);
        FlushHeld(false);
    }
    // One call gives out one frame at most. In that example P3 leaves with its own call and B1 and
    // B2 with the next two, so ready_ is empty again when the following P frame arrives.
    if (ready_.empty()) return MFX_ERR_MORE_DATA;
    return Emit(bs, syncp);
}

// The caller must have made sure that ready_ is not empty and that the buffer has room for
// PayloadSize() bytes; neither is tested again.
mfxStatus StandInEncoder::Emit(mfxBitstream* bs, mfxSyncPoint* syncp) {
    const Frame frame = ready_.front();
    ready_.pop_front();

    MsrtPatternFrame pattern{};
    pattern.index = frame.index;
    pattern.frameType = IsProgressive(frame.picStruct) ? frame.type : WithSecondField(frame.type);
    pattern.picStruct = frame.picStruct;
    pattern.pts = frame.pts;
    pattern.checksum = frame.checksum;
    pattern.width = frame.width;
    pattern.height = frame.height;
    pattern.size = PayloadSize();
    mfxU8* out = bs->Data + bs->DataOffset + bs->DataLength;
    msrt_pattern_write(out, &pattern);
    if (const mfxExtHEVCRegion* region = ActiveRegion(params_.Find(MFX_EXTBUFF_HEVC_REGION))) {
        // The slice region this encoder codes, behind the header.
        mfxU8* mark = out + MSRT_PATTERN_HEADER_SIZE;
        // The region number takes two bytes, low byte first, so 300 is written as 44 and 1. Two
        // bytes suffice, as CheckParams keeps it below the 16-bit NumSlice.
        mark[0] = 'R';
        mark[1] = 'G';
        mark[2] = static_cast<mfxU8>(region->RegionId);
        mark[3] = static_cast<mfxU8>(region->RegionId >> 8);
    }
    bs->DataLength += pattern.size;
    bs->TimeStamp = frame.pts;
    bs->FrameType = pattern.frameType;
    bs->PicStruct = frame.picStruct;
    bs->DecodeTimeStamp = NextDecodeTimeStamp(frame.pts);
    HandOut(frame, syncp);
    return MFX_ERR_NONE;
}

void StandInEncoder::NoteSubmitted(const Frame& frame) {
    // The encoder holds the surface until the frame is done.
    std::atomic_ref<mfxU16>(frame.surface->Data.Locked).fetch_add(1);
    msrt_count(&MsrtCounters::lockedSurfaces, 1);
    if (displayPts_.empty() && displayPtsBase_ == 0) firstPts_ = frame.pts;
    displayPts_.push_back(frame.pts);
}

mfxI64 StandInEncoder::NextDecodeTimeStamp(mfxU64 pts) {
    // The display-order stamps, delayed by the frames reordering holds back; the first
    // ones count down from the first stamp.
    const uint64_t delay = DisplayRefDist() - 1u;
    // With GopRefDist 3 the delay is 2: pictures stamped 100, 101, 102 and 103 in display order
    // get the decode stamps 98, 99, 100 and 101, in the order they come out.
    mfxI64 dts;
    if (delay == 0) {
        dts = static_cast<mfxI64>(pts);
    } else if (emitted_ < delay) {
        dts = static_cast<mfxI64>(firstPts_) - static_cast<mfxI64>(delay - emitted_);
    } else {
        const uint64_t index = emitted_ - delay;
        // displayPtsBase_ is the display index of the stamp at the front. Stamps before `index`
        // are no longer needed, and dropping them brings the wanted one to the front.
        while (displayPtsBase_ < index && !displayPts_.empty()) {
            displayPts_.pop_front();
            ++displayPtsBase_;
        }
        dts = static_cast<mfxI64>(displayPts_.empty() ? pts : displayPts_.front());
    }
    // Advances the sequence, so this method must be called once for each frame handed out, in
    // decode order.
    ++emitted_;
    return dts;
}

void StandInEncoder::HandOut(const Frame& frame, mfxSyncPoint* syncp) {
    MsrtSyncScript script = msrt_next_encode_sync_script();
    const bool late = msrt_late_device_failure();
    // A failed picture still gets a sync point, which carries the error. Normally the session
    // fails at once and the next EncodeFrameAsync returns the failure; in late mode
    // deviceFailures_ keeps the point, and the session fails when SyncFailed is asked about it.
    if (frame.failed) {
        script.result = MFX_ERR_DEVICE_FAILED;
        if (!late) session_.failure = MFX_ERR_DEVICE_FAILED;
    }
    const mfxSyncPoint syncPoint = msrt_sync_point_create(session_.serial, &script);
    pending_[syncPoint] = frame.surface;
    if (frame.failed && late) deviceFailures_.insert(syncPoint);
    *syncp = syncPoint;
}

bool StandInEncoder::SyncFailed(mfxSyncPoint syncPoint) {
    // Erasing also forgets the point, so a late failure is reported once; any other point gives
    // false and leaves the session as it is.
    if (deviceFailures_.erase(syncPoint) == 0) return false;
    session_.failure = MFX_ERR_DEVICE_FAILED;
    return true;
}

mfxStatus StandInEncoder::EncodeReal(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream* bs,
                                     mfxSyncPoint* syncp, mfxU32 room) {
    // A coded frame still waiting for room goes first; without room for it the
    // picture is not taken.
    if (codec_->HasPacket() && codec_->Front().data.size() > room) return MFX_ERR_NOT_ENOUGH_BUFFER;

    if (surface == nullptr) {
        // The end of the stream: what the codec holds comes out, one frame per call.
        if (!codec_->HasPacket()) {
            const mfxStatus status = codec_->Drain();
            if (status < MFX_ERR_NONE) return status;
        }
        if (!codec_->HasPacket()) return MFX_ERR_MORE_DATA;
        if (codec_->Front().data.size() > room) return MFX_ERR_NOT_ENOUGH_BUFFER;
        return EmitReal(bs, syncp);
    }

    GopState next = gop_;
    const bool idrRequested = ctrl != nullptr && (ctrl->FrameType & MFX_FRAMETYPE_IDR) != 0;
    Frame frame{};
    frame.surface = surface;
    frame.index = next.nextIndex;
    frame.type = NextFrameType(next, idrRequested);
    // No B frame refers across the start of a closed GOP: its last frame is a P frame.
    const mfxInfoMFX& mfx = params_.par.mfx;
    // `next` already stands behind this frame. With GopPicSize 8 and GopRefDist 3 the frame at
    // position 7 would be a B frame, but next.position is 8, so it becomes P. Pattern mode can
    // change the type when the next GOP starts; here the codec must know it before it takes the
    // picture.
    if ((frame.type & MFX_FRAMETYPE_B) && (mfx.GopOptFlag & MFX_GOP_CLOSED) && mfx.GopPicSize > 0 &&
        next.position >= mfx.GopPicSize) {
        frame.type = MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
        frame.closesGop = true;
    }
    const mfxStatus status = ReadPicture(surface, &frame);
    if (status < MFX_ERR_NONE) return status;
    gop_ = next;
    frame.picStruct = surface->Info.PicStruct != MFX_PICSTRUCT_UNKNOWN ? surface->Info.PicStruct
                                                                       : params_.par.mfx.FrameInfo.PicStruct;
    frame.pts = surface->Data.TimeStamp;
    NoteSubmitted(frame);
    // Must come before EmitReal looks the frame up, as the packet given out in this call can be
    // this very picture.
    inCodec_[frame.index] = frame;

    // The codec holds B frames until their anchor is coded; a coded frame without room
    // waits for the next call.
    if (!codec_->HasPacket() || codec_->Front().data.size() > room) return MFX_ERR_MORE_DATA;
    return EmitReal(bs, syncp);
}

mfxStatus StandInEncoder::EmitReal(mfxBitstream* bs, mfxSyncPoint* syncp) {
    StandInCodec::Packet packet = codec_->Pop();
    auto found = inCodec_.find(packet.order);
    if (found == inCodec_.end()) return MFX_ERR_UNDEFINED_BEHAVIOR;
    const Frame frame = found->second;
    inCodec_.erase(found);
    // This frame gets no sync point that could release it later, so its lock is given back here.
    // The bitstream is left as it was.
    if (packet.broken) {
        // The coded picture lacked this region's slice.
        LetGo(frame.surface);
        return MFX_ERR_DEVICE_FAILED;
    }

    std::memcpy(bs->Data + bs->DataOffset + bs->DataLength, packet.data.data(), packet.data.size());
    bs->DataLength += static_cast<mfxU32>(packet.data.size());
    // The type the codec coded the frame as.
    mfxU16 type;
    // What the codec reports goes before what NextFrameType planned. The planned type serves only
    // when the codec named none, and then without the IDR bit, as the packet is not marked as a
    // key frame.
    if (packet.key)
        type = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
    else if (packet.pictType == 'I')
        type = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF;
    else if (packet.pictType == 'P')
        type = MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
    else if (packet.pictType == 'B')
        type = MFX_FRAMETYPE_B;
    else
        type = static_cast<mfxU16>(frame.type & ~MFX_FRAMETYPE_IDR);
    bs->TimeStamp = frame.pts;
    bs->FrameType = IsProgressive(frame.picStruct) ? type : WithSecondField(type);
    bs->PicStruct = frame.picStruct;
    bs->DecodeTimeStamp = NextDecodeTimeStamp(frame.pts);
    HandOut(frame, syncp);
    return MFX_ERR_NONE;
}

mfxU32 StandInEncoder::PayloadSize() const {
    const mfxU32 size = msrt_payload_size();
    if (ActiveRegion(params_.Find(MFX_EXTBUFF_HEVC_REGION)) == nullptr) return size;
    // The region mark lies behind the header, so a smaller payload size is raised until both fit.
    return std::max(size, MSRT_PATTERN_HEADER_SIZE + MSRT_REGION_MARK_SIZE);
}

bool StandInEncoder::SyncCompleted(mfxSyncPoint syncPoint) {
    // Gives false for a point that is not pending, such as one already completed, so a lock is not
    // given back twice.
    auto found = pending_.find(syncPoint);
    if (found == pending_.end()) return false;
    LetGo(found->second);
    pending_.erase(found);
    return true;
}

mfxU32 StandInEncoder::BufferSizeInKB() const {
    const int forced = msrt_buffer_size_kb();
    if (forced >= 0) return static_cast<mfxU32>(forced);
    const mfxFrameInfo& info = params_.par.mfx.FrameInfo;
    const uint64_t raw = uint64_t{info.Width} * info.Height * 3 / 2;
    uint64_t need = std::max<uint64_t>(raw, codec_ ? 0 : PayloadSize());
    // A coded frame can be larger than the raw picture, and one still waiting has to fit the
    // buffer a caller sizes by this answer.
    if (codec_) need = std::max<uint64_t>(need, codec_->LargestWaiting());
    // Counts in units of 1000 bytes, rounded up: 1920x1088 is 3133440 raw bytes and gives 3134. A
    // larger value from the parameters wins, and the cap fits the 16-bit field that GetVideoParam
    // fills.
    const uint64_t kb = std::max<uint64_t>((need + 999) / 1000, params_.par.mfx.BufferSizeInKB);
    return static_cast<mfxU32>(std::min<uint64_t>(kb, 65535));
}

mfxStatus StandInEncoder::FillParameterSets(mfxExtBuffer* buffer) const {
    auto* sets = reinterpret_cast<mfxExtCodingOptionSPSPPS*>(buffer);
    const mfxU32 codec = params_.par.mfx.CodecId;
    const uint32_t spsSize =
        codec_ ? static_cast<uint32_t>(codec_->Sps().size()) : msrt_parameter_set(0, codec, nullptr, 0);
    const uint32_t ppsSize =
        codec_ ? static_cast<uint32_t>(codec_->Pps().size()) : msrt_parameter_set(1, codec, nullptr, 0);
    if (sets->SPSBuffer == nullptr || sets->PPSBuffer == nullptr) return MFX_ERR_NULL_PTR;
    // If either buffer is short, both needed sizes are written back and neither set is copied, so
    // the caller can enlarge its buffers and ask again.
    if (sets->SPSBufSize < spsSize || sets->PPSBufSize < ppsSize) {
        // The sizes the buffers need.
        sets->SPSBufSize = static_cast<mfxU16>(spsSize);
        sets->PPSBufSize = static_cast<mfxU16>(ppsSize);
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    if (codec_) {
        std::memcpy(sets->SPSBuffer, codec_->Sps().data(), spsSize);
        std::memcpy(sets->PPSBuffer, codec_->Pps().data(), ppsSize);
    } else {
        msrt_parameter_set(0, codec, sets->SPSBuffer, sets->SPSBufSize);
        msrt_parameter_set(1, codec, sets->PPSBuffer, sets->PPSBufSize);
    }
    sets->SPSBufSize = static_cast<mfxU16>(spsSize);
    sets->PPSBufSize = static_cast<mfxU16>(ppsSize);
    return MFX_ERR_NONE;
}

mfxStatus StandInEncoder::FillVps(mfxExtBuffer* buffer) const {
    auto* vps = reinterpret_cast<mfxExtCodingOptionVPS*>(buffer);
    const mfxU32 codec = params_.par.mfx.CodecId;
    const uint32_t size =
        codec_ ? static_cast<uint32_t>(codec_->Vps().size()) : msrt_parameter_set(2, codec, nullptr, 0);
    if (vps->VPSBuffer == nullptr) return MFX_ERR_NULL_PTR;
    // As with the SPS and PPS, a short buffer gets the needed size back and no data.
    if (vps->VPSBufSize < size) {
        vps->VPSBufSize = static_cast<mfxU16>(size);
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    if (codec_)
        std::memcpy(vps->VPSBuffer, codec_->Vps().data(), size);
    else
        msrt_parameter_set(2, codec, vps->VPSBuffer, vps->VPSBufSize);
    vps->VPSBufSize = static_cast<mfxU16>(size);
    return MFX_ERR_NONE;
}

mfxStatus StandInEncoder::GetVideoParam(mfxVideoParam* par) {
    if (!initialised_) return MFX_ERR_NOT_INITIALIZED;
    if (par == nullptr) return MFX_ERR_NULL_PTR;
    if (par->NumExtParam != 0 && par->ExtParam == nullptr) return MFX_ERR_NULL_PTR;
    const mfxU32 codec = params_.par.mfx.CodecId;
    // All buffers are checked before `par` is written, so an unknown or wrongly sized one leaves
    // it unchanged. A parameter-set buffer that is too small shows up only later, when mfx is
    // already filled.
    for (mfxU16 i = 0; i < par->NumExtParam; ++i) {
        mfxExtBuffer* buffer = par->ExtParam[i];
        if (buffer == nullptr) return MFX_ERR_NULL_PTR;
        const mfxU32 size = ExtBufferSize(buffer->BufferId, codec);
        if (size == 0 || buffer->BufferSz != size) return MFX_ERR_INVALID_VIDEO_PARAM;
    }

    par->mfx = params_.par.mfx;
    par->mfx.BufferSizeInKB = static_cast<mfxU16>(BufferSizeInKB());
    par->mfx.BRCParamMultiplier = 0;
    par->IOPattern = params_.par.IOPattern;
    par->AsyncDepth = params_.par.AsyncDepth;
    par->Protected = params_.par.Protected;
    for (mfxU16 i = 0; i < par->NumExtParam; ++i) {
        mfxExtBuffer* buffer = par->ExtParam[i];
        if (buffer->BufferId == MFX_EXTBUFF_CODING_OPTION_SPSPPS) {
            const mfxStatus status = FillParameterSets(buffer);
            if (status < MFX_ERR_NONE) return status;
        } else if (buffer->BufferId == MFX_EXTBUFF_CODING_OPTION_VPS) {
            const mfxStatus status = FillVps(buffer);
            if (status < MFX_ERR_NONE) return status;
        } else if (buffer->BufferId != MFX_EXTBUFF_MVC_SEQ_DESC) {
            // The settings the encoder runs with: as given at Init, or its defaults.
            const mfxExtBuffer* stored = params_.Find(buffer->BufferId);
            // The header stays the caller's. The stored copy is as long as this buffer, because
            // both were held against ExtBufferSize for the same codec.
            auto* body = reinterpret_cast<uint8_t*>(buffer) + sizeof(mfxExtBuffer);
            const size_t bodySize = buffer->BufferSz - sizeof(mfxExtBuffer);
            if (stored != nullptr)
                std::memcpy(body, reinterpret_cast<const uint8_t*>(stored) + sizeof(mfxExtBuffer), bodySize);
            else
                std::memset(body, 0, bodySize);
        }
    }
    return MFX_ERR_NONE;
}
