/*
 * Loads a plug-in into a CVstHost and selects a program by index or exact name, reporting failures
 * through args::Error and returning null.
 */
#include "PluginChoice.h"

#include "Args.h"
#include "CVstHost.h"

namespace {

bool SelectProgram(IEffectHost& host, const std::string& location, const std::string& program) {
    if (program.empty()) return true;
    const int count = host.Programs();
    // Text that parses as a number is tried only as an index, so a program named "3" is never
    // matched by name. Negative text such as "-1" fails the parse and is compared against the
    // names instead.
    if (auto number = args::ParseInt(program, 0, 1L << 30)) {
        if (*number < count) {
            host.SetProgram(static_cast<std::int32_t>(*number));
            return true;
        }
    } else {
        for (int j = 0; j < count; ++j) {
            if (program == host.ProgramName(j)) {
                host.SetProgram(j);
                return true;
            }
        }
    }
    // For example, a count of 1 prints "has 1 program, numbered from 0".
    args::Error("unknown program '" + program + "' (" + location + " has " + std::to_string(count) + " program" +
                (count == 1 ? "" : "s") + ", numbered from 0)");
    return false;
}

} // namespace

std::unique_ptr<IEffectHost> LoadPluginWithProgram(const std::string& location, const std::string& program) {
    std::unique_ptr<IEffectHost> host = std::make_unique<CVstHost>();
    if (!host->Load(location.c_str())) {
        args::Error("cannot load plug-in " + location + ": " + host->LoadFailure());
        return nullptr;
    }
    if (!SelectProgram(*host, location, program)) return nullptr;
    return host;
}
