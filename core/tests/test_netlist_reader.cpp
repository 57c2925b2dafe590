// The netlist reader and writer: malformed input reported with its kind and
// position, the record forms and defaults of the model, the interpretation of
// attribute values, and the round trip through the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netlist/netlist.h"

namespace korvel {
namespace {

// Precondition: r holds an error. A JsonError is rendered with to_string, which includes its
// position. Any other error kind is prefixed with a marker, so a text assertion against it fails
// visibly.
std::string error_of(const Result<Netlist>& r) {
    const auto* e = std::get_if<JsonError>(&r.error().value());
    return e ? e->to_string() : "not a JsonError: " + r.error().message();
}

// On failure the test records a nonfatal error showing the message and the input, then returns an
// empty Netlist so the test goes on running.
Netlist read_ok(std::string_view text) {
    auto r = read_netlist(text);
    if (!r) ADD_FAILURE() << "unexpected error: " << error_of(r) << "\ninput: " << text;
    return r ? std::move(r).value() : Netlist{};
}

// A netlist with one module "m" whose body is `body`.
std::string in_module(std::string_view body) { return "{\"modules\":{\"m\":{" + std::string(body) + "}}}"; }

// A netlist with one cell "c" in module "m" whose record is `cell`.
std::string with_cell(std::string_view cell) { return in_module("\"cells\":{\"c\":" + std::string(cell) + "}"); }

// ---- malformed input ---------------------------------------------------------

struct Malformed {
    // Used as the generated test name and by PrintTo, so each one must be unique and contain only
    // identifier characters.
    const char* name;
    std::string input;
    const char* message;  // fragment of the message
    // The error points at the last byte of the first occurrence of `at` in
    // the input; nullptr: at the end of the input.
    const char* at;
};

// Prints only the case name, so failure output never dumps inputs that hold invalid UTF-8 or
// control bytes.
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

// 1-based line and column of byte `index` of `text`.
std::pair<std::size_t, std::size_t> position_of(const std::string& text, std::size_t index) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < index; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return {line, index - line_start + 1};
}

class MalformedInput : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedInput, ReportsKindAndPosition) {
    const Malformed& c = GetParam();
    auto r = read_netlist(c.input);
    ASSERT_FALSE(r) << c.input;
    const auto* e = std::get_if<JsonError>(&r.error().value());
    ASSERT_NE(e, nullptr) << r.error().message();
    EXPECT_NE(e->message.find(c.message), std::string::npos) << "got: " << e->message;
    // The default is one past the last byte, which is where errors about end of input are
    // reported.
    std::size_t index = c.input.size();
    if (c.at) {
        const std::size_t found = c.input.find(c.at);
        ASSERT_NE(found, std::string::npos) << "bad test: " << c.at;
        // Points to the last byte of the match. For "} {" in "{} {}", found is 1 and the length is
        // 3, giving index 3 (the second '{'), which is column 4.
        index = found + std::strlen(c.at) - 1;
    }
    const auto [line, column] = position_of(c.input, index);
    EXPECT_EQ(e->line, line) << e->to_string();
    EXPECT_EQ(e->column, column) << e->to_string();
}

