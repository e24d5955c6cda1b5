// The codec x container table of Open: for each container a host may name by its file
// name, which of the host's video and audio codecs come back from the file, which Open
// refuses with its report, and which the muxer refuses when it writes the header; and
// the runs that record a pair through the instance and check what came of it.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ITovimar.h"
#include "TovimarOpenParams.h"

namespace testsupport {

enum class PairOutcome {
    Plays,        // Open succeeds, and the file reads back and decodes to what was fed
    Refused,      // Open refuses the pair with its report, before any file exists
    HeaderFails,  // the muxer refuses the pair at the header: "failed to avformat_write_header"
};

struct PairContainer {
    const char* extension;  // picks the container
    const char* muxer;      // the container's name in reports
    std::vector<AVCodecID> plays;
    std::vector<AVCodecID> refused;
    // Every other codec fails at the header.
};

// Every container of the table: those a recorder offers and those the other tests use.
const std::vector<PairContainer>& PairContainers();
PairOutcome ExpectedOutcome(const PairContainer& container, AVCodecID codec);

// "<extension>_<codec name>", a test name for the pair.
std::string PairName(const PairContainer& container, AVCodecID codec);

// Opens a video-only file of the pair with `params` under `path`, feeds `frames`
// pictures and checks the outcome. Pictures go in through EncodeImage (BGR24 test
// pictures), GIF's through EncodePlanes (grey levels). A playing file must show the
// codec at the block's size and decode to as many pictures, each close to the one fed
// (GIF's exactly). A refused pair must report "The <muxer> container cannot carry
// <codec> video: ..." and leave no file.
void CheckVideoPair(TovimarInterface::ITovimar* t, const PairContainer& container, AVCodecID codec,
                    const TovimarInterface::TovimarOpenParams& params, const std::string& path, int frames);

// The same for an audio-only file: one second of a 440 Hz tone on the left and 880 Hz
// on the right through WriteAudio; a playing file must decode to about a second of
// both tones.
void CheckAudioPair(TovimarInterface::ITovimar* t, const PairContainer& container, AVCodecID codec,
                    const TovimarInterface::TovimarOpenParams& params, const std::string& path);

// Video of `codec` beside audio in the audio-only containers (.flac with FLAC, .mp3
// with MP3): `params` gives the video settings and is given the audio codec; each Open
// must fail with the one report naming the container and the video codec, and leave no
// file.
void CheckAudioOnlyContainersRefuseVideo(TovimarInterface::ITovimar* t, AVCodecID codec,
                                         const TovimarInterface::TovimarOpenParams& params);

}  // namespace testsupport
