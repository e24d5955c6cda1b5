/*
 * Translates the host's codec and image-format numbers into FFmpeg's enums through plain switches
 * that keep no state. The two codec maps report an unlisted number through the callback, while the
 * pixel-format map just returns AV_PIX_FMT_NONE, so its caller has to test the result.
 */
#include "instance/CodecIdMaps.h"

#include "TovimarOpenParams.h"

using namespace TovimarInterface;

AVCodecID MapVideoCodecId(ErrorCallback callback, int id, uint32_t codecTag, const AVCodecTag* const* tagTable) {
    switch (id) {
    case VIDEO_CODEC_NONE: return AV_CODEC_ID_NONE;
    case VIDEO_CODEC_MPEG4: return AV_CODEC_ID_MPEG4;
    // The QSV and OpenH264 variants give the same ID as plain H.264, so the result no longer tells
    // which encoder was asked for.
    case VIDEO_CODEC_H264:
    case VIDEO_CODEC_H264_QSV:
    case VIDEO_CODEC_H264_OPENH264: return AV_CODEC_ID_H264;
    case VIDEO_CODEC_HEVC:
    case VIDEO_CODEC_HEVC_QSV: return AV_CODEC_ID_HEVC;
    case VIDEO_CODEC_MSMPEG4V2: return AV_CODEC_ID_MSMPEG4V2;
    case VIDEO_CODEC_MSMPEG4V3: return AV_CODEC_ID_MSMPEG4V3;
    case VIDEO_CODEC_MPEG2: return AV_CODEC_ID_MPEG2VIDEO;
    case VIDEO_CODEC_MPEG1: return AV_CODEC_ID_MPEG1VIDEO;
    case VIDEO_CODEC_WMV2: return AV_CODEC_ID_WMV2;
    case VIDEO_CODEC_FLV1: return AV_CODEC_ID_FLV1;
    case VIDEO_CODEC_GIF: return AV_CODEC_ID_GIF;
    // Neither a null table nor a tag the table lacks is reported; both give AV_CODEC_ID_NONE, the
    // same result as VIDEO_CODEC_NONE.
    case VIDEO_CODEC_COPY: return tagTable ? av_codec_get_id(tagTable, codecTag) : AV_CODEC_ID_NONE;
    default:
        // The tag is printed in decimal: the characters H264, packed with the first one lowest,
        // appear as 875967048.
        report_errorf(callback, 0, L"video_codec_id_to_AVCodecID: Found a bug\ncodec_id: %d, codec_tag: %d", id,
                      static_cast<int>(codecTag));
        return AV_CODEC_ID_NONE;
    }
}

AVCodecID MapAudioCodecId(ErrorCallback callback, int id) {
    switch (id) {
    case AUDIO_CODEC_NONE: return AV_CODEC_ID_NONE;
    case AUDIO_CODEC_AAC: return AV_CODEC_ID_AAC;
    case AUDIO_CODEC_MP3: return AV_CODEC_ID_MP3;
    case AUDIO_CODEC_WMAV2: return AV_CODEC_ID_WMAV2;
    case AUDIO_CODEC_MP2: return AV_CODEC_ID_MP2;
    case AUDIO_CODEC_FLAC: return AV_CODEC_ID_FLAC;
    default:
        report_errorf(callback, 0, L"audio_codec_id_to_AVCodecID: Found a bug\ncodec_id: %d", id);
        return AV_CODEC_ID_NONE;
    }
}

AVPixelFormat pixel_format_id_to_AVPixelFormat(int id) {
    switch (id) {
    case IMAGE_FORMAT_YUV420P: return AV_PIX_FMT_YUV420P;
    case IMAGE_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    case IMAGE_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case IMAGE_FORMAT_BGR24: return AV_PIX_FMT_BGR24;
    case IMAGE_FORMAT_NV12: return AV_PIX_FMT_NV12;
    default: return AV_PIX_FMT_NONE;
    }
}
