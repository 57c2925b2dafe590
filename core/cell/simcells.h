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

#define KORVEL_GATE4(K, NAME, expr)                                             \
    KORVEL_DESCRIBE(K, "simcells.v", (in("A"), in("B"), in("C"), in("D"), out("Y")), (NAME)) \
    template <class V>                                                          \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {     \
        const V A = e.get(c.pin[0]), B = e.get(c.pin[1]), C = e.get(c.pin[2]), D = e.get(c.pin[3]); \
        e.set(c.pin[4], static_cast<V>(expr));                                  \
    }
KORVEL_GATE4(Gate_AOI4, "$_AOI4_", ((A & B) | (C & D)) ^ ones<V>())          // Y = ~((A & B) | (C & D))
KORVEL_GATE4(Gate_OAI4, "$_OAI4_", ((A | B) & (C | D)) ^ ones<V>())          // Y = ~((A | B) & (C | D))

// b where m is all ones, a where it is 0 (m is 0 or ones<V>() per lane).
template <class V>
KORVEL_ALWAYS_INLINE V pick(V m, V b, V a) {
    return static_cast<V>((b & m) | (a & (m ^ ones<V>())));
}

// Wide multiplexers: N data inputs, log2 N selects (S lowest), then Y.
// Y = input number S + 2T + 4U + 8V, as a tree of two-way selections.
template <int N, class V>
KORVEL_ALWAYS_INLINE void eval_mux_tree(const CellInstance& c, Eval<V>& e) {
    constexpr int sel = N == 4 ? 2 : N == 8 ? 3 : 4;
    const std::uint32_t* w = bit_words(c, e.pool, N + sel + 1);
    V x[N];
    for (int i = 0; i < N; ++i) x[i] = e.get(w[i]);
    for (int k = 0, n = N; k < sel; ++k, n /= 2) {
        const V m = e.get(w[N + k]);  // 0 or ones<V>() in every lane
        for (int j = 0; j < n / 2; ++j) x[j] = pick(m, x[2 * j + 1], x[2 * j]);
    }
    e.set(w[N + sel], x[0]);
}
KORVEL_DESCRIBE(Gate_MUX4, "simcells.v", (in("A"), in("B"), in("C"), in("D"), in("S"), in("T"), out("Y")),
                ("$_MUX4_"))
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_MUX4(const CellInstance& c, Eval<V>& e) { eval_mux_tree<4>(c, e); }
KORVEL_DESCRIBE(Gate_MUX8, "simcells.v",
                (in("A"), in("B"), in("C"), in("D"), in("E"), in("F"), in("G"), in("H"), in("S"), in("T"), in("U"),
                 out("Y")),
                ("$_MUX8_"))
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_MUX8(const CellInstance& c, Eval<V>& e) { eval_mux_tree<8>(c, e); }
KORVEL_DESCRIBE(Gate_MUX16, "simcells.v",
                (in("A"), in("B"), in("C"), in("D"), in("E"), in("F"), in("G"), in("H"), in("I"), in("J"), in("K"),
                 in("L"), in("M"), in("N"), in("O"), in("P"), in("S"), in("T"), in("U"), in("V"), out("Y")),
                ("$_MUX16_"))
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_MUX16(const CellInstance& c, Eval<V>& e) { eval_mux_tree<16>(c, e); }

// ---------------------------------------------------------------------------
// Yosys flip-flops and latches: one kind per family, every polarity and
// reset value of the family one name with its variant.  The names come from
// patterns like `$_DFFE_[PN][PN][01][PN]_`, expanded the way Yosys lists its
// cell types; bit i of the variant (kept in `flags`) is the choice at the
// i-th bracket: 1 for N (the control is active low) or for the reset value 1.
//
// The rules follow simcells.v:
// - Edge-triggered cells act on an event: the clock, or an asynchronous
//   control of the `always @(posedge ...)` list, arriving at its active
//   level.  Arrivals are taken against kept levels ("seen active"; 0 when
//   built and after `reset`, so a control standing at its active level then
//   counts as a fresh arrival).  At an event, in the models' priority order:
//   reset R (to 0, or to the family's value), set S (to 1), load L (Q = AD),
//   else at a clock arrival Q = D when enabled.  Every input, asynchronous
//   controls included, is read as it stood when the pass began (`sampled`),
//   so flip-flops of one clock see each other's old values whatever the list
//   order: a flip-flop whose reset comes from another flip-flop of its clock
//   (a reset synchroniser) still sees the reset at the edge that releases it,
//   as Verilog's always blocks do before the edge's nonblocking updates.  A
//   control changed within a pass is seen in the next one.  As in the models, a control
//   leaving its active level does nothing: Q keeps the reset value until the
//   next event.
// - Latches are `always @*`: every evaluation applies R, S, then the
//   enable, at their current values.  The enable is level-sensitive: while it
//   is active, Q follows D as D stood when the pass began, so Q settles to D,
//   and a latch whose enable closes in the same step as its D changes (both
//   driven by flip-flops of one clock edge) keeps the old D, as Icarus does
//   with simcells.v, whose flip-flops update all their outputs before the
//   latch process runs.

