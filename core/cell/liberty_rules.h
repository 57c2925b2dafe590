// The rule families of kinds read from Liberty files (liberty/liberty.h).
//
// A Liberty cell's record keeps, in slot 0, the pool offset of its words:
//   [0] input bits n, [1] output bits m, [2] offset of the kind's program,
//   [3] first kept level, then n input nets and m output nets.
// The program is shared by every cell of the kind in a design:
//   [0] mode (LibertyMode), [1] state variables s, [2] edge inputs k,
//   [3] clear/preset codes (var1 | var2 << 8 | given << 16) and
//       kOutputsReadInputs, [4] inputs read at their current value (table
//   mode, bit mask), [5] function count f, [6..6+f) function offsets
//   (kNoFunction when absent), then the k edge inputs.
// A function is [0] support size, [1..] variable indices, then its table
// (bit r: the value when support variable i is bit i of r).  Variables are
// the input bits, then the state variables, then the previous levels of the
// edge inputs.  Kept levels: the state variables, the previous levels of
// the edge inputs (a flip-flop: its clock, "seen active"), then "valid": the
// cell has acted at least once since it was built or reset; until then its
// outputs keep their values, as the built-in flip-flops' do.
//
// Flip-flops act when clocked_on arrives at 1 (against its kept level) and
// read clocked_on, next_state, clear and preset as the inputs stood when the
// pass began, so a flip-flop whose clear comes from another flip-flop of its
// clock (a reset synchroniser) sees the clear at the edge that releases it;
// latches take data_in (as sampled) while enable is 1, with enable, clear and
// preset read at their current value.  Statetables compute each node's next value from
// the inputs (clock inputs at their current value, others as sampled), the
// nodes and the edge inputs' previous levels, until the nodes stop moving.
#pragma once

#include <cstdint>

#include "cell/simcells.h"

