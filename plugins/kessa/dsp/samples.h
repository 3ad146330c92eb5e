// Buffer descriptors and buffer operations shared by every audio routine of the plug-in.
// A descriptor either owns its samples (after Alloc) or is a view into someone else's
// (after ExtractChunkFrom, or filled with host pointers); a view never frees.
#pragma once

#include <bit>
#include <cstdint>

namespace kessa {

// Tails decaying in feedback paths would otherwise end in slow denormal arithmetic: every
// value whose biased exponent is below 64 (|v| < 2^-63, denormals included) becomes 0.0.
inline float FlushTiny(float v) {
    return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) < (64u << 23) ? 0.0f : v;
}

struct TSample32 {
    std::int32_t length = 0;
    float* data = nullptr;
    std::int32_t sampleRate = 0;

    // Answers whether the memory was obtained; data stays empty on failure.
    bool Alloc(std::int32_t frames);
    void Dispose();
};

struct TStereoSample32 {
    TSample32 left;
    TSample32 right;

    // Left, then right; when the right fails the left is freed again.
    bool Alloc(std::int32_t frames);
    void Dispose();
    void Clear();
    void SetLength(std::int32_t frames) { left.length = right.length = frames; }
    std::int32_t GetLength() const { return left.length; }
    void CopyFrom(const TStereoSample32& src);
};

void CopySample32(const TSample32& src, TSample32& dst);
void CopySampleStereo32(const TStereoSample32& src, TStereoSample32& dst);
// View of frames from..to-1 of src (to limited to src's length; a negative length gives 0).
void ExtractChunkFrom(TStereoSample32& dst, const TStereoSample32& src, std::int32_t from, std::int32_t to);
void MixIn32(TSample32& dst, const TSample32& src, float gain);
void MixInStereo32(TStereoSample32& dst, const TStereoSample32& src, float gain);
void MixSamples32(const TSample32& a, const TSample32& b, TSample32& c);
void MixSamplesStereo32(const TStereoSample32& a, const TStereoSample32& b, TStereoSample32& c);
void Amplify(TSample32& s, float gain);
void AmplifyVolumeStereo32(TStereoSample32& s, float gain);
// w = 1 keeps the image, 0 makes it mono, -1 swaps the channels, 2 doubles the side signal.
void ScaleStereoImage(TStereoSample32& s, float w);
// Largest magnitude; NaN when the samples hold one.
float GetMaxAbs32(const TSample32& s);
float GetMaxAbsStereo32(const TStereoSample32& s);

} // namespace kessa
