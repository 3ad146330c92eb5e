#include "OstrelReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ostrel {

namespace {

constexpr int kChunk = 256;               // samples per pass over the stages
constexpr float kMaxSampleRate = 10.0e6f; // beyond any real rate; keeps lengths far from overflow
constexpr float kSaneLevel = 1e6f;        // 120 dB above full scale: no audio reaches it, only a fault

// The loop low-pass must itself decay.
float limitedDamp(float damp) {
    if (std::isnan(damp)) return 0.0f;
    return std::clamp(damp, -OstrelReverb::kMaxLoopGain, OstrelReverb::kMaxLoopGain);
}

// Comb loop gain is |feedback| times the low-pass peak gain: 1 at DC for damp >= 0, (1 - d) / (1 + d) at
// Nyquist for damp < 0. Keeping the product below 1 keeps every comb decaying.
float limitedCombFeedback(float feedback, float damp) {
    if (std::isnan(feedback)) return 0.0f;
    const float peak = damp >= 0.0f ? 1.0f : (1.0f - damp) / (1.0f + damp);
    const float limit = OstrelReverb::kMaxLoopGain / peak;
    return std::clamp(feedback, -limit, limit);
}

float limitedAllpassFeedback(float feedback) {
    if (std::isnan(feedback)) return 0.0f;
    return std::clamp(feedback, -OstrelReverb::kMaxLoopGain, OstrelReverb::kMaxLoopGain);
}

// Runs a bank of combs on `in` and writes the sum of their outputs, added in bank order from 0, to
// `sum`. The samples are cut into segments in which no comb wraps, so the inner loop carries
// independent recursions side by side and tests no indices.
template <int N>
void runCombs(CombFilter (&combs)[N], const float* __restrict in, float* __restrict sum, int count) {
    int done = 0;
    while (done < count) {
        int segment = count - done;
        for (const CombFilter& c : combs) segment = std::min(segment, c.length - c.index);

        float* p[N];
        float store[N], feedback[N], damp1[N], damp2[N];
        for (int k = 0; k < N; ++k) {
            p[k] = combs[k].buffer + combs[k].index;
            store[k] = combs[k].store;
            feedback[k] = combs[k].feedback;
            damp1[k] = combs[k].damp1;
            damp2[k] = combs[k].damp2;
        }
        const float* x = in + done;
        float* s = sum + done;
        for (int j = 0; j < segment; ++j) {
            float acc = 0.0f;
#pragma GCC unroll 8
            for (int k = 0; k < N; ++k) {
                const float out = flushDenormal(p[k][j]);
                store[k] = flushDenormal(damp1[k] * store[k] + damp2[k] * out);
                p[k][j] = store[k] * feedback[k] + x[j];
                acc += out;
            }
            s[j] = acc;
        }
        for (int k = 0; k < N; ++k) {
            combs[k].store = store[k];
            combs[k].index += segment;
            if (combs[k].index == combs[k].length) combs[k].index = 0;
        }
        done += segment;
    }
}

// One all-pass over a run of samples, in place. Within a segment every buffer slot is read before
// it is written and never read again, so the samples are independent of each other.
void runAllpass(AllpassFilter& a, float* __restrict io, int count) {
    int done = 0;
    while (done < count) {
        const int segment = std::min(count - done, a.length - a.index);
        float* __restrict p = a.buffer + a.index;
        float* __restrict v = io + done;
        const float feedback = a.feedback;
        for (int j = 0; j < segment; ++j) {
            const float b = flushDenormal(p[j]);
            const float x = v[j];
            v[j] = b - x;
            p[j] = x + b * feedback;
        }
        a.index += segment;
        if (a.index == a.length) a.index = 0;
        done += segment;
    }
}

} // namespace

int OstrelReverb::stageLength(float sampleRate, int tuning) {
    // In double so a length that is a whole number of samples is not lost to float rounding.
    const double length = std::trunc(static_cast<double>(sampleRate) * tuning / kTuningRate);
    return length < 1.0 ? 1 : static_cast<int>(length);
}

