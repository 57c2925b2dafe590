// A built design: the flattened netlist, the ordered cell records, the net
// store and the port table; evaluation, clocking, forcing and toggle counts.
//
// Evaluation runs passes over the cell array in order until a pass changes no
// net.  Writes take effect at once (a later cell in the same pass reads them);
// clocked cells act once per arrival of their clock at its active level and
// sample their data inputs as they stood when the pass began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cell/mod.h"
#include "failure.h"
#include "netlist_wrapper.h"
#include "signal.h"

namespace korvel {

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

    // A builder that fills this list's pool, levels and pin roles.
    CellBuilder builder() { return CellBuilder{pool, level_init, level_reset, &cell_net_offsets, &cell_nets}; }
};

// The fanout index of a cell list over a store of `net_count` nets.
std::unique_ptr<Activity> build_activity(const CellList& list, std::size_t net_count);

// Builds one record per entry of `cell_names`, last entry first.
Result<CellList> instantiate_cells(const FlatNetlist& flat, const CellMapping* mapping);

// One entry per top-level port: one element carrying all of its bits.
Result<PortTable> build_port_table(const Module& top);

struct ClockConfig {
    NetId net;
    std::uint8_t polarity;
};

// How `settle` runs its passes.  `Activity` (the default) evaluates only the
// cells with a reason to run (activity.h); `Full` evaluates every cell in
// every pass.  Both give the same results; the full sweep is the reference.
enum class Evaluation : std::uint8_t { Activity, Full };

class Design {
public:
    Design(FlatNetlist flat, CellList cells, PortTable ports, std::size_t net_count);
    Design(const Design&) = delete;
    Design& operator=(const Design&) = delete;

    // Reads, orders, flattens and instantiates; sizes the store from every net
    // id the design uses (never below 2).
    static Result<std::unique_ptr<Design>> build(std::string_view netlist_bytes, std::string_view order_text,
                                                 const std::optional<std::string>& separator,
                                                 const std::optional<std::string>& top_module,
                                                 const CellMapping* mapping);

    // --- evaluation ---------------------------------------------------------
    void evaluate_pass();
    // Runs passes until one changes nothing.  A design that keeps changing past
    // `pass_limit()` passes fails with a message naming nets still changing.
    Result<void> settle();
    std::size_t pass_limit() const;
    std::size_t last_settle_passes() const { return last_passes_; }
    // The nets the write protocol changed during the most recent settle
    // (including clock, reset and port writes made since the settle before),
    // each once, in the order of their first change.
    const std::vector<NetId>& settle_changes() const { return store_.settle_changes(); }

    Evaluation evaluation() const { return mode_; }
    // Cell evaluations run since the design was built (both modes).
    std::uint64_t cells_evaluated() const { return evaluated_; }
    // A 64-bit digest of the whole simulation state: every net's value,
    // forcing and counts, and every kept level.
    std::uint64_t state_digest() const;
    void set_evaluation(Evaluation mode);

    void reset();
    Result<void> eval() { return settle(); }
    Result<void> eval_clocked(std::size_t cycles);
    Result<void> eval_reset_clocked(std::size_t cycles);

    // --- forcing ------------------------------------------------------------
    Result<void> stick_signal(std::size_t net, std::uint64_t val);
    Result<void> unstick_signal(std::size_t net);

    // --- ports --------------------------------------------------------------
    const PortEntry* port(std::string_view name) const;
    const std::vector<NetId>* port_nets(std::string_view name) const;

    // --- structure ----------------------------------------------------------
    const FlatNetlist& flat() const { return flat_; }
    const std::vector<CellInstance>& cells() const { return list_.cells; }
    const std::vector<std::uint8_t>& levels() const { return levels_; }
    const CellList& cell_list() const { return list_; }
    Store& store() { return store_; }
    const Store& store() const { return store_; }
    PortTable& port_table() { return ports_; }
    const PortTable& port_table() const { return ports_; }

    std::optional<ClockConfig> clock;
    std::optional<ClockConfig> reset_net;

private:
    Result<void> run_cycles(std::size_t cycles);
    std::string describe_net(NetId n) const;

    FlatNetlist flat_;
    CellList list_;
    PortTable ports_;
    Store store_;
    std::vector<std::uint8_t> levels_;
    std::unique_ptr<Activity> activity_;
    Evaluation mode_ = Evaluation::Activity;
    std::size_t last_passes_ = 0;
    std::uint64_t evaluated_ = 0;
};

}  // namespace korvel
