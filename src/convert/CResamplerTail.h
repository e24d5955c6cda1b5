#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "common/MediaPointers.h"

// The end of one resampled stream. Flushed, libswresample gives out less than the
// stream lasts when the stream is shorter than its filter: nothing at all for a few
// input samples at a rate of a few hertz, a little too little for a few milliseconds
// at ordinary rates. This keeps count of a stream's input frames and output samples,
// and its newest input frames, and after the resampler's own flush supplies what is
// still missing of floor(input frames x output rate / input rate) samples: each
// missing sample repeats the input frame it falls on, in the output's layout and
// format. A stream that the resampler gave out in full gets nothing added.
class CResamplerTail {
public:
    // The resampler's formats: interleaved input, planar output. 0, or a negative
    // media-library code (a planar input or an interleaved output is refused).
    int Init(const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate, const AVChannelLayout& inLayout,
             AVSampleFormat inFormat, int inRate);
    // Starts the count of a new stream.
    void Restart();

    // `frames` interleaved input frames went into the resampler.
    void Fed(const uint8_t* input, int frames);
    // The resampler gave `samples` output samples.
    void Gave(int samples) { samplesGiven_ += samples; }

    // Output samples the stream lacks (after the resampler's flush: its missing end).
    int64_t Missing() const;
    // Writes up to `room` of the missing samples into `planes` and counts them as
    // given. The count written, or a negative media-library code.
    int Fill(uint8_t* const* planes, int room);

private:
    int inRate_ = 0;
    int outRate_ = 0;
    int outChannels_ = 0;
    int outBytesPerSample_ = 0;
    size_t frameBytes_ = 0;    // one interleaved input frame
    int64_t historyFrames_ = 0;  // capacity of history_, in frames
    std::vector<uint8_t> history_;  // ring of the newest input frames; frame n at n % historyFrames_
    int64_t framesFed_ = 0;
    int64_t samplesGiven_ = 0;
    // Converts input frames into the output's layout and format at the input's rate,
    // that is without resampling: one output sample per input frame, no delay.
    SwrPtr keepRate_;
    std::vector<uint8_t> linear_;     // input frames taken out of the ring for keepRate_
    std::vector<uint8_t> converted_;  // their conversion, plane after plane
};
