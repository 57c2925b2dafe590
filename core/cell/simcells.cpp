// Constructors and registrations of the single-bit cell kinds.
#include "cell/simcells.h"

namespace korvel {
namespace {

// ---------------------------------------------------------------------------
// Yosys gate cells.

template <Kind K>
CellInstance gate1(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{K};
    r.pin[0] = b.bit(c, "A");
    r.pin[1] = b.optional_bit(c, "Y");
    return r;
}

template <Kind K>
CellInstance gate2(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{K};
    r.pin[0] = b.bit(c, "A");
    r.pin[1] = b.bit(c, "B");
    r.pin[2] = b.optional_bit(c, "Y");
    return r;
}

// Three-input gates: the third pin is S for the multiplexers, C otherwise.
template <Kind K>
CellInstance gate3(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{K};
    r.pin[0] = b.bit(c, "A");
    r.pin[1] = b.bit(c, "B");
    r.pin[2] = b.bit(c, (K == Kind::Gate_MUX || K == Kind::Gate_NMUX) ? "S" : "C");
    r.pin[3] = b.optional_bit(c, "Y");
    return r;
}

// Yosys itself names the clock of $_DFF_P_ `C`; `CLK` is accepted first.
CellInstance make_dff_p(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{Kind::Gate_DFF_P};
    r.pin[0] = b.bit(c, c.contains("CLK") ? "CLK" : "C");
    r.pin[1] = b.bit(c, "D");
    r.pin[2] = b.bit(c, "Q");
    r.pin[3] = b.level(0, 0);
    return r;
}

CellInstance make_sdff_pp0(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{Kind::Gate_SDFF_PP0};
    r.pin[0] = b.bit(c, "C");
    r.pin[1] = b.bit(c, "R");
    r.pin[2] = b.bit(c, "D");
    r.pin[3] = b.bit(c, "Q");
    r.pin[4] = b.level(0, 0);
    return r;
}

#define KORVEL_REGISTER(var, name, kind, ctor)           \
    const char* const var##_names[] = {name};             \
    const CellRegistration var##_reg(var##_names, kind, ctor)

KORVEL_REGISTER(buf, "$_BUF_", Kind::Gate_BUF, gate1<Kind::Gate_BUF>);
KORVEL_REGISTER(not_, "$_NOT_", Kind::Gate_NOT, gate1<Kind::Gate_NOT>);
KORVEL_REGISTER(and_, "$_AND_", Kind::Gate_AND, gate2<Kind::Gate_AND>);
KORVEL_REGISTER(or_, "$_OR_", Kind::Gate_OR, gate2<Kind::Gate_OR>);
KORVEL_REGISTER(xor_, "$_XOR_", Kind::Gate_XOR, gate2<Kind::Gate_XOR>);
KORVEL_REGISTER(nand, "$_NAND_", Kind::Gate_NAND, gate2<Kind::Gate_NAND>);
KORVEL_REGISTER(nor, "$_NOR_", Kind::Gate_NOR, gate2<Kind::Gate_NOR>);
KORVEL_REGISTER(xnor, "$_XNOR_", Kind::Gate_XNOR, gate2<Kind::Gate_XNOR>);
KORVEL_REGISTER(andnot, "$_ANDNOT_", Kind::Gate_ANDNOT, gate2<Kind::Gate_ANDNOT>);
KORVEL_REGISTER(ornot, "$_ORNOT_", Kind::Gate_ORNOT, gate2<Kind::Gate_ORNOT>);
KORVEL_REGISTER(mux, "$_MUX_", Kind::Gate_MUX, gate3<Kind::Gate_MUX>);
KORVEL_REGISTER(nmux, "$_NMUX_", Kind::Gate_NMUX, gate3<Kind::Gate_NMUX>);
KORVEL_REGISTER(aoi3, "$_AOI3_", Kind::Gate_AOI3, gate3<Kind::Gate_AOI3>);
KORVEL_REGISTER(oai3, "$_OAI3_", Kind::Gate_OAI3, gate3<Kind::Gate_OAI3>);
KORVEL_REGISTER(dff_p, "$_DFF_P_", Kind::Gate_DFF_P, make_dff_p);
KORVEL_REGISTER(sdff_pp0, "$_SDFF_PP0_", Kind::Gate_SDFF_PP0, make_sdff_pp0);

#undef KORVEL_REGISTER

// ---------------------------------------------------------------------------
// ASAP7 standard-cell functions.

}  // namespace
}  // namespace korvel
