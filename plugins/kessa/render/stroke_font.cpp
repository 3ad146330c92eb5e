/*
 * Builds a table of stroke glyphs once, on first use, from polyline strings on a 4-by-6 grid,
 * scaled so the capital height is 1, and answers glyph lookups and text widths from it. TheFont
 * constructs the single Font the first time it is needed. GlyphFor folds letters to capitals and
 * falls back to the blank for anything the table lacks. StrokeTextWidth sums the advances that
 * GlyphFor returns.
 */
#include "stroke_font.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

namespace kessa::render {

namespace {

// Polylines on a grid 4 wide and 6 high ("x,y x,y ...", ';' starts a new line).
struct Source {
    char c;
    const char* strokes;
    // Together with the 1.6-unit gap this sets the advance; e.g. 'I' advances (2 + 1.6) / 6 = 0.6.
    int width; // grid columns the glyph occupies
};

// Only characters listed here get an advance above 0, which is what GlyphFor tests for; the space
// gets an advance but no strokes.
constexpr Source kSources[] = {
    {'A', "0,6 0,2 1,0 3,0 4,2 4,6;0,3.5 4,3.5", 4},
    {'B', "0,0 0,6 3,6 4,5 4,4 3,3 0,3;0,0 3,0 3.7,0.7 3.7,2.3 3,3", 4},
    {'C', "4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5", 4},
    {'D', "0,0 0,6 2.5,6 4,4.5 4,1.5 2.5,0 0,0", 4},
    {'E', "4,0 0,0 0,6 4,6;0,3 3,3", 4},
    {'F', "4,0 0,0 0,6;0,3 3,3", 4},
    {'G', "4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5 4,3.5 2.5,3.5", 4},
    {'H', "0,0 0,6;4,0 4,6;0,3 4,3", 4},
    {'I', "0,0 2,0;1,0 1,6;0,6 2,6", 2},
    {'J', "4,0 4,5 3,6 1,6 0,5", 4},
    {'K', "0,0 0,6;4,0 0,3.5;1.3,2.7 4,6", 4},
    {'L', "0,0 0,6 4,6", 4},
    {'M', "0,6 0,0 2.5,3.5 5,0 5,6", 5},
    {'N', "0,6 0,0 4,6 4,0", 4},
    {'O', "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0", 4},
    {'P', "0,6 0,0 3,0 4,1 4,2.5 3,3.5 0,3.5", 4},
    {'Q', "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0;2.5,4.5 4,6.3", 4},
    {'R', "0,6 0,0 3,0 4,1 4,2.3 3,3.3 0,3.3;2,3.3 4,6", 4},
    {'S', "4,1 3,0 1,0 0,1 0,2 1,3 3,3 4,4 4,5 3,6 1,6 0,5", 4},
    {'T', "0,0 4,0;2,0 2,6", 4},
    {'U', "0,0 0,5 1,6 3,6 4,5 4,0", 4},
    {'V', "0,0 2,6 4,0", 4},
    {'W', "0,0 1.2,6 2.5,2 3.8,6 5,0", 5},
    {'X', "0,0 4,6;4,0 0,6", 4},
    {'Y', "0,0 2,3 4,0;2,3 2,6", 4},
    {'Z', "0,0 4,0 0,6 4,6", 4},
    {'0', "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0", 4},
    {'1', "0.5,1.2 2,0 2,6;0.5,6 3.5,6", 4},
    {'2', "0,1 1,0 3,0 4,1 4,2.3 0,6 4,6", 4},
    {'3', "0,1 1,0 3,0 4,1 4,2 3,3 1.5,3;3,3 4,4 4,5 3,6 1,6 0,5", 4},
    {'4', "3,6 3,0 0,4 4,4", 4},
    {'5', "4,0 0.3,0 0,3 3,2.6 4,3.6 4,5 3,6 1,6 0,5", 4},
    {'6', "3.8,0.6 3,0 1,0 0,1 0,5 1,6 3,6 4,5 4,3.8 3,2.8 1,2.8 0,3.8", 4},
    {'7', "0,0 4,0 1.5,6", 4},
    {'8', "1,0 3,0 4,1 4,2 3,3 1,3 0,2 0,1 1,0;1,3 0,4 0,5 1,6 3,6 4,5 4,4 3,3", 4},
    {'9', "0.2,5.4 1,6 3,6 4,5 4,1 3,0 1,0 0,1 0,2.2 1,3.2 3,3.2 4,2.2", 4},
    {'-', "0.5,3 3.5,3", 4},
    {'+', "0.5,3 3.5,3;2,1.5 2,4.5", 4},
    {'.', "0.4,5.8 0.6,5.8", 1},
    {'/', "0,6 3,0", 3},
    {' ', "", 3},
};

struct Font {
    std::array<StrokeGlyph, 128> glyphs;
    Font() {
        constexpr float unit = 1.0f / 6.0f;
        constexpr float gap = 1.6f; // grid units between glyphs
        for (const Source& s : kSources) {
            StrokeGlyph& g = glyphs[static_cast<unsigned char>(s.c)];
            g.advance = (s.width + gap) * unit;
            std::string text = s.strokes;
            std::size_t start = 0;
            // The <= makes the text after the last ';', or an empty string such as the space's, a
            // line of its own; start then passes the end and the loop stops.
            while (start <= text.size()) {
                const std::size_t end = std::min(text.find(';', start), text.size());
                const std::string line = text.substr(start, end - start);
                float px = 0, py = 0;
                // A polyline's first point only places the pen; each later point adds a segment
                // from the one before, scaled by unit.
                bool first = true;
                const char* p = line.c_str();
                char* next = nullptr;
                for (;;) {
                    const float x = std::strtof(p, &next);
                    // strtof converts nothing at the end of the line, and that ends the polyline.
                    if (next == p) break;
                    p = next + 1; // the comma
                    const float y = std::strtof(p, &next);
                    p = next;
                    if (!first) g.segments.push_back({px * unit, py * unit, x * unit, y * unit});
                    px = x, py = y, first = false;
                }
                start = end + 1;
            }
        }
    }
};

// A function-local static is built once, on the first call, and C++ makes that construction
// thread-safe.
const Font& TheFont() {
    static const Font font;
    return font;
}

} // namespace

const StrokeGlyph& GlyphFor(char c) {
    // The table holds capitals only, so 'k' reads 'K'; the unsigned char cast keeps negative char
    // values out of toupper.
    const unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    const StrokeGlyph& g = TheFont().glyphs[u < 128 ? u : ' '];
    // Advance 0 marks a slot that kSources never filled, so e.g. '?' draws as the blank.
    return g.advance > 0 ? g : TheFont().glyphs[' '];
}

// E.g. "HI": (4 + 1.6)/6 + (2 + 1.6)/6 = 1.5333, less one gap of 1.6/6, gives 7.6/6 = 1.2667; the
// 1.6 must match the gap in Font's constructor.
float StrokeTextWidth(std::string_view text) {
    float w = 0;
    for (char c : text) w += GlyphFor(c).advance;
    // The last glyph's trailing gap is not part of the text.
    return text.empty() ? 0 : w - 1.6f / 6.0f;
}

} // namespace kessa::render
