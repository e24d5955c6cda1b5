/*
 * Makes up the samples that a resampler leaves out at the end of a stream, by repeating converted
 * input frames. Fed stores the newest input in a ring and counts it, Gave counts output, and
 * Missing compares the two counts through the rate ratio. After the resampler's flush, Fill takes
 * the frames in question out of the ring, converts them with keepRate_ and writes them as planar
 * output. Restart resets only the counts; ring and converter serve the next stream.
 */
#include "convert/CResamplerTail.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace {

// Input kept for the end: far more frames than the resampler's filter spans at any
// rate ratio, at a size that stays small for any frame width.
constexpr size_t kHistoryBytes = 64 * 1024;

}  // namespace

int CResamplerTail::Init(const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                         const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate) {
    // Cleared before the arguments are checked, so that after a failed Init Fed ignores its input
    // and Missing returns 0.
    keepRate_.reset();
    history_.clear();
    Restart();
    if (inRate <= 0 || outRate <= 0 || av_sample_fmt_is_planar(inFormat) || !av_sample_fmt_is_planar(outFormat) ||
        inLayout.nb_channels <= 0 || outLayout.nb_channels <= 0)
        return AVERROR(EINVAL);
    // The resampler takes its layouts by pointers to non-const.
    AVChannelLayout out{}, in{};
    int ret = av_channel_layout_copy(&out, &outLayout);
    if (ret >= 0) ret = av_channel_layout_copy(&in, &inLayout);
    SwrContext* swr = nullptr;
    // Both sides get the input rate, so that only layout and format are converted. The converter
    // keeps copies of the layouts, and the local ones can be released right after.
    if (ret >= 0) ret = swr_alloc_set_opts2(&swr, &out, outFormat, inRate, &in, inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    keepRate_.reset(swr);
    if (ret >= 0 && swr == nullptr) ret = AVERROR(ENOMEM);
    if (ret >= 0) ret = swr_init(swr);
    if (ret < 0) {
        keepRate_.reset();
        return ret;
    }
    inRate_ = inRate;
    outRate_ = outRate;
    outChannels_ = outLayout.nb_channels;
    outBytesPerSample_ = av_get_bytes_per_sample(outFormat);
    frameBytes_ = static_cast<size_t>(inLayout.nb_channels) * av_get_bytes_per_sample(inFormat);
    // Stereo 16-bit input has frames of 4 bytes, which gives 65536 / 4 = 16384 frames. At least
    // one frame is kept, however wide, so the modulo by historyFrames_ never divides by zero.
    historyFrames_ = static_cast<int64_t>(std::max<size_t>(1, kHistoryBytes / frameBytes_));
    history_.assign(static_cast<size_t>(historyFrames_) * frameBytes_, 0);
    return 0;
}

void CResamplerTail::Restart() {
    framesFed_ = 0;
    samplesGiven_ = 0;
}

void CResamplerTail::Fed(const uint8_t* input, int frames) {
    if (input == nullptr || frames <= 0 || history_.empty()) return;
    // Only the newest frames of the block can still be wanted.
    const int64_t keep = std::min<int64_t>(frames, historyFrames_);
    const uint8_t* from = input + static_cast<size_t>(frames - keep) * frameBytes_;
    // Skipped frames count towards the position, which keeps frame n at n % historyFrames_. With
    // 16384 frames of capacity, 16000 fed and a block of 1000, the copy starts at 16000, writes
    // 384 frames up to the end and the other 616 from the start.
    int64_t at = (framesFed_ + frames - keep) % historyFrames_;
    for (int64_t done = 0; done < keep;) {
        const int64_t run = std::min(keep - done, historyFrames_ - at);
        std::memcpy(history_.data() + static_cast<size_t>(at) * frameBytes_, from + static_cast<size_t>(done) * frameBytes_,
                    static_cast<size_t>(run) * frameBytes_);
        done += run;
        at = (at + run) % historyFrames_;
    }
    framesFed_ += frames;
}

int64_t CResamplerTail::Missing() const {
    if (!keepRate_ || framesFed_ == 0) return 0;
    // Three frames from 8000 to 48000 Hz last 18 samples; if the resampler gave 10, 8 are missing.
    // Output beyond the duration counts as nothing missing.
    const int64_t duration = av_rescale_rnd(framesFed_, outRate_, inRate_, AV_ROUND_DOWN);
    return std::max<int64_t>(0, duration - samplesGiven_);
}

int CResamplerTail::Fill(uint8_t* const* planes, int room) {
    const int count = static_cast<int>(std::min<int64_t>(Missing(), std::max(room, 0)));
    if (count == 0) return 0;

    // The input frames that the missing samples fall on, within what is kept.
    const int64_t oldest = std::max<int64_t>(0, framesFed_ - historyFrames_);
    // Maps an output sample to its input frame. In the example above samples 10 and 11 fall on
    // frame 1 and samples 12 to 17 on frame 2, so two frames are converted for eight samples. A
    // frame that has left the ring is replaced by the oldest one kept.
    auto frameOf = [&](int64_t sample) {
        return std::clamp(av_rescale_rnd(sample, inRate_, outRate_, AV_ROUND_DOWN), oldest, framesFed_ - 1);
    };
    const int64_t first = frameOf(samplesGiven_);
    const int frames = static_cast<int>(frameOf(samplesGiven_ + count - 1) - first + 1);

    // The range may wrap round the end of the ring, while the converter wants it in one piece.
    linear_.resize(static_cast<size_t>(frames) * frameBytes_);
    for (int i = 0; i < frames; ++i)
        std::memcpy(linear_.data() + static_cast<size_t>(i) * frameBytes_,
                    history_.data() + static_cast<size_t>((first + i) % historyFrames_) * frameBytes_, frameBytes_);
    const size_t planeBytes = static_cast<size_t>(frames) * outBytesPerSample_;
    converted_.resize(planeBytes * outChannels_);
    std::vector<uint8_t*> convertedPlanes(static_cast<size_t>(outChannels_));
    for (int c = 0; c < outChannels_; ++c) convertedPlanes[c] = converted_.data() + planeBytes * c;
    const uint8_t* input[1] = {linear_.data()};
    const int got = swr_convert(keepRate_.get(), convertedPlanes.data(), frames, input, frames);
    if (got < 0) return got;
    if (got != frames) return AVERROR_BUG;  // the same rate on both sides converts frame for frame

    const size_t bytes = static_cast<size_t>(outBytesPerSample_);
    for (int k = 0; k < count; ++k) {
        const size_t from = static_cast<size_t>(frameOf(samplesGiven_ + k) - first) * bytes;
        for (int c = 0; c < outChannels_; ++c)
            std::memcpy(planes[c] + static_cast<size_t>(k) * bytes, convertedPlanes[c] + from, bytes);
    }
    // Counted only after success, and not inside the loop, which uses the old value as its base.
    // With little room, repeated calls carry on where the last one stopped.
    samplesGiven_ += count;
    return count;
}
