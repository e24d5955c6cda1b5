// BGR24 to YUV420P at 1920 x 1080 on one thread: the instance's ImageConv (the equal-size
// path through the image kit) against libswscale doing the same conversion, in the same run.
// Target: ImageConv at least 4 times as fast as libswscale's fastest setting.
//
// The two are timed in alternating rounds, so that both meet the same load of the machine,
// and each is judged by its median round. Exit code 0 when the target is met, 2 when not.
// Usage: bench_image_conv [rounds]   (default 60 rounds of 20 frames each)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "Tovimar.h"

using namespace TovimarInterface;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 3;
constexpr int kFramesPerRound = 20;
constexpr double kTargetRatio = 4.0;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// A screen-like picture: gradients with some noise.
std::vector<uint8_t> SourcePicture() {
    std::vector<uint8_t> picture(static_cast<size_t>(kStride) * kHeight);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            uint8_t* pixel = &picture[static_cast<size_t>(y) * kStride + x * 3];
            pixel[0] = static_cast<uint8_t>(x * 255 / kWidth + (noise >> 29));
            pixel[1] = static_cast<uint8_t>(y * 255 / kHeight + ((noise >> 28) & 7));
            pixel[2] = static_cast<uint8_t>((x + y) & 0xFF);
        }
    }
    return picture;
}

FramePtr MakeYuvFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

struct Contender {
    std::string name;
    std::function<bool()> convertOne;
    std::vector<double> roundSeconds;  // per frame, one entry per round

    double Median() const {
        std::vector<double> sorted = roundSeconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

bool TimeRound(Contender& contender) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerRound; ++i) {
        if (!contender.convertOne()) return false;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    contender.roundSeconds.push_back(elapsed.count() / kFramesPerRound);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    ITovimar* tovimar = nullptr;
    CreateTovimarInstance(&tovimar);
    const std::vector<uint8_t> picture = SourcePicture();
    FramePtr ours = MakeYuvFrame();
    FramePtr theirs = MakeYuvFrame();
    if (tovimar == nullptr || !ours || !theirs) {
        std::fprintf(stderr, "no instance or frames\n");
        return 1;
    }

    std::vector<Contender> contenders;
    contenders.push_back({"ImageConv (image kit, equal sizes)", [&] {
                              return tovimar->ImageConv(picture.data(), ours.get(), kWidth, kHeight, kWidth, kHeight,
                                                        kStride, 0, IMAGE_FORMAT_BGR24, IMAGE_FORMAT_YUV420P,
                                                        SWS_BICUBIC) == 1;
                          }, {}});
    // libswscale at its best: one context for the whole run, reused for every frame.
    const struct {
        const char* name;
        int flags;
    } settings[] = {
        {"libswscale fast bilinear", SWS_FAST_BILINEAR},
        {"libswscale bilinear", SWS_BILINEAR},
        {"libswscale bicubic", SWS_BICUBIC},
        {"libswscale point", SWS_POINT},
        {"libswscale bicubic, accurate rounding", SWS_BICUBIC | SWS_ACCURATE_RND},
    };
    std::vector<std::unique_ptr<SwsContext, SwsFree>> scalers;
    const uint8_t* const planes[4] = {picture.data(), nullptr, nullptr, nullptr};
    const int steps[4] = {kStride, 0, 0, 0};
    for (const auto& setting : settings) {
        SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                            setting.flags, nullptr, nullptr, nullptr);
        if (scaler == nullptr) {
            std::fprintf(stderr, "no scaler for %s\n", setting.name);
            return 1;
        }
        scalers.emplace_back(scaler);
        contenders.push_back({setting.name, [&, scaler] {
                                  return sws_scale(scaler, planes, steps, 0, kHeight, theirs->data,
                                                   theirs->linesize) == kHeight;
                              }, {}});
    }

    // One warm-up round each, then the timed rounds in alternation.
    for (Contender& contender : contenders) {
        if (!contender.convertOne()) {
            std::fprintf(stderr, "%s failed\n", contender.name.c_str());
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (Contender& contender : contenders) {
            if (!TimeRound(contender)) {
                std::fprintf(stderr, "%s failed\n", contender.name.c_str());
                return 1;
            }
        }
    }

    const double oursSeconds = contenders[0].Median();
    double fastestTheirs = 1e9;
    std::printf("BGR24 to YUV420P at %dx%d, one thread, median of %d rounds of %d frames:\n", kWidth, kHeight,
                rounds, kFramesPerRound);
    for (const Contender& contender : contenders) {
        const double seconds = contender.Median();
        std::printf("  %-40s %7.3f ms/frame %8.1f frames/s", contender.name.c_str(), seconds * 1e3, 1.0 / seconds);
        if (&contender != &contenders[0]) {
            std::printf("   ImageConv %.2fx as fast", seconds / oursSeconds);
            fastestTheirs = std::min(fastestTheirs, seconds);
        }
        std::printf("\n");
    }
    const double ratio = fastestTheirs / oursSeconds;
    const bool met = ratio >= kTargetRatio;
    std::printf("ImageConv against libswscale's fastest setting: %.2fx (target %.0fx): %s\n", ratio, kTargetRatio,
                met ? "met" : "MISSED");
    return met ? 0 : 2;
}
