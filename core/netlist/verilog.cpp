// Structural Verilog: lexer, parser into modules, and flattening of one top
// module into leaf instances on union-found bits (verilog.h).
#include "netlist/verilog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace korvel {

namespace {

// Bounds on what hostile input can ask for: the bits of one net or one
// expression, and the nesting of concatenations.
constexpr std::uint32_t kMaxBits = 1u << 20;
// Checked in `primary` before each nested operand, so deeply nested braces fail cleanly instead of
// deepening the recursion further.
constexpr int kMaxNesting = 256;
// The flattened netlist: net ids stay below 2^28, as the design numbers them.
constexpr std::size_t kMaxFlatBits = std::size_t{1} << 28;
// Cap on leaf cells in the flattened result (2^26 = 67,108,864), checked both from the precomputed
// `size_of` totals and again per module during elaboration.
constexpr std::size_t kMaxLeaves = std::size_t{1} << 26;

// ---------------------------------------------------------------------------
// Tokens.

enum class Tok : std::uint8_t { End, Ident, Number, Punct, String };

// One lexical token; `kind` stays `End` when the input is exhausted.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier (escape removed), number, or the punctuation character
    // Set for `\name` identifiers; `is` and `direction_word` refuse escaped tokens, so an escaped
    // `\module` or `\input` is an ordinary name, never a keyword.
    bool escaped = false;
    // One-based position of the token's first character, used for error messages.
    std::uint32_t line = 1, column = 1;
};

// Turns one source text into tokens on demand; the parser pulls them one at a time through `next`,
// and line numbers are tracked only as white space and comments are skipped.
class Lexer {
public:
    // `source_` is kept by reference, so the name string must outlive the lexer.
    Lexer(std::string_view text, const std::string& source) : s_(text), source_(source) {}

    // The next token; a lexical error is kept in `error` and ends the input.
    Token next() {
        // Leading white space, comments and attributes go first, so the position recorded below is
        // that of the token itself.
        skip();
        Token t;
        t.line = line_;
        // Column is the distance from the start of the current line, which `advance` updates each
        // time it steps over a newline.
        t.column = static_cast<std::uint32_t>(pos_ - line_start_ + 1);
        if (pos_ >= s_.size()) return t;
        const char c = s_[pos_];
        // An escaped identifier runs from after the backslash to the next white space, so `\a[3] `
        // yields the name `a[3]` as one token.
        if (c == '\\') {
            const std::size_t start = ++pos_;
            while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            t.kind = Tok::Ident;
            t.escaped = true;
            t.text = std::string(s_.substr(start, pos_ - start));
            // The token is still returned as an identifier; the parser notices the error through
            // `take`.
            if (t.text.empty()) fail(t, "an empty escaped identifier");
            return t;
        }
        // Plain identifiers may contain `$`, so system names like `$display` arrive as
        // identifiers.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            const std::size_t start = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' || s_[pos_] == '$'))
                ++pos_;
            t.kind = Tok::Ident;
            t.text = std::string(s_.substr(start, pos_ - start));
            return t;
        }
        // A number is optional decimal size digits, then optionally a quote with base and digits;
        // spaces are allowed around the quote, so `8 'hFF` becomes the text `8'hFF`.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '\'') {
            t.kind = Tok::Number;
            while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) t.text += s_[pos_++];
            // Lookahead past blanks without committing: if no quote follows, the token is just the
            // decimal digits and the blanks are left for `skip`.
            std::size_t look = pos_;
            while (look < s_.size() && (s_[look] == ' ' || s_[look] == '\t')) ++look;
            if (look < s_.size() && s_[look] == '\'') {
                pos_ = look + 1;
                t.text += '\'';
                // A signed marker `s` is dropped; the parser treats signed and unsigned constants
                // alike.
                if (pos_ < s_.size() && (s_[pos_] == 's' || s_[pos_] == 'S')) ++pos_;
                // The base letter is lowercased, so `constant` only has to recognise `b`, `o`, `d`
                // and `h`; without a base letter the text ends in the quote and `constant` reports
                // it.
                if (pos_ < s_.size() && std::strchr("bBoOdDhH", s_[pos_])) t.text += static_cast<char>(std::tolower(s_[pos_++]));
                while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
                // Digits are copied as written, including `x`, `z`, `?` and underscores, for
                // `constant` to interpret.
                while (pos_ < s_.size() && (std::isxdigit(static_cast<unsigned char>(s_[pos_])) || std::strchr("xXzZ?_", s_[pos_])))
                    t.text += s_[pos_++];
            }
            return t;
        }
        // String literals carry no text; a backslash skips the following character so an escaped
        // quote does not end the string.
        if (c == '"') {
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\n') pos_ += s_[pos_] == '\\' ? 2 : 1;
            ++pos_;
            t.kind = Tok::String;
            return t;
        }
        // Any other character is a one-character punctuation token, including characters the
        // grammar never uses, which the parser then rejects.
        t.kind = Tok::Punct;
        t.text = std::string(1, c);
        ++pos_;
        return t;
    }

    // Formats a position as `source:line:column` for both lexical and parse errors.
    std::string where(std::uint32_t line, std::uint32_t column) const {
        return source_ + ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    // The first lexical error only; later ones are dropped by `fail`.
    std::optional<Failure> error;

private:
    // Keeps the earliest error so the message points at the first problem.
    void fail(const Token& t, const std::string& what) {
        if (!error) error = Failure(where(t.line, t.column) + ": " + what);
    }

    // The only place that counts lines, so every skip that may cross a newline must step with
    // `advance`, not `++pos_`.
    void advance() {
        if (s_[pos_] == '\n') {
            ++line_;
            line_start_ = pos_ + 1;
        }
        ++pos_;
    }

    // White space, comments, attributes and compiler directives (to the end of their line).
    void skip() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                advance();
            } else if (s_.compare(pos_, 2, "//") == 0 || c == '`') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                skip_until("*/");
            } else if (s_.compare(pos_, 2, "(*") == 0 && s_.compare(pos_, 3, "(*)") != 0) {
                skip_until("*)");
            } else {
                return;
            }
        }
    }

    void skip_until(std::string_view end) {
        // Both openers are two characters long, and neither holds a newline, so plain stepping
        // over them keeps the line count right.
        pos_ += 2;
        while (pos_ < s_.size() && s_.compare(pos_, end.size(), end) != 0) advance();
        // An unterminated comment or attribute ends at the end of the input rather than past it.
        pos_ = std::min(pos_ + end.size(), s_.size());
    }

    std::string_view s_;
    const std::string& source_;
    // `line_start_` is the offset of the current line's first character, from which `next` derives
    // columns.
    std::size_t pos_ = 0, line_start_ = 0;
    std::uint32_t line_ = 1;
};

