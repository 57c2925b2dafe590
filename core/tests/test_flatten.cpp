// Flattening of the top module: top choice, cell order, hierarchical names of
// cells and nets, scopes and named signals; and the same on real Yosys output.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netlist/netlist_wrapper.h"

namespace korvel {
namespace {

// Reads the JSON text with read_netlist and throws on failure with the parser's own message. A
// malformed fixture then ends the test with that reason instead of an assertion failing later on
// an empty netlist.
Netlist parse(std::string_view json) {
    auto r = read_netlist(json);
    if (!r) throw std::runtime_error("test netlist does not parse: " + r.error().message());
    return std::move(r).value();
}

// Parse failures throw through parse, so the returned Result only carries errors from
// flatten_netlist itself. The order text goes through read_order_file, and sep and top are passed
// on unchanged, with nullopt meaning none given.
Result<FlatNetlist> flatten(std::string_view json, std::string_view order,
                            std::optional<std::string> sep = std::nullopt,
                            std::optional<std::string> top = std::nullopt) {
    return flatten_netlist(parse(json), read_order_file(order), sep, top);
}

// Throwing variant for tests that expect success: the flattening error's message becomes the
// exception text, so the cause stays visible.
FlatNetlist flatten_ok(std::string_view json, std::string_view order, std::optional<std::string> sep = std::nullopt,
                       std::optional<std::string> top = std::nullopt) {
    auto r = flatten(json, order, std::move(sep), std::move(top));
    if (!r) throw std::runtime_error("flattening failed: " + r.error().message());
    return std::move(r).value();
}

// Turns each HierName into its text form, in order, so whole name lists can be compared with plain
// string vectors.
std::vector<std::string> texts(const std::vector<HierName>& names) {
    std::vector<std::string> out;
    for (const auto& h : names) out.push_back(h.text());
    return out;
}

// Collects an OrderedMap's keys in iteration order. The tests use it to check that the re-keyed
// cells and netnames maps follow the expected order.
template <class V>
std::vector<std::string> keys(const OrderedMap<V>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

// Uses a set so the scope checks ignore both the order of f.scopes and any repeated entries.
std::set<ScopePath> scope_set(const FlatNetlist& f) { return {f.scopes.begin(), f.scopes.end()}; }

// A module with the given "top" attribute JSON (or none) and one cell `c`.
std::string module_json(const std::string& top_attr) {
    // An empty top_attr leaves out the "top" attribute entirely rather than giving it an empty
    // value. "1" gives {"top": 1}, while a quoted argument gives a text value. Each module has one
    // NOT cell c from net 2 to net 3, which kOrderTop and kOrderBoth list.
    std::string attrs = top_attr.empty() ? "{}" : R"({"top": )" + top_attr + "}";
    return R"({"attributes": )" + attrs +
           R"(, "cells": {"c": {"type": "$_NOT_", "connections": {"A": [2], "Y": [3]}}}})";
}

// ---------------------------------------------------------------------------
// Names and bits.

TEST(HierNames, TextJoinsScopeAndName) {
    // A name with no scope is its text unchanged, dots included; scope elements are each followed
    // by a dot before the name.
    EXPECT_EQ((HierName{{}, "a.b"}).text(), "a.b");
    EXPECT_EQ((HierName{{"u_a", "u_b"}, "n"}).text(), "u_a.u_b.n");
    // An empty scope element still contributes its dot, so the text begins with one.
    EXPECT_EQ((HierName{{""}, "n"}).text(), ".n");
    // join_scope of an empty path is the empty string, and empty middle elements keep both dots.
    EXPECT_EQ(join_scope({}), "");
    EXPECT_EQ(join_scope({"x", "", "y"}), "x..y");
    // Equal text forms, different names: the hash must not merge them.
    EXPECT_NE((HierName{{"a"}, "b"}), (HierName{{}, "a.b"}));
}

// scope is passed to make_hier_name as given, raw is the local name as it appears in the netlist,
// and name is the expected cleaned result.
struct MakeNameCase {
    ScopePath scope;
    std::string raw;
    std::string name;
};

class MakeHierName : public ::testing::TestWithParam<MakeNameCase> {};

// Checks that the scope comes back unchanged and only the local name is cleaned.
TEST_P(MakeHierName, CleansTheLocalName) {
    const auto& c = GetParam();
    HierName h = make_hier_name(c.scope, c.raw);
    EXPECT_EQ(h.scope, c.scope);
    EXPECT_EQ(h.name, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeHierName,
    ::testing::Values(
        MakeNameCase{{}, "$flatten\\u_core.x", "$flatten\\u_core.x"},  // top level: unchanged
        MakeNameCase{{"u_core"}, "$flatten\\u_core.$and$top.v:12$7", "$and$top.v:12$7"},
        MakeNameCase{{"u_core"}, "u_core.count", "count"},
        MakeNameCase{{"u_a", "u_b"}, "u_a.u_b.n", "n"},
        MakeNameCase{{"u_a", "u_b"}, "u_a.n", "u_a.n"},        // prefix must be the whole path
        MakeNameCase{{"u_core"}, "u_corex.n", "u_corex.n"},     // prefix ends with the dot
        MakeNameCase{{"u_core"}, "$flatten\\", ""},              // exactly the 9 characters
        MakeNameCase{{"u_core"}, "$flatten", "$flatten"},        // too short to strip
        MakeNameCase{{"u_core"}, "u_core.", ""}));

// Net bits map to their own id and the constants Zero and One map to nets 0 and 1. After
// conversion, a constant and the net of that number look the same.
TEST(BitToNet, ConstantsAndNets) {
    EXPECT_EQ(bit_to_net(BitVal::of_net(0)).value(), 0u);
    EXPECT_EQ(bit_to_net(BitVal::of_net(123456789)).value(), 123456789u);
    EXPECT_EQ(bit_to_net(BitVal::constant(BitVal::Kind::Zero)).value(), 0u);
    EXPECT_EQ(bit_to_net(BitVal::constant(BitVal::Kind::One)).value(), 1u);
    // X and Z constants have no net. They fail with a Port-kind error whose message names the
    // letter.
    auto x = bit_to_net(BitVal::constant(BitVal::Kind::X));
    ASSERT_FALSE(x);
    EXPECT_TRUE(x.error().is(DesignError::Kind::Port));
    EXPECT_EQ(x.error().message(), "Direction `X` not supported");
    EXPECT_EQ(bit_to_net(BitVal::constant(BitVal::Kind::Z)).error().message(), "Direction `Z` not supported");
}

// ---------------------------------------------------------------------------
// Choosing the top module.

struct TopCase {
    const char* what;
    // Spliced into {"modules": {...}}, so it is a comma-separated list of "name": module entries,
    // or empty for no modules.
    std::string modules;  // the body of "modules"
    std::string order;
    // A top module name passed by the caller; nullopt lets the attribute decide.
    std::optional<std::string> top;
    std::optional<std::string> chosen;  // nullopt: "Missing top module"
};

class TopChoice : public ::testing::TestWithParam<TopCase> {};

// On success, checks both the chosen name and that top_module() refers to the very Module stored
// in netlist.modules. Every failing row must report the TopModule kind with the same message,
// whatever the cause.
TEST_P(TopChoice, PicksOrFails) {
    const auto& c = GetParam();
    auto r = flatten(R"({"modules": {)" + c.modules + "}}", c.order, std::nullopt, c.top);
    if (c.chosen) {
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        EXPECT_EQ(r->top, *c.chosen) << c.what;
        EXPECT_EQ(&r->top_module(), r->netlist.modules.find(*c.chosen));
    } else {
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().is(DesignError::Kind::TopModule)) << c.what;
        EXPECT_EQ(r.error().message(), "Missing top module");
    }
}

// Both order files name the cell c that module_json puts in every module.
const std::string kOrderTop = "module top\ncell c\n";
const std::string kOrderBoth = "module a\ncell c\nmodule b\ncell c\n";

// From the rows: a "top" attribute counts when it is the number 1 or text reading as one in base 2
// (32 digits, or a leading +). It does not count for "10", "true" or 2. Among several tops the
// first in file order wins. A given name needs no attribute but must exist. The order file must
// name the chosen module, and in "1$top" the module name is taken after the "$".
INSTANTIATE_TEST_SUITE_P(
    Cases, TopChoice,
    ::testing::Values(
        TopCase{"number 1", R"("top": )" + module_json("1"), kOrderTop, {}, "top"},
        TopCase{"32-digit base-2 text", R"("top": )" + module_json(R"("00000000000000000000000000000001")"),
                kOrderTop, {}, "top"},
        TopCase{"text with leading +", R"("top": )" + module_json(R"("+1")"), kOrderTop, {}, "top"},
        TopCase{"text true does not count", R"("top": )" + module_json(R"("true")"), kOrderTop, {}, {}},
        TopCase{"number 2 does not count", R"("top": )" + module_json("2"), kOrderTop, {}, {}},
        TopCase{"text 10 does not count", R"("top": )" + module_json(R"("10")"), kOrderTop, {}, {}},
        TopCase{"no attribute and no name", R"("top": )" + module_json(""), kOrderTop, {}, {}},
        TopCase{"two tops: the first in the file", R"("b": )" + module_json("1") + R"(, "a": )" + module_json("1"),
                kOrderBoth, {}, "b"},
        TopCase{"first module without top is skipped", R"("a": )" + module_json("0") + R"(, "b": )" + module_json("1"),
                kOrderBoth, {}, "b"},
        TopCase{"a given name needs no attribute", R"("a": )" + module_json("") + R"(, "b": )" + module_json("1"),
                kOrderBoth, "a", "a"},
        TopCase{"a given name that names no module", R"("top": )" + module_json("1"), kOrderTop, "nope", {}},
        TopCase{"order file lists another module", R"("top": )" + module_json("1"), "module other\ncell c\n", {}, {}},
        TopCase{"empty order file", R"("top": )" + module_json("1"), "", {}, {}},
        TopCase{"order module after its $", R"("top": )" + module_json("1"), "module 1$top\ncell c\n", {}, "top"},
        TopCase{"no modules at all", "", kOrderTop, {}, {}}));

// ---------------------------------------------------------------------------
// Cell order.

const char* kFiveCells = R"({"modules": {"top": {"attributes": {"top": 1}, "cells": {
    "e": {"type": "$_NOT_", "connections": {}},
    "d": {"type": "$_NOT_", "connections": {}},
    "c": {"type": "$_NOT_", "connections": {}},
    "b": {"type": "$_NOT_", "connections": {}},
    "a": {"type": "$_NOT_", "connections": {}}}}}})";

