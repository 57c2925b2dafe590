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

// Structures of post-layout netlists, each run in a sample of list orders
// (all of them when there are few), in both evaluation modes, against a model
// of what Verilog gives: `edge(d)` applies one rising edge of CLK with D = d.
struct Structure {
    const char* name;
    std::vector<CellSpec> cells;
    std::uint32_t nets;
    std::vector<std::uint32_t> watched;
    // The watched nets' values after each cycle, with D from `d`, and RSTN
    // low in the first `kResetCycles`.
    std::vector<std::vector<int>> (*expect)(const std::vector<int>& d);
};

// Nets of these structures.
enum : std::uint32_t { S_CLK = 2, S_D = 3, S_RSTN = 4, S_N = 5 };
constexpr std::size_t kResetCycles = 2;

CellSpec gate1(const char* type, std::uint32_t a, std::uint32_t y) { return {type, {{"A", {a}}, {"Y", {y}}}}; }
CellSpec dff_reset(std::uint32_t c, std::uint32_t d, std::uint32_t r, std::uint32_t q) {
    return {"$_DFF_PN0_", {{"C", {c}}, {"D", {d}}, {"R", {r}}, {"Q", {q}}}};
}

// A clock divided by a flip-flop, buffered: A = D on C2, B = A on C1, E = B on
// C2 (a shift register one buffer apart), F = D on CLK and G = F on C1 (the
// divided domain samples the register its edge's CLK edge wrote).
enum : std::uint32_t { V_DIV = S_N, V_NDIV, V_C1, V_C2, V_A, V_B, V_E, V_F, V_G, V_NETS };
std::vector<std::vector<int>> divided_expect(const std::vector<int>& d) {
    std::vector<std::vector<int>> out;
    int div = 0, a = 0, b = 0, e = 0, f = 0, g = 0;
    for (const int dv : d) {
        div ^= 1;
        f = dv;
        if (div) {  // the divided clock rises after CLK's registers changed
            const int a0 = a, b0 = b;
            a = dv, b = a0, e = b0, g = f;
        }
        out.push_back({div, a, b, e, f, g});
    }
    return out;
}

// A pulse made by gates: P = CLK & ~~~CLK.  A = D on P, B = A on P, F = B on
// CLK, G = F on P: the pulse's registers sample with CLK's, before any acts.
enum : std::uint32_t { P_N1 = S_N, P_N2, P_N3, P_P, P_A, P_B, P_F, P_G, P_NETS };
std::vector<std::vector<int>> pulse_expect(const std::vector<int>& d) {
    std::vector<std::vector<int>> out;
    int a = 0, b = 0, f = 0, g = 0;
    for (const int dv : d) {
        const int a0 = a, b0 = b, f0 = f;
        a = dv, b = a0, f = b0, g = f0;
        out.push_back({a, b, f, g});
    }
    return out;
}

// A reset synchroniser: R1 = 1 and R2 = R1 on CLK, reset by RSTN; the
// counter bit Q toggles on CLK, reset by R2.
enum : std::uint32_t { R_R1 = S_N, R_R2, R_Q, R_NQ, R_NETS };
std::vector<std::vector<int>> synchroniser_expect(const std::vector<int>& d) {
    std::vector<std::vector<int>> out;
    int r1 = 0, r2 = 0, q = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const int r1_0 = r1, r2_0 = r2;
        r1 = i >= kResetCycles, r2 = i >= kResetCycles && r1_0;
        q = r2_0 ? q ^ 1 : 0;  // the edge that releases R2 still finds Q in reset
        out.push_back({r2, q});
    }
    return out;
}