// ---------------------------------------------------------------------------
// Modules.

struct Expr {
    // `Name` is a net or a bit or part select of it, `Constant` holds literal bits, and `Concat`
    // lists its operands.
    enum class Kind : std::uint8_t { Name, Constant, Concat } kind = Kind::Name;
    std::string name;
    // False for a bare name, which then stands for the whole net in its declared bit order.
    bool ranged = false;
    std::int32_t msb = 0, lsb = 0;
    // Two-state and four-state constant codes from `FlatVerilog`, not net numbers.
    std::vector<std::uint32_t> constant;  // bits, least significant first (kZero..kZ)
    // Kept in source order; `Flattener::bits` walks them in reverse to build
    // least-significant-first bits.
    std::vector<Expr> parts;              // most significant first
    // Start of the expression, for messages about undeclared names and out-of-range indices.
    std::uint32_t line = 0, column = 0;
};

// A declared or implicit net; a net first seen through `Module::net` is one bit wide, [0:0].
struct Net {
    std::string name;
    std::int32_t msb = 0, lsb = 0;
    // Set for ports; `elaborate` requires it on every name in the port list and forbids it on any
    // other net.
    VerilogDirection direction = VerilogDirection::None;
    // -1 for an ordinary net; 0 or 1 ties every bit of the net to that constant during
    // elaboration.
    std::int32_t supply = -1;  // supply0 / supply1
    // Works in either bit order: [7:0] and [0:7] are both 8 bits wide.
    std::uint32_t width() const { return static_cast<std::uint32_t>(msb >= lsb ? msb - lsb : lsb - msb) + 1; }
};

struct Connection {
    // Named connections carry the pin name; for positional ones the slot index gives the pin.
    std::string pin;  // empty: positional
    // Empty for `.a()` and for an empty positional slot such as the middle of `(x, , y)`; such
    // pins stay unconnected.
    std::optional<Expr> expr;
};

// One instantiation of a module or a leaf cell, recorded as written.
struct Instance {
    std::string type, name;
    std::vector<Connection> connections;
    // True when the connections are listed by position; the parser forbids mixing the two styles
    // in one instance.
    bool positional = false;
    // Position of the instance name, for messages about its connections.
    std::uint32_t line = 0, column = 0;
};

// One parsed module, before flattening.
struct Module {
    std::string name;
    // Index into the list of sources, used to name the file in messages.
    std::size_t source = 0;
    // The port list as written, in order; a name may appear more than once here, but gets only one
    // wire.
    std::vector<std::string> ports;
    std::vector<Net> nets;
    // Net name to its index in `nets`; indices stay valid as `nets` grows, unlike references into
    // it.
    std::unordered_map<std::string, std::size_t> net_index;
    std::vector<Instance> instances;
    // Pairs of left and right side, from `assign` statements and from net declarations with an
    // initialiser.
    std::vector<std::pair<Expr, Expr>> assigns;

    // Finds the named net or appends a new one-bit net; the returned reference is invalidated by
    // the next net that gets appended.
    Net& net(const std::string& name) {
        auto [it, fresh] = net_index.emplace(name, nets.size());
        if (fresh) nets.push_back(Net{name});
        return nets[it->second];
    }
};

// A recursive-descent reader for the structural subset: declarations, instances and `assign`s. The
// first error stops the parse and later errors are dropped.
class Parser {
public:
    // Reads the first token at once, so `tok_` always holds the current token.
    Parser(const VerilogSource& src, std::size_t index) : lex_(src.text, src.name), index_(index) { take(); }

    // Reads modules until the input ends or an error is recorded; a lexical error is reported
    // ahead of a parse error.
    Result<std::vector<Module>> modules() {
        std::vector<Module> out;
        while (!error_ && tok_.kind != Tok::End) {
            if (is("module") || is("macromodule")) {
                take();
                out.push_back(module());
            } else {
                fail("expected `module`, found " + shown(tok_));
            }
        }
        if (lex_.error) return std::move(*lex_.error);
        if (error_) return std::move(*error_);
        return out;
    }

private:
    // Keyword test; escaped identifiers never count as keywords.
    bool is(std::string_view word) const { return tok_.kind == Tok::Ident && !tok_.escaped && tok_.text == word; }
    bool punct(char c) const { return tok_.kind == Tok::Punct && tok_.text[0] == c; }

    // Copies a lexical error into `error_` so the parse loops, which test `error_`, stop at it.
    void take() {
        tok_ = lex_.next();
        if (lex_.error && !error_) error_ = *lex_.error;
    }

    // Describes a token for messages, cut to 60 characters so a huge escaped name cannot flood the
    // output.
    static std::string shown(const Token& t) {
        switch (t.kind) {
            case Tok::End: return "the end of the file";
            case Tok::String: return "a string";
            default: {
                std::string text = t.text.size() > 60 ? t.text.substr(0, 60) + "..." : t.text;
                return "`" + text + "`";
            }
        }
    }

