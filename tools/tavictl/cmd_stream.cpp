// Headless streaming: the engine without the dialog, for screenless karaoke boxes and tests.
#include "BlockTimer.h"
#include "CStreamEngine.h"
#include "LatencyProbe.h"
#include "args.h"
#include "audio_block.h"
#include "commands.h"
#include "ks_platform.h"
#include "plugin_choice.h"
#include "preset_choice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Set by the SIGINT/SIGTERM handler and polled by the main loop on each pass of at most 100 ms. It
// is atomic so the handler's write is seen there.
std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

// Settings parsed from the command line. Later occurrences of an option overwrite earlier ones,
// except the plug-in options, which TakePluginOption accumulates into the chain.
struct Options {
    std::string input, output;
    std::vector<PluginSpec> plugins; // the chain, in order; none: pass-through
    std::string preset;              // or a preset's chain and volume
    // Block size in bytes, 4 per frame, since the code divides by 4 to get frames. So 960 bytes is
    // 240 frames, 5 ms at 48000 Hz.
    long buffer = 960;
    long volume = 100;
    bool volumeGiven = false;
    double seconds = 0; // 0: until interrupted
    bool latency = false;
    bool virtualMic = false, muteOutput = false;
    // Every spliceMs the plug-in is added at the end of the chain, the next time removed again.
    double spliceMs = 0;
    std::string splicePlugin;
};

// Bare flags take no value. "--splice-every" takes two values, milliseconds and then a plug-in.
// Every other known option takes one value. A failed value read or range check returns false
// through args::Fail or Value. "--preset" and "--plugin" exclude each other, and
// CheckPluginOptions has the final say on the chain.
bool Parse(int argc, char** argv, Options& o) {
    args::Reader r(argc, argv);
    while (!r.Done()) {
        std::string a = r.Next();
        if (a == "--latency" || a == "--virtual-mic" || a == "--mute-output") {
            (a == "--latency" ? o.latency : a == "--virtual-mic" ? o.virtualMic : o.muteOutput) = true;
            continue;
        }
        if (a == "--splice-every") {
            auto ms = r.Value(a);
            if (!ms) return false;
            // Accepts intervals from 10 ms to 1e6 ms. A shorter interval would splice faster than
            // the loop's 100 ms tick was built around.
            auto every = args::ParseDouble(*ms, 10, 1e6);
            if (!every) return args::Fail("--splice-every needs milliseconds from 10, then a plug-in");
            auto plugin = r.Value(a);
            if (!plugin) return false;
            o.spliceMs = *every;
            o.splicePlugin = *plugin;
            continue;
        }
        if (a != "--input" && a != "--output" && a != "--plugin" && a != "--program" && a != "--state" &&
            a != "--buffer" && a != "--volume" && a != "--seconds" && a != "--preset")
            return args::Fail("stream: unknown argument " + a);
        auto v = r.Value(a);
        if (!v) return false;
        if (a == "--input") o.input = *v;
        if (a == "--preset") o.preset = *v;
        if (a == "--output") o.output = *v;
        if ((a == "--plugin" || a == "--program" || a == "--state") && !TakePluginOption(a, *v, o.plugins))
            return false;
        if (a == "--buffer") {
            // The limits come from the engine's own constants, so the range stays in step with
            // what SetBufferSize is given below.
            auto n = args::ParseInt(*v, CStreamEngine::kMinBufferSize, CStreamEngine::kMaxBufferSize);
            if (!n)
                return args::Fail("--buffer needs a block size in bytes from 128 to 24000 (480 = 2.5 ms)");
            o.buffer = *n;
        }
        if (a == "--volume") {
            auto n = args::ParseInt(*v, 0, 100);
            if (!n) return args::Fail("--volume needs a percentage from 0 to 100");
            o.volume = *n;
            o.volumeGiven = true;
        }
        if (a == "--seconds") {
            // The minimum is above zero so that 0 keeps meaning "until interrupted".
            auto s = args::ParseDouble(*v, 0.01, 1e7);
            if (!s) return args::Fail("--seconds needs a positive number of seconds");
            o.seconds = *s;
        }
    }
    if (!o.preset.empty() && !o.plugins.empty()) return args::Fail("--preset takes the place of --plugin: give one of them");
    return CheckPluginOptions(o.plugins);
}

