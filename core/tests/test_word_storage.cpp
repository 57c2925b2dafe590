// The word-level registers `$dff`, `$adffe`, `$aldff` as sequences: the edge
// rule against the kept levels (fresh, and after a reset), the asynchronous
// reset and load tables, reset values of any width, partial copies, and
// same-edge sampling of data inputs that hold the register's own outputs.
#include <gtest/gtest.h>

#include "test_word_support.h"

namespace korvel {
namespace {

using namespace testing;

// Builds cells like make_design, handing each constructor the netlist cell's
// raw parameters as well.
std::unique_ptr<Design> make_raw(const CellSpec& spec, const Attributes& raw, std::size_t net_count) {
    CellList list;
    CellBuilder b = list.builder();
    b.raw_parameters = &raw;
    list.cells.push_back(lookup_constructor(spec.type)->construct(spec.connections, spec.parameters, b));
    list.max_net = b.max_net;
    return std::make_unique<Design>(FlatNetlist{}, std::move(list), PortTable{}, net_count);
}

struct Step {
    std::string clk;  // "0" / "1"; the control nets and data are set before each eval
    std::string ctl;  // second control (ARST or ALOAD), "" if none
    std::string en;   // EN of $adffe, "" if none
    std::string d;
    std::string ad;   // AD of $aldff, "" if none
    std::string q;    // expected Q after the eval
};

// A register on fresh nets: D, Q (and AD) of the given widths, single-bit CLK,
// ARST/ALOAD and EN.
struct Register {
    std::vector<std::uint32_t> d, q, ad;
    std::uint32_t clk = 0, ctl = 0, en = 0;
    std::unique_ptr<Design> design;

    Register(const std::string& type, std::size_t nd, std::size_t nq, Parameters params,
             const Attributes* raw = nullptr) {
        NetAlloc nets;
        d = nets.take(nd);
        q = nets.take(nq);
        ad = nets.take(type == "$aldff" ? nd : 0);
        clk = nets.take(1)[0];
        ctl = nets.take(1)[0];
        en = nets.take(1)[0];
        Connections c{{"D", d}, {"Q", q}, {"CLK", {clk}}};
        if (type == "$adffe") c["ARST"] = {ctl}, c["EN"] = {en};
        if (type == "$aldff") c["ALOAD"] = {ctl}, c["AD"] = ad;
        CellSpec spec{type, c, std::move(params)};
        design = raw ? make_raw(spec, *raw, nets.next) : make_design({spec}, nets.next);
    }

    void step(const Step& s, int index) {
        Design& x = *design;
        if (!s.d.empty()) drive_bits(x, d, bits(s.d));
        if (!s.ad.empty()) drive_bits(x, ad, bits(s.ad));
        if (!s.en.empty()) drive(x, en, s.en == "1");
        if (!s.ctl.empty()) drive(x, ctl, s.ctl == "1");
        drive(x, clk, s.clk == "1");
        ASSERT_TRUE(x.eval().ok());
        EXPECT_EQ(text(read_bits(x, q)), s.q) << "after step " << index;
    }

