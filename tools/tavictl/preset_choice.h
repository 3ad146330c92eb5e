// Voice presets in tavictl: --preset NAME|FILE for render and stream, and `tavictl presets`.
#pragma once

#include "plugin_choice.h"
#include "preset_format.h"

#include <memory>
#include <string>

class CPresetStore;

// The user's presets (beside Config.ini) and the shipped ones, where this tavictl keeps them.
CPresetStore OpenPresetStore();

// A file when `choice` holds a '/' or names an existing file, else a stored preset's name. Prints
// a one-line error (false) when it cannot be read.
bool ReadPresetChoice(const std::string& choice, presets::Preset& preset);

// The preset's effects as one chain, each with its program, state and bypass. A plug-in that is
// not installed or does not load is left out and named on stderr, as is a program it does not
// have or a state it refuses (that one runs at its program); nothing when none loads.
std::unique_ptr<CEffectChain> LoadPresetChain(const presets::Preset& preset, PluginUse use);

// Where a plug-in key (Config.ini's "Vst") is installed: an LV2 URI is its own location, a VST 2
// file's name the first such file in the folders Tavi scans; empty when there is none.
std::string LocatePlugin(const std::string& key);
