// The Liberty reader: group syntax, Boolean functions, and what becomes of a
// library's cells.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "liberty/liberty.h"

namespace korvel {
namespace {

// The function's value for every combination of A, B, C (bit r: A = r&1,
// B = r>>1&1, C = r>>2&1), as an 8-bit table.
unsigned table_of(std::string_view text) {
    // The three variables take indices 0, 1 and 2, the same bit positions that row r uses below
    // and that the constants A, B and C encode.
    const std::unordered_map<std::string, std::uint32_t> vars{{"A", 0}, {"B", 1}, {"C", 2}};
    auto f = parse_function(text, vars);
    if (!f) {
        ADD_FAILURE() << text << ": " << f.error().message();
        return 0;
    }
    unsigned t = 0;
    for (unsigned r = 0; r < 8; ++r) {
        std::uint64_t row = 0;
        // f->value expects a row packed in support order, so bit i of that row is the variable
        // f->support[i]. For example, if support were {1, 2} and r = 6 (B = 1, C = 1), the row
        // would be 0b11.
        for (std::size_t i = 0; i < f->support.size(); ++i) row |= static_cast<std::uint64_t>((r >> f->support[i]) & 1) << i;
        // Bit r of t is the function's value under assignment r, so t is an 8-row truth table that
        // can be compared with expressions built from A, B and C.
        t |= static_cast<unsigned>(f->value(row)) << r;
    }
    return t;
}

// These are the truth tables of the lone variables under table_of's row numbering. A is 1 in the
// odd rows, B in the rows with bit 1 set, and C in rows 4 to 7. Combining them with C++ bitwise
// operators gives the expected table of any expression. Negations must be masked with 0xFF to stay
// within the 8 rows.
constexpr unsigned A = 0xAA, B = 0xCC, C = 0xF0;

TEST(LibertyFunction, OperatorsAndPrecedence) {
    const struct {
        const char* text;
        unsigned want;
    } cases[] = {
        {"A", A},
        {"!A", ~A & 0xFF},
        {"A'", ~A & 0xFF},
        {"A''", A},
        {"A&B", A & B},
        {"A*B", A & B},
        {"A B", A & B},          // juxtaposition
        {"A(B+C)", A & (B | C)},  // juxtaposition before a parenthesis
        {"(A)(B)", A & B},
        {"A !B", A & ~B & 0xFF},
        {"A|B", A | B},
        {"A+B", A | B},
        {"A^B", A ^ B},
        {"A+B*C", A | (B & C)},       // AND binds tighter than OR
        {"A^B*C", (A ^ B) & C},       // XOR binds tighter than AND
        {"A*B^C", A & (B ^ C)},
        {"!A*B", ~A & B & 0xFF},      // NOT binds tightest
        {"!(A*B)", ~(A & B) & 0xFF},
        {"(A+B)'", ~(A | B) & 0xFF},
        {"1", 0xFF},
        {"0", 0x00},
        {"A*1+0", A},
        {"  ( A + B ) * C  ", (A | B) & C},
    };
    // A text that fails to parse also fails through ADD_FAILURE in table_of. That matters for the
    // `0` case, whose expected table equals the 0 that table_of returns on failure.
    for (const auto& c : cases) EXPECT_EQ(table_of(c.text), c.want) << c.text;
}

TEST(LibertyFunction, ErrorsNameTheProblem) {
    // Only A is a pin here, so Z or any other name must be reported as an unknown pin.
    const std::unordered_map<std::string, std::uint32_t> vars{{"A", 0}};
    const struct {
        const char* text;
        const char* says;
        std::size_t at;  // the offset the error points at
    } cases[] = {
        {"A*Z", "reads `Z`, which is not a pin of the cell", 2},
        {"(A", "`(` is not closed", 0},
        {"A*", "an operand is missing", 2},
        {"A)", "has a syntax error at `)`", 1},
        {"A ? 0 : 1", "has a syntax error at `?`", 2},
        {"A \xc3\xa9", "reads `\xc3\xa9`, which is not a pin", 2},   // a whole UTF-8 character
        {"A \xe9", "reads `\xc3\xa9`, which is not a pin", 2},        // a Latin-1 byte, shown as its character
        {"A ~B", "has a syntax error at `~`", 2},
        {"", "an operand is missing", 0},
    };
    for (const auto& c : cases) {
        // The offset starts at 99, which no case expects, so the check below proves that
        // parse_function wrote it. Offsets count bytes into the text: in "A *" style inputs the
        // fault after "A " sits at byte 2.
        std::size_t at = 99;
        auto f = parse_function(c.text, vars, &at);
        ASSERT_FALSE(f.ok()) << c.text;
        // Matching a substring leaves the wording around the quoted fragment free to change.
        EXPECT_NE(f.error().message().find(c.says), std::string::npos) << f.error().message();
        EXPECT_EQ(at, c.at) << c.text;
    }
}

// A function is tabulated 64 rows at a time: every row of a 16-variable
// function against its direct evaluation, and the bound on the work.
TEST(LibertyFunction, WideFunctionsAndTheirBound) {
    std::unordered_map<std::string, std::uint32_t> vars;
    std::string text = "(";
    // This builds (V0 ^ V1 ^ ... ^ V15) + V0 V5 !V10 V15'. The XOR chain is the row's parity, and
    // the product uses both forms of negation.
    for (int i = 0; i < 16; ++i) {
        vars.emplace("V" + std::to_string(i), static_cast<std::uint32_t>(i));
        text += (i ? " ^ V" : "V") + std::to_string(i);
    }
    text += ") + V0 V5 !V10 V15'";
    auto f = parse_function(text, vars);
    ASSERT_TRUE(f.ok()) << f.error().message();
    // The loop below passes r itself as the row, so it also checks that support lists V0 to V15 in
    // index order here. The function is not symmetric, so any other order would fail some row.
    ASSERT_EQ(f->support.size(), 16u);
    for (std::uint32_t r = 0; r < (1u << 16); ++r) {
        auto v = [&](int i) { return static_cast<bool>((r >> i) & 1); };
        // The XOR of all 16 bits is 1 exactly when an odd number of them are set.
        const bool want = (__builtin_popcount(r) & 1) || (v(0) && v(5) && !v(10) && !v(15));
        ASSERT_EQ(f->value(r), want) << r;
    }
    // Checked against a plain evaluation of the same tree, row by row.
    const std::string small = "(V0 ^ V7) * !V15 + V3 V9' + (V1 + V2 + V11) ^ V14";
    auto g = parse_function(small, vars);
    ASSERT_TRUE(g.ok());
    // This function reads 9 variables, so it has 2^9 = 512 rows. The helper v finds each
    // variable's bit through its position in support, so this check holds whatever order support
    // uses.
    for (std::uint32_t r = 0; r < (1u << g->support.size()); ++r) {
        auto v = [&](std::uint32_t var) {
            for (std::size_t i = 0; i < g->support.size(); ++i)
                if (g->support[i] == var) return static_cast<bool>((r >> i) & 1);
            return false;
        };
        // Because ^ binds tighter than +, the last term is one XOR that is ORed with the others.
        // Here != on bools stands for XOR.
        const bool want = ((v(0) != v(7)) && !v(15)) || (v(3) && !v(9)) || ((v(1) || v(2) || v(11)) != v(14));
        ASSERT_EQ(g->value(r), want) << r;
    }
    // Past the bound: 2^16 rows of more than 2^18 operations.
    std::string big;
    // The text is 140000 reads of the 16 variables joined by 139999 ORs, 279999 operations in all.
    // With support still at 16, that is 65536 rows of more than 2^18 = 262144 operations each.
    for (int i = 0; i < 140000; ++i) big += (i ? "+" : "") + std::string("V") + std::to_string(i % 16);
    auto h = parse_function(big, vars);
    ASSERT_FALSE(h.ok());
    EXPECT_NE(h.error().message().find("too large to tabulate"), std::string::npos) << h.error().message();
    // The text runs to hundreds of kilobytes, yet the message must stay short rather than echo it.
    EXPECT_LT(h.error().message().size(), 300u);
}

TEST(LibertySyntax, GroupsAttributesCommentsAndContinuations) {
    // The text mixes both comment forms, a define, a string continued with backslash-newline, an
    // attribute with no closing semicolon, and a complex attribute whose list is split across
    // lines.
    auto g = parse_liberty(R"LIB(/* header */ library ("lib") {
  define (my_attr, cell, string);
  // a line comment
  time_unit : "1ns" ;
  capacitive_load_unit (1, ff);
  cell (X) {
    my_attr : "multi \
word";
    area : 1.5
    pin (A) { direction : input; }
    values ("1, 2", \
            "3, 4");
  }
})LIB", "t.lib");
    ASSERT_TRUE(g.ok()) << g.error().message();
    EXPECT_EQ(g->type, "library");
    ASSERT_EQ(g->args.size(), 1u);
    EXPECT_EQ(g->args[0], "lib");
    // Quoted values come back without their quotes.
    EXPECT_EQ(*g->attribute("time_unit"), "1ns");
    // Complex attributes (a name followed by a parenthesized list) are kept in file order: define
    // first, capacitive_load_unit second. Unquoted arguments such as ff come back as plain
    // strings.
    ASSERT_EQ(g->complex.size(), 2u);
    EXPECT_EQ(g->complex[0].first, "define");
    EXPECT_EQ(g->complex[1].second, (std::vector<std::string>{"1", "ff"}));
    ASSERT_EQ(g->groups.size(), 1u);
    const LibertyGroup& cell = g->groups[0];
    // The backslash-newline is dropped, so "multi " and "word" join with the single space written
    // before the backslash.
    EXPECT_EQ(*cell.attribute("my_attr"), "multi word");
    EXPECT_EQ(*cell.attribute("area"), "1.5");  // no semicolon at the end of the line
    EXPECT_EQ(cell.groups[0].type, "pin");
    // Quoted list items keep their inner commas, and the continuation between the two items adds
    // no item of its own.
    EXPECT_EQ(cell.complex[0].second, (std::vector<std::string>{"1, 2", "3, 4"}));
}

TEST(LibertySyntax, ErrorsNameFileAndLine) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"library (l) {\n cell (X) {\n", "t.lib` line 2 column 2: group `cell` is not closed"},
        {"library (l) {\n a : \"x\n}\n", "line 2 column 6: unterminated string"},
        {"library (l) {\n /* x\n", "line 2 column 2: unterminated comment"},
        {"library (l) {\n a b;\n}\n", "line 2 column 2: expected `:` or `(` after `a`, not `b`"},
        {"library (l) {\n  a : 1;\n  ) }", "line 3 column 3: unexpected `)`"},
    };
    for (const auto& c : cases) {
        auto g = parse_liberty(c.text, "t.lib");
        ASSERT_FALSE(g.ok()) << c.text;
        EXPECT_NE(g.error().message().find(c.says), std::string::npos) << g.error().message();
    }
}

