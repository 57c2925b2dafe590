// Single-bit cell kinds: the Yosys gate cells and the ASAP7 standard-cell
// functions.  Each rule reads single nets and writes single nets through the
// store's write protocol and allocates nothing.  The rules are templates on
// the net value type `V` (a byte holding 0 or 1) and are expanded in place by
// the evaluation pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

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
// Yosys gate cells, as simcells.v (Yosys's share folder) defines them.  Each
// kind: its description (names, pins, model), then its rule.  Records are the
// standard single-bit record of cell/mod.h: inputs in the listed order, then
// the output (`Y` optional), then the kept level of a clocked kind.

#define KORVEL_GATE1(K, NAME, expr)                                             \
    KORVEL_DESCRIBE(K, "simcells.v", (in("A"), out("Y")), (NAME))               \
    template <class V>                                                          \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {     \
        const V A = e.get(c.pin[0]);                                            \
        (void)A;                                                                \
        e.set(c.pin[1], static_cast<V>(expr));                                  \
    }
#define KORVEL_GATE2(K, NAME, expr)                                             \
    KORVEL_DESCRIBE(K, "simcells.v", (in("A"), in("B"), out("Y")), (NAME))      \
    template <class V>                                                          \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {     \
        const V A = e.get(c.pin[0]), B = e.get(c.pin[1]);                       \
        e.set(c.pin[2], static_cast<V>(expr));                                  \
    }
// Three inputs; the third pin is S for the multiplexers, C otherwise (the
// rule calls it C either way).
#define KORVEL_GATE3(K, NAME, THIRD, expr)                                      \
    KORVEL_DESCRIBE(K, "simcells.v", (in("A"), in("B"), in(THIRD), out("Y")), (NAME)) \
    template <class V>                                                          \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {     \
        const V A = e.get(c.pin[0]), B = e.get(c.pin[1]), C = e.get(c.pin[2]);  \
        e.set(c.pin[3], static_cast<V>(expr));                                  \
    }

KORVEL_GATE1(Gate_BUF, "$_BUF_", A)                                          // Y = A
KORVEL_GATE1(Gate_NOT, "$_NOT_", A ^ ones<V>())                              // Y = ~A
KORVEL_GATE2(Gate_AND, "$_AND_", A & B)                                      // Y = A & B
KORVEL_GATE2(Gate_OR, "$_OR_", A | B)                                        // Y = A | B
KORVEL_GATE2(Gate_XOR, "$_XOR_", A ^ B)                                      // Y = A ^ B
KORVEL_GATE2(Gate_NAND, "$_NAND_", (A & B) ^ ones<V>())                      // Y = ~(A & B)
KORVEL_GATE2(Gate_NOR, "$_NOR_", (A | B) ^ ones<V>())                        // Y = ~(A | B)
KORVEL_GATE2(Gate_XNOR, "$_XNOR_", A ^ B ^ ones<V>())                        // Y = ~(A ^ B)
KORVEL_GATE2(Gate_ANDNOT, "$_ANDNOT_", A & (B ^ ones<V>()))                  // Y = A & ~B
KORVEL_GATE2(Gate_ORNOT, "$_ORNOT_", A | (B ^ ones<V>()))                    // Y = A | ~B
KORVEL_GATE3(Gate_MUX, "$_MUX_", "S", (A & (C ^ ones<V>())) | (B & C))       // Y = S ? B : A
KORVEL_GATE3(Gate_NMUX, "$_NMUX_", "S", ((A & (C ^ ones<V>())) | (B & C)) ^ ones<V>())  // Y = ~(S ? B : A)
KORVEL_GATE3(Gate_AOI3, "$_AOI3_", "C", ((A & B) | C) ^ ones<V>())           // Y = ~((A & B) | C)
KORVEL_GATE3(Gate_OAI3, "$_OAI3_", "C", ((A | B) & C) ^ ones<V>())           // Y = ~((A | B) & C)

// Yosys names the clock of $_DFF_P_ `C`; `CLK` is accepted first.
CellInstance make_dff_p(const Connections& c, const Parameters&, CellBuilder& b);

