// Selector word-level kinds `$mux`, `$pmux`, `$bmux`.  They move bits and do
// no arithmetic; widths come from the connection lists.  A copy writes the
// first min(len(source), len(Y)) nets of Y and leaves the rest.
//
// Records (A, B, Y layout of word.h, then):
//   `$mux`:  pin[4] = the select net S.
//   `$pmux`: S follows Y in the pool; pin[4] = len(S).
//   `$bmux`: no B (len 0), S follows Y in the pool; pin[4] = len(S).
#pragma once

#include "cell/simlib/word.h"

namespace korvel {

namespace word {
// `runs`: source and Y are both runs of consecutive ids, so eight nets that
// already agree are skipped with one comparison.
inline void copy_slice(Ev& s, const std::uint32_t* src, std::uint64_t len, const std::uint32_t* y,
                       std::uint32_t ny, bool runs = false) {
    const std::uint64_t m = std::min<std::uint64_t>(len, ny);
    std::uint64_t k = 0;
    if (kRunsFast && runs && m) {
        const std::uint8_t* from = s.r.values + src[0];
        const std::uint8_t* to = s.r.values + y[0];
        for (; k + 8 <= m; k += 8) {
            if (std::memcmp(from + k, to + k, 8) == 0) continue;
            for (std::uint64_t j = k; j < k + 8; ++j) s.set(y[j], s.get(src[j]));
        }
    }
    for (; k < m; ++k) s.set(y[k], s.get(src[k]));
}
}  // namespace word

// Y = S ? B : A
inline void eval_Word_mux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const bool y_run = p.flags & word::kRunY;
    if (e.get(c.pin[4])) word::copy_slice(e, p.b, p.nb, p.y, p.ny, y_run && (p.flags & word::kRunB));
    else word::copy_slice(e, p.a, p.na, p.y, p.ny, y_run && (p.flags & word::kRunA));
}

// Y = word i of B for the highest set bit i of S; A when no bit of S is set
inline void eval_Word_pmux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint32_t* sel = p.y + p.ny;
    for (std::uint32_t i = c.pin[4]; i-- > 0;) {
        if (!e.get(sel[i])) continue;
        const std::uint64_t base = std::uint64_t{i} * p.ny;
        if (base < p.nb) word::copy_slice(e, p.b + base, p.nb - base, p.y, p.ny);
        return;
    }
    word::copy_slice(e, p.a, p.na, p.y, p.ny);
}

// Y = word S of the table A; a select beyond the table writes nothing
inline void eval_Word_bmux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const std::uint64_t s = word::read_saturated(e, p.y + p.ny, c.pin[4]);
    if (p.ny == 0 || s >= p.na) return;  // s * len(Y) >= s: beyond the table
    const std::uint64_t base = s * p.ny;
    if (base < p.na) word::copy_slice(e, p.a + base, p.na - base, p.y, p.ny);
}

}  // namespace korvel
