// Lane rules of the word-level kinds: each kind's byte rule, bit-sliced over
// lane words (one word per net, bit i the net's value in lane i), so that a
// batch runs the kind in all its lanes at once instead of lane by lane.
//
// A lane rule is an overload `eval_<Kind>(const CellInstance&,
// Eval<std::uint64_t>&)` beside the byte rule's `Eval<std::uint8_t>`
// overload; `lane_rule(kind)` is derived from the overload set at compile
// time, so a kind has a lane rule exactly when one is declared here.
//
// Each rule does in every lane what the byte rule does in that lane:
//   * the same final values and, per net, the same sequence of writes (a
//     net listed twice in an output is written in the byte rule's order);
//     every write goes through the store's protocol, masked to the lanes
//     where the byte rule writes it (a selector writes only as many nets as
//     its source has, a register only in the lanes with an edge);
//   * `sampled` reads where the byte rule reads `sampled`, and only when
//     some lane reads it there (so the cell runs again in the next pass
//     under the same condition); kept levels are lane words written through
//     `Eval::keep`.
// Reads and writes of a byte rule interleave in places (wide paths, lists
// of single nets), which matters only when an output net is also an input
// of the same cell; a batch runs such cells lane by lane on the byte rule.
//
// Variable shift amounts become mux layers, one per amount bit: a layer is
// skipped where no lane has its bit set, and is a plain re-indexing where
// every lane has it (constant amounts).  Comparisons are bit-serial from the
// lowest bit up; additions ripple a carry word.
#pragma once

#include <algorithm>
#include <cstdint>

#include "cell/simlib/mod.h"

