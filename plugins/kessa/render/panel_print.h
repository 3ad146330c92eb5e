// What the panel carries besides its controls: the faceplate's bevel and screws, the sunken
// screens under the plots, scope and read-outs, the fader slots, and the printing (control
// names, the fader and meter scales, the product name).
#pragma once

#include "TImage80.h"
#include "TSkinForm.h"

namespace kessa::render {

// Draws into the panel at `scale` times the form's size, before the controls and the light.
void DrawPanelFeatures(TImage80& panel, const TSkinForm& form, int scale);

} // namespace kessa::render