// order is the order file text, and expected is the resulting cell name order.
struct SortCase {
    const char* what;
    std::string order;
    std::vector<std::string> expected;
};

class CellOrder : public ::testing::TestWithParam<SortCase> {};

// Checks both cell_names and the cells map of the flattened top.
TEST_P(CellOrder, ListedThenUnlistedInFileOrder) {
    const auto& c = GetParam();
    FlatNetlist f = flatten_ok(kFiveCells, c.order);
    EXPECT_EQ(texts(f.cell_names), c.expected) << c.what;
    // The re-keyed cells map follows the same order.
    EXPECT_EQ(keys(f.top_module().cells), c.expected) << c.what;
}

// Listed cells come first in the order of their first listing, then unlisted cells in JSON file
// order (e, d, c, b, a). For example, listing b and d gives b, d, e, c, a. Unknown names are
// skipped, and a leading backslash in a listed name is dropped before matching.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellOrder,
    ::testing::Values(
        SortCase{"all listed", "module top\ncell a\ncell b\ncell c\ncell d\ncell e\n", {"a", "b", "c", "d", "e"}},
        SortCase{"none listed keeps file order", "module top\n", {"e", "d", "c", "b", "a"}},
        SortCase{"unlisted follow in file order", "module top\ncell b\ncell d\n", {"b", "d", "e", "c", "a"}},
        SortCase{"a repeated listing keeps its first position", "module top\ncell c\ncell a\ncell c\n",
                 {"c", "a", "e", "d", "b"}},
        SortCase{"names that are not cells are ignored", "module top\ncell zz\ncell a\ncell yy\ncell b\n",
                 {"a", "b", "e", "d", "c"}},
        SortCase{"escaped public names as torder writes them", "module top\ncell \\c\ncell \\a\n",
                 {"c", "a", "e", "d", "b"}}));

