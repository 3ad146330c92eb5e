#include "X11Backend.h"

#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

namespace ui {

namespace {

xcb_visualtype_t* FindVisual(const xcb_setup_t* setup, xcb_visualid_t id) {
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id) return v.data;
    return nullptr;
}

unsigned Modifiers(std::uint16_t state) {
    unsigned m = 0;
    if (state & XCB_MOD_MASK_SHIFT) m |= kShift;
    if (state & XCB_MOD_MASK_CONTROL) m |= kCtrl;
    if (state & XCB_MOD_MASK_1) m |= kAlt;
    return m;
}

Key KeyOf(std::uint32_t sym) {
    switch (sym) {
    case 0xff52:
        return Key::Up;
    case 0xff54:
        return Key::Down;
    case 0xff51:
        return Key::Left;
    case 0xff53:
        return Key::Right;
    case 0xff55:
        return Key::PageUp;
    case 0xff56:
        return Key::PageDown;
    case 0xff50:
        return Key::Home;
    case 0xff57:
        return Key::End;
    case 0xff0d:
        return Key::Return;
    case 0xff1b:
        return Key::Escape;
    case 0xff09:
        return Key::Tab;
    case 0x0020:
        return Key::Space;
    default:
        return Key::Unknown;
    }
}

} // namespace

std::unique_ptr<X11Backend> X11Backend::Create(std::uintptr_t parentWindow, int width, int height) {
    if (parentWindow == 0 || parentWindow > 0xffffffffu) return nullptr;
    std::unique_ptr<X11Backend> b(new X11Backend);
    b->conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(b->conn_)) return nullptr;
    xcb_connection_t* c = b->conn_;
    b->parent_ = static_cast<std::uint32_t>(parentWindow);
    b->width_ = width;
    b->height_ = height;

    // The host's window must exist before anything is made inside it.
    xcb_generic_error_t* err = nullptr;
    free(xcb_get_geometry_reply(c, xcb_get_geometry(c, b->parent_), &err));
    if (err) {
        free(err);
        return nullptr;
    }

    b->window_ = xcb_generate_id(c);
    // No background: the server never clears the window before we copy our image (no flicker).
    const std::uint32_t values[] = {
        XCB_BACK_PIXMAP_NONE,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
            XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
            XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    auto ck = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, b->window_, b->parent_, 0, 0,
                                        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                        XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    if ((err = xcb_request_check(c, ck))) {
        free(err);
        return nullptr;
    }
    b->alive_ = true;

    // Our image goes to the window as ZPixmap rows; only 32-bit pixels of a TrueColor
    // visual are handled (every depth-24 and depth-32 X server today).
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, b->window_), nullptr);
    xcb_visualtype_t* visual = attrs ? FindVisual(xcb_get_setup(c), attrs->visual) : nullptr;
    free(attrs);
    auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, b->window_), nullptr);
    b->depth_ = geo ? geo->depth : 0;
    free(geo);
    int bpp = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f))
        if (f.data->depth == b->depth_) bpp = f.data->bits_per_pixel;
    if (!visual || bpp != 32 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return nullptr;
    b->redMask_ = visual->red_mask;
    b->greenMask_ = visual->green_mask;
    b->blueMask_ = visual->blue_mask;
    b->swapBytes_ = xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST;
    b->gc_ = xcb_generate_id(c);
    xcb_create_gc(c, b->gc_, b->window_, 0, nullptr);
    // Requests are limited in size: a large area goes in bands of rows.
    b->maxRequestBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;

    // An invisible cursor for drags that hide the pointer.
    const std::uint32_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, pixmap, b->window_, 1, 1);
    b->blankCursor_ = xcb_generate_id(c);
    xcb_create_cursor(c, b->blankCursor_, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_free_pixmap(c, pixmap);

    const xcb_setup_t* setup = xcb_get_setup(c);
    b->minKeycode_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    if (auto* km = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr)) {
        b->keysymsPerCode_ = km->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km);
        b->keymap_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(km));
        free(km);
    }

    xcb_map_window(c, b->window_);
    xcb_flush(c);
    return b;
}

X11Backend::~X11Backend() {
    Shutdown();
}

