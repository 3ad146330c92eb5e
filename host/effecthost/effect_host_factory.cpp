#include "effect_host_factory.h"

#include "in_process_host.h"

#include <chrono>

namespace effecthost {

namespace {
// An offline render waits this long for a block before the plug-in counts as hung.
constexpr std::chrono::seconds kOfflineBlockWait{2};
} // namespace

std::unique_ptr<IEffectHost> Create(const std::string& location, const HostOptions& options) {
    if (!options.isolated) return CreateInProcess(location);
    auto isolated = std::make_unique<CIsolatedHost>();
    if (options.listener) isolated->SetListener(options.listener);
    if (options.offline) {
        isolated->SetBlockWait(kOfflineBlockWait);
        isolated->SetWaitForRestart(true);
    }
    return isolated;
}

} // namespace effecthost
