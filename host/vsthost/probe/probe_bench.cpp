// probe_bench --probe|--in-process DIR: the time it takes to read every plug-in under DIR,
// probed in child processes (what Tavi does) or loaded in this process (what it would do
// without the protection). One line: files, loaded, wall and CPU milliseconds. bench/probe.sh
// runs it in fresh processes and compares.
#include "plugin_probe.h"
#include "plugin_scan.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

double CpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char** argv) {
    const bool inProcess = argc == 3 && std::strcmp(argv[1], "--in-process") == 0;
    if (argc != 3 || (!inProcess && std::strcmp(argv[1], "--probe") != 0)) {
        std::fprintf(stderr, "usage: probe_bench --probe|--in-process DIR\n");
        return 64;
    }
    std::vector<std::string> paths;
    pluginscan::ScanFolder(argv[2], [&](const std::string& path) { paths.push_back(path); });

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN);
    int loaded = 0;
    if (inProcess) {
        for (const std::string& path : paths) loaded += pluginscan::ReadPlugin(path).has_value();
    } else {
        for (const auto& result : probe::ProbeFiles(paths)) loaded += result.has_value();
    }
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN) - cpuStart;
    std::printf("%zu %d %.1f %.1f\n", paths.size(), loaded, wall, cpu);
    return 0;
}
