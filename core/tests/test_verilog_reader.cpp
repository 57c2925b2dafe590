// The structural Verilog reader and the gate-level netlist built from it:
// syntax, flattening, supplies, errors with their place, and the cell order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/gate_netlist.h"
#include "netlist/verilog.h"

namespace korvel {
namespace {

// Pin-list lookup handed to flatten_verilog that answers nullptr for every cell type, so no test
// here gives the reader a pin list for any cell.
const std::vector<std::string>* no_pins(std::string_view) { return nullptr; }

// Wraps the text as one file named n.v, which is why the expected error messages below start with
// "n.v:line:column"; the top module defaults to "top".
Result<FlatVerilog> flat(std::string text, std::string_view top = "top") {
    return flatten_verilog({{"n.v", std::move(text)}}, top, no_pins);
}

// Linear search of the flattened wires by full name; returns nullptr when absent, so callers
// assert on the result before using it.
const FlatVerilog::Wire* wire(const FlatVerilog& f, std::string_view name) {
    for (const auto& w : f.wires)
        if (w.name == name) return &w;
    return nullptr;
}

// Same search over leaf cells, whose flattened names join the instance path with dots, as in
// "b0.u".
const FlatVerilog::Leaf* leaf(const FlatVerilog& f, std::string_view name) {
    for (const auto& l : f.leaves)
        if (l.name == name) return &l;
    return nullptr;
}

// Returns the bits wired to the named pin; an empty result covers both a pin connected with
// nothing, as in .C(), and a pin not listed at all.
std::vector<std::uint32_t> pin(const FlatVerilog::Leaf& l, std::string_view name) {
    for (const auto& [p, bits] : l.pins)
        if (p == name) return bits;
    return {};
}

TEST(VerilogReader, ConnectionsConcatenationsAndConstants) {
    // The text packs in comments, an attribute, escaped names (ended by their trailing space), a
    // part-select inside a concatenation with a constant, an empty pin and an assign that merges
    // two nets.
    auto f = flat(R"(
        // a comment
        (* keep *) module top(a, y);
          input [3:0] a; output [1:0] y;
          wire \odd.name ; /* block
          comment */
          AND2 u0 (.A(a[0]), .B(a[3]), .Y(y[0]));
          XOR3 \u1[0]  (.A({a[2:1], 1'b1}), .B(4'b10x1), .C(), .Y(\odd.name ));
          assign y[1] = \odd.name ;
        endmodule
    )");
    ASSERT_TRUE(f) << f.error().message();
    const auto* a = wire(*f, "a");
    const auto* y = wire(*f, "y");
    ASSERT_TRUE(a && y);
    EXPECT_EQ(a->direction, VerilogDirection::Input);
    ASSERT_EQ(a->bits.size(), 4u);
    const auto* u0 = leaf(*f, "u0");
    ASSERT_TRUE(u0);
    EXPECT_EQ(pin(*u0, "A"), std::vector<std::uint32_t>{a->bits[0]});
    EXPECT_EQ(pin(*u0, "Y"), std::vector<std::uint32_t>{y->bits[0]});
    const auto* u1 = leaf(*f, "u1[0]");
    ASSERT_TRUE(u1);
    // Least significant first: the constant, then a[1], a[2].
    EXPECT_EQ(pin(*u1, "A"), (std::vector<std::uint32_t>{FlatVerilog::kOne, a->bits[1], a->bits[2]}));
    // 4'b10x1 read least significant bit first is 1, x, 0, 1, so constant bits come out as the
    // numbers 0 and 1, with 2 for x.
    EXPECT_EQ(pin(*u1, "B"), (std::vector<std::uint32_t>{1, 2, 0, 1}));
    EXPECT_TRUE(pin(*u1, "C").empty());
    // The assign makes y[1] and the escaped net one bit.
    EXPECT_EQ(pin(*u1, "Y"), std::vector<std::uint32_t>{y->bits[1]});
}

TEST(VerilogReader, HierarchyAcrossFilesWithPositionalPorts) {
    // top is declared with ANSI ports; b0 connects to blk positionally (i to x, m to z), \b[1] by
    // name, so the two inverters are chained through m.
    auto f = flatten_verilog({{"top.v", "module top(input i, output o); wire m; blk b0 (i, m); blk \\b[1]  (.x(m), .z(o)); endmodule"},
                              {"blk.v", "module blk(x, z); input x; output z; INV u (.A(x), .Y(z)); endmodule"}},
                             "top", no_pins);
    ASSERT_TRUE(f) << f.error().message();
    const auto* b0 = leaf(*f, "b0.u");
    const auto* b1 = leaf(*f, "b[1].u");
    ASSERT_TRUE(b0 && b1);
    EXPECT_EQ(b0->path, (std::vector<std::string>{"b0", "u"}));
    EXPECT_EQ(pin(*b0, "A"), wire(*f, "i")->bits);
    EXPECT_EQ(pin(*b0, "Y"), pin(*b1, "A"));
    EXPECT_EQ(pin(*b1, "Y"), wire(*f, "o")->bits);
    // A submodule's port wires stay visible under the instance path, with the path split into one
    // entry per level.
    ASSERT_TRUE(wire(*f, "b[1].x"));
    EXPECT_EQ(wire(*f, "b[1].x")->path, (std::vector<std::string>{"b[1]", "x"}));
}

TEST(VerilogReader, ErrorsNameFileLineAndColumn) {
    // Messages are matched as substrings, so each needs only the distinctive part; columns are
    // 1-based, e.g. `~` in " assign y = ~a;" sits at column 13.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"module top(a);\n input a;\n always @(a) ;\nendmodule", "n.v:3:2: `always` is not structural Verilog"},
        {"module top(a, y);\n input a; output y;\n assign y = ~a;\nendmodule", "n.v:3:13: operator `~`"},
        {"module top(a);\n input a;\n INV u (.A(a[3]));\nendmodule", "n.v:3:12: index 3 is outside `a`"},
        {"module top(a);\n input a;\n INV u (.A(b[0]));\nendmodule", "n.v:3:12: `b` is not declared in module `top`"},
        {"module top(a);\n input a;\n INV u (.A(a)\nendmodule", "n.v:4:1: expected `,` or `)`, found `endmodule`"},
        {"module top(a);\n input a;\n", "module `top` has no `endmodule`"},
        {"module top(a); input a; INV u (a); endmodule", "positional connections to `INV`"},
        {"module top(a); input a; top u (.a(a)); endmodule", "module `top` instantiates itself"},
        {"module other; endmodule", "no module `top` in the netlist files"},
        {"module top(a);\n input a;\n INV u (.A(2'@1));\nendmodule", "n.v:3:12: constant `2'` needs a base"},
        {"module top(a);\n input a;\n INV u (.A(4'b));\nendmodule", "constant `4'b` needs a base (b, o, d or h) and digits"},
    };
    for (const auto& c : cases) {
        auto f = flat(c.text);
        ASSERT_FALSE(f) << c.text;
        EXPECT_NE(f.error().message().find(c.message), std::string::npos) << f.error().message();
    }
}

// What hostile input may ask for is bounded: nesting, widths, replications,
// and the size of the flattened hierarchy.
TEST(VerilogReader, HostileShapesAreRefused) {
    // One hundred thousand nested braces, far past the 256-level limit the reader enforces.
    std::string deep = "module top(a); input a; INV u (.A(" + std::string(100000, '{') + "a" +
                       std::string(100000, '}') + ")); endmodule";
    // top makes two m0, and each m_i makes two m_{i+1} up to m40, so a full flattening would hold
    // 2^41 inverters; the reader must refuse by size instead.
    std::string doubling = "module top(a); input a; m0 u0 (a); m0 u1 (a); endmodule\n";
    for (int i = 0; i < 40; ++i)
        doubling += "module m" + std::to_string(i) + "(a); input a; m" + std::to_string(i + 1) + " u0 (a); m" +
                    std::to_string(i + 1) + " u1 (a); endmodule\n";
    doubling += "module m40(a); input a; INV u (.A(a)); endmodule\n";
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {deep, "concatenations nested deeper than 256 levels"},
        {"module top(a); input a; wire [99999999:0] w; endmodule", "range [99999999:0] is wider than 1048576 bits"},
        {"module top(a); input a; INV u (.A({1048576{a, a}})); endmodule", "a replication of more than 1048576 parts"},
        {doubling, "holds more than"},
    };
    for (const auto& c : cases) {
        auto f = flat(c.text);
        ASSERT_FALSE(f) << c.message;
        EXPECT_NE(f.error().message().find(c.message), std::string::npos) << f.error().message();
    }
}

// The order Yosys's torder prints: name order, each cell after its drivers,
// depth first; a loop is cut where it closes.
TEST(GateNetlist, OrderFollowsYosysTopologicalSort) {
    const struct {
        // drivers[i] lists the indices of the cells that drive cell i; want is the expected order
        // as indices into names.
        std::vector<std::string> names;
        std::vector<std::vector<std::size_t>> drivers;
        std::vector<std::size_t> want;
    } cases[] = {
        {{"c", "b", "a"}, {{}, {}, {}}, {2, 1, 0}},          // no edges: by name
        {{"a", "b", "c"}, {{2}, {0}, {}}, {2, 0, 1}},        // c -> a -> b
        {{"a", "b"}, {{1}, {0}}, {1, 0}},                    // a loop: b first, reached from a
        {{"x", "y", "z"}, {{}, {2, 0}, {}}, {0, 2, 1}},      // y after its drivers x and z
        {{"a"}, {{0}}, {0}},                                 // a cell driving itself
    };
    for (const auto& c : cases) {
        // Every flag is set, so all cells take part in each ordering.
        std::vector<bool> nodes(c.names.size(), true);
        EXPECT_EQ(yosys_topological_order(c.names, c.drivers, nodes), c.want);
    }
}

// Liberty text with supply pins, a flip-flop, a cell whose pins are named with brackets, and a
// cell made only of supply pins.
constexpr const char* kLibrary = R"(
library (t) {
  type (bus2) { base_type : array; data_type : bit; bit_width : 2; bit_from : 1; bit_to : 0; }
  cell (INV) {
    pg_pin (VDD) { pg_type : primary_power; }
    pg_pin (VSS) { pg_type : primary_ground; }
    pin (A) { direction : input; }
    pin (Y) { direction : output; function : "!A"; }
  }
  cell (DFF) {
    pg_pin (VDD) { pg_type : primary_power; }
    pg_pin (VSS) { pg_type : primary_ground; }
    ff (IQ, IQN) { clocked_on : "CLK"; next_state : "D"; }
    pin (CLK) { direction : input; clock : true; }
    pin (D) { direction : input; }
    pin (Q) { direction : output; function : "IQ"; }
  }
  cell (PICK) {
    pin ("A[0]") { direction : input; }
    pin ("A[1]") { direction : input; }
    pin (Y) { direction : output; function : "A[1]"; }
  }
  cell (FILL) { pg_pin (VDD) { pg_type : primary_power; } pg_pin (VSS) { pg_type : primary_ground; } }
}
)";