const std::vector<Structure>& structures() {
    static const std::vector<Structure> s = {
        {"divided clock",
         {dff(S_CLK, V_NDIV, V_DIV), gate1("$_NOT_", V_DIV, V_NDIV), gate1("$_BUF_", V_DIV, V_C1),
          gate1("$_BUF_", V_C1, V_C2), dff(V_C2, S_D, V_A), dff(V_C1, V_A, V_B), dff(V_C2, V_B, V_E),
          dff(S_CLK, S_D, V_F), dff(V_C1, V_F, V_G)},
         V_NETS,
         {V_DIV, V_A, V_B, V_E, V_F, V_G},
         divided_expect},
        {"gate-made pulse",
         {gate1("$_NOT_", S_CLK, P_N1), gate1("$_NOT_", P_N1, P_N2), gate1("$_NOT_", P_N2, P_N3),
          {"$_AND_", {{"A", {S_CLK}}, {"B", {P_N3}}, {"Y", {P_P}}}}, dff(P_P, S_D, P_A), dff(P_P, P_A, P_B),
          dff(S_CLK, P_B, P_F), dff(P_P, P_F, P_G)},
         P_NETS,
         {P_A, P_B, P_F, P_G},
         pulse_expect},
        {"reset synchroniser",
         {dff_reset(S_CLK, 1, S_RSTN, R_R1), dff_reset(S_CLK, R_R1, S_RSTN, R_R2), dff_reset(S_CLK, R_NQ, R_R2, R_Q),
          gate1("$_NOT_", R_Q, R_NQ)},
         R_NETS,
         {R_R2, R_Q},
         synchroniser_expect},
    };
    return s;
}

TEST(ClockNetwork, PostLayoutStructuresActAsInVerilogInEveryOrder) {
    for (const Structure& st : structures()) {
        std::mt19937 shuffle(5);
        std::vector<int> order(st.cells.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        for (int sample = 0; sample < 120; ++sample) {
            std::vector<CellSpec> listed;
            for (int i : order) listed.push_back(st.cells[i]);
            std::mt19937 rng(static_cast<unsigned>(sample));
            std::vector<int> d(18);
            for (int& v : d) v = static_cast<int>(rng() & 1);
            const auto want = st.expect(d);
            for (const Evaluation mode : {Evaluation::Activity, Evaluation::Full}) {
                auto design = make_design(listed, st.nets);
                design->set_evaluation(mode);
                design->clock = ClockConfig{S_CLK, 1};
                for (std::size_t c = 0; c < d.size(); ++c) {
                    drive(*design, S_RSTN, c >= kResetCycles);
                    drive(*design, S_D, d[c]);
                    ASSERT_TRUE(design->eval_clocked(1).ok());
                    for (std::size_t k = 0; k < st.watched.size(); ++k)
                        ASSERT_EQ(value(*design, st.watched[k]), want[c][k])
                            << st.name << " sample " << sample << (mode == Evaluation::Full ? " full" : " activity")
                            << " cycle " << c << " watched " << k;
                }
            }
            std::shuffle(order.begin(), order.end(), shuffle);
        }
    }
}

// The same in batch lanes, each lane with its own stimulus, against its design.
TEST(ClockNetwork, LanesOfPostLayoutStructuresMatchTheirDesigns) {
    for (const Structure& st : structures()) {
        for (const bool reversed : {false, true}) {
            std::vector<CellSpec> cells = st.cells;
            if (reversed) std::reverse(cells.begin(), cells.end());
            auto base = make_design(cells, st.nets);
            base->clock = ClockConfig{S_CLK, 1};
            constexpr unsigned kLanes = 5;
            Batch batch(*base, kLanes);
            std::vector<std::unique_ptr<Design>> designs;
            for (unsigned l = 0; l < kLanes; ++l) {
                designs.push_back(make_design(cells, st.nets));
                designs.back()->clock = ClockConfig{S_CLK, 1};
            }
            std::mt19937_64 rng(11);
            for (int cycle = 0; cycle < 20; ++cycle) {
                const LaneWord dv = rng(), rstn = cycle < static_cast<int>(kResetCycles) ? LaneWord{0} : ~LaneWord{0};
                batch.set(S_D, dv);
                batch.set(S_RSTN, rstn);
                ASSERT_TRUE(batch.eval_clocked(1).ok());
                for (unsigned l = 0; l < kLanes; ++l) {
                    drive(*designs[l], S_D, static_cast<int>((dv >> l) & 1));
                    drive(*designs[l], S_RSTN, static_cast<int>((rstn >> l) & 1));
                    ASSERT_TRUE(designs[l]->eval_clocked(1).ok());
                    ASSERT_EQ(batch.state_digest(l), designs[l]->state_digest())
                        << st.name << " cycle " << cycle << " lane " << l;
                    ASSERT_EQ(batch.last_settle_passes(l), designs[l]->last_settle_passes()) << st.name;
                }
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
