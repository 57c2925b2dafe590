// The field settle (tape.h): building the tape, and one settle on it.
#include "engine/tape.h"

#include <algorithm>
#include <bit>
#include <span>

#include "design/design.h"
#include "engine/clock_network.h"

namespace korvel {

namespace {

// The widest window of a field: its last bit then holds the net's final
// value, since no change reaches it.
constexpr std::uint32_t kWidest = 61;

inline __attribute__((always_inline)) std::uint64_t select(std::uint64_t m, std::uint64_t hi, std::uint64_t lo) {
    return lo ^ ((lo ^ hi) & m);
}

// Y = table[A + 2B + 4C + 8D] on every bit at once: the table's pairs give
// functions of A (0, ~A, A, 1), which B, C and D select between.
inline __attribute__((always_inline)) std::uint64_t table_field(unsigned t, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                               std::uint64_t d) {
    const std::uint64_t of_a[4] = {0, ~a, a, ~std::uint64_t{0}};
    std::uint64_t x[8];
    for (int k = 0; k < 8; ++k) x[k] = of_a[(t >> (2 * k)) & 3];
    for (int k = 0; k < 4; ++k) x[k] = select(b, x[2 * k + 1], x[2 * k]);
    for (int k = 0; k < 2; ++k) x[k] = select(c, x[2 * k + 1], x[2 * k]);
    return select(d, x[1], x[0]);
}

// An input's field in a reader's window: shifted left by `k` bits, the
// input's value before its window filling the bits shifted in.
inline __attribute__((always_inline)) std::uint64_t widen(std::uint64_t x, unsigned k) {
    const std::uint64_t low = x & 1;
    return (x << k) | ((low << k) - low);
}

// The passes after the first in which a field changes: bit p where it
// differs from bit p - 1.
inline __attribute__((always_inline)) std::uint64_t changes(std::uint64_t f) { return (f ^ (f << 1)) & ~std::uint64_t{1}; }

}  // namespace

FieldTape::FieldTape(const CellList& list, const ClockNetwork& clocks, std::size_t net_count)
    : list_(list), fields_(net_count, 0), shadow_(net_count) {
    shadow_.set_functional(false);
    const std::size_t n = list.cells.size();
    auto nets_of = [&](std::size_t i) {
        return std::span<const CellNet>(list.cell_nets.data() + list.cell_net_offsets[i],
                                        list.cell_nets.data() + list.cell_net_offsets[i + 1]);
    };

    // Drivers of each net; a net with several has none on the tape.
    constexpr std::uint32_t kNone = ~std::uint32_t{0}, kMany = kNone - 1;
    std::vector<std::uint32_t> driver(net_count, kNone);
    for (std::size_t i = 0; i < n; ++i)
        for (const CellNet& p : nets_of(i))
            if (p.role == PinRole::Output) {
                std::uint32_t& d = driver[p.net];
                d = (d == kNone || d == i) ? static_cast<std::uint32_t>(i) : kMany;
            }
    std::vector<std::uint8_t> in_network(n, 0);
    for (const std::uint32_t i : clocks.cells()) in_network[i] = 1;

    std::vector<std::uint8_t> candidate(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const CellInstance& c = list.cells[i];
        if (!(c.flags & kTruthTable) || in_network[i]) continue;
        const std::uint32_t out = c.pin[4];
        if (out < 2 || driver[out] != i) continue;
        if (std::find(c.pin, c.pin + 4, out) != c.pin + 4) continue;
        candidate[i] = 1;
    }
    auto tape_driver = [&](std::uint32_t net) -> std::uint32_t {
        const std::uint32_t d = driver[net];
        return d < kMany && candidate[d] ? d : kNone;
    };

    // A topological order of the candidates (Kahn); what stays unordered is
    // on a loop or behind one and leaves the tape.
    std::vector<std::uint32_t> pending(n, 0), reader_at(n + 1, 0), readers;
    for (std::size_t i = 0; i < n; ++i) {
        if (!candidate[i]) continue;
        for (int k = 0; k < 4; ++k)
            if (const std::uint32_t d = tape_driver(list.cells[i].pin[k]); d != kNone) {
                ++pending[i];
                ++reader_at[d + 1];
            }
    }
    for (std::size_t i = 0; i < n; ++i) reader_at[i + 1] += reader_at[i];
    readers.resize(reader_at[n]);
    {
        std::vector<std::uint32_t> fill(reader_at.begin(), reader_at.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (!candidate[i]) continue;
            for (int k = 0; k < 4; ++k)
                if (const std::uint32_t d = tape_driver(list.cells[i].pin[k]); d != kNone)
                    readers[fill[d]++] = static_cast<std::uint32_t>(i);
        }
    }
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (candidate[i] && !pending[i]) order.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t k = 0; k < order.size(); ++k)
        for (std::uint32_t r = reader_at[order[k]]; r < reader_at[order[k] + 1]; ++r)
            if (--pending[readers[r]] == 0) order.push_back(readers[r]);

