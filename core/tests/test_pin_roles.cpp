// Per-cell pin roles: the builder records every net a constructor takes, with
// the role its kind's description gives the pin, one group per cell in
// evaluation order; a constructor cannot read a pin its description does not
// list.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "cell_fixture.h"

namespace korvel {
namespace {

using namespace testing;

// Short role names keep each entry of the case tables below on one line.
constexpr PinRole I = PinRole::Input, O = PinRole::Output;
using Roles = std::vector<std::pair<std::uint32_t, PinRole>>;

// Sorting by net, then role, lets a group match whatever order the constructor took its pins in.
// Duplicate entries stay, so a net recorded twice must also be expected twice.
Roles sorted(Roles r) {
    std::sort(r.begin(), r.end());
    return r;
}

// Group i is the slice cell_nets[cell_net_offsets[i], cell_net_offsets[i + 1]), so the offsets
// hold one more entry than there are cells. With offsets {0, 3}, cell 0 owns entries 0, 1 and 2.
Roles group(const CellList& l, std::size_t i) {
    Roles out;
    for (std::uint32_t k = l.cell_net_offsets[i]; k < l.cell_net_offsets[i + 1]; ++k)
        out.emplace_back(l.cell_nets[k].net, l.cell_nets[k].role);
    return sorted(out);
}

struct RoleCase {
    const char* what;
    CellSpec cell;
    Roles roles;
};

class PinRoles : public ::testing::TestWithParam<RoleCase> {};

TEST_P(PinRoles, FromTheDescription) {
    const RoleCase& c = GetParam();
    auto d = make_design({c.cell}, 32);
    const CellList& l = d->cell_list();
    // A single cell must give exactly two offsets starting at 0, so its group is the whole of
    // cell_nets.
    ASSERT_EQ(l.cell_net_offsets.size(), 2u);
    EXPECT_EQ(l.cell_net_offsets[0], 0u);
    EXPECT_EQ(group(l, 0), sorted(c.roles));
}

// In same_net_twice, net 2 is expected twice, once for A and once for B. Net 9, the second bit of
// A, is not recorded.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PinRoles,
    ::testing::Values(
        RoleCase{"gate", {"$_AND_", {{"A", {2}}, {"B", {3}}, {"Y", {4}}}}, {{2, I}, {3, I}, {4, O}}},
        // An absent optional output contributes nothing.
        RoleCase{"gate_without_Y", {"$_AND_", {{"A", {2}}, {"B", {3}}}}, {{2, I}, {3, I}}},
        // One net on two pins appears once per pin; only a pin's first net counts.
        RoleCase{"same_net_twice", {"$_XOR_", {{"A", {2, 9}}, {"B", {2}}, {"Y", {5}}}}, {{2, I}, {2, I}, {5, O}}},
        RoleCase{"asap7_full_adder",
                 {"FAx1_ASAP7_75t_R", {{"A", {2}}, {"B", {3}}, {"CI", {4}}, {"SN", {5}}, {"CON", {6}}}},
                 {{2, I}, {3, I}, {4, I}, {5, O}, {6, O}}},
        RoleCase{"asap7_pool_record",
                 {"AO222x2_ASAP7_75t_R",
                  {{"A1", {2}}, {"A2", {3}}, {"B1", {4}}, {"B2", {5}}, {"C1", {6}}, {"C2", {7}}, {"Y", {8}}}},
                 {{2, I}, {3, I}, {4, I}, {5, I}, {6, I}, {7, I}, {8, O}}},
        RoleCase{"word_add",
                 {"$add", {{"A", {2, 3}}, {"B", {4}}, {"Y", {5, 6, 7}}}},
                 {{2, I}, {3, I}, {4, I}, {5, O}, {6, O}, {7, O}}},
        RoleCase{"word_mux", {"$mux", {{"A", {2}}, {"B", {3}}, {"S", {4}}, {"Y", {5}}}}, {{2, I}, {3, I}, {4, I}, {5, O}}},
        RoleCase{"flip_flop", {"$_DFF_P_", {{"C", {2}}, {"D", {3}}, {"Q", {4}}}}, {{2, I}, {3, I}, {4, O}}},
        RoleCase{"asap7_flip_flop", {"DFFHQNx1_ASAP7_75t_R", {{"CLK", {2}}, {"D", {3}}, {"QN", {4}}}},
                 {{2, I}, {3, I}, {4, O}}},
        RoleCase{"word_register",
                 {"$adffe",
                  {{"CLK", {2}}, {"ARST", {3}}, {"EN", {4}}, {"D", {5, 6}}, {"Q", {7, 8}}},
                  {{"ARST_VALUE", 0}, {"WIDTH", 2}, {"CLK_POLARITY", 1}, {"EN_POLARITY", 1}, {"ARST_POLARITY", 1}}},
                 {{2, I}, {3, I}, {4, I}, {5, I}, {6, I}, {7, O}, {8, O}}}),
    [](const auto& info) { return std::string(info.param.what); });

// Groups follow the cells in evaluation order, built from a netlist.
TEST(PinRoles, OneGroupPerCellInEvaluationOrder) {
    // Three cells on 16 nets. $pos takes both bits of A and all three of Y, so its group has five
    // entries. Net 2 appears in every group.
    auto d = make_design({{"$_NOT_", {{"A", {2}}, {"Y", {3}}}},
                          {"$_AND_", {{"A", {3}}, {"B", {2}}, {"Y", {4}}}},
                          {"$pos", {{"A", {4, 2}}, {"Y", {5, 6, 7}}}, {{"A_SIGNED", 0}}}},
                         16);
    const CellList& l = d->cell_list();
    // Three cells give four offsets, and the last equals cell_nets.size(), so every recorded net
    // lies inside some group.
    ASSERT_EQ(l.cell_net_offsets.size(), 4u);
    EXPECT_EQ(l.cell_net_offsets.back(), l.cell_nets.size());
    EXPECT_EQ(group(l, 0), sorted({{2, I}, {3, O}}));
    EXPECT_EQ(group(l, 1), sorted({{3, I}, {2, I}, {4, O}}));
    EXPECT_EQ(group(l, 2), sorted({{4, I}, {2, I}, {5, O}, {6, O}, {7, O}}));
}

// A kind whose constructor strays from its description.
constexpr PinSpec kTwoPins[] = {in("A"), out("Y")};
// The single name under which the test kind is registered.
constexpr const char* kNames[] = {"$test_kind"};

// Reads Z, a pin that kTwoPins does not list, even though the test's connections do give Z a net.
// The expected fault can therefore only come from the description.
CellInstance reads_unlisted(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{Kind::Gate_BUF};
    r.pin[0] = b.bit(c, "A");
    r.pin[1] = b.bit(c, "Z");
    return r;
}

// Reads A, which the description does list, through list instead of bit; the test expects this to
// fault as well.
CellInstance reads_bit_as_list(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r{Kind::Gate_BUF};
    std::uint32_t len = 0;
    r.pin[0] = b.list(c, "A", len);
    return r;
}

TEST(PinRoles, AConstructorCannotReadAnUnlistedPin) {
    // Each constructor gets its own registration, list and builder, so the two runs share no
    // state.
    for (CellConstructor ctor : {reads_unlisted, reads_bit_as_list}) {
        const CellRegistration kind{
            .kind = Kind::Gate_BUF, .model = "test", .pins = kTwoPins, .names = kNames, .build = ctor};
        CellList list;
        CellBuilder b = list.builder();
        const Connections c{{"A", {2}}, {"Y", {3}}, {"Z", {4}}};
        EXPECT_THROW(kind.construct(c, {}, b), InternalFault);
    }
}

}  // namespace
}  // namespace korvel
