// Constructors and registrations of the single-bit cell kinds.
#include "cell/simcells.h"

#include <iterator>
#include <string_view>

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

// A single-bit kind's record from its pin list (inputs, then outputs): every
// pin required except an output `Y`, which falls back to the constant net 0.
// More than five pins go to the pool, slot 0 holding their offset.
template <Kind K, const auto& Pins>
CellInstance make_std(const Connections& c, const Parameters&, CellBuilder& b) {
    constexpr std::size_t n = std::size(Pins);
    std::uint32_t nets[n];
    for (std::size_t i = 0; i < n; ++i)
        nets[i] = std::string_view(Pins[i]) == "Y" ? b.optional_bit(c, "Y") : b.bit(c, Pins[i]);
    CellInstance r{K};
    if constexpr (n <= 5) {
        for (std::size_t i = 0; i < n; ++i) r.pin[i] = nets[i];
    } else {
        r.pin[0] = b.push(nets);
    }
    return r;
}

CellInstance make_dffhqn(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{Kind::Std_DFFHQN};
    r.pin[0] = b.bit(c, "CLK");
    r.pin[1] = b.bit(c, "D");
    r.pin[2] = b.bit(c, "QN");
    r.pin[3] = b.level(0, 0);
    return r;
}

// Pin lists: the structured kinds' come from their table row, with `Y` last.
#define KORVEL_STD_PINS(K, S, INV, G, PINS) constexpr const char* K##_pins[] = {KORVEL_UNPAREN PINS, "Y"};
KORVEL_STD_GROUPED(KORVEL_STD_PINS)
#undef KORVEL_STD_PINS
constexpr const char* Std_XOR2_pins[] = {"A", "B", "Y"};
constexpr const char* Std_XNOR2_pins[] = {"A", "B", "Y"};
constexpr const char* Std_MAJ_pins[] = {"A", "B", "C", "Y"};
constexpr const char* Std_MAJI_pins[] = {"A", "B", "C", "Y"};
constexpr const char* Std_FA_pins[] = {"A", "B", "CI", "SN", "CON"};
constexpr const char* Std_HA_pins[] = {"A", "B", "SN", "CON"};
constexpr const char* Std_TIEHI_pins[] = {"H"};
constexpr const char* Std_TIELO_pins[] = {"L"};
constexpr const char* Std_A2O1A1I_pins[] = {"A1", "A2", "B", "C", "Y"};
constexpr const char* Std_A2O1A1O1I_pins[] = {"A1", "A2", "B", "C", "D", "Y"};
constexpr const char* Std_O2A1O1I_pins[] = {"A1", "A2", "B", "C", "Y"};

// One row per kind: the names it is registered under (every drive strength).
#define A7(name) #name "_ASAP7_75t_R"
#define KORVEL_STD_REGISTER_WITH(K, ctor, ...)          \
    const char* const K##_names[] = {__VA_ARGS__}; \
    const CellRegistration K##_reg(K##_names, Kind::K, ctor)
#define KORVEL_STD_REGISTER(K, ...) KORVEL_STD_REGISTER_WITH(K, (make_std<Kind::K, K##_pins>), __VA_ARGS__)

KORVEL_STD_REGISTER(Std_BUF, A7(BUFx10), A7(BUFx12), A7(BUFx12f), A7(BUFx16f), A7(BUFx24), A7(BUFx2), A7(BUFx3),
                    A7(BUFx4), A7(BUFx4f), A7(BUFx5), A7(BUFx6f), A7(BUFx8), A7(HB1xp67), A7(HB2xp67), A7(HB3xp67),
                    A7(HB4xp67));
KORVEL_STD_REGISTER(Std_INV, A7(CKINVDCx10), A7(CKINVDCx11), A7(CKINVDCx12), A7(CKINVDCx14), A7(CKINVDCx16),
                    A7(CKINVDCx20), A7(CKINVDCx5p33), A7(CKINVDCx6p67), A7(CKINVDCx8), A7(CKINVDCx9p33), A7(INVx11),
                    A7(INVx13), A7(INVx1), A7(INVx2), A7(INVx3), A7(INVx4), A7(INVx5), A7(INVx6), A7(INVx8),
                    A7(INVxp33), A7(INVxp67));
