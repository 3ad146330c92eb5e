// The vector variants of the stereo biquad and the processor feature query. Only this file
// uses SSE2/SSE3 instructions, each routine compiled for its own instruction set so the
// rest of the library stays portable.
#include "TIIRFilter.h"

#if KESSA_X86
#include <cpuid.h>
#include <emmintrin.h>
#include <pmmintrin.h>
#endif

namespace kessa {

#if KESSA_X86

// Asks CPUID leaf 1; when the query fails, every flag stays false, which sends every selector to
// the plain routines.
TCPUFeatures DetectCPUFeatures() {
    TCPUFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid answers 0 where the instruction or leaf 1 is missing. Linux always saves
    // the vector registers, so no trial instruction is needed to trust the flags.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    // Leaf 1 reports SSE in EDX bit 25, SSE2 in EDX bit 26 and SSE3 in ECX bit 0. SSE2 and SSE3
    // count only when SSE is also present.
    f.sse = (d >> 25) & 1;
    f.sse2 = f.sse && ((d >> 26) & 1);
    f.sse3 = f.sse && (c & 1);
    return f;
}

// State (y1, y2, x1, x2) becomes (y, y1, x, x1). One stage, both channels on the left
// half's coefficients, each channel with its own state, loaded once and stored at the end.
#define KESSA_STEREO_BIQUAD(DOT)                                                                             \
    const __m128 c = _mm_loadu_ps(&f.left.coeffs[1]); /* -a1, -a2, b1, b2 */                                 \
    const __m128 b0 = _mm_set_ss(f.left.coeffs[0]);                                                          \
    float* l = f.left.buffer.data;                                                                           \
    float* r = f.right.buffer.data;                                                                          \
    const std::int32_t n = f.left.buffer.length;                                                             \
    if (!l) return;                                                                                          \
    __m128 sl = _mm_loadu_ps(f.left.vecState[0]);                                                            \
    __m128 sr = _mm_loadu_ps(f.right.vecState[0]);                                                           \
    auto step = [&](float* p, __m128& s) __attribute__((always_inline)) {                                    \
        const __m128 x = _mm_load_ss(p);                                                                     \
        const __m128 y = _mm_add_ss(_mm_mul_ss(b0, x), DOT(_mm_mul_ps(c, s)));                               \
        _mm_store_ss(p, y);                                                                                  \
        s = _mm_unpacklo_ps(_mm_unpacklo_ps(y, x), _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 0, 2, 0)));           \
    };                                                                                                       \
    if (r) {                                                                                                 \
        for (std::int32_t i = 0; i < n; ++i) {                                                               \
            step(l + i, sl);                                                                                 \
            step(r + i, sr);                                                                                 \
        }                                                                                                    \
    } else {                                                                                                 \
        for (std::int32_t i = 0; i < n; ++i) step(l + i, sl);                                                \
    }                                                                                                        \
    _mm_storeu_ps(f.left.vecState[0], sl);                                                                   \
    _mm_storeu_ps(f.right.vecState[0], sr);

