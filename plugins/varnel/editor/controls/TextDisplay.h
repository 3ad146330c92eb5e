// A one-line text field over a background picture. It holds a number and shows it through a
// conversion function (two decimals without one), right-aligned or otherwise, vertically
// centred.
#pragma once

#include "ValueControl.h"
#include "Image.h"
#include "text.h"

namespace ui {

class TextDisplay : public ValueControl {
public:
    enum class Align { Left, Centre, Right };
    static constexpr int kTextSize = 64;
    // Writes the text for a value into text (kTextSize bytes).
    using Conversion = void (*)(float value, char* text);

    TextDisplay(Widget* parent, Rect bounds, Image background, Font font);

    void SetConversion(Conversion conversion);
    // Colour as 0..255 components.
    void SetTextColour(int r, int g, int b);
    void SetAlign(Align align);
    // The text shown for the current value.
    std::string Text() const;
    const Font& GetFont() const { return font_; }

    void Paint(cairo_t* cr) override;

protected:
    float Limit(float value) const override { return value; }

private:
    Image background_;
    Font font_;
    Conversion conversion_ = nullptr;
    double colour_[3] = {0.0, 0.0, 0.0};
    Align align_ = Align::Right;
};

} // namespace ui
