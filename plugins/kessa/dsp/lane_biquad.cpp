/*
 * Runs one biquad over up to kMaxLanes interleaved lanes, and moves channel-major samples into and
 * out of that lane-minor layout. GatherLanes transposes four channels at a time into rows of
 * kMaxLanes floats. RunLaneBiquad filters those rows in place, loading each lane's four history
 * values from TLaneHistory and writing them back after the last frame. ScatterLanes undoes the
 * transpose. On x86 the routine is picked once at static initialisation: eight-wide vectors when
 * the CPU reports AVX2, four-wide otherwise.
 */
#include "lane_biquad.h"

#include "simd.h"

#include <cstring>

namespace kessa {

namespace {

// Up to three vectors of lanes advance together: enough independent chains to hide the
// latency of the feedback path, few enough to keep every history in a register.
template <class V, int N>
__attribute__((always_inline)) inline void Pass(float* data, int frames, int first, const float* c,
                                                TLaneHistory& h) {
    constexpr int W = sizeof(V) / sizeof(float);
    const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    // Histories live in locals across every frame and reach h only after the last frame, so h is
    // stale while the loop runs.
    V x1[N], x2[N], y1[N], y2[N];
    for (int j = 0; j < N; ++j) {
        const int at = first + j * W;
        std::memcpy(&x1[j], h.x1 + at, sizeof(V));
        std::memcpy(&x2[j], h.x2 + at, sizeof(V));
        std::memcpy(&y1[j], h.y1 + at, sizeof(V));
        std::memcpy(&y2[j], h.y2 + at, sizeof(V));
    }
    for (int s = 0; s < frames; ++s) {
        // Rows are kMaxLanes floats apart; vector j of frame s starts at lane first + j * W.
        float* row = data + s * kMaxLanes + first;
        for (int j = 0; j < N; ++j) {
            V x;
            std::memcpy(&x, row + j * W, sizeof(V));
            // Direct form I, with each scalar coefficient broadcast across the vector's lanes.
            const V y = b0 * x + b1 * x1[j] + b2 * x2[j] - a1 * y1[j] - a2 * y2[j];
            x2[j] = x1[j];
            x1[j] = x;
            y2[j] = y1[j];
            y1[j] = y;
            std::memcpy(row + j * W, &y, sizeof(V));
        }
    }
    for (int j = 0; j < N; ++j) {
        const int at = first + j * W;
        std::memcpy(h.x1 + at, &x1[j], sizeof(V));
        std::memcpy(h.x2 + at, &x2[j], sizeof(V));
        std::memcpy(h.y1 + at, &y1[j], sizeof(V));
        std::memcpy(h.y2 + at, &y2[j], sizeof(V));
    }
}

template <class V>
__attribute__((always_inline)) inline void Run(float* data, int frames, int lanes, const float* c,
                                               TLaneHistory& h) {
    constexpr int W = sizeof(V) / sizeof(float);
    // Lanes round up to whole vectors. With V4 and 18 lanes, groups is 5: one three-vector pass
    // covers lanes 0..11, then a two-vector pass covers 12..19, so lanes 18 and 19 are filtered
    // too.
    int groups = (lanes + W - 1) / W;
    int first = 0;
    for (; groups >= 3; groups -= 3, first += 3 * W) Pass<V, 3>(data, frames, first, c, h);
    // After the loop groups is 0, 1 or 2, so at most one of these runs.
    if (groups == 2) Pass<V, 2>(data, frames, first, c, h);
    if (groups == 1) Pass<V, 1>(data, frames, first, c, h);
}

void RunLanes4(float* data, int frames, int lanes, const float* c, TLaneHistory& h) {
    Run<V4>(data, frames, lanes, c, h);
}

#if KESSA_X86
__attribute__((target("avx2"))) void RunLanes8(float* data, int frames, int lanes, const float* c,
                                               TLaneHistory& h) {
    Run<V8>(data, frames, lanes, c, h);
}

using LaneRoutine = void (*)(float*, int, int, const float*, TLaneHistory&);
// Evaluated once during static initialisation; RunLaneBiquad calls through this pointer
// afterwards.
const LaneRoutine g_runLanes = __builtin_cpu_supports("avx2") ? RunLanes8 : RunLanes4;
#endif
using I4 = int __attribute__((vector_size(16)));

// 4x4 transpose: rows in, columns out (its own inverse).
inline void Transpose(V4& a, V4& b, V4& c, V4& d) {
    // With a = [a0 a1 a2 a3] and so on, t0 = [a0 b0 a1 b1] and t1 = [c0 d0 c1 d1], so a becomes
    // [a0 b0 c0 d0].
    const V4 t0 = __builtin_shuffle(a, b, I4{0, 4, 1, 5});
    const V4 t1 = __builtin_shuffle(c, d, I4{0, 4, 1, 5});
    const V4 t2 = __builtin_shuffle(a, b, I4{2, 6, 3, 7});
    const V4 t3 = __builtin_shuffle(c, d, I4{2, 6, 3, 7});
    a = __builtin_shuffle(t0, t1, I4{0, 1, 4, 5});
    b = __builtin_shuffle(t0, t1, I4{2, 3, 6, 7});
    c = __builtin_shuffle(t2, t3, I4{0, 1, 4, 5});
    d = __builtin_shuffle(t2, t3, I4{2, 3, 6, 7});
}

} // namespace

void GatherLanes(const float* const* channels, int count, int frames, float* data) {
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        // Steps four frames at a time with no tail, so frames must be a multiple of 4.
        for (int s = 0; s < frames; s += 4) {
            V4 a = LoadV4(channels[k] + s), b = LoadV4(channels[k + 1] + s);
            V4 c = LoadV4(channels[k + 2] + s), d = LoadV4(channels[k + 3] + s);
            Transpose(a, b, c, d);
            StoreV4(data + s * kMaxLanes + k, a);
            StoreV4(data + (s + 1) * kMaxLanes + k, b);
            StoreV4(data + (s + 2) * kMaxLanes + k, c);
            StoreV4(data + (s + 3) * kMaxLanes + k, d);
        }
    }
    // The last count % 4 channels are copied one sample at a time.
    for (; k < count; ++k)
        for (int s = 0; s < frames; ++s) data[s * kMaxLanes + k] = channels[k][s];
}

void ScatterLanes(const float* data, int count, int frames, float* const* channels) {
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        for (int s = 0; s < frames; s += 4) {
            V4 a = LoadV4(data + s * kMaxLanes + k), b = LoadV4(data + (s + 1) * kMaxLanes + k);
            V4 c = LoadV4(data + (s + 2) * kMaxLanes + k), d = LoadV4(data + (s + 3) * kMaxLanes + k);
            Transpose(a, b, c, d);
            StoreV4(channels[k] + s, a);
            StoreV4(channels[k + 1] + s, b);
            StoreV4(channels[k + 2] + s, c);
            StoreV4(channels[k + 3] + s, d);
        }
    }
    for (; k < count; ++k)
        for (int s = 0; s < frames; ++s) channels[k][s] = data[s * kMaxLanes + k];
}

void RunLaneBiquad(float* data, int frames, int lanes, const float* c, TLaneHistory& h) {
#if KESSA_X86
    g_runLanes(data, frames, lanes, c, h);
#else
    RunLanes4(data, frames, lanes, c, h);
#endif
}

} // namespace kessa