// Two sections in cascade over the same buffer in one pass: the second filter's chain
// advances while the first one's waits on its feedback. Same results as two passes.
#define KESSA_STEREO_BIQUAD_PAIR(DOT)                                                                        \
    const __m128 c1 = _mm_loadu_ps(&f1.left.coeffs[1]);                                                      \
    const __m128 b01 = _mm_set_ss(f1.left.coeffs[0]);                                                        \
    const __m128 c2 = _mm_loadu_ps(&f2.left.coeffs[1]);                                                      \
    const __m128 b02 = _mm_set_ss(f2.left.coeffs[0]);                                                        \
    float* l = f1.left.buffer.data;                                                                          \
    float* r = f1.right.buffer.data;                                                                         \
    const std::int32_t n = f1.left.buffer.length;                                                            \
    if (!l) return;                                                                                          \
    __m128 sl1 = _mm_loadu_ps(f1.left.vecState[0]), sr1 = _mm_loadu_ps(f1.right.vecState[0]);                \
    __m128 sl2 = _mm_loadu_ps(f2.left.vecState[0]), sr2 = _mm_loadu_ps(f2.right.vecState[0]);                \
    auto section = [&](__m128 x, __m128 & s, __m128 c, __m128 b0) __attribute__((always_inline)) {           \
        const __m128 y = _mm_add_ss(_mm_mul_ss(b0, x), DOT(_mm_mul_ps(c, s)));                               \
        s = _mm_unpacklo_ps(_mm_unpacklo_ps(y, x), _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 0, 2, 0)));           \
        return y;                                                                                            \
    };                                                                                                       \
    if (r) {                                                                                                 \
        for (std::int32_t i = 0; i < n; ++i) {                                                               \
            _mm_store_ss(l + i, section(section(_mm_load_ss(l + i), sl1, c1, b01), sl2, c2, b02));           \
            _mm_store_ss(r + i, section(section(_mm_load_ss(r + i), sr1, c1, b01), sr2, c2, b02));           \
        }                                                                                                    \
    } else {                                                                                                 \
        for (std::int32_t i = 0; i < n; ++i)                                                                 \
            _mm_store_ss(l + i, section(section(_mm_load_ss(l + i), sl1, c1, b01), sl2, c2, b02));           \
    }                                                                                                        \
    _mm_storeu_ps(f1.left.vecState[0], sl1);                                                                 \
    _mm_storeu_ps(f1.right.vecState[0], sr1);                                                                \
    _mm_storeu_ps(f2.left.vecState[0], sl2);                                                                 \
    _mm_storeu_ps(f2.right.vecState[0], sr2);

// A cascade of two sections over one buffer and a third section over another buffer of the
// same length, in one pass: three independent feedback chains share the loop.
#define KESSA_STEREO_BIQUAD_TRIPLE(DOT)                                                                      \
    const __m128 c1 = _mm_loadu_ps(&f1.left.coeffs[1]);                                                      \
    const __m128 b01 = _mm_set_ss(f1.left.coeffs[0]);                                                        \
    const __m128 c2 = _mm_loadu_ps(&f2.left.coeffs[1]);                                                      \
    const __m128 b02 = _mm_set_ss(f2.left.coeffs[0]);                                                        \
    const __m128 c3 = _mm_loadu_ps(&f3.left.coeffs[1]);                                                      \
    const __m128 b03 = _mm_set_ss(f3.left.coeffs[0]);                                                        \
    float* l = f1.left.buffer.data;                                                                          \
    float* r = f1.right.buffer.data;                                                                         \
    float* l3 = f3.left.buffer.data;                                                                         \
    float* r3 = f3.right.buffer.data;                                                                        \
    const std::int32_t n = f1.left.buffer.length;                                                            \
    __m128 sl1 = _mm_loadu_ps(f1.left.vecState[0]), sr1 = _mm_loadu_ps(f1.right.vecState[0]);                \
    __m128 sl2 = _mm_loadu_ps(f2.left.vecState[0]), sr2 = _mm_loadu_ps(f2.right.vecState[0]);                \
    __m128 sl3 = _mm_loadu_ps(f3.left.vecState[0]), sr3 = _mm_loadu_ps(f3.right.vecState[0]);                \
    auto section = [&](__m128 x, __m128 & s, __m128 c, __m128 b0) __attribute__((always_inline)) {           \
        const __m128 y = _mm_add_ss(_mm_mul_ss(b0, x), DOT(_mm_mul_ps(c, s)));                               \
        s = _mm_unpacklo_ps(_mm_unpacklo_ps(y, x), _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 0, 2, 0)));           \
        return y;                                                                                            \
    };                                                                                                       \
    for (std::int32_t i = 0; i < n; ++i) {                                                                   \
        _mm_store_ss(l + i, section(section(_mm_load_ss(l + i), sl1, c1, b01), sl2, c2, b02));               \
        _mm_store_ss(r + i, section(section(_mm_load_ss(r + i), sr1, c1, b01), sr2, c2, b02));               \
        _mm_store_ss(l3 + i, section(_mm_load_ss(l3 + i), sl3, c3, b03));                                    \
        _mm_store_ss(r3 + i, section(_mm_load_ss(r3 + i), sr3, c3, b03));                                    \
    }                                                                                                        \
    _mm_storeu_ps(f1.left.vecState[0], sl1);                                                                 \
    _mm_storeu_ps(f1.right.vecState[0], sr1);                                                                \
    _mm_storeu_ps(f2.left.vecState[0], sl2);                                                                 \
    _mm_storeu_ps(f2.right.vecState[0], sr2);                                                                \
    _mm_storeu_ps(f3.left.vecState[0], sl3);                                                                 \
    _mm_storeu_ps(f3.right.vecState[0], sr3);

