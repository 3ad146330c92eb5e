// Gtk 2 or Gtk 3, opened at run time for a plug-in's Gtk UI in a plug-in host process: Tavi is
// built without Gtk's headers and its own process never loads Gtk (it would clash with Qt's
// loop). The two versions cannot share a process; the first one a process opens is the only
// one it gets. Only the few calls a UI's window needs are looked up.
//
// Everything here runs on the thread that opened the toolkit (the host process's main thread).
#pragma once

#include <cstdint>
#include <string>

class GtkToolkit {
public:
    // Opens and initialises Gtk version 2 or 3 once per process; nullptr with the reason when it
    // is not installed, cannot reach the display, or the other version was opened before.
    static GtkToolkit* Open(int version, std::string& reason);

    // A top-level window holding the UI's widget, titled and shown; null when Gtk refused.
    void* ShowInWindow(void* widget, const std::string& title);
    // The window's X11 id, 0 before it is realised.
    std::uint32_t XWindow(void* window);
    // Whether the user asked to close the window (it is hidden, not destroyed, by then).
    static bool CloseAsked(void* window);
    void Hide(void* window);
    void Destroy(void* window);
    // Handles whatever events wait, without blocking.
    void Iterate();

private:
    GtkToolkit() = default;
    bool Load(int version, std::string& reason);

    using Fn = void*; // looked up by name, cast where called
    void* m_library = nullptr;
    Fn m_windowNew = nullptr, m_setTitle = nullptr, m_containerAdd = nullptr, m_showAll = nullptr,
       m_getWindow = nullptr, m_xid = nullptr, m_eventsPending = nullptr, m_iterate = nullptr,
       m_destroy = nullptr, m_hide = nullptr, m_connect = nullptr, m_setData = nullptr, m_getData = nullptr;
};
