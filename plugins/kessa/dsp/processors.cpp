#include "processors.h"

#include "lane_biquad.h"
#include "messages.h"
#include "simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kessa {

const std::int32_t kBaseLengths[kAllPasses + kCombs] = {372,  76,   56,  36,  43,   309,  209, // all-passes
                                                        1175, 372,  577, 403, 1130, 1201, 422,
                                                        398,  1256, 364, 425}; // combs
const std::int32_t kBaseTapDelays[kTaps] = {541, 291, 307,  572, 454, 468, 404, 615, 598, 462,
                                            496, 797, 1153, 427, 468, 900, 462, 402, 619, 238};
const float kTapLeftGains[kTaps] = {0.2f,   0.16f,  0.14f, 0.16f, 0.18f, -0.02f, 0.17f,
                                    0.138f, 0.18f,  0.08f, 0.18f, 0.1f,  0.138f, -0.16f,
                                    -0.14f, -0.04f, 0.1f,  0.04f, 0.14f, 0.12f};
const float kTapRightGains[kTaps] = {0.16f,  0.2f,   0.18f,  0.16f, 0.02f, -0.18f,  0.156f,
                                     0.158f, 0.12f,  -0.18f, 0.1f,  0.16f, -0.138f, -0.16f,
                                     0.02f,  -0.12f, 0.08f,  0.14f, 0.14f, 0.1f};

namespace {
constexpr std::int32_t kIndexMask = kIndexWrap - 1;
constexpr float kWallGainLimit = -0.01f; // dB; the wall EQ runs only below it
constexpr int kWindow = 64;
static_assert(2 * kCombs <= kMaxLanes);

// The per-frame ring loops (KESSA_AVX2_CLONES) vectorise; with AVX2 they run eight wide.

// Effective distance of a masked ring read: 1..ring (a lag of 0 reads the oldest sample).
std::int32_t EffectiveLag(std::int32_t lag, std::int32_t ring) {
    const std::int32_t m = lag & (ring - 1);
    return m == 0 ? ring : m;
}
} // namespace

// --- all-pass ------------------------------------------------------------------------

bool TAllPassProcessor::Alloc() {
    gain = 0.5f;
    return ring.Alloc(kAllPassRing);
}

namespace {
// One channel of the all-pass over n frames from write index w, split where a ring wraps.
KESSA_AVX2_CLONES void AllPassRun(float* ring, std::int32_t w, std::int32_t delay, float g, float* io,
                                  std::int32_t n) {
    constexpr std::int32_t mask = kAllPassRing - 1;
    const std::int32_t lag = delay & mask;
    while (n > 0) {
        const std::int32_t wp = w & mask, rp = (w - delay) & mask;
        std::int32_t run = std::min({n, kAllPassRing - wp, kAllPassRing - rp});
        if (lag > 0) {
            // A run no longer than the delay reads only what earlier runs wrote.
            run = std::min(run, lag);
            float* __restrict dst = ring + wp;
            const float* __restrict src = ring + rp;
            float* __restrict x = io;
            for (std::int32_t k = 0; k < run; ++k) {
                const float in = x[k];
                const float y = FlushTiny(src[k] - g * in);
                x[k] = y;
                dst[k] = in + g * y;
            }
        } else {
            for (std::int32_t k = 0; k < run; ++k) { // reads the sample it has just written
                const float in = io[k];
                ring[wp + k] = in;
                const float y = FlushTiny(ring[rp + k] - g * in);
                io[k] = y;
                ring[wp + k] = in + g * y;
            }
        }
        w += run;
        io += run;
        n -= run;
    }
}
} // namespace

void TAllPassProcessor::ProcessStereo(TStereoSample32& buf) {
    if (!ring.left.data || !buf.left.data) return;
    const std::int32_t n = buf.GetLength();
    AllPassRun(ring.left.data, writeIndex, delayLeft, gain, buf.left.data, n);
    if (buf.right.data) AllPassRun(ring.right.data, writeIndex, delayRight, gain, buf.right.data, n);
    writeIndex = (writeIndex + n) & (kAllPassRing - 1);
}

// --- pre-delay -----------------------------------------------------------------------

