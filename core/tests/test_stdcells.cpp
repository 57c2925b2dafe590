// The ASAP7 standard-cell kinds: every combinational kind against an
// exhaustive truth table written independently of the cell rules, under every
// name it is registered with; the pin contract of every kind; the tie cells;
// and the edge rule of the DFFHQN flip-flop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cell_fixture.h"

namespace korvel {
namespace {

using testing::CellSpec;
using testing::drive;
using testing::make_design;
using testing::value;

using Bits = std::vector<int>;

// One combinational kind with its reference. fn reads x[i] as the i-th name in inputs and returns
// one bit per name in outputs, in that order.
struct StdCase {
    Kind kind;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::function<Bits(const Bits&)> fn;
};

// Lets gtest print a case by its kind name rather than as the raw bytes of a struct that holds a
// std::function.
void PrintTo(const StdCase& c, std::ostream* os) { *os << kind_name(c.kind); }

// Single-output reference functions read their inputs as x[0], x[1], ...
// in the order of the case's input list.
template <class F>
std::function<Bits(const Bits&)> y(F f) {
    // The closure keeps its own copy of f, so the returned std::function outlives the temporary
    // lambda passed in. A true result becomes {1} and a false one {0}.
    return [f](const Bits& x) { return Bits{f(x) ? 1 : 0}; };
}

// Pin lists shared by several cases below.
const std::vector<std::string> kA1A2B{"A1", "A2", "B"};
const std::vector<std::string> kY{"Y"};

// clang-format off
const std::vector<StdCase>& std_cases() {
    // Built once on the first call and shared by the parameter list, the coverage check and the
    // chained-design test; returning a reference avoids copying every std::function. Pins map to x
    // in list order: AO322 reads A1..A3 as x[0]..x[2], B1 and B2 as x[3] and x[4], and C1 and C2
    // as x[5] and x[6].
    static const std::vector<StdCase> cases = {
        {Kind::Std_BUF, {"A"}, kY, y([](const Bits& x) { return x[0]; })},
        {Kind::Std_INV, {"A"}, kY, y([](const Bits& x) { return !x[0]; })},
        {Kind::Std_AND2, {"A", "B"}, kY, y([](const Bits& x) { return x[0] && x[1]; })},
        {Kind::Std_AND3, {"A", "B", "C"}, kY, y([](const Bits& x) { return x[0] && x[1] && x[2]; })},
        {Kind::Std_AND4, {"A", "B", "C", "D"}, kY, y([](const Bits& x) { return x[0] && x[1] && x[2] && x[3]; })},
        {Kind::Std_AND5, {"A", "B", "C", "D", "E"}, kY,
         y([](const Bits& x) { return x[0] && x[1] && x[2] && x[3] && x[4]; })},
        {Kind::Std_NAND2, {"A", "B"}, kY, y([](const Bits& x) { return !(x[0] && x[1]); })},
        {Kind::Std_NAND3, {"A", "B", "C"}, kY, y([](const Bits& x) { return !(x[0] && x[1] && x[2]); })},
        {Kind::Std_NAND4, {"A", "B", "C", "D"}, kY, y([](const Bits& x) { return !(x[0] && x[1] && x[2] && x[3]); })},
        {Kind::Std_NAND5, {"A", "B", "C", "D", "E"}, kY,
         y([](const Bits& x) { return !(x[0] && x[1] && x[2] && x[3] && x[4]); })},
        {Kind::Std_OR2, {"A", "B"}, kY, y([](const Bits& x) { return x[0] || x[1]; })},
        {Kind::Std_OR3, {"A", "B", "C"}, kY, y([](const Bits& x) { return x[0] || x[1] || x[2]; })},
        {Kind::Std_OR4, {"A", "B", "C", "D"}, kY, y([](const Bits& x) { return x[0] || x[1] || x[2] || x[3]; })},
        {Kind::Std_OR5, {"A", "B", "C", "D", "E"}, kY,
         y([](const Bits& x) { return x[0] || x[1] || x[2] || x[3] || x[4]; })},
        {Kind::Std_NOR2, {"A", "B"}, kY, y([](const Bits& x) { return !(x[0] || x[1]); })},
        {Kind::Std_NOR3, {"A", "B", "C"}, kY, y([](const Bits& x) { return !(x[0] || x[1] || x[2]); })},
        {Kind::Std_NOR4, {"A", "B", "C", "D"}, kY, y([](const Bits& x) { return !(x[0] || x[1] || x[2] || x[3]); })},
        {Kind::Std_NOR5, {"A", "B", "C", "D", "E"}, kY,
         y([](const Bits& x) { return !(x[0] || x[1] || x[2] || x[3] || x[4]); })},
        {Kind::Std_XOR2, {"A", "B"}, kY, y([](const Bits& x) { return x[0] != x[1]; })},
        {Kind::Std_XNOR2, {"A", "B"}, kY, y([](const Bits& x) { return x[0] == x[1]; })},
        {Kind::Std_MAJ, {"A", "B", "C"}, kY, y([](const Bits& x) { return x[0] + x[1] + x[2] >= 2; })},
        {Kind::Std_MAJI, {"A", "B", "C"}, kY, y([](const Bits& x) { return x[0] + x[1] + x[2] < 2; })},
        // Full adder: SN is the inverted sum bit, CON the inverted carry.
        {Kind::Std_FA, {"A", "B", "CI"}, {"SN", "CON"},
         [](const Bits& x) { const int s = x[0] + x[1] + x[2]; return Bits{1 - s % 2, 1 - s / 2}; }},
        {Kind::Std_HA, {"A", "B"}, {"SN", "CON"},
         [](const Bits& x) { const int s = x[0] + x[1]; return Bits{1 - s % 2, 1 - s / 2}; }},
        {Kind::Std_TIEHI, {}, {"H"}, [](const Bits&) { return Bits{1}; }},
        {Kind::Std_TIELO, {}, {"L"}, [](const Bits&) { return Bits{0}; }},
        {Kind::Std_A2O1A1I, {"A1", "A2", "B", "C"}, kY,
         y([](const Bits& x) { return !(((x[0] && x[1]) || x[2]) && x[3]); })},
        {Kind::Std_A2O1A1O1I, {"A1", "A2", "B", "C", "D"}, kY,
         y([](const Bits& x) { return !((((x[0] && x[1]) || x[2]) && x[3]) || x[4]); })},
        {Kind::Std_O2A1O1I, {"A1", "A2", "B", "C"}, kY,
         y([](const Bits& x) { return !(((x[0] || x[1]) && x[2]) || x[3]); })},

        {Kind::Std_AO21, kA1A2B, kY, y([](const Bits& x) { return (x[0] && x[1]) || x[2]; })},
        {Kind::Std_AO22, {"A1", "A2", "B1", "B2"}, kY, y([](const Bits& x) { return (x[0] && x[1]) || (x[2] && x[3]); })},
        {Kind::Std_AO31, {"A1", "A2", "A3", "B"}, kY, y([](const Bits& x) { return (x[0] && x[1] && x[2]) || x[3]; })},
        {Kind::Std_AO32, {"A1", "A2", "A3", "B1", "B2"}, kY,
         y([](const Bits& x) { return (x[0] && x[1] && x[2]) || (x[3] && x[4]); })},
        {Kind::Std_AO33, {"A1", "A2", "A3", "B1", "B2", "B3"}, kY,
         y([](const Bits& x) { return (x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5]); })},
        {Kind::Std_AO211, {"A1", "A2", "B", "C"}, kY, y([](const Bits& x) { return (x[0] && x[1]) || x[2] || x[3]; })},
        {Kind::Std_AO221, {"A1", "A2", "B1", "B2", "C"}, kY,
         y([](const Bits& x) { return (x[0] && x[1]) || (x[2] && x[3]) || x[4]; })},
        {Kind::Std_AO222, {"A1", "A2", "B1", "B2", "C1", "C2"}, kY,
         y([](const Bits& x) { return (x[0] && x[1]) || (x[2] && x[3]) || (x[4] && x[5]); })},
        {Kind::Std_AO322, {"A1", "A2", "A3", "B1", "B2", "C1", "C2"}, kY,
         y([](const Bits& x) { return (x[0] && x[1] && x[2]) || (x[3] && x[4]) || (x[5] && x[6]); })},
        {Kind::Std_AO331, {"A1", "A2", "A3", "B1", "B2", "B3", "C"}, kY,
         y([](const Bits& x) { return (x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5]) || x[6]; })},
        {Kind::Std_AO332, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"}, kY,
         y([](const Bits& x) { return (x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5]) || (x[6] && x[7]); })},
        {Kind::Std_AO333, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"}, kY,
         y([](const Bits& x) { return (x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5]) || (x[6] && x[7] && x[8]); })},

        {Kind::Std_AOI21, kA1A2B, kY, y([](const Bits& x) { return !((x[0] && x[1]) || x[2]); })},
        {Kind::Std_AOI22, {"A1", "A2", "B1", "B2"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1]) || (x[2] && x[3])); })},
        {Kind::Std_AOI31, {"A1", "A2", "A3", "B"}, kY, y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || x[3]); })},
        {Kind::Std_AOI32, {"A1", "A2", "A3", "B1", "B2"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || (x[3] && x[4])); })},
        {Kind::Std_AOI33, {"A1", "A2", "A3", "B1", "B2", "B3"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5])); })},
        {Kind::Std_AOI211, {"A1", "A2", "B", "C"}, kY, y([](const Bits& x) { return !((x[0] && x[1]) || x[2] || x[3]); })},
        {Kind::Std_AOI221, {"A1", "A2", "B1", "B2", "C"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1]) || (x[2] && x[3]) || x[4]); })},
        {Kind::Std_AOI222, {"A1", "A2", "B1", "B2", "C1", "C2"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1]) || (x[2] && x[3]) || (x[4] && x[5])); })},
        {Kind::Std_AOI311, {"A1", "A2", "A3", "B", "C"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || x[3] || x[4]); })},
        {Kind::Std_AOI321, {"A1", "A2", "A3", "B1", "B2", "C"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || (x[3] && x[4]) || x[5]); })},
        {Kind::Std_AOI322, {"A1", "A2", "A3", "B1", "B2", "C1", "C2"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || (x[3] && x[4]) || (x[5] && x[6])); })},
        {Kind::Std_AOI331, {"A1", "A2", "A3", "B1", "B2", "B3", "C1"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5]) || x[6]); })},
        {Kind::Std_AOI332, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5]) || (x[6] && x[7])); })},
        {Kind::Std_AOI333, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"}, kY,
         y([](const Bits& x) { return !((x[0] && x[1] && x[2]) || (x[3] && x[4] && x[5]) || (x[6] && x[7] && x[8])); })},

        {Kind::Std_OA21, kA1A2B, kY, y([](const Bits& x) { return (x[0] || x[1]) && x[2]; })},
        {Kind::Std_OA22, {"A1", "A2", "B1", "B2"}, kY, y([](const Bits& x) { return (x[0] || x[1]) && (x[2] || x[3]); })},
        {Kind::Std_OA31, {"A1", "A2", "A3", "B1"}, kY, y([](const Bits& x) { return (x[0] || x[1] || x[2]) && x[3]; })},
        {Kind::Std_OA33, {"A1", "A2", "A3", "B1", "B2", "B3"}, kY,
         y([](const Bits& x) { return (x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5]); })},
        {Kind::Std_OA211, {"A1", "A2", "B", "C"}, kY, y([](const Bits& x) { return (x[0] || x[1]) && x[2] && x[3]; })},
        {Kind::Std_OA221, {"A1", "A2", "B1", "B2", "C"}, kY,
         y([](const Bits& x) { return (x[0] || x[1]) && (x[2] || x[3]) && x[4]; })},
        {Kind::Std_OA222, {"A1", "A2", "B1", "B2", "C1", "C2"}, kY,
         y([](const Bits& x) { return (x[0] || x[1]) && (x[2] || x[3]) && (x[4] || x[5]); })},
        {Kind::Std_OA331, {"A1", "A2", "A3", "B1", "B2", "B3", "C1"}, kY,
         y([](const Bits& x) { return (x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5]) && x[6]; })},
        {Kind::Std_OA332, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"}, kY,
         y([](const Bits& x) { return (x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5]) && (x[6] || x[7]); })},
        {Kind::Std_OA333, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"}, kY,
         y([](const Bits& x) { return (x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5]) && (x[6] || x[7] || x[8]); })},

        {Kind::Std_OAI21, kA1A2B, kY, y([](const Bits& x) { return !((x[0] || x[1]) && x[2]); })},
        {Kind::Std_OAI22, {"A1", "A2", "B1", "B2"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1]) && (x[2] || x[3])); })},
        {Kind::Std_OAI31, {"A1", "A2", "A3", "B"}, kY, y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && x[3]); })},
        {Kind::Std_OAI32, {"A1", "A2", "A3", "B1", "B2"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && (x[3] || x[4])); })},
        {Kind::Std_OAI33, {"A1", "A2", "A3", "B1", "B2", "B3"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5])); })},
        {Kind::Std_OAI211, {"A1", "A2", "B", "C"}, kY, y([](const Bits& x) { return !((x[0] || x[1]) && x[2] && x[3]); })},
        {Kind::Std_OAI221, {"A1", "A2", "B1", "B2", "C"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1]) && (x[2] || x[3]) && x[4]); })},
        {Kind::Std_OAI222, {"A1", "A2", "B1", "B2", "C1", "C2"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1]) && (x[2] || x[3]) && (x[4] || x[5])); })},
        {Kind::Std_OAI311, {"A1", "A2", "A3", "B1", "C1"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && x[3] && x[4]); })},
        {Kind::Std_OAI321, {"A1", "A2", "A3", "B1", "B2", "C"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && (x[3] || x[4]) && x[5]); })},
        {Kind::Std_OAI322, {"A1", "A2", "A3", "B1", "B2", "C1", "C2"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && (x[3] || x[4]) && (x[5] || x[6])); })},
        {Kind::Std_OAI331, {"A1", "A2", "A3", "B1", "B2", "B3", "C1"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5]) && x[6]); })},
        {Kind::Std_OAI332, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5]) && (x[6] || x[7])); })},
        {Kind::Std_OAI333, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"}, kY,
         y([](const Bits& x) { return !((x[0] || x[1] || x[2]) && (x[3] || x[4] || x[5]) && (x[6] || x[7] || x[8])); })},
    };
    return cases;
}
// clang-format on

std::vector<std::string> names_of(Kind k) {
    // Every name registered for kind k, sorted so that front() and back() pick the same name on
    // every run, whatever order registered_names() yields.
    std::vector<std::string> out;
    for (const auto& [name, reg] : registered_names())
        if (reg->kind == k) out.emplace_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

// One cell of the case's kind: inputs on nets 2.., outputs after them.
Connections one_cell(const StdCase& c) {
    // Nets 0 and 1 stay unconnected. For AO21 this gives A1 on 2, A2 on 3, B on 4 and Y on 5, so a
    // design needs 2 + inputs + outputs nets.
    Connections conns;
    std::uint32_t net = 2;
    for (const auto& p : c.inputs) conns[p] = {net++};
    for (const auto& p : c.outputs) conns[p] = {net++};
    return conns;
}

class StdTruthTable : public ::testing::TestWithParam<StdCase> {};

// Every combination of inputs, under every registered name of the kind.
TEST_P(StdTruthTable, EveryNameMatchesTheReference) {
    const StdCase& c = GetParam();
    const auto names = names_of(c.kind);
    ASSERT_FALSE(names.empty());
    // n inputs give 2^n patterns; the largest cases, with nine inputs, run 512 patterns per name.
    const std::size_t n = c.inputs.size();
    for (const auto& name : names) {
        // A fresh design for each name, so no state carries over from another alias.
        auto d = make_design({{name, one_cell(c)}}, 2 + n + c.outputs.size());
        // v counts through every input pattern, with input i taking bit i of v. For AO21, v = 5
        // drives A1 = 1, A2 = 0 and B = 1, and expects Y = 1. With no inputs, as for the tie
        // cells, the loop runs once with v = 0.
        for (unsigned v = 0; v < (1u << n); ++v) {
            Bits x(n);
            for (std::size_t i = 0; i < n; ++i) {
                x[i] = (v >> i) & 1;
                drive(*d, 2 + i, x[i]);
            }
            // Every pattern must settle before the outputs are compared.
            ASSERT_TRUE(d->eval());
            const Bits want = c.fn(x);
            for (std::size_t o = 0; o < c.outputs.size(); ++o)
                ASSERT_EQ(value(*d, 2 + n + o), want[o])
                    << name << " " << c.outputs[o] << " for inputs " << ::testing::PrintToString(x);
        }
    }
}

// An output may be left out (absent or empty: the result goes to the
// constant net 0); an input left out is reported by its pin; a pin's extra
// bits are ignored.
TEST_P(StdTruthTable, PinContract) {
    const StdCase& c = GetParam();
    // The first sorted name stands for the kind here; ManyCellsInOneDesignKeepTheirOwnPins uses
    // the last one.
    const std::string name = names_of(c.kind).front();
    const Connections full = one_cell(c);
    const std::size_t nets = 2 + c.inputs.size() + c.outputs.size();
    // Each pin is left out twice: once erased from the map, and once present with no nets.
    for (const auto& [pin, ids] : full) {
        const bool output = std::find(c.outputs.begin(), c.outputs.end(), pin) != c.outputs.end();
        Connections missing = full, empty = full;
        missing.erase(pin);
        empty[pin].clear();
        for (const Connections& left_out : {missing, empty}) {
            // With an output left out, the cell still evaluates with every input high. Net 0 must
            // stay 0, and so must the net the pin would have used, since nothing drives it.
            if (output) {
                auto d = make_design({{name, left_out}}, nets);
                for (std::size_t i = 0; i < c.inputs.size(); ++i) drive(*d, 2 + i, 1);
                ASSERT_TRUE(d->eval());
                EXPECT_EQ(value(*d, 0), 0) << name << " without " << pin;
                EXPECT_EQ(value(*d, ids[0]), 0) << name << ": the output net must not be driven";
                continue;
            }
            // With an input left out, make_design must throw UnconnectedInput naming exactly that
            // pin; a design that builds counts as a failure.
            try {
                make_design({{name, left_out}}, nets);
                ADD_FAILURE() << name << " built without " << pin;
            } catch (const testing::UnconnectedInput& e) {
                EXPECT_EQ(e.what(), pin) << name;
            }
        }
    }
    // Extra bits after the first net of every pin change nothing.
    Connections wide = full;
    // Every pin, input or output, gets the extra net `nets`, one past the last net used, which is
    // why the design has nets + 1 nets.
    for (auto& [pin, ids] : wide) ids.push_back(static_cast<std::uint32_t>(nets));
    auto d = make_design({{name, wide}}, nets + 1);
    // All inputs high is the one pattern checked with the widened pins.
    const Bits ones(c.inputs.size(), 1);
    for (std::size_t i = 0; i < c.inputs.size(); ++i) drive(*d, 2 + i, 1);
    ASSERT_TRUE(d->eval());
    const Bits want = c.fn(ones);
    for (std::size_t o = 0; o < c.outputs.size(); ++o) EXPECT_EQ(value(*d, 2 + c.inputs.size() + o), want[o]);
    // The outputs match the all-ones reference, so each input is read from its first net only. The
    // extra net stays 0, so no output writes its second bit.
    EXPECT_EQ(value(*d, nets), 0);
}

// Instances are named by kind_name, which gtest requires to be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, StdTruthTable, ::testing::ValuesIn(std_cases()),
                         [](const auto& info) { return std::string(kind_name(info.param.kind)); });

