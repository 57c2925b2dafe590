// Design assembly: cell records in evaluation order, the cell mapping, the
// construction diagnostics, the port table, whole-design construction and the
// netlist graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "design/design.h"

namespace korvel {
namespace {

// Parses fixture JSON into a Netlist, or throws with the reader's message. A malformed fixture
// then fails the test that uses it with a readable cause, rather than leaving a half-built netlist
// behind.
Netlist parse(std::string_view json) {
    auto r = read_netlist(json);
    if (!r) throw std::runtime_error("test netlist does not parse: " + r.error().message());
    return std::move(r).value();
}

// Builds a flattened netlist from JSON plus order-file text. The default order names only the top
// module, so no cell is listed. The optional separator is passed through unchanged, and the fourth
// argument is always nullopt here. A parse or flatten failure throws, so each caller receives a
// usable FlatNetlist or the test aborts.
FlatNetlist flat_of(std::string_view json, std::string_view order = "module top\n",
                    std::optional<std::string> sep = std::nullopt) {
    auto r = flatten_netlist(parse(json), read_order_file(order), sep, std::nullopt);
    if (!r) throw std::runtime_error("flattening failed: " + r.error().message());
    return std::move(r).value();
}

// A top module holding the given cells (JSON members of "cells") and ports.
std::string top_json(const std::string& cells, const std::string& ports = "", const std::string& nets = "") {
    // The three fragments are spliced in raw, so each must be a valid run of JSON object members
    // separated by commas. An empty fragment yields an empty object. The "top" attribute marks the
    // module so flattening selects it without any hint from elsewhere.
    return R"({"modules": {"top": {"attributes": {"top": 1}, "ports": {)" + ports + R"(}, "cells": {)" + cells +
           R"(}, "netnames": {)" + nets + "}}}}";
}

// A $_NOT_ cell reading net a and driving net y.
std::string not_cell(const std::string& name, int a, int y) {
    // Net ids are written as JSON integers, so they name real nets rather than the constant
    // strings "0" and "1". The cell declares its port directions, which the graph tests below rely
    // on for g1 and g3.
    return "\"" + name + R"(": {"type": "$_NOT_", "port_directions": {"A": "input", "Y": "output"},)" +
           R"( "connections": {"A": [)" + std::to_string(a) + R"(], "Y": [)" + std::to_string(y) + "]}}";
}

// Sets or unsets an environment variable for the life of the guard.
class EnvGuard {
public:
    // Reads the previous value before touching the variable so the destructor can restore it. A
    // null value unsets the variable instead of setting it to an empty string.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // If the variable existed before, the destructor writes its old value back; otherwise it
    // removes it. KORVEL_DEBUG therefore leaves each test scope as it entered, even when an EXPECT
    // fails.
    ~EnvGuard() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is stored, so the caller's string must outlive the guard. Every use in this
    // file passes a string literal.
    const char* name_;
    // nullopt means the variable was not set when the guard was made.
    std::optional<std::string> old_;
};

// Collects the first pin of each record in list order. Each not_cell fixture has a distinct A net,
// so this sequence identifies the cells and shows their evaluation order.
std::vector<std::uint32_t> first_pins(const CellList& list) {
    std::vector<std::uint32_t> out;
    for (const auto& c : list.cells) out.push_back(c.pin[0]);
    return out;
}

// Instantiates with an optional cell mapping (null means no renaming) and throws on error, for
// tests that only inspect a successful result.
CellList instantiate_ok(const FlatNetlist& f, const CellMapping* mapping = nullptr) {
    auto r = instantiate_cells(f, mapping);
    if (!r) throw std::runtime_error("instantiation failed: " + r.error().message());
    return std::move(r).value();
}

// ---------------------------------------------------------------------------
// Evaluation order.

TEST(Instantiate, ListIsTheReverseOfTheCellOrder) {
    // Three inverters whose A nets 10, 11 and 12 identify c1, c2 and c3.
    const std::string cells = not_cell("c1", 10, 20) + "," + not_cell("c2", 11, 21) + "," + not_cell("c3", 12, 22);
    CellList all = instantiate_ok(flat_of(top_json(cells), "module top\ncell c1\ncell c2\ncell c3\n"));
    // The order file lists c1, c2, c3, and the records come out c3, c2, c1.
    EXPECT_EQ(first_pins(all), (std::vector<std::uint32_t>{12, 11, 10}));
    // Capacity equal to the cell count shows the vector is sized exactly, with no growth slack.
    EXPECT_EQ(all.cells.capacity(), 3u);
    // max_net is the largest net id on any pin, here c3's output 22, not the count of cells or
    // nets.
    EXPECT_EQ(all.max_net, 22u);

    // Unlisted cells come before every listed one, in reverse file order.
    CellList some = instantiate_ok(flat_of(top_json(cells), "module top\ncell c2\n"));
    // Only c2 is listed. The unlisted c1 and c3 come first in reverse file order (c3 with net 12,
    // then c1 with net 10), and the listed c2 (net 11) comes last.
    EXPECT_EQ(first_pins(some), (std::vector<std::uint32_t>{12, 10, 11}));
}

// g is a mux whose A has two bits, and h is an AND with no Y connection. With the default order
// neither cell is listed, so records appear in reverse file order: h first, then g.
TEST(Instantiate, RecordsHoldTheirPins) {
    CellList l = instantiate_ok(flat_of(top_json(
        R"("g": {"type": "$_MUX_", "connections": {"A": [5, 9], "B": ["1"], "S": ["0"], "Y": [6]}},)"
        R"("h": {"type": "$_AND_", "connections": {"A": [7], "B": [8]}})")));
    ASSERT_EQ(l.cells.size(), 2u);
    EXPECT_EQ(l.cells[0].kind, Kind::Gate_AND);
    // Pin slot 2 of an AND is Y; an absent output connection is stored as net 0.
    EXPECT_EQ(l.cells[0].pin[2], 0u);  // missing Y: the constant-0 net
    EXPECT_EQ(l.cells[1].kind, Kind::Gate_MUX);
    // Mux slots run A, B, S, Y. Only A's first bit (5) is kept, and the constant strings "1" and
    // "0" become nets 1 and 0.
    EXPECT_EQ((std::vector<std::uint32_t>(l.cells[1].pin, l.cells[1].pin + 4)),
              (std::vector<std::uint32_t>{5, 1, 0, 6}));
}

// ---------------------------------------------------------------------------
// The cell mapping.

using PinMap = std::unordered_map<std::string, std::string>;

// One mapping scenario: the cell's type and connections, a mapping applied before instantiation,
// and the expected outcome.
struct MappingCase {
    const char* what;
    std::string type;
    std::string connections;  // JSON object
    // Keyed by source type. Each entry gives a target type and an optional pin-rename table;
    // nullopt keeps the original pin names.
    CellMapping mapping;
    // A value expects success with that kind; nullopt expects failure, whose text is in failure.
    std::optional<Kind> kind;          // expected kind, or a failure
    std::vector<std::uint32_t> pins;   // expected first pins
    // The exact text "no entry found for key" selects the thrown-fault branch of the test instead
    // of the error-result branch.
    std::string failure;               // message of the failure or fault
};

class Mapping : public ::testing::TestWithParam<MappingCase> {};

// Three outcomes are checked. A pin with no entry in a present rename table throws InternalFault
// instead of returning an error. An unknown target or source type returns a Cell error. Otherwise
// exactly one record is built with the expected kind and pins.
TEST_P(Mapping, RenamesTypesAndPins) {
    const auto& c = GetParam();
    FlatNetlist f =
        flat_of(top_json(R"("g": {"type": ")" + c.type + R"(", "connections": )" + c.connections + "}"));
    if (!c.kind && c.failure == "no entry found for key") {
        try {
            (void)instantiate_cells(f, &c.mapping);
            // Reached only if instantiate_cells returned normally, which this case must not do.
            FAIL() << c.what << ": no fault";
        } catch (const InternalFault& e) {
            EXPECT_STREQ(e.what(), "no entry found for key") << c.what;
        }
        return;
    }
    auto r = instantiate_cells(f, &c.mapping);
    if (!c.kind) {
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().is(DesignError::Kind::Cell)) << c.what;
        EXPECT_EQ(r.error().message(), c.failure) << c.what;
        return;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    ASSERT_EQ(r->cells.size(), 1u);
    EXPECT_EQ(r->cells[0].kind, *c.kind) << c.what;
    // Compares only as many leading pin slots as the case lists, so slots past those are not
    // checked.
    EXPECT_EQ(std::vector<std::uint32_t>(r->cells[0].pin, r->cells[0].pin + c.pins.size()), c.pins) << c.what;
}

// Pins I0, I1 and O on nets 2, 3 and 4. The rename cases map them onto A, B and Y. The
// unknown-type cases reuse them as arbitrary connections.
const std::string kAbcy = R"({"I0": [2], "I1": [3], "O": [4]})";

// In the "two pins onto one name" case, P and Q both rename to A. Connections are handled in name
// order, so Q's net 6 overwrites P's net 5, and the unconnected Y slot holds net 0, giving {6, 3,
// 0}. An empty rename table faults like a partial one, unlike nullopt. The lowercase "$_and_" case
// shows type lookup is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mapping,
    ::testing::Values(
        MappingCase{"type and pins renamed", "MYAND", kAbcy,
                    {{"MYAND", {"$_AND_", PinMap{{"I0", "A"}, {"I1", "B"}, {"O", "Y"}}}}}, Kind::Gate_AND, {2, 3, 4}},
        MappingCase{"a word-level type onto a standard cell", "$and", R"({"A": [2], "B": [3], "Y": [4]})",
                    {{"$and", {"AND2x2_ASAP7_75t_R", PinMap{{"A", "A"}, {"B", "B"}, {"Y", "Y"}}}}}, Kind::Std_AND2,
                    {2, 3, 4}},
        MappingCase{"identity pin map", "$_OR_", R"({"A": [2], "B": [3], "Y": [4]})",
                    {{"$_OR_", {"$_XOR_", PinMap{{"A", "A"}, {"B", "B"}, {"Y", "Y"}}}}}, Kind::Gate_XOR, {2, 3, 4}},
        MappingCase{"no pin map keeps the pin names", "$_OR_", R"({"A": [2], "B": [3], "Y": [4]})",
                    {{"$_OR_", {"$_AND_", std::nullopt}}}, Kind::Gate_AND, {2, 3, 4}},
        MappingCase{"other types are not touched", "$_OR_", R"({"A": [2], "B": [3], "Y": [4]})",
                    {{"$_AND_", {"$_XOR_", std::nullopt}}}, Kind::Gate_OR, {2, 3, 4}},
        MappingCase{"two pins onto one name: the later in name order wins", "TWO",
                    R"({"Q": [6], "P": [5], "B": [3]})", {{"TWO", {"$_AND_", PinMap{{"P", "A"}, {"Q", "A"}, {"B", "B"}}}}},
                    Kind::Gate_AND, {6, 3, 0}},
        MappingCase{"a pin without an image", "MYAND", kAbcy,
                    {{"MYAND", {"$_AND_", PinMap{{"I0", "A"}, {"I1", "B"}}}}}, std::nullopt, {}, "no entry found for key"},
        MappingCase{"an empty pin map", "MYAND", kAbcy, {{"MYAND", {"$_AND_", PinMap{}}}}, std::nullopt, {},
                    "no entry found for key"},
        MappingCase{"mapped onto an unknown type", "MYAND", kAbcy, {{"MYAND", {"NOPE", std::nullopt}}}, std::nullopt,
                    {}, "Unsupported cell `NOPE`"},
        MappingCase{"unknown and unmapped", "$_FOO_", kAbcy, {}, std::nullopt, {}, "Unsupported cell `$_FOO_`"},
        MappingCase{"lookup is case-sensitive", "$_and_", kAbcy, {}, std::nullopt, {}, "Unsupported cell `$_and_`"}));

// ---------------------------------------------------------------------------
// Failures of instantiation.

struct FailCase {
    const char* what;
    std::string json;
    std::string message;
};

class InstantiateFails : public ::testing::TestWithParam<FailCase> {};

// Runs each case through the default order file with no mapping and compares the full error
// message.
TEST_P(InstantiateFails, WithAMessage) {
    const auto& c = GetParam();
    auto r = instantiate_cells(flat_of(c.json), nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
}

// Ids 268435456 and above are rejected, so the largest accepted id is 268435455. An id past 32
// bits is echoed as written rather than wrapped. With cells a and b both unsupported, b is
// reported because unlisted cells are evaluated in reverse file order.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstantiateFails,
    ::testing::Values(
        FailCase{"x bit", top_json(R"("g": {"type": "$_NOT_", "connections": {"A": [2, "x"]}})"),
                 "Direction `X` not supported"},
        FailCase{"z bit", top_json(R"("g": {"type": "$_NOT_", "connections": {"A": ["z"]}})"),
                 "Direction `Z` not supported"},
        FailCase{"net id beyond the cap",
                 top_json(R"("g": {"type": "$_NOT_", "connections": {"A": [268435456]}})"),
                 "Net id `268435456` is too large (at most 268435456 nets are supported)"},
        FailCase{"net id that would wrap a 32-bit slot",
                 top_json(R"("g": {"type": "$_NOT_", "connections": {"A": [4294967298]}})"),
                 "Net id `4294967298` is too large (at most 268435456 nets are supported)"},
        FailCase{"the first failure in evaluation order wins",
                 top_json(R"("a": {"type": "$_FOO_", "connections": {}}, "b": {"type": "$_BAR_", "connections": {}})"),
                 "Unsupported cell `$_BAR_`"}));

// One below the cap is accepted, and max_net records it unchanged.
TEST(Instantiate, LargestAcceptedNetIdIsTracked) {
    CellList l = instantiate_ok(
        flat_of(top_json(R"("g": {"type": "$_NOT_", "connections": {"A": [268435455], "Y": [3]}})")));
    EXPECT_EQ(l.max_net, 268435455u);
}

// Appending a name to cell_names that has no matching cell in the netlist makes instantiation fail
// with MissingCell. The message joins the scope "u" and the name with a dot.
TEST(Instantiate, MissingCell) {
    FlatNetlist f = flat_of(top_json(not_cell("c", 2, 3)));
    f.cell_names.push_back(HierName{{"u"}, "gone"});
    auto r = instantiate_cells(f, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(DesignError::Kind::MissingCell));
    EXPECT_EQ(r.error().message(), "Cell `u.gone` doesn't exist");
}

// A pin with nothing connected: an empty bit list or no entry at all.
struct UnconnectedCase {
    const char* what;
    // The cell's JSON body, spliced after the cell name "g".
    const char* cell;   // the cell's JSON body
    // When set, instantiation must fail naming this pin; when null, every input is connected and
    // only outputs are not.
    const char* input;  // the unconnected input, or null when only outputs are
};

class Unconnected : public ::testing::TestWithParam<UnconnectedCase> {};

// Unconnected outputs are accepted. Unconnected inputs fail with a Cell error that carries a
// CellError payload and a hint. With the read-zero flag set, the same inputs are accepted instead.
TEST_P(Unconnected, InputsFailOrReadZeroOutputsGoToTheConstant) {
    const auto& c = GetParam();
    FlatNetlist f = flat_of(top_json(std::string(R"("g": )") + c.cell));
    auto r = instantiate_cells(f, nullptr);
    if (!c.input) {
        // The output slots hold the constant net 0, which the store keeps forced.
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        // Every connected pin in these cases uses net 2. Unconnected outputs resolve to net 0, so
        // they do not raise max_net above 2.
        EXPECT_EQ(r->max_net, 2u) << c.what;
        // An unconnected output adds no Output-role entry to cell_nets.
        for (const CellNet& n : r->cell_nets) EXPECT_NE(n.role, PinRole::Output) << c.what;
        return;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is(DesignError::Kind::Cell)) << c.what;
    // The error value holds a DesignError whose payload holds the CellError. std::get throws if
    // either alternative differs, which would fail the test.
    const auto& cell = std::get<CellError>(std::get<DesignError>(r.error().value()).payload);
    EXPECT_EQ(cell.kind, CellError::Kind::Unconnected);
    EXPECT_EQ((std::pair{cell.text, cell.pin}), (std::pair{std::string("g"), std::string(c.input)})) << c.what;
    EXPECT_EQ(r.error().message(), "Input `" + std::string(c.input) + "` of cell `g` is not connected");
    ASSERT_EQ(r.error().notes().size(), 1u);
    // The single note points to the undefined_bits="zero" setting as an alternative to a hard
    // error.
    EXPECT_NE(r.error().notes()[0].find("undefined_bits=\"zero\""), std::string::npos);

    // The same flattened netlist is retried with unconnected_inputs_read_zero set. It now succeeds
    // and counts exactly the one unconnected input.
    auto zero = instantiate_cells(f, nullptr, nullptr, nullptr, /*unconnected_inputs_read_zero=*/true);
    ASSERT_TRUE(zero) << c.what << ": " << zero.error().message();
    EXPECT_EQ(zero->zeroed_inputs, 1u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unconnected,
    ::testing::Values(
        UnconnectedCase{"input with no bits", R"({"type": "$_NOT_", "connections": {"A": [], "Y": [2]}})", "A"},
        UnconnectedCase{"absent input", R"({"type": "$_AND_", "connections": {"A": [2], "Y": [2]}})", "B"},
        UnconnectedCase{"flip-flop clock", R"({"type": "$_DFF_P_", "connections": {"C": [], "D": [2], "Q": [2]}})",
                        "C"},
        UnconnectedCase{"ASAP7 input", R"({"type": "NOR2xp33_ASAP7_75t_R", "connections": {"A": [2], "Y": [2]}})",
                        "B"},
        UnconnectedCase{"output with no bits", R"({"type": "$_NOT_", "connections": {"A": [2], "Y": []}})", nullptr},
        UnconnectedCase{"absent flip-flop output", R"({"type": "$_DFF_P_", "connections": {"C": [2], "D": [2]}})",
                        nullptr},
        UnconnectedCase{"one of two outputs",
                        R"({"type": "HAxp5_ASAP7_75t_R", "connections": {"A": [2], "B": [2], "CON": []}})", nullptr}),
    [](const auto& info) {
        // Generates a gtest case name from the description. Spaces become underscores and hyphens
        // are dropped, so "flip-flop clock" becomes "flipflop_clock".
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::erase(name, '-');
        return name;
    });

// ---------------------------------------------------------------------------
// Diagnostics on standard output.

std::string captured_instantiation(const FlatNetlist& f, const CellMapping* mapping = nullptr) {
    ::testing::internal::CaptureStdout();
    // InternalFault from a mapping without a pin entry is swallowed, so the text printed before
    // the fault still comes back. The instantiation result itself is discarded.
    try {
        (void)instantiate_cells(f, mapping);
    } catch (const InternalFault&) {
    }
    return ::testing::internal::GetCapturedStdout();
}

// KORVEL_DEBUG is unset, yet the ignored-parameter lines still appear. WIDTH, N and E produce no
// line. INIT, PLUS, Q, BIG and X do, as quoted strings with quote and backslash escaped. BIG is
// reported even though it consists only of 0 and 1 digits like WIDTH.
TEST(Diagnostics, IgnoredParametersAreAlwaysReported) {
    EnvGuard env("KORVEL_DEBUG", nullptr);
    FlatNetlist f = flat_of(top_json(R"("g": {"type": "$_NOT_", "parameters": {
        "WIDTH": "0000000000000000000000000000000000000100", "N": 5, "E": "", "INIT": "foo",
        "PLUS": "+", "Q": "a\"b\\c", "BIG": "100000000000000000000000000000000", "X": "1x"},
        "connections": {"A": [2], "Y": [3]}})"));
    EXPECT_EQ(captured_instantiation(f),
              "Ignoring parameter `INIT=S(\"foo\")`\n"
              "Ignoring parameter `PLUS=S(\"+\")`\n"
              "Ignoring parameter `Q=S(\"a\\\"b\\\\c\")`\n"
              "Ignoring parameter `BIG=S(\"100000000000000000000000000000000\")`\n"
              "Ignoring parameter `X=S(\"1x\")`\n");
}

// The order file lists m then n, so n is parsed first. The connection dump for m shows names after
// renaming (A, B, EXTRA), sorted by name, with the empty O bits shown as "[]". The "Parsing cell"
// line keeps the source type MYAND. The ignored INIT line is printed before m's "Parsing cell"
// line.
TEST(Diagnostics, TraceUnderKorvelDebug) {
    const std::string cells =
        R"("m": {"type": "MYAND", "parameters": {"INIT": "foo"}, "connections": {"I1": [3, 4], "I0": [2], "O": []}},)" +
        not_cell("n", 5, 6);
    FlatNetlist f = flat_of(top_json(cells), "module top\ncell m\ncell n\n");
    CellMapping mapping{{"MYAND", {"$_AND_", PinMap{{"I0", "A"}, {"I1", "B"}, {"O", "EXTRA"}}}}};
    const std::string trace =
        "Parsing cell `$_NOT_`\n"
        "Parsing connections: {\n"
        "    \"A\": [\n"
        "        5,\n"
        "    ],\n"
        "    \"Y\": [\n"
        "        6,\n"
        "    ],\n"
        "}\n"
        "Ignoring parameter `INIT=S(\"foo\")`\n"
        "Parsing cell `MYAND`\n"
        "Parsing connections: {\n"
        "    \"A\": [\n"
        "        2,\n"
        "    ],\n"
        "    \"B\": [\n"
        "        3,\n"
        "        4,\n"
        "    ],\n"
        "    \"EXTRA\": [],\n"
        "}\n";
    {
        // An empty value enables the trace.
        EnvGuard env("KORVEL_DEBUG", "");
        EXPECT_EQ(captured_instantiation(f, &mapping), trace);
    }
    {
        // A non-ASCII but valid UTF-8 value also enables it.
        EnvGuard env("KORVEL_DEBUG", "yes \u00e9");
        EXPECT_EQ(captured_instantiation(f, &mapping), trace);
    }
    // An unset variable and values that are not valid UTF-8 all disable the trace. Only the
    // always-reported parameter line remains.
    for (const char* off : {static_cast<const char*>(nullptr), "\xff", "\xc0\xaf"}) {
        EnvGuard env("KORVEL_DEBUG", off);
        EXPECT_EQ(captured_instantiation(f, &mapping), "Ignoring parameter `INIT=S(\"foo\")`\n");
    }
}

// The order lists h then g, so g is evaluated first. It has no connections, so its input A is
// unconnected and instantiation stops after g's trace, before h is parsed.
TEST(Diagnostics, TracePrintsBeforeTheConstructorFails) {
    EnvGuard env("KORVEL_DEBUG", "1");
    FlatNetlist f = flat_of(top_json(R"("g": {"type": "$_NOT_", "connections": {}},)"
                                     R"("h": {"type": "$_FOO_", "connections": {}})"),
                            "module top\ncell h\ncell g\n");
    EXPECT_EQ(captured_instantiation(f), "Parsing cell `$_NOT_`\nParsing connections: {}\n");
    // An unsupported type is reported after its "Parsing cell" line.
    FlatNetlist u = flat_of(top_json(R"("h": {"type": "$_FOO_", "connections": {"A": [2]}})"));
    // Here the only cell is unsupported. Its "Parsing cell" line appears, but the connection dump
    // does not.
    EXPECT_EQ(captured_instantiation(u), "Parsing cell `$_FOO_`\n");
}

// ---------------------------------------------------------------------------
// Port table.

TEST(PortTable, OneElementPerPort) {
    // Three ports: a three-bit input, an output mixing the constant "0" with net 5, and an input
    // with no bits.
    FlatNetlist f = flat_of(top_json("", R"("a": {"direction": "input", "bits": [2, 3, 4]},
        "y": {"direction": "output", "bits": ["0", 5]}, "e": {"direction": "input", "bits": []})"));
    auto t = build_port_table(f.top_module());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 3u);
    // Each port is one element (count 1); its width is the number of bits.
    EXPECT_EQ(t->at("a").count, 1u);
    EXPECT_EQ(t->at("a").width, 3u);
    EXPECT_EQ(t->at("a").direction, PortDirection::Input);
    // The constant bit counts toward width, giving 2.
    EXPECT_EQ(t->at("y").width, 2u);
    EXPECT_EQ(t->at("y").direction, PortDirection::Output);
    // A port with no bits is accepted with width 0.
    EXPECT_EQ(t->at("e").width, 0u);
}

// A single inout port fails the whole table with a Port error, even though input a alone is valid.
TEST(PortTable, InoutIsRejected) {
    FlatNetlist f = flat_of(top_json("", R"("a": {"direction": "input", "bits": [2]},
        "io": {"direction": "inout", "bits": [3]})"));
    auto t = build_port_table(f.top_module());
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().is(DesignError::Kind::Port));
    EXPECT_EQ(t.error().message(), "Direction `inout` not supported");
}

// ---------------------------------------------------------------------------
// Whole-design construction.

using EdgeList = std::vector<std::tuple<std::size_t, std::size_t, NetId>>;
// Declared here because the build tests use these helpers before their definitions near the graph
// tests.
EdgeList edges_of(const NetlistGraph& g);
NetlistGraph graph_ok(const FlatNetlist& f);
std::string read_file(const std::string& path);

// Builds a whole design from JSON and order text with both optional arguments nullopt, and throws
// on failure with the build message.
std::unique_ptr<Design> build_ok(const std::string& json, const std::string& order = "module top\n",
                                 const CellMapping* mapping = nullptr) {
    auto r = Design::build(json, order, std::nullopt, std::nullopt, mapping);
    if (!r) throw std::runtime_error("build failed: " + r.error().message());
    return std::move(r).value();
}

TEST(Build, SimulatesInOrderFileOrder) {
    // A chain of inverters a -> n1 -> n2 -> y, listed in topological order.
    const std::string json = top_json(not_cell("i1", 2, 3) + "," + not_cell("i2", 3, 4) + "," + not_cell("i3", 4, 5),
                                      R"("a": {"direction": "input", "bits": [2]},
                                         "y": {"direction": "output", "bits": [5]})",
                                      R"("a": {"bits": [2]}, "y": {"bits": [5]})");
    // The order file lists the inverters in chain order.
    auto d = build_ok(json, "module top\ncell i1\ncell i2\ncell i3\n");
    ASSERT_EQ(d->cells().size(), 3u);
    // The store holds nets 0 through 5: the two constants plus 2, 3, 4 and 5.
    EXPECT_EQ(d->store().net_count(), 6u);
    // All nets start at 0, so three inversions of a = 0 give y = 1.
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(d->store().get(5), 1);
    // Driving a to 1 flips y to 0 after the next eval.
    d->store().set_checked(2, 1);
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(d->store().get(5), 0);
    EXPECT_EQ(d->port("a")->width, 1u);
    // port_nets returns netlist ids, so y's bit is net 5.
    EXPECT_EQ(*d->port_nets("y"), std::vector<NetId>{5});
}