namespace korvel {

namespace lanes {
using Word = std::uint64_t;
using Ev = Eval<Word>;
using word::Nets;

KORVEL_WORD_INLINE Word ones(bool b) { return b ? ~Word{0} : Word{0}; }
KORVEL_WORD_INLINE Word select(Word m, Word hi, Word lo) { return lo ^ ((lo ^ hi) & m); }
// The lanes where v is at the active level `on`.
KORVEL_WORD_INLINE Word active(Word v, bool on) { return on ? v : ~v; }

// Bit i of the operand extended without end (word::ext_bit in every lane).
KORVEL_WORD_INLINE Word ext(const Ev& e, const Nets& v, bool sgn, std::uint64_t i) {
    if (i < v.n) return e.get(v[i]);
    return (sgn && v.n) ? e.get(v[v.n - 1]) : Word{0};
}
KORVEL_WORD_INLINE Word bit_or_0(const Ev& e, const Nets& v, std::uint64_t i) { return i < v.n ? e.get(v[i]) : Word{0}; }

// A write in the lanes of `lanes` that are still settling.
KORVEL_WORD_INLINE void put(Ev& e, NetId n, Word v, Word lanes) { e.changed |= e.r.write_lanes(n, v, lanes & e.r.live); }

// Scratch lane words reused across evaluations (grown, never shrunk).
Word* scratch(std::size_t words, int which = 0);

// A truth value into Y: bit 0 is r, the other bits 0 (word::write_truth).
inline void write_truth(Ev& e, const Nets& y, Word r) {
    if (y.n == 0) return;
    e.set(y[0], r);
    for (std::uint32_t k = 1; k < y.n; ++k) e.set(y[k], 0);
}

// The lanes where some bit of the list is 1.
inline Word any_bit(const Ev& e, const Nets& v) {
    Word r = 0;
    for (std::uint32_t i = 0; i < v.n; ++i) r |= e.get(v[i]);
    return r;
}

// Bit-serial comparison of the operands extended to the wider one's width:
// the lanes where A < B and where A == B.
struct Order {
    Word lt, eq;
};
inline Order compare(const Ev& e, const Nets& a, const Nets& b, bool sgn) {
    const std::uint32_t n = std::max(a.n, b.n);
    Word lt = 0, eq = ~Word{0};
    for (std::uint32_t i = 0; i < n; ++i) {
        const Word x = ext(e, a, sgn, i), y = ext(e, b, sgn, i);
        const Word d = x ^ y;
        // The highest differing bit decides: B's bit set, or A's for a sign bit.
        lt = select(d, (sgn && i == n - 1) ? x : y, lt);
        eq &= ~d;
    }
    return {lt, eq};
}

// Y = (zero_a ? 0 : A) + (invert_b ? ~B : B) + carry, operands extended.
inline void add(Ev& e, const word::Pins& p, bool zero_a, bool invert_b, Word carry) {
    const Word flip = ones(invert_b);
    for (std::uint32_t k = 0; k < p.y.n; ++k) {
        const Word a = zero_a ? Word{0} : ext(e, p.a, p.sgn, k), b = ext(e, p.b, p.sgn, k) ^ flip;
        const Word h = a ^ b;
        e.set(p.y[k], h ^ carry);
        carry = (a & b) | (carry & h);
    }
}

// Q[k] = src[k] as sampled at the start of the pass, k < min(len src, len Q),
// in the lanes of `lanes` (none: nothing read).
inline void load_sampled(Ev& e, const Nets& src, const Nets& q, Word lanes) {
    if (!(lanes & e.r.live)) return;
    const std::uint32_t m = std::min(src.n, q.n);
    for (std::uint32_t k = 0; k < m; ++k) put(e, q[k], e.sampled(src[k]), lanes);
}
// The same with the values as they are now.
inline void load_current(Ev& e, const Nets& src, const Nets& q, Word lanes) {
    if (!(lanes & e.r.live)) return;
    const std::uint32_t m = std::min(src.n, q.n);
    for (std::uint32_t k = 0; k < m; ++k) put(e, q[k], e.get(src[k]), lanes);
}
// Q[k] = bit k of the packed constant, k < n.
inline void load_value(Ev& e, const std::uint32_t* value, const Nets& q, std::uint32_t n, Word lanes) {
    if (!(lanes & e.r.live)) return;
    for (std::uint32_t k = 0; k < n; ++k) put(e, q[k], ones(word::packed_bit(value, k)), lanes);
}

// Shifts of `v` (n words, bit-sliced) by the unsigned amount `amount`, one
// mux layer per amount bit.  Left: v[k] = v[k - s], zeros enter.  Right:
// v[k] = v[k + s], `fill` enters.  An amount bit at or beyond n leaves only
// what enters.
void shift_left(Word* v, std::uint32_t n, const Word* amount, std::uint32_t bits);
void shift_right(Word* v, std::uint32_t n, const Word* amount, std::uint32_t bits, Word fill);
// The lanes where the unsigned value of s is j.
inline Word equals(const Ev& e, const Nets& s, std::uint64_t j) {
    Word m = ~Word{0};
    for (std::uint32_t i = 0; i < s.n && m; ++i) {
        const Word b = e.get(s[i]);
        m &= (i < 64 && ((j >> i) & 1)) ? b : ~b;
    }
    return m;
}
}  // namespace lanes

// --- bitwise, unary ----------------------------------------------------------

namespace lanes {
template <class Op>
inline void bitwise(Ev& e, const Nets& a, const Nets& b, const Nets& y, bool sgn, Op op) {
    for (std::uint32_t k = 0; k < y.n; ++k) e.set(y[k], op(ext(e, a, sgn, k), ext(e, b, sgn, k)));
}
template <class Op>
inline void bitwise(const CellInstance& c, Ev& e, Op op) {
    const word::Pins p = word::pins(c, e.pool);
    bitwise(e, p.a, p.b, p.y, p.sgn, op);
}
inline void copy_extended(const CellInstance& c, Ev& e, Word invert) {
    const word::Pins p = word::pins(c, e.pool);
    for (std::uint32_t k = 0; k < p.y.n; ++k) e.set(p.y[k], ext(e, p.a, p.sgn, k) ^ invert);
}
}  // namespace lanes

inline void eval_Word_and(const CellInstance& c, Eval<std::uint64_t>& e) { lanes::bitwise(c, e, [](auto a, auto b) { return a & b; }); }
inline void eval_Word_or(const CellInstance& c, Eval<std::uint64_t>& e) { lanes::bitwise(c, e, [](auto a, auto b) { return a | b; }); }
inline void eval_Word_xor(const CellInstance& c, Eval<std::uint64_t>& e) { lanes::bitwise(c, e, [](auto a, auto b) { return a ^ b; }); }
inline void eval_Word_xnor(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    lanes::bitwise(e, l[0], l[1], l[2], c.flags & word::kSigned, [](auto a, auto b) { return ~(a ^ b); });
}
inline void eval_Word_not(const CellInstance& c, Eval<std::uint64_t>& e) { lanes::copy_extended(c, e, ~std::uint64_t{0}); }
inline void eval_Word_pos(const CellInstance& c, Eval<std::uint64_t>& e) { lanes::copy_extended(c, e, 0); }

// --- reduce, logic -------------------------------------------------------------
// These write Y[0] only (the parities write every net of Y).

inline void eval_Word_reduce_and(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    std::uint64_t r = ~std::uint64_t{0};
    for (std::uint32_t i = 0; i < p.a.n; ++i) r &= e.get(p.a[i]);
    if (p.y.n) e.set(p.y[0], r);
}
inline void eval_Word_reduce_or(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    if (p.y.n) e.set(p.y[0], lanes::any_bit(e, p.a));
}
inline void eval_Word_logic_not(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    if (p.y.n) e.set(p.y[0], ~lanes::any_bit(e, p.a));
}
inline void eval_Word_logic_and(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint64_t a = lanes::any_bit(e, p.a), b = lanes::any_bit(e, p.b);
    if (p.y.n) e.set(p.y[0], a & b);
}
inline void eval_Word_logic_or(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint64_t a = lanes::any_bit(e, p.a), b = lanes::any_bit(e, p.b);
    if (p.y.n) e.set(p.y[0], a | b);
}
inline void eval_Word_reduce_xor(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    std::uint64_t r = 0;
    for (std::uint32_t i = 0; i < l[0].n; ++i) r ^= e.get(l[0][i]);
    lanes::write_truth(e, l[1], r);
}
inline void eval_Word_reduce_xnor(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    std::uint64_t r = ~std::uint64_t{0};
    for (std::uint32_t i = 0; i < l[0].n; ++i) r ^= e.get(l[0][i]);
    lanes::write_truth(e, l[1], r);
}

// --- arithmetic, comparisons -------------------------------------------------

inline void eval_Word_add(const CellInstance& c, Eval<std::uint64_t>& e) { lanes::add(e, word::pins(c, e.pool), false, false, 0); }
inline void eval_Word_sub(const CellInstance& c, Eval<std::uint64_t>& e) {
    lanes::add(e, word::pins(c, e.pool), false, true, ~std::uint64_t{0});
}
inline void eval_Word_neg(const CellInstance& c, Eval<std::uint64_t>& e) {
    word::Pins p = word::pins(c, e.pool);
    p.b = p.a;  // 0 - A
    lanes::add(e, p, true, true, ~std::uint64_t{0});
}

#define KORVEL_LANE_COMPARE(K, r)                                                      \
    inline void eval_Word_##K(const CellInstance& c, Eval<std::uint64_t>& e) {         \
        const word::Pins p = word::pins(c, e.pool);                                    \
        const lanes::Order o = lanes::compare(e, p.a, p.b, p.sgn);                     \
        lanes::write_truth(e, p.y, r);                                                 \
    }
