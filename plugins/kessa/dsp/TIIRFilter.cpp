/*
 * Designs second-order sections, runs them over sample buffers, and carries a running section's
 * history across a change of design. The Init methods clamp the frequency, fill the unnormalized
 * raw set and end in InitCoeffs, which divides by a0 into the seven-slot coeffs array that every
 * processing routine reads. Process and the cascade helpers only point each channel at its buffer
 * and call a routine chosen at load. The plain routines keep their history in xHist/yHist and the
 * vector routines in vecState, so AdoptDesign converts both copies when a section changes
 * coefficients.
 */
#include "TIIRFilter.h"

#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kessa {

// Read with relaxed order, in this file only by LimitPassFrequency; a change affects the next
// low-pass or high-pass design, not coefficients already computed.
std::atomic<int> MaxFrequency{20000};

void TIIRFilter::CopyDesignFrom(const TIIRFilter& o) {
    for (int i = 0; i < 7; ++i) coeffs[i] = o.coeffs[i];
    frequency = o.frequency;
    times = o.times;
    gain = o.gain;
    slope = o.slope;
    raw = o.raw;
    sampleRate = o.sampleRate;
}

namespace {
// A second-order section as the trapezoidal state-variable filter (states ic1, ic2: twice the
// band-pass and low-pass levels, so they mean the same whatever the tuning):
// c' = A c + B x, y = C c + D x.
struct TStateForm {
    double A[2][2], B[2], C[2], D;
};

// From the direct-form coefficients (layout of TIIRFilter::coeffs); false for a section with
// a pole on or outside the unit circle's real axis ends.
bool ToStateForm(const float* c, TStateForm& s) {
    const double b0 = c[0], b1 = c[3], b2 = c[4], a1 = c[5], a2 = c[6];
    // The denominator evaluated at z = 1 and z = -1. For a state-variable section they equal 4g²/d
    // and 4/d, which is how g, d and k are read back on the next lines; both must be positive for
    // the square root and the division.
    const double lo = 1.0 + a1 + a2, hi = 1.0 - a1 + a2;
    if (!(lo > 1e-12 && hi > 1e-12)) return false;
    // Bypass example: a1 = a2 = 0 gives lo = hi = 1, so g = 1, d = 4 and k = 2. With r = (4, 0, 0)
    // the solve below gives mix = (1, 0, 0), hence C = 0 and D = 1: an output that shows nothing
    // of the state.
    const double g = std::sqrt(lo / hi);
    const double d = 4.0 / hi; // 1 + g k + g^2
    const double k = (d - 1.0 - g * g) / g;
    // m0 + m1 BP + m2 LP = H, term by term over the common denominator.
    const double m[3][3] = {{d, g, g * g}, {2.0 * g * g - 2.0, 0.0, 2.0 * g * g}, {1.0 - g * k + g * g, -g, g * g}};
    const double r[3] = {d * b0, d * b1, d * b2};
    auto det3 = [](const double (&x)[3][3]) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
    };
    const double det = det3(m);
    if (std::fabs(det) < 1e-12) return false;
    double mix[3];
    for (int j = 0; j < 3; ++j) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int l = 0; l < 3; ++l) t[i][l] = l == j ? r[i] : m[i][l];
        mix[j] = det3(t) / det;
    }
    const double a1s = 1.0 / (1.0 + g * (g + k)), a2s = g * a1s, a3s = g * a2s;
    // v1 = a1s ic1 + a2s (x - ic2); v2 = ic2 + a2s ic1 + a3s (x - ic2); ic' = 2 v - ic.
    s.A[0][0] = 2.0 * a1s - 1.0;
    s.A[0][1] = -2.0 * a2s;
    s.A[1][0] = 2.0 * a2s;
    s.A[1][1] = 1.0 - 2.0 * a3s;
    s.B[0] = 2.0 * a2s;
    s.B[1] = 2.0 * a3s;
    s.C[0] = mix[1] * a1s + mix[2] * a2s;
    s.C[1] = -mix[1] * a2s + mix[2] * (1.0 - a3s);
    s.D = mix[0] + mix[1] * a2s + mix[2] * a3s;
    return true;
}
} // namespace

