// The registry of cell kinds: every type name a netlist may use reaches its
// kind, nothing else is registered, and lookups are exact.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "cell/mod.h"
#include "failure.h"
#include "liberty/liberty.h"

namespace korvel {
namespace {

// Every name a description gives, with its variant: the fixed names, or the
// names its family table generates.
std::vector<CellName> names_of(const CellRegistration& d) {
    std::vector<CellName> out;
    if (d.family) d.family(d, out);
    else
        for (const char* n : d.names) out.push_back({n, 0});
    return out;
}

// What every description holds, built in or read from a Liberty file.
void check_description(const CellRegistration& d) {
    EXPECT_NE(d.model, nullptr);
    // Pins: at least one output (but for the parts of a memory that only
    // write it), inputs before outputs, no name twice.
    ASSERT_FALSE(d.pins.empty());
    if (d.kind != Kind::Word_memwr && d.kind != Kind::Word_memwr_v2 && d.kind != Kind::Word_meminit &&
        d.kind != Kind::Word_meminit_v2)
        EXPECT_EQ(d.pins.back().role, PinRole::Output);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < d.pins.size(); ++i) {
        EXPECT_TRUE(seen.insert(d.pins[i].name).second) << d.pins[i].name;
        if (i > 0 && d.pins[i - 1].role == PinRole::Output) EXPECT_EQ(d.pins[i].role, PinRole::Output);
    }
    // Clock pins are inputs; a kind that keeps levels acts on an edge of
    // a clock it names (or is a clock gate, which names the clock it
    // passes on), so gated clocks reach it through the clock network.
    // Stored state is what an output holds.
    int clocks = 0;
    for (const PinSpec& p : d.pins) {
        clocks += p.clock;
        if (p.clock) EXPECT_EQ(p.role, PinRole::Input) << p.name;
        if (p.stored) EXPECT_EQ(p.role, PinRole::Output) << p.name;
    }
    if (d.levels || d.clock_gate) EXPECT_GT(clocks, 0);
}

bool liberty_family(Kind k) {
#define KORVEL_IS_LIB(K) k == Kind::K ||
    return KORVEL_LIB_KINDS(KORVEL_IS_LIB) false;
#undef KORVEL_IS_LIB
}

TEST(Registry, EveryKindHasOneDescription) {
    ASSERT_EQ(kind_descriptions().size(), static_cast<std::size_t>(kKindCount));
    for (int k = 0; k < kKindCount; ++k) {
        const CellRegistration& d = *kind_descriptions()[k];
        SCOPED_TRACE(kind_name(static_cast<Kind>(k)));
        EXPECT_EQ(d.kind, static_cast<Kind>(k));
        EXPECT_EQ(&describe(d.kind), &d);
        // The Liberty rule families have no names or pins of their own: each
        // cell read from a Liberty file is a description (test_liberty.cpp).
        if (liberty_family(d.kind)) {
            EXPECT_TRUE(names_of(d).empty());
            EXPECT_NE(d.build, nullptr);
            continue;
        }
        EXPECT_FALSE(names_of(d).empty());
        check_description(d);
        // A batch runs word-level kinds lane by lane and the others on lane
        // words: the family a kind is listed in matches its pins.
        EXPECT_EQ(word_kind(d.kind), !d.single_bit());
    }
}

// Kinds read from a Liberty file hold what built-in descriptions hold.
TEST(Registry, LibertyKindsAreDescriptionsLikeTheBuiltInOnes) {
    LibertyLibrary lib;
    ASSERT_TRUE(lib.add_text(R"LIB(library (l) {
      cell (HA) { pin (A) { direction : input; } pin (B) { direction : input; }
        pin (S) { direction : output; function : "A^B"; } pin (CO) { direction : output; function : "A B"; } }
      cell (DFF) { ff (IQ, IQN) { clocked_on : "!CKN"; next_state : "D"; }
        pin (CKN) { direction : input; } pin (D) { direction : input; }
        pin (Q) { direction : output; function : "IQ"; } }
      cell (LAT) { latch (IQ, IQN) { enable : "G"; data_in : "D"; }
        pin (G) { direction : input; } pin (D) { direction : input; }
        pin (QN) { direction : output; function : "IQN"; } }
      cell (ICG) { clock_gating_integrated_cell : "latch_posedge";
        pin (CK) { direction : input; clock_gate_clock_pin : true; }
        pin (E) { direction : input; clock_gate_enable_pin : true; }
        pin (GCK) { direction : output; clock_gate_out_pin : true; } }
    })LIB", "inline").ok());
    ASSERT_EQ(lib.size(), 4u);
    for (const LibertyCellKind* k : lib.kinds()) {
        SCOPED_TRACE(k->name);
        check_description(*k);
        EXPECT_TRUE(liberty_family(k->kind));
        EXPECT_EQ(lib.lookup(k->name)->kind, k);
        EXPECT_EQ(lookup_cell_type(k->name), nullptr);  // built-in names stay as they are
        // The outputs of a flip-flop or latch hold its state; a clock gate's
        // and a combinational cell's do not.
        const bool storage = k->name == "DFF" || k->name == "LAT";
        for (const PinSpec& p : k->pins) EXPECT_EQ(p.stored, storage && p.role == PinRole::Output) << p.name;
    }
}

TEST(Registry, EveryNameResolvesToItsKindAndVariant) {
    for (const CellRegistration* d : kind_descriptions()) {
        for (const CellName& n : names_of(*d)) {
            const CellType* t = lookup_cell_type(n.name);
            ASSERT_NE(t, nullptr) << n.name << " is not registered";
            EXPECT_EQ(t->kind, d) << n.name << " resolves to " << kind_name(t->kind->kind);
            EXPECT_EQ(t->variant, n.variant) << n.name;
            EXPECT_EQ(t->name, n.name);
            EXPECT_EQ(lookup_constructor(n.name), d) << n.name;
        }
    }
}

TEST(Registry, NothingElseIsRegistered) {
    std::set<std::string> expected;
    for (const CellRegistration* d : kind_descriptions())
        for (const CellName& n : names_of(*d)) EXPECT_TRUE(expected.insert(n.name).second) << n.name << " twice";
    for (const auto& [name, reg] : registered_names())
        EXPECT_TRUE(expected.contains(std::string(name))) << "unexpected registration " << name;
    EXPECT_EQ(registered_names().size(), expected.size());
}

// Names a netlist of the base library uses, checked against their kinds
// independently of the descriptions.
TEST(Registry, BaseLibraryNames) {
    const std::pair<const char*, Kind> table[] = {
        {"$add", Kind::Word_add},
        {"$reduce_bool", Kind::Word_reduce_or},
        {"$adffe", Kind::Word_adffe},
        {"$_AND_", Kind::Gate_AND},
        {"$_MUX_", Kind::Gate_MUX},
        {"$_DFF_P_", Kind::Gate_DFF},
        {"$_SDFF_PP0_", Kind::Gate_SDFF},
        {"BUFx12f_ASAP7_75t_R", Kind::Std_BUF},
        {"HB4xp67_ASAP7_75t_R", Kind::Std_BUF},
        {"CKINVDCx5p33_ASAP7_75t_R", Kind::Std_INV},
        {"NAND2xp67_ASAP7_75t_R", Kind::Std_NAND2},
        {"FAx1_ASAP7_75t_R", Kind::Std_FA},
        {"A2O1A1O1Ixp25_ASAP7_75t_R", Kind::Std_A2O1A1O1I},
        {"AOI322xp5_ASAP7_75t_R", Kind::Std_AOI322},
        {"OAI333xp33_ASAP7_75t_R", Kind::Std_OAI333},
        {"DFFHQNx3_ASAP7_75t_R", Kind::Std_DFFHQN},
        // Word-level kinds beyond the base library.
        {"$reduce_xor", Kind::Word_reduce_xor},
        {"$shiftx", Kind::Word_shiftx},
        {"$macc", Kind::Word_macc},
        {"$sdffce", Kind::Word_sdffce},
        {"$dlatchsr", Kind::Word_dlatchsr},
    };
    for (const auto& [name, kind] : table) {
        const CellRegistration* reg = lookup_constructor(name);
        ASSERT_NE(reg, nullptr) << name;
        EXPECT_EQ(reg->kind, kind) << name;
    }
}

// Family names carry their polarities and reset values as the variant: bit i
// is the letter at the i-th position of the family's pattern, 1 for N or 1.
TEST(Registry, FamilyVariants) {
    const std::tuple<const char*, Kind, std::uint16_t> table[] = {
        {"$_DFF_P_", Kind::Gate_DFF, 0},
        {"$_DFF_N_", Kind::Gate_DFF, 1},
        {"$_SDFF_PP0_", Kind::Gate_SDFF, 0},
        {"$_SDFF_NP1_", Kind::Gate_SDFF, 0b101},
        {"$_DFF_PN1_", Kind::Gate_ADFF, 0b110},
        {"$_DFFE_NP1N_", Kind::Gate_ADFFE, 0b1101},
        {"$_DFFE_PN_", Kind::Gate_DFFE, 0b10},
        {"$_DFFSRE_PNPN_", Kind::Gate_DFFSRE, 0b1010},
        {"$_SDFFCE_PN0P_", Kind::Gate_SDFFCE, 0b0010},
        {"$_ALDFFE_NNP_", Kind::Gate_ALDFFE, 0b011},
        {"$_DLATCH_N_", Kind::Gate_DLATCH, 1},
        {"$_DLATCH_NP0_", Kind::Gate_ADLATCH, 0b001},
        {"$_DLATCHSR_PPN_", Kind::Gate_DLATCHSR, 0b100},
        {"$_SR_NP_", Kind::Gate_SR, 0b01},
        {"$_FF_", Kind::Gate_FF, 0},
        {"$_MUX16_", Kind::Gate_MUX16, 0},
    };
    for (const auto& [name, kind, variant] : table) {
        const CellType* t = lookup_cell_type(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->kind->kind, kind) << name;
        EXPECT_EQ(t->variant, variant) << name;
    }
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
             " NAND2xp5_ASAP7_75t_R", "NAND2xp5_ASAP7_75t_Q", "NAND2x3_ASAP7_75t_R", "DFFHQNx4_ASAP7_75t_R",
             "$reduce_nand", "$_DFF_X_", "$_DFF_PPX_", "$_dff_p_", "$_DFF_[PN]_", "$ADD", "add", "$add ", "", "_ASAP7_75t_R",
         }) {
        EXPECT_EQ(lookup_constructor(name), nullptr) << "`" << name << "` should not resolve";
    }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The hint beside "Unsupported cell": the cell, the nearest type of the same
