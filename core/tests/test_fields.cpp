// The field settle against the full sweep on random acyclic gate netlists
// with flip-flops: the same calls on a design per mode, compared net by net
// after each (values, forcing, all and functional counts, kept levels, pass
// count, settle change list, digest).  The cell list comes in the order a
// netlist's order file gives (drivers first), reversed (every connection a
// pass late) and shuffled (delays differ per connection); a flip-flop edge
// read a pass late leaves the counts alone under the first order, so the
// pass counts and the other orders are what catch it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "cell_fixture.h"
#include "engine/tape.h"
#include "same_state.h"

namespace korvel {
namespace {

using testing::CellSpec;
using testing::expect_same_state;
using testing::make_design;

enum class Order { Drivers, Reversed, Shuffled };

struct Dag {
    std::vector<CellSpec> cells;
    std::size_t nets = 0;
    static constexpr std::uint32_t clk = 2, rst = 3, en = 4;
    std::vector<std::uint32_t> inputs{5, 6, 7, 8, 9};
};

// Gates read inputs, flip-flop outputs and earlier gates' outputs; flip-flops
// read any net as data, so the state loops but the logic does not.  With
// `acting`, flip-flops whose asynchronous pins act after an edge's carry and
// a clock from a flip-flop join in; without, nothing off the tape acts after
// the carry.  `chain` adds gates in series that each also read the chain's
// start, so a net may change from the first pass to the last: a window
// wider than a field.
Dag random_dag(std::mt19937_64& rng, std::size_t gates, std::size_t flops, bool acting, std::size_t chain, Order order) {
    Dag d;
    std::uint32_t next = 10;
    std::vector<std::uint32_t> readable(d.inputs.begin(), d.inputs.end());
    readable.push_back(0);
    readable.push_back(1);
    std::vector<std::uint32_t> q(flops);
    for (auto& x : q) readable.push_back(x = next++);
    // A gated clock: clock network cells, carried at each edge.
    const std::uint32_t gclk = next++;
    d.cells.push_back({"$_AND_", {{"A", {Dag::clk}}, {"B", {Dag::en}}, {"Y", {gclk}}}});
    auto pick = [&] { return readable[rng() % readable.size()]; };
    static const char* two[] = {"$_AND_", "$_OR_", "$_XOR_", "$_NAND_", "$_NOR_", "$_XNOR_", "$_ANDNOT_", "$_ORNOT_"};
    static const char* more[] = {"$_MUX_", "$_NMUX_", "$_AOI3_", "$_OAI3_", "$_AOI4_", "$_OAI4_"};
    for (std::size_t i = 0; i < gates; ++i) {
        CellSpec s;
        const std::uint32_t y = next++;
        switch (rng() % 4) {
            case 0: s = {"$_NOT_", {{"A", {pick()}}, {"Y", {y}}}}; break;
            case 1: {
                s.type = more[rng() % 6];
                s.connections = {{"A", {pick()}}, {"B", {pick()}}, {s.type.find("MUX") != std::string::npos ? "S" : "C", {pick()}},
                                 {"Y", {y}}};
                if (s.type.ends_with("4_")) s.connections["D"] = {pick()};
                break;
            }
            default: s = {two[rng() % 8], {{"A", {pick()}}, {"B", {pick()}}, {"Y", {y}}}};
        }
        d.cells.push_back(s);
        readable.push_back(y);
    }
    const std::uint32_t start = pick();
    std::uint32_t from = start;
    for (std::size_t i = 0; i < chain; ++i) {
        d.cells.push_back({"$_XOR_", {{"A", {from}}, {"B", {start}}, {"Y", {next}}}});
        from = next++;
    }
    if (chain) readable.push_back(from);
    for (std::size_t i = 0; i < flops; ++i) {
        const std::uint32_t c = rng() % 4 ? Dag::clk : gclk;
        switch (rng() % (acting ? 6 : 4)) {
            case 0: d.cells.push_back({"$_DFF_P_", {{"C", {c}}, {"D", {pick()}}, {"Q", {q[i]}}}}); break;
            case 1: d.cells.push_back({"$_DFF_N_", {{"C", {c}}, {"D", {pick()}}, {"Q", {q[i]}}}}); break;
            case 2: d.cells.push_back({"$_DFFE_PP_", {{"C", {c}}, {"E", {pick()}}, {"D", {pick()}}, {"Q", {q[i]}}}}); break;
            case 3:
                d.cells.push_back({"$_SDFF_PP0_", {{"C", {c}}, {"R", {Dag::rst}}, {"D", {pick()}}, {"Q", {q[i]}}}});
                break;
            case 4: d.cells.push_back({"$_DFF_PP1_", {{"C", {c}}, {"R", {pick()}}, {"D", {pick()}}, {"Q", {q[i]}}}}); break;
            default: d.cells.push_back({"$_DFF_P_", {{"C", {q[(i + 1) % flops]}}, {"D", {pick()}}, {"Q", {q[i]}}}});
        }
    }
    d.nets = next;
    // Drivers first: the flip-flops lead, then the logic as built.
    std::rotate(d.cells.begin(), d.cells.end() - static_cast<std::ptrdiff_t>(flops), d.cells.end());
    if (order == Order::Reversed) std::reverse(d.cells.begin(), d.cells.end());
    if (order == Order::Shuffled) std::shuffle(d.cells.begin(), d.cells.end(), rng);
    return d;
}

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().message(); }

struct DagCase {
    const char* name;
    Order order;
    bool acting;     // cells off the tape act after the carry
    std::size_t chain;
    bool forcing;
};

class FieldSettle : public ::testing::TestWithParam<DagCase> {};

TEST_P(FieldSettle, MatchesTheFullSweepNetByNet) {
    const DagCase& c = GetParam();
    const std::size_t runs = std::getenv("KORVEL_EXHAUSTIVE") ? 400 : 40;
    std::uint64_t settles = 0, fallbacks = 0;
    for (std::size_t seed = 0; seed < runs; ++seed) {
        std::mt19937_64 rng(seed * 7919 + static_cast<std::size_t>(c.order));
        const Dag n = random_dag(rng, 20 + rng() % 120, 1 + rng() % 20, c.acting, c.chain, c.order);
        auto fields = make_design(n.cells, n.nets);
        auto full = make_design(n.cells, n.nets);
        fields->set_evaluation(Evaluation::Fields);
        full->set_evaluation(Evaluation::Full);
        for (Design* d : {fields.get(), full.get()}) {
            d->clock = ClockConfig{Dag::clk, 1};
            d->reset_net = ClockConfig{Dag::rst, 1};
            d->store().set_checked(Dag::en, 1);
        }
        for (int step = 0; step < 30; ++step) {
            const unsigned op = rng() % (c.forcing ? 10 : 8);
            const std::uint64_t arg = rng();
            std::string name;
            auto both = [&](auto&& call) { ASSERT_EQ(outcome(call(*fields)), outcome(call(*full))) << name; };
            if (op < 2) {
                name = "write";
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t net = n.inputs[(arg >> (8 * k)) % n.inputs.size()];
                    const auto v = static_cast<std::uint8_t>((arg >> (30 + k)) & 1);
                    fields->store().set_checked(net, v);
                    full->store().set_checked(net, v);
                }
                both([](Design& d) { return d.eval(); });
            } else if (op < 3) {
                name = "enable";
                for (Design* d : {fields.get(), full.get()}) d->store().set_checked(Dag::en, arg & 1);
                both([](Design& d) { return d.eval(); });
            } else if (op < 6) {
                name = "eval_clocked";
                both([&](Design& d) { return d.eval_clocked(1 + arg % 3); });
            } else if (op < 7) {
                name = "eval_reset_clocked";
                both([&](Design& d) { return d.eval_reset_clocked(1 + arg % 2); });
            } else if (op < 8) {
                name = "reset";
                fields->reset();
                full->reset();
            } else if (op < 9) {
                name = "stick";
                const NetId net = 2 + arg % (n.nets - 2);
                both([&](Design& d) { return d.stick_signal(net, (arg >> 40) & 1); });
                both([](Design& d) { return d.eval(); });
            } else {
                name = "unstick";
                const NetId net = 2 + arg % (n.nets - 2);
                both([&](Design& d) { return d.unstick_signal(net); });
                both([](Design& d) { return d.eval(); });
            }
            if (::testing::Test::HasFatalFailure()) return;
            expect_same_state(*fields, *full, std::string(c.name) + " seed " + std::to_string(seed) + " step " +
                                                  std::to_string(step) + " " + name);
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_NE(fields->field_tape(), nullptr);
        settles += fields->field_tape()->settles();
        fallbacks += fields->field_tape()->fallbacks();
    }
    // The tape itself must carry the settles where nothing off it acts after
    // the first pass (those after a reset or forcing begin unsettled).
    if (!c.acting && !c.chain && !c.forcing) EXPECT_EQ(fallbacks, 0u) << "of " << settles << " settles";
    if (c.chain) EXPECT_GT(fallbacks, 0u) << "the chain never left the tape";
}

INSTANTIATE_TEST_SUITE_P(
    Dags, FieldSettle,
    ::testing::Values(DagCase{"drivers_first", Order::Drivers, false, 0, false},
                      DagCase{"reversed", Order::Reversed, false, 0, false},
                      DagCase{"shuffled", Order::Shuffled, false, 0, false},
                      DagCase{"acting_drivers_first", Order::Drivers, true, 0, false},
                      DagCase{"acting_shuffled", Order::Shuffled, true, 0, false},
                      DagCase{"forced_reversed", Order::Reversed, false, 0, true},
                      DagCase{"forced_shuffled", Order::Shuffled, true, 0, true},
                      DagCase{"chain_reversed", Order::Reversed, false, 150, false},
                      DagCase{"chain_shuffled", Order::Shuffled, false, 150, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel
