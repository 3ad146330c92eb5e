// Fault-injection soak of the engine: starts and stops the stream over and over on simulated
// devices whose faults are drawn at random (refused properties, reads, writes and states,
// vanishing devices, mono or plain-only devices), now and then on the paced ALSA loopback
// (which may vanish too) or on a private JACK server (which is sometimes killed while it
// streams and started again), with plug-ins that crash, throw or are slow.
// It must never crash, hang or touch freed memory (run it under AddressSanitizer), and every
// Stop must return within its bound. Prints the cycles and faults it survived.
//
//   engine_soak [--seconds S] [--seed N]
#include "CIsolatedHost.h"
#include "CStreamEngine.h"
#include "CVstHost.h"
#include "PluginProcess.h"
#include "ks_platform.h"
#include "sound_servers.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class CountingNotifier : public IEngineNotifier {
public:
    void ShowMessage(const char*, const char*) override { ++messages; }
    void Notice(const char*) override {}
    int messages = 0;
};

// Stop waits for the thread, which gives a silent capture pin two seconds after a stop and
// the render pin a few blocks; anything near this is a hang.
constexpr auto kStopBound = std::chrono::seconds(5);
// A whole cycle (listing, opening, streaming, stopping) taking this long is a hang too.
constexpr auto kCycleBound = std::chrono::seconds(30);

struct Draw {
    std::mt19937 rng;
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T> const T& Pick(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(Below(int(v.size())))];
    }
};

// Faults for one device; `count` receives how many were drawn.
std::string Faults(Draw& d, bool capture, int& count) {
    static const std::vector<std::string> common = {"refuse=dataranges",
                                                    "refuse=interfaces",
                                                    "refuse=communication",
                                                    "refuse=name",
                                                    "moredata",
                                                    "pending",
                                                    "nostate",
                                                    "nostereo",
                                                    "noext",
                                                    "noopen",
                                                    "badranges",
                                                    "noranges",
                                                    "zeronodes"};
    std::vector<std::string> chosen;
    if (d.Chance(60)) chosen.push_back(d.Pick(common));
    if (d.Chance(25)) chosen.push_back(capture ? "noread" : "nowrite");
    if (d.Chance(25)) chosen.push_back("vanish=" + std::to_string(d.Below(9600)));
    if (capture && d.Chance(20)) chosen.push_back("mono");
    count += static_cast<int>(chosen.size());
    std::string out;
    for (const auto& f : chosen) out += (out.empty() ? "" : ",") + f;
    return out.empty() ? "" : " faults=" + out;
}

// The paced ALSA loopback of the device layer's tests, in a private configuration.
const char* const kAlsaCapture[] = {"Soak Loop In", "Soak Loop In Vanishing"};
const char* const kAlsaRender[] = {"Soak Loop Out", "Soak Loop Out Vanishing"};