// The shape of one family's record: the position of each pin among the
// record's words (-1 when absent), the variant bit of each polarity (-1: fixed
// active high; for `value`, -1: reset to 0), and the words taken by pins.
struct StorageShape {
    int c = -1, s = -1, r = -1, l = -1, e = -1, ad = -1, d = -1, q = -1;
    int c_bit = -1, s_bit = -1, r_bit = -1, l_bit = -1, e_bit = -1, value_bit = -1;
    bool sync_reset = false;    // R acts at the clock edge only
    bool enable_gates_reset = false;  // $_SDFFCE_: E gates the synchronous reset too
    bool latch = false;         // level-sensitive; no clock, no kept levels
    int pins = 0;

    constexpr int levels() const {
        return latch ? 0 : 1 + (r >= 0 && !sync_reset) + (s >= 0) + (l >= 0);
    }
    // Every input but the clock is read at a clock arrival only.
    constexpr bool edge_inputs() const { return !latch && (r < 0 || sync_reset) && s < 0 && l < 0; }
};

template <class V>
KORVEL_ALWAYS_INLINE V variant_mask(const CellInstance& c, int bit) {
    return (bit >= 0 && ((c.flags >> bit) & 1)) ? ones<V>() : V{0};
}

template <StorageShape S, class V>
KORVEL_ALWAYS_INLINE void eval_storage(const CellInstance& c, Eval<V>& e) {
    constexpr int words = S.pins + (S.latch ? 0 : 1);
    const std::uint32_t* w = bit_words(c, e.pool, words);
    auto active = [&](int pin, int bit) { return static_cast<V>(e.get(w[pin]) ^ variant_mask<V>(c, bit)); };
    auto active_sampled = [&](int pin, int bit) {
        return static_cast<V>(e.sampled(w[pin]) ^ variant_mask<V>(c, bit));
    };
    // A latch reads its controls now; an edge-triggered cell as they stood
    // when the pass began, as it reads D.
    auto control = [&](int pin, int bit) { return S.latch ? active(pin, bit) : active_sampled(pin, bit); };
    V r{0}, s{0}, l{0};
    if constexpr (S.r >= 0 && !S.sync_reset) r = control(S.r, S.r_bit);
    if constexpr (S.s >= 0) s = control(S.s, S.s_bit);
    if constexpr (S.l >= 0) l = control(S.l, S.l_bit);
    const V q = e.get(w[S.q]);
    V next = q;
    V event = ones<V>();
    if constexpr (S.latch) {
        if constexpr (S.e >= 0) next = pick(active(S.e, S.e_bit), e.sampled(w[S.d]), next);
    } else {
        V* seen = &e.levels[w[S.pins]];
        // Arrivals at the active level, against the kept levels.
        auto arrive = [&](V level, int k) {
            const V a = static_cast<V>(level & (seen[k] ^ ones<V>()));
            e.keep(seen[k], level);
            return a;
        };
        const V clk = arrive(active_sampled(S.c, S.c_bit), 0);
        event = clk;
        int k = 1;
        if constexpr (S.r >= 0 && !S.sync_reset) event |= arrive(r, k++);
        if constexpr (S.s >= 0) event |= arrive(s, k++);
        if constexpr (S.l >= 0) event |= arrive(l, k++);
        if (!event) return;
        V load = clk;
        V data = e.sampled(w[S.d]);
        if constexpr (S.sync_reset) {
            const V rs = active_sampled(S.r, S.r_bit);
            data = pick(rs, variant_mask<V>(c, S.value_bit), data);
            if constexpr (S.e >= 0) {
                const V en = active_sampled(S.e, S.e_bit);
                load &= S.enable_gates_reset ? en : static_cast<V>(en | rs);
            }
        } else if constexpr (S.e >= 0) {
            load &= active_sampled(S.e, S.e_bit);
        }
        next = pick(load, data, next);
        if constexpr (S.l >= 0) next = pick(l, e.sampled(w[S.ad]), next);
    }
    if constexpr (S.s >= 0) next = pick(s, ones<V>(), next);
    if constexpr (S.r >= 0 && !S.sync_reset) next = pick(r, variant_mask<V>(c, S.value_bit), next);
    if constexpr (!S.latch) next = pick(event, next, q);
    e.set(w[S.q], next);
}