// The other sequential cells as sequences of steps: the inputs of each step
// (in the case's input order), then the output expected once it settles,
// from the library's description of each cell.  Every cell starts with all
// nets 0; a clock standing at its active edge level at the first step counts
// as an edge.
struct SeqCase {
    Kind kind;
    std::vector<std::string> inputs;
    // The single output pin checked after each step.
    std::string output;
    // Each pair holds the input levels for one step and the output level expected after eval.
    std::vector<std::pair<Bits, int>> steps;
};

void PrintTo(const SeqCase& c, std::ostream* os) { *os << kind_name(c.kind); }

const std::vector<SeqCase>& sequential_cases() {
    // Trace for Std_ICG: at {0,0,0} the latch takes ENA | SE = 0 while CLK is low. So at {1,0,0}
    // and at {1,1,1}, GCLK stays 0 even though ENA and SE are then 1. At {0,0,1} it latches 1, so
    // the next high CLK passes through as GCLK = 1. GCLK stays 1 at {1,0,0} because nothing is
    // latched while CLK is high. For Std_DFFASRHQN, the third step pulls SETN low with CLK already
    // high, so QN goes to 0 without any edge.
    static const std::vector<SeqCase> cases = {
        // rising edge, Q = D
        {Kind::Std_DFFHQ, {"CLK", "D"}, "Q", {{{0, 1}, 0}, {{1, 1}, 1}, {{1, 0}, 1}, {{0, 0}, 1}, {{1, 0}, 0}}},
        // falling edge, QN = ~D
        {Kind::Std_DFFLQN, {"CLK", "D"}, "QN",
         {{{1, 1}, 0}, {{0, 1}, 0}, {{0, 0}, 0}, {{1, 0}, 0}, {{0, 0}, 1}, {{1, 1}, 1}}},
        // falling edge, Q = D
        {Kind::Std_DFFLQ, {"CLK", "D"}, "Q", {{{1, 1}, 0}, {{0, 1}, 1}, {{0, 0}, 1}, {{1, 0}, 1}, {{0, 0}, 0}}},
        // rising edge, QN = ~(SE ? SI : D)
        {Kind::Std_SDFH, {"CLK", "D", "SE", "SI"}, "QN",
         {{{0, 1, 0, 0}, 0}, {{1, 1, 0, 0}, 0}, {{0, 0, 1, 1}, 0}, {{1, 0, 1, 1}, 0}, {{0, 0, 1, 0}, 0},
          {{1, 0, 1, 0}, 1}, {{0, 1, 0, 0}, 1}, {{1, 1, 0, 0}, 0}}},
        // falling edge, QN = ~(SE ? SI : D)
        {Kind::Std_SDFL, {"CLK", "D", "SE", "SI"}, "QN",
         {{{1, 1, 0, 0}, 0}, {{0, 1, 0, 0}, 0}, {{1, 0, 1, 0}, 0}, {{0, 0, 1, 0}, 1}, {{1, 1, 0, 0}, 1},
          {{0, 1, 0, 0}, 0}}},
        // rising edge, QN = ~D; SETN low: QN = 0; RESETN low: QN = 1; both low: QN = 0
        {Kind::Std_DFFASRHQN, {"CLK", "D", "RESETN", "SETN"}, "QN",
         {{{0, 0, 1, 1}, 0}, {{1, 0, 1, 1}, 1}, {{1, 0, 1, 0}, 0}, {{1, 0, 0, 0}, 0}, {{1, 0, 0, 1}, 1},
          {{1, 1, 1, 1}, 1}, {{0, 1, 1, 1}, 1}, {{1, 1, 1, 1}, 0}, {{1, 0, 0, 1}, 1}}},
        // transparent while CLK = 1
        {Kind::Std_DHL, {"CLK", "D"}, "Q", {{{1, 1}, 1}, {{1, 0}, 0}, {{0, 1}, 0}, {{0, 0}, 0}, {{1, 1}, 1}}},
        // transparent while CLK = 0
        {Kind::Std_DLL, {"CLK", "D"}, "Q", {{{0, 1}, 1}, {{0, 0}, 0}, {{1, 1}, 0}, {{0, 1}, 1}}},
        // GCLK = CLK & (ENA | SE as latched while CLK was 0)
        {Kind::Std_ICG, {"CLK", "ENA", "SE"}, "GCLK",
         {{{0, 1, 0}, 0}, {{1, 1, 0}, 1}, {{1, 0, 0}, 1}, {{0, 0, 0}, 0}, {{1, 0, 0}, 0}, {{1, 1, 1}, 0},
          {{0, 0, 1}, 0}, {{1, 0, 1}, 1}, {{1, 0, 0}, 1}}},
    };
    return cases;
}

