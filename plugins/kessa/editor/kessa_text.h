// The editor's read-out texts.
#pragma once

#include <string>

namespace kessa {

// One decimal: round(x * 10) with halves to even, at least "0.d", a "-" when negative.
std::string FloatToStrD(double x);
// Level in dB with one decimal, "Off" below 1e-9.
std::string SingleToDBStr(double x);
// What the knob read-out shows for parameter number at value v.
std::string KnobValueText(int number, float v);

} // namespace kessa
