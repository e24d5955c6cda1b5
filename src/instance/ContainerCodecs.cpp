#include "instance/ContainerCodecs.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

struct StreamTypes {
    const char* muxers[5];  // the muxers that share the mapping
    std::initializer_list<AVCodecID> codecs;
};

// Muxers that write any stream they are given but name it only by a mapping of their
// own; a codec outside the mapping ends up as a stream no reader decodes.
const StreamTypes kStreamTypes[] = {
    // MPEG transport stream: the stream types of its programme map. Anything else is
    // written as private data and read back as a data stream.
    {{"mpegts"},
     {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC,
      AV_CODEC_ID_CAVS, AV_CODEC_ID_DIRAC, AV_CODEC_ID_VC1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC,
      AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS,
      AV_CODEC_ID_S302M}},
    // MPEG program stream: every video stream goes under a video stream id, where
    // readers recognise MPEG-1/2, MPEG-4 part 2, H.264 and HEVC by their start codes
    // (others come back without a codec, or taken for MPEG audio); audio goes under the
    // MPEG audio ids or the private sub-stream ids of the formats below.
    {{"mpeg", "vcd", "svcd", "dvd", "vob"},
     {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC,
      AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_DTS, AV_CODEC_ID_PCM_S16BE,
      AV_CODEC_ID_MLP, AV_CODEC_ID_TRUEHD}},
    // Raw MPEG audio: the packets follow one another as they are, so a reader finds
    // only streams whose frames carry their own headers (MPEG audio, FLAC); AAC without
    // ADTS headers and WMA frames cannot be found again.
    {{"mp2"}, {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_FLAC}},
};

const StreamTypes* StreamTypesOf(const char* muxer) {
    if (muxer == nullptr) return nullptr;
    for (const StreamTypes& types : kStreamTypes)
        for (const char* name : types.muxers)
            if (name && std::strcmp(name, muxer) == 0) return &types;
    return nullptr;
}

bool InTable(const AVCodecTag* table, AVCodecID codec) {
    const AVCodecTag* const tables[] = {table, nullptr};
    return table && av_codec_get_tag(tables, codec) != 0;
}

}  // namespace

ContainerAnswer ContainerCarries(const AVOutputFormat* format, AVCodecID codec) {
    if (format == nullptr || codec == AV_CODEC_ID_NONE) return ContainerAnswer::Unknown;
    if (const StreamTypes* types = StreamTypesOf(format->name)) {
        const bool known = std::find(types->codecs.begin(), types->codecs.end(), codec) != types->codecs.end();
        return known ? ContainerAnswer::Carries : ContainerAnswer::Refuses;
    }
    const int answer = avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL);
    if (answer > 0) return ContainerAnswer::Carries;
    if (answer < 0) return ContainerAnswer::Unknown;
    // The muxer says no, but some still write the codec under a FourCC readers know:
    // Matroska's VFW and ACM tracks take every FourCC of its tag table.
    if (format->codec_tag && av_codec_get_tag(format->codec_tag, codec) != 0) return ContainerAnswer::Carries;
    // The QuickTime muxer gives a video codec outside its tables the codec's AVI FourCC.
    if (std::strcmp(format->name, "mov") == 0 && avcodec_get_type(codec) == AVMEDIA_TYPE_VIDEO &&
        InTable(avformat_get_riff_video_tags(), codec))
        return ContainerAnswer::Carries;
    return ContainerAnswer::Refuses;
}
