// Kessa's vector helpers, in one place for the DSP and the renderer: where the x86 vector
// routines are built, the AVX2 clones of loops that vectorise, and a four-float vector with
// unaligned loads and stores. KESSA_PORTABLE builds the plain paths only, as on other
// architectures, so they can be tested anywhere.
#pragma once

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(KESSA_PORTABLE)
#define KESSA_X86 1
#else
#define KESSA_X86 0
#endif

// A function that runs eight wide where the processor has AVX2 and four wide elsewhere.
// Not under ThreadSanitizer: its runtime is not up yet when the loader resolves the clones.
#if KESSA_X86 && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KESSA_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESSA_AVX2_CLONES
#endif

namespace kessa {

using V4 = float __attribute__((vector_size(16)));
using V8 = float __attribute__((vector_size(32)));

inline V4 LoadV4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StoreV4(float* p, V4 v) {
    std::memcpy(p, &v, sizeof v);
}

} // namespace kessa
