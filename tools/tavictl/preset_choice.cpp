/*
 * Turns a --preset choice into a preset read from a file or from the preset store, then builds a
 * chain from its effects, finding each plug-in by name in the folders Tavi scans. Unlike
 * LoadChain, a plug-in that is not found, does not load, or has a missing program or refused state
 * is warned about on stderr and skipped or kept in a reduced form. Only a chain left empty is an
 * error.
 */
#include "preset_choice.h"

#include "CPresetStore.h"
#include "args.h"
#include "effect_host_factory.h"
#include "in_process_host.h"
#include "places.h"
#include "plugin_scan.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

void Warn(const presets::Preset& preset, const std::string& text) {
    std::fprintf(stderr, "tavictl: preset \"%s\": %s\n", preset.name.c_str(), text.c_str());
}

// Index of the first program whose name matches exactly; -1 when no program has that name.
int ProgramIndex(IEffectHost& host, const std::string& name) {
    for (int i = 0; i < host.Programs(); ++i)
        if (host.ProgramName(i) == name) return i;
    return -1;
}

} // namespace

// A new store is built on each call from the current places, from the user folder beside the
// config file and from the shipped presets folder.
CPresetStore OpenPresetStore() {
    const places::Places where = places::Current();
    return CPresetStore(CPresetStore::UserFolder(where.configFile), where.shippedPresetsFolder);
}

bool ReadPresetChoice(const std::string& choice, presets::Preset& preset) {
    std::error_code ec;
    std::string why;
    // A choice holding '/', or naming an existing file, is read as a file, so such a file hides a
    // stored preset of the same name. The error_code keeps exists from throwing, and any error
    // there falls through to the store.
    if (choice.find('/') != std::string::npos || std::filesystem::exists(choice, ec)) {
        if (presets::ReadFile(choice, preset, why)) return true;
        return args::Fail("cannot use preset file " + choice + ": " + why);
    }
    if (OpenPresetStore().Load(choice, preset, why) == CPresetStore::Result::kOk) return true;
    return args::Fail("cannot use preset \"" + choice + "\": " + why + " (see: tavictl presets)");
}

// LV2 locations are returned as they are. Otherwise the result is the first file, in folder order,
// whose plug-in name equals key. The found.empty() test keeps the first match because the scan
// callback cannot stop the scan. An empty result means not found, which includes an absolute()
// that fails and returns an empty path.
std::string LocatePlugin(const std::string& key) {
    if (effecthost::IsLv2Location(key)) return key;
    std::string found;
    for (const std::string& folder : places::Current().pluginFolders) {
        pluginscan::ScanFolder(folder, [&](const std::string& path) {
            if (found.empty() && pluginscan::PluginName(path) == key) found = path;
        });
        if (!found.empty()) break;
    }
    std::error_code ec;
    return found.empty() ? found : std::filesystem::absolute(found, ec).string();
}

std::unique_ptr<CEffectChain> LoadPresetChain(const presets::Preset& preset, PluginUse use) {
    std::unique_ptr<CEffectChain> chain = NewChain(use);
    for (const presets::Effect& effect : preset.effects) {
        const std::string location = LocatePlugin(effect.plugin);
        if (location.empty()) {
            Warn(preset, "plug-in " + effect.plugin + " is not installed; the rest is loaded without it");
            continue;
        }
        std::unique_ptr<IEffectHost> host = effecthost::Create(location, HostOptionsFor(use));
        if (!host->Load(location.c_str())) {
            Warn(preset, "plug-in " + effect.plugin + " does not load (" + host->LoadFailure() +
                             "); the rest is loaded without it");
            continue;
        }
        // -1 leaves the plug-in on its own program, both when the preset names none and when the
        // name is not found.
        const int program = effect.program.empty() ? -1 : ProgramIndex(*host, effect.program);
        if (!effect.program.empty() && program < 0)
            Warn(preset, effect.plugin + " has no program \"" + effect.program + "\"; it keeps its own");
        if (program >= 0) host->SetProgram(program);
        // After a refused state the plug-in is unloaded and loaded again, so a partly applied
        // state is not kept. If that reload fails, the plug-in is skipped with only the refusal
        // warned about.
        if (!effect.state.empty() && !host->SetState(effect.state)) {
            // Half restored is worse than the program alone: loaded again.
            Warn(preset, effect.plugin + " refused the preset's state; it runs at its program");
            host->Unload();
            if (!host->Load(location.c_str())) continue;
            if (program >= 0) host->SetProgram(program);
        }
        const int index = chain->Size();
        // A refused insert skips the effect without a warning, and bypass is set only for an entry
        // that was inserted.
        if (!chain->Insert(index, std::move(host), location)) continue;
        chain->SetBypassed(index, effect.bypassed);
    }
    // An error only when not one effect made it into the chain.
    if (chain->Size() == 0) {
        args::Error("preset \"" + preset.name + "\": none of its plug-ins loads");
        return nullptr;
    }
    return chain;
}
