// The engine's members, common to every lane strategy (engine.h).  Included
// by the file of each strategy, after the strategy's own members, which
// instantiates the engine there: the strategy's cell rules inline into the
// pass.
#pragma once

#include <bit>
#include <utility>

#include "design/design.h"
#include "engine/engine.h"
#include "engine/tape.h"

namespace korvel {

template <class Lanes>
Engine<Lanes>::Engine(const CellList& list, const ClockNetwork& clocks, std::size_t net_count, unsigned lanes,
                      const InitialValues& initial, EngineHost& host)
    : list_(list),
      clocks_(clocks),
      initial_(initial),
      host_(host),
      lanes_count_(lanes),
      mask_(lanes >= 64 ? ~LaneWord{0} : (LaneWord{1} << lanes) - 1),
      store_(net_count),
      activity_(build_activity(list, net_count)),
      lanes_(list, net_count, lanes),
      mode_(Evaluation::Activity) {
    lanes_.init_levels(*this, list.level_init);
    set_evaluation(Evaluation::Activity);  // a new design: every cell has a reason to run
}

template <class Lanes>
Engine<Lanes>::~Engine() = default;

template <class Lanes>
void Engine<Lanes>::set_evaluation(Evaluation mode) {
    mode_ = mode;
    if constexpr (!kLanes)
        if (mode == Evaluation::Fields && !tape_) tape_ = std::make_unique<FieldTape>(list_, clocks_, store_.net_count());
    if (mode == Evaluation::Activity) {
        // Marks were not kept while sweeping: run everything once.
        activity_->mark_all();
        store_.set_activity(activity_.get());
    } else {
        store_.set_activity(nullptr);
    }
    lanes_.evaluation_set(*this);
}

// The hot loop.  The strategy's `run_cell` inlines into it; single-bit kinds
// work on `e`, whose address never escapes the pass, so its raw store pointers
// stay in registers; word-level kinds get their own context.
template <class Lanes>
LaneWord Engine<Lanes>::pass(LaneWord live, bool opens_settle) {
    consistent_ = false;
    if constexpr (kLanes) store_.set_live(live);
    // The clock network carries the changes of its inputs before the pass's
    // own cells: at a settle's first pass (clock ports, port writes), and in
    // the lanes where the pass before moved one of them (a clock a flip-flop
    // makes).
    LaneWord carry = 0;
    if (!clocks_.empty()) [[unlikely]]
        carry = opens_settle ? live
                             : live & clocks_.inputs_moved([this](NetId n) {
                                   return static_cast<LaneWord>(store_.moved_in_pass(n));
                               });
    store_.begin_pass();
    LaneWord carried = 0;
    if (carry) [[unlikely]] carried = carry_clock_edge(carry);
    return sweep(live, carried);
}

template <class Lanes>
__attribute__((always_inline)) inline LaneWord Engine<Lanes>::sweep(LaneWord live, LaneWord carried) {
    Eval<V> e{store_, list_.pool.data(), levels_.data()};
    Eval<V> word{store_, list_.pool.data(), levels_.data()};
    const V* v = e.r.values;
    const CellInstance* cells = list_.cells.data();
    std::uint64_t evaluated = 0;
    auto run = [&](std::size_t i) __attribute__((always_inline)) {
        if constexpr (Lanes::kCountsEvaluations) ++evaluated;
        lanes_.run_cell(*this, cells, i, v, e, word);
    };
    if (mode_ == Evaluation::Activity) {
        activity_->pass(run);
    } else {
        for (std::size_t i = 0, n = list_.cells.size(); i < n; ++i) run(i);
    }
    if constexpr (Lanes::kCountsEvaluations) evaluated_ += evaluated;
    if constexpr (kLanes) {
        return (carried | e.changed | word.changed) & live;
    } else {
        if (!(carried || e.changed || word.changed)) return 0;
        store_.mark_changed();
        return 1;
    }
}

// The start of a pass that carries clock edges, before the pass's own cells:
// the marks these evaluations set are this pass's (clock_network.h).  A function of its
// own, so the pass's loop compiles as it would without it.  With lanes, each
// lane's rounds end when its own network stops moving (the carry runs in
// the lanes of `live` only), and a clocked cell fires only in the lanes where
// its clock changed (in another lane it may
// have a reason of its own to act, later in the pass, as it does in that
// lane's design).  Returns the lanes it changed.
template <class Lanes>
LaneWord Engine<Lanes>::carry_clock_edge(LaneWord live) {
    Eval<V> e{store_, list_.pool.data(), levels_.data()};
    Eval<V> word{store_, list_.pool.data(), levels_.data()};
    const V* v = e.r.values;
    std::uint64_t evaluated = 0;
    auto run = [&](std::size_t i) {
        if constexpr (Lanes::kCountsEvaluations) ++evaluated;
        lanes_.run_cell(*this, list_.cells.data(), i, v, e, word);
    };
    auto narrow = [&](LaneWord lanes) {
        if constexpr (kLanes) e.r.live = word.r.live = live & lanes;
    };
    auto fire = [&](std::uint32_t i, LaneWord lanes) {
        narrow(lanes);
        run(i);
    };
    auto carried = [this](NetId n) { store_.unstamp(n); };
    narrow(~LaneWord{0});  // the lanes of `live` only, which may be fewer than the pass's
    if (mode_ == Evaluation::Activity)
        clocks_.carry_edge(v, clock_scratch_, run, [this](std::uint32_t i) { return activity_->marked(i); }, narrow,
                           fire, carried);
    else
        clocks_.carry_edge(v, clock_scratch_, run, [](std::uint32_t) { return true; }, narrow, fire, carried);
    if constexpr (Lanes::kCountsEvaluations) evaluated_ += evaluated;
    if constexpr (kLanes) return e.changed | word.changed;
    else return (e.changed || word.changed) ? 1 : 0;
}

// Bound on the passes of one settle.  Cut at the data pins of its flip-flops
// (a flip-flop's output changes only when its clock arrives), a design without
// combinational loops is a DAG: every pass finalises at least one more cell on
// each path, so it settles within (cells + 1) passes whatever the list order.
// Twice that plus a constant leaves room for small feedback loops that do
// settle (latches built from gates), so a design that reaches the bound is
// oscillating.
template <class Lanes>
std::size_t Engine<Lanes>::pass_limit() const {
    return 2 * list_.cells.size() + 64;
}

template <class Lanes>
LaneWord Engine<Lanes>::settle(LaneWord live) {
    if (!live) return 0;
    lanes_.settle_begins(*this, live);
    const std::size_t limit = pass_limit();
    std::size_t p = 0;
    LaneWord settling = live, failing = 0;
    if constexpr (!kLanes) {
        if (mode_ == Evaluation::Fields) {
            LaneWord changed = 0;
            if (const std::size_t passes = settle_fields(live, &changed)) {
                passes_[0] = passes;
                settling = 0;
            } else {
                p = 1;
                if (!changed) passes_[0] = 1;
                settling &= changed;
            }
        }
    }
    while (settling) {
        if (p == limit) {
            name_changing_nets(settling, p);
            failing = settling;
            break;
        }
        const LaneWord changed = pass(settling, p == 0);
        ++p;
        // A lane ends its settle with the first pass that changed nothing in it.
        for (LaneWord f = settling & ~changed; f; f &= f - 1) passes_[std::countr_zero(f)] = p;
        settling &= changed;
    }
    if constexpr (kLanes) store_.set_live(mask_);
    store_.end_settle();
    consistent_ = !failing;
    lanes_.settle_ends(*this, failing);
    failed_ |= failing;
    host_.settled(std::exchange(opens_step_, false));
    return failing;
}

// The first pass begins and carries the clock edges as in `pass`; then the
// tape runs every pass of the settle at once.  When a cell off the tape acts
// after the carry, the tape leaves the store as the carry left it, and the
// first pass's cells run here: the settle goes on with passes.
template <class Lanes>
std::size_t Engine<Lanes>::settle_fields(LaneWord live, LaneWord* changed) {
    if constexpr (kLanes) {
        return 0;
    } else {
        // A write to a cell's output since the last settle leaves that cell
        // disagreeing with its inputs.
        bool consistent = consistent_;
        for (const NetId n : store_.pending_changes()) consistent = consistent && tape_->source(n);
        store_.begin_pass();
        const LaneWord carried = clocks_.empty() ? 0 : carry_clock_edge(live);
        const std::uint64_t before = tape_->evaluated();
        const std::size_t passes = tape_->settle(store_, levels_.data(), carried != 0, consistent);
        evaluated_ += tape_->evaluated() - before;
        if (passes) return passes;
        *changed = sweep(live, carried);
        return 0;
    }
}

// The lanes of `settling` reached the pass limit after `passes` passes: one
// more pass, compared with the values before it, names a few nets that still
// change in each lane.
template <class Lanes>
void Engine<Lanes>::name_changing_nets(LaneWord settling, std::size_t passes) {
    const V* values = store_.values();
    before_.assign(values, values + store_.net_count());
    pass(settling, false);
    std::string names[kMaxLanes];
    int shown[kMaxLanes] = {};
    LaneWord open = settling;  // lanes still naming nets
    for (NetId n = 0; n < store_.net_count() && open; ++n) {
        for (LaneWord diff = static_cast<LaneWord>(before_[n] ^ values[n]) & open; diff; diff &= diff - 1) {
            const auto l = static_cast<unsigned>(std::countr_zero(diff));
            names[l] += (shown[l] ? ", " : "") + host_.describe_net(n);
            if (++shown[l] == 5) open &= ~(LaneWord{1} << l);
        }
    }
    for (LaneWord f = settling; f; f &= f - 1) {
        const auto l = static_cast<unsigned>(std::countr_zero(f));
        passes_[l] = passes + 1;
        messages_[l] = "Design did not settle after " + std::to_string(pass_limit()) +
                       " passes (a combinational loop that oscillates?); nets still changing: " + names[l];
    }
}

template <class Lanes>
void Engine<Lanes>::drive(NetId n, std::uint8_t v, LaneWord lanes) {
    if constexpr (kLanes) store_.set_lanes(n, broadcast(v), lanes & mask_);
    else if (lanes) store_.set_checked(n, v);
}

// The cycles in the lanes of `active`; returns the lanes that completed them.
// When `interrupt` stops the run, `*stopped_at` holds the cycles completed.
template <class Lanes>
LaneWord Engine<Lanes>::run_cycles(const ClockConfig& clk, std::size_t cycles, LaneWord active,
                                   const InterruptCheck* interrupt, std::optional<std::size_t>* stopped_at) {
    InterruptPoller poller(interrupt);
    for (std::size_t i = 0; i < cycles && active; ++i) {
        if (poller.stop()) [[unlikely]] {
            *stopped_at = i;
            break;
        }
        opens_step_ = true;
        active &= ~settle(active);
        drive(clk.net, clk.polarity, active);
        active &= ~settle(active);
        drive(clk.net, clk.polarity ^ 1, active);
        active &= ~settle(active);
    }
    return active;
}

template <class Lanes>
void Engine<Lanes>::begin_call() {
    for (LaneWord f = failed_; f; f &= f - 1) messages_[std::countr_zero(f)].clear();
    failed_ = 0;
}

template <class Lanes>
Result<void> Engine<Lanes>::end_call() const {
    if (!failed_) return {};
    return Failure(messages_[std::countr_zero(failed_)]);
}

template <class Lanes>
Result<void> Engine<Lanes>::eval() {
    begin_call();
    settle(mask_);
    return end_call();
}

template <class Lanes>
Result<void> Engine<Lanes>::eval_clocked(const std::optional<ClockConfig>& clock, std::size_t cycles,
                                         const InterruptCheck* interrupt) {
    begin_call();
    if (!clock) return DesignError::missing_clock();
    std::optional<std::size_t> stopped;
    run_cycles(*clock, cycles, mask_, interrupt, &stopped);
    if (stopped) return Interrupted{*stopped};
    return end_call();
}

template <class Lanes>
Result<void> Engine<Lanes>::eval_reset_clocked(const std::optional<ClockConfig>& clock,
                                               const std::optional<ClockConfig>& reset, std::size_t cycles,
                                               const InterruptCheck* interrupt) {
    begin_call();
    if (!reset) return DesignError::missing_reset();
    drive(reset->net, reset->polarity, mask_);
    if (!clock) return DesignError::missing_clock();
    std::optional<std::size_t> stopped;
    const LaneWord active = run_cycles(*clock, cycles, mask_, interrupt, &stopped);
    // An interrupted run ends as a shorter one would: reset released, settled.
    drive(reset->net, reset->polarity ^ 1, active);
    settle(active);
    if (stopped) {
        // One design reports a failure of that last settle; lanes list it.
        if (kMaxLanes == 1 && failed_) return end_call();
        return Interrupted{*stopped};
    }
    return end_call();
}

template <class Lanes>
Result<void> Engine<Lanes>::run_instants(std::span<const NetId> clocks, const InstantSource& source,
                                         const InterruptCheck* interrupt) {
    for (const NetId n : clocks) store_.check(n);
    begin_call();
    InterruptPoller poller(interrupt);
    LaneWord active = mask_;
    std::size_t done = 0;
    std::vector<std::uint64_t> times, levels;
    while (active) {
        times.clear();
        levels.clear();
        source(times, levels);
        if (levels.empty()) break;
        const bool timed = !times.empty();
        if (timed && times.size() != levels.size())
            throw InternalFault("a timed instant schedule needs one time per level word");
        for (std::size_t k = 0; k < levels.size() && active; ++k, ++done) {
            if (poller.stop()) [[unlikely]]
                return Interrupted{done};
            for (std::size_t j = 0; j < clocks.size(); ++j)
                drive(clocks[j], static_cast<std::uint8_t>((levels[k] >> j) & 1), active);
            if (timed) {
                host_.instant(times[k]);
                opens_step_ = true;
            }
            active &= ~settle(active);
        }
    }
    return end_call();
}

template <class Lanes>
void Engine<Lanes>::reset() {
    lanes_.init_levels(*this, list_.level_reset);
    store_.clear();  // marks every cell: the kept levels changed too
    consistent_ = false;
    apply_initial_values();
    lanes_.restarted();
}

// Nets named with an `init` attribute start (and restart) at its value in every lane.
template <class Lanes>
void Engine<Lanes>::apply_initial_values() {
    consistent_ = false;
    const V one = kLanes ? static_cast<V>(mask_) : V{1};
    for (const auto& [net, value] : initial_) store_.preset(net, value ? one : V{0});
}

template <class Lanes>
Result<void> Engine<Lanes>::stick_signal(const NetNumbering& numbering, std::size_t net, std::uint64_t val,
                                         LaneWord lanes) {
    if (val > 1) return BitError{std::to_string(val)};
    if (net >= numbering.net_count()) return DesignError::missing_net(net);
    if (const NetId n = numbering.dense(net); n != NetNumbering::npos && (lanes & mask_)) {
        consistent_ = false;
        if constexpr (kLanes) store_.stick_lanes(n, broadcast(static_cast<std::uint8_t>(val)), lanes & mask_);
        else store_.stick(n, static_cast<std::uint8_t>(val));
        host_.forced(n);
    }
    return {};
}

template <class Lanes>
Result<void> Engine<Lanes>::unstick_signal(const NetNumbering& numbering, std::size_t net, LaneWord lanes) {
    if (net >= numbering.net_count()) return DesignError::missing_net(net);
    if (const NetId n = numbering.dense(net); n != NetNumbering::npos && (lanes & mask_)) {
        consistent_ = false;
        if constexpr (kLanes) store_.unstick_lanes(n, lanes & mask_);
        else store_.unstick(n);
    }
    return {};
}

// Every net's value and forcing and counts, then every kept level, of one lane.
template <class Lanes>
std::uint64_t Engine<Lanes>::state_digest(unsigned lane) const {
    StateDigest d;
    for (NetId n = 0; n < store_.net_count(); ++n) {
        if constexpr (kLanes) {
            d.mix(((store_.get(n) >> lane) & 1) | ((store_.state(n).stuck >> lane) & 1) << 8);
            d.mix(store_.rising_count(n, lane));
            d.mix(store_.falling_count(n, lane));
        } else {
            d.mix(store_.get(n) | std::uint64_t{store_.is_stuck(n)} << 8);
            d.mix(store_.rising_count(n));
            d.mix(store_.falling_count(n));
        }
    }
    lanes_.mix_levels(*this, lane, d);
    return d.h;
}

template <class Lanes>
std::size_t Engine<Lanes>::bytes() const {
    return (levels_.capacity() + before_.capacity()) * sizeof(V) + lanes_.bytes() + (tape_ ? tape_->bytes() : 0);
}

}  // namespace korvel