    // The window of each output: the earliest and latest pass it may change
    // in, counted from the settle's inputs (which reach a reader in the first
    // pass).  A cell whose window is wider than a word leaves the tape, and
    // its readers read it as a net off the tape.
    std::vector<std::uint8_t> on(n, 0);
    std::vector<std::uint32_t> first(n, 0), last(n, 0);
    // A cell reads its own outputs as they stood before it ran.
    auto delay = [&](std::uint32_t driver_cell, std::uint32_t reader) { return driver_cell >= reader ? 1u : 0u; };
    auto on_tape = [&](std::uint32_t net) {
        const std::uint32_t d = tape_driver(net);
        return d != kNone && on[d] ? d : kNone;
    };
    // A net off the tape changes before the first pass (ports, the clock
    // carry) or in it, where its driver runs (a flip-flop whose clock or
    // asynchronous pin moved): a reader sees it from the first pass on, or
    // one pass later when the driver comes after it.
    auto source_delay = [&](std::uint32_t net, std::uint32_t reader) {
        const std::uint32_t d = driver[net];
        return d < kMany ? delay(d, reader) : (d == kMany ? 1u : 0u);
    };
    for (const std::uint32_t i : order) {
        std::uint32_t lo = ~std::uint32_t{0}, hi = 1;
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t net = list.cells[i].pin[k];
            if (net < 2) continue;  // the constants (and unused inputs) never change
            const std::uint32_t d = on_tape(net);
            lo = std::min(lo, d == kNone ? 1u : first[d] + delay(d, i));
            hi = std::max(hi, d == kNone ? 1u + source_delay(net, i) : last[d] + delay(d, i));
        }
        lo = std::min(lo, hi);
        if (hi - lo > kWidest) continue;
        on[i] = 1;
        first[i] = lo;
        last[i] = hi;
    }

    base_.assign(net_count, kSource);
    std::vector<std::uint8_t> is_source(net_count, 0);
    auto read = [&](std::uint32_t net) {
        if (on_tape(net) == kNone && !is_source[net]) {
            is_source[net] = 1;
            sources_.push_back(net);
        }
    };
    for (const std::uint32_t i : order) {
        if (!on[i]) continue;
        const CellInstance& c = list.cells[i];
        Cell t{{c.pin[0], c.pin[1], c.pin[2], c.pin[3]}, c.pin[4], i, c.aux, {0, 0, 0, 0}};
        for (int k = 0; k < 4; ++k) {
            read(c.pin[k]);
            const std::uint32_t d = on_tape(c.pin[k]);
            // Bit j of the reader's field is pass first[i] - 1 + j; the input's
            // bit for that pass, read `delay` passes late, is j - shift.
            const std::uint32_t arrives = d == kNone ? 1u + source_delay(c.pin[k], i) : first[d] + delay(d, i);
            t.shift[k] = c.pin[k] < 2 ? 0 : static_cast<std::uint8_t>(arrives - first[i]);
        }
        base_[c.pin[4]] = first[i] - 1;
        cells_.push_back(t);
    }
    other_pin_at_.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
        if (on[i]) continue;
        others_.push_back(static_cast<std::uint32_t>(i));
        for (const CellNet& p : nets_of(i)) {
            read(p.net);
            const std::uint32_t d = on_tape(p.net);
            const auto at = static_cast<std::uint32_t>(i);
            other_pins_.push_back({p.net, d != kNone ? delay(d, at) : source_delay(p.net, at),
                                   p.role == PinRole::Output});
        }
        other_pin_at_.push_back(static_cast<std::uint32_t>(other_pins_.size()));
        // A cell whose outputs share a net or feed its inputs may write a net
        // more than once per run: when it acts, the passes run.
        std::vector<std::uint32_t> outs;
        for (const CellNet& p : nets_of(i))
            if (p.role == PinRole::Output) outs.push_back(p.net);
        std::sort(outs.begin(), outs.end());
        bool plain = std::adjacent_find(outs.begin(), outs.end()) == outs.end();
        for (const CellNet& p : nets_of(i))
            plain = plain && !(p.role == PinRole::Input && std::binary_search(outs.begin(), outs.end(), p.net));
        other_plain_.push_back(plain);
        std::uint32_t level = 0, levels = 0;
        if (!(list.cells[i].flags & kTruthTable))
            levels = describe(list.cells[i].kind).kept_levels(list.cells[i], list.pool.data(), level);
        other_levels_.push_back({level, levels});
    }
    // The cells off the tape on each net.
    reader_at_.assign(net_count + 1, 0);
    for (const Pin& p : other_pins_) ++reader_at_[p.net + 1];
    for (std::size_t k = 0; k < net_count; ++k) reader_at_[k + 1] += reader_at_[k];
    readers_.resize(other_pins_.size());
    {
        std::vector<std::uint32_t> fill(reader_at_.begin(), reader_at_.end() - 1);
        for (std::size_t j = 0; j < others_.size(); ++j)
            for (std::uint32_t k = other_pin_at_[j]; k < other_pin_at_[j + 1]; ++k)
                readers_[fill[other_pins_[k].net]++] = static_cast<std::uint32_t>(j);
    }
    mark_.assign(others_.size(), 0);
    moved_.assign(net_count, 0);
    multiple_.assign(net_count, 0);
    for (std::size_t net = 0; net < net_count; ++net) multiple_[net] = driver[net] == kMany;
    changed_.reserve(cells_.size());
    order_.reserve(cells_.size());
}

