// Planar or interleaved sample buffers for the resamplers.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

// Allocates an array of plane pointers (`channels` entries for a planar format, one
// otherwise; -12 when that fails), then the samples behind them with av_samples_alloc
// (no alignment). Returns 0 or av_samples_alloc's negative code; on that failure the
// pointer array stays allocated for the caller to free. Free with
// av_freep(&(*planes)[0]) and then av_freep(planes).
int alloc_samples_array_and_data(uint8_t*** planes, int* linesize, int channels, int samples,
                                 AVSampleFormat format);
