// The registry of cell kinds: every type name a netlist may use reaches its
// kind, nothing else is registered, and lookups are exact.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "cell/mod.h"

namespace korvel {
namespace {

// Every registered type name and its kind, written out by hand.
const std::map<std::string_view, Kind>& expected_names() {
    static const std::map<std::string_view, Kind> names = {
        // Yosys word-level cells; `$reduce_bool` is `$reduce_or` under another name.
        {"$add", Kind::Word_add}, {"$sub", Kind::Word_sub}, {"$mul", Kind::Word_mul},
        {"$div", Kind::Word_div}, {"$mod", Kind::Word_mod}, {"$lt", Kind::Word_lt},
        {"$le", Kind::Word_le}, {"$gt", Kind::Word_gt}, {"$ge", Kind::Word_ge},
        {"$eq", Kind::Word_eq}, {"$ne", Kind::Word_ne}, {"$neg", Kind::Word_neg},
        {"$pos", Kind::Word_pos}, {"$not", Kind::Word_not}, {"$and", Kind::Word_and},
        {"$or", Kind::Word_or}, {"$xor", Kind::Word_xor}, {"$reduce_and", Kind::Word_reduce_and},
        {"$reduce_or", Kind::Word_reduce_or}, {"$logic_and", Kind::Word_logic_and}, {"$logic_or", Kind::Word_logic_or},
        {"$logic_not", Kind::Word_logic_not}, {"$shl", Kind::Word_shl}, {"$shr", Kind::Word_shr},
        {"$mux", Kind::Word_mux}, {"$pmux", Kind::Word_pmux}, {"$bmux", Kind::Word_bmux},
        {"$dff", Kind::Word_dff}, {"$adffe", Kind::Word_adffe}, {"$aldff", Kind::Word_aldff},
        {"$reduce_bool", Kind::Word_reduce_or},
        {"$xnor", Kind::Word_xnor}, {"$reduce_xor", Kind::Word_reduce_xor}, {"$reduce_xnor", Kind::Word_reduce_xnor},
        {"$eqx", Kind::Word_eqx}, {"$nex", Kind::Word_nex}, {"$fa", Kind::Word_fa},
        {"$lcu", Kind::Word_lcu}, {"$alu", Kind::Word_alu}, {"$slice", Kind::Word_slice},
        {"$concat", Kind::Word_concat}, {"$demux", Kind::Word_demux}, {"$lut", Kind::Word_lut},
        {"$sop", Kind::Word_sop}, {"$sshl", Kind::Word_sshl}, {"$sshr", Kind::Word_sshr},
        {"$shift", Kind::Word_shift}, {"$shiftx", Kind::Word_shiftx}, {"$pow", Kind::Word_pow},
        {"$divfloor", Kind::Word_divfloor}, {"$modfloor", Kind::Word_modfloor}, {"$macc", Kind::Word_macc},
        {"$dffe", Kind::Word_dffe}, {"$adff", Kind::Word_adff}, {"$sdff", Kind::Word_sdff},
        {"$sdffe", Kind::Word_sdffe}, {"$sdffce", Kind::Word_sdffce}, {"$aldffe", Kind::Word_aldffe},
        {"$dffsr", Kind::Word_dffsr}, {"$dffsre", Kind::Word_dffsre}, {"$dlatch", Kind::Word_dlatch},
        {"$adlatch", Kind::Word_adlatch}, {"$dlatchsr", Kind::Word_dlatchsr}, {"$sr", Kind::Word_sr},
        // Yosys gate cells.
        {"$_BUF_", Kind::Gate_BUF}, {"$_NOT_", Kind::Gate_NOT}, {"$_AND_", Kind::Gate_AND},
        {"$_OR_", Kind::Gate_OR}, {"$_XOR_", Kind::Gate_XOR}, {"$_NAND_", Kind::Gate_NAND},
        {"$_NOR_", Kind::Gate_NOR}, {"$_XNOR_", Kind::Gate_XNOR}, {"$_ANDNOT_", Kind::Gate_ANDNOT},
        {"$_ORNOT_", Kind::Gate_ORNOT}, {"$_MUX_", Kind::Gate_MUX}, {"$_NMUX_", Kind::Gate_NMUX},
        {"$_AOI3_", Kind::Gate_AOI3}, {"$_OAI3_", Kind::Gate_OAI3}, {"$_DFF_P_", Kind::Gate_DFF_P},
        {"$_SDFF_PP0_", Kind::Gate_SDFF_PP0},
        // ASAP7 standard cells: every drive strength of a function is one kind.
        {"BUFx10_ASAP7_75t_R", Kind::Std_BUF}, {"BUFx12_ASAP7_75t_R", Kind::Std_BUF},
        {"BUFx12f_ASAP7_75t_R", Kind::Std_BUF}, {"BUFx16f_ASAP7_75t_R", Kind::Std_BUF},
        {"BUFx24_ASAP7_75t_R", Kind::Std_BUF}, {"BUFx2_ASAP7_75t_R", Kind::Std_BUF},
        {"BUFx3_ASAP7_75t_R", Kind::Std_BUF}, {"BUFx4_ASAP7_75t_R", Kind::Std_BUF},
        {"BUFx4f_ASAP7_75t_R", Kind::Std_BUF}, {"BUFx5_ASAP7_75t_R", Kind::Std_BUF},
        {"BUFx6f_ASAP7_75t_R", Kind::Std_BUF}, {"BUFx8_ASAP7_75t_R", Kind::Std_BUF},
        {"HB1xp67_ASAP7_75t_R", Kind::Std_BUF}, {"HB2xp67_ASAP7_75t_R", Kind::Std_BUF},
        {"HB3xp67_ASAP7_75t_R", Kind::Std_BUF}, {"HB4xp67_ASAP7_75t_R", Kind::Std_BUF},
        {"CKINVDCx10_ASAP7_75t_R", Kind::Std_INV}, {"CKINVDCx11_ASAP7_75t_R", Kind::Std_INV},
        {"CKINVDCx12_ASAP7_75t_R", Kind::Std_INV}, {"CKINVDCx14_ASAP7_75t_R", Kind::Std_INV},
        {"CKINVDCx16_ASAP7_75t_R", Kind::Std_INV}, {"CKINVDCx20_ASAP7_75t_R", Kind::Std_INV},
        {"CKINVDCx5p33_ASAP7_75t_R", Kind::Std_INV}, {"CKINVDCx6p67_ASAP7_75t_R", Kind::Std_INV},
        {"CKINVDCx8_ASAP7_75t_R", Kind::Std_INV}, {"CKINVDCx9p33_ASAP7_75t_R", Kind::Std_INV},
        {"INVx11_ASAP7_75t_R", Kind::Std_INV}, {"INVx13_ASAP7_75t_R", Kind::Std_INV},
        {"INVx1_ASAP7_75t_R", Kind::Std_INV}, {"INVx2_ASAP7_75t_R", Kind::Std_INV},
        {"INVx3_ASAP7_75t_R", Kind::Std_INV}, {"INVx4_ASAP7_75t_R", Kind::Std_INV},
        {"INVx5_ASAP7_75t_R", Kind::Std_INV}, {"INVx6_ASAP7_75t_R", Kind::Std_INV},
        {"INVx8_ASAP7_75t_R", Kind::Std_INV}, {"INVxp33_ASAP7_75t_R", Kind::Std_INV},
        {"INVxp67_ASAP7_75t_R", Kind::Std_INV}, {"AND2x2_ASAP7_75t_R", Kind::Std_AND2},
        {"AND2x4_ASAP7_75t_R", Kind::Std_AND2}, {"AND2x6_ASAP7_75t_R", Kind::Std_AND2},
        {"AND3x1_ASAP7_75t_R", Kind::Std_AND3}, {"AND3x2_ASAP7_75t_R", Kind::Std_AND3},
        {"AND3x4_ASAP7_75t_R", Kind::Std_AND3}, {"AND4x1_ASAP7_75t_R", Kind::Std_AND4},
        {"AND4x2_ASAP7_75t_R", Kind::Std_AND4}, {"AND5x1_ASAP7_75t_R", Kind::Std_AND5},
        {"AND5x2_ASAP7_75t_R", Kind::Std_AND5}, {"FAx1_ASAP7_75t_R", Kind::Std_FA},
        {"HAxp5_ASAP7_75t_R", Kind::Std_HA}, {"MAJIxp5_ASAP7_75t_R", Kind::Std_MAJI},
        {"MAJx2_ASAP7_75t_R", Kind::Std_MAJ}, {"MAJx3_ASAP7_75t_R", Kind::Std_MAJ},
        {"NAND2x1_ASAP7_75t_R", Kind::Std_NAND2}, {"NAND2x1p5_ASAP7_75t_R", Kind::Std_NAND2},
        {"NAND2x2_ASAP7_75t_R", Kind::Std_NAND2}, {"NAND2xp33_ASAP7_75t_R", Kind::Std_NAND2},
        {"NAND2xp5_ASAP7_75t_R", Kind::Std_NAND2}, {"NAND2xp67_ASAP7_75t_R", Kind::Std_NAND2},
        {"NAND3x1_ASAP7_75t_R", Kind::Std_NAND3}, {"NAND3x2_ASAP7_75t_R", Kind::Std_NAND3},
        {"NAND3xp33_ASAP7_75t_R", Kind::Std_NAND3}, {"NAND4xp25_ASAP7_75t_R", Kind::Std_NAND4},
        {"NAND4xp75_ASAP7_75t_R", Kind::Std_NAND4}, {"NAND5xp2_ASAP7_75t_R", Kind::Std_NAND5},
        {"NOR2x1_ASAP7_75t_R", Kind::Std_NOR2}, {"NOR2x1p5_ASAP7_75t_R", Kind::Std_NOR2},
        {"NOR2x2_ASAP7_75t_R", Kind::Std_NOR2}, {"NOR2xp33_ASAP7_75t_R", Kind::Std_NOR2},
        {"NOR2xp67_ASAP7_75t_R", Kind::Std_NOR2}, {"NOR3x1_ASAP7_75t_R", Kind::Std_NOR3},
        {"NOR3x2_ASAP7_75t_R", Kind::Std_NOR3}, {"NOR3xp33_ASAP7_75t_R", Kind::Std_NOR3},
        {"NOR4xp25_ASAP7_75t_R", Kind::Std_NOR4}, {"NOR4xp75_ASAP7_75t_R", Kind::Std_NOR4},
        {"NOR5xp2_ASAP7_75t_R", Kind::Std_NOR5}, {"OR2x2_ASAP7_75t_R", Kind::Std_OR2},
        {"OR2x4_ASAP7_75t_R", Kind::Std_OR2}, {"OR2x6_ASAP7_75t_R", Kind::Std_OR2},
        {"OR3x1_ASAP7_75t_R", Kind::Std_OR3}, {"OR3x2_ASAP7_75t_R", Kind::Std_OR3},
        {"OR3x4_ASAP7_75t_R", Kind::Std_OR3}, {"OR4x1_ASAP7_75t_R", Kind::Std_OR4},
        {"OR4x2_ASAP7_75t_R", Kind::Std_OR4}, {"OR5x1_ASAP7_75t_R", Kind::Std_OR5},
        {"OR5x2_ASAP7_75t_R", Kind::Std_OR5}, {"TIEHIx1_ASAP7_75t_R", Kind::Std_TIEHI},
        {"TIELOx1_ASAP7_75t_R", Kind::Std_TIELO}, {"XNOR2x1_ASAP7_75t_R", Kind::Std_XNOR2},
        {"XNOR2x2_ASAP7_75t_R", Kind::Std_XNOR2}, {"XNOR2xp5_ASAP7_75t_R", Kind::Std_XNOR2},
        {"XOR2x1_ASAP7_75t_R", Kind::Std_XOR2}, {"XOR2x2_ASAP7_75t_R", Kind::Std_XOR2},
        {"XOR2xp5_ASAP7_75t_R", Kind::Std_XOR2}, {"O2A1O1Ixp33_ASAP7_75t_R", Kind::Std_O2A1O1I},
        {"O2A1O1Ixp5_ASAP7_75t_R", Kind::Std_O2A1O1I}, {"OA211x2_ASAP7_75t_R", Kind::Std_OA211},
        {"OA21x2_ASAP7_75t_R", Kind::Std_OA21}, {"OA221x2_ASAP7_75t_R", Kind::Std_OA221},
        {"OA222x2_ASAP7_75t_R", Kind::Std_OA222}, {"OA22x2_ASAP7_75t_R", Kind::Std_OA22},
        {"OA31x2_ASAP7_75t_R", Kind::Std_OA31}, {"OA331x1_ASAP7_75t_R", Kind::Std_OA331},
        {"OA331x2_ASAP7_75t_R", Kind::Std_OA331}, {"OA332x1_ASAP7_75t_R", Kind::Std_OA332},
        {"OA332x2_ASAP7_75t_R", Kind::Std_OA332}, {"OA333x1_ASAP7_75t_R", Kind::Std_OA333},
        {"OA333x2_ASAP7_75t_R", Kind::Std_OA333}, {"OA33x2_ASAP7_75t_R", Kind::Std_OA33},
        {"OAI211xp5_ASAP7_75t_R", Kind::Std_OAI211}, {"OAI21x1_ASAP7_75t_R", Kind::Std_OAI21},
        {"OAI21xp33_ASAP7_75t_R", Kind::Std_OAI21}, {"OAI21xp5_ASAP7_75t_R", Kind::Std_OAI21},
        {"OAI221xp5_ASAP7_75t_R", Kind::Std_OAI221}, {"OAI222xp33_ASAP7_75t_R", Kind::Std_OAI222},
        {"OAI22x1_ASAP7_75t_R", Kind::Std_OAI22}, {"OAI22xp33_ASAP7_75t_R", Kind::Std_OAI22},
        {"OAI22xp5_ASAP7_75t_R", Kind::Std_OAI22}, {"OAI311xp33_ASAP7_75t_R", Kind::Std_OAI311},
        {"OAI31xp33_ASAP7_75t_R", Kind::Std_OAI31}, {"OAI31xp67_ASAP7_75t_R", Kind::Std_OAI31},
        {"OAI321xp33_ASAP7_75t_R", Kind::Std_OAI321}, {"OAI322xp33_ASAP7_75t_R", Kind::Std_OAI322},
        {"OAI32xp33_ASAP7_75t_R", Kind::Std_OAI32}, {"OAI331xp33_ASAP7_75t_R", Kind::Std_OAI331},
        {"OAI332xp33_ASAP7_75t_R", Kind::Std_OAI332}, {"OAI333xp33_ASAP7_75t_R", Kind::Std_OAI333},
        {"OAI33xp33_ASAP7_75t_R", Kind::Std_OAI33}, {"A2O1A1Ixp33_ASAP7_75t_R", Kind::Std_A2O1A1I},
        {"A2O1A1O1Ixp25_ASAP7_75t_R", Kind::Std_A2O1A1O1I}, {"AO211x2_ASAP7_75t_R", Kind::Std_AO211},
        {"AO21x1_ASAP7_75t_R", Kind::Std_AO21}, {"AO21x2_ASAP7_75t_R", Kind::Std_AO21},
        {"AO221x1_ASAP7_75t_R", Kind::Std_AO221}, {"AO221x2_ASAP7_75t_R", Kind::Std_AO221},
        {"AO222x2_ASAP7_75t_R", Kind::Std_AO222}, {"AO22x1_ASAP7_75t_R", Kind::Std_AO22},
        {"AO22x2_ASAP7_75t_R", Kind::Std_AO22}, {"AO31x2_ASAP7_75t_R", Kind::Std_AO31},
        {"AO322x2_ASAP7_75t_R", Kind::Std_AO322}, {"AO32x1_ASAP7_75t_R", Kind::Std_AO32},
        {"AO32x2_ASAP7_75t_R", Kind::Std_AO32}, {"AO331x1_ASAP7_75t_R", Kind::Std_AO331},
        {"AO331x2_ASAP7_75t_R", Kind::Std_AO331}, {"AO332x1_ASAP7_75t_R", Kind::Std_AO332},
        {"AO332x2_ASAP7_75t_R", Kind::Std_AO332}, {"AO333x1_ASAP7_75t_R", Kind::Std_AO333},
        {"AO333x2_ASAP7_75t_R", Kind::Std_AO333}, {"AO33x2_ASAP7_75t_R", Kind::Std_AO33},
        {"AOI211x1_ASAP7_75t_R", Kind::Std_AOI211}, {"AOI211xp5_ASAP7_75t_R", Kind::Std_AOI211},
        {"AOI21x1_ASAP7_75t_R", Kind::Std_AOI21}, {"AOI21xp33_ASAP7_75t_R", Kind::Std_AOI21},
        {"AOI21xp5_ASAP7_75t_R", Kind::Std_AOI21}, {"AOI221x1_ASAP7_75t_R", Kind::Std_AOI221},
        {"AOI221xp5_ASAP7_75t_R", Kind::Std_AOI221}, {"AOI222xp33_ASAP7_75t_R", Kind::Std_AOI222},
        {"AOI22x1_ASAP7_75t_R", Kind::Std_AOI22}, {"AOI22xp33_ASAP7_75t_R", Kind::Std_AOI22},
        {"AOI22xp5_ASAP7_75t_R", Kind::Std_AOI22}, {"AOI311xp33_ASAP7_75t_R", Kind::Std_AOI311},
        {"AOI31xp33_ASAP7_75t_R", Kind::Std_AOI31}, {"AOI31xp67_ASAP7_75t_R", Kind::Std_AOI31},
        {"AOI321xp33_ASAP7_75t_R", Kind::Std_AOI321}, {"AOI322xp5_ASAP7_75t_R", Kind::Std_AOI322},
        {"AOI32xp33_ASAP7_75t_R", Kind::Std_AOI32}, {"AOI331xp33_ASAP7_75t_R", Kind::Std_AOI331},
        {"AOI332xp33_ASAP7_75t_R", Kind::Std_AOI332}, {"AOI333xp33_ASAP7_75t_R", Kind::Std_AOI333},
        {"AOI33xp33_ASAP7_75t_R", Kind::Std_AOI33}, {"DFFHQNx1_ASAP7_75t_R", Kind::Std_DFFHQN},
        {"DFFHQNx2_ASAP7_75t_R", Kind::Std_DFFHQN}, {"DFFHQNx3_ASAP7_75t_R", Kind::Std_DFFHQN},
    };
    return names;
}

TEST(Registry, TableHasEveryName) {
    EXPECT_EQ(expected_names().size(), 252u);
    std::set<Kind> kinds;
    for (const auto& [name, kind] : expected_names()) kinds.insert(kind);
    EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kKindCount));
}