// Works in three moves. It solves the old section's state two frames back from y2 and y1 through
// rows C and CA, then steps that state forward over x2 and then x1 to reach the state after the
// latest frame. It then runs the new section backwards over x1 and x2 and reads the outputs that
// section would have given. x1 and y1 are the latest frame, x2 and y2 the one before.
bool CarryHistory(const float* from, const float* to, float x1, float x2, float& y1, float& y2) {
    TStateForm o, n;
    if (!ToStateForm(from, o) || !ToStateForm(to, n)) return false;
    // The old section's state two frames back from its outputs: rows C and C A.
    const double ca[2] = {o.C[0] * o.A[0][0] + o.C[1] * o.A[1][0], o.C[0] * o.A[0][1] + o.C[1] * o.A[1][1]};
    // Determinant of the 2x2 matrix with rows C and CA; scale is the product of their absolute row
    // sums, so the 1e-6 test below is relative to the size of the rows.
    const double det = o.C[0] * ca[1] - o.C[1] * ca[0];
    const double scale = (std::fabs(o.C[0]) + std::fabs(o.C[1])) * (std::fabs(ca[0]) + std::fabs(ca[1]));
    // The outputs' rounding (about 1e-7 of the signal) reaches the state magnified by the
    // inverse of rows C, CA; past kMaxStateGain what would be read back is that rounding, not
    // a state. So it is for a flat shelf (C is rounding too) unless its outputs happen to be
    // its inputs exactly, which the plain routine's order of sums does not give.
    constexpr double kMaxStateGain = 1e5;
    // Divided by det, this is the largest absolute row sum of the inverse of rows C, CA, so the
    // condition below asks that inverse to stay within kMaxStateGain.
    const double inverseRows =
        std::max(std::fabs(ca[1]) + std::fabs(o.C[1]), std::fabs(ca[0]) + std::fabs(o.C[0]));
    double c[2] = {0.0, 0.0}; // a section whose output shows no state (a flat shelf) hands on none
    if (std::fabs(det) > 1e-6 * scale && scale > 0.0 && std::fabs(det) * kMaxStateGain >= inverseRows) {
        // With y2 = C c2 + D x2 and y1 = C (A c2 + B x2) + D x1, e2 equals C c2 and e1 equals CA
        // c2; the next line solves for c2 by Cramer's rule.
        const double e2 = y2 - o.D * x2;
        const double e1 = y1 - o.D * x1 - (o.C[0] * o.B[0] + o.C[1] * o.B[1]) * x2;
        const double c2[2] = {(e2 * ca[1] - o.C[1] * e1) / det, (o.C[0] * e1 - ca[0] * e2) / det};
        auto step = [&o](const double* s, double x, double* out) {
            out[0] = o.A[0][0] * s[0] + o.A[0][1] * s[1] + o.B[0] * x;
            out[1] = o.A[1][0] * s[0] + o.A[1][1] * s[1] + o.B[1] * x;
        };
        double c1[2];
        step(c2, x2, c1);
        step(c1, x1, c);
    }
    // Back from that state through the new section: the outputs it gave the last two frames.
    const double detA = n.A[0][0] * n.A[1][1] - n.A[0][1] * n.A[1][0];
    if (std::fabs(detA) < 1e-12) return false;
    auto back = [&n, detA](const double* s, double x, double* out) {
        const double u0 = s[0] - n.B[0] * x, u1 = s[1] - n.B[1] * x;
        out[0] = (n.A[1][1] * u0 - n.A[0][1] * u1) / detA;
        out[1] = (n.A[0][0] * u1 - n.A[1][0] * u0) / detA;
    };
    double p1[2], p2[2];
    back(c, x1, p1);
    back(p1, x2, p2);
    const double ny1 = n.C[0] * p1[0] + n.C[1] * p1[1] + n.D * x1;
    const double ny2 = n.C[0] * p2[0] + n.C[1] * p2[1] + n.D * x2;
    if (!std::isfinite(ny1) || !std::isfinite(ny2)) return false;
    y1 = static_cast<float>(ny1);
    y2 = static_cast<float>(ny2);
    return true;
}

