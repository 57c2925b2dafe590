// Arithmetic word-level kinds beyond the basic ones: `$pow`, `$divfloor`,
// `$modfloor`, `$macc`, `$macc_v2`.  Results are exact at any width (multi-word
// arithmetic), taken modulo 2^len(Y).
//
// Records: the list record of lists.h.  `$pow`, `$divfloor`, `$modfloor`:
// pins A, B, Y.  `$macc`: pins A, B, Y; its CONFIG decoded at construction
// into five constant words per product port (flags, size and offset of each
// factor), pin[1] = port count.
//
// Two-valued choices where the simulation model gives x:
//   - `$divfloor` by zero: all ones (as `$div` by zero);
//   - `$modfloor` by zero: the dividend, extended (as `$mod` by zero); this is
//     also what Yosys's own shift-and-subtract divider circuit gives;
//   - `$pow` of 0 to a negative power: all ones (1/0, as `$div` by zero).
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

namespace word {
// `$pow` flags (as make_list_each_signed sets them).
inline constexpr std::uint8_t kSignedA = 1, kSignedExp = 2;
CellInstance make_macc(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_macc_v2(const Connections& c, const Parameters& p, CellBuilder& b);
}

KORVEL_DESCRIBE(Word_pow, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$pow"), .build = word::make_list_each_signed)
// Y = A ** B.  A is extended as A_SIGNED says; B is negative only when
// B_SIGNED.  A negative power gives 1 for A = 1, +-1 for a signed A = -1
// (by the parity of B), 0 otherwise.
void eval_Word_pow(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_divfloor, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$divfloor"), .build = word::make_list_both_signed)
// Y = floor(A / B) (signed when both operands are)
void eval_Word_divfloor(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_modfloor, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$modfloor"), .build = word::make_list_both_signed)
// Y = A - B * floor(A / B): the sign of B
void eval_Word_modfloor(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_macc, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$macc"), .build = word::make_macc)
// Y = sum over the ports of +-(A slice) or +-(A slice * A slice), each slice
// extended to Y's width (signed per port), plus every bit of B
void eval_Word_macc(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_macc_v2, "simlib.v", (in_list("A"), in_list("B"), in_list("C"), out_list("Y")), ("$macc_v2"),
                .build = word::make_macc_v2)
// Y = sum of +-(A slice * B slice) over NPRODUCTS products plus +-(C slice)
// over NADDENDS addends, each slice extended to Y's width (a product signed
// when both its A_SIGNED and B_SIGNED bits are set, an addend per C_SIGNED).
// Built as a `$macc` record over the concatenation {C, B, A}: one rule.
inline void eval_Word_macc_v2(const CellInstance& c, Eval<std::uint8_t>& e) { eval_Word_macc(c, e); }

}  // namespace korvel
