// Batch lanes against independent designs: a batch of N lanes and N designs
// built from the same netlist take the same calls, each lane with its own
// port values and forcing, and every lane must agree with its design after
// every call: net values, forcing, rise and fall counts, kept levels (through
// the state digest), passes of the last settle, and the outcome of the call
// (the failing lanes, each with its design's message, the call failing with
// the lowest failing lane's).
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "design/batch.h"
#include "cell_fixture.h"
#include "random_netlist.h"

namespace korvel {
namespace {

using testing::CellSpec;
using testing::make_design;
using testing::Netlist;
using testing::random_netlist;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().message(); }

std::size_t sample(std::size_t quick, std::size_t all) { return std::getenv("KORVEL_EXHAUSTIVE") ? all : quick; }

LaneWord lane_bit(unsigned lane) { return LaneWord{1} << lane; }

// A batch over `base` and one design per lane, all built from the same cells.
struct Lanes {
    std::unique_ptr<Design> base;
    std::unique_ptr<Batch> batch;
    std::vector<std::unique_ptr<Design>> designs;

    template <class Make>
    Lanes(Make make, unsigned lanes) : base(make()) {
        batch = std::make_unique<Batch>(*base, lanes);
        for (unsigned l = 0; l < lanes; ++l) designs.push_back(make());
    }

    void set_evaluation(Evaluation m) {
        batch->set_evaluation(m);
        for (auto& d : designs) d->set_evaluation(m);
    }
    void configure(std::optional<ClockConfig> clock, std::optional<ClockConfig> reset) {
        for (Design* d : all()) d->clock = clock, d->reset_net = reset;
    }
    std::vector<Design*> all() {
        std::vector<Design*> v{base.get()};
        for (auto& d : designs) v.push_back(d.get());
        return v;
    }

    // Per-lane values (bit l of `v` for lane l) through the write protocol.
    void write(NetId n, LaneWord v) {
        for (unsigned l = 0; l < designs.size(); ++l)
            designs[l]->store().set_checked(n, static_cast<std::uint8_t>((v >> l) & 1));
        batch->set(n, v);
    }

    // The same call on every design and on the batch; compares the outcomes.
    template <class Call>
    void call(Call&& f, const std::string& where, std::size_t* failures = nullptr) {
        LaneWord failing = 0;
        std::vector<std::string> messages;
        for (unsigned l = 0; l < designs.size(); ++l) {
            messages.push_back(outcome(f(*designs[l])));
            if (messages.back() != "ok") failing |= lane_bit(l);
        }
        const std::string got = outcome(f(*batch));
        const std::string want = failing ? messages[std::countr_zero(failing)] : "ok";
        ASSERT_EQ(got, want) << where;
        // Errors that are not a failing settle (a missing clock) fail every lane alike.
        const bool settle_failure = failing && got.starts_with("Design did not settle");
        ASSERT_EQ(batch->failed_lanes(), settle_failure ? failing : 0) << where;
        for (unsigned l = 0; l < designs.size(); ++l)
            ASSERT_EQ(batch->failure_message(l), settle_failure && (failing >> l & 1) ? messages[l] : "") << where << " lane " << l;
        if (failures && failing) ++*failures;
    }

