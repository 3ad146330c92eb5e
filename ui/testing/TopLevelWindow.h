// For GUI tests: a top-level window found by its title (a plug-in UI's window of its own, on a
// server without a window manager), what ties it to its owner, and the client messages a window
// manager or a user's input would send it. Header-only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ui::testing {

struct TopLevelWindow {
    xcb_window_t window = 0, transientFor = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;

    static xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return atom;
    }

    static std::string Property(xcb_connection_t* c, xcb_window_t window, const char* name) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, Atom(c, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        std::string value;
        if (reply)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

    // The root's child whose _NET_WM_NAME is title (a shown one before a hidden one), if any.
    static TopLevelWindow Find(xcb_connection_t* c, const std::string& title) {
        TopLevelWindow found;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found.viewable; ++i) {
            const xcb_window_t w = children[i];
            if (Property(c, w, "_NET_WM_NAME") != title) continue;
            found = {};
            found.window = w;
            const std::string owner = Property(c, w, "WM_TRANSIENT_FOR");
            if (owner.size() == 4) std::memcpy(&found.transientFor, owner.data(), 4);
            if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)) {
                found.x = g->x;
                found.y = g->y;
                found.width = g->width;
                found.height = g->height;
                std::free(g);
            }
            auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            found.viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
        }
        std::free(tree);
        return found;
    }

    // A client message of the given type to the window's maker (no event mask, as a window
    // manager sends WM_PROTOCOLS); for WM_PROTOCOLS, value is ignored: WM_DELETE_WINDOW.
    static void Send(xcb_connection_t* c, xcb_window_t window, const char* type, std::uint32_t value) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window;
        m.type = Atom(c, type);
        m.data.data32[0] = std::strcmp(type, "WM_PROTOCOLS") == 0 ? Atom(c, "WM_DELETE_WINDOW") : value;
        xcb_send_event(c, 0, window, 0, reinterpret_cast<const char*>(&m));
        xcb_flush(c);
    }
};

} // namespace ui::testing
