// The skin renderer's costs: knob frames, panel states and the whole picture set.
#include "art_set.h"
#include "TGUIRenderer.h"
#include "lighting.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace kessa;
using namespace kessa::render;

namespace {

TBitmap SteelUnderKnob() {
    TImage80 steel(form::kKnobFrameSize, form::kKnobFrameSize);
    GenerateBrushedSteel(steel);
    TBitmap out;
    steel.CopyTo(out);
    return out;
}

// A strip of 128 frames; the figure per frame is the strip's time / 128.
void KnobStrip(benchmark::State& state) {
    TGUIRendererProps props = KessaRendererProps();
    props.threads = static_cast<int>(state.range(0));
    const TBitmap under = SteelUnderKnob();
    for (auto _ : state) {
        TBitmap strip;
        GenerateKnobList(under, strip, form::kKnobFrameSize, nullptr, props);
        benchmark::DoNotOptimize(strip.data.data());
    }
    state.counters["frames"] = form::kKnobFrameCount;
    state.counters["per_frame"] = benchmark::Counter(
        form::kKnobFrameCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(KnobStrip)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lit panel in its four states with every control's picture; per state = time / 4.
void PanelStates(benchmark::State& state) {
    TGUIRendererProps props = KessaRendererProps();
    props.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TSkinForm form = MakeKessaSkinForm();
        benchmark::DoNotOptimize(RenderForm(form, TImage80{}, props));
    }
    state.counters["per_state"] =
        benchmark::Counter(4, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(PanelStates)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything kessa-art renders.
void WholeSet(benchmark::State& state) {
    for (auto _ : state) {
        std::map<std::string, TBitmap> pictures;
        benchmark::DoNotOptimize(RenderKessaArtSet(pictures, static_cast<int>(state.range(0))));
    }
}
BENCHMARK(WholeSet)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // As kessa-art: keep the big images in the heap between renders.
    mallopt(M_MMAP_MAX, 0); // no separate mappings: freed images stay in the heap
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    mallopt(M_ARENA_MAX, 1); // threads' own arenas would map and unmap their images again
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