std::size_t FieldTape::bytes() const {
    return cells_.capacity() * sizeof(Cell) +
           (sources_.capacity() + others_.capacity() + other_pin_at_.capacity() + changed_.capacity()) *
               sizeof(std::uint32_t) +
           other_pins_.capacity() * sizeof(Pin) + (fields_.capacity() + order_.capacity()) * sizeof(std::uint64_t) +
           saved_levels_.capacity() + shadow_.bytes();
}

std::size_t FieldTape::settle(Store& store, std::uint8_t* levels, bool carried, bool consistent) {
    ++settles_;
    if (!consistent) {
        ++unsettled_;
        return 0;
    }
    const std::uint8_t* v = store.values();
    std::uint64_t* f = fields_.data();
    for (const std::uint32_t n : sources_) f[n] = std::uint64_t{0} - v[n];
    saved_levels_.assign(levels, levels + list_.level_init.size());
    std::size_t passes = carried ? 2 : 1;
    order_.clear();
    // Cells off the tape agree with their nets as the last settle left them:
    // only those on a net written since (ports, the carry) can act in the
    // first pass, and only those on a net that moves need checking.
    if (++epoch_ == 0) {
        std::fill(mark_.begin(), mark_.end(), 0);
        epoch_ = 1;
    }
    touched_.clear();
    for (const NetId n : store.pending_changes()) touch(static_cast<std::uint32_t>(n));
    if (!first_pass(store, levels)) return fall_back(levels);
    if (!acted_.empty()) passes = 2;

    // A cell whose inputs hold through the settle at the values they had
    // when it last ran keeps its output: the ports and the carry's nets are
    // the only nets off the tape that moved before the first pass.
    std::uint8_t* moved = moved_.data();
    for (const NetId n : store.pending_changes()) moved[n] = 1;
    const Cell* cells = cells_.data();
    changed_.clear();
    std::size_t quiet = 0;
    for (std::size_t k = 0, end = cells_.size(); k < end; ++k) {
        const Cell& c = cells[k];
        const std::uint64_t a = f[c.in[0]], b = f[c.in[1]], cc = f[c.in[2]], d = f[c.in[3]];
        if (((a + 1) | (b + 1) | (cc + 1) | (d + 1)) <= 1 &&
            !(moved[c.in[0]] | moved[c.in[1]] | moved[c.in[2]] | moved[c.in[3]])) {
            f[c.out] = std::uint64_t{0} - v[c.out];
            ++quiet;
            continue;
        }
        std::uint64_t y = table_field(c.table, widen(a, c.shift[0]), widen(b, c.shift[1]), widen(cc, c.shift[2]),
                                      widen(d, c.shift[3]));
        y = (y & ~std::uint64_t{1}) | v[c.out];
        if (const std::uint64_t m = changes(y)) {
            if (store.state(c.out).stuck) [[unlikely]] {
                y = std::uint64_t{0} - v[c.out];
            } else {
                passes = std::max<std::size_t>(passes, base_[c.out] + 64 - std::countl_zero(m));
                changed_.push_back(static_cast<std::uint32_t>(k));
            }
        }
        f[c.out] = y;
    }
    for (const NetId n : store.pending_changes()) moved[n] = 0;
    evaluated_ += cells_.size() - quiet;
    for (const std::uint32_t k : changed_) touch(cells[k].out);
    if (!check_others(store, levels, passes)) return fall_back(levels);

    // Commit in the order the passes would have listed the changes: by
    // first changing pass, then the driver's place in the list.
    for (const std::uint32_t k : changed_) {
        const std::uint32_t out = cells[k].out;
        const auto at = static_cast<std::uint64_t>(base_[out]) + std::countr_zero(changes(f[out]));
        order_.push_back({at << 32 | cells[k].pos, out});
    }
    if (order_.size() > 1) std::sort(order_.begin(), order_.end());
    for (const auto& [key, out] : order_) {
        const std::uint64_t y = f[out], m = changes(y);
        store.apply_settle(out, static_cast<std::uint64_t>(std::popcount(m & y)),
                           static_cast<std::uint64_t>(std::popcount(m & ~y)), static_cast<std::uint8_t>(y >> 63));
    }
    return passes;
}