class StdSequence : public ::testing::TestWithParam<SeqCase> {};

// Under every registered name (drive strengths and threshold flavours).
TEST_P(StdSequence, EveryNameFollowsTheSteps) {
    // Steps run in sequence on one design per name, so each step's expected output depends on the
    // state that earlier steps left.
    const SeqCase& c = GetParam();
    const auto names = names_of(c.kind);
    ASSERT_FALSE(names.empty());
    Connections conns;
    // Inputs go on nets 2.. in the case's order and the output on the net after them; the same
    // connections serve every name.
    for (std::size_t i = 0; i < c.inputs.size(); ++i) conns[c.inputs[i]] = {static_cast<std::uint32_t>(2 + i)};
    const auto out = static_cast<std::uint32_t>(2 + c.inputs.size());
    conns[c.output] = {out};
    for (const auto& name : names) {
        auto d = make_design({{name, conns}}, out + 1);
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            for (std::size_t i = 0; i < c.inputs.size(); ++i) drive(*d, 2 + i, c.steps[s].first[i]);
            ASSERT_TRUE(d->eval());
            ASSERT_EQ(value(*d, out), c.steps[s].second) << name << " step " << s;
        }
    }
}

// Named by kind, like the truth-table instances.
INSTANTIATE_TEST_SUITE_P(Kinds, StdSequence, ::testing::ValuesIn(sequential_cases()),
                         [](const auto& info) { return std::string(kind_name(info.param.kind)); });