// Picks one side's device. An empty name takes index 0, and a name goes through the engine's own
// lookup. On failure it lists every known name quoted and comma separated, e.g. "A", "B". No
// devices at all fails before any selection is tried.
bool Select(CStreamEngine& engine, bool render, const std::string& name) {
    const auto& names = render ? engine.RenderDeviceNames() : engine.CaptureDeviceNames();
    const char* side = render ? "output" : "input";
    if (names.empty()) return args::Fail(std::string("no ") + side + " device found (see: tavictl devices)");
    bool ok =
        name.empty()
            ? (render ? engine.SelectRenderDeviceByIndex(0) : engine.SelectCaptureDeviceByIndex(0))
            : (render ? engine.SelectRenderDevice(name.c_str()) : engine.SelectCaptureDevice(name.c_str()));
    if (ok) return true;
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + ("\"" + n + "\"");
    return args::Fail(std::string("no ") + side + " device named \"" + name + "\" (devices: " + list + ")");
}

// A null pin, such as when no virtual microphone exists, yields a default-constructed
// PinDiagnostics without querying anything.
ksp::PinDiagnostics Diagnostics(CKsPin* pin) {
    ksp::PinDiagnostics d;
    if (pin) ksp::GetPinDiagnostics(pin->GetHandle(), &d);
    return d;
}

// Converts frames to milliseconds at the block sample rate, e.g. 240 frames at 48000 Hz give 5 ms.
double Ms(long frames) {
    return frames * 1000.0 / audioblock::kSampleRate;
}

// Round trips, and how long the stream stayed above its best plus one block (after a dropout
// it restarts and should come back within a click or two).
void PrintRoundTrips(const LatencyProbe& probe, long blockFrames) {
    // Measurements are taken in the order they were recorded. The "at" field is a frame position,
    // which the spell logic below relies on.
    const auto& trips = probe.Measurements();
    if (trips.empty()) {
        std::printf("round trip: no click came back (is the output looped into the input?)\n");
        return;
    }
    std::vector<long> sorted;
    for (const auto& t : trips) sorted.push_back(t.frames);
    // The median is the upper middle element: with 4 clicks it is sorted[2].
    std::sort(sorted.begin(), sorted.end());
    std::printf("round trip output->input->output: median %.2f ms, min %.2f, max %.2f over %zu clicks"
                " (%ld missed; includes the loop's own delay)\n",
                Ms(sorted[sorted.size() / 2]), Ms(sorted.front()), Ms(sorted.back()), sorted.size(),
                probe.Misses());
    // A long run shows whether the delay crept up: the first and the last clicks side by side.
    const std::size_t n = std::min<std::size_t>(10, trips.size());
    std::vector<long> first, last;
    for (std::size_t i = 0; i < n; ++i) {
        first.push_back(trips[i].frames);
        last.push_back(trips[trips.size() - n + i].frames);
    }
    std::sort(first.begin(), first.end());
    std::sort(last.begin(), last.end());
    std::printf(
        "round trip at the start %.2f ms, at the end %.2f ms (median of the first and last %zu clicks)\n",
        Ms(first[n / 2]), Ms(last[n / 2]), n);
    // A click counts as high when it exceeds the best round trip by more than one block. E.g. with
    // a 96-frame minimum and a 240-frame block, anything over 336 frames is high.
    const long limit = sorted.front() + blockFrames;
    long above = 0, spells = 0, longest = 0, spellStart = -1;
    for (const auto& t : trips) {
        if (t.frames > limit) {
            ++above;
            // The comma expression marks a new spell's start and counts it in one step, only on
            // the first high click after a normal one.
            if (spellStart < 0) spellStart = t.at, ++spells;
            // A spell lasts from its first high click to the next click that is not high.
            longest = std::max(longest, t.at - spellStart + LatencyProbe::kInterval);
        } else {
            spellStart = -1;
        }
    }
    std::printf("above min + 1 block: %ld clicks in %ld spells, the longest %.2f s\n", above, spells,
                longest / double(audioblock::kSampleRate));
}

// The devices' periods beside the block; a sound server's period is its own (JACK) or follows
// the block within the server's rules (PipeWire), and the driver says what it added to fit.
void PrintPeriods(const ksp::PinDiagnostics& in, const ksp::PinDiagnostics& out, long blockFrames) {
    // Nothing is printed when neither side reports a period, which is the case when both
    // diagnostics stay zero.
    if (!in.periodFrames && !out.periodFrames) return;
    std::printf("device period: input %u frames (%.2f ms), output %u frames (%.2f ms); block %ld frames\n",
                in.periodFrames, Ms(in.periodFrames), out.periodFrames, Ms(out.periodFrames), blockFrames);
    // A sound server is recognised only by a "pipewire:" or "jack:" prefix on either pin path.
    // Only then are the added delay and period changes reported.
    const bool server = in.path.rfind("pipewire:", 0) == 0 || in.path.rfind("jack:", 0) == 0 ||
                        out.path.rfind("pipewire:", 0) == 0 || out.path.rfind("jack:", 0) == 0;
    if (server)
        std::printf("delay added to fit the block to the server's period: %u frames (%.2f ms)%s; period "
                    "changes while streaming: %u\n",
                    in.addedFrames + out.addedFrames, Ms(in.addedFrames + out.addedFrames),
                    in.addedFrames + out.addedFrames ? "" : " (block and period agree)",
                    in.periodChanges + out.periodChanges);
}

