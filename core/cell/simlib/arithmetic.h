// Arithmetic and comparison word-level kinds: `$add`, `$sub`, `$neg`, `$mul`,
// `$div`, `$mod` and `$lt` ... `$ne`.
//
// Results are exact: operands are extended as `signed` says (a cell is signed
// when either operand is declared signed), the integer result is computed
// without overflow and written modulo 2^len(Y).  Comparisons write 0 or 1 to
// bit 0 of Y and clear its other bits.
//
// Division: signed division truncates toward zero and the remainder takes the
// sign of the dividend (a = q*b + r, |r| < |b|).  Division by zero is defined,
// not a fault, because every net is 0 after a reset and a design with a
// data-dependent divisor must still evaluate: `$div` by zero gives all ones
// in Y's width, `$mod` by zero gives the dividend (extended, cut to Y).
#pragma once

#include "cell/simlib/word.h"

namespace korvel {

namespace word {
// Streaming ripple-carry for a Y wider than 64 bits:
// Y = (zero_a ? 0 : A) + (invert_b ? ~B : B) + carry.
void add_wide(const Pins& p, Ev& s, bool zero_a, bool invert_b, std::uint8_t carry);
void mul_wide(const Pins& p, Ev& s);
void divmod_wide(const Pins& p, Ev& s, bool want_remainder);
// -1, 0 or 1 as the extended A is below, equal to or above the extended B.
int compare_wide(const Pins& p, const Ev& s);

inline void eval_divmod(const CellInstance& c, Eval<std::uint8_t>& e, bool want_remainder) {
    const Pins p = pins(c, e.pool);
    if (p.a.n > 64 || p.b.n > 64) return divmod_wide(p, e, want_remainder);
    const std::uint64_t a = read_a(e, p);
    const std::uint64_t b = read_b(e, p);
    const bool neg_a = p.sgn && (a >> 63), neg_b = p.sgn && (b >> 63);
    if (b == 0) {
        if (want_remainder) write_y(e, p, a, neg_a);
        else write_y(e, p, ~std::uint64_t{0}, 1);
        return;
    }
    // Magnitudes: |a| <= 2^63 fits, so the quotient is exact even for the
    // most negative value divided by -1 (its Y bits above 63 stay 0).
    const std::uint64_t ma = neg_a ? 0 - a : a, mb = neg_b ? 0 - b : b;
    const std::uint64_t m = want_remainder ? ma % mb : ma / mb;
    const bool neg = want_remainder ? neg_a : (neg_a != neg_b);
    write_y(e, p, neg ? 0 - m : m, neg && m != 0);
}

inline int compare(const CellInstance& c, const Eval<std::uint8_t>& e) {
    const Pins p = pins(c, e.pool);
    if (p.a.n > 64 || p.b.n > 64) return compare_wide(p, e);
    const std::uint64_t a = read_a(e, p);
    const std::uint64_t b = read_b(e, p);
    if (p.sgn) {
        const auto sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
        return (sa > sb) - (sa < sb);
    }
    return (a > b) - (a < b);
}
}  // namespace word

KORVEL_DESCRIBE(Word_add, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$add"), .build = word::make_abY_either_signed)
// Y = A + B
inline void eval_Word_add(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    if (p.y.n > 64) return word::add_wide(p, e, false, false, 0);
    word::write_y(e, p, word::read_a(e, p) + word::read_b(e, p));
}
KORVEL_DESCRIBE(Word_sub, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$sub"), .build = word::make_abY_either_signed)
// Y = A - B
inline void eval_Word_sub(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    if (p.y.n > 64) return word::add_wide(p, e, false, true, 1);
    word::write_y(e, p, word::read_a(e, p) - word::read_b(e, p));
}
KORVEL_DESCRIBE(Word_neg, "simlib.v", (in_list("A"), out_list("Y")), ("$neg"), .build = word::make_abY_a_signed)
// Y = -A
inline void eval_Word_neg(const CellInstance& c, Eval<std::uint8_t>& e) {
    word::Pins p = word::pins(c, e.pool);
    if (p.y.n > 64) {
        // 0 - A: A plays the subtrahend.
        p.b = p.a;
        return word::add_wide(p, e, true, true, 1);
    }
    word::write_y(e, p, 0 - word::read_a(e, p));
}
KORVEL_DESCRIBE(Word_mul, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$mul"), .build = word::make_abY_either_signed)
// Y = A * B (low len(Y) bits of the exact product)
inline void eval_Word_mul(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    if (p.y.n > 64) return word::mul_wide(p, e);
    word::write_y(e, p, word::read_a(e, p) * word::read_b(e, p));
}
KORVEL_DESCRIBE(Word_div, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$div"), .build = word::make_abY_either_signed)
// Y = A / B, truncating toward zero; all ones when B = 0
inline void eval_Word_div(const CellInstance& c, Eval<std::uint8_t>& e) { word::eval_divmod(c, e, false); }
KORVEL_DESCRIBE(Word_mod, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$mod"), .build = word::make_abY_either_signed)
// Y = A % B, sign of A; A itself when B = 0
inline void eval_Word_mod(const CellInstance& c, Eval<std::uint8_t>& e) { word::eval_divmod(c, e, true); }

#define KORVEL_WORD_COMPARE(K, test)                                                      \
    inline void eval_Word_##K(const CellInstance& c, Eval<std::uint8_t>& e) {             \
        const int r = word::compare(c, e);                                                \
        word::write_truth(e, word::pins(c, e.pool).y, test);                              \
    }
KORVEL_DESCRIBE(Word_lt, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$lt"), .build = word::make_abY_either_signed)
KORVEL_WORD_COMPARE(lt, r < 0)    // Y = A < B
KORVEL_DESCRIBE(Word_le, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$le"), .build = word::make_abY_either_signed)
KORVEL_WORD_COMPARE(le, r <= 0)   // Y = A <= B
KORVEL_DESCRIBE(Word_gt, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$gt"), .build = word::make_abY_either_signed)
KORVEL_WORD_COMPARE(gt, r > 0)    // Y = A > B
KORVEL_DESCRIBE(Word_ge, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$ge"), .build = word::make_abY_either_signed)
KORVEL_WORD_COMPARE(ge, r >= 0)   // Y = A >= B
KORVEL_DESCRIBE(Word_eq, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$eq"), .build = word::make_abY_either_signed)
KORVEL_WORD_COMPARE(eq, r == 0)   // Y = A == B
KORVEL_DESCRIBE(Word_ne, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$ne"), .build = word::make_abY_either_signed)
KORVEL_WORD_COMPARE(ne, r != 0)   // Y = A != B
#undef KORVEL_WORD_COMPARE

}  // namespace korvel
