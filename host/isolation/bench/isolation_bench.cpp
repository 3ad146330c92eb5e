// What running a plug-in in its own process costs, and how fast it comes back from a crash.
//   isolation_bench [--seconds S] [--crashes N] PLUGIN.so...
// For each plug-in and block length (2.5 ms and 10 ms), blocks of noise paced like a live stream
// go through the same plug-in in this process and in a host process, alternately, so both see
// the same machine; the added cost per block is reported at p50, p99 and p99.9. Then the host
// process is killed mid-stream: the blocks that passed dry and the time until the effect is
// back (median and p90 over N crashes, each of a freshly loaded plug-in; --seconds 0 measures only
// that). Last, the host process's resident memory.
#include "CIsolatedHost.h"
#include "CVstHost.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::int16_t> Noise(int frames, std::uint32_t& seed) {
    std::vector<std::int16_t> b(2 * static_cast<std::size_t>(frames));
    for (auto& s : b) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 16000 - 8000);
    }
    return b;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

std::string Name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

void Cost(const std::string& path, int frames, double seconds) {
    CVstHost local;
    CIsolatedHost isolated;
    if (!local.Load(path.c_str()) || !isolated.Load(path.c_str())) {
        std::printf("%-28s does not load; skipped\n", Name(path).c_str());
        return;
    }
    local.Setup(48000, frames);
    isolated.Setup(48000, frames);
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * frames / 48000);
    const long blocks = static_cast<long>(seconds * 1e9 / static_cast<double>(period.count()));
    std::vector<double> inProcess, outOfProcess;
    std::uint32_t seed = 1;
    auto next = Clock::now();
    for (long k = 0; k < blocks; ++k) {
        std::vector<std::int16_t> a = Noise(frames, seed), b = a;
        auto t0 = Clock::now();
        local.Process(a.data());
        auto t1 = Clock::now();
        isolated.Process(b.data());
        auto t2 = Clock::now();
        if (k >= blocks / 20) { // past the warm-up
            inProcess.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            outOfProcess.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double blockUs = static_cast<double>(period.count()) / 1000.0;
    std::printf("%-28s %5.1f ms  in-process p50 %6.1f us ", Name(path).c_str(), blockUs / 1000.0,
                Percentile(inProcess, 0.5));
    for (double p : {0.5, 0.99, 0.999}) {
        const double added = Percentile(outOfProcess, p) - Percentile(inProcess, p);
        std::printf(" p%-4g %7.1f us (%5.2f%%)", p * 100, added, 100.0 * added / blockUs);
    }
    std::printf("  late %llu of %ld\n", static_cast<unsigned long long>(isolated.Statistics().lateBlocks.load()),
                blocks);
}

// One crash of a settled plug-in: the blocks that passed dry, the time until the effect was back
// (the first block that differs from its input) and until it was back at full strength.
struct Crash {
    long dryBlocks = 0;
    double backMs = 0, fullMs = 0, restartMs = 0;
    long rssKb = 0;
};

bool CrashOnce(const std::string& path, Crash& c) {
    constexpr int kFrames = 120;
    CIsolatedHost isolated;
    if (!isolated.Load(path.c_str())) return false;
    isolated.Setup(48000, kFrames);
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * kFrames / 48000);
    std::uint32_t seed = 2;
    auto next = Clock::now();
    auto step = [&](bool& dry) {
        std::vector<std::int16_t> in = Noise(kFrames, seed), out = in;
        isolated.Process(out.data());
        dry = out == in;
        next += period;
        std::this_thread::sleep_until(next);
    };
    bool dry = false;
    for (int k = 0; k < 400; ++k) step(dry); // settled
    if (dry) { // a plug-in at unity (the test tree's gain fixture): its first parameter away from it
        isolated.SetParameter(0, 0.5f);
        std::vector<std::uint8_t> state;
        isolated.GetState(state); // a restart brings back the latest state read
        for (int k = 0; k < 40; ++k) step(dry);
        if (dry) return false;
    }
    c.rssKb = RssKb(isolated.ProcessId());
    kill(isolated.ProcessId(), SIGSEGV);
    const auto killed = Clock::now();
    long blocks = 0;
    c.dryBlocks = 0;
    // Dry until the restarted plug-in answers; the fade-in makes the first blocks differ again.
    do {
        step(dry);
        c.dryBlocks += dry;
        ++blocks;
    } while ((dry || isolated.Statistics().restarts == 0) && blocks < 48000);
    c.backMs = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
    c.restartMs = static_cast<double>(isolated.Statistics().lastRecoveryNanos.load()) / 1e6;
    c.fullMs = c.backMs + 1000.0 * CIsolatedHost::kFadeFrames / 48000;
    return isolated.Statistics().restarts == 1;
}

void Recovery(const std::string& path, int crashes) {
    std::vector<double> dry, back, full, restart;
    long rss = 0;
    for (int i = 0; i < crashes; ++i) {
        Crash c;
        if (!CrashOnce(path, c)) {
            std::printf("%-28s passes its input unchanged or did not come back from a crash\n",
                        Name(path).c_str());
            return;
        }
        dry.push_back(static_cast<double>(c.dryBlocks));
        back.push_back(c.backMs);
        full.push_back(c.fullMs);
        restart.push_back(c.restartMs);
        rss = c.rssKb;
    }
    std::printf("%-28s crash to effect back over %d crashes: median %.1f ms, p90 %.1f ms (%.0f dry blocks of 2.5 ms "
                "at the median; the restart itself %.1f ms); full strength after the fade-in: median %.1f ms; "
                "host process %ld KiB resident\n",
                Name(path).c_str(), crashes, Percentile(back, 0.5), Percentile(back, 0.9), Percentile(dry, 0.5),
                Percentile(restart, 0.5), Percentile(full, 0.5), rss);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int crashes = 10;
    std::vector<std::string> plugins;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--crashes") && i + 1 < argc)
            crashes = std::max(1, std::atoi(argv[++i]));
        else
            plugins.push_back(argv[i]);
    }
    if (plugins.empty()) {
        std::fprintf(stderr, "usage: isolation_bench [--seconds S] [--crashes N] PLUGIN.so...\n");
        return 64;
    }
    // As the stream thread: real-time where allowed.
    sched_param param{};
    param.sched_priority = std::min(80, sched_get_priority_max(SCHED_FIFO));
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    std::printf("added cost per block, host process vs in-process, %g s per case, %s, %u cores\n", seconds,
                realtime ? "real-time" : "normal priority", std::thread::hardware_concurrency());
    if (seconds > 0)
        for (const std::string& path : plugins)
            for (int frames : {120, 480}) Cost(path, frames, seconds);
    for (const std::string& path : plugins) Recovery(path, crashes);
    return 0;
}
