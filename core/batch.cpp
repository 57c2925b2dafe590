// Batch lanes: up to 64 copies of one design, one bit per lane per net.
//
// How each lane stays exactly its own design:
//
// * Single-bit kinds run their `Design` rule on words (`Eval<LaneWord>` over a
//   `LaneStore`): the rules are Boolean expressions, so bit i of the result is
//   the rule applied to lane i.  Truth-table records are evaluated as a
//   multiplexer tree over the table's bits.  Kept levels of these kinds are
//   words too, one bit per lane.
// * Word-level kinds with a lane rule (cell/simlib/lanes.h) run it on lane
//   words: the byte rule bit-sliced, the same writes per net in each lane, its
//   kept levels lane words.  A cell whose outputs are also its inputs runs
//   through the byte shadow below, as do the kinds without a lane rule.
// * Other word-level cells run lane by lane through a byte shadow: the cell's nets
//   (its pin roles) are loaded with the lane's bits, forcing and pass stamps
//   into a byte store, the rule runs there over the lane's own byte level
//   array, and every change it made is replayed into the lane store, masked
//   to that lane, one write per change in the order of the values (so a net
//   written twice in one evaluation counts both changes, as in `Design`).
//   Lanes where the cell's nets, their forcing and pass state and the cell's
//   levels all agree share one evaluation: the rule does the same in each.
//   Reads of a net's value at the start of the pass (`sampled`) behave as in
//   `Design`: the shadow's stamp is the lane store's, and a read of a net
//   that changed in the pass (reported to a one-cell probe scheduler) makes
//   the cell run again in the next pass, as it would in `Design`.
// * A settle runs passes while any lane is still settling.  The store's writes
//   (and `Eval::keep` for kept levels) reach only the live lanes: a lane whose
//   pass changed nothing has ended its settle, with the pass count its own
//   design has, and sees no further writes.  All lanes of a settle start it
//   together, so they are in step: the pass limit is reached by every lane
//   still settling at once, and they fail together after the extra pass that
//   names, per lane, the nets that changed in that lane.
// * A cell runs when any lane has a reason to run (the activity index is the
//   union over lanes: a write marks the cells on a net when any lane of it
//   changed, and a stamp is set when any lane changed).  Evaluating a cell in
//   a lane where it has no reason to run is what the full sweep does in every
//   pass, and the full sweep gives the same results as the activity pass: a
//   cell without a reason writes what its outputs hold and keeps its levels,
//   since rules are deterministic functions of the nets and levels they read.
//   In lanes that are not live the write protocol changes nothing at all.
//   The one reason a lane can lose is a mark left pending when its settle
//   failed (its ring still oscillates): other lanes' passes consume that mark
//   while the failed lane is masked out.  So a failed lane is "stale" until
//   its next settle, which begins with every cell marked (extra evaluations
//   in the other lanes are harmless, by the same argument).
//
// * The first pass of a settle carries the clock edges through the design's
//   clock network first, as `Design` does (clock_network.h).  Its cells run
//   when any live lane has a reason, which by the argument above is harmless
//   in the others; the clocked cells whose clock changed there run in just
//   the lanes where it changed (elsewhere they may have a reason of their
//   own to act, which their lane's design acts on later in the pass).
//
// Memory, per net: the lane word (8 bytes), its record (64: pass stamp, value
// at the start of the pass, forcing mask, low count slices), the cold count
// slices (96), the side-table index (4), the shadow's byte and record (33),
// and the fanout index as in `Design`: about 225 bytes a net on gate-level
// designs; per lane, a byte copy of the design's kept levels.
#include "batch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "cell/liberty_rules.h"
#include "cell/simcells.h"
#include "cell/simlib/lanes.h"
#include "cell/simlib/mod.h"