TEST(LibertyLibrary, CellsReadIgnoredAndRefused) {
    LibertyLibrary lib;
    // The library holds cells of three sorts: ignored (no signal output), refused with a reason,
    // and read.
    auto ok = lib.add_text(R"LIB(library (l) {
  type (b2) { base_type : array; data_type : bit; bit_width : 2; bit_from : 1; bit_to : 0; }
  cell (FILL) { pg_pin (VDD) { pg_type : primary_power; } }
  cell (DIODE) { pin (A) { direction : input; } }
  cell (TAP) { }
  cell (TBUF) { pin (A) { direction : input; } pin (E) { direction : input; }
    pin (Z) { direction : output; function : "A"; three_state : "!E"; } }
  cell (PAD) { pad_cell : true; pin (P) { direction : output; function : "1"; } }
  cell (MACRO) { pin (A) { direction : input; } pin (Y) { direction : output; } }
  cell (IO) { pin (A) { direction : inout; } pin (Y) { direction : output; function : "A"; } }
  cell (INV2) { bus (A) { bus_type : b2; direction : input; }
    bus (Y) { bus_type : b2; direction : output; function : "!A"; } }
  type (huge) { base_type : array; data_type : bit; bit_width : 9; bit_from : 99999999; bit_to : 0; }
  cell (HUGE) { bus (A) { bus_type : huge; direction : input; } pin (Y) { direction : output; function : "1"; } }
  cell (TIE) { pin (H) { direction : output; function : "1"; } pin (L) { direction : output; function : "0"; } }
  cell (SCAN) { ff (IQ, IQN) { clocked_on : "CK"; next_state : "(D SE') + (SI SE)"; }
    test_cell () { ff (IQ, IQN) { clocked_on : "CK"; next_state : "D"; } }
    pin (CK) { direction : input; } pin (D) { direction : input; } pin (SE) { direction : input; }
    pin (SI) { direction : input; } pin (Q) { direction : output; function : "IQ"; } }
})LIB", "l.lib");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    // FILL has only a pg_pin, DIODE only an input and TAP nothing, so none of them drives a
    // signal. They are listed in file order.
    EXPECT_EQ(lib.ignored(), (std::vector<std::string>{"FILL", "DIODE", "TAP"}));
    const struct {
        const char* cell;
        const char* why;
    } refused[] = {
        {"TBUF", "output `Z` is three-state"},
        {"PAD", "it is a pad cell"},
        {"MACRO", "output `Y` has no function"},
        {"IO", "pin `A` is inout"},
        {"HUGE", "bus `A` has no known bus_type"},
    };
    // Each refused cell carries its reason as an exact string and yields no CellType from lookup.
    for (const auto& r : refused) {
        ASSERT_NE(lib.refusal(r.cell), nullptr) << r.cell;
        EXPECT_EQ(*lib.refusal(r.cell), r.why);
        EXPECT_EQ(lib.lookup(r.cell), nullptr);
    }
    const CellType* inv = lib.lookup("INV2");
    ASSERT_NE(inv, nullptr);
    // INV2's A and Y are 2-bit buses of type b2, so inputs and outputs count bits rather than
    // pins, giving 2 each.
    const auto& k = static_cast<const LibertyCellKind&>(*inv->kind);
    EXPECT_EQ(k.inputs, 2u);
    EXPECT_EQ(k.outputs, 2u);
    EXPECT_EQ(k.pins[0].width, PinWidth::List);
    const auto& scan = static_cast<const LibertyCellKind&>(*lib.lookup("SCAN")->kind);
    EXPECT_EQ(scan.mode, LibertyMode::Flop);
    EXPECT_EQ(scan.functions[1].support.size(), 3u);  // the cell's own next_state, not the test_cell's
    // pins[0] is CK, the first pin declared, and it is marked as a clock because clocked_on reads
    // it.
    EXPECT_TRUE(scan.pins[0].clock);
    EXPECT_NE(lib.summary().find("3 ignored"), std::string::npos);
    // The cells with their pins, without building any.
    const std::vector<LibertyCellPins> cells = lib.cells();
    // cells() lists all 11 cell groups in file order, each with its sort, including the ignored
    // and refused ones. That puts TBUF at index 3 and INV2 at index 7.
    ASSERT_EQ(cells.size(), 11u);
    EXPECT_EQ(cells[0].name, "FILL");
    EXPECT_EQ(cells[0].sort, LibertyCellPins::Sort::Ignored);
    EXPECT_EQ(cells[0].pg_pins, (std::vector<std::pair<std::string, std::string>>{{"VDD", "primary_power"}}));
    EXPECT_EQ(cells[3].name, "TBUF");
    EXPECT_EQ(cells[3].sort, LibertyCellPins::Sort::Refused);
    EXPECT_EQ(cells[3].refusal, "output `Z` is three-state");
    EXPECT_EQ(cells[7].name, "INV2");
    EXPECT_EQ(cells[7].sort, LibertyCellPins::Sort::Read);
    ASSERT_EQ(cells[7].pins.size(), 2u);
    EXPECT_EQ(cells[7].pins[1].name, "Y");
    EXPECT_EQ(cells[7].pins[1].direction, "output");
    // The width of Y comes from its bus_type b2, which is 2 bits wide.
    EXPECT_EQ(cells[7].pins[1].width, 2u);
}