// Family names from bracket patterns (`[PN]`, `[01]`), with their variants.
void yosys_family_names(const CellRegistration& kind, std::vector<CellName>& out);

#define KORVEL_STORAGE(K, PATTERN, PINS, ...)                                                      \
    KORVEL_DESCRIBE_STEMS(K, "simcells.v", PINS, (PATTERN), yosys_family_names,                    \
                          .levels = StorageShape{__VA_ARGS__}.levels(), .keeps_state = true,         \
                          .edge_inputs = StorageShape{__VA_ARGS__}.edge_inputs())       \
    template <class V>                                                                             \
    KORVEL_ALWAYS_INLINE void eval_##K(const CellInstance& c, Eval<V>& e) {                        \
        eval_storage<StorageShape{__VA_ARGS__}>(c, e);                                             \
    }

// $_DFF_[PN]_: at a clock arrival Q = D.  The clock pin is C; `CLK` is
// accepted first (its own constructor), so the description lists both.
CellInstance make_gate_dff(const Connections& c, const Parameters&, CellBuilder& b);
// Its record: C or CLK, D, Q, then the kept level.
inline std::uint32_t gate_dff_levels(const CellInstance& c, const std::uint32_t*, std::uint32_t& first) {
    first = c.pin[3];
    return 1;
}
KORVEL_DESCRIBE_STEMS(Gate_DFF, "simcells.v", (clk("CLK"), clk("C"), in("D"), stored("Q")), ("$_DFF_[PN]_"),
                      yosys_family_names, .build = make_gate_dff, .levels = 1, .keeps_state = true,
                      .edge_inputs = true, .kept_levels_at = gate_dff_levels)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_DFF(const CellInstance& c, Eval<V>& e) {
    eval_storage<StorageShape{.c = 0, .d = 1, .q = 2, .c_bit = 0, .pins = 3}>(c, e);
}
// $_DFFE_[PN][PN]_: at a clock arrival with E active, Q = D
KORVEL_STORAGE(Gate_DFFE, "$_DFFE_[PN][PN]_", (clk("C"), in("E"), in("D"), stored("Q")),
               .c = 0, .e = 1, .d = 2, .q = 3, .c_bit = 0, .e_bit = 1, .pins = 4)
// $_DFF_[PN][PN][01]_: asynchronous reset R to the value, else Q = D at a clock arrival
KORVEL_STORAGE(Gate_ADFF, "$_DFF_[PN][PN][01]_", (clk("C"), in("R"), in("D"), stored("Q")),
               .c = 0, .r = 1, .d = 2, .q = 3, .c_bit = 0, .r_bit = 1, .value_bit = 2, .pins = 4)
// $_DFFE_[PN][PN][01][PN]_: as $_DFF_???_, with enable E
KORVEL_STORAGE(Gate_ADFFE, "$_DFFE_[PN][PN][01][PN]_", (clk("C"), in("R"), in("E"), in("D"), stored("Q")),
               .c = 0, .r = 1, .e = 2, .d = 3, .q = 4, .c_bit = 0, .r_bit = 1, .e_bit = 3, .value_bit = 2, .pins = 5)
// $_DFFSR_[PN][PN][PN]_: asynchronous reset R to 0 over set S to 1, else Q = D at a clock arrival
KORVEL_STORAGE(Gate_DFFSR, "$_DFFSR_[PN][PN][PN]_", (clk("C"), in("S"), in("R"), in("D"), stored("Q")),
               .c = 0, .s = 1, .r = 2, .d = 3, .q = 4, .c_bit = 0, .s_bit = 1, .r_bit = 2, .pins = 5)
