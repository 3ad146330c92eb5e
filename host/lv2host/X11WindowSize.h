// The size of an editor's X window that never tells its host what size it wants: the window's
// own geometry, raised to the minimum of its size hints, followed through its ConfigureNotify
// and hint changes. Watched over a display connection of its own, so it works wherever the
// editor runs (in Tavi or in a plug-in host process).
#pragma once

#include <cstdint>

struct xcb_connection_t;

class X11WindowSize {
public:
    X11WindowSize() = default;
    ~X11WindowSize();
    X11WindowSize(const X11WindowSize&) = delete;
    X11WindowSize& operator=(const X11WindowSize&) = delete;

    // Starts watching window (an X window id); false when no display can be reached.
    bool Watch(std::uint32_t window);
    void Stop();

    // Takes in the events that arrived since the last call; false while the size is unknown.
    bool Size(int& width, int& height);
    // Gives the watched window another size (its ConfigureNotify brings it to Size).
    void Resize(int width, int height);

private:
    void ReadHints();

    xcb_connection_t* m_pConnection = nullptr;
    std::uint32_t m_window = 0;
    int m_nWidth = 0, m_nHeight = 0;
    int m_nMinWidth = 0, m_nMinHeight = 0;
};