// One design with its expected id range (net_count) and its count of stored nets.
struct NetCountCase {
    const char* what;
    std::string json;
    std::size_t net_count;   // one more than the largest netlist id used
    std::size_t store_nets;  // the ids used, constants included
};

class BuildNetCount : public ::testing::TestWithParam<NetCountCase> {};

// net_count is one past the largest netlist id. The store counts only distinct ids used plus
// constants 0 and 1. For example, bits 9 and 4 give a net_count of 10 and a store of {0, 1, 4, 9},
// which is 4.
TEST_P(BuildNetCount, CoversEveryNetUsed) {
    const auto& c = GetParam();
    auto d = build_ok(c.json);
    EXPECT_EQ(d->net_count(), c.net_count) << c.what;
    EXPECT_EQ(d->store().net_count(), c.store_nets) << c.what;
}

// Ids from named signals, cell pins and port bits all count. A cell output on net 30 gives a
// net_count of 31 while the store holds only 0, 1, 2 and 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildNetCount,
    ::testing::Values(
        NetCountCase{"empty design keeps the two constants", top_json(""), 2, 2},
        NetCountCase{"a signal on net 0 only", top_json("", "", R"("z": {"bits": [0, "1"]})"), 2, 2},
        NetCountCase{"named signals", top_json("", "", R"("a": {"bits": [9, 4]})"), 10, 4},
        NetCountCase{"a cell pin beyond every name", top_json(not_cell("g", 2, 30), "", R"("a": {"bits": [2]})"), 31,
                     4},
        NetCountCase{"a port bit beyond every name", top_json("", R"("p": {"direction": "output", "bits": [40]})"),
                     41, 3},
        NetCountCase{"the largest id accepted", top_json(not_cell("g", 268435455, 7), "", R"("a": {"bits": [7]})"),
                     268435456, 4}));