// ---------------------------------------------------------------------------
// Naming of cells and nets.

struct NameCase {
    const char* what;
    std::string cell_name;  // also used as the net name
    std::string attributes;  // JSON object
    // nullopt means no separator, so names are not split on any character.
    std::optional<std::string> sep;
    HierName cell;          // the cell's expected name
    HierName net;           // a net of the same name and attributes
};

class Naming : public ::testing::TestWithParam<NameCase> {};

std::string escape_json(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '\\' || ch == '"') out += '\\';
        out += ch;
    }
    return out;
}

// Builds a top module with one cell and one netname that share the same name and attributes, the
// net on bit 5. The cell and net naming rules can then be compared side by side, including the
// re-keyed maps and signals_by_name.
TEST_P(Naming, CellsAndNets) {
    const auto& c = GetParam();
    const std::string name = escape_json(c.cell_name);
    const std::string json = R"({"modules": {"top": {"attributes": {"top": 1}, "cells": {")" + name +
                             R"(": {"type": "$_NOT_", "attributes": )" + c.attributes +
                             R"(, "connections": {}}}, "netnames": {")" + name + R"(": {"bits": [5], "attributes": )" +
                             c.attributes + "}}}}}";
    // The order file lists the module but no cells, so the single cell is placed by file order.
    FlatNetlist f = flatten_ok(json, "module top\n", c.sep);
    ASSERT_EQ(f.cell_names.size(), 1u);
    EXPECT_EQ(f.cell_names[0].scope, c.cell.scope) << c.what;
    EXPECT_EQ(f.cell_names[0].name, c.cell.name) << c.what;
    ASSERT_EQ(f.signals.size(), 1u);
    // There is exactly one signal, so its first entry is the net under test.
    const auto& [net, ids] = *f.signals.begin();
    EXPECT_EQ(net.scope, c.net.scope) << c.what;
    EXPECT_EQ(net.name, c.net.name) << c.what;
    EXPECT_EQ(ids, std::vector<NetId>{5});
    EXPECT_EQ(keys(f.top_module().cells), std::vector<std::string>{c.cell.text()});
    EXPECT_EQ(keys(f.top_module().netnames), std::vector<std::string>{c.net.text()});
    ASSERT_TRUE(f.signals_by_name.contains(c.net.text()));
}

