// A built design: the flattened netlist, the ordered cell records, the net
// store and the port table; evaluation, clocking, forcing and toggle counts.
//
// Evaluation runs passes over the cell array in order until a pass changes no
// net.  Writes take effect at once (a later cell in the same pass reads them);
// clocked cells act once per arrival of their clock at its active level and
// sample their data inputs as they stood when the pass began; they read the
// clock itself as it stood then too, so a clock that a register changes within
// a pass arrives in the next one, after that edge's updates.  The first pass
// of a settle begins by carrying the settle's clock edges through the clock
// network (clock_network.h), so flip-flops behind gated clocks sample what
// those clocked directly sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "observe/time_base.h"
#include "cell/mod.h"
#include "engine/clock_network.h"
#include "engine/engine.h"
#include "failure.h"
#include "interrupt.h"
#include "netlist/netlist_wrapper.h"
#include "engine/signal.h"

namespace korvel {

class LibertyLibrary;

struct PortEntry {
    std::size_t count = 1;  // array elements
    std::size_t width = 0;  // bits per element
    PortDirection direction = PortDirection::Input;
};
using PortTable = std::unordered_map<std::string, PortEntry>;

// Type name -> (replacement type name, optional pin map).
using CellMapping =
    std::unordered_map<std::string, std::pair<std::string, std::optional<std::unordered_map<std::string, std::string>>>>;

// The evaluation list and everything its records point into.
struct CellList {
    std::vector<CellInstance> cells;
    std::vector<std::uint32_t> pool;
    std::vector<std::uint8_t> level_init;
    std::vector<std::uint8_t> level_reset;
    std::uint64_t max_net = 1;
    // Per-cell pin roles, filled by CellBuilder while constructors run, one
    // group per cell in evaluation order: cell i's nets are
    // cell_nets[cell_net_offsets[i] .. cell_net_offsets[i+1]).  A group holds
    // every net the cell's record took from its pins (the first net of a
    // single-bit pin, every net of a list pin), once per pin, with the role
    // its kind's description gives the pin.
    std::vector<std::uint32_t> cell_net_offsets;  // cells.size() + 1 entries
    std::vector<CellNet> cell_nets;
    // Per record, the index of the `cell_names` entry it was built from
    // (empty for hand-built lists).
    std::vector<std::uint32_t> cell_origin;
    // Input bits with nothing connected that read 0 (see instantiate_cells).
    std::size_t zeroed_inputs = 0;

    // A builder that fills this list's pool, levels and pin roles.
    CellBuilder builder() { return CellBuilder{pool, level_init, level_reset, &cell_net_offsets, &cell_nets}; }
};

// The fanout index of a cell list over a store of `net_count` nets.
std::unique_ptr<Activity> build_activity(const CellList& list, std::size_t net_count);

// The engine's numbering of nets.  A netlist may number its nets sparsely (up
// to the id cap); inside the engine every net the design uses gets a dense id,
// its rank among the used netlist ids, so the store is sized by what the
// design uses.  The map is monotone: consecutive netlist ids stay consecutive
// (word cells keep their runs), and the constants 0 and 1 keep their ids.
// Everything the API shows (forcing, the netlist export, the graph, messages)
// speaks netlist ids; everything that indexes the store uses dense ids.
class NetNumbering {
public:
    static constexpr NetId npos = static_cast<NetId>(-1);

    NetNumbering() : ids_{0, 1} {}
    // The numbering of every netlist id below `net_count` (tests, hand-built designs).
    static NetNumbering identity(std::size_t net_count);
    // The numbering of the given ids (any order, repetitions allowed, each
    // below the id cap) and of the constants.
    static NetNumbering of_used(std::vector<std::uint32_t> used);

