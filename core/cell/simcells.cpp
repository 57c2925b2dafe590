// Constructors and name tables of the single-bit cell kinds whose record is
// not the standard one built from their description (cell/mod.h).
#include "cell/simcells.h"

#include <string>

namespace korvel {

CellInstance make_gate_dff(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{Kind::Gate_DFF};
    r.pin[0] = b.bit(c, c.contains("CLK") ? "CLK" : "C");
    r.pin[1] = b.bit(c, "D");
    r.pin[2] = b.bit(c, "Q");
    r.pin[3] = b.level(0, 0);
    r.flags = static_cast<std::uint8_t>(b.variant());
    return r;
}

// `$_DFFE_[PN][PN]_` -> `$_DFFE_PP_` (variant 0), `$_DFFE_NP_` (1),
// `$_DFFE_PN_` (2), `$_DFFE_NN_` (3): bit i of the variant is the index of
// the letter chosen at the i-th bracket.
void yosys_family_names(const CellRegistration& kind, std::vector<CellName>& out) {
    for (std::string_view pattern : kind.names) {
        // Literal runs around bracket groups: lit0 [g0] lit1 [g1] ... litN.
        std::vector<std::string_view> literals, choices;
        std::size_t start = 0;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != '[') continue;
            const std::size_t close = pattern.find(']', i);
            if (close == std::string_view::npos) throw InternalFault("unclosed bracket in " + std::string(pattern));
            literals.push_back(pattern.substr(start, i - start));
            choices.push_back(pattern.substr(i + 1, close - i - 1));
            start = close + 1;
            i = close;
        }
        literals.push_back(pattern.substr(start));
        for (auto ch : choices)
            if (ch.size() != 2) throw InternalFault("a bracket group needs two letters: " + std::string(pattern));
        for (std::size_t v = 0; v < (std::size_t{1} << choices.size()); ++v) {
            std::string name(literals[0]);
            for (std::size_t g = 0; g < choices.size(); ++g) {
                name += choices[g][(v >> g) & 1];
                name += literals[g + 1];
            }
            out.push_back({std::move(name), static_cast<std::uint16_t>(v)});
        }
    }
}

// Every threshold-voltage flavour of the library has the same cells:
// regular (R), low (L), super-low (SL) and SRAM.
void asap7_names(const CellRegistration& kind, std::vector<CellName>& out) {
    for (const char* flavour : {"R", "L", "SL", "SRAM"})
        for (const char* stem : kind.names) out.push_back({std::string(stem) + "_ASAP7_75t_" + flavour, 0});
}

}  // namespace korvel
