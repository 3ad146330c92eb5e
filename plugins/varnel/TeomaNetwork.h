// Varnel's audio engine: input low-pass, predelay, two diffusers, eight damped feedback
// lines with a shared feedback term, two output all-passes per side, wet/dry mix and gain.
// Everything inside runs in double precision on delay memory sized once per sample rate.
#pragma once

#include <cstdint>
#include <memory>

// Derived from the five parameter values and the sample rate; read by the audio loop.
struct TeomaCoefficients {
    static constexpr int kLines = 8;

    double gain = 1.0, mix = 0.0, dry = 1.0; // output
    double a0 = 0.0, k = 0.0;                // input low-pass
    double g1 = 0.0, g2 = 0.0, g3 = 0.0, g4 = 0.0;
    double w[kLines] = {};                // tap weights
    double d[kLines] = {};                // damping poles
    double c[kLines] = {};                // damping feeds
    std::int32_t predelay = 1;            // samples
    std::int32_t lineLength[kLines] = {}; // samples

    // Intermediate figures, kept for inspection: predelay, cut-off, decay and diffusion
    // times, and the decay the line gains are set for (all ms or Hz).
    double predelayMs = 0.0, cutoffHz = 0.0, decayMs = 0.0, diffusionMs = 0.0, effectiveDecayMs = 0.0;
};

// Normalised parameter values in parameter order (Mix, Predelay, Decay, LP cut, Level).
struct TeomaValues {
    double mix, predelay, decay, lpCut, level;
};

TeomaCoefficients computeTeomaCoefficients(const TeomaValues& values, double sampleRate);

class TeomaNetwork {
public:
    // Lengths fixed by the sample rate alone (samples).
    struct FixedLengths {
        std::int32_t d1 = 0, d2 = 0; // diffusers
        std::int32_t k1 = 0, k2 = 0; // left output all-passes
        std::int32_t j1 = 0, j2 = 0; // right output all-passes
    };

    // Sizes the delay memory for fs (250 ms plus one per cent), clears it and the filter
    // states, and sets the fixed lengths. False when the memory cannot be had: the network
    // is then silent until a later call succeeds. Coefficients must be recomputed after.
    bool setSampleRate(double fs);

    // Recomputes every coefficient and rate-dependent length from the current values.
    void update(const TeomaValues& values);

    // Empties the delay memory and the filter states and restarts the write position.
    void clear();

    // Processes n frames; Adding sums into the outputs, otherwise they are overwritten.
    // Inputs and outputs may be the same buffers.
    template <bool Adding>
    void run(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n);

    bool ready() const { return memory_ != nullptr; }
    double sampleRate() const { return fs_; }
    std::int32_t length() const { return length_; } // N
    std::int32_t position() const { return pos_; }
    const FixedLengths& fixedLengths() const { return fixed_; }
    const TeomaCoefficients& coefficients() const { return coeffs_; }

private:
    // A2x, OL2x and OR2x of the textbook form always hold what A1y, OL1y and OR1y hold
    // (each all-pass output feeds the next stage), so each pair shares one history.
    enum Buffer {
        kPre,     // filtered input, read at the predelay
        kPreHist, // first diffuser's input history
        kU1,      // first diffuser's output = second diffuser's input history
        kU2,      // second diffuser's output history
        kLine0,
        kQL = kLine0 + TeomaCoefficients::kLines, // left tap sum = left all-pass 1 input history
        kL1,                                      // left all-pass 1 output = all-pass 2 input
        kL2,                                      // left all-pass 2 output
        kQR,
        kR1,
        kR2,
        kBuffers
    };

    double* buffer(int b) const { return memory_.get() + static_cast<std::size_t>(b) * length_; }

    double fs_ = 0.0;
    std::int32_t length_ = 0;
    std::int32_t pos_ = 0;
    std::unique_ptr<double[]> memory_; // kBuffers histories of length_ each, back to back
    FixedLengths fixed_;
    TeomaCoefficients coeffs_;

    // Filter state.
    double x1_ = 0.0, e1_ = 0.0;
    double damp_[TeomaCoefficients::kLines] = {};
};

extern template void TeomaNetwork::run<true>(const float*, const float*, float*, float*, std::int32_t);
extern template void TeomaNetwork::run<false>(const float*, const float*, float*, float*, std::int32_t);
