// Shift word-level kinds beyond `$shl`/`$shr`: `$sshl`, `$sshr`, `$shift`,
// `$shiftx`.  Pins A, B, Y (list record of lists.h, `make_list_each_signed`); flags
// kSigned (A_SIGNED: A is sign-extended) and kSignedB (B_SIGNED: B may be
// negative).  Amounts of
// any width; shifting past every bit leaves only the fill.
//
// `$shiftx` reads Y_WIDTH bits of A from bit B on; the simulation model gives
// x for positions outside A.  Nets are two-valued, so those bits are 0: the
// value a synthesised shifter gives once its undefined padding is tied low
// (Yosys's `setundef -zero`).
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

namespace word {
inline constexpr std::uint8_t kSignedB = 2;
}

KORVEL_DESCRIBE(Word_sshl, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$sshl"), .build = word::make_list_each_signed)
// Y = A <<< B: A extended to Y's width, shifted left, zeros enter
void eval_Word_sshl(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_sshr, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$sshr"), .build = word::make_list_each_signed)
// Y = A >>> B: arithmetic when A is signed (the sign enters), else logical
void eval_Word_sshr(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_shift, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$shift"), .build = word::make_list_each_signed)
// Y = A >> B, or A << -B for a signed negative B; A extended (as signed says)
// to max(len A, len Y) first, zeros enter
void eval_Word_shift(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_shiftx, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$shiftx"), .build = word::make_list_each_signed)
// Y = A[B +: len Y], 0 outside A
void eval_Word_shiftx(const CellInstance& c, Eval<std::uint8_t>& e);

}  // namespace korvel