bool OstrelReverb::open(float sampleRate, float roomSize) {
    if (!(sampleRate > 0.0f) || !(sampleRate <= kMaxSampleRate)) return false;

    m_width = 0.0f;
    m_damp = 0.0f;

    int lengths[kChannels][kCombs + kAllpasses];
    int total = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        for (int i = 0; i < kCombs; ++i)
            total += lengths[ch][i] = stageLength(sampleRate, kCombTunings[i] + ch * kStereoSpread);
        for (int i = 0; i < kAllpasses; ++i)
            total += lengths[ch][kCombs + i] =
                stageLength(sampleRate, kAllpassTunings[i] + ch * kStereoSpread);
    }
    std::unique_ptr<float[]> storage(new (std::nothrow) float[total]);
    if (!storage) return false;
    m_storage = std::move(storage);
    m_storageSize = total;

    float* next = m_storage.get();
    for (int ch = 0; ch < kChannels; ++ch) {
        for (int i = 0; i < kCombs; ++i) {
            CombFilter& c = m_combs[ch][i];
            c = CombFilter{};
            c.buffer = next;
            c.length = lengths[ch][i];
            next += c.length;
        }
        for (int i = 0; i < kAllpasses; ++i) {
            AllpassFilter& a = m_allpasses[ch][i];
            a = AllpassFilter{};
            a.buffer = next;
            a.length = lengths[ch][kCombs + i];
            next += a.length;
        }
    }

    m_density = 50.0f;
    setRoomSize(roomSize);
    setAbsorption(0.0f);
    setWidth(1.0f);
    mute();
    return true;
}

void OstrelReverb::setRoomSize(float value) {
    m_roomFeedback = (value * 40.0f / 128.0f) * 0.48f + 0.81f;
    updateCoefficients();
}

void OstrelReverb::setWidth(float value) {
    m_width = value * 120.0f / 128.0f;
    updateCoefficients();
}

void OstrelReverb::setAbsorption(float value) {
    m_damp = (value * 128.0f / 128.0f) * 0.4f;
    updateCoefficients();
}

void OstrelReverb::updateCoefficients() {
    m_wet1 = (m_width / 2.0f + 0.5f) / 10.0f;
    m_wet2 = ((1.0f - m_width) / 2.0f) / 10.0f;

    const float damp = limitedDamp(m_damp);
    const float combFeedback = limitedCombFeedback(m_roomFeedback, damp);
    for (auto& bank : m_combs) {
        for (CombFilter& c : bank) {
            c.feedback = combFeedback;
            c.damp1 = damp;
            c.damp2 = 1.0f - damp;
        }
    }
    const float allpassFeedback = limitedAllpassFeedback(m_density / 70.0f + 0.1f);
    for (auto& bank : m_allpasses)
        for (AllpassFilter& a : bank) a.feedback = allpassFeedback;
}

void OstrelReverb::mute() {
    if (m_storage) std::memset(m_storage.get(), 0, sizeof(float) * static_cast<size_t>(m_storageSize));
}

void OstrelReverb::process(const float* inL, const float* inR, float* outL, float* outR, int count,
                           float dryLevel, float wetLevel) {
    const float wetGain = wetLevel / 2.0f;
    float mono[kChunk], sumL[kChunk], sumR[kChunk];
    for (int pos = 0; pos < count; pos += kChunk) {
        const int n = std::min(kChunk, count - pos);
        for (int j = 0; j < n; ++j) mono[j] = (inR[pos + j] + inL[pos + j]) / 2.0f;

        runCombs(m_combs[0], mono, sumL, n);
        runCombs(m_combs[1], mono, sumR, n);
        for (AllpassFilter& a : m_allpasses[0]) runAllpass(a, sumL, n);
        for (AllpassFilter& a : m_allpasses[1]) runAllpass(a, sumR, n);

        for (int j = 0; j < n; ++j) {
            const float l = inL[pos + j];
            const float r = inR[pos + j];
            outL[pos + j] = (m_wet1 * sumL[j] + m_wet2 * sumR[j]) * wetGain + l * dryLevel;
            outR[pos + j] = (m_wet1 * sumR[j] + m_wet2 * sumL[j]) * wetGain + r * dryLevel;
        }
    }

    // A block of NaN, infinity or absurd level reaches the comb stores within one comb length;
    // kept, it would circulate for good. The state is emptied and the next block starts afresh.
    float probe = 0.0f;
    for (const auto& bank : m_combs)
        for (const CombFilter& c : bank) probe += std::fabs(c.store);
    if (!(probe <= kSaneLevel)) {
        mute();
        for (auto& bank : m_combs)
            for (CombFilter& c : bank) c.store = 0.0f;
    }
}

} // namespace ostrel