// Type errors point at the last byte of the whole offending value. For example, bit_nested_list
// points at the final ']' of [1,[2]], a missing field points at the record's closing brace, and
// duplicate_field points at the second key's closing quote. Values under unknown keys are still
// checked for UTF-8 (invalid_utf8_skipped). A syntax error inside an untagged value is reported as
// itself, not as a variant mismatch (bit_syntax_first). In port_array_long, the sixth element of a
// five-field array is reported as trailing characters.
const Malformed kMalformed[] = {
    // Syntax and end of input.
    {"empty", "", "EOF while parsing a value", nullptr},
    {"blank", "  \n ", "EOF while parsing a value", nullptr},
    {"eof_in_object", "{\"creator\":\"a\"", "EOF while parsing an object", nullptr},
    {"eof_after_colon", "{\"creator\":", "EOF while parsing a value", nullptr},
    {"eof_in_string", "{\"creator\":\"abc", "EOF while parsing a string", nullptr},
    {"eof_in_list", "{\"modules\":{\"m\":{\"netnames\":{\"n\":{\"bits\":[1,2", "EOF while parsing a list", nullptr},
    {"eof_in_key", "{\"crea", "EOF while parsing a string", nullptr},
    {"eof_in_escape", "{\"creator\":\"\\u12", "EOF while parsing a string", nullptr},
    {"trailing_characters", "{} {}", "trailing characters", "} {"},
    {"trailing_comma_object", "{\"creator\":\"a\",}", "trailing comma", ",}"},
    {"trailing_comma_list", in_module("\"ports\":{\"p\":{\"direction\":\"input\",\"bits\":[1,]}}"), "trailing comma",
     "1,]"},
    {"missing_colon", "{\"creator\" \"a\"}", "expected `:`", "\" \""},
    {"missing_comma", "{\"creator\":\"a\" \"modules\":{}}", "expected `,` or `}`", "\"a\" \""},
    {"missing_list_comma", in_module("\"netnames\":{\"n\":{\"bits\":[1 2]}}"), "expected `,` or `]`", "1 2"},
    {"key_not_string", "{creator:1}", "key must be a string", "{c"},
    {"bad_literal", "{\"x\":nul}", "expected ident", "nul}"},
    {"bad_token", "{\"x\":@}", "expected value", "@"},
    {"leading_zero", "{\"x\":012}", "invalid number", "01"},
    {"bare_minus", "{\"x\":-}", "invalid number", "-}"},
    {"multi_line", "{\n  \"creator\": \"a\",\n  \"modules\": 5\n}", "invalid type: integer `5`, expected a map", "5"},
    // Strings.
    {"control_char", "{\"creator\":\"a\tb\"}", "control character", "\t"},
    {"bad_escape", "{\"creator\":\"a\\qb\"}", "invalid escape", "\\q"},
    {"bad_hex_escape", "{\"creator\":\"\\u12g4\"}", "invalid escape", "g"},
    {"lone_low_surrogate", "{\"creator\":\"\\udc00\"}", "lone leading surrogate", "dc00"},
    {"high_surrogate_alone", "{\"creator\":\"\\ud800x\"}", "unexpected end of hex escape", "800x"},
    {"bad_low_surrogate", "{\"creator\":\"\\ud800\\u0041\"}", "lone leading surrogate", "0041"},
    {"invalid_utf8_byte", "{\"creator\":\"a\xff\"}", "invalid unicode code point", "\xff"},
    {"truncated_utf8", "{\"creator\":\"\xc3\"}", "invalid unicode code point", "\xc3"},
    {"overlong_utf8", "{\"creator\":\"\xc0\xaf\"}", "invalid unicode code point", "\xc0"},
    {"utf8_surrogate", "{\"creator\":\"\xed\xa0\x80\"}", "invalid unicode code point", "\xed"},
    {"utf8_past_end", "{\"creator\":\"\xf4\x90\x80\x80\"}", "invalid unicode code point", "\xf4"},
    {"invalid_utf8_in_key", "{\"\xfe\":1}", "invalid unicode code point", "\xfe"},
    {"invalid_utf8_skipped", "{\"x\":[\"\x80\"]}", "invalid unicode code point", "\x80"},
    // Types and values of fields.
    {"creator_not_string", "{\"creator\":5}", "invalid type: integer `5`, expected a string", "5"},
    {"modules_not_map", "{\"modules\":[]}", "invalid type: sequence, expected a map", "["},
    {"netlist_not_record", "\"abc\"", "invalid type: string \"abc\", expected struct Netlist", "c\""},
    {"module_not_record", "{\"modules\":{\"m\":true}}", "invalid type: boolean `true`, expected struct Module", "true"},
    {"cell_not_record", in_module("\"cells\":{\"c\":null}"), "invalid type: unit value, expected struct Cell", "null"},
    {"upto_bool", in_module("\"ports\":{\"p\":{\"direction\":\"input\",\"bits\":[],\"upto\":true}}"),
     "invalid type: boolean `true`, expected usize", "true"},
    {"hide_name_fraction", with_cell("{\"hide_name\":1.5,\"type\":\"t\",\"connections\":{}}"),
     "invalid type: floating point `1.5`, expected usize", "1.5"},
    {"hide_name_exponent", with_cell("{\"hide_name\":1e3,\"type\":\"t\",\"connections\":{}}"),
     "invalid type: floating point `1e3`, expected usize", "1e3"},
    {"hide_name_negative", with_cell("{\"hide_name\":-1,\"type\":\"t\",\"connections\":{}}"),
     "invalid value: integer `-1`, expected usize", "-1"},
    {"width_too_large", in_module("\"memories\":{\"r\":{\"width\":18446744073709551616,\"size\":1}}"),
     "invalid value: integer `18446744073709551616`, expected usize", "18446744073709551616"},
    {"offset_too_large", in_module("\"netnames\":{\"n\":{\"bits\":[],\"offset\":9223372036854775808}}"),
     "invalid value: integer `9223372036854775808`, expected i64", "9223372036854775808"},
    {"offset_string", in_module("\"netnames\":{\"n\":{\"bits\":[],\"offset\":\"a\\nb\"}}"),
     "invalid type: string \"a\\nb\", expected i64", "b\""},
    {"type_not_string", with_cell("{\"type\":[1],\"connections\":{}}"), "invalid type: sequence, expected a string",
     ":["},
    {"bits_not_list", in_module("\"ports\":{\"p\":{\"direction\":\"input\",\"bits\":{}}}"),
     "invalid type: map, expected a sequence", "\"bits\":{"},
    {"unknown_direction", in_module("\"ports\":{\"p\":{\"direction\":\"in\",\"bits\":[]}}"),
     "unknown variant `in`, expected one of `input`, `output`, `inout`", "\"in\""},
    {"direction_not_string", with_cell("{\"type\":\"t\",\"port_directions\":{\"A\":1},\"connections\":{}}"),
     "invalid type: integer `1`, expected enum PortDirection", "\"A\":1"},
    // Untagged values.
    {"bit_upper_case", in_module("\"netnames\":{\"n\":{\"bits\":[\"X\"]}}"),
     "data did not match any variant of untagged enum BitVal", "\"X\""},
    {"bit_negative", in_module("\"netnames\":{\"n\":{\"bits\":[1,-2]}}"), "untagged enum BitVal", "-2"},
    {"bit_too_large", in_module("\"netnames\":{\"n\":{\"bits\":[18446744073709551616]}}"), "untagged enum BitVal",
     "18446744073709551616"},
    {"bit_fraction", in_module("\"netnames\":{\"n\":{\"bits\":[1.0]}}"), "untagged enum BitVal", "1.0"},
    {"bit_long_string", in_module("\"netnames\":{\"n\":{\"bits\":[\"01\"]}}"), "untagged enum BitVal", "\"01\""},
    {"bit_escaped_letter", in_module("\"netnames\":{\"n\":{\"bits\":[\"\\u0058\"]}}"), "untagged enum BitVal",
     "0058\""},
    {"bit_bad_escape", in_module("\"netnames\":{\"n\":{\"bits\":[\"\\q\"]}}"), "invalid escape", "\\q"},
    {"bit_nested_list", in_module("\"netnames\":{\"n\":{\"bits\":[[1,[2]]]}}"), "untagged enum BitVal", "[1,[2]]"},
    {"bit_syntax_first", in_module("\"netnames\":{\"n\":{\"bits\":[[1,}]}}"), "expected value", ",}"},
    {"attribute_true", with_cell("{\"type\":\"t\",\"attributes\":{\"a\":true},\"connections\":{}}"),
     "data did not match any variant of untagged enum AttributeVal", "true"},
    {"attribute_fraction", with_cell("{\"type\":\"t\",\"parameters\":{\"a\":0.5},\"connections\":{}}"),
     "untagged enum AttributeVal", "0.5"},
    {"attribute_negative", in_module("\"attributes\":{\"a\":-3}"), "untagged enum AttributeVal", "-3"},
    {"attribute_null", in_module("\"attributes\":{\"a\":null}"), "untagged enum AttributeVal", "null"},
    {"attribute_object", in_module("\"attributes\":{\"a\":{\"b\":1}}"), "untagged enum AttributeVal", "{\"b\":1}"},
    // Record structure.
    {"cell_without_connections", with_cell("{\"type\":\"t\"}"), "missing field `connections`", "\"t\"}"},
    {"cell_without_type", with_cell("{\"connections\":{}}"), "missing field `type`", "{}}"},
    {"port_without_bits", in_module("\"ports\":{\"p\":{\"direction\":\"input\"}}"), "missing field `bits`",
     "\"input\"}"},
    {"memory_without_size", in_module("\"memories\":{\"r\":{\"width\":1}}"), "missing field `size`", "\"width\":1}"},
    {"netname_without_bits", in_module("\"netnames\":{\"n\":{}}"), "missing field `bits`", "\"n\":{}"},
    {"duplicate_field", with_cell("{\"type\":\"a\",\"type\":\"b\",\"connections\":{}}"), "duplicate field `type`",
     "\"type\":\"a\",\"type\""},
    {"duplicate_escaped_field", with_cell("{\"type\":\"a\",\"typ\\u0065\":\"b\",\"connections\":{}}"),
     "duplicate field `type`", "\"typ\\u0065\""},
    {"port_array_short", in_module("\"ports\":{\"p\":[\"input\"]}"),
     "invalid length 1, expected struct Port with 5 elements", "[\"input\"]"},
    {"port_array_empty", in_module("\"ports\":{\"p\":[]}"), "invalid length 0, expected struct Port with 5 elements",
     "[]"},
    {"cell_array_short", with_cell("[0,\"t\",{},{}]"), "invalid length 4, expected struct Cell with 6 elements",
     "{},{}]"},
    {"memory_array_short", in_module("\"memories\":{\"r\":[0,{},8]}"),
     "invalid length 3, expected struct Memory with 5 elements", "[0,{},8]"},
    {"netname_array_short", in_module("\"netnames\":{\"n\":[0]}"),
     "invalid length 1, expected struct Netname with 6 elements", "[0]"},
    {"port_array_long", in_module("\"ports\":{\"p\":[\"input\",[],0,0,0,0]}"), "trailing characters", "[],0,0,0,0"},
};

