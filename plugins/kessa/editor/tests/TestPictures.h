// Small, plain pictures for the editor's tests: one flat colour per role, so a pixel tells
// which picture (and, for the knob strip, which frame) was drawn.
#pragma once

#include "TPictureSource.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kessa::testing {

// One flat colour per role, so a single pixel read tells which picture was drawn. kBackground
// serves both the rail and every picture other than the about image.
constexpr std::uint32_t kBackground = 0xff808080, kRailShadow = 0xff101010, kThumb = 0xffc0c0c0,
                        kMeterOn = 0xff00ff00, kMeterOff = 0xff202020, kLampOn = 0xffff0000,
                        kLampOff = 0xff400000, kLampDown = 0xffff8080, kGlyph = 0xffffffff,
                        kAbout = 0xff0000ff;
// Knob frame i is filled with 0xff0000ii... as blue 0..127 and green 0x11.
constexpr std::uint32_t KnobFrameColor(int i) {
    // Frame i lands in the low byte only, so the tests read it back with `& 0xff`. For example,
    // frame 5 gives 0xff001105 and frame 127 gives 0xff00117f.
    return 0xff001100u | static_cast<std::uint32_t>(i);
}

class TestPictures : public TPictureSource {
public:
    // Counts every request, including those for unknown controls, so a test can see that a reload
    // asked for pictures again.
    ui::Image Picture(std::string_view control, form::Role role) override {
        ++requests;
        const form::Control* c = form::Find(control);
        // An unknown control, or a role the control does not have, gets an empty image rather than
        // a coloured one.
        if (!c || !form::HasRole(c->roles, role)) return {};
        const form::Size size = form::PictureSize(*c, role);
        if (role == form::Role::Frames) {
            // The frame strip is stacked vertically, and each row is coloured by the frame it
            // belongs to (y / kKnobFrameSize). A knob drawing frame i therefore shows
            // KnobFrameColor(i).
            std::vector<std::uint32_t> px(static_cast<std::size_t>(size.width * size.height));
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    px[static_cast<std::size_t>(y * size.width + x)] =
                        KnobFrameColor(y / form::kKnobFrameSize);
            return ui::Image::FromArgb(px.data(), size.width, size.height);
        }
        std::uint32_t color = kBackground;
        switch (role) {
        case form::Role::Picture:
            // Only the control named "AboutImage" gets kAbout. This is what lets the about-box
            // test find the box by one pixel.
            color = c->name == "AboutImage" ? kAbout : kBackground;
            break;
        case form::Role::Rail:
            color = kBackground;
            break;
        case form::Role::RailShadow:
            color = kRailShadow;
            break;
        case form::Role::Thumb:
            color = kThumb;
            break;
        case form::Role::Glyph:
            color = kGlyph;
            break;
        case form::Role::OnGlyph:
            // Level boxes and lamps share the on/off roles but get different colours, so meter and
            // lamp pixels are never confused.
            color = c->kind == form::Kind::LevelBox ? kMeterOn : kLampOn;
            break;
        case form::Role::OffGlyph:
            color = c->kind == form::Kind::LevelBox ? kMeterOff : kLampOff;
            break;
        case form::Role::DownGlyph:
        case form::Role::DownOffGlyph:
            color = kLampDown;
            break;
        case form::Role::Frames:
            break;
        }
        std::vector<std::uint32_t> px(static_cast<std::size_t>(size.width * size.height), color);
        return ui::Image::FromArgb(px.data(), size.width, size.height);
    }
    // Renders at once; the pictures are taken at the next idle.
    bool StartRender() override {
        // While a rendering is pending, a second start is refused and `renders` is not counted.
        // This models "one rendering at a time".
        if (pending) return false;
        ++renders;
        pending = true;
        return true;
    }
    bool Rendering() const override { return pending; }
    // Returns true once per rendering and clears `pending`, so the next idle sees nothing new
    // until another start.
    bool TakeRendered() override { return std::exchange(pending, false); }

    int requests = 0;
    int renders = 0;
    bool pending = false;
};

} // namespace kessa::testing
