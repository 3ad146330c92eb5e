#include "lighting.h"

#include "TVector3.h"
#include "simd.h"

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
    return static_cast<int>((z >> 33) % static_cast<std::uint64_t>(range));
}

void GenerateBrushedSteel(TImage80& image, TRandom& random) {
    for (int y = 0; y < image.Height(); ++y) {
        const int base = (128 + random.Next(20)) * 256;
        int v = base;
        TColor80* p = image.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            v = random.Next(5) * 256 + (v - base) * 2 / 5 + base;
            p[x].b = p[x].g = p[x].r = static_cast<std::uint16_t>(v);
            p[x].h = kFlatHeight;
        }
    }
}

void GenerateBrushedSteel(TImage80& image) {
    TRandom random;
    GenerateBrushedSteel(image, random);
}

namespace {

// The occlusion passes vectorise; where the processor has AVX2 they run eight wide (integer
// arithmetic: the same result either way).

// One pass over the interior pixels of columns x0..x1-1 and rows y0..y1-1: every value
// becomes the largest of itself, its edge neighbours less 150 and its corner neighbours less
// 225. Returns whether any value changed.
KESSA_AVX2_CLONES bool SpreadPass(const std::int32_t* field, std::int32_t* next, int w, int x0, int x1,
                                    int y0, int y1) {
    int changed = 0;
    for (int y = y0; y < y1; ++y) {
        const std::int32_t* __restrict up = field + std::size_t(y - 1) * w;
        const std::int32_t* __restrict mid = field + std::size_t(y) * w;
        const std::int32_t* __restrict down = field + std::size_t(y + 1) * w;
        std::int32_t* __restrict out = next + std::size_t(y) * w;
        for (int x = x0; x < x1; ++x) {
            const std::int32_t straight =
                std::max(std::max(up[x], down[x]), std::max(mid[x - 1], mid[x + 1])) - 150;
            const std::int32_t diagonal =
                std::max(std::max(up[x - 1], up[x + 1]), std::max(down[x - 1], down[x + 1])) - 225;
            const std::int32_t v = std::max(mid[x], std::max(straight, diagonal));
            changed |= v != mid[x];
            out[x] = v;
        }
    }
    return changed != 0;
}

// Heights spread over up to 40 pixels, falling 150 per straight and 225 per diagonal step.
// Worked in tiles: a tile can change in a pass only if it or a neighbour changed in the pass
// before, so settled tiles (most of a flat panel after a few passes) are skipped. Skipped
// tiles hold the same values in both buffers, so the result is that of full passes.
void Occlusion(const TImage80& image, std::vector<std::int32_t>& field) {
    constexpr int kTileW = 128, kTileH = 16, kPasses = 40;
    const int w = image.Width(), h = image.Height();
    field.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) field[std::size_t(y) * w + x] = image.At(x, y).h;
    if (w < 3 || h < 3) return;
    std::vector<std::int32_t> next = field;
    const int tilesX = (w - 2 + kTileW - 1) / kTileW, tilesY = (h - 2 + kTileH - 1) / kTileH;
    std::vector<char> changed(std::size_t(tilesX) * tilesY, 1), active(changed.size());
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx) {
                char any = 0;
                for (int ny = std::max(ty - 1, 0); ny <= std::min(ty + 1, tilesY - 1); ++ny)
                    for (int nx = std::max(tx - 1, 0); nx <= std::min(tx + 1, tilesX - 1); ++nx)
                        any |= changed[std::size_t(ny) * tilesX + nx];
                active[std::size_t(ty) * tilesX + tx] = any;
            }
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx) {
                const std::size_t t = std::size_t(ty) * tilesX + tx;
                changed[t] = active[t] && SpreadPass(field.data(), next.data(), w, 1 + tx * kTileW,
                                                     std::min(1 + (tx + 1) * kTileW, w - 1), 1 + ty * kTileH,
                                                     std::min(1 + (ty + 1) * kTileH, h - 1));
            }
        field.swap(next);
    }
}

