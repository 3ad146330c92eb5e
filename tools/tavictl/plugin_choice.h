// Loading the plug-in a command names and selecting the program given by number or name.
#pragma once

#include "CEffectChain.h"
#include "IEffectHost.h"
#include "effect_host_factory.h"

#include <memory>
#include <string>
#include <vector>

// How a command runs the plug-in: live (a stream: a late block passes dry), offline (a render:
// blocks wait for a slow plug-in and for its restart) or measured alone (bench: in this process,
// so the figures are the plug-in's own).
enum class PluginUse { kLive, kOffline, kMeasure };

// Plug-ins run in a host process of their own unless this is set (tavictl --in-process).
void SetPluginsInProcess(bool inProcess);

// How a host for that use is made (isolation, offline, failures told on stderr).
effecthost::HostOptions HostOptionsFor(PluginUse use);
// An empty chain whose hosts are made that way.
std::unique_ptr<CEffectChain> NewChain(PluginUse use);

// Loads the plug-in at location in the host for its format and selects program (empty: the
// plug-in's own choice); prints a one-line error and returns nothing when it does not load or
// the program does not exist. Failures and restarts of an isolated plug-in are told on stderr.
std::unique_ptr<IEffectHost> LoadPluginWithProgram(const std::string& location, const std::string& program,
                                                   PluginUse use = PluginUse::kLive);

// One --plugin of a command with the options that apply to it.
struct PluginSpec {
    std::string location;
    std::string program; // number or name; empty: the plug-in's own choice
    std::string state;   // a file of IEffectHost::GetState bytes to restore; empty: none
};

// Takes --plugin, --program and --state: --program and --state apply to the --plugin before
// them (given before any --plugin, to the first). False, with an error printed, for an option
// given twice to one plug-in.
bool TakePluginOption(const std::string& option, const std::string& value, std::vector<PluginSpec>& plugins);
// An error printed (false) when a --program or --state has no --plugin.
bool CheckPluginOptions(const std::vector<PluginSpec>& plugins);

// The plug-ins in order as the entries of one chain, each with its program and state; prints
// a one-line error and returns nothing when one does not load or restore.
std::unique_ptr<CEffectChain> LoadChain(const std::vector<PluginSpec>& plugins, PluginUse use = PluginUse::kLive);

// "the plug-in failed in N blocks: ..." with what became of them, and the blocks it was late
// for, for a host with faults or late blocks.
std::string DescribeFaults(const IEffectHost& host);
// True when the host has faults or late blocks to describe.
bool HasFaults(const IEffectHost& host);
// The same for each entry of a chain that failed; of a chain of one, its plug-in's words.
std::string DescribeChainFaults(const CEffectChain& chain);
// True when every entry of the chain failed or was late in every one of `blocks` blocks: nothing
// was processed.
bool NothingProcessed(const CEffectChain& chain, std::uint64_t blocks);