// Input ids may repeat and come in any order. Constants 0 and 1 are always included. Dense numbers
// follow ascending netlist id: the five distinct ids plus two constants make 7, and 1000 maps to
// 5.
TEST(NetNumbering, DenseMonotoneAndConstantsFixed) {
    const NetNumbering n = NetNumbering::of_used({268435455, 7, 9, 8, 7, 1000});
    EXPECT_EQ(n.used(), 7u);  // 0, 1, 7, 8, 9, 1000, 268435455
    EXPECT_EQ(n.net_count(), 268435456u);
    const std::vector<std::pair<std::uint64_t, NetId>> dense = {{0, 0}, {1, 1}, {7, 2}, {8, 3}, {9, 4}, {1000, 5},
                                                                {268435455, 6}};
    for (const auto& [id, d] : dense) {
        EXPECT_EQ(n.dense(id), d) << id;
        // netlist_id inverts dense for every used id.
        EXPECT_EQ(n.netlist_id(d), id) << id;
    }
    // Ids that were never used get npos, including ids at or beyond the cap and the largest 64-bit
    // value.
    for (std::uint64_t unused : {2ull, 6ull, 10ull, 999ull, 268435454ull, 268435456ull, ~0ull})
        EXPECT_EQ(n.dense(unused), NetNumbering::npos) << unused;
    // With no ids at all, the two constants still give a net_count of 2.
    EXPECT_EQ(NetNumbering::of_used({}).net_count(), 2u);
}