    // Forcing the current token to `End` ends the loops that watch for the end of input, so the
    // parse unwinds after the first error.
    void fail(const std::string& what) {
        if (!error_) error_ = Failure(lex_.where(tok_.line, tok_.column) + ": " + what);
        tok_.kind = Tok::End;
    }

    // A construct of RTL, not of a gate-level netlist: the note says how to
    // simulate the source all the same.
    void fail_rtl(const std::string& what) {
        // The note is added only when this call records the error, so it never attaches to an
        // earlier, unrelated failure.
        const bool first = !error_;
        fail(what);
        if (first)
            error_->add_note("this is RTL, not a netlist over library cells: synthesise it onto the library "
                             "(`--flavour liberty` on the command line, `korvel.synth(..., flavour=\"liberty\")`)");
    }

    void expect(char c) {
        if (punct(c)) take();
        else fail(std::string("expected `") + c + "`, found " + shown(tok_));
    }

    // Returns an empty name on failure; callers may go on using it because the error already ends
    // the parse.
    std::string ident(const char* what) {
        if (tok_.kind != Tok::Ident) {
            fail(std::string("expected ") + what + ", found " + shown(tok_));
            return {};
        }
        std::string name = tok_.text;
        take();
        return name;
    }

    // Only plain decimal indices are accepted, at most nine characters, so the value stays below
    // 10^9 and fits in an int32; `1_0` reads as 10.
    std::int32_t integer() {
        if (tok_.kind != Tok::Number || tok_.text.find('\'') != std::string::npos || tok_.text.empty() || tok_.text.size() > 9) {
            fail("expected a constant index, found " + shown(tok_));
            return 0;
        }
        std::int32_t v = 0;
        for (char c : tok_.text)
            if (c != '_') v = v * 10 + (c - '0');
        take();
        return v;
    }

    // Skips a balanced group opened by the current token `open`.
    void skip_group(char open, char close) {
        // Depth counts only the given bracket pair, starting at the current opening token, so
        // nested groups like `#(.W((4)))` are skipped whole.
        int depth = 0;
        while (!error_ && tok_.kind != Tok::End) {
            if (punct(open)) ++depth;
            if (punct(close) && --depth == 0) {
                take();
                return;
            }
            take();
        }
        fail("unbalanced `" + std::string(1, open) + "`");
    }

    // Skips up to and including the next `;`.
    void skip_statement() {
        while (!error_ && tok_.kind != Tok::End && !punct(';')) take();
        expect(';');
    }

    // `given` is false when no brackets follow, so `declare` keeps the net's earlier range.
    struct Range {
        bool given = false;
        std::int32_t msb = 0, lsb = 0;
    };

    // `[n]` gives msb = lsb = n; `[7:0]` gives 7 and 0.
    Range range() {
        Range r;
        if (!punct('[')) return r;
        take();
        r.given = true;
        r.msb = r.lsb = integer();
        if (punct(':')) {
            take();
            r.lsb = integer();
        }
        // A span of `kMaxBits` or more is refused, so the widest allowed net has exactly 2^20
        // bits, for example [1048575:0].
        if (static_cast<std::uint32_t>(r.msb >= r.lsb ? r.msb - r.lsb : r.lsb - r.msb) >= kMaxBits)
            fail("range [" + std::to_string(r.msb) + ":" + std::to_string(r.lsb) + "] is wider than " +
                 std::to_string(kMaxBits) + " bits");
        expect(']');
        return r;
    }

    // Maps the three direction keywords; anything else, including escaped names, yields no
    // direction.
    static std::optional<VerilogDirection> direction_word(const Token& t) {
        if (t.kind != Tok::Ident || t.escaped) return std::nullopt;
        if (t.text == "input") return VerilogDirection::Input;
        if (t.text == "output") return VerilogDirection::Output;
        if (t.text == "inout") return VerilogDirection::Inout;
        return std::nullopt;
    }

    // Merges into any earlier declaration of the same name, so `output y;` followed by `wire [3:0]
    // y;` gives one 4-bit output.
    void declare(Module& m, const std::string& name, VerilogDirection dir,
                 const Range& r, std::int32_t supply = -1) {
        Net& n = m.net(name);
        if (dir != VerilogDirection::None) n.direction = dir;
        if (r.given) n.msb = r.msb, n.lsb = r.lsb;
        if (supply >= 0) n.supply = supply;
    }

    // Net type keywords that may follow a direction or open a declaration.
    bool net_type() const { return is("wire") || is("reg") || is("logic") || is("tri") || is("wand") || is("wor"); }

    // Called after the `module` keyword has been consumed; reads the header, the items and the
    // closing `endmodule`.
    Module module() {
        Module m;
        m.source = index_;
        m.name = ident("a module name");
        // Parameter lists are skipped unread; values they would set are not applied.
        if (punct('#')) {
            take();
            skip_group('(', ')');
        }
        // Accepts both styles: bare names (directions declared later in the body) and ANSI
        // declarations inside the list.
        if (punct('(')) {
            take();
            // An ANSI direction and range carry over to the names that follow, so in `input [3:0]
            // a, b` both ports are 4 bits wide.
            VerilogDirection ansi = VerilogDirection::None;
            Range r;
            while (!error_ && !punct(')')) {
                if (auto d = direction_word(tok_)) {
                    ansi = *d;
                    take();
                    // The range is reset at each new direction keyword, so it does not leak from
                    // the previous group.
                    r = Range{};
                    if (net_type()) take();
                    if (is("signed")) take();
                    r = range();
                } else if (punct('.')) {
                    fail("port expressions (`.name(...)`) in a port list are not read");
                }
                const std::string name = ident("a port name");
                m.ports.push_back(name);
                // Only ANSI ports are declared here; bare names get their nets when the body
                // declares them.
                if (ansi != VerilogDirection::None) declare(m, name, ansi, r);
                if (!punct(')')) expect(',');
            }
            expect(')');
        }
        expect(';');
        // Items are read until `endmodule`; running out of input first is an error.
        while (!error_ && !is("endmodule")) {
            if (tok_.kind == Tok::End) {
                fail("module `" + m.name + "` has no `endmodule`");
                break;
            }
            item(m);
        }
        // Consumes `endmodule`, or nothing further if an error already ended the input.
        take();
        return m;
    }