void FieldTape::touch(std::uint32_t net) {
    for (std::uint32_t k = reader_at_[net]; k < reader_at_[net + 1]; ++k)
        if (const std::uint32_t j = readers_[k]; mark_[j] != epoch_) {
            mark_[j] = epoch_;
            touched_.push_back(j);
        }
}

std::size_t FieldTape::fall_back(std::uint8_t* levels) {
    std::copy(saved_levels_.begin(), saved_levels_.end(), levels);
    shadow_.end_settle();
    ++fallbacks_;
    return 0;
}

// Loads cell j's nets into the shadow as it sees them in pass q: read as
// they stand, or as sampled (the value before the pass; before the first
// pass, the carry's flip-flop outputs still hold their old value there).
// With `assumed`, the nets of the tape hold their values from before the
// settle (the first pass, before the tape has run).  Returns whether the
// view differs from the assumed one of the first pass.
bool FieldTape::load(const Store& store, std::size_t j, std::size_t q, bool assumed) {
    const std::uint64_t* f = fields_.data();
    const std::uint32_t* base = base_.data();
    auto at = [&](std::uint32_t n, std::size_t p) -> std::uint8_t {
        const std::uint32_t b = base[n] == kSource ? 0 : base[n];
        if (p <= b) return f[n] & 1;
        return static_cast<std::uint8_t>(p - b >= 63 ? f[n] >> 63 : (f[n] >> (p - b)) & 1);
    };
    shadow_.begin_pass();
    const std::uint32_t stamp = shadow_.pass(), pass = store.pass();
    auto shadow = shadow_.raw();
    bool differs = false;
    for (const Pin* p = other_pins_.data() + other_pin_at_[j], *e = other_pins_.data() + other_pin_at_[j + 1]; p != e;
         ++p) {
        const auto& real = store.state(p->net);
        const std::uint8_t now = store.values()[p->net];
        const std::uint8_t value = assumed ? now : at(p->net, q - p->delay);
        differs |= q == 1 && value != now;
        auto& s = shadow_.state(p->net);
        shadow.values[p->net] = value;
        s.pass = stamp;
        s.before = q == 1 ? (real.pass == pass ? real.before : now) : at(p->net, q - 1);
        s.stuck = real.stuck;
    }
    return differs;
}

// Runs cell j on the shadow: 0 when it changed nothing, 1 when it changed
// outputs once each, -1 otherwise (or, with `none`, when it changed
// anything).  The outputs' new values stay in the shadow.
int FieldTape::run(std::size_t j, std::uint8_t* levels, bool none) {
    const Pin* first = other_pins_.data() + other_pin_at_[j];
    const Pin* last = other_pins_.data() + other_pin_at_[j + 1];
    auto counted = [&] {
        std::uint64_t c = 0;
        for (const Pin* p = first; p != last; ++p) c += shadow_.state(p->net).count[0] + shadow_.state(p->net).count[1];
        return c;
    };
    const std::uint64_t before = counted();
    shadow_.clear_changed();
    Eval<std::uint8_t> e{shadow_, list_.pool.data(), levels};
    run_byte_cell(list_.cells[others_[j]], e, e);
    ++evaluated_;
    if (!e.changed && !shadow_.changed()) return 0;
    if (none || !other_plain_[j]) return -1;
    std::uint64_t moved = 0;
    for (const Pin* p = first; p != last; ++p)
        if (p->output && shadow_.get(p->net) != (fields_[p->net] & 1)) ++moved;
    return counted() - before == moved && moved != 0 ? 1 : -1;
}

