// The skin renderer: knob strips, the lit panel and every control's picture cut from it.
// Runs on demand (a right click on the renderer component in the editor, or kessa-art at
// build time); keeps no state between calls.
#pragma once

#include "TImage80.h"
#include "TSkinForm.h"
#include "widgets.h"

#include <cstdint>
#include <string>

namespace kessa::render {

struct TGUIRendererProps {
    int knobAngle = 295;
    int ambientLight = 32768;
    int shadowContrast = 15000;
    int glossiness = 5000;
    TKnobStyle knob;
    TLevelMeterStyle meter{.cellHeight = 2};
    std::string backgroundFileName; // PNG; empty: brushed steel
    // Rendering threads (0: as many as the machine has).
    int threads = 0;
};

// Kessa's stored renderer settings.
TGUIRendererProps KessaRendererProps();

// Pointer angle of frame i of n over a travel in degrees: frame 0 at the start of the travel
// (lower left for 270 degrees), pi/2 pointing up in the middle.
double KnobFrameAngle(int i, int n, double travel);

// Frames of one knob strip (a vertical strip, frame i at y = i * frame size) over the given
// background (the part under the knob). At least 128 frames; the strip's own count when larger.
// heightOut, when given, receives the knob's height field at 4x (angle 0, travel 0).
void GenerateKnobList(const TBitmap& background, TBitmap& strip, int frameSize, TImage80* heightOut,
                      const TGUIRendererProps& props);

// Renders the panel on `base` (empty: brushed steel) and writes every control's pictures.
// Reports a failure with a message and returns false.
bool RenderForm(TSkinForm& form, const TImage80& base, const TGUIRendererProps& props);

class TGUIRenderer {
public:
    TGUIRendererProps props = KessaRendererProps();

    // Right mouse button on the component: renders everything again. The editor repaints.
    bool RightButtonPressed(TSkinForm& form);
    // Knob strips, then the panel. False (with a message) on failure; a missing background
    // file changes nothing.
    bool RenderGui(TSkinForm& form);
};

} // namespace kessa::render