    void run(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) step(steps[i], static_cast<int>(i));
    }
};

TEST(WordDff, CapturesOnTheArrivalOfTheActiveLevel) {
    Register r("$dff", 2, 2, {{"CLK_POLARITY", 1}});
    r.run({{"0", "", "", "01", "", "00"},
           {"1", "", "", "01", "", "01"},
           {"1", "", "", "10", "", "01"},  // clock held: no capture
           {"0", "", "", "10", "", "01"},
           {"1", "", "", "10", "", "10"}});
}

TEST(WordDff, FreshKeptLevelIsZero) {
    Register neg("$dff", 1, 1, {{"CLK_POLARITY", 0}});
    neg.run({{"0", "", "", "1", "", "0"}, {"1", "", "", "1", "", "0"}, {"0", "", "", "1", "", "1"}});
    // A positive-edge register whose clock already stands at 1 captures at once.
    Register pos("$dff", 1, 1, {{"CLK_POLARITY", 1}});
    pos.run({{"1", "", "", "1", "", "1"}});
}

TEST(WordDff, AfterResetTheKeptLevelIsTheInactiveOne) {
    // Every net is 0 after a reset, so a negative-edge register sees its clock
    // arrive at the active level at the next evaluation.
    Register neg("$dff", 1, 1, {{"CLK_POLARITY", 0}});
    neg.run({{"1", "", "", "0", "", "0"}});
    neg.design->reset();
    neg.run({{"0", "", "", "1", "", "1"}});
    Register pos("$dff", 1, 1, {{"CLK_POLARITY", 1}});
    pos.design->reset();
    pos.run({{"0", "", "", "1", "", "0"}, {"1", "", "", "1", "", "1"}});
}

TEST(WordDff, ANarrowerDWritesOnlyItsNets) {
    Register r("$dff", 3, 5, {{"CLK_POLARITY", 1}});
    drive_bits(*r.design, r.q, bits("11000"));
    r.run({{"1", "", "", "101", "", "11101"}});
}

const Parameters kAdffe{{"ARST_VALUE", 1}, {"WIDTH", 2}, {"CLK_POLARITY", 1}, {"EN_POLARITY", 1}, {"ARST_POLARITY", 1}};

TEST(WordAdffe, ResetActsOnActivationAndAtClockEdgesWhileHeld) {
    Register r("$adffe", 2, 2, kAdffe);
    r.run({{"0", "0", "1", "10", "", "00"},
           {"0", "1", "1", "10", "", "01"},    // reset rises with the clock idle
           {"1", "1", "1", "10", "", "01"},    // clock edge while reset held: reset value
           {"0", "1", "1", "11", "", "01"}});
    drive_bits(*r.design, r.q, bits("11"));  // a value not from the register
    r.run({{"0", "1", "1", "11", "", "11"},   // held reset with the clock idle: no action
           {"1", "1", "1", "11", "", "01"},   // the next edge loads the reset value again
           {"0", "0", "1", "10", "", "01"},
           {"1", "0", "1", "10", "", "10"},   // released: an enabled edge loads D
           {"0", "0", "0", "11", "", "10"},
           {"1", "0", "0", "11", "", "10"}});  // disabled edge keeps Q
}

TEST(WordAdffe, NegativePolaritiesAndReset) {
    Parameters p{{"ARST_VALUE", 2}, {"WIDTH", 2}, {"CLK_POLARITY", 0}, {"EN_POLARITY", 0}, {"ARST_POLARITY", 0}};
    Register r("$adffe", 2, 2, p);
    // Fresh kept levels are 0: a reset input standing at 0 is not an activation.
    r.run({{"1", "0", "0", "01", "", "00"}, {"0", "1", "0", "01", "", "01"}, {"1", "0", "0", "01", "", "10"}});
    r.design->reset();  // kept levels inactive (1): the 0 on every net is now fresh
    r.run({{"0", "0", "0", "00", "", "10"}});
}

TEST(WordAdffe, ResetValueFromThe32BitParameterIsZeroAbove32) {
    Parameters p = kAdffe;
    p["ARST_VALUE"] = 4294967295u;
    p["WIDTH"] = 40;
    Register r("$adffe", 40, 40, p);
    drive_bits(*r.design, r.q, Bits(40, 1));
    r.run({{"0", "1", "0", "", "", std::string(8, '0') + std::string(32, '1')}});
}

TEST(WordAdffe, WidthBelowLenQResetsOnlyTheFirstWidthNets) {
    Parameters p = kAdffe;
    p["ARST_VALUE"] = 0;
    p["WIDTH"] = 3;
    Register r("$adffe", 5, 5, p);
    drive_bits(*r.design, r.q, bits("11111"));
    r.run({{"0", "1", "0", "", "", "11000"}});
}

TEST(WordAdffe, ResetValuesWiderThan32BitsComeFromTheParameterText) {
    // A 70-bit register resetting to 2^69 + 2^40 + 1.  Design assembly drops
    // the 32-bit parameter; the text still carries every digit.
    std::string value(70, '0');
    value[0] = value[70 - 1 - 40] = value[69] = '1';
    Attributes raw;
    raw.insert_or_assign("ARST_VALUE", AttributeVal::of_text(value));
    Parameters p = kAdffe;
    p.erase("ARST_VALUE");
    p["WIDTH"] = 70;
    Register r("$adffe", 70, 70, p, &raw);
    r.run({{"0", "1", "0", "", "", value}});

    // A numeric raw value, and a text shorter than the register: zeros above.
    Attributes num;
    num.insert_or_assign("ARST_VALUE", AttributeVal::of_number(5));
    Register n("$adffe", 4, 4, p, &num);
    drive_bits(*n.design, n.q, bits("1111"));
    n.run({{"0", "1", "0", "", "", "0101"}});
}

TEST(WordAdffe, UndefinedResetDigitsResetToZero) {
    Attributes raw;
    raw.insert_or_assign("ARST_VALUE", AttributeVal::of_text("x1z1"));
    Parameters p = kAdffe;
    p.erase("ARST_VALUE");
    p["WIDTH"] = 4;
    Register r("$adffe", 4, 4, p, &raw);
    drive_bits(*r.design, r.q, bits("1111"));
    r.run({{"0", "1", "0", "", "", "0101"}});
}

// From a netlist file: design assembly drops the 70-bit ARST_VALUE from the
// 32-bit parameters, and the register still resets to every digit of it.
TEST(WordAdffe, WideResetValueFromANetlist) {
    std::string value(70, '0');
    value[0] = value[35] = value[69] = '1';
    auto list = [](int first, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(first + i);
        return s;
    };
    const std::string json = R"({"modules": {"top": {"attributes": {"top": 1}, "ports": {
        "clk": {"direction": "input", "bits": [2]}, "rst": {"direction": "input", "bits": [3]},
        "en": {"direction": "input", "bits": [4]}, "d": {"direction": "input", "bits": [)" + list(5, 70) + R"(]},
        "q": {"direction": "output", "bits": [)" + list(75, 70) + R"(]}},
      "cells": {"r": {"type": "$adffe", "parameters": {"ARST_VALUE": ")" + value + R"(",
        "WIDTH": "00000000000000000000000001000110", "CLK_POLARITY": "1", "EN_POLARITY": "1",
        "ARST_POLARITY": "1"}, "connections": {"CLK": [2], "ARST": [3], "EN": [4], "D": [)" + list(5, 70) +
                             R"(], "Q": [)" + list(75, 70) + R"(]}}},
      "netnames": {}}}})";
    auto built = Design::build(json, "module top\n", std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(built.ok()) << built.error().message();
    Design& d = *built.value();
    std::vector<std::uint32_t> q(70);
    for (std::uint32_t i = 0; i < 70; ++i) q[i] = 75 + i;
    drive(d, 3, 1);
    ASSERT_TRUE(d.eval().ok());
    EXPECT_EQ(text(read_bits(d, q)), value);
}

