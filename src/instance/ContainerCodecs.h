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

// Asks, in this order:
//  - for the muxers that name their streams by a stream-type mapping of their own
//    (MPEG transport and program streams, raw MPEG audio), the codecs that mapping knows;
//  - the muxer itself (avformat_query_codec): yes or no, or no answer;
//  - where the muxer says no: whether it still writes the codec under a FourCC that
//    readers map back (the container's tag table, e.g. Matroska's VFW and ACM tracks;
//    the QuickTime muxer's AVI FourCCs for video).
ContainerAnswer ContainerCarries(const AVOutputFormat* format, AVCodecID codec);
