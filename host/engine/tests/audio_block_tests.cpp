#include "audio_block.h"

#include <gtest/gtest.h>

TEST(AudioBlock, VolumeArithmetic) {
    struct Case {
        int volume;
        std::int16_t in, out;
    } cases[] = {{100, -5, -5}, {100, 32767, 32767}, {0, 32767, 0},
                 {80, -5, -4},  {80, 32767, 26213},  {80, -32768, -26214}};
    for (const auto& c : cases) {
        std::int16_t s = c.in;
        audioblock::ApplyVolume(&s, 1, c.volume);
        EXPECT_EQ(s, c.out) << c.volume << " " << c.in;
    }
}
