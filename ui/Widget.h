// The base of every control: a rectangle inside its parent that paints itself with cairo
// and receives mouse, wheel and key events. Widgets are not window-system windows; the
// frame at the root of the tree owns the one window and the off-screen image they draw in.
#pragma once

#include "events.h"
#include "geometry.h"

#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ui {

class Frame;

// The frame's pixels as a widget sees them when it paints without cairo: ARGB32,
// premultiplied, row y of the widget (its own coordinates) at Row(y).
struct PixelTarget {
    unsigned char* data = nullptr;
    int stride = 0;         // bytes from one row of the frame's image to the next
    Point origin;           // the widget's top-left corner in the frame's image
    std::uint32_t* Row(int y) const {
        return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(origin.y + y) * stride) +
               origin.x;
    }
};

class Widget {
public:
    // A widget made with a parent is owned by it (deleted with it) unless deleted first.
    explicit Widget(Widget* parent = nullptr, Rect bounds = {});
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;
    virtual ~Widget();

    // Creates a child owned by this widget.
    template <class T, class... Args> T* Add(Args&&... args) {
        return new T(this, std::forward<Args>(args)...);
    }

    Widget* Parent() const { return parent_; }
    const std::vector<Widget*>& Children() const { return children_; }
    // The frame at the root of the tree (null while the tree has none).
    Frame* GetFrame() const;

    // Position and size in the parent's coordinates.
    const Rect& Bounds() const { return bounds_; }
    void SetBounds(const Rect& bounds);
    int Width() const { return bounds_.w; }
    int Height() const { return bounds_.h; }
    // The widget's rectangle in frame coordinates.
    Rect FrameRect() const;
    Point ToFrame(Point local) const;
    Point FromFrame(Point framePos) const;

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    // Moves the widget above its siblings (painted last, hit first).
    void BringToFront();

    // Asks for a repaint of the whole widget, or of a part in its own coordinates, at the
    // frame's next idle.
    void Invalidate();
    void Invalidate(const Rect& local);

    // Every mouse event goes to this widget until ReleaseCapture (a press already sends
    // the events up to its release to the pressed widget). Grabs the pointer.
    void SetCapture();
    void ReleaseCapture();
    bool HasCapture() const;
    void SetFocus();
    bool Focused() const;
    // Pointer control for endless drags: hide the cursor, put it back where the drag began.
    void HideCursor();
    void ShowCursor();
    void WarpPointer(Point local);

    // Whether a point in the widget's coordinates belongs to it (default: its rectangle).
    virtual bool HitTest(Point local) const;
    // Draws the widget. The context's origin is the widget's top-left corner and it is
    // clipped to the widget and to the area being repainted.
    virtual void Paint(cairo_t* /*cr*/) {}
    // For an opaque widget that the frame repaints alone (nothing painted over it within the
    // area): writes the area (its own coordinates, within it) straight into the pixels,
    // exactly as Paint would leave them, and answers true; false leaves it to Paint. cairo's
    // fixed cost per call is most of a small area's price (a meter's few rows, the scope).
    virtual bool PaintPixels(const PixelTarget& /*target*/, const Rect& /*area*/) { return false; }

    virtual void MouseDown(const MouseEvent& /*e*/) {}
    virtual void MouseMove(const MouseEvent& /*e*/) {}
    virtual void MouseUp(const MouseEvent& /*e*/) {}
    virtual void MouseWheel(const MouseEvent& /*e*/) {}
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    virtual void KeyDown(const KeyEvent& /*e*/) {}
    virtual void KeyUp(const KeyEvent& /*e*/) {}

    // Whether a press takes the keyboard focus.
    bool TabStop = false;
    // Set when Paint covers every pixel of the widget with opaque colour: the frame then
    // paints nothing beneath it.
    bool Opaque = false;

private:
    friend class Frame;
    Widget* parent_ = nullptr;
    std::vector<Widget*> children_;
    Rect bounds_;
    bool visible_ = true;
};

} // namespace ui
