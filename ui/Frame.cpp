#include "Frame.h"

#include "OffscreenBackend.h"
#include "X11Backend.h"

#include <algorithm>

namespace ui {

Frame::Frame(int width, int height) : Widget(nullptr, {0, 0, width, height}) {
    image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
    dirty_.push_back({0, 0, width, height});
}

Frame::~Frame() {
    Close();
    // Children go before the image they might touch while being destroyed.
    std::vector<Widget*> children;
    children.swap(children_);
    for (Widget* c : children) {
        c->parent_ = nullptr;
        delete c;
    }
    capture_ = pressed_ = focus_ = hover_ = nullptr;
    cairo_surface_destroy(image_);
}

bool Frame::OpenX11(std::uintptr_t parentWindow) {
    auto backend = X11Backend::Create(parentWindow, Width(), Height());
    if (!backend) return false;
    Open(std::move(backend));
    return true;
}

OffscreenBackend* Frame::OpenOffscreen() {
    auto backend = std::make_unique<OffscreenBackend>();
    OffscreenBackend* raw = backend.get();
    Open(std::move(backend));
    return raw;
}

void Frame::Open(std::unique_ptr<Backend> backend) {
    Close();
    backend_ = std::move(backend);
    grabbed_ = cursorHidden_ = false;
    // A new window shows nothing until painted: everything is painted and shown.
    dirty_.assign(1, {0, 0, Width(), Height()});
}

void Frame::Close() {
    if (!backend_) return;
    if (grabbed_ && backend_->Alive()) backend_->SetPointerGrab(false);
    capture_ = pressed_ = hover_ = nullptr;
    grabbed_ = cursorHidden_ = false;
    backend_.reset();
    exposed_.clear();
    events_.clear();
}

std::uintptr_t Frame::WindowId() const {
    if (auto* x = dynamic_cast<X11Backend*>(backend_.get())) return x->Window();
    return 0;
}

void Frame::Idle() {
    if (!backend_) return;
    // An idle that will draw sends its areas, and sending takes in the input that waits:
    // a read of its own first would cost a system call more on every busy tick. What the
    // sending took in is handled right after and drawn in the same idle.
    const bool drawing = !dirty_.empty() || !exposed_.empty();
    if (!HandleInput(!drawing)) return;
    Render();
    if (drawing && HandleInput(false)) Render();
}

bool Frame::HandleInput(bool read) {
    events_.clear();
    backend_->Pump(events_, read);
    // Of a run of moves only the last counts: the widgets see where the pointer is now,
    // and a pointer put back by a drag is not measured against moves made before it.
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].type == Event::Type::Motion && i + 1 < events_.size() &&
            events_[i + 1].type == Event::Type::Motion)
            continue;
        Dispatch(events_[i]);
        if (!backend_) return false;
    }
    return backend_->Alive();
}

Rect Frame::Render() {
    Rect all;
    if (dirty_.empty() && exposed_.empty()) return all;
    std::vector<Rect> dirty;
    dirty.swap(dirty_);
    cairo_t* cr = nullptr; // made for the first area that needs it
    for (const Rect& r : dirty) {
        // Beneath an opaque widget that shows the whole area nothing is painted (a meter or
        // a scope over the panel repaints only itself), and when nothing is painted over it
        // either, it may write its pixels itself.
        Widget* cover = nullptr;
        bool top = false;
        FindCover(this, r, {0, 0}, {0, 0, Width(), Height()}, cover, top);
        if (!cover || !top || !PaintPixels(cover, r)) {
            if (!cr) cr = cairo_create(image_);
            cairo_save(cr);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_clip(cr);
            if (!cover) {
                // Areas no widget covers are cleared, so nothing stale shows through.
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_set_source_rgba(cr, 0, 0, 0, 1);
                cairo_paint(cr);
                cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            }
            PaintTree(this, cr, r, {0, 0}, cover);
            cairo_restore(cr);
        }
        pixelsPainted_ += static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h);
        all = all.Union(r);
    }
    if (cr) cairo_destroy(cr);
    cairo_surface_flush(image_);
    std::vector<Rect> exposed;
    exposed.swap(exposed_);
    if (backend_ && backend_->BeginFrame()) {
        for (const Rect& r : dirty) Present(r);
        for (const Rect& r : exposed) Present(r);
        backend_->EndFrame();
    }
    return all;
}

bool Frame::PaintPixels(Widget* cover, const Rect& area) {
    cairo_surface_flush(image_); // cairo's drawing so far is in the pixels
    PixelTarget target;
    target.data = cairo_image_surface_get_data(image_);
    target.stride = cairo_image_surface_get_stride(image_);
    target.origin = cover->ToFrame({0, 0});
    if (!target.data || !cover->PaintPixels(target, area.Offset(-target.origin.x, -target.origin.y)))
        return false;
    cairo_surface_mark_dirty_rectangle(image_, area.x, area.y, area.w, area.h);
    return true;
}

void Frame::RedrawAll() {
    InvalidateFrameRect({0, 0, Width(), Height()});
    Render();
}

void Frame::Present(const Rect& area) {
    if (backend_ && backend_->Alive()) backend_->Present(image_, area);
}

void Frame::PaintTree(Widget* w, cairo_t* cr, const Rect& area, Point origin, Widget*& below) {
    if (!w->visible_) return;
    const Rect r = Rect{origin.x, origin.y, w->bounds_.w, w->bounds_.h};
    const Rect clip = r.Intersect(area);
    if (clip.Empty()) return;
    if (w == below) below = nullptr;
    if (!below) {
        cairo_save(cr);
        cairo_rectangle(cr, clip.x, clip.y, clip.w, clip.h);
        cairo_clip(cr);
        cairo_translate(cr, origin.x, origin.y);
        w->Paint(cr);
        cairo_restore(cr);
    }
    for (Widget* c : w->children_)
        PaintTree(c, cr, clip, {origin.x + c->bounds_.x, origin.y + c->bounds_.y}, below);
}