TEST(WordAdffe, RequiresItsParametersAndSingleBitPins) {
    auto expect_fault = [](const Connections& c, const Parameters& p, const char* what) {
        try {
            make_design({CellSpec{"$adffe", c, p}}, 16);
            ADD_FAILURE() << "built without " << what;
        } catch (const InternalFault& f) {
            SUCCEED() << f.what();
        }
    };
    const Connections full{{"D", {2}}, {"Q", {3}}, {"CLK", {4}}, {"ARST", {5}}, {"EN", {6}}};
    for (const char* name : {"ARST_VALUE", "WIDTH", "CLK_POLARITY", "EN_POLARITY", "ARST_POLARITY"}) {
        Parameters p = kAdffe;
        p.erase(name);
        expect_fault(full, p, name);
    }
    Connections no_en = full;
    no_en["EN"] = {};
    EXPECT_THROW(make_design({CellSpec{"$adffe", no_en, kAdffe}}, 16), testing::UnconnectedInput);
    EXPECT_NO_THROW(make_design({CellSpec{"$adffe", full, kAdffe}}, 16));
}

TEST(WordAldff, LoadActsOnActivationAndAtClockEdgesWhileHeld) {
    Register r("$aldff", 2, 2, {{"CLK_POLARITY", 1}, {"ALOAD_POLARITY", 1}});
    r.run({{"0", "0", "", "10", "11", "00"},
           {"0", "1", "", "10", "11", "11"},   // load rises with the clock idle
           {"0", "1", "", "10", "01", "11"},   // AD not followed while held
           {"1", "1", "", "10", "01", "01"},   // clock edge while held: AD
           {"0", "0", "", "10", "01", "01"},
           {"1", "0", "", "10", "01", "10"}});  // released: the edge loads D
}