// The name generator returns each case's name field, so a duplicate or a name with punctuation
// would break instantiation.
INSTANTIATE_TEST_SUITE_P(Reader, MalformedInput, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// The text holds 100000 unclosed openers under an unknown key, both as lists and as objects keyed
// "a". Because the input also ends early, the nesting limit must be reported before any
// end-of-input error. The reader must stop without using one stack frame per level.
TEST(Reader, DeepNestingIsRefusedWithoutRecursing) {
    for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
        std::string text = "{\"x\":";
        for (int i = 0; i < 100000; ++i) text += open;
        auto r = read_netlist(text);
        ASSERT_FALSE(r);
        EXPECT_NE(error_of(r).find("recursion limit exceeded"), std::string::npos) << error_of(r);
    }
}

TEST(Reader, NestingLimitIs128Levels) {
    // The netlist object is level 1; an unknown key's value adds the rest.
    auto nested = [](int levels) {
        std::string text = "{\"x\":";
        // Each bracket adds one level on top of the outer object, so levels - 1 brackets are
        // opened and then closed.
        for (int i = 1; i < levels; ++i) text += "[";
        for (int i = 1; i < levels; ++i) text += "]";
        return text + "}";
    };
    EXPECT_TRUE(read_netlist(nested(128)));
    // Here 128 brackets are opened. The prefix {"x": is 5 bytes, so the 128th '[' is at byte index
    // 5 + 127 = 132, which is column 133.
    auto r = read_netlist(nested(129));
    ASSERT_FALSE(r);
    EXPECT_EQ(error_of(r), "recursion limit exceeded at line 1 column 133");  // the 128th bracket
}

TEST(Reader, NeverReadsPastTheEnd) {
    // Every prefix of a valid netlist is an error at or before its end; the
    // sanitizer build catches any read beyond the view.
    const std::string text = with_cell(
        "{\"hide_name\":1,\"type\":\"$_AND_\",\"parameters\":{\"W\":\"0101\"},\"attributes\":{\"src\":\"a\\u00e9\\ud83d\\ude00\"},"
        "\"port_directions\":{\"A\":\"input\"},\"connections\":{\"A\":[2,\"x\"]}}");
    ASSERT_TRUE(read_netlist(text));
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::string prefix = text.substr(0, n);
        auto r = read_netlist(std::string_view(prefix.data(), n));
        ASSERT_FALSE(r) << prefix;
        const auto& e = std::get<JsonError>(r.error().value());
        EXPECT_EQ(e.line, 1u);
        EXPECT_LE(e.column, n + 1) << e.message;
    }
}