// Each kind named by KORVEL_STD_KINDS must have a case here, so a kind added to that list without
// a reference case fails this test.
TEST(StdCells, EveryKindHasAReferenceCase) {
    std::vector<Kind> covered;
    for (const auto& c : std_cases()) covered.push_back(c.kind);
    // DFFHQN has no table entry; the Dffhqn tests at the end of the file cover it.
    covered.push_back(Kind::Std_DFFHQN);  // its own tests below
    for (const auto& c : sequential_cases()) covered.push_back(c.kind);
#define KORVEL_STD_COVERED(K) \
    EXPECT_NE(std::find(covered.begin(), covered.end(), Kind::K), covered.end()) << #K;
    KORVEL_STD_KINDS(KORVEL_STD_COVERED)
#undef KORVEL_STD_COVERED
}

// Every combinational kind in one design, chained so that pool-held pins of
// several cells coexist: each cell reads shared random inputs and the output of
// the cell before it, so a record pointing at another cell's pins shows.
TEST(StdCells, ManyCellsInOneDesignKeepTheirOwnPins) {
    const auto& cases = std_cases();
    // Nets 2 to 10 carry the shared random inputs; outputs are numbered from 11 up.
    constexpr std::uint32_t kShared = 9;  // nets 2..10
    std::vector<CellSpec> specs;
    std::vector<std::vector<std::uint32_t>> in_nets, out_nets;
    std::uint32_t next = 2 + kShared;
    // 0 means there is no previous cell; outputs start at 11, so no output ever gets net 0.
    std::uint32_t last_out = 0;
    // A fixed seed makes both the wiring and the 64 rounds of inputs the same on every run. One
    // generator serves both, so changing the wiring also changes the inputs.
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        Connections conns;
        std::vector<std::uint32_t> ins, outs;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            // Each cell after the first reads the previous cell's first output on its first input.
            // Tie cells have no inputs, so the cell after a tie cell reads that constant.
            const std::uint32_t net = (i == 0 && last_out) ? last_out : 2 + rng() % kShared;
            conns[c.inputs[i]] = {net};
            ins.push_back(net);
        }
        for (const auto& p : c.outputs) {
            conns[p] = {next};
            outs.push_back(next++);
        }
        last_out = outs.front();
        // back() takes the last sorted name of each kind, the other end of the list from the name
        // PinContract builds.
        specs.push_back({names_of(c.kind).back(), conns});
        in_nets.push_back(ins);
        out_nets.push_back(outs);
    }
    // next is one past the last output allocated, so it is exactly the net count.
    auto d = make_design(specs, next);
    // Each round drives fresh random levels on the shared nets and checks every cell after one
    // eval.
    for (int round = 0; round < 64; ++round) {
        for (std::uint32_t n = 2; n < 2 + kShared; ++n) drive(*d, n, rng() & 1);
        ASSERT_TRUE(d->eval());
        // The reference is fed the values actually present on each cell's input nets after
        // settling. A cell that read another cell's pins would therefore show up as a mismatch.
        for (std::size_t k = 0; k < cases.size(); ++k) {
            Bits x;
            for (auto n : in_nets[k]) x.push_back(value(*d, n));
            const Bits want = cases[k].fn(x);
            for (std::size_t o = 0; o < want.size(); ++o)
                ASSERT_EQ(value(*d, out_nets[k][o]), want[o]) << kind_name(cases[k].kind) << " round " << round;
        }
    }
}