bool TPreDelayProcessor::Alloc() {
    return ring.Alloc(kPreDelayRing);
}

void TPreDelayProcessor::StartUpInitialize() {
    ring.Clear();
    position = 0;
}

void TPreDelayProcessor::ProcessStereo(TStereoSample32& buf) {
    const std::int32_t n = buf.GetLength();
    if (n > kPreDelayRing) {
        PostMessage(AudioMessage::PreDelayTooLong);
        // Delaying in pieces gives the same clean delay as one pass would have.
        TStereoSample32 piece;
        for (std::int32_t start = 0; start < n; start += 4096) {
            ExtractChunkFrom(piece, buf, start, start + 4096);
            ProcessPiece(piece);
        }
        return;
    }
    ProcessPiece(buf);
}

void TPreDelayProcessor::ProcessPiece(TStereoSample32& buf) {
    if (!ring.left.data || !buf.left.data) return;
    const std::int32_t n = buf.GetLength();
    if (n <= 0) return;
    const std::int32_t d = std::clamp(delay, 0, kPreDelayRing - n);
    constexpr std::int32_t mask = kPreDelayRing - 1;
    const bool stereo = buf.right.data && ring.right.data;
    auto copyIn = [&](const float* src, float* ringData) {
        const std::int32_t first = std::min(n, kPreDelayRing - position);
        std::memcpy(ringData + position, src, sizeof(float) * first);
        std::memcpy(ringData, src + first, sizeof(float) * (n - first));
    };
    copyIn(buf.left.data, ring.left.data);
    if (stereo) copyIn(buf.right.data, ring.right.data);
    position = (position - d) & mask;
    auto copyOut = [&](const float* ringData, float* dst) {
        const std::int32_t second = std::min(n, kPreDelayRing - position);
        std::memcpy(dst, ringData + position, sizeof(float) * second);
        std::memcpy(dst + second, ringData, sizeof(float) * (n - second));
    };
    copyOut(ring.left.data, buf.left.data);
    if (stereo) copyOut(ring.right.data, buf.right.data);
    position = (position + d + n) & mask;
}

// --- late reverb ---------------------------------------------------------------------

void ComputeCombGains(float feedback, const std::int32_t* combLengths, float* combGains) {
    for (int i = 0; i < kCombs; ++i)
        combGains[i] = static_cast<float>(std::pow(static_cast<double>(feedback), combLengths[i] / 1000.0));
}

bool TReverbProcessor::Alloc() {
    bool ok = true;
    for (auto& line : lines) ok = line.Alloc(kLineRing) && ok;
    for (auto& d : diffusers) ok = d.Alloc() && ok;
    std::copy(std::begin(kBaseLengths), std::end(kBaseLengths), lengths);
    stereoOffset = 27;
    inputMix = 0.5f;
    lateGain = 0.5f;
    feedback = 0.9f;
    diffusion = 1.0f;
    inputHighPass.SetSampleRate(44100);
    inputHighPass.SetTimes(1);
    inputHighPass.SetFrequency(20);
    inputHighPass.InitHighPass();
    for (TIIRStereoFilter* f : {&lateEQ1, &lateEQ2, &wallEQ1, &wallEQ2}) f->InitBypass();
    for (int i = 0; i < kCombs; ++i) {
        lineA[i].InitBypass();
        lineB[i].InitBypass();
    }
    for (auto& w : lastWindow) w = (-2 * kWindow) & kIndexMask;
    CalcParameters();
    return ok;
}

void TReverbProcessor::Dispose() {
    for (auto& line : lines) line.Dispose();
    for (auto& d : diffusers) d.Dispose();
}

void TReverbProcessor::StartUpInitialize(std::int32_t sampleRate) {
    writeIndex = 0;
    for (int i = 0; i < kCombs; ++i) {
        for (TIIRStereoFilter* f : {&lineA[i], &lineB[i]}) {
            f->SetTimes(1);
            f->InitBuffers();
        }
        lines[i].Clear();
        // The window before index 0 counts as done, as it would be on a fresh run.
        lastWindow[i] = (-2 * kWindow) & kIndexMask;
    }
    // The diffusers are cleared too: their rings would otherwise feed a few hundred frames of
    // the audio from before the reset into the fresh reverb.
    for (auto& d : diffusers) d.ring.Clear();
    inputHighPass.SetSampleRate(sampleRate);
    inputHighPass.SetTimes(1);
    inputHighPass.SetFrequency(20);
    inputHighPass.InitHighPass();
    inputHighPass.InitBuffers();
    for (TIIRStereoFilter* f : {&lateEQ1, &lateEQ2}) {
        f->SetSampleRate(sampleRate);
        f->SetTimes(1);
        f->InitBuffers();
    }
}

