// Constructors and wide paths of the arithmetic and comparison kinds.
//
// The wide paths are exact for any width: add, sub and neg ripple one carry
// across Y; mul multiplies operands extended to Y's width, truncated to it
// (schoolbook on 64-bit limbs); div and mod divide the magnitudes by
// shift-and-subtract and restore the signs; comparisons scan from the top bit.
#include "cell/simlib/arithmetic.h"

namespace korvel {
namespace word {

void add_wide(const Pins& p, Ev& s, bool zero_a, bool invert_b, std::uint8_t carry) {
    unsigned c = carry;
    const unsigned flip = invert_b ? 1 : 0;
    for (std::uint32_t k = 0; k < p.y.n; ++k) {
        const unsigned x = zero_a ? 0 : ext_bit(s, p.a, p.sgn, k);
        const unsigned y = ext_bit(s, p.b, p.sgn, k) ^ flip;
        const unsigned t = x + y + c;
        s.set(p.y[k], static_cast<std::uint8_t>(t & 1));
        c = t >> 1;
    }
}

void mul_wide(const Pins& p, Ev& s) {
    const std::uint32_t L = (p.y.n + 63) / 64;
    std::uint64_t* a = scratch(3 * std::size_t{L});
    std::uint64_t* b = a + L;
    std::uint64_t* r = b + L;
    load_limbs(s, p.a, p.sgn, a, L);
    load_limbs(s, p.b, p.sgn, b, L);
    for (std::uint32_t i = 0; i < L; ++i) r[i] = 0;
    for (std::uint32_t i = 0; i < L; ++i) {
        unsigned __int128 carry = 0;
        for (std::uint32_t j = 0; i + j < L; ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
    }
    write_limbs(s, p.y, r, L, false);
}

namespace {
bool negative(const std::uint64_t* v, std::uint32_t L) { return (v[L - 1] >> 63) != 0; }

void negate(std::uint64_t* v, std::uint32_t L) {
    unsigned carry = 1;
    for (std::uint32_t i = 0; i < L; ++i) {
        const std::uint64_t x = ~v[i] + carry;
        carry = carry && x == 0;
        v[i] = x;
    }
}

bool is_zero(const std::uint64_t* v, std::uint32_t L) {
    for (std::uint32_t i = 0; i < L; ++i)
        if (v[i]) return false;
    return true;
}

// a >= b as unsigned L-limb numbers.
bool not_below(const std::uint64_t* a, const std::uint64_t* b, std::uint32_t L) {
    for (std::uint32_t i = L; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

void subtract(std::uint64_t* a, const std::uint64_t* b, std::uint32_t L) {
    unsigned borrow = 0;
    for (std::uint32_t i = 0; i < L; ++i) {
        const std::uint64_t x = a[i] - b[i] - borrow;
        borrow = (a[i] < b[i]) || (a[i] == b[i] && borrow);
        a[i] = x;
    }
}
}  // namespace

void divmod_wide(const Pins& p, Ev& s, bool want_remainder) {
    // One spare bit above the wider operand: the magnitude of the most
    // negative value still reads as a positive number.
    const std::uint32_t n = std::max(p.a.n, p.b.n);
    const std::uint32_t L = n / 64 + 1;
    std::uint64_t* a = scratch(4 * std::size_t{L});
    std::uint64_t* b = a + L;
    std::uint64_t* q = b + L;
    std::uint64_t* r = q + L;
    load_limbs(s, p.a, p.sgn, a, L);
    load_limbs(s, p.b, p.sgn, b, L);
    if (is_zero(b, L)) {
        for (std::uint32_t k = 0; k < p.y.n; ++k)
            s.set(p.y[k], want_remainder ? ext_bit(s, p.a, p.sgn, k) : std::uint8_t{1});
        return;
    }
    const bool neg_a = negative(a, L), neg_b = negative(b, L);
    if (neg_a) negate(a, L);
    if (neg_b) negate(b, L);
    for (std::uint32_t i = 0; i < L; ++i) q[i] = r[i] = 0;
    for (std::uint32_t i = L * 64; i-- > 0;) {
        for (std::uint32_t w = L; w-- > 1;) r[w] = (r[w] << 1) | (r[w - 1] >> 63);
        r[0] = (r[0] << 1) | ((a[i / 64] >> (i % 64)) & 1);
        if (not_below(r, b, L)) {
            subtract(r, b, L);
            q[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    if (want_remainder) write_limbs(s, p.y, r, L, neg_a);
    else write_limbs(s, p.y, q, L, neg_a != neg_b);
}

int compare_wide(const Pins& p, const Ev& s) {
    const std::uint32_t n = std::max(p.a.n, p.b.n);
    if (n == 0) return 0;
    if (p.sgn) {
        const std::uint8_t sa = ext_bit(s, p.a, true, n - 1), sb = ext_bit(s, p.b, true, n - 1);
        if (sa != sb) return sa ? -1 : 1;
    }
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint8_t x = ext_bit(s, p.a, p.sgn, i), y = ext_bit(s, p.b, p.sgn, i);
        if (x != y) return x ? 1 : -1;
    }
    return 0;
}

}  // namespace word

}  // namespace korvel