TEST(Reader, MutatedInputEndsInAValueOrAPositionedError) {
    // Byte changes at every position of a netlist that uses every construct;
    // under the sanitizer build any out-of-range read fails the test.
    const std::string base = in_module(
        "\"attributes\":{\"top\":\"00000000000000000000000000000001\",\"n\":12},"
        "\"ports\":{\"a\":[\"input\",[2,3]],\"y\":{\"direction\":\"output\",\"bits\":[4,\"x\"],\"offset\":-1}},"
        "\"cells\":{\"$flatten\\\\u_a.$and$t.v:1$2\":{\"hide_name\":1,\"type\":\"$_AND_\",\"parameters\":{},"
        "\"attributes\":{\"src\":\"t\\u00e9.v\"},\"port_directions\":{\"A\":\"input\",\"Y\":\"output\"},"
        "\"connections\":{\"A\":[2,\"1\"],\"Y\":[4]},\"extra\":[{\"k\":[null,true,1.5e3]}]}},"
        "\"memories\":{\"m\":[0,{},8,4,0]},\"netnames\":{\"w\":{\"bits\":[3],\"upto\":0}}");
    ASSERT_TRUE(read_netlist(base));
    // The replacements mix structural characters, digit and exponent bytes, whitespace, a NUL, and
    // two bytes that are never valid in UTF-8.
    const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', ' ', '\n', '\0', '\x80', '\xff'};
    for (std::size_t i = 0; i < base.size(); ++i) {
        for (char c : replacements) {
            std::string text = base;
            text[i] = c;
            auto r = read_netlist(text);
            // Some mutations still give a valid netlist (for example a digit changed to '0').
            // Those are accepted without further checks.
            if (r) continue;
            const auto* e = std::get_if<JsonError>(&r.error().value());
            ASSERT_NE(e, nullptr);
            EXPECT_FALSE(e->message.empty());
            // The mutated text may contain a new '\n', so the bound is its own end position,
            // compared by line first and then by column.
            const auto [line, column] = position_of(text, text.size());
            EXPECT_TRUE(e->line < line || (e->line == line && e->column <= column)) << e->to_string();
        }
    }
}

// ---- well-formed input -------------------------------------------------------

TEST(Reader, EmptyObjectsTakeDefaults) {
    // Whitespace around the top-level value is allowed, and missing creator and modules fields
    // take empty defaults.
    Netlist n = read_ok(" {} ");
    EXPECT_EQ(n.creator, "");
    EXPECT_TRUE(n.modules.empty());

    // An empty module record leaves all six of its maps empty.
    n = read_ok(in_module(""));
    const Module* m = n.modules.find("m");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->attributes.empty() && m->parameter_default_values.empty() && m->ports.empty() &&
                m->cells.empty() && m->memories.empty() && m->netnames.empty());
}

TEST(Reader, ReadsEveryField) {
    Netlist n = read_ok(R"({
      "creator": "Yosys 0.70",
      "modules": {
        "top": {
          "attributes": {"top": "00000000000000000000000000000001", "n": 7},
          "parameter_default_values": {"W": "1000"},
          "ports": {"a": {"direction": "inout", "bits": [2, "1"], "offset": -4, "upto": 1, "signed": 1}},
          "cells": {"u": {"hide_name": 1, "type": "$add", "parameters": {"A_WIDTH": 8},
                          "attributes": {"src": "t.v:1"}, "port_directions": {"A": "input", "Y": "output"},
                          "connections": {"A": [2, "0"], "Y": [3, "z"]}}},
          "memories": {"mem": {"hide_name": 1, "attributes": {"x": "y"}, "width": 8, "size": 16, "start_offset": 2}},
          "netnames": {"w": {"hide_name": 1, "bits": ["x", 5], "offset": 3, "upto": 1, "signed": 1,
                             "attributes": {"hdlname": "u w"}}}
        }
      }
    })");
    EXPECT_EQ(n.creator, "Yosys 0.70");
    const Module& m = *n.modules.find("top");
    EXPECT_EQ(m.attributes.find("n")->number, 7u);
    EXPECT_EQ(m.parameter_default_values.find("W")->text, "1000");

    const Port& p = *m.ports.find("a");
    EXPECT_EQ(p.direction, PortDirection::Inout);
    // A JSON number is a net id, and the string "1" is the constant One.
    EXPECT_EQ(p.bits, (std::vector<BitVal>{BitVal::of_net(2), BitVal::constant(BitVal::Kind::One)}));
    EXPECT_EQ(p.offset, -4);
    // upto and signed are read as unsigned integers, not as booleans.
    EXPECT_EQ(p.upto, 1u);
    EXPECT_EQ(p.is_signed, 1u);

    const Cell& c = *m.cells.find("u");
    EXPECT_EQ(c.hide_name, 1u);
    EXPECT_EQ(c.type, "$add");
    EXPECT_EQ(*c.parameters.find("A_WIDTH"), AttributeVal::of_number(8));
    EXPECT_EQ(*c.attributes.find("src"), AttributeVal::of_text("t.v:1"));
    EXPECT_EQ(*c.port_directions.find("Y"), PortDirection::Output);
    EXPECT_EQ(*c.connections.find("Y"),
              (std::vector<BitVal>{BitVal::of_net(3), BitVal::constant(BitVal::Kind::Z)}));

    const Memory& mem = *m.memories.find("mem");
    EXPECT_EQ(mem.hide_name, 1u);
    EXPECT_EQ(mem.width, 8u);
    EXPECT_EQ(mem.size, 16u);
    EXPECT_EQ(mem.start_offset, 2u);
    EXPECT_EQ(mem.attributes.find("x")->text, "y");

    const Netname& w = *m.netnames.find("w");
    EXPECT_EQ(w.bits, (std::vector<BitVal>{BitVal::constant(BitVal::Kind::X), BitVal::of_net(5)}));
    EXPECT_EQ(w.offset, 3);
    EXPECT_EQ(w.upto, 1u);
    EXPECT_EQ(w.is_signed, 1u);
    EXPECT_EQ(w.attributes.find("hdlname")->text, "u w");
}

