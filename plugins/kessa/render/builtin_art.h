// Kessa's picture set as built into the plug-in (no files beside it). Each picture is named
// after the control and role of the form description ("<control>.<role>", see kessa_form.h)
// and stored as PNG, decoded where it is drawn.
#pragma once

#include "kessa_form.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kessa::art {

// PNG bytes of a picture; empty when the set has none for that control and role.
std::span<const unsigned char> Png(std::string_view control, form::Role role);
// Every picture's name, in the set's order.
std::vector<std::string_view> Names();

} // namespace kessa::art
