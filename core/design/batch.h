// Up to 64 independent copies ("lanes") of one built design, simulated at
// once: every net holds one bit per lane in a 64-bit word.
//
// Each lane behaves exactly as an independent `Design` given that lane's
// inputs: net values, kept levels, toggle counts (glitches included), passes
// per settle and the non-settling failure.  Single-bit kinds evaluate every
// lane with word-wide Boolean operations through the same rules as `Design`
// (the value type of the rules and of the store is a template parameter);
// word-level kinds evaluate lane by lane.  A cell runs when any lane has a
// reason to run; writes are masked to the lanes still settling, so a lane
// whose settle has ended sees no further writes.
//
// A call that runs settles (`eval`, `eval_clocked`, `eval_reset_clocked`)
// runs every lane as its own design would run that call: a lane whose settle
// fails stops there, with the state its own design would have after that
// failure, and the other lanes complete the call.  The call then fails with
// the message of the lowest failing lane, word for word what `Design` says;
// `failed_lanes` and `failure_message` tell every failing lane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "design/design.h"

namespace korvel {

class Batch {
public:
    static constexpr unsigned kMaxLanes = 64;

    // A batch of `lanes` (1..64) copies of `design`, each in the state of a
    // freshly built design.  Shares the design's structure (cell list,
    // numbering, netlist record, ports, clock and reset configuration):
    // `design` must outlive the batch and must not be evaluated meanwhile in
    // a way that changes that structure (its own simulation state is not
    // touched nor read).  Throws InternalFault for a lane count outside 1..64.
    Batch(const Design& design, unsigned lanes);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    const Design& design() const;
    unsigned lanes() const;
    LaneWord lane_mask() const;  // the low `lanes()` bits

    // --- evaluation (the same calls, and results, as Design's, per lane) ----
    void reset();
    Result<void> eval();
    // Interrupted as Design's are, in every lane at the same cycle boundary.
    Result<void> eval_clocked(std::size_t cycles, const InterruptCheck* interrupt = nullptr);
    Result<void> eval_reset_clocked(std::size_t cycles, const InterruptCheck* interrupt = nullptr);
    // Design::run_instants in every lane (a batch keeps no time base, so the
    // instants are only their level words); a lane whose settle fails stops.
    Result<void> run_instants(std::span<const NetId> clocks, std::span<const std::uint64_t> levels);
    // The same over a schedule handed over a stretch at a time (its times,
    // if any, are ignored); interrupted as eval_clocked is, between instants.
    Result<void> run_instants(std::span<const NetId> clocks, const InstantSource& source,
                              const InterruptCheck* interrupt = nullptr);
    // Lanes whose settle failed in the most recent evaluation call (0 when it
    // succeeded), and the failure message of one lane (empty when it did not fail).
    LaneWord failed_lanes() const;
    const std::string& failure_message(unsigned lane) const;
    // Passes of the most recent settle of each lane.
    std::size_t last_settle_passes(unsigned lane) const;

    void set_evaluation(Evaluation mode);
    Evaluation evaluation() const;
    // Counting of functional changes, on by default (signal.h: off only to
    // measure what it costs).
    void set_functional(bool on);
    bool functional() const;

    // --- forcing (netlist ids, as Design's), in the lanes of `lanes` only ----
    Result<void> stick_signal(std::size_t net, std::uint64_t val, LaneWord lanes);
    Result<void> unstick_signal(std::size_t net, LaneWord lanes);

    // --- nets (dense ids, as Design::port_nets gives them) -------------------
    LaneWord get(NetId n) const;
    // A write through the store's write protocol in every lane (port writes;
    // forced lanes keep their value, changes count).
    void set(NetId n, LaneWord v);

    // The lanes in which n is forced.
    LaneWord stuck_lanes(NetId n) const;

    // Toggle counts of one lane, and summed over all lanes.
    std::uint64_t rising_count(NetId n, unsigned lane) const;
    std::uint64_t falling_count(NetId n, unsigned lane) const;
    std::uint64_t rising_total(NetId n) const;
    std::uint64_t falling_total(NetId n) const;
    // Functional changes (signal.h), in the same forms: the rest of the
    // toggles are glitches.
    std::uint64_t functional_rising(NetId n, unsigned lane) const;
    std::uint64_t functional_falling(NetId n, unsigned lane) const;
    std::uint64_t functional_rising_total(NetId n) const;
    std::uint64_t functional_falling_total(NetId n) const;

    // The digest `Design::state_digest` would give for an independent design
    // in this lane's state.
    std::uint64_t state_digest(unsigned lane) const;

    // Bytes held by the batch's own state (for benchmarks).
    std::size_t bytes() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace korvel
