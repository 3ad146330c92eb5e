/*
 * Draws the panel's knob, push button and level meter into a TImage80, whose pixels carry a
 * colour, a weight and a height, so each widget is shaped as much by heights as by colours.
 * DrawKnob stacks its layers in a fixed order; some layers are drawn on a second image and merged
 * in, and later ones rely on the heights the earlier ones left. DrawButton reports through Report
 * and draws nothing when it does not fit. DrawLevelMeter also copies its lit cells into a separate
 * glow image.
 */
#include "widgets.h"

#include "report.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace kessa::render {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr int kOpaque = 65535;

TColor80 Grey(int v, int weight, int height) {
    return Color80(v, v, v, weight, height);
}
} // namespace

void DrawKnob(TImage80& image, const TKnobStyle& style, double angle, double travel, int scale) {
    const int width = image.Width();
    const int cx = width / 2, cy = image.Height() / 2;
    // This is two pixels short of half the width, so a 164-wide image gives cx 82 and R 80. The
    // heights below scale with R; e.g. base + 50 × (8 × 80 / 10) = 19734 at the body's top.
    const int R = width / 2 - 2;
    const int base = 16534;
    const int body = R * style.maxRadius / 100;

    // 1. Flat ground and the drop shadow.
    image.Fill(Color80(0, 0, 0, 0, kFlatHeight));
    image.DrawCircle(cx, cy, body + 6, Grey(8000, 55535, 15784));
    // 2. Body.
    image.DrawCone(cx, cy, body, Color80From24(style.sideColor, kOpaque, 16434),
                   Color80From24(style.sideColor, kOpaque, base + 50 * (8 * R / 10)));
    // 3. Cap.
    TImage80 part(image.Width(), image.Height());
    part.Fill(TColor80{});
    // The cap goes on a separate cleared image and is merged in by MixMax rather than drawn
    // straight over the body.
    part.DrawConeCutten(cx, cy, R * 80 / 100, R * 80 * style.hatRadius / 10100, Grey(18000, kOpaque, base),
                        Grey(18000, kOpaque, base + 50 * (11 * R / 10)));
    image.MixMax(0, 0, part);
    // 4. Grip marks.
    const TColor80 grip = Color80(0, 0, 0, style.relief * 256, base);
    // The 24 marks are 15 degrees apart and offset by angle, so they turn with the pointer; r0 is
    // computed in integers, e.g. 80 × 80 / 100 = 64.
    for (int i = 0; i < 24; ++i) {
        const double a = angle + 2 * kPi * i / 24;
        const double r0 = R * 80 / 100, r1 = R * 80 * style.hatRadius * 11 / 100000;
        image.DrawLineHeightAlpha(float(cx - r0 * std::cos(a)), float(cy - r0 * std::sin(a)),
                                  float(cx - r1 * std::cos(a)), float(cy - r1 * std::sin(a)),
                                  float(scale) / 2, grip);
    }
    // 5. Top, cutting the knob at 19034 outside it.
    part.Fill(Color80(0, 0, 0, 0, 19034));
    part.DrawSphere(cx, cy, R * style.hatRadius / 100,
                    Color80From24(style.color, kOpaque, base + 50 * (8 * R / 10)),
                    Color80From24(style.color, kOpaque, base + 50 * (12 * R / 10)));
    image.MixLower(0, 0, part);
    // 6. Fine concentric ridges.
    for (int k = 0; k <= body / 2 - 1; ++k)
        image.DrawCircleHeightAdd(cx, cy, 2 * k, Color80(0, 0, 0, 51200, k % 2 == 0 ? -200 : 200));
    // 7. Grooves either side of the pointer.
    if (style.cuts) {
        // The grooves go on a layer filled at the height 65535 and are merged with MixLower. They
        // run at right angles to the pointer, from 2 × (width / 6) to width / 6 from the centre,
        // which is 54 to 27 at width 164.
        part.Fill(Color80(0, 0, 0, 0, 65535));
        for (double side : {-kPi / 2, kPi / 2}) {
            const double a = angle + side;
            const double r0 = 2 * (width / 6), r1 = width / 6;
            part.DrawGradient(float(cx - r0 * std::cos(a)), float(cy - r0 * std::sin(a)),
                              float(cx - r1 * std::cos(a)), float(cy - r1 * std::sin(a)), float(scale),
                              Grey(0, kOpaque, base + 50 * (15 * R / 10)),
                              Grey(0, kOpaque, base + 50 * (3 * R / 10)));
        }
        image.MixLower(0, 0, part);
    }
    // 8. Pointer.
    {
        // The pointer runs from width/15 out to R × hatRadius / 120, on the side opposite angle;
        // its grey 40000 at full weight is what the knob tests look for.
        const double r0 = width / 15, r1 = R * style.hatRadius / 120;
        image.DrawLine(float(cx - r0 * std::cos(angle)), float(cy - r0 * std::sin(angle)),
                       float(cx - r1 * std::cos(angle)), float(cy - r1 * std::sin(angle)), 0.75f * scale,
                       Grey(40000, kOpaque, base + 50 * (5 * R / 10)));
    }
    // 9. Trail of dots from the start of the travel to the pointer.
    if (style.positionHighlight) {
        const double s = kPi / 2 - kPi * travel / 360;
        // s is where the travel starts: travel 270 gives π/2 − 3π/4 = −π/4. About 40 dots are
        // drawn per radian; at angle = s, n is 1 and no dot is drawn, and at angle π/2, n is
        // round(0.75π × 40) + 1 = 95.
        const int n = static_cast<int>(std::nearbyint((angle - s) * 40)) + 1;
        const int rho = R * style.maxRadius / 95;
        for (int i = 2; i <= n; ++i) {
            // When i reaches n, a equals angle, so the last dot sits at the pointer's angle; the
            // z-buffered circles replace only lower pixels.
            const double a = ((n - i) * s + i * angle) / n;
            image.DrawCircleZBuffer(static_cast<int>(std::nearbyint(cx - rho * std::cos(a))),
                                    static_cast<int>(std::nearbyint(cy - rho * std::sin(a))), rho / 14,
                                    Color80(20000, 50000, 65535, 45535, 16334));
        }
    }
    // 10.
    const int soften = scale > 2 ? 6 : 2;
    for (int i = 0; i < soften; ++i) image.SoftenHeights();
}

