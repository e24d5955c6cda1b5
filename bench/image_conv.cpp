// BGR24 to YUV420P at equal sizes (1080p and 4K): the instance's ImageConv against
// libyuv called directly, libswscale on one thread, and a plain memcpy of the source
// bytes as a reference.
//
//   bench_image_conv [--sizes 1080p,4k] [--rounds N]
//
// Run it pinned (taskset -c N bench_image_conv): every contender runs on that one core.
//
// ImageConv at equal sizes is the library's own conversion: its AVX2 BGR24 -> I420 path
// (src/platform/Bgr24ToI420Avx2.*) for the columns it takes, a multiple of 32 pixels
// from the left, and libyuv's RGB24ToI420 for the remaining columns and on processors
// without AVX2. It gives exactly libyuv's values, which the program checks before timing.
//
// How it is measured, so that it does not flatter the library:
// - Ten distinct source pictures and ten destination pictures in rotation, so that
//   every conversion reads its source from memory, not from the caches (62 MB of
//   sources at 1080p against 32 MB of last-level cache here), as a recorder's captured
//   frames arrive.
// - Every contender converts the same pictures into the same destinations; libswscale
//   with one context made beforehand and its fastest flags (at equal sizes all flags
//   without accurate rounding take the same unscaled conversion; fast_bilinear is used).
//   libswscale's threads option is left out: pinned to one core, its threads would only
//   take turns there.
// - Rounds of one pass over the ten pictures, the contenders in a rotating order within
//   each round; each is judged by its median round, printed with its spread.
//
// Target: ImageConv at most 1.3x the time of the memcpy reference, at every size. The
// memcpy reads the source once, as every conversion must, but it is no floor: it writes
// the source's 3 bytes a pixel where the conversion writes 1.5 (a luma byte and half a
// byte of each chroma plane), so a conversion that reads at the speed of memory can come
// in under it. Its ratios to libswscale and to libyuv called directly are printed as
// information. The ratios are printed last; the exit code is 2 when the target is
// missed, 1 when something failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "BenchSupport.h"
#include "Tovimar.h"

using namespace TovimarInterface;
using bench::Clock;
using bench::Samples;

namespace {

constexpr int kPictures = 10;
constexpr double kMemcpyTarget = 1.3;  // at every size

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
// Frames that own their picture through buf[0].
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

void FreePicture(void*, uint8_t* data) { av_free(data); }

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// A picture as the encoder's picture is laid out: rows aligned to 4, planes back to back.
FramePtr YuvFrame(int width, int height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    const int bytes = av_image_alloc(frame->data, frame->linesize, width, height, AV_PIX_FMT_YUV420P, 4);
    if (bytes < 0) return nullptr;
    std::memset(frame->data[0], 0, static_cast<size_t>(bytes));
    // Reference-counted, so that freeing the frame frees its picture.
    frame->buf[0] = av_buffer_create(frame->data[0], static_cast<size_t>(bytes), FreePicture, nullptr, 0);
    if (frame->buf[0] == nullptr) {
        av_freep(&frame->data[0]);
        return nullptr;
    }
    return frame;
}

struct Contender {
    std::string name;
    std::function<bool(int)> convert;  // picture index
    Samples perFrame;
};

struct SizeResult {
    bench::Size size;
    std::vector<Contender> contenders;
    const Samples& Of(const char* name) const {
        for (const Contender& c : contenders)
            if (c.name == name) return c.perFrame;
        std::abort();
    }
};

constexpr const char* kImageConv = "ImageConv";
constexpr const char* kLibyuv = "libyuv RGB24ToI420";
constexpr const char* kSwscale1 = "libswscale, 1 thread";
constexpr const char* kMemcpy = "memcpy of the source";

bool RunSize(ITovimar* t, const bench::Size& size, int rounds, SizeResult& result) {
    const int w = size.width, h = size.height, row = bench::Bgr24RowBytes(w);
    const size_t sourceBytes = static_cast<size_t>(row) * h;
    std::vector<bench::AlignedBytes> sources, copies;
    std::vector<FramePtr> targets;
    for (int i = 0; i < kPictures; ++i) {
        sources.push_back(bench::AllocateAligned(sourceBytes));
        copies.push_back(bench::AllocateAligned(sourceBytes));
        targets.push_back(YuvFrame(w, h));
        if (!sources.back() || !copies.back() || !targets.back()) return false;
        bench::DrawPicture(sources.back().get(), w, h, i);
    }

    SwsPtr single(sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (!single) return false;

    auto& c = result.contenders;
    c.push_back({kImageConv, [&](int i) {
                     return t->ImageConv(sources[i].get(), targets[i].get(), w, h, w, h, row, 0, IMAGE_FORMAT_BGR24,
                                         IMAGE_FORMAT_YUV420P, SWS_FAST_BILINEAR) == 1;
                 }, {}});
    c.push_back({kLibyuv, [&](int i) {
                     AVFrame* f = targets[i].get();
                     return libyuv::RGB24ToI420(sources[i].get(), row, f->data[0], f->linesize[0], f->data[1],
                                                f->linesize[1], f->data[2], f->linesize[2], w, h) == 0;
                 }, {}});
    c.push_back({kSwscale1, [&](int i) {
                     const uint8_t* const planes[4] = {sources[i].get(), nullptr, nullptr, nullptr};
                     const int steps[4] = {row, 0, 0, 0};
                     return sws_scale(single.get(), planes, steps, 0, h, targets[i]->data, targets[i]->linesize) == h;
                 }, {}});
    c.push_back({kMemcpy, [&](int i) {
                     std::memcpy(copies[i].get(), sources[i].get(), sourceBytes);
                     return true;
                 }, {}});

    // The library's conversion must really run, and give libyuv's values.
    if (!c[0].convert(0)) return false;
    FramePtr check = YuvFrame(w, h);
    libyuv::RGB24ToI420(sources[0].get(), row, check->data[0], check->linesize[0], check->data[1], check->linesize[1],
                        check->data[2], check->linesize[2], w, h);
    if (std::memcmp(check->data[0], targets[0]->data[0], static_cast<size_t>(w) * h * 3 / 2) != 0) {
        std::fprintf(stderr, "ImageConv does not convert as libyuv does\n");
        return false;
    }

    for (Contender& contender : c)  // a pass each before timing
        for (int i = 0; i < kPictures; ++i)
            if (!contender.convert(i)) {
                std::fprintf(stderr, "%s failed\n", contender.name.c_str());
                return false;
            }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < c.size(); ++k) {
            Contender& contender = c[(k + static_cast<size_t>(round)) % c.size()];
            const auto start = Clock::now();
            for (int i = 0; i < kPictures; ++i)
                if (!contender.convert(i)) return false;
            contender.perFrame.Add(bench::Seconds(start, Clock::now()) / kPictures);
        }
    }
    return true;
}