void TReverbProcessor::CopyWallToLines() {
    for (int i = 0; i < kCombs; ++i) {
        for (auto [dst, src] : {std::pair{&lineA[i], &wallEQ1}, std::pair{&lineB[i], &wallEQ2}}) {
            // The lines' filters run inside the comb feedback: their state goes on into the new design.
            for (auto [half, design] : {std::pair{&dst->left, &src->left}, std::pair{&dst->right, &src->right}})
                if (std::memcmp(half->coeffs, design->coeffs, sizeof half->coeffs) != 0)
                    CarryHistory(half->coeffs, design->coeffs, half->xHist[0][0], half->xHist[0][1],
                                 half->yHist[0][0], half->yHist[0][1]);
            std::copy(std::begin(src->left.coeffs), std::end(src->left.coeffs), dst->left.coeffs);
            std::copy(std::begin(src->right.coeffs), std::end(src->right.coeffs), dst->right.coeffs);
            dst->SetdbGain(src->left.gain);
        }
    }
}

void TReverbProcessor::CalcParameters() {
    ComputeCombGains(feedback, lengths + kAllPasses, combGain);
    CopyWallToLines();
}

void TReverbProcessor::Apply(const TReverbSettings& s) {
    lateEQ1.AdoptDesign(s.lateEQ1);
    lateEQ2.AdoptDesign(s.lateEQ2);
    wallEQ1.CopyDesignFrom(s.wallEQ1);
    wallEQ2.CopyDesignFrom(s.wallEQ2);
    std::copy(std::begin(s.lengths), std::end(s.lengths), lengths);
    feedback = s.feedback;
    lateGain = s.lateGain;
    std::copy(std::begin(s.combGain), std::end(s.combGain), combGain);
    CopyWallToLines();
}

void TReverbProcessor::ProcessWithWetOnly(TStereoSample32& buf) {
    TStereoSample32 piece;
    const std::int32_t n = buf.GetLength();
    for (std::int32_t start = 0; start <= n - 1; start += kLateReverbPiece) {
        ExtractChunkFrom(piece, buf, start, start + std::min(n - start, kLateReverbPiece));
        ProcessStereo(piece);
    }
}

void TReverbProcessor::ProcessStereo(TStereoSample32& buf) {
    if (!buf.left.data || !buf.right.data || buf.GetLength() <= 0) return;
    inputHighPass.CleanUp();
    inputHighPass.Process(buf);
    ProcessAfterHighPass(buf);
}

void TReverbProcessor::ProcessAfterHighPass(TStereoSample32& buf) {
    if (!buf.left.data || !buf.right.data || buf.GetLength() <= 0) return;
    if (diffusion > 0.0f) {
        const float g = static_cast<float>(0.65 * diffusion);
        for (int k = 0; k < kAllPasses; ++k) {
            diffusers[k].delayLeft = diffusers[k].delayRight = lengths[k];
            diffusers[k].gain = g;
            diffusers[k].ProcessStereo(buf);
        }
    }
    ScaleStereoImage(buf, 2.0f * inputMix - 1.0f);
    ProcessCascade(lateEQ1, lateEQ2, buf);
    lateEQ1.CleanUp();
    lateEQ2.CleanUp();
    ProcessCombs(buf);
    AmplifyVolumeStereo32(buf, lateGain);
}

