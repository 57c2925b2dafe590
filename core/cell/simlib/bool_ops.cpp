// Constructors and wide paths of the bitwise word-level kinds.
#include "cell/simlib/bool_ops.h"

namespace korvel {
namespace word {

void bitwise_wide(const Pins& p, Ev& s, BitOp op) {
    for (std::uint32_t k = 0; k < p.y.n; ++k) {
        const std::uint8_t x = ext_bit(s, p.a, p.sgn, k), y = ext_bit(s, p.b, p.sgn, k);
        const std::uint8_t r = op == BitOp::And ? (x & y) : op == BitOp::Or ? (x | y) : (x ^ y);
        s.set(p.y[k], r);
    }
}

}  // namespace word

}  // namespace korvel