void TIIRFilter::AdoptDesign(const TIIRFilter& other) {
    // Byte-for-byte comparison: identical coefficients skip the carry entirely. Multi-stage
    // filters keep their histories unchanged.
    if (std::memcmp(coeffs, other.coeffs, sizeof coeffs) != 0 && times == 1 && other.times == 1) {
        // Both copies of the history: the plain routine keeps xHist/yHist, the vector ones vecState.
        CarryHistory(coeffs, other.coeffs, xHist[0][0], xHist[0][1], yHist[0][0], yHist[0][1]);
        CarryHistory(coeffs, other.coeffs, vecState[0][2], vecState[0][3], vecState[0][0], vecState[0][1]);
    }
    // Must come after the carries, which read the old coefficients from coeffs.
    CopyDesignFrom(other);
}

void TIIRFilter::InitCoeffs() {
    // Every slot is divided by a0. Slots 1 and 2 hold the negated feedback terms for the vector
    // routines' single multiply-and-sum; slots 5 and 6 hold them unnegated for the plain routines,
    // which subtract.
    const float a0 = raw.a0;
    coeffs[0] = raw.b0 / a0;
    coeffs[1] = -raw.a1 / a0;
    coeffs[2] = -raw.a2 / a0;
    coeffs[3] = raw.b1 / a0;
    coeffs[4] = raw.b2 / a0;
    coeffs[5] = raw.a1 / a0;
    coeffs[6] = raw.a2 / a0;
}

namespace {
// Frequency limits of the Butterworth designs; the adjusted value is kept.
void LimitPassFrequency(TIIRFilter& f) {
    // Clamped in this order: the process-wide ceiling, then one hertz under half the rate, then a
    // floor of 0.1. At 32000 Hz a request of 20000 survives the first test and becomes 15999 at
    // the second.
    const float maxF = static_cast<float>(MaxFrequency.load(std::memory_order_relaxed));
    if (f.frequency >= maxF) f.frequency = maxF;
    if (f.frequency >= f.sampleRate / 2.0f) f.frequency = f.sampleRate / 2.0f - 1.0f;
    if (f.frequency < 0.1f) f.frequency = 0.1f;
}

// Shelves are limited to the integer half rate only.
void LimitShelfFrequency(TIIRFilter& f) {
    // Integer halving: at 44101 Hz h is 22050, so frequencies from 22050 up become 22049.
    const std::int32_t h = f.sampleRate / 2;
    if (f.frequency >= static_cast<float>(h)) f.frequency = static_cast<float>(h - 1);
    if (f.frequency < 0.1f) f.frequency = 0.1f;
}

struct ShelfTerms {
    double A, sn, cs, beta;
};

ShelfTerms MakeShelfTerms(const TIIRFilter& f) {
    // Amplitude of half the gain in dB: 6 dB gives A of about 1.41. At 0 dB A is 1, and both shelf
    // designs then give a numerator equal to their denominator, which is a flat section.
    const float A = static_cast<float>(std::pow(10.0, f.gain / 40.0));
    const double w = 2.0 * std::numbers::pi * f.frequency / f.sampleRate;
    const float sn = static_cast<float>(std::sin(w));
    const float cs = static_cast<float>(std::cos(w));
    const double a = A;
    // sn, cs and beta are rounded to float before being returned as doubles. With A = 1 and slope
    // 1, beta is sqrt(2).
    const float beta = static_cast<float>(std::sqrt((a * a + 1.0) / f.slope - (a - 1.0) * (a - 1.0)));
    return {a, sn, cs, beta};
}
} // namespace

void TIIRFilter::InitLowPass() {
    LimitPassFrequency(*this);
    // k is cot(pi f / fs). At f = fs/4, k = 1, giving b0 = 1/(2 + sqrt2), about 0.293, a1 = 0 and
    // a2 about 0.172.
    const double k = 1.0 / std::tan(std::numbers::pi * frequency / sampleRate);
    const double b0 = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    raw.b0 = static_cast<float>(b0);
    raw.b1 = static_cast<float>(2.0 * b0);
    raw.b2 = static_cast<float>(b0);
    raw.a0 = 1.0f;
    raw.a1 = static_cast<float>(2.0 * (1.0 - k * k) * b0);
    raw.a2 = static_cast<float>((1.0 - std::numbers::sqrt2 * k + k * k) * b0);
    InitCoeffs();
}