// library, and the converting pass.
TEST(Registry, UnsupportedCellNote) {
    const std::tuple<const char*, const char*> table[] = {
        {"$mem_v3", "Nearest supported type: `$mem_v2`. Run `memory_map`"},
        {"$memrd_v3", "`memory_map`"},
        {"$_TBUF_", "tribuf -logic"},
        {"$fsm", "Run `fsm_map`"},
        {"$_SDFF_PP2_", "(family `$_SDFF_[PN][PN][01]_`)"},
        {"DFFHQNx9_ASAP7_75t_R", "Nearest supported type: `DFFHQNx"},
        // Cells of the open PDKs' libraries come from their Liberty files.
        {"sky130_fd_sc_hd__and3_2", "a cell of the SkyWater SKY130 library, which korvel reads from its Liberty file: pass the file as `liberty=`"},
        {"gf180mcu_fd_sc_mcu7t5v0__dffq_1", "GlobalFoundries GF180MCU library"},
        {"sg13g2_nand2_1", "IHP SG13G2 library"},
        {"DFFR_X1", "Nangate / FreePDK45 library"},
    };
    for (const auto& [type, hint] : table) {
        const std::string note = unsupported_cell_note("top.u1", type);
        EXPECT_TRUE(note.starts_with("Cell `top.u1` has type `" + std::string(type) + "`")) << note;
        EXPECT_NE(note.find(hint), std::string::npos) << note;
    }
}

}  // namespace
}  // namespace korvel