using Clock = std::chrono::steady_clock;

// One add or remove of the splice plug-in, timed with the same steady clock as the block
// timestamps it is compared against.
struct Splice {
    Clock::time_point begin, end; // the controlling thread's Add or Remove, loading included
};

// Takes the vector by value so sorting leaves the caller's data alone. An empty input gives 0. An
// even count gives the upper middle element.
double MedianOf(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What splicing cost: the controlling thread's time per change, and the blocks' effect time from
// a change's start to two blocks after it returned (where the stream thread takes the new list and
// fades) against the blocks elsewhere.
void PrintSplices(const std::vector<Splice>& splices, const std::vector<BlockTimer::Block>& blocks, long blockFrames,
                  const Options& o) {
    std::vector<double> took;
    for (const Splice& s : splices) took.push_back(std::chrono::duration<double, std::milli>(s.end - s.begin).count());
    std::printf("splices: %zu of %s (added, then removed, every %.0f ms); each took %.1f ms at the median, %.1f ms "
                "at most on the controlling thread, loading included\n",
                splices.size(), o.splicePlugin.c_str(), o.spliceMs, MedianOf(took),
                took.empty() ? 0.0 : *std::max_element(took.begin(), took.end()));
    // Two blocks in nanoseconds: 240 frames give 2*240*1e9/48000 = 10,000,000 ns, i.e. 10 ms after
    // a splice returns.
    const auto settle = std::chrono::nanoseconds(2 * blockFrames * 1000000000LL / audioblock::kSampleRate);
    std::vector<double> all;
    double worstNear = 0, worstElsewhere = 0;
    std::size_t near = 0, next = 0;
    for (const BlockTimer::Block& b : blocks) {
        const double ms = b.effectNanos / 1e6;
        all.push_back(ms);
        while (next < splices.size() && splices[next].end + settle < b.captured) ++next;
        // A block is counted as near a splice when it was captured between that splice's start and
        // the end of its settle window.
        if (next < splices.size() && splices[next].begin <= b.captured) {
            worstNear = std::max(worstNear, ms);
            ++near;
        } else {
            worstElsewhere = std::max(worstElsewhere, ms);
        }
    }
    std::printf("block effect time: around a splice worst %.3f ms (%zu blocks); elsewhere worst %.3f ms; median "
                "%.3f ms of a %.2f ms block\n",
                worstNear, near, worstElsewhere, MedianOf(all), Ms(blockFrames));
}

} // namespace