void Frame::FindCover(Widget* w, const Rect& area, Point origin, const Rect& clip, Widget*& cover, bool& top) {
    if (!w->visible_) return;
    const Rect shown = Rect{origin.x, origin.y, w->bounds_.w, w->bounds_.h}.Intersect(clip);
    if (!shown.Intersects(area)) return;
    if (w->Opaque && shown.Contains(area)) {
        cover = w;
        top = true;
    } else if (cover) {
        top = false; // painted after the cover, within the area
    }
    for (Widget* c : w->children_)
        FindCover(c, area, {origin.x + c->bounds_.x, origin.y + c->bounds_.y}, shown, cover, top);
}

void Frame::InvalidateFrameRect(const Rect& r0) {
    const Rect r = r0.Intersect({0, 0, Width(), Height()});
    if (r.Empty()) return;
    // Overlapping areas merge; the list stays short and nothing is painted twice.
    Rect merged = r;
    for (bool again = true; again;) {
        again = false;
        for (auto it = dirty_.begin(); it != dirty_.end(); ++it) {
            if (it->Intersects(merged)) {
                merged = merged.Union(*it);
                dirty_.erase(it);
                again = true;
                break;
            }
        }
    }
    dirty_.push_back(merged);
}

void Frame::Forget(Widget* w) {
    if (capture_ == w) SetCaptureTo(nullptr);
    if (pressed_ == w) pressed_ = nullptr;
    if (focus_ == w) focus_ = nullptr;
    if (hover_ == w) hover_ = nullptr;
}

void Frame::SetCaptureTo(Widget* w) {
    capture_ = w;
    const bool grab = w != nullptr;
    if (grab != grabbed_ && backend_ && backend_->Alive()) backend_->SetPointerGrab(grab);
    grabbed_ = grab;
}

void Frame::SetCursorHidden(bool hidden) {
    if (hidden == cursorHidden_) return;
    cursorHidden_ = hidden;
    if (backend_ && backend_->Alive()) backend_->SetCursorHidden(hidden);
}

void Frame::WarpTo(Point framePos) {
    if (backend_ && backend_->Alive()) backend_->WarpPointer(framePos);
}

Widget* Frame::WidgetAt(Point p) {
    Widget* w = this;
    Point local = p;
    if (!HitTest(local)) return nullptr;
    for (bool descended = true; descended;) {
        descended = false;
        for (auto it = w->children_.rbegin(); it != w->children_.rend(); ++it) {
            Widget* c = *it;
            const Point cl{local.x - c->bounds_.x, local.y - c->bounds_.y};
            if (c->visible_ && c->HitTest(cl)) {
                w = c;
                local = cl;
                descended = true;
                break;
            }
        }
    }
    return w;
}

void Frame::SetHover(Widget* w) {
    if (w == hover_) return;
    Widget* old = hover_;
    hover_ = w;
    if (old) old->MouseLeave();
    if (hover_ == w && w) w->MouseEnter();
}

void Frame::Dispatch(const Event& e) {
    using T = Event::Type;
    auto mouse = [&](Widget* w) {
        MouseEvent m;
        m.pos = w->FromFrame(e.pos);
        m.button = e.button;
        m.modifiers = e.modifiers;
        m.wheel = e.wheel;
        return m;
    };
    switch (e.type) {
    case T::Press: {
        Widget* target = capture_ ? capture_ : WidgetAt(e.pos);
        if (!target) return;
        if (!capture_) pressed_ = target;
        if (target->TabStop) focus_ = target;
        if (backend_ && backend_->Alive()) backend_->TakeFocus();
        target->MouseDown(mouse(target));
        break;
    }
    case T::Release: {
        Widget* target = capture_ ? capture_ : pressed_;
        pressed_ = nullptr;
        if (target) target->MouseUp(mouse(target));
        if (!capture_ && !pressed_) SetHover(WidgetAt(e.pos));
        break;
    }
    case T::Motion: {
        Widget* target = capture_ ? capture_ : pressed_;
        if (!target) {
            target = WidgetAt(e.pos);
            SetHover(target);
            if (hover_ != target) return; // removed by its own enter handler
        }
        if (target) target->MouseMove(mouse(target));
        break;
    }
    case T::Wheel: {
        Widget* target = capture_ ? capture_ : WidgetAt(e.pos);
        if (target) target->MouseWheel(mouse(target));
        break;
    }
    case T::KeyDown:
    case T::KeyUp: {
        if (!focus_) return;
        KeyEvent k{e.key, e.modifiers, e.keysym};
        if (e.type == T::KeyDown)
            focus_->KeyDown(k);
        else
            focus_->KeyUp(k);
        break;
    }
    case T::Enter:
        if (!capture_ && !pressed_) SetHover(WidgetAt(e.pos));
        break;
    case T::Leave:
        if (!capture_ && !pressed_) SetHover(nullptr);
        break;
    case T::Expose: {
        const Rect area = e.area.Intersect({0, 0, Width(), Height()});
        if (!area.Empty()) exposed_.push_back(area);
        break;
    }
    case T::Destroyed:
        // The host destroyed our window with its own: nothing more is drawn or grabbed.
        capture_ = pressed_ = hover_ = nullptr;
        grabbed_ = cursorHidden_ = false;
        break;
    }
}

} // namespace ui
