// The lane strategy of 64 lanes (`Lanes64`, engine.h): up to 64 copies of one
// design, one bit per lane per net; `Batch`'s engine.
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
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cell/liberty_rules.h"
#include "cell/simcells.h"
#include "cell/simlib/lanes.h"
#include "cell/simlib/mod.h"
#include "engine/engine.inl"

namespace korvel {

namespace {

// Single-bit kinds run on lane words; word-level kinds lane by lane.
constexpr auto kBitKind = [] {
    std::array<bool, kKindCount> bit{};
    for (int k = 0; k < kKindCount; ++k) bit[k] = !word_kind(static_cast<Kind>(k));
    return bit;
}();

// Y = table[A + 2B + 4C + 8D] in every lane: Shannon expansion on A gives
// functions of A (0, ~A, A or 1 from each pair of table bits, looked up by
// that pair), which B, C and D select between.  A table that does not depend
// on D (D unused, or the function ignores it) skips the last level.
KORVEL_ALWAYS_INLINE LaneWord select(LaneWord m, LaneWord hi, LaneWord lo) { return lo ^ ((lo ^ hi) & m); }
template <int Levels>
KORVEL_ALWAYS_INLINE LaneWord truth_table(unsigned t, const LaneWord* v, const std::uint32_t* pin) {
    const LaneWord a = v[pin[0]], b = v[pin[1]];
    const LaneWord of_a[4] = {0, ~a, a, ~LaneWord{0}};  // by table bits (A=1, A=0) of a pair
    LaneWord x[8];
    for (int k = 0; k < (1 << (Levels - 1)); ++k) x[k] = of_a[(t >> (2 * k)) & 3];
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

Lanes64::Lanes64(const CellList& list, std::size_t net_count, unsigned lanes)
    : lane_levels(lanes, list.level_init),
      lane_words(lane_word_cells(list)),
      bit_slot(bit_level_slots(list, lane_words)),
      shadow(net_count),
      probe(std::make_unique<Activity>(1, std::vector<std::uint32_t>(net_count + 1, 0), std::vector<std::uint32_t>{})) {
    shadow_levels.resize(list.cells.size());
    for (std::size_t i = 0; i < list.cells.size(); ++i) {
        if (lane_words[i]) continue;
        auto& [first, count] = shadow_levels[i];
        count = describe(list.cells[i].kind).kept_levels(list.cells[i], list.pool.data(), first);
    }
    shadow.set_functional(false);  // its counts are replayed into the lane store
}

void Lanes64::init_levels(Engine<Lanes64>& g, const std::vector<std::uint8_t>& from) {
    auto& levels = g.levels();
    levels.resize(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) levels[i] = broadcast(from[i] & 1);
    for (auto& l : lane_levels) l = from;
}

void Lanes64::evaluation_set(Engine<Lanes64>& g) {
    shadow.set_activity(g.evaluation() == Evaluation::Activity ? probe.get() : nullptr);
}

// A lane whose settle failed may have lost a pending mark (see the top of
// this file): its next settle begins with every cell marked.
void Lanes64::settle_begins(Engine<Lanes64>& g, LaneWord live) {
    if (g.evaluation() == Evaluation::Activity && (stale & live)) g.activity().mark_all();
    stale &= ~live;
}

void Lanes64::settle_ends(Engine<Lanes64>&, LaneWord failing) {
    shadow.end_settle();
    stale |= failing;
}

// One word cell in every live lane (see the top of this file).  The
// shadow is kept clean between cells (only the constants forced, no pass
// stamp, no count), so a lane loads only the values of the cell's nets
// and the state of the few whose forcing differs or that changed in this
// pass.
__attribute__((noinline)) void Lanes64::run_word_cell(Engine<Lanes64>& g, std::size_t i, const CellInstance& c,
                                                   Eval<LaneWord>& e) {
    const CellList& list = g.cell_list();
    const CellNet* nets = list.cell_nets.data() + list.cell_net_offsets[i];
    const CellNet* end = list.cell_nets.data() + list.cell_net_offsets[i + 1];
    const std::uint32_t wpass = g.store().pass(), spass = shadow.pass();
    const LaneWord lanes = e.r.live;
    special.clear();
    for (const CellNet* p = nets; p != end; ++p) {
        const auto& w = g.store().state(p->net);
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
            const auto& w = g.store().state(n);
            group &= same(w.stuck) & (w.pass == wpass ? same(w.before) : ~LaneWord{0});
        }
        const std::uint8_t* own = lane_levels[lane].data() + lfirst;
        for (LaneWord m = lcount ? group & ~bit : 0; m; m &= m - 1) {
            const auto l = static_cast<unsigned>(std::countr_zero(m));
            if (std::memcmp(lane_levels[l].data() + lfirst, own, lcount)) group &= ~(LaneWord{1} << l);
        }
        todo &= ~group;
        for (const CellNet* p = nets; p != end; ++p)
            sraw.values[p->net] = static_cast<std::uint8_t>((e.r.values[p->net] >> lane) & 1);
        for (const std::uint32_t n : special) {
            const auto& w = g.store().state(n);
            auto& b = sraw.nets[n];
            b.stuck = static_cast<std::uint8_t>((w.stuck >> lane) & 1);
            if (w.pass == wpass) {
                b.pass = spass;
                b.before = static_cast<std::uint8_t>((w.before >> lane) & 1);
            }
        }
        Eval<std::uint8_t> be{shadow, list.pool.data(), lane_levels[lane].data()};
        if (g.evaluation() == Evaluation::Activity) {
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
        for (LaneWord m = lcount ? group & ~bit : 0; m; m &= m - 1)
            std::memcpy(lane_levels[std::countr_zero(m)].data() + lfirst, own, lcount);
        for (const std::uint32_t n : special) {
            auto& b = sraw.nets[n];
            b.stuck = n < 2;
            b.pass = spass - 1;
        }
    }
    if (again) g.activity().again();
}

KORVEL_ALWAYS_INLINE void Lanes64::run_cell(Engine<Lanes64>& g, const CellInstance* cells, std::size_t i,
                                            const LaneWord* v, Eval<LaneWord>& e, Eval<LaneWord>& word) {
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
    else run_word_cell(g, i, c, word);
}

// The lane's bits of the levels kept by cells on lane words, its bytes of the others.
void Lanes64::mix_levels(const Engine<Lanes64>& g, unsigned lane, StateDigest& d) const {
    const auto& bytes = lane_levels[lane];
    for (std::size_t i = 0; i < bytes.size(); ++i) d.mix(bit_slot[i] ? (g.levels()[i] >> lane) & 1 : bytes[i]);
}

std::size_t Lanes64::bytes() const {
    std::size_t b = shadow.net_count() * (1 + sizeof(Store::NetState)) + bit_slot.capacity() + lane_words.capacity();
    b += shadow_levels.capacity() * sizeof(shadow_levels[0]);
    for (const auto& l : lane_levels) b += l.capacity();
    return b;
}

template class Engine<Lanes64>;

}  // namespace korvel