// $_DFFSRE_[PN][PN][PN][PN]_: as $_DFFSR_???_, with enable E
KORVEL_STORAGE(Gate_DFFSRE, "$_DFFSRE_[PN][PN][PN][PN]_", (clk("C"), in("S"), in("R"), in("E"), in("D"), stored("Q")),
               .c = 0, .s = 1, .r = 2, .e = 3, .d = 4, .q = 5, .c_bit = 0, .s_bit = 1, .r_bit = 2, .e_bit = 3,
               .pins = 6)
// $_SDFF_[PN][PN][01]_: at a clock arrival, Q = the value when R is active, else D
KORVEL_STORAGE(Gate_SDFF, "$_SDFF_[PN][PN][01]_", (clk("C"), in("R"), in("D"), stored("Q")),
               .c = 0, .r = 1, .d = 2, .q = 3, .c_bit = 0, .r_bit = 1, .value_bit = 2, .sync_reset = true, .pins = 4)
// $_SDFFE_[PN][PN][01][PN]_: at a clock arrival, the value when R is active, else D when E is
KORVEL_STORAGE(Gate_SDFFE, "$_SDFFE_[PN][PN][01][PN]_", (clk("C"), in("R"), in("E"), in("D"), stored("Q")),
               .c = 0, .r = 1, .e = 2, .d = 3, .q = 4, .c_bit = 0, .r_bit = 1, .e_bit = 3, .value_bit = 2,
               .sync_reset = true, .pins = 5)
// $_SDFFCE_[PN][PN][01][PN]_: at a clock arrival with E active, the value when R is active, else D
KORVEL_STORAGE(Gate_SDFFCE, "$_SDFFCE_[PN][PN][01][PN]_", (clk("C"), in("R"), in("E"), in("D"), stored("Q")),
               .c = 0, .r = 1, .e = 2, .d = 3, .q = 4, .c_bit = 0, .r_bit = 1, .e_bit = 3, .value_bit = 2,
               .sync_reset = true, .enable_gates_reset = true, .pins = 5)
// $_ALDFF_[PN][PN]_: asynchronous load L (Q = AD), else Q = D at a clock arrival
KORVEL_STORAGE(Gate_ALDFF, "$_ALDFF_[PN][PN]_", (clk("C"), in("L"), in("AD"), in("D"), stored("Q")),
               .c = 0, .l = 1, .ad = 2, .d = 3, .q = 4, .c_bit = 0, .l_bit = 1, .pins = 5)
// $_ALDFFE_[PN][PN][PN]_: as $_ALDFF_??_, with enable E
KORVEL_STORAGE(Gate_ALDFFE, "$_ALDFFE_[PN][PN][PN]_", (clk("C"), in("L"), in("E"), in("AD"), in("D"), stored("Q")),
               .c = 0, .l = 1, .e = 2, .ad = 3, .d = 4, .q = 5, .c_bit = 0, .l_bit = 1, .e_bit = 2, .pins = 6)
// $_DLATCH_[PN]_: Q = D while E is active
KORVEL_STORAGE(Gate_DLATCH, "$_DLATCH_[PN]_", (in("E"), in("D"), stored("Q")),
               .e = 0, .d = 1, .q = 2, .e_bit = 0, .latch = true, .pins = 3)
// $_DLATCH_[PN][PN][01]_: Q = the value while R is active, else D while E is active
KORVEL_STORAGE(Gate_ADLATCH, "$_DLATCH_[PN][PN][01]_", (in("E"), in("R"), in("D"), stored("Q")),
               .r = 1, .e = 0, .d = 2, .q = 3, .r_bit = 1, .e_bit = 0, .value_bit = 2, .latch = true, .pins = 4)
// $_DLATCHSR_[PN][PN][PN]_: Q = 0 while R is active, else 1 while S is, else D while E is
KORVEL_STORAGE(Gate_DLATCHSR, "$_DLATCHSR_[PN][PN][PN]_", (in("E"), in("S"), in("R"), in("D"), stored("Q")),
               .s = 1, .r = 2, .e = 0, .d = 3, .q = 4, .s_bit = 1, .r_bit = 2, .e_bit = 0, .latch = true, .pins = 5)
// $_SR_[PN][PN]_: Q = 0 while R is active, else 1 while S is
KORVEL_STORAGE(Gate_SR, "$_SR_[PN][PN]_", (in("S"), in("R"), stored("Q")),
               .s = 0, .r = 1, .q = 2, .s_bit = 0, .r_bit = 1, .latch = true, .pins = 3)