KORVEL_LANE_COMPARE(lt, o.lt)
KORVEL_LANE_COMPARE(le, o.lt | o.eq)
KORVEL_LANE_COMPARE(gt, ~(o.lt | o.eq))
KORVEL_LANE_COMPARE(ge, ~o.lt)
KORVEL_LANE_COMPARE(eq, o.eq)
KORVEL_LANE_COMPARE(ne, ~o.eq)
#undef KORVEL_LANE_COMPARE

inline void eval_Word_eqx(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    lanes::write_truth(e, l[2], lanes::compare(e, l[0], l[1], c.flags & word::kSigned).eq);
}
inline void eval_Word_nex(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    lanes::write_truth(e, l[2], ~lanes::compare(e, l[0], l[1], c.flags & word::kSigned).eq);
}

// Pins A, B, C, X, Y: X = carry, Y = sum, bit by bit.
inline void eval_Word_fa(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    for (std::uint32_t k = 0, n = std::max(l[3].n, l[4].n); k < n; ++k) {
        const std::uint64_t a = lanes::bit_or_0(e, l[0], k), b = lanes::bit_or_0(e, l[1], k);
        const std::uint64_t cin = lanes::bit_or_0(e, l[2], k);
        if (k < l[3].n) e.set(l[3][k], (a & b) | (cin & (a ^ b)));
        if (k < l[4].n) e.set(l[4][k], a ^ b ^ cin);
    }
}
// Pins P, G, CI, CO: CO[i] = G[i] | P[i] & CO[i-1], CO[-1] = CI.
inline void eval_Word_lcu(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    std::uint64_t carry = e.get(l[2][0]);
    for (std::uint32_t k = 0; k < l[3].n; ++k) {
        carry = lanes::bit_or_0(e, l[1], k) | (lanes::bit_or_0(e, l[0], k) & carry);
        e.set(l[3][k], carry);
    }
}
// Pins A, B, CI, BI, X, Y, CO (more_logic.h).
inline void eval_Word_alu(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<7>(c, e.pool);
    const bool sgn = c.flags & word::kSigned;
    const std::uint64_t bi = e.get(l[3][0]);
    std::uint64_t carry = e.get(l[2][0]);
    for (std::uint32_t k = 0, n = std::max({l[4].n, l[5].n, l[6].n}); k < n; ++k) {
        const std::uint64_t a = lanes::ext(e, l[0], sgn, k), b = lanes::ext(e, l[1], sgn, k) ^ bi;
        const std::uint64_t h = a ^ b, sum = h ^ carry;
        carry = (a & b) | (carry & h);
        if (k < l[4].n) e.set(l[4][k], h);
        if (k < l[5].n) e.set(l[5][k], sum);
        if (k < l[6].n) e.set(l[6][k], carry);
    }
}

