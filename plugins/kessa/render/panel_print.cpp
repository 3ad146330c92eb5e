/*
 * Paints the panel's artwork other than the controls into an image that carries a height per
 * pixel. Painter holds the image and the scale and turns form units into pixels by multiplying by
 * it, so every position below is in form units. DrawPanelFeatures draws the faceplate bevel,
 * screws and control groups first. It then walks the form's controls and draws a screen, scale or
 * label for each by its kind. Last come the meter scales, clip labels and product name, found by
 * control name.
 */
#include "panel_print.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace kessa::render {

namespace {

using form::Kind;

// Height of the sunken floor under screens and fader slots, 1400 below the flat faceplate.
constexpr int kWell = kFlatHeight - 1400;
const TColor80 kInk = Color80(34 * 256, 34 * 256, 38 * 256, 65535, 0);
const TColor80 kScreen = Color80(190 * 256, 202 * 256, 184 * 256, 65535, kWell);
const TColor80 kGrid = Color80(166 * 256, 180 * 256, 160 * 256, 65535, 0);
const TColor80 kGridStrong = Color80(140 * 256, 154 * 256, 136 * 256, 65535, 0);

// TextWidth is measured in unscaled units, so PrintCentred and PrintRight shift the text in form
// units before Print multiplies by s.
struct Painter {
    TImage80& img;
    int s;