TEST(Registry, EveryNameResolvesToItsKind) {
    for (const auto& [name, kind] : expected_names()) {
        const CellRegistration* reg = lookup_constructor(name);
        ASSERT_NE(reg, nullptr) << name << " is not registered";
        EXPECT_EQ(reg->kind, kind) << name << " resolves to " << kind_name(reg->kind);
    }
}

TEST(Registry, NothingElseIsRegistered) {
    for (const auto& [name, reg] : registered_names())
        EXPECT_TRUE(expected_names().contains(name)) << "unexpected registration " << name;
    EXPECT_EQ(registered_names().size(), expected_names().size());
}

// Names of one kind share its one registration, and a registration's kind
// matches every name it carries.
TEST(Registry, AliasesShareOneRegistration) {
    EXPECT_EQ(lookup_constructor("NAND2xp5_ASAP7_75t_R"), lookup_constructor("NAND2x1_ASAP7_75t_R"));
    EXPECT_EQ(lookup_constructor("HB1xp67_ASAP7_75t_R"), lookup_constructor("BUFx2_ASAP7_75t_R"));
    EXPECT_EQ(lookup_constructor("CKINVDCx5p33_ASAP7_75t_R"), lookup_constructor("INVx1_ASAP7_75t_R"));
    EXPECT_EQ(lookup_constructor("$reduce_bool"), lookup_constructor("$reduce_or"));
    std::map<Kind, const CellRegistration*> by_kind;
    for (const auto& [name, reg] : registered_names()) {
        auto [it, fresh] = by_kind.emplace(reg->kind, reg);
        EXPECT_EQ(it->second, reg) << kind_name(reg->kind) << " has two registrations";
    }
}

// Lookups match the whole name exactly: no case folding, no prefix, suffix or
// drive-strength matching.
TEST(Registry, LookupIsExact) {
    for (const char* name : {
             "nand2xp5_asap7_75t_r", "NAND2xp5", "NAND2", "NAND2xp5_ASAP7_75t", "NAND2xp5_ASAP7_75t_R ",
             " NAND2xp5_ASAP7_75t_R", "NAND2xp5_ASAP7_75t_L", "NAND2x3_ASAP7_75t_R", "DFFHQNx4_ASAP7_75t_R",
             "$reduce_nand", "$_DFF_N_", "$ADD", "add", "$add ", "", "_ASAP7_75t_R",
         }) {
        EXPECT_EQ(lookup_constructor(name), nullptr) << "`" << name << "` should not resolve";
    }
}

}  // namespace
}  // namespace korvel