    // Dispatches on the leading keyword; any identifier that is not a keyword starts instances.
    void item(Module& m) {
        if (punct(';')) {
            take();
        } else if (auto d = direction_word(tok_)) {
            take();
            if (net_type()) take();
            if (is("signed")) take();
            const auto r = range();
            // `(take(), true)` consumes the comma and keeps looping, so one declaration can list
            // several names.
            do {
                declare(m, ident("a port name"), *d, r);
            } while (punct(',') && (take(), true));
            expect(';');
        } else if (net_type() || is("supply0") || is("supply1")) {
            // Supply nets record their constant; other net types record none.
            const std::int32_t supply = is("supply0") ? 0 : is("supply1") ? 1 : -1;
            take();
            if (is("signed")) take();
            const auto r = range();
            do {
                // The token is saved before `ident` consumes it, to give the implied assignment a
                // source position.
                const Token at = tok_;
                const std::string name = ident("a net name");
                declare(m, name, VerilogDirection::None, r, supply);
                // `wire w = expr;` becomes an assignment whose left side is the bare net name.
                if (punct('=')) {
                    take();
                    Expr lhs;
                    lhs.name = name;
                    lhs.line = at.line, lhs.column = at.column;
                    m.assigns.emplace_back(std::move(lhs), expr());
                }
            } while (punct(',') && (take(), true));
            expect(';');
        } else if (is("assign")) {
            take();
            do {
                Expr lhs = expr();
                expect('=');
                m.assigns.emplace_back(std::move(lhs), expr());
            } while (punct(',') && (take(), true));
            expect(';');
        } else if (is("parameter") || is("localparam") || is("defparam") || is("timeunit") || is("timeprecision")) {
            // These statements are skipped to their semicolon without effect.
            skip_statement();
        } else if (is("specify")) {
            while (!error_ && tok_.kind != Tok::End && !is("endspecify")) take();
            // Consumes `endspecify`; the whole specify block is ignored.
            take();
        } else if (tok_.kind == Tok::Ident && !tok_.escaped &&
                   (tok_.text == "always" || tok_.text == "initial" || tok_.text == "function" || tok_.text == "task" ||
                    tok_.text == "generate" || tok_.text == "integer" || tok_.text == "genvar" || tok_.text == "always_ff" ||
                    tok_.text == "always_comb" || tok_.text == "final")) {
            // Behavioural keywords are refused with the note pointing to synthesis.
            fail_rtl("`" + tok_.text + "` is not structural Verilog: a gate-level netlist holds only declarations, "
                 "instances and `assign`s; synthesise RTL with another flavour");
        } else if (tok_.kind == Tok::Ident) {
            // Any other identifier is read as a module or cell type followed by instances.
            instances(m);
        } else {
            fail("expected a declaration, an instance or `endmodule`, found " + shown(tok_));
        }
    }

    // One type may start several instances separated by commas, as in `AND2 u1(...), u2(...);`,
    // all sharing the skipped parameter list.
    void instances(Module& m) {
        const Token type = tok_;
        take();
        if (punct('#')) {
            take();
            skip_group('(', ')');
        }
        do {
            Instance inst;
            inst.type = type.text;
            // The position of the instance name, used by the flattener's messages.
            inst.line = tok_.line, inst.column = tok_.column;
            inst.name = ident("an instance name");
            if (punct('[')) fail("arrays of instances are not read");
            expect('(');
            // The first connection decides the style; every later one must match it.
            bool first = true;
            while (!error_ && !punct(')')) {
                Connection c;
                if (punct('.')) {
                    take();
                    if (!first && inst.positional) fail("named and positional connections mixed");
                    c.pin = ident("a pin name");
                    expect('(');
                    if (!punct(')')) c.expr = expr();
                    expect(')');
                } else {
                    if (!first && !inst.positional) fail("named and positional connections mixed");
                    inst.positional = true;
                    // An empty positional slot still adds a connection without an expression, so
                    // later connections keep their pin positions.
                    if (!punct(',') && !punct(')')) c.expr = expr();
                }
                first = false;
                inst.connections.push_back(std::move(c));
                // A trailing comma before `)` is accepted.
                if (punct(',')) take();
                else if (!punct(')')) fail("expected `,` or `)`, found " + shown(tok_));
            }
            expect(')');
            m.instances.push_back(std::move(inst));
        } while (punct(',') && (take(), true));
        expect(';');
    }

    // An expression is a single primary; an operator after it marks RTL.
    Expr expr() {
        Expr e = primary();
        if (tok_.kind == Tok::Punct && std::strchr("~!&|^+-*/%<>?", tok_.text[0]))
            fail_rtl("operator `" + tok_.text + "`: a gate-level netlist connects nets and constants only");
        return e;
    }

