// The word conversion shared by the integer word-level kinds, and the record
// layout of the word-level kinds.
//
// Record layout.  The multi-bit pins A, B, Y of one cell follow each other in
// the design's net-id pool, then the kind's extra slices:
//   pin[0] = pool offset of A, pin[1] = len(A), pin[2] = len(B), pin[3] = len(Y),
//   flags: kSigned, and kRunA/kRunB/kRunY for a pin whose ids are one run of
//   consecutive ids (the common case: a wire's bits are numbered in order).
// A run is stored as its first id alone, so the pass reads one pool word per
// pin and its values as consecutive bytes; other pins store every id.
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Small helpers of the pass are always expanded in place.
#define KORVEL_WORD_INLINE inline __attribute__((always_inline))

namespace korvel::word {

// The evaluation context: `get`, `set` (the write protocol) and `sampled`
// over the store's raw arrays.
using Ev = Eval<std::uint8_t>;

inline constexpr std::uint8_t kSigned = 1;
inline constexpr std::uint8_t kRunA = 2, kRunB = 4, kRunY = 8;

// The net ids of one pin: a run (first id, consecutive) or an id list.
struct Nets {
    const std::uint32_t* ids;  // null for a run
    std::uint32_t first;       // the first id of a run
    std::uint32_t n;

    bool run() const { return ids == nullptr; }
    std::uint32_t operator[](std::uint64_t i) const {
        return ids ? ids[i] : first + static_cast<std::uint32_t>(i);
    }
    // The nets from position `from` on (from <= n).
    Nets from(std::uint64_t k) const {
        const auto rest = static_cast<std::uint32_t>(n - k);
        return ids ? Nets{ids + k, 0, rest} : Nets{nullptr, first + static_cast<std::uint32_t>(k), rest};
    }
};

// Pool words a pin takes: one for a non-empty run, else one per id.
inline std::uint32_t pool_words(std::uint32_t n, bool run) { return run ? (n ? 1 : 0) : n; }

// The pins of a record with the A, B, Y layout; `rest` points past them.
struct Pins {
    Nets a, b, y;
    bool sgn;
    const std::uint32_t* rest;
};

KORVEL_WORD_INLINE Pins pins(const CellInstance& c, const std::uint32_t* pool) {
    const std::uint32_t* p = pool + c.pin[0];
    auto take = [&p](std::uint32_t n, bool run) {
        const Nets v = run ? Nets{nullptr, n ? *p : 0, n} : Nets{p, 0, n};
        p += pool_words(n, run);
        return v;
    };
    const Nets a = take(c.pin[1], c.flags & kRunA);
    const Nets b = take(c.pin[2], c.flags & kRunB);
    const Nets y = take(c.pin[3], c.flags & kRunY);
    return {a, b, y, (c.flags & kSigned) != 0, p};
}

// True when the n ids are consecutive.
inline bool is_run(const std::uint32_t* ids, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
        if (ids[i] != ids[0] + i) return false;
    return true;
}

// Bit i of the operand extended without end: past the top the fill bit (the
// top bit when `sgn`, else 0).
inline std::uint8_t ext_bit(const Ev& s, const Nets& v, bool sgn, std::uint64_t i) {
    if (i < v.n) return s.get(v[i]);
    return (sgn && v.n) ? s.get(v[v.n - 1]) : 0;
}

// Eight 0/1 bytes (first byte lowest) -> eight bits.
KORVEL_WORD_INLINE std::uint64_t pack8(std::uint64_t bytes) { return (bytes * 0x0102040810204080ULL) >> 56; }
inline constexpr bool kRunsFast = std::endian::native == std::endian::little;

// The values of m <= 64 consecutive nets starting at p, as bits.
KORVEL_WORD_INLINE std::uint64_t pack_run(const std::uint8_t* p, std::uint32_t m) {
    std::uint64_t w = 0;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= m; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        w |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(x, 7)))) << i;
    }
#endif
    for (; i + 8 <= m; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        w |= pack8(x) << i;
    }
    for (; i < m; ++i) w |= static_cast<std::uint64_t>(p[i]) << i;
    return w;
}

KORVEL_WORD_INLINE std::uint64_t low_mask(std::uint32_t m) { return m >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1; }

