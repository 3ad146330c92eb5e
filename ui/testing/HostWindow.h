// For GUI tests and benchmarks: the host's side of X, a connection of its own and a mapped
// top-level window that an editor opens into. Header-only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace ui::testing {

class HostWindow {
public:
    enum class Background { None, Black, White };

    explicit HostWindow(int width, int height, Background background = Background::None) {
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        const std::uint32_t values[] = {background == Background::White ? s->white_pixel : s->black_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s->root, 0, 0, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                          background == Background::None ? 0 : XCB_CW_BACK_PIXEL,
                          background == Background::None ? nullptr : values);
        xcb_map_window(c, window);
        Sync();
    }
    ~HostWindow() { xcb_disconnect(c); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // A round trip: everything sent before has been handled by the server.
    void Sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    // Destroys the window as a host closing its window does (the editor is not told first).
    void Destroy() {
        xcb_destroy_window(c, window);
        Sync();
    }
    // How many child windows the host's window has (-1 when the server does not answer).
    int Children() {
        auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const int n = t ? t->children_len : -1;
        free(t);
        return n;
    }
    // The window as effEditOpen's pointer argument.
    void* Ptr() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)); }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t window = 0;
};

} // namespace ui::testing
