// Making the effect host for a plug-in location with the caller's options: in a plug-in
// process of its own (the default) or in this one, for a live stream or an offline render.
// The dialog and tavictl both choose here.
#pragma once

#include "CIsolatedHost.h"
#include "IEffectHost.h"

#include <memory>
#include <string>

namespace effecthost {

struct HostOptions {
    bool isolated = true; // in a plug-in process of its own (tavi_plughost)
    bool offline = false; // an offline render: a block waits for a slow or restarting plug-in
    // Isolated only: restarts and give-ups, reported on the host's own thread.
    CIsolatedHost::Listener listener;
};

// A new, empty host for the location (Load it next).
std::unique_ptr<IEffectHost> Create(const std::string& location, const HostOptions& options);

} // namespace effecthost