    void Print(float x, float y, float size, std::string_view text, const TColor80& ink = kInk) {
        img.PrintText(x * s, y * s, size * s, 0.55f * s, text, ink);
    }
    void PrintCentred(float cx, float y, float size, std::string_view text) {
        Print(cx - TImage80::TextWidth(size, text) / 2, y, size, text);
    }
    void PrintRight(float right, float y, float size, std::string_view text) {
        Print(right - TImage80::TextWidth(size, text), y, size, text);
    }
    void Line(float x0, float y0, float x1, float y1, const TColor80& ink, float half = 0.5f) {
        img.PrintLine(x0 * s, y0 * s, x1 * s, y1 * s, half * s, ink);
    }
    // A sunken screen filling r, behind a bevel around it and a dark rim.
    void Screen(const ui::Rect& r) {
        // The outer bevel reaches 3 units beyond r and slopes from flat height down to kWell. The
        // dark rim one unit outside r and the screen fill then sit on that floor.
        img.DrawRectangleRoundedFacet((r.x - 3) * s, (r.y - 3) * s, (r.w + 6) * s, (r.h + 6) * s, 4 * s,
                                      3 * s, kFlatHeight, kWell);
        img.DrawFrameRounded((r.x - 1) * s, (r.y - 1) * s, (r.w + 2) * s, (r.h + 2) * s, 2 * s, s,
                             Color80(60 * 256, 62 * 256, 60 * 256, 65535, kWell));
        img.DrawRectangleRounded(r.x * s, r.y * s, r.w * s, r.h * s, s, kScreen);
    }
    // A groove around a group of controls.
    void Group(int left, int top, int right, int bottom) {
        img.EngraveFrameRounded(left * s, top * s, (right - left) * s, (bottom - top) * s, 6 * s, s, -700);
    }
    void Screw(int cx, int cy) {
        img.DrawSphere(cx * s, cy * s, 4 * s, Color80(150 * 256, 150 * 256, 155 * 256, 65535, kFlatHeight),
                       Color80(200 * 256, 200 * 256, 205 * 256, 65535, kFlatHeight + 500));
        const float d = 2.6f * s;
        img.DrawLine(cx * s - d, cy * s + d * 0.4f, cx * s + d, cy * s - d * 0.4f, 0.5f * s,
                     Color80(70 * 256, 70 * 256, 72 * 256, 65535, kFlatHeight + 150));
    }
};

// Positive values get a plus sign: 6 gives "+6", while 0 and -6 print as they are.
std::string Decibels(int db) {
    char text[8];
    std::snprintf(text, sizeof text, db > 0 ? "+%d" : "%d", db);
    return text;
}

void PlotGrid(Painter& p, const form::Control& c) {
    const ui::Rect r = c.rect;
    const double W = r.w - 2;
    const double span = std::log2(20000.0 / 30.0);
    for (double f : {100.0, 1000.0, 10000.0}) {
        const double x = std::nearbyint(std::log2(f / 30) / span * W + 1) + 1 + r.x;
        p.Line(float(x + 0.5), r.y + 1.0f, float(x + 0.5), r.Bottom() - 1.0f, kGrid);
    }
    for (double g : {-c.viewRange / 2.0, 0.0, c.viewRange / 2.0}) {
        const double y = std::nearbyint((0.5 - g / (2 * c.viewRange)) * r.h) + r.y;
        p.Line(r.x + 1.0f, float(y + 0.5), r.Right() - 1.0f, float(y + 0.5), g == 0 ? kGridStrong : kGrid);
    }
}

// The thumb travels 174 units, starting 10 units below the control's top. Numbers are printed only
// when asked, right-aligned to the left of the control.
void FaderScale(Painter& p, const form::Control& c, bool numbers) {
    const ui::Rect r = c.rect;
    const float cx = r.x + r.w / 2.0f;
    const float top = r.y + 10, travel = 174;
    // Slot along the thumb's travel.
    p.img.DrawRectangleRoundedFacet(int((cx - 4) * p.s), int((top - 4) * p.s), 8 * p.s,
                                    int((travel + 8) * p.s), 3 * p.s, 2 * p.s, kFlatHeight, kWell);
    p.img.DrawRectangleRounded(int((cx - 2) * p.s), int((top - 2) * p.s), 4 * p.s, int((travel + 4) * p.s),
                               2 * p.s, Color80(28 * 256, 28 * 256, 30 * 256, 65535, kWell - 200));
    // The fader sets 2 s^3 (s = 1 at the top): marks at whole decibels.
    for (int db : {6, 0, -6, -12, -24, -48}) {
        // The mark is placed (1 - s) * travel below the top. For 0 dB, s = cbrt(0.5) = 0.794, so
        // the mark is at top + 35.9, floored to top + 35, plus a half.
        const double s = std::cbrt(std::pow(10.0, db / 20.0) / 2);
        // On a pixel row's centre, so the mark stays one pixel sharp.
        const float y = std::floor(top + float((1 - s) * travel)) + 0.5f;
        const float len = db == 0 ? 9 : 7;
        // Each tick starts 7 units out from the centre and reaches a further len - 2 units, so the
        // 0 dB tick is 7 long and the others are 5.
        p.Line(cx - 7 - len + 2, y, cx - 7, y, kInk, 0.45f);
        p.Line(cx + 7, y, cx + 7 + len - 2, y, kInk, 0.45f);
        if (numbers) p.PrintRight(r.x - 2.0f, y - 2.5f, 5, Decibels(db));
    }
}

// Meters light level/200 of their height at level = 160 * amplitude.
void MeterScale(Painter& p, const form::Control& left, const form::Control& right, bool numbersLeft) {
    // Ticks span the gap between the two meters, 2 units clear of each. At -6 dB with a.h = 200
    // the level is 160 * 0.501 = 80.2, so the tick sits at floor(a.Bottom() - 80.2) + 0.5. Numbers
    // go to the left of the left meter or the right of the right one.
    const ui::Rect a = left.rect, b = right.rect;
    for (int db : {0, -3, -6, -10, -20}) {
        const float y =
            std::floor(a.Bottom() - float(160.0 * std::pow(10.0, db / 20.0) * a.h / 200.0)) + 0.5f;
        p.Line(a.Right() + 2.0f, y, b.x - 2.0f, y, kInk, 0.45f);
        if (numbersLeft)
            p.PrintRight(a.x - 2.0f, y - 2.5f, 5, Decibels(db));
        else
            p.Print(b.Right() + 2.0f, y - 2.5f, 5, Decibels(db));
    }
}

} // namespace

