/*
 * Tracks an X window's size over an xcb connection of its own. Watch connects, subscribes to the
 * window's structure and property events, and reads its current geometry and the minimum from
 * WM_NORMAL_HINTS. Size drains the pending events, taking width and height from ConfigureNotify
 * and rereading the hints when WM_NORMAL_HINTS changed, then reports each dimension raised to its
 * minimum. Stop disconnects and zeroes every field; Watch calls it first, so watching another
 * window starts afresh.
 */
#include "X11WindowSize.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

// WM_NORMAL_HINTS (ICCCM 4.1.2.3): flags, then 17 CARD32 of which min width/height are 5 and 6.
constexpr std::uint32_t kMinSizeFlag = 1u << 4;
// Base width and height sit at words 15 and 16 of the hints.
constexpr std::uint32_t kBaseSizeFlag = 1u << 8;

} // namespace

X11WindowSize::~X11WindowSize() {
    Stop();
}

bool X11WindowSize::Watch(std::uint32_t window) {
    Stop();
    m_pConnection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, and that object still has to be
    // disconnected, which Stop does.
    if (xcb_connection_has_error(m_pConnection)) {
        Stop();
        return false;
    }
    m_window = window;
    // Selected before the geometry is read, so no change falls between the two.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_pConnection, window, XCB_CW_EVENT_MASK, &mask);
    if (auto* g = xcb_get_geometry_reply(m_pConnection, xcb_get_geometry(m_pConnection, window), nullptr)) {
        m_nWidth = g->width;
        m_nHeight = g->height;
        std::free(g);
    }
    ReadHints();
    return true;
}

void X11WindowSize::Stop() {
    if (m_pConnection) xcb_disconnect(m_pConnection);
    m_pConnection = nullptr;
    m_window = 0;
    m_nWidth = m_nHeight = m_nMinWidth = m_nMinHeight = 0;
}

void X11WindowSize::ReadHints() {
    // Asks for 18 words: the flags word plus the 17 fields.
    auto* r = xcb_get_property_reply(
        m_pConnection,
        xcb_get_property(m_pConnection, 0, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
        nullptr);
    if (!r) return;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    // Data of any other format counts as zero words, so no hint is taken from it.
    const int words = r->format == 32 ? xcb_get_property_value_length(r) / 4 : 0;
    // Cleared first, so a minimum the window has dropped stops applying.
    m_nMinWidth = m_nMinHeight = 0;
    if (words >= 7 && (v[0] & kMinSizeFlag)) {
        m_nMinWidth = static_cast<int>(v[5]);
        m_nMinHeight = static_cast<int>(v[6]);
    }
    // The larger of the minimum and base sizes wins for each dimension.
    if (words >= 17 && (v[0] & kBaseSizeFlag)) { // base size stands for the minimum when that is missing
        m_nMinWidth = std::max(m_nMinWidth, static_cast<int>(v[15]));
        m_nMinHeight = std::max(m_nMinHeight, static_cast<int>(v[16]));
    }
    std::free(r);
}

void X11WindowSize::Resize(int width, int height) {
    if (!m_pConnection || width <= 0 || height <= 0) return;
    const std::uint32_t size[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // Size reports the new size only once the resulting ConfigureNotify has been read.
    xcb_configure_window(m_pConnection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(m_pConnection);
}

bool X11WindowSize::Size(int& width, int& height) {
    if (!m_pConnection) return false;
    bool hints = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_pConnection)) {
        // The mask drops the bit that marks events sent by another client, so such ConfigureNotify
        // events count too.
        switch (e->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            if (c->window == m_window) {
                m_nWidth = c->width;
                m_nHeight = c->height;
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY:
            hints |= reinterpret_cast<const xcb_property_notify_event_t*>(e)->atom == XCB_ATOM_WM_NORMAL_HINTS;
            break;
        default: break;
        }
        std::free(e);
    }
    // The hints are reread once, however many changes arrived in this batch.
    if (hints) ReadHints();
    // Example: geometry 1 x 1 with minimum hints 400 x 300 gives 400 x 300 and true.
    width = std::max(m_nWidth, m_nMinWidth);
    height = std::max(m_nHeight, m_nMinHeight);
    // A window not sized yet is 1 x 1.
    return width > 1 && height > 1;
}
