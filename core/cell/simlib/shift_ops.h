// Shift word-level kinds `$shl` and `$shr` by a variable amount.
//
// The amount B is unsigned whatever the parameters say, of any width; an
// amount at or beyond the shifted width shifts everything out.
//   `$shl`: A extended (as `signed` says) to len(Y), shifted left, zeros enter.
//   `$shr`: A extended to max(len A, len Y), shifted right with zeros entering
//           at the top (also when signed: the extension already carries the
//           sign into Y's upper bits), low len(Y) bits kept.
#pragma once

#include "cell/simlib/word.h"

namespace korvel {

namespace word {
void shift_wide(const Pins& p, Ev& s, std::uint64_t amount, bool left);
}  // namespace word

KORVEL_DESCRIBE(Word_shl, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$shl"), .build = word::make_abY_a_signed)
// Y = A << B
inline void eval_Word_shl(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint64_t n = word::read_saturated(e, p.b);
    if (p.y.n > 64) return word::shift_wide(p, e, n, true);
    const std::uint64_t a = word::read_a(e, p);
    word::write_y(e, p, n < 64 ? a << n : 0);
}

KORVEL_DESCRIBE(Word_shr, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$shr"), .build = word::make_abY_a_signed)
// Y = A >> B (logical, on A extended to max(len A, len Y))
inline void eval_Word_shr(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint64_t n = word::read_saturated(e, p.b);
    if (p.y.n > 64 || p.a.n > 64) return word::shift_wide(p, e, n, false);
    const std::uint32_t w = std::max(p.a.n, p.y.n);
    std::uint64_t a = word::read_a(e, p);
    if (w < 64) a &= (std::uint64_t{1} << w) - 1;
    word::write_y(e, p, n < 64 ? a >> n : 0);
}

}  // namespace korvel
