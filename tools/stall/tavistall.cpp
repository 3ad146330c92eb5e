// tavistall: takes every CPU at the highest real-time priority for a few milliseconds at a
// fixed interval, the kind of stall a desktop produces now and then (page faults, a busier
// real-time thread, a slow driver). Used by the engine benchmark to show how the stream
// recovers. Needs root or an rtprio limit; without it, it says so and exits with status 3.
//
//   tavistall --stall MS --every MS --seconds S [--delay MS]
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    double stallMs = 12, everyMs = 1500, seconds = 10, delayMs = 1000;
};

timespec Add(timespec t, double ms) {
    long long ns = t.tv_nsec + static_cast<long long>(ms * 1e6);
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool ParseNumber(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!end || *end || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        double* target = a == "--stall"     ? &o.stallMs
                         : a == "--every"   ? &o.everyMs
                         : a == "--seconds" ? &o.seconds
                         : a == "--delay"   ? &o.delayMs
                                            : nullptr;
        if (!target || i + 1 >= argc || !ParseNumber(argv[++i], 0, 1e6, target)) {
            std::fprintf(stderr, "usage: tavistall --stall MS --every MS --seconds S [--delay MS]\n");
            return 2;
        }
    }
    // A stall longer than a tenth of its period would starve the machine, not stall it.
    if (o.stallMs <= 0 || o.everyMs < 10 * o.stallMs) {
        std::fprintf(stderr, "tavistall: --every must be at least ten times --stall\n");
        return 2;
    }

    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
        std::fprintf(stderr, "tavistall: real-time priority refused (%s); no stalls injected\n",
                     std::strerror(errno));
        return 3;
    }

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    start = Add(start, o.delayMs);
    const timespec end = Add(start, o.seconds * 1000.0);
    std::atomic<int> stalls{0};

    // One spinning thread per CPU, all on the same schedule, so nothing else runs meanwhile.
    std::vector<std::thread> threads;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        threads.emplace_back([&, cpu, first = threads.empty()] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            for (long k = 0;; ++k) {
                timespec from = Add(start, static_cast<double>(k) * o.everyMs);
                if (!Before(from, end)) break;
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &from, nullptr) == EINTR) {
                }
                const timespec until = Add(from, o.stallMs);
                timespec now;
                do clock_gettime(CLOCK_MONOTONIC, &now);
                while (Before(now, until));
                if (first) ++stalls;
            }
        });
    }
    for (auto& t : threads) t.join();
    std::printf("tavistall: %d stalls of %.1f ms every %.0f ms on %zu CPUs\n", stalls.load(), o.stallMs,
                o.everyMs, threads.size());
    return 0;
}