TEST(Reader, RecordsInArrayForm) {
    // Array form lists the fields by position in the same order as the object form. Trailing
    // fields may be left out and then take defaults: port a gives only direction and bits, and
    // memory r gives no start_offset.
    Netlist n = read_ok(in_module(
        "\"ports\":{\"a\":[\"input\",[2,3]],\"b\":[\"output\",[4],-1,1,1]},"
        "\"cells\":{\"c\":[1,\"$_NOT_\",{},{},{\"A\":\"input\"},{\"A\":[2]}]},"
        "\"memories\":{\"r\":[0,{},8,4]},"
        "\"netnames\":{\"n\":[0,[5]]}"));
    const Module& m = *n.modules.find("m");
    const Port& a = *m.ports.find("a");
    EXPECT_EQ(a.direction, PortDirection::Input);
    EXPECT_EQ(a.bits, (std::vector<BitVal>{BitVal::of_net(2), BitVal::of_net(3)}));
    EXPECT_EQ(a.offset, 0);
    EXPECT_EQ(a.upto, 0u);
    EXPECT_EQ(a.is_signed, 0u);
    const Port& b = *m.ports.find("b");
    EXPECT_EQ(b.offset, -1);
    EXPECT_EQ(b.is_signed, 1u);
    EXPECT_EQ(m.cells.find("c")->type, "$_NOT_");
    EXPECT_EQ(m.cells.find("c")->connections.find("A")->size(), 1u);
    EXPECT_EQ(m.memories.find("r")->size, 4u);
    EXPECT_EQ(m.memories.find("r")->start_offset, 0u);
    EXPECT_EQ(m.netnames.find("n")->bits, std::vector<BitVal>{BitVal::of_net(5)});

    // The netlist and module records themselves.
    Netlist whole = read_ok(R"(["me", {"m": [{}, {}, {"p": ["output", [1]]}]}])");
    EXPECT_EQ(whole.creator, "me");
    EXPECT_EQ(whole.modules.find("m")->ports.find("p")->direction, PortDirection::Output);
}

TEST(Reader, NetNumbersAndConstantsAreDistinct) {
    Netlist n = read_ok(in_module(
        "\"netnames\":{\"n\":{\"bits\":[0,\"0\",1,\"1\",\"x\",\"z\",18446744073709551615,\"\\u0030\",\"\\u007a\"]}}"));
    using K = BitVal::Kind;
    EXPECT_EQ(n.modules.find("m")->netnames.find("n")->bits,
              (std::vector<BitVal>{BitVal::of_net(0), BitVal::constant(K::Zero), BitVal::of_net(1),
                                   BitVal::constant(K::One), BitVal::constant(K::X), BitVal::constant(K::Z),
                                   BitVal::of_net(18446744073709551615ull), BitVal::constant(K::Zero),
                                   BitVal::constant(K::Z)}));
}

TEST(Netlist, MapUndefinedBitsZeroesBitsAndBitStringParametersOnly) {
    // Parameter V is "1xz0", which becomes "1000" (two digits counted). Parameter T ends in a
    // blank, which marks it as a name, so its x stays.
    Netlist n = read_ok(in_module(
        "\"ports\":{\"p\":{\"direction\":\"output\",\"bits\":[2,\"x\",\"z\"]}},"
        "\"cells\":{\"c\":{\"type\":\"$t\",\"parameters\":{\"V\":\"1xz0\",\"N\":7,\"S\":\"mux \","
        "\"T\":\"x10 \",\"E\":\"\"},\"attributes\":{\"init\":\"xx\"},"
        "\"connections\":{\"A\":[\"x\",3,\"1\"],\"Y\":[\"z\"]}}},"
        "\"netnames\":{\"w\":{\"bits\":[\"x\",2],\"attributes\":{\"init\":\"x1\"}}}"));
    // 2 port bits, 2 connection bits, 2 parameter digits; the net name's bit is not counted.
    EXPECT_EQ(map_undefined_bits(n), 6u);
    const Module& m = *n.modules.find("m");
    using K = BitVal::Kind;
    const BitVal zero = BitVal::constant(K::Zero);
    EXPECT_EQ(m.ports.find("p")->bits, (std::vector<BitVal>{BitVal::of_net(2), zero, zero}));
    const Cell& c = *m.cells.find("c");
    EXPECT_EQ(*c.connections.find("A"), (std::vector<BitVal>{zero, BitVal::of_net(3), BitVal::constant(K::One)}));
    EXPECT_EQ(*c.connections.find("Y"), (std::vector<BitVal>{zero}));
    EXPECT_EQ(*c.parameters.find("V"), AttributeVal::of_text("1000"));
    EXPECT_EQ(*c.parameters.find("N"), AttributeVal::of_number(7));
    // Texts that are names (a trailing blank marks a name that looks like bits) stay.
    EXPECT_EQ(*c.parameters.find("S"), AttributeVal::of_text("mux "));
    EXPECT_EQ(*c.parameters.find("T"), AttributeVal::of_text("x10 "));
    EXPECT_EQ(*c.parameters.find("E"), AttributeVal::of_text(""));
    // Attributes are not parameters: left alone.
    EXPECT_EQ(*c.attributes.find("init"), AttributeVal::of_text("xx"));
    // The net name's "x" is still zeroed, even though it was left out of the returned count.
    EXPECT_EQ(m.netnames.find("w")->bits, (std::vector<BitVal>{zero, BitVal::of_net(2)}));
    EXPECT_EQ(*m.netnames.find("w")->attributes.find("init"), AttributeVal::of_text("x1"));
    // A second pass finds nothing, so applying the mapping again changes nothing.
    EXPECT_EQ(map_undefined_bits(n), 0u);  // nothing left to map
}