Result<GateNetlist> gate(std::string text) {
    // Parsed once on first use and kept in a function-local static for every later test; the
    // EXPECT inside reports a parse failure on the first call.
    static LibertyLibrary* library = [] {
        auto* l = new LibertyLibrary;
        EXPECT_TRUE(l->add_text(kLibrary, "t.lib"));
        return l;
    }();
    return read_gate_netlist({{"n.v", std::move(text)}}, "top", *library);
}

TEST(GateNetlist, SuppliesAndIdleCellsAreLeftOut) {
    // i0, r0 and p0 are kept, giving 3 cells; f0 connects only supplies, ua has no cell on it, and
    // p0's A[0] is tied to VSS.
    auto g = gate(R"(
        module top(VDD, VSS, clk, a, q, y, ua);
          inout VDD; inout VSS; input clk; input [1:0] a; output q; output y; inout ua;
          wire n;
          INV i0 (.A(a[0]), .Y(n), .VDD(VDD), .VSS(VSS));
          DFF r0 (.CLK(clk), .D(n), .Q(q), .VDD(VDD), .VSS(VSS));
          PICK p0 (.\A[0] (VSS), .\A[1] (a[1]), .Y(y));
          FILL f0 (.VDD(VDD), .VSS(VSS));
        endmodule
    )");
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->cells, 3u);
    EXPECT_EQ(g->notes, (std::vector<std::string>{
                            "supply ports left out: VDD, VSS", "inout ports that no cell connects left out: ua",
                            "1 cells that compute nothing left out (fill, tap, decap, diode): FILL x1",
                            "1 signal pins tied to a supply net read as constants"}));
    // The pins named with brackets stay pins: the cell keeps its signal ports.
    EXPECT_NE(g->json.find("\"A[1]\": [6]"), std::string::npos) << g->json;  // the net of a[1]
    // The pin tied to VSS is written as the constant "0" instead of a net.
    EXPECT_NE(g->json.find("\"A[0]\": [\"0\"]"), std::string::npos) << g->json;
    // Supplies vanish from the output entirely, not just from the port list.
    EXPECT_EQ(g->json.find("VDD"), std::string::npos);
    // The cells left out stay known to power analysis, with their signal pins.
    EXPECT_NE(g->json.find("\"korvel_idle_cells\": \"f0\\tFILL\\t\""), std::string::npos) << g->json;
    // The flip-flop's output is a stop: it comes first, by name, not after i0.
    EXPECT_EQ(g->order, "module top\n  cell i0\n  cell p0\n  cell r0\n");
}

