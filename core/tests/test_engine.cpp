// The net store's write protocol, the Yosys gate kinds, and the evaluation
// pass: in-order writes, settling, the clocked-cell edge rule and same-edge
// sampling, and the bound on designs that never settle.
#include <gtest/gtest.h>

#include <functional>

#include "cell_fixture.h"

namespace korvel {
namespace {

using testing::CellSpec;
using testing::drive;
using testing::make_design;
using testing::value;

// --- store ------------------------------------------------------------------

TEST(SignalStore, FreshStoreHoldsTheForcedConstants) {
    Store s(4);
    EXPECT_EQ(s.get(0), 0);
    EXPECT_EQ(s.get(1), 1);
    EXPECT_TRUE(s.is_stuck(0));
    EXPECT_TRUE(s.is_stuck(1));
    EXPECT_FALSE(s.is_stuck(2));
    EXPECT_FALSE(s.changed());
}

TEST(SignalStore, SetCountsOnlyRealChanges) {
    Store s(4);
    s.set(2, 0);  // unchanged value
    EXPECT_FALSE(s.changed());
    EXPECT_EQ(s.total_count(2), 0u);
    s.set(2, 1);
    EXPECT_TRUE(s.changed());
    EXPECT_EQ(s.rising_count(2), 1u);
    s.set(2, 0);
    EXPECT_EQ(s.falling_count(2), 1u);
    EXPECT_EQ(s.total_count(2), 2u);
}

TEST(SignalStore, StuckNetsIgnoreWritesAndCountNothing) {
    Store s(4);
    s.stick(2, 1);  // forcing itself counts nothing and leaves `changed` alone
    EXPECT_EQ(s.get(2), 1);
    EXPECT_EQ(s.rising_count(2), 0u);
    EXPECT_FALSE(s.changed());
    for (std::uint8_t v : {0, 1}) {
        s.set(2, v);
        EXPECT_EQ(s.get(2), 1);
    }
    EXPECT_EQ(s.total_count(2), 0u);
    EXPECT_FALSE(s.changed());
    s.set(1, 0);  // the constant nets too
    EXPECT_EQ(s.get(1), 1);
    s.unstick(2);
    EXPECT_EQ(s.get(2), 1);  // keeps the forced value until written
    s.set(2, 0);
    EXPECT_EQ(s.get(2), 0);
    EXPECT_EQ(s.falling_count(2), 1u);
}

TEST(SignalStore, MultiNetHelpersUseTheShorterLength) {
    Store s(10);
    const std::vector<NetId> src{2, 3, 4}, dst{5, 6, 7, 8, 9};
    s.set_bits(src, std::vector<std::uint8_t>{1, 0, 1, 1, 1});
    EXPECT_EQ(s.get_bits(src), (std::vector<std::uint8_t>{1, 0, 1}));
    s.set(9, 1);
    s.copy_nets(src, dst);
    EXPECT_EQ(s.get_bits(dst), (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));
    EXPECT_TRUE(s.get_bits(std::vector<NetId>{}).empty());
}

TEST(SignalStore, ClearReturnsToTheFreshState) {
    Store s(4);
    s.set(2, 1);
    s.stick(3, 1);
    s.unstick(1);
    s.set(1, 0);
    s.clear();
    EXPECT_EQ(s.get_bits(std::vector<NetId>{0, 1, 2, 3}), (std::vector<std::uint8_t>{0, 1, 0, 0}));
    EXPECT_TRUE(s.is_stuck(0));
    EXPECT_TRUE(s.is_stuck(1));
    EXPECT_FALSE(s.is_stuck(3));
    EXPECT_EQ(s.total_count(2), 0u);
    EXPECT_FALSE(s.changed());
}

TEST(SignalStore, CheckedAccessOutOfRangeIsAnInternalFault) {
    Store s(4);
    EXPECT_THROW(s.get_checked(4), InternalFault);
    EXPECT_THROW(s.stick(7, 1), InternalFault);
    EXPECT_THROW(s.total_count(4), InternalFault);
}

TEST(SignalStore, SampledGivesTheValueAtTheStartOfThePass) {
    Store s(4);
    s.set(2, 1);  // outside any pass
    s.begin_pass();
    EXPECT_EQ(s.sampled(2), 1);
    s.set(2, 0);
    s.set(2, 1);
    s.set(2, 0);
    EXPECT_EQ(s.sampled(2), 1);  // the first change of the pass is what is remembered
    s.begin_pass();
    EXPECT_EQ(s.sampled(2), 0);
}

// --- gate kinds: one truth table per kind --------------------------------------

struct GateCase {
    const char* type;
    std::vector<const char*> inputs;
    std::function<int(int, int, int)> rule;
};

class GateTruthTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTruthTable, MatchesItsRule) {
    const GateCase& g = GetParam();
    Connections c;
    NetId next = 2;
    for (auto* pin : g.inputs) c[pin] = {static_cast<std::uint32_t>(next++)};
    const NetId y = next;
    c["Y"] = {static_cast<std::uint32_t>(y)};
    auto d = make_design({{g.type, c}}, y + 1);
    const int n = static_cast<int>(g.inputs.size());
    for (int row = 0; row < (1 << n); ++row) {
        int in[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) {
            in[i] = (row >> i) & 1;
            drive(*d, 2 + i, in[i]);
        }
        ASSERT_TRUE(d->settle().ok());
        EXPECT_EQ(value(*d, y), g.rule(in[0], in[1], in[2])) << g.type << " row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gates, GateTruthTable,
    ::testing::Values(GateCase{"$_BUF_", {"A"}, [](int a, int, int) { return a; }},
                      GateCase{"$_NOT_", {"A"}, [](int a, int, int) { return !a; }},
                      GateCase{"$_AND_", {"A", "B"}, [](int a, int b, int) { return a && b; }},
                      GateCase{"$_OR_", {"A", "B"}, [](int a, int b, int) { return a || b; }},
                      GateCase{"$_XOR_", {"A", "B"}, [](int a, int b, int) { return a != b; }},
                      GateCase{"$_NAND_", {"A", "B"}, [](int a, int b, int) { return !(a && b); }},
                      GateCase{"$_NOR_", {"A", "B"}, [](int a, int b, int) { return !(a || b); }},
                      GateCase{"$_XNOR_", {"A", "B"}, [](int a, int b, int) { return a == b; }},
                      GateCase{"$_ANDNOT_", {"A", "B"}, [](int a, int b, int) { return a && !b; }},
                      GateCase{"$_ORNOT_", {"A", "B"}, [](int a, int b, int) { return a || !b; }},
                      GateCase{"$_MUX_", {"A", "B", "S"}, [](int a, int b, int s) { return s ? b : a; }},
                      GateCase{"$_NMUX_", {"A", "B", "S"}, [](int a, int b, int s) { return !(s ? b : a); }},
                      GateCase{"$_AOI3_", {"A", "B", "C"}, [](int a, int b, int c) { return !((a && b) || c); }},
                      GateCase{"$_OAI3_", {"A", "B", "C"}, [](int a, int b, int c) { return !((a || b) && c); }}),
    [](const auto& info) {
        std::string s = info.param.type;
        std::erase(s, '$');
        std::erase(s, '_');
        return s;
    });

TEST(GateConstruction, PinContract) {
    // A missing Y sends the result to the stuck constant net.
    auto d = make_design({{"$_NOT_", {{"A", {2}}}}}, 3);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 0), 0);
    // Extra bits of a single-bit pin are ignored.
    auto wide = make_design({{"$_AND_", {{"A", {2, 3, 4}}, {"B", {1}}, {"Y", {5}}}}}, 6);
    drive(*wide, 2, 1);
    ASSERT_TRUE(wide->settle().ok());
    EXPECT_EQ(value(*wide, 5), 1);
    // An input with nothing connected (absent or empty) is reported by its
    // pin; a flip-flop output may be left out as Y may.
    const std::pair<CellSpec, const char*> unconnected[] = {
        {{"$_AND_", {{"A", {2}}, {"Y", {3}}}}, "B"},
        {{"$_SDFF_PP0_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}}, "R"},
        {{"$_NOT_", {{"A", {}}, {"Y", {2}}}}, "A"},
        {{"$_DFF_P_", {{"C", {2}}, {"D", {3}}}}, nullptr},
        {{"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {}}}}, nullptr},
    };
    for (const auto& [spec, pin] : unconnected) {
        try {
            auto built = make_design({spec}, 8);
            EXPECT_EQ(pin, nullptr) << spec.type << " built without " << pin;
            drive(*built, 2, 1);
            drive(*built, 3, 1);
            ASSERT_TRUE(built->settle().ok());
            EXPECT_EQ(value(*built, 0), 0) << spec.type;
        } catch (const testing::UnconnectedInput& e) {
            ASSERT_NE(pin, nullptr) << spec.type << " refused " << e.what();
            EXPECT_STREQ(e.what(), pin) << spec.type;
        }
    }
}

// --- flip-flops ----------------------------------------------------------------

// The flip-flop's clock pin is CLK, or C as Yosys writes it.
class DffClockPin : public ::testing::TestWithParam<const char*> {};

TEST_P(DffClockPin, CapturesOncePerRisingEdge) {
    auto d = make_design({{"$_DFF_P_", {{GetParam(), {2}}, {"D", {3}}, {"Q", {4}}}}}, 5);
    drive(*d, 3, 1);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 0);  // clock low: nothing
    drive(*d, 2, 1);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 1);  // rising edge captures D
    drive(*d, 3, 0);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 1);  // clock held high: D is not followed
    drive(*d, 2, 0);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 1);  // falling edge: nothing
    drive(*d, 2, 1);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 0);
    EXPECT_EQ(d->store().total_count(4), 2u);
}

