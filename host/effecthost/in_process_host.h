// The host for a plug-in location's format, run in this process: a ".so" file is a VST 2
// effect; a URI, an LV2 bundle folder, or a URI followed by a space and its bundle's folder is
// an LV2 plug-in. Used by the factory and by the plug-in process itself, which never isolates.
#pragma once

#include "IEffectHost.h"

#include <memory>
#include <string>

namespace effecthost {

bool IsLv2Location(const std::string& location);

// A new, empty in-process host for the location's format (Load it next).
std::unique_ptr<IEffectHost> CreateInProcess(const std::string& location);

} // namespace effecthost
