// Kessa's editor form as data: every control with its place, kind, parameter and the
// pictures it shows. The editor builds its controls from this table and the skin renderer
// draws the panel and cuts the controls' pictures from it, so the two cannot drift apart.
#pragma once

#include "geometry.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kessa::form {

// The window the host embeds and the form's client area inside it.
constexpr int kEditorWidth = 522;
constexpr int kEditorHeight = 404;
constexpr int kFormWidth = 521;
constexpr int kFormHeight = 403;

// The about box: one picture of its own size; a click on it closes the box.
constexpr int kAboutWidth = 308;
constexpr int kAboutHeight = 141;

// Knobs and faders run over 0..200 in their own scale.
constexpr int kControlMin = 0;
constexpr int kControlMax = 200;

// Every knob shows a frame of one shared strip, the pictures of control "KnobImageList".
constexpr std::string_view kKnobStripName = "KnobImageList";
constexpr int kKnobFrameCount = 128;
constexpr int kKnobFrameSize = 41;
// Degrees from the first to the last frame's pointer.
constexpr int kKnobTravel = 270;

// Faders: thumb size, shadow offset and the rail length the thumb travels.
constexpr int kFaderThumbWidth = 34;
constexpr int kFaderThumbHeight = 20;
constexpr int kFaderShadowSize = 2;
constexpr int kFaderLargeChange = 4;
constexpr int kFaderSmallChange = 1;

// Meters repaint with one-pixel cells.
constexpr int kMeterCellHeight = 1;

// Colours as 24-bit values with red in the low byte.
constexpr std::uint32_t kPlotGraphColor = 117901056;
constexpr std::uint32_t kPlotAnalyserColors[2] = {6320192, 6320368};
constexpr std::uint32_t kGoniometerColor = 3158064;

// A press on the background here opens the about box (the product name is printed there).
constexpr bool IsAboutHotSpot(int x, int y) {
    return x < 67 && 144 < y && y < 200;
}

enum class Kind : std::uint8_t {
    Picture,       // a plain picture (the background, the about picture)
    Renderer,      // the skin renderer component (right click renders the pictures again)
    FrequencyPlot, // EQ curve with two draggable band handles
    ScrollBar,     // vertical fader, top = 1.0
    Knob,          // rotary knob drawn from the shared frame strip
    LevelBox,      // segment meter
    Goniometer,    // stereo scope
    LabelBox,      // text read-out over a background picture
    Switch,        // picture lamp
};

enum class SwitchKind : std::uint8_t { Tumbler, Button, Selector, Indicator };

// The pictures a control can show. In the picture set each is named "<control>.<role>".
enum class Role : std::uint8_t {
    Picture,      // whole picture (background, about)
    Frames,       // the knob frames as one vertical strip, frame i at y = i * frame size
    Rail,         // fader rail (the panel under the fader)
    RailShadow,   // the same part of the darker shaded panel
    Thumb,        // fader thumb
    Glyph,        // read-out background
    OnGlyph,      // lamp lit / meter lit
    OffGlyph,     // lamp dark / meter dark
    DownGlyph,    // lamp lit, pressed
    DownOffGlyph, // lamp dark, pressed
};
constexpr int kRoleCount = 10;
using RoleSet = std::uint16_t;
constexpr RoleSet RoleBit(Role role) {
    return RoleSet(1u << static_cast<unsigned>(role));
}
constexpr bool HasRole(RoleSet set, Role role) {
    return (set & RoleBit(role)) != 0;
}
std::string_view RoleName(Role role);

struct Size {
    int width = 0, height = 0;
};

struct Control {
    std::string_view name;
    Kind kind;
    ui::Rect rect;
    int controllerNumber;   // parameter the control drives; -1: none
    int defaultValue;       // Ctrl+click value in the control's 0..200 scale
    RoleSet roles;          // pictures it shows
    std::string_view label; // printed on the panel by the control; empty: none
    // Frequency plots: dB shown from -viewRange to +viewRange, handles move over +-handleRange.
    float viewRange = 0;
    float handleRange = 0;
    // Switches.
    SwitchKind switchKind = SwitchKind::Indicator;
};

// The main form's controls in creation order (which is also the order knobs are rendered in).
std::span<const Control> Controls();
// The about form's one picture.
const Control& AboutPicture();
// A control of either form by name; nullptr when there is none.
const Control* Find(std::string_view name);
// Size of a control's picture in a role: the control's size, except the fader thumb and the
// knob strip.
Size PictureSize(const Control& control, Role role);
// Band handles on each frequency plot (each band covers a frequency and a gain parameter).
constexpr int kEQBands = 2;

} // namespace kessa::form
