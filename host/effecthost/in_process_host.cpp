#include "in_process_host.h"

#include "CLv2Host.h"
#include "CVstHost.h"
#include "plugin_scan.h"

#include <filesystem>

namespace effecthost {

bool IsLv2Location(const std::string& location) {
    if (location.empty() || pluginscan::IsPluginFileName(location)) return false;
    const std::size_t colon = location.find(':');
    const std::size_t slash = location.find('/');
    // A URI scheme comes before any "/" (a file path holding ":" later is still a path).
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash)) return true;
    std::error_code ec;
    return std::filesystem::is_directory(location, ec);
}

std::unique_ptr<IEffectHost> CreateInProcess(const std::string& location) {
    if (IsLv2Location(location)) return std::make_unique<CLv2Host>();
    return std::make_unique<CVstHost>();
}

} // namespace effecthost
