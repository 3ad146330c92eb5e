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