// The low 64 bits of the operand extended as `sgn` says.  A run is read
// sixteen bytes at a time.
KORVEL_WORD_INLINE std::uint64_t read_word(const Ev& s, const Nets& v, bool sgn) {
    const std::uint32_t m = std::min<std::uint32_t>(v.n, 64);
    std::uint64_t w = 0;
    if (kRunsFast && v.run()) {
        w = pack_run(s.r.values + v.first, m);
    } else {
        for (std::uint32_t i = 0; i < m; ++i) w |= static_cast<std::uint64_t>(s.get(v[i])) << i;
    }
    if (sgn && v.n > 0 && v.n < 64 && ((w >> (v.n - 1)) & 1)) w |= ~std::uint64_t{0} << v.n;
    return w;
}

// Writes the bits of w to Y; nets of Y above bit 63 get `fill`.  For a run,
// only the nets whose value differs are visited (a write of an unchanged
// value is no write at all).
KORVEL_WORD_INLINE void write_word(Ev& s, const Nets& y, std::uint64_t w, std::uint8_t fill = 0) {
    const std::uint32_t m = std::min<std::uint32_t>(y.n, 64);
    if (kRunsFast && y.run()) {
        for (std::uint64_t diff = (pack_run(s.r.values + y.first, m) ^ w) & low_mask(m); diff; diff &= diff - 1) {
            const int k = std::countr_zero(diff);
            s.set(y.first + k, static_cast<std::uint8_t>((w >> k) & 1));
        }
    } else {
        for (std::uint32_t k = 0; k < m; ++k) s.set(y[k], static_cast<std::uint8_t>((w >> k) & 1));
    }
    for (std::uint32_t k = m; k < y.n; ++k) s.set(y[k], fill);
}

// The operands and result of a record with the A, B, Y layout.
KORVEL_WORD_INLINE std::uint64_t read_a(const Ev& e, const Pins& p) { return read_word(e, p.a, p.sgn); }
KORVEL_WORD_INLINE std::uint64_t read_b(const Ev& e, const Pins& p) { return read_word(e, p.b, p.sgn); }
KORVEL_WORD_INLINE void write_y(Ev& e, const Pins& p, std::uint64_t w, std::uint8_t fill = 0) { write_word(e, p.y, w, fill); }

// A 0/1 truth value into Y: bit 0 is r, the other bits 0.
inline void write_truth(Ev& s, const Nets& y, bool r) {
    if (y.n == 0) return;
    s.set(y[0], static_cast<std::uint8_t>(r));
    for (std::uint32_t k = 1; k < y.n; ++k) s.set(y[k], 0);
}

// The unsigned value of a net list, saturated: any 1 at bit 64 or above gives
// the largest value (a shift amount or select that reaches beyond any width).
inline std::uint64_t read_saturated(const Ev& s, const Nets& v) {
    for (std::uint32_t i = 64; i < v.n; ++i)
        if (s.get(v[i])) return ~std::uint64_t{0};
    return read_word(s, v, false);
}

// Multi-word helpers (word.cpp).  Limbs are little-endian 64-bit words.

// Loads the operand extended to `limbs` words.
void load_limbs(const Ev& s, const Nets& v, bool sgn, std::uint64_t* out, std::uint32_t limbs);
// Writes (negate ? -m : m) modulo 2^len(Y) to Y, m zero-extended past its limbs.
void write_limbs(Ev& s, const Nets& y, const std::uint64_t* m, std::uint32_t limbs, bool negate);
// Scratch words reused across evaluations (grown, never shrunk).
std::uint64_t* scratch(std::size_t words);

// Builds a record with the A, [B,] Y layout of the kind being built (runs
// stored by their first id); B is read when the description lists it.
CellInstance abY_record(const Connections& c, CellBuilder& b, bool sgn);

// Constructors of the kinds with that layout, by the parameters they read:
CellInstance make_abY(const Connections& c, const Parameters& p, CellBuilder& b);  // none
// signed when A_SIGNED or B_SIGNED (each optional, missing = 0)
CellInstance make_abY_either_signed(const Connections& c, const Parameters& p, CellBuilder& b);
// signed when A_SIGNED (optional)
CellInstance make_abY_a_signed(const Connections& c, const Parameters& p, CellBuilder& b);
// signed when A_SIGNED (required)
CellInstance make_abY_a_signed_required(const Connections& c, const Parameters& p, CellBuilder& b);

}  // namespace korvel::word
