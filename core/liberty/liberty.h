// Cell kinds read from Liberty files.
//
// A Liberty file is read into its group tree (`parse_liberty`), and every
// cell that computes something becomes a kind of its own (`LibertyCellKind`,
// a `CellRegistration` built at run time): its pins with their direction, and
// its behaviour as small truth tables over its pins and state variables.
// Such a kind is built as one of the generic rule families of
// cell/liberty_rules.h, which the evaluation pass and the batch engine run like
// any built-in kind.  A combinational cell with one output of at most four
// inputs is built straight as a truth-table record (design.h), one of five or
// six inputs as a 64-entry table record; a flip-flop or latch that is exactly
// a built-in ASAP7 kind is built as that kind's record.
//
// What is read, as Yosys's `read_liberty` reads it and, where Yosys leaves
// things open, as the Liberty reference defines them:
// - `pin` direction and `function` (operators `!` `'` `&` `*` `|` `+` `^`,
//   juxtaposition for AND, parentheses, `0` and `1`); several outputs;
// - `ff` (`clocked_on`, `next_state`, `clear`, `preset`,
//   `clear_preset_var1/2`) and `latch` (`enable`, `data_in`, `clear`,
//   `preset`) groups with outputs as functions of their state variables;
// - `statetable` with `state_function` / `internal_node` outputs;
// - `clock_gating_integrated_cell` (a latch or statetable of its own, or
//   the behaviour the flavour names when the cell gives none);
// - `bus` and `bundle` pins (one list pin per bus, bundle members as pins);
// - `test_cell` groups are not read: the cell's own behaviour is what counts.
// Cells that compute nothing (no signal output) are ignored; cells that
// cannot be simulated with two values (three-state outputs, pads, outputs
// without a function) are kept as refusals reported when a netlist uses one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cell/liberty_rules.h"
#include "cell/mod.h"
#include "failure.h"

namespace korvel {

// ---------------------------------------------------------------------------
// The group tree.

struct LibertyGroup {
    std::string type;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> simple;                // name : value
    std::vector<std::pair<std::string, std::vector<std::string>>> complex;  // name (values)
    std::vector<LibertyGroup> groups;
    std::size_t line = 0;

    // The last value of a simple attribute, or null.
    const std::string* attribute(std::string_view name) const;
};

// Parses Liberty text into its top group (`library (...) { ... }`).  Errors
// name `source` and the line.
Result<LibertyGroup> parse_liberty(std::string_view text, std::string_view source);

// ---------------------------------------------------------------------------
// Boolean functions as truth tables.

// A function over a subset (its support) of a cell's variables: bit r of the
// table is the value for the support taking bit i of r as variable i.
struct TruthFunction {
    std::vector<std::uint32_t> support;  // variable indices, at most kMaxSupport
    std::vector<std::uint32_t> table;    // 2^support.size() bits, 32 a word
    static constexpr std::size_t kMaxSupport = 16;

