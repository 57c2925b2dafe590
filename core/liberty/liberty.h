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
// Both are told from the groups alone.  Every other cell is built (its
// functions parsed and tabulated) when a netlist first uses it, so the time
// to read a library follows its size, not the cost of its largest function;
// an error in a cell's functions is reported, with its line and column, when
// a netlist uses the cell.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cell/liberty_rules.h"
#include "cell/mod.h"
#include "failure.h"
#include "interrupt.h"

namespace korvel {

// ---------------------------------------------------------------------------
// Text.

// A token of the file as messages show it: between backticks, cut to about
// 60 characters (the cut one followed by its length), bytes that are not
// UTF-8 shown as their Latin-1 characters.
std::string liberty_echo(std::string_view token);

// Liberty text as UTF-8: a file is bytes, and a byte that does not begin a
// valid UTF-8 sequence is read as its Latin-1 character.
std::string liberty_utf8(std::string_view bytes);

// ---------------------------------------------------------------------------
// The group tree.

// `name : value ;` with where its value starts in the file.
struct LibertyAttribute {
    std::string name;
    std::string value;
    std::uint32_t line = 0;
    std::uint32_t column = 0;  // of the value's first character (inside its quotes)
    // Offsets into `value` where a line continuation (a backslash before the
    // end of a line) joined two lines of the file.
    std::vector<std::uint32_t> joins;

    // The line and column of byte `offset` of the value.
    std::pair<std::size_t, std::size_t> position(std::size_t offset) const;
};

struct LibertyGroup {
    std::string type;
    std::vector<std::string> args;
    std::vector<LibertyAttribute> simple;                                   // name : value
    std::vector<std::pair<std::string, std::vector<std::string>>> complex;  // name (values)
    std::vector<LibertyGroup> groups;
    std::size_t line = 0;

    // The last value of a simple attribute, or null.
    const std::string* attribute(std::string_view name) const;
    // The last simple attribute of that name, or null.
    const LibertyAttribute* find(std::string_view name) const;
};

// What of a file the tree keeps: everything, or only what the cell reader
// reads (the library's `type` groups and attributes, its cells' attributes
// and their pin, bus, bundle, pg_pin, ff, latch and statetable groups; timing
// and power groups are checked for syntax and dropped).
enum class LibertyScope : std::uint8_t { Everything, Cells };

// Parses Liberty text into its top group (`library (...) { ... }`).  Errors
// name `source`, the line and the column.  `interrupt` may stop it (the
// failure is then `Interrupted`).
Result<LibertyGroup> parse_liberty(std::string_view text, std::string_view source,
                                   LibertyScope scope = LibertyScope::Everything,
                                   const InterruptCheck* interrupt = nullptr);

// ---------------------------------------------------------------------------
// Boolean functions as truth tables.

// A function over a subset (its support) of a cell's variables: bit r of the
// table is the value for the support taking bit i of r as variable i.
struct TruthFunction {
    std::vector<std::uint32_t> support;  // variable indices, at most kMaxSupport
    std::vector<std::uint32_t> table;    // 2^support.size() bits, 32 a word
    static constexpr std::size_t kMaxSupport = 16;
    // The most work spent on one table: its rows (2^support) times the
    // operations of the function (for a statetable: its rows times its
    // entries).  Tables are built 64 rows a step, so the bound is about 2^28
    // word operations, a fraction of a second; past it a cell is refused
    // with an error rather than tabulated for minutes.
    static constexpr std::uint64_t kMaxWork = std::uint64_t{1} << 34;

