#include "plugin_choice.h"

#include "args.h"
#include "effect_host_factory.h"

#include <cstdio>

namespace {

bool g_inProcess = false;

void Tell(CIsolatedHost::Event event, const std::string& path, const std::string& reason) {
    switch (event) {
    case CIsolatedHost::Event::kRestarted:
        std::fprintf(stderr, "tavictl: plug-in %s failed (%s) and was restarted\n", path.c_str(), reason.c_str());
        break;
    case CIsolatedHost::Event::kStaysDry:
        std::fprintf(stderr,
                     "tavictl: plug-in %s failed again (%s); the sound passes through unprocessed from now on\n",
                     path.c_str(), reason.c_str());
        break;
    case CIsolatedHost::Event::kEditorLost:
        break; // no editors here
    }
}

bool SelectProgram(IEffectHost& host, const std::string& location, const std::string& program) {
    if (program.empty()) return true;
    const int count = host.Programs();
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
    args::Error("unknown program '" + program + "' (" + location + " has " + std::to_string(count) + " program" +
                (count == 1 ? "" : "s") + ", numbered from 0)");
    return false;
}

} // namespace

void SetPluginsInProcess(bool inProcess) {
    g_inProcess = inProcess;
}

std::unique_ptr<IEffectHost> LoadPluginWithProgram(const std::string& location, const std::string& program,
                                                   PluginUse use) {
    effecthost::HostOptions options;
    options.isolated = !g_inProcess && use != PluginUse::kMeasure;
    options.offline = use == PluginUse::kOffline;
    options.listener = Tell;
    std::unique_ptr<IEffectHost> host = effecthost::Create(location, options);
    if (!host->Load(location.c_str())) {
        args::Error("cannot load plug-in " + location + ": " + host->LoadFailure());
        return nullptr;
    }
    if (!SelectProgram(*host, location, program)) return nullptr;
    return host;
}

std::string DescribeFaults(const IEffectHost& host) {
    auto blocks = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); };
    const std::uint64_t silenced = host.SilencedCount();
    const std::uint64_t lost = host.FaultCount() - silenced;
    std::string text = "the plug-in failed in " + blocks(host.FaultCount()) + ":";
    if (lost) text += " " + std::to_string(lost) + " lost to a crash or an exception, passed through unprocessed";
    if (lost && silenced) text += ";";
    if (silenced) text += " " + std::to_string(silenced) + " with samples that are not numbers, silenced";
    return text;
}
