/*
 * Keeps sample buffers as two allocations, a zeroed array of plane pointers and one data block
 * that the planes point into.
 */
#include "instance/SampleBuffers.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

int alloc_samples_array_and_data(uint8_t*** planes, int* linesize, int channels, int samples,
                                 AVSampleFormat format) {
    // Stereo planar needs two pointers; stereo packed needs one.
    const int entries = av_sample_fmt_is_planar(format) ? channels : 1;
    *planes = static_cast<uint8_t**>(av_calloc(entries > 0 ? entries : 1, sizeof(uint8_t*)));
    if (*planes == nullptr) return AVERROR(ENOMEM);
    const int result = av_samples_alloc(*planes, linesize, channels, samples, format, 0);
    // Success yields a positive byte count, reduced here to 0.
    return result < 0 ? result : 0;
}

void free_samples_array_and_data(uint8_t*** planes) {
    if (planes == nullptr || *planes == nullptr) return;
    av_freep(&(*planes)[0]);  // av_samples_alloc makes one block that starts at plane 0
    av_freep(planes);
}
