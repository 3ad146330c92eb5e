// What the frame needs from a window system: events, a place to show its image, and
// pointer control. X11Backend shows an editor inside a host's window; OffscreenBackend
// serves tests and measurements without a display.
#pragma once

#include "events.h"
#include "geometry.h"

#include <cairo.h>
#include <vector>

namespace ui {

class Backend {
public:
    virtual ~Backend() = default;
    // Appends the events that arrived since the last call; never waits. With read false,
    // only those already taken in (sending a frame takes in what waits, so an idle that
    // draws saves itself a read of its own).
    virtual void Pump(std::vector<Event>& out, bool read) = 0;
    // Copies an area of the frame's image to the screen, between BeginFrame and EndFrame
    // (which sends it).
    virtual void Present(cairo_surface_t* image, const Rect& area) = 0;
    virtual void SetPointerGrab(bool grabbed) = 0;
    virtual void SetCursorHidden(bool hidden) = 0;
    virtual void WarpPointer(Point framePos) = 0;
    virtual void TakeFocus() {}
    // Before the areas of one idle are presented: false when the window is known to be gone
    // (the frame then draws nothing). Never waits.
    virtual bool BeginFrame() { return Alive(); }
    // After the areas of one idle were presented: sends them. A frame that showed most of
    // the window has reached the screen when this returns; smaller ones may still be on
    // their way (a window destroyed meanwhile is noticed, not reported as an error).
    virtual void EndFrame() {}
    // Asks the window system whether the window still exists (a round trip): false once the
    // host destroyed it, even if that was not yet noticed.
    virtual bool CheckAlive() { return Alive(); }
    // False once the window is gone (its parent was destroyed by the host).
    virtual bool Alive() const = 0;
};

} // namespace ui