void DrawPanelFeatures(TImage80& panel, const TSkinForm& form, int scale) {
    Painter p{panel, scale};
    const int W = form::kFormWidth, H = form::kFormHeight;
    // Faceplate bevel.
    panel.DrawRectangleRoundedFacet(0, 0, W * scale, H * scale, 6 * scale, 3 * scale, kFlatHeight - 500,
                                    kFlatHeight);
    for (auto [x, y] : {std::pair{7, 7}, {W - 8, 7}, {7, H - 8}, {W - 8, H - 8}}) p.Screw(x, y);
    // The faders with their scale and read-outs; the knobs with theirs.
    p.Group(70, 129, 252, 376);
    p.Group(258, 146, 443, 376);

    // Only the first ScrollBar in the form's control order gets scale numbers.
    bool firstFader = true;
    for (const TSkinControl& sc : form.controls) {
        const form::Control& c = *sc.control;
        const ui::Rect r = c.rect;
        // Kinds not listed here get nothing drawn in this pass.
        switch (c.kind) {
        case Kind::FrequencyPlot:
            p.Screen(r);
            PlotGrid(p, c);
            p.PrintCentred(r.x + r.w / 2.0f, 9, 6, c.label);
            break;
        case Kind::Goniometer:
            p.Screen(r);
            p.Line(r.x + r.w / 2.0f, r.y + 2.0f, r.x + r.w / 2.0f, r.Bottom() - 2.0f, kGrid);
            p.Line(r.x + 2.0f, r.y + r.h / 2.0f, r.Right() - 2.0f, r.y + r.h / 2.0f, kGrid);
            p.PrintCentred(r.x + r.w / 2.0f, r.y - 11.0f, 5.5f, c.label);
            break;
        case Kind::LabelBox:
            p.Screen(r);
            break;
        case Kind::ScrollBar:
            FaderScale(p, c, firstFader);
            firstFader = false;
            p.PrintCentred(r.x + r.w / 2.0f, r.y - 11.0f, 5.5f, c.label);
            break;
        case Kind::Knob:
            p.PrintCentred(r.x + r.w / 2.0f, r.Bottom() + 3.0f, 5, c.label);
            break;
        default:
            break;
        }
    }

    // Meter scales and their labels need both controls of a pair; if either is missing, that pair
    // is skipped.
    const TSkinControl* inL = form.Find("InVUMeterBoxL");
    const TSkinControl* inR = form.Find("InVUMeterBoxR");
    const TSkinControl* outL = form.Find("VUMeterBoxL");
    const TSkinControl* outR = form.Find("VUMeterBoxR");
    if (inL && inR) {
        MeterScale(p, *inL->control, *inR->control, true);
        p.PrintCentred((inL->control->rect.x + inR->control->rect.Right()) / 2.0f, 208, 5.5f, "IN");
    }
    if (outL && outR) {
        MeterScale(p, *outL->control, *outR->control, false);
        p.PrintCentred((outL->control->rect.x + outR->control->rect.Right()) / 2.0f, 208, 5.5f, "OUT");
    }
    for (auto [l, r] : {std::pair{"InClipLSwitch", "InClipRSwitch"}, {"OutClipLSwitch", "OutClipRSwitch"}}) {
        const TSkinControl* a = form.Find(l);
        const TSkinControl* b = form.Find(r);
        if (a && b) p.PrintCentred((a->control->rect.x + b->control->rect.Right()) / 2.0f, 368, 4.5f, "CLIP");
    }

    // The product name, raised, where a click opens the about box.
    const float size = 11;
    // The name is centred across the strip from 0 to 67 units, and REVERB is centred below it at
    // 33.5.
    const float x = (67 - TImage80::TextWidth(size, "KESSA")) / 2;
    panel.WriteText(x * scale, 156.0f * scale, size * scale, 0.9f * scale, "KESSA",
                    Color80(52 * 256, 54 * 256, 60 * 256, 65535, kFlatHeight + 450));
    p.PrintCentred(33.5f, 172, 4.5f, "REVERB");
}

} // namespace kessa::render