// Precedence shown by the rows, for cells: a text scopename (losing one trailing blank, ignored
// when it looks like a bit vector or is a number) beats the separator. For nets: scopename beats
// hdlname, which beats the separator, and hdlname splits on spaces with its last word as the name.
// The separator splits at every occurrence, keeps empty pieces, and splits nothing when empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Naming,
    ::testing::Values(
        NameCase{"no separator, no attributes: names stay whole", "a.b.c", "{}", {}, {{}, "a.b.c"}, {{}, "a.b.c"}},
        NameCase{"separator splits", "a.b.c", "{}", ".", {{"a", "b"}, "c"}, {{"a", "b"}, "c"}},
        NameCase{"empty pieces are kept", "a..b", "{}", ".", {{"a", ""}, "b"}, {{"a", ""}, "b"}},
        NameCase{"multi-character separator", "a::b.c", "{}", "::", {{"a"}, "b.c"}, {{"a"}, "b.c"}},
        NameCase{"an empty separator splits nothing", "a.b", "{}", "", {{}, "a.b"}, {{}, "a.b"}},
        // Every separator splits, the dot of a source location included.
        NameCase{"yosys flatten prefix with separator", "$flatten\\u_core.$and$top.v:12$7", "{}", ".",
                 {{"$flatten\\u_core", "$and$top"}, "v:12$7"}, {{"$flatten\\u_core", "$and$top"}, "v:12$7"}},
        NameCase{"scopename wins over the separator", "$flatten\\u_core.$and$top.v:12$7",
                 R"({"scopename": "u_core"})", ".", {{"u_core"}, "$and$top.v:12$7"}, {{"u_core"}, "$and$top.v:12$7"}},
        NameCase{"scopename loses one trailing blank", "u_core.x", R"({"scopename": "u_core "})", {},
                 {{"u_core"}, "x"}, {{"u_core"}, "x"}},
        NameCase{"a bit-vector scopename is not a name", "u.x", R"({"scopename": "01xz"})", ".", {{"u"}, "x"},
                 {{"u"}, "x"}},
        NameCase{"a numeric scopename is not a name", "u.x", R"({"scopename": 7})", {}, {{}, "u.x"}, {{}, "u.x"}},
        NameCase{"hdlname names nets only", "u_a.count", R"({"hdlname": "u_a count"})", {}, {{}, "u_a.count"},
                 {{"u_a"}, "count"}},
        NameCase{"hdlname beats the separator for nets", "u_a/count", R"({"hdlname": "u_a u_b count"})", "/",
                 {{"u_a"}, "count"}, {{"u_a", "u_b"}, "count"}},
        NameCase{"scopename beats hdlname for nets", "s.n", R"({"scopename": "s", "hdlname": "h n"})", {},
                 {{"s"}, "n"}, {{"s"}, "n"}},
        NameCase{"a single-word hdlname is top level", "weird", R"({"hdlname": "clk"})", {}, {{}, "weird"},
                 {{}, "clk"}}));

