// What the driver offers for encoding: its profiles, their entry point and the answers
// to vaGetConfigAttributes.
//
// Attribute answers (VA_ATTRIB_NOT_SUPPORTED for every type not listed):
//   RTFormat             YUV420 (HEVC Main10: YUV420_10)
//   RateControl          CQP | CBR | VBR | ICQ | QVBR | AVBR
//   EncPackedHeaders     SEQUENCE | PICTURE | SLICE | MISC | RAW_DATA
//   EncInterlaced        VA_ENC_INTERLACED_NONE
//   EncMaxRefFrames      4 in list 0, 2 in list 1
//   EncMaxSlices         64
//   EncSliceStructure    POWER_OF_TWO_ROWS | ARBITRARY_MACROBLOCKS | ARBITRARY_ROWS
//   MaxPictureWidth/Height   4096 (H.264), 8192 (HEVC)
//   EncQualityRange      7
//   EncQuantization, EncIntraRefresh, EncSkipFrame   0 (none)
#pragma once

#include <va/va.h>

class EncodeCapabilities {
public:
    static constexpr int kProfileCount = 5;
    static int Profiles(VAProfile* profiles);  // every profile, kProfileCount of them
    static bool Offers(VAProfile profile);
    // The entry points of a profile: EncSlice, or none when the test took it away.
    static int Entrypoints(VAProfile profile, VAEntrypoint* entrypoints);
    static bool Offers(VAProfile profile, VAEntrypoint entrypoint);
    static uint32_t Answer(VAProfile profile, VAConfigAttribType type);
    static bool IsHevc(VAProfile profile);
};