// Nets numbered sparsely, up to the largest id accepted: the store holds only
// the nets used, and every id the design shows is the netlist's own.
TEST(Build, SparseNetIds) {
    // The largest id accepted, one below the 268435456 cap.
    constexpr int kHuge = 268435455;
    // a(1000) -> NOT -> 5000000 -> NOT -> y(kHuge); a 3-bit $and on runs of
    // consecutive ids far apart; a ring r on 77777 that never settles once
    // its enable (net 4242, forced through stick_signal) is released.
    const std::string cells =
        not_cell("i1", 1000, 5000000) + "," + not_cell("i2", 5000000, kHuge) + "," +
        R"("w": {"type": "$and", "parameters": {"A_SIGNED": 0, "B_SIGNED": 0, "A_WIDTH": 3, "B_WIDTH": 3,
                 "Y_WIDTH": 3}, "connections": {"A": [300, 301, 302], "B": [90000, 90001, 90002],
                 "Y": [123456, 123457, 123458]}},
           "r": {"type": "$_NAND_", "connections": {"A": [77777], "B": [4242], "Y": [77777]}})";
    const std::string ports = R"("a": {"direction": "input", "bits": [1000]},
        "y": {"direction": "output", "bits": [268435455]},
        "p": {"direction": "input", "bits": [300, 301, 302]}, "q": {"direction": "input", "bits": [90000, 90001, 90002]},
        "o": {"direction": "output", "bits": [123456, 123457, 123458]})";
    const std::string nets = R"("a": {"bits": [1000]}, "y": {"bits": [268435455]}, "p": {"bits": [300, 301, 302]},
        "q": {"bits": [90000, 90001, 90002]}, "o": {"bits": [123456, 123457, 123458]}, "ring": {"bits": [77777]})";
    auto d = build_ok(top_json(cells, ports, nets));
    // The id range reaches kHuge even though almost none of those ids are used.
    EXPECT_EQ(d->net_count(), std::size_t{kHuge} + 1);
    EXPECT_EQ(d->store().net_count(), 16u);  // 0, 1 and fourteen nets

    // NAND with B held at 0 outputs 1 whatever A is, so the ring on 77777 settles.
    ASSERT_TRUE(d->stick_signal(4242, 0));  // the ring holds still
    // Packs a port's bits little-endian, bit i from the port's i-th net.
    auto read = [&](const char* port) {
        unsigned v = 0;
        const auto bits = d->store().get_bits(*d->port_nets(port));
        for (std::size_t i = 0; i < bits.size(); ++i) v |= unsigned(bits[i]) << i;
        return v;
    };
    // Unpacks v little-endian into one bit per net of the port.
    auto write = [&](const char* port, unsigned v) {
        std::vector<std::uint8_t> bits;
        for (std::size_t i = 0; i < d->port_nets(port)->size(); ++i) bits.push_back((v >> i) & 1);
        d->store().set_bits(*d->port_nets(port), bits);
    };
    write("a", 1);
    write("p", 6);
    write("q", 3);
    ASSERT_TRUE(d->eval());
    // y = NOT(NOT a), so a = 1 gives 1.
    EXPECT_EQ(read("y"), 1u);
    // Bitwise AND of 6 (110) and 3 (011) is 2 (010).
    EXPECT_EQ(read("o"), 2u);

    // Forcing by netlist id: the middle net of the chain.
    ASSERT_TRUE(d->stick_signal(5000000, 1));
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(read("y"), 0u);
    ASSERT_TRUE(d->unstick_signal(5000000));
    ASSERT_TRUE(d->eval());
    EXPECT_EQ(read("y"), 1u);

    // Ids below net_count that nothing uses are accepted and change nothing;
    // net_count itself is missing.
    for (std::size_t unused : {std::size_t{2}, std::size_t{4999999}, std::size_t{kHuge} - 1}) {
        EXPECT_TRUE(d->stick_signal(unused, 1)) << unused;
        EXPECT_TRUE(d->unstick_signal(unused)) << unused;
    }
    // kHuge + 1 equals 268435456, one past net_count's last valid id, so both calls report a
    // nonexistent net.
    EXPECT_EQ(d->stick_signal(std::size_t{kHuge} + 1, 0).error().message(), "Net `268435456` doesn't exist");
    EXPECT_EQ(d->unstick_signal(std::size_t{kHuge} + 1).error().message(), "Net `268435456` doesn't exist");
    // Only 0 and 1 are accepted as forced values.
    EXPECT_EQ(d->stick_signal(1000, 2).error().message(), "Couldn't convert `2` to a Bit, must be 0 or 1");

    // The non-settling message names the netlist's id.
    ASSERT_TRUE(d->stick_signal(4242, 1));
    auto r = d->eval();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("`ring` (net 77777)"), std::string::npos) << r.error().message();
}

