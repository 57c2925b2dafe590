// Constructors and the wide path of the shift kinds.
#include "cell/simlib/shift_ops.h"

namespace korvel {
namespace word {

void shift_wide(const Pins& p, Ev& s, std::uint64_t amount, bool left) {
    if (left) {
        for (std::uint32_t k = 0; k < p.y.n; ++k)
            s.set(p.y[k], k >= amount ? ext_bit(s, p.a, p.sgn, k - amount) : std::uint8_t{0});
        return;
    }
    const std::uint64_t w = std::max(p.a.n, p.y.n);
    for (std::uint32_t k = 0; k < p.y.n; ++k) {
        const bool inside = amount < w && k < w - amount;
        s.set(p.y[k], inside ? ext_bit(s, p.a, p.sgn, k + amount) : std::uint8_t{0});
    }
}

}  // namespace word

namespace {

// A_SIGNED optional; B is always unsigned (B_SIGNED is not read).
template <Kind K>
CellInstance make_shift(const Connections& c, const Parameters& p, CellBuilder& b) {
    return word::abY_record(K, c, b, true, CellBuilder::flag(p, "A_SIGNED"));
}

KORVEL_WORD_REGISTER(shl, Kind::Word_shl, make_shift<Kind::Word_shl>, "$shl");
KORVEL_WORD_REGISTER(shr, Kind::Word_shr, make_shift<Kind::Word_shr>, "$shr");

}  // namespace
}  // namespace korvel