void DrawButton(TImage80& image, int x, int y, int width, int height, bool down, bool on,
                std::string_view caption, std::uint32_t color) {
    // Only the lower edge is compared with the image; e.g. y 20 and height 21 on a 40-row image
    // return here with nothing drawn.
    if (y + height > image.Height()) {
        Report("Button '" + std::string(caption) + "' is outside background picture");
        return;
    }
    // The corner radius is a fifth and the facet a twelfth of the shorter side, each at least 2; a
    // 40×20 button gets radius 4 and facet 2 (20/12 = 1).
    const int radius = std::max(std::min(width, height) / 5, 2);
    const int facet = std::max(std::min(width, height) / 12, 2);
    image.DrawRectangleRoundedFacet(x, y, width, height, radius, facet, 16434, 15384);
    const int ix = x + facet, iy = y + facet, iw = width - 2 * facet, ih = height - 2 * facet;
    // An off button fades its colour 110/256 of the way to black.
    const TColor80 body =
        on ? Color80From24(color, 65535, 15384)
           : CrossFadeColor80(Color80From24(color, 65535, 15384), Color80(0, 0, 0, 65535, 15384), 110);
    image.DrawRectangleRounded(ix, iy, iw, ih, radius, body);
    image.DrawRectangleRoundedGradientBlend(ix, iy, iw, ih, radius, Color80(65535, 65535, 65535, 9000, 15384),
                                            Color80(0, 0, 0, 14000, 15384));
    TColor80 face =
        image.At(std::min(ix + iw / 2, image.Width() - 1), std::min(iy + ih / 2, image.Height() - 1));
    // Up faces sit at 16384 + 550 = 16934 and pressed ones at 16384 − 1450 = 14934.
    face.h = static_cast<std::uint16_t>(16384 + 50 * (11 - 40 * (down ? 1 : 0)));
    image.DrawRectangleRoundedSphered(ix, iy, iw, ih, radius, face, 15384);
    if (on) image.ShineRectangleRounded(ix, iy, iw, ih, radius, 70);
    // The text takes 45% of the inner height unless 80% of the inner width is narrower. The width
    // at size 1 is floored at 0.1, so an empty caption does not divide by zero.
    const float size = std::min(ih * 0.45f, iw * 0.8f / std::max(TImage80::TextWidth(1, caption), 0.1f));
    const float tw = TImage80::TextWidth(size, caption);
    image.WriteText(ix + (iw - tw) / 2, iy + (ih - size) / 2, size, std::max(size / 12, 1.0f), caption,
                    Color80(65535, 65535, 65535, 65535, face.h + 120));
}

