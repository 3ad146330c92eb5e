#include "TIIRFilter.h"

#include "messages.h"

#include <cmath>
#include <numbers>

namespace kessa {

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

void TIIRFilter::InitCoeffs() {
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
    const float maxF = static_cast<float>(MaxFrequency.load(std::memory_order_relaxed));
    if (f.frequency >= maxF) f.frequency = maxF;
    if (f.frequency >= f.sampleRate / 2.0f) f.frequency = f.sampleRate / 2.0f - 1.0f;
    if (f.frequency < 0.1f) f.frequency = 0.1f;
}

// Shelves are limited to the integer half rate only.
void LimitShelfFrequency(TIIRFilter& f) {
    const std::int32_t h = f.sampleRate / 2;
    if (f.frequency >= static_cast<float>(h)) f.frequency = static_cast<float>(h - 1);
    if (f.frequency < 0.1f) f.frequency = 0.1f;
}

struct ShelfTerms {
    double A, sn, cs, beta;
};

ShelfTerms MakeShelfTerms(const TIIRFilter& f) {
    const float A = static_cast<float>(std::pow(10.0, f.gain / 40.0));
    const double w = 2.0 * std::numbers::pi * f.frequency / f.sampleRate;
    const float sn = static_cast<float>(std::sin(w));
    const float cs = static_cast<float>(std::cos(w));
    const double a = A;
    const float beta = static_cast<float>(std::sqrt((a * a + 1.0) / f.slope - (a - 1.0) * (a - 1.0)));
    return {a, sn, cs, beta};
}
} // namespace

void TIIRFilter::InitLowPass() {
    LimitPassFrequency(*this);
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
    for (int i = 0; i < 7; ++i) f.right.coeffs[i] = f.left.coeffs[i];
    f.right.times = f.left.times;
    IIRProcessBuf(f.left);
    if (f.right.buffer.data) IIRProcessBuf(f.right);
}

namespace {
// One channel of two single-stage sections in cascade, interleaved sample by sample.
void PlainPair(TIIRFilter& f1, TIIRFilter& f2) {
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

const IIRStereoRoutine IIRProcessBufStereo = SelectIIRRoutine(DetectCPUFeatures());
const IIRPairRoutine IIRProcessPairStereo = SelectIIRPairRoutine(DetectCPUFeatures());
const IIRTripleRoutine IIRProcessTripleStereo = SelectIIRTripleRoutine(DetectCPUFeatures());

} // namespace kessa
