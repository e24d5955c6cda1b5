/*
 * Runs pictures through a VA-API encoder and reports whether the driver produced any coded bytes.
 * Open builds the config, the surfaces, the context and the coded buffer in that order, since the
 * context needs the config and the reconstruction surfaces, and the coded buffer needs the
 * context. A system-memory picture first goes through Upload, which yields a surface that Picture
 * can take as its input. Every id has an invalid value that means "not made", and Release relies
 * on it to take down a half-built set as well as a full one.
 */
#include "VaEncodeContext.h"

#include <va/va_enc_h264.h>
#include <va/va_enc_hevc.h>

#include <algorithm>
#include <cstring>

#include "SurfaceAccess.h"

namespace {

// Reconstruction surfaces: the current picture and its reference.
constexpr unsigned kReconstructed = 2;

struct SurfaceFormat {
    unsigned rtFormat;
    int fourcc;
};

// Every FourCC other than P010 and RGB4 is treated as 8-bit 4:2:0 in NV12 layout.
SurfaceFormat FormatOf(mfxU32 fourCC) {
    switch (fourCC) {
    case MFX_FOURCC_P010: return {VA_RT_FORMAT_YUV420_10, VA_FOURCC_P010};
    case MFX_FOURCC_RGB4: return {VA_RT_FORMAT_RGB32, VA_FOURCC_ARGB};
    default: return {VA_RT_FORMAT_YUV420, VA_FOURCC_NV12};
    }
}

bool CreateSurfaces(VADisplay display, SurfaceFormat format, const mfxFrameInfo& info, VASurfaceID* surfaces,
                    unsigned count) {
    // The render target format names only a family of layouts; the pixel format attribute pins the
    // exact one, which PlanesOfImage later compares with the derived image.
    VASurfaceAttrib attribute{};
    attribute.type = VASurfaceAttribPixelFormat;
    attribute.flags = VA_SURFACE_ATTRIB_SETTABLE;
    attribute.value.type = VAGenericValueTypeInteger;
    attribute.value.value.i = format.fourcc;
    return vaCreateSurfaces(display, format.rtFormat, info.Width, info.Height, surfaces, count, &attribute, 1) ==
           VA_STATUS_SUCCESS;
}

}  // namespace

// For HEVC either sign of ten bits is enough: P010 input or the Main10 profile. For the other
// codecs a CodecProfile that is not listed, zero included, ends at High.
VAProfile VaEncodeContext::ProfileFor(const mfxVideoParam& par) {
    if (par.mfx.CodecId == MFX_CODEC_HEVC)
        return par.mfx.FrameInfo.FourCC == MFX_FOURCC_P010 || par.mfx.CodecProfile == MFX_PROFILE_HEVC_MAIN10
                   ? VAProfileHEVCMain10
                   : VAProfileHEVCMain;
    switch (par.mfx.CodecProfile) {
    case MFX_PROFILE_AVC_BASELINE:
    case MFX_PROFILE_AVC_CONSTRAINED_BASELINE: return VAProfileH264ConstrainedBaseline;
    case MFX_PROFILE_AVC_MAIN: return VAProfileH264Main;
    default: return VAProfileH264High;
    }
}

bool VaEncodeContext::Offers(VADisplay display, VAProfile profile) {
    const int most = vaMaxNumEntrypoints(display);
    if (most <= 0) return false;
    // The query writes into the caller's array without taking its size, so the array has room for
    // the display's maximum. Only the first `count` entries are then searched.
    std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(most));
    int count = 0;
    if (vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) return false;
    return std::find(entrypoints.begin(), entrypoints.begin() + count, VAEntrypointEncSlice) !=
           entrypoints.begin() + count;
}

