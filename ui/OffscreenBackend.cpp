/*
 * Simulated input is appended to queue_ as Event records and handed over in order by the next
 * Pump; Press, Release and Move also record the pointer position. Present, WarpPointer and
 * DestroyWindow do nothing real. They only update the counters, rectangle, pointer and alive flag
 * that tests read, and DestroyWindow also queues a Destroyed event.
 */
#include "OffscreenBackend.h"

namespace ui {

void OffscreenBackend::Pump(std::vector<Event>& out, bool /*read*/) {
    // Drains everything queued so far, in FIFO order; the read flag is ignored because there is no
    // connection to read from.
    while (!queue_.empty()) {
        out.push_back(queue_.front());
        queue_.pop_front();
    }
}

void OffscreenBackend::Present(cairo_surface_t* /*image*/, const Rect& area) {
    ++presents_;
    lastPresented_ = area;
}

void OffscreenBackend::WarpPointer(Point framePos) {
    pointer_ = framePos;
    ++warps_;
}

void OffscreenBackend::Press(Point p, Button b, unsigned modifiers) {
    pointer_ = p;
    Event e;
    e.type = Event::Type::Press;
    e.pos = p;
    e.button = b;
    e.modifiers = modifiers;
    queue_.push_back(e);
}

void OffscreenBackend::Release(Point p, Button b, unsigned modifiers) {
    pointer_ = p;
    Event e;
    e.type = Event::Type::Release;
    e.pos = p;
    e.button = b;
    e.modifiers = modifiers;
    queue_.push_back(e);
}

void OffscreenBackend::Move(Point p, unsigned modifiers) {
    pointer_ = p;
    Event e;
    e.type = Event::Type::Motion;
    e.pos = p;
    e.modifiers = modifiers;
    queue_.push_back(e);
}

void OffscreenBackend::Wheel(Point p, int notches, unsigned modifiers) {
    Event e;
    e.type = Event::Type::Wheel;
    e.pos = p;
    e.wheel = notches;
    e.modifiers = modifiers;
    queue_.push_back(e);
}

void OffscreenBackend::Key(ui::Key key, unsigned modifiers) {
    Event e;
    e.type = Event::Type::KeyDown;
    e.key = key;
    e.modifiers = modifiers;
    queue_.push_back(e);
    // One call yields a whole keystroke: the same event, with its key and modifiers, is queued
    // again as KeyUp.
    e.type = Event::Type::KeyUp;
    queue_.push_back(e);
}

void OffscreenBackend::DestroyWindow() {
    alive_ = false;
    Event e;
    e.type = Event::Type::Destroyed;
    queue_.push_back(e);
}

} // namespace ui