// What a built design keeps of its netlist gives back the flattened model
// exactly: the same JSON text, the same cell names and the same graph.
TEST(Build, KeptNetlistMatchesTheFlattenedModel) {
    const std::string dir = std::string(KORVEL_TEST_DATA) + "/yosys_hier/";
    const std::string json = read_file(dir + "netlist.json"), order = read_file(dir + "torder.txt");
    // The "." separator matches the one passed to Design::build below, so both paths produce the
    // same hierarchical names.
    const FlatNetlist flat = flat_of(json, order, ".");
    auto r = Design::build(json, order, std::string("."), std::nullopt, nullptr);
    ASSERT_TRUE(r) << r.error().message();
    const NetlistRecord& kept = (*r)->netlist();
    EXPECT_EQ(kept.top(), flat.top);
    // The kept text must equal a fresh serialization of the flattened netlist.
    EXPECT_EQ(kept.json(), write_netlist_json(flat.netlist));
    // structure() rebuilds a FlatNetlist from the kept record, so the cell names and graph edges
    // can be compared with the original.
    const FlatNetlist again = kept.structure();
    EXPECT_EQ(again.cell_names, flat.cell_names);
    EXPECT_EQ(edges_of(graph_ok(again)), edges_of(graph_ok(flat)));

    // Scopes are compared as sets, so neither order nor repetition matters.
    std::set<ScopePath> scopes(kept.scopes().begin(), kept.scopes().end());
    EXPECT_EQ(scopes, std::set<ScopePath>(flat.scopes.begin(), flat.scopes.end()));
    ASSERT_EQ(kept.signal_count(), flat.signals.size());
    for (std::size_t i = 0; i < kept.signal_count(); ++i) {
        const auto sig = kept.signal(i);
        // at() throws if a kept signal has no counterpart in the flattened model, which fails the
        // test.
        const auto& ids = flat.signals.at(HierName{sig.scope, std::string(sig.name)});
        // The yosys fixture numbers its nets densely, so the ids agree.
        EXPECT_EQ(std::vector<NetId>(sig.nets.begin(), sig.nets.end()), ids) << sig.name;
    }
}

