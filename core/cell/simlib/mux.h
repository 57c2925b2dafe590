// Selector word-level kinds `$mux`, `$pmux`, `$bmux`.  They move bits and do
// no arithmetic; widths come from the connection lists.  A copy writes the
// first min(len(source), len(Y)) nets of Y and leaves the rest.
//
// Records (A, B, Y layout of word.h, then):
//   `$mux`:  pin[4] = the select net S.
//   `$pmux`: the S list follows Y in the pool; pin[4] = len(S).
//   `$bmux`: no B (len 0), the S list follows Y in the pool; pin[4] = len(S).
#pragma once

#include "cell/simlib/word.h"

namespace korvel {

namespace word {
// When source and Y are both runs, only the nets that differ are visited,
// 64 at a time.
inline void copy_slice(Ev& s, const Nets& src, const Nets& y) {
    const std::uint32_t m = std::min(src.n, y.n);
    if (kRunsFast && src.run() && y.run()) {
        for (std::uint32_t k = 0; k < m; k += 64) {
            const std::uint32_t len = std::min<std::uint32_t>(m - k, 64);
            const std::uint64_t want = pack_run(s.r.values + src.first + k, len);
            const std::uint64_t cur = pack_run(s.r.values + y.first + k, len);
            for (std::uint64_t diff = want ^ cur; diff; diff &= diff - 1) {
                const int j = std::countr_zero(diff);
                s.set(y.first + k + j, static_cast<std::uint8_t>((want >> j) & 1));
            }
        }
        return;
    }
    for (std::uint32_t k = 0; k < m; ++k) s.set(y[k], s.get(src[k]));
}

inline Nets select_list(const CellInstance& c, const Pins& p) { return {p.rest, 0, c.pin[4]}; }

CellInstance make_mux(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_pmux(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_bmux(const Connections& c, const Parameters& p, CellBuilder& b);
}  // namespace word

KORVEL_DESCRIBE(Word_mux, "simlib.v", (in_list("A"), in_list("B"), in("S"), out_list("Y")), ("$mux"), .build = word::make_mux)
// Y = S ? B : A
inline void eval_Word_mux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    word::copy_slice(e, e.get(c.pin[4]) ? p.b : p.a, p.y);
}

KORVEL_DESCRIBE(Word_pmux, "simlib.v", (in_list("A"), in_list("B"), in_list("S"), out_list("Y")), ("$pmux"), .build = word::make_pmux)
// Y = word i of B for the highest set bit i of S; A when no bit of S is set
inline void eval_Word_pmux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const word::Nets sel = word::select_list(c, p);
    for (std::uint32_t i = sel.n; i-- > 0;) {
        if (!e.get(sel[i])) continue;
        const std::uint64_t base = std::uint64_t{i} * p.y.n;
        if (base < p.b.n) word::copy_slice(e, p.b.from(base), p.y);
        return;
    }
    word::copy_slice(e, p.a, p.y);
}

KORVEL_DESCRIBE(Word_bmux, "simlib.v", (in_list("A"), in_list("S"), out_list("Y")), ("$bmux"), .build = word::make_bmux)
// Y = word S of the table A; a select beyond the table writes nothing
inline void eval_Word_bmux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint64_t s = word::read_saturated(e, word::select_list(c, p));
    if (p.y.n == 0 || s >= p.a.n) return;  // s * len(Y) >= s: beyond the table
    const std::uint64_t base = s * p.y.n;
    if (base < p.a.n) word::copy_slice(e, p.a.from(base), p.y);
}

}  // namespace korvel
