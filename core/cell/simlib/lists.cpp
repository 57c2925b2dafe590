// Construction helpers of the list record.
#include "cell/simlib/lists.h"

namespace korvel::word {

CellInstance list_record(const Connections& c, CellBuilder& b) {
    std::vector<std::uint32_t> header, ids;
    for (const PinSpec& s : b.kind().pins) {
        if (s.width == PinWidth::Bit) {
            header.push_back(1);
            ids.push_back(b.bit(c, s.name));
        } else {
            const std::vector<std::uint32_t>& nets = b.nets(c, s.name);
            header.push_back(static_cast<std::uint32_t>(nets.size()));
            ids.insert(ids.end(), nets.begin(), nets.end());
        }
    }
    // pin[0] keeps the header's pool offset. The id push must come right after it, because the
    // reader finds the ids at header + K. That is also why its returned offset is not kept.
    CellInstance r{b.kind().kind};
    r.pin[0] = b.push(header, false);
    b.push(ids, true);
    return r;
}

CellInstance make_list(const Connections& c, const Parameters&, CellBuilder& b) { return list_record(c, b); }

CellInstance make_list_both_signed(const Connections& c, const Parameters& p, CellBuilder& b) {
    CellInstance r = list_record(c, b);
    // Either flag missing gives 0, so one signed operand alone is treated as unsigned.
    r.flags = both_signed(p) ? kSigned : 0;
    return r;
}

CellInstance make_list_each_signed(const Connections& c, const Parameters& p, CellBuilder& b) {
    CellInstance r = list_record(c, b);
    // Bit 0 comes from A_SIGNED and bit 1 from B_SIGNED. For example, only B_SIGNED set gives
    // flags 2.
    r.flags = static_cast<std::uint8_t>((CellBuilder::flag(p, "A_SIGNED") ? 1 : 0) |
                                        (CellBuilder::flag(p, "B_SIGNED") ? 2 : 0));
    return r;
}

std::vector<std::uint8_t> param_bits(const CellBuilder& b, const Parameters& p, std::string_view name) {
    std::vector<std::uint8_t> bits;
    if (b.raw_parameters) {
        if (const AttributeVal* v = b.raw_parameters->find(name)) {
            if (v->as_bits(bits)) return bits;
            bits.clear();
            // The text is read from its last character, so the rightmost digit becomes bit 0:
            // "10x" gives {0,0,1}. Empty text, or any character other than 0, 1, x or z, drops the
            // text and falls through to the 32-bit parameter.
            bool digits = !v->text.empty();
            for (auto it = v->text.rbegin(); digits && it != v->text.rend(); ++it) {
                if (*it == '1') bits.push_back(1);
                else if (*it == '0' || *it == 'x' || *it == 'z') bits.push_back(0);
                else digits = false;
            }
            if (digits) return bits;
            bits.clear();
        }
    }
    // Last resort: exactly 32 bits of the 32-bit parameter, least significant first.
    const std::uint32_t v = CellBuilder::param(p, name);
    for (int i = 0; i < 32; ++i) bits.push_back(static_cast<std::uint8_t>((v >> i) & 1));
    return bits;
}

std::vector<std::uint32_t> pack_bits(const std::vector<std::uint8_t>& bits, std::size_t n) {
    // The word count rounds up, so n = 33 gives 2 words. Bits past bits.size() stay 0, bits at n
    // or later are ignored, and only bit 0 of each entry is used.
    std::vector<std::uint32_t> w((n + 31) / 32, 0);
    for (std::size_t k = 0; k < n && k < bits.size(); ++k) w[k / 32] |= std::uint32_t{bits[k] & 1u} << (k % 32);
    return w;
}

}  // namespace korvel::word
