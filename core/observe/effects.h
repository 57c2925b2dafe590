// The events of a design's `$print` and `$check` cells, as text.
//
// A design with such cells keeps one `EffectCell` per cell: its format (the
// FORMAT parameter of Yosys's cells, parsed once), its flavour, priority,
// source location and scope.  After every settle `Effects::settled` collects
// what happened in it: the triggered cells that fired (cell/simlib/effects.h)
// and the untriggered ones whose inputs changed with EN set, orders them by
// PRIORITY (higher first, as Yosys orders the statements of one process), and
// renders their text.  The events wait in `pending` until the caller takes
// them; nothing here writes anywhere.  A batch's lanes run the cells but
// keep no events (one line per lane would drown the output).
//
// What an event says, as Icarus Verilog says it:
//   * `$print`: the formatted text, as `$display` or `$write` gives it
//     (`$display`'s newline is part of the format; a NUL byte of a `%s`
//     argument is a blank, and the leading ones of `%0s` are left out);
//   * a failing `assert` or `assume` (EN set, A = 0): "ERROR: <file>:<line>: "
//     and the formatted message, then "       Time: <t> Scope: <scope>" on a
//     line of its own; <t> is the design's time (steps, or the ticks of a
//     run in real time).  `cover`, `live` and `fair` report nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/signal.h"

namespace korvel {

struct CellList;
struct FlatNetlist;

// One part of a format: literal text, or an argument slice with its layout
// (Yosys's `{size:...}` substitution).
struct FormatPart {
    enum class Type : std::uint8_t { Literal, Integer, String, Unichar, Time };
    enum class Justify : std::uint8_t { Right, Left, Numeric };
    enum class Sign : std::uint8_t { Minus, Plus, Space };
    Type type = Type::Literal;
    std::string text;             // Literal
    std::uint32_t offset = 0;     // first argument bit
    std::uint32_t size = 0;       // argument bits
    Justify justify = Justify::Right;
    char padding = ' ';
    std::uint32_t width = 0;
    std::uint8_t base = 10;
    Sign sign = Sign::Minus;
    bool is_signed = false, upper = false, show_base = false, group = false;
};

// Parses a FORMAT parameter over `args` argument bits; false (and `out` holds
// the whole text as one literal) when it is not a valid format.
bool parse_format(std::string_view format, std::uint32_t args, std::vector<FormatPart>& out);
// The text of `parts` for argument bits `args` (least significant first) at `time`.
std::string render_format(const std::vector<FormatPart>& parts, const std::uint8_t* args, std::uint32_t nargs,
                          std::uint64_t time);

struct EffectCell {
    std::uint32_t cell = 0;  // index in the cell list
    bool check = false;
    std::string flavor;      // `$check`: "assert", "assume", "cover", "live", "fair"
    std::int64_t priority = 0;
    std::string where;       // "file:line" of the statement, from its `src`
    std::string scope;       // the top module and the instance path, joined with "."
    std::vector<FormatPart> format;
};

struct EffectEvent {
    std::uint32_t cell;      // index in the cell list
    bool check;              // a failed check (else a print)
    std::string text;
};

class Effects {
public:
    Effects() = default;
    // The effect cells of `list`, described from the netlist they were built from.
    Effects(const FlatNetlist& flat, const CellList& list);

    bool empty() const { return cells_.empty(); }
    const std::vector<EffectCell>& cells() const { return cells_; }

    // Collects the events of the settle just ended (levels: the design's
    // kept levels).
    void settled(const CellList& list, std::uint8_t* levels, const Store& store, std::uint64_t time);
    // The events collected so far, oldest first; the list is emptied.
    std::vector<EffectEvent> take();
    bool has_pending() const { return !pending_.empty(); }

private:
    std::vector<EffectCell> cells_;
    std::vector<EffectEvent> pending_;
    std::vector<std::pair<std::int64_t, std::size_t>> fired_;  // scratch: (priority, cell entry)
    std::vector<std::uint8_t> scratch_;
};

}  // namespace korvel