// The full adder writes SN before CON: with both on one net, one pass leaves CON.
TEST(StdCells, FullAdderWritesSnThenCon) {
    // SN and CON share net 5, so after one evaluate_pass the net holds whichever output the cell
    // writes last.
    auto d = make_design({{"FAx1_ASAP7_75t_R", {{"A", {2}}, {"B", {3}}, {"CI", {4}}, {"SN", {5}}, {"CON", {5}}}}}, 6);
    drive(*d, 2, 1);  // sum 1: SN = 0, CON = 1
    d->evaluate_pass();
    EXPECT_EQ(value(*d, 5), 1);
    // Now A = B = 1, so the sum of 2 gives SN = 1 and CON = 0, the opposite of the first pass; the
    // two passes together tell the write orders apart.
    drive(*d, 3, 1);  // sum 2: SN = 1, CON = 0
    d->evaluate_pass();
    EXPECT_EQ(value(*d, 5), 0);
}

// Tie cells drive their net in the first pass after construction or reset,
// and leave a forced net alone.
TEST(StdCells, TieCellsDriveEveryPassButRespectForcing) {
    // Each tie type with its output pin and the level it drives.
    struct Tie {
        const char* type;
        const char* pin;
        int level;
    };
    for (const Tie t : {Tie{"TIEHIx1_ASAP7_75t_R", "H", 1}, Tie{"TIELOx1_ASAP7_75t_R", "L", 0}}) {
        auto d = make_design({{t.type, {{t.pin, {2}}}}}, 3);
        ASSERT_TRUE(d->eval());
        EXPECT_EQ(value(*d, 2), t.level) << t.type;
        // After reset the net is driven to the opposite level, and the next eval must bring it
        // back.
        d->reset();
        drive(*d, 2, 1 - t.level);
        ASSERT_TRUE(d->eval());
        EXPECT_EQ(value(*d, 2), t.level) << t.type << " after reset";
        // With the net forced to the opposite level, an eval must leave both its value and its
        // total_count unchanged and settle in a single pass.
        ASSERT_TRUE(d->stick_signal(2, 1 - t.level));
        const auto counts = d->store().total_count(2);
        ASSERT_TRUE(d->eval());
        EXPECT_EQ(value(*d, 2), 1 - t.level) << t.type << " overwrote a forced net";
        EXPECT_EQ(d->store().total_count(2), counts);
        EXPECT_EQ(d->last_settle_passes(), 1u);
    }
}

