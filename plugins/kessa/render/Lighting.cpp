/*
 * Turns a height channel into lighting. Brushed steel fills an image with streaky grey at flat
 * height, using a splitmix64 generator. ComputeLight works out a brightness for each pixel (lit,
 * where 256 leaves it unchanged) and an additive specular term. These come from the cast shadow,
 * ambient occlusion and a surface normal lit from two fixed directions. ApplyLight multiplies the
 * colours by the result, so one TLightField can be reused on another image of the same size and
 * heights; ApplyHeightMap does both steps at once.
 */
#include "Lighting.h"

#include "Math3D.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kessa::render {

int TRandom::Next(int range) {
    // splitmix64: well mixed, cheap, and the same everywhere.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The top 31 bits are reduced modulo range, giving 0..range-1; range must be positive.
    return static_cast<int>((z >> 33) % static_cast<std::uint64_t>(range));
}

void GenerateBrushedSteel(TImage80& image, TRandom& random) {
    for (int y = 0; y < image.Height(); ++y) {
        // Each row gets its own base grey of 128..147 times 256, so rows differ like brushed
        // streaks.
        const int base = (128 + random.Next(20)) * 256;
        int v = base;
        TColor80* p = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            // Each pixel keeps 2/5 of the previous offset from the base and adds 0..4 steps of
            // 256, which ties neighbours along the row; the offset stays below about 1024 / 0.6,
            // roughly 1706.
            v = random.Next(5) * 256 + (v - base) * 2 / 5 + base;
            p[x].b = p[x].g = p[x].r = static_cast<std::uint16_t>(v);
            p[x].h = kFlatHeight;
        }
    }
}

void GenerateBrushedSteel(TImage80& image) {
    // Uses a newly constructed generator, so this overload does not depend on any caller's
    // generator state.
    TRandom random;
    GenerateBrushedSteel(image, random);
}

namespace {

// Heights spread over up to 40 pixels, falling 150 per straight and 225 per diagonal step.
void Occlusion(const TImage80& image, std::vector<std::int32_t>& field) {
    const int w = image.Width(), h = image.Height();
    field.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) field[std::size_t(y) * w + x] = image.At(x, y).h;
    // next starts as a copy, so the border pixels, which the passes never write, keep their
    // heights in both buffers.
    std::vector<std::int32_t> next = field;
    for (int pass = 0; pass < 40; ++pass) {
        for (int y = 1; y < h - 1; ++y) {
            const std::int32_t* __restrict up = &field[std::size_t(y - 1) * w];
            const std::int32_t* __restrict mid = &field[std::size_t(y) * w];
            const std::int32_t* __restrict down = &field[std::size_t(y + 1) * w];
            std::int32_t* __restrict out = &next[std::size_t(y) * w];
            for (int x = 1; x < w - 1; ++x) {
                const std::int32_t straight =
                    std::max(std::max(up[x], down[x]), std::max(mid[x - 1], mid[x + 1])) - 150;
                const std::int32_t diagonal =
                    std::max(std::max(up[x - 1], up[x + 1]), std::max(down[x - 1], down[x + 1])) - 225;
                // A pixel only rises: it takes the highest neighbour less the falloff when that
                // beats its own height. After the last swap, field holds the result.
                out[x] = std::max(mid[x], std::max(straight, diagonal));
            }
        }
        field.swap(next);
    }
}

float Power(float v, int n) {
    float result = 1, base = v;
    // Binary exponentiation. For n = 5, result takes v, base squares up to v^4, then result
    // becomes v * v^4.
    for (; n > 0; n >>= 1, base *= base)
        if (n & 1) result *= base;
    return result;
}

} // namespace