// A model whose text is several megabytes goes through the writer's slices.
TEST(Build, KeptNetlistOfManySlices) {
    // 8000 cells, each with a source attribute of over 300 characters, push the serialized text
    // past 2 MiB.
    std::string cells;
    const std::string src(300, 's');
    for (int i = 0; i < 8000; ++i) {
        if (i) cells += ",";
        cells += "\"g" + std::to_string(i) + R"(": {"type": "$_NOT_", "attributes": {"src": ")" + src +
                 std::to_string(i) + R"("}, "connections": {"A": [)" + std::to_string(2 + i) + R"(], "Y": [)" +
                 std::to_string(3 + i) + "]}}";
    }
    const std::string json = top_json(cells);
    const FlatNetlist flat = flat_of(json);
    auto d = build_ok(json);
    const std::string text = d->netlist().json();
    // 2 << 20 is 2 MiB, so the writer must produce a text larger than that.
    EXPECT_GT(text.size(), std::size_t{2} << 20);
    EXPECT_EQ(text, write_netlist_json(flat.netlist));
    EXPECT_EQ(d->netlist().structure().cell_names, flat.cell_names);
}

TEST(Build, Failures) {
    struct Case {
        const char* what;
        std::string json;
        std::string order;
        std::string message;
        std::optional<DesignError::Kind> kind;
    };
    const std::vector<Case> cases = {
        {"JSON error", R"({"modules": {)", "module top\n", "EOF while parsing", DesignError::Kind::Netlist},
        {"no top", R"({"modules": {"m": {}}})", "module m\n", "Missing top module", DesignError::Kind::TopModule},
        {"top not in the order file", top_json(""), "module other\n", "Missing top module",
         DesignError::Kind::TopModule},
        {"x in a net name", top_json("", "", R"("n": {"bits": ["x"]})"), "module top\n",
         "Direction `X` not supported", DesignError::Kind::Port},
        {"unsupported cell", top_json(R"("g": {"type": "$_FOO_", "connections": {}})"), "module top\n",
         "Unsupported cell `$_FOO_`", DesignError::Kind::Cell},
        {"inout port", top_json("", R"("io": {"direction": "inout", "bits": [2]})"), "module top\n",
         "Direction `inout` not supported", DesignError::Kind::Port},
        {"a named net beyond the cap", top_json("", "", R"("n": {"bits": [268435456]})"), "module top\n",
         "Net id `268435456` is too large (at most 268435456 nets are supported)", std::nullopt},
        {"a port bit beyond the cap", top_json("", R"("p": {"direction": "input", "bits": [18446744073709551615]})"),
         "module top\n", "Net id `18446744073709551615` is too large (at most 268435456 nets are supported)",
         std::nullopt},
    };
    // A case with a kind must yield a DesignError of that kind. A case without one must yield a
    // plain string error, as the net-id cap errors do.
    for (const auto& c : cases) {
        auto r = Design::build(c.json, c.order, std::nullopt, std::nullopt, nullptr);
        ASSERT_FALSE(r) << c.what;
        // rfind at position 0 checks only that the message starts with the expected text, so any
        // suffix such as a parse position is allowed.
        EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << c.what << ": " << r.error().message();
        if (c.kind) EXPECT_TRUE(r.error().is(*c.kind)) << c.what;
        else EXPECT_TRUE(std::holds_alternative<std::string>(r.error().value())) << c.what;
    }
}

TEST(Build, JsonErrorsCarryTheirPosition) {
    // "modules" holds a number instead of an object on the second line. The message must report
    // that line.
    auto r = Design::build("{\n  \"modules\": 5}", "", std::nullopt, std::nullopt, nullptr);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is(DesignError::Kind::Netlist));
    EXPECT_NE(r.error().message().find(" at line 2 column "), std::string::npos) << r.error().message();
}

// The Yosys fixture: two counters, u_b stepping while u_a's top bit is set.
std::string read_file(const std::string& path) {
    // Opened in binary mode and read whole through rdbuf, so the text reaches the parser byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Build, YosysCountersSimulate) {
    const std::string dir = std::string(KORVEL_TEST_DATA) + "/yosys_hier/";
    // The fixture comes in two variants: a netlist and order file with no suffix, and a pair with
    // the "_hdlname" suffix. Each variant must build and simulate identically.
    for (const char* stem : {"", "_hdlname"}) {
        auto r = Design::build(read_file(dir + "netlist" + stem + ".json"), read_file(dir + "torder" + stem + ".txt"),
                               std::string("."), std::nullopt, nullptr);
        ASSERT_TRUE(r) << r.error().message();
        Design& d = **r;
        // Counts fixed by the fixture: 39 cells, 3 ports, and a 5-bit output sum.
        EXPECT_EQ(d.cells().size(), 39u);
        EXPECT_EQ(d.port_table().size(), 3u);
        EXPECT_EQ(d.port("sum")->width, 5u);
        EXPECT_EQ(d.port("sum")->direction, PortDirection::Output);

        const NetId clk = d.port_nets("clk")->at(0), rst = d.port_nets("rst")->at(0);
        const std::vector<NetId> sum = *d.port_nets("sum");
        d.clock = ClockConfig{clk, 1};
        d.reset_net = ClockConfig{rst, 1};
        // Applies reset through the configured reset net before the first clocked cycle.
        ASSERT_TRUE(d.eval_reset_clocked(1));
        unsigned a = 0, b = 0;
        // A reference model runs in step with the design. a is a 4-bit counter, and b is a 4-bit
        // counter that advances only while a's top bit (a >> 3) is 1. The 5-bit sum must equal a +
        // b before each clock edge, for 40 cycles.
        for (int cycle = 0; cycle < 40; ++cycle) {
            unsigned got = 0;
            auto bits = d.store().get_bits(sum);
            for (std::size_t i = 0; i < bits.size(); ++i) got |= unsigned(bits[i]) << i;
            ASSERT_EQ(got, a + b) << stem << " cycle " << cycle;
            ASSERT_TRUE(d.eval_clocked(1));
            b = (b + (a >> 3)) & 15;
            a = (a + 1) & 15;
        }
    }
}

// ---------------------------------------------------------------------------
// The netlist graph.

EdgeList edges_of(const NetlistGraph& g) {
    // Sorts by net, then driver, then user, so comparisons ignore the order in which the graph
    // stores its edges.
    EdgeList out;
    for (const auto& e : g.edges) out.emplace_back(e.driver, e.user, e.net);
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        return std::tuple(std::get<2>(x), std::get<0>(x), std::get<1>(x)) <
               std::tuple(std::get<2>(y), std::get<0>(y), std::get<1>(y));
    });
    return out;
}