mfxStatus VaEncodeContext::Open(VADisplay display, const mfxVideoParam& par) {
    // Lets go of the objects of an earlier Open while display_ still names the display they were
    // made on.
    Release();
    display_ = display;
    hevc_ = par.mfx.CodecId == MFX_CODEC_HEVC;
    fourCC_ = par.mfx.FrameInfo.FourCC;
    const mfxFrameInfo& info = par.mfx.FrameInfo;
    const SurfaceFormat input = FormatOf(fourCC_);
    // The input and the reconstruction may differ in format: RGB4 pictures are uploaded as ARGB
    // but reconstructed as NV12, while P010 keeps ten bits in both.
    const SurfaceFormat coded = FormatOf(fourCC_ == MFX_FOURCC_P010 ? MFX_FOURCC_P010 : MFX_FOURCC_NV12);

    VAConfigAttrib rtFormat{};
    rtFormat.type = VAConfigAttribRTFormat;
    rtFormat.value = coded.rtFormat;
    reconstructed_.assign(kReconstructed, VA_INVALID_SURFACE);
    bool made = vaCreateConfig(display, ProfileFor(par), VAEntrypointEncSlice, &rtFormat, 1, &config_) ==
                VA_STATUS_SUCCESS;
    // A refused call may leave anything in its output, so the id is put back to the invalid value
    // that Release tests for. The later steps do the same for theirs.
    if (!made) config_ = VA_INVALID_ID;
    bool surfacesRefused = false;
    if (made && !CreateSurfaces(display, coded, info, reconstructed_.data(), kReconstructed)) {
        made = false;
        surfacesRefused = true;
        // Emptied because Release destroys whatever the vector lists, and these surfaces were not
        // created.
        reconstructed_.clear();
    }
    if (made && !CreateSurfaces(display, input, info, &upload_, 1)) {
        made = false;
        surfacesRefused = true;
        upload_ = VA_INVALID_SURFACE;
    }
    // Each step is guarded by `made`, so after the first failure nothing further is created.
    made = made && vaCreateContext(display, config_, info.Width, info.Height, VA_PROGRESSIVE, reconstructed_.data(),
                                   static_cast<int>(reconstructed_.size()), &context_) == VA_STATUS_SUCCESS;
    if (!made) context_ = VA_INVALID_ID;
    // Twice the size of a raw 4:2:0 picture plus a margin: 1920 x 1088 gives 6266880 + 4096 =
    // 6270976 bytes.
    const unsigned codedSize = static_cast<unsigned>(info.Width) * info.Height * 3 + 4096;
    made = made && vaCreateBuffer(display, context_, VAEncCodedBufferType, codedSize, 1, nullptr, &coded_) ==
                       VA_STATUS_SUCCESS;
    if (!made) {
        coded_ = VA_INVALID_ID;
        Release();
        return surfacesRefused ? MFX_ERR_MEMORY_ALLOC : MFX_ERR_DEVICE_FAILED;
    }
    return MFX_ERR_NONE;
}

// Copies the rows through a derived image of upload_. Whatever fails after the derivation, the
// image is still destroyed, and the buffer is unmapped if it was mapped; a failure there replaces
// the status found so far.
mfxStatus VaEncodeContext::Upload(const mfxFrameData& data, const mfxFrameInfo& info, VASurfaceID* target) {
    VAImage image{};
    if (vaDeriveImage(display_, upload_, &image) != VA_STATUS_SUCCESS) return MFX_ERR_DEVICE_FAILED;
    void* base = nullptr;
    mfxStatus status = MFX_ERR_NONE;
    if (vaMapBuffer(display_, image.buf, &base) != VA_STATUS_SUCCESS) {
        status = MFX_ERR_DEVICE_FAILED;
    } else {
        mfxFrameData into{};
        if (!SurfaceAccess::PlanesOfImage(fourCC_, image, static_cast<mfxU8*>(base), &into)) {
            status = MFX_ERR_UNDEFINED_BEHAVIOR;
        } else {
            const size_t pitch = static_cast<size_t>(data.PitchLow) | (static_cast<size_t>(data.PitchHigh) << 16);
            const size_t bytes = fourCC_ == MFX_FOURCC_RGB4 ? 4 : fourCC_ == MFX_FOURCC_P010 ? 2 : 1;
            // Bounded by both pitches, so that a row neither reads into the next source row nor
            // writes past the target's. NV12 at width 1920 copies 1920 bytes when both pitches are
            // at least that.
            const size_t row = std::min<size_t>({bytes * info.Width, pitch, into.Pitch});
            const size_t rows = std::min<size_t>(info.Height, image.height);
            // For RGB4 the lowest of the three colour pointers is where the pixel starts, whatever
            // order the caller's channels have.
            const mfxU8* from = fourCC_ == MFX_FOURCC_RGB4 ? std::min({data.B, data.G, data.R}) : data.Y;
            mfxU8* to = fourCC_ == MFX_FOURCC_RGB4 ? into.B : into.Y;
            for (size_t y = 0; from != nullptr && y < rows; ++y) std::memcpy(to + y * into.Pitch, from + y * pitch, row);
            // Interleaved chroma has as many bytes per row as luma but half the rows: 544 for a
            // height of 1088.
            if (fourCC_ != MFX_FOURCC_RGB4 && data.UV != nullptr)
                for (size_t y = 0; y < rows / 2; ++y) std::memcpy(into.UV + y * into.Pitch, data.UV + y * pitch, row);
        }
        if (vaUnmapBuffer(display_, image.buf) != VA_STATUS_SUCCESS) status = MFX_ERR_DEVICE_FAILED;
    }
    if (vaDestroyImage(display_, image.image_id) != VA_STATUS_SUCCESS) status = MFX_ERR_DEVICE_FAILED;
    *target = upload_;
    return status;
}