void X11Backend::Shutdown() {
    if (!conn_) return;
    if (!xcb_connection_has_error(conn_)) {
        // Everything the host did before closing us reaches the server first; if that
        // destroyed our parent, the DestroyNotify is in by now and we leave the window be.
        Sync();
        HandleEvents(nullptr);
        if (alive_) {
            xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
            if (auto* err = xcb_request_check(conn_, xcb_destroy_window_checked(conn_, window_))) {
                ++errors_;
                free(err);
            }
        }
        if (blankCursor_) xcb_free_cursor(conn_, blankCursor_);
        if (gc_) xcb_free_gc(conn_, gc_);
        Sync();
        HandleEvents(nullptr);
    }
    xcb_disconnect(conn_);
    conn_ = nullptr;
    alive_ = false;
}

void X11Backend::Sync() {
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

std::uint32_t X11Backend::KeysymOf(std::uint8_t keycode) const {
    if (keycode < minKeycode_ || keysymsPerCode_ <= 0) return 0;
    const std::size_t i = static_cast<std::size_t>(keycode - minKeycode_) * keysymsPerCode_;
    return i < keymap_.size() ? keymap_[i] : 0;
}

void X11Backend::Pump(std::vector<Event>& out, bool read) {
    if (!conn_) return;
    if (xcb_connection_has_error(conn_)) {
        if (alive_) {
            alive_ = false;
            Event e;
            e.type = Event::Type::Destroyed;
            out.push_back(e);
        }
        return;
    }
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    HandleEvents(&out, read);
}

void X11Backend::HandleEvents(std::vector<Event>* out, bool read) {
    auto push = [&](const Event& e) {
        if (out) out->push_back(e);
    };
    while (xcb_generic_event_t* ev = read ? xcb_poll_for_event(conn_) : xcb_poll_for_queued_event(conn_)) {
        Event e;
        switch (ev->response_type & 0x7f) {
        case 0: {
            // A request of ours that reached the server after the host destroyed our window
            // (its DestroyNotify came first) is expected: frames are sent without waiting.
            // Any other error is ours.
            auto* err = reinterpret_cast<xcb_generic_error_t*>(ev);
            const bool gone = !alive_ && err->resource_id == window_ &&
                              (err->error_code == XCB_WINDOW || err->error_code == XCB_DRAWABLE);
            if (!gone) ++errors_;
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
            const bool press = (ev->response_type & 0x7f) == XCB_BUTTON_PRESS;
            e.pos = {b->event_x, b->event_y};
            e.modifiers = Modifiers(b->state);
            if (b->detail == 4 || b->detail == 5) {
                if (press) {
                    e.type = Event::Type::Wheel;
                    e.wheel = b->detail == 4 ? 1 : -1;
                    push(e);
                }
            } else if (b->detail >= 1 && b->detail <= 3) {
                e.type = press ? Event::Type::Press : Event::Type::Release;
                e.button = static_cast<Button>(b->detail);
                push(e);
            }
            break;
        }
        case XCB_MOTION_NOTIFY: {
            auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
            e.type = Event::Type::Motion;
            e.pos = {m->event_x, m->event_y};
            e.modifiers = Modifiers(m->state);
            push(e);
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
            e.type = (ev->response_type & 0x7f) == XCB_KEY_PRESS ? Event::Type::KeyDown : Event::Type::KeyUp;
            e.keysym = KeysymOf(k->detail);
            e.key = KeyOf(e.keysym);
            e.modifiers = Modifiers(k->state);
            push(e);
            break;
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            auto* n = reinterpret_cast<xcb_enter_notify_event_t*>(ev);
            // Crossings caused by our own grabs are not the pointer entering or leaving.
            if (n->mode == XCB_NOTIFY_MODE_NORMAL) {
                e.type =
                    (ev->response_type & 0x7f) == XCB_ENTER_NOTIFY ? Event::Type::Enter : Event::Type::Leave;
                e.pos = {n->event_x, n->event_y};
                push(e);
            }
            break;
        }
        case XCB_EXPOSE: {
            auto* x = reinterpret_cast<xcb_expose_event_t*>(ev);
            e.type = Event::Type::Expose;
            e.area = {x->x, x->y, x->width, x->height};
            push(e);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
            if (d->window == window_ && alive_) {
                alive_ = false;
                e.type = Event::Type::Destroyed;
                push(e);
            }
            break;
        }
        default:
            break;
        }
        free(ev);
    }
}

namespace {
// Places an 8-bit channel under a visual's mask.
std::uint32_t Channel(std::uint32_t v, std::uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    return ((bits >= 8 ? v << (bits - 8) : v >> (8 - bits)) << shift) & mask;
}
} // namespace

void X11Backend::Present(cairo_surface_t* image, const Rect& area0) {
    if (!alive_ || !conn_) return;
    const Rect area = area0.Intersect({0, 0, width_, height_});
    if (area.Empty()) return;
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const bool direct = redMask_ == 0xff0000 && greenMask_ == 0xff00 && blueMask_ == 0xff && !swapBytes_;
    const std::size_t rowBytes = static_cast<std::size_t>(area.w) * 4;
    const int rowsPerRequest = std::max<int>(1, static_cast<int>((maxRequestBytes_ - 64) / rowBytes));
    for (int y0 = area.y; y0 < area.Bottom(); y0 += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, area.Bottom() - y0);
        const std::size_t pixels = static_cast<std::size_t>(area.w) * rows;
        if (band_.size() < pixels) band_.resize(pixels); // grows once, never cleared per call
        for (int r = 0; r < rows; ++r) {
            const auto* src =
                reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y0 + r) * stride) +
                area.x;
            std::uint32_t* dst = band_.data() + static_cast<std::size_t>(r) * area.w;
            if (direct) {
                std::copy(src, src + area.w, dst);
                continue;
            }
            for (int i = 0; i < area.w; ++i) {
                const std::uint32_t p = src[i];
                std::uint32_t v = Channel((p >> 16) & 255, redMask_) | Channel((p >> 8) & 255, greenMask_) |
                                  Channel(p & 255, blueMask_);
                if (swapBytes_) v = __builtin_bswap32(v);
                dst[i] = v;
            }
        }
        presented_ += pixels;
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(area.w),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(area.x),
                      static_cast<std::int16_t>(y0), 0, depth_, static_cast<std::uint32_t>(pixels * 4),
                      reinterpret_cast<const std::uint8_t*>(band_.data()));
    }
    // Not flushed here: EndFrame sends the areas of one idle in one write.
}