INSTANTIATE_TEST_SUITE_P(Pins, DffClockPin, ::testing::Values("CLK", "C"));

TEST(Dff, FreshFlipFlopWithClockAlreadyHighCaptures) {
    auto d = make_design({{"$_DFF_P_", {{"C", {1}}, {"D", {3}}, {"Q", {4}}}}}, 5);
    drive(*d, 3, 1);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 1);
    drive(*d, 3, 0);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 1);  // acted once; the level is kept
}

TEST(Sdff, ResetIsSampledAtTheEdgeOnly) {
    // C=2 R=3 D=4 Q=5
    auto d = make_design({{"$_SDFF_PP0_", {{"C", {2}}, {"R", {3}}, {"D", {4}}, {"Q", {5}}}}}, 6);
    auto edge = [&] {
        drive(*d, 2, 1);
        ASSERT_TRUE(d->settle().ok());
        drive(*d, 2, 0);
        ASSERT_TRUE(d->settle().ok());
    };
    drive(*d, 4, 1);
    edge();
    EXPECT_EQ(value(*d, 5), 1);
    drive(*d, 3, 1);  // reset asserted between edges: no effect yet
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 5), 1);
    edge();
    EXPECT_EQ(value(*d, 5), 0);  // reset wins over D at the edge
    drive(*d, 3, 0);
    edge();
    EXPECT_EQ(value(*d, 5), 1);
}