mfxStatus VaEncodeContext::Picture(VASurfaceID input, bool idr, bool* empty) {
    *empty = false;
    // The two surfaces take turns: pictures 0, 2, 4 are reconstructed in the first, 1, 3, 5 in the
    // second.
    const VASurfaceID current = reconstructed_[pictures_ % kReconstructed];
    ++pictures_;
    // The picture parameters name the coded buffer and the reconstruction surface; an
    // access unit delimiter goes in as a packed header, so that a picture that comes out
    // leaves bytes in the coded buffer.
    VABufferID buffers[3] = {VA_INVALID_ID, VA_INVALID_ID, VA_INVALID_ID};
    bool made;
    if (hevc_) {
        VAEncPictureParameterBufferHEVC picture{};
        picture.decoded_curr_pic.picture_id = current;
        // All reference slots are marked invalid, since zeroed ones would name surface id 0.
        for (VAPictureHEVC& reference : picture.reference_frames) {
            reference.picture_id = VA_INVALID_SURFACE;
            reference.flags = VA_PICTURE_HEVC_INVALID;
        }
        picture.coded_buf = coded_;
        picture.pic_fields.bits.idr_pic_flag = idr ? 1 : 0;
        made = vaCreateBuffer(display_, context_, VAEncPictureParameterBufferType, sizeof picture, 1, &picture,
                              &buffers[0]) == VA_STATUS_SUCCESS;
    } else {
        VAEncPictureParameterBufferH264 picture{};
        picture.CurrPic.picture_id = current;
        for (VAPictureH264& reference : picture.ReferenceFrames) {
            reference.picture_id = VA_INVALID_SURFACE;
            reference.flags = VA_PICTURE_H264_INVALID;
        }
        picture.coded_buf = coded_;
        picture.pic_fields.bits.idr_pic_flag = idr ? 1 : 0;
        made = vaCreateBuffer(display_, context_, VAEncPictureParameterBufferType, sizeof picture, 1, &picture,
                              &buffers[0]) == VA_STATUS_SUCCESS;
    }
    static const unsigned char kAvcDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};
    static const unsigned char kHevcDelimiter[] = {0, 0, 0, 1, 0x46, 0x01, 0x50};
    const unsigned char* delimiter = hevc_ ? kHevcDelimiter : kAvcDelimiter;
    const unsigned delimiterSize = hevc_ ? sizeof kHevcDelimiter : sizeof kAvcDelimiter;
    VAEncPackedHeaderParameterBuffer packed{};
    packed.type = VAEncPackedHeaderRawData;
    // The length counts bits, not bytes: the 6-byte delimiter gives 48, the 7-byte one 56.
    packed.bit_length = delimiterSize * 8;
    packed.has_emulation_bytes = 1;
    made = made && vaCreateBuffer(display_, context_, VAEncPackedHeaderParameterBufferType, sizeof packed, 1, &packed,
                                  &buffers[1]) == VA_STATUS_SUCCESS;
    made = made && vaCreateBuffer(display_, context_, VAEncPackedHeaderDataBufferType, delimiterSize, 1,
                                  const_cast<unsigned char*>(delimiter), &buffers[2]) == VA_STATUS_SUCCESS;
    made = made && vaBeginPicture(display_, context_, input) == VA_STATUS_SUCCESS;
    made = made && vaRenderPicture(display_, context_, buffers, 3) == VA_STATUS_SUCCESS;
    made = made && vaEndPicture(display_, context_) == VA_STATUS_SUCCESS;
    // Waits for the driver to finish with the input; only then does the coded buffer hold the
    // result.
    made = made && vaSyncSurface(display_, input) == VA_STATUS_SUCCESS;
    void* segments = nullptr;
    if (made && vaMapBuffer(display_, coded_, &segments) == VA_STATUS_SUCCESS) {
        unsigned bytes = 0;
        // A coded buffer maps to a linked list of segments, so the sizes are added up over the
        // whole chain.
        for (auto* segment = static_cast<VACodedBufferSegment*>(segments); segment != nullptr;
             segment = static_cast<VACodedBufferSegment*>(segment->next))
            bytes += segment->size;
        *empty = bytes == 0;
        made = vaUnmapBuffer(display_, coded_) == VA_STATUS_SUCCESS;
    } else {
        made = false;
    }
    // Runs after failures too: the array starts out invalid, so only the buffers that were really
    // made are destroyed.
    for (VABufferID buffer : buffers)
        if (buffer != VA_INVALID_ID) vaDestroyBuffer(display_, buffer);
    return made ? MFX_ERR_NONE : MFX_ERR_DEVICE_FAILED;
}

// Goes from the dependent objects to those they rest on: the coded buffer, the context, the
// surfaces and last the config. All ids are invalid afterwards, so a second call destroys nothing.
void VaEncodeContext::Release() {
    if (display_ == nullptr) return;
    if (coded_ != VA_INVALID_ID) vaDestroyBuffer(display_, coded_);
    if (context_ != VA_INVALID_ID) vaDestroyContext(display_, context_);
    if (upload_ != VA_INVALID_SURFACE) vaDestroySurfaces(display_, &upload_, 1);
    if (!reconstructed_.empty())
        vaDestroySurfaces(display_, reconstructed_.data(), static_cast<int>(reconstructed_.size()));
    if (config_ != VA_INVALID_ID) vaDestroyConfig(display_, config_);
    coded_ = VA_INVALID_ID;
    context_ = VA_INVALID_ID;
    upload_ = VA_INVALID_SURFACE;
    reconstructed_.clear();
    config_ = VA_INVALID_ID;
    pictures_ = 0;
}

VaEncodeContext::~VaEncodeContext() { Release(); }