    // Reads a name with optional select, a constant, or a concatenation or replication.
    Expr primary() {
        Expr e;
        e.line = tok_.line, e.column = tok_.column;
        if (nesting_ >= kMaxNesting) {
            fail("concatenations nested deeper than " + std::to_string(kMaxNesting) + " levels");
            return e;
        }
        // Raises the nesting depth for this call and lowers it again on every return path.
        struct Nest {
            int& n;
            explicit Nest(int& depth) : n(depth) { ++n; }
            ~Nest() { --n; }
        } nest(nesting_);
        if (tok_.kind == Tok::Ident) {
            e.name = tok_.text;
            take();
            // `a[3]` and `a[7:4]` set `ranged`; the indices are checked against the declaration
            // only during flattening.
            if (const Range r = range(); r.given) e.ranged = true, e.msb = r.msb, e.lsb = r.lsb;
        } else if (tok_.kind == Tok::Number) {
            e.kind = Expr::Kind::Constant;
            e.constant = constant(tok_.text);
            take();
        } else if (punct('{')) {
            take();
            e.kind = Expr::Kind::Concat;
            // An unsized decimal number right after `{` is either a replication count or simply
            // the first operand, decided by whether `{` follows it.
            if (tok_.kind == Tok::Number && tok_.text.find('\'') == std::string::npos) {
                // A replication: {n{...}}, or a concatenation that starts with an unsized number.
                Expr first = primary();
                if (punct('{')) {
                    take();
                    std::vector<Expr> inner;
                    do {
                        inner.push_back(expr());
                    } while (punct(',') && (take(), true));
                    expect('}');
                    expect('}');
                    // Rebuilds the count from the least-significant-first bits, most significant
                    // first, stopping once it exceeds `kMaxBits` so it cannot overflow.
                    std::uint64_t count = 0;
                    for (auto it = first.constant.rbegin(); it != first.constant.rend() && count <= kMaxBits; ++it)
                        count = count * 2 + (*it == FlatVerilog::kOne);
                    // Bounds the number of operand copies, not bits: `{4{a,b}}` makes 8 parts; an
                    // overall bit limit is applied when the flattener expands concatenations.
                    if (count * std::max<std::size_t>(inner.size(), 1) > kMaxBits) {
                        fail("a replication of more than " + std::to_string(kMaxBits) + " parts");
                        return e;
                    }
                    // Replication becomes a plain concatenation: `{2{a,b}}` gives the parts a, b,
                    // a, b.
                    for (std::uint64_t i = 0; i < count; ++i) e.parts.insert(e.parts.end(), inner.begin(), inner.end());
                    return e;
                }
                // Not a replication: the number is the first operand, so `{0, a}` starts with 32
                // zero bits.
                e.parts.push_back(std::move(first));
                if (punct(',')) take();
                else if (!punct('}')) fail("expected `,` or `}`, found " + shown(tok_));
            }
            while (!error_ && !punct('}')) {
                e.parts.push_back(expr());
                if (!punct('}')) expect(',');
            }
            expect('}');
        } else if (tok_.kind == Tok::Punct && std::strchr("~!&|^+-", tok_.text[0])) {
            fail_rtl("operator `" + tok_.text + "`: a gate-level netlist connects nets and constants only");
        } else {
            fail("expected a net, a constant or a concatenation, found " + shown(tok_));
        }
        return e;
    }

    // The bits of a number token, least significant first.
    std::vector<std::uint32_t> constant(const std::string& text) {
        const std::size_t q = text.find('\'');
        std::vector<std::uint32_t> bits;
        auto push_value = [&](std::uint64_t v, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) bits.push_back((v >> i) & 1 ? FlatVerilog::kOne : FlatVerilog::kZero);
        };
        // An unsized decimal is 32 bits: `5` gives 1, 0, 1 followed by 29 zeros.
        if (q == std::string::npos) {
            std::uint64_t v = 0;
            for (char c : text)
                if (c != '_') v = v * 10 + static_cast<std::uint64_t>(c - '0');
            push_value(v, 32);
            return bits;
        }
        // Digits before the quote give the width; a token that starts with the quote has width 0
        // and is treated as unsized.
        std::size_t width = 0;
        for (std::size_t i = 0; i < q; ++i)
            if (text[i] != '_') width = width * 10 + static_cast<std::size_t>(text[i] - '0');
        const bool sized = q > 0;
        if (width > 65536) {
            fail("constant `" + text + "` is too wide");
            return bits;
        }
        // Requires a base letter and at least one digit after it, so `4'b` and `4'` both fail.
        if (q + 1 >= text.size() || !std::strchr("bodh", text[q + 1]) || q + 2 >= text.size()) {
            fail("constant `" + text + "` needs a base (b, o, d or h) and digits");
            return bits;
        }
        const char base = text[q + 1];
        const std::string digits = text.substr(q + 2);
        // Decimal digits other than 0-9 count as zero, and at most 64 value bits are produced;
        // sizing below pads or cuts to the declared width. `8'd5` gives 1, 0, 1, 0, 0, 0, 0, 0.
        if (base == 'd') {
            std::uint64_t v = 0;
            for (char c : digits)
                if (c != '_') v = v * 10 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : 0);
            push_value(v, sized ? std::min<std::size_t>(width, 64) : 32);
        } else {
            // Bits per digit: 1 for binary, 3 for octal, 4 for hex.
            const unsigned per = base == 'b' ? 1 : base == 'o' ? 3 : 4;
            // Digits are read from the right so bits come out least significant first.
            for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
                const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*it)));
                if (c == '_') continue;
                // An unknown digit fills all of its bits; `?` is read as z.
                if (c == 'x' || c == 'z' || c == '?') {
                    for (unsigned i = 0; i < per; ++i) bits.push_back(c == 'x' ? FlatVerilog::kX : FlatVerilog::kZ);
                    continue;
                }
                const unsigned v = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
                // A digit too large for its base leaves bits above `per`: `9` in octal gives 9 >>
                // 3 = 1.
                if (v >> per) fail("digit `" + std::string(1, *it) + "` in constant `" + text + "`");
                for (unsigned i = 0; i < per; ++i) bits.push_back((v >> i) & 1 ? FlatVerilog::kOne : FlatVerilog::kZero);
            }
        }
        // Sized constants are cut or padded to their width: `4'hFF` keeps the low 4 bits, `8'b1`
        // adds 7 zeros, and `8'hx` pads with x.
        if (sized) {
            // Padding repeats an x or z top digit, as Verilog extends such constants.
            const std::uint32_t pad = !bits.empty() && (bits.back() == FlatVerilog::kX || bits.back() == FlatVerilog::kZ) ? bits.back() : FlatVerilog::kZero;
            bits.resize(width, pad);
        }
        return bits;
    }

    Lexer lex_;
    std::size_t index_;
    Token tok_;
    std::optional<Failure> error_;
    int nesting_ = 0;
};