// $scopeinfo cells leave both cell_names and the cells map but add scopes. hdlname "u_a u_b "
// gives {u_a, u_b}, with the trailing blank adding no element. A cell without hdlname, or with a
// bit-vector hdlname like "0101", uses its cell name as a one-element scope.
TEST(Flatten, ScopeInfoCellsGiveScopesOnly) {
    FlatNetlist f = flatten_ok(R"({"modules": {"top": {"attributes": {"top": 1}, "cells": {
        "u_a.u_b": {"type": "$scopeinfo", "attributes": {"hdlname": "u_a u_b "}, "connections": {}},
        "u_c": {"type": "$scopeinfo", "connections": {}},
        "u_d": {"type": "$scopeinfo", "attributes": {"hdlname": "0101"}, "connections": {}},
        "g": {"type": "$_NOT_", "connections": {}}}}}})",
                               "module top\ncell g\n");
    EXPECT_EQ(texts(f.cell_names), std::vector<std::string>{"g"});
    EXPECT_EQ(keys(f.top_module().cells), std::vector<std::string>{"g"});
    EXPECT_EQ(scope_set(f), (std::set<ScopePath>{{"u_a", "u_b"}, {"u_c"}, {"u_d"}}));
}

TEST(Flatten, ScopesCollectCellSplitsAndSignalScopes) {
    // With a separator, a cell without it records the empty scope; a cell named
    // through scopename records nothing; every signal's scope is recorded.
    FlatNetlist f = flatten_ok(R"({"modules": {"top": {"attributes": {"top": 1},
        "cells": {"plain": {"type": "$_NOT_", "connections": {}},
                  "s.x": {"type": "$_NOT_", "attributes": {"scopename": "sc"}, "connections": {}},
                  "u.v.w": {"type": "$_NOT_", "connections": {}}},
        "netnames": {"m.n": {"bits": [2], "attributes": {"hdlname": "h n"}}}}}})",
                               "module top\n", ".");
    // The net's scope comes from hdlname, {h}, not from splitting "m.n", so {m} is absent. {sc} is
    // absent too, because scopename cells record no scope.
    EXPECT_EQ(scope_set(f), (std::set<ScopePath>{{}, {"u", "v"}, {"h"}}));
    // Without a separator and without top-level signals the empty scope is absent.
    FlatNetlist g = flatten_ok(R"({"modules": {"top": {"attributes": {"top": 1},
        "cells": {"plain": {"type": "$_NOT_", "connections": {}}},
        "netnames": {"n": {"bits": [2], "attributes": {"hdlname": "h n"}}}}}})",
                               "module top\n");
    EXPECT_EQ(scope_set(g), (std::set<ScopePath>{{"h"}}));
}

TEST(Flatten, SameTextFormTwice) {
    // Two cells ending with one text form: both names stay in cell_names, the
    // later record replaces the earlier one at the earlier position.
    FlatNetlist f = flatten_ok(R"({"modules": {"top": {"attributes": {"top": 1}, "cells": {
        "a.x": {"type": "$_AND_", "connections": {}},
        "b": {"type": "$_OR_", "connections": {}},
        "x": {"type": "$_XOR_", "attributes": {"scopename": "a"}, "connections": {}}}}}})",
                               "module top\n", ".");
    // "x" with scopename a and "a.x" split at the dot share the text "a.x", so it appears twice.
    EXPECT_EQ(texts(f.cell_names), (std::vector<std::string>{"a.x", "b", "a.x"}));
    const auto& cells = f.top_module().cells;
    EXPECT_EQ(keys(cells), (std::vector<std::string>{"a.x", "b"}));
    // The entry keeps the first cell's position but holds the later cell's record.
    EXPECT_EQ(cells.find("a.x")->type, "$_XOR_");
}