namespace korvel {

// How a Liberty kind is evaluated.
enum class LibertyModeTag : std::uint32_t { Comb, Flop, Latch, Table };

inline constexpr std::uint32_t kNoFunction = 0xFFFFFFFFu;
inline constexpr std::uint32_t kOutputsReadInputs = 1u << 24;
inline constexpr int kLibertyMaxVars = 128;

namespace lib_detail {

template <class V>
KORVEL_ALWAYS_INLINE V table_word_bit(const std::uint32_t* t, unsigned row) {
    return ((t[row >> 5] >> (row & 31)) & 1) ? ones<V>() : V{0};
}

// The value of function `f` (pool words) over `vars`.
template <class V>
inline V function_value(const std::uint32_t* f, const V* vars) {
    const std::uint32_t n = f[0];
    const std::uint32_t* sup = f + 1;
    const std::uint32_t* t = f + 1 + n;
    if constexpr (sizeof(V) == 1) {
        unsigned row = 0;
        for (std::uint32_t i = 0; i < n; ++i) row |= static_cast<unsigned>(vars[sup[i]] & 1) << i;
        return static_cast<V>((t[row >> 5] >> (row & 31)) & 1);
    } else if (n <= 6) {
        // Shannon expansion over the lanes: select by the first variable
        // between table bits, then by the next between those results.
        if (n == 0) return table_word_bit<V>(t, 0);
        V x[32];
        const unsigned rows = 1u << n;
        const V a = vars[sup[0]];
        for (unsigned k = 0; k < rows / 2; ++k) {
            const V lo = table_word_bit<V>(t, 2 * k), hi = table_word_bit<V>(t, 2 * k + 1);
            x[k] = lo ^ ((lo ^ hi) & a);
        }
        for (std::uint32_t i = 1; i < n; ++i) {
            const V m = vars[sup[i]];
            for (unsigned k = 0; k < (rows >> (i + 1)); ++k) x[k] = x[2 * k] ^ ((x[2 * k] ^ x[2 * k + 1]) & m);
        }
        return x[0];
    } else {
        V y{0};
        for (int lane = 0; lane < 64; ++lane) {
            unsigned row = 0;
            for (std::uint32_t i = 0; i < n; ++i) row |= static_cast<unsigned>((vars[sup[i]] >> lane) & 1) << i;
            y |= static_cast<V>((t[row >> 5] >> (row & 31)) & 1) << lane;
        }
        return y;
    }
}

template <class V>
KORVEL_ALWAYS_INLINE V function_or(const std::uint32_t* pool, std::uint32_t off, const V* vars, V absent) {
    return off == kNoFunction ? absent : function_value(pool + off, vars);
}

// The value a state variable takes when clear and preset are both active.
template <class V>
KORVEL_ALWAYS_INLINE V both_active(unsigned code, V old) {
    switch (code) {
        case 0: return V{0};              // L
        case 1: return ones<V>();         // H
        case 2: return old;               // N
        case 3: return old ^ ones<V>();   // T
        default: return V{0};             // X: two values only, 0
    }
}

}  // namespace lib_detail

// The flag of a combinational record with one output of five or six inputs:
// slot 0 is the pool offset of [n, n input nets, the output net, the 64-entry
// table in two words (bit r: inputs as the bits of r)].
inline constexpr std::uint8_t kLibertyLut = 0x40;

// Combinational cells: every output a function of the inputs.
template <class V>
inline void eval_Lib_COMB(const CellInstance& c, Eval<V>& e) {
    if (c.flags & kLibertyLut) {
        const std::uint32_t* w = e.pool + c.pin[0];
        const std::uint32_t n = w[0];
        const std::uint32_t* t = w + 2 + n;
        if constexpr (sizeof(V) == 1) {
            unsigned row = 0;
            for (std::uint32_t i = 0; i < n; ++i) row |= static_cast<unsigned>(e.get(w[1 + i])) << i;
            e.set(w[1 + n], static_cast<V>((t[row >> 5] >> (row & 31)) & 1));
        } else {
            V x[32];
            const unsigned rows = 1u << n;
            const V a = e.get(w[1]);
            for (unsigned k = 0; k < rows / 2; ++k) {
                const V lo = lib_detail::table_word_bit<V>(t, 2 * k), hi = lib_detail::table_word_bit<V>(t, 2 * k + 1);
                x[k] = lo ^ ((lo ^ hi) & a);
            }
            for (std::uint32_t i = 1; i < n; ++i) {
                const V m = e.get(w[1 + i]);
                for (unsigned k = 0; k < (rows >> (i + 1)); ++k) x[k] = x[2 * k] ^ ((x[2 * k] ^ x[2 * k + 1]) & m);
            }
            e.set(w[1 + n], x[0]);
        }
        return;
    }
    const std::uint32_t* h = e.pool + c.pin[0];
    const std::uint32_t n = h[0], m = h[1];
    const std::uint32_t* p = e.pool + h[2];
    const std::uint32_t* nets = h + 4;
    V vars[kLibertyMaxVars];
    for (std::uint32_t i = 0; i < n; ++i) vars[i] = e.get(nets[i]);
    for (std::uint32_t o = 0; o < m; ++o) e.set(nets[n + o], lib_detail::function_value(e.pool + p[6 + o], vars));
}

// The value of function `f` with its input variables loaded from their nets
// first (current values, or as sampled when `sampled`); state variables are
// already in `vars`.
template <class V>
KORVEL_ALWAYS_INLINE V loaded_function(const std::uint32_t* f, V* vars, const std::uint32_t* nets, std::uint32_t n,
                                       Eval<V>& e, bool sampled = false) {
    for (std::uint32_t i = 0; i < f[0]; ++i) {
        const std::uint32_t v = f[1 + i];
        if (v < n) vars[v] = sampled ? e.sampled(nets[v]) : e.get(nets[v]);
    }
    return lib_detail::function_value(f, vars);
}

// Statetables (see above).
template <class V>
inline void eval_lib_table(const CellInstance& c, Eval<V>& e) {
    using namespace lib_detail;
    const std::uint32_t* h = e.pool + c.pin[0];
    const std::uint32_t n = h[0], m = h[1];
    const std::uint32_t* p = e.pool + h[2];
    const std::uint32_t* nets = h + 4;
    const std::uint32_t s = p[1], k = p[2];
    const std::uint32_t* fn = p + 6;
    V* lv = e.levels + h[3];
    V vars[kLibertyMaxVars];
    V cur[kLibertyMaxVars];
    const std::uint32_t mask = p[4];
    for (std::uint32_t i = 0; i < n; ++i) {
        cur[i] = e.get(nets[i]);
        vars[i] = (i < 32 && ((mask >> i) & 1)) ? cur[i] : e.sampled(nets[i]);
    }
    for (std::uint32_t i = 0; i < s; ++i) vars[n + i] = lv[i];
    const std::uint32_t* edges = fn + p[5];
    for (std::uint32_t i = 0; i < k; ++i) vars[n + s + i] = lv[s + i];
    for (int round = 0; round < 4; ++round) {
        V moved{0};
        V next[kLibertyMaxVars];
        for (std::uint32_t i = 0; i < s; ++i) next[i] = function_value(e.pool + fn[i], vars);
        for (std::uint32_t i = 0; i < s; ++i) {
            moved |= next[i] ^ vars[n + i];
            vars[n + i] = next[i];
        }
        if (!moved) break;
    }
    for (std::uint32_t i = 0; i < s; ++i) {
        e.keep(lv[i], vars[n + i]);
        cur[n + i] = vars[n + i];
    }
    for (std::uint32_t i = 0; i < k; ++i) e.keep(lv[s + i], cur[edges[i]]);
    e.keep(lv[s + k], ones<V>());
    for (std::uint32_t o = 0; o < m; ++o) e.set(nets[n + o], function_value(e.pool + fn[s + o], cur));
}

// Flip-flops, latches and statetables (see above).  Inputs are read only
// where a function needs them.
template <class V>
inline void eval_Lib_SEQ(const CellInstance& c, Eval<V>& e) {
    using namespace lib_detail;
    const std::uint32_t* h = e.pool + c.pin[0];
    const std::uint32_t* p = e.pool + h[2];
    const auto mode = static_cast<LibertyModeTag>(p[0]);
    if (mode == LibertyModeTag::Table) [[unlikely]] {
        eval_lib_table(c, e);
        return;
    }
    const std::uint32_t n = h[0], m = h[1];
    const std::uint32_t* nets = h + 4;
    const std::uint32_t codes = p[3];
    const std::uint32_t* fn = p + 6;
    V* lv = e.levels + h[3];
    V& valid = lv[mode == LibertyModeTag::Flop ? 3 : 2];
    V cur[kLibertyMaxVars];
    cur[n] = lv[0];
    cur[n + 1] = lv[1];
    // A flip-flop reads its clock and its clear and preset as they stood when
    // the pass began, as it reads next_state; a latch reads them now.
    const bool flop = mode == LibertyModeTag::Flop;
    const V clr = fn[2] == kNoFunction ? V{0} : loaded_function(e.pool + fn[2], cur, nets, n, e, flop);
    const V pre = fn[3] == kNoFunction ? V{0} : loaded_function(e.pool + fn[3], cur, nets, n, e, flop);
    V act;  // the clock arrived (flip-flop) or the latch is open
    if (flop) {
        const V clk = loaded_function(e.pool + fn[0], cur, nets, n, e, true);
        act = static_cast<V>(clk & (lv[2] ^ ones<V>()));
        e.keep(lv[2], clk);
    } else {
        act = loaded_function(e.pool + fn[0], cur, nets, n, e);
    }
    const V event = static_cast<V>(act | clr | pre);
    if (!event && !(valid && (codes & kOutputsReadInputs))) return;
    if (event) {
        V iq = lv[0], iqn = lv[1];
        if (act) {
            // next_state / data_in from the inputs as they stood when the pass began
            V smp[kLibertyMaxVars];
            smp[n] = iq;
            smp[n + 1] = iqn;
            const V d = loaded_function(e.pool + fn[1], smp, nets, n, e, true);
            iq = pick(act, d, iq);
            iqn = pick(act, static_cast<V>(d ^ ones<V>()), iqn);
        }
        const V only_clr = static_cast<V>(clr & (pre ^ ones<V>()));
        const V only_pre = static_cast<V>(pre & (clr ^ ones<V>()));
        const V both = static_cast<V>(clr & pre);
        iq = pick(only_clr, V{0}, pick(only_pre, ones<V>(), iq));
        iqn = pick(only_clr, ones<V>(), pick(only_pre, V{0}, iqn));
        if (both) {
            if (codes & (1u << 16)) {
                const V q1 = both_active(codes & 0xFF, iq), q2 = both_active((codes >> 8) & 0xFF, iqn);
                iq = pick(both, q1, iq);
                iqn = pick(both, q2, iqn);
            } else {  // clear over preset, as Yosys's reading of such a cell
                iq = pick(both, V{0}, iq);
                iqn = pick(both, ones<V>(), iqn);
            }
        }
        e.keep(lv[0], iq);
        e.keep(lv[1], iqn);
        e.keep(valid, static_cast<V>(valid | event));
        cur[n] = lv[0];
        cur[n + 1] = lv[1];
    }
    const V ok = valid;
    if (!ok) return;
    for (std::uint32_t o = 0; o < m; ++o) {
        const V y = loaded_function(e.pool + fn[4 + o], cur, nets, n, e);
        e.set(nets[n + o], pick(ok, y, e.get(nets[n + o])));
    }
}

// A clock gate: a sequential cell whose output is its clock, gated.
template <class V>
inline void eval_Lib_GATE(const CellInstance& c, Eval<V>& e) {
    eval_Lib_SEQ(c, e);
}

// The kept levels of a Liberty cell's record: the first and how many (0 for
// a combinational cell).
inline std::uint32_t liberty_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first) {
    if (c.kind == Kind::Lib_COMB) return 0;
    const std::uint32_t* h = pool + c.pin[0];
    const std::uint32_t* p = pool + h[2];
    first = h[3];
    return p[1] + p[2] + 1;
}

