// Rules of the bit-for-bit kinds.
#include "cell/simlib/bitwise.h"

namespace korvel {

using word::bit_or_0;

void eval_Word_buf(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    // Bit k of A, or 0 past A's end: an A of 2 nets into a Y of 4 writes 0 to Y[2] and Y[3].
    for (std::uint32_t k = 0; k < l[1].n; ++k) e.set(l[1][k], bit_or_0(e, l[0], k));
}

void eval_Word_set_tag(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    // Lists 1 and 2 (SET, CLR) are fetched but never read; Y is list 3.
    for (std::uint32_t k = 0; k < l[3].n; ++k) e.set(l[3][k], bit_or_0(e, l[0], k));
}

void eval_Word_bweqx(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    // 1 ^ a ^ b is 1 exactly when the bits match: a = b = 1 gives 1, a = 1, b = 0 gives 0.
    for (std::uint32_t k = 0; k < l[2].n; ++k)
        e.set(l[2][k], static_cast<std::uint8_t>(1 ^ bit_or_0(e, l[0], k) ^ bit_or_0(e, l[1], k)));
}

void eval_Word_bwmux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    // S's bit 1 picks B's bit, 0 picks A's.
    for (std::uint32_t k = 0; k < l[3].n; ++k)
        e.set(l[3][k], bit_or_0(e, l[2], k) ? bit_or_0(e, l[1], k) : bit_or_0(e, l[0], k));
}

}  // namespace korvel
