// Loading the plug-in a command names and selecting the program given by number or name.
#pragma once

#include "IEffectHost.h"

#include <memory>
#include <string>

// How a command runs the plug-in: live (a stream: a late block passes dry), offline (a render:
// blocks wait for a slow plug-in and for its restart) or measured alone (bench: in this process,
// so the figures are the plug-in's own).
enum class PluginUse { kLive, kOffline, kMeasure };

// Plug-ins run in a host process of their own unless this is set (tavictl --in-process).
void SetPluginsInProcess(bool inProcess);

// Loads the plug-in at location in the host for its format and selects program (empty: the
// plug-in's own choice); prints a one-line error and returns nothing when it does not load or
// the program does not exist. Failures and restarts of an isolated plug-in are told on stderr.
std::unique_ptr<IEffectHost> LoadPluginWithProgram(const std::string& location, const std::string& program,
                                                   PluginUse use = PluginUse::kLive);

// "the plug-in failed in N blocks: ..." with what became of them, for a host with faults.
std::string DescribeFaults(const IEffectHost& host);
