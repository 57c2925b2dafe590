// The activity-driven pass and the field settle against the full sweep: two
// designs built from the same random netlist, one per evaluation mode, take
// the same calls and must agree after every call on every net value, forcing, rise and fall count,
// kept level, pass count, settle change list and error message.  The netlists
// mix gates, standard cells, flip-flops and word cells in random list order,
// with nets driven by several cells, loops (some of which oscillate), forced
// nets and writes between settles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "cell_fixture.h"
#include "random_netlist.h"
#include "same_state.h"

namespace korvel {
namespace {

using testing::CellSpec;
using testing::make_design;
using testing::Netlist;
using testing::random_netlist;
using testing::expect_same_state;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().message(); }

std::size_t seeds(std::size_t sample, std::size_t all) { return std::getenv("KORVEL_EXHAUSTIVE") ? all : sample; }

// The evaluation modes held against the full sweep: the activity pass and
// the field settle (whose tape takes the random netlists' acyclic gates, with
// the rest of each netlist off it).
class AgainstFullSweep : public ::testing::TestWithParam<Evaluation> {};

std::string mode_name(const ::testing::TestParamInfo<Evaluation>& info) {
    return info.param == Evaluation::Fields ? "Fields" : "Activity";
}

TEST_P(AgainstFullSweep, MatchesOnRandomNetlists) {
    std::size_t failures_seen = 0;
    for (std::size_t seed = 0; seed < seeds(120, 3000); ++seed) {
        std::mt19937_64 rng(seed);
        const Netlist n = random_netlist(rng, 10 + rng() % 60);
        auto act = make_design(n.cells, n.nets);
        auto full = make_design(n.cells, n.nets);
        full->set_evaluation(Evaluation::Full);
        ASSERT_EQ(act->evaluation(), Evaluation::Activity);
        act->set_evaluation(GetParam());
        for (Design* d : {act.get(), full.get()}) {
            d->clock = ClockConfig{n.clk, 1};
            d->reset_net = ClockConfig{n.rst, static_cast<std::uint8_t>(seed % 2)};
        }
        for (int step = 0; step < 40; ++step) {
            const unsigned op = rng() % 16;
            const std::uint64_t arg = rng();
            std::string name;
            auto both = [&](auto&& call) {
                const std::string ra = outcome(call(*act)), rf = outcome(call(*full));
                ASSERT_EQ(ra, rf) << name;
                if (ra != "ok") ++failures_seen;
            };
            if (op < 4) {  // port writes between settles
                name = "write";
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t net = n.inputs[(arg >> (8 * k)) % n.inputs.size()];
                    const auto v = static_cast<std::uint8_t>((arg >> (30 + k)) & 1);
                    act->store().set_checked(net, v);
                    full->store().set_checked(net, v);
                }
            } else if (op < 5) {
                name = "stick";
                const NetId net = arg % n.nets;
                both([&](Design& d) { return d.stick_signal(net, (arg >> 40) & 1); });
            } else if (op < 6) {
                name = "unstick";
                const NetId net = (arg % 4 == 0) ? (arg >> 8) % 2 : arg % n.nets;  // the constants too
                both([&](Design& d) { return d.unstick_signal(net); });
            } else if (op < 9) {
                name = "eval";
                both([&](Design& d) { return d.eval(); });
            } else if (op < 13) {
                name = "eval_clocked";
                both([&](Design& d) { return d.eval_clocked(arg % 3); });
            } else if (op < 14) {
                name = "eval_reset_clocked";
                both([&](Design& d) { return d.eval_reset_clocked(arg % 2); });
            } else if (op < 15) {
                name = "reset";
                act->reset();
                full->reset();
            } else {
                // A write that a cell would overwrite, made between settles.
                name = "write any";
                const NetId net = arg % n.nets;
                act->store().set_checked(net, (arg >> 40) & 1);
                full->store().set_checked(net, (arg >> 40) & 1);
            }
            expect_same_state(*act, *full, "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + name);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(failures_seen, 0u) << "no random netlist oscillated: the error path went untested";
}

// Switching modes keeps the state: the activity pass then runs every cell once.
TEST_P(AgainstFullSweep, SwitchingModesMidwayKeepsTheResults) {
    std::mt19937_64 rng(7);
    const Netlist n = random_netlist(rng, 50);
    auto a = make_design(n.cells, n.nets);
    auto b = make_design(n.cells, n.nets);
    for (Design* d : {a.get(), b.get()}) d->clock = ClockConfig{n.clk, 1};
    for (int cycle = 0; cycle < 30; ++cycle) {
        a->set_evaluation(cycle % 3 ? GetParam() : (cycle % 2 ? Evaluation::Activity : Evaluation::Full));
        for (std::uint32_t in : n.inputs) {
            a->store().set_checked(in, static_cast<std::uint8_t>(rng() & 1));
            b->store().set_checked(in, a->store().get(in));
        }
        EXPECT_EQ(outcome(a->eval_clocked(1)), outcome(b->eval_clocked(1)));
        expect_same_state(*a, *b, "cycle " + std::to_string(cycle));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AgainstFullSweep, ::testing::Values(Evaluation::Activity, Evaluation::Fields),
                         mode_name);

// The cases where a cell must run again after its own write: it reads the net
// it writes, or drives one net through two pins.
struct SelfCase {
    const char* name;
    std::vector<CellSpec> cells;
    std::size_t nets;
};

class ActivitySelf : public ::testing::TestWithParam<SelfCase> {};

TEST_P(ActivitySelf, AgreesWithTheFullSweep) {
    const SelfCase& c = GetParam();
    for (const Evaluation mode : {Evaluation::Activity, Evaluation::Fields}) {
        auto act = make_design(c.cells, c.nets);
        auto full = make_design(c.cells, c.nets);
        act->set_evaluation(mode);
        full->set_evaluation(Evaluation::Full);
        for (int v : {1, 0, 1, 1, 0}) {
            act->store().set_checked(2, static_cast<std::uint8_t>(v));
            full->store().set_checked(2, static_cast<std::uint8_t>(v));
            ASSERT_EQ(outcome(act->eval()), outcome(full->eval()));
            expect_same_state(*act, *full, c.name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivitySelf,
    ::testing::Values(
        // SN and CON on one net: each evaluation writes it twice.
        SelfCase{"adder outputs on one net",
                 {{"FAx1_ASAP7_75t_R", {{"A", {2}}, {"B", {1}}, {"CI", {0}}, {"SN", {3}}, {"CON", {3}}}}},
                 4},
        // A latch from a multiplexer holding its own output.
        SelfCase{"mux latch", {{"$_MUX_", {{"A", {3}}, {"B", {2}}, {"S", {2}}, {"Y", {3}}}}}, 4},
        // An odd ring: never settles.
        SelfCase{"ring of one", {{"$_XOR_", {{"A", {2}}, {"B", {3}}, {"Y", {3}}}}}, 4},
        // Two drivers that disagree.
        SelfCase{"two drivers",
                 {{"$_NOT_", {{"A", {2}}, {"Y", {3}}}}, {"$_BUF_", {{"A", {2}}, {"Y", {3}}}}},
                 4}),
    [](const auto& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// A flip-flop runs on a change of an input that can act without a clock
// arrival only: a data, enable or synchronous reset change alone does not run
// it; an asynchronous pin or a latch's input does, and changes its output as
// in the full sweep.  Net 2 is the clock, 3 the input that changes, 4 the
// output; net 5 is an active-high enable or held-inactive pin.
struct MarkCase {
    const char* type;
    Connections pins;
    bool runs;
};

class FlipFlopMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(FlipFlopMarks, OnlyInputsThatActAloneRunTheCell) {
    const MarkCase& c = GetParam();
    const std::vector<CellSpec> cells{{c.type, c.pins}};
    auto act = make_design(cells, 6);
    auto full = make_design(cells, 6);
    full->set_evaluation(Evaluation::Full);
    for (Design* d : {act.get(), full.get()}) {
        d->store().set_checked(5, 1);
        ASSERT_TRUE(d->eval().ok());
    }
    for (int v : {1, 0, 1}) {
        const std::uint64_t before = act->cells_evaluated();
        for (Design* d : {act.get(), full.get()}) {
            d->store().set_checked(3, static_cast<std::uint8_t>(v));
            ASSERT_TRUE(d->eval().ok());
        }
        EXPECT_EQ(act->cells_evaluated() > before, c.runs) << c.type;
        expect_same_state(*act, *full, c.type);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlipFlopMarks,
    ::testing::Values(MarkCase{"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}, false},
                      MarkCase{"$_DFFE_PP_", {{"C", {2}}, {"E", {5}}, {"D", {3}}, {"Q", {4}}}, false},
                      MarkCase{"$_SDFF_PP0_", {{"C", {2}}, {"R", {3}}, {"D", {5}}, {"Q", {4}}}, false},
                      MarkCase{"$_SDFFCE_PP0P_", {{"C", {2}}, {"R", {0}}, {"E", {3}}, {"D", {5}}, {"Q", {4}}}, false},
                      MarkCase{"$_DFF_PP1_", {{"C", {2}}, {"R", {3}}, {"D", {0}}, {"Q", {4}}}, true},
                      MarkCase{"$_DFFSR_PPP_", {{"C", {2}}, {"S", {3}}, {"R", {0}}, {"D", {0}}, {"Q", {4}}}, true},
                      MarkCase{"$_ALDFF_PP_", {{"C", {2}}, {"L", {5}}, {"AD", {3}}, {"D", {0}}, {"Q", {4}}}, true},
                      MarkCase{"$_DLATCH_P_", {{"E", {5}}, {"D", {3}}, {"Q", {4}}}, true}),
    [](const auto& info) {
        std::string s = info.param.type;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// A clock on more cells than a word holds marks them by whole words when it
// is driven between settles: a shift register of 150 flip-flops, each D an
// inverter of the stage before, against the full sweep.
TEST(ActivityPass, WideClockNetMatchesTheFullSweep) {
    constexpr std::uint32_t stages = 150, clk = 2, in = 3, first = 4;  // stage k: Q on first + 2k, D on first + 2k + 1
    std::vector<CellSpec> cells;
    for (std::uint32_t k = 0; k < stages; ++k) {
        const std::uint32_t q = first + 2 * k, d = q + 1, from = k ? q - 2 : in;
        cells.push_back({"$_NOT_", {{"A", {from}}, {"Y", {d}}}});
        cells.push_back({"$_DFF_P_", {{"C", {clk}}, {"D", {d}}, {"Q", {q}}}});
    }
    auto act = make_design(cells, first + 2 * stages);
    auto fields = make_design(cells, first + 2 * stages);
    auto full = make_design(cells, first + 2 * stages);
    fields->set_evaluation(Evaluation::Fields);
    full->set_evaluation(Evaluation::Full);
    for (Design* d : {act.get(), fields.get(), full.get()}) d->clock = ClockConfig{clk, 1};
    for (int cycle = 0; cycle < 20; ++cycle) {
        for (Design* d : {act.get(), fields.get(), full.get()}) {
            d->store().set_checked(in, static_cast<std::uint8_t>(cycle % 3 == 0));
            ASSERT_TRUE(d->eval_clocked(1).ok());
        }
        expect_same_state(*act, *full, "cycle " + std::to_string(cycle));
        expect_same_state(*fields, *full, "fields, cycle " + std::to_string(cycle));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(SettleChanges, ListsEachChangedNetOnceIncludingWritesBeforeTheSettle) {
    // 2 -> NOT -> 3 -> NOT -> 4; 5 is written but nothing reads it.
    auto d = make_design({{"$_NOT_", {{"A", {2}}, {"Y", {3}}}}, {"$_NOT_", {{"A", {3}}, {"Y", {4}}}}}, 6);
    ASSERT_TRUE(d->eval().ok());  // 3 rises
    EXPECT_EQ(d->settle_changes(), (std::vector<NetId>{3}));
    d->store().set_checked(2, 1);
    d->store().set_checked(5, 1);
    d->store().set_checked(5, 0);
    ASSERT_TRUE(d->eval().ok());
    EXPECT_EQ(d->settle_changes(), (std::vector<NetId>{2, 5, 3, 4}));
    ASSERT_TRUE(d->eval().ok());
    EXPECT_TRUE(d->settle_changes().empty());
}

}  // namespace
}  // namespace korvel
