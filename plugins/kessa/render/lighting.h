// Lighting a height field, and the brushed-steel surface the panel starts from.
#pragma once

#include "TImage80.h"

#include <cstdint>
#include <vector>

namespace kessa::render {

// A small fixed generator, so the same seed gives the same steel on every build and machine.
class TRandom {
public:
    explicit TRandom(std::uint64_t seed = 0x4b65737361ull) : state_(seed) {}
    // 0 .. range-1
    int Next(int range);

private:
    std::uint64_t state_;
};

// Occlusion in creases, a cast shadow towards the bottom right, two lights and their
// specular terms. Interior pixels only; heights stay.
void ApplyHeightMap(TImage80& image, int ambient, int shadowContrast, int glossiness);

// The same in two steps, for images that share one height field and differ only in colour:
// the light depends on the heights alone.
struct TLightField {
    int width = 0, height = 0;
    std::vector<std::int32_t> lit, specular; // per pixel; lit already divided by 256
};
TLightField ComputeLight(const TImage80& image, int ambient, int shadowContrast, int glossiness);
void ApplyLight(TImage80& image, const TLightField& light);

// Rows of slightly different grey with fine streaks along them; heights flat. The weight
// word is left as it was.
void GenerateBrushedSteel(TImage80& image, TRandom& random);
void GenerateBrushedSteel(TImage80& image);

} // namespace kessa::render
