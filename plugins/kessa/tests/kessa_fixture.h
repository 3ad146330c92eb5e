// Shared helpers for the plug-in's tests.
#pragma once

#include "AParametricEQ.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kessa_test {

inline VstIntPtr QuietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// An effect as a host sets it up: 48 kHz, mains on.
inline std::unique_ptr<kessa::AParametricEQ> MakeEffect(int program = 0, float rate = 48000.0f) {
    auto e = std::make_unique<kessa::AParametricEQ>(QuietHost);
    e->setProgram(program);
    e->setSampleRate(rate);
    e->resume();
    return e;
}

inline std::vector<float> Noise(std::size_t n, unsigned seed, float scale = 0.5f) {
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = scale * static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    return v;
}

// Host-style stereo block: two channel vectors and the pointer arrays.
struct Block {
    std::vector<float> l, r;
    float* p[2];
    explicit Block(std::size_t n, float fill = 0.0f) : l(n, fill), r(n, fill), p{l.data(), r.data()} {}
    Block(std::vector<float> left, std::vector<float> right)
        : l(std::move(left)), r(std::move(right)), p{l.data(), r.data()} {}
    Block(const Block& o) : l(o.l), r(o.r), p{l.data(), r.data()} {}
    Block& operator=(const Block& o) {
        l = o.l;
        r = o.r;
        p[0] = l.data();
        p[1] = r.data();
        return *this;
    }
    std::int32_t frames() const { return static_cast<std::int32_t>(l.size()); }
    kessa::TStereoSample32 desc(std::int32_t rate = 48000) {
        return {{frames(), l.data(), rate}, {frames(), r.data(), 0}};
    }
};

// Runs the whole signal through processReplacing in host blocks of the given size.
inline Block Render(kessa::AParametricEQ& e, const Block& in, std::int32_t blockFrames) {
    Block out(in.l.size());
    for (std::int32_t start = 0; start < in.frames(); start += blockFrames) {
        const std::int32_t n = std::min(blockFrames, in.frames() - start);
        float* ins[2] = {const_cast<float*>(in.l.data()) + start, const_cast<float*>(in.r.data()) + start};
        float* outs[2] = {out.l.data() + start, out.r.data() + start};
        e.processReplacing(ins, outs, n);
    }
    return out;
}

} // namespace kessa_test