namespace {
// One comb channel over n frames from write index w: y = ring[w - lag]; sum += y;
// ring[w] = flush(y g + x). Split where either position wraps so the runs are contiguous.
KESSA_AVX2_CLONES void CombRun(float* ring, std::int32_t w, std::int32_t lag, float g, const float* x,
                               float* sum, std::int32_t n) {
    constexpr std::int32_t mask = kLineRing - 1;
    const std::int32_t effective = lag & mask;
    while (n > 0) {
        const std::int32_t wp = w & mask, rp = (w - lag) & mask;
        std::int32_t run = std::min({n, kLineRing - wp, kLineRing - rp});
        if (effective > 0) {
            // A run no longer than the lag reads only what earlier runs wrote.
            run = std::min(run, effective);
            float* __restrict dst = ring + wp;
            const float* __restrict src = ring + rp;
            const float* __restrict in = x;
            float* __restrict acc = sum;
            for (std::int32_t k = 0; k < run; ++k) {
                const float y = src[k];
                acc[k] += y;
                dst[k] = FlushTiny(y * g + in[k]);
            }
        } else {
            for (std::int32_t k = 0; k < run; ++k) { // a whole ring back: the slot about to be written
                const float y = ring[rp + k];
                sum[k] += y;
                ring[wp + k] = FlushTiny(y * g + x[k]);
            }
        }
        w += run;
        x += run;
        sum += run;
        n -= run;
    }
}
} // namespace

// The wall EQ of line i filters the 64-frame window that ended (i mod 4)*16 frames ago. When
// none of the line's comb reads falls into a window between its end and that moment, the
// line's filtering can take place right at the window's end, together with the other lines
// that allow it; the comb may then run ahead by up to the line's lag before its next
// windows are due. Lines with shorter lags keep their own phase.
void TReverbProcessor::PlanWallFilters(bool* early, std::int32_t* lag) const {
    for (int i = 0; i < kCombs; ++i) {
        const std::int32_t phase = (i % 4) * 16;
        const std::int32_t len = lengths[kAllPasses + i];
        lag[i] = std::min(EffectiveLag(len, kLineRing), EffectiveLag(len + stereoOffset, kLineRing));
        early[i] = lag[i] > phase + kWindow - 1 && lineA[i].left.times == 1 && lineB[i].left.times == 1;
    }
}

namespace {
// Both halves of f carry the coefficients of the reference's left half.
bool SameCoefficients(const TIIRStereoFilter& f, const TIIRStereoFilter& reference) {
    return std::memcmp(f.left.coeffs, reference.left.coeffs, sizeof f.left.coeffs) == 0 &&
           std::memcmp(f.right.coeffs, reference.left.coeffs, sizeof f.right.coeffs) == 0;
}
} // namespace

void TReverbProcessor::RunDueWallFilters(std::int32_t w, const bool* early) {
    const std::int32_t cycle = w & ~(kWindow - 1);
    std::int32_t newest[kCombs];
    for (int i = 0; i < kCombs; ++i) {
        const std::int32_t phase = (i % 4) * 16;
        newest[i] =
            (cycle - ((early[i] || (w & (kWindow - 1)) >= phase) ? kWindow : 2 * kWindow)) & kIndexMask;
        // Windows the ring no longer holds are past filtering.
        if (((newest[i] - lastWindow[i]) & kIndexMask) > kLineRing)
            lastWindow[i] = (newest[i] - kWindow) & kIndexMask;
    }
    // Windows in time order; the lines due with the same window go together.
    for (;;) {
        std::int32_t window = -1, oldest = kIndexWrap;
        for (int i = 0; i < kCombs; ++i) {
            const std::int32_t next = (lastWindow[i] + kWindow) & kIndexMask;
            const std::int32_t ahead = (newest[i] - next) & kIndexMask;
            if (ahead >= kIndexWrap / 2) continue; // nothing due
            const std::int32_t age = (cycle - next) & kIndexMask;
            if (window < 0 || age > oldest) window = next, oldest = age;
        }
        if (window < 0) return;
        int due[kCombs];
        int count = 0;
        for (int i = 0; i < kCombs; ++i) {
            if (((lastWindow[i] + kWindow) & kIndexMask) != window) continue;
            if (((newest[i] - window) & kIndexMask) >= kIndexWrap / 2) continue;
            lastWindow[i] = window;
            due[count++] = i;
        }
        FilterWindow(due, count, window & (kLineRing - 1));
    }
}

