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

}  // namespace korvel
