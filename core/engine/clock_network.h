// The clock network of a cell list, and how a settle carries a clock edge
// through it before anything else.
//
// Verilog's flip-flops sample their data when their clock event happens, and
// every register written at that edge changes only afterwards (non-blocking
// assignments), so a flip-flop whose clock arrives through gating logic
// (`assign gclk = clk & en`, a clock gate cell, clock buffers) still sees
// every other register as it stood before the edge.  The passes of a settle
// give that for clocks that arrive in the first pass, since clocked cells
// sample their data as it stood when the pass began.  A clock that goes
// through cells can arrive a pass later, depending on the list order, after
// the flip-flops clocked directly have changed.
//
// So a pass begins by carrying the changes of the network's inputs through
// the clock network: the combinational cells (and clock gates) between the
// clock sources and the clock pins, cut at the outputs of clocked cells and
// latches.  The first pass of every settle does (the settle's inputs: clock
// ports, port writes), and so does every later pass after one that changed a
// net the network reads from outside (`inputs`): a clock that a flip-flop
// makes (a divider, the enable register of a gate) goes through its buffers
// and inverters at once, not one buffer per pass.  The network's cells run
// with unit delays (see `carry_edge`), and after each round every clocked
// cell whose clock net in the network changed runs once.  All of it belongs
// to the pass, so these cells and every cell after them in that pass sample
// data as it stood when the pass began: every flip-flop a clock edge reaches,
// through any number of buffers, samples before any of them acts, and a
// flip-flop clocked by a divider sees the registers of the edge that made the
// divided clock as they stood after that edge, as in Verilog after the edge's
// nonblocking updates.  Clocked cells read their clock as it stood when the
// pass began (`sampled`), so a clock that a cell changes within a pass is
// seen in the next one, whatever the list order; the nets the carry changed
// count as changed before the pass began.  A design whose clock pins all
// hang on clock sources directly has an empty network, and its passes are
// unchanged.
#pragma once

#include <algorithm>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvel {

struct CellList;

class ClockNetwork {
public:
    ClockNetwork() = default;
    // Derives the network from the cells' pin roles: clock pins (`PinSpec::clock`),
    // outputs, and the kinds' descriptions (clocked, latch, clock gate).
    ClockNetwork(const CellList& list, std::size_t net_count);

    bool empty() const { return cells_.empty(); }
    // The network's cells in the order a carry runs them: drivers first, or
    // list order where the network has a loop.
    const std::vector<std::uint32_t>& cells() const { return cells_; }
    // The nets they drive, each once.
    const std::vector<std::uint32_t>& nets() const { return nets_; }
    // The clocked cells with a clock pin on nets()[k], in list order.
    std::span<const std::uint32_t> sinks(std::size_t k) const {
        return {sinks_.data() + sink_offsets_[k], sinks_.data() + sink_offsets_[k + 1]};
    }
    std::size_t bytes() const {
        return (cells_.capacity() + nets_.capacity() + sink_offsets_.capacity() + sinks_.capacity() +
                output_offsets_.capacity() + outputs_.capacity() + reader_offsets_.capacity() +
                readers_.capacity() + inputs_.capacity()) *
               sizeof(std::uint32_t);
    }

    // What one carry needs besides the network; each evaluating object keeps its own.
    struct Scratch {
        std::vector<std::uint64_t> start, round, before;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> fired;  // (cell, lanes)
        std::vector<std::pair<std::uint32_t, std::uint64_t>> todo, next;  // (position in cells(), lanes)
        std::vector<std::pair<std::uint32_t, std::uint64_t>> moved;       // (index in nets(), lanes)
    };

    // Carries the changes of the network's inputs through it at the start of
    // a pass.  `values` is the store's value array (bytes, or lane words with
    // one bit per lane); `run(i)` evaluates cell i within the pass;
    // `has_reason(i)` tells whether cell i may change anything (true for
    // every cell in a full sweep; in an activity pass, whether it is marked:
    // a cell without a mark would write what its outputs hold);
    // `narrow(lanes)` restricts the writes of the following evaluations to
    // `lanes` (lane words; a byte store has one lane); `fire(i, lanes)`
    // evaluates clocked cell i where a clock net of it in the network
    // changed (for lane words, in the lanes where one did); `carried(n)` is
    // told every network net the carry changed, before any clocked cell it
    // reaches fires.
    //
    // An acyclic network runs with unit delays: round r evaluates the cells
    // whose network inputs moved in round r - 1 (round 0: those with a
    // reason), readers before drivers, so each reads its inputs as the round
    // began; after each round the clocked cells on the nets it moved fire.  A
    // buffer tree therefore delivers its edge to every leaf before any cell
    // it clocks has acted on data of a later pass, and a pulse that logic
    // makes from two paths of different depths (`clk & ~delayed(clk)`) rises
    // and falls, clocking its cells once, as in a unit-delay or event-driven
    // simulator.  Changes that the fired cells make do not enter the rounds:
    // a clock they make (a divider) is carried at the start of the next pass.
    template <class V, class Run, class Reason, class Narrow, class Fire, class Carried>
    void carry_edge(const V* values, Scratch& s, Run&& run, Reason&& has_reason, Narrow&& narrow, Fire&& fire,
                    Carried&& carried) const {
        if (!acyclic_) return carry_loop(values, s, run, has_reason, narrow, fire, carried);
        constexpr std::uint64_t all = ~std::uint64_t{0};
        s.todo.clear();
        for (std::size_t k = cells_.size(); k-- > 0;)
            if (has_reason(cells_[k])) s.todo.emplace_back(static_cast<std::uint32_t>(k), all);
        s.before.resize(nets_.size());
        for (std::size_t round = 0; !s.todo.empty() && round <= cells_.size(); ++round) {
            s.moved.clear();
            for (const auto& [k, lanes] : s.todo) {
                const std::span<const std::uint32_t> outs = outputs(k);
                for (const std::uint32_t o : outs) s.before[o] = values[nets_[o]];
                narrow(lanes);
                run(cells_[k]);
                for (const std::uint32_t o : outs)
                    if (const std::uint64_t m = s.before[o] ^ values[nets_[o]]) s.moved.emplace_back(o, m);
            }
            s.fired.clear();
            s.next.clear();
            for (const auto& [o, lanes] : s.moved) {
                carried(nets_[o]);
                for (const std::uint32_t i : sinks(o)) s.fired.emplace_back(i, lanes);
                for (const std::uint32_t k : readers(o)) s.next.emplace_back(k, lanes);
            }
            fire_merged(s.fired, fire, std::less<>());
            // Readers before drivers: positions are drivers first.
            merge_lanes(s.next, std::greater<>());
            std::swap(s.todo, s.next);
        }
    }