void TReverbProcessor::FilterWindow(const int* due, int count, std::int32_t windowPos) {
    // Every line carries copies of the same two filters, so one decision serves all.
    const bool runA = lineA[due[0]].left.gain < kWallGainLimit;
    const bool runB = lineB[due[0]].left.gain < kWallGainLimit;
    bool lanes = true;
    for (int j = 0; j < count; ++j) {
        const int i = due[j];
        lanes = lanes && lineA[i].left.times == 1 && lineB[i].left.times == 1 &&
                SameCoefficients(lineA[i], lineA[due[0]]) && SameCoefficients(lineB[i], lineB[due[0]]) &&
                (lineA[i].left.gain < kWallGainLimit) == runA &&
                (lineB[i].left.gain < kWallGainLimit) == runB;
    }
    if (lanes) {
        // The histories are flushed as they come out of the lanes; a filter that did not run
        // kept histories already flushed.
        if (runA || runB) FilterWindowsLaneParallel(due, count, windowPos, runA, runB);
        return;
    }
    TStereoSample32 view;
    for (int j = 0; j < count; ++j) {
        const int i = due[j];
        ExtractChunkFrom(view, lines[i], windowPos, windowPos + kWindow);
        for (TIIRStereoFilter* f : {&lineA[i], &lineB[i]}) {
            if (f->left.gain < kWallGainLimit) {
                f->left.buffer = view.left;
                f->right.buffer = view.right;
                IIRProcessBufStereoFPU(*f);
            }
        }
        lineA[i].CleanUp();
        lineB[i].CleanUp();
    }
}

void TReverbProcessor::FilterWindowsLaneParallel(const int* lineList, int count, std::int32_t windowPos,
                                                 bool runA, bool runB) {
    alignas(32) float data[kWindow][kMaxLanes];
    const int lanes = 2 * count;
    float* channels[kMaxLanes] = {};
    for (int j = 0; j < count; ++j) {
        channels[2 * j] = lines[lineList[j]].left.data + windowPos;
        channels[2 * j + 1] = lines[lineList[j]].right.data + windowPos;
    }
    GatherLanes(channels, lanes, kWindow, &data[0][0]);
    for (int s = 0; s < kWindow; ++s)
        for (int l = lanes; l < kMaxLanes; ++l) data[s][l] = 0.0f;
    // The window runs through A entirely, then through B, as line by line.
    for (int pass = 0; pass < 2; ++pass) {
        if (!(pass == 0 ? runA : runB)) continue;
        TIIRStereoFilter* filters = pass == 0 ? lineA : lineB;
        const TIIRFilter& design = filters[lineList[0]].left;
        const float c[5] = {design.coeffs[0], design.coeffs[3], design.coeffs[4], design.coeffs[5],
                            design.coeffs[6]};
        alignas(32) TLaneHistory h;
        for (float* v : {h.x1, h.x2, h.y1, h.y2}) std::fill_n(v + lanes, kMaxLanes - lanes, 0.0f);
        for (int j = 0; j < count; ++j) {
            const TIIRStereoFilter& f = filters[lineList[j]];
            for (int ch = 0; ch < 2; ++ch) {
                const TIIRFilter& half = ch == 0 ? f.left : f.right;
                h.x1[2 * j + ch] = half.xHist[0][0];
                h.x2[2 * j + ch] = half.xHist[0][1];
                h.y1[2 * j + ch] = half.yHist[0][0];
                h.y2[2 * j + ch] = half.yHist[0][1];
            }
        }
        RunLaneBiquad(&data[0][0], kWindow, lanes, c, h);
        for (float* v : {h.x1, h.x2, h.y1, h.y2})
            for (int l = 0; l < kMaxLanes; ++l) v[l] = FlushTiny(v[l]);
        for (int j = 0; j < count; ++j) {
            TIIRStereoFilter& f = filters[lineList[j]];
            for (int ch = 0; ch < 2; ++ch) {
                TIIRFilter& half = ch == 0 ? f.left : f.right;
                half.xHist[0][0] = h.x1[2 * j + ch];
                half.xHist[0][1] = h.x2[2 * j + ch];
                half.yHist[0][0] = h.y1[2 * j + ch];
                half.yHist[0][1] = h.y2[2 * j + ch];
            }
        }
    }
    ScatterLanes(&data[0][0], lanes, kWindow, channels);
}

