// Build-time program that draws Varnel's editor bitmaps with cairo and writes them as PNG
// files (to look at) and as a C++ source that embeds them in the plug-in.
//
// Everything is drawn opaque: each control bitmap is cut from the rendered panel at the
// control's place and drawn on, so a control always sits seamlessly in the panel.
//
//   varnel_art OUT_DIR OUT_SOURCE
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Panel size in pixels. Every Box below lies inside it, and each control bitmap is cut from the
// panel.
constexpr int kPanelW = 430, kPanelH = 110;

// Components run from 0 to 1, the range cairo takes.
struct Rgb {
    double r, g, b;
};
Rgb rgb(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0};
}
void setColour(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Where the editor puts its controls (left, top, right, bottom).
struct Box {
    // Right and bottom are exclusive: kKnob is 90 - 12 = 78 wide and 93 - 14 = 79 high.
    int l, t, r, b;
    int w() const { return r - l; }
    int h() const { return b - t; }
};
constexpr Box kKnob{12, 14, 90, 93};
constexpr Box kLeftArrow{91, 80, 110, 97};
constexpr Box kRightArrow{111, 80, 130, 97};
constexpr Box kLcdGlass{137, 29, 328, 76};
// Four columns 43 px apart, each holding a name field above a value field, 41 px wide with a 2 px
// gap between them. main cuts all eight fields.
constexpr int kLcdColumns[4] = {142, 185, 228, 271};
constexpr int kLcdNameTop = 34, kLcdValueTop = 47, kLcdFieldW = 41, kLcdFieldH = 13;
constexpr Box kReadout{291, 62, 323, 72};
// 23 by 84 pixels, the same size main crops for the fader background.
constexpr Box kFader{382, 16, 405, 100};
// 4 by 26 pixels: barSegments fills this width and fits 13 segments into this height.
constexpr Box kBar{318, 35, 322, 61};
// Handle tops from 16 (value 1) to 76 (value 0): the handle's middle marks the level.
constexpr double kFaderTopCentre = 16 + 11.5, kFaderTravel = 60.0;

const Rgb kPanelTop = rgb(58, 61, 66), kPanelBottom = rgb(36, 38, 42);
const Rgb kLegend = rgb(196, 200, 206);
const Rgb kAccent = rgb(232, 150, 52);
const Rgb kInk = rgb(70, 70, 70);

// RGB24 carries no alpha, so every bitmap comes out opaque.
cairo_surface_t* newImage(int w, int h) {
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
}

// A copy of part of an image, the base of every control bitmap.
cairo_surface_t* crop(cairo_surface_t* from, int x, int y, int w, int h) {
    // Offsetting the source by -x, -y puts panel point (x, y) at the origin, and the w by h
    // surface clips everything else.
    cairo_surface_t* out = newImage(w, h);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, from, -x, -y);
    cairo_paint(cr);
    cairo_destroy(cr);
    return out;
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // A new sub-path starts the outline without a line joining it to any current point; the four
    // quarter arcs then run clockwise from the top right.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void font(cairo_t* cr, double size, bool bold, bool italic = false) {
    cairo_select_font_face(cr, "Liberation Sans", italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Text placed by its baseline: align 0 left, 0.5 centred, 1 right. Letter spacing in pixels.
void text(cairo_t* cr, const char* s, double x, double baseline, double align, double spacing = 0.0) {
    // Each byte is measured and drawn as a string of its own, so only single-byte characters come
    // out right, and the extra spacing can sit between letters.
    cairo_text_extents_t ext;
    double width = 0.0;
    std::vector<double> advances;
    for (const char* p = s; *p; ++p) {
        const char one[2] = {*p, 0};
        cairo_text_extents(cr, one, &ext);
        advances.push_back(ext.x_advance);
        // Spacing is added only when another character follows, so alignment ignores trailing
        // space. Example: three glyphs of advance 5 with spacing 1 give width 17, and align 1
        // starts the pen at x - 17.
        width += ext.x_advance + (p[1] ? spacing : 0.0);
    }
    double pen = x - align * width;
    std::size_t i = 0;
    for (const char* p = s; *p; ++p, ++i) {
        const char one[2] = {*p, 0};
        cairo_move_to(cr, pen, baseline);
        cairo_show_text(cr, one);
        pen += advances[i] + spacing;
    }
}

// Engraved legend: a dark shadow one pixel below the light text.
void legend(cairo_t* cr, const char* s, double x, double baseline, double align, double size = 7.5,
            double spacing = 1.2) {
    // The shadow is drawn first so the light text lands on top of it.
    font(cr, size, true);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    text(cr, s, x, baseline + 1, align, spacing);
    setColour(cr, kLegend);
    text(cr, s, x, baseline, align, spacing);
}

// Fine horizontal brushing, the same every build.
void brush(cairo_t* cr, int w, int h) {
    // A fixed seed makes the brushing identical on every run.
    std::uint32_t seed = 0x5eed1234u;
    auto next = [&seed] {
        // Linear congruential step, wrapping modulo 2^32. The next line keeps the top 24 bits and
        // divides by 2^24, giving a value in [0, 1).
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1u << 24);
    };
    cairo_set_line_width(cr, 1.0);
    for (int y = 0; y < h; ++y) {
        double x = 0.0;
        while (x < w) {
            // Strokes of 6 to 46 px with alpha up to 0.05 cover each row. The last one may run
            // past w, and the surface clips it.
            const double len = 6 + next() * 40;
            const double a = next() * 0.05;
            cairo_set_source_rgba(cr, 1, 1, 1, a);
            // The half-pixel y centres the 1 px line on row y, so it does not blur across two
            // rows.
            cairo_move_to(cr, x, y + 0.5);
            cairo_line_to(cr, x + len, y + 0.5);
            cairo_stroke(cr);
            x += len;
        }
    }
}

void screw(cairo_t* cr, double cx, double cy, double angle) {
    // A gradient disc of radius 4 with a dark outline. Its slot is 5.6 px long and lies at the
    // given angle in radians.
    cairo_pattern_t* g = cairo_pattern_create_linear(cx - 4, cy - 4, cx + 4, cy + 4);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.78, 0.79, 0.81);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.30, 0.31, 0.33);
    cairo_arc(cr, cx, cy, 4.0, 0, 2 * kPi);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.2);
    cairo_set_source_rgba(cr, 0.12, 0.12, 0.13, 0.9);
    cairo_move_to(cr, cx - 2.8 * std::cos(angle), cy - 2.8 * std::sin(angle));
    cairo_line_to(cr, cx + 2.8 * std::cos(angle), cy + 2.8 * std::sin(angle));
    cairo_stroke(cr);
}

