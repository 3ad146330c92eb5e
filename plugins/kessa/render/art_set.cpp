/*
 * Renders every picture of Kessa's skin into a map keyed by "control.role". The GUI renderer draws
 * the form's controls first, and their role pictures are copied out. Fader thumbs are drawn here
 * over the part of the background panel beneath them, and the about picture is drawn last. Both
 * local renderers draw at four times the size, soften heights, light the height field with the
 * renderer's props, and then scale back down into a 24-bit bitmap.
 */
#include "art_set.h"

#include "TGUIRenderer.h"
#include "lighting.h"

#include <string>

#ifndef KESSA_VERSION
// Shown in the about picture's version line when the build defines no version.
#define KESSA_VERSION "0.0"
#endif

namespace kessa::render {

namespace {

using form::Role;
// The factor of two 2x oversamplings, so sizes given in output pixels are multiplied by it before
// drawing.
constexpr int kScale = 4;

// The fader thumb: a dark cap with a bright line across, lit over the rail under it.
TBitmap RenderThumb(const TBitmap& under, const TGUIRendererProps& props) {
    TImage80 img;
    img.CopyFrom(under);
    img.OverSample2x();
    img.OverSample2x();
    const int w = img.Width(), h = img.Height();
    // The bevel sets only heights, from 300 below flat at the edge to 300 above. The kScale-wide
    // border that the cap below leaves uncovered therefore keeps the rail's colour.
    img.DrawRectangleRoundedFacet(0, 0, w, h, 3 * kScale, 2 * kScale, kFlatHeight - 300, kFlatHeight + 300);
    const TColor80 face = Color80(58 * 256, 60 * 256, 66 * 256, 65535, kFlatHeight + 900);
    img.DrawRectangleRoundedSphered(kScale, kScale, w - 2 * kScale, h - 2 * kScale, 3 * kScale, face,
                                    kFlatHeight + 300);
    // Ribs above and below the line.
    for (int i = -2; i <= 2; ++i) {
        if (i == 0) continue;
        // With i running over -2, -1, 1 and 2, the offsets from the centre are -24, -12, 12 and 24
        // pixels at this scale.
        const float y = h / 2.0f + i * 3.0f * kScale;
        img.DrawLine(5.0f * kScale, y, w - 5.0f * kScale, y, 0.6f * kScale,
                     Color80(40 * 256, 42 * 256, 46 * 256, 65535, kFlatHeight + 700));
    }
    img.DrawLine(3.0f * kScale, h / 2.0f, w - 3.0f * kScale, h / 2.0f, 0.8f * kScale,
                 Color80(235 * 256, 235 * 256, 235 * 256, 65535, kFlatHeight + 1000));
    // Heights are softened before the lighting step, which shades from them.
    for (int i = 0; i < 4; ++i) img.SoftenHeights();
    ApplyHeightMap(img, props.ambientLight, props.shadowContrast, props.glossiness);
    // Two halvings undo the two doublings, giving the size of the part under the thumb.
    img.DownSample2x();
    img.DownSample2x();
    TBitmap out;
    img.CopyTo(out);
    return out;
}

// The about picture: a small steel plate with the product name raised and the version printed.
TBitmap RenderAbout(const TGUIRendererProps& props) {
    // The steel is generated at output size and only then scaled up by four.
    TImage80 img(form::kAboutWidth, form::kAboutHeight);
    GenerateBrushedSteel(img);
    img.OverSample2x();
    img.OverSample2x();
    const int w = img.Width(), h = img.Height();
    img.DrawRectangleRoundedFacet(0, 0, w, h, 6 * kScale, 3 * kScale, kFlatHeight - 500, kFlatHeight);
    // Each corner gets a sphere with a dark stroke rising to the right across it. The corners sit
    // 7 pixels from the left and top edges and 8 from the right and bottom edges.
    for (auto [x, y] : {std::pair{7, 7},
                        {form::kAboutWidth - 8, 7},
                        {7, form::kAboutHeight - 8},
                        {form::kAboutWidth - 8, form::kAboutHeight - 8}}) {
        img.DrawSphere(x * kScale, y * kScale, 4 * kScale,
                       Color80(150 * 256, 150 * 256, 155 * 256, 65535, kFlatHeight),
                       Color80(200 * 256, 200 * 256, 205 * 256, 65535, kFlatHeight + 500));
        img.DrawLine((x - 2.6f) * kScale, (y + 1) * kScale, (x + 2.6f) * kScale, (y - 1) * kScale,
                     0.5f * kScale, Color80(70 * 256, 70 * 256, 72 * 256, 65535, kFlatHeight + 150));
    }
    const TColor80 ink = Color80(34 * 256, 34 * 256, 38 * 256, 65535, 0);
    auto centred = [&](float y, float size, float half, std::string_view text, bool raised) {
        // The width is measured at the unscaled size. For example, an about width of 200 and a
        // text width of 120 give x = 40, which is drawn at 160.
        const float x = (form::kAboutWidth - TImage80::TextWidth(size, text)) / 2;
        if (raised)
            img.WriteText(x * kScale, y * kScale, size * kScale, half * kScale, text,
                          Color80(52 * 256, 54 * 256, 60 * 256, 65535, kFlatHeight + 500));
        else
            img.PrintText(x * kScale, y * kScale, size * kScale, half * kScale, text, ink);
    };
    // Only the product name is raised; the smaller lines are printed with ink.
    centred(28, 30, 2.0f, "KESSA", true);
    centred(72, 8, 0.65f, "STEREO REVERB", false);
    centred(92, 7, 0.6f, "VERSION " KESSA_VERSION, false);
    centred(118, 5, 0.5f, "CLICK TO CLOSE", false);
    img.SoftenHeights();
    img.SoftenHeights();
    ApplyHeightMap(img, props.ambientLight, props.shadowContrast, props.glossiness);
    img.DownSample2x();
    img.DownSample2x();
    TBitmap out;
    img.CopyTo(out);
    return out;
}

} // namespace

std::string PictureName(std::string_view control, std::string_view role) {
    return std::string(control) + "." + std::string(role);
}

// On renderer failure this returns false before writing anything. Otherwise entries with the same
// names are replaced and other entries are kept.
bool RenderKessaArtSet(std::map<std::string, TBitmap>& pictures, int threads) {
    TGUIRenderer renderer;
    renderer.props.threads = threads;
    TSkinForm form = MakeKessaSkinForm();
    if (!renderer.RenderGui(form)) return false;

    for (TSkinControl& c : form.controls) {
        for (int i = 0; i < form::kRoleCount; ++i) {
            const Role role = static_cast<Role>(i);
            // Thumbs are handled below, drawn over the panel beneath them.
            if (!form::HasRole(c.control->roles, role) || role == Role::Thumb) continue;
            pictures[PictureName(c.control->name, form::RoleName(role))] = c.Picture(role);
        }
        if (form::HasRole(c.control->roles, Role::Thumb)) {
            const ui::Rect r = c.control->rect;
            // The form must contain a control named BackgroundImage whose picture RenderGui has
            // filled.
            const TBitmap& panel = form.Find("BackgroundImage")->Picture(Role::Picture);
            const TBitmap under =
                panel.Part(r.x + 1, r.y + 60, form::kFaderThumbWidth, form::kFaderThumbHeight);
            pictures[PictureName(c.control->name, form::RoleName(Role::Thumb))] =
                RenderThumb(under, renderer.props);
        }
    }
    // The about picture is no control of the skin form, so it is rendered on its own with the same
    // lighting props.
    pictures[PictureName(form::AboutPicture().name, form::RoleName(Role::Picture))] =
        RenderAbout(renderer.props);
    return true;
}

} // namespace kessa::render
