// Yosys flip-flop and latch families beyond what the differential tests
// against simcells.v can show with independent cells: latches fed by
// flip-flops of one clock edge (in every list order), reset of the kept
// levels, a control leaving its active level, and the global-clock `$_FF_`.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "cell_fixture.h"

namespace korvel {
namespace {

using namespace testing;

void settle(Design& d) { ASSERT_TRUE(d.settle().ok()); }

// clk=2, da=3, db=4; flip-flop A (da -> qa=5) drives the latch's enable,
// flip-flop B (db -> qb=6) its D; the latch drives lq=7.  When one clock edge
// closes the latch and changes its D, the latch keeps the old D (Icarus runs
// the latch process after both flip-flops have updated), whatever the order.
class LatchBehindFlipFlops : public ::testing::TestWithParam<std::array<int, 3>> {};

TEST_P(LatchBehindFlipFlops, ClosingEdgeKeepsTheOldData) {
    const CellSpec cells[] = {
        {"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {5}}}},
        {"$_DFF_P_", {{"C", {2}}, {"D", {4}}, {"Q", {6}}}},
        {"$_DLATCH_P_", {{"E", {5}}, {"D", {6}}, {"Q", {7}}}},
    };
    std::vector<CellSpec> order;
    for (int i : GetParam()) order.push_back(cells[i]);
    auto d = make_design(order, 8);
    d->clock = ClockConfig{2, 1};
    drive(*d, 3, 1);  // open
    drive(*d, 4, 1);
    ASSERT_TRUE(d->eval_clocked(1).ok());
    EXPECT_EQ(value(*d, 7), 1);  // transparent: follows qb
    drive(*d, 3, 0);  // close, and change D, at one edge
    drive(*d, 4, 0);
    ASSERT_TRUE(d->eval_clocked(1).ok());
    EXPECT_EQ(value(*d, 6), 0);
    EXPECT_EQ(value(*d, 7), 1);
    drive(*d, 3, 1);  // reopen: follows the new D
    ASSERT_TRUE(d->eval_clocked(1).ok());
    EXPECT_EQ(value(*d, 7), 0);
}

std::vector<std::array<int, 3>> all_orders() {
    std::array<int, 3> p{0, 1, 2};
    std::vector<std::array<int, 3>> out;
    do out.push_back(p);
    while (std::next_permutation(p.begin(), p.end()));
    return out;
}
INSTANTIATE_TEST_SUITE_P(Orders, LatchBehindFlipFlops, ::testing::ValuesIn(all_orders()));

// After `reset`, a control standing at its active level is a fresh arrival.
TEST(GateStorage, ResetMakesActiveControlsArriveAgain) {
    // $_DFF_N_: C=2 D=3 Q=4; $_DFF_PN1_: C=5 R=6 D=7 Q=8 (R active low, resets to 1).
    auto d = make_design({{"$_DFF_N_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}},
                          {"$_DFF_PN1_", {{"C", {5}}, {"R", {6}}, {"D", {7}}, {"Q", {8}}}}},
                         9);
    settle(*d);  // clock 0 is active for $_DFF_N_: captures D = 0; R = 0 resets to 1
    EXPECT_EQ(value(*d, 8), 1);
    d->reset();
    EXPECT_EQ(value(*d, 8), 0);
    drive(*d, 3, 1);  // the clock stays at 0 and R at 0: both active
    settle(*d);
    EXPECT_EQ(value(*d, 4), 1);
    EXPECT_EQ(value(*d, 8), 1);
}

// $_DFFSR_PPP_: C=2 S=3 R=4 D=5 Q=6.  Reset wins over set; when reset leaves
// while set stays, Q keeps 0 until the next event (no edge, as in the model).
TEST(GateStorage, SetAndResetAreEdgeEvents) {
    auto d = make_design({{"$_DFFSR_PPP_", {{"C", {2}}, {"S", {3}}, {"R", {4}}, {"D", {5}}, {"Q", {6}}}}}, 7);
    drive(*d, 3, 1);
    settle(*d);
    EXPECT_EQ(value(*d, 6), 1);
    drive(*d, 4, 1);
    settle(*d);
    EXPECT_EQ(value(*d, 6), 0);
    drive(*d, 4, 0);
    settle(*d);
    EXPECT_EQ(value(*d, 6), 0);  // S held: no event
    drive(*d, 2, 1);
    settle(*d);
    EXPECT_EQ(value(*d, 6), 1);  // clock event with S active
}

// $_FF_ ticks once per pass: Q settles to D; a loop through an inverter
// never settles.
TEST(GateStorage, GlobalClockFlipFlop) {
    auto d = make_design({{"$_FF_", {{"D", {2}}, {"Q", {3}}}}}, 4);
    drive(*d, 2, 1);
    settle(*d);
    EXPECT_EQ(value(*d, 3), 1);
    auto loop = make_design({{"$_FF_", {{"D", {2}}, {"Q", {3}}}}, {"$_NOT_", {{"A", {3}}, {"Y", {2}}}}}, 4);
    EXPECT_FALSE(loop->settle().ok());
}

}  // namespace
}  // namespace korvel