// --- wiring --------------------------------------------------------------------

// Pins A, Y: Y = A >> OFFSET.
inline void eval_Word_slice(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    for (std::uint32_t k = 0; k < l[1].n; ++k) e.set(l[1][k], lanes::bit_or_0(e, l[0], std::uint64_t{c.pin[1]} + k));
}
// Pins A, B, Y: Y = {B, A}.
inline void eval_Word_concat(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    for (std::uint32_t k = 0; k < l[2].n; ++k)
        e.set(l[2][k], k < l[0].n ? e.get(l[0][k]) : lanes::bit_or_0(e, l[1], k - l[0].n));
}
// Pins A, S, Y: word S of Y is A, the others 0.
void eval_Word_demux(const CellInstance& c, Eval<std::uint64_t>& e);

// --- selectors ---------------------------------------------------------------

// Y = S ? B : A: each lane writes as many nets as its source has.
inline void eval_Word_mux(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint64_t s = e.get(c.pin[4]);
    const std::uint32_t ma = std::min(p.a.n, p.y.n), mb = std::min(p.b.n, p.y.n);
    if (ma == mb) {
        for (std::uint32_t k = 0; k < ma; ++k) e.set(p.y[k], lanes::select(s, e.get(p.b[k]), e.get(p.a[k])));
        return;
    }
    for (std::uint32_t k = 0, m = std::max(ma, mb); k < m; ++k) {
        const std::uint64_t b = k < mb ? e.get(p.b[k]) : 0, a = k < ma ? e.get(p.a[k]) : 0;
        lanes::put(e, p.y[k], lanes::select(s, b, a), (k < mb ? s : 0) | (k < ma ? ~s : 0));
    }
}

// Y = word i of B for the highest set bit i of S (per lane), A where none is.
void eval_Word_pmux(const CellInstance& c, Eval<std::uint64_t>& e);
// Y = word S of A; nothing written where S is beyond the table.
void eval_Word_bmux(const CellInstance& c, Eval<std::uint64_t>& e);

// --- shifts --------------------------------------------------------------------

// $shl, $sshl: Y[k] = extended A at k - B, zeros entering.
// $shr: A extended to w = max(len A, len Y), shifted right, zeros entering.
// $sshr: the same with the extended A's top entering when A is signed.
// $shift, $shiftx with an unsigned B: $shr; $shiftx: A's bits, 0 outside A.
void eval_Word_shl(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_shr(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_sshl(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_sshr(const CellInstance& c, Eval<std::uint64_t>& e);
// A signed B that is negative in a lane shifts left by its magnitude there.
void eval_Word_shift(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_shiftx(const CellInstance& c, Eval<std::uint64_t>& e);

// --- registers and latches -----------------------------------------------------

void eval_Word_dff(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_adffe(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_aldff(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_dffe(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_adff(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_sdff(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_sdffe(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_sdffce(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_aldffe(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_dffsr(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_dffsre(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_dlatch(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_adlatch(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_dlatchsr(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_sr(const CellInstance& c, Eval<std::uint64_t>& e);
void eval_Word_ff(const CellInstance& c, Eval<std::uint64_t>& e);

// --- which kinds have a lane rule --------------------------------------------

namespace lanes {
#define KORVEL_LANE_RULE_OF(K) \
    template <class V>         \
    inline constexpr bool has_rule_##K = requires(const CellInstance& c, Eval<V>& e) { eval_##K(c, e); };
KORVEL_WORD_KINDS(KORVEL_LANE_RULE_OF)
#undef KORVEL_LANE_RULE_OF
}  // namespace lanes

// Whether word-level kind k has a lane rule (an `Eval<std::uint64_t>` overload).
constexpr bool lane_rule(Kind k) {
    switch (k) {
#define KORVEL_LANE_RULE_CASE(K) \
    case Kind::K: return lanes::has_rule_##K<std::uint64_t>;
        KORVEL_WORD_KINDS(KORVEL_LANE_RULE_CASE)
#undef KORVEL_LANE_RULE_CASE
        default: return false;
    }
}

}  // namespace korvel
