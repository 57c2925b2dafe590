// The field settle of one design: every pass of a settle at once.
//
// A net's *field* holds its values through the passes of a settle, one bit
// per pass.  A pass runs the cells in list order, so a cell reads a net as
// its driver left it in the same pass when the driver comes earlier in the
// list, and as it stood after the pass before when the driver comes later:
// the connection's delay is 0 or 1 pass, and the cell's output field is its
// function applied bit by bit to its input fields, each shifted by that
// delay.  Computed once per cell in a topological order of the combinational
// graph, the fields give every pass of the settle: all changes of a net are
// the bits where its field differs from the field shifted by one, the settle
// ends one pass after the highest such bit, and its change list orders the
// nets by (first changing pass, driver's place in the list), as the passes
// would have listed them.
//
// Fields are trimmed to a window.  When a settle begins with every cell's
// output agreeing with its inputs (after any settle that ended, unless
// forcing, a reset or a write to a cell's output came since), the nets that
// change first are those the settle's inputs moved: ports written before it,
// the flip-flops the clock carry fired (their old value before the first
// pass, their new one from it on) and the nets the carry moved.  A cell can
// then change only between its earliest and latest arrival from those, in
// passes, and its field is one 64-bit word: bit 0 its value before its
// window, bit j its value after pass `first + j - 1`.  Reading an input into
// a reader's window is a shift left by the difference of their windows and
// the delay, filling with the input's value before its window.  A settle
// that begins otherwise runs as passes.
//
// The *tape* is the list of cells evaluated that way, in that order: the
// truth-table records (combinational, one output, at most four inputs) that
// drive their net alone, are outside the clock network, on no combinational
// loop, and whose window is at most 62 passes wide.
//
// Every other cell (flip-flops, latches, word-level cells, memories, clock
// network cells, loops and what they feed, nets with several drivers, windows
// wider than a word) holds its outputs through the settle, as far as the tape
// knows.  Each runs through its own rule in a byte store of its own
// (`shadow_`), loaded with its nets as they stand in each pass where any of
// them changes (and in the first pass, where the passes run every cell): its
// reads of `sampled` and of current values, its kept levels and forcing
// behave as in the passes.  If one would change a net, the kept levels are
// restored, nothing of the settle has reached the store, and the settle
// continues with passes from the first pass on (`settle` returns 0).  That
// is exact: everything the passes would have done before is what the tape
// assumed, and the passes take over from their first cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "cell/mod.h"
#include "engine/signal.h"

namespace korvel {

struct CellList;
class ClockNetwork;

// One cell through its rule on a byte store (engine_one.cpp): a truth-table
// record by its table, any other by its kind's rule.
void run_byte_cell(const CellInstance& c, Eval<std::uint8_t>& bit, Eval<std::uint8_t>& word);

class FieldTape {
public:
    FieldTape(const CellList& list, const ClockNetwork& clocks, std::size_t net_count);

    // The passes of a settle whose first pass has begun and carried its clock
    // edges (`carried`: whether the carry changed a net).  Commits every
    // change of the settle to `store` and returns its pass count, or returns 0
    // with `store` and `levels` as they were when a cell off the tape acts.
    // Not run while `consistent` is false (then it returns 0 at once).
    std::size_t settle(Store& store, std::uint8_t* levels, bool carried, bool consistent);

    // Whether a write to net n between settles leaves every cell's output
    // agreeing with its inputs (n is not the output of a tape cell).
    bool source(NetId n) const { return base_[n] == kSource; }

    // Cells on the tape and off it, and cell evaluations run so far (each
    // cell of the tape once per settle, each replay of another cell once).
    std::size_t tape_cells() const { return cells_.size(); }
    std::size_t other_cells() const { return others_.size(); }
    std::uint64_t evaluated() const { return evaluated_; }
    // Settles run; those that ran as passes because a cell off the tape
    // acted after the first pass (or acted otherwise than the tape can
    // express), and because they began with cells disagreeing with their
    // inputs.
    std::uint64_t settles() const { return settles_; }
    std::uint64_t fallbacks() const { return fallbacks_; }
    std::uint64_t unsettled() const { return unsettled_; }
    std::size_t bytes() const;

private:
    // A truth-table record on the tape: inputs (net 0 where unused), output,
    // table (bit A + 2B + 4C + 8D), the shift of each input into the
    // output's window, and the cell's place in the list.
    struct Cell {
        std::uint32_t in[4];
        std::uint32_t out;
        std::uint32_t pos;
        std::uint16_t table;
        std::uint8_t shift[4];
        std::uint16_t pad = 0;
    };
    static_assert(sizeof(Cell) == 32);
    // A net of a cell off the tape, with its delay to that cell.
    struct Pin {
        std::uint32_t net;
        std::uint32_t delay : 1;
        std::uint32_t output : 1;
    };
    struct Levels {
        std::uint32_t first, count;
    };

    bool first_pass(Store& store, std::uint8_t* levels);
    bool check_others(Store& store, std::uint8_t* levels, std::size_t passes);
    bool load(const Store& store, std::size_t j, std::size_t q, bool assumed);
    int run(std::size_t j, std::uint8_t* levels, bool none);
    std::size_t fall_back(std::uint8_t* levels);
    void touch(std::uint32_t net);

    static constexpr std::uint32_t kSource = ~std::uint32_t{0};

    const CellList& list_;
    std::vector<Cell> cells_;                     // topological order
    std::vector<std::uint32_t> sources_;          // nets read by any cell and driven by none of the tape
    std::vector<std::uint32_t> others_;           // cells off the tape, in list order
    std::vector<std::uint32_t> other_pin_at_;     // per cell of others_: first of its pins (+1 entry)
    std::vector<Pin> other_pins_;
    std::vector<Levels> other_levels_;            // per cell of others_: its kept levels
    std::vector<std::uint8_t> other_plain_;       // per cell of others_: outputs distinct, none an input
    std::vector<std::uint8_t> multiple_;          // per net: driven by several cells
    std::vector<std::uint8_t> moved_;             // per net: written before this settle's first pass
    std::vector<std::uint32_t> acted_;            // cells off the tape that acted in the first pass
    std::vector<std::uint32_t> reader_at_, readers_;  // per net: the cells off the tape on it
    std::vector<std::uint32_t> mark_;             // per cell off the tape: the settle that touched it
    std::vector<std::uint32_t> touched_;          // cells off the tape a settle must run or check
    std::uint32_t epoch_ = 0;
    std::vector<std::uint64_t> fields_;           // per net
    std::vector<std::uint32_t> base_;             // per net: the pass of bit 0 of its field (kSource: 0)
    std::vector<std::uint32_t> changed_;          // tape cells whose output changed in this settle
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order_;  // (first changing pass, list place), net
    std::vector<std::uint64_t> when_;             // passes a cell off the tape runs in
    std::vector<std::uint8_t> saved_levels_;
    Store shadow_;
    std::uint64_t evaluated_ = 0;
    std::uint64_t settles_ = 0;
    std::uint64_t fallbacks_ = 0;
    std::uint64_t unsettled_ = 0;
};

}  // namespace korvel
