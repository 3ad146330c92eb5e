// The editor's window inside a host's X11 window. It talks to the X server over an XCB
// connection of its own: errors come back on that connection instead of going through a
// process-wide Xlib error handler, so nothing the host installed is replaced and a request
// made on a window the host has just destroyed cannot end the process.
#pragma once

#include "Backend.h"

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace ui {

class X11Backend : public Backend {
public:
    // Null when there is no display or parentWindow does not exist.
    static std::unique_ptr<X11Backend> Create(std::uintptr_t parentWindow, int width, int height);
    ~X11Backend() override;

    void Pump(std::vector<Event>& out, bool read) override;
    void Present(cairo_surface_t* image, const Rect& area) override;
    void SetPointerGrab(bool grabbed) override;
    void SetCursorHidden(bool hidden) override;
    void WarpPointer(Point framePos) override;
    void TakeFocus() override;
    bool BeginFrame() override;
    void EndFrame() override;
    bool CheckAlive() override;
    bool Alive() const override { return alive_; }

    // Destroys the window (unless the host already did) and closes the connection; the
    // destructor does it if not done before. Errors() stays readable afterwards.
    void Shutdown();

    std::uint32_t Window() const { return window_; }
    // X errors seen on our connection (tests assert there are none).
    int Errors() const { return errors_; }

private:
    X11Backend() = default;
    void Sync();
    // read: also read what the connection holds (a system call); otherwise only what was
    // already read.
    void HandleEvents(std::vector<Event>* out, bool read = true);
    std::uint32_t KeysymOf(std::uint8_t keycode) const;

    xcb_connection_t* conn_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint32_t parent_ = 0;
    std::uint32_t blankCursor_ = 0;
    std::uint32_t gc_ = 0;
    std::uint8_t depth_ = 0;
    std::uint32_t redMask_ = 0, greenMask_ = 0, blueMask_ = 0;
    bool swapBytes_ = false;
    std::size_t maxRequestBytes_ = 0;
    std::vector<std::uint32_t> band_;
    std::size_t presented_ = 0; // pixels sent since BeginFrame
    std::vector<Event> pending_; // read while checking for our window's end, not yet pumped
    bool alive_ = false;
    int errors_ = 0;
    int width_ = 0, height_ = 0;
    std::uint8_t minKeycode_ = 0;
    int keysymsPerCode_ = 0;
    std::vector<std::uint32_t> keymap_;
};

} // namespace ui
