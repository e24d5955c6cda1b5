// The open-parameter block and the host's identifiers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TovimarTypes.h"

namespace TovimarInterface {

// The numbers cross the boundary to the host inside videoCodecId, so existing values must stay as
// they are. The fixed 32-bit type matches that field.
enum VideoCodecID : int32_t {
    VIDEO_CODEC_NONE = -1,
    VIDEO_CODEC_MPEG4 = 0,
    VIDEO_CODEC_H264 = 1,
    VIDEO_CODEC_HEVC = 2,
    VIDEO_CODEC_H264_QSV = 3,
    VIDEO_CODEC_HEVC_QSV = 4,
    VIDEO_CODEC_H264_OPENH264 = 5,
    VIDEO_CODEC_MSMPEG4V2 = 6,
    VIDEO_CODEC_MSMPEG4V3 = 7,
    VIDEO_CODEC_MPEG2 = 8,
    VIDEO_CODEC_MPEG1 = 9,
    VIDEO_CODEC_WMV2 = 10,
    VIDEO_CODEC_FLV1 = 11,
    VIDEO_CODEC_GIF = 12,
    VIDEO_CODEC_COPY = 1000,
};

enum AudioCodecID : int32_t {
    AUDIO_CODEC_NONE = -1,
    AUDIO_CODEC_AAC = 0,
    AUDIO_CODEC_MP3 = 1,
    AUDIO_CODEC_WMAV2 = 2,
    AUDIO_CODEC_MP2 = 3,
    AUDIO_CODEC_FLAC = 4,
};

// One byte wide, like the hwEncoder field. Numbering starts at 1, so a zeroed field names none of
// these encoders.
enum HwEncoderType : uint8_t {
    HW_ENCODER_NVENC_H264 = 1,
    HW_ENCODER_QSV_H264 = 2,
    HW_ENCODER_NVENC_HEVC = 3,
};

// A zeroed block reads as constant QP, since that is value 0.
enum NvencRateControl : uint8_t {
    NVENC_RC_CONSTQP = 0,
    NVENC_RC_CBR = 1,
    NVENC_RC_VBR = 2,
};

enum ImageFormatID : int {
    IMAGE_FORMAT_YUV420P = 0,
    IMAGE_FORMAT_RGBA = 1,
    IMAGE_FORMAT_BGRA = 2,
    IMAGE_FORMAT_BGR24 = 3,
    IMAGE_FORMAT_RGB24 = 4,
    IMAGE_FORMAT_YUY2 = 5,
    IMAGE_FORMAT_NV12_IPP = 6,
    IMAGE_FORMAT_NV12 = 7,
};

#pragma pack(push, 1)
// 163 bytes, byte-packed, little-endian. The second byte of the NVENC preset text
// doubles as the Quick Sync QP; which reading applies depends on the video codec.
struct TovimarOpenParams {
    // The number behind each field is its byte offset in the block; inserting, resizing or
    // reordering fields breaks hosts built against this layout.
    uint32_t srcWidth;            // 0
    uint32_t srcHeight;           // 4
    uint32_t dstWidth;            // 8
    uint32_t dstHeight;           // 12
    uint32_t bitsPerCodedSample;  // 16
    uint32_t frameRate;           // 20
    uint32_t videoQuality;        // 24
    uint32_t keyFrameSeconds;     // 28
    int32_t videoCodecId;         // 32, VideoCodecID
    int32_t audioCodecId;         // 36, AudioCodecID
    uint32_t codecTag;            // 40
    uint32_t swsFlags;            // 44
    uint8_t audioEnabled;         // 48
    uint8_t audioInputMode;       // 49
    // Takes 18 packed bytes, so the next field starts at 50 + 18 = 68.
    WAVEFORMATEX inputFormat;     // 50
    uint32_t audioBitrateKbps;    // 68
    uint32_t audioSampleRate;     // 72
    uint32_t threadCount;         // 76
    uint8_t hwEncoder;            // 80, HwEncoderType
    // Both views start at byte 81, which puts qsvQP at 82. Writing one view changes the other, so
    // a block carries either a preset text or a Quick Sync QP.
    union {
        char nvencPreset[32];     // 81
        struct {
            char nvencPresetFirst;
            uint8_t qsvQP;        // 82
        };
    };
    char nvencProfile[32];        // 113
    char nvencLevel[5];           // 145
    uint8_t nvencGpu;             // 150
    uint8_t nvencRateControl;     // 151, NvencRateControl
    uint8_t nvencConstQP;         // 152
    uint8_t nvencQMin;            // 153
    uint8_t nvencQMax;            // 154
    // Offset 155 is not a multiple of four. Access it through the packed struct, not through a
    // plain int32_t pointer.
    int32_t nvencAvgBitrate;      // 155
    int32_t nvencMaxBitrate;      // 159
};
#pragma pack(pop)

// The last field ends at 159 + 4 = 163. This catches a changed size, but not two fields of equal
// size that swapped places.
static_assert(sizeof(TovimarOpenParams) == 163, "TovimarOpenParams is 163 packed bytes");

}  // namespace TovimarInterface