// Positive-edge flip-flop.  Pins: CLK (or C), D, Q, level (clock seen active).
// Acts when the clock is active and was not at the previous evaluation;
// samples D as it stood when the pass began.
KORVEL_DESCRIBE(Gate_DFF_P, "simcells.v", (in("CLK"), in("C"), in("D"), out("Q")), ("$_DFF_P_"),
                .build = make_dff_p)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_DFF_P(const CellInstance& c, Eval<V>& e) {
    const V clk = e.get(c.pin[0]);
    V& seen = e.levels[c.pin[3]];
    const V act = clk & (seen ^ ones<V>());
    seen = clk;
    if (act) {
        const V q = e.get(c.pin[2]);
        e.set(c.pin[2], static_cast<V>((q & (act ^ ones<V>())) | (e.sampled(c.pin[1]) & act)));
    }
}

// Positive-edge flip-flop with synchronous active-high reset to 0.
// Pins: C, R, D, Q, level.  R is sampled at the edge only, like D.
KORVEL_DESCRIBE(Gate_SDFF_PP0, "simcells.v", (in("C"), in("R"), in("D"), out("Q")), ("$_SDFF_PP0_"), .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_SDFF_PP0(const CellInstance& c, Eval<V>& e) {
    const V clk = e.get(c.pin[0]);
    V& seen = e.levels[c.pin[4]];
    const V act = clk & (seen ^ ones<V>());
    seen = clk;
    if (act) {
        const V d = e.sampled(c.pin[2]) & (e.sampled(c.pin[1]) ^ ones<V>());
        const V q = e.get(c.pin[3]);
        e.set(c.pin[3], static_cast<V>((q & (act ^ ones<V>())) | (d & act)));
    }
}

#undef KORVEL_GATE1
#undef KORVEL_GATE2
#undef KORVEL_GATE3

// ---------------------------------------------------------------------------
// ASAP7 standard-cell functions.
//
// Records: the pins in the library's order, inputs first, outputs last.  A
// kind with at most five pins keeps them in the record's slots; a kind with
// more keeps them in the design's net-id pool, slot 0 holding the offset.
// Which of the two applies is known per kind at compile time.
//
// Most of the library is one structure: groups of inputs combined AND-then-OR
// (AO, and AND/NAND as a single group) or OR-then-AND (OA, and OR/NOR as a
// single group), optionally inverted.  Each such kind is one row of the table
// below: its structure, whether it inverts, its group sizes and its input pins
// (the output is `Y`).  The remaining kinds are written out by hand.

inline constexpr const char* kAsap7Model = "ASAP7 standard-cell library (Liberty)";

// Every stem (cell name without its library suffix) under the library's
// suffix: `AND2x2` -> `AND2x2_ASAP7_75t_R`.
void asap7_names(const CellRegistration& kind, std::vector<CellName>& out);

#define KORVEL_STD_IN(...) KORVEL_STD_IN_N(__VA_ARGS__)
// in("A"), in("B"), ... from a list of up to nine pin names.
#define KORVEL_STD_IN_N(...) KORVEL_STD_IN_PICK(__VA_ARGS__, KORVEL_STD_IN9, KORVEL_STD_IN8, KORVEL_STD_IN7, \
    KORVEL_STD_IN6, KORVEL_STD_IN5, KORVEL_STD_IN4, KORVEL_STD_IN3, KORVEL_STD_IN2, KORVEL_STD_IN1)(__VA_ARGS__)
#define KORVEL_STD_IN_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, M, ...) M
#define KORVEL_STD_IN1(a) in(a)
#define KORVEL_STD_IN2(a, ...) in(a), KORVEL_STD_IN1(__VA_ARGS__)
#define KORVEL_STD_IN3(a, ...) in(a), KORVEL_STD_IN2(__VA_ARGS__)
#define KORVEL_STD_IN4(a, ...) in(a), KORVEL_STD_IN3(__VA_ARGS__)
#define KORVEL_STD_IN5(a, ...) in(a), KORVEL_STD_IN4(__VA_ARGS__)
#define KORVEL_STD_IN6(a, ...) in(a), KORVEL_STD_IN5(__VA_ARGS__)
#define KORVEL_STD_IN7(a, ...) in(a), KORVEL_STD_IN6(__VA_ARGS__)
#define KORVEL_STD_IN8(a, ...) in(a), KORVEL_STD_IN7(__VA_ARGS__)
#define KORVEL_STD_IN9(a, ...) in(a), KORVEL_STD_IN8(__VA_ARGS__)