// --- DFFHQN -------------------------------------------------------------------

constexpr NetId kClk = 2, kD = 3, kQn = 4;

// One DFFHQN on 5 nets: CLK on 2, D on 3 and QN on 4; the type defaults to the x1 drive.
std::unique_ptr<Design> one_flop(const std::string& type = "DFFHQNx1_ASAP7_75t_R") {
    return make_design({{type, {{"CLK", {kClk}}, {"D", {kD}}, {"QN", {kQn}}}}}, 5);
}

class DffhqnNames : public ::testing::TestWithParam<std::string> {};

// QN takes ~D once per rising edge of CLK, and holds otherwise.
TEST_P(DffhqnNames, CapturesInvertedDataOncePerRisingEdge) {
    auto d = one_flop(GetParam());
    struct Step {
        int clk, data, qn;
    };
    // Trace: step 1 is the first rising edge, with D = 0, so QN = 1. Step 2 raises D while CLK
    // stays high, and QN holds. Step 4 is the next rising edge, now with D = 1, so QN = 0.
    const Step steps[] = {
        {0, 0, 0},  // clock low: nothing happens
        {1, 0, 1},  // rising edge: QN = ~D
        {1, 1, 1},  // D changes while CLK stays high
        {0, 1, 1},  // falling edge
        {1, 1, 0},  // rising edge
        {1, 0, 0},
        {0, 0, 0},
        {1, 0, 1},
    };
    // D and CLK are both set before eval, so each step's expected QN uses that step's D at its
    // edge.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        drive(*d, kD, steps[i].data);
        drive(*d, kClk, steps[i].clk);
        ASSERT_TRUE(d->eval());
        EXPECT_EQ(value(*d, kQn), steps[i].qn) << "step " << i;
    }
}