KORVEL_STD_REGISTER(Std_AND2, A7(AND2x2), A7(AND2x4), A7(AND2x6));
KORVEL_STD_REGISTER(Std_AND3, A7(AND3x1), A7(AND3x2), A7(AND3x4));
KORVEL_STD_REGISTER(Std_AND4, A7(AND4x1), A7(AND4x2));
KORVEL_STD_REGISTER(Std_AND5, A7(AND5x1), A7(AND5x2));
KORVEL_STD_REGISTER(Std_FA, A7(FAx1));
KORVEL_STD_REGISTER(Std_HA, A7(HAxp5));
KORVEL_STD_REGISTER(Std_MAJI, A7(MAJIxp5));
KORVEL_STD_REGISTER(Std_MAJ, A7(MAJx2), A7(MAJx3));
KORVEL_STD_REGISTER(Std_NAND2, A7(NAND2x1), A7(NAND2x1p5), A7(NAND2x2), A7(NAND2xp33), A7(NAND2xp5), A7(NAND2xp67));
KORVEL_STD_REGISTER(Std_NAND3, A7(NAND3x1), A7(NAND3x2), A7(NAND3xp33));
KORVEL_STD_REGISTER(Std_NAND4, A7(NAND4xp25), A7(NAND4xp75));
KORVEL_STD_REGISTER(Std_NAND5, A7(NAND5xp2));
KORVEL_STD_REGISTER(Std_NOR2, A7(NOR2x1), A7(NOR2x1p5), A7(NOR2x2), A7(NOR2xp33), A7(NOR2xp67));
KORVEL_STD_REGISTER(Std_NOR3, A7(NOR3x1), A7(NOR3x2), A7(NOR3xp33));
KORVEL_STD_REGISTER(Std_NOR4, A7(NOR4xp25), A7(NOR4xp75));
KORVEL_STD_REGISTER(Std_NOR5, A7(NOR5xp2));
KORVEL_STD_REGISTER(Std_OR2, A7(OR2x2), A7(OR2x4), A7(OR2x6));
KORVEL_STD_REGISTER(Std_OR3, A7(OR3x1), A7(OR3x2), A7(OR3x4));
KORVEL_STD_REGISTER(Std_OR4, A7(OR4x1), A7(OR4x2));
KORVEL_STD_REGISTER(Std_OR5, A7(OR5x1), A7(OR5x2));
KORVEL_STD_REGISTER(Std_TIEHI, A7(TIEHIx1));
KORVEL_STD_REGISTER(Std_TIELO, A7(TIELOx1));
KORVEL_STD_REGISTER(Std_XNOR2, A7(XNOR2x1), A7(XNOR2x2), A7(XNOR2xp5));
KORVEL_STD_REGISTER(Std_XOR2, A7(XOR2x1), A7(XOR2x2), A7(XOR2xp5));
KORVEL_STD_REGISTER(Std_O2A1O1I, A7(O2A1O1Ixp33), A7(O2A1O1Ixp5));
KORVEL_STD_REGISTER(Std_OA211, A7(OA211x2));
KORVEL_STD_REGISTER(Std_OA21, A7(OA21x2));
KORVEL_STD_REGISTER(Std_OA221, A7(OA221x2));
KORVEL_STD_REGISTER(Std_OA222, A7(OA222x2));
KORVEL_STD_REGISTER(Std_OA22, A7(OA22x2));
KORVEL_STD_REGISTER(Std_OA31, A7(OA31x2));
KORVEL_STD_REGISTER(Std_OA331, A7(OA331x1), A7(OA331x2));
KORVEL_STD_REGISTER(Std_OA332, A7(OA332x1), A7(OA332x2));
KORVEL_STD_REGISTER(Std_OA333, A7(OA333x1), A7(OA333x2));
KORVEL_STD_REGISTER(Std_OA33, A7(OA33x2));
KORVEL_STD_REGISTER(Std_OAI211, A7(OAI211xp5));
KORVEL_STD_REGISTER(Std_OAI21, A7(OAI21x1), A7(OAI21xp33), A7(OAI21xp5));
KORVEL_STD_REGISTER(Std_OAI221, A7(OAI221xp5));
KORVEL_STD_REGISTER(Std_OAI222, A7(OAI222xp33));
KORVEL_STD_REGISTER(Std_OAI22, A7(OAI22x1), A7(OAI22xp33), A7(OAI22xp5));
KORVEL_STD_REGISTER(Std_OAI311, A7(OAI311xp33));
KORVEL_STD_REGISTER(Std_OAI31, A7(OAI31xp33), A7(OAI31xp67));
KORVEL_STD_REGISTER(Std_OAI321, A7(OAI321xp33));
KORVEL_STD_REGISTER(Std_OAI322, A7(OAI322xp33));
KORVEL_STD_REGISTER(Std_OAI32, A7(OAI32xp33));
KORVEL_STD_REGISTER(Std_OAI331, A7(OAI331xp33));
KORVEL_STD_REGISTER(Std_OAI332, A7(OAI332xp33));
KORVEL_STD_REGISTER(Std_OAI333, A7(OAI333xp33));
KORVEL_STD_REGISTER(Std_OAI33, A7(OAI33xp33));
KORVEL_STD_REGISTER(Std_A2O1A1I, A7(A2O1A1Ixp33));
KORVEL_STD_REGISTER(Std_A2O1A1O1I, A7(A2O1A1O1Ixp25));
KORVEL_STD_REGISTER(Std_AO211, A7(AO211x2));
KORVEL_STD_REGISTER(Std_AO21, A7(AO21x1), A7(AO21x2));
KORVEL_STD_REGISTER(Std_AO221, A7(AO221x1), A7(AO221x2));
KORVEL_STD_REGISTER(Std_AO222, A7(AO222x2));
KORVEL_STD_REGISTER(Std_AO22, A7(AO22x1), A7(AO22x2));
KORVEL_STD_REGISTER(Std_AO31, A7(AO31x2));
KORVEL_STD_REGISTER(Std_AO322, A7(AO322x2));
KORVEL_STD_REGISTER(Std_AO32, A7(AO32x1), A7(AO32x2));
KORVEL_STD_REGISTER(Std_AO331, A7(AO331x1), A7(AO331x2));
KORVEL_STD_REGISTER(Std_AO332, A7(AO332x1), A7(AO332x2));
KORVEL_STD_REGISTER(Std_AO333, A7(AO333x1), A7(AO333x2));
KORVEL_STD_REGISTER(Std_AO33, A7(AO33x2));
KORVEL_STD_REGISTER(Std_AOI211, A7(AOI211x1), A7(AOI211xp5));
KORVEL_STD_REGISTER(Std_AOI21, A7(AOI21x1), A7(AOI21xp33), A7(AOI21xp5));
KORVEL_STD_REGISTER(Std_AOI221, A7(AOI221x1), A7(AOI221xp5));
KORVEL_STD_REGISTER(Std_AOI222, A7(AOI222xp33));
KORVEL_STD_REGISTER(Std_AOI22, A7(AOI22x1), A7(AOI22xp33), A7(AOI22xp5));
KORVEL_STD_REGISTER(Std_AOI311, A7(AOI311xp33));
KORVEL_STD_REGISTER(Std_AOI31, A7(AOI31xp33), A7(AOI31xp67));
KORVEL_STD_REGISTER(Std_AOI321, A7(AOI321xp33));
KORVEL_STD_REGISTER(Std_AOI322, A7(AOI322xp5));
KORVEL_STD_REGISTER(Std_AOI32, A7(AOI32xp33));
KORVEL_STD_REGISTER(Std_AOI331, A7(AOI331xp33));
KORVEL_STD_REGISTER(Std_AOI332, A7(AOI332xp33));
KORVEL_STD_REGISTER(Std_AOI333, A7(AOI333xp33));
KORVEL_STD_REGISTER(Std_AOI33, A7(AOI33xp33));
KORVEL_STD_REGISTER_WITH(Std_DFFHQN, make_dffhqn, A7(DFFHQNx1), A7(DFFHQNx2), A7(DFFHQNx3));

#undef KORVEL_STD_REGISTER
#undef KORVEL_STD_REGISTER_WITH
#undef A7

}  // namespace
}  // namespace korvel