void DrawLevelMeter(TImage80& image, TImage80& glow, int x, int y, int width, int height,
                    const TLevelMeterStyle& style, bool lit, int scale) {
    const int well = kFlatHeight - 400;
    // Sunken window with a bevel of one pixel at the final size.
    image.DrawRectangleRoundedFacet(x, y, width, height, scale, scale, kFlatHeight, well);
    const int inset = scale + (style.pad ? scale : 0);
    const int cx = x + inset, cw = width - 2 * inset;
    const int top = y + inset, bottom = y + height - inset;
    if (cw <= 0 || bottom <= top) return;
    if (style.frame)
        image.DrawFrameRounded(x, y, width, height, scale, scale / 2 + 1,
                               Color80(4000, 4000, 4000, 65535, well));
    const int cell = std::max(style.cellHeight, 1);
    const TColor80 topC = Color80From24(lit ? style.topOn : style.topOff, 65535, 0);
    const TColor80 midC = Color80From24(lit ? style.midOn : style.midOff, 65535, 0);
    const TColor80 botC = Color80From24(lit ? style.bottomOn : style.bottomOff, 65535, 0);
    const int span = bottom - top;
    for (int row = top; row < bottom; ++row) {
        // E.g. with 11 rows, row 5 gives 5 × 512 / 10 = 256, exactly the middle colour; below 256
        // the top colour fades to the middle one, and above it the middle fades to the bottom.
        const int t = (row - top) * 512 / std::max(span - 1, 1); // 0 top .. 512 bottom
        TColor80 c = t < 256 ? CrossFadeColor80(topC, midC, t) : CrossFadeColor80(midC, botC, t - 256);
        const int inCell = (row - top) % cell;
        // When cells are taller than one row, each cell's last row is a gap: it sits at the
        // window's height and is faded 90/256 towards black, while the other rows stand relief ×
        // 40 higher.
        const bool gap = cell > 1 && inCell == cell - 1;
        c.h = static_cast<std::uint16_t>(well + style.relief * (gap ? 0 : 40));
        if (gap) c = CrossFadeColor80(c, Color80(0, 0, 0, 65535, c.h), 90);
        if (row < 0 || row >= image.Height()) continue;
        for (int col = std::max(cx, 0); col < std::min(cx + cw, image.Width()); ++col) {
            if (style.ellipse) {
                const float dx = (col + 0.5f - (cx + cw / 2.0f)) / (cw / 2.0f);
                if (std::fabs(dx) > 1) continue;
            }
            image.At(col, row) = c;
            // Lit rows also copy their colour, at full weight, into glow wherever glow covers the
            // pixel.
            if (lit && glow.Inside(col, row)) {
                TColor80& g = glow.At(col, row);
                g.b = c.b, g.g = c.g, g.r = c.r, g.w = 65535;
            }
        }
    }
}

} // namespace kessa::render