    bool constant() const { return support.empty(); }
    bool value(std::uint64_t row) const { return (table[row >> 5] >> (row & 31)) & 1; }
};

// Parses a Liberty Boolean function over named variables (`index` gives a
// name's variable index, or -1 when unknown).  Fails with a message naming
// the unknown variable or the syntax error.
Result<TruthFunction> parse_function(std::string_view text,
                                     const std::unordered_map<std::string, std::uint32_t>& index);

// ---------------------------------------------------------------------------
// Liberty kinds.

using LibertyMode = LibertyModeTag;  // cell/liberty_rules.h

// The value a state variable takes when clear and preset are both active.
enum class ClearPreset : std::uint8_t { Low, High, Keep, Toggle, Unknown };

struct LibertyCellKind : CellRegistration {
    std::string name;
    LibertyMode mode = LibertyMode::Comb;
    // Pins in description order (inputs, then outputs); names own their text.
    std::deque<std::string> pin_names;
    std::vector<PinSpec> pin_specs;
    std::vector<std::uint32_t> bus_width;  // per pin: 0 for a single bit, else the list length
    std::uint32_t inputs = 0;              // input variables (a bus counts its bits)
    std::uint32_t outputs = 0;             // output bits
    std::uint32_t states = 0;              // state variables (IQ, IQN; statetable nodes)
    // Per mode: Flop: clocked_on, next_state, clear, preset; Latch: enable,
    // data_in, clear, preset; Table: the next value of every node.  Then one
    // function per output bit.  A missing control has an empty table.
    std::vector<TruthFunction> functions;
    ClearPreset var1 = ClearPreset::Low, var2 = ClearPreset::High;
    bool has_var = false;                  // clear_preset_var1/2 given
    std::vector<std::uint32_t> edge_inputs;  // statetable inputs read for edges (R, F)
    std::uint32_t current_inputs = 0;        // statetable: inputs read at their current value (bit mask)
    std::int32_t table16 = -1;  // one output of at most four inputs: its truth-table record's table
    std::optional<std::uint64_t> lut64;  // one output of five or six inputs: its record's table
    // A cell whose behaviour is exactly a built-in single-bit kind's (a
    // flip-flop or latch of one output) is built as that kind's record:
    // `rule` is the kind, `rule_inputs` the input variables in its record's
    // order (the output follows).
    std::optional<Kind> rule;
    std::vector<std::uint32_t> rule_inputs;
};

// What a netlist reader needs of a cell, whether it is simulated, refused or
// ignored: its signal pins in file order, its power and ground pins, and
// whether it stores state (an `ff`, `latch`, `ff_bank` or `latch_bank` group).
struct LibertyPinInterface {
    std::string name;
    std::string direction;  // as written, lower case: input, output, inout, ...
    std::uint32_t width = 0;  // 0: a single bit; else a bus of bit_from..bit_to
    std::uint32_t from = 0, to = 0;
};
struct LibertyCellInterface {
    std::vector<LibertyPinInterface> pins;
    std::vector<std::pair<std::string, std::string>> pg_pins;  // name, pg_type ("" when not given)
    bool sequential = false;

    const LibertyPinInterface* pin(std::string_view name) const;
    const std::string* pg_type(std::string_view name) const;
    // No signal output: fill, tap, decap and antenna cells.
    bool computes_nothing() const;
};

// The interface of every cell of a library group, by name (interface.cpp).
void read_cell_interfaces(const LibertyGroup& library,
                          std::unordered_map<std::string, LibertyCellInterface>& out);

// The cells of one or more Liberty files, looked up by name.
class LibertyLibrary {
public:
    LibertyLibrary() = default;
    LibertyLibrary(const LibertyLibrary&) = delete;
    LibertyLibrary& operator=(const LibertyLibrary&) = delete;

    // Reads a file (gzip'ed or plain) and adds its cells; a cell already read
    // from an earlier file keeps its first definition.
    Result<void> add_file(const std::string& path);
    // Adds the cells of Liberty text; `source` names it in errors.
    Result<void> add_text(std::string_view text, std::string_view source);

    // The kind of a cell type, or null.
    const CellType* lookup(std::string_view type) const;
    // Why a cell of the library cannot be simulated, or null when it can or is unknown.
    const std::string* refusal(std::string_view type) const;
    // Cells ignored because they compute nothing (fill, tap, decap, diodes...).
    const std::vector<std::string>& ignored() const { return ignored_; }
    std::size_t size() const { return kinds_.size(); }
    // The files read, in order.
    const std::vector<std::string>& files() const { return files_; }
    // Every kind, in reading order.
    std::vector<const LibertyCellKind*> kinds() const;
    // The line printed after reading: how many cells were read, ignored and refused.
    std::string summary() const;
    // The pins of any cell of the files (the first file defining it wins), or null.
    const LibertyCellInterface* interface(std::string_view type) const;

private:
    std::deque<LibertyCellKind> kinds_;
    std::deque<CellType> types_;
    std::unordered_map<std::string_view, const CellType*> by_name_;
    std::unordered_map<std::string, std::string> refused_;
    std::vector<std::string> ignored_;
    std::vector<std::string> files_;
    std::unordered_map<std::string, LibertyCellInterface> interfaces_;
};

// Builds a cell of a Liberty kind (the kind's `build`).
CellInstance build_liberty_cell(const Connections& c, const Parameters& p, CellBuilder& b);

}  // namespace korvel
