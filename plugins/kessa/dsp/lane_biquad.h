// One biquad section run over many independent lanes at once (the wall EQ of all comb
// lines and both channels), each lane with its own history. The arithmetic per lane is
// exactly the plain routine's, so the lanes agree bit for bit with filtering one line at
// a time.
#pragma once

namespace kessa {

constexpr int kMaxLanes = 24;

struct TLaneHistory {
    alignas(32) float x1[kMaxLanes];
    alignas(32) float x2[kMaxLanes];
    alignas(32) float y1[kMaxLanes];
    alignas(32) float y2[kMaxLanes];
};

// data holds `frames` rows of kMaxLanes samples (lane-minor); coefficients are the
// normalised b0, b1, b2, a1, a2 shared by every lane. Lanes beyond `lanes` are processed
// too (their results are ignored).
void RunLaneBiquad(float* data, int frames, int lanes, const float* b0b1b2a1a2, TLaneHistory& h);

// Moves `frames` samples (a multiple of 4) of each channel into lane order and back:
// lane k of row s is channels[k][s].
void GatherLanes(const float* const* channels, int count, int frames, float* data);
void ScatterLanes(const float* data, int count, int frames, float* const* channels);

} // namespace kessa