// clang-format off
#pragma GCC push_options
#pragma GCC target("sse2")
namespace {
// (p0+p2)+(p1+p3) with shuffles and adds.
inline __m128 DotSSE2(__m128 p) {
    // movehl gives (p2, p3, p2, p3), so t holds p0+p2 and p1+p3 in its low lanes. Broadcasting
    // lane 1 and adding it to lane 0 leaves (p0+p2)+(p1+p3) in lane 0, the only lane the caller
    // reads.
    const __m128 t = _mm_add_ps(p, _mm_movehl_ps(p, p));
    return _mm_add_ss(t, _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1)));
}
} // namespace
// One stage only: times is never read. With state s = (y1, y2, x1, x2) and c = (-a1, -a2, b1, b2),
// c*s holds the four history products, DOT sums them into lane 0, and b0 x is added. For the
// update, y and x carry zeros above lane 0, so unpacklo(y, x) = (y, x, 0, 0). The shuffle gives
// (y1, x1, y1, x1), and unpacklo of the two is (y, y1, x, x1). A null right runs left alone; a
// null left returns with both states unchanged.
void IIRProcessBufStereoSSE2(TIIRStereoFilter& f) { KESSA_STEREO_BIQUAD(DotSSE2) }
// Each sample goes through the first section, and its output goes straight into the second, with
// all four states held in registers for the whole buffer. Each section uses its left half's
// coefficients for both channels. Only f1's buffers are read, and a null right runs left alone.
void IIRProcessPairSSE2(TIIRStereoFilter& f1, TIIRStereoFilter& f2) { KESSA_STEREO_BIQUAD_PAIR(DotSSE2) }
// Tests no pointer and takes its length from f1.left only, so f1's right buffer and both of f3's
// buffers must be present and at least that long; ProcessCascadeAlongside checks this before
// choosing it. The third chain shares the loop but no state with the cascade.
void IIRProcessTripleSSE2(TIIRStereoFilter& f1, TIIRStereoFilter& f2, TIIRStereoFilter& f3) { KESSA_STEREO_BIQUAD_TRIPLE(DotSSE2) }
#pragma GCC pop_options
// clang-format on

// clang-format off
#pragma GCC push_options
#pragma GCC target("sse3")
namespace {
// (p0+p1)+(p2+p3) with two horizontal adds.
inline __m128 DotSSE3(__m128 p) {
    // hadd(p, p) gives (p0+p1, p2+p3, ...), and a second hadd leaves (p0+p1)+(p2+p3) in lane 0.
    // The products are -a1 y1, -a2 y2, b1 x1, b2 x2 in lanes 0 to 3. This order therefore adds the
    // feedback pair and the feed-forward pair first, while SSE2 pairs each y with its x and the
    // plain routine adds the five terms left to right. Outputs can differ in the last bits between
    // routines.
    const __m128 h = _mm_hadd_ps(p, p);
    return _mm_hadd_ps(h, h);
}
} // namespace
// The same three bodies as the SSE2 set, differing only in DotSSE3. They are compiled for SSE3 and
// so are callable only where the selectors found SSE3.
void IIRProcessBufStereoSSE3(TIIRStereoFilter& f) { KESSA_STEREO_BIQUAD(DotSSE3) }
void IIRProcessPairSSE3(TIIRStereoFilter& f1, TIIRStereoFilter& f2) { KESSA_STEREO_BIQUAD_PAIR(DotSSE3) }
void IIRProcessTripleSSE3(TIIRStereoFilter& f1, TIIRStereoFilter& f2, TIIRStereoFilter& f3) { KESSA_STEREO_BIQUAD_TRIPLE(DotSSE3) }
#pragma GCC pop_options
// clang-format on

#undef KESSA_STEREO_BIQUAD
#undef KESSA_STEREO_BIQUAD_PAIR
#undef KESSA_STEREO_BIQUAD_TRIPLE

#else

// Without x86 every flag stays false, and the selectors keep the plain routines.
TCPUFeatures DetectCPUFeatures() {
    return {};
}

#endif

} // namespace kessa
