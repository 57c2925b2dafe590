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
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "cell/mod.h"

namespace korvel::word {

// The evaluation context: `get`, `set` (the write protocol) and `sampled`
// over the store's raw arrays.
using Ev = Eval<std::uint8_t>;

inline constexpr std::uint8_t kSigned = 1;
// The net ids of A, B or Y are one run of consecutive ids (the common case: a
// wire's bits are numbered in order), so their values are consecutive bytes.
inline constexpr std::uint8_t kRunA = 2, kRunB = 4, kRunY = 8;

// The slices of a record with the A, B, Y layout.
struct Pins {
    const std::uint32_t* a;
    const std::uint32_t* b;
    const std::uint32_t* y;
    std::uint32_t na, nb, ny;
    bool sgn;
    std::uint8_t flags;
};

inline Pins pins(const CellInstance& c, const std::uint32_t* pool) {
    const std::uint32_t* a = pool + c.pin[0];
    return {a, a + c.pin[1], a + c.pin[1] + c.pin[2], c.pin[1], c.pin[2], c.pin[3], (c.flags & kSigned) != 0,
            c.flags};
}

// True when the n ids are consecutive.
inline bool is_run(const std::uint32_t* ids, std::uint32_t n) {
    for (std::uint32_t i = 1; i < n; ++i)
        if (ids[i] != ids[0] + i) return false;
    return true;
}

// Bit i of the operand `ids` (n bits) extended without end: past the top
// the fill bit (the top bit when `sgn`, else 0).
inline std::uint8_t ext_bit(const Ev& s, const std::uint32_t* ids, std::uint32_t n, bool sgn, std::uint64_t i) {
    if (i < n) return s.get(ids[i]);
    return (sgn && n) ? s.get(ids[n - 1]) : 0;
}

// Eight 0/1 bytes (first byte lowest) -> eight bits, and back.
inline std::uint64_t pack8(std::uint64_t bytes) { return (bytes * 0x0102040810204080ULL) >> 56; }
inline constexpr auto kSpread = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned j = 0; j < 8; ++j) t[v] |= std::uint64_t{(v >> j) & 1} << (8 * j);
    return t;
}();
inline constexpr bool kRunsFast = std::endian::native == std::endian::little;

// The low 64 bits of the operand extended as `sgn` says.  `run`: the ids are
// consecutive, so the values are read eight bytes at a time.
inline std::uint64_t read_word(const Ev& s, const std::uint32_t* ids, std::uint32_t n, bool sgn, bool run = false) {
    const std::uint32_t m = std::min<std::uint32_t>(n, 64);
    std::uint64_t v = 0;
    std::uint32_t i = 0;
    if (kRunsFast && run && m) {
        const std::uint8_t* p = s.r.values + ids[0];
        for (; i + 8 <= m; i += 8) {
            std::uint64_t x;
            std::memcpy(&x, p + i, 8);
            v |= pack8(x) << i;
        }
        for (; i < m; ++i) v |= static_cast<std::uint64_t>(p[i]) << i;
    }
    for (; i < m; ++i) v |= static_cast<std::uint64_t>(s.get(ids[i])) << i;
    if (sgn && n > 0 && n < 64 && ((v >> (n - 1)) & 1)) v |= ~std::uint64_t{0} << n;
    return v;
}

// Writes the bits of v to Y; nets of Y above bit 63 get `fill`.  `run`: the
// ids are consecutive, and eight nets already holding their bits are skipped
// with one comparison.
inline void write_word(Ev& s, const std::uint32_t* ids, std::uint32_t n, std::uint64_t v, std::uint8_t fill = 0,
                       bool run = false) {
    const std::uint32_t m = std::min<std::uint32_t>(n, 64);
    std::uint32_t k = 0;
    if (kRunsFast && run && m) {
        const std::uint8_t* p = s.r.values + ids[0];
        for (; k + 8 <= m; k += 8) {
            std::uint64_t cur;
            std::memcpy(&cur, p + k, 8);
            if (cur == kSpread[(v >> k) & 0xff]) continue;
            for (std::uint32_t j = k; j < k + 8; ++j) s.set(ids[j], static_cast<std::uint8_t>((v >> j) & 1));
        }
    }
    for (; k < m; ++k) s.set(ids[k], static_cast<std::uint8_t>((v >> k) & 1));
    for (k = m; k < n; ++k) s.set(ids[k], fill);
}

// The operands and result of a record with the A, B, Y layout.
inline std::uint64_t read_a(const Ev& e, const Pins& p) { return read_word(e, p.a, p.na, p.sgn, p.flags & kRunA); }
inline std::uint64_t read_b(const Ev& e, const Pins& p) { return read_word(e, p.b, p.nb, p.sgn, p.flags & kRunB); }
inline void write_y(Ev& e, const Pins& p, std::uint64_t v, std::uint8_t fill = 0) {
    write_word(e, p.y, p.ny, v, fill, p.flags & kRunY);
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
