// Construction helpers of the list record.
#include "cell/simlib/lists.h"

namespace korvel::word {

CellInstance list_record(Kind kind, const Connections& c, CellBuilder& b, std::initializer_list<PinSpec> pins) {
    std::vector<std::uint32_t> header, ids;
    for (const PinSpec& s : pins) {
        auto it = c.find(s.name);
        if (it == c.end()) no_entry_found();
        if (s.single) {
            if (it->second.empty()) index_out_of_range(0, 0);
            header.push_back(1);
            ids.push_back(it->second[0]);
        } else {
            header.push_back(static_cast<std::uint32_t>(it->second.size()));
            ids.insert(ids.end(), it->second.begin(), it->second.end());
        }
    }
    CellInstance r{kind};
    r.pin[0] = b.push(header, false);
    b.push(ids, true);
    return r;
}

std::vector<std::uint8_t> param_bits(const CellBuilder& b, const Parameters& p, std::string_view name) {
    std::vector<std::uint8_t> bits;
    if (b.raw_parameters) {
        if (const AttributeVal* v = b.raw_parameters->find(name)) {
            if (v->as_bits(bits)) return bits;
            bits.clear();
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
    const std::uint32_t v = CellBuilder::param(p, name);
    for (int i = 0; i < 32; ++i) bits.push_back(static_cast<std::uint8_t>((v >> i) & 1));
    return bits;
}

std::vector<std::uint32_t> pack_bits(const std::vector<std::uint8_t>& bits, std::size_t n) {
    std::vector<std::uint32_t> w((n + 31) / 32, 0);
    for (std::size_t k = 0; k < n && k < bits.size(); ++k) w[k / 32] |= std::uint32_t{bits[k] & 1u} << (k % 32);
    return w;
}

}  // namespace korvel::word
