/*
 * Hands codec id lookups to free mapping functions together with errorCallback_, which Open sets
 * before calling either.
 */
#include "instance/CTovimar.h"
#include "instance/CodecIdMaps.h"

AVCodecID CTovimar::video_codec_id_to_AVCodecID(int id, uint32_t codecTag, const AVCodecTag* const* tagTable) {
    return MapVideoCodecId(errorCallback_, id, codecTag, tagTable);
}

AVCodecID CTovimar::audio_codec_id_to_AVCodecID(int id) { return MapAudioCodecId(errorCallback_, id); }
