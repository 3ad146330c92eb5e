// The end of the session as the desktop or the system announces it: the session manager's
// request to save (before a logout) and SIGTERM (a logout without one, a shutdown, `kill`).
// Both save what a confirmed exit would; SIGTERM then ends Tavi. Without this, SIGTERM ended
// Tavi at once and every change of the session was lost.
#pragma once

#include <functional>

class QApplication;

namespace sessionend {

// Catches SIGTERM from now on; what it does waits for Watch (the settings are read by then, so
// saving cannot write defaults over them).
void Catch();

// save: keep everything now (the stream may go on: the logout may be cancelled).
// leave: stop, save and end, for SIGTERM. Called on the user-interface thread. Once per process.
void Watch(QApplication& app, std::function<void()> save, std::function<void()> leave);

} // namespace sessionend