// Flip-flops and latches of one output that are exactly a built-in kind run
// as that kind's record; anything more stays on the generic rules.
TEST(LibertyLibrary, SimpleStorageRunsAsTheBuiltInKind) {
    const struct {
        const char* group;
        const char* output;
        std::optional<Kind> rule;
    } cases[] = {
        {R"G(ff (IQ, IQN) { clocked_on : "C"; next_state : "D"; })G", "IQN", Kind::Std_DFFHQN},
        {R"G(ff (IQ, IQN) { clocked_on : "C"; next_state : "D"; })G", "IQ", Kind::Std_DFFHQ},
        {R"G(ff (IQ, IQN) { clocked_on : "!C"; next_state : "D"; })G", "IQN", Kind::Std_DFFLQN},
        {R"G(ff (IQ, IQN) { clocked_on : "C'"; next_state : "D"; })G", "!IQN", Kind::Std_DFFLQ},
        {R"G(ff (IQ, IQN) { clocked_on : "C"; next_state : "(SE SI) + (D !SE)"; })G", "IQN", Kind::Std_SDFH},
        {R"G(ff (IQ, IQN) { clocked_on : "!C"; next_state : "SE ? 0 : 0"; })G", "IQN", std::nullopt},
        {R"G(ff (IQ, IQN) { clocked_on : "C"; next_state : "(SE SI) + (D !SE)"; })G", "IQ", std::nullopt},
        {R"G(ff (IQ, IQN) { clocked_on : "C"; next_state : "!D"; })G", "IQ", std::nullopt},
        {R"G(ff (IQ, IQN) { clocked_on : "C"; next_state : "D"; clear : "SE"; })G", "IQ", std::nullopt},
        {R"G(ff (IQ, IQN) { clocked_on : "C & SE"; next_state : "D"; })G", "IQ", std::nullopt},
        {R"G(latch (IQ, IQN) { enable : "C"; data_in : "D"; })G", "IQ", Kind::Std_DHL},
        {R"G(latch (IQ, IQN) { enable : "!C"; data_in : "D"; })G", "IQ", Kind::Std_DLL},
        {R"G(latch (IQ, IQN) { enable : "C"; data_in : "D"; })G", "IQN", std::nullopt},
    };
    // Each case builds its own one-cell library. Q's function reads the ff or latch state, so an
    // IQN output, or a "!IQN" under a falling clock, matches a built-in kind. A scan mux read
    // through IQ, inverted data, a clear, a gated clock, or a latch read through IQN stays on the
    // generic rules (nullopt).
    for (const auto& c : cases) {
        LibertyLibrary lib;
        const std::string text = std::string("library (l) { cell (X) { ") + c.group +
                                 " pin (C) { direction : input; } pin (D) { direction : input; }"
                                 " pin (SE) { direction : input; } pin (SI) { direction : input; }"
                                 " pin (Q) { direction : output; function : \"" + c.output + "\"; } } }";
        auto ok = lib.add_text(text, "l.lib");
        ASSERT_TRUE(ok.ok()) << ok.error().message();
        // The file still loads because functions are parsed on lookup. The error therefore
        // surfaces from find, and no refusal is recorded.
        if (std::string_view(c.group).find("SE ? 0") != std::string_view::npos) {
            // `?` is no Liberty operator: an error in the file, not a cell korvel cannot simulate.
            EXPECT_EQ(lib.refusal("X"), nullptr);
            EXPECT_FALSE(lib.find("X").ok());
            continue;
        }
        const CellType* t = lib.lookup("X");
        ASSERT_NE(t, nullptr) << c.group << " " << (lib.refusal("X") ? *lib.refusal("X") : "");
        EXPECT_EQ(static_cast<const LibertyCellKind&>(*t->kind).rule, c.rule) << c.group << " -> " << c.output;
    }
}

// Bit b of a bus's list (b = 0 its least significant bit) is the bit Yosys
// declares there: a bus [bit_from:bit_to] is a vector whose least
// significant bit is `bit_to`, so `A[1]` is list bit 1 of [1:0] and list
// bit 0 of [0:1].
TEST(LibertyLibrary, BusBitsFollowTheirDeclaredRange) {
    const struct {
        const char* from;
        const char* to;
        std::uint32_t list_bit;  // of A that Y = A[1] reads
    } cases[] = {{"1", "0", 1}, {"0", "1", 0}};
    // With [1:0], bit_to 0 is list bit 0, so A[1] is list bit 1. With [0:1], bit_to 1 is list bit
    // 0, so A[1] is list bit 0.
    for (const auto& c : cases) {
        LibertyLibrary lib;
        const std::string text = std::string("library (l) { type (t) { base_type : array; data_type : bit; bit_width : 2; ") +
                                 "bit_from : " + c.from + "; bit_to : " + c.to + "; }\n" +
                                 "cell (SEL) { bus (A) { bus_type : t; direction : input; }\n"
                                 "  pin (Y) { direction : output; function : \"A[1]\"; } } }";
        ASSERT_TRUE(lib.add_text(text, "l.lib").ok());
        auto found = lib.find("SEL");
        // find succeeds with a pointer that may still be null, so both conditions are required.
        ASSERT_TRUE(found.ok() && *found) << (found.ok() ? "" : found.error().message());
        const auto& k = static_cast<const LibertyCellKind&>(*(*found)->kind);
        // Y is the last function, and its support holds the one list bit of A that it reads.
        ASSERT_EQ(k.functions.back().support, (std::vector<std::uint32_t>{c.list_bit})) << c.from << ":" << c.to;
    }
}

// Reading a library sorts its cells; functions are parsed and tabulated
// when a cell is first looked up, and an error in them is reported then,
// with its line and column.
TEST(LibertyLibrary, CellsAreBuiltWhenFirstLookedUp) {
    std::string wide = "V0";
    for (int i = 1; i < 16; ++i) wide += " ^ V" + std::to_string(i);
    std::string pins;
    for (int i = 0; i < 16; ++i) pins += "pin (V" + std::to_string(i) + ") { direction : input; } ";
    std::string huge;  // past the bound on tabulating
    // This is the same oversized sum as in the previous test, now used as a pin function so that
    // its bound error is reported on lookup.
    for (int i = 0; i < 140000; ++i) huge += (i ? "+" : "") + std::string("V") + std::to_string(i % 16);
    LibertyLibrary lib;
    // TYPO and NOPIN are wrong only inside their function text, so reading the file still succeeds
    // and all four cells count as read.
    auto ok = lib.add_text("library (l) {\n"
                           "  cell (TYPO) { pin (A) { direction : input; } pin (B) { direction : input; }\n"
                           "    pin (Y) { direction : output;\n"
                           "      function : \"A & ? B\"; } }\n"
                           "  cell (WIDE) { " + pins + "pin (Y) { direction : output; function : \"" + wide + "\"; } }\n"
                           "  cell (HUGE) { " + pins + "pin (Y) { direction : output; function : \"" + huge + "\"; } }\n"
                           "  cell (NOPIN) { pin (A) { direction : input; }\n"
                           "    pin (Y) { direction : output; function : \"A | Q\"; } }\n"
                           "}\n", "l.lib");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(lib.size(), 4u);
    EXPECT_NE(lib.summary().find("4 cells read, 0 ignored (no signal output), 0 not two-valued"), std::string::npos)
        << lib.summary();
    const struct {
        const char* cell;
        const char* says;
    } errors[] = {
        {"TYPO", "Liberty file `l.lib` line 4 column 23: the function of pin `Y` of cell `TYPO`: function `A & ? B` "
                 "has a syntax error at `?`"},
        {"NOPIN", "Liberty file `l.lib` line 8 column 51: the function of pin `Y` of cell `NOPIN`: function `A | Q` "
                  "reads `Q`, which is not a pin of the cell"},
        {"HUGE", "too large to tabulate: 65536 rows of 279999 operations"},
    };
    for (const auto& e : errors) {
        auto found = lib.find(e.cell);
        ASSERT_FALSE(found.ok()) << e.cell;
        EXPECT_NE(found.error().message().find(e.says), std::string::npos) << found.error().message();
        EXPECT_LT(found.error().message().size(), 400u);
        // The failure is reported as a LibertyError, not as some other kind of error.
        EXPECT_TRUE(std::holds_alternative<LibertyError>(found.error().value()));
        EXPECT_EQ(lib.refusal(e.cell), nullptr);
        EXPECT_EQ(lib.lookup(e.cell), nullptr);
        // A second find on a failed cell fails again rather than returning a half-built cell.
        EXPECT_FALSE(lib.find(e.cell).ok());  // the same answer again
    }
    const CellType* w = lib.lookup("WIDE");
    ASSERT_NE(w, nullptr);
    // Repeated lookups of a built cell return the same CellType pointer.
    EXPECT_EQ(lib.lookup("WIDE"), w);
    // WIDE is the only cell built, since the three cells with errors add no kind.
    EXPECT_EQ(lib.kinds().size(), 1u);  // the cells in error left out
}

// Whatever a file holds, a message echoes at most about 60 characters of
// it, as UTF-8, with the length of what it cut.
TEST(LibertyLibrary, MessagesEchoBoundedText) {
    const std::string word(1000000, 'w');
    // These two texts force truncation: one word of a million characters, and a function nested
    // 20000 parentheses deep.
    const std::string parens = std::string(20000, '(') + "A" + std::string(20000, ')');
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {"library (l) {\n" + word + " }", "line 2 column 1: expected `:` or `(` after `wwww"},
        {"library (l) {\n " + word + " (x) {\n", "line 2 column 2: group `wwww"},
        {"library (l) { cell (X) { pin (A) { direction : input; } pin (Y) { direction : output; function : \"" +
             parens + "\"; } } }",
         "is nested too deeply"},
        {"library (l) { cell (X) { pin (A) { direction : input; } pin (Y) { direction : output; function : \"A " +
             word + "\"; } } }",
         "reads `wwww"},
        {"library (l) { cell (X) { pin (A) { direction : input; } pin (Y) { direction : output; function : \"A \xe9\"; } } }",
         "reads `\xc3\xa9`, which is not a pin"},
        {"library (l) {\n \xff\xfe : 1; }", ""},
    };
    for (const auto& c : cases) {
        LibertyLibrary lib;
        auto ok = lib.add_text(c.text, "l.lib");
        std::string message;
        // Errors in syntax appear from add_text. Errors in a function appear only from the later
        // find of cell X.
        if (!ok.ok()) message = ok.error().message();
        else if (auto found = lib.find("X"); !found.ok()) message = found.error().message();
        // An empty expectation marks the Latin-1 name, which must read without error.
        if (!*c.says) {
            EXPECT_TRUE(ok.ok());  // a Latin-1 name reads as its characters
            continue;
        }
        EXPECT_NE(message.find(c.says), std::string::npos) << message.substr(0, 500);
        EXPECT_LT(message.size(), 400u) << message.substr(0, 500);
        // Equality with liberty_utf8's result is the test's check that the message holds only
        // UTF-8.
        EXPECT_EQ(liberty_utf8(message), message);  // UTF-8 throughout
        // Only the three texts carrying the million-character word are long enough to need the cut
        // length reported.
        if (c.text.size() > 1000000) {
            EXPECT_NE(message.find(" bytes)"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(liberty_echo("short"), "`short`");
    // Past 60 characters the echo keeps the first 60, adds "...", and gives the full length in
    // bytes. A newline is escaped as \n.
    EXPECT_EQ(liberty_echo(std::string(100, 'x')), "`" + std::string(60, 'x') + "...` (100 bytes)");
    EXPECT_EQ(liberty_echo("a\nb"), "`a\\nb`");
}

// A gzip'ed file inflates to at most the given bound; a truncated or
// corrupt one says so, rather than failing somewhere inside its text.
TEST(LibertyLibrary, GzipFilesAreBoundedAndChecked) {
    const std::string lib = "library (l) { cell (B) { pin (A) { direction : input; } "
                            "pin (Y) { direction : output; function : \"A\"; } } }\n";
    auto gz = [](const std::string& text) {
        // windowBits 16 + MAX_WBITS makes zlib write a gzip wrapper. The extra 64 bytes over
        // compressBound leave room for its header and trailer, so a single Z_FINISH call completes
        // the stream.
        std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    // 4 << 20 is 4194304 blanks. They compress to a small file that still inflates past a 1 MiB
    // bound.
    const std::string padded = std::string(4 << 20, ' ') + lib;  // 4 MiB of blanks, then the library
    const std::string packed = gz(padded);
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t max_bytes;
        const char* says;  // empty: reads
    } cases[] = {
        {"plain.lib", lib, kDefaultLibertyMaxBytes, ""},
        {"one.lib.gz", gz(lib), kDefaultLibertyMaxBytes, ""},
        {"two.lib.gz", gz("/* first member */\n") + gz(lib), kDefaultLibertyMaxBytes, ""},
        {"padded.lib.gz", packed, 8 << 20, ""},
        {"bomb.lib.gz", packed, 1 << 20, "its text is larger than 1048576 bytes"},
        {"big.lib", padded, 1 << 20, "its text is larger than 1048576 bytes"},
        {"cut.lib.gz", packed.substr(0, packed.size() / 2), kDefaultLibertyMaxBytes, "is truncated"},
        {"tail.lib.gz", gz(lib).substr(0, gz(lib).size() - 4), kDefaultLibertyMaxBytes, "is truncated"},
        {"bad.lib.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03") + std::string(40, '\xff'),
         kDefaultLibertyMaxBytes, "is corrupt"},
    };
    // two.lib.gz joins two gzip members, and both are read. The same packed bytes pass an 8 MiB
    // bound but fail a 1 MiB one. big.lib is plain text over the bound. cut.lib.gz keeps half the
    // stream, and tail.lib.gz drops the 4-byte length field at the end of the gzip trailer.
    for (const auto& c : cases) {
        // TempDir ends with a path separator, so the name can be appended directly.
        const std::string path = ::testing::TempDir() + c.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        LibertyLibrary library;
        auto ok = library.add_file(path, c.max_bytes);
        if (!*c.says) {
            ASSERT_TRUE(ok.ok()) << c.name << ": " << ok.error().message();
            EXPECT_NE(library.lookup("B"), nullptr) << c.name;
            continue;
        }
        ASSERT_FALSE(ok.ok()) << c.name;
        EXPECT_NE(ok.error().message().find(c.says), std::string::npos) << ok.error().message();
        // Every such error names the file by the path it was given.
        EXPECT_NE(ok.error().message().find("Liberty file `" + path + "`"), std::string::npos) << ok.error().message();
    }
}

}  // namespace
}  // namespace korvel
