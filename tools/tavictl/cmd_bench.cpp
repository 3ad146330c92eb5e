// Throughput of plug-ins through the same host on the same input, measured in alternating
// rounds so drifting machine load affects every plug-in alike. With --chain the plug-ins are one
// chain, measured in this process and with each effect in a process of its own, side by side.
#include "args.h"
#include "audio_block.h"
#include "commands.h"
#include "plugin_choice.h"
#include "plugin_scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Entry {
    std::vector<PluginSpec> plugins;
    PluginUse use = PluginUse::kMeasure;
    std::string label;
    std::unique_ptr<CEffectChain> host;
    double seconds = 0.0;
    long long frames = 0;
    std::vector<double> blockSeconds; // each block's time, for the median
};

Entry MakeEntry(std::vector<PluginSpec> plugins, PluginUse use, std::string label) {
    Entry e;
    e.plugins = std::move(plugins);
    e.use = use;
    e.label = std::move(label);
    return e;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Ten seconds of deterministic stereo noise around -12 dBFS, or silence.
std::vector<std::int16_t> MakeInput(bool silence) {
    std::vector<std::int16_t> input(2 * 10 * audioblock::kSampleRate);
    if (silence) return input;
    std::uint32_t state = 12345;
    for (auto& s : input) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) / 4 - 8192);
    }
    return input;
}