// The first pass of the cells off the tape, before the tape runs: each sees
// the nets of the tape as they stood before the settle.  What they change
// (a flip-flop the clock reached directly, an asynchronous pin that moved)
// changes in this pass, where the cell runs.  `check_others` confirms the
// view afterwards.
bool FieldTape::first_pass(Store& store, std::uint8_t* levels) {
    acted_.clear();
    const std::size_t count = touched_.size();
    for (std::size_t t = 0; t < count; ++t) {
        const std::uint32_t j = touched_[t];
        load(store, j, 1, true);
        const int acted = run(j, levels, false);
        if (acted < 0) return false;
        if (!acted) continue;
        const std::uint32_t pos = others_[j];
        for (const Pin* p = other_pins_.data() + other_pin_at_[j], *e = other_pins_.data() + other_pin_at_[j + 1];
             p != e; ++p) {
            const std::uint8_t now = shadow_.get(p->net);
            if (!p->output || now == (fields_[p->net] & 1)) continue;
            // A net with several drivers, or one whose new value a reader
            // already took as it stood: left to the passes.
            if (multiple_[p->net] || base_[p->net] != kSource) return false;
            fields_[p->net] = (std::uint64_t{0} - now) ^ 1;  // the old value at bit 0
            acted_.push_back(static_cast<std::uint32_t>(j));
            touch(p->net);
            order_.push_back({std::uint64_t{1} << 32 | pos, p->net});
        }
    }
    return true;
}

// Every cell off the tape through its rule, in each pass where its view of
// its nets may differ from the pass before: in the first pass again only
// where the tape moved what it saw (the cell then runs again from its
// levels before the pass and must act as it did), and in later passes it
// must change nothing.  False as soon as one does otherwise.
bool FieldTape::check_others(Store& store, std::uint8_t* levels, std::size_t passes) {
    const std::uint64_t* f = fields_.data();
    const std::uint32_t* base = base_.data();
    when_.assign(passes / 64 + 1, 0);
    for (const std::uint32_t j : touched_) {
        const Pin* first = other_pins_.data() + other_pin_at_[j];
        const Pin* last = other_pins_.data() + other_pin_at_[j + 1];
        // Passes 2..passes where the view may move: the pass of a change and the next.
        std::fill(when_.begin(), when_.end(), 0);
        for (const Pin* p = first; p != last; ++p) {
            // A flip-flop output the carry changed reads as sampled anew in the second pass.
            const auto& real = store.state(p->net);
            if (real.pass == store.pass() && real.before != store.values()[p->net] && passes >= 2) when_[0] |= 4;
            const std::uint32_t b = base[p->net] == kSource ? 0 : base[p->net];
            for (std::uint64_t m = changes(f[p->net]); m; m &= m - 1) {
                // Read as it stands: in the pass `delay` after the change; as sampled: in the next.
                const std::size_t c = b + static_cast<std::size_t>(std::countr_zero(m));
                for (const std::size_t r : {c + p->delay, c + 1})
                    if (r <= passes) when_[r / 64] |= std::uint64_t{1} << (r % 64);
            }
        }
        if (when_[0] & 2) {
            when_[0] &= ~std::uint64_t{2};
            if (load(store, j, 1, false)) {
                const auto [level, count] = other_levels_[j];
                std::copy_n(saved_levels_.begin() + level, count, levels + level);
                if (run(j, levels, false) < 0) return false;
                for (const Pin* p = first; p != last; ++p)
                    if (p->output && shadow_.get(p->net) != ((f[p->net] >> 1) & 1)) return false;
            }
        }
        for (std::size_t w = 0; w < when_.size(); ++w) {
            for (std::uint64_t bits = when_[w]; bits; bits &= bits - 1) {
                load(store, j, w * 64 + static_cast<std::size_t>(std::countr_zero(bits)), false);
                if (run(j, levels, true) != 0) return false;
            }
        }
    }
    return true;
}

}  // namespace korvel