// ---------------------------------------------------------------------------
// Flattening.

class Flattener {
public:
    // The module map, sources and pin-order callback are held by reference and must outlive the
    // flattener.
    Flattener(const std::vector<VerilogSource>& sources, const std::unordered_map<std::string, const Module*>& modules,
              const LeafPins& leaf_pins)
        : sources_(sources), modules_(modules), leaf_pins_(leaf_pins) {
        // Four self-rooted union-find entries come before all wire bits, so constant codes are
        // valid indices; every wire bit is appended after them.
        parent_ = {0, 1, 2, 3};
    }

    // Checks the final size up front, elaborates the hierarchy from the top, then rewrites every
    // bit as a dense net number.
    Result<FlatVerilog> run(const Module& top) {
        out_.top = top.name;
        // The size of the flattened netlist, known before anything is built.
        const Size size = size_of(top);
        if (size.bits > kMaxFlatBits || size.leaves > kMaxLeaves)
            return Failure("the flattened netlist under `" + top.name + "` holds more than " +
                           std::to_string(kMaxFlatBits) + " bits or " + std::to_string(kMaxLeaves) + " cells");
        std::vector<std::string> path;
        std::vector<const Module*> stack;
        if (auto r = elaborate(top, path, stack); !r) return r.take_error();
        // Every bit by its representative, then renumbered densely in order of first use.
        std::vector<std::uint32_t> number(parent_.size(), 0);
        std::uint32_t next = FlatVerilog::kFirstNet;
        auto renumber = [&](std::uint32_t& b) {
            const std::uint32_t r = find(b);
            // Roots below `kFirstNet` are constants and keep their code, so a bit tied to a
            // constant comes out as that constant.
            if (r < FlatVerilog::kFirstNet) {
                b = r;
                return;
            }
            // Numbers follow first use, wires before leaves: every bit joined into one root shares
            // the first number given to that root.
            if (!number[r]) number[r] = next++;
            b = number[r];
        };
        for (auto& w : out_.wires)
            for (auto& b : w.bits) renumber(b);
        for (auto& l : out_.leaves)
            for (auto& [pin, bits] : l.pins)
                for (auto& b : bits) renumber(b);
        // One past the highest net number given out.
        out_.bits = next;
        return std::move(out_);
    }

private:
    // Saturating totals for a flattened module: wire bits and leaf cells.
    struct Size {
        std::uint64_t bits = 0, leaves = 0;
    };

    // Bits and leaf cells of a module flattened, saturating; a module that
    // instantiates itself counts once (elaboration reports it).
    Size size_of(const Module& m) {
        // The entry is inserted before recursing, so a module that reaches itself reads zeros here
        // instead of recursing forever.
        auto [it, fresh] = sizes_.try_emplace(&m);
        if (!fresh) return it->second;
        Size s;
        for (const Net& n : m.nets) s.bits += n.width();
        for (const Instance& inst : m.instances) {
            auto sub = modules_.find(inst.type);
            if (sub == modules_.end()) {
                ++s.leaves;
                continue;
            }
            const Size c = size_of(*sub->second);
            // Sums stop just above each limit, so they cannot overflow and the comparison in `run`
            // still fails.
            s.bits = std::min<std::uint64_t>(s.bits + c.bits, kMaxFlatBits + 1);
            s.leaves = std::min<std::uint64_t>(s.leaves + c.leaves, kMaxLeaves + 1);
        }
        // Stored through the key rather than `it`, because insertions during the recursion can
        // rehash the map and invalidate the iterator.
        sizes_[&m] = s;
        return s;
    }

    // Union-find lookup with path halving: each step points a bit at its grandparent, shortening
    // later lookups.
    std::uint32_t find(std::uint32_t b) {
        while (parent_[b] != b) {
            parent_[b] = parent_[parent_[b]];
            b = parent_[b];
        }
        return b;
    }

    // Merges two bit sets with the lower root index as the new root; constants have the lowest
    // indices, so a set tied to a constant resolves to it.
    void join(std::uint32_t a, std::uint32_t b) {
        a = find(a), b = find(b);
        if (a == b) return;
        if (a > b) std::swap(a, b);
        if (b < FlatVerilog::kFirstNet) return;  // two constants: the netlist shorts them; keep the first
        parent_[b] = a;
    }

    // File, line and column of a construct within module `m`.
    std::string where(const Module& m, std::uint32_t line, std::uint32_t column) const {
        return sources_[m.source].name + ":" + std::to_string(line) + ":" + std::to_string(column);
    }

    // The wires of one module instance, by local net name.
    struct Scope {
        std::unordered_map<std::string, std::size_t> wire;  // net name -> index into out_.wires
    };

