// Constructors of the storage kinds.  Every pin and parameter is required.
//
// The reset value of `$adffe` comes from the netlist cell's ARST_VALUE as
// written (a text of binary digits, most significant first), so a register
// of any width resets to its exact value; the 32-bit parameter serves when
// the text is not available.  Bits past the value are 0; only the first
// min(WIDTH, len Q) bits are kept, packed 32 to a pool word.
#include "cell/simlib/storage.h"

#include <array>
#include <vector>

namespace korvel::word {
namespace {

// The ARST_VALUE bits (least significant first) from the raw parameters;
// false when they hold no usable value.  Undefined digits (x, z) reset to 0.
bool raw_reset_bits(const Attributes* raw, std::vector<std::uint8_t>& bits) {
    if (!raw) return false;
    const AttributeVal* v = raw->find("ARST_VALUE");
    if (!v) return false;
    if (v->as_bits(bits)) return true;
    if (v->text.empty()) return false;
    bits.clear();
    for (auto it = v->text.rbegin(); it != v->text.rend(); ++it) {
        switch (*it) {
            case '1': bits.push_back(1); break;
            case '0':
            case 'x':
            case 'z': bits.push_back(0); break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

std::uint32_t storage_levels(const CellInstance& c, const std::uint32_t*, std::uint32_t& first) {
    switch (c.kind) {
        case Kind::Word_dff: first = c.pin[4]; return 1;
        case Kind::Word_adffe: first = c.pin[3]; return 2;
        case Kind::Word_aldff: first = c.pin[4]; return 2;
        default: throw InternalFault(std::string("not a storage.h record: ") + kind_name(c.kind));
    }
}

CellInstance make_dff(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::uint8_t clk_pol = CellBuilder::param(p, "CLK_POLARITY") != 0;
    CellInstance r{Kind::Word_dff};
    std::uint32_t ld = 0, lq = 0;
    r.pin[0] = b.list(c, "D", ld);
    b.list(c, "Q", lq);
    r.pin[1] = ld;
    r.pin[2] = lq;
    r.pin[3] = b.bit(c, "CLK");
    r.pin[4] = b.level(0, clk_pol ^ 1);
    r.flags = clk_pol ? kClk : 0;
    return r;
}

CellInstance make_adffe(const Connections& c, const Parameters& p, CellBuilder& b) {
    std::vector<std::uint8_t> value;
    if (!raw_reset_bits(b.raw_parameters, value)) {
        const std::uint32_t v = CellBuilder::param(p, "ARST_VALUE");
        for (int i = 0; i < 32; ++i) value.push_back(static_cast<std::uint8_t>((v >> i) & 1));
    }
    const std::uint32_t width = CellBuilder::param(p, "WIDTH");
    const std::uint8_t clk_pol = CellBuilder::param(p, "CLK_POLARITY") != 0;
    const std::uint8_t en_pol = CellBuilder::param(p, "EN_POLARITY") != 0;
    const std::uint8_t arst_pol = CellBuilder::param(p, "ARST_POLARITY") != 0;

    CellInstance r{Kind::Word_adffe};
    std::uint32_t ld = 0, lq = 0;
    r.pin[0] = b.list(c, "D", ld);
    b.list(c, "Q", lq);
    const std::array<std::uint32_t, 3> ctl{b.bit(c, "CLK"), b.bit(c, "ARST"), b.bit(c, "EN")};
    b.push(ctl);
    const std::uint32_t kept = std::min(width, lq);
    std::vector<std::uint32_t> packed((kept + 31) / 32, 0);
    for (std::uint32_t k = 0; k < kept && k < value.size(); ++k)
        packed[k / 32] |= std::uint32_t{value[k]} << (k % 32);
    b.push(packed, false);
    r.pin[1] = ld;
    r.pin[2] = lq;
    r.pin[3] = b.level(0, clk_pol ^ 1);
    b.level(0, arst_pol ^ 1);  // follows the clock level
    r.pin[4] = kept;
    r.flags = static_cast<std::uint8_t>((clk_pol ? kClk : 0) | (en_pol ? kEn : 0) |
                                        (arst_pol ? kArst : 0));
    return r;
}

CellInstance make_aldff(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::uint8_t clk_pol = CellBuilder::param(p, "CLK_POLARITY") != 0;
    const std::uint8_t aload_pol = CellBuilder::param(p, "ALOAD_POLARITY") != 0;
    CellInstance r{Kind::Word_aldff};
    std::uint32_t lad = 0, ld = 0, lq = 0;
    r.pin[0] = b.list(c, "AD", lad);
    b.list(c, "D", ld);
    b.list(c, "Q", lq);
    const std::array<std::uint32_t, 2> ctl{b.bit(c, "CLK"), b.bit(c, "ALOAD")};
    b.push(ctl);
    r.pin[1] = lad;
    r.pin[2] = ld;
    r.pin[3] = lq;
    r.pin[4] = b.level(0, clk_pol ^ 1);
    b.level(0, aload_pol ^ 1);  // follows the clock level
    r.flags = static_cast<std::uint8_t>((clk_pol ? kClk : 0) | (aload_pol ? kAload : 0));
    return r;
}

}  // namespace korvel::word
