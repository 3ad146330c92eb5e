/*
 * Turns --plugin, --program and --state options into loaded effect hosts and chains, and puts a
 * host's failure counters into words. TakePluginOption gathers PluginSpecs as the options arrive,
 * CheckPluginOptions rejects a spec with no location, and LoadChain then loads each spec through
 * LoadPluginWithProgram, restores its state and appends it. The only shared state is g_inProcess,
 * which HostOptionsFor reads each time it makes options. After a run, DescribeFaults,
 * DescribeChainFaults and NothingProcessed read each host's fault, silenced and late counts.
 */
#include "plugin_choice.h"

#include "args.h"
#include "effect_host_factory.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Read by HostOptionsFor whenever options are made, so it has to be set before the first host or
// chain exists.
bool g_inProcess = false;

// Listener given to every host. Messages go to stderr so they stay out of a command's stdout
// output. kEditorLost prints nothing.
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

// Text that ParseInt accepts as a number is only ever taken as an index, never matched as a name.
// So a program named "3" is reached as index 3. With 5 programs, "2" selects index 2, while "7"
// fails with "has 5 programs".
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
    // Reached both by a number past the last program and by a name no program has.
    args::Error("unknown program '" + program + "' (" + location + " has " + std::to_string(count) + " program" +
                (count == 1 ? "" : "s") + ", numbered from 0)");
    return false;
}

bool RestoreState(IEffectHost& host, const std::string& location, const std::string& file) {
    if (file.empty()) return true;
    std::ifstream in(file, std::ios::binary);
    if (!in) return args::Fail("cannot read state file " + file);
    // Reads the whole file up to its end as raw bytes. An empty file yields an empty vector, and
    // SetState decides whether that is accepted.
    const std::vector<std::uint8_t> state{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() rather than fail(), because reaching the end of the file is the expected way this read
    // stops and is not an error.
    if (in.bad()) return args::Fail("cannot read state file " + file);
    if (!host.SetState(state)) return args::Fail(location + " refused the state in " + file);
    return true;
}

} // namespace

// kLive gives isolated and not offline; kOffline gives isolated and offline; kMeasure, or any use
// under --in-process, runs the host in this process.
effecthost::HostOptions HostOptionsFor(PluginUse use) {
    effecthost::HostOptions options;
    options.isolated = !g_inProcess && use != PluginUse::kMeasure;
    options.offline = use == PluginUse::kOffline;
    options.listener = Tell;
    return options;
}

// The options are copied into the factory, so every host this chain makes later uses the options
// from the moment the chain was created.
std::unique_ptr<CEffectChain> NewChain(PluginUse use) {
    const effecthost::HostOptions options = HostOptionsFor(use);
    return std::make_unique<CEffectChain>(
        [options](const std::string& location) { return effecthost::Create(location, options); });
}

// Example: "--program 2 --plugin A --plugin B --state s". Here --program creates a spec with no
// location, --plugin A fills that location, --plugin B pushes a new spec, and --state goes to B.
// Any option other than --plugin or --program is stored as a state.
bool TakePluginOption(const std::string& option, const std::string& value, std::vector<PluginSpec>& plugins) {
    if (option == "--plugin") {
        // Only the last spec can lack a location, and only when options came before any --plugin.
        if (!plugins.empty() && plugins.back().location.empty())
            plugins.back().location = value; // options given before the first --plugin
        else
            plugins.push_back({value, "", ""});
        return true;
    }
    if (plugins.empty()) plugins.emplace_back();
    std::string& field = option == "--program" ? plugins.back().program : plugins.back().state;
    if (!field.empty()) return args::Fail(option + " given twice for one --plugin (it applies to the --plugin before it)");
    field = value;
    return true;
}

// An empty program in a spec without a location means the spec came from --state, which picks the
// message.
bool CheckPluginOptions(const std::vector<PluginSpec>& plugins) {
    for (const PluginSpec& p : plugins) {
        if (!p.location.empty()) continue;
        return args::Fail(p.program.empty() ? "--state needs --plugin" : "--program needs --plugin");
    }
    return true;
}

