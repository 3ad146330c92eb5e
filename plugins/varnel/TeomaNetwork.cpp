#include "TeomaNetwork.h"

#include "teoma_parameters.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace {
constexpr int kLines = TeomaCoefficients::kLines;

// Line times in ms before the size scaling.
constexpr double kLineMs[kLines] = {32.13723,  26.357152, 23.120309, 20.379699,
                                    18.768045, 17.380903, 15.288217, 13.719974};

// Keeps silent recursions away from denormal numbers.
constexpr double kGuard = 1e-18;

// 120 dB above full scale: no audio reaches it, only a fault.
constexpr double kSaneLevel = 1e6;

std::int32_t roundLength(double samples) {
    return static_cast<std::int32_t>(std::trunc(samples + 0.5));
}
} // namespace

TeomaCoefficients computeTeomaCoefficients(const TeomaValues& v, double fs) {
    TeomaCoefficients c;
    const double fsMs = fs * 0.001;

    c.gain = std::pow(10.0, 0.15 - 0.9 * (1.0 - v.level));
    c.predelayMs = 1.0 + 249.0 * v.predelay;
    c.cutoffHz = 500.0 * std::pow(teoma::lpCutCeiling(fs) * 0.002, v.lpCut);
    c.mix = v.mix;
    c.dry = 1.0 - v.mix;

    c.decayMs = 300.0 * std::pow(teoma::kDecayBase, v.decay);
    const double size = 30.0 * std::pow(teoma::kSizeBase, v.decay);
    c.diffusionMs = 188.0 * (0.5 + 0.5 * v.decay);
    const double damping = 1.0 - (0.2 + 0.7 * v.decay);

    const double omega = 2.0 * std::numbers::pi * c.cutoffHz / fs;
    c.k = (1.0 - std::sin(omega)) / std::cos(omega);
    c.a0 = 0.4 * (1.0 - c.k) * 0.5;

    c.g1 = std::min(std::pow(10.0, -3.0 * 4.771 / c.diffusionMs), 0.85);
    c.g2 = std::min(std::pow(10.0, -3.0 * 12.735 / c.diffusionMs), 0.625);
    c.g3 = c.g2;
    c.g4 = c.g2;

    c.predelay = roundLength(fsMs * c.predelayMs);

    const double scale = 0.1 * std::pow(10.0 * size, 1.0 / 3.0);
    double lineMs[kLines];
    for (int i = 0; i < kLines; ++i) {
        lineMs[i] = kLineMs[i] * scale;
        c.lineLength[i] = roundLength(fsMs * lineMs[i]);
    }

    // The lines' gains aim at a decay a little off the nominal one, fitted to how the
    // network actually rings.
    const double td = c.decayMs;
    c.effectiveDecayMs = td * (0.00029103852 * td + 0.71874413) + 28.919049;

    double q[kLines];
    double sum = 0.0;
    for (int i = 0; i < kLines; ++i) {
        q[i] = std::pow(10.0, -3.0 * lineMs[i] / c.effectiveDecayMs);
        sum += 1.0 - q[i];
    }
    const double exponent = 1.0 - 1.0 / damping;
    for (int i = 0; i < kLines; ++i) {
        c.w[i] = (1.0 - q[i]) / sum;
        const double p = std::pow(q[i], exponent);
        c.d[i] = 1.0 - 2.0 / (p + 1.0);
        c.c[i] = (1.0 - c.d[i]) * q[i];
    }
    return c;
}

bool TeomaNetwork::setSampleRate(double fs) {
    fs_ = fs;
    const double fsMs = fs * 0.001;
    const auto base = static_cast<std::int32_t>(std::trunc(fsMs * 250.0));
    const std::int32_t length = base + static_cast<std::int32_t>(std::trunc(base * 0.01));

    // Free first: at a higher rate the old and new memory together could be what fails.
    memory_.reset();
    length_ = 0;
    pos_ = 0; // a shorter memory must not leave the write position outside it
    if (length > 0) {
        memory_.reset(new (std::nothrow) double[static_cast<std::size_t>(length) * kBuffers]());
        if (memory_) length_ = length;
    }

    x1_ = 0.0;
    e1_ = 0.0;
    std::fill(std::begin(damp_), std::end(damp_), 0.0);

    fixed_.d1 = roundLength(fsMs * 4.771);
    fixed_.d2 = roundLength(fsMs * 12.735);
    fixed_.k1 = roundLength(fsMs * 27.0);
    fixed_.k2 = roundLength(fsMs * 31.0);
    fixed_.j1 = roundLength(fsMs * 26.0);
    fixed_.j2 = roundLength(fsMs * 30.5);
    return ready();
}

void TeomaNetwork::update(const TeomaValues& values) {
    TeomaCoefficients c = computeTeomaCoefficients(values, fs_);
    // Every read must stay inside the memory, whatever the values.
    const std::int32_t longest = std::max(length_, 1);
    c.predelay = std::clamp(c.predelay, 1, longest);
    for (auto& m : c.lineLength) m = std::clamp(m, 1, longest);
    coeffs_ = c;
}

void TeomaNetwork::clear() {
    pos_ = 0;
    if (memory_) std::fill_n(memory_.get(), static_cast<std::size_t>(length_) * kBuffers, 0.0);
    // The filter states go too: kept, they would write the old tail's last samples back into
    // the emptied lines, which then ring it out for seconds.
    x1_ = 0.0;
    e1_ = 0.0;
    std::fill(std::begin(damp_), std::end(damp_), 0.0);
}