// A recessed area: darker fill with a shadow along the top and left and light at the bottom.
void recess(cairo_t* cr, double x, double y, double w, double h, double r, Rgb fill) {
    roundedRect(cr, x, y, w, h, r);
    setColour(cr, fill);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.0);
    // The outline is inset by half a pixel so the 1 px stroke lands on whole pixels inside the
    // fill.
    roundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_stroke(cr);
    // The highlight runs half a pixel below the bottom edge, on the first row outside the area.
    cairo_move_to(cr, x + r, y + h + 0.5);
    cairo_line_to(cr, x + w - r, y + h + 0.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
    cairo_stroke(cr);
}

void lcdGlass(cairo_t* cr) {
    const Box g = kLcdGlass;
    // Bezel.
    roundedRect(cr, g.l - 4, g.t - 4, g.w() + 8, g.h() + 8, 4);
    setColour(cr, rgb(18, 19, 21));
    cairo_fill(cr);
    cairo_move_to(cr, g.l - 1, g.b + 4.5);
    cairo_line_to(cr, g.r + 1, g.b + 4.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.14);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Glass, lit from behind: brighter in the middle, with a soft sheen.
    cairo_pattern_t* p = cairo_pattern_create_linear(g.l, g.t, g.r, g.b);
    cairo_pattern_add_color_stop_rgb(p, 0.0, 0.56, 0.66, 0.36);
    cairo_pattern_add_color_stop_rgb(p, 0.45, 0.66, 0.76, 0.44);
    cairo_pattern_add_color_stop_rgb(p, 1.0, 0.55, 0.64, 0.35);
    cairo_rectangle(cr, g.l, g.t, g.w(), g.h());
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_pattern_t* sheen = cairo_pattern_create_linear(0, g.t, 0, g.b);
    cairo_pattern_add_color_stop_rgba(sheen, 0.0, 1, 1, 1, 0.10);
    cairo_pattern_add_color_stop_rgba(sheen, 0.4, 1, 1, 1, 0.0);
    cairo_pattern_add_color_stop_rgba(sheen, 1.0, 0, 0, 0, 0.06);
    cairo_rectangle(cr, g.l, g.t, g.w(), g.h());
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
    // Inner shadow along the top and left edges.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_rectangle(cr, g.l, g.t, g.w(), 1);
    cairo_rectangle(cr, g.l, g.t, 1, g.h());
    cairo_fill(cr);
}