TEST(Flatten, SignalsAndNetnames) {
    FlatNetlist f = flatten_ok(R"({"modules": {"top": {"attributes": {"top": 1},
        "netnames": {
          "z": {"hide_name": 1, "bits": [4, "0", "1", 7]},
          "u.n": {"bits": [2]},
          "dup": {"bits": [3], "attributes": {"hdlname": "u n"}},
          "a": {"bits": []}}}}})",
                               "module top\n", ".");
    // File order, re-keyed; two nets with one text form share the first key.
    EXPECT_EQ(keys(f.top_module().netnames), (std::vector<std::string>{"z", "u.n", "a"}));
    // The "u.n" key holds dup's bit 3: dup's hdlname "u n" gives the same name {u} n, so the later
    // record replaced the first under the earlier key.
    EXPECT_EQ(f.top_module().netnames.find("u.n")->bits, std::vector<BitVal>{BitVal::of_net(3)});
    // Hidden names are kept in the netnames record as well as in signals.
    EXPECT_EQ(f.top_module().netnames.find("z")->hide_name, 1u);
    // Hidden names count; constants become nets 0 and 1; the last entry wins.
    EXPECT_EQ(f.signals.at(HierName{{}, "z"}), (std::vector<NetId>{4, 0, 1, 7}));
    EXPECT_EQ(f.signals.at(HierName{{"u"}, "n"}), std::vector<NetId>{3});
    EXPECT_EQ(f.signals.at(HierName{{}, "a"}), std::vector<NetId>{});
    // Three names, not four, since "u.n" and dup merge; an empty bit list still makes a signal.
    EXPECT_EQ(f.signals.size(), 3u);
    EXPECT_EQ(f.signals_by_name.size(), 3u);
    EXPECT_EQ(f.signals_by_name.at("u.n"), std::vector<NetId>{3});
}

// Flattening rewrites only the top module. Other modules and their cells keep their keys, the
// netlist's creator survives, and the top keeps its ports, both attributes, cell parameters and
// port directions.
TEST(Flatten, OtherModulesAndFieldsSurvive) {
    FlatNetlist f = flatten_ok(R"({"creator": "me", "modules": {
        "sub": {"cells": {"q": {"type": "$_NOT_", "connections": {}}}},
        "top": {"attributes": {"top": 1, "src": "t.v"}, "ports": {"a": {"direction": "input", "bits": [2]}},
                "cells": {"g": {"type": "$_NOT_", "parameters": {"P": "01"}, "port_directions": {"A": "input"},
                                "connections": {"A": [2]}}}}}})",
                               "module top\n");
    EXPECT_EQ(f.netlist.creator, "me");
    EXPECT_EQ(keys(f.netlist.modules), (std::vector<std::string>{"sub", "top"}));
    EXPECT_EQ(keys(f.netlist.modules.find("sub")->cells), std::vector<std::string>{"q"});
    const Module& top = f.top_module();
    EXPECT_EQ(keys(top.ports), std::vector<std::string>{"a"});
    EXPECT_EQ(top.attributes.size(), 2u);
    const Cell& g = *top.cells.find("g");
    EXPECT_EQ(g.parameters.find("P")->text, "01");
    EXPECT_EQ(*g.port_directions.find("A"), PortDirection::Input);
}

// An x or z bit in any netname fails the whole flatten with the same Port error as bit_to_net,
// even though another net is valid.
TEST(Flatten, UndefinedNetBitsFail) {
    for (const auto& [bit, letter] : {std::pair{"x", "X"}, std::pair{"z", "Z"}}) {
        auto r = flatten(std::string(R"({"modules": {"top": {"attributes": {"top": 1},
            "netnames": {"ok": {"bits": [2]}, "bad": {"bits": [3, ")") + bit + R"("]}}}}})",
                         "module top\n");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(DesignError::Kind::Port));
        EXPECT_EQ(r.error().message(), std::string("Direction `") + letter + "` not supported");
    }
}

// ---------------------------------------------------------------------------
// Real Yosys output: a two-level hierarchy (tests/data/yosys_hier, see regen.sh).

