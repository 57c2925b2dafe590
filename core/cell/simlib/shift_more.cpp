// Rules and constructors of the `$sshl`, `$sshr`, `$shift`, `$shiftx` kinds.
#include "cell/simlib/shift_more.h"

namespace korvel {

namespace {
using word::ext_bit;

// Amounts and positions beyond this reach past any net list.
constexpr std::int64_t kFar = std::int64_t{1} << 40;

// The value of B, clamped to [-kFar, kFar]; two's complement when `sgn`.
std::int64_t read_amount(const word::Ev& e, const word::Nets& b, bool sgn) {
    const bool neg = sgn && b.n && e.get(b[b.n - 1]);
    // Magnitude of a negative value: the complement plus one.
    std::uint64_t v = 0;
    for (std::uint32_t i = b.n; i-- > 0;) {
        const std::uint8_t bit = e.get(b[i]) ^ (neg ? 1 : 0);
        if (v >= static_cast<std::uint64_t>(kFar)) break;
        v = (v << 1) | bit;
    }
    if (v >= static_cast<std::uint64_t>(kFar)) return neg ? -kFar : kFar;
    return neg ? -static_cast<std::int64_t>(v + 1) : static_cast<std::int64_t>(v);
}

// Y[k] = fill-extended A at k - n (left shift by n >= 0).
void shift_left(word::Ev& e, const word::Nets& a, const word::Nets& y, bool sgn, std::int64_t n) {
    for (std::uint32_t k = 0; k < y.n; ++k) e.set(y[k], k >= n ? ext_bit(e, a, sgn, k - n) : std::uint8_t{0});
}

// Right shift by n >= 0 of A extended to width w; above w: `fill_sign`
// copies the extended A's top, else 0.
void shift_right(word::Ev& e, const word::Nets& a, const word::Nets& y, bool sgn, std::int64_t n, bool fill_sign) {
    const std::int64_t w = std::max(a.n, y.n);
    for (std::uint32_t k = 0; k < y.n; ++k) {
        const std::int64_t i = k + n;
        std::uint8_t v;
        if (i < w) v = ext_bit(e, a, sgn, i);
        else v = fill_sign ? ext_bit(e, a, sgn, w - 1) : 0;
        e.set(y[k], v);
    }
}
}  // namespace

void eval_Word_sshl(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    shift_left(e, l[0], l[2], c.flags & word::kSigned, read_amount(e, l[1], false));
}

void eval_Word_sshr(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const bool sgn = c.flags & word::kSigned;
    shift_right(e, l[0], l[2], sgn, read_amount(e, l[1], false), sgn);
}

void eval_Word_shift(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const bool sgn = c.flags & word::kSigned;
    const std::int64_t n = read_amount(e, l[1], c.flags & word::kSignedB);
    if (n < 0) shift_left(e, l[0], l[2], sgn, -n);
    else shift_right(e, l[0], l[2], sgn, n, false);
}

void eval_Word_shiftx(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const std::int64_t n = read_amount(e, l[1], c.flags & word::kSignedB);
    for (std::uint32_t k = 0; k < l[2].n; ++k) {
        const std::int64_t i = n + k;
        e.set(l[2][k], (i >= 0 && i < l[0].n) ? e.get(l[0][i]) : std::uint8_t{0});
    }
}

}  // namespace korvel
