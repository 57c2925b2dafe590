// Bitwise, parity, identity-comparison and adder-building word-level kinds:
// `$xnor`, `$reduce_xor`, `$reduce_xnor`, `$eqx`, `$nex`, `$fa`, `$lcu`, `$alu`.
//
// As in the simulation models, operands are extended as signed only when both
// A_SIGNED and B_SIGNED are set.  Every net of every output is written: a
// 1-bit result fills the upper bits of Y with 0.  On two-valued nets `$eqx`
// and `$nex` are `$eq` and `$ne`.
//
// Records: the list record of lists.h, pins in the order of each rule's
// comment (A, B, Y for the first five, with flag kSigned).
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

// Y = ~(A ^ B), operands extended to Y's width
void eval_Word_xnor(const CellInstance& c, Eval<std::uint8_t>& e);
// Y = parity of A (pins A, Y)
void eval_Word_reduce_xor(const CellInstance& c, Eval<std::uint8_t>& e);
// Y = inverted parity of A (pins A, Y)
void eval_Word_reduce_xnor(const CellInstance& c, Eval<std::uint8_t>& e);
// Y = A === B
void eval_Word_eqx(const CellInstance& c, Eval<std::uint8_t>& e);
// Y = A !== B
void eval_Word_nex(const CellInstance& c, Eval<std::uint8_t>& e);
// Pins A, B, C, X, Y: Y = A ^ B ^ C, X = carry (A & B | C & (A ^ B)), bit by bit
void eval_Word_fa(const CellInstance& c, Eval<std::uint8_t>& e);
// Pins P, G, CI, CO: CO[i] = G[i] | P[i] & CO[i-1], CO[-1] = CI
void eval_Word_lcu(const CellInstance& c, Eval<std::uint8_t>& e);
// Pins A, B, CI, BI, X, Y, CO: with AA, BB the operands extended to Y's width
// and BB inverted when BI: X = AA ^ BB, Y = AA + BB + CI, CO[i] = carry out
// of bit i
void eval_Word_alu(const CellInstance& c, Eval<std::uint8_t>& e);

}  // namespace korvel