void TIIRFilter::InitHighPass() {
    LimitPassFrequency(*this);
    // Here k = tan(pi f / fs), rounded to float before use. The same fs/4 example gives the
    // low-pass values with b1 negated, about -0.586.
    const double k = static_cast<float>(std::tan(std::numbers::pi * frequency / sampleRate));
    const double b0 = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    raw.b0 = static_cast<float>(b0);
    raw.b1 = static_cast<float>(-2.0 * b0);
    raw.b2 = static_cast<float>(b0);
    raw.a0 = 1.0f;
    raw.a1 = static_cast<float>(2.0 * (k * k - 1.0) * b0);
    raw.a2 = static_cast<float>((1.0 - std::numbers::sqrt2 * k + k * k) * b0);
    InitCoeffs();
}

void TIIRFilter::InitLowShelf() {
    if (slope < 0.01f) slope = 0.01f;
    LimitShelfFrequency(*this);
    const auto [A, sn, cs, beta] = MakeShelfTerms(*this);
    raw.b0 = static_cast<float>(A * ((A + 1) - (A - 1) * cs + beta * sn));
    raw.b1 = static_cast<float>(2 * A * ((A - 1) - (A + 1) * cs));
    raw.b2 = static_cast<float>(A * ((A + 1) - (A - 1) * cs - beta * sn));
    raw.a0 = static_cast<float>((A + 1) + (A - 1) * cs + beta * sn);
    raw.a1 = static_cast<float>(-2 * ((A - 1) + (A + 1) * cs));
    raw.a2 = static_cast<float>((A + 1) + (A - 1) * cs - beta * sn);
    InitCoeffs();
}

void TIIRFilter::InitHighShelf() {
    if (slope <= 0.0f) ShowMessage("Error in TIIRFilter.InitHighShelf - S<=0");
    LimitShelfFrequency(*this);
    const auto [A, sn, cs, beta] = MakeShelfTerms(*this);
    raw.b0 = static_cast<float>(A * ((A + 1) + (A - 1) * cs + beta * sn));
    raw.b1 = static_cast<float>(-2 * A * ((A - 1) + (A + 1) * cs));
    raw.b2 = static_cast<float>(A * ((A + 1) + (A - 1) * cs - beta * sn));
    raw.a0 = static_cast<float>((A + 1) - (A - 1) * cs + beta * sn);
    raw.a1 = static_cast<float>(2 * ((A - 1) - (A + 1) * cs));
    raw.a2 = static_cast<float>((A + 1) - (A - 1) * cs - beta * sn);
    InitCoeffs();
}

void TIIRStereoFilter::InitBypass() {
    for (TIIRFilter* f : {&left, &right}) {
        f->times = 1;
        f->raw.InitBypass();
        f->InitCoeffs();
    }
}

void TIIRStereoFilter::InitHighPass() {
    // Only left is designed. Right receives its seven coefficients but keeps its own frequency,
    // raw set and stage count.
    left.InitHighPass();
    for (int i = 0; i < 7; ++i) right.coeffs[i] = left.coeffs[i];
}

void TIIRStereoFilter::InitBuffers() {
    for (TIIRFilter* f : {&left, &right}) {
        for (auto& s : f->xHist) s[0] = s[1] = 0;
        for (auto& s : f->yHist) s[0] = s[1] = 0;
        for (auto& s : f->vecState) s[0] = s[1] = s[2] = s[3] = 0;
    }
}

void TIIRStereoFilter::CleanUp() {
    for (TIIRFilter* f : {&left, &right}) {
        if (f->times == 1) { // every filter of the reverb
            for (float& v : f->vecState[0]) v = FlushTiny(v);
            f->xHist[0][0] = FlushTiny(f->xHist[0][0]);
            f->xHist[0][1] = FlushTiny(f->xHist[0][1]);
            f->yHist[0][0] = FlushTiny(f->yHist[0][0]);
            f->yHist[0][1] = FlushTiny(f->yHist[0][1]);
            continue;
        }
        // times is clamped to 0..kMaxIIRStages, so the loop stays inside the arrays; each stage in
        // use has all three histories passed through FlushTiny.
        const int stages = f->times < 0 ? 0 : (f->times > kMaxIIRStages ? kMaxIIRStages : f->times);
        for (int s = 0; s < stages; ++s) {
            for (float& v : f->vecState[s]) v = FlushTiny(v);
            for (float& v : f->xHist[s]) v = FlushTiny(v);
            for (float& v : f->yHist[s]) v = FlushTiny(v);
        }
    }
}

