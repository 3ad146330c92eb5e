// Choosing the effect host for a plug-in location: a ".so" file is a VST 2 effect; a URI, an
// LV2 bundle folder, or a URI followed by a space and its bundle's folder is an LV2 plug-in.
#pragma once

#include "IEffectHost.h"

#include <memory>
#include <string>

namespace effecthosts {

bool IsLv2Location(const std::string& location);

// A new, empty host for the location's format (Load it next).
std::unique_ptr<IEffectHost> Create(const std::string& location);

} // namespace effecthosts
