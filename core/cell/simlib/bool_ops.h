// Bitwise word-level kinds: `$and`, `$or`, `$xor` (operands extended to Y's
// width, then combined bit by bit) and the bit kinds `$not` and `$pos` (A
// extended or cut to Y's width, complemented for `$not`).  Every bit of Y is
// written; no width limit.
#pragma once

#include "cell/simlib/word.h"

namespace korvel {

namespace word {
enum class BitOp : std::uint8_t { And, Or, Xor };

template <BitOp op>
inline std::uint64_t apply(std::uint64_t a, std::uint64_t b) {
    if constexpr (op == BitOp::And) return a & b;
    else if constexpr (op == BitOp::Or) return a | b;
    else return a ^ b;
}

void bitwise_wide(const Pins& p, Ev& s, BitOp op);

template <BitOp op>
inline void eval_bitwise(const CellInstance& c, Ev& e) {
    const Pins p = pins(c, e.pool);
    if (p.y.n > 64) return bitwise_wide(p, e, op);
    write_y(e, p, apply<op>(read_a(e, p), read_b(e, p)));
}

// Y[k] = extended A bit k, complemented when `invert`.
inline void copy_extended(const CellInstance& c, Ev& e, std::uint8_t invert) {
    const Pins p = pins(c, e.pool);
    if (p.y.n <= 64) {
        const std::uint64_t a = read_a(e, p);
        return write_y(e, p, invert ? ~a : a);
    }
    const std::uint32_t m = std::min(p.a.n, p.y.n);
    for (std::uint32_t k = 0; k < m; ++k) e.set(p.y[k], e.get(p.a[k]) ^ invert);
    if (m == p.y.n) return;
    const std::uint8_t fill = static_cast<std::uint8_t>(((p.sgn && p.a.n) ? e.get(p.a[p.a.n - 1]) : 0) ^ invert);
    for (std::uint32_t k = m; k < p.y.n; ++k) e.set(p.y[k], fill);
}
}  // namespace word

KORVEL_DESCRIBE(Word_and, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$and"), .build = word::make_abY_either_signed)
// Y = A & B
inline void eval_Word_and(const CellInstance& c, Eval<std::uint8_t>& e) { word::eval_bitwise<word::BitOp::And>(c, e); }
KORVEL_DESCRIBE(Word_or, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$or"), .build = word::make_abY_either_signed)
// Y = A | B
inline void eval_Word_or(const CellInstance& c, Eval<std::uint8_t>& e) { word::eval_bitwise<word::BitOp::Or>(c, e); }
KORVEL_DESCRIBE(Word_xor, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$xor"), .build = word::make_abY_either_signed)
// Y = A ^ B
inline void eval_Word_xor(const CellInstance& c, Eval<std::uint8_t>& e) { word::eval_bitwise<word::BitOp::Xor>(c, e); }
KORVEL_DESCRIBE(Word_not, "simlib.v", (in_list("A"), out_list("Y")), ("$not"), .build = word::make_abY_a_signed_required)
// Y = ~A, A extended to Y's width (fill: A's top bit when signed, else 0)
inline void eval_Word_not(const CellInstance& c, Eval<std::uint8_t>& e) { word::copy_extended(c, e, 1); }
KORVEL_DESCRIBE(Word_pos, "simlib.v", (in_list("A"), out_list("Y")), ("$pos"), .build = word::make_abY_a_signed_required)
// Y = A, extended or cut to Y's width
inline void eval_Word_pos(const CellInstance& c, Eval<std::uint8_t>& e) { word::copy_extended(c, e, 0); }

}  // namespace korvel
