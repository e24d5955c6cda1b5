// What an encoder of the stand-in runtime holds on the session's VA display on the
// VA-API platform, as Intel's runtime holds it: a config and a context of the
// VAEntrypointEncSlice entry point, reconstruction surfaces and a surface of its own for
// system-memory pictures (both from vaCreateSurfaces), and the coded buffer. Every
// picture the encoder takes goes through the driver; the stand-in's own coder makes the
// bitstream, the driver's coded buffer tells whether the picture came out.
#pragma once

#include <vector>

#include <mfx/mfxvideo.h>
#include <va/va.h>

class VaEncodeContext {
public:
    VaEncodeContext() = default;
    ~VaEncodeContext();
    VaEncodeContext(const VaEncodeContext&) = delete;
    VaEncodeContext& operator=(const VaEncodeContext&) = delete;

    // The VA profile for the parameters' codec, profile and FourCC.
    static VAProfile ProfileFor(const mfxVideoParam& par);
    // Whether the display's driver offers VAEntrypointEncSlice for `profile`.
    static bool Offers(VADisplay display, VAProfile profile);

    // Makes the objects for `par`; MFX_ERR_MEMORY_ALLOC when the driver refuses the
    // surfaces, MFX_ERR_DEVICE_FAILED when it refuses another one.
    mfxStatus Open(VADisplay display, const mfxVideoParam& par);
    // Copies a system-memory picture into the runtime's own surface, given back in *target.
    mfxStatus Upload(const mfxFrameData& data, const mfxFrameInfo& info, VASurfaceID* target);
    // Encodes a picture of `input` in the driver; *empty tells whether its coded buffer
    // stayed empty. MFX_ERR_DEVICE_FAILED when the driver refuses a step.
    mfxStatus Picture(VASurfaceID input, bool idr, bool* empty);

private:
    void Release();

    VADisplay display_ = nullptr;
    bool hevc_ = false;
    mfxU32 fourCC_ = 0;
    VAConfigID config_ = VA_INVALID_ID;
    VAContextID context_ = VA_INVALID_ID;
    VABufferID coded_ = VA_INVALID_ID;
    std::vector<VASurfaceID> reconstructed_;
    VASurfaceID upload_ = VA_INVALID_SURFACE;
    unsigned pictures_ = 0;
};