TLightField ComputeLight(const TImage80& image, int ambient, int shadowContrast, int glossiness) {
    TLightField light;
    const int w = image.Width(), h = image.Height();
    light.width = w;
    light.height = h;
    // An image under 3 pixels in either direction gets empty lit and spec vectors.
    if (w < 3 || h < 3) return light;
    std::vector<std::int32_t> occlusion;
    Occlusion(image, occlusion);

    // Cast shadow, row by row from the top left.
    std::vector<std::int32_t> cast(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const TColor80* row = image.Row(y);
        std::int32_t* c = &cast[std::size_t(y) * w];
        c[0] = row[0].h;
        for (int x = 1; x < w; ++x)
            c[x] = y > 0 ? std::max(c[x - 1 - w] - 150, std::int32_t(row[x].h)) : row[x].h;
    }

    const TVector3 light1 = VectorNormalize(CreateVector(-1, 1, 1));
    const TVector3 light2 = VectorNormalize(CreateVector(-2, 1, 1));
    const float ambientRange = static_cast<float>(65535 - ambient);
    // Below this the glossy term rounds to 0 (|d2|^150 * glossiness < 0.25); skipping the power
    // there also keeps it out of denormal numbers, which are slow.
    const float glossCutoff =
        glossiness == 0 ? 2.0f : static_cast<float>(std::pow(0.25 / std::abs(double(glossiness)), 1.0 / 150));

    light.lit.assign(std::size_t(w) * h, 256);
    light.spec.assign(std::size_t(w) * h, 0);
    for (int y = 1; y < h - 1; ++y) {
        const TColor80* above = image.Row(y - 1);
        const TColor80* row = image.Row(y);
        for (int x = 1; x < w - 1; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const std::int32_t hc = row[x].h;
            long long lit =
                65536 - static_cast<long long>(std::min(std::max(cast[i] - hc, 0), 1)) * shadowContrast;
            const int o = ((occlusion[i] - hc) - 300) / 150;
            // With occlusion 1050 above the pixel, o = (1050 - 300) / 150 = 5, and lit drops by 5
            // * 8000 / 20 = 2000. The drop is at most 8000, from o = 20 on.
            if (o > 0) lit -= std::min(o, 20) * 8000 / 20;
            lit = std::max(lit, 0LL);

            // The normal comes from the triangle of the pixel and its upper and left neighbours,
            // with heights divided by 50.
            const TVector3 n = VectorNormalize(TriangleNormal(CreateVector(0, -1, above[x].h / 50.0f),
                                                              CreateVector(-1, 0, row[x - 1].h / 50.0f),
                                                              CreateVector(0, 0, hc / 50.0f)));
            const float d1 = VectorDotProduct(n, light1);
            const float d2 = VectorDotProduct(n, light2);
            const int spec1 = static_cast<int>(std::nearbyint(Power(d1, 5) * 8000.0f));
            const int spec2 =
                std::fabs(d2) < glossCutoff
                    ? 0
                    : static_cast<int>(std::nearbyint(Power(d2, 150) * static_cast<float>(glossiness)));

            const long long shade =
                static_cast<long long>(std::nearbyint(ambientRange * (0.42264974f + d1))) + ambient;
            // The shade scales lit relative to 65535, then lit / 256 is stored. A full 65536 with
            // shade 65535 stores 256, which ApplyLight treats as unchanged.
            lit = std::max(lit * shade / 65535, 0LL);

            int spec = spec1 + spec2 - 513;
            // A specular sum above 513 is doubled on pixels brighter than 65535. Otherwise it is
            // divided by 3, which also shrinks negative values toward zero.
            if (spec > 0 && lit > 65535)
                spec = 2 * spec;
            else
                spec = spec / 3;
            light.lit[i] = static_cast<std::int32_t>(lit / 256);
            light.spec[i] = spec;
        }
    }
    return light;
}

void ApplyLight(TImage80& image, const TLightField& light) {
    const int w = image.Width(), h = image.Height();
    // A field computed for another size, or an image under 3 pixels, leaves the image unchanged.
    if (w != light.width || h != light.height || w < 3 || h < 3) return;
    for (int y = 1; y < h - 1; ++y) {
        TColor80* row = image.Row(y);
        const std::int32_t* lit = &light.lit[std::size_t(y) * w];
        const std::int32_t* spec = &light.spec[std::size_t(y) * w];
        for (int x = 1; x < w - 1; ++x) {
            auto shade = [&](std::uint16_t v) {
                // For example, v = 32768 with lit 128 and spec 100 gives 16384 + 100 = 16484;
                // results clamp to 0..65530.
                return static_cast<std::uint16_t>(std::min<std::int64_t>(
                    std::max<std::int64_t>(std::int64_t(v) * lit[x] / 256 + spec[x], 0), 65530));
            };
            row[x].b = shade(row[x].b);
            row[x].g = shade(row[x].g);
            row[x].r = shade(row[x].r);
        }
    }
}

void ApplyHeightMap(TImage80& image, int ambient, int shadowContrast, int glossiness) {
    ApplyLight(image, ComputeLight(image, ambient, shadowContrast, glossiness));
}

} // namespace kessa::render
