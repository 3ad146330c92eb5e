// What the plain editor's readings cost, for plug-ins without an editor of their own (LV2 URIs
// or VST 2 files):
//   plain_editor_bench [--seconds S] PLUGIN...
// 1. Reading every control once (Google Benchmark): in Tavi's process, and from a plug-in in a
//    process of its own, one request per control (the way IEffectHost's single calls go) and all
//    at once (GetParameters, what the editor does); ratios against in-process.
// 2. The editor's reading left running with nothing moving for S seconds: share of one core,
//    Tavi's process and the plug-in's process together.
#include "CParameterLink.h"
#include "effect_host_factory.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Mode { kInProcess, kIsolatedOneByOne, kIsolatedAllAtOnce };
const char* const kModeNames[] = {"in-process", "isolated/one-by-one", "isolated/all-at-once"};

std::unique_ptr<IEffectHost> Make(const std::string& location, bool isolated) {
    effecthost::HostOptions options;
    options.isolated = isolated;
    return effecthost::Create(location, options);
}

void BM_ReadAll(benchmark::State& state, std::string location, Mode mode) {
    auto host = Make(location, mode != Mode::kInProcess);
    if (!host->Load(location.c_str())) {
        state.SkipWithError(host->LoadFailure().c_str());
        return;
    }
    const int count = host->ParameterCount();
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto _ : state) {
        if (mode == Mode::kIsolatedAllAtOnce) {
            host->GetParameters(values);
        } else {
            for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = host->GetParameter(i);
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["controls"] = count;
    host->Unload();
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

double ProcessCpu(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13) return 0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of one core the editor's link costs with nothing moving.
double IdleShare(const std::string& location, bool isolated, double seconds, int& controls) {
    auto host = Make(location, isolated);
    if (!host->Load(location.c_str())) return -1;
    controls = host->ParameterCount();
    const pid_t child = isolated ? static_cast<CIsolatedHost*>(host.get())->ProcessId() : -1;
    double share = 0;
    {
        CParameterLink link(*host, [] {});
        link.WaitForFacts(std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the first full reading
        const double cpu0 = SelfCpu() + ProcessCpu(child);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (SelfCpu() + ProcessCpu(child) - cpu0) / wall;
    }
    host->Unload();
    return share;
}

// Keeps each benchmark's time per iteration for the ratios.
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times; // ns per iteration
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Short(const std::string& location) {
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    std::vector<std::string> plugins;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (std::strncmp(argv[i], "--", 2) != 0) plugins.emplace_back(argv[i]);
        else rest.push_back(argv[i]);
    }
    std::vector<std::string> names;
    for (const std::string& p : plugins)
        for (int m = 0; m < 3; ++m) {
            const std::string name = "BM_ReadAll/" + Short(p) + "/" + kModeNames[m];
            names.push_back(name);
            benchmark::RegisterBenchmark(name.c_str(), BM_ReadAll, p, static_cast<Mode>(m))
                ->Unit(benchmark::kMicrosecond);
        }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // (times in microseconds, the benchmarks' unit)
    std::printf("\nReading every control once; the plug-in in its own process, one request per control\n"
                "against all at once:\n");
    std::printf("%-24s %12s %14s %14s %16s\n", "plug-in", "in-process", "one-by-one", "all-at-once",
                "one-by-one/all");
    for (const std::string& p : plugins) {
        const std::string base = "BM_ReadAll/" + Short(p) + "/";
        const double in = reporter.times[base + kModeNames[0]];
        const double one = reporter.times[base + kModeNames[1]];
        const double all = reporter.times[base + kModeNames[2]];
        if (all <= 0) continue;
        std::printf("%-24s %9.3f us %11.1f us %11.1f us %15.1fx\n", Short(p).c_str(), in, one, all, one / all);
    }
    std::printf("\nThe plain editor's readings with nothing moving (%.0f s, every %d ms), share of one core:\n",
                seconds, static_cast<int>(CParameterLink::kPeriod.count()));
    std::printf("%-36s %9s %12s %12s\n", "plug-in", "controls", "in-process", "isolated");
    for (const std::string& p : plugins) {
        int controls = 0;
        const double in = IdleShare(p, false, seconds, controls);
        const double iso = IdleShare(p, true, seconds, controls);
        std::printf("%-36s %9d %11.2f%% %11.2f%%\n", Short(p).c_str(), controls, 100 * in, 100 * iso);
    }
    return 0;
}