// A register whose D holds its own Q bits moves its contents one place per
// clock edge, whichever way the bits run.
TEST(WordDff, SelfShiftMovesOnePlacePerEdge) {
    for (bool up : {true, false}) {
        NetAlloc nets;
        const auto q = nets.take(4);
        const std::uint32_t in = nets.take(1)[0], clk = nets.take(1)[0];
        const std::vector<std::uint32_t> d = up ? std::vector<std::uint32_t>{in, q[0], q[1], q[2]}
                                                : std::vector<std::uint32_t>{q[1], q[2], q[3], in};
        auto design = make_design({CellSpec{"$dff", {{"D", d}, {"Q", q}, {"CLK", {clk}}}, {{"CLK_POLARITY", 1}}}},
                                  nets.next);
        design->clock = ClockConfig{clk, 1};
        const std::vector<std::string> want = up ? std::vector<std::string>{"0001", "0010", "0100", "1000"}
                                                 : std::vector<std::string>{"1000", "0100", "0010", "0001"};
        for (std::size_t i = 0; i < want.size(); ++i) {
            drive(*design, in, i == 0);
            ASSERT_TRUE(design->eval_clocked(1).ok());
            EXPECT_EQ(text(read_bits(*design, q)), want[i]) << (up ? "up" : "down") << " edge " << i;
        }
    }
}

Bits one_hot(std::size_t n, std::size_t i) {
    Bits b(n, 0);
    b[i] = 1;
    return b;
}

// A chain of one-bit registers shifts one place per edge whether the list
// runs along the chain or against it.
TEST(WordDff, ChainShiftsOnePlacePerEdgeInEitherListOrder) {
    for (bool along : {true, false}) {
        NetAlloc nets;
        const auto q = nets.take(4);
        const std::uint32_t in = nets.take(1)[0], clk = nets.take(1)[0];
        std::vector<CellSpec> cells;
        for (std::size_t i = 0; i < 4; ++i)
            cells.push_back(
                {"$dff", {{"D", {i ? q[i - 1] : in}}, {"Q", {q[i]}}, {"CLK", {clk}}}, {{"CLK_POLARITY", 1}}});
        if (!along) std::reverse(cells.begin(), cells.end());
        auto design = make_design(cells, nets.next);
        design->clock = ClockConfig{clk, 1};
        for (std::size_t i = 0; i < 4; ++i) {
            drive(*design, in, i == 0);
            ASSERT_TRUE(design->eval_clocked(1).ok());
            EXPECT_EQ(text(read_bits(*design, q)), text(one_hot(4, i))) << (along ? "along" : "against");
        }
    }
}

}  // namespace
}  // namespace korvel
