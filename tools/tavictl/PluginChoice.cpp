#include "PluginChoice.h"

#include "Args.h"

bool LoadPluginWithProgram(CVstHost& host, const std::string& path, const std::string& program) {
    if (!host.Load(path.c_str())) {
        args::Error("cannot load plug-in " + path + ": " + host.LoadError());
        return false;
    }
    if (program.empty()) return true;
    const int count = host.Programs();
    if (auto number = args::ParseInt(program, 0, 1L << 30)) {
        if (*number < count) {
            host.SetProgram(static_cast<std::int32_t>(*number));
            return true;
        }
    } else {
        char name[512];
        for (int j = 0; j < count; ++j) {
            host.ReadProgramName(j, name, sizeof name);
            if (program == name) {
                host.SetProgram(j);
                return true;
            }
        }
        host.SetProgram(0); // reading the names moved the plug-in's own selection
    }
    args::Error("unknown program '" + program + "' (" + path + " has " + std::to_string(count) + " program" +
                (count == 1 ? "" : "s") + ", numbered from 0)");
    return false;
}

std::string DescribeFaults(const CVstHost& host) {
    auto blocks = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); };
    const std::uint64_t silenced = host.SilencedCount();
    const std::uint64_t lost = host.FaultCount() - silenced;
    std::string text = "the plug-in failed in " + blocks(host.FaultCount()) + ":";
    if (lost) text += " " + std::to_string(lost) + " lost to a crash or an exception, passed through unprocessed";
    if (lost && silenced) text += ";";
    if (silenced) text += " " + std::to_string(silenced) + " with samples that are not numbers, silenced";
    return text;
}
