#include "instance/ContainerCodecs.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

struct StreamTypes {
    const char* muxers[5];  // the muxers that share the mapping
    std::initializer_list<AVCodecID> codecs;
};

// Muxers that write any stream they are given but name it only by a mapping of their
// own, or not at all; a codec outside the mapping ends up as a stream no reader decodes.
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
    // only MPEG audio again, whose every frame carries its header. AAC without ADTS
    // headers and WMA frames cannot be found again; FLAC's frames can, but without the
    // stream header that gives their length they are timed at half their duration, and
    // readers other than the media library find nothing.
    {{"mp2"}, {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}},
    // Raw video streams (.m1v, .m2v, .mjpeg): nothing but the packets, so readers tell
    // the codec by the stream itself: the start codes of MPEG-1/2 video, MPEG-4 part 2,
    // H.264 and HEVC, the header of every GIF picture. The Microsoft and FLV codecs have
    // nothing of the kind. No audio.
    {{"mpeg1video", "mpeg2video", "mjpeg"},
     {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC,
      AV_CODEC_ID_GIF}},
};

struct UnplayablePair {
    const char* muxer;
    AVCodecID codec;
};

// Pairs a muxer takes and names, whose files readers still do not play back right.
const UnplayablePair kUnplayable[] = {
    // ASF times FLAC's frames, which differ much in size, out of order: the time stamps
    // go back, the sound is played out of time and seeks land seconds away.
    {"asf", AV_CODEC_ID_FLAC},
    // AVI names FLAC only by a format tag of the media library's own (0xF1AC): other
    // players take the stream for an unknown one, and ffmpeg reports decoding errors.
    {"avi", AV_CODEC_ID_FLAC},
    {"asf_stream", AV_CODEC_ID_FLAC},
    // NUT keeps no block alignment for WMA, without which no decoder opens the stream.
    {"nut", AV_CODEC_ID_WMAV2},
};

// Containers that take no video but whose muxers give no answer for it: ADTS has none,
// FLAC only a cover picture (a video stream not marked as one is dropped with all its
// pictures, and no write fails).
const char* const kAudioOnly[] = {"adts", "flac"};

const StreamTypes* StreamTypesOf(const char* muxer) {
    if (muxer == nullptr) return nullptr;
    for (const StreamTypes& types : kStreamTypes)
        for (const char* name : types.muxers)
            if (name && std::strcmp(name, muxer) == 0) return &types;
    return nullptr;
}

bool Unplayable(const char* muxer, AVCodecID codec) {
    return muxer && std::any_of(std::begin(kUnplayable), std::end(kUnplayable), [&](const UnplayablePair& pair) {
               return pair.codec == codec && std::strcmp(pair.muxer, muxer) == 0;
           });
}

bool AudioOnly(const char* muxer) {
    return muxer && std::any_of(std::begin(kAudioOnly), std::end(kAudioOnly),
                                [&](const char* name) { return std::strcmp(name, muxer) == 0; });
}

bool InTable(const AVCodecTag* table, AVCodecID codec) {
    const AVCodecTag* const tables[] = {table, nullptr};
    return table && av_codec_get_tag(tables, codec) != 0;
}

}  // namespace

ContainerAnswer ContainerCarries(const AVOutputFormat* format, AVCodecID codec) {
    if (format == nullptr || codec == AV_CODEC_ID_NONE) return ContainerAnswer::Unknown;
    if (Unplayable(format->name, codec)) return ContainerAnswer::Refuses;
    if (avcodec_get_type(codec) == AVMEDIA_TYPE_VIDEO && AudioOnly(format->name)) return ContainerAnswer::Refuses;
    if (const StreamTypes* types = StreamTypesOf(format->name)) {
        const bool known = std::find(types->codecs.begin(), types->codecs.end(), codec) != types->codecs.end();
        return known ? ContainerAnswer::Carries : ContainerAnswer::Refuses;
    }
    const int answer = avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL);
    // A codec the muxer keeps only as a cover picture (MP3's ID3 pictures): of a
    // recording's video the file would hold one still picture.
    if (answer == kCoverPictureOnly) return ContainerAnswer::Refuses;
    if (answer > 0) return ContainerAnswer::Carries;
    // The media library's own answer for a muxer that has neither a list of its codecs
    // nor a tag table to look in: only its default codecs are known.
    if (answer == AVERROR_PATCHWELCOME) return ContainerAnswer::Unknown;
    if (answer < 0) {
        // The muxer's own "no". The MP3 muxer's answers are about cover pictures only:
        // it says no to its one audio codec as well, which its header takes.
        const bool ownCodec = codec == format->audio_codec || codec == format->video_codec;
        return ownCodec ? ContainerAnswer::Unknown : ContainerAnswer::Refuses;
    }
    // The muxer says no, but some still write the codec under a FourCC readers know:
    // Matroska's VFW and ACM tracks take every FourCC of its tag table.
    if (format->codec_tag && av_codec_get_tag(format->codec_tag, codec) != 0) return ContainerAnswer::Carries;
    // The QuickTime muxer gives a video codec outside its tables the codec's AVI FourCC.
    if (std::strcmp(format->name, "mov") == 0 && avcodec_get_type(codec) == AVMEDIA_TYPE_VIDEO &&
        InTable(avformat_get_riff_video_tags(), codec))
        return ContainerAnswer::Carries;
    return ContainerAnswer::Refuses;
}
