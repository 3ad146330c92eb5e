// Probing plug-in files in short-lived child processes: each child (the tavi_probe helper)
// loads one file with CVstHost and reports its program names. A child that crashes, fails or
// outlives the time limit counts as "does not load"; the calling process is never at risk.
// No Qt here: the helper is a plain program, started with posix_spawn (a running Qt program
// must not fork without exec).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace probe {

struct ProbeResult {
    std::string path;
    std::vector<std::string> programs; // as the plug-in names them (at most 127 bytes each)
};

struct ProbeOptions {
    int timeoutMs = 10000; // per file, counted from its child's start
    int parallel = 0;      // children at once; 0: twice the processor count, at least 4
    // Called about every 50 ms while children run (the dialog keeps its splash painted).
    std::function<void()> tick;
};

// The helper next to the running program (<dir of /proc/self/exe>/tavi_probe) unless set.
void SetHelperPath(const std::string& path);
std::string HelperPath();

// One result per path, in the order given; nullopt for a file that does not load.
std::vector<std::optional<ProbeResult>> ProbeFiles(const std::vector<std::string>& paths,
                                                   const ProbeOptions& options = {});

// The helper's side: load path and write the report to fd. Exit status 0 when it loaded.
int RunProbe(const std::string& path, int fd);

// The report's wire format (NUL-separated: "TAVIPROBE1", the count, the names).
std::string EncodeReport(const std::vector<std::string>& programs);
std::optional<std::vector<std::string>> DecodeReport(const std::string& data);

} // namespace probe
