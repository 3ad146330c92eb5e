// A plug-in UI's window of its own (a Gtk or external UI in a plug-in host process), tied to
// Tavi's dialog over a display connection of its own: transient for the dialog (the window
// manager keeps it above it and with it), placed beside it, and titled as Tavi titles every
// editor. An external UI makes its window itself: it is found among the top-level windows that
// came after NoteExisting, shown, with the title the UI was given or else of this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

class X11OwnWindow {
public:
    X11OwnWindow() = default;
    ~X11OwnWindow() { Release(); }
    X11OwnWindow(const X11OwnWindow&) = delete;
    X11OwnWindow& operator=(const X11OwnWindow&) = delete;

    // Remembers the windows there are, before an external UI makes its own.
    void NoteExisting();
    // Ties window (0: the top-level window of this process, or titled `title`, once there is one)
    // to owner; false while there is no such window yet (ask again later) or no display.
    bool Attach(std::uint32_t window, std::uint32_t owner, const std::string& title);
    bool Attached() const { return m_window != 0; }
    std::uint32_t Window() const { return m_window; }
    void SetTitle(const std::string& title);
    void Release();

private:
    bool Connect();
    std::uint32_t Find(const std::string& title);
    void PlaceBesideOwner();

    xcb_connection_t* m_pConnection = nullptr;
    std::uint32_t m_window = 0, m_owner = 0;
    std::vector<std::uint32_t> m_existing;
};
