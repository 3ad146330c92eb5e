// Kessa's whole picture set: everything the editor shows, named "<control>.<role>" after the
// form description, made by the skin renderer on brushed steel with the stored settings.
#pragma once

#include "TImage80.h"

#include <map>
#include <string>

namespace kessa::render {

std::string PictureName(std::string_view control, std::string_view role);

// False (after the renderer's message) when rendering failed. threads 0: all cores.
bool RenderKessaArtSet(std::map<std::string, TBitmap>& pictures, int threads = 0);

} // namespace kessa::render
