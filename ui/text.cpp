/*
 * Draws and measures text with fixed font options. TextWidth and DrawText set the font between
 * cairo_save and cairo_restore, so the caller's font, size and options are back afterwards.
 */
#include "text.h"

namespace ui {

void SetFont(cairo_t* cr, const Font& font) {
    cairo_select_font_face(cr, font.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.size);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
}

double TextWidth(cairo_t* cr, const Font& font, std::string_view text) {
    // cairo takes a null-terminated string, which a string_view does not promise.
    const std::string s(text);
    cairo_save(cr);
    SetFont(cr, font);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    cairo_restore(cr);
    // The advance, not the ink extents: where the next text would start.
    return ext.x_advance;
}

void DrawText(cairo_t* cr, const Font& font, std::string_view text, double x, double y) {
    const std::string s(text);
    cairo_save(cr);
    SetFont(cr, font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // The baseline at y + ascent puts the top of the line box at y.
    cairo_move_to(cr, x, y + fe.ascent);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

} // namespace ui
