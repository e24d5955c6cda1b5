/*
 * Builds a sample buffer in two allocations, the table of plane pointers and then the block its
 * entries point into.
 */
#include "common/SampleArrays.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

int alloc_samples_array_and_data(uint8_t*** planes, int* linesize, int channels, int samples,
                                 AVSampleFormat format) {
    if (planes == nullptr || channels <= 0) return AVERROR(EINVAL);
    int entries = av_sample_fmt_is_planar(format) ? channels : 1;
    *planes = static_cast<uint8_t**>(av_calloc(static_cast<size_t>(entries), sizeof(**planes)));
    if (*planes == nullptr) return AVERROR(ENOMEM);
    int ret = av_samples_alloc(*planes, linesize, channels, samples, format, 0);
    // av_samples_alloc may return a positive value on success, which becomes 0 here.
    return ret < 0 ? ret : 0;
}
