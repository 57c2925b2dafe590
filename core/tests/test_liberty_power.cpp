// The power data of Liberty files: units, table lookup, groups per pin.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "liberty/power.h"

namespace korvel {
namespace {

// Tests the Liberty power reader by parsing one small library and checking the cell it yields. The
// read helper loads the text with PowerLibrary::add_text, and each test looks up the NAND cell.
// The tests check its pins, leakage, internal power groups and slew arcs: unit scaling, how
// related-pin lists become groups, table interpolation and extrapolation, and the error text for a
// malformed table. The library sets its units to ps, nW and fF, so the expected values are SI: a
// capacitance of 1.6 becomes 1.6e-15 F. The power template puts load first, while at() takes slew
// first.
constexpr const char* kLibrary = R"LIB(
library (t) {
  time_unit : "1ps";
  voltage_unit : "1V";
  leakage_power_unit : "1nW";
  capacitive_load_unit (1, ff);
  voltage_map (VDD, 0.8);
  nom_voltage : 0.9;
  power_lut_template (e2) {
    variable_1 : total_output_net_capacitance;
    variable_2 : input_transition_time;
    index_1 ("1, 3");
    index_2 ("10, 30");
  }
  lu_table_template (d2) {
    variable_1 : input_net_transition;
    variable_2 : total_output_net_capacitance;
    index_1 ("10, 30");
    index_2 ("1, 3");
  }
  cell (NAND) {
    cell_leakage_power : 2.0;
    leakage_power () { when : "A&B"; value : 5.0; }
    pg_pin (VDD) { voltage_name : VDD; pg_type : primary_power; }
    pin (A) { direction : input; capacitance : 1.5; rise_capacitance : 1.6; }
    pin (B) { direction : input; capacitance : 1.0;
      internal_power () { power (scalar) { values ("0.25"); } } }
    pin (Y) { direction : output; function : "!(A&B)"; related_power_pin : VDD;
      internal_power () { related_pin : "A B";
        rise_power (e2) { values ("1, 2", "3, 4"); }
        fall_power (e2) { values ("1, 1", "1, 1"); } }
      timing () { related_pin : "A";
        rise_transition (d2) { values ("10, 20", "30, 40"); } }
    }
  }
}
)LIB";

// Parses under the file name "t.lib" and only records a nonfatal failure on error, so the library
// is returned either way and the caller's null checks report what is missing.
PowerLibrary read(const char* text) {
    PowerLibrary lib;
    auto ok = lib.add_text(text, "t.lib");
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
    return lib;
}

TEST(LibertyPower, UnitsAreSI) {
    PowerLibrary lib = read(kLibrary);
    const PowerCell* c = lib.cell("NAND");
    ASSERT_NE(c, nullptr);
    // Index 0 takes rise_capacitance (1.6 fF). Index 1 takes the plain capacitance (1.5 fF),
    // because pin A gives no fall_capacitance.
    EXPECT_DOUBLE_EQ(c->pin("A")->capacitance[0], 1.6e-15);
    EXPECT_DOUBLE_EQ(c->pin("A")->capacitance[1], 1.5e-15);
    EXPECT_DOUBLE_EQ(c->pin("Y")->voltage, 0.8);         // from the voltage map, not nom_voltage
    // The cell leakage of 2.0 in nW units is 2e-9 W. The conditional leakage group with when "A&B"
    // gives exactly one entry of 5 nW.
    EXPECT_DOUBLE_EQ(c->cell_leakage, 2.0e-9);
    ASSERT_EQ(c->leakage.size(), 1u);
    EXPECT_DOUBLE_EQ(c->leakage[0].watts, 5.0e-9);
}

// Y's related_pin "A B" must give two groups, one per listed pin. B's group names no related pin,
// which is stored as -1.
TEST(LibertyPower, RelatedPinListsMakeOneGroupEach) {
    PowerLibrary lib = read(kLibrary);
    const PowerCell* c = lib.cell("NAND");
    int on_y = 0, on_b = 0;
    for (const InternalPowerGroup& g : c->internal) {
        if (g.pin == c->pin_index.at("Y")) ++on_y;
        if (g.pin == c->pin_index.at("B")) {
            ++on_b;
            EXPECT_EQ(g.related, -1);
            EXPECT_TRUE(g.energy[0].present && g.energy[1].present);  // `power` gives both
        }
    }
    EXPECT_EQ(on_y, 2);
    EXPECT_EQ(on_b, 1);
}

// Bilinear inside the index, linear extrapolation outside, axes in the
// template's order (load first here): checked against the plane the values lie on.
struct Point {
    // Stored in library units (ps, fF, fJ); the test scales them to seconds, farads and joules
    // before the lookup.
    double slew_ps, load_ff, energy_fj;
};
class TableLookup : public ::testing::TestWithParam<Point> {};

TEST_P(TableLookup, FollowsThePlane) {
    PowerLibrary lib = read(kLibrary);
    const PowerCell* c = lib.cell("NAND");
    const InternalPowerGroup* found = nullptr;
    // Picks the group on output Y whose related pin is A, one of the two groups made from the list
    // "A B".
    for (const InternalPowerGroup& g : c->internal)
        if (g.pin == c->pin_index.at("Y") && g.related == static_cast<std::int32_t>(c->pin_index.at("A"))) found = &g;
    ASSERT_NE(found, nullptr);
    const InternalPowerGroup& g = *found;
    const Point p = GetParam();
    // rise values: 1 + (load-1) + (slew-10)/20 ... i.e. 2 per 2 fF along load, 1 per 20 ps along slew
    EXPECT_NEAR(g.energy[0].at(p.slew_ps * 1e-12, p.load_ff * 1e-15), p.energy_fj * 1e-15, 1e-24);
}

// Worked points on the plane: {30,3,4} gives 1+2+1, {0,1,0.5} extrapolates 10 ps below the slew
// index to 1-0.5, {50,5,7} gives 1+4+2, and {10,0,0} extrapolates load below 1 fF to 1-1.
INSTANTIATE_TEST_SUITE_P(LibertyPower, TableLookup,
                         ::testing::Values(Point{10, 1, 1}, Point{30, 3, 4}, Point{20, 2, 2.5}, Point{0, 1, 0.5},
                                           Point{50, 5, 7}, Point{10, 0, 0}));

TEST(LibertyPower, SenseFromTheFunctionWhenNotGiven) {
    PowerLibrary lib = read(kLibrary);
    const PowerCell* c = lib.cell("NAND");
    ASSERT_EQ(c->arcs.size(), 1u);
    // No timing_sense is given, so the sense comes from the function !(A&B), which makes it
    // negative unate.
    EXPECT_EQ(c->arcs[0].sense, SlewArc::Sense::Negative);
    // The d2 template puts slew first, with rows 10,20 and 30,40. At 20 ps and 2 fF, the point is
    // the centre of the table, so the result is their average, 25 ps.
    EXPECT_NEAR(c->arcs[0].transition[0].at(20e-12, 2e-15), 25e-12, 1e-21);
}

TEST(LibertyPower, BadTablesNameTheLine) {
    std::string text = kLibrary;
    const std::string good = "values (\"1, 2\", \"3, 4\")";
    // Only the rise_power table has the rows "1, 2" and "3, 4", so the first match is that table.
    // Three values against the 2x2 template's four index points must make add_text fail.
    text.replace(text.find(good), good.size(), "values (\"1, 2, 3\")");
    PowerLibrary lib;
    auto ok = lib.add_text(text, "t.lib");
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().message().find("t.lib` line"), std::string::npos) << ok.error().message();
    EXPECT_NE(ok.error().message().find("3 values for 4 index points"), std::string::npos) << ok.error().message();
}

}  // namespace
}  // namespace korvel
