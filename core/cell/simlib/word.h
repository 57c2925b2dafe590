// The word conversion shared by the integer word-level kinds, and the record
// layout of the word-level kinds.
//
// Record layout.  The multi-bit pins of one cell are consecutive slices of the
// design's net-id pool, in the order A, B, Y, then the kind's extra slices:
//   pin[0] = pool offset of A, pin[1] = len(A), pin[2] = len(B), pin[3] = len(Y),
//   flags bit 0 = signed.
// One-operand kinds have len(B) = 0.  Selectors and storage kinds document
// their own use of the slots next to their rules.
//
// Integer results are exact for any width: operands are zero- or sign-extended
// as `signed` says and the result is taken modulo 2^len(Y).  Each rule has a
// fast path for the common case where every bit that matters fits one 64-bit
// integer (packed straight from the store, no allocation); beyond it the rule
// either streams over the bits (bitwise, add/sub/neg, comparisons, shifts) or
// calls an out-of-line multi-word routine (mul, div, mod).
#pragma once

#include <algorithm>
#include <cstdint>

#include "cell/mod.h"

namespace korvel::word {

// The evaluation context: `get`, `set` (the write protocol) and `sampled`
// over the store's raw arrays.
using Ev = Eval<std::uint8_t>;

inline constexpr std::uint8_t kSigned = 1;

// The slices of a record with the A, B, Y layout.
struct Pins {
    const std::uint32_t* a;
    const std::uint32_t* b;
    const std::uint32_t* y;
    std::uint32_t na, nb, ny;
    bool sgn;
};

inline Pins pins(const CellInstance& c, const std::uint32_t* pool) {
    const std::uint32_t* a = pool + c.pin[0];
    return {a, a + c.pin[1], a + c.pin[1] + c.pin[2], c.pin[1], c.pin[2], c.pin[3], (c.flags & kSigned) != 0};
}

// Bit i of the operand `ids` (n bits) extended without end: past the top
// the fill bit (the top bit when `sgn`, else 0).
inline std::uint8_t ext_bit(const Ev& s, const std::uint32_t* ids, std::uint32_t n, bool sgn, std::uint64_t i) {
    if (i < n) return s.get(ids[i]);
    return (sgn && n) ? s.get(ids[n - 1]) : 0;
}

// The low 64 bits of the operand extended as `sgn` says.
inline std::uint64_t read_word(const Ev& s, const std::uint32_t* ids, std::uint32_t n, bool sgn) {
    const std::uint32_t m = std::min<std::uint32_t>(n, 64);
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < m; ++i) v |= static_cast<std::uint64_t>(s.get(ids[i])) << i;
    if (sgn && n > 0 && n < 64 && ((v >> (n - 1)) & 1)) v |= ~std::uint64_t{0} << n;
    return v;
}

// Writes the bits of v to Y; nets of Y above bit 63 get `fill`.
inline void write_word(Ev& s, const std::uint32_t* ids, std::uint32_t n, std::uint64_t v, std::uint8_t fill = 0) {
    const std::uint32_t m = std::min<std::uint32_t>(n, 64);
    for (std::uint32_t k = 0; k < m; ++k) s.set(ids[k], static_cast<std::uint8_t>((v >> k) & 1));
    for (std::uint32_t k = m; k < n; ++k) s.set(ids[k], fill);
}

// A 0/1 truth value into Y: bit 0 is r, the other bits 0.
inline void write_truth(Ev& s, const std::uint32_t* ids, std::uint32_t n, bool r) {
    if (n == 0) return;
    s.set(ids[0], static_cast<std::uint8_t>(r));
    for (std::uint32_t k = 1; k < n; ++k) s.set(ids[k], 0);
}

// The unsigned value of a net list, saturated: any 1 at bit 64 or above gives
// the largest value (a shift amount or select that reaches beyond any width).
inline std::uint64_t read_saturated(const Ev& s, const std::uint32_t* ids, std::uint32_t n) {
    for (std::uint32_t i = 64; i < n; ++i)
        if (s.get(ids[i])) return ~std::uint64_t{0};
    return read_word(s, ids, n, false);
}

// Multi-word helpers (word.cpp).  Limbs are little-endian 64-bit words.

// Loads the operand extended to `limbs` words.
void load_limbs(const Ev& s, const std::uint32_t* ids, std::uint32_t n, bool sgn, std::uint64_t* out,
                std::uint32_t limbs);
// Writes (negate ? -m : m) modulo 2^n to Y, m zero-extended past its limbs.
void write_limbs(Ev& s, const std::uint32_t* ids, std::uint32_t n, const std::uint64_t* m, std::uint32_t limbs,
                 bool negate);
// Scratch words reused across evaluations (grown, never shrunk).
std::uint64_t* scratch(std::size_t words);

}  // namespace korvel::word

namespace korvel::word {

// Builds a record with the A, [B,] Y layout: the lists in that order in the
// pool, their lengths in pin[1..3], `sgn` in the flags.
CellInstance abY_record(Kind kind, const Connections& c, CellBuilder& b, bool with_b, bool sgn);

// True when either operand is declared signed (both then sign-extend).
inline bool either_signed(const Parameters& p) {
    return CellBuilder::flag(p, "A_SIGNED") || CellBuilder::flag(p, "B_SIGNED");
}

}  // namespace korvel::word

// One static registration of a word-level kind under the given names.
#define KORVEL_WORD_REGISTER(var, kind, ctor, ...)               \
    const char* const var##_names[] = {__VA_ARGS__};           \
    const ::korvel::CellRegistration var##_reg(var##_names, kind, ctor)