// Builds the graph or throws with its message, for tests that inspect only a successful graph.
NetlistGraph graph_ok(const FlatNetlist& f) {
    auto r = build_netlist_graph(f);
    if (!r) throw std::runtime_error("graph failed: " + r.error().message());
    return std::move(r).value();
}

// Nodes 0 and 1 are the input and output ports. Cells follow, the listed ones in order-file order
// (g2, g1) and then the unlisted ones in file order. This differs from the reversed order of
// CellList.
TEST(Graph, NodesAndEdges) {
    // a(2) -> g1 -> 3 -> g2 -> y(4); g2 also reads 3 on a second pin; g3 loops
    // on itself via 5; net 6 has a user but no driver; net 7 a driver only.
    // g4, of a type no description knows, reads 4 on a pin without a
    // direction entry; g5, a known type, reads 4 on a pin without one and
    // drives 8 on a pin without one.
    const std::string cells =
        not_cell("g1", 2, 3) + "," +
        R"("g2": {"type": "$_AND_", "port_directions": {"A": "input", "B": "input", "Y": "output"},
                  "connections": {"A": [3], "B": [3, 6], "Y": [4]}},)" +
        not_cell("g3", 5, 5) + "," +
        R"("g4": {"type": "UNKNOWN", "port_directions": {"Y": "output"}, "connections": {"A": [4], "Y": [7]}},
           "g5": {"type": "$_NOT_", "connections": {"A": [4], "Y": [8]}},
           "g6": {"type": "$_BUF_", "port_directions": {"A": "input", "Y": "output"}, "connections": {"A": [8], "Y": [9]}})";
    FlatNetlist f = flat_of(top_json(cells, R"("a": {"direction": "input", "bits": [2]},
        "y": {"direction": "output", "bits": [4]})"), "module top\ncell g2\ncell g1\n");
    NetlistGraph g = graph_ok(f);
    std::vector<std::string> names;
    for (const auto& n : g.nodes) names.push_back(n.text());
    // Node indices follow from this list: g1 is 3, g2 is 2, g3 is 4, g4 is 5, g5 is 6 and g6 is 7.
    EXPECT_EQ(names, (std::vector<std::string>{"$input", "$output", "g2", "g1", "g3", "g4", "g5", "g6"}));
    // Pins without a direction entry take their kind's (g5's A and Y); on a
    // type no description knows (g4's A) they are skipped.
    EXPECT_EQ(edges_of(g), (EdgeList{{0, 3, 2}, {3, 2, 3}, {2, 1, 4}, {2, 6, 4}, {4, 4, 5}, {6, 7, 8}}));
}