    bool constant() const { return support.empty(); }
    bool value(std::uint64_t row) const { return (table[row >> 5] >> (row & 31)) & 1; }
};

// Parses a Liberty Boolean function over named variables (`index` gives a
// name's variable index) and tabulates it.  Fails with a message naming the
// unknown variable, the syntax error or the bound passed; `error_at`, when
// given, receives the offset in `text` the error is at.
Result<TruthFunction> parse_function(std::string_view text,
                                     const std::unordered_map<std::string, std::uint32_t>& index,
                                     std::size_t* error_at = nullptr);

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


// `s` with its ASCII letters in lower case: Liberty's directions, flags and
// pin roles compare without case.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

// The largest text a Liberty file may inflate to (a gzip'ed file can grow a
// thousand times; a larger plain file is read only up to this too).
inline constexpr std::uint64_t kDefaultLibertyMaxBytes = std::uint64_t{1} << 30;

// The text of a Liberty file, inflated when it is gzip'ed (one member or
// several), up to `max_bytes`: a larger text, a truncated or corrupt gzip
// stream fail with a `LibertyError` naming the file.  `interrupt` may stop it.
Result<std::string> read_liberty_file(const std::string& path, std::uint64_t max_bytes = kDefaultLibertyMaxBytes,
                                      const InterruptCheck* interrupt = nullptr);

// A cell of a library as read without its functions: its signal pins with
// their directions, its power and ground pins, and how it was sorted
// (`LibertyLibrary::cells`).
struct LibertyCellPins {
    std::string name;
    struct Pin {
        std::string name;
        std::string direction;  // as written: input, output, inout...
        std::uint32_t width;    // 0: one bit; else a bus of `width` bits
    };
    std::vector<Pin> pins;
    std::vector<std::pair<std::string, std::string>> pg_pins;  // name, pg_type ("" when not given)
    enum class Sort : std::uint8_t { Read, Ignored, Refused } sort = Sort::Read;
    std::string refusal;  // Refused: why
};

// The cells of one or more Liberty files, looked up by name.
//
// Reading a file parses it and sorts its cells by what their groups say
// (cells that compute nothing, cells that cannot be simulated with two
// values, and the rest); the rest are built into kinds, their functions
// parsed and tabulated, only when first looked up.  A library is shared by
// the designs built with it: lookups may come from several threads.
class LibertyLibrary {
public:
    LibertyLibrary() = default;
    LibertyLibrary(const LibertyLibrary&) = delete;
    LibertyLibrary& operator=(const LibertyLibrary&) = delete;

    // Reads a file (gzip'ed or plain) and adds its cells; a cell already read
    // from an earlier file keeps its first definition.  The text may not
    // exceed `max_bytes`; `interrupt` may stop the reading.
    Result<void> add_file(const std::string& path, std::uint64_t max_bytes = kDefaultLibertyMaxBytes,
                          const InterruptCheck* interrupt = nullptr);
    // Adds the cells of Liberty text; `source` names it in errors.
    Result<void> add_text(std::string_view text, std::string_view source,
                          const InterruptCheck* interrupt = nullptr);

    // The kind of a cell type: null when the library has no such cell or
    // cannot simulate it (`refusal`), a failure when the cell's definition is
    // in error (a function's syntax, an unknown pin, a bound passed).
    Result<const CellType*> find(std::string_view type) const;
    // The kind of a cell type, or null (also for a cell in error).
    const CellType* lookup(std::string_view type) const;
    // Why a cell of the library cannot be simulated, or null when it can or is unknown.
    const std::string* refusal(std::string_view type) const;
    // Cells ignored because they compute nothing (fill, tap, decap, diodes...).
    const std::vector<std::string>& ignored() const { return ignored_; }
    // Cells to be built when used, and built.
    std::size_t size() const { return order_.size(); }
    // The files read, in order.
    const std::vector<std::string>& files() const { return file_names_; }
    // Every kind, in reading order: builds every cell (cells in error left out).
    std::vector<const LibertyCellKind*> kinds() const;
    // Every cell with its pins, in reading order, ignored and refused ones
    // included; builds nothing.
    std::vector<LibertyCellPins> cells() const;
    // The line printed after reading: how many cells were read, ignored and refused.
    std::string summary() const;
    // The pins of any cell of the files (the first file defining it wins), or null.
    const LibertyCellInterface* interface(std::string_view type) const;

    // A file's bus types ("[7:0]"-style bounds of its `type` groups).
    struct BusType {
        std::uint32_t from = 0, to = 0;
    };

private:
    struct File {
        std::string source;
        LibertyGroup top;
        std::unordered_map<std::string, BusType> types;
    };
    struct Entry {
        const LibertyGroup* group = nullptr;
        const File* file = nullptr;
        enum class State : std::uint8_t { Pending, Built, Failed } state = State::Pending;
        const CellType* type = nullptr;
        std::optional<Failure> error;
    };
    Entry* entry(std::string_view type) const;
    void build(Entry& e) const;

    std::deque<File> files_;
    std::vector<std::string> file_names_;
    std::vector<std::string> order_;  // cells to build, in reading order
    // Cells by name; the kinds and types built on first lookup.
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, Entry> entries_;
    mutable std::deque<LibertyCellKind> kinds_;
    mutable std::deque<CellType> types_;
    std::unordered_map<std::string, std::string> refused_;
    std::vector<std::string> ignored_;
    std::unordered_map<std::string, LibertyCellInterface> interfaces_;
};

// Builds a cell of a Liberty kind (the kind's `build`).
CellInstance build_liberty_cell(const Connections& c, const Parameters& p, CellBuilder& b);

}  // namespace korvel