// Segments of the bar graph: lit ones are ink, unlit ones faint ghosts on the glass.
void barSegments(cairo_t* cr, int h, bool lit) {
    // Segments are 4 by 1 px on every second row, counted from the bottom. With h = 26, y runs 24,
    // 22, ..., 0, which gives 13 segments. Lit and unlit versions share these positions, so a lit
    // bar covers its ghosts exactly.
    for (int y = h - 2; y >= 0; y -= 2) {
        cairo_rectangle(cr, 0, y, 4, 1);
        if (lit)
            setColour(cr, kInk, 0.95);
        else
            cairo_set_source_rgba(cr, 0.2, 0.25, 0.1, 0.13);
        cairo_fill(cr);
    }
}

void faderSlot(cairo_t* cr) {
    const Box f = kFader;
    recess(cr, f.l + 0.5, f.t, f.w() - 1, f.h(), 3, rgb(22, 23, 25));
    // The slot the handle runs in.
    cairo_rectangle(cr, f.l + 10, f.t + 5, 3, f.h() - 10);
    setColour(cr, rgb(6, 6, 7));
    cairo_fill(cr);
    cairo_rectangle(cr, f.l + 13, f.t + 5, 1, f.h() - 10);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_fill(cr);
}

cairo_surface_t* drawPanel() {
    // Drawing order matters: each layer paints over the one before. Control bitmaps are cut from
    // the finished panel, so anything drawn here also shows behind the controls.
    cairo_surface_t* s = newImage(kPanelW, kPanelH);
    cairo_t* cr = cairo_create(s);

    cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, kPanelH);
    cairo_pattern_add_color_stop_rgb(body, 0, kPanelTop.r, kPanelTop.g, kPanelTop.b);
    cairo_pattern_add_color_stop_rgb(body, 1, kPanelBottom.r, kPanelBottom.g, kPanelBottom.b);
    cairo_set_source(cr, body);
    cairo_paint(cr);
    cairo_pattern_destroy(body);
    brush(cr, kPanelW, kPanelH);

    // Bevelled edge of the faceplate.
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, 0.5, 0.5, kPanelW - 1, kPanelH - 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_stroke(cr);
    cairo_move_to(cr, 1, 1.5);
    cairo_line_to(cr, kPanelW - 1, 1.5);
    cairo_move_to(cr, 1.5, 1);
    cairo_line_to(cr, 1.5, kPanelH - 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_stroke(cr);
    cairo_move_to(cr, 1, kPanelH - 1.5);
    cairo_line_to(cr, kPanelW - 1, kPanelH - 1.5);
    cairo_move_to(cr, kPanelW - 1.5, 1);
    cairo_line_to(cr, kPanelW - 1.5, kPanelH - 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_stroke(cr);

    screw(cr, 7, 7, 0.6);
    screw(cr, kPanelW - 7, 7, 2.1);
    screw(cr, 7, kPanelH - 7, 1.2);
    screw(cr, kPanelW - 7, kPanelH - 7, 0.2);

    // Knob well with its scale of 21 dots.
    const double kx = kKnob.l + kKnob.w() / 2.0, ky = kKnob.t + kKnob.h() / 2.0;
    cairo_pattern_t* well = cairo_pattern_create_radial(kx, ky - 4, 10, kx, ky, 33);
    cairo_pattern_add_color_stop_rgb(well, 0, 0.09, 0.09, 0.10);
    cairo_pattern_add_color_stop_rgb(well, 1, 0.15, 0.16, 0.17);
    cairo_arc(cr, kx, ky, 32, 0, 2 * kPi);
    cairo_set_source(cr, well);
    cairo_fill(cr);
    cairo_pattern_destroy(well);
    cairo_arc(cr, kx, ky, 32.5, 0, 2 * kPi);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_stroke(cr);
    // Dots from -135 to +135 degrees in 13.5 degree steps (20 * 13.5 = 270). They match the
    // strip's 21 frames, where frame i turns the knob to the same angle. Every fifth dot is larger
    // and brighter.
    for (int i = 0; i <= 20; ++i) {
        const double a = (-135.0 + 13.5 * i) * kPi / 180.0;
        const double r = (i % 5 == 0) ? 1.5 : 0.9;
        // Angles are measured clockwise from straight up, hence x uses sin and y uses -cos.
        cairo_arc(cr, kx + 36 * std::sin(a), ky - 36 * std::cos(a), r, 0, 2 * kPi);
        setColour(cr, i % 5 == 0 ? kLegend : rgb(150, 154, 160));
        cairo_fill(cr);
    }
    legend(cr, "VALUE", kx, 105.5, 0.5);

    // Arrow buttons sit on a small recessed plate.
    recess(cr, kLeftArrow.l - 2, kLeftArrow.t - 2, kRightArrow.r - kLeftArrow.l + 4, kLeftArrow.h() + 4, 3,
           rgb(20, 21, 23));
    legend(cr, "SELECT", (kLeftArrow.l + kRightArrow.r) / 2.0, 105.5, 0.5);

    // Logo: the product name and the maker.
    font(cr, 14, true, true);
    // The same text is drawn twice, first as a shadow one pixel right and down, then in the light
    // colour.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    text(cr, "K5T", 133, 19, 0.0, 0.5);
    setColour(cr, rgb(236, 238, 240));
    text(cr, "K5T", 132, 18, 0.0, 0.5);
    cairo_rectangle(cr, 165, 9, 2, 9);
    setColour(cr, kAccent);
    cairo_fill(cr);
    legend(cr, "REVERB", 171, 17.5, 0.0, 7.0, 1.6);
    legend(cr, "CORVEL SOFT", 328, 17.5, 1.0, 7.0, 1.6);

    lcdGlass(cr);
    // Ghost segments of the bar graph and a caption in the glass.
    cairo_save(cr);
    // The translation lets barSegments draw from its own origin; save and restore undo it
    // afterwards.
    cairo_translate(cr, kBar.l, kBar.t);
    barSegments(cr, kBar.h(), false);
    cairo_restore(cr);
    font(cr, 7, true);
    setColour(cr, kInk, 0.55);
    text(cr, "SELECTED", 142, 70.5, 0.0, 0.6);
    text(cr, "LEVEL dB", 287, 70.5, 1.0, 0.6);

    // Fader section, set apart by a groove.
    cairo_move_to(cr, 344.5, 8);
    cairo_line_to(cr, 344.5, kPanelH - 8);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_stroke(cr);
    cairo_move_to(cr, 345.5, 8);
    cairo_line_to(cr, 345.5, kPanelH - 8);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_stroke(cr);

    faderSlot(cr);
    font(cr, 7.5, true);
    // Seven ticks, one per 3 dB from +3 down to -15. y = floor(27.5 + 10k) + 0.5 gives 27.5, 37.5,
    // ..., 87.5, the handle's middle at each step. k = 1 marks 0 dB and is drawn in the accent
    // colour.
    for (int k = 0; k <= 6; ++k) {
        const double y = std::floor(kFaderTopCentre + k * kFaderTravel / 6.0) + 0.5;
        char label[8];
        std::snprintf(label, sizeof label, "%d", 3 - 3 * k);
        cairo_set_line_width(cr, 1.0);
        setColour(cr, k == 1 ? kAccent : kLegend);
        cairo_move_to(cr, kFader.l - 5, y);
        cairo_line_to(cr, kFader.l - 1, y);
        cairo_move_to(cr, kFader.r + 1, y);
        // Ticks at odd k are short on the right side and ticks at even k are long.
        cairo_line_to(cr, kFader.r + (k % 2 ? 3 : 6), y);
        cairo_stroke(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
        text(cr, label, kFader.l - 7, y + 3.5, 1.0);
        setColour(cr, k == 1 ? kAccent : kLegend);
        text(cr, label, kFader.l - 7, y + 2.5, 1.0);
    }
    legend(cr, "dB", kFader.r + 9, 30, 0.0, 6.5, 0.5);
    legend(cr, "LEVEL", (kFader.l + kFader.r) / 2.0, 108, 0.5, 7.0, 1.2);

    cairo_destroy(cr);
    return s;
}

// One knob position: 0 fully left (-135 degrees) to 1 fully right (+135).
void drawKnob(cairo_t* cr, double cx, double cy, double position) {
    // Position 0.5 gives 0 radians, so the pointer stands straight up. Position 1 gives +135
    // degrees.
    const double a = (-135.0 + 270.0 * position) * kPi / 180.0;
    // Drop shadow into the well.
    cairo_pattern_t* shadow = cairo_pattern_create_radial(cx + 1, cy + 3, 22, cx + 1, cy + 3, 31);
    cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.8);
    cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0);
    cairo_arc(cr, cx + 1, cy + 3, 31, 0, 2 * kPi);
    cairo_set_source(cr, shadow);
    cairo_fill(cr);
    cairo_pattern_destroy(shadow);
    // Skirt: dark metal lit from the top left, knurled at its edge.
    cairo_pattern_t* skirt = cairo_pattern_create_linear(cx - 27, cy - 27, cx + 27, cy + 27);
    cairo_pattern_add_color_stop_rgb(skirt, 0, 0.46, 0.48, 0.51);
    cairo_pattern_add_color_stop_rgb(skirt, 1, 0.10, 0.10, 0.11);
    cairo_arc(cr, cx, cy, 27, 0, 2 * kPi);
    cairo_set_source(cr, skirt);
    cairo_fill(cr);
    cairo_pattern_destroy(skirt);
    cairo_set_line_width(cr, 1.0);
    // 48 knurl ticks start at angle a, so the knurling turns with the knob from frame to frame.
    for (int i = 0; i < 48; ++i) {
        const double t = a + i * 2 * kPi / 48;
        cairo_move_to(cr, cx + 24.5 * std::sin(t), cy - 24.5 * std::cos(t));
        cairo_line_to(cr, cx + 26.8 * std::sin(t), cy - 26.8 * std::cos(t));
    }
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_stroke(cr);
    // Cap: brushed aluminium with a conical sheen.
    cairo_pattern_t* cap = cairo_pattern_create_radial(cx - 6, cy - 8, 2, cx, cy, 21);
    cairo_pattern_add_color_stop_rgb(cap, 0, 0.86, 0.87, 0.89);
    cairo_pattern_add_color_stop_rgb(cap, 0.7, 0.64, 0.66, 0.69);
    cairo_pattern_add_color_stop_rgb(cap, 1, 0.50, 0.52, 0.55);
    cairo_arc(cr, cx, cy, 20.5, 0, 2 * kPi);
    cairo_set_source(cr, cap);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(cap);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_stroke(cr);
    // 24 rings with radii from 4 to 20.1 px, alternately clear and faintly light, which gives the
    // brushed look.
    for (int i = 0; i < 24; ++i) {
        const double r = 4 + i * 0.7;
        cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
        cairo_set_source_rgba(cr, 1, 1, 1, i % 2 ? 0.05 : 0.0);
        cairo_stroke(cr);
    }
    // Pointer: a dark groove on the cap and a lit dot on the skirt.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, cx + 7 * std::sin(a), cy - 7 * std::cos(a));
    cairo_line_to(cr, cx + 17.5 * std::sin(a), cy - 17.5 * std::cos(a));
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.14);
    cairo_stroke(cr);
    // Back to cairo's default cap, so the round cap does not carry into later strokes on this
    // context.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_arc(cr, cx + 23.5 * std::sin(a), cy - 23.5 * std::cos(a), 1.8, 0, 2 * kPi);
    setColour(cr, kAccent);
    cairo_fill(cr);
}