void X11Backend::SetPointerGrab(bool grabbed) {
    if (!alive_) return;
    if (grabbed) {
        const std::uint16_t mask =
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
        // The answer is not awaited: a refused grab only means the implicit press grab holds.
        xcb_discard_reply(conn_, xcb_grab_pointer(conn_, 0, window_, mask, XCB_GRAB_MODE_ASYNC,
                                                  XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME)
                                     .sequence);
    } else {
        xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
    }
    xcb_flush(conn_);
}

void X11Backend::SetCursorHidden(bool hidden) {
    if (!alive_) return;
    const std::uint32_t cursor = hidden ? blankCursor_ : XCB_NONE;
    xcb_change_window_attributes(conn_, window_, XCB_CW_CURSOR, &cursor);
    xcb_flush(conn_);
}

void X11Backend::WarpPointer(Point p) {
    if (!alive_) return;
    xcb_warp_pointer(conn_, XCB_NONE, window_, 0, 0, 0, 0, static_cast<std::int16_t>(p.x),
                     static_cast<std::int16_t>(p.y));
    xcb_flush(conn_);
}

bool X11Backend::BeginFrame() {
    // No round trip: a window the host destroyed since the events were last read is seen
    // by the DestroyNotify and the error that our drawing then meets (HandleEvents).
    presented_ = 0;
    return alive_ && conn_;
}

void X11Backend::EndFrame() {
    if (!alive_ || !conn_) return;
    // A frame that showed most of the window (the first, an expose) is waited for: the host
    // may capture or act on the window next. A busy idle's small areas (meters, scope) are
    // only sent: waiting for each would cost two switches to the server and back per tick.
    if (presented_ * 2 >= static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {
        Sync();
        HandleEvents(&pending_, false);
    } else {
        xcb_flush(conn_);
    }
}

bool X11Backend::CheckAlive() {
    if (!alive_ || !conn_) return false;
    // Whatever the host did before has reached the server; a DestroyNotify it caused is in
    // our queue after the round trip, which read everything the server sent before it.
    Sync();
    HandleEvents(&pending_, false);
    return alive_;
}

void X11Backend::TakeFocus() {
    if (!alive_) return;
    // Keys reach the editor only while its window has the keyboard focus.
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
}

} // namespace ui