    // The bits of an expression in a scope, least significant first.
    Result<std::vector<std::uint32_t>> bits(const Module& m, const Scope& s, const Expr& e) {
        std::vector<std::uint32_t> out;
        switch (e.kind) {
            case Expr::Kind::Constant: return e.constant;
            case Expr::Kind::Concat:
                // Parts are stored most significant first, so they are walked in reverse: `{a, b}`
                // with 1-bit nets gives b then a.
                for (auto it = e.parts.rbegin(); it != e.parts.rend(); ++it) {
                    auto part = bits(m, s, *it);
                    if (!part) return part.take_error();
                    out.insert(out.end(), part->begin(), part->end());
                    // Checked after each part so a long concatenation fails before growing
                    // further.
                    if (out.size() > kMaxBits)
                        return Failure(where(m, e.line, e.column) + ": a concatenation of more than " +
                                       std::to_string(kMaxBits) + " bits");
                }
                return out;
            case Expr::Kind::Name: break;
        }
        auto it = s.wire.find(e.name);
        if (it == s.wire.end())
            return Failure(where(m, e.line, e.column) + ": `" + e.name + "` is not declared in module `" + m.name + "`");
        const Net& n = m.nets[m.net_index.at(e.name)];
        const FlatVerilog::Wire& w = out_.wires[it->second];
        // A bare name yields the whole wire, least significant end first.
        if (!e.ranged) return w.bits;
        // Maps a declared index to a bit position: in [7:0] index 5 is position 5, in [0:7] it is
        // position 2.
        auto index = [&](std::int32_t i) -> std::optional<std::size_t> {
            const std::int32_t lo = std::min(n.msb, n.lsb), hi = std::max(n.msb, n.lsb);
            if (i < lo || i > hi) return std::nullopt;
            return static_cast<std::size_t>(n.msb >= n.lsb ? i - n.lsb : n.lsb - i);
        };
        // Walks from the select's lsb toward its msb: `a[3:1]` on [7:0] takes positions 1, 2, 3 in
        // that order.
        const std::int32_t step = e.msb >= e.lsb ? -1 : 1;
        for (std::int32_t i = e.lsb;; i -= step) {
            auto at = index(i);
            if (!at)
                return Failure(where(m, e.line, e.column) + ": index " + std::to_string(i) + " is outside `" + e.name + "` [" +
                               std::to_string(n.msb) + ":" + std::to_string(n.lsb) + "]");
            out.push_back(w.bits[*at]);
            if (i == e.msb) break;
        }
        return out;
    }

    // Creates wires for one module instance, ties assignments and child ports, and records leaf
    // cells; recursion follows the instance tree, extending `path` and `stack` on the way down.
    Result<void> elaborate(const Module& m, std::vector<std::string>& path, std::vector<const Module*>& stack) {
        // A module already on the stack would recurse forever, so it is refused.
        if (std::find(stack.begin(), stack.end(), &m) != stack.end())
            return Failure("module `" + m.name + "` instantiates itself (through " + stack.back()->name + ")");
        if (stack.size() > 256) return Failure("the module hierarchy is deeper than 256 levels");
        stack.push_back(&m);
        // Hierarchical prefix such as `u1.u2.`, empty for the top module.
        const std::string prefix = [&] {
            std::string p;
            for (const std::string& piece : path) p += piece + ".";
            return p;
        }();
        Scope scope;
        // Each bit gets a fresh self-rooted union-find entry; a supply net's bits are then joined
        // to its constant.
        auto add_wire = [&](const Net& n) {
            FlatVerilog::Wire w;
            w.name = prefix + n.name;
            // The path pieces are kept only below the top module.
            if (!path.empty()) {
                w.path = path;
                w.path.push_back(n.name);
            }
            const std::uint32_t width = n.width();
            for (std::uint32_t i = 0; i < width; ++i) {
                w.bits.push_back(static_cast<std::uint32_t>(parent_.size()));
                parent_.push_back(static_cast<std::uint32_t>(parent_.size()));
            }
            if (n.supply >= 0)
                for (std::uint32_t b : w.bits) join(b, n.supply ? FlatVerilog::kOne : FlatVerilog::kZero);
            w.offset = std::min(n.msb, n.lsb);
            w.upto = n.msb < n.lsb;
            // Directions are kept only on the top module's wires; inner ports become plain wires.
            if (stack.size() == 1) w.direction = n.direction;
            scope.wire.emplace(n.name, out_.wires.size());
            out_.wires.push_back(std::move(w));
        };
        // Re-checks the limits at each instance, before its bits and leaves are created.
        std::size_t wanted = 0;
        for (const Net& n : m.nets) wanted += n.width();
        if (parent_.size() + wanted > kMaxFlatBits || out_.leaves.size() + m.instances.size() > kMaxLeaves)
            return Failure("the flattened netlist under `" + std::string(out_.top) + "` holds more than " +
                           std::to_string(kMaxFlatBits) + " bits or " + std::to_string(kMaxLeaves) + " cells");
        // Ports first, in port order, then the other nets in declaration order.
        for (const std::string& p : m.ports) {
            auto it = m.net_index.find(p);
            if (it == m.net_index.end() || m.nets[it->second].direction == VerilogDirection::None)
                return Failure(sources_[m.source].name + ": port `" + p + "` of module `" + m.name + "` has no direction");
            // A name repeated in the port list gets one wire, so wires and port positions can
            // differ.
            if (!scope.wire.contains(p)) add_wire(m.nets[it->second]);
        }
        for (const Net& n : m.nets)
            if (!scope.wire.contains(n.name)) {
                // A direction on a net missing from the port list is an error.
                if (n.direction != VerilogDirection::None)
                    return Failure(sources_[m.source].name + ": `" + n.name + "` of module `" + m.name +
                                   "` is declared as a port but is not in its port list");
                add_wire(n);
            }
        // Bit i of the left side is joined to bit i of the right; missing right bits join to zero,
        // and extra ones are ignored: `assign y[3:0] = 2'b11` ties y[2] and y[3] to zero.
        for (const auto& [lhs, rhs] : m.assigns) {
            auto l = bits(m, scope, lhs);
            if (!l) return l.take_error();
            auto r = bits(m, scope, rhs);
            if (!r) return r.take_error();
            for (std::size_t i = 0; i < l->size(); ++i)
                join((*l)[i], i < r->size() ? (*r)[i] : FlatVerilog::kZero);
        }
        for (const Instance& inst : m.instances) {
            auto sub = modules_.find(inst.type);
            if (sub != modules_.end()) {
                const Module& child = *sub->second;
                // Recorded before the recursion, so it is the index of the child's first wire, and
                // the child's ports come first.
                const std::size_t first = out_.wires.size();
                path.push_back(inst.name);
                auto r = elaborate(child, path, stack);
                // The path is restored before the result is checked, so it is correct on both
                // outcomes.
                path.pop_back();
                if (!r) return r;
                // The child's ports are its first wires, in port order.
                for (std::size_t i = 0; i < inst.connections.size(); ++i) {
                    const Connection& c = inst.connections[i];
                    // Positional connections use the slot index; named ones look the pin up in the
                    // child's port list.
                    std::size_t port = i;
                    if (!inst.positional) {
                        auto p = std::find(child.ports.begin(), child.ports.end(), c.pin);
                        if (p == child.ports.end())
                            return Failure(where(m, inst.line, inst.column) + ": module `" + child.name + "` has no port `" + c.pin + "`");
                        port = static_cast<std::size_t>(p - child.ports.begin());
                    } else if (i >= child.ports.size()) {
                        return Failure(where(m, inst.line, inst.column) + ": more connections than module `" + child.name + "` has ports");
                    }
                    // An unconnected port is skipped and its wire stays its own net.
                    if (!c.expr) continue;
                    auto b = bits(m, scope, *c.expr);
                    if (!b) return b.take_error();
                    std::size_t wi = first;
                    // Port wires are unique per name: find the port's wire by its position among distinct ports.
                    std::vector<std::string> seen;
                    for (std::size_t k = 0; k < child.ports.size(); ++k) {
                        if (std::find(seen.begin(), seen.end(), child.ports[k]) != seen.end()) continue;
                        if (child.ports[k] == child.ports[port]) break;
                        seen.push_back(child.ports[k]);
                        ++wi;
                    }
                    const auto& port_bits = out_.wires[wi].bits;
                    // Only the overlapping bits are joined; surplus bits on either side stay
                    // unconnected.
                    for (std::size_t k = 0; k < port_bits.size() && k < b->size(); ++k) join(port_bits[k], (*b)[k]);
                }
                continue;
            }
            FlatVerilog::Leaf leaf;
            leaf.name = prefix + inst.name;
            if (!path.empty()) {
                leaf.path = path;
                leaf.path.push_back(inst.name);
            }
            leaf.type = inst.type;
            leaf.where = where(m, inst.line, inst.column);
            // Positional connections to a leaf need its pin order from the callback; named ones
            // use the pin names as written.
            const std::vector<std::string>* order = inst.positional ? leaf_pins_(inst.type) : nullptr;
            if (inst.positional && !order)
                return Failure(leaf.where + ": positional connections to `" + inst.type +
                               "`, whose pin order neither a module nor a Liberty file gives");
            for (std::size_t i = 0; i < inst.connections.size(); ++i) {
                const Connection& c = inst.connections[i];
                std::string pin = c.pin;
                if (inst.positional) {
                    if (i >= order->size())
                        return Failure(leaf.where + ": more connections than `" + inst.type + "` has pins");
                    // The slot index chooses the pin name from the callback's order.
                    pin = (*order)[i];
                }
                std::vector<std::uint32_t> b;
                if (c.expr) {
                    auto r = bits(m, scope, *c.expr);
                    if (!r) return r.take_error();
                    b = std::move(*r);
                }
                // Pins keep connection order; an unconnected pin is listed with no bits.
                leaf.pins.emplace_back(std::move(pin), std::move(b));
            }
            out_.leaves.push_back(std::move(leaf));
        }
        // Popped only on success; a failure abandons the whole elaboration.
        stack.pop_back();
        return {};
    }

