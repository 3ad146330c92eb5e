// Input as the kit's widgets see it. Backends translate their window system's events into
// Event (frame coordinates); the frame turns them into the per-widget calls of Widget.
#pragma once

#include "geometry.h"

#include <cstdint>

namespace ui {

enum class Button { None = 0, Left = 1, Middle = 2, Right = 3 };

// Modifier bits held during an event.
enum Modifier : unsigned { kShift = 1u << 0, kCtrl = 1u << 1, kAlt = 1u << 2 };

enum class Key { Unknown, Up, Down, Left, Right, PageUp, PageDown, Home, End, Return, Escape, Tab, Space };

// A mouse event in the receiving widget's own coordinates.
struct MouseEvent {
    Point pos;
    Button button = Button::None;
    unsigned modifiers = 0;
    int wheel = 0; // notches: positive away from the user (up)
};

struct KeyEvent {
    Key key = Key::Unknown;
    unsigned modifiers = 0;
    std::uint32_t keysym = 0; // the window system's symbol, for keys not named in Key
};

// What a backend reports. Positions and areas are in frame coordinates.
struct Event {
    enum class Type { Press, Release, Motion, Wheel, KeyDown, KeyUp, Enter, Leave, Expose, Destroyed };
    Type type = Type::Motion;
    Point pos;
    Button button = Button::None;
    unsigned modifiers = 0;
    int wheel = 0;
    Key key = Key::Unknown;
    std::uint32_t keysym = 0;
    Rect area; // Expose only
};

} // namespace ui