    // The dense id of a netlist id, or npos when no cell, port or signal uses it.
    NetId dense(std::uint64_t netlist_id) const;
    std::uint64_t netlist_id(NetId dense) const { return ids_[dense]; }
    // Number of dense ids: the size of the store.
    std::size_t used() const { return ids_.size(); }
    // One more than the largest netlist id used (at least 2).
    std::size_t net_count() const { return ids_.empty() ? 2 : std::max<std::size_t>(ids_.back() + 1, 2); }

private:
    std::vector<std::uint32_t> ids_;  // dense id -> netlist id, ascending
};

// Builds one record per entry of `cell_names`, last entry first.  Connection
// bits are netlist ids; with a numbering they are stored as its dense ids.
// Types the built-in kinds do not know are looked up in `library` when given.
// An input pin with nothing connected fails the build, or reads 0 when
// `unconnected_inputs_read_zero` (counted in the list's `zeroed_inputs`).
Result<CellList> instantiate_cells(const FlatNetlist& flat, const CellMapping* mapping,
                                   const NetNumbering* numbering = nullptr, const LibertyLibrary* library = nullptr,
                                   bool unconnected_inputs_read_zero = false);

// One entry per top-level port: one element carrying all of its bits.
Result<PortTable> build_port_table(const Module& top);

struct ClockConfig {
    NetId net;
    std::uint8_t polarity;
};

// How `settle` runs its passes.  `Activity` (the default) evaluates only the
// cells with a reason to run (activity.h); `Full` evaluates every cell in
// every pass.  `Fields` runs all passes of a settle at once on bit fields
// (engine/tape.h), falling back to the full sweep's passes for a settle in
// which a cell off its tape acts after the clock carry; a batch of lanes
// sweeps in full there.  All give the same results; the full sweep is the
// reference.
enum class Evaluation : std::uint8_t { Activity, Full, Fields };

// What construction does with undefined ("x", "z") bits of the netlist:
// `Error` fails on the first one met, `Zero` maps them all to 0 first.
enum class UndefinedBits : std::uint8_t { Error, Zero };

// The note attached to the failure of an undefined bit under `Error`.
extern const char* const kUndefinedBitsNote;

// What the design keeps of its netlist once it is built: the model itself only
// as its compact JSON text, compressed (the netlist export writes that text and
// the graph reads it again), and compact tables of what simulation needs.
class NetlistRecord {
public:
    // Takes what it keeps from `flat`, whose signal lists hold dense ids.
    explicit NetlistRecord(const FlatNetlist& flat);

    const std::string& top() const { return top_; }
    // The model as compact JSON text (keys in declaration order, every field).
    std::string json() const;
    // The model read again, with the top module, `cell_names` and
    // `cell_file_names`; its signal and scope tables are left empty.
    FlatNetlist structure() const;

    // The named signals: scope path, local name, dense net ids (least
    // significant first).  One entry per distinct hierarchical name.
    struct Signal {
        const ScopePath& scope;
        std::string_view name;
        std::span<const std::uint32_t> nets;
    };
    std::size_t signal_count() const { return signals_.size(); }
    Signal signal(std::size_t i) const;
    // The scope path of entry i of `cell_names`.
    const ScopePath& cell_scope(std::size_t i) const { return paths_[cell_scope_.at(i)]; }
    // The local name of entry i of `cell_names`.
    std::string_view cell_name(std::size_t i) const {
        const std::uint32_t begin = i ? cell_name_end_.at(i - 1) : 0;
        return std::string_view(cell_names_).substr(begin, cell_name_end_.at(i) - begin);
    }
    const std::vector<ScopePath>& scopes() const { return scopes_; }  // distinct, no order

    // Bytes held, by part (for the memory benchmark).
    struct Footprint {
        std::size_t model = 0, cell_names = 0, signals = 0;
    };
    Footprint footprint() const;

private:
    std::uint32_t intern(const ScopePath& scope, std::unordered_map<ScopePath, std::uint32_t, ScopePathHash>& index);