void TReverbProcessor::ProcessCombs(TStereoSample32& buf) {
    for (const auto& line : lines)
        if (!line.left.data || !line.right.data) return;
    float* xl = buf.left.data;
    float* xr = buf.right.data;
    const std::int32_t n = buf.GetLength();
    bool early[kCombs];
    std::int32_t lag[kCombs];
    PlanWallFilters(early, lag);
    constexpr std::int32_t kMaxSegment = 512;
    alignas(32) float sumL[kMaxSegment], sumR[kMaxSegment];
    for (std::int32_t t = 0; t < n;) {
        const std::int32_t w = (writeIndex + t) & kIndexMask;
        // A segment ends before a read could reach a window its line has not filtered yet, and
        // where a line keeping its own phase is due.
        const std::int32_t r = w & (kWindow - 1);
        std::int32_t limit = kMaxSegment;
        for (int i = 0; i < kCombs; ++i) {
            std::int32_t d = early[i] ? lag[i] - r : (i % 4) * 16 - r;
            if (!early[i] && d <= 0) d += kWindow;
            limit = std::min(limit, d);
        }
        const std::int32_t seg = std::min(n - t, limit);
        RunDueWallFilters(w, early);
        std::fill_n(sumL, seg, 0.0f);
        std::fill_n(sumR, seg, 0.0f);
        for (int i = 0; i < kCombs; ++i) {
            const std::int32_t len = lengths[kAllPasses + i];
            CombRun(lines[i].left.data, w, len, combGain[i], xl + t, sumL, seg);
            CombRun(lines[i].right.data, w, len + stereoOffset, combGain[i], xr + t, sumR, seg);
        }
        std::copy_n(sumL, seg, xl + t);
        std::copy_n(sumR, seg, xr + t);
        t += seg;
    }
    writeIndex = (writeIndex + n) & kIndexMask;
    // Leave no window due: the rings between calls are as frame-by-frame filtering leaves them.
    RunDueWallFilters(writeIndex, early);
}

// --- early reflections ---------------------------------------------------------------

bool TEarlyReflectionsProcessor::Alloc() {
    eq1.InitBypass();
    eq2.InitBypass();
    std::copy(std::begin(kBaseTapDelays), std::end(kBaseTapDelays), tapDelays);
    std::copy(std::begin(kTapLeftGains), std::end(kTapLeftGains), tapLeft);
    std::copy(std::begin(kTapRightGains), std::end(kTapRightGains), tapRight);
    return ring.Alloc(kEarlyRing + kEarlyMirror);
}

void TEarlyReflectionsProcessor::StartUpInitialize(std::int32_t sampleRate) {
    ring.Clear();
    for (TIIRStereoFilter* f : {&eq1, &eq2}) {
        f->SetSampleRate(sampleRate);
        f->SetTimes(1);
        f->InitBuffers();
    }
}

void TEarlyReflectionsProcessor::Apply(const TEarlySettings& s) {
    eq1.AdoptDesign(s.eq1);
    eq2.AdoptDesign(s.eq2);
    std::copy(std::begin(s.tapDelays), std::end(s.tapDelays), tapDelays);
}

// The 20 taps for frames w..w+nb-1 of a ring that already holds them. Groups of eight
// frames keep their sums in registers while every tap adds in (per frame in tap order);
// the mirrored tail lets a group read across the ring's end.
void TEarlyReflectionsProcessor::TapBlock(const float* ringL, const float* ringR, std::int32_t w,
                                          std::int32_t nb, float* outL, float* outR) const {
    constexpr std::int32_t mask = kEarlyRing - 1;
    std::int32_t j = 0;
    for (; j + 8 <= nb; j += 8) {
        V4 l0 = {}, l1 = {}, r0 = {}, r1 = {};
        for (int k = 0; k < kTaps; ++k) {
            const std::int32_t rp = (w + j - tapDelays[k]) & mask;
            const float* a = ((k & 1) ? ringR : ringL) + rp;
            const float* b = ((k & 1) ? ringL : ringR) + rp;
            const float gl = tapLeft[k], gr = tapRight[k];
            l0 += LoadV4(a) * gl;
            l1 += LoadV4(a + 4) * gl;
            r0 += LoadV4(b) * gr;
            r1 += LoadV4(b + 4) * gr;
        }
        StoreV4(outL + j, l0);
        StoreV4(outL + j + 4, l1);
        StoreV4(outR + j, r0);
        StoreV4(outR + j + 4, r1);
    }
    for (; j < nb; ++j) {
        float accL = 0, accR = 0;
        for (int k = 0; k < kTaps; ++k) {
            const std::int32_t rp = (w + j - tapDelays[k]) & mask;
            accL += ((k & 1) ? ringR : ringL)[rp] * tapLeft[k];
            accR += ((k & 1) ? ringL : ringR)[rp] * tapRight[k];
        }
        outL[j] = accL;
        outR[j] = accR;
    }
}

