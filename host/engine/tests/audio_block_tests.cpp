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

// The effect's budget for a block: what the output has queued beyond the packet playing now,
// less a margin for the write, never under half a block.
TEST(AudioBlock, BlockBudgetFollowsTheQueuedOutput) {
    using std::chrono::microseconds;
    struct Case {
        int frames, queued;
        long device; // frames the device holds, -1 unknown
        microseconds budget;
    } cases[] = {
        {480, 0, -1, microseconds(5000)},   // nothing queued: half the 10 ms block
        {480, 1, -1, microseconds(5000)},   // only the packet playing now, which may be nearly done
        {480, 3, -1, microseconds(17500)},  // two blocks ahead, less a quarter block
        {120, 2, -1, microseconds(1875)},   // one 2.5 ms block ahead, less a quarter block
        {120, 1, 240, microseconds(4375)},  // the device's 5 ms, less a quarter block
        {120, 2, 240, microseconds(6875)},  // both
        {120, 0, 60, microseconds(1250)},   // 1.25 ms in the device, less the margin: half a block
        {120, 1, 96, microseconds(1375)},   // an output at its floor (2 ms in the device) gains a little
        {48, 3, -1, microseconds(1500)},    // a 1 ms block: the margin is 0.5 ms, not a quarter block
    };
    for (const auto& c : cases)
        EXPECT_EQ(audioblock::BlockBudget(c.frames, c.queued, c.device), c.budget)
            << c.frames << " frames, " << c.queued << " queued, device " << c.device;
}
