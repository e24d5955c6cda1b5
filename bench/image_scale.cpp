// Cost of one picture through each resizer once Init has done the set-up.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Tovimar.h"

using namespace TovimarInterface;

namespace {

// Rounds a row up to a multiple of 4 bytes: 1366 pixels of 3 channels take 4098 bytes and become
// 4100, while 640 pixels take 1920 and stay as they are.
int Row4(int width, int channels) { return (width * channels + 3) / 4 * 4; }

// Fills the buffer by formula, so every run scales the same bytes. The low byte of i * 7 repeats
// every 256 bytes; the XOR with i >> 9 changes that pattern every 512 bytes.
std::vector<uint8_t> Gradient(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    return out;
}

// Arguments: source width, height, target width, height, channels.
void ImageScaleResize(benchmark::State& state) {
    const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
    const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
    const int channels = static_cast<int>(state.range(4));
    const int srcStep = Row4(sw, channels), dstStep = Row4(dw, channels);
    auto src = Gradient(static_cast<size_t>(srcStep) * sh);
    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * dh);
    IFFMpegImageScale* scale = nullptr;
    CreateFFMpegImageScale(&scale);
    // Init stays outside the timed loop. SkipWithError does not leave the function, hence the
    // return; the object is released only if the factory made one.
    if (!scale || !scale->Init(nullptr, sw, sh, dw, dh, srcStep, dstStep, channels)) {
        state.SkipWithError("Init failed");
        if (scale) scale->Release();
        return;
    }
    for (auto _ : state) {
        scale->Resize(dst.data(), src.data());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
    // Work is counted in target pixels, whatever the source size: 640x360 adds 230400 per
    // iteration, and kIsRate divides the total by the measured time.
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(dw) * dh * state.iterations(),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    scale->Release();
}
// Only the 1366-wide source has padded rows; the fourth case enlarges and the last keeps the size.
BENCHMARK(ImageScaleResize)
    ->Args({1366, 768, 640, 360, 3})
    ->Args({1920, 1080, 1280, 720, 3})
    ->Args({1920, 1080, 1280, 720, 4})
    ->Args({1280, 720, 1920, 1080, 4})
    ->Args({1920, 1080, 1920, 1080, 3})
    ->Unit(benchmark::kMillisecond);

// Unlike the resizer above, this one takes no row steps and no target buffer: the source is laid
// out in rows padded to 4 bytes, and the result is fetched through GetOutput.
void Bgr24Scale(benchmark::State& state) {
    const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
    const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
    auto src = Gradient(static_cast<size_t>(Row4(sw, 3)) * sh);
    IFFMpegBGR24Scale* scale = nullptr;
    CreateFFMpegBGR24Scale(&scale);
    if (!scale || !scale->Init(nullptr, sw, sh, dw, dh, SWS_BILINEAR)) {
        state.SkipWithError("Init failed");
        if (scale) scale->Release();
        return;
    }
    for (auto _ : state) {
        scale->Scale(src.data());
        benchmark::DoNotOptimize(scale->GetOutput());
    }
    state.SetItemsProcessed(state.iterations());
    scale->Release();
}
BENCHMARK(Bgr24Scale)->Args({1366, 768, 640, 360})->Args({1920, 1080, 1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
