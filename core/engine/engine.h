// The evaluation engine of a built design: passes, settles, clock cycles,
// instants, forcing and the state digest, once, over a value type.
//
// `Engine<Lanes>` runs one cell list (the design's, shared) on a store of its
// own.  The lane strategy `Lanes` says what one net value is and how a cell
// runs on it:
//
// * `OneLane` (engine_one.cpp): a byte per net (`Store`), the rules of every
//   kind on bytes, truth-table records read as a table.  It is `Design`'s.
// * `Lanes64` (engine_lanes.cpp): a 64-bit word per net, one bit per lane
//   (`LaneStore`); single-bit kinds on words, word-level kinds lane by lane
//   through a byte shadow, writes masked to the lanes still settling.  It is
//   `Batch`'s (batch.h tells how each lane stays exactly its own design).
//
// Everything else is common: a settle runs passes while any lane of it is
// still settling; a lane whose pass changed nothing has ended its settle with
// its own pass count, and at the pass limit the lanes still settling fail
// together after one more pass that names, per lane, up to 5 nets that
// changed in it.  A one-lane engine is such a settle with one lane.  Lanes are
// masks (`LaneWord`, bit i for lane i) throughout; a one-lane engine has lane 0.
//
// The holder of an engine (`EngineHost`) names nets in messages and hears of
// every settle's end and every forcing: `Design` moves its time base and calls
// its observer there; `Batch` keeps no time base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/activity.h"
#include "cell/mod.h"
#include "engine/clock_network.h"
#include "failure.h"
#include "interrupt.h"
#include "engine/signal.h"

namespace korvel {

struct CellList;
struct ClockConfig;
class NetNumbering;
struct StateDigest;
class FieldTape;
enum class Evaluation : std::uint8_t;

using LaneWord = std::uint64_t;  // bit i: lane i

// A bit in every lane.
inline LaneWord broadcast(std::uint8_t bit) { return bit ? ~LaneWord{0} : LaneWord{0}; }

// The flag (in `CellInstance::flags`) of a record the design rewrote to a
// truth-table record: inputs in pin[0..3] (unused ones at net 0), output in
// pin[4], the 16-entry table (bit A + 2B + 4C + 8D) in `aux`.
inline constexpr std::uint8_t kTruthTable = 0x80;

// What the holder of an engine gives it.
class EngineHost {
public:
    // How a message names dense net n.
    virtual std::string describe_net(NetId n) const = 0;
    // A settle has ended (after the store's end of settle).  `opens_step` when
    // it opened a clock cycle or an instant (it shares the step before it).
    virtual void settled(bool opens_step) = 0;
    // Net n (dense) was forced in some lane.
    virtual void forced(NetId) {}
    // The instant about to settle is at `time` (Engine::run_instants).
    virtual void instant(std::uint64_t) {}

protected:
    ~EngineHost() = default;
};

// A schedule of instants handed over a stretch at a time, so that a long run
// never holds all of its instants: each call fills `levels` with the level
// words of the next instants (bit j: clock j) and, for a timed schedule,
// `times` with their times, one per level word.  An empty stretch ends it.
using InstantSource = std::function<void(std::vector<std::uint64_t>& times, std::vector<std::uint64_t>& levels)>;

// Rewrites the records of combinational kinds with one output and at most
// four inputs to truth-table records (engine_one.cpp).
void use_truth_tables(std::vector<CellInstance>& cells);

template <class Lanes>
class Engine;

// One design: a byte per net.
struct OneLane {
    using V = std::uint8_t;
    static constexpr unsigned kMaxLanes = 1;
    static constexpr bool kCountsEvaluations = true;

    OneLane(const CellList&, std::size_t, unsigned) {}