// $_FF_: a flip-flop on the global clock, which has no net: it ticks once
// per evaluation pass, so Q = D as D stood when the pass began, and settles
// to D.  (Netlists carry it from formal flows; simcells.v defines it only
// for simulators with a global clock.)
KORVEL_DESCRIBE(Gate_FF, "simcells.v", (in("D"), stored("Q")), ("$_FF_"), .keeps_state = true)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Gate_FF(const CellInstance& c, Eval<V>& e) {
    e.set(c.pin[1], e.sampled(c.pin[0]));
}

#undef KORVEL_GATE1
#undef KORVEL_GATE2
#undef KORVEL_GATE3
#undef KORVEL_GATE4
#undef KORVEL_STORAGE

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
KORVEL_DESCRIBE_STEMS(Std_DFFHQN, kAsap7Model, (clk("CLK"), in("D"), stored("QN")), ("DFFHQNx1", "DFFHQNx2", "DFFHQNx3"), asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DFFHQN(const CellInstance& c, Eval<V>& e) {
    const V clk = e.sampled(c.pin[0]);
    V& seen = e.levels[c.pin[3]];
    const V act = clk & (seen ^ ones<V>());
    e.keep(seen, clk);
    if (act) {
        const V qn = e.get(c.pin[2]);
        const V d = e.sampled(c.pin[1]);
        e.set(c.pin[2], static_cast<V>((qn & (act ^ ones<V>())) | ((d ^ ones<V>()) & act)));
    }
}

// The other sequential cells of the library, as its Liberty file states them.
// Flip-flops act on the arrival of CLK at its active edge (kept level "seen
// active", 0 when built and after `reset`) and sample D, SE, SI as they stood
// when the pass began; latches follow D (as sampled) while CLK is at their
// transparent level; asynchronous set and reset are levels, read as they
// stood when the pass began, like D (see the Yosys families above).

// A flip-flop of the library: pins CLK, D, [SE, SI,] output, then the level.
// Output = D (or SI when SE is 1), inverted for a QN output.
template <bool Falling, bool Scan, bool Inverted, class V>
KORVEL_ALWAYS_INLINE void eval_std_flop(const CellInstance& c, Eval<V>& e) {
    constexpr int out = Scan ? 4 : 2;
    const std::uint32_t* w = bit_words(c, e.pool, out + 2);
    const V clk = static_cast<V>(e.sampled(w[0]) ^ (Falling ? ones<V>() : V{0}));
    V& seen = e.levels[w[out + 1]];
    const V act = static_cast<V>(clk & (seen ^ ones<V>()));
    e.keep(seen, clk);
    if (!act) return;
    V d = e.sampled(w[1]);
    if constexpr (Scan) d = pick(e.sampled(w[2]), e.sampled(w[3]), d);
    if constexpr (Inverted) d ^= ones<V>();
    e.set(w[out], pick(act, d, e.get(w[out])));
}

// Rising edge: Q = D
KORVEL_DESCRIBE_STEMS(Std_DFFHQ, kAsap7Model, (clk("CLK"), in("D"), stored("Q")), ("DFFHQx4"), asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DFFHQ(const CellInstance& c, Eval<V>& e) { eval_std_flop<false, false, false>(c, e); }
// Falling edge: QN = ~D
KORVEL_DESCRIBE_STEMS(Std_DFFLQN, kAsap7Model, (clk("CLK"), in("D"), stored("QN")), ("DFFLQNx1", "DFFLQNx2", "DFFLQNx3"),
                      asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DFFLQN(const CellInstance& c, Eval<V>& e) { eval_std_flop<true, false, true>(c, e); }
// Falling edge: Q = D
KORVEL_DESCRIBE_STEMS(Std_DFFLQ, kAsap7Model, (clk("CLK"), in("D"), stored("Q")), ("DFFLQx4"), asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DFFLQ(const CellInstance& c, Eval<V>& e) { eval_std_flop<true, false, false>(c, e); }
// Rising-edge scan flip-flop: QN = ~(SE ? SI : D)
KORVEL_DESCRIBE_STEMS(Std_SDFH, kAsap7Model, (clk("CLK"), in("D"), in("SE"), in("SI"), stored("QN")),
                      ("SDFHx1", "SDFHx2", "SDFHx3", "SDFHx4"), asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_SDFH(const CellInstance& c, Eval<V>& e) { eval_std_flop<false, true, true>(c, e); }
// Falling-edge scan flip-flop: QN = ~(SE ? SI : D)
KORVEL_DESCRIBE_STEMS(Std_SDFL, kAsap7Model, (clk("CLK"), in("D"), in("SE"), in("SI"), stored("QN")),
                      ("SDFLx1", "SDFLx2", "SDFLx3", "SDFLx4"), asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_SDFL(const CellInstance& c, Eval<V>& e) { eval_std_flop<true, true, true>(c, e); }

// Rising edge, QN = ~D; asynchronous, active low: SETN forces QN = 0,
// RESETN forces QN = 1, both low give QN = 0.  Pins (pool): CLK, D, RESETN,
// SETN, QN, level.
KORVEL_DESCRIBE_STEMS(Std_DFFASRHQN, kAsap7Model, (clk("CLK"), in("D"), in("RESETN"), in("SETN"), stored("QN")),
                      ("DFFASRHQNx1"), asap7_names, .levels = 1)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DFFASRHQN(const CellInstance& c, Eval<V>& e) {
    const std::uint32_t* w = bit_words(c, e.pool, 6);
    const V clk = e.sampled(w[0]);
    V& seen = e.levels[w[5]];
    const V act = static_cast<V>(clk & (seen ^ ones<V>()));
    e.keep(seen, clk);
    const V set = static_cast<V>(e.sampled(w[3]) ^ ones<V>()), reset = static_cast<V>(e.sampled(w[2]) ^ ones<V>());
    V qn = e.get(w[4]);
    qn = pick(act, static_cast<V>(e.sampled(w[1]) ^ ones<V>()), qn);
    qn = pick(reset, ones<V>(), qn);
    qn = pick(set, V{0}, qn);
    e.set(w[4], qn);
}

// Latches: Q = D while CLK is 1 (DHL) or 0 (DLL).
template <bool Low, class V>
KORVEL_ALWAYS_INLINE void eval_std_latch(const CellInstance& c, Eval<V>& e) {
    const V open = static_cast<V>(e.get(c.pin[0]) ^ (Low ? ones<V>() : V{0}));
    e.set(c.pin[2], pick(open, e.sampled(c.pin[1]), e.get(c.pin[2])));
}
KORVEL_DESCRIBE_STEMS(Std_DHL, kAsap7Model, (in("CLK"), in("D"), stored("Q")), ("DHLx1", "DHLx2", "DHLx3"), asap7_names,
                      .keeps_state = true)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DHL(const CellInstance& c, Eval<V>& e) { eval_std_latch<false>(c, e); }
KORVEL_DESCRIBE_STEMS(Std_DLL, kAsap7Model, (in("CLK"), in("D"), stored("Q")), ("DLLx1", "DLLx2", "DLLx3"), asap7_names,
                      .keeps_state = true)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_DLL(const CellInstance& c, Eval<V>& e) { eval_std_latch<true>(c, e); }

// Integrated clock gate: an internal latch IQ (a kept level, 0 when built and
// after `reset`) takes ENA | SE (as sampled) while CLK is 0 and holds while
// CLK is 1; GCLK = CLK & IQ.  Pins: CLK, ENA, SE, GCLK, level.  GCLK changes
// only with CLK (IQ moves while CLK is 0, when GCLK is 0), so the clock
// network passes through it from CLK (`.clock_gate`, clock_network.h).
KORVEL_DESCRIBE_STEMS(Std_ICG, kAsap7Model, (clk("CLK"), in("ENA"), in("SE"), out("GCLK")),
                      ("ICGx1", "ICGx2", "ICGx3", "ICGx4", "ICGx5", "ICGx2p67DC", "ICGx4DC", "ICGx5p33DC",
                       "ICGx6p67DC", "ICGx8DC"),
                      asap7_names, .levels = 1, .clock_gate = true)
template <class V>
KORVEL_ALWAYS_INLINE void eval_Std_ICG(const CellInstance& c, Eval<V>& e) {
    const V clk = e.get(c.pin[0]);
    V& iq = e.levels[c.pin[4]];
    e.keep(iq, pick(clk, iq, static_cast<V>(e.sampled(c.pin[1]) | e.sampled(c.pin[2]))));
    e.set(c.pin[3], static_cast<V>(clk & iq));
}

}  // namespace korvel