    std::string top_;
    std::string model_;  // deflated JSON text
    std::size_t model_size_ = 0;
    std::vector<ScopePath> paths_;  // interned scope paths of cells and signals
    std::vector<ScopePath> scopes_;
    // cell_names: scope path index and local name of each, names back to back
    std::vector<std::uint32_t> cell_scope_;
    std::vector<std::uint32_t> cell_name_end_;
    std::string cell_names_;
    // cell_file_names, back to back; empty when every cell's key in the file
    // is the text of its hierarchical name
    std::vector<std::uint32_t> cell_file_end_;
    std::string cell_file_names_;
    struct SignalEntry {
        std::uint32_t scope, name_end, nets_end;
    };
    std::vector<SignalEntry> signals_;
    std::string signal_names_;
    std::vector<std::uint32_t> signal_nets_;
};

// What `state_digest` folds a state into, one word at a time (FNV-1a with a
// final shift); a batch lane's digest folds the same words the same way.
struct StateDigest {
    std::uint64_t h = 0xcbf29ce484222325u;
    void mix(std::uint64_t x) {
        h ^= x;
        h *= 0x100000001b3u;
        h ^= h >> 29;
    }
};

// A design is the holder of a one-lane engine (engine.h): the netlist record,
// the numbering, the cell list, the ports and the time base are its own.
class Design final : private EngineHost {
public:
    // A design whose nets are numbered as in the netlist, 0 to net_count - 1
    // (hand-built designs and tests).
    Design(FlatNetlist flat, CellList cells, PortTable ports, std::size_t net_count);
    // A design whose cells and named signals already hold dense ids of `numbering`.
    Design(const FlatNetlist& flat, CellList cells, PortTable ports, NetNumbering numbering);
    Design(const Design&) = delete;
    Design& operator=(const Design&) = delete;

    // Reads, orders, flattens and instantiates; numbers the nets densely and
    // sizes the store by the nets the design uses.  Undefined bits ("x", "z")
    // fail the build (`UndefinedBits::Error`, with a note naming the other
    // choice) or are mapped to 0 first (`UndefinedBits::Zero`, see
    // `map_undefined_bits`; their count goes to `*mapped` when given).
    // Cell types the built-in kinds do not know are looked up in `library`.
    static Result<std::unique_ptr<Design>> build(std::string_view netlist_bytes, std::string_view order_text,
                                                 const std::optional<std::string>& separator,
                                                 const std::optional<std::string>& top_module,
                                                 const CellMapping* mapping,
                                                 UndefinedBits undefined = UndefinedBits::Error,
                                                 std::size_t* mapped = nullptr,
                                                 const LibertyLibrary* library = nullptr);

    // --- evaluation ---------------------------------------------------------
    // One pass, as a settle runs after its first (no clock edge carried first).
    void evaluate_pass();
    // Runs passes until one changes nothing.  A design that keeps changing past
    // `pass_limit()` passes fails with a message naming nets still changing.
    Result<void> settle();
    std::size_t pass_limit() const { return engine_.pass_limit(); }
    std::size_t last_settle_passes() const { return engine_.last_settle_passes(0); }
    // The nets (dense ids) the write protocol changed during the most recent
    // settle (including clock, reset and port writes made since the settle
    // before), each once, in the order of their first change.
    const std::vector<NetId>& settle_changes() const { return engine_.store().settle_changes(); }

    Evaluation evaluation() const { return engine_.evaluation(); }
    // Cell evaluations run since the design was built (both modes).
    std::uint64_t cells_evaluated() const { return engine_.cells_evaluated(); }
    // The tape of `Evaluation::Fields`, once that mode has been chosen.
    const FieldTape* field_tape() const { return engine_.tape(); }
    // A 64-bit digest of the whole simulation state: every net's value,
    // forcing and counts, and every kept level.
    std::uint64_t state_digest() const;
    void set_evaluation(Evaluation mode);

    void reset();
    Result<void> eval() { return settle(); }
    // With an `interrupt` check, a run can stop at a cycle boundary: it then
    // fails with `Interrupted`, the cycles completed so far applied (and for
    // `eval_reset_clocked`, the reset released and settled as at its end).
    Result<void> eval_clocked(std::size_t cycles, const InterruptCheck* interrupt = nullptr);
    Result<void> eval_reset_clocked(std::size_t cycles, const InterruptCheck* interrupt = nullptr);

