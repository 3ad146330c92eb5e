/*
 * Starts the device watch on a background thread before the dialog exists. Until TakeDeviceWatch
 * installs a callback under g_mutex, a change only sets a flag, and that flag is acted on once at
 * takeover.
 */
#include "device_watch.h"

#include "ks_platform.h"

#include <future>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Whom the early watch tells; until the dialog takes it over, a change is only noted.
std::mutex g_mutex;
std::function<void()> g_changed;
bool g_changedMeanwhile = false;
std::optional<std::future<int>> g_early;

} // namespace

void BeginDeviceWatch() {
    if (g_early) return;
    g_early = std::async(std::launch::async, [] {
        return ksp::WatchDevices([] {
            std::lock_guard lock(g_mutex);
            if (g_changed)
                g_changed();
            else
                g_changedMeanwhile = true;
        });
    });
}

int TakeDeviceWatch(std::function<void()> changed) {
    if (!g_early) return ksp::WatchDevices(std::move(changed));
    // Blocks until the early thread's WatchDevices has returned its id.
    const int id = g_early->get();
    g_early.reset();
    std::lock_guard lock(g_mutex);
    g_changed = std::move(changed);
    // g_mutex is still held here, so a change reported at the same moment waits and the callback
    // never runs twice at once.
    if (std::exchange(g_changedMeanwhile, false)) g_changed();
    return id;
}