// Three drive strengths of the same kind, one instance each.
INSTANTIATE_TEST_SUITE_P(Names, DffhqnNames,
                         ::testing::Values("DFFHQNx1_ASAP7_75t_R", "DFFHQNx2_ASAP7_75t_R", "DFFHQNx3_ASAP7_75t_R"));

// The kept clock level starts at 0 and returns to 0 on reset, so a clock that
// is high at the first evaluation after either counts as a rising edge.
TEST(Dffhqn, KeptLevelStartsAndResetsLow) {
    // D is never driven, so a counted edge sets QN to ~0 = 1.
    auto d = one_flop();
    drive(*d, kClk, 1);
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(value(*d, kQn), 1);

    d->reset();  // the cell had seen the clock high
    drive(*d, kClk, 1);
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(value(*d, kQn), 1);
}

// A forced QN keeps its value, but the cell still notes the clock level: the
// edge is consumed and does not act later once QN is released.
TEST(Dffhqn, StuckOutputStillConsumesTheEdge) {
    auto d = one_flop();
    // With QN forced to 0, a rising edge with D = 0 would otherwise give 1. QN stays 0 and its
    // total_count stays 0.
    ASSERT_TRUE(d->stick_signal(kQn, 0));
    drive(*d, kClk, 1);
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(value(*d, kQn), 0);
    EXPECT_EQ(d->store().total_count(kQn), 0u);
    // After release the clock is still high, so there is no new edge. QN stays 0 because the
    // earlier edge was already taken.
    ASSERT_TRUE(d->unstick_signal(kQn));
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(value(*d, kQn), 0);
}

// CLK and D are required, and a missing one is reported by name; QN may be left out.
TEST(Dffhqn, PinContract) {
    const Connections full{{"CLK", {kClk}}, {"D", {kD}}, {"QN", {kQn}}};
    for (const char* pin : {"CLK", "D"}) {
        Connections missing = full;
        missing.erase(pin);
        try {
            make_design({{"DFFHQNx1_ASAP7_75t_R", missing}}, 5);
            ADD_FAILURE() << "built without " << pin;
        } catch (const testing::UnconnectedInput& e) {
            EXPECT_STREQ(e.what(), pin);
        }
    }
    Connections no_qn = full;
    no_qn.erase("QN");
    EXPECT_NO_THROW(make_design({{"DFFHQNx1_ASAP7_75t_R", no_qn}}, 5));
}

class DffhqnChain : public ::testing::TestWithParam<bool> {};

// Two flip-flops in a chain on one clock shift one place per edge whichever
// of them the pass evaluates first: the second samples what the first held
// before the edge.
TEST_P(DffhqnChain, ShiftsOnePlacePerEdgeInEitherOrder) {
    // Nets: the clock is 2, the input 3, the link between the flops 4 and the output 5. The
    // parameter only swaps the order in which the two cells are listed.
    constexpr NetId clk = 2, in = 3, mid = 4, out = 5;
    CellSpec first{"DFFHQNx1_ASAP7_75t_R", {{"CLK", {clk}}, {"D", {in}}, {"QN", {mid}}}};
    CellSpec second{"DFFHQNx2_ASAP7_75t_R", {{"CLK", {clk}}, {"D", {mid}}, {"QN", {out}}}};
    auto d = GetParam() ? make_design({second, first}, 6) : make_design({first, second}, 6);
    // The design's clock is net clk, and the test expects each eval_clocked(1) call to shift the
    // chain by exactly one place.
    d->clock = ClockConfig{clk, 1};
    int mid_ref = 0, out_ref = 0;
    for (int data : {0, 1, 1, 0, 1, 0, 0, 1}) {
        drive(*d, in, data);
        ASSERT_TRUE(d->eval_clocked(1));
        // Reference model: out takes the inverse of mid's old value before mid takes the inverse
        // of data; swapping these two lines would model a second flop that sees the new value.
        // Starting from mid = out = 0, data 0 gives out = 1 and mid = 1, and then data 1 gives out
        // = 0 and mid = 0.
        out_ref = 1 - mid_ref;
        mid_ref = 1 - data;
        EXPECT_EQ(value(*d, mid), mid_ref);
        EXPECT_EQ(value(*d, out), out_ref);
    }
}

// The test names DataFlow and Reversed say which cell is listed first.
INSTANTIATE_TEST_SUITE_P(Orders, DffhqnChain, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reversed" : "DataFlow"; });

}  // namespace
}  // namespace korvel
