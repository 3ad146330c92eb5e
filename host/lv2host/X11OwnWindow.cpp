/*
 * Ties a plug-in UI's window to an owner window over an xcb connection of its own, which Connect
 * opens on first need and Release closes, also forgetting window, owner and the noted windows.
 * NoteExisting records the windows present before an external UI starts; Find later skips those
 * and takes the first viewable newcomer titled as asked or carrying this process's _NET_WM_PID.
 * Attach marks the given or found window transient for the owner, moves it beside the owner and
 * titles it. A false Attach while no window is found yet means calling it again later.
 */
#include "X11OwnWindow.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Interns the atom, creating it when absent since only_if_exists is 0, and blocks for the reply;
// XCB_ATOM_NONE when no reply comes.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The window's direct children as the server lists them; empty when the query fails.
std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t window) {
    std::vector<xcb_window_t> children;
    if (auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
        const xcb_window_t* w = xcb_query_tree_children(t);
        children.assign(w, w + xcb_query_tree_children_length(t));
        std::free(t);
    }
    return children;
}

// A property's bytes, empty when the window has none.
std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    // Reads at most 1024 32-bit units (4096 bytes) of the property, of any type, without deleting
    // it.
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                         nullptr);
    std::string value;
    if (reply) value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

xcb_window_t Root(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

} // namespace

bool X11OwnWindow::Attach(std::uint32_t window, std::uint32_t owner, const std::string& title) {
    if (!Connect()) return false;
    m_owner = owner;
    // With window 0 the search runs on every call, so a caller polls Attach until the UI has
    // mapped its window.
    m_window = window ? window : Find(title);
    if (!m_window) return false;
    if (m_owner) {
        // The transient hint lets the window manager keep the window above the owner and with it;
        // it is set before the window is moved.
        xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_TRANSIENT_FOR,
                            XCB_ATOM_WINDOW, 32, 1, &m_owner);
        PlaceBesideOwner();
    }
    SetTitle(title);
    return true;
}

bool X11OwnWindow::Connect() {
    if (m_pConnection) return true;
    m_pConnection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(m_pConnection)) return true;
    Release();
    return false;
}

// Must run before the external UI starts: every window recorded here is skipped by Find, at the
// same two levels Find searches.
void X11OwnWindow::NoteExisting() {
    m_existing.clear();
    if (!Connect()) return;
    for (const xcb_window_t top : Children(m_pConnection, Root(m_pConnection))) {
        m_existing.push_back(top);
        for (const xcb_window_t inner : Children(m_pConnection, top)) m_existing.push_back(inner);
    }
}

std::uint32_t X11OwnWindow::Find(const std::string& title) {
    xcb_connection_t* c = m_pConnection;
    const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID"), nameAtom = Atom(c, "_NET_WM_NAME");
    // A window qualifies only if it is new since NoteExisting and viewable; then a title match on
    // either name property wins, else its PID must equal this process's.
    const auto mine = [&](xcb_window_t w) {
        if (std::find(m_existing.begin(), m_existing.end(), w) != m_existing.end()) return false;
        auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (!viewable) return false; // toolkits keep hidden helper windows
        if (!title.empty() && (Property(c, w, XCB_ATOM_WM_NAME) == title || Property(c, w, nameAtom) == title))
            return true;
        const std::string pid = Property(c, w, pidAtom);
        std::uint32_t value = 0;
        // A missing or malformed PID property leaves value 0, so the window is not taken on that
        // ground.
        if (pid.size() == 4) std::memcpy(&value, pid.data(), 4);
        return value == static_cast<std::uint32_t>(getpid());
    };
    // Clients are the root's children, or one level down in a window manager's frame.
    for (const xcb_window_t top : Children(c, Root(c))) {
        // Skipping the owner also skips the windows inside its frame.
        if (top == m_owner) continue;
        if (mine(top)) return top;
        for (const xcb_window_t inner : Children(c, top))
            if (mine(inner)) return inner;
    }
    return 0;
}

void X11OwnWindow::PlaceBesideOwner() {
    xcb_connection_t* c = m_pConnection;
    const xcb_window_t root = Root(c);
    auto* owner = xcb_get_geometry_reply(c, xcb_get_geometry(c, m_owner), nullptr);
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, m_owner, root, 0, 0), nullptr);
    auto* mine = xcb_get_geometry_reply(c, xcb_get_geometry(c, m_window), nullptr);
    auto* screen = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr);
    if (owner && at && mine && screen) {
        // Right of the dialog, else left of it, inside the screen; a window manager's frame
        // is not known here: a gap stands in for it.
        constexpr int kGap = 16;
        const int width = mine->width, screenWidth = screen->width;
        // Example: owner at x 100 and 400 wide, window 300 wide, screen 1920: x = 100 + 400 + 16 =
        // 516. With the owner at 1500, 1500 + 400 + 16 + 300 passes 1920, so x = 1500 - 16 - 300 =
        // 1184.
        int x = at->dst_x + owner->width + kGap;
        if (x + width > screenWidth) x = at->dst_x - kGap - width;
        // A window wider than the screen gets a negative upper bound, and max then puts it at 0.
        x = std::max(0, std::min(x, screenWidth - width));
        // The top edge lines up with the owner's, moved up only as far as needed to keep the
        // window on screen.
        const int y = std::max(0, std::min<int>(at->dst_y, screen->height - mine->height));
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        xcb_configure_window(c, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    }
    // std::free of a null pointer does nothing, so each reply is freed whether or not its request
    // failed.
    std::free(owner);
    std::free(at);
    std::free(mine);
    std::free(screen);
}

void X11OwnWindow::SetTitle(const std::string& title) {
    if (!m_pConnection || !m_window || title.empty()) return;
    xcb_connection_t* c = m_pConnection;
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    const auto length = static_cast<std::uint32_t>(title.size());
    // Both the EWMH name and WM_NAME are set as UTF8_STRING, so readers of either property, Find
    // included, see the same title.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, Atom(c, "_NET_WM_NAME"), utf8, 8, length, title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, utf8, 8, length, title.data());
    // The flush also sends the transient and move requests Attach queued before calling here.
    xcb_flush(c);
}

void X11OwnWindow::Release() {
    // Clearing m_window makes Attached() false until the next Attach.
    if (m_pConnection) xcb_disconnect(m_pConnection);
    m_pConnection = nullptr;
    m_window = m_owner = 0;
    m_existing.clear();
}