    // The lanes in which a net the network reads from outside it (a clock
    // port, a flip-flop's output) ended a pass at another value than it began
    // it (`moved(n)`): the next pass carries them in those lanes.
    template <class Moved>
    std::uint64_t inputs_moved(Moved&& moved) const {
        std::uint64_t lanes = 0;
        for (const std::uint32_t n : inputs_) lanes |= moved(n);
        return lanes;
    }
    // The nets the network reads from outside it.
    const std::vector<std::uint32_t>& inputs() const { return inputs_; }

private:
    std::span<const std::uint32_t> outputs(std::size_t k) const {
        return {outputs_.data() + output_offsets_[k], outputs_.data() + output_offsets_[k + 1]};
    }
    std::span<const std::uint32_t> readers(std::size_t k) const {
        return {readers_.data() + reader_offsets_[k], readers_.data() + reader_offsets_[k + 1]};
    }

    // Sorts (key, lanes) pairs by key in `order` and merges the lanes of equal keys.
    template <class Order>
    static void merge_lanes(std::vector<std::pair<std::uint32_t, std::uint64_t>>& v, Order order) {
        if (v.size() < 2) return;
        std::sort(v.begin(), v.end(), [&](const auto& x, const auto& y) { return order(x.first, y.first); });
        std::size_t w = 0;
        for (std::size_t a = 1; a < v.size(); ++a) {
            if (v[a].first == v[w].first) v[w].second |= v[a].second;
            else v[++w] = v[a];
        }
        v.resize(w + 1);
    }
    template <class Fire, class Order>
    static void fire_merged(std::vector<std::pair<std::uint32_t, std::uint64_t>>& fired, Fire&& fire, Order order) {
        merge_lanes(fired, order);
        for (const auto& [i, lanes] : fired) fire(i, lanes);
    }

    // A network with a loop: list order, round after round until its nets
    // stop moving (one that keeps changing is left to the passes, which name
    // it), then the clocked cells on the nets that changed fire once.
    template <class V, class Run, class Reason, class Narrow, class Fire, class Carried>
    void carry_loop(const V* values, Scratch& s, Run&& run, Reason&& has_reason, Narrow&& narrow, Fire&& fire,
                    Carried&& carried) const {
        auto snapshot = [&](std::vector<std::uint64_t>& into) {
            into.resize(nets_.size());
            for (std::size_t k = 0; k < nets_.size(); ++k) into[k] = values[nets_[k]];
        };
        snapshot(s.start);
        for (std::size_t round = 0; round <= cells_.size(); ++round) {
            snapshot(s.round);
            for (const std::uint32_t i : cells_)
                if (has_reason(i)) run(i);
            std::uint64_t moved = 0;
            for (std::size_t k = 0; k < nets_.size(); ++k) moved |= s.round[k] ^ values[nets_[k]];
            if (!moved) break;
            narrow(moved);
        }
        s.fired.clear();
        for (std::size_t k = 0; k < nets_.size(); ++k)
            if (const std::uint64_t lanes = s.start[k] ^ values[nets_[k]]) {
                carried(nets_[k]);
                for (const std::uint32_t i : sinks(k)) s.fired.emplace_back(i, lanes);
            }
        fire_merged(s.fired, fire, std::less<>());
    }

    std::vector<std::uint32_t> cells_;
    bool acyclic_ = true;
    std::vector<std::uint32_t> nets_;
    std::vector<std::uint32_t> sink_offsets_{0};
    std::vector<std::uint32_t> sinks_;
    // Per position in cells_: its outputs (indices in nets_).
    std::vector<std::uint32_t> output_offsets_{0};
    std::vector<std::uint32_t> outputs_;
    // Per index in nets_: the positions of the network cells reading it.
    std::vector<std::uint32_t> reader_offsets_{0};
    std::vector<std::uint32_t> readers_;
    std::vector<std::uint32_t> inputs_;
};

}  // namespace korvel