float Power(float v, int n) {
    float result = 1, base = v;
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
    if (w < 3 || h < 3) return light;
    std::vector<std::int32_t> occlusion;
    Occlusion(image, occlusion);

    // Cast shadow, row by row from the top left; only the row above is needed.
    std::vector<std::int32_t> castAbove(w), cast(w);
    for (int x = 0; x < w; ++x) castAbove[x] = image.Row(0)[x].h;

    const TVector3 light1 = VectorNormalize(CreateVector(-1, 1, 1));
    const TVector3 light2 = VectorNormalize(CreateVector(-2, 1, 1));
    const float ambientRange = static_cast<float>(65535 - ambient);
    // Below this the glossy term rounds to 0 (|d2|^150 * glossiness < 0.25); skipping the power
    // there also keeps it out of denormal numbers, which are slow.
    const float glossCutoff =
        glossiness == 0 ? 2.0f : static_cast<float>(std::pow(0.25 / std::abs(double(glossiness)), 1.0 / 150));

    light.lit.assign(std::size_t(w) * h, 256);
    light.specular.assign(std::size_t(w) * h, 0);
    for (int y = 1; y < h - 1; ++y) {
        const TColor80* above = image.Row(y - 1);
        const TColor80* row = image.Row(y);
        cast[0] = row[0].h;
        for (int x = 1; x < w; ++x) cast[x] = std::max(castAbove[x - 1] - 150, std::int32_t(row[x].h));
        for (int x = 1; x < w - 1; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const std::int32_t hc = row[x].h;
            long long lit =
                65536 - static_cast<long long>(std::min(std::max(cast[x] - hc, 0), 1)) * shadowContrast;
            const int o = ((occlusion[i] - hc) - 300) / 150;
            if (o > 0) lit -= std::min(o, 20) * 8000 / 20;
            lit = std::max(lit, 0LL);

            const TVector3 n = VectorNormalize(TriangleNormal(CreateVector(0, -1, above[x].h / 50.0f),
                                                              CreateVector(-1, 0, row[x - 1].h / 50.0f),
                                                              CreateVector(0, 0, hc / 50.0f)));
            const float d1 = VectorDotProduct(n, light1);
            const float d2 = VectorDotProduct(n, light2);
            const int specular1 = static_cast<int>(std::nearbyint(Power(d1, 5) * 8000.0f));
            const int specular2 =
                std::fabs(d2) < glossCutoff
                    ? 0
                    : static_cast<int>(std::nearbyint(Power(d2, 150) * static_cast<float>(glossiness)));

            const long long shade =
                static_cast<long long>(std::nearbyint(ambientRange * (0.42264974f + d1))) + ambient;
            lit = std::max(lit * shade / 65535, 0LL);

            int specular = specular1 + specular2 - 513;
            if (specular > 0 && lit > 65535)
                specular = 2 * specular;
            else
                specular = specular / 3;
            light.lit[i] = static_cast<std::int32_t>(lit / 256);
            light.specular[i] = specular;
        }
        castAbove.swap(cast);
    }
    return light;
}

void ApplyLight(TImage80& image, const TLightField& light) {
    const int w = image.Width(), h = image.Height();
    if (w != light.width || h != light.height || w < 3 || h < 3) return;
    for (int y = 1; y < h - 1; ++y) {
        TColor80* row = image.Row(y);
        const std::int32_t* lit = &light.lit[std::size_t(y) * w];
        const std::int32_t* specular = &light.specular[std::size_t(y) * w];
        for (int x = 1; x < w - 1; ++x) {
            auto shade = [&](std::uint16_t v) {
                return static_cast<std::uint16_t>(std::min<std::int64_t>(
                    std::max<std::int64_t>(std::int64_t(v) * lit[x] / 256 + specular[x], 0), 65530));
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