// Processes `frames` frames of the input (cycling) and returns the seconds spent; each block's
// own time goes to `times` when given. Paced: one block per block period, as a live stream
// hands them over (the plug-ins' processes sleep in between), and only the blocks' time counts.
double Run(IEffectHost& host, const std::vector<std::int16_t>& input, std::size_t& cursor, long long frames,
           std::vector<std::int16_t>& block, std::vector<double>* times = nullptr, bool paced = false) {
    using Clock = std::chrono::steady_clock;
    const std::size_t blockSamples = block.size();
    const auto period = std::chrono::nanoseconds(static_cast<long long>(blockSamples / 2) * 1000000000LL /
                                                 audioblock::kSampleRate);
    const auto start = Clock::now();
    auto next = start;
    double spent = 0.0;
    for (long long done = 0; done < frames; done += static_cast<long long>(blockSamples / 2)) {
        if (paced) {
            std::this_thread::sleep_until(next);
            next += period;
        }
        if (cursor + blockSamples > input.size()) cursor = 0;
        std::memcpy(block.data(), input.data() + cursor, blockSamples * sizeof(std::int16_t));
        cursor += blockSamples;
        const auto begin = Clock::now();
        host.Process(block.data());
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        spent += seconds;
        if (times) times->push_back(seconds);
    }
    return paced ? spent : std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int RunBenchCommand(int argc, char** argv) {
    std::vector<PluginSpec> plugins;
    bool chain = false;
    double seconds = 60.0; // of audio per plug-in
    long block = 480;
    int rounds = 6;
    bool silence = false;
    bool paced = false;
    args::Reader r(argc, argv);
    while (!r.Done()) {
        std::string a = r.Next();
        if (a == "--silence" || a == "--chain" || a == "--paced") {
            (a == "--chain" ? chain : a == "--paced" ? paced : silence) = true;
            continue;
        }
        if (a != "--plugin" && a != "--program" && a != "--state" && a != "--seconds" && a != "--block" &&
            a != "--rounds") {
            args::Error("bench: unknown argument " + a);
            return 2;
        }
        auto v = r.Value(a);
        if (!v) return 2;
        if ((a == "--plugin" || a == "--program" || a == "--state") && !TakePluginOption(a, *v, plugins)) return 2;
        if (a == "--seconds") {
            auto s = args::ParseDouble(*v, 0.1, 36000.0);
            if (!s) {
                args::Error("--seconds needs a number of seconds of audio (0.1 to 36000)");
                return 2;
            }
            seconds = *s;
        }
        if (a == "--block") {
            auto n = args::ParseInt(*v, 1, 1 << 16);
            if (!n) {
                args::Error("--block needs a whole number of frames from 1 to 65536");
                return 2;
            }
            block = *n;
        }
        if (a == "--rounds") {
            auto n = args::ParseInt(*v, 1, 1000);
            if (!n) {
                args::Error("--rounds needs a whole number from 1 to 1000");
                return 2;
            }
            rounds = static_cast<int>(*n);
        }
    }
    if (plugins.empty() || plugins.front().location.empty()) {
        args::Error("bench needs at least one --plugin PATH");
        return 2;
    }
    if (!CheckPluginOptions(plugins)) return 2;
    auto label = [](const PluginSpec& p) {
        return pluginscan::PluginName(p.location) + (p.program.empty() ? "" : "#" + p.program);
    };
    std::vector<Entry> entries;
    if (chain) {
        // The same chain twice: in this process, and as Tavi streams it, each effect in a process
        // of its own (a block waits for the processes here instead of passing dry).
        entries.push_back(MakeEntry(plugins, PluginUse::kMeasure, " (in process)"));
        entries.push_back(MakeEntry(plugins, PluginUse::kOffline, " (isolated)"));
    } else {
        for (const PluginSpec& p : plugins) entries.push_back(MakeEntry({p}, PluginUse::kMeasure, label(p)));
    }
    for (auto& e : entries) {
        e.host = LoadChain(e.plugins, e.use);
        if (!e.host) return 1;
        if (chain) { // named as loaded: an LV2 plug-in's URI says little
            std::string names;
            for (int i = 0; i < e.host->Size(); ++i) {
                const PluginSpec& p = plugins[static_cast<std::size_t>(i)];
                names += (i ? ">" : "") + e.host->Host(i)->Name() + (p.program.empty() ? "" : "#" + p.program);
            }
            e.label = names + e.label;
        }
        e.host->Setup(audioblock::kSampleRate, static_cast<std::int32_t>(block));
    }

    auto input = MakeInput(silence);
    std::vector<std::int16_t> buffer(2 * static_cast<std::size_t>(block));
    const long long perRound = static_cast<long long>(seconds * audioblock::kSampleRate / rounds);
    std::vector<std::size_t> cursors(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) // warm-up: one second each
        Run(*entries[i].host, input, cursors[i], audioblock::kSampleRate, buffer, nullptr, paced);
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so neither end of a round is favoured.
        for (std::size_t k = 0; k < entries.size(); ++k) {
            std::size_t i = round % 2 ? entries.size() - 1 - k : k;
            long long frames = (perRound + block - 1) / block * block;
            entries[i].seconds +=
                Run(*entries[i].host, input, cursors[i], frames, buffer, &entries[i].blockSeconds, paced);
            entries[i].frames += frames;
        }
    }

    std::printf("%-32s %14s %12s %10s %8s\n", "plug-in", "frames/s", "x realtime", "ns/frame", "ratio");
    const double first = entries[0].frames / entries[0].seconds;
    bool anyFaults = false;
    for (const auto& e : entries) {
        double fps = e.frames / e.seconds;
        // A plug-in that faulted skipped its work on those blocks: its speed means nothing.
        const std::uint64_t faults = e.host->FaultCount();
        anyFaults |= faults > 0;
        std::printf("%-32s %14.0f %12.1f %10.1f %8.3f%s\n", e.label.c_str(), fps,
                    fps / audioblock::kSampleRate, 1e9 / fps, fps / first,
                    faults ? ("  INVALID: faulted in " + std::to_string(faults) + " blocks").c_str() : "");
    }
    if (anyFaults)
        std::printf("(an INVALID figure is of a plug-in that faulted: those blocks were not processed)\n");
    std::printf("(%s input, blocks of %ld frames, %.1f s of audio per plug-in in %d alternating rounds; "
                "ratio = throughput relative to the first)\n",
                silence ? "silent" : "noise", block, seconds, rounds);
    if (paced) std::printf("(paced: one block per block period, as a live stream; the time inside the blocks only)\n");
    if (chain) {
        // What running each effect in a process of its own adds to a block, at the median.
        const double in = Median(entries[0].blockSeconds) * 1e6, isolated = Median(entries[1].blockSeconds) * 1e6;
        const double perEffect = (isolated - in) / static_cast<double>(plugins.size());
        std::printf("median block: %.1f us in process, %.1f us isolated; added %.1f us per block, %.1f us per "
                    "effect = %.2f%% of a 2.5 ms block\n",
                    in, isolated, isolated - in, perEffect, perEffect / 25.0);
    }
    return 0;
}
