// Editor costs side by side with a third-party VST 2 editor, each loaded as a host loads it
// and shown on a private Xvfb: the share of a core the editor's idle calls take at 20 ms
// ticks while audio runs on its own thread (meters and goniometer moving), and the time
// from effEditOpen to the first frame. Also the off-screen cost of one tick in-process.
//
// kessa_editor_bench PLUGIN.so [PEER.so ...] [--seconds S] [benchmark flags]
#include "AParametricEQEditor.h"
#include "AParametricEQ.h"

#include "HostWindow.h"
#include "Xvfb.h"
#include "OffscreenBackend.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

VstIntPtr Callback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Loaded {
    std::string name;
    void* lib = nullptr;
    AEffect* e = nullptr;
    explicit Loaded(const std::string& path) {
        name = path.substr(path.find_last_of('/') + 1);
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(lib, "VSTPluginMain"));
        if (!entry) entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(lib, "main"));
        if (entry) e = entry(Callback);
        if (!e) return;
        Dispatch(effOpen);
        Dispatch(effSetSampleRate, 0, nullptr, 48000.0f);
        Dispatch(effSetBlockSize, 480);
        Dispatch(effMainsChanged, 1);
    }
    ~Loaded() {
        if (e) {
            Dispatch(effMainsChanged, 0);
            Dispatch(effClose);
        }
        // Not unloaded: some toolkits leave process-wide state behind that outlives them.
    }
    VstIntPtr Dispatch(VstInt32 op, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
        return e->dispatcher(e, op, 0, value, ptr, opt);
    }
    bool HasEditor() const { return e && (e->flags & effFlagsHasEditor); }
};

// The host's side of X: an 800x600 top-level window on a connection of its own.
struct HostWindow : ui::testing::HostWindow {
    HostWindow() : ui::testing::HostWindow(800, 600) {}
};

// Audio on its own thread, block after block in real time: noise, as a voice keeps the
// meters and the scope moving (a sine would draw the scope's easiest figure).
struct AudioThread {
    std::atomic<bool> stop{false};
    std::thread t;
    explicit AudioThread(AEffect* e) {
        t = std::thread([this, e] {
            std::vector<float> l(480), r(480), ol(480), orr(480);
            float* in[2] = {l.data(), r.data()};
            float* out[2] = {ol.data(), orr.data()};
            std::uint32_t seed = 1;
            auto noise = [&seed] {
                seed = seed * 1664525u + 1013904223u;
                return 0.25f * static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
            };
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                for (int i = 0; i < 480; ++i) {
                    l[i] = noise();
                    r[i] = noise();
                }
                e->processReplacing(e, in, out, 480);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~AudioThread() {
        stop = true;
        t.join();
    }
};

// Share of one core taken by idle calls at 20 ms ticks over the given time.
double IdleShare(Loaded& p, double seconds, bool withAudio) {
    HostWindow host;
    p.Dispatch(effEditOpen, 0, host.Ptr());
    // The first frame is measured on its own (BM_OpenToFirstFrame).
    for (int i = 0; i < 5; ++i) p.Dispatch(effEditIdle);
    std::unique_ptr<AudioThread> audio;
    if (withAudio) audio = std::make_unique<AudioThread>(p.e);
    const int ticks = static_cast<int>(seconds * 50);
    double cpu = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
        const double t0 = ThreadSeconds();
        p.Dispatch(effEditIdle);
        cpu += ThreadSeconds() - t0;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    audio.reset();
    p.Dispatch(effEditClose);
    return cpu / (ticks * 0.020);
}

std::vector<std::unique_ptr<Loaded>> g_plugins;

void BM_OpenToFirstFrame(benchmark::State& state) {
    Loaded& p = *g_plugins[static_cast<std::size_t>(state.range(0))];
    HostWindow host;
    for (auto _ : state) {
        p.Dispatch(effEditOpen, 0, host.Ptr());
        p.Dispatch(effEditIdle); // the first frame is painted and sent during the first idle
        state.PauseTiming();
        p.Dispatch(effEditClose);
        state.ResumeTiming();
    }
    state.SetLabel(p.name);
}

// One 20 ms tick of Kessa's editor off-screen with moving meters and scope, in-process.
void BM_KessaIdleTickOffscreen(benchmark::State& state) {
    AEffect* e = kessa::CreateEffectWithEditor(Callback);
    auto* fx = static_cast<kessa::AParametricEQ*>(static_cast<AudioEffect*>(e->object));
    auto* editor = static_cast<kessa::AParametricEQEditor*>(fx->getEditor());
    editor->OpenOffscreen();
    e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
    std::vector<float> l(480), r(480);
    float* io[2] = {l.data(), r.data()};
    std::uint32_t seed = 1;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 480; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = 0.25f * static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
            seed = seed * 1664525u + 1013904223u;
            r[i] = 0.25f * static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
        }
        e->processReplacing(e, io, io, 480); // the audio thread's part, not timed
        ++n;
        state.ResumeTiming();
        e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
    }
    state.counters["px/tick"] =
        benchmark::Counter(static_cast<double>(editor->GetFrame()->PixelsPainted()) / n);
    e->dispatcher(e, effEditClose, 0, 0, nullptr, 0);
    delete fx;
}
BENCHMARK(BM_KessaIdleTickOffscreen)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    std::vector<std::string> paths;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strncmp(argv[i], "--", 2) != 0)
            paths.emplace_back(argv[i]);
        else
            rest.push_back(argv[i]);
    }
    ui::testing::Xvfb server(120, 10);
    if (!server.Running()) {
        std::fprintf(stderr, "no Xvfb could be started\n");
        return 1;
    }
    for (const std::string& path : paths) {
        auto p = std::make_unique<Loaded>(path);
        if (!p->HasEditor()) {
            std::printf("%-32s no editor (skipped)\n", p->name.c_str());
            continue;
        }
        g_plugins.push_back(std::move(p));
    }
    std::printf("Editor idle at 20 ms ticks on Xvfb, %.0f s each: share of one core in the idle calls\n",
                seconds);
    std::printf("%-32s %12s %12s %10s\n", "plug-in", "no audio", "with audio", "vs first");
    double first = 0;
    for (auto& p : g_plugins) {
        const double still = IdleShare(*p, seconds, false);
        const double moving = IdleShare(*p, seconds, true);
        if (first == 0) first = moving;
        std::printf("%-32s %11.3f%% %11.3f%% %9.2fx\n", p->name.c_str(), 100 * still, 100 * moving,
                    first > 0 ? moving / first : 0.0);
    }
    std::fflush(stdout);
    for (std::size_t i = 0; i < g_plugins.size(); ++i)
        benchmark::RegisterBenchmark(("BM_OpenToFirstFrame/" + g_plugins[i]->name).c_str(),
                                     BM_OpenToFirstFrame)
            ->Arg(static_cast<int>(i))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    g_plugins.clear();
    return 0;
}
