// Watching the sound devices from the start: each driver's watch connects to its server (PipeWire,
// JACK), which takes a while, so it is started on a thread of its own first thing and runs while
// Qt and the dialog start; the dialog takes it over once it is built.
#pragma once

#include <functional>

// Starts the watch in the background (once; later calls do nothing).
void BeginDeviceWatch();

// The watch BeginDeviceWatch started, waited for and from now on telling `changed` (at once when
// devices changed in the meantime); without one a new watch (ksp::WatchDevices). Returns the id
// for ksp::UnwatchDevices. `changed` is called on a thread of the device layer.
int TakeDeviceWatch(std::function<void()> changed);