    const std::vector<VerilogSource>& sources_;
    const std::unordered_map<std::string, const Module*>& modules_;
    const LeafPins& leaf_pins_;
    // Union-find parents, one entry per constant code and per wire bit.
    std::vector<std::uint32_t> parent_;
    FlatVerilog out_;
    // Memoised `size_of` results, by module address.
    std::unordered_map<const Module*, Size> sizes_;
};

// Undeclared names in instance connections are implicit one-bit wires.
void declare_implicit(Module& m) {
    // An explicit stack walks nested concatenations without recursion.
    std::vector<const Expr*> todo;
    for (const Instance& i : m.instances)
        for (const Connection& c : i.connections)
            if (c.expr) todo.push_back(&*c.expr);
    while (!todo.empty()) {
        const Expr* e = todo.back();
        todo.pop_back();
        for (const Expr& p : e->parts) todo.push_back(&p);
        // Only whole-name references are declared implicitly; an undeclared name with a select
        // still fails when the flattener resolves it.
        if (e->kind == Expr::Kind::Name && !e->ranged && !m.net_index.contains(e->name)) m.net(e->name);
    }
}

}  // namespace

// Parses every source, gathers modules by name, adds implicit nets, then flattens the requested
// top module.
Result<FlatVerilog> flatten_verilog(const std::vector<VerilogSource>& sources, std::string_view top, const LeafPins& leaf_pins) {
    std::vector<Module> all;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Each source is parsed with its own index, which its modules keep for messages.
        auto parsed = Parser(sources[i], i).modules();
        if (!parsed) return parsed.take_error();
        for (Module& m : *parsed) all.push_back(std::move(m));
    }
    // Pointers into `all`, which is not resized after this point, so they stay valid for the
    // flattening.
    std::unordered_map<std::string, const Module*> modules;
    for (Module& m : all) {
        // Implicit nets are added before flattening, since the flattener reports any name without
        // a net.
        declare_implicit(m);
        // A module name defined in two places, in any of the files, is an error.
        if (!modules.emplace(m.name, &m).second)
            return Failure(sources[m.source].name + ": module `" + m.name + "` is defined twice");
    }
    auto it = modules.find(std::string(top));
    if (it == modules.end()) return Failure("no module `" + std::string(top) + "` in the netlist files");
    return Flattener(sources, modules, leaf_pins).run(*it->second);
}

}  // namespace korvel
