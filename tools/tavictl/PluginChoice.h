// Loading the plug-in a command names and selecting the program given by number or name.
#pragma once

#include "IEffectHost.h"

#include <memory>
#include <string>

// Loads the plug-in at location in the host for its format and selects program (empty: the
// plug-in's own choice); prints a one-line error and returns nothing when it does not load or
// the program does not exist.
std::unique_ptr<IEffectHost> LoadPluginWithProgram(const std::string& location, const std::string& program);
