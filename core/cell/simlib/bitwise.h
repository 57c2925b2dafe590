// Bit-for-bit word-level kinds of later Yosys versions: `$buf` and the cells
// whose simulation model is the same copy (`$barrier`, `$get_tag`,
// `$original_tag`, `$future_ff`, `$set_tag`), `$overwrite_tag` (no output), the bitwise
// identity `$bweqx` and the bitwise selector `$bwmux`.
//
// The tag cells come from Yosys's formal flows; their models pass the data
// through unchanged and ignore the tags, and so do these rules.  `$future_ff`
// follows its model too (Y = A): the value a formal tool gives it one global
// clock later is not a simulation's.
//
// Records: the list record of lists.h, pins as each description lists them.
// Every net of Y is written: bit k comes from bit k of the operands, 0 past
// their end (the models have operands and Y of one WIDTH).
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

KORVEL_DESCRIBE(Word_buf, "simlib.v", (in_list("A"), out_list("Y")), ("$buf", "$barrier", "$get_tag", "$original_tag", "$future_ff"),
                .build = word::make_list)
// Y = A
void eval_Word_buf(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_set_tag, "simlib.v", (in_list("A"), in_list("SET"), in_list("CLR"), out_list("Y")), ("$set_tag"),
                .build = word::make_list)
// Pins A, SET, CLR, Y: Y = A (the tag inputs change no value)
void eval_Word_set_tag(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_overwrite_tag, "simlib.v", (in_list("A"), in_list("SET"), in_list("CLR")), ("$overwrite_tag"),
                .build = word::make_list)
// No output: nothing to do
inline void eval_Word_overwrite_tag(const CellInstance&, Eval<std::uint8_t>&) {}
KORVEL_DESCRIBE(Word_bweqx, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$bweqx"), .build = word::make_list)
// Y[k] = A[k] === B[k]
void eval_Word_bweqx(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_bwmux, "simlib.v", (in_list("A"), in_list("B"), in_list("S"), out_list("Y")), ("$bwmux"),
                .build = word::make_list)
// Y[k] = S[k] ? B[k] : A[k]
void eval_Word_bwmux(const CellInstance& c, Eval<std::uint8_t>& e);

}  // namespace korvel