std::string read_file(const std::string& path) {
    // Binary mode keeps the file's bytes unchanged; an unopenable file throws with its path.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stem picks the fixture pair under KORVEL_TEST_DATA/yosys_hier. "" gives netlist.json and
// torder.txt, and "_hdlname" gives netlist_hdlname.json and torder_hdlname.txt.
FlatNetlist load_fixture(const std::string& stem, std::optional<std::string> sep) {
    const std::string dir = std::string(KORVEL_TEST_DATA) + "/yosys_hier/";
    return flatten_ok(read_file(dir + "netlist" + stem + ".json"), read_file(dir + "torder" + stem + ".txt"),
                      std::move(sep));
}

// This fixture names cells through scopename and is flattened without a separator.
TEST(YosysFixture, ScopenameFlavour) {
    FlatNetlist f = load_fixture("", std::nullopt);
    EXPECT_EQ(f.top, "top");
    // 43 cells, 4 of them $scopeinfo; the order file lists the other 39.
    ASSERT_EQ(f.cell_names.size(), 39u);
    EXPECT_EQ(f.top_module().cells.size(), 39u);
    // The order file's order is kept: its first and last entries.
    EXPECT_EQ(f.cell_names.front().text(), "$abc$235$blif$235$0");
    EXPECT_EQ(f.cell_names.back(), (HierName{{"u_b"}, "$auto$ff.cc:337:slice$154"}));
    // A register of u_a: scopename u_a, "$flatten\u_a." stripped.
    EXPECT_NE(std::find(f.cell_names.begin(), f.cell_names.end(), HierName{{"u_a"}, "$auto$ff.cc:337:slice$151"}),
              f.cell_names.end());
    // Cells two levels down carry the scopename "u_a u_inc", used whole as
    // one scope element; the "$flatten\" prefix still goes.
    EXPECT_NE(std::find(f.cell_names.begin(), f.cell_names.end(),
                        HierName{{"u_a u_inc"}, "u_a.\\u_inc.$abc$236$blif$236$0"}),
              f.cell_names.end());
    // Every name in cell_names must be a key of the re-keyed cells map under its text form.
    for (const auto& h : f.cell_names) EXPECT_TRUE(f.top_module().cells.contains(h.text())) << h.text();

    // Nets named through hdlname.
    EXPECT_EQ(f.signals.at(HierName{{"u_a", "u_inc"}, "a"}), f.signals.at(HierName{{}, "a_count"}));
    EXPECT_EQ(f.signals.at(HierName{{"u_b"}, "count"}), f.signals.at(HierName{{}, "b_count"}));
    // A signal tied to the constant one resolves to net 1.
    EXPECT_EQ(f.signals.at(HierName{{"u_a"}, "step"}), std::vector<NetId>{1});
    EXPECT_EQ(f.signals_by_name.at("sum").size(), 5u);
    EXPECT_EQ(f.signals_by_name.at("clk"), std::vector<NetId>{2});

    // Scopes: the $scopeinfo paths, the top level and every signal's scope.
    auto s = scope_set(f);
    for (const ScopePath& p : std::vector<ScopePath>{{}, {"u_a"}, {"u_b"}, {"u_a", "u_inc"}, {"u_b", "u_inc"}})
        EXPECT_TRUE(s.contains(p)) << join_scope(p);
}

TEST(YosysFixture, HdlnameFlavourWithSeparator) {
    FlatNetlist f = load_fixture("_hdlname", ".");
    ASSERT_EQ(f.cell_names.size(), 39u);
    EXPECT_NE(std::find(f.cell_names.begin(), f.cell_names.end(),
                        HierName{{"$flatten\\u_a", "\\u_inc"}, "$abc$236$blif$236$0"}),
              f.cell_names.end());
    EXPECT_NE(std::find(f.cell_names.begin(), f.cell_names.end(),
                        HierName{{"$flatten\\u_b", "$auto$ff"}, "cc:337:slice$153"}),
              f.cell_names.end());
    // Nets still take their scope from hdlname even though the separator is set.
    EXPECT_EQ(f.signals.at(HierName{{"u_b", "u_inc"}, "y"}).size(), 4u);
    auto s = scope_set(f);
    for (const ScopePath& p : std::vector<ScopePath>{{}, {"u_a"}, {"u_a", "u_inc"}, {"$flatten\\u_a", "\\u_inc"}})
        EXPECT_TRUE(s.contains(p)) << join_scope(p);

    // Without a separator every cell stays at the top level, dots included.
    FlatNetlist whole = load_fixture("_hdlname", std::nullopt);
    for (const auto& h : whole.cell_names) EXPECT_TRUE(h.scope.empty()) << h.text();
}

}  // namespace
}  // namespace korvel
