// Reduction and logic word-level kinds: `$reduce_and`, `$reduce_or` (also
// `$reduce_bool`), `$logic_not`, `$logic_and`, `$logic_or`.  They read their
// operands bit by bit (any width) and write one truth value to the first net
// of Y; the other nets of Y are left alone, and an empty Y receives nothing.
#pragma once

#include "cell/simlib/word.h"

namespace korvel {

namespace word {
// True when any bit of the list is 1.  Reads every bit.
inline bool any_bit(const Ev& s, const Nets& v) {
    std::uint8_t r = 0;
    for (std::uint32_t i = 0; i < v.n; ++i) r |= s.get(v[i]);
    return r != 0;
}

inline void write_first(Ev& s, const Pins& p, bool r) {
    if (p.y.n) s.set(p.y[0], static_cast<std::uint8_t>(r));
}
}  // namespace word

KORVEL_DESCRIBE(Word_reduce_and, "simlib.v", (in_list("A"), out_list("Y")), ("$reduce_and"), .build = word::make_abY)
// Y[0] = every bit of A is 1 (1 for an empty A)
inline void eval_Word_reduce_and(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    std::uint8_t r = 1;
    for (std::uint32_t i = 0; i < p.a.n; ++i) r &= e.get(p.a[i]);
    word::write_first(e, p, r != 0);
}
KORVEL_DESCRIBE(Word_reduce_or, "simlib.v", (in_list("A"), out_list("Y")), ("$reduce_or", "$reduce_bool"), .build = word::make_abY)
// Y[0] = some bit of A is 1
inline void eval_Word_reduce_or(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    word::write_first(e, p, word::any_bit(e, p.a));
}
KORVEL_DESCRIBE(Word_logic_not, "simlib.v", (in_list("A"), out_list("Y")), ("$logic_not"), .build = word::make_abY)
// Y[0] = no bit of A is 1
inline void eval_Word_logic_not(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    word::write_first(e, p, !word::any_bit(e, p.a));
}
KORVEL_DESCRIBE(Word_logic_and, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$logic_and"), .build = word::make_abY)
// Y[0] = (A != 0) && (B != 0)
inline void eval_Word_logic_and(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const bool a = word::any_bit(e, p.a), b = word::any_bit(e, p.b);
    word::write_first(e, p, a && b);
}
KORVEL_DESCRIBE(Word_logic_or, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$logic_or"), .build = word::make_abY)
// Y[0] = (A != 0) || (B != 0)
inline void eval_Word_logic_or(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const bool a = word::any_bit(e, p.a), b = word::any_bit(e, p.b);
    word::write_first(e, p, a || b);
}

}  // namespace korvel
