// Cost of one picture through the palette helper's use pass (palettegen run once beforehand).
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "Tovimar.h"

using namespace TovimarInterface;

namespace {

// The use pass needs a finished palette, so the generating pass runs first, from begin to end, on
// the same picture that the loop then converts.
void PaletteUse(benchmark::State& state) {
    av_log_set_level(AV_LOG_ERROR);
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int row = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> picture(static_cast<size_t>(row) * h);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
    IFFMpegPaletteHelper* helper = nullptr;
    CreateFFMpegPaletteHelper(&helper);
    helper->Init(nullptr, w, h);
    helper->BeginPaletteGen();
    helper->PaletteGen(picture.data());
    // The use pass is begun only if the palette was completed, since || stops at the first
    // failure.
    if (!helper->EndPaletteGen() || !helper->BeginPaletteUse()) {
        state.SkipWithError("palette passes failed");
        helper->Release();
        return;
    }
    int64_t missing = 0;
    for (auto _ : state) {
        // Reset in each iteration, so that a call that delivers no frame is counted as missing
        // instead of passing with the previous pointer. A nonzero frames_missing means that some
        // timed calls gave no picture.
        AVFrame* out = nullptr;
        helper->PaletteUse(picture.data(), &out);
        missing += out == nullptr;
        benchmark::DoNotOptimize(out);
    }
    helper->EndPaletteUse();
    state.counters["frames_missing"] = static_cast<double>(missing);
    state.SetItemsProcessed(state.iterations());
    helper->Release();
}
BENCHMARK(PaletteUse)->Args({640, 360})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
