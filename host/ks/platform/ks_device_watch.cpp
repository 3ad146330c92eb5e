// Who is told when devices come and go, and the drivers' watches behind it.
#include "ks_driver.h"

#include <map>
#include <mutex>

namespace ksp {
namespace {

// Calls run with the lock held, so that UnwatchDevices returns only once its watcher's call is over.
std::mutex g_watchMutex;
std::map<int, std::function<void()>> g_watchers;
int g_nextWatcher = 0;
// Held while the drivers' watches start or end; never by a driver's watch thread, which may be
// telling of a change meanwhile.
std::mutex g_driversMutex;
bool g_driversWatching = false;

} // namespace

int WatchDevices(std::function<void()> changed) {
    std::lock_guard drivers(g_driversMutex);
    int id;
    {
        std::lock_guard lock(g_watchMutex);
        id = ++g_nextWatcher;
        g_watchers[id] = std::move(changed);
    }
    if (!g_driversWatching)
        for (const DriverRow& d : kDrivers) d.driver().Watch(true);
    g_driversWatching = true;
    return id;
}

void UnwatchDevices(int id) {
    std::lock_guard drivers(g_driversMutex);
    {
        std::lock_guard lock(g_watchMutex);
        if (!g_watchers.erase(id) || !g_watchers.empty()) return;
    }
    if (g_driversWatching)
        for (const DriverRow& d : kDrivers) d.driver().Watch(false);
    g_driversWatching = false;
}

void NoteDevicesChanged() {
    std::lock_guard lock(g_watchMutex);
    for (const auto& [id, changed] : g_watchers) changed();
}

} // namespace ksp