    // --- several clocks in real time -------------------------------------------
    // A settle stamped at `time` on the time base (ticks since the restart; a
    // time before now() is taken as now()).
    Result<void> settle_at(std::uint64_t time);
    // Moves the time base on to `time` without a settle (the end of a run
    // whose last instant came earlier).
    void advance_time(std::uint64_t time) { time_base_.advance_to(time); }
    // One instant per entry of `times` (ascending): drives every net of
    // `clocks` (dense ids) to its bit of `levels[k]` (bit j for clocks[j]),
    // then one settle stamped at times[k].  Edges of several clocks at one
    // instant are driven together, so every flip-flop they clock samples
    // before any of them updates, as Verilog's non-blocking assignments do.
    Result<void> run_instants(std::span<const NetId> clocks, std::span<const std::uint64_t> times,
                              std::span<const std::uint64_t> levels);
    // The same over a schedule handed over a stretch at a time (every
    // stretch timed); with an `interrupt` check it can stop between two
    // instants, failing with `Interrupted` (the instants completed applied).
    Result<void> run_instants(std::span<const NetId> clocks, const InstantSource& source,
                              const InterruptCheck* interrupt = nullptr);

    // --- forcing (netlist ids) ------------------------------------------------
    Result<void> stick_signal(std::size_t net, std::uint64_t val);
    Result<void> unstick_signal(std::size_t net);

    // --- nets -----------------------------------------------------------------
    const NetNumbering& numbering() const { return numbering_; }
    // One more than the largest netlist id the design uses (at least 2).
    std::size_t net_count() const { return numbering_.net_count(); }

    // --- ports --------------------------------------------------------------
    const PortEntry* port(std::string_view name) const;
    // The dense ids of the named signal whose text form is the port's name.
    const std::vector<NetId>* port_nets(std::string_view name) const;

    // --- structure ----------------------------------------------------------
    const NetlistRecord& netlist() const { return record_; }
    const std::vector<CellInstance>& cells() const { return list_.cells; }
    const std::vector<std::uint8_t>& levels() const { return engine_.levels(); }
    const CellList& cell_list() const { return list_; }
    const ClockNetwork& clock_network() const { return clocks_; }
    // Per dense net, the scope of the cell that drives it (the first in list
    // order when several do), or null for a net no cell drives (input ports,
    // constants, undriven nets).
    std::vector<const ScopePath*> driver_scopes() const;
    Store& store() { return engine_.store(); }
    const Store& store() const { return engine_.store(); }
    PortTable& port_table() { return ports_; }
    const PortTable& port_table() const { return ports_; }

    std::optional<ClockConfig> clock;  // dense ids
    std::optional<ClockConfig> reset_net;

    // --- time base and observer (see time_base.h) -----------------------------
    const TimeBase& time_base() const { return time_base_; }
    // Attaches `o` (or detaches with nullptr); it is called after every settle.
    void set_observer(SettleObserver* o) { observer_ = o; }
    SettleObserver* observer() const { return observer_; }

    // Bytes held, by part (for the memory benchmark).
    struct Footprint {
        NetlistRecord::Footprint netlist;
        std::size_t cells = 0, pool = 0, levels = 0, store = 0, numbering = 0, ports = 0;
        std::size_t pin_roles = 0, activity = 0, time_base = 0, clock_network = 0;
    };
    Footprint footprint() const;

private:
    friend class Batch;  // names nets in its messages as the design does, starts from its initial values
    // What the engine asks of its holder (engine.h): the time base closes
    // every settle's step (the settle that opens a clock cycle or an instant
    // shares the step of the one before it) and tells the observer.
    std::string describe_net(NetId n) const override;
    void settled(bool opens_step) override;
    void forced(NetId n) override { time_base_.touch(n); }
    void instant(std::uint64_t time) override { time_base_.advance_to(time); }

    NetlistRecord record_;
    NetNumbering numbering_;
    CellList list_;
    PortTable ports_;
    std::unordered_map<std::string, std::vector<NetId>> port_nets_;
    // (dense net, value) from the `init` attributes of the named signals:
    // the values flip-flop outputs start with.
    std::vector<std::pair<NetId, std::uint8_t>> initial_values_;
    ClockNetwork clocks_;
    Engine<OneLane> engine_;
    TimeBase time_base_{engine_.store()};
    SettleObserver* observer_ = nullptr;
};

}  // namespace korvel