// Stops at the first plug-in that fails to load, restore or insert and returns null. The hosts
// already inserted go with the chain. Inserting at Size() appends, and a refused append is taken
// as the kMaxEntries limit.
std::unique_ptr<CEffectChain> LoadChain(const std::vector<PluginSpec>& plugins, PluginUse use) {
    std::unique_ptr<CEffectChain> chain = NewChain(use);
    for (const PluginSpec& p : plugins) {
        std::unique_ptr<IEffectHost> host = LoadPluginWithProgram(p.location, p.program, use);
        if (!host || !RestoreState(*host, p.location, p.state)) return nullptr;
        if (!chain->Insert(chain->Size(), std::move(host), p.location)) {
            args::Error("a chain holds " + std::to_string(CEffectChain::kMaxEntries) + " plug-ins at most");
            return nullptr;
        }
    }
    return chain;
}

void SetPluginsInProcess(bool inProcess) {
    g_inProcess = inProcess;
}

std::unique_ptr<IEffectHost> LoadPluginWithProgram(const std::string& location, const std::string& program,
                                                   PluginUse use) {
    std::unique_ptr<IEffectHost> host = effecthost::Create(location, HostOptionsFor(use));
    if (!host->Load(location.c_str())) {
        args::Error("cannot load plug-in " + location + ": " + host->LoadFailure());
        return nullptr;
    }
    if (!SelectProgram(*host, location, program)) return nullptr;
    return host;
}

// SilencedCount is part of FaultCount, so lost = FaultCount − silenced. For example, faults 5,
// silenced 2 and late 1 give "failed in 5 blocks: 3 lost ...; 2 ... silenced; it was late for 1
// block ...". With no faults and no late blocks the result is empty.
std::string DescribeFaults(const IEffectHost& host) {
    auto blocks = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); };
    const std::uint64_t silenced = host.SilencedCount();
    const std::uint64_t lost = host.FaultCount() - silenced;
    std::string text;
    if (host.FaultCount()) {
        text = "the plug-in failed in " + blocks(host.FaultCount()) + ":";
        if (lost) text += " " + std::to_string(lost) + " lost to a crash or an exception, passed through unprocessed";
        if (lost && silenced) text += ";";
        if (silenced) text += " " + std::to_string(silenced) + " with samples that are not numbers, silenced";
    }
    // Slowness is not a failure: said apart, so a slow plug-in is not taken for a broken one.
    if (const std::uint64_t late = host.LateCount())
        text += (text.empty() ? "the plug-in was" : "; it was") + std::string(" late for ") + blocks(late) +
                ", passed through unprocessed";
    return text;
}

bool HasFaults(const IEffectHost& host) {
    return host.FaultCount() > 0 || host.LateCount() > 0;
}

// A chain of one gets its plug-in's text with no location in front. Otherwise only the failing
// entries appear, each prefixed with its location and joined by "; ". An empty chain gives an
// empty string.
std::string DescribeChainFaults(const CEffectChain& chain) {
    if (chain.Size() == 1) return DescribeFaults(*chain.Host(0));
    std::string text;
    for (int i = 0; i < chain.Size(); ++i) {
        const IEffectHost& host = *chain.Host(i);
        if (!HasFaults(host)) continue;
        if (!text.empty()) text += "; ";
        text += chain.Location(i) + ": " + DescribeFaults(host);
    }
    return text;
}

// False as soon as any entry's faults plus late blocks fall short of blocks. Zero blocks give
// false, while an empty chain given one or more blocks gives true.
bool NothingProcessed(const CEffectChain& chain, std::uint64_t blocks) {
    if (blocks == 0) return false;
    for (int i = 0; i < chain.Size(); ++i)
        if (chain.Host(i)->FaultCount() + chain.Host(i)->LateCount() < blocks) return false;
    return true;
}
