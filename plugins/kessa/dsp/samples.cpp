/*
 * Allocates, frees, copies, mixes, scales and measures the float buffers that TSample32 and
 * TStereoSample32 describe. The stereo routines call the mono routine once per channel, and
 * several skip the right channel when its data is null. With KESSA_SSE, mixing and gain run four
 * floats at a time and finish the remainder one sample at a time. A gain of 0 for mixing, or 1 for
 * Amplify, returns before touching memory.
 */
#include "samples.h"

#include "simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#if KESSA_X86
#include <xmmintrin.h>
#define KESSA_SSE 1
#endif

namespace kessa {

// Any earlier buffer is freed first, and a negative count becomes 0. Zero frames still allocate
// one float, so data is non-null and the call succeeds with length 0; the () zero-fills the
// samples.
bool TSample32::Alloc(std::int32_t frames) {
    Dispose();
    if (frames < 0) frames = 0;
    length = frames;
    data = new (std::nothrow) float[static_cast<std::size_t>(frames) + (frames == 0 ? 1 : 0)]();
    return data != nullptr;
}

void TSample32::Dispose() {
    delete[] data;
    data = nullptr;
    length = 0;
}

// On a right-channel failure the left is freed, so the pair is either fully allocated or empty.
bool TStereoSample32::Alloc(std::int32_t frames) {
    if (!left.Alloc(frames)) return false;
    if (!right.Alloc(frames)) {
        left.Dispose();
        return false;
    }
    return true;
}

void TStereoSample32::Dispose() {
    left.Dispose();
    right.Dispose();
}

// Channels with null data or no length are skipped, so clearing an empty or disposed buffer does
// nothing.
void TStereoSample32::Clear() {
    for (TSample32* s : {&left, &right})
        if (s->data && s->length > 0)
            std::memset(s->data, 0, sizeof(float) * static_cast<std::size_t>(s->length));
}

void TStereoSample32::CopyFrom(const TStereoSample32& src) {
    CopySample32(src.left, left);
    CopySample32(src.right, right);
}

// The rate is always taken; an empty source returns before length or samples change. memmove
// tolerates overlapping ranges, and identical pointers skip the copy.
void CopySample32(const TSample32& src, TSample32& dst) {
    dst.sampleRate = src.sampleRate;
    if (src.length == 0) return;
    dst.length = src.length;
    if (src.data && dst.data && src.data != dst.data && src.length > 0)
        std::memmove(dst.data, src.data, sizeof(float) * static_cast<std::size_t>(src.length));
}

void CopySampleStereo32(const TStereoSample32& src, TStereoSample32& dst) {
    CopySample32(src.left, dst.left);
    if (src.right.data && dst.right.data) CopySample32(src.right, dst.right);
}

// With from = 4 and to = 2, n is clamped to 0; the pointers are still offset by from, but they are
// not meant to be read.
void ExtractChunkFrom(TStereoSample32& dst, const TStereoSample32& src, std::int32_t from, std::int32_t to) {
    to = std::min(to, src.left.length);
    std::int32_t n = std::max(to - from, 0);
    dst.left.length = dst.right.length = n;
    dst.left.data = src.left.data ? src.left.data + from : nullptr;
    dst.right.data = src.right.data ? src.right.data + from : nullptr;
    dst.left.sampleRate = dst.right.sampleRate = src.left.sampleRate;
}

void MixIn32(TSample32& dst, const TSample32& src, float gain) {
    if (gain == 0.0f || !dst.data || !src.data) return;
    float* d = dst.data;
    const float* s = src.data;
    // The count comes from src, so dst must hold at least src.length samples.
    std::int32_t n = src.length, i = 0;
#ifdef KESSA_SSE
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(d + i), _mm_mul_ps(_mm_loadu_ps(s + i), g)));
#endif
    for (; i < n; ++i) d[i] += s[i] * gain;
}

void MixInStereo32(TStereoSample32& dst, const TStereoSample32& src, float gain) {
    MixIn32(dst.left, src.left, gain);
    if (dst.right.data) MixIn32(dst.right, src.right, gain);
}

void MixSamples32(const TSample32& a, const TSample32& b, TSample32& c) {
    if (!a.data || !b.data || !c.data) return;
    std::int32_t n = std::min(a.length, b.length);
    for (std::int32_t i = 0; i < n; ++i) c.data[i] = a.data[i] + b.data[i];
}

void MixSamplesStereo32(const TStereoSample32& a, const TStereoSample32& b, TStereoSample32& c) {
    MixSamples32(a.left, b.left, c.left);
    if (a.right.data) MixSamples32(a.right, b.right, c.right);
}

void Amplify(TSample32& s, float gain) {
    if (gain == 1.0f || !s.data) return;
    float* d = s.data;
    std::int32_t n = s.length, i = 0;
#ifdef KESSA_SSE
    // Single samples up to a 16-byte boundary, then aligned vectors.
    for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 15) != 0; ++i) d[i] *= gain;
    // The aligned load and store are valid only because the loop above stepped d + i onto a
    // 16-byte boundary; for example, data at an address ending in 8 takes two scalar samples
    // first.
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= n; i += 4) _mm_store_ps(d + i, _mm_mul_ps(_mm_load_ps(d + i), g));
#endif
    for (; i < n; ++i) d[i] *= gain;
}

void AmplifyVolumeStereo32(TStereoSample32& s, float gain) {
    Amplify(s.left, gain);
    if (s.right.data) Amplify(s.right, gain);
}

// The code works on sum and difference: l = (sum + w·diff)/2 and r = (sum − w·diff)/2. With w = 0
// and l = 1, r = 0, both sides become 0.5.
void ScaleStereoImage(TStereoSample32& s, float w) {
    if (w == 1.0f || !s.left.data || !s.right.data) return;
    float* l = s.left.data;
    float* r = s.right.data;
    // Only the frames both channels hold are processed.
    std::int32_t n = std::min(s.left.length, s.right.length);
    for (std::int32_t i = 0; i < n; ++i) {
        float sum = l[i] + r[i];
        float diff = l[i] - r[i];
        l[i] = (sum + diff * w) * 0.5f;
        r[i] = (sum - diff * w) * 0.5f;
    }
}

float GetMaxAbs32(const TSample32& s) {
    if (!s.data) return 0.0f;
    // Compared as the integers of their magnitude bits: the same order for numbers, and a NaN
    // ranks above infinity, so a block holding one answers NaN.
    using I4 = std::int32_t __attribute__((vector_size(16)));
    const float* d = s.data;
    std::int32_t i = 0;
    // Starting from zero means a buffer with no full group of four begins at 0, and an empty
    // buffer answers 0.0f.
    I4 m = {};
    for (; i + 4 <= s.length; i += 4) {
        I4 v;
        std::memcpy(&v, d + i, sizeof v);
        // Clearing the sign bit leaves the magnitude; non-negative float bit patterns order the
        // same way as integers.
        v &= 0x7FFFFFFF;
        m = m > v ? m : v;
    }
    // Takes the largest of the four lanes, then folds in the last length mod 4 samples one at a
    // time.
    std::int32_t r = std::max({m[0], m[1], m[2], m[3]});
    for (; i < s.length; ++i) r = std::max(r, std::bit_cast<std::int32_t>(d[i]) & 0x7FFFFFFF);
    // The result always has its sign cleared, so a NaN comes back as a positive NaN.
    return std::bit_cast<float>(r);
}

float GetMaxAbsStereo32(const TStereoSample32& s) {
    return std::max(GetMaxAbs32(s.left), GetMaxAbs32(s.right));
}

} // namespace kessa