TEST(Reader, AttributeValuesKeepTheirForm) {
    Netlist n = read_ok(in_module(
        "\"attributes\":{\"a\":\"1\",\"b\":1,\"c\":\"\",\"d\":0,\"e\":18446744073709551615,\"f\":\"\\u0041\\n\"}"));
    const Attributes& a = n.modules.find("m")->attributes;
    EXPECT_EQ(*a.find("a"), AttributeVal::of_text("1"));
    EXPECT_EQ(*a.find("b"), AttributeVal::of_number(1));
    EXPECT_EQ(*a.find("c"), AttributeVal::of_text(""));
    EXPECT_EQ(*a.find("d"), AttributeVal::of_number(0));
    EXPECT_EQ(*a.find("e"), AttributeVal::of_number(18446744073709551615ull));
    EXPECT_EQ(*a.find("f"), AttributeVal::of_text("A\n"));
}

// Repeated keys in a map are allowed, unlike repeated record fields (see duplicate_field). The
// later value replaces the earlier one but keeps the first key's position.
TEST(Reader, RepeatedMapKeyReplacesInPlace) {
    // Large enough that the map searches through its hash index.
    std::string cells;
    for (int i = 0; i < 40; ++i)
        cells += "\"c" + std::to_string(i) + "\":{\"type\":\"t" + std::to_string(i) + "\",\"connections\":{}},";
    cells += "\"c3\":{\"type\":\"again\",\"connections\":{}}";
    Netlist n = read_ok(in_module("\"cells\":{" + cells + "}," +
                                  "\"attributes\":{\"k\":1,\"j\":2,\"k\":\"late\"}"));
    const Module& m = *n.modules.find("m");
    ASSERT_EQ(m.cells.size(), 40u);
    // c3 stays at index 3 with the later type "again", and the count stays at 40 rather than 41.
    EXPECT_EQ(m.cells.at_index(3).first, "c3");
    EXPECT_EQ(m.cells.at_index(3).second.type, "again");
    EXPECT_EQ(m.cells.at_index(39).first, "c39");
    ASSERT_EQ(m.attributes.size(), 2u);
    // In k, j, k the second k overwrites the first in slot 0, so there are still only two
    // attributes.
    EXPECT_EQ(m.attributes.at_index(0).first, "k");
    EXPECT_EQ(m.attributes.at_index(0).second, AttributeVal::of_text("late"));
}

TEST(Reader, UnknownKeysAreSkippedWhateverTheirValue) {
    // Unknown keys appear at the top level (version), in the module (model) and in the cell (src,
    // extra). They hold every JSON value kind, including floats and literals that no known field
    // accepts. creator comes after them and must still be read.
    Netlist n = read_ok(
        "{\"version\":[1,{\"a\":[true,false,null,-1.5e-3,\"\\\"\"]}],\"modules\":{\"m\":{\"model\":{\"x\":null},"
        "\"cells\":{\"c\":{\"src\":\"s\",\"type\":\"t\",\"extra\":-0.0,\"connections\":{}}}}},\"creator\":\"z\"}");
    EXPECT_EQ(n.creator, "z");
    EXPECT_EQ(n.modules.find("m")->cells.find("c")->type, "t");
}

