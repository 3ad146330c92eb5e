// The root of an editor's widget tree: owns the off-screen image the widgets paint into,
// the window (through a backend), and the routing of events to widgets. Everything runs
// in Idle, which the plug-in calls from effEditIdle: no thread of its own, never waits.
#pragma once

#include "Backend.h"
#include "Widget.h"

#include <cairo.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace ui {

class OffscreenBackend;

class Frame : public Widget {
public:
    Frame(int width, int height);
    ~Frame() override;

    // Opens a child window of the host's window (an X11 window id) on a display connection
    // of its own. False (and stays closed) when there is no display or no such window.
    bool OpenX11(std::uintptr_t parentWindow);
    // Opens without a window system; the returned backend takes synthetic events.
    OffscreenBackend* OpenOffscreen();
    // Any backend (tests).
    void Open(std::unique_ptr<Backend> backend);
    // Destroys the window (unless the host already destroyed it) and forgets the backend.
    void Close();
    bool IsOpen() const { return backend_ != nullptr; }
    Backend* GetBackend() const { return backend_.get(); }
    // The X11 window id of the editor (0 when not on X11).
    std::uintptr_t WindowId() const;

    // Handles the events that arrived, repaints what changed and shows it.
    void Idle();
    // Routes one event as if the backend had delivered it.
    void Dispatch(const Event& event);
    // Repaints the invalidated areas into the image (Idle does this; tests may call it).
    // Answers the union of the repainted areas.
    Rect Render();
    // Repaints everything and shows it.
    void RedrawAll();

    // The frame's image: ARGB32, width × height. Valid for the frame's lifetime.
    cairo_surface_t* Image() const { return image_; }
    // Areas repainted and shown since the counters were last cleared (measurements).
    std::uint64_t PixelsPainted() const { return pixelsPainted_; }
    void ClearCounters() { pixelsPainted_ = 0; }

    Widget* CaptureWidget() const { return capture_; }
    Widget* FocusWidget() const { return focus_; }
    Widget* HoverWidget() const { return hover_; }
    // The deepest visible widget at a point of the frame.
    Widget* WidgetAt(Point framePos);
    // Drops every reference to w (capture, press, focus, hover); widgets call it as they go.
    void Forget(Widget* w);

private:
    friend class Widget;
    void InvalidateFrameRect(const Rect& r);
    // Takes the events that arrived (read: also those not yet read) and routes them; false
    // when the frame has no window any more.
    bool HandleInput(bool read);
    void SetCaptureTo(Widget* w);
    void SetFocusTo(Widget* w) { focus_ = w; }
    void SetCursorHidden(bool hidden);
    void WarpTo(Point framePos);
    // Paints w's tree within area; widgets before below (in painting order) are not painted.
    void PaintTree(Widget* w, cairo_t* cr, const Rect& area, Point origin, Widget*& below);
    // The last widget in painting order that is visible, opaque and shows the whole of area;
    // top tells whether nothing painted after it reaches into area.
    void FindCover(Widget* w, const Rect& area, Point origin, const Rect& clip, Widget*& cover, bool& top);
    // Lets cover paint area (frame coordinates) into the image without cairo.
    bool PaintPixels(Widget* cover, const Rect& area);
    void Present(const Rect& area);
    void SetHover(Widget* w);

    cairo_surface_t* image_ = nullptr;
    std::unique_ptr<Backend> backend_;
    std::vector<Rect> dirty_;
    std::vector<Rect> exposed_;
    std::vector<Event> events_;
    Widget* capture_ = nullptr; // explicit capture
    Widget* pressed_ = nullptr; // implicit capture from press to release
    Widget* focus_ = nullptr;
    Widget* hover_ = nullptr;
    bool grabbed_ = false;
    bool cursorHidden_ = false;
    std::uint64_t pixelsPainted_ = 0;
};

} // namespace ui
