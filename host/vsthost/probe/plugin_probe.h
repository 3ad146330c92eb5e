// Probing plug-in files in short-lived child processes: each child (the tavi_probe helper)
// loads files with CVstHost, one after the other, and reports what the plug-in says it is and
// its program names. A file
// whose child crashes or outlives the time limit on it counts as "does not load"; the calling
// process is never at risk.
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
    std::string name;                  // effGetEffectName, else the file's name (at most 127 bytes)
    std::string vendor;                // effGetVendorString; may be empty (at most 127 bytes)
    int category = 0;                  // effGetPlugCategory (VstPlugCategory)
    int inputs = 0;                    // audio inputs
};

struct ProbeOptions {
    int timeoutMs = 10000; // per file
    // Children at once, each taking a share of the files; 0: the processor count, at least 2.
    int parallel = 0;
    // Called about every 50 ms while children run (the dialog keeps its splash painted).
    std::function<void()> tick;
    // Told why a file did not load (also written to standard error).
    std::function<void(const std::string& path, const std::string& why)> failed;
};

// The helper next to the running program (<dir of /proc/self/exe>/tavi_probe), else the installed
// one (<prefix>/libexec/tavi/tavi_probe), unless set.
void SetHelperPath(const std::string& path);
std::string HelperPath();

// One result per path, in the order given; nullopt for a file that does not load.
std::vector<std::optional<ProbeResult>> ProbeFiles(const std::vector<std::string>& paths,
                                                   const ProbeOptions& options = {});

// The helper's side: loads each path in turn and writes its report to fd. Exit status 0 when
// every report was written. The plug-ins stay mapped afterwards (the helper ends at once).
int RunProbes(const std::vector<std::string>& paths, int fd);

// A report's wire format, NUL-separated: "TAVIPROBE2", the name, the vendor, the category, the
// input count, the program count, the program names; a file that does not load reports
// "TAVIFAIL1" and the reason. DecodeReport takes exactly one report of a loaded file (its path
// left empty).
std::string EncodeReport(const ProbeResult& plugin);
std::optional<ProbeResult> DecodeReport(const std::string& data);

} // namespace probe
