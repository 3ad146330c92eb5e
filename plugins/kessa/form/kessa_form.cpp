/*
 * Kessa's editor form is held here as constant data: one fixed array of main-form controls and a
 * separate about picture. Small constexpr helpers fill in the fixed row, size, default and picture
 * roles for each control family, so each table entry only gives its name, column and parameter.
 * Name lookups search the main array first and then the about picture. Picture sizes come from the
 * control's rectangle, except for the fader thumb and the knob strip. No state changes after
 * compile time.
 */
#include "kessa_form.h"

#include <array>

namespace kessa::form {

namespace {

// Faders draw a rail, its shaded copy and a thumb. Meters and plain lamps use the same lit and
// dark glyph bits, and one lamp also gets the two pressed glyphs.
constexpr RoleSet kFaderRoles = RoleBit(Role::Rail) | RoleBit(Role::RailShadow) | RoleBit(Role::Thumb);
constexpr RoleSet kMeterRoles = RoleBit(Role::OnGlyph) | RoleBit(Role::OffGlyph);
constexpr RoleSet kLampRoles = RoleBit(Role::OnGlyph) | RoleBit(Role::OffGlyph);
constexpr RoleSet kPressedLampRoles = kLampRoles | RoleBit(Role::DownGlyph) | RoleBit(Role::DownOffGlyph);

// Every plot sits in the same row at top 24 and is 152 by 93, with no default value or pictures.
// For example, WallFrequencyPlot shows -6..+6 dB and its handles also move over ±6.
constexpr Control Plot(std::string_view name, int left, int number, float view, float handle,
                       std::string_view label) {
    return {name, Kind::FrequencyPlot, {left, 24, 152, 93}, number, 0, 0, label, view, handle};
}
// Faders sit at top 148, are 36 by 194, and reset to 159 on the 0..200 scale.
constexpr Control Fader(std::string_view name, int left, int number, std::string_view label) {
    return {name, Kind::ScrollBar, {left, 148, 36, 194}, number, 159, kFaderRoles, label};
}
// A knob gets no pictures of its own (roles 0), because its frames come from the shared strip
// entry.
constexpr Control Knob(std::string_view name, int left, int top, int number, int value,
                       std::string_view label) {
    return {name, Kind::Knob, {left, top, kKnobFrameSize, kKnobFrameSize}, number, value, 0, label};
}
// Meters, read-outs and lamps drive no parameter (-1) and carry no label.
constexpr Control Meter(std::string_view name, int left) {
    return {name, Kind::LevelBox, {left, 219, 10, 131}, -1, 0, kMeterRoles, {}};
}
constexpr Control Readout(std::string_view name, int left) {
    return {name, Kind::LabelBox, {left, 351, 40, 16}, -1, 0, RoleBit(Role::Glyph), {}};
}
constexpr Control Lamp(std::string_view name, int left, RoleSet roles) {
    return {name, Kind::Switch, {left, 356, 10, 8}, -1, 0, roles, {}};
}

// The knob strip is an image list, not a control; it is listed so that its pictures have a
// name like every other picture.
constexpr std::array kControls = {
    Control{
        "BackgroundImage", Kind::Picture, {0, 0, kFormWidth, kFormHeight}, -1, 0, RoleBit(Role::Picture), {}},
    Control{"ProgramImage", Kind::Picture, {186, 75, 170, 18}, -1, 0, 0, {}},
    Control{"GUIRenderer1", Kind::Renderer, {360, 0, 169, 25}, -1, 0, 0, {}},
    Plot("RoomFrequencyPlot", 10, 15, 24, 18, "EARLY EQ"),
    Plot("LateFrequencyPlot", 185, 19, 24, 18, "LATE EQ"),
    Plot("WallFrequencyPlot", 359, 23, 6, 6, "WALL EQ"),
    Fader("DryLevelScrollBar", 98, 7, "DRY"),
    Fader("EarlyScrollBar", 153, 10, "EARLY"),
    Fader("LateLevelScrollBar", 208, 9, "LATE"),
    Knob("ReverbTimeKnob", 270, 157, 4, 70, "TIME"),
    Knob("ReverbSizeKnob", 330, 157, 5, 100, "SIZE"),
    Knob("EarlyReflectionSizeKnob", 389, 157, 3, 100, "ER SIZE"),
    Knob("PreDelayKnob", 270, 215, 12, 0, "PREDELAY"),
    Knob("DiffusionKnob", 330, 215, 11, 0, "DIFFUSION"),
    Knob("GateKnob", 389, 215, 13, 0, "GATE"),
    Knob("InputMixKnob", 270, 275, 8, 100, "INPUT MIX"),
    Knob("StereoWidthKnob", 330, 274, 6, 0, "WIDTH"),
    Knob("StereoImageKnob", 389, 274, 14, 100, "IMAGE"),
    Meter("InVUMeterBoxL", 23),
    Meter("InVUMeterBoxR", 43),
    Meter("VUMeterBoxL", 466),
    Meter("VUMeterBoxR", 485),
    Control{"Goniometer1", Kind::Goniometer, {456, 149, 48, 48}, -1, 0, 0, "PHASE"},
    Readout("DryLabelBox", 90),
    Readout("EarlyLabelBox", 145),
    Readout("LateLabelBox", 200),
    Readout("KnobValueLabelBox", 329),
    Lamp("InClipLSwitch", 24, kLampRoles),
    Lamp("InClipRSwitch", 44, kPressedLampRoles),
    Lamp("OutClipLSwitch", 465, kLampRoles),
    Lamp("OutClipRSwitch", 485, kLampRoles),
    Control{kKnobStripName,
            Kind::Picture,
            {0, 0, kKnobFrameSize, kKnobFrameSize},
            -1,
            0,
            RoleBit(Role::Frames),
            {}},
};

// The about picture is kept outside kControls, so Controls() does not list it but Find still
// reaches it.
constexpr Control kAbout{
    "AboutImage", Kind::Picture, {0, 0, kAboutWidth, kAboutHeight}, -1, 0, RoleBit(Role::Picture), {}};

// These names must stay in Role's declaration order, because RoleName indexes this array by the
// enum's value.
constexpr std::array<std::string_view, kRoleCount> kRoleNames = {
    "Picture", "Frames",  "Rail",     "RailShadow", "Thumb",
    "Glyph",   "OnGlyph", "OffGlyph", "DownGlyph",  "DownOffGlyph"};

} // namespace

std::string_view RoleName(Role role) {
    // A value past the table yields an empty name instead of reading out of bounds.
    const auto i = static_cast<std::size_t>(role);
    return i < kRoleNames.size() ? kRoleNames[i] : std::string_view{};
}

std::span<const Control> Controls() {
    return kControls;
}

const Control& AboutPicture() {
    return kAbout;
}

// The search is linear and returns the first entry with that name.
const Control* Find(std::string_view name) {
    for (const Control& c : kControls)
        if (c.name == name) return &c;
    return name == kAbout.name ? &kAbout : nullptr;
}

// For Frames this gives 41 by 41*128 = 5248. For other roles it is the rectangle, e.g. 10 by 8 for
// a lamp.
Size PictureSize(const Control& control, Role role) {
    if (role == Role::Thumb) return {kFaderThumbWidth, kFaderThumbHeight};
    if (role == Role::Frames) return {kKnobFrameSize, kKnobFrameSize * kKnobFrameCount};
    return {control.rect.w, control.rect.h};
}

} // namespace kessa::form