namespace lib_detail {
inline CellInstance no_build(const Connections&, const Parameters&, CellBuilder&) {
    throw InternalFault("a generic Liberty kind is built through its cell's own description");
}
}  // namespace lib_detail

// The generic descriptions: no names (each Liberty cell registers its own,
// with its pins); they carry what the pass and the clock network read of a
// kind.
template <>
struct Describe<Kind::Lib_COMB> {
    static constexpr CellRegistration spec{
        .kind = Kind::Lib_COMB, .model = "Liberty", .pins = {}, .names = {}, .build = lib_detail::no_build};
};
template <>
struct Describe<Kind::Lib_SEQ> {
    static constexpr CellRegistration spec{.kind = Kind::Lib_SEQ, .model = "Liberty", .pins = {}, .names = {},
                                           .build = lib_detail::no_build, .levels = 1, .keeps_state = true,
                                           .kept_levels_at = liberty_levels};
};
template <>
struct Describe<Kind::Lib_GATE> {
    static constexpr CellRegistration spec{.kind = Kind::Lib_GATE, .model = "Liberty", .pins = {}, .names = {},
                                           .build = lib_detail::no_build, .levels = 1, .keeps_state = true,
                                           .clock_gate = true, .kept_levels_at = liberty_levels};
};

}  // namespace korvel