    // Cell i of `cells` (inline in the pass, engine_one.cpp).
    void run_cell(Engine<OneLane>& g, const CellInstance* cells, std::size_t i, const V* v, Eval<V>& bit,
                  Eval<V>& word);
    void init_levels(Engine<OneLane>& g, const std::vector<std::uint8_t>& from);
    void evaluation_set(Engine<OneLane>&) {}
    void settle_begins(Engine<OneLane>&, LaneWord) {}
    void settle_ends(Engine<OneLane>&, LaneWord) {}
    void restarted() {}
    void mix_levels(const Engine<OneLane>& g, unsigned lane, StateDigest& d) const;
    std::size_t bytes() const { return 0; }
};

// Up to 64 lanes of one design: a word per net, one bit per lane.
struct Lanes64 {
    using V = LaneWord;
    static constexpr unsigned kMaxLanes = 64;
    static constexpr bool kCountsEvaluations = false;

    Lanes64(const CellList& list, std::size_t net_count, unsigned lanes);

    // Cell i of `cells` in the lanes of e's and word's `live` (inline in
    // the pass, engine_lanes.cpp); word-level kinds through `run_word_cell`.
    void run_cell(Engine<Lanes64>& g, const CellInstance* cells, std::size_t i, const V* v, Eval<V>& e,
                  Eval<V>& word);
    void run_word_cell(Engine<Lanes64>& g, std::size_t i, const CellInstance& c, Eval<V>& e);
    void init_levels(Engine<Lanes64>& g, const std::vector<std::uint8_t>& from);
    void evaluation_set(Engine<Lanes64>& g);
    void settle_begins(Engine<Lanes64>& g, LaneWord live);
    void settle_ends(Engine<Lanes64>& g, LaneWord failing);
    void restarted() { stale = 0; }
    void mix_levels(const Engine<Lanes64>& g, unsigned lane, StateDigest& d) const;
    std::size_t bytes() const;

    std::vector<std::vector<std::uint8_t>> lane_levels;  // word kinds: one byte array per lane
    std::vector<std::uint8_t> lane_words;                // per cell: runs on lane words
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shadow_levels;  // per cell: its byte levels (first, count)
    std::vector<std::uint8_t> bit_slot;                  // per level slot: kept by a cell on lane words
    Store shadow;                                        // one lane of one word cell at a time
    std::unique_ptr<Activity> probe;                     // the shadow's scheduler: one cell, no fanout
    std::vector<std::uint32_t> special;  // nets of the current word cell forced or changed in the pass
    LaneWord stale = 0;                  // lanes whose pending marks may have been consumed
};

template <class Lanes>
class Engine {
public:
    using V = typename Lanes::V;
    using StoreType = SignalStore<V>;
    static constexpr bool kLanes = StoreType::kLanes;
    static constexpr unsigned kMaxLanes = Lanes::kMaxLanes;
    using InitialValues = std::vector<std::pair<NetId, std::uint8_t>>;

    // An engine of `lanes` lanes over `list` (whose records are final) and its
    // clock network, with a store of `net_count` nets, in the state of a
    // freshly built design before its initial values (`apply_initial_values`).
    // `list`, `clocks`, `initial` and `host` must outlive it.
    Engine(const CellList& list, const ClockNetwork& clocks, std::size_t net_count, unsigned lanes,
           const InitialValues& initial, EngineHost& host);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    unsigned lanes() const { return lanes_count_; }
    LaneWord mask() const { return mask_; }
    StoreType& store() { return store_; }
    const StoreType& store() const { return store_; }
    std::vector<V>& levels() { return levels_; }
    const std::vector<V>& levels() const { return levels_; }
    const CellList& cell_list() const { return list_; }
    Activity& activity() { return *activity_; }
    const Activity& activity() const { return *activity_; }

    Evaluation evaluation() const { return mode_; }
    void set_evaluation(Evaluation mode);
    // Cell evaluations run so far (counted by a one-lane engine only).
    std::uint64_t cells_evaluated() const { return evaluated_; }
    // The tape of `Fields` mode, once chosen (one lane only).
    const FieldTape* tape() const { return tape_.get(); }
    // Bound on the passes of one settle (see engine.inl).
    std::size_t pass_limit() const;

    // One pass in the lanes of `live`; the first of a settle carries the
    // settle's clock edges first.  Returns the lanes it changed.
    LaneWord pass(LaneWord live, bool opens_settle);
    // A settle of the lanes of `live`; returns the lanes that failed (their
    // messages are recorded).
    LaneWord settle(LaneWord live);
    // The next settle opens a clock cycle (it shares the step before it).
    void open_step() { opens_step_ = true; }