namespace korvel {

namespace {

// Single-bit kinds run on lane words; word-level kinds lane by lane.
constexpr auto kBitKind = [] {
    std::array<bool, kKindCount> bit{};
    for (int k = 0; k < kKindCount; ++k) bit[k] = !word_kind(static_cast<Kind>(k));
    return bit;
}();

KORVEL_ALWAYS_INLINE LaneWord broadcast(std::uint8_t bit) { return bit ? ~LaneWord{0} : LaneWord{0}; }

// Y = table[A + 2B + 4C + 8D] in every lane: Shannon expansion on A gives
// functions of A (0, ~A, A or 1 from each pair of table bits), which B, C
// and D select between.  A table that does not depend on D (D unused, or the
// function ignores it) skips the last level.
KORVEL_ALWAYS_INLINE LaneWord select(LaneWord m, LaneWord hi, LaneWord lo) { return lo ^ ((lo ^ hi) & m); }
KORVEL_ALWAYS_INLINE LaneWord table_bit(unsigned t, int k) { return LaneWord{0} - ((t >> k) & 1u); }
template <int Levels>
KORVEL_ALWAYS_INLINE LaneWord truth_table(unsigned t, const LaneWord* v, const std::uint32_t* pin) {
    const LaneWord a = v[pin[0]], b = v[pin[1]];
    LaneWord x[8];
    for (int k = 0; k < (1 << (Levels - 1)); ++k) x[k] = select(a, table_bit(t, 2 * k + 1), table_bit(t, 2 * k));
    for (int k = 0; k < (1 << (Levels - 2)); ++k) x[k] = select(b, x[2 * k + 1], x[2 * k]);
    if constexpr (Levels == 2) return x[0];
    const LaneWord c = v[pin[2]];
    for (int k = 0; k < (1 << (Levels - 3)); ++k) x[k] = select(c, x[2 * k + 1], x[2 * k]);
    if constexpr (Levels == 3) return x[0];
    return select(v[pin[3]], x[1], x[0]);
}

KORVEL_ALWAYS_INLINE void eval_bit_kind(const CellInstance& c, Eval<LaneWord>& e) {
    switch (c.kind) {
#define KORVEL_EVAL_BIT(K) \
    case Kind::K: eval_##K(c, e); break;
        KORVEL_GATE_KINDS(KORVEL_EVAL_BIT)
        KORVEL_STD_KINDS(KORVEL_EVAL_BIT)
        KORVEL_LIB_KINDS(KORVEL_EVAL_BIT)
#undef KORVEL_EVAL_BIT
        default: __builtin_unreachable();
    }
}

void eval_word_kind(const CellInstance& c, Eval<std::uint8_t>& e) {
    switch (c.kind) {
#define KORVEL_EVAL_WORD(K) \
    case Kind::K: eval_##K(c, e); break;
        KORVEL_WORD_KINDS(KORVEL_EVAL_WORD)
#undef KORVEL_EVAL_WORD
        default: __builtin_unreachable();
    }
}

// Calls f only where the kind has a lane rule (f's body is instantiated only then).
template <bool Has, class F>
KORVEL_ALWAYS_INLINE void call_lane_rule(F f, const CellInstance& c, Eval<LaneWord>& e) {
    if constexpr (Has) f(c, e);
}

__attribute__((noinline)) void eval_lane_kind(const CellInstance& c, Eval<LaneWord>& e) {
    switch (c.kind) {
#define KORVEL_EVAL_LANES(K)                                                                                   \
    case Kind::K:                                                                                              \
        call_lane_rule<lane_rule(Kind::K)>([](const CellInstance& x, auto& y) { eval_##K(x, y); }, c, e); \
        break;
        KORVEL_WORD_KINDS(KORVEL_EVAL_LANES)
#undef KORVEL_EVAL_LANES
        default: __builtin_unreachable();
    }
}

// Per cell: it runs on lane words (a single-bit kind, or a word-level kind
// with a lane rule whose outputs are none of its inputs), not lane by lane.
std::vector<std::uint8_t> lane_word_cells(const CellList& list) {
    std::vector<std::uint8_t> on(list.cells.size(), 0);
    std::vector<std::uint32_t> inputs;
    for (std::size_t i = 0; i < list.cells.size(); ++i) {
        const Kind k = list.cells[i].kind;
        if (kBitKind[static_cast<int>(k)]) {
            on[i] = 1;
            continue;
        }
        if (!lane_rule(k)) continue;
        const CellNet* nets = list.cell_nets.data() + list.cell_net_offsets[i];
        const CellNet* end = list.cell_nets.data() + list.cell_net_offsets[i + 1];
        inputs.clear();
        for (const CellNet* p = nets; p != end; ++p)
            if (p->role == PinRole::Input) inputs.push_back(p->net);
        std::sort(inputs.begin(), inputs.end());
        on[i] = std::none_of(nets, end, [&](const CellNet& n) {
            return n.role == PinRole::Output && std::binary_search(inputs.begin(), inputs.end(), n.net);
        });
    }
    return on;
}

// The level slots kept by the cells that run on lane words, where each
// kind's description says its records keep them.
std::vector<std::uint8_t> bit_level_slots(const CellList& list, const std::vector<std::uint8_t>& lane_words) {
    std::vector<std::uint8_t> owned(list.level_init.size(), 0);
    for (std::size_t j = 0; j < list.cells.size(); ++j) {
        const CellInstance& c = list.cells[j];
        if (!lane_words[j] || (c.flags & kTruthTable)) continue;
        std::uint32_t first = 0;
        const std::uint32_t count = describe(c.kind).kept_levels(c, list.pool.data(), first);
        for (std::uint32_t i = first; i < first + count; ++i) {
            if (i >= owned.size()) throw InternalFault("kept level outside the level array");
            owned[i] = 1;
        }
    }
    return owned;
}

}  // namespace

struct Batch::State {
    const Design& d;
    const CellList& list;
    unsigned lanes;
    LaneWord mask;
    LaneStore store;
    std::vector<LaneWord> levels;                    // single-bit kinds: one word per slot
    std::vector<std::vector<std::uint8_t>> lane_levels;  // word kinds: one byte array per lane
    std::vector<std::uint8_t> lane_words;            // per cell: runs on lane words
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shadow_levels;  // per cell: its byte levels (first, count)
    std::vector<std::uint8_t> bit_slot;              // per slot: kept by a cell on lane words
    std::unique_ptr<Activity> activity;
    Evaluation mode = Evaluation::Activity;
    Store shadow;  // one lane of one word cell at a time
    std::unique_ptr<Activity> probe;     // the shadow's scheduler: one cell, no fanout
    std::vector<std::uint32_t> special;  // nets of the current word cell forced or changed in the pass
    std::size_t passes[kMaxLanes] = {};
    LaneWord failed = 0;
    LaneWord stale = 0;  // lanes whose pending marks may have been consumed
    std::string messages[kMaxLanes];
    std::vector<LaneWord> before;  // values before the extra pass of a failing settle
    ClockNetwork::Scratch clock_scratch;

    State(const Design& design, unsigned n)
        : d(design),
          list(design.cell_list()),
          lanes(n),
          mask(n == 64 ? ~LaneWord{0} : (LaneWord{1} << n) - 1),
          store(design.store().net_count()),
          lane_levels(n, design.cell_list().level_init),
          lane_words(lane_word_cells(design.cell_list())),
          bit_slot(bit_level_slots(design.cell_list(), lane_words)),
          activity(build_activity(design.cell_list(), design.store().net_count())),
          shadow(design.store().net_count()),
          probe(std::make_unique<Activity>(1, std::vector<std::uint32_t>(design.store().net_count() + 1, 0),
                                           std::vector<std::uint32_t>{})) {
        init_levels(list.level_init);
        shadow_levels.resize(list.cells.size());
        for (std::size_t i = 0; i < list.cells.size(); ++i) {
            if (lane_words[i]) continue;
            auto& [first, count] = shadow_levels[i];
            count = describe(list.cells[i].kind).kept_levels(list.cells[i], list.pool.data(), first);
        }
        shadow.set_functional(false);  // its counts are replayed into the lane store
    }

    // Nets named with an `init` attribute start (and restart) at its value in every lane.
    void preset_initial_values() {
        for (const auto& [net, value] : d.initial_values_) store.preset(net, value ? mask : LaneWord{0});
    }

    void init_levels(const std::vector<std::uint8_t>& from) {
        levels.resize(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) levels[i] = broadcast(from[i] & 1);
        for (auto& l : lane_levels) l = from;
    }

    void set_evaluation(Evaluation m) {
        mode = m;
        if (m == Evaluation::Activity) {
            activity->mark_all();
            store.set_activity(activity.get());
            shadow.set_activity(probe.get());
        } else {
            store.set_activity(nullptr);
            shadow.set_activity(nullptr);
        }
    }

    // One word cell in every live lane (see the top of this file).  The
    // shadow is kept clean between cells (only the constants forced, no pass
    // stamp, no count), so a lane loads only the values of the cell's nets
    // and the state of the few whose forcing differs or that changed in this
    // pass.
    __attribute__((noinline)) void run_word_cell(std::size_t i, const CellInstance& c, Eval<LaneWord>& e) {
        const CellNet* nets = list.cell_nets.data() + list.cell_net_offsets[i];
        const CellNet* end = list.cell_nets.data() + list.cell_net_offsets[i + 1];
        const std::uint32_t wpass = store.pass(), spass = shadow.pass();
        const LaneWord lanes = e.r.live;
        special.clear();
        for (const CellNet* p = nets; p != end; ++p) {
            const auto& w = store.state(p->net);
            if ((w.stuck & lanes) != (p->net < 2 ? lanes : 0) || w.pass == wpass) special.push_back(p->net);
        }
        auto sraw = shadow.raw();
        bool again = false;
        const auto [lfirst, lcount] = shadow_levels[i];
        for (LaneWord todo = lanes; todo;) {
            const unsigned lane = static_cast<unsigned>(std::countr_zero(todo));
            const LaneWord bit = LaneWord{1} << lane;
            // The lanes where the cell's nets, their forcing and pass state
            // and its levels are the lane's: the rule does the same there.
            auto same = [lane](LaneWord w) { return ~(w ^ (LaneWord{0} - ((w >> lane) & 1))); };
            LaneWord group = todo;
            for (const CellNet* p = nets; p != end && (group & (group - 1)); ++p) group &= same(e.r.values[p->net]);
            for (const std::uint32_t n : special) {
                const auto& w = store.state(n);
                group &= same(w.stuck) & (w.pass == wpass ? same(w.before) : ~LaneWord{0});
            }
            const std::uint8_t* own = lane_levels[lane].data() + lfirst;
            for (LaneWord g = lcount ? group & ~bit : 0; g; g &= g - 1) {
                const auto l = static_cast<unsigned>(std::countr_zero(g));
                if (std::memcmp(lane_levels[l].data() + lfirst, own, lcount)) group &= ~(LaneWord{1} << l);
            }
            todo &= ~group;
            for (const CellNet* p = nets; p != end; ++p)
                sraw.values[p->net] = static_cast<std::uint8_t>((e.r.values[p->net] >> lane) & 1);
            for (const std::uint32_t n : special) {
                const auto& w = store.state(n);
                auto& b = sraw.nets[n];
                b.stuck = static_cast<std::uint8_t>((w.stuck >> lane) & 1);
                if (w.pass == wpass) {
                    b.pass = spass;
                    b.before = static_cast<std::uint8_t>((w.before >> lane) & 1);
                }
            }
            Eval<std::uint8_t> be{shadow, list.pool.data(), lane_levels[lane].data()};
            if (mode == Evaluation::Activity) {
                // The probe's `again` tells whether the rule read a net that
                // changed in this pass as it stood before (`sampled`).
                probe->mark_all();
                probe->pass([&](std::size_t) { eval_word_kind(c, be); });
                again |= probe->pending();
            } else {
                eval_word_kind(c, be);
            }
            for (const CellNet* p = nets; p != end; ++p) {
                if (p->role != PinRole::Output) continue;  // rules write outputs only
                auto& b = sraw.nets[p->net];
                std::uint64_t k = b.count[0] + b.count[1];
                if (!k) continue;
                b.count[0] = b.count[1] = 0;  // a net listed twice replays once
                b.pass = spass - 1;
                for (; k; --k) e.changed |= e.r.write_lanes(p->net, e.r.values[p->net] ^ group, group);
            }
            for (LaneWord g = lcount ? group & ~bit : 0; g; g &= g - 1)
                std::memcpy(lane_levels[std::countr_zero(g)].data() + lfirst, own, lcount);
            for (const std::uint32_t n : special) {
                auto& b = sraw.nets[n];
                b.stuck = n < 2;
                b.pass = spass - 1;
            }
        }
        if (again) activity->again();
    }

    // Cell i of `cells` in the lanes of e's and word's `live`.
    KORVEL_ALWAYS_INLINE void run_cell(const CellInstance* cells, std::size_t i, const LaneWord* v, Eval<LaneWord>& e,
                                       Eval<LaneWord>& word) {
        const CellInstance& c = cells[i];
        if (c.flags & kTruthTable) [[likely]] {
            // Three levels where the table ignores D (D unused or not): D may
            // sit on net 0 and still read 1 where a lane released that constant.
            const unsigned t = c.aux;
            const LaneWord y = ((t ^ (t >> 8)) & 0xFF) ? truth_table<4>(t, v, c.pin) : truth_table<3>(t, v, c.pin);
            e.changed |= e.r.write(c.pin[4], y);
            return;
        }
        if (kBitKind[static_cast<int>(c.kind)]) eval_bit_kind(c, e);
        else if (lane_words[i]) eval_lane_kind(c, word);
        else run_word_cell(i, c, word);
    }

    // Single-bit kinds work on `e`, whose address never escapes the pass (its
    // pointers stay in registers); word kinds get their own context.
    LaneWord pass(LaneWord live, bool opens_settle = false) {
        store.set_live(live);
        store.begin_pass();
        LaneWord carried = 0;
        if (opens_settle && !d.clock_network().empty()) [[unlikely]] carried = carry_clock_edge(live);
        Eval<LaneWord> e{store, list.pool.data(), levels.data()};
        Eval<LaneWord> word{store, list.pool.data(), levels.data()};
        const LaneWord* v = e.r.values;
        const CellInstance* cells = list.cells.data();
        auto run = [&](std::size_t i) __attribute__((always_inline)) { run_cell(cells, i, v, e, word); };
        if (mode == Evaluation::Activity) {
            activity->pass(run);
        } else {
            for (std::size_t i = 0, n = list.cells.size(); i < n; ++i) run(i);
        }
        return (carried | e.changed | word.changed) & live;
    }

    // Design::carry_clock_edge in the lanes of `live`: each lane's rounds end
    // when its own network stops moving, and a clocked cell fires only in the
    // lanes where its clock changed (in another lane it may have a reason of
    // its own to act, later in the pass, as it does in that lane's design).
    // Returns the lanes it changed.
    __attribute__((noinline)) LaneWord carry_clock_edge(LaneWord live) {
        Eval<LaneWord> e{store, list.pool.data(), levels.data()};
        Eval<LaneWord> word{store, list.pool.data(), levels.data()};
        const LaneWord* v = e.r.values;
        auto run = [&](std::size_t i) { run_cell(list.cells.data(), i, v, e, word); };
        auto narrow = [&](LaneWord lanes) { e.r.live = word.r.live = live & lanes; };
        auto fire = [&](std::uint32_t i, LaneWord lanes) {
            e.r.live = word.r.live = live & lanes;
            run(i);
        };
        auto carried = [this](NetId n) { store.unstamp(n); };
        const ClockNetwork& clocks = d.clock_network();
        if (mode == Evaluation::Activity)
            clocks.carry_edge(v, clock_scratch, run, [this](std::uint32_t i) { return activity->marked(i); }, narrow, fire, carried);
        else
            clocks.carry_edge(v, clock_scratch, run, [](std::uint32_t) { return true; }, narrow, fire, carried);
        return e.changed | word.changed;
    }

    // A settle of the lanes of `live`, as Design::settle in each; returns the
    // lanes that failed (their messages are recorded).
    LaneWord settle(LaneWord live) {
        if (!live) return 0;
        if (mode == Evaluation::Activity && (stale & live)) activity->mark_all();
        stale &= ~live;
        const std::size_t limit = d.pass_limit();
        std::size_t p = 0;
        LaneWord settling = live, failing = 0;
        while (settling) {
            if (p == limit) {
                const LaneWord* values = store.values();
                before.assign(values, values + store.net_count());
                pass(settling);
                std::string names[kMaxLanes];
                int shown[kMaxLanes] = {};
                LaneWord open = settling;  // lanes still naming nets
                for (NetId n = 0; n < store.net_count() && open; ++n) {
                    for (LaneWord diff = (before[n] ^ values[n]) & open; diff; diff &= diff - 1) {
                        const auto l = static_cast<unsigned>(std::countr_zero(diff));
                        names[l] += (shown[l] ? ", " : "") + d.describe_net(n);
                        if (++shown[l] == 5) open &= ~(LaneWord{1} << l);
                    }
                }
                for (LaneWord f = settling; f; f &= f - 1) {
                    const auto l = static_cast<unsigned>(std::countr_zero(f));
                    passes[l] = p + 1;
                    messages[l] = "Design did not settle after " + std::to_string(limit) +
                                  " passes (a combinational loop that oscillates?); nets still changing: " + names[l];
                }
                failing = settling;
                break;
            }
            const LaneWord changed = pass(settling, p == 0);
            ++p;
            for (LaneWord f = settling; f; f &= f - 1) passes[std::countr_zero(f)] = p;
            settling &= changed;
        }
        store.set_live(mask);
        store.end_settle();
        shadow.end_settle();
        failed |= failing;
        stale |= failing;
        return failing;
    }

    // Drives a net in the lanes of `lanes` (port, clock and reset writes).
    void drive(NetId n, std::uint8_t v, LaneWord lanes) { store.set_lanes(n, broadcast(v), lanes & mask); }

    // Design::run_cycles in the lanes of `active`; returns the lanes that
    // completed it.  When `interrupt` stops the run, `*stopped_at` holds the
    // cycles completed.
    LaneWord run_cycles(std::size_t cycles, LaneWord active, const InterruptCheck* interrupt = nullptr,
                        std::optional<std::size_t>* stopped_at = nullptr) {
        const ClockConfig clk = *d.clock;
        InterruptPoller poller(interrupt);
        for (std::size_t i = 0; i < cycles && active; ++i) {
            if (poller.stop()) [[unlikely]] {
                *stopped_at = i;
                break;
            }
            active &= ~settle(active);
            drive(clk.net, clk.polarity, active);
            active &= ~settle(active);
            drive(clk.net, clk.polarity ^ 1, active);
            active &= ~settle(active);
        }
        return active;
    }

    void begin_call() {
        for (LaneWord f = failed; f; f &= f - 1) messages[std::countr_zero(f)].clear();
        failed = 0;
    }
    Result<void> end_call() const {
        if (!failed) return {};
        return Failure(messages[std::countr_zero(failed)]);
    }
};

Batch::Batch(const Design& design, unsigned lanes) {
    if (lanes < 1 || lanes > kMaxLanes)
        throw InternalFault("a batch has 1 to 64 lanes, not " + std::to_string(lanes));
    s_ = std::make_unique<State>(design, lanes);
    s_->set_evaluation(Evaluation::Activity);  // a new batch: every cell has a reason to run
    s_->preset_initial_values();
}

Batch::~Batch() = default;

const Design& Batch::design() const { return s_->d; }
unsigned Batch::lanes() const { return s_->lanes; }
LaneWord Batch::lane_mask() const { return s_->mask; }

void Batch::reset() {
    s_->init_levels(s_->list.level_reset);
    s_->store.clear();  // marks every cell: the kept levels changed too
    s_->preset_initial_values();
    s_->stale = 0;
}

Result<void> Batch::eval() {
    s_->begin_call();
    s_->settle(s_->mask);
    return s_->end_call();
}

Result<void> Batch::eval_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    s_->begin_call();
    if (!s_->d.clock) return DesignError::missing_clock();
    std::optional<std::size_t> stopped;
    s_->run_cycles(cycles, s_->mask, interrupt, &stopped);
    if (stopped) return Interrupted{*stopped};
    return s_->end_call();
}

Result<void> Batch::eval_reset_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    s_->begin_call();
    if (!s_->d.reset_net) return DesignError::missing_reset();
    const ClockConfig rst = *s_->d.reset_net;
    s_->drive(rst.net, rst.polarity, s_->mask);
    if (!s_->d.clock) return DesignError::missing_clock();
    std::optional<std::size_t> stopped;
    const LaneWord active = s_->run_cycles(cycles, s_->mask, interrupt, &stopped);
    // An interrupted run ends as a shorter one would: reset released, settled.
    s_->drive(rst.net, rst.polarity ^ 1, active);
    s_->settle(active);
    if (stopped) return Interrupted{*stopped};
    return s_->end_call();
}

Result<void> Batch::run_instants(std::span<const NetId> clocks, std::span<const std::uint64_t> levels) {
    if (clocks.size() > 64) throw InternalFault("an instant schedule has at most 64 clocks");
    for (const NetId n : clocks) s_->store.check(n);
    s_->begin_call();
    LaneWord active = s_->mask;
    for (std::size_t k = 0; k < levels.size() && active; ++k) {
        for (std::size_t j = 0; j < clocks.size(); ++j)
            s_->drive(clocks[j], static_cast<std::uint8_t>((levels[k] >> j) & 1), active);
        active &= ~s_->settle(active);
    }
    return s_->end_call();
}

LaneWord Batch::failed_lanes() const { return s_->failed; }

const std::string& Batch::failure_message(unsigned lane) const {
    if (lane >= s_->lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
    return s_->messages[lane];
}

std::size_t Batch::last_settle_passes(unsigned lane) const {
    if (lane >= s_->lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
    return s_->passes[lane];
}

void Batch::set_evaluation(Evaluation mode) { s_->set_evaluation(mode); }
Evaluation Batch::evaluation() const { return s_->mode; }

Result<void> Batch::stick_signal(std::size_t net, std::uint64_t val, LaneWord lanes) {
    if (val > 1) return BitError{std::to_string(val)};
    if (net >= s_->d.net_count()) return DesignError::missing_net(net);
    if (const NetId n = s_->d.numbering().dense(net); n != NetNumbering::npos && (lanes & s_->mask))
        s_->store.stick_lanes(n, broadcast(static_cast<std::uint8_t>(val)), lanes & s_->mask);
    return {};
}

Result<void> Batch::unstick_signal(std::size_t net, LaneWord lanes) {
    if (net >= s_->d.net_count()) return DesignError::missing_net(net);
    if (const NetId n = s_->d.numbering().dense(net); n != NetNumbering::npos && (lanes & s_->mask))
        s_->store.unstick_lanes(n, lanes & s_->mask);
    return {};
}

LaneWord Batch::get(NetId n) const { return s_->store.get_checked(n) & s_->mask; }

void Batch::set(NetId n, LaneWord v) {
    s_->store.check(n);
    s_->store.set_lanes(n, v, s_->mask);
}

LaneWord Batch::stuck_lanes(NetId n) const { return s_->store.stuck_lanes(n) & s_->mask; }

std::uint64_t Batch::rising_count(NetId n, unsigned lane) const {
    if (lane >= s_->lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
    return s_->store.rising_count(n, lane);
}
std::uint64_t Batch::falling_count(NetId n, unsigned lane) const {
    if (lane >= s_->lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
    return s_->store.falling_count(n, lane);
}
std::uint64_t Batch::rising_total(NetId n) const {
    s_->store.check(n);
    return s_->store.rising_total(n, s_->mask);
}
std::uint64_t Batch::falling_total(NetId n) const {
    s_->store.check(n);
    return s_->store.falling_total(n, s_->mask);
}
void Batch::set_functional(bool on) { s_->store.set_functional(on); }
bool Batch::functional() const { return s_->store.functional(); }

std::uint64_t Batch::functional_rising(NetId n, unsigned lane) const {
    if (lane >= s_->lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
    return s_->store.functional_rising(n, lane);
}
std::uint64_t Batch::functional_falling(NetId n, unsigned lane) const {
    if (lane >= s_->lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
    return s_->store.functional_falling(n, lane);
}
std::uint64_t Batch::functional_rising_total(NetId n) const { return s_->store.functional_rising_total(n, s_->mask); }
std::uint64_t Batch::functional_falling_total(NetId n) const { return s_->store.functional_falling_total(n, s_->mask); }

// Design::state_digest over the lane's bits, counts and levels.
std::uint64_t Batch::state_digest(unsigned lane) const {
    if (lane >= s_->lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
    const LaneStore& st = s_->store;
    StateDigest d;
    for (NetId n = 0; n < st.net_count(); ++n) {
        d.mix(((st.get(n) >> lane) & 1) | ((st.state(n).stuck >> lane) & 1) << 8);
        d.mix(st.rising_count(n, lane));
        d.mix(st.falling_count(n, lane));
    }
    const auto& bytes = s_->lane_levels[lane];
    for (std::size_t i = 0; i < bytes.size(); ++i)
        d.mix(s_->bit_slot[i] ? (s_->levels[i] >> lane) & 1 : bytes[i]);
    return d.h;
}

std::size_t Batch::bytes() const {
    const State& s = *s_;
    std::size_t b = sizeof(State) + s.store.bytes() + s.shadow.net_count() * (1 + sizeof(Store::NetState));
    b += s.levels.capacity() * sizeof(LaneWord) + s.bit_slot.capacity() + s.lane_words.capacity();
    b += s.shadow_levels.capacity() * sizeof(s.shadow_levels[0]);
    for (const auto& l : s.lane_levels) b += l.capacity();
    b += s.activity->bytes() + s.before.capacity() * sizeof(LaneWord);
    return b;
}

}  // namespace korvel
