// Single-bit cell kinds: the Yosys gate cells and the ASAP7 standard-cell
// functions.  Each rule reads single nets and writes single nets through the
// store's write protocol and allocates nothing.  The rules are templates on
// the net value type `V` (a byte holding 0 or 1) and are expanded in place by
// the evaluation pass.
#pragma once

#include "cell/mod.h"

#define KORVEL_ALWAYS_INLINE inline __attribute__((always_inline))

namespace korvel {

// All-ones of the value type: the complement of v is v ^ ones<V>().
template <class V>
constexpr V ones() {
    if constexpr (sizeof(V) == 1) return V{1};
    else return static_cast<V>(~V{0});
}

// ---------------------------------------------------------------------------
// Yosys gate cells.  Pins: inputs in the listed order, then the output.

#define KORVEL_GATE1(K, expr)                                                   \
    template <class V>                                                          \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {             \
        const V A = e.s.get(c.pin[0]);                                          \
        (void)A;                                                                \
        e.s.set(c.pin[1], static_cast<V>(expr));                                \
    }
#define KORVEL_GATE2(K, expr)                                                   \
    template <class V>                                                          \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {             \
        const V A = e.s.get(c.pin[0]), B = e.s.get(c.pin[1]);                   \
        e.s.set(c.pin[2], static_cast<V>(expr));                                \
    }
#define KORVEL_GATE3(K, expr)                                                   \
    template <class V>                                                          \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {             \
        const V A = e.s.get(c.pin[0]), B = e.s.get(c.pin[1]), C = e.s.get(c.pin[2]); \
        e.s.set(c.pin[3], static_cast<V>(expr));                                \
    }

KORVEL_GATE1(Gate_BUF, A)                                   // Y = A
KORVEL_GATE1(Gate_NOT, A ^ ones<V>())                       // Y = ~A
KORVEL_GATE2(Gate_AND, A & B)                               // Y = A & B
KORVEL_GATE2(Gate_OR, A | B)                                // Y = A | B
KORVEL_GATE2(Gate_XOR, A ^ B)                               // Y = A ^ B
KORVEL_GATE2(Gate_NAND, (A & B) ^ ones<V>())                // Y = ~(A & B)
KORVEL_GATE2(Gate_NOR, (A | B) ^ ones<V>())                 // Y = ~(A | B)
KORVEL_GATE2(Gate_XNOR, A ^ B ^ ones<V>())                  // Y = ~(A ^ B)
KORVEL_GATE2(Gate_ANDNOT, A & (B ^ ones<V>()))              // Y = A & ~B
KORVEL_GATE2(Gate_ORNOT, A | (B ^ ones<V>()))               // Y = A | ~B
KORVEL_GATE3(Gate_MUX, (A & (C ^ ones<V>())) | (B & C))     // Y = S ? B : A   (pins A, B, S)
KORVEL_GATE3(Gate_NMUX, ((A & (C ^ ones<V>())) | (B & C)) ^ ones<V>())  // Y = ~(S ? B : A)
KORVEL_GATE3(Gate_AOI3, ((A & B) | C) ^ ones<V>())          // Y = ~((A & B) | C)
KORVEL_GATE3(Gate_OAI3, ((A | B) & C) ^ ones<V>())          // Y = ~((A | B) & C)

// Positive-edge flip-flop.  Pins: CLK, D, Q, level (clock seen active).
// Acts when the clock is active and was not at the previous evaluation;
// samples D as it stood when the pass began.
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_DFF_P(const CellInstance& c, Eval<V>& e) {
    const V clk = e.s.get(c.pin[0]);
    V& seen = e.levels[c.pin[3]];
    const V act = clk & (seen ^ ones<V>());
    seen = clk;
    if (act) {
        const V q = e.s.get(c.pin[2]);
        e.s.set(c.pin[2], static_cast<V>((q & (act ^ ones<V>())) | (e.s.sampled(c.pin[1]) & act)));
    }
}

// Positive-edge flip-flop with synchronous active-high reset to 0.
// Pins: C, R, D, Q, level.  R is sampled at the edge only, like D.
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_SDFF_PP0(const CellInstance& c, Eval<V>& e) {
    const V clk = e.s.get(c.pin[0]);
    V& seen = e.levels[c.pin[4]];
    const V act = clk & (seen ^ ones<V>());
    seen = clk;
    if (act) {
        const V d = e.s.sampled(c.pin[2]) & (e.s.sampled(c.pin[1]) ^ ones<V>());
        const V q = e.s.get(c.pin[3]);
        e.s.set(c.pin[3], static_cast<V>((q & (act ^ ones<V>())) | (d & act)));
    }
}

#undef KORVEL_GATE1
#undef KORVEL_GATE2
#undef KORVEL_GATE3

// ---------------------------------------------------------------------------
// ASAP7 standard-cell functions.

#define KORVEL_STD_PENDING(K)                                                   \
    template <class V>                                                          \
    inline void eval_##K(const CellInstance&, Eval<V>&) {                               \
        throw InternalFault("cell kind " #K " is not implemented yet");         \
    }
KORVEL_STD_KINDS(KORVEL_STD_PENDING)
#undef KORVEL_STD_PENDING

}  // namespace korvel
