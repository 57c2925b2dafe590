// Time at 1 of every net and the time base of waveforms and activity files.
//
// Time model.  Time advances in steps, one per settle, except that the settle
// opening a clock cycle of `eval_clocked` (the one before the active clock
// drive) shares the step of the settle before it.  A clock cycle is therefore
// exactly two steps: the settle after the active drive starts the first, the
// settle after the inactive drive the second; a plain `eval` and the settle
// that releases the reset in `eval_reset_clocked` take one step each.  With a
// clock period P, a step is P/2.
//
// Nets change at step boundaries only: a net's settled value is the value it
// has at the end of a settle, and holds from that settle's step until the
// step of the next settle that leaves it different.  Changes inside a settle
// (glitches) take no time; they show in the toggle counters, not here.
//
// A settle may also be stamped at a given time (`advance_to` before a settle
// that shares the step): a run of several clocks stamps each settle with the
// real time of its edges, in ticks of its own choosing, and several settles at
// one instant share that instant.  The time never runs backwards.
//
// `TimeBase` keeps, per net, its settled value, its time at 1 (in steps) up
// to the step of its last settled change, and that step.  It is updated once
// per settle from the nets whose settled value changed, never per write, and
// restarted with the toggle counters by `reset`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/signal.h"

namespace korvel {

class Design;

// Called by the design at the end of every settle (`settled`) and after a
// `reset` has restarted the time base (`restarted`).  At most one observer is
// attached to a design; it must not change the design.
struct SettleObserver {
    virtual ~SettleObserver() = default;
    virtual void settled(const Design&) = 0;
    virtual void restarted(const Design&) {}
};

class TimeBase {
public:
    explicit TimeBase(const Store& store);

    // Closes a settle: advances the time by one step unless `shares_step`,
    // then records every net whose value differs from its settled value.
    // `candidates`, when given, lists every net that may have changed since
    // the previous settle ended (duplicates allowed); otherwise all nets are
    // compared.
    void end_settle(const Store& store, bool shares_step, const std::vector<NetId>* candidates = nullptr);

    // Moves the time on to `time` (steps or ticks since the restart) without a
    // settle; the nets keep their settled values meanwhile.  A time before
    // now() leaves the time where it is.
    void advance_to(std::uint64_t time) { now_ = std::max(now_, time); }

    // A net changed outside the write protocol (forcing): with `candidates`,
    // the next `end_settle` compares it too.
    void touch(NetId n) { touched_.push_back(n); }

    // Back to time 0 with the store's current values as settled values.
    void restart(const Store& store);

    // Steps since construction or the last restart.
    std::uint64_t now() const { return now_; }
    // Time at 1 of net n, in steps, up to now.
    std::uint64_t time_at_one(NetId n) const {
        return t1_[n] + (settled_[n] ? now_ - last_[n] : 0);
    }
    std::uint8_t settled_value(NetId n) const { return settled_[n]; }
    // The nets whose settled value changed in the most recent settle.
    const std::vector<NetId>& changes() const { return changes_; }

    // Bytes held (for the memory benchmark).
    std::size_t bytes() const {
        return settled_.capacity() + (t1_.capacity() + last_.capacity()) * sizeof(std::uint64_t) +
               (changes_.capacity() + touched_.capacity()) * sizeof(NetId);
    }

private:
    void record(NetId n, std::uint8_t v) {
        if (settled_[n]) t1_[n] += now_ - last_[n];
        last_[n] = now_;
        settled_[n] = v;
        changes_.push_back(n);
    }

    std::vector<std::uint8_t> settled_;
    std::vector<std::uint64_t> t1_;
    std::vector<std::uint64_t> last_;
    std::vector<NetId> changes_;
    std::vector<NetId> touched_;
    std::uint64_t now_ = 0;
};

}  // namespace korvel