cairo_surface_t* drawKnobStrip(cairo_surface_t* panel) {
    const int w = kKnob.w(), h = kKnob.h();
    // 21 frames stacked vertically, each h pixels high, so the strip is 78 by 1659.
    cairo_surface_t* s = newImage(w, h * 21);
    cairo_surface_t* base = crop(panel, kKnob.l, kKnob.t, w, h);
    cairo_t* cr = cairo_create(s);
    // Frame i starts at y = i * h, repeats the panel's knob area and shows the knob at position i
    // / 20.
    for (int i = 0; i < 21; ++i) {
        cairo_save(cr);
        cairo_translate(cr, 0, i * h);
        cairo_set_source_surface(cr, base, 0, 0);
        cairo_paint(cr);
        drawKnob(cr, w / 2.0, h / 2.0, i / 20.0);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(base);
    return s;
}

// Released above (dim), pressed below (lit); pointing left or right.
cairo_surface_t* drawArrow(cairo_surface_t* panel, const Box& at, bool right) {
    const int w = at.w(), h = at.h();
    // Two frames stacked: released at the top and pressed h pixels lower.
    cairo_surface_t* s = newImage(w, 2 * h);
    cairo_surface_t* base = crop(panel, at.l, at.t, w, h);
    cairo_t* cr = cairo_create(s);
    for (int pressed = 0; pressed < 2; ++pressed) {
        cairo_save(cr);
        cairo_translate(cr, 0, pressed * h);
        cairo_set_source_surface(cr, base, 0, 0);
        cairo_paint(cr);
        const double dy = pressed ? 1.0 : 0.0;
        cairo_pattern_t* face = cairo_pattern_create_linear(0, 1, 0, h - 1);
        cairo_pattern_add_color_stop_rgb(face, 0, pressed ? 0.30 : 0.40, pressed ? 0.31 : 0.41,
                                         pressed ? 0.33 : 0.44);
        cairo_pattern_add_color_stop_rgb(face, 1, pressed ? 0.18 : 0.20, pressed ? 0.19 : 0.21,
                                         pressed ? 0.20 : 0.23);
        // The pressed face moves down 1 px and loses 1 px of height, so its bottom edge stays put
        // while the top drops.
        roundedRect(cr, 1, 1 + dy, w - 2, h - 2 - (pressed ? 1 : 0), 2.5);
        cairo_set_source(cr, face);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(face);
        cairo_set_line_width(cr, 1.0);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
        cairo_stroke(cr);
        if (!pressed) {
            cairo_move_to(cr, 3, 2.5);
            cairo_line_to(cr, w - 3, 2.5);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
            cairo_stroke(cr);
        }
        const double cx = w / 2.0, cy = h / 2.0 + dy;
        const double dir = right ? 1.0 : -1.0;
        // The tip lies 4 px toward dir and the base 3 px back, 9 px tall.
        cairo_move_to(cr, cx + dir * 4, cy);
        cairo_line_to(cr, cx - dir * 3, cy - 4.5);
        cairo_line_to(cr, cx - dir * 3, cy + 4.5);
        cairo_close_path(cr);
        if (pressed) {
            // Lit: an amber glow around a bright arrow.
            cairo_set_source_rgba(cr, kAccent.r, kAccent.g, kAccent.b, 0.35);
            cairo_set_line_width(cr, 3.0);
            cairo_stroke_preserve(cr);
            cairo_set_source_rgb(cr, 1.0, 0.78, 0.45);
        } else {
            cairo_set_source_rgb(cr, 0.55, 0.42, 0.27);
        }
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(base);
    return s;
}

cairo_surface_t* drawHandle(cairo_surface_t* panel) {
    // The slot looks the same all along its middle: the handle carries a piece of it.
    cairo_surface_t* s = crop(panel, kFader.l, kFader.t + 30, 23, 23);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* shadow = cairo_pattern_create_linear(0, 0, 0, 23);
    cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.0);
    cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0.6);
    roundedRect(cr, 1, 3, 21, 20, 2.5);
    cairo_set_source(cr, shadow);
    cairo_fill(cr);
    cairo_pattern_destroy(shadow);
    cairo_pattern_t* cap = cairo_pattern_create_linear(0, 1, 0, 21);
    cairo_pattern_add_color_stop_rgb(cap, 0, 0.82, 0.83, 0.85);
    cairo_pattern_add_color_stop_rgb(cap, 0.48, 0.56, 0.58, 0.61);
    cairo_pattern_add_color_stop_rgb(cap, 0.52, 0.36, 0.37, 0.40);
    cairo_pattern_add_color_stop_rgb(cap, 1, 0.62, 0.64, 0.67);
    roundedRect(cr, 1.5, 1.5, 20, 20, 2.5);
    cairo_set_source(cr, cap);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(cap);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_stroke(cr);
    // Grip ridges and the index line across the middle.
    for (int y : {5, 7, 15, 17}) {
        cairo_move_to(cr, 4, y + 0.5);
        cairo_line_to(cr, 19, y + 0.5);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
        cairo_stroke(cr);
        cairo_move_to(cr, 4, y + 1.5);
        cairo_line_to(cr, 19, y + 1.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
        cairo_stroke(cr);
    }
    // The index line on row 11 is the middle of the 23 px handle, the 11.5 in kFaderTopCentre.
    cairo_rectangle(cr, 2, 11, 19, 1);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_fill(cr);
    cairo_destroy(cr);
    return s;
}

cairo_surface_t* drawBar(cairo_surface_t* panel, bool lit) {
    // The crop already contains the ghost segments. The lit version inks the same positions on top
    // of them.
    cairo_surface_t* s = crop(panel, kBar.l, kBar.t, kBar.w(), kBar.h());
    if (lit) {
        cairo_t* cr = cairo_create(s);
        barSegments(cr, kBar.h(), true);
        cairo_destroy(cr);
    }
    return s;
}

cairo_surface_t* drawAbout() {
    // Drawn on its own and not cut from the panel.
    const int w = 211, h = 46;
    cairo_surface_t* s = newImage(w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.16, 0.17, 0.19);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.08, 0.08, 0.09);
    cairo_set_source(cr, body);
    cairo_paint(cr);
    cairo_pattern_destroy(body);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    setColour(cr, kAccent);
    cairo_stroke(cr);
    font(cr, 20, true, true);
    setColour(cr, rgb(236, 238, 240));
    text(cr, "K5T", 10, 27, 0.0, 0.5);
    cairo_rectangle(cr, 56, 11, 2, 18);
    setColour(cr, kAccent);
    cairo_fill(cr);
    font(cr, 9, true);
    setColour(cr, kLegend);
    text(cr, "DIGITAL REVERB", 64, 19, 0.0, 1.0);
    font(cr, 8, false);
    text(cr, "Version 1.0", 64, 30, 0.0, 0.3);
    font(cr, 7, true);
    setColour(cr, rgb(150, 154, 160));
    text(cr, "CORVEL SOFT", 10, 40, 0.0, 1.4);
    text(cr, "click to close", w - 8, 40, 1.0, 0.3);
    cairo_destroy(cr);
    return s;
}