    // The calls, each in every lane: a lane whose settle fails stops there and
    // the call fails with the message of the lowest failing lane.  With an
    // `interrupt` check, cycles stop at a cycle boundary (in every lane at
    // once) and the call fails with `Interrupted`.
    Result<void> eval();
    Result<void> eval_clocked(const std::optional<ClockConfig>& clock, std::size_t cycles,
                              const InterruptCheck* interrupt);
    Result<void> eval_reset_clocked(const std::optional<ClockConfig>& clock,
                                    const std::optional<ClockConfig>& reset, std::size_t cycles,
                                    const InterruptCheck* interrupt);
    // One instant per level word of `source`: drives every net of `clocks` to
    // its bit of the word, then one settle; in a timed schedule the host hears
    // of the instant's time first and the settle opens a step.  With an
    // `interrupt` check the run can stop between two instants, as cycles do
    // (`Interrupted` counts the instants completed).
    Result<void> run_instants(std::span<const NetId> clocks, const InstantSource& source,
                              const InterruptCheck* interrupt);

    // Lanes whose settle failed in the most recent call, their messages, and
    // the passes of each lane's most recent settle.
    LaneWord failed_lanes() const { return failed_; }
    const std::string& failure_message(unsigned lane) const { return messages_[lane]; }
    std::size_t last_settle_passes(unsigned lane) const { return passes_[lane]; }

    // Back to the state of a fresh design, initial values applied.
    void reset();
    // Gives the nets with an initial value theirs, in every lane.
    void apply_initial_values();
    // A write through the store's write protocol in the lanes of `lanes`.
    void drive(NetId n, std::uint8_t v, LaneWord lanes);

    // Forcing takes netlist ids.  An id below the numbering's net count that
    // nothing uses has no net in the store: forcing it is accepted and
    // changes nothing.
    Result<void> stick_signal(const NetNumbering& numbering, std::size_t net, std::uint64_t val, LaneWord lanes);
    Result<void> unstick_signal(const NetNumbering& numbering, std::size_t net, LaneWord lanes);

    // The digest `Design::state_digest` gives of a design in this lane's state.
    std::uint64_t state_digest(unsigned lane) const;

    // Bytes held by the engine besides its object, store and activity index.
    std::size_t bytes() const;

private:
    // The cells of a pass that has begun (and carried `carried`).
    LaneWord sweep(LaneWord live, LaneWord carried);
    // A one-lane settle in `Fields` mode; returns the passes it took when
    // the tape ran them all, or 0 after it ran the first pass's cells.
    std::size_t settle_fields(LaneWord live, LaneWord* changed);
    LaneWord run_cycles(const ClockConfig& clk, std::size_t cycles, LaneWord active, const InterruptCheck* interrupt,
                        std::optional<std::size_t>* stopped_at);
    __attribute__((noinline)) LaneWord carry_clock_edge(LaneWord live);
    __attribute__((noinline)) void name_changing_nets(LaneWord settling, std::size_t passes);
    void begin_call();
    Result<void> end_call() const;

    const CellList& list_;
    const ClockNetwork& clocks_;
    const InitialValues& initial_;
    EngineHost& host_;
    unsigned lanes_count_;
    LaneWord mask_;
    StoreType store_;
    std::vector<V> levels_;
    std::unique_ptr<Activity> activity_;
    Lanes lanes_;
    ClockNetwork::Scratch clock_scratch_;
    Evaluation mode_;
    bool opens_step_ = false;
    std::uint64_t evaluated_ = 0;
    LaneWord failed_ = 0;
    std::size_t passes_[kMaxLanes] = {};
    std::string messages_[kMaxLanes];
    std::vector<V> before_;  // values before the extra pass of a failing settle
    std::unique_ptr<FieldTape> tape_;  // one lane, `Fields` mode: built when first chosen
    // Every cell's outputs agree with its inputs, forced nets aside: the
    // most recent settle ended, and nothing but writes since (tape.h).
    bool consistent_ = false;
};

extern template class Engine<OneLane>;
extern template class Engine<Lanes64>;

}  // namespace korvel