TEST(Reader, StringEscapesAndUnicode) {
    Netlist n = read_ok(
        "{\"creator\":\"q\\\"b\\\\s\\/n\\nt\\tr\\rb\\bf\\f\\u00e9\\u20ac\\ud83d\\ude00 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}");
    EXPECT_EQ(n.creator,
              "q\"b\\s/n\nt\tr\rb\bf\f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // An escaped key names the same field or map entry as the plain one.
    n = read_ok("{\"cr\\u0065ator\":\"k\",\"modules\":{\"\\u006d\":{}}}");
    EXPECT_EQ(n.creator, "k");
    EXPECT_TRUE(n.modules.contains("m"));
}

TEST(Reader, SignedOffsetsAndZeroForms) {
    // The full i64 range is accepted at both ends, and -0 reads as 0. One past INT64_MAX is
    // rejected (see offset_too_large).
    Netlist n = read_ok(in_module(
        "\"netnames\":{\"a\":{\"bits\":[],\"offset\":-9223372036854775808},\"b\":{\"bits\":[],\"offset\":-0},"
        "\"c\":{\"bits\":[],\"offset\":9223372036854775807}}"));
    const Module& m = *n.modules.find("m");
    EXPECT_EQ(m.netnames.find("a")->offset, INT64_MIN);
    EXPECT_EQ(m.netnames.find("b")->offset, 0);
    EXPECT_EQ(m.netnames.find("c")->offset, INT64_MAX);
}

// ---- attribute interpretation -----------------------------------------------

struct AttrCase {
    AttributeVal value;
    // Whether as_u32 must succeed; u32 is compared only when it does.
    bool is_u32;
    std::uint32_t u32;
    const char* name;  // nullptr: not textual
    // The expected debug() rendering; nullptr skips that check.
    const char* debug;
};

TEST(AttributeVal, Interpretations) {
    const AttrCase cases[] = {
        {AttributeVal::of_number(5), true, 5, nullptr, "N(5)"},
        {AttributeVal::of_number(4294967295u), true, 4294967295u, nullptr, "N(4294967295)"},
        {AttributeVal::of_number(4294967296u), false, 0, nullptr, "N(4294967296)"},
        {AttributeVal::of_text(""), true, 0, nullptr, "S(\"\")"},
        {AttributeVal::of_text("101"), true, 5, nullptr, "S(\"101\")"},
        {AttributeVal::of_text("+101"), true, 5, "+101", "S(\"+101\")"},
        {AttributeVal::of_text("+"), false, 0, "+", "S(\"+\")"},
        {AttributeVal::of_text("-1"), false, 0, "-1", "S(\"-1\")"},
        {AttributeVal::of_text("00000000000000000000000000000000000000001"), true, 1, nullptr, nullptr},
        {AttributeVal::of_text("11111111111111111111111111111111"), true, 4294967295u, nullptr, nullptr},
        {AttributeVal::of_text("100000000000000000000000000000000"), false, 0, nullptr, nullptr},
        {AttributeVal::of_text("1x0"), false, 0, nullptr, "S(\"1x0\")"},
        {AttributeVal::of_text("zzzz"), false, 0, nullptr, nullptr},
        {AttributeVal::of_text("12"), false, 0, "12", nullptr},
        {AttributeVal::of_text("X"), false, 0, "X", nullptr},
        {AttributeVal::of_text("top.v:12.3-12.20 "), false, 0, "top.v:12.3-12.20", nullptr},
        {AttributeVal::of_text("a  "), false, 0, "a ", nullptr},
        {AttributeVal::of_text(" "), false, 0, "", nullptr},
        {AttributeVal::of_text("q\"b\\s\n\t\r\x1b\x7f\xc3\xa9"), false, 0, "q\"b\\s\n\t\r\x1b\x7f\xc3\xa9",
         "S(\"q\\\"b\\\\s\\n\\t\\r\\u{1b}\\u{7f}\xc3\xa9\")"},
    };
    for (const AttrCase& c : cases) {
        SCOPED_TRACE(c.value.is_number ? std::to_string(c.value.number) : "\"" + c.value.text + "\"");
        // Starts from a nonzero sentinel, so the empty-text case that expects 0 proves as_u32
        // actually wrote u.
        std::uint32_t u = 12345;
        EXPECT_EQ(c.value.as_u32(u), c.is_u32);
        if (c.is_u32) EXPECT_EQ(u, c.u32);
        std::string_view name;
        EXPECT_EQ(c.value.as_name(name), c.name != nullptr);
        if (c.name) EXPECT_EQ(name, c.name);
        if (c.debug) EXPECT_EQ(c.value.debug(), c.debug);
    }
}

TEST(AttributeVal, FullBitStrings) {
    std::vector<std::uint8_t> bits;
    ASSERT_TRUE(AttributeVal::of_text("+0011").as_bits(bits));
    // Bits come out least significant first: "+0011" is 3 in binary and becomes {1,1,0,0}.
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 1, 0, 0}));

    // Wider than any machine word.
    std::string wide(70, '0');
    wide[0] = '1';
    wide[69] = '1';
    ASSERT_TRUE(AttributeVal::of_text(wide).as_bits(bits));
    ASSERT_EQ(bits.size(), 70u);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[69], 1);
    EXPECT_EQ(bits[1] + bits[68], 0);

    // A number always gives 64 bits, least significant first. For 6, bits 1 and 2 are set and bit
    // 63 is clear.
    ASSERT_TRUE(AttributeVal::of_number(6).as_bits(bits));
    ASSERT_EQ(bits.size(), 64u);
    EXPECT_EQ(bits[0] + 2 * bits[1] + 4 * bits[2] + bits[63], 6);

    ASSERT_TRUE(AttributeVal::of_text("").as_bits(bits));
    EXPECT_TRUE(bits.empty());
    for (const char* bad : {"+", "01x", "-1", "1 "}) {
        EXPECT_FALSE(AttributeVal::of_text(bad).as_bits(bits)) << bad;
        // A failing call leaves bits empty, even right after a successful call filled it.
        EXPECT_TRUE(bits.empty()) << bad;
    }
}

TEST(Netlist, DirectionNames) {
    EXPECT_STREQ(direction_name(PortDirection::Input), "input");
    EXPECT_STREQ(direction_name(PortDirection::Output), "output");
    EXPECT_STREQ(direction_name(PortDirection::Inout), "inout");
}

// ---- writer --------------------------------------------------------------------