void UseAlsaLoop(const std::string& dir) {
    const std::string conf = dir + "/asound.conf";
    if (std::FILE* f = std::fopen(conf.c_str(), "w")) {
        std::fputs("pcm_type.taviloop { lib \"" TAVI_LOOP_PLUGIN "\" }\n"
                   "pcm.soak_out { type taviloop loop \"soak\" delay 0 }\n"
                   "pcm.soak_in { type taviloop loop \"soak\" }\n"
                   "pcm.soak_out_gone { type taviloop loop \"soak\" vanish 9600 }\n"
                   "pcm.soak_in_gone { type taviloop loop \"soak\" vanish 4800 }\n",
                   f);
        std::fclose(f);
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("TAVI_ALSA_PCMS",
           "soak_out=Soak Loop Out;soak_in=Soak Loop In;soak_out_gone=Soak Loop Out Vanishing;"
           "soak_in_gone=Soak Loop In Vanishing",
           1);
}

std::string Devices(Draw& d, int& faults) {
    const char* pace = d.Chance(50) ? "realtime" : "none";
    std::string capture = std::string("capture name=\"Simulated Soak In\" source=") +
                          (d.Chance(50) ? "tone" : "impulse") + " pace=" + pace + Faults(d, true, faults);
    std::string render =
        std::string("render name=\"Simulated Soak Out\" sink=null pace=") + pace + Faults(d, false, faults);
    if (d.Chance(20)) { // a loop, for the restart path
        capture = std::string("capture name=\"Simulated Soak In\" source=loopback loop=soak pace=") + pace +
                  Faults(d, true, faults);
        render = std::string("render name=\"Simulated Soak Out\" sink=loopback loop=soak delay=480 pace=") +
                 pace + Faults(d, false, faults);
    }
    return capture + "\n" + render + "\n";
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    unsigned seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    std::printf("engine soak: %.0f s, seed %u\n", seconds, seed);
    std::fflush(stdout);
    char dir[] = "/tmp/engine_soak_XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("engine soak: mkdtemp");
        return 1;
    }
    UseAlsaLoop(dir);
    // A JACK server of the soak's own (its devices "system (JACK)"), when jackd is installed.
    soundservers::PrivateJack jack;
    bool jackUp = jack.Start(128).empty();
    const bool haveJack = jackUp;
    ksp::SelectDrivers(haveJack ? "alsa,sim,jack" : "alsa,sim");
    Draw d{std::mt19937(seed)};

    const std::string fixtures = TAVI_VST_FIXTURE_DIR;
    const std::vector<std::string> plugins = {"",
                                              fixtures + "/gain.so",
                                              fixtures + "/throw.so",
                                              fixtures + "/crash.so",
                                              fixtures + "/divzero.so",
                                              fixtures + "/mono.so",
                                              TAVI_SLOW_PLUGIN};
    // The same plug-ins and hostile ones in a host process of their own, which the soak also
    // kills now and then while it streams.
    const std::string hostile = TAVI_HOSTILE_DIR;
    const std::vector<std::string> isolatedPlugins = {fixtures + "/gain.so", fixtures + "/crash.so",
                                                      hostile + "/good.so", hostile + "/hang_process.so",
                                                      hostile + "/crash_load.so", hostile + "/chatty.so"};
    isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST);
    const std::vector<int> sizes = {128, 130, 480, 960, 1920, 4800, 24000};

    // A cycle that never ends is reported and ends the run, rather than hanging the test command.
    std::atomic<long> cycleStart{0};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const long started = cycleStart.load();
            const long now = Clock::now().time_since_epoch() / std::chrono::milliseconds(1);
            if (started && now - started > std::chrono::milliseconds(kCycleBound).count()) {
                std::fprintf(stderr, "engine soak: a cycle hung (seed %u)\n", seed);
                std::_Exit(1);
            }
        }
    });

    long isolatedCycles = 0, jackCycles = 0, serverKills = 0;
    long cycles = 0, alsaCycles = 0, starts = 0, deviceFaults = 0, pluginFaults = 0, slowStops = 0;
    Clock::duration longestStop{};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        cycleStart = Clock::now().time_since_epoch() / std::chrono::milliseconds(1);
        int faults = 0;
        const std::string devices = Devices(d, faults);
        deviceFaults += faults;
        std::string error;
        if (!ksp::SetSimulatedDevices(devices, &error)) {
            std::fprintf(stderr, "engine soak: bad device text (%s):\n%s", error.c_str(), devices.c_str());
            return 1;
        }
        CountingNotifier notifier;
        const bool isolated = d.Chance(30);
        std::unique_ptr<IEffectHost> owned;
        CIsolatedHost* inProcessOfItsOwn = nullptr;
        if (isolated) {
            auto h = std::make_unique<CIsolatedHost>();
            h->SetLoadTimeout(2000);
            inProcessOfItsOwn = h.get();
            owned = std::move(h);
        } else {
            owned = std::make_unique<CVstHost>();
        }
        IEffectHost& host = *owned;
        const std::string& plugin = isolated ? d.Pick(isolatedPlugins) : d.Pick(plugins);
        isolatedCycles += isolated;
        {
            CStreamEngine engine(&notifier);
            if (!plugin.empty() && host.Load(plugin.c_str())) engine.SetEffectHost(&host);
            // Mostly the simulated pair with its faults, a quarter of the time an ALSA side, now
            // and then the JACK server on one side or both.
            const bool onJack = haveJack && d.Chance(15);
            const bool jackIn = onJack && d.Chance(70), jackOut = onJack && (!jackIn || d.Chance(70));
            const bool alsaIn = !jackIn && d.Chance(25), alsaOut = !jackOut && d.Chance(25);
            const int gone = d.Chance(30) ? 1 : 0;
            deviceFaults += (alsaIn || alsaOut) ? gone : 0;
            alsaCycles += alsaIn || alsaOut;
            jackCycles += onJack;
            if (onJack && !jackUp) jackUp = jack.Start(128).empty(); // killed in an earlier cycle
            engine.SelectCaptureDevice(jackIn ? "system (JACK)" : alsaIn ? kAlsaCapture[gone] : "Simulated Soak In");
            engine.SelectRenderDevice(jackOut ? "system (JACK)" : alsaOut ? kAlsaRender[gone] : "Simulated Soak Out");
            engine.SetBufferSize(d.Pick(sizes));
            engine.SetVolume(d.Below(101));
            for (int run = 1 + d.Below(3); run > 0; --run) {
                if (engine.Start()) ++starts;
                std::this_thread::sleep_for(std::chrono::milliseconds(d.Below(120)));
                if (onJack && jackUp && d.Chance(30)) { // the server goes away under the stream
                    jack.KillServer();
                    jackUp = false;
                    ++serverKills;
                    ++deviceFaults;
                    std::this_thread::sleep_for(std::chrono::milliseconds(d.Below(60)));
                }
                if (inProcessOfItsOwn && d.Chance(30)) {
                    const pid_t pid = inProcessOfItsOwn->ProcessId();
                    if (pid > 0) kill(pid, d.Chance(50) ? SIGKILL : SIGSEGV);
                    std::this_thread::sleep_for(std::chrono::milliseconds(d.Below(60)));
                }
                const auto before = Clock::now();
                engine.Stop();
                const auto took = Clock::now() - before;
                longestStop = std::max(longestStop, took);
                if (took > kStopBound) ++slowStops;
                if (engine.IsRunning() || engine.RenderPin() || engine.CapturePin()) {
                    std::fprintf(stderr, "engine soak: still running after Stop (seed %u):\n%s", seed,
                                 devices.c_str());
                    return 1;
                }
            }
        }
        pluginFaults += static_cast<long>(host.FaultCount());
        host.Unload();
        ++cycles;
    }
    done = true;
    watchdog.join();
    ksp::SetSimulatedDevices("");
    unlink((std::string(dir) + "/asound.conf").c_str());
    rmdir(dir);
    std::printf(
        "engine soak: %ld cycles (%ld with an ALSA side, %ld on JACK with %ld servers killed while streaming, %ld "
        "with the plug-in in a process of its own), %ld streams started and stopped, %ld device faults and %ld "
        "plug-in faults survived; longest stop %.0f ms\n",
        cycles, alsaCycles, jackCycles, serverKills, isolatedCycles, starts, deviceFaults, pluginFaults,
        std::chrono::duration<double, std::milli>(longestStop).count());
    if (slowStops) {
        std::fprintf(stderr, "engine soak: %ld stops took longer than %lld s (seed %u)\n", slowStops,
                     static_cast<long long>(kStopBound.count()), seed);
        return 1;
    }
    return 0;
}
