/*
 * Answers what the driver can encode, from a fixed profile table and a switch over attribute
 * types. The table decides which profiles exist, while vad_encode_entrypoint() decides whether
 * they have an encode entry point. That control is asked on each query and not cached, so with it
 * at 0 the profiles are still listed but have no entry point.
 */
#include "EncodeCapabilities.h"

#include "VaDriverControl.h"

namespace {

// The length comes from kProfileCount: raising it without adding an entry leaves a zero at the
// end, which is VAProfileMPEG2Simple and would then be offered.
const VAProfile kProfiles[EncodeCapabilities::kProfileCount] = {
    VAProfileH264ConstrainedBaseline, VAProfileH264Main, VAProfileH264High, VAProfileHEVCMain, VAProfileHEVCMain10,
};

}  // namespace

// The caller's array must have room for kProfileCount entries.
int EncodeCapabilities::Profiles(VAProfile* profiles) {
    for (int i = 0; i < kProfileCount; ++i) profiles[i] = kProfiles[i];
    return kProfileCount;
}

bool EncodeCapabilities::Offers(VAProfile profile) {
    for (const VAProfile offered : kProfiles)
        if (offered == profile) return true;
    return false;
}

bool EncodeCapabilities::IsHevc(VAProfile profile) {
    return profile == VAProfileHEVCMain || profile == VAProfileHEVCMain10;
}

int EncodeCapabilities::Entrypoints(VAProfile profile, VAEntrypoint* entrypoints) {
    // On 0 the caller's array is left unwritten.
    if (!Offers(profile) || vad_encode_entrypoint() == 0) return 0;
    entrypoints[0] = VAEntrypointEncSlice;
    return 1;
}

bool EncodeCapabilities::Offers(VAProfile profile, VAEntrypoint entrypoint) {
    return Offers(profile) && entrypoint == VAEntrypointEncSlice && vad_encode_entrypoint() != 0;
}

// The profile is not checked against the table: one outside it gets the 8-bit format and the 4096
// limit, as H.264 does.
uint32_t EncodeCapabilities::Answer(VAProfile profile, VAConfigAttribType type) {
    const bool hevc = IsHevc(profile);
    switch (type) {
    case VAConfigAttribRTFormat:
        return profile == VAProfileHEVCMain10 ? VA_RT_FORMAT_YUV420_10 : VA_RT_FORMAT_YUV420;
    case VAConfigAttribRateControl:
        // With per-macroblock control, as Intel's drivers offer it: the runtime's HEVC
        // encoder asks for it beside CBR and VBR.
        return VA_RC_CQP | VA_RC_CBR | VA_RC_VBR | VA_RC_MB | VA_RC_ICQ | VA_RC_QVBR | VA_RC_AVBR;
    case VAConfigAttribEncPackedHeaders:
        return VA_ENC_PACKED_HEADER_SEQUENCE | VA_ENC_PACKED_HEADER_PICTURE | VA_ENC_PACKED_HEADER_SLICE |
               VA_ENC_PACKED_HEADER_MISC | VA_ENC_PACKED_HEADER_RAW_DATA;
    case VAConfigAttribEncInterlaced:
        return VA_ENC_INTERLACED_NONE;
    case VAConfigAttribEncMaxRefFrames:
        // Two counts in one value: 4 for list 0 in the low 16 bits, 2 for list 1 in the high ones,
        // giving 0x20004.
        return 4u | (2u << 16);
    case VAConfigAttribEncMaxSlices:
        return 64;
    case VAConfigAttribEncSliceStructure:
        return VA_ENC_SLICE_STRUCTURE_POWER_OF_TWO_ROWS | VA_ENC_SLICE_STRUCTURE_ARBITRARY_MACROBLOCKS |
               VA_ENC_SLICE_STRUCTURE_ARBITRARY_ROWS;
    case VAConfigAttribMaxPictureWidth:
    case VAConfigAttribMaxPictureHeight:
        return hevc ? 8192 : 4096;
    case VAConfigAttribEncQualityRange:
        return 7;
    case VAConfigAttribEncQuantization:
    case VAConfigAttribEncIntraRefresh:
    case VAConfigAttribEncSkipFrame:
        // Zero is a real answer, known but with nothing on offer, unlike the default's
        // VA_ATTRIB_NOT_SUPPORTED.
        return 0;
    default:
        return VA_ATTRIB_NOT_SUPPORTED;
    }
}