    void expect_same(const std::string& where) {
        const Batch& b = *batch;
        for (unsigned l = 0; l < designs.size(); ++l) {
            const Design& d = *designs[l];
            ASSERT_EQ(b.last_settle_passes(l), d.last_settle_passes()) << where << " lane " << l << ": passes";
            for (NetId n = 0; n < d.store().net_count(); ++n) {
                ASSERT_EQ(b.functional_rising(n, l), d.store().functional_rising(n))
                    << where << " lane " << l << ": functional rises of net " << n;
                ASSERT_EQ(b.functional_falling(n, l), d.store().functional_falling(n))
                    << where << " lane " << l << ": functional falls of net " << n;
            }
            if (b.state_digest(l) == d.state_digest()) continue;
            const Store& s = d.store();
            for (NetId n = 0; n < s.net_count(); ++n) {
                ASSERT_EQ((b.get(n) >> l) & 1, s.get(n)) << where << " lane " << l << ": value of net " << n;
                ASSERT_EQ((b.stuck_lanes(n) >> l) & 1, s.is_stuck(n)) << where << " lane " << l << ": forcing of net " << n;
                ASSERT_EQ(b.rising_count(n, l), s.rising_count(n)) << where << " lane " << l << ": rises of net " << n;
                ASSERT_EQ(b.falling_count(n, l), s.falling_count(n)) << where << " lane " << l << ": falls of net " << n;
            }
            FAIL() << where << " lane " << l << ": kept levels differ";
        }
        for (NetId n = 0; n < designs[0]->store().net_count(); ++n) {
            std::uint64_t rises = 0, falls = 0;
            for (auto& d : designs) rises += d->store().rising_count(n), falls += d->store().falling_count(n);
            ASSERT_EQ(b.rising_total(n), rises) << where << ": total rises of net " << n;
            ASSERT_EQ(b.falling_total(n), falls) << where << ": total falls of net " << n;
            std::uint64_t functional_rises = 0, functional_falls = 0;
            for (auto& d : designs)
                functional_rises += d->store().functional_rising(n), functional_falls += d->store().functional_falling(n);
            ASSERT_EQ(b.functional_rising_total(n), functional_rises) << where << ": total functional rises of net " << n;
            ASSERT_EQ(b.functional_falling_total(n), functional_falls) << where << ": total functional falls of net " << n;
            ASSERT_LE(functional_rises, rises) << where << ": more functional rises than rises on net " << n;
            ASSERT_LE(functional_falls, falls) << where << ": more functional falls than falls on net " << n;
        }
    }
};

// Random netlists, random calls, a different stimulus per lane: every lane
// is its own design, in both evaluation modes, for 1, 37 and 64 lanes.
TEST(Batch, LanesMatchIndependentDesignsOnRandomNetlists) {
    std::size_t failures = 0;
    const unsigned lane_counts[] = {1, 37, 64};
    for (std::size_t seed = 0; seed < sample(36, 600); ++seed) {
        std::mt19937_64 rng(seed);
        const Netlist n = random_netlist(rng, 10 + rng() % 60);
        const unsigned lanes = lane_counts[seed % 3];
        Lanes t([&] { return make_design(n.cells, n.nets); }, lanes);
        if (seed / 3 % 2) t.set_evaluation(Evaluation::Full);
        t.configure(ClockConfig{n.clk, 1}, ClockConfig{n.rst, static_cast<std::uint8_t>(seed % 2)});
        auto lanes_of = [&](std::uint64_t r) { return r & t.batch->lane_mask(); };
        for (int step = 0; step < 40; ++step) {
            const unsigned op = rng() % 17;
            const std::uint64_t arg = rng();
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            if (op < 4) {  // port writes, per lane
                for (int k = 0; k < 3; ++k) t.write(n.inputs[(arg >> (8 * k)) % n.inputs.size()], rng());
            } else if (op < 5) {
                const NetId net = arg % n.nets;
                const LaneWord in = lanes_of(rng());
                for (unsigned l = 0; l < lanes; ++l)
                    if (in >> l & 1) ASSERT_TRUE(t.designs[l]->stick_signal(net, (arg >> 40) & 1).ok());
                ASSERT_TRUE(t.batch->stick_signal(net, (arg >> 40) & 1, in).ok());
            } else if (op < 6) {
                const NetId net = (arg % 4 == 0) ? (arg >> 8) % 2 : arg % n.nets;  // the constants too
                const LaneWord in = lanes_of(rng());
                for (unsigned l = 0; l < lanes; ++l)
                    if (in >> l & 1) ASSERT_TRUE(t.designs[l]->unstick_signal(net).ok());
                ASSERT_TRUE(t.batch->unstick_signal(net, in).ok());
            } else if (op < 9) {
                t.call([](auto& x) { return x.eval(); }, where + " eval", &failures);
            } else if (op < 13) {
                t.call([&](auto& x) { return x.eval_clocked(arg % 3); }, where + " eval_clocked", &failures);
            } else if (op < 14) {
                t.call([&](auto& x) { return x.eval_reset_clocked(arg % 2); }, where + " eval_reset_clocked", &failures);
            } else if (op < 15) {
                t.batch->reset();
                for (auto& d : t.designs) d->reset();
            } else if (op < 16) {
                t.write(arg % n.nets, rng());  // a write a cell may overwrite
            } else {
                t.set_evaluation(arg % 2 ? Evaluation::Full : Evaluation::Activity);
            }
            if (::testing::Test::HasFatalFailure()) return;
            t.expect_same(where);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(failures, 0u) << "no random netlist oscillated: the failing lanes went untested";
}

// An inverter ring enabled by a port in some lanes only: those lanes fail
// and stop (keeping the clock where their designs left it); the others
// complete the clocked call, and every lane goes on as its design does.
TEST(Batch, LanesThatDoNotSettleStopAndTheOthersComplete) {
    // 2: clk, 3: enable, 4: ring (XOR of enable and itself), 5 -> DFF -> 6 -> NOT -> 5 (a toggle)
    const std::vector<CellSpec> cells = {
        {"$_XOR_", {{"A", {3}}, {"B", {4}}, {"Y", {4}}}},
        {"$_DFF_P_", {{"C", {2}}, {"D", {5}}, {"Q", {6}}}},
        {"$_NOT_", {{"A", {6}}, {"Y", {5}}}},
    };
    for (Evaluation mode : {Evaluation::Activity, Evaluation::Full}) {
        Lanes t([&] { return make_design(cells, 7); }, 37);
        t.set_evaluation(mode);
        t.configure(ClockConfig{2, 1}, std::nullopt);
        const LaneWord ring = 0x1'2345'6788;  // lanes 3, 7, ...: not lane 0
        t.write(3, ring);
        t.call([](auto& x) { return x.eval_clocked(3); }, "ring on");
        ASSERT_EQ(t.batch->failed_lanes(), ring);
        EXPECT_NE(t.batch->failure_message(3).find("nets still changing: net 4"), std::string::npos)
            << t.batch->failure_message(3);
        // The toggle ran three cycles where the ring is off, none where it is on.
        EXPECT_EQ(t.batch->get(6), ~ring & t.batch->lane_mask());
        EXPECT_EQ(t.batch->rising_count(2, 0), 3u);
        EXPECT_EQ(t.batch->rising_count(2, 3), 0u);
        t.expect_same("ring on");
        // Later calls: the failed lanes carry on as their designs (still oscillating).
        t.call([](auto& x) { return x.eval(); }, "eval");
        t.expect_same("eval");
        t.write(3, 0);
        t.call([](auto& x) { return x.eval_clocked(2); }, "ring off");
        EXPECT_EQ(t.batch->failed_lanes(), 0u);
        t.expect_same("ring off");
        t.call([](auto& x) { return x.eval_reset_clocked(1); }, "no reset");
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// An interrupted reset run ends as a shorter one would: reset released, then
// settled.  When that settle fails, a design reports the failure; a batch
// reports the interrupt and lists the failing lanes, each with the design's
// message and state.
TEST(Batch, InterruptedResetRunWhoseReleaseDoesNotSettle) {
    // 2: clk, 3: rst; 4 = rst | 5 and 5 = ~4: a ring the reset holds still.
    const std::vector<CellSpec> cells = {
        {"$_OR_", {{"A", {3}}, {"B", {5}}, {"Y", {4}}}},
        {"$_NOT_", {{"A", {4}}, {"Y", {5}}}},
    };
    const InterruptCheck stop{[](void*) { return true; }, nullptr, std::chrono::steady_clock::duration::zero()};
    auto design = make_design(cells, 6);
    design->clock = ClockConfig{2, 1};
    design->reset_net = ClockConfig{3, 1};
    Batch batch(*design, 3);

    const Result<void> one = design->eval_reset_clocked(1'000'000, &stop);
    ASSERT_FALSE(one.ok());
    EXPECT_FALSE(one.error().interrupted());
    EXPECT_NE(one.error().message().find("did not settle"), std::string::npos) << one.error().message();
    EXPECT_EQ(design->store().get(3), 0);

    const Result<void> lanes = batch.eval_reset_clocked(1'000'000, &stop);
    ASSERT_FALSE(lanes.ok());
    EXPECT_TRUE(lanes.error().interrupted());
    EXPECT_EQ(batch.failed_lanes(), batch.lane_mask());
    for (unsigned lane = 0; lane < batch.lanes(); ++lane) {
        EXPECT_EQ(batch.failure_message(lane), one.error().message()) << "lane " << lane;
        EXPECT_EQ(batch.state_digest(lane), design->state_digest()) << "lane " << lane;
    }
}

// Forcing in some lanes only: the value, the mask, no count; the other lanes
// keep driving the net; releasing gives the net back to its driver.
TEST(Batch, ForcingActsInTheGivenLanesOnly) {
    const std::vector<CellSpec> cells = {{"$_NOT_", {{"A", {2}}, {"Y", {3}}}}, {"$_BUF_", {{"A", {3}}, {"Y", {4}}}}};
    Lanes t([&] { return make_design(cells, 5); }, 64);
    t.call([](auto& x) { return x.eval(); }, "start");
    const LaneWord forced = 0xF0F0'0000'0000'00FFu;
    for (unsigned l = 0; l < 64; ++l)
        if (forced >> l & 1) ASSERT_TRUE(t.designs[l]->stick_signal(3, 0).ok());
    ASSERT_TRUE(t.batch->stick_signal(3, 0, forced).ok());
    EXPECT_EQ(t.batch->stuck_lanes(3), forced);
    EXPECT_EQ(t.batch->get(3), ~forced);
    EXPECT_EQ(t.batch->falling_total(3), 0u);  // forcing counts nothing
    t.call([](auto& x) { return x.eval(); }, "forced");
    EXPECT_EQ(t.batch->get(4), ~forced);
    t.write(2, 0xFFFF);  // lanes 0..15 drive 0 on 3
    t.call([](auto& x) { return x.eval(); }, "driven");
    t.expect_same("driven");
    for (unsigned l = 0; l < 64; ++l)
        if (l % 2) ASSERT_TRUE(t.designs[l]->unstick_signal(3).ok());
    ASSERT_TRUE(t.batch->unstick_signal(3, 0xAAAA'AAAA'AAAA'AAAAu).ok());
    t.call([](auto& x) { return x.eval(); }, "released");
    t.expect_same("released");
    // Errors as the design gives them.
    EXPECT_EQ(outcome(t.batch->stick_signal(3, 2, 1)), outcome(t.designs[0]->stick_signal(3, 2)));
    EXPECT_EQ(outcome(t.batch->stick_signal(99, 1, 1)), outcome(t.designs[0]->stick_signal(99, 1)));
    EXPECT_EQ(outcome(t.batch->unstick_signal(99, 1)), outcome(t.designs[0]->unstick_signal(99)));
    EXPECT_THROW(Batch(*t.base, 0), InternalFault);
    EXPECT_THROW(Batch(*t.base, 65), InternalFault);
}

// A word cell evaluates lane by lane; one whose output bits share a net
// writes it twice in one evaluation, and both changes count in that lane.
TEST(Batch, WordCellsCountEveryChangeOfOneEvaluation) {
    const std::vector<CellSpec> cells = {
        {"$not", {{"A", {2, 3}}, {"Y", {4, 4}}}, {{"A_SIGNED", 0}, {"A_WIDTH", 2}, {"Y_WIDTH", 2}}},
        {"$_DFF_P_", {{"C", {5}}, {"D", {4}}, {"Q", {6}}}},
    };
    for (Evaluation mode : {Evaluation::Activity, Evaluation::Full}) {
        Lanes t([&] { return make_design(cells, 7); }, 4);
        t.set_evaluation(mode);
        t.configure(ClockConfig{5, 1}, std::nullopt);
        t.write(2, 0b0101);
        t.write(3, 0b0011);
        t.call([](auto& x) { return x.eval_clocked(2); }, "first");
        t.expect_same("first");
        t.write(2, 0b1010);
        t.call([](auto& x) { return x.eval_clocked(1); }, "second");
        t.expect_same("second");
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Word registers that read their data as it stood when the pass began (the
// global-clock `$ff`, an `$aldff` while loading): when the data changed
// earlier in the pass, the cell runs again in the next pass, where it takes
// the new value (in the lanes where it loads), although its own output did
// not change in the pass.
TEST(Batch, WordCellsReadingTheStartOfThePassRunAgain) {
    const std::vector<CellSpec> cells = {
        {"$_NOT_", {{"A", {2}}, {"Y", {3}}}},
        {"$ff", {{"D", {3}}, {"Q", {5}}}, {{"WIDTH", 1}}},
        {"$aldff", {{"CLK", {0}}, {"ALOAD", {4}}, {"AD", {3}}, {"D", {0}}, {"Q", {6}}},
         {{"WIDTH", 1}, {"CLK_POLARITY", 1}, {"ALOAD_POLARITY", 1}}},
    };
    for (Evaluation mode : {Evaluation::Activity, Evaluation::Full}) {
        Lanes t([&] { return make_design(cells, 7); }, 8);
        t.set_evaluation(mode);
        t.write(4, 0b0110'1010);
        for (LaneWord v : {0b1100'0011u, 0b0101'0101u, 0u, 0xFFu}) {
            t.write(2, v);
            t.call([](auto& x) { return x.eval(); }, "latch");
            t.expect_same("latch");
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// A constant released in some lanes is an ordinary net there: a word cell
// drives it in those lanes only, and cells reading it see each lane's value,
// also a four-input truth-table record whose last input is net 0.
TEST(Batch, ReleasedConstantsAreDrivenInTheirLanesOnly) {
    const std::vector<CellSpec> cells = {
        {"$not", {{"A", {2}}, {"Y", {0}}}, {{"A_SIGNED", 0}, {"A_WIDTH", 1}, {"Y_WIDTH", 1}}},
        {"$and", {{"A", {0, 1}}, {"B", {2, 2}}, {"Y", {3, 4}}},
         {{"A_SIGNED", 0}, {"B_SIGNED", 0}, {"A_WIDTH", 2}, {"B_WIDTH", 2}, {"Y_WIDTH", 2}}},
        {"$_AOI4_", {{"A", {2}}, {"B", {0}}, {"C", {1}}, {"D", {0}}, {"Y", {5}}}},
    };
    Lanes t([&] { return make_design(cells, 6); }, 16);
    for (const LaneWord released : {LaneWord{0b1001'0010'0100'1001}, LaneWord{0xFFFF}}) {
        for (unsigned l = 0; l < 16; ++l)
            if (released >> l & 1) ASSERT_TRUE(t.designs[l]->unstick_signal(0).ok());
        ASSERT_TRUE(t.batch->unstick_signal(0, released).ok());
        for (LaneWord v : {0u, 0xFFFFu, 0x0F0Fu}) {
            t.write(2, v);
            t.call([](auto& x) { return x.eval(); }, "released");
            t.expect_same("released");
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Toggle counts past the bit-sliced counters' width spill exactly.
TEST(Batch, CountsStayExactPastTheCounterWidth) {
    Lanes t([&] { return make_design({{"$_NOT_", {{"A", {2}}, {"Y", {3}}}}}, 4); }, 3);
    const int toggles = (1 << LaneCounts::kSlices) + 5;
    for (int i = 0; i < toggles; ++i) t.batch->set(2, i % 2 ? 0b000 : 0b011);  // lanes 0, 1 toggle; lane 2 never
    EXPECT_EQ(t.batch->rising_count(2, 0), static_cast<std::uint64_t>(toggles + 1) / 2);
    EXPECT_EQ(t.batch->falling_count(2, 1), static_cast<std::uint64_t>(toggles) / 2);
    EXPECT_EQ(t.batch->state_digest(1), t.batch->state_digest(0));
    EXPECT_EQ(t.batch->rising_count(2, 2), 0u);
    EXPECT_EQ(t.batch->rising_total(2) + t.batch->falling_total(2), 2u * toggles);
    t.batch->reset();
    EXPECT_EQ(t.batch->rising_total(2), 0u);
}

// Functional changes stop while their counting is off; back on, the end of
// the next settle compares every net with its value at the last count, also
// nets that changed only while it was off.
TEST(Batch, FunctionalCountsResumeFromTheLastCount) {
    Lanes t([&] { return make_design({{"$_NOT_", {{"A", {2}}, {"Y", {3}}}}}, 4); }, 2);
    Batch& b = *t.batch;
    b.set(2, 0b11);
    ASSERT_TRUE(b.eval().ok());
    b.set_functional(false);
    b.set(2, 0b01);  // lane 1: A falls, Y rises, uncounted
    ASSERT_TRUE(b.eval().ok());
    b.set_functional(true);
    ASSERT_TRUE(b.eval().ok());  // nothing changes in this settle
    const struct {
        NetId net;
        unsigned lane;
        std::uint64_t rises, falls;
    } cases[] = {{2, 0, 1, 0}, {2, 1, 1, 1}, {3, 0, 0, 0}, {3, 1, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(b.functional_rising(c.net, c.lane), c.rises) << "net " << c.net << " lane " << c.lane;
        EXPECT_EQ(b.functional_falling(c.net, c.lane), c.falls) << "net " << c.net << " lane " << c.lane;
    }
}

// The conformance netlists (word, gate and ASAP7 flavours of small real
// designs), a few lanes with random inputs per lane, through reset and cycles.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Batch, LanesMatchIndependentDesignsOnConformanceNetlists) {
    const std::filesystem::path root = std::filesystem::path(KORVEL_TEST_DATA).parent_path() / "conformance" / "netlists";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no conformance netlists at " << root;
    std::vector<std::filesystem::path> dirs;
    for (const auto& e : std::filesystem::directory_iterator(root)) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    std::mt19937_64 rng(11);
    const bool all = std::getenv("KORVEL_EXHAUSTIVE") != nullptr;
    for (const auto& dir : dirs) {
        for (const char* flavour : {"word", "gate", "asap7"}) {
            if (!std::filesystem::exists(dir / (std::string(flavour) + ".json"))) continue;  // not every design has every flavour
            const std::string json = read_file(dir / (std::string(flavour) + ".json"));
            const std::string order = read_file(dir / (std::string(flavour) + ".torder"));
            auto make = [&] {
                auto r = Design::build(json, order, std::nullopt, std::nullopt, nullptr);
                if (!r) throw std::runtime_error(r.error().message());
                return std::move(*r);
            };
            const unsigned lanes = all ? 64 : 5;
            Lanes t(make, lanes);
            const auto* clk = t.base->port_nets("clk");
            const auto* rst = t.base->port_nets("rst");
            ASSERT_TRUE(clk && rst) << dir;
            t.configure(ClockConfig{(*clk)[0], 1}, ClockConfig{(*rst)[0], 1});
            std::vector<NetId> inputs;
            for (const auto& [name, port] : t.base->port_table())
                if (port.direction == PortDirection::Input && name != "clk" && name != "rst")
                    for (NetId n : *t.base->port_nets(name)) inputs.push_back(n);
            const std::string where = dir.filename().string() + "/" + flavour;
            t.call([](auto& x) { return x.eval_reset_clocked(1); }, where + " reset");
            for (int cycle = 0; cycle < (all ? 60 : 12); ++cycle) {
                for (NetId n : inputs) t.write(n, rng());
                t.call([](auto& x) { return x.eval_clocked(1); }, where + " cycle " + std::to_string(cycle));
                t.expect_same(where + " cycle " + std::to_string(cycle));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace korvel
