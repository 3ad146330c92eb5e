/*
 * Tests the controller table that routes a value by controller number: a control that spans
 * several numbers gets the value with its offset from its first number, and a single control gets
 * it directly. Further tests check that renumbering and destruction remove table entries and that
 * a missing table is reported through the message sink.
 */
#include "controllers.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kessa;

namespace {
// Records what the table delivers instead of acting on it.
struct Probe : TController {
    std::vector<std::pair<int, float>> multi;
    float single = -1;
    void SetControllerValueSSilent(float v) override { single = v; }
    void SetMultiControllerValueS(int i, float v) override { multi.emplace_back(i, v); }
};
std::vector<std::string> g_messages;
} // namespace

TEST(Controllers, MultiValueControlGetsSubIndexes) {
    TControllersArray table;
    Probe plot, knob;
    plot.ControllerNumber = 15;
    plot.ControllersCount = 4; // an EQ plot: two bands, frequency and gain
    plot.SetControllersArray(&table);
    knob.ControllerNumber = 5;
    knob.SetControllersArray(&table);
    EXPECT_EQ(table.Get(17), nullptr);
    // 17 is two past the plot's first number 15, so sub-index 2 arrives.
    table.SetControllerValueSSilent(17, 0.3f);
    ASSERT_EQ(plot.multi.size(), 1u);
    EXPECT_EQ(plot.multi[0], std::make_pair(2, 0.3f));
    table.SetControllerValueSSilent(15, 0.1f);
    EXPECT_EQ(plot.multi.back(), std::make_pair(0, 0.1f));
    // 15 + 4 = 19 is already outside 15..18, so nothing is recorded.
    table.SetControllerValueSSilent(19, 0.9f); // past the plot's four numbers
    EXPECT_EQ(plot.multi.size(), 2u);
    table.SetControllerValueSSilent(5, 0.7f);
    EXPECT_EQ(knob.single, 0.7f);
    table.SetControllerValueSSilent(3, 0.7f); // nothing filled at or below 3
    EXPECT_EQ(knob.single, 0.7f);
}

TEST(Controllers, RenumberingAndDestructionClearEntries) {
    TControllersArray table;
    {
        Probe knob;
        knob.ControllerNumber = 7;
        knob.SetControllersArray(&table);
        knob.SetControllerNumber(9);
        EXPECT_EQ(table.Get(7), nullptr);
        EXPECT_EQ(table.Get(9), &knob);
    }
    EXPECT_EQ(table.Get(9), nullptr);
}

TEST(Controllers, MissingTableIsReported) {
    // The previous sink is restored before asserting, so later tests keep their own sink.
    MessageSink previous = SetMessageSink([](const char* t) { g_messages.emplace_back(t); });
    SetControllerValueSSilent(nullptr, 3, 0.5f);
    SetMessageSink(previous);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "ControllersArray=nil");
}