void TEarlyReflectionsProcessor::ProcessStereoWetOnly(TStereoSample32& buf) {
    if (!ring.left.data || !buf.left.data || !buf.right.data) return;
    ProcessCascade(eq1, eq2, buf);
    ProcessTaps(buf);
}

void TEarlyReflectionsProcessor::ProcessTaps(TStereoSample32& buf) {
    if (!ring.left.data || !buf.left.data || !buf.right.data) return;
    constexpr std::int32_t mask = kEarlyRing - 1;
    // The block is written into the ring before the taps read it; a block may not reach the
    // slots the longest tap still has to read.
    std::int32_t longest = 0;
    for (std::int32_t d : tapDelays) longest = std::max(longest, d & mask);
    constexpr std::int32_t kBlock = 256;
    const std::int32_t block = std::clamp(kEarlyRing - longest, 1, kBlock);
    const std::int32_t n = buf.GetLength();
    float* ringL = ring.left.data;
    float* ringR = ring.right.data;
    for (std::int32_t t = 0; t < n; t += block) {
        const std::int32_t nb = std::min(block, n - t);
        const std::int32_t w = writeIndex;
        {
            const std::int32_t wp = w & mask;
            const std::int32_t first = std::min(nb, kEarlyRing - wp);
            std::memcpy(ringL + wp, buf.left.data + t, sizeof(float) * first);
            std::memcpy(ringR + wp, buf.right.data + t, sizeof(float) * first);
            std::memcpy(ringL, buf.left.data + t + first, sizeof(float) * (nb - first));
            std::memcpy(ringR, buf.right.data + t + first, sizeof(float) * (nb - first));
            // The ring's first frames repeat past its end.
            std::memcpy(ringL + kEarlyRing, ringL, sizeof(float) * kEarlyMirror);
            std::memcpy(ringR + kEarlyRing, ringR, sizeof(float) * kEarlyMirror);
        }
        TapBlock(ringL, ringR, w, nb, buf.left.data + t, buf.right.data + t);
        writeIndex = (w + nb) & kIndexMask;
    }
    eq1.CleanUp();
    eq2.CleanUp();
}

// --- gate ----------------------------------------------------------------------------

void TGateProcessor::Process(TStereoSample32& buf) {
    if (!buf.left.data || !buf.right.data) return;
    const float sr = static_cast<float>(buf.left.sampleRate);
    const float attackStep = 1.0f / ((0.0001f + attack) * sr);
    const float releaseStep = 1.0f / ((0.01f + release) * sr);
    const float linearThreshold = static_cast<float>(std::pow(10.0, threshold / 20.0));
    float* l = buf.left.data;
    float* r = buf.right.data;
    const std::int32_t n = buf.GetLength();
    for (std::int32_t i = 0; i < n; ++i) {
        level = std::max({0.99f * level + 0.000001f, std::fabs(l[i]), std::fabs(r[i])});
        if (level < linearThreshold) gain -= releaseStep;
        if (level > linearThreshold) gain += attackStep;
        gain = std::clamp(gain, 0.0f, 1.0f);
        if (smoothed > gain)
            smoothed = 0.99f * smoothed + 0.01f * gain;
        else
            smoothed = 0.95f * smoothed + 0.05f * gain;
        if (smoothed < 0.000001f) smoothed = 0.0f;
        const float m = smoothed * depth + 1.0f - depth;
        l[i] *= m;
        r[i] *= m;
    }
}

} // namespace kessa