TEST(Writer, WritesEveryFieldInDeclarationOrder) {
    Netlist n = read_ok(in_module(
        "\"ports\":{\"p\":[\"output\",[2,\"x\"]]},\"cells\":{\"c\":{\"type\":\"t\\\"\",\"connections\":{\"A\":[\"1\"]}}},"
        "\"memories\":{\"r\":{\"width\":1,\"size\":2}},\"netnames\":{\"n\":{\"bits\":[\"z\",\"0\"]}},"
        "\"attributes\":{\"a\":\"\\u0001\",\"b\":3}"));
    EXPECT_EQ(write_netlist_json(n),
              "{\"creator\":\"\",\"modules\":{\"m\":{\"attributes\":{\"a\":\"\\u0001\",\"b\":3},"
              "\"parameter_default_values\":{},"
              "\"ports\":{\"p\":{\"direction\":\"output\",\"bits\":[2,\"x\"],\"offset\":0,\"upto\":0,\"signed\":0}},"
              "\"cells\":{\"c\":{\"hide_name\":0,\"type\":\"t\\\"\",\"parameters\":{},\"attributes\":{},"
              "\"port_directions\":{},\"connections\":{\"A\":[\"1\"]}}},"
              "\"memories\":{\"r\":{\"hide_name\":0,\"attributes\":{},\"width\":1,\"size\":2,\"start_offset\":0}},"
              "\"netnames\":{\"n\":{\"hide_name\":0,\"bits\":[\"z\",\"0\"],\"offset\":0,\"upto\":0,\"signed\":0,"
              "\"attributes\":{}}}}}}");
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened yields an empty string, which the fixture test takes to mean
    // the file is absent.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Reading the writer's output gives back the same model.
void expect_round_trip(const Netlist& first) {
    const std::string text = write_netlist_json(first);
    Netlist second = read_ok(text);
    // Writing the reread model must reproduce the first text byte for byte. The loop then compares
    // module and cell names and types by index, since map order is insertion order.
    EXPECT_EQ(write_netlist_json(second), text);
    ASSERT_EQ(second.modules.size(), first.modules.size());
    for (std::size_t i = 0; i < first.modules.size(); ++i) {
        const Module& a = first.modules.at_index(i).second;
        const Module& b = second.modules.at_index(i).second;
        ASSERT_EQ(a.cells.size(), b.cells.size());
        for (std::size_t j = 0; j < a.cells.size(); ++j) {
            EXPECT_EQ(a.cells.at_index(j).first, b.cells.at_index(j).first);
            EXPECT_EQ(a.cells.at_index(j).second.type, b.cells.at_index(j).second.type);
        }
    }
}

TEST(Writer, RoundTripsEscapesAndExtremes) {
    Netlist n;
    // sizeof counts both the embedded NUL and the terminator; subtracting one drops only the
    // terminator.
    static const char creator[] = "ctl\x01\x1f\"\\/\b\f\n\r\t\xc3\xa9\0end";
    n.creator = std::string(creator, sizeof creator - 1);  // keeps the NUL
    Module m;
    // The largest u64 must come back as a number, and "0101" must stay text even though it reads
    // as bits.
    m.attributes.insert_or_assign("big", AttributeVal::of_number(18446744073709551615ull));
    m.attributes.insert_or_assign("txt", AttributeVal::of_text("0101"));
    Port p;
    p.direction = PortDirection::Inout;
    p.bits = {BitVal::of_net(18446744073709551615ull), BitVal::constant(BitVal::Kind::Z)};
    // INT64_MIN is the extreme offset, and the port key "p\"q" makes the writer escape a quote
    // inside a map key.
    p.offset = INT64_MIN;
    m.ports.insert_or_assign("p\"q", p);
    n.modules.insert_or_assign("m", m);
    Netlist back = read_ok(write_netlist_json(n));
    EXPECT_EQ(back.creator, n.creator);
    EXPECT_EQ(*back.modules.find("m")->attributes.find("big"), AttributeVal::of_number(18446744073709551615ull));
    EXPECT_EQ(*back.modules.find("m")->attributes.find("txt"), AttributeVal::of_text("0101"));
    const Port& q = *back.modules.find("m")->ports.find("p\"q");
    EXPECT_EQ(q.bits, p.bits);
    EXPECT_EQ(q.offset, INT64_MIN);
    EXPECT_EQ(q.direction, PortDirection::Inout);
    expect_round_trip(n);
}

// ---- real Yosys output -----------------------------------------------------------

TEST(Reader, YosysHierarchyFixture) {
    for (const char* file : {"/yosys_hier/netlist.json", "/yosys_hier/netlist_hdlname.json"}) {
        SCOPED_TRACE(file);
        const std::string text = read_file(std::string(KORVEL_TEST_DATA) + file);
        // GTEST_SKIP ends the whole test, so a missing first file also skips the second.
        if (text.empty()) GTEST_SKIP() << "fixture not present";
        Netlist n = read_ok(text);
        EXPECT_EQ(n.creator.rfind("Yosys ", 0), 0u);
        const Module* top = n.modules.find("top");
        ASSERT_NE(top, nullptr);
        std::uint32_t is_top = 0;
        // The top attribute must convert to 1 by the binary-text or number rules.
        ASSERT_TRUE(top->attributes.find("top")->as_u32(is_top));
        EXPECT_EQ(is_top, 1u);
        const Port& sum = *top->ports.find("sum");
        EXPECT_EQ(sum.direction, PortDirection::Output);
        EXPECT_EQ(sum.bits, (std::vector<BitVal>{BitVal::of_net(4), BitVal::of_net(5), BitVal::of_net(6),
                                                 BitVal::of_net(7), BitVal::of_net(8)}));
        // Every cell record in the file was read: count them in the text.
        std::size_t types = 0;
        // Each "type": key in the text is counted as one cell record, so an equal count shows that
        // no cell was dropped.
        for (std::size_t at = text.find("\"type\":"); at != std::string::npos; at = text.find("\"type\":", at + 1))
            ++types;
        std::size_t cells = 0;
        for (const auto& [name, mod] : n.modules) cells += mod.cells.size();
        EXPECT_EQ(cells, types);
        for (const auto& [name, cell] : top->cells) {
            EXPECT_FALSE(cell.type.empty()) << name;
            // $scopeinfo cells are allowed to have no connections, and every other cell must have
            // some.
            if (cell.type != "$scopeinfo") EXPECT_FALSE(cell.connections.empty()) << name;
        }
        expect_round_trip(n);
    }
}

}  // namespace
}  // namespace korvel
