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
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

namespace word {
CellInstance make_mem_v2(const Connections& c, const Parameters& p, CellBuilder& b);
}

KORVEL_DESCRIBE(Word_mem_v2, "simlib.v",
                (in_list("RD_CLK"), in_list("RD_EN"), in_list("RD_ARST"), in_list("RD_SRST"), in_list("RD_ADDR"),
                 in_list("WR_CLK"), in_list("WR_EN"), in_list("WR_ADDR"), in_list("WR_DATA"), out_list("RD_DATA")),
                ("$mem_v2"), .build = word::make_mem_v2, .keeps_state = true)
void eval_Word_mem_v2(const CellInstance& c, Eval<std::uint8_t>& e);

}  // namespace korvel