void TIIRStereoFilter::Process(const TStereoSample32& buf) {
    left.buffer = buf.left;
    right.buffer = buf.right;
    IIRProcessBufStereo(*this);
}

void ProcessCascade(TIIRStereoFilter& first, TIIRStereoFilter& second, const TStereoSample32& buf) {
    first.left.buffer = second.left.buffer = buf.left;
    first.right.buffer = second.right.buffer = buf.right;
    IIRProcessPairStereo(first, second);
}

void ProcessCascadeAlongside(TIIRStereoFilter& first, TIIRStereoFilter& second, const TStereoSample32& buf,
                             TIIRStereoFilter& other, const TStereoSample32& otherBuf) {
    // The vector triple routines test no pointer and take every length from buf.left, so all four
    // buffers must be present and the two left lengths equal. Multi-stage filters also go the
    // separate way.
    const bool together = buf.left.data && buf.right.data && otherBuf.left.data && otherBuf.right.data &&
                          buf.left.length == otherBuf.left.length && first.left.times == 1 &&
                          second.left.times == 1 && other.left.times == 1;
    if (!together) {
        ProcessCascade(first, second, buf);
        other.Process(otherBuf);
        return;
    }
    first.left.buffer = second.left.buffer = buf.left;
    first.right.buffer = second.right.buffer = buf.right;
    other.left.buffer = otherBuf.left;
    other.right.buffer = otherBuf.right;
    IIRProcessTripleStereo(first, second, other);
}

void IIRProcessBuf(TIIRFilter& f) {
    // Stages are capped at kMaxIIRStages, and a count of zero or below does nothing. Every stage
    // applies the same coefficients, so times cascades one design.
    if (!f.buffer.data) return;
    const int stages = f.times > kMaxIIRStages ? kMaxIIRStages : f.times;
    if (stages <= 0) return;
    const float b0 = f.coeffs[0], b1 = f.coeffs[3], b2 = f.coeffs[4], a1 = f.coeffs[5], a2 = f.coeffs[6];
    float* d = f.buffer.data;
    const std::int32_t n = f.buffer.length;
    if (stages == 1) {
        // The common case with the history in registers.
        float x1 = f.xHist[0][0], x2 = f.xHist[0][1], y1 = f.yHist[0][0], y2 = f.yHist[0][1];
        for (std::int32_t i = 0; i < n; ++i) {
            const float x = d[i];
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            d[i] = y;
        }
        f.xHist[0][0] = x1;
        f.xHist[0][1] = x2;
        f.yHist[0][0] = y1;
        f.yHist[0][1] = y2;
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        float x = d[i];
        for (int s = 0; s < stages; ++s) {
            const float y =
                b0 * x + b1 * f.xHist[s][0] + b2 * f.xHist[s][1] - a1 * f.yHist[s][0] - a2 * f.yHist[s][1];
            f.xHist[s][1] = f.xHist[s][0];
            f.xHist[s][0] = x;
            f.yHist[s][1] = f.yHist[s][0];
            f.yHist[s][0] = y;
            x = y;
        }
        d[i] = x;
    }
}

void IIRProcessBufStereoFPU(TIIRStereoFilter& f) {
    // Right is forced onto left's design and stage count before running. This matches the vector
    // routines, which use left's coefficients for both channels.
    for (int i = 0; i < 7; ++i) f.right.coeffs[i] = f.left.coeffs[i];
    f.right.times = f.left.times;
    IIRProcessBuf(f.left);
    if (f.right.buffer.data) IIRProcessBuf(f.right);
}

