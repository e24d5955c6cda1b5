// Which codecs a container carries so that readers find and decode them again.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

enum class ContainerAnswer {
    Carries,  // readers find the stream and its codec in the file
    Refuses,  // the file would hold the packets, but no reader would decode them
    Unknown,  // the media library cannot tell; the muxer decides when it writes the header
};

// avformat_query_codec's answer for a codec that a muxer keeps only as a cover picture.
inline constexpr int kCoverPictureOnly = MKTAG('A', 'P', 'I', 'C');

// Asks, in this order:
//  - the pairs a muxer takes and names but readers do not play back right (FLAC in ASF,
//    WMA in NUT), and video in the audio-only containers whose muxers give no answer for
//    it (ADTS, FLAC): refused;
//  - for the muxers that name their streams by a stream-type mapping of their own, or
//    write them raw (MPEG transport and program streams, raw MPEG audio, raw video
//    streams), the codecs that mapping or the stream's start codes let readers find;
//  - the muxer itself (avformat_query_codec): yes, no (0, or a negative answer of its
//    own other than for its default codecs; a codec it keeps only as a cover picture), or
//    no answer (AVERROR_PATCHWELCOME, given for a muxer with neither a codec list nor a
//    tag table);
//  - where the muxer says 0: whether it still writes the codec under a FourCC that
//    readers map back (the container's tag table, e.g. Matroska's VFW and ACM tracks;
//    the QuickTime muxer's AVI FourCCs for video).
ContainerAnswer ContainerCarries(const AVOutputFormat* format, AVCodecID codec);
