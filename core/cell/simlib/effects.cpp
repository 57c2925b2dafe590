// Construction of the `$print` and `$check` records.
#include "cell/simlib/effects.h"

namespace korvel::word {

CellInstance make_effect(const Connections& c, const Parameters& p, CellBuilder& b) {
    CellInstance r = list_record(c, b);
    const bool check = b.kind().kind == Kind::Word_check;
    // The header entries are read as net counts: TRG and ARGS sit at 2 and 3 for $check (A, EN,
    // TRG, ARGS), at 1 and 2 for $print.
    const std::uint32_t* header = b.pool.data() + r.pin[0];
    const std::uint32_t trg = header[check ? 2 : 1], args = header[check ? 3 : 2];
    const bool triggered = CellBuilder::param(p, "TRG_ENABLE") != 0;
    // kOnce is set only for a triggered cell with no TRG nets.
    r.flags = static_cast<std::uint8_t>((triggered ? kTriggered : 0) | (triggered && trg == 0 ? kOnce : 0));
    const std::vector<std::uint8_t> polarity = trg ? param_bits(b, p, "TRG_POLARITY") : std::vector<std::uint8_t>{};
    b.push(pack_bits(polarity, trg), false);
    const std::uint32_t values = (check ? 2 : 1) + args;
    r.pin[1] = b.level(0, 0);  // fired
    for (std::uint32_t k = 0; k < values; ++k) b.level(0, 0);
    if (r.flags & kOnce) {
        b.level(0, 0);  // done
    } else {
        // As a flip-flop's clock: seen inactive at the first evaluation after a reset.
        for (std::uint32_t k = 0; k < trg; ++k) b.level(0, k < polarity.size() && polarity[k] ? 0 : 1);
    }
    // Fired, the values, then one done level or one per TRG bit: a $print with 2 TRG bits and 3
    // ARGS keeps 1 + 4 + 2 = 7.
    r.pin[2] = 1 + values + ((r.flags & kOnce) ? 1 : trg);
    return r;
}

std::uint32_t effect_levels(const CellInstance& c, const std::uint32_t*, std::uint32_t& first) {
    // pin[1] and pin[2] as make_effect set them.
    first = c.pin[1];
    return c.pin[2];
}

}  // namespace korvel::word
