// A backend without a window system: tests queue synthetic events, call the frame's Idle,
// and read the frame's image; pointer requests are recorded instead of performed.
#pragma once

#include "Backend.h"

#include <deque>

namespace ui {

class OffscreenBackend : public Backend {
public:
    void Pump(std::vector<Event>& out, bool read) override;
    void Present(cairo_surface_t* image, const Rect& area) override;
    void SetPointerGrab(bool grabbed) override { grabbed_ = grabbed; }
    void SetCursorHidden(bool hidden) override { cursorHidden_ = hidden; }
    void WarpPointer(Point framePos) override;
    bool Alive() const override { return alive_; }

    // Queues events for the next Pump. Positions are in frame coordinates.
    void Queue(const Event& e) { queue_.push_back(e); }
    void Press(Point p, Button b = Button::Left, unsigned modifiers = 0);
    void Release(Point p, Button b = Button::Left, unsigned modifiers = 0);
    void Move(Point p, unsigned modifiers = 0);
    void Wheel(Point p, int notches, unsigned modifiers = 0);
    void Key(ui::Key key, unsigned modifiers = 0);
    // Simulates the host destroying the parent window.
    void DestroyWindow();

    bool Grabbed() const { return grabbed_; }
    bool CursorHidden() const { return cursorHidden_; }
    Point Pointer() const { return pointer_; }
    int Warps() const { return warps_; }
    int Presents() const { return presents_; }
    Rect LastPresented() const { return lastPresented_; }

private:
    std::deque<Event> queue_;
    Point pointer_;
    bool grabbed_ = false;
    bool cursorHidden_ = false;
    bool alive_ = true;
    int warps_ = 0;
    int presents_ = 0;
    Rect lastPresented_;
};

} // namespace ui