// Collects cairo's PNG output in the vector passed as closure and always reports success.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR OUT_SOURCE\n", argv[0]);
        // Exit status 2 for wrong usage; the other failures below use 1.
        return 2;
    }
    const std::string dir = argv[1];

    // The panel has to exist first because every control bitmap except the about box is cropped
    // from it. It stays alive until the final loop destroys it with the rest.
    cairo_surface_t* panel = drawPanel();
    // std::map keeps ids in ascending order, so arrays and table rows are written sorted by id.
    std::map<int, cairo_surface_t*> bitmaps;
    bitmaps[128] = panel;
    bitmaps[130] = drawKnobStrip(panel);
    bitmaps[131] = drawArrow(panel, kLeftArrow, false);
    bitmaps[132] = drawArrow(panel, kRightArrow, true);
    // Fields take ids 133 to 140. i / 2 picks the column and odd i the value row; for example, i =
    // 3 gives column 185, top 47 and id 136.
    for (int i = 0; i < 8; ++i) {
        const int column = kLcdColumns[i / 2];
        const int top = i % 2 ? kLcdValueTop : kLcdNameTop;
        bitmaps[133 + i] = crop(panel, column, top, kLcdFieldW, kLcdFieldH);
    }
    bitmaps[141] = crop(panel, kFader.l, kFader.t, 23, 84);
    bitmaps[142] = drawHandle(panel);
    bitmaps[143] = crop(panel, kReadout.l, kReadout.t, kReadout.w(), kReadout.h());
    bitmaps[144] = drawBar(panel, false);
    bitmaps[145] = drawBar(panel, true);
    bitmaps[146] = drawAbout();

    std::FILE* src = std::fopen(argv[2], "w");
    if (!src) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(src, "// Generated by varnel_art: Varnel's editor bitmaps as PNG files.\n"
                      "#include \"teoma_bitmaps.h\"\n\nnamespace {\n");
    int status = 0;
    // Each bitmap is written both as a PNG file and into memory for the source. A failure sets
    // status but the loop goes on, so every problem is reported.
    for (auto& [id, surface] : bitmaps) {
        const std::string png = dir + "/varnel_" + std::to_string(id) + ".png";
        if (cairo_surface_write_to_png(surface, png.c_str()) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "varnel_art: cannot write %s\n", png.c_str());
            status = 1;
        }
        std::vector<unsigned char> bytes;
        if (cairo_surface_write_to_png_stream(surface, appendBytes, &bytes) != CAIRO_STATUS_SUCCESS)
            status = 1;
        std::fprintf(src, "const unsigned char png%d[] = {", id);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            std::fprintf(src, "%s%u,", i % 24 ? "" : "\n", static_cast<unsigned>(bytes[i]));
        std::fprintf(src, "\n};\n");
    }
    std::fprintf(src, "} // namespace\n\nconst TeomaBitmapBlob kTeomaBitmapBlobs[] = {\n");
    for (auto& [id, surface] : bitmaps)
        std::fprintf(src, "    {%d, %d, %d, png%d, sizeof png%d},\n", id,
                     cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), id, id);
    std::fprintf(src, "};\nconst int kTeomaBitmapCount = %zu;\n", bitmaps.size());
    if (std::fclose(src) != 0) status = 1;
    for (auto& [id, surface] : bitmaps) cairo_surface_destroy(surface);
    // On any failure the source file is deleted, so a half-written file is not left behind. PNG
    // files already written stay in place.
    if (status != 0) std::remove(argv[2]);
    return status;
}
