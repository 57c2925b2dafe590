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

namespace {

// `$and`, `$or`, `$xor`: A_SIGNED, B_SIGNED optional.
template <Kind K>
CellInstance make_bitwise(const Connections& c, const Parameters& p, CellBuilder& b) {
    return word::abY_record(K, c, b, true, word::either_signed(p));
}

// `$not`, `$pos`: A_SIGNED required.
template <Kind K>
CellInstance make_bit_unary(const Connections& c, const Parameters& p, CellBuilder& b) {
    const bool sgn = CellBuilder::param(p, "A_SIGNED") != 0;
    return word::abY_record(K, c, b, false, sgn);
}

KORVEL_WORD_REGISTER(and_, Kind::Word_and, make_bitwise<Kind::Word_and>, "$and");
KORVEL_WORD_REGISTER(or_, Kind::Word_or, make_bitwise<Kind::Word_or>, "$or");
KORVEL_WORD_REGISTER(xor_, Kind::Word_xor, make_bitwise<Kind::Word_xor>, "$xor");
KORVEL_WORD_REGISTER(not_, Kind::Word_not, make_bit_unary<Kind::Word_not>, "$not");
KORVEL_WORD_REGISTER(pos, Kind::Word_pos, make_bit_unary<Kind::Word_pos>, "$pos");

}  // namespace
}  // namespace korvel
