/*
 * Checks the samples.h helpers on small vectors: views, copies, the neutral-gain early returns,
 * vector against scalar arithmetic at each start alignment, stereo width, peaks, FlushTiny's
 * boundary, and allocation. The Stereo helper wraps two std::vectors in descriptors that do not
 * own them, so nothing is freed through the descriptors. Only the left channel gets a sample rate,
 * so a test can see which channel's rate a routine takes.
 */
#include "samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kessa;

namespace {
// A stereo descriptor over two vectors.
struct Stereo {
    std::vector<float> l, r;
    TStereoSample32 d;
    Stereo(std::vector<float> left, std::vector<float> right) : l(std::move(left)), r(std::move(right)) {
        d.left = {static_cast<std::int32_t>(l.size()), l.data(), 48000};
        // A right rate of 0 lets the view test show that both channels take the left rate.
        d.right = {static_cast<std::int32_t>(r.size()), r.data(), 0};
    }
};
} // namespace

TEST(Buffers, ExtractChunkFromLimitsTheView) {
    Stereo s({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10});
    TStereoSample32 v;
    ExtractChunkFrom(v, s.d, 1, 3);
    EXPECT_EQ(v.left.length, 2);
    EXPECT_EQ(v.right.length, 2);
    EXPECT_EQ(v.left.data[0], 2);
    EXPECT_EQ(v.right.data[1], 8);
    EXPECT_EQ(v.right.sampleRate, 48000); // both channels take the left rate
    // With from = 3 and to = 99, to is cut to the source length of 5, so the view holds 2 frames.
    ExtractChunkFrom(v, s.d, 3, 99);      // stops at the source's end
    EXPECT_EQ(v.left.length, 2);
    ExtractChunkFrom(v, s.d, 4, 2); // from beyond to
    EXPECT_EQ(v.left.length, 0);
    EXPECT_EQ(v.right.length, 0);
}

TEST(Buffers, CopyFromEmptySourceTakesOnlyTheRate) {
    std::vector<float> a{1, 2}, b{5, 6};
    // The source length is 0, so only its rate of 96000 reaches dst, and dst keeps length 2 and
    // its samples.
    TSample32 src{0, a.data(), 96000}, dst{2, b.data(), 44100};
    CopySample32(src, dst);
    EXPECT_EQ(dst.sampleRate, 96000);
    EXPECT_EQ(dst.length, 2);
    EXPECT_EQ(b[0], 5);
}

TEST(Buffers, NeutralGainsLeaveSamplesBitForBit) {
    // Includes a denormal and a negative zero: any arithmetic would change them.
    std::vector<float> v{1e-40f, -0.0f, 3.3f, 7.1f, -2.5f, 0.1f, 0.2f};
    std::vector<float> before = v, other(v.size(), 5.0f);
    TSample32 s{static_cast<std::int32_t>(v.size()), v.data(), 0};
    TSample32 o{static_cast<std::int32_t>(other.size()), other.data(), 0};
    MixIn32(s, o, 0.0f);
    Amplify(s, 1.0f);
    EXPECT_EQ(std::memcmp(v.data(), before.data(), v.size() * sizeof(float)), 0);
}

TEST(Buffers, VectorMixAndGainMatchPlainArithmeticAtEveryAlignment) {
    std::vector<float> base(37), src(37);
    for (int i = 0; i < 37; ++i) base[i] = 0.1f * i - 1.3f, src[i] = 0.37f * (i % 7) - 0.9f;
    // Shifting the start by 0 to 3 floats moves where the 16-byte boundary falls, so Amplify's
    // scalar lead-in, the vector loops and the tails each see different counts. The expected
    // values repeat the same two operations in plain code.
    for (int offset = 0; offset < 4; ++offset) {
        std::vector<float> a = base, b = base;
        TSample32 s{33 - offset, a.data() + offset, 0};
        TSample32 m{33 - offset, src.data() + offset, 0};
        MixIn32(s, m, 0.75f);
        Amplify(s, -1.5f);
        // Elements outside offset..32 stay equal in both arrays, which lets the whole arrays be
        // compared.
        for (int i = offset; i < 33; ++i) b[i] = (b[i] + src[i] * 0.75f) * -1.5f;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "offset " << offset;
    }
}

TEST(Buffers, StereoImage) {
    struct Case {
        float w, l, r, wantL, wantR;
    } cases[] = {
        {-1.0f, 1.0f, 0.0f, 0.0f, 1.0f}, // swap
        {0.0f, 1.0f, 0.0f, 0.5f, 0.5f},  // mono
        {2.0f, 1.0f, 0.0f, 1.5f, -0.5f}, // side doubled
        {1.0f, 0.3f, -0.2f, 0.3f, -0.2f},
    };
    for (const auto& c : cases) {
        Stereo s({c.l}, {c.r});
        ScaleStereoImage(s.d, c.w);
        EXPECT_FLOAT_EQ(s.l[0], c.wantL) << "w " << c.w;
        EXPECT_FLOAT_EQ(s.r[0], c.wantR) << "w " << c.w;
    }
}

TEST(Buffers, PeakOfTheLouderChannel) {
    Stereo s({0.1f, -0.2f}, {0.3f, -0.7f});
    // The peak of 0.7 comes from the right channel's −0.7, since the sign is ignored.
    EXPECT_FLOAT_EQ(GetMaxAbsStereo32(s.d), 0.7f);
    TSample32 empty;
    // A default descriptor has null data, so the answer is 0.
    EXPECT_EQ(GetMaxAbs32(empty), 0.0f);
}

TEST(Buffers, FlushTinyValues) {
    struct Case {
        float in, out;
    } cases[] = {{2e-19f, 2e-19f}, {1e-19f, 0.0f}, {1e-20f, 0.0f},    {-1e-20f, 0.0f},
                 {1e-40f, 0.0f},   {0.5f, 0.5f},   {-3e-19f, -3e-19f}};
    for (const auto& c : cases) EXPECT_EQ(FlushTiny(c.in), c.out) << c.in;
    // The boundary is 2^-63: the smallest value kept.
    EXPECT_EQ(FlushTiny(0x1p-63f), 0x1p-63f);
    // This value is the largest float with biased exponent 63, one step below the kept 2^-63, so
    // it is flushed.
    EXPECT_EQ(FlushTiny(0x1.fffffep-64f), 0.0f);
}

TEST(Buffers, StereoAllocAndClear) {
    TStereoSample32 s;
    ASSERT_TRUE(s.Alloc(16));
    s.left.data[3] = 1;
    s.right.data[15] = 2;
    s.Clear();
    EXPECT_EQ(s.left.data[3], 0);
    EXPECT_EQ(s.right.data[15], 0);
    s.Dispose();
    EXPECT_EQ(s.left.data, nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    // After Dispose the data is null, so Clear skips both channels.
    s.Clear(); // nothing to do on an empty buffer
}