TEST(Graph, PortsOnly) {
    // Input a lists net 2 twice and the constant "1". Output y reads 2 and "1". Output z's net 9
    // has no driver.
    FlatNetlist f = flat_of(top_json("", R"("a": {"direction": "input", "bits": [2, 2, "1"]},
        "y": {"direction": "output", "bits": [2, "1"]}, "z": {"direction": "output", "bits": [9]})"));
    NetlistGraph g = graph_ok(f);
    EXPECT_EQ(g.nodes.size(), 2u);
    // The duplicate net 2 yields one edge. The constant net 1 links the ports like any other net.
    // z contributes nothing.
    EXPECT_EQ(edges_of(g), (EdgeList{{0, 1, 1}, {0, 1, 2}}));
}

TEST(Graph, SameNameTwiceAttachesToTheLaterNode) {
    // The cell named "a.x" and the cell x in scope "a" resolve to the same hierarchical name under
    // the "." separator.
    FlatNetlist f = flat_of(top_json(not_cell("a.x", 2, 3) + "," + not_cell("b", 3, 4) + "," +
                                         R"("x": {"type": "$_NOT_", "attributes": {"scopename": "a"},
                                             "port_directions": {"A": "input", "Y": "output"},
                                             "connections": {"A": [4], "Y": [5]}})",
                                     R"("i": {"direction": "input", "bits": [2]})"),
                            "module top\n", ".");
    NetlistGraph g = graph_ok(f);
    ASSERT_EQ(g.nodes.size(), 5u);
    // Nodes 2 and 4 compare equal, since both carry the name a.x.
    EXPECT_EQ(g.nodes[2], g.nodes[4]);
    // The first "a.x" record was replaced; its node has no edges, node 4 has
    // them all (it reads net 4 from b; port i's net 2 has no reader left).
    EXPECT_EQ(edges_of(g), (EdgeList{{3, 4, 4}}));
}

TEST(Graph, Failures) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {top_json("", R"("a": {"direction": "input", "bits": ["x"]})"), "Direction `X` not supported"},
        {top_json("", R"("a": {"direction": "output", "bits": ["z"]})"), "Direction `Z` not supported"},
        {top_json(R"("g": {"type": "$_NOT_", "port_directions": {"A": "input"}, "connections": {"A": ["x"]}})"),
         "Direction `X` not supported"},
        {top_json(R"("g": {"type": "$_NOT_", "port_directions": {"A": "inout"}, "connections": {"A": [2]}})"),
         "Direction `inout` not supported"},
    };
    // Invalid bits on ports or cell pins, and an inout cell pin, all fail with a direction
    // message.
    for (const auto& [json, message] : cases) {
        auto r = build_netlist_graph(flat_of(json));
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().message(), message);
    }
    // Inout ports are not part of the graph.
    FlatNetlist io = flat_of(top_json("", R"("io": {"direction": "inout", "bits": [2]})"));
    // An inout top-level port is skipped rather than rejected, unlike in build_port_table, so the
    // graph has no edges.
    EXPECT_TRUE(graph_ok(io).edges.empty());
}

}  // namespace
}  // namespace korvel