template <bool Adding>
void TeomaNetwork::run(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) {
    if (!memory_) {
        // No memory to reverberate in: silence, never a stale or half-written block.
        if constexpr (!Adding) {
            std::fill_n(outL, std::max(n, 0), 0.0f);
            std::fill_n(outR, std::max(n, 0), 0.0f);
        }
        return;
    }

    // Local copies: the buffer stores below cannot alias them, so they stay in registers,
    // and a whole block runs on one consistent set of coefficients.
    const TeomaCoefficients c = coeffs_;
    const FixedLengths f = fixed_;
    const std::int32_t N = length_;
    std::int32_t pos = pos_;
    double x1 = x1_, e1 = e1_;
    double s[kLines];
    std::copy(std::begin(damp_), std::end(damp_), s);

    double* const pre = buffer(kPre);
    double* const preHist = buffer(kPreHist);
    double* const u1Hist = buffer(kU1);
    double* const u2Hist = buffer(kU2);
    double* const qlHist = buffer(kQL);
    double* const l1Hist = buffer(kL1);
    double* const l2Hist = buffer(kL2);
    double* const qrHist = buffer(kQR);
    double* const r1Hist = buffer(kR1);
    double* const r2Hist = buffer(kR2);

    // The block runs in spans within which no read or write index wraps around the memory, so
    // the frames of a span index fixed pointers with one counter. Every index wraps once per
    // N frames, so spans are long and their set-up is rare.
    for (std::int32_t done = 0; done < n;) {
        std::int32_t span = std::min(n - done, N - pos);
        // Index of the value written d samples before the span's first frame.
        const auto tap = [&](std::int32_t d) {
            std::int32_t i = pos - d;
            if (i < 0) i += N;
            span = std::min(span, N - i);
            return i;
        };
        const double* const predelayed = pre + tap(c.predelay);
        const std::int32_t t1 = tap(f.d1), t2 = tap(f.d2);
        const std::int32_t k1 = tap(f.k1), k2 = tap(f.k2), j1 = tap(f.j1), j2 = tap(f.j2);
        const double* lineOut[kLines];
        for (int i = 0; i < kLines; ++i) lineOut[i] = buffer(kLine0 + i) + tap(c.lineLength[i]);
        double* lineIn[kLines];
        for (int i = 0; i < kLines; ++i) lineIn[i] = buffer(kLine0 + i) + pos;

        const float* const inLeft = inL + done;
        const float* const inRight = inR + done;
        float* const outLeft = outL + done;
        float* const outRight = outR + done;
        for (std::int32_t t = 0; t < span; ++t) {
            const std::int32_t w = pos + t;
            const double left = inLeft[t] + kGuard;
            const double right = inRight[t] + kGuard;

            const double x = left + right;
            const double e = c.a0 * (x + x1) + c.k * e1;
            x1 = x;
            e1 = e;

            const double delayed = predelayed[t];
            const double u1 = c.g1 * (u1Hist[t1 + t] - delayed) + preHist[t1 + t];
            const double u2 = c.g2 * (u2Hist[t2 + t] - u1) + u1Hist[t2 + t];

            double l[kLines], y[kLines];
            for (int i = 0; i < kLines; ++i) {
                l[i] = lineOut[i][t];
                y[i] = c.w[i] * l[i];
            }
            const double ql = y[0] + y[1] + y[2] + y[3] + y[4] - y[5] + y[6] - y[7];
            const double qr = y[0] - y[1] + y[2] - y[3] + y[4] + y[5] + y[6] + y[7];

            const double left1 = c.g3 * (l1Hist[k1 + t] - ql) + qlHist[k1 + t];
            const double left2 = c.g4 * (l2Hist[k2 + t] - left1) + l1Hist[k2 + t];
            const double right1 = c.g3 * (r1Hist[j1 + t] - qr) + qrHist[j1 + t];
            const double right2 = c.g4 * (r2Hist[j2 + t] - right1) + r1Hist[j2 + t];

            qlHist[w] = ql;
            l1Hist[w] = left1;
            l2Hist[w] = left2;
            qrHist[w] = qr;
            r1Hist[w] = right1;
            r2Hist[w] = right2;

            for (int i = 0; i < kLines; ++i) s[i] = c.d[i] * s[i] + c.c[i] * l[i];

            pre[w] = e;
            preHist[w] = delayed;
            u1Hist[w] = u1;
            u2Hist[w] = u2;

            const double g = u2 - 0.25 * (y[0] + y[1] + y[2] + y[3] + y[4] + y[5] + y[6] + y[7]);
            for (int i = 0; i < kLines; ++i) lineIn[i][t] = s[i] + g;

            const auto resultLeft = static_cast<float>((c.mix * left2 + c.dry * left) * c.gain);
            const auto resultRight = static_cast<float>((c.mix * right2 + c.dry * right) * c.gain);
            if constexpr (Adding) {
                outLeft[t] += resultLeft;
                outRight[t] += resultRight;
            } else {
                outLeft[t] = resultLeft;
                outRight[t] = resultRight;
            }
        }
        done += span;
        pos += span;
        if (pos == N) pos = 0;
    }

    pos_ = pos;
    x1_ = x1;
    e1_ = e1;
    std::copy(std::begin(s), std::end(s), std::begin(damp_));

    // A block of NaN, infinity or absurd level reaches the input filter's recursion at once and
    // the damping recursions within a line's length; kept, it would stay in the network for
    // good. The state is emptied and the next block starts afresh.
    double probe = std::fabs(x1) + std::fabs(e1);
    for (double v : s) probe += std::fabs(v);
    if (!(probe <= kSaneLevel)) clear();
}

template void TeomaNetwork::run<true>(const float*, const float*, float*, float*, std::int32_t);
template void TeomaNetwork::run<false>(const float*, const float*, float*, float*, std::int32_t);
