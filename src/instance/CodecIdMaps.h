// Maps from the host's identifiers to the media library's.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include "common/ErrorReport.h"

// VideoCodecID to AVCodecID; copy mode asks the container's tag table for codecTag.
// Identifiers outside the table report through `callback` (code 0) and give AV_CODEC_ID_NONE.
AVCodecID MapVideoCodecId(ErrorCallback callback, int id, uint32_t codecTag, const AVCodecTag* const* tagTable);
// AudioCodecID to AVCodecID, reporting identifiers outside the table likewise.
AVCodecID MapAudioCodecId(ErrorCallback callback, int id);
// ImageFormatID to the pixel format of the scaled conversion path; AV_PIX_FMT_NONE when it has none.
AVPixelFormat pixel_format_id_to_AVPixelFormat(int id);
