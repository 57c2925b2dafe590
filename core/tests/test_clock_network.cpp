// Gated clocks: which cells form the clock network, and that a flip-flop
// behind gating logic samples what Verilog's flip-flops sample at that edge
// (every register as it stood before the edge), whatever the list order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "design/batch.h"
#include "cell_fixture.h"

namespace korvel {
namespace {

using testing::CellSpec;
using testing::drive;
using testing::make_design;
using testing::value;

// Nets of the fixtures.
enum : std::uint32_t { CLK = 2, EN = 3, D = 4, A = 5, GCLK = 6, B = 7, E = 8, T1 = 9, T2 = 10, NETS = 11 };

CellSpec dff(std::uint32_t c, std::uint32_t d, std::uint32_t q) { return {"$_DFF_P_", {{"C", {c}}, {"D", {d}}, {"Q", {q}}}}; }

// How the gated clock GCLK = CLK & EN is made.
struct Gate {
    const char* name;
    std::vector<CellSpec> cells;
};
const std::vector<Gate>& gates() {
    static const std::vector<Gate> g = {
        {"and", {{"$_AND_", {{"A", {CLK}}, {"B", {EN}}, {"Y", {GCLK}}}}}},
        {"and_then_buffers",
         {{"$_AND_", {{"A", {CLK}}, {"B", {EN}}, {"Y", {T1}}}},
          {"$_BUF_", {{"A", {T1}}, {"Y", {T2}}}},
          {"$_BUF_", {{"A", {T2}}, {"Y", {GCLK}}}}}},
        {"nand_not", {{"$_NAND_", {{"A", {EN}}, {"B", {CLK}}, {"Y", {T1}}}}, {"$_NOT_", {{"A", {T1}}, {"Y", {GCLK}}}}}},
        {"icg", {{"ICGx1_ASAP7_75t_R", {{"CLK", {CLK}}, {"ENA", {EN}}, {"SE", {0}}, {"GCLK", {GCLK}}}}}},
        {"word_and", {{"$and",
                       {{"A", {CLK}}, {"B", {EN}}, {"Y", {GCLK}}},
                       {{"A_SIGNED", 0}, {"B_SIGNED", 0}, {"A_WIDTH", 1}, {"B_WIDTH", 1}, {"Y_WIDTH", 1}}}}},
    };
    return g;
}

// A = D on CLK; B = A on GCLK; E = B on CLK; then the gate's cells.
std::vector<CellSpec> gated_design(const Gate& gate) {
    std::vector<CellSpec> cells = {dff(CLK, D, A), dff(GCLK, A, B), dff(CLK, B, E)};
    cells.insert(cells.end(), gate.cells.begin(), gate.cells.end());
    return cells;
}

// Verilog's registers: every one sampled before any changes.
struct Expected {
    int a = 0, b = 0, e = 0;
    void edge(int d, int en) {
        const int a0 = a, b0 = b;
        a = d;
        if (en) b = a0;
        e = b0;
    }
};

// Every list order of the design's cells, in both evaluation modes: random
// D and EN each cycle, set while the clock is low.
TEST(ClockNetwork, GatedFlipFlopsSampleBeforeTheEdgeInEveryOrder) {
    for (const Gate& gate : gates()) {
        std::vector<CellSpec> cells = gated_design(gate);
        std::vector<int> order(cells.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        int orders = 0;
        do {
            std::vector<CellSpec> listed;
            for (int i : order) listed.push_back(cells[i]);
            for (const Evaluation mode : {Evaluation::Activity, Evaluation::Full}) {
                auto d = make_design(listed, NETS);
                d->set_evaluation(mode);
                d->clock = ClockConfig{CLK, 1};
                Expected want;
                std::mt19937 rng(static_cast<unsigned>(orders));
                for (int cycle = 0; cycle < 24; ++cycle) {
                    const int dv = static_cast<int>(rng() & 1), en = static_cast<int>((rng() >> 1) & 1);
                    drive(*d, D, dv);
                    drive(*d, EN, en);
                    ASSERT_TRUE(d->eval_clocked(1).ok());
                    want.edge(dv, en);
                    const std::string where = std::string(gate.name) + " order " + std::to_string(orders) +
                                              (mode == Evaluation::Full ? " full" : " activity") + " cycle " +
                                              std::to_string(cycle);
                    ASSERT_EQ(value(*d, A), want.a) << where;
                    ASSERT_EQ(value(*d, B), want.b) << where;
                    ASSERT_EQ(value(*d, E), want.e) << where;
                }
            }
            ++orders;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// The same in batch lanes: every lane with its own stimulus is its design.
TEST(ClockNetwork, LanesOfAGatedDesignMatchTheirDesigns) {
    for (const Gate& gate : gates()) {
        std::vector<CellSpec> cells = gated_design(gate);
        std::reverse(cells.begin(), cells.end());  // the gate last in the pass, the worst order
        auto base = make_design(cells, NETS);
        base->clock = ClockConfig{CLK, 1};
        constexpr unsigned kLanes = 7;
        Batch batch(*base, kLanes);
        std::vector<std::unique_ptr<Design>> designs;
        for (unsigned l = 0; l < kLanes; ++l) {
            designs.push_back(make_design(cells, NETS));
            designs.back()->clock = ClockConfig{CLK, 1};
        }
        std::mt19937_64 rng(7);
        for (int cycle = 0; cycle < 30; ++cycle) {
            const LaneWord dv = rng(), en = rng();
            batch.set(D, dv);
            batch.set(EN, en);
            ASSERT_TRUE(batch.eval_clocked(1).ok());
            for (unsigned l = 0; l < kLanes; ++l) {
                drive(*designs[l], D, static_cast<int>((dv >> l) & 1));
                drive(*designs[l], EN, static_cast<int>((en >> l) & 1));
                ASSERT_TRUE(designs[l]->eval_clocked(1).ok());
                ASSERT_EQ(batch.state_digest(l), designs[l]->state_digest()) << gate.name << " cycle " << cycle << " lane " << l;
                ASSERT_EQ(batch.last_settle_passes(l), designs[l]->last_settle_passes()) << gate.name << " lane " << l;
            }
        }
    }
}

// What belongs to the network: the cells between clock sources and clock
// pins, cut at clocked cells and latches; a clock gate passes its clock pin
// only (its enable logic is not part of the network).  A carry runs them
// drivers first, or in list order where they form a loop.
TEST(ClockNetwork, CellsBetweenTheSourcesAndTheClockPins) {
    struct Case {
        const char* name;
        std::vector<CellSpec> cells;
        std::vector<std::uint32_t> network;  // cell indices, in the order a carry runs them
    };
    const std::vector<Case> cases = {
        {"clock pins on the source", {dff(CLK, D, A), dff(CLK, A, B)}, {}},
        {"and gate", {dff(CLK, D, A), {"$_AND_", {{"A", {CLK}}, {"B", {EN}}, {"Y", {GCLK}}}}, dff(GCLK, A, B)}, {1}},
        {"enable logic before the gate",
         {{"$_XOR_", {{"A", {A}}, {"B", {D}}, {"Y", {T1}}}},
          {"$_AND_", {{"A", {CLK}}, {"B", {T1}}, {"Y", {GCLK}}}},
          dff(CLK, D, A),
          dff(GCLK, A, B)},
         {0, 1}},
        {"clock gate: not its enable logic",
         {{"$_XOR_", {{"A", {A}}, {"B", {D}}, {"Y", {T1}}}},
          {"ICGx1_ASAP7_75t_R", {{"CLK", {CLK}}, {"ENA", {T1}}, {"SE", {0}}, {"GCLK", {GCLK}}}},
          dff(CLK, D, A),
          dff(GCLK, A, B)},
         {1}},
        {"cut at a flip-flop output (ripple clock)",
         {dff(CLK, D, A), {"$_NOT_", {{"A", {A}}, {"Y", {T1}}}}, dff(T1, B, B)},
         {1}},
        {"cut at a latch",
         {{"$_DLATCH_N_", {{"E", {CLK}}, {"D", {EN}}, {"Q", {T1}}}},
          {"$_AND_", {{"A", {CLK}}, {"B", {T1}}, {"Y", {GCLK}}}},
          dff(GCLK, D, A)},
         {1}},
        {"a buffer chain listed readers first",
         {{"$_BUF_", {{"A", {T2}}, {"Y", {GCLK}}}},
          {"$_BUF_", {{"A", {T1}}, {"Y", {T2}}}},
          {"$_AND_", {{"A", {CLK}}, {"B", {EN}}, {"Y", {T1}}}},
          dff(GCLK, D, A)},
         {2, 1, 0}},
        {"a loop keeps list order",
         {{"$_OR_", {{"A", {T1}}, {"B", {EN}}, {"Y", {T2}}}},
          {"$_AND_", {{"A", {CLK}}, {"B", {T2}}, {"Y", {T1}}}},
          dff(T1, D, A)},
         {0, 1}},
        {"logic on data pins only", {{"$_AND_", {{"A", {CLK}}, {"B", {EN}}, {"Y", {T1}}}}, dff(CLK, T1, A)}, {}},
        {"word-level register",
         {{"$_NOT_", {{"A", {CLK}}, {"Y", {T1}}}},
          {"$dff", {{"CLK", {T1}}, {"D", {D}}, {"Q", {A}}}, {{"WIDTH", 1}, {"CLK_POLARITY", 1}}}},
         {0}},
    };
    for (const Case& c : cases) {
        auto d = make_design(c.cells, NETS);
        EXPECT_EQ(d->clock_network().cells(), c.network) << c.name;
    }
}

}  // namespace
}  // namespace korvel
