// The memory kind `$mem_v2`: SIZE words of WIDTH bits, read ports
// (asynchronous or clocked, with enable, asynchronous and synchronous reset,
// transparency towards write ports) and write ports (clocked or not, per-bit
// enables; a later port wins over an earlier one at the same address).
//
// The contents are a bit array packed eight bits to a byte in the design's
// level array, so `reset` restores the initial contents (INIT) with the other
// kept levels; the read and write clocks keep their levels there too.  One
// evaluation follows the model in simlib.v: clocked reads (of the contents
// before this evaluation's writes, patched by transparent write ports), then
// the writes, then asynchronous reads (seeing the writes), then read resets.
// Clocked ports act on edges against kept levels with their data inputs
// (address, data, enables, synchronous reset) sampled as the pass began;
// asynchronous ports read their inputs as they are.
//
// Two-valued choices where the model gives x: a read outside the memory
// gives 0; a read colliding with a write its RD_COLLISION_X_MASK marks gives
// the old contents; the read data before the first read is 0 (nets start at
// 0; RD_INIT_VALUE is not applied).
//
// Record: the list record of lists.h; pin[1] = first kept level (the
// contents, then one clock level per read port, then per write port);
// constant words: SIZE, OFFSET, ABITS, WIDTH, RD_PORTS, WR_PORTS, then bit
// arrays (see memory.cpp).
//
// `$mem`, the first version of the cell, builds the same record: no read
// resets (RD_ARST and RD_SRST at net 0), RD_TRANSPARENT as a transparency
// mask towards every write port, and, as in simlib.v, a clocked transparent
// port reads at every clock edge whatever its enable (its RD_EN at net 1):
// it returns the contents after the edge's writes, which is what patching
// the old contents with every write port acting now gives.
//
// The unmerged form (`$memrd`, `$memwr`, `$meminit` and their `_v2`) names
// its memory by MEMID and the memory itself in the module's `memories`
// section.  Construction gathers the cells of one MEMID into one `$mem_v2`
// record as Yosys's `memory_collect` does (`collect_memory`): that record
// takes the place of the memory's first cell in evaluation order and every
// other cell of the memory gets a record that does nothing and names no net.  Read ports keep
// their cells' order; write ports go in the order of their number, PRIORITY
// (`$memwr`) or PORTID (`$memwr_v2`), a later one winning; a `$memrd_v2`
// names the write ports it is transparent to by that number, a transparent
// `$memrd` is transparent to every clocked write port on the same clock net
// and polarity; ports narrower than the widest address are zero-extended;
// initial contents are undefined (0) where no `$meminit` sets them, a higher
// PRIORITY overriding a lower, under the `$meminit_v2` EN mask.  Undefined
// bits on these cells' pins (an asynchronous read port's clock) read as 0.
// Wide ports (data of several words) are not supported.  Undefined bits on
// the pins of `$mem` and `$mem_v2` read as 0 too.
#pragma once

#include <span>
#include <string_view>

#include "cell/simlib/lists.h"

