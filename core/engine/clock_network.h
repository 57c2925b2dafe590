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
// So the first pass of every settle begins by carrying the changes of the
// settle's inputs through the clock network: the combinational cells (and
// clock gates) between the clock sources and the clock pins, cut at the
// outputs of clocked cells and latches.  They run once each, every cell after
// the network cells that drive it (a network with a loop: in list order,
// round after round until its nets stop moving); then every clocked cell
// whose clock net in the network changed runs once.  All of it belongs to the first pass, so these cells and
// every cell after them in that pass sample data as it stood when the settle
// began, and the gated flip-flops' new outputs are, to the flip-flops clocked
// directly, changes of this pass.  A clock that changes because a clocked
// cell's output changed (a ripple counter, an enable register in a gate) is
// not carried: it arrives in a later pass, as in Verilog after the edge's
// register updates.  Clocked cells read their clock as it stood when the pass
// began (`sampled`), so a clock that a cell changes within a pass (a divider
// register, or logic behind one) is seen in the next pass, whatever the list
// order; the nets the carry changed count as changed before the pass began.  A design whose clock pins all hang on clock sources
// directly has an empty network, and its passes are unchanged.
#pragma once

#include <algorithm>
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
        return (cells_.capacity() + nets_.capacity() + sink_offsets_.capacity() + sinks_.capacity()) *
               sizeof(std::uint32_t);
    }

    // What one carry needs besides the network; each evaluating object keeps its own.
    struct Scratch {
        std::vector<std::uint64_t> start, round;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> fired;  // (cell, lanes)
    };

    // Carries an edge through the network at the start of a settle's first
    // pass.  `values` is the store's value array (bytes, or lane words with
    // one bit per lane); `run(i)` evaluates cell i within the pass;
    // `has_reason(i)` tells whether cell i may change anything (true for
    // every cell in a full sweep; in an activity pass, whether it is marked:
    // a cell without a mark would write what its outputs hold);
    // `narrow(lanes)` restricts the writes of the following rounds to the
    // lanes whose network still moved in the last one (lane words; a byte
    // store has one lane); `fire(i, lanes)` evaluates clocked cell i where a
    // clock net of it in the network changed (for lane words, in the lanes
    // where one did); `carried(n)` is told every network net the carry
    // changed, before any clocked cell fires.
    template <class V, class Run, class Reason, class Narrow, class Fire, class Carried>
    void carry_edge(const V* values, Scratch& s, Run&& run, Reason&& has_reason, Narrow&& narrow, Fire&& fire,
                    Carried&& carried) const {
        auto snapshot = [&](std::vector<std::uint64_t>& into) {
            into.resize(nets_.size());
            for (std::size_t k = 0; k < nets_.size(); ++k) into[k] = values[nets_[k]];
        };
        snapshot(s.start);
        // Drivers first, one round carries the edge.  With a loop, rounds
        // until the network's nets stop moving; one that keeps changing is
        // left to the passes, which name it.
        if (acyclic_) {
            for (const std::uint32_t i : cells_)
                if (has_reason(i)) run(i);
        }
        for (std::size_t round = 0; !acyclic_ && round <= cells_.size(); ++round) {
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
        if (s.fired.empty()) return;
        std::sort(s.fired.begin(), s.fired.end());
        for (std::size_t a = 0; a < s.fired.size();) {
            std::uint64_t lanes = 0;
            const std::uint32_t i = s.fired[a].first;
            for (; a < s.fired.size() && s.fired[a].first == i; ++a) lanes |= s.fired[a].second;
            fire(i, lanes);
        }
    }

private:
    std::vector<std::uint32_t> cells_;
    bool acyclic_ = true;
    std::vector<std::uint32_t> nets_;
    std::vector<std::uint32_t> sink_offsets_{0};
    std::vector<std::uint32_t> sinks_;
};

}  // namespace korvel