namespace {
// One channel of two single-stage sections in cascade, interleaved sample by sample.
void PlainPair(TIIRFilter& f1, TIIRFilter& f2) {
    // Buffer and length come from f1 only; the second section's input history u1, u2 holds the
    // first section's outputs.
    float* d = f1.buffer.data;
    const std::int32_t n = f1.buffer.length;
    const float* c = f1.coeffs;
    const float* e = f2.coeffs;
    float x1 = f1.xHist[0][0], x2 = f1.xHist[0][1], y1 = f1.yHist[0][0], y2 = f1.yHist[0][1];
    float u1 = f2.xHist[0][0], u2 = f2.xHist[0][1], v1 = f2.yHist[0][0], v2 = f2.yHist[0][1];
    for (std::int32_t i = 0; i < n; ++i) {
        const float x = d[i];
        const float y = c[0] * x + c[3] * x1 + c[4] * x2 - c[5] * y1 - c[6] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const float v = e[0] * y + e[3] * u1 + e[4] * u2 - e[5] * v1 - e[6] * v2;
        u2 = u1;
        u1 = y;
        v2 = v1;
        v1 = v;
        d[i] = v;
    }
    f1.xHist[0][0] = x1, f1.xHist[0][1] = x2, f1.yHist[0][0] = y1, f1.yHist[0][1] = y2;
    f2.xHist[0][0] = u1, f2.xHist[0][1] = u2, f2.yHist[0][0] = v1, f2.yHist[0][1] = v2;
}
} // namespace

void IIRProcessPairFPU(TIIRStereoFilter& first, TIIRStereoFilter& second) {
    // Multi-stage sections fall back to two full stereo passes over first's buffers, which gives
    // the cascade stage by stage.
    if (first.left.times != 1 || second.left.times != 1) {
        second.left.buffer = first.left.buffer;
        second.right.buffer = first.right.buffer;
        IIRProcessBufStereoFPU(first);
        IIRProcessBufStereoFPU(second);
        return;
    }
    for (TIIRStereoFilter* f : {&first, &second}) {
        for (int i = 0; i < 7; ++i) f->right.coeffs[i] = f->left.coeffs[i];
        f->right.times = f->left.times;
    }
    if (!first.left.buffer.data) return;
    second.left.buffer = first.left.buffer;
    PlainPair(first.left, second.left);
    if (first.right.buffer.data) {
        second.right.buffer = first.right.buffer;
        PlainPair(first.right, second.right);
    }
}

void IIRProcessTripleFPU(TIIRStereoFilter& first, TIIRStereoFilter& second, TIIRStereoFilter& third) {
    IIRProcessPairFPU(first, second);
    IIRProcessBufStereoFPU(third);
}

IIRTripleRoutine SelectIIRTripleRoutine(const TCPUFeatures& features) {
    IIRTripleRoutine routine = IIRProcessTripleFPU;
#if KESSA_X86
    if (features.sse2) routine = IIRProcessTripleSSE2;
    if (features.sse3) routine = IIRProcessTripleSSE3;
#else
    (void)features;
#endif
    return routine;
}

IIRPairRoutine SelectIIRPairRoutine(const TCPUFeatures& features) {
    IIRPairRoutine routine = IIRProcessPairFPU;
#if KESSA_X86
    if (features.sse2) routine = IIRProcessPairSSE2;
    if (features.sse3) routine = IIRProcessPairSSE3;
#else
    (void)features;
#endif
    return routine;
}

IIRStereoRoutine SelectIIRRoutine(const TCPUFeatures& features) {
    IIRStereoRoutine routine = IIRProcessBufStereoFPU;
#if KESSA_X86
    if (features.sse2) routine = IIRProcessBufStereoSSE2;
    if (features.sse3) routine = IIRProcessBufStereoSSE3;
#else
    (void)features;
#endif
    return routine;
}

// Set during this file's dynamic initialization, with DetectCPUFeatures queried once per pointer.
// They must not be called from other files' static initializers, which may run before them.
const IIRStereoRoutine IIRProcessBufStereo = SelectIIRRoutine(DetectCPUFeatures());
const IIRPairRoutine IIRProcessPairStereo = SelectIIRPairRoutine(DetectCPUFeatures());
const IIRTripleRoutine IIRProcessTripleStereo = SelectIIRTripleRoutine(DetectCPUFeatures());

} // namespace kessa
