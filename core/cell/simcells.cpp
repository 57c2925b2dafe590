// Constructors and name tables of the single-bit cell kinds whose record is
// not the standard one built from their description (cell/mod.h).
#include "cell/simcells.h"

#include <string>

namespace korvel {

CellInstance make_dff_p(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{Kind::Gate_DFF_P};
    r.pin[0] = b.bit(c, c.contains("CLK") ? "CLK" : "C");
    r.pin[1] = b.bit(c, "D");
    r.pin[2] = b.bit(c, "Q");
    r.pin[3] = b.level(0, 0);
    return r;
}

void asap7_names(const CellRegistration& kind, std::vector<CellName>& out) {
    for (const char* stem : kind.names) out.push_back({std::string(stem) + "_ASAP7_75t_R", 0});
}

}  // namespace korvel
