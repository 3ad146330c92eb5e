// The reverb's processors as plain frame-by-frame definitions, for reading before the
// scheduled vector path in processors.cpp and for proving it bit for bit (tests only).
#pragma once

#include "processors.h"

namespace kessa {

// The late reverb: input high-pass, diffusers, stereo image, late EQ, the combs (each
// line's wall EQ on its 64-frame window when w mod 64 = (i mod 4)*16), late gain.
void LiteralReverb(TReverbProcessor& p, TStereoSample32& buf);
// The early reflections: EQ, then 20 taps read from the ring, odd taps from the other side.
void LiteralEarly(TEarlyReflectionsProcessor& p, TStereoSample32& buf);

} // namespace kessa
