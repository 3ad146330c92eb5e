// Ostrel's process entry alone, through the module record as a host calls it: no file work.
#include "ModuleHost.h"
#include "OstrelModule.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Returns 1 only for index 0 with a non-null p, and writes nothing into p.
modsdk::Int32 properties(modsdk::Int32 index, modsdk::ModuleProperties* p) {
    return index == 0 && p ? 1 : 0;
}
// Ignores the index and type and builds an OstrelModule directly, handing the host its record.
modsdk::ModuleRecord* make(modsdk::Int32, modsdk::Int32, modsdk::HostCallback callback, void* hostData) {
    return (new ostrel::OstrelModule(callback, hostData))->record();
}

void fill(modhost::ModuleHost& host, int pin, float value) {
    std::fill(host.pins()[pin].buffer.begin(), host.pins()[pin].buffer.end(), value);
}

// The host is created, opened and filled once, outside the timed loop: all six controls are set
// and both inputs get seeded noise. Each iteration processes the same input block again while the
// reverb state carries over. Items count frames, so Arg(512) over 1000 iterations reports 512000.
void OstrelProcess(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    modhost::ModuleHost host(&properties, &make);
    host.create();
    host.open(48000.0f, block);
    fill(host, ostrel::pinRoomSize, 0.5f);
    fill(host, ostrel::pinRoomWidth, 1.0f);
    fill(host, ostrel::pinAbsorption, 0.5f);
    fill(host, ostrel::pinDryLevel, 0.5f);
    fill(host, ostrel::pinWetLevel, 0.5f);
    fill(host, ostrel::pinDensity, 5.0f);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (int pin : {ostrel::pinInputL, ostrel::pinInputR})
        for (float& x : host.pins()[pin].buffer) x = dist(rng);
    for (auto _ : state) {
        host.process(0, block);
        // DoNotOptimize keeps the output buffer observable, so the process call cannot be treated
        // as dead work.
        benchmark::DoNotOptimize(host.pins()[ostrel::pinOutputL].buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * block); // frames
}
BENCHMARK(OstrelProcess)->Arg(64)->Arg(512)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
