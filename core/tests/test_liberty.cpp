// The Liberty reader: group syntax, Boolean functions, and what becomes of a
// library's cells.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "liberty/liberty.h"

namespace korvel {
namespace {

// The function's value for every combination of A, B, C (bit r: A = r&1,
// B = r>>1&1, C = r>>2&1), as an 8-bit table.
unsigned table_of(std::string_view text) {
    const std::unordered_map<std::string, std::uint32_t> vars{{"A", 0}, {"B", 1}, {"C", 2}};
    auto f = parse_function(text, vars);
    if (!f) {
        ADD_FAILURE() << text << ": " << f.error().message();
        return 0;
    }
    unsigned t = 0;
    for (unsigned r = 0; r < 8; ++r) {
        std::uint64_t row = 0;
        for (std::size_t i = 0; i < f->support.size(); ++i) row |= static_cast<std::uint64_t>((r >> f->support[i]) & 1) << i;
        t |= static_cast<unsigned>(f->value(row)) << r;
    }
    return t;
}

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
    for (const auto& c : cases) EXPECT_EQ(table_of(c.text), c.want) << c.text;
}

TEST(LibertyFunction, ErrorsNameTheProblem) {
    const std::unordered_map<std::string, std::uint32_t> vars{{"A", 0}};
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"A*Z", "`Z` is not a pin of the cell"},
        {"(A", "`(` is not closed"},
        {"A*", "an operand is missing"},
        {"A)", "unexpected `)`"},
        {"", "an operand is missing"},
    };
    for (const auto& c : cases) {
        auto f = parse_function(c.text, vars);
        ASSERT_FALSE(f.ok()) << c.text;
        EXPECT_NE(f.error().message().find(c.says), std::string::npos) << f.error().message();
    }
}

TEST(LibertySyntax, GroupsAttributesCommentsAndContinuations) {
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
    EXPECT_EQ(*g->attribute("time_unit"), "1ns");
    ASSERT_EQ(g->complex.size(), 2u);
    EXPECT_EQ(g->complex[0].first, "define");
    EXPECT_EQ(g->complex[1].second, (std::vector<std::string>{"1", "ff"}));
    ASSERT_EQ(g->groups.size(), 1u);
    const LibertyGroup& cell = g->groups[0];
    EXPECT_EQ(*cell.attribute("my_attr"), "multi word");
    EXPECT_EQ(*cell.attribute("area"), "1.5");  // no semicolon at the end of the line
    EXPECT_EQ(cell.groups[0].type, "pin");
    EXPECT_EQ(cell.complex[0].second, (std::vector<std::string>{"1, 2", "3, 4"}));
}

TEST(LibertySyntax, ErrorsNameFileAndLine) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"library (l) {\n cell (X) {\n", "t.lib` line 2: group `cell` is not closed"},
        {"library (l) {\n a : \"x\n}\n", "line 2: unterminated string"},
        {"library (l) {\n /* x\n", "unterminated comment"},
        {"library (l) {\n a b;\n}\n", "line 2: expected `:` or `(` after `a`"},
    };
    for (const auto& c : cases) {
        auto g = parse_liberty(c.text, "t.lib");
        ASSERT_FALSE(g.ok()) << c.text;
        EXPECT_NE(g.error().message().find(c.says), std::string::npos) << g.error().message();
    }
}

TEST(LibertyLibrary, CellsReadIgnoredAndRefused) {
    LibertyLibrary lib;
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
    for (const auto& r : refused) {
        ASSERT_NE(lib.refusal(r.cell), nullptr) << r.cell;
        EXPECT_EQ(*lib.refusal(r.cell), r.why);
        EXPECT_EQ(lib.lookup(r.cell), nullptr);
    }
    const CellType* inv = lib.lookup("INV2");
    ASSERT_NE(inv, nullptr);
    const auto& k = static_cast<const LibertyCellKind&>(*inv->kind);
    EXPECT_EQ(k.inputs, 2u);
    EXPECT_EQ(k.outputs, 2u);
    EXPECT_EQ(k.pins[0].width, PinWidth::List);
    const auto& scan = static_cast<const LibertyCellKind&>(*lib.lookup("SCAN")->kind);
    EXPECT_EQ(scan.mode, LibertyMode::Flop);
    EXPECT_EQ(scan.functions[1].support.size(), 3u);  // the cell's own next_state, not the test_cell's
    EXPECT_TRUE(scan.pins[0].clock);
    EXPECT_NE(lib.summary().find("3 ignored"), std::string::npos);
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
    for (const auto& c : cases) {
        LibertyLibrary lib;
        const std::string text = std::string("library (l) { cell (X) { ") + c.group +
                                 " pin (C) { direction : input; } pin (D) { direction : input; }"
                                 " pin (SE) { direction : input; } pin (SI) { direction : input; }"
                                 " pin (Q) { direction : output; function : \"" + c.output + "\"; } } }";
        auto ok = lib.add_text(text, "l.lib");
        ASSERT_TRUE(ok.ok()) << ok.error().message();
        if (std::string_view(c.group).find("SE ? 0") != std::string_view::npos) {
            EXPECT_NE(lib.refusal("X"), nullptr);  // `?` is no Liberty operator
            continue;
        }
        const CellType* t = lib.lookup("X");
        ASSERT_NE(t, nullptr) << c.group << " " << (lib.refusal("X") ? *lib.refusal("X") : "");
        EXPECT_EQ(static_cast<const LibertyCellKind&>(*t->kind).rule, c.rule) << c.group << " -> " << c.output;
    }
}

}  // namespace
}  // namespace korvel