// Where a single-bit kind with `n` pins keeps its net ids.
KORVEL_ALWAYS_INLINE const std::uint32_t* std_pins(const CellInstance& c, const std::uint32_t* pool, int n) {
    return n <= 5 ? c.pin : pool + c.pin[0];
}

enum class Structure : std::uint8_t {
    AndOr,  // OR of the ANDs of the groups
    OrAnd,  // AND of the ORs of the groups
};

// X(kind, structure, inverted, (group sizes), (input pins), (names without the library suffix))
#define KORVEL_STD_GROUPED(X)                                                                      \
    X(Std_BUF, AndOr, false, (1), ("A"), ("BUFx10", "BUFx12", "BUFx12f", "BUFx16f", "BUFx24", "BUFx2", "BUFx3", "BUFx4", "BUFx4f", "BUFx5", "BUFx6f", "BUFx8", "HB1xp67", "HB2xp67", "HB3xp67", "HB4xp67")) \
    X(Std_INV, AndOr, true, (1), ("A"), ("CKINVDCx10", "CKINVDCx11", "CKINVDCx12", "CKINVDCx14", "CKINVDCx16", "CKINVDCx20", "CKINVDCx5p33", "CKINVDCx6p67", "CKINVDCx8", "CKINVDCx9p33", "INVx11", "INVx13", "INVx1", "INVx2", "INVx3", "INVx4", "INVx5", "INVx6", "INVx8", "INVxp33", "INVxp67")) \
    X(Std_AND2, AndOr, false, (2), ("A", "B"), ("AND2x2", "AND2x4", "AND2x6")) \
    X(Std_AND3, AndOr, false, (3), ("A", "B", "C"), ("AND3x1", "AND3x2", "AND3x4")) \
    X(Std_AND4, AndOr, false, (4), ("A", "B", "C", "D"), ("AND4x1", "AND4x2")) \
    X(Std_AND5, AndOr, false, (5), ("A", "B", "C", "D", "E"), ("AND5x1", "AND5x2")) \
    X(Std_NAND2, AndOr, true, (2), ("A", "B"), ("NAND2x1", "NAND2x1p5", "NAND2x2", "NAND2xp33", "NAND2xp5", "NAND2xp67")) \
    X(Std_NAND3, AndOr, true, (3), ("A", "B", "C"), ("NAND3x1", "NAND3x2", "NAND3xp33")) \
    X(Std_NAND4, AndOr, true, (4), ("A", "B", "C", "D"), ("NAND4xp25", "NAND4xp75")) \
    X(Std_NAND5, AndOr, true, (5), ("A", "B", "C", "D", "E"), ("NAND5xp2")) \
    X(Std_OR2, OrAnd, false, (2), ("A", "B"), ("OR2x2", "OR2x4", "OR2x6")) \
    X(Std_OR3, OrAnd, false, (3), ("A", "B", "C"), ("OR3x1", "OR3x2", "OR3x4")) \
    X(Std_OR4, OrAnd, false, (4), ("A", "B", "C", "D"), ("OR4x1", "OR4x2")) \
    X(Std_OR5, OrAnd, false, (5), ("A", "B", "C", "D", "E"), ("OR5x1", "OR5x2")) \
    X(Std_NOR2, OrAnd, true, (2), ("A", "B"), ("NOR2x1", "NOR2x1p5", "NOR2x2", "NOR2xp33", "NOR2xp67")) \
    X(Std_NOR3, OrAnd, true, (3), ("A", "B", "C"), ("NOR3x1", "NOR3x2", "NOR3xp33")) \
    X(Std_NOR4, OrAnd, true, (4), ("A", "B", "C", "D"), ("NOR4xp25", "NOR4xp75")) \
    X(Std_NOR5, OrAnd, true, (5), ("A", "B", "C", "D", "E"), ("NOR5xp2")) \
    X(Std_AO21, AndOr, false, (2, 1), ("A1", "A2", "B"), ("AO21x1", "AO21x2")) \
    X(Std_AO22, AndOr, false, (2, 2), ("A1", "A2", "B1", "B2"), ("AO22x1", "AO22x2")) \
    X(Std_AO31, AndOr, false, (3, 1), ("A1", "A2", "A3", "B"), ("AO31x2")) \
    X(Std_AO32, AndOr, false, (3, 2), ("A1", "A2", "A3", "B1", "B2"), ("AO32x1", "AO32x2")) \
    X(Std_AO33, AndOr, false, (3, 3), ("A1", "A2", "A3", "B1", "B2", "B3"), ("AO33x2")) \
    X(Std_AO211, AndOr, false, (2, 1, 1), ("A1", "A2", "B", "C"), ("AO211x2")) \
    X(Std_AO221, AndOr, false, (2, 2, 1), ("A1", "A2", "B1", "B2", "C"), ("AO221x1", "AO221x2")) \
    X(Std_AO222, AndOr, false, (2, 2, 2), ("A1", "A2", "B1", "B2", "C1", "C2"), ("AO222x2")) \
    X(Std_AO322, AndOr, false, (3, 2, 2), ("A1", "A2", "A3", "B1", "B2", "C1", "C2"), ("AO322x2")) \
    X(Std_AO331, AndOr, false, (3, 3, 1), ("A1", "A2", "A3", "B1", "B2", "B3", "C"), ("AO331x1", "AO331x2")) \
    X(Std_AO332, AndOr, false, (3, 3, 2), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"), ("AO332x1", "AO332x2")) \
    X(Std_AO333, AndOr, false, (3, 3, 3), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"), ("AO333x1", "AO333x2")) \
    X(Std_AOI21, AndOr, true, (2, 1), ("A1", "A2", "B"), ("AOI21x1", "AOI21xp33", "AOI21xp5")) \
    X(Std_AOI22, AndOr, true, (2, 2), ("A1", "A2", "B1", "B2"), ("AOI22x1", "AOI22xp33", "AOI22xp5")) \
    X(Std_AOI31, AndOr, true, (3, 1), ("A1", "A2", "A3", "B"), ("AOI31xp33", "AOI31xp67")) \
    X(Std_AOI32, AndOr, true, (3, 2), ("A1", "A2", "A3", "B1", "B2"), ("AOI32xp33")) \
    X(Std_AOI33, AndOr, true, (3, 3), ("A1", "A2", "A3", "B1", "B2", "B3"), ("AOI33xp33")) \
    X(Std_AOI211, AndOr, true, (2, 1, 1), ("A1", "A2", "B", "C"), ("AOI211x1", "AOI211xp5")) \
    X(Std_AOI221, AndOr, true, (2, 2, 1), ("A1", "A2", "B1", "B2", "C"), ("AOI221x1", "AOI221xp5")) \
    X(Std_AOI222, AndOr, true, (2, 2, 2), ("A1", "A2", "B1", "B2", "C1", "C2"), ("AOI222xp33")) \
    X(Std_AOI311, AndOr, true, (3, 1, 1), ("A1", "A2", "A3", "B", "C"), ("AOI311xp33")) \
    X(Std_AOI321, AndOr, true, (3, 2, 1), ("A1", "A2", "A3", "B1", "B2", "C"), ("AOI321xp33")) \
    X(Std_AOI322, AndOr, true, (3, 2, 2), ("A1", "A2", "A3", "B1", "B2", "C1", "C2"), ("AOI322xp5")) \
    X(Std_AOI331, AndOr, true, (3, 3, 1), ("A1", "A2", "A3", "B1", "B2", "B3", "C1"), ("AOI331xp33")) \
    X(Std_AOI332, AndOr, true, (3, 3, 2), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"), ("AOI332xp33")) \
    X(Std_AOI333, AndOr, true, (3, 3, 3), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"), ("AOI333xp33")) \
    X(Std_OA21, OrAnd, false, (2, 1), ("A1", "A2", "B"), ("OA21x2")) \
    X(Std_OA22, OrAnd, false, (2, 2), ("A1", "A2", "B1", "B2"), ("OA22x2")) \
    X(Std_OA31, OrAnd, false, (3, 1), ("A1", "A2", "A3", "B1"), ("OA31x2")) \
    X(Std_OA33, OrAnd, false, (3, 3), ("A1", "A2", "A3", "B1", "B2", "B3"), ("OA33x2")) \
    X(Std_OA211, OrAnd, false, (2, 1, 1), ("A1", "A2", "B", "C"), ("OA211x2")) \
    X(Std_OA221, OrAnd, false, (2, 2, 1), ("A1", "A2", "B1", "B2", "C"), ("OA221x2")) \
    X(Std_OA222, OrAnd, false, (2, 2, 2), ("A1", "A2", "B1", "B2", "C1", "C2"), ("OA222x2")) \
    X(Std_OA331, OrAnd, false, (3, 3, 1), ("A1", "A2", "A3", "B1", "B2", "B3", "C1"), ("OA331x1", "OA331x2")) \
    X(Std_OA332, OrAnd, false, (3, 3, 2), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"), ("OA332x1", "OA332x2")) \
    X(Std_OA333, OrAnd, false, (3, 3, 3), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"), ("OA333x1", "OA333x2")) \
    X(Std_OAI21, OrAnd, true, (2, 1), ("A1", "A2", "B"), ("OAI21x1", "OAI21xp33", "OAI21xp5")) \
    X(Std_OAI22, OrAnd, true, (2, 2), ("A1", "A2", "B1", "B2"), ("OAI22x1", "OAI22xp33", "OAI22xp5")) \
    X(Std_OAI31, OrAnd, true, (3, 1), ("A1", "A2", "A3", "B"), ("OAI31xp33", "OAI31xp67")) \
    X(Std_OAI32, OrAnd, true, (3, 2), ("A1", "A2", "A3", "B1", "B2"), ("OAI32xp33")) \
    X(Std_OAI33, OrAnd, true, (3, 3), ("A1", "A2", "A3", "B1", "B2", "B3"), ("OAI33xp33")) \
    X(Std_OAI211, OrAnd, true, (2, 1, 1), ("A1", "A2", "B", "C"), ("OAI211xp5")) \
    X(Std_OAI221, OrAnd, true, (2, 2, 1), ("A1", "A2", "B1", "B2", "C"), ("OAI221xp5")) \
    X(Std_OAI222, OrAnd, true, (2, 2, 2), ("A1", "A2", "B1", "B2", "C1", "C2"), ("OAI222xp33")) \
    X(Std_OAI311, OrAnd, true, (3, 1, 1), ("A1", "A2", "A3", "B1", "C1"), ("OAI311xp33")) \
    X(Std_OAI321, OrAnd, true, (3, 2, 1), ("A1", "A2", "A3", "B1", "B2", "C"), ("OAI321xp33")) \
    X(Std_OAI322, OrAnd, true, (3, 2, 2), ("A1", "A2", "A3", "B1", "B2", "C1", "C2"), ("OAI322xp33")) \
    X(Std_OAI331, OrAnd, true, (3, 3, 1), ("A1", "A2", "A3", "B1", "B2", "B3", "C1"), ("OAI331xp33")) \
    X(Std_OAI332, OrAnd, true, (3, 3, 2), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"), ("OAI332xp33")) \
    X(Std_OAI333, OrAnd, true, (3, 3, 3), ("A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"), ("OAI333xp33"))

namespace std_detail {

// AND (or OR) of the N nets at p; N is a constant, so this unrolls.
template <bool And, class V, std::size_t... I>
KORVEL_ALWAYS_INLINE V combine(const std::uint32_t* p, Eval<V>& e, std::index_sequence<I...>) {
    if constexpr (And) return static_cast<V>((e.get(p[I]) & ...));
    else return static_cast<V>((e.get(p[I]) | ...));
}

template <int... G>
struct Groups {
    static constexpr int count = sizeof...(G);
    static constexpr int inputs = (G + ...);
    static constexpr int size[count] = {G...};
    // Index of the first pin of each group.
    static constexpr auto first = [] {
        std::array<int, count> f{};
        int at = 0;
        for (int i = 0; i < count; ++i) f[i] = at, at += size[i];
        return f;
    }();
};

template <Structure S, bool Invert, class Gs, class V, std::size_t... K>
KORVEL_ALWAYS_INLINE void eval_grouped(const CellInstance& c, Eval<V>& e, std::index_sequence<K...>) {
    constexpr bool inner_and = S == Structure::AndOr;
    const std::uint32_t* p = std_pins(c, e.pool, Gs::inputs + 1);
    V y;
    if constexpr (inner_and)
        y = static_cast<V>((combine<true>(p + Gs::first[K], e, std::make_index_sequence<Gs::size[K]>{}) | ...));
    else
        y = static_cast<V>((combine<false>(p + Gs::first[K], e, std::make_index_sequence<Gs::size[K]>{}) & ...));
    if constexpr (Invert) y ^= ones<V>();
    e.set(p[Gs::inputs], y);
}

}  // namespace std_detail

// Pins: the row's input pins, then Y.  Y = the row's structure over its groups.
#define KORVEL_STD_GROUPED_EVAL(K, S, INV, G, PINS, STEMS)                                         \
    KORVEL_DESCRIBE_STEMS(K, kAsap7Model, (KORVEL_STD_IN PINS, out("Y")), STEMS, asap7_names)      \
    template <class V>                                                                             \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {                        \
        using Gs = std_detail::Groups<KORVEL_UNPAREN G>;                                           \
        std_detail::eval_grouped<Structure::S, INV, Gs>(c, e, std::make_index_sequence<Gs::count>{}); \
    }
KORVEL_STD_GROUPED(KORVEL_STD_GROUPED_EVAL)
#undef KORVEL_STD_GROUPED_EVAL

// Pins: A, B, Y.  Y = A ^ B
KORVEL_DESCRIBE_STEMS(Std_XOR2, kAsap7Model, (in("A"), in("B"), out("Y")), ("XOR2x1", "XOR2x2", "XOR2xp5"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_XOR2(const CellInstance& c, Eval<V>& e) {
    e.set(c.pin[2], static_cast<V>(e.get(c.pin[0]) ^ e.get(c.pin[1])));
}

// Pins: A, B, Y.  Y = ~(A ^ B)
KORVEL_DESCRIBE_STEMS(Std_XNOR2, kAsap7Model, (in("A"), in("B"), out("Y")), ("XNOR2x1", "XNOR2x2", "XNOR2xp5"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_XNOR2(const CellInstance& c, Eval<V>& e) {
    e.set(c.pin[2], static_cast<V>(e.get(c.pin[0]) ^ e.get(c.pin[1]) ^ ones<V>()));
}

template <class V>
KORVEL_ALWAYS_INLINE V majority(V a, V b, V c) {
    return static_cast<V>((a & b) | (a & c) | (b & c));
}

// Pins: A, B, C, Y.  Y = majority of A, B, C
KORVEL_DESCRIBE_STEMS(Std_MAJ, kAsap7Model, (in("A"), in("B"), in("C"), out("Y")), ("MAJx2", "MAJx3"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_MAJ(const CellInstance& c, Eval<V>& e) {
    e.set(c.pin[3], majority(e.get(c.pin[0]), e.get(c.pin[1]), e.get(c.pin[2])));
}

// Pins: A, B, C, Y.  Y = ~majority of A, B, C
KORVEL_DESCRIBE_STEMS(Std_MAJI, kAsap7Model, (in("A"), in("B"), in("C"), out("Y")), ("MAJIxp5"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_MAJI(const CellInstance& c, Eval<V>& e) {
    e.set(c.pin[3], static_cast<V>(majority(e.get(c.pin[0]), e.get(c.pin[1]), e.get(c.pin[2])) ^ ones<V>()));
}

// Pins: A, B, CI, SN, CON.  SN = ~(A ^ B ^ CI), then CON = ~majority(A, B, CI)
KORVEL_DESCRIBE_STEMS(Std_FA, kAsap7Model, (in("A"), in("B"), in("CI"), out("SN"), out("CON")), ("FAx1"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_FA(const CellInstance& c, Eval<V>& e) {
    const V a = e.get(c.pin[0]), b = e.get(c.pin[1]), ci = e.get(c.pin[2]);
    e.set(c.pin[3], static_cast<V>(a ^ b ^ ci ^ ones<V>()));
    e.set(c.pin[4], static_cast<V>(majority(a, b, ci) ^ ones<V>()));
}

// Pins: A, B, SN, CON.  SN = ~(A ^ B), then CON = ~(A & B)
KORVEL_DESCRIBE_STEMS(Std_HA, kAsap7Model, (in("A"), in("B"), out("SN"), out("CON")), ("HAxp5"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_HA(const CellInstance& c, Eval<V>& e) {
    const V a = e.get(c.pin[0]), b = e.get(c.pin[1]);
    e.set(c.pin[2], static_cast<V>(a ^ b ^ ones<V>()));
    e.set(c.pin[3], static_cast<V>((a & b) ^ ones<V>()));
}

// Pins: H.  H = 1, written at every evaluation.
KORVEL_DESCRIBE_STEMS(Std_TIEHI, kAsap7Model, (out("H")), ("TIEHIx1"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_TIEHI(const CellInstance& c, Eval<V>& e) {
    e.set(c.pin[0], ones<V>());
}

// Pins: L.  L = 0, written at every evaluation.
KORVEL_DESCRIBE_STEMS(Std_TIELO, kAsap7Model, (out("L")), ("TIELOx1"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_TIELO(const CellInstance& c, Eval<V>& e) {
    e.set(c.pin[0], V{0});
}

// Pins: A1, A2, B, C, Y.  Y = ~(((A1 & A2) | B) & C)
KORVEL_DESCRIBE_STEMS(Std_A2O1A1I, kAsap7Model, (in("A1"), in("A2"), in("B"), in("C"), out("Y")), ("A2O1A1Ixp33"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_A2O1A1I(const CellInstance& c, Eval<V>& e) {
    const V t = static_cast<V>(((e.get(c.pin[0]) & e.get(c.pin[1])) | e.get(c.pin[2])) & e.get(c.pin[3]));
    e.set(c.pin[4], static_cast<V>(t ^ ones<V>()));
}

// Pins (pool): A1, A2, B, C, D, Y.  Y = ~((((A1 & A2) | B) & C) | D)
KORVEL_DESCRIBE_STEMS(Std_A2O1A1O1I, kAsap7Model, (in("A1"), in("A2"), in("B"), in("C"), in("D"), out("Y")), ("A2O1A1O1Ixp25"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_A2O1A1O1I(const CellInstance& c, Eval<V>& e) {
    const std::uint32_t* p = std_pins(c, e.pool, 6);
    const V t = static_cast<V>((((e.get(p[0]) & e.get(p[1])) | e.get(p[2])) & e.get(p[3])) | e.get(p[4]));
    e.set(p[5], static_cast<V>(t ^ ones<V>()));
}

// Pins: A1, A2, B, C, Y.  Y = ~(((A1 | A2) & B) | C)
KORVEL_DESCRIBE_STEMS(Std_O2A1O1I, kAsap7Model, (in("A1"), in("A2"), in("B"), in("C"), out("Y")), ("O2A1O1Ixp33", "O2A1O1Ixp5"), asap7_names)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_O2A1O1I(const CellInstance& c, Eval<V>& e) {
    const V t = static_cast<V>(((e.get(c.pin[0]) | e.get(c.pin[1])) & e.get(c.pin[2])) | e.get(c.pin[3]));
    e.set(c.pin[4], static_cast<V>(t ^ ones<V>()));
}

// Rising-edge flip-flop with inverted output.  Pins: CLK, D, QN, level (the
// clock level at the previous evaluation).  Acts when the clock is 1 and was
// 0; QN = ~D with D as it stood when the pass began.
KORVEL_DESCRIBE_STEMS(Std_DFFHQN, kAsap7Model, (in("CLK"), in("D"), out("QN")), ("DFFHQNx1", "DFFHQNx2", "DFFHQNx3"), asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DFFHQN(const CellInstance& c, Eval<V>& e) {
    const V clk = e.get(c.pin[0]);
    V& seen = e.levels[c.pin[3]];
    const V act = clk & (seen ^ ones<V>());
    seen = clk;
    if (act) {
        const V qn = e.get(c.pin[2]);
        const V d = e.sampled(c.pin[1]);
        e.set(c.pin[2], static_cast<V>((qn & (act ^ ones<V>())) | ((d ^ ones<V>()) & act)));
    }
}

}  // namespace korvel