// Builds the chain, selects the devices, configures the engine and starts it. It then polls
// statistics and optionally splices until a signal, the time limit, or both. After Stop it prints
// a summary. Returns 2 for usage errors, 1 when setup or start fails, and 0 otherwise.
int RunStreamCommand(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) return 2;

    StderrNotifier notifier;
    CStreamEngine engine(&notifier);
    // A plug-in that never returns from a block keeps its host for good (below).
    std::unique_ptr<CEffectChain> host;
    std::string effect = "pass-through";
    // A chain is created even with no plug-ins when splicing, so Add and Remove have a host to act
    // on.
    if (!o.plugins.empty() || o.spliceMs > 0) {
        host = LoadChain(o.plugins);
        if (!host) return 1;
        engine.SetEffectHost(host.get());
        effect.clear();
        for (const PluginSpec& p : o.plugins) effect += (effect.empty() ? "" : " -> ") + p.location;
        if (o.spliceMs > 0) effect += (effect.empty() ? "" : " -> ") + ("(" + o.splicePlugin + " in and out)");
    }
    // The preset's chain replaces any host loaded above. With "--splice-every" the splices then
    // act on the preset's chain.
    if (!o.preset.empty()) {
        presets::Preset preset;
        if (!ReadPresetChoice(o.preset, preset)) return 1;
        host = LoadPresetChain(preset, PluginUse::kLive);
        if (!host) return 1;
        engine.SetEffectHost(host.get());
        effect = "preset \"" + preset.name + "\" (" + host->Name() + ")";
        if (!o.volumeGiven) o.volume = preset.volume;
    }
    // Devices not named: the desktop's defaults, as the dialog takes them at a first start.
    if (o.input.empty() || o.output.empty()) {
        const ksp::DesktopDefaults desktop = ksp::DesktopDefaultDevices();
        // A desktop default is adopted only if the engine accepts it. Otherwise the name stays
        // empty and Select falls back to index 0.
        if (o.input.empty() && engine.SelectCaptureDevice(desktop.input.c_str())) o.input = desktop.input;
        if (o.output.empty() && engine.SelectRenderDevice(desktop.output.c_str())) o.output = desktop.output;
    }
    // Input is selected before output. The first failure stops here with its own message.
    if (!Select(engine, false, o.input) || !Select(engine, true, o.output)) return 1;
    // The names are read back from the engine, so the banner shows the devices actually chosen
    // even when none was named.
    const std::string input = engine.CaptureDeviceNames()[engine.CaptureDeviceIndex()];
    const std::string output = engine.RenderDeviceNames()[engine.RenderDeviceIndex()];
    engine.SetBufferSize(static_cast<int>(o.buffer));
    engine.SetVolume(static_cast<int>(o.volume));
    LatencyProbe probe;
    std::unique_ptr<BlockTimer> timer;
    if (o.spliceMs > 0) {
        // Capacity in blocks is seconds × frames/s × 4 bytes / block bytes. E.g. 10 s plus 5 of
        // margin at 960 bytes gives 15*48000*4/960 = 3000. When "--latency" is also given, the
        // timer is handed the probe, since the engine takes a single probe.
        const double seconds = o.seconds > 0 ? o.seconds + 5 : 3600; // until interrupted: the first hour
        timer = std::make_unique<BlockTimer>(engine.Stats(),
                                             static_cast<std::size_t>(seconds * audioblock::kSampleRate * 4 / o.buffer),
                                             o.latency ? &probe : nullptr);
        engine.SetProbe(timer.get());
    } else if (o.latency) {
        engine.SetProbe(&probe);
    }
    engine.SetVirtualMic(o.virtualMic);
    engine.SetOutputMuted(o.muteOutput);

    // The handlers go in before Start and are restored only after Stop, so a Ctrl-C at any point
    // while streaming ends the loop instead of the process.
    g_stop = false;
    auto oldInt = std::signal(SIGINT, OnSignal);
    auto oldTerm = std::signal(SIGTERM, OnSignal);
    if (!engine.Start()) return 1; // the engine said why
    // At 48000 Hz, 4-byte stereo frames make 192 bytes per millisecond, so 960 bytes give 5.0 ms.
    const double blockMs = o.buffer / 192.0;
    std::printf("Streaming \"%s\" -> %s -> \"%s\", blocks of %ld bytes (%.1f ms), volume %ld%%%s\n",
                input.c_str(), effect.c_str(), output.c_str(), o.buffer,
                blockMs, o.volume, o.seconds > 0 ? "" : "; Ctrl-C stops");
    if (engine.VirtualMicPin())
        std::printf("virtual microphone: %s (\"%s\")%s\n", Diagnostics(engine.VirtualMicPin()).path.c_str(),
                    ksp::kVirtualMicDescription, o.muteOutput ? "; the output is muted" : "");
    else if (o.muteOutput)
        std::printf("the output is muted\n");
    std::fflush(stdout);

    const bool live = isatty(STDERR_FILENO);
    const StreamStats& stats = engine.Stats();
    auto start = std::chrono::steady_clock::now();
    std::uint32_t inXruns = 0, outXruns = 0;
    std::uint64_t trimmed = 0;
    ksp::PinDiagnostics lastIn, lastOut;
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(o.spliceMs));
    bool splicing = o.spliceMs > 0, spliced = false;
    // The first splice falls one interval after start, which adds the plug-in. Splices then
    // alternate with remove.
    auto nextSplice = start + every;
    std::vector<Splice> splices;
    while (!g_stop) {
        const auto tick = Clock::now() + std::chrono::milliseconds(100);
        // Sleeps at most 100 ms, waking earlier when a splice is due, so the status line and stop
        // flag are checked at least that often.
        std::this_thread::sleep_until(splicing ? std::min(tick, nextSplice) : tick);
        if (splicing && Clock::now() >= nextSplice) {
            const auto begin = Clock::now();
            // Alternates between appending the plug-in at the end and removing the last entry. A
            // failure reports the load error and stops splicing, but streaming goes on.
            if (spliced ? host->Remove(host->Size() - 1) : host->Add(o.splicePlugin)) {
                splices.push_back({begin, Clock::now()});
                spliced = !spliced;
            } else {
                args::Error("cannot splice in " + o.splicePlugin + ": " + host->LoadFailure());
                splicing = false;
            }
            // E.g. with a 100 ms interval and a 250 ms load, the next splice is due at once and
            // runs on the next pass without waiting.
            nextSplice = std::max(nextSplice + every, Clock::now()); // a slow load delays the next one
        }
        // Diagnostics are polled on every pass, and the last values are kept for the summary after
        // Stop.
        lastIn = Diagnostics(engine.CapturePin());
        lastOut = Diagnostics(engine.RenderPin());
        inXruns = lastIn.xruns;
        outXruns = lastOut.xruns;
        trimmed = lastOut.trimmedFrames;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (live) {
            std::uint64_t blocks = stats.blocks;
            // The cumulative average effect time per block since start, not the latest block's.
            double effectMs = blocks ? stats.effectNanos / 1e6 / double(blocks) : 0.0;
            std::fprintf(stderr, "\r%8.1f s  blocks %-9llu xruns in %u out %u  effect %.3f of %.1f ms",
                         elapsed, static_cast<unsigned long long>(blocks), inXruns, outXruns, effectMs,
                         blockMs);
            if (o.latency && probe.Latest()) std::fprintf(stderr, "  round trip %.1f ms", Ms(probe.Latest()));
            std::fflush(stderr);
        }
        // Elapsed time is checked only after a pass, so a timed run may go up to about one tick
        // past its limit.
        if (o.seconds > 0 && elapsed >= o.seconds) break;
    }
    if (live) std::fputc('\n', stderr);
    engine.Stop(); // bounded: the engine told the user if it had to leave the plug-in behind
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);

    const std::uint64_t blocks = stats.blocks;
    std::printf(
        "blocks processed: %llu (%llu dropped: no free render packet in time, or discarded by a restart)\n",
        static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(stats.droppedBlocks.load()));
    std::printf("xruns: input %u, output %u; restarts after a dropout: %llu; output frames trimmed to its "
                "depth: %llu\n",
                inXruns, outXruns, static_cast<unsigned long long>(stats.restarts.load()),
                static_cast<unsigned long long>(trimmed));
    // The division by 4 converts the block from bytes to frames for comparison with the device
    // periods.
    PrintPeriods(lastIn, lastOut, o.buffer / 4);
    if (stats.micDropped)
        std::printf("virtual microphone: %llu blocks dropped (its server was behind)\n",
                    static_cast<unsigned long long>(stats.micDropped.load()));
    if (stats.readErrors || stats.writeErrors)
        std::printf("device errors: %llu reads, %llu writes%s\n",
                    static_cast<unsigned long long>(stats.readErrors.load()),
                    static_cast<unsigned long long>(stats.writeErrors.load()),
                    stats.captureGone && stats.renderGone ? " (both devices went away)"
                    : stats.captureGone                   ? " (the input device went away)"
                    : stats.renderGone                    ? " (the output device went away)"
                                                          : "");
    // The percentage is the average effect time as a share of one block's duration, e.g. 1 ms of a
    // 5 ms block is 20%.
    if (host && blocks)
        std::printf("effect: %.3f ms per block on average, %.3f ms at most, of a %.2f ms block (%.1f%%)\n",
                    stats.effectNanos / 1e6 / double(blocks), stats.effectMaxNanos / 1e6, blockMs,
                    100.0 * stats.effectNanos / 1e6 / double(blocks) / blockMs);
    if (host && host->LatencyFrames() > 0)
        std::printf("plug-in delay: %d frames (%.2f ms)\n", host->LatencyFrames(),
                    host->LatencyFrames() * 1000.0 / audioblock::kSampleRate);
    if (host) std::printf("plug-in faults: %s\n", HasFaults(*host) ? DescribeChainFaults(*host).c_str() : "0");
    if (host)
        std::printf("late: %llu (blocks an effect was too late for and passed on dry, counted per effect)\n",
                    static_cast<unsigned long long>(host->LateCount()));
    // Blocks are timed only when splicing created a BlockTimer, so this summary appears only with
    // "--splice-every".
    if (timer) PrintSplices(splices, timer->Blocks(), o.buffer / 4, o);
    std::printf("scheduling: %s\n", realtime::Describe(stats.scheduling));
    if (o.latency) PrintRoundTrips(probe, o.buffer / 4);
    if (engine.EffectAbandoned()) static_cast<void>(host.release()); // still in use: never unloaded
    return 0;
}
