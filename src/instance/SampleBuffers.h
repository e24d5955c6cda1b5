// Plane buffers for resampler output, shared by the instance and the PCM converter.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

// Allocates the array of plane pointers (`channels` entries for a planar format,
// one otherwise) into *planes, then the sample data for `samples` samples per
// channel with av_samples_alloc (default alignment). Returns 0, AVERROR(ENOMEM)
// when the pointer array cannot be allocated, or av_samples_alloc's negative code;
// in that last case the pointer array stays allocated for the caller to free.
int alloc_samples_array_and_data(uint8_t*** planes, int* linesize, int channels, int samples,
                                 AVSampleFormat format);

// Frees what alloc_samples_array_and_data allocated (the data, then the pointer
// array) and sets *planes to NULL; does nothing when *planes is NULL.
void free_samples_array_and_data(uint8_t*** planes);