TEST(GateNetlist, Refusals) {
    // Each text must be refused with a message containing the fragment: an unknown cell type, a
    // pin the library cell lacks, an output driving a supply net, and a duplicate instance name
    // reported with both places.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"module top(a, y); input a; output y; MYSTERY u (.A(a), .Y(y)); endmodule",
         "cell `u` is of type `MYSTERY`, which no Liberty file given defines"},
        {"module top(a, y); input a; output y; INV u (.A(a), .Y(y), .B(a)); endmodule",
         "cell `u` connects pin `B`, which `INV` does not have"},
        {"module top(VDD, y); inout VDD; output y; INV u (.A(y), .Y(VDD)); endmodule",
         "cell `u` drives supply net bits from its pin `Y`"},
        {"module top(a, y); input a; output y;\n INV u (.A(a), .Y(y));\n INV u (.A(a));\nendmodule",
         "n.v:3:6: a second cell named `u` (the first is at n.v:2:6)"},
    };
    for (const auto& c : cases) {
        auto g = gate(c.text);
        ASSERT_FALSE(g) << c.text;
        EXPECT_NE(g.error().message().find(c.message), std::string::npos) << g.error().message();
    }
}

TEST(GateNetlist, ModuleWithoutCells) {
    // A module of ports only still reads without error: no cells, and the order holds just the
    // module line.
    auto g = gate("module top(input VGND, input VPWR, input [1:0] i, output [1:0] o, inout [3:0] ua); endmodule");
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->cells, 0u);
    EXPECT_EQ(g->order, "module top\n");
}

}  // namespace
}  // namespace korvel
