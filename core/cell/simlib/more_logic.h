// Bitwise, parity, identity-comparison and adder-building word-level kinds:
// `$xnor`, `$reduce_xor`, `$reduce_xnor`, `$eqx`, `$nex`, `$fa`, `$lcu`, `$alu`.
//
// As in the simulation models, operands are extended as signed only when both
// A_SIGNED and B_SIGNED are set.  Every net of every output is written: a
// 1-bit result fills the upper bits of Y with 0.  On two-valued nets `$eqx`
// and `$nex` are `$eq` and `$ne`.
//
// Records: the list record of lists.h, pins as each description lists them;
// flag kSigned.
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

KORVEL_DESCRIBE(Word_xnor, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$xnor"), .build = word::make_list_both_signed)
// Y = ~(A ^ B), operands extended to Y's width
void eval_Word_xnor(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_reduce_xor, "simlib.v", (in_list("A"), out_list("Y")), ("$reduce_xor"), .build = word::make_list)
// Y = parity of A (pins A, Y)
void eval_Word_reduce_xor(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_reduce_xnor, "simlib.v", (in_list("A"), out_list("Y")), ("$reduce_xnor"), .build = word::make_list)
// Y = inverted parity of A (pins A, Y)
void eval_Word_reduce_xnor(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_eqx, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$eqx"), .build = word::make_list_both_signed)
// Y = A === B
void eval_Word_eqx(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_nex, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$nex"), .build = word::make_list_both_signed)
// Y = A !== B
void eval_Word_nex(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_fa, "simlib.v", (in_list("A"), in_list("B"), in_list("C"), out_list("X"), out_list("Y")), ("$fa"), .build = word::make_list)
// Pins A, B, C, X, Y: Y = A ^ B ^ C, X = carry (A & B | C & (A ^ B)), bit by bit
void eval_Word_fa(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_lcu, "simlib.v", (in_list("P"), in_list("G"), in("CI"), out_list("CO")), ("$lcu"), .build = word::make_list)
// Pins P, G, CI, CO: CO[i] = G[i] | P[i] & CO[i-1], CO[-1] = CI
void eval_Word_lcu(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_alu, "simlib.v", (in_list("A"), in_list("B"), in("CI"), in("BI"), out_list("X"), out_list("Y"), out_list("CO")), ("$alu"),
                .build = word::make_list_both_signed)
// Pins A, B, CI, BI, X, Y, CO: with AA, BB the operands extended to Y's width
// and BB inverted when BI: X = AA ^ BB, Y = AA + BB + CI, CO[i] = carry out
// of bit i
void eval_Word_alu(const CellInstance& c, Eval<std::uint8_t>& e);

}  // namespace korvel
