// Ostrel's reverb: per output channel eight damped feedback combs in parallel followed by four all-passes
// in series, fed with the mono sum of the two inputs. Controls are set once per block.
#pragma once

#include "reverb_filters.h"

#include <memory>

namespace ostrel {

class OstrelReverb {
public:
    static constexpr int kChannels = 2;
    static constexpr int kCombs = 8;
    static constexpr int kAllpasses = 4;
    static constexpr int kCombTunings[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int kAllpassTunings[kAllpasses] = {556, 441, 341, 225};
    static constexpr int kStereoSpread = 50;       // right channel delays are the left ones plus this
    static constexpr float kTuningRate = 48000.0f; // the rate the tunings are given at

    // Recursions are kept strictly decaying: loop gains stop at this value whatever the controls say.
    static constexpr float kMaxLoopGain = 0.999f;

    // Delay length of a stage with `tuning` at `sampleRate` (at least one sample).
    static int stageLength(float sampleRate, int tuning);

    // Sizes and clears the delays for `sampleRate` and sets the opening controls; `roomSize` is the
    // first value on the room-size control. False (and left closed) for an unusable rate or when the
    // buffers cannot be allocated.
    bool open(float sampleRate, float roomSize);
    bool isOpen() const { return m_storage != nullptr; }

    // Control setters; each one recomputes the coefficients.
    void setRoomSize(float value);
    void setWidth(float value);
    void setAbsorption(float value);
    // Density reaches the all-passes at the next coefficient update.
    void setDensity(float value) { m_density = value; }
    void updateCoefficients();

    // Clears every delay buffer (filter stores and positions stay).
    void mute();

    // Processes `count` samples; outputs may be the same buffers as the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int count, float dryLevel,
                 float wetLevel);

    const CombFilter& comb(int channel, int i) const { return m_combs[channel][i]; }
    const AllpassFilter& allpass(int channel, int i) const { return m_allpasses[channel][i]; }
    float width() const { return m_width; }
    float roomFeedback() const { return m_roomFeedback; }
    float damp() const { return m_damp; }
    float density() const { return m_density; }
    float wet1() const { return m_wet1; }
    float wet2() const { return m_wet2; }

private:
    CombFilter m_combs[kChannels][kCombs];
    AllpassFilter m_allpasses[kChannels][kAllpasses];
    std::unique_ptr<float[]> m_storage; // all 24 delay buffers, back to back
    int m_storageSize = 0;

    float m_width = 0.0f;
    float m_roomFeedback = 0.0f;
    float m_damp = 0.0f;
    float m_density = 0.0f;
    float m_wet1 = 0.0f;
    float m_wet2 = 0.0f;
};

} // namespace ostrel