bool ParseArguments(int argc, char** argv, std::vector<bench::Size>& sizes, int& rounds) {
    std::string sizeText = "1080p,4k";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--sizes") sizeText = argv[i + 1];
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "%s needs a value\n", argv[argc - 1]);
        return false;
    }
    if (rounds <= 0) return false;
    return bench::ParseSizes(sizeText, sizes);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<bench::Size> sizes;
    int rounds = 30;
    if (!ParseArguments(argc, argv, sizes, rounds)) return 1;
    ITovimar* t = nullptr;
    CreateTovimarInstance(&t);
    if (t == nullptr) return 1;

    std::printf("BGR24 to YUV420P at equal sizes, %d distinct pictures in rotation, %d rounds; per frame, median +- "
                "half the interquartile range:\n",
                kPictures, rounds);
    std::vector<SizeResult> results;
    for (const bench::Size& size : sizes) {
        SizeResult r;
        r.size = size;
        if (!RunSize(t, size, rounds, r)) return 1;
        const double megabytes = static_cast<double>(bench::Bgr24RowBytes(size.width)) * size.height / 1e6;
        for (const Contender& c : r.contenders) {
            std::printf("  %-5s %-28s %s  %7.1f frames/s  %6.2f GB/s of source\n", size.name, c.name.c_str(),
                        bench::MillisecondsText(c.perFrame).c_str(), 1.0 / c.perFrame.Median(),
                        megabytes / c.perFrame.Median() / 1e3);
        }
        results.push_back(std::move(r));
    }

    bool met = true;
    std::printf("\nRatios (medians):\n");
    for (const SizeResult& r : results) {
        const double ours = r.Of(kImageConv).Median();
        std::printf("  %-5s ImageConv %.2fx as fast as libswscale on 1 thread  (information)\n", r.size.name,
                    r.Of(kSwscale1).Median() / ours);
        std::printf("  %-5s ImageConv %.2fx as fast as libyuv called directly  (information)\n", r.size.name,
                    r.Of(kLibyuv).Median() / ours);
    }
    for (const SizeResult& r : results) {
        const double vsMemcpy = r.Of(kImageConv).Median() / r.Of(kMemcpy).Median();
        met = met && vsMemcpy <= kMemcpyTarget;
        std::printf("  %-5s ImageConv takes %.2fx the memcpy reference (target <= %.1fx: %s)\n", r.size.name,
                    vsMemcpy, kMemcpyTarget, vsMemcpy <= kMemcpyTarget ? "met" : "MISSED");
    }
    return met ? 0 : 2;
}
