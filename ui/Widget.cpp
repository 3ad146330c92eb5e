/*
 * Widgets form a tree of raw pointers in which each parent owns and deletes its children. The
 * root, when it is a Frame, receives every repaint, capture, focus and cursor request; each such
 * method finds it through GetFrame and does nothing without one. Frame coordinates come from
 * summing bounds offsets up to the root, whose own offset is skipped.
 */
#include "Widget.h"

#include "Frame.h"

#include <algorithm>

namespace ui {

Widget::Widget(Widget* parent, Rect bounds) : parent_(parent), bounds_(bounds) {
    if (parent_) {
        parent_->children_.push_back(this);
        Invalidate(); // a widget added to a shown tree appears at the next idle
    }
}

namespace {
// Passes w and then each descendant, parent before children, to the frame's Forget.
void ForgetTree(Frame* f, Widget* w) {
    f->Forget(w);
    for (Widget* c : w->Children()) ForgetTree(f, c);
}
} // namespace

Widget::~Widget() {
    if (Frame* f = GetFrame()) {
        f->InvalidateFrameRect(FrameRect());
        ForgetTree(f, this);
    }
    // Children next, each told it no longer has a parent so it does not edit our list.
    std::vector<Widget*> children;
    // Swapping empties children_ before any child dies, so a child's destructor, with parent_
    // already null, never erases from the list being iterated.
    children.swap(children_);
    for (Widget* c : children) {
        c->parent_ = nullptr;
        delete c;
    }
    if (parent_) std::erase(parent_->children_, this);
}

Frame* Widget::GetFrame() const {
    const Widget* w = this;
    while (w->parent_) w = w->parent_;
    return dynamic_cast<Frame*>(const_cast<Widget*>(w));
}

void Widget::SetBounds(const Rect& bounds) {
    if (bounds == bounds_) return;
    // Invalidated before and after the change so both the old and the new area are repainted.
    Invalidate();
    bounds_ = bounds;
    Invalidate();
}

Rect Widget::FrameRect() const {
    Point p = ToFrame({0, 0});
    return {p.x, p.y, bounds_.w, bounds_.h};
}

Point Widget::ToFrame(Point local) const {
    // The loop stops before the root, so its bounds are never added. Example: a child at (10,5) in
    // a widget at (20,30) under the frame maps local (1,1) to (31,36).
    for (const Widget* w = this; w && w->parent_; w = w->parent_) {
        local.x += w->bounds_.x;
        local.y += w->bounds_.y;
    }
    return local;
}

Point Widget::FromFrame(Point framePos) const {
    const Point o = ToFrame({0, 0});
    return {framePos.x - o.x, framePos.y - o.y};
}

void Widget::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (Frame* f = GetFrame()) {
        // Goes to the frame directly because Invalidate returns early once visible_ is false,
        // which would skip the area being hidden.
        f->InvalidateFrameRect(FrameRect());
        if (!visible) ForgetTree(f, this);
    }
}

void Widget::BringToFront() {
    if (!parent_) return;
    auto& s = parent_->children_;
    std::erase(s, this);
    s.push_back(this);
    Invalidate();
}

void Widget::Invalidate() {
    Invalidate({0, 0, bounds_.w, bounds_.h});
}

void Widget::Invalidate(const Rect& local) {
    if (!visible_) return;
    Frame* f = GetFrame();
    if (!f) return;
    // Clip to every ancestor: a child never paints outside its parent.
    Point o = ToFrame({0, 0});
    Rect r = local.Offset(o.x, o.y).Intersect(FrameRect());
    for (const Widget* w = parent_; w && !r.Empty(); w = w->parent_) {
        // A hidden ancestor hides the whole subtree, so nothing is sent to the frame.
        if (!w->visible_) return;
        r = r.Intersect(w->FrameRect());
    }
    f->InvalidateFrameRect(r);
}

void Widget::SetCapture() {
    if (Frame* f = GetFrame()) f->SetCaptureTo(this);
}

void Widget::ReleaseCapture() {
    Frame* f = GetFrame();
    if (f && f->CaptureWidget() == this) f->SetCaptureTo(nullptr);
}

bool Widget::HasCapture() const {
    const Frame* f = GetFrame();
    return f && f->CaptureWidget() == this;
}

void Widget::SetFocus() {
    if (Frame* f = GetFrame()) f->SetFocusTo(this);
}

bool Widget::Focused() const {
    const Frame* f = GetFrame();
    return f && f->FocusWidget() == this;
}

void Widget::HideCursor() {
    if (Frame* f = GetFrame()) f->SetCursorHidden(true);
}

void Widget::ShowCursor() {
    if (Frame* f = GetFrame()) f->SetCursorHidden(false);
}

void Widget::WarpPointer(Point local) {
    if (Frame* f = GetFrame()) f->WarpTo(ToFrame(local));
}

bool Widget::HitTest(Point local) const {
    return local.x >= 0 && local.y >= 0 && local.x < bounds_.w && local.y < bounds_.h;
}

} // namespace ui