// Two flip-flops in a chain (a -> b) on one clock must shift by one place per
// edge whichever of them the list evaluates first.
class SameEdge : public ::testing::TestWithParam<bool> {};

TEST_P(SameEdge, ChainShiftsOnePlacePerEdgeInEitherOrder) {
    // clk=2 din=3 a=4 b=5
    CellSpec fa{"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}};
    CellSpec fb{"$_DFF_P_", {{"C", {2}}, {"D", {4}}, {"Q", {5}}}};
    auto d = GetParam() ? make_design({fa, fb}, 6) : make_design({fb, fa}, 6);
    d->clock = ClockConfig{2, 1};
    const int din[] = {1, 0, 1, 1, 0, 0};
    int a = 0, b = 0;
    for (int v : din) {
        drive(*d, 3, v);
        ASSERT_TRUE(d->eval_clocked(1).ok());
        b = a;
        a = v;
        EXPECT_EQ(value(*d, 4), a);
        EXPECT_EQ(value(*d, 5), b);
    }
}

TEST_P(SameEdge, TwoRegistersSwap) {
    // x=3 y=4 with x <= y, y <= x; x starts at 1 (forced and released).
    CellSpec fx{"$_DFF_P_", {{"C", {2}}, {"D", {4}}, {"Q", {3}}}};
    CellSpec fy{"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}};
    auto d = GetParam() ? make_design({fx, fy}, 5) : make_design({fy, fx}, 5);
    d->clock = ClockConfig{2, 1};
    d->store().stick(3, 1);
    d->store().unstick(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(d->eval_clocked(1).ok());
        EXPECT_EQ(value(*d, 3), i % 2 == 0 ? 0 : 1);
        EXPECT_EQ(value(*d, 4), i % 2 == 0 ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SameEdge, ::testing::Bool());

// --- interrupts ------------------------------------------------------------------

// A check that asks to stop at its `stop_at`-th call (interval 0: asked at
// every clock read of the poller).
struct StopAt {
    int calls = 0, stop_at;
    InterruptCheck check() {
        return {[](void* self) {
                    auto* s = static_cast<StopAt*>(self);
                    return ++s->calls == s->stop_at;
                },
                this, std::chrono::steady_clock::duration::zero()};
    }
};

// A toggle (2: clk, 3: rst, 4: q, 5: ~q) with a synchronous reset.
std::unique_ptr<Design> toggle_design() {
    auto d = make_design({{"$_SDFF_PP0_", {{"C", {2}}, {"R", {3}}, {"D", {5}}, {"Q", {4}}}},
                          {"$_NOT_", {{"A", {4}}, {"Y", {5}}}}},
                         6);
    d->clock = ClockConfig{2, 1};
    d->reset_net = ClockConfig{3, 1};
    return d;
}

TEST(Interrupt, StopsAtACycleBoundaryWithTheCompletedCyclesApplied) {
    for (bool with_reset : {false, true}) {
        auto d = toggle_design();
        StopAt stop{.stop_at = 3};
        const InterruptCheck check = stop.check();
        Result<void> r = with_reset ? d->eval_reset_clocked(1'000'000'000, &check)
                                    : d->eval_clocked(1'000'000'000, &check);
        ASSERT_FALSE(r.ok());
        ASSERT_TRUE(r.error().interrupted());
        const std::size_t done = std::get<Interrupted>(r.error().value()).cycles;
        EXPECT_GT(done, 0u);
        EXPECT_EQ(d->store().rising_count(2), done);
        EXPECT_EQ(stop.calls, 3);
        // Exactly the state of a run of `done` cycles (the reset released after it).
        auto same = toggle_design();
        ASSERT_TRUE((with_reset ? same->eval_reset_clocked(done) : same->eval_clocked(done)).ok());
        EXPECT_EQ(d->state_digest(), same->state_digest()) << "with_reset " << with_reset;
        EXPECT_EQ(value(*d, 3), 0);
    }
}

TEST(Interrupt, AFreeRunIsNotStopped) {
    auto d = toggle_design();
    StopAt never{.stop_at = -1};
    const InterruptCheck check = never.check();
    ASSERT_TRUE(d->eval_clocked(100'000, &check).ok());
    EXPECT_EQ(d->store().rising_count(2), 100'000u);
    EXPECT_GT(never.calls, 0);
}

// --- the pass and settling -------------------------------------------------------

TEST(Settle, EmptyDesignRunsOnePass) {
    auto d = make_design({}, 2);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(d->last_settle_passes(), 1u);
}

TEST(Settle, PassCountFollowsTheListOrder) {
    // in=2 -> NOT -> 3 -> NOT -> 4
    CellSpec first{"$_NOT_", {{"A", {2}}, {"Y", {3}}}};
    CellSpec second{"$_NOT_", {{"A", {3}}, {"Y", {4}}}};
    struct Case {
        bool data_flow_order;
        std::size_t passes;
    };
    for (Case c : {Case{true, 2}, Case{false, 3}}) {
        auto d = c.data_flow_order ? make_design({first, second}, 5) : make_design({second, first}, 5);
        ASSERT_TRUE(d->settle().ok());  // both inverters at their steady state
        drive(*d, 2, 1);
        ASSERT_TRUE(d->settle().ok());
        EXPECT_EQ(d->last_settle_passes(), c.passes);
        EXPECT_EQ(value(*d, 4), 1);
    }
}

TEST(Settle, WritesTakeEffectWithinThePass) {
    // A glitch: y = a & ~a evaluated against the data flow shows a pulse that
    // is counted, because every write is immediate.
    CellSpec inv{"$_NOT_", {{"A", {2}}, {"Y", {3}}}};
    CellSpec and2{"$_AND_", {{"A", {2}}, {"B", {3}}, {"Y", {4}}}};
    auto d = make_design({and2, inv}, 5);
    ASSERT_TRUE(d->settle().ok());
    drive(*d, 2, 1);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 0);
    EXPECT_EQ(d->store().rising_count(4), 1u);
    EXPECT_EQ(d->store().falling_count(4), 1u);
}

TEST(Settle, StuckOutputDoesNotKeepSettling) {
    auto d = make_design({{"$_NOT_", {{"A", {2}}, {"Y", {3}}}}}, 4);
    d->store().stick(3, 0);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(d->last_settle_passes(), 1u);
    EXPECT_EQ(value(*d, 3), 0);
    EXPECT_EQ(d->store().total_count(3), 0u);
}

TEST(Settle, OscillatingDesignFailsAndStaysUsable) {
    // A ring of three inverters: 2 -> 3 -> 4 -> 2.
    auto d = make_design({{"$_NOT_", {{"A", {2}}, {"Y", {3}}}},
                          {"$_NOT_", {{"A", {3}}, {"Y", {4}}}},
                          {"$_NOT_", {{"A", {4}}, {"Y", {2}}}}},
                         5);
    auto r = d->settle();
    ASSERT_FALSE(r.ok());
    const std::string msg = r.error().message();
    EXPECT_NE(msg.find("did not settle"), std::string::npos) << msg;
    EXPECT_NE(msg.find("net 2"), std::string::npos) << msg;
    d->reset();
    EXPECT_EQ(value(*d, 2), 0);
    EXPECT_EQ(d->store().total_count(2), 0u);
    // Breaking the ring by forcing one net lets it settle.
    d->store().stick(4, 1);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 3), 1);
}

// --- clocking --------------------------------------------------------------------

TEST(Clocking, CycleDrivesTheClockUpAndBack) {
    auto d = make_design({{"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}}}, 5);
    EXPECT_TRUE(d->eval_clocked(1).error().is(DesignError::Kind::MissingClock));
    d->clock = ClockConfig{2, 1};
    ASSERT_TRUE(d->eval_clocked(0).ok());
    EXPECT_EQ(d->store().total_count(2), 0u);
    drive(*d, 3, 1);
    ASSERT_TRUE(d->eval_clocked(3).ok());
    EXPECT_EQ(value(*d, 4), 1);
    EXPECT_EQ(d->store().rising_count(2), 3u);
    EXPECT_EQ(d->store().falling_count(2), 3u);
    EXPECT_EQ(value(*d, 2), 0);
}

TEST(Clocking, ActiveLowClockEndsHigh) {
    auto d = make_design({{"$_NOT_", {{"A", {2}}, {"Y", {3}}}}}, 4);
    d->clock = ClockConfig{2, 0};
    ASSERT_TRUE(d->eval_clocked(1).ok());
    EXPECT_EQ(value(*d, 2), 1);
    EXPECT_EQ(d->store().rising_count(2), 1u);
    EXPECT_EQ(d->store().falling_count(2), 0u);
}

TEST(Clocking, ResetClockedHoldsResetAroundTheCycles) {
    // Q <= D unless R: an SDFF with reset on net 3.
    auto d = make_design({{"$_SDFF_PP0_", {{"C", {2}}, {"R", {3}}, {"D", {4}}, {"Q", {5}}}}}, 6);
    EXPECT_TRUE(d->eval_reset_clocked(1).error().is(DesignError::Kind::MissingReset));
    EXPECT_EQ(d->store().total_count(3), 0u);
    d->reset_net = ClockConfig{3, 1};
    EXPECT_TRUE(d->eval_reset_clocked(1).error().is(DesignError::Kind::MissingClock));
    EXPECT_EQ(value(*d, 3), 1);  // left asserted
    d->clock = ClockConfig{2, 1};
    drive(*d, 4, 1);
    ASSERT_TRUE(d->eval_clocked(1).ok());
    EXPECT_EQ(value(*d, 5), 0);  // reset still asserted from the failed call
    drive(*d, 3, 0);
    ASSERT_TRUE(d->eval_clocked(1).ok());
    EXPECT_EQ(value(*d, 5), 1);
    ASSERT_TRUE(d->eval_reset_clocked(2).ok());
    EXPECT_EQ(value(*d, 5), 0);
    EXPECT_EQ(value(*d, 3), 0);  // released at the end
}

TEST(Clocking, ResetClearsStoreAndKeptLevels) {
    auto d = make_design({{"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}}, {"$_NOT_", {{"A", {2}}, {"Y", {5}}}}},
                         6);
    drive(*d, 3, 1);
    drive(*d, 2, 1);
    ASSERT_TRUE(d->settle().ok());
    d->store().stick(5, 1);
    d->reset();
    EXPECT_EQ(value(*d, 4), 0);
    EXPECT_EQ(value(*d, 5), 0);  // released, and not evaluated: the inverter output stays 0
    EXPECT_FALSE(d->store().is_stuck(5));
    EXPECT_EQ(d->store().total_count(2), 0u);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 5), 1);
    // The kept clock level is 0 again: a clock already high counts as an edge.
    drive(*d, 3, 1);
    drive(*d, 2, 1);
    ASSERT_TRUE(d->settle().ok());
    EXPECT_EQ(value(*d, 4), 1);
}

TEST(Clocking, ForcedClockIsNotDriven) {
    auto d = make_design({{"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}}}, 5);
    d->clock = ClockConfig{2, 1};
    ASSERT_TRUE(d->stick_signal(2, 0).ok());
    drive(*d, 3, 1);
    ASSERT_TRUE(d->eval_clocked(2).ok());
    EXPECT_EQ(value(*d, 4), 0);
    EXPECT_EQ(d->store().total_count(2), 0u);
}

TEST(Forcing, ChecksComeBeforeAnyChange) {
    auto d = make_design({}, 4);
    EXPECT_EQ(d->stick_signal(2, 2).error().message(), "Couldn't convert `2` to a Bit, must be 0 or 1");
    EXPECT_EQ(d->stick_signal(4, 1).error().message(), "Net `4` doesn't exist");
    EXPECT_EQ(d->unstick_signal(4).error().message(), "Net `4` doesn't exist");
    EXPECT_FALSE(d->store().is_stuck(2));
    ASSERT_TRUE(d->stick_signal(2, 1).ok());
    EXPECT_EQ(value(*d, 2), 1);
    EXPECT_EQ(d->store().rising_count(2), 0u);
    ASSERT_TRUE(d->unstick_signal(3).ok());  // never forced: nothing changes
    ASSERT_TRUE(d->unstick_signal(0).ok());  // the constants may be released too
    drive(*d, 0, 1);
    EXPECT_EQ(value(*d, 0), 1);
}

}  // namespace
}  // namespace korvel