namespace korvel {

namespace word {
CellInstance make_mem_v2(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_mem(const Connections& c, const Parameters& p, CellBuilder& b);
// Where a `$mem_v2` or `$mem` record keeps its levels: the packed contents,
// then the read and the write clocks' levels.
std::uint32_t memory_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first);
// What a `$mem` or `$mem_v2` cell must satisfy before its constructor runs:
// every list as long as its ports (RD_PORTS, WR_PORTS) make it, the contents
// within 2^32 bits and at most 2^24 pairs of a read and a write port.  A
// missing parameter is left to the constructor.
Result<void> check_memory(std::string_view cell, std::string_view type, bool v2, const Connections& c,
                          const Parameters& p);

// One cell of an unmerged memory as construction found it: its kind, its
// name, its connections (undefined bits as net 0) and parameters as written.
struct MemoryPart {
    Kind kind;
    std::string_view name;
    const Connections* conns;
    const Attributes* params;
};
// The `$mem_v2` cell equivalent to a memory's parts: what its constructor
// takes (the wide parameters as binary text in `raw`, INIT all 0), and the
// checked inits in the order they apply (by PRIORITY), which `set_contents`
// writes straight into the record's levels: nothing of the memory's size is
// held twice.
struct CollectedMemory {
    Connections conns;
    Parameters params;
    Attributes raw;
    std::vector<const MemoryPart*> inits;
    std::uint64_t size = 0, width = 0;
    std::int64_t offset = 0;
};
// Gives a record built from `m` its initial contents (at construction and
// after `reset`).
void set_contents(const CellInstance& record, const CollectedMemory& m, CellBuilder& b);
// Gathers the parts of memory `memid` (declared by `declared`, or null when
// the netlist has no entry for it: then 2^ABITS words from 0).
Result<CollectedMemory> collect_memory(std::string_view memid, std::span<const MemoryPart> parts,
                                       const Memory* declared);
// The record of a part: nothing (the collected record takes its nets).
CellInstance make_memory_part(const Connections& c, const Parameters& p, CellBuilder& b);
// Whether a kind is one of the parts of an unmerged memory: its description
// builds it as one.
inline bool memory_part(const CellRegistration& k) { return k.build == make_memory_part; }
// Whether a kind is a whole memory (`$mem`, `$mem_v2`), and of the second
// version's parameters: its description builds it as one.
inline bool whole_memory(const CellRegistration& k) { return k.build == make_mem || k.build == make_mem_v2; }
inline bool memory_v2(const CellRegistration& k) { return k.build == make_mem_v2; }
}  // namespace word

KORVEL_DESCRIBE(Word_mem_v2, "simlib.v",
                (clk_list("RD_CLK"), in_list("RD_EN"), in_list("RD_ARST"), in_list("RD_SRST"), in_list("RD_ADDR"),
                 clk_list("WR_CLK"), in_list("WR_EN"), in_list("WR_ADDR"), in_list("WR_DATA"), out_list("RD_DATA")),
                ("$mem_v2"), .build = word::make_mem_v2, .keeps_state = true,
                .kept_levels_at = word::memory_levels)
void eval_Word_mem_v2(const CellInstance& c, Eval<std::uint8_t>& e);

KORVEL_DESCRIBE(Word_mem, "simlib.v",
                (clk_list("RD_CLK"), in_list("RD_EN"), in_list("RD_ADDR"), clk_list("WR_CLK"), in_list("WR_EN"),
                 in_list("WR_ADDR"), in_list("WR_DATA"), out_list("RD_DATA")),
                ("$mem"), .build = word::make_mem, .keeps_state = true,
                .kept_levels_at = word::memory_levels)
inline void eval_Word_mem(const CellInstance& c, Eval<std::uint8_t>& e) { eval_Word_mem_v2(c, e); }

// The parts of an unmerged memory: the memory's collected record does their
// work and carries their nets (see above), their own records nothing.
KORVEL_DESCRIBE(Word_memrd, "simlib.v", (clk("CLK"), in("EN"), in_list("ADDR"), out_list("DATA")), ("$memrd"),
                .build = word::make_memory_part, .keeps_state = true)
KORVEL_DESCRIBE(Word_memrd_v2, "simlib.v",
                (clk("CLK"), in("EN"), in("ARST"), in("SRST"), in_list("ADDR"), out_list("DATA")), ("$memrd_v2"),
                .build = word::make_memory_part, .keeps_state = true)
KORVEL_DESCRIBE(Word_memwr, "simlib.v", (clk("CLK"), in_list("EN"), in_list("ADDR"), in_list("DATA")), ("$memwr"),
                .build = word::make_memory_part, .keeps_state = true)
KORVEL_DESCRIBE(Word_memwr_v2, "simlib.v", (clk("CLK"), in_list("EN"), in_list("ADDR"), in_list("DATA")),
                ("$memwr_v2"), .build = word::make_memory_part, .keeps_state = true)
KORVEL_DESCRIBE(Word_meminit, "simlib.v", (in_list("ADDR"), in_list("DATA")), ("$meminit"), .build = word::make_memory_part,
                .keeps_state = true)
KORVEL_DESCRIBE(Word_meminit_v2, "simlib.v", (in_list("ADDR"), in_list("DATA"), in_list("EN")), ("$meminit_v2"),
                .build = word::make_memory_part, .keeps_state = true)
inline void eval_Word_memrd(const CellInstance&, Eval<std::uint8_t>&) {}
inline void eval_Word_memrd_v2(const CellInstance&, Eval<std::uint8_t>&) {}
inline void eval_Word_memwr(const CellInstance&, Eval<std::uint8_t>&) {}
inline void eval_Word_memwr_v2(const CellInstance&, Eval<std::uint8_t>&) {}
inline void eval_Word_meminit(const CellInstance&, Eval<std::uint8_t>&) {}
inline void eval_Word_meminit_v2(const CellInstance&, Eval<std::uint8_t>&) {}

}  // namespace korvel
