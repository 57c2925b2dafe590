// The Liberty group syntax and the Boolean function syntax.
//
// Every text these readers echo into a message goes through `liberty_echo`:
// a file of one megabyte-long word gives a message of a line, not of a
// megabyte.
#include <cctype>
#include <memory>
#include <optional>

#include "liberty/liberty.h"

namespace korvel {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // Bytes are read as unsigned so that the comparisons below hold for bytes of 0x80 and above.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    // ASCII is one byte. Continuation bytes (0x80–0xBF) and lead bytes 0xF8–0xFF fall through to
    // `return 0` below.
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned min;
    // The lead byte fixes the length and the smallest code point that length may encode; for
    // example 0xC3 gives n = 2 and min = 0x80.
    if ((c & 0xE0) == 0xC0) n = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000;
    else return 0;
    // A sequence cut off by the end of the text is invalid, so its lead byte is handled as a
    // single Latin-1 byte.
    if (i + n > s.size()) return 0;
    // `0x7F >> n` keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    unsigned cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        // Every following byte must have the form 10xxxxxx.
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF, and
    // UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Writes byte c as the two-byte UTF-8 of code point c; for example 0xE9 becomes C3 A9. Callers
// pass only bytes of 0x80 and above, because below 0x80 this form would be overlong.
void append_latin1(std::string& out, unsigned char c) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

// Converts arbitrary bytes to valid UTF-8: a valid UTF-8 sequence is copied unchanged, and any
// other byte is taken as a Latin-1 character and re-encoded, so "caf\xE9" becomes "café". Only
// bytes of 0x80 and above can fail `utf8_sequence`, which is what the two-byte form of
// `append_latin1` needs.
std::string liberty_utf8(std::string_view bytes) {
    std::string out;
    // Each re-encoded byte grows to two, so the reserve allows some growth; the string still grows
    // on its own if more is needed.
    out.reserve(bytes.size() + bytes.size() / 64);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            append_latin1(out, static_cast<unsigned char>(bytes[i++]));
        }
    }
    return out;
}

// Quotes a token in backquotes for a message. It shows at most 60 characters, counting a stray
// byte as one character, and never splits a multibyte character.
std::string liberty_echo(std::string_view token) {
    constexpr std::size_t kShown = 60;
    std::string out = "`";
    std::size_t chars = 0, i = 0;
    for (; i < token.size() && chars < kShown; ++chars) {
        const std::size_t n = utf8_sequence(token, i);
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (!n) {
            append_latin1(out, c);
            ++i;
        } else if (n == 1 && (c < 0x20 || c == 0x7F)) {
            // Other control characters, such as \r, become "?".
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "?";  // one line, no control characters
            ++i;
        } else {
            out.append(token.substr(i, n));
            i += n;
        }
    }
    // A token that was cut short gets an ellipsis and its full byte length; a 100-byte ASCII word
    // shows its first 60 bytes, then "...` (100 bytes)".
    if (i < token.size()) return out + "...` (" + std::to_string(token.size()) + " bytes)";
    return out + "`";
}

// Returns null when the group has no simple attribute of that name.
const std::string* LibertyGroup::attribute(std::string_view name) const {
    const LibertyAttribute* a = find(name);
    return a ? &a->value : nullptr;
}

// The loop does not stop at the first match, so when a name is repeated the last occurrence wins.
const LibertyAttribute* LibertyGroup::find(std::string_view name) const {
    const LibertyAttribute* found = nullptr;
    for (const LibertyAttribute& a : simple)
        if (a.name == name) found = &a;
    return found;
}

std::pair<std::size_t, std::size_t> LibertyAttribute::position(std::size_t offset) const {
    std::size_t l = line, c = column, j = 0;
    // The loop runs up to and including `offset`, so a join that sits exactly at the offset is
    // applied before the break.
    for (std::size_t i = 0; i <= offset && i <= value.size(); ++i) {
        while (j < joins.size() && joins[j] == i) ++l, c = 1, ++j;
        if (i == offset || i == value.size()) break;
        if (value[i] == '\n') ++l, c = 1;
        else ++c;  // columns count bytes, as the lexer's do
    }
    return {l, c};
}

namespace {

// ---------------------------------------------------------------------------
// Tokens: words (anything up to a separator), quoted strings, and the
// separators { } ( ) ; , :.  Comments (/* */, //) and line continuations
// (a backslash before the end of a line) are blanks.

struct Token {
    enum Kind : std::uint8_t { Word, String, Punct, End } kind;
    std::string text;
    std::size_t line;
    // For a string, the column is that of the first byte after the opening quote, so offsets into
    // the text map to source columns.
    std::size_t column = 0;  // of the text's first byte (inside the quotes of a string)
    // Offsets into `text` at which a backslash-newline continuation was removed.
    std::vector<std::uint32_t> joins = {};  // a string's continuations (LibertyAttribute::joins)
};

class Lexer {
public:
    // The lexer keeps views, so `text` and `source` must outlive it.
    Lexer(std::string_view text, std::string_view source) : s_(text), source_(source) {}

    Result<Token> next() {
        skip_blanks();
        // An unterminated comment found by `skip_blanks` is reported here, because that method
        // cannot return an error itself.
        if (error_) return std::move(*error_);
        // At the end of the text, each call yields an End token.
        if (i_ >= s_.size()) return Token{Token::End, {}, line_, column()};
        const char ch = s_[i_];
        // The starting line is kept because a string can span lines.
        const std::size_t at = line_;
        if (ch == '"') {
            std::string out;
            std::vector<std::uint32_t> joins;
            ++i_;
            const std::size_t col = column();
            while (i_ < s_.size() && s_[i_] != '"') {
                // A backslash before optional spaces, tabs or CRs and then a newline is a
                // continuation: it is dropped, the line count advances, and the joining offset is
                // recorded.
                if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
                    // A continuation inside a string joins the lines; other escapes stay as written.
                    std::size_t j = i_ + 1;
                    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\r')) ++j;
                    if (j < s_.size() && s_[j] == '\n') {
                        i_ = j + 1;
                        new_line();
                        // The recorded offset is where the next line's text begins within `out`;
                        // the leading blanks of that line are kept in the string.
                        joins.push_back(static_cast<std::uint32_t>(out.size()));
                        continue;
                    }
                    // Any other escape copies both the backslash and the next byte, so `\"` does
                    // not end the string.
                    out += s_[i_++];
                    out += s_[i_++];
                    continue;
                }
                // A raw newline stays in the text, and `new_line` keeps later tokens' line numbers
                // right.
                if (s_[i_] == '\n') {
                    out += s_[i_++];
                    new_line();
                    continue;
                }
                out += s_[i_++];
            }
            // `col - 1` is the column of the opening quote.
            if (i_ >= s_.size()) return fail(at, col - 1, "unterminated string");
            ++i_;
            return Token{Token::String, std::move(out), at, col, std::move(joins)};
        }
        if (is_punct(ch)) {
            ++i_;
            // `column()` already counts the consumed separator, hence `- 1`.
            return Token{Token::Punct, std::string(1, ch), at, column() - 1};
        }
        const std::size_t start = i_;
        const std::size_t col = column();
        while (i_ < s_.size() && !is_punct(s_[i_]) && !is_blank(s_[i_]) && s_[i_] != '"' && !comment_at(i_) &&
               !continuation_at(i_))
            ++i_;
        return Token{Token::Word, std::string(s_.substr(start, i_ - start)), at, col};
    }

    Failure fail(std::size_t line, std::size_t column, std::string what) const {
        return LibertyError{std::string(source_), line, column, std::move(what)};
    }

private:
    static bool is_punct(char c) { return c == '{' || c == '}' || c == '(' || c == ')' || c == ';' || c == ',' || c == ':'; }
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
    // Columns are 1-based and count bytes from the start of the line.
    std::size_t column() const { return i_ - line_start_ + 1; }
    // This must run after `i_` has moved past the newline, because the next line starts at `i_`.
    void new_line() {
        ++line_;
        line_start_ = i_;
    }
    bool comment_at(std::size_t i) const {
        return s_[i] == '/' && i + 1 < s_.size() && (s_[i + 1] == '*' || s_[i + 1] == '/');
    }
    // True for a backslash followed by optional spaces, tabs or CRs and then a newline or the end
    // of the text.
    bool continuation_at(std::size_t i) const {
        if (s_[i] != '\\') return false;
        std::size_t j = i + 1;
        while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\r')) ++j;
        return j >= s_.size() || s_[j] == '\n';
    }
    void skip_blanks() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++i_;
                new_line();
            } else if (is_blank(c)) {
                ++i_;
            } else if (continuation_at(i_)) {
                // Only the backslash is consumed here. The trailing blanks and the newline are
                // taken by later iterations, so lines are still counted in one place.
                ++i_;
            } else if (comment_at(i_) && s_[i_ + 1] == '*') {
                const std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) {
                    error_ = fail(line_, column(), "unterminated comment");
                    // Jumping to the end makes any later lexing stop.
                    i_ = s_.size();
                    return;
                }
                // Newlines inside a block comment advance the line count and the line start.
                for (std::size_t k = i_; k < end; ++k)
                    if (s_[k] == '\n') ++line_, line_start_ = k + 1;
                i_ = end + 2;
            } else if (comment_at(i_)) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else {
                return;
            }
        }
    }

    std::string_view s_;
    std::string_view source_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::optional<Failure> error_;
};

// The groups the cell reader reads (LibertyScope::Cells), by their depth: 1
// the library, 2 a group of the library, 3 of a cell, 4 and more of a pin.
bool kept_in_cells(std::string_view type, int depth) {
    // The depth is the parser's statement depth, with the top group at 1. Here it decides which
    // groups of that scope are stored.
    if (depth <= 1) return true;
    if (depth == 2) return type == "cell" || type == "type";
    if (depth == 3)
        return type == "pin" || type == "bus" || type == "bundle" || type == "pg_pin" || type == "ff" ||
               type == "latch" || type == "statetable" || type == "ff_bank" || type == "latch_bank";
    return type == "pin";  // the bits of a bus, the members of a bundle
}

class Parser {
public:
    // The text and source are viewed by the lexer, not copied, so they must outlive the parser.
    Parser(std::string_view text, std::string_view source, LibertyScope scope, const InterruptCheck* interrupt)
        : lex_(text, source), scope_(scope), poll_(interrupt) {}

    // Reads the first token, parses a single statement into a scratch group, and returns the group
    // it produced.
    Result<LibertyGroup> top() {
        if (auto ok = advance(); !ok) return ok.take_error();
        if (tok_.kind != Token::Word)
            return fail(tok_, "expected a group such as `library (name) {`, not " + liberty_echo(tok_.text));
        LibertyGroup g;
        if (auto ok = statement(g); !ok) return ok.take_error();
        // A top-level `name : value;` or `name (args);` produces no group, so it fails here.
        if (g.groups.size() != 1) return fail(tok_, "expected one top group");
        return std::move(g.groups.front());
    }

private:
    Failure fail(const Token& at, std::string what) const { return lex_.fail(at.line, at.column, std::move(what)); }
    Result<void> advance() {
        auto t = lex_.next();
        if (!t) return t.take_error();
        tok_ = std::move(t).value();
        return {};
    }
    // Punct tokens always hold exactly one character.
    bool punct(char c) const { return tok_.kind == Token::Punct && tok_.text[0] == c; }

    // One statement of a group body into `into`: `name : value ;`,
    // `name (values) ;` or `name (values) { body }`.
    Result<void> statement(LibertyGroup& into) {
        // This bounds the recursion through nested groups. Each statement counts one level while
        // it is being read.
        if (++depth_ > 200) return fail(tok_, "groups nested too deeply (more than 200)");
        // Checking for an interrupt before every statement keeps long files cancellable.
        if (poll_.stop()) return Interrupted{0};
        // The head token is moved out because `advance` overwrites `tok_`.
        const Token head = std::move(tok_);
        std::string name = head.text;
        if (auto ok = advance(); !ok) return ok;
        if (punct(':')) {
            if (auto ok = advance(); !ok) return ok;
            LibertyAttribute a;
            a.name = std::move(name);
            // The attribute's position is that of its value's first token, which is what
            // `LibertyAttribute::position` starts from.
            a.line = static_cast<std::uint32_t>(tok_.line);
            a.column = static_cast<std::uint32_t>(tok_.column);
            // A value runs to `;`, `}` or the end of the line it started on.
            const std::size_t value_line = tok_.line;
            bool first = true;
            // Words and strings are joined with single spaces, and after the first token a `:` is
            // taken as part of the value. So `a : b : c ;` gives the value "b : c".
            while (tok_.kind == Token::Word || tok_.kind == Token::String || (!first && punct(':'))) {
                // A token on a later line ends the value, so a missing `;` does not pull in the
                // next statement.
                if (!first && tok_.line != value_line) break;
                if (!first) a.value += ' ';
                // The string's join offsets are shifted by the value's length so far, so they
                // index the combined value.
                for (std::uint32_t j : tok_.joins) a.joins.push_back(static_cast<std::uint32_t>(a.value.size()) + j);
                a.value += tok_.text;
                first = false;
                if (auto ok = advance(); !ok) return ok;
            }
            if (first) return fail(head, "attribute " + liberty_echo(a.name) + " has no value");
            into.simple.push_back(std::move(a));
            // A trailing `;` is optional.
            if (punct(';'))
                if (auto ok = advance(); !ok) return ok;
            --depth_;
            return {};
        }
        if (!punct('('))
            return fail(head, "expected `:` or `(` after " + liberty_echo(name) + ", not " + liberty_echo(tok_.text));
        std::vector<std::string> args;
        if (auto ok = advance(); !ok) return ok;
        std::string arg;
        bool have = false;
        // The values between commas are each built from tokens joined by spaces. A `:` counts as
        // text; any other separator is an error.
        while (!punct(')')) {
            if (tok_.kind == Token::End) return fail(head, "unclosed `(` of " + liberty_echo(name));
            if (punct(',')) {
                args.push_back(std::move(arg));
                arg.clear();
                have = false;
            } else if (tok_.kind == Token::Punct && !punct(':')) {
                return fail(tok_, "unexpected `" + tok_.text + "` in the values of " + liberty_echo(name));
            } else {
                if (have) arg += ' ';
                arg += tok_.text;
                have = true;
            }
            if (auto ok = advance(); !ok) return ok;
        }
        // `()` gives no arguments, `(a,)` gives "a" and "", and `(,)` gives two empty strings.
        if (have || !args.empty()) args.push_back(std::move(arg));
        if (auto ok = advance(); !ok) return ok;
        if (punct('{')) {
            LibertyGroup g;
            g.type = std::move(name);
            g.args = std::move(args);
            g.line = head.line;
            if (auto ok = advance(); !ok) return ok;
            while (!punct('}')) {
                if (tok_.kind == Token::End) return fail(head, "group " + liberty_echo(g.type) + " is not closed");
                // Stray semicolons in a body are skipped.
                if (punct(';')) {
                    if (auto ok = advance(); !ok) return ok;
                    continue;
                }
                if (tok_.kind != Token::Word && tok_.kind != Token::String)
                    return fail(tok_, "unexpected `" + tok_.text + "`");
                if (auto ok = statement(g); !ok) return ok;
            }
            // In cells scope, groups that are not kept are still parsed in full, so their syntax
            // and nesting are still checked before they are dropped.
            if (scope_ == LibertyScope::Everything || kept_in_cells(g.type, depth_)) into.groups.push_back(std::move(g));
            if (auto ok = advance(); !ok) return ok;
            if (punct(';'))
                if (auto ok = advance(); !ok) return ok;
        } else {
            // `name (values)` without a body becomes a complex attribute.
            into.complex.emplace_back(std::move(name), std::move(args));
            if (punct(';'))
                if (auto ok = advance(); !ok) return ok;
        }
        --depth_;
        return {};
    }

    Lexer lex_;
    // This placeholder stands until the first `advance`.
    Token tok_{Token::End, {}, 0};
    LibertyScope scope_;
    InterruptPoller poll_;
    int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Boolean functions: NOT (`!` before, `'` after) binds tightest, then XOR
// (`^`), then AND (`&`, `*`, or two operands side by side), then OR (`|`, `+`).

struct Node {
    enum Op : std::uint8_t { Var, Const, Not, And, Or, Xor } op;
    // The same field holds a variable's number or a constant's value, 0 or 1.
    std::uint32_t var = 0;  // Var: variable; Const: value
    // Operand indices into the node list, or -1 if unused. Operands are always added before the
    // node that uses them, so evaluating nodes in list order is enough.
    int a = -1, b = -1;
};

class FunctionParser {
public:
    // `index` maps pin names to variable numbers and is held by reference, so it must outlive the
    // parser.
    FunctionParser(std::string_view text, const std::unordered_map<std::string, std::uint32_t>& index)
        : s_(text), index_(index) {}

    // The byte offset in the text of the last failure.
    std::size_t error_at() const { return at_; }

    Result<TruthFunction> run() {
        auto root = parse_or();
        if (!root) return root.take_error();
        skip();
        // Text left over after a complete expression is a syntax error at that point.
        if (i_ < s_.size()) return unexpected();
        // Support: the variables used, in order of first use; each node of a
        // variable refers to its position in the support.
        TruthFunction f;
        std::unordered_map<std::uint32_t, std::uint32_t> position;
        // Variables are renumbered to their support positions. With B→7 and A→2, "B & A & B" gives
        // support [7, 2], B becomes 0 and A becomes 1.
        for (Node& n : nodes_)
            if (n.op == Node::Var) {
                auto [it, added] = position.emplace(n.var, static_cast<std::uint32_t>(f.support.size()));
                if (added) f.support.push_back(n.var);
                n.var = it->second;
            }
        if (f.support.size() > TruthFunction::kMaxSupport)
            return fail(0, "reads " + std::to_string(f.support.size()) + " variables, more than the " +
                               std::to_string(TruthFunction::kMaxSupport) + " korvel tabulates");
        // There is one table row per assignment of the support variables.
        const std::uint64_t rows = std::uint64_t{1} << f.support.size();
        if (rows * nodes_.size() > TruthFunction::kMaxWork)
            return fail(0, "is too large to tabulate: " + std::to_string(rows) + " rows of " +
                               std::to_string(nodes_.size()) + " operations, past the bound of " +
                               std::to_string(TruthFunction::kMaxWork) + " row operations");
        // 64 rows a word, kWords words at a time: a node's value is kWords
        // words, bit j of word w the row 64 (block + w) + j.  Variables 0-5
        // follow the row's low bits (fixed patterns), the others are constant
        // within a word.  The inner loops over the words vectorise.
        static constexpr std::uint64_t kPattern[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull,
                                                      0xF0F0F0F0F0F0F0F0ull, 0xFF00FF00FF00FF00ull,
                                                      0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
        constexpr std::size_t kWords = 8;
        // Each 32-bit entry holds 32 rows; 4 rows still take one entry, since (4 + 31) / 32 = 1.
        f.table.assign(static_cast<std::size_t>((rows + 31) / 32), 0);
        std::vector<std::uint64_t> value(nodes_.size() * kWords);
        const std::uint64_t blocks = (rows + 63) / 64;
        // Each pass evaluates every node over kWords words, 512 rows. Words past `blocks` in the
        // last pass are computed but not stored.
        for (std::uint64_t block = 0; block < blocks; block += kWords) {
            for (std::size_t k = 0; k < nodes_.size(); ++k) {
                const Node& n = nodes_[k];
                std::uint64_t* v = &value[k * kWords];
                const std::uint64_t* a = n.a >= 0 ? &value[static_cast<std::size_t>(n.a) * kWords] : nullptr;
                const std::uint64_t* b = n.b >= 0 ? &value[static_cast<std::size_t>(n.b) * kWords] : nullptr;
                switch (n.op) {
                    case Node::Var:
                        for (std::size_t w = 0; w < kWords; ++w)
                            v[w] = n.var < 6 ? kPattern[n.var] : (((block + w) >> (n.var - 6)) & 1 ? ~0ull : 0ull);
                        break;
                    case Node::Const:
                        for (std::size_t w = 0; w < kWords; ++w) v[w] = n.var ? ~0ull : 0ull;
                        break;
                    case Node::Not:
                        for (std::size_t w = 0; w < kWords; ++w) v[w] = ~a[w];
                        break;
                    case Node::And:
                        for (std::size_t w = 0; w < kWords; ++w) v[w] = a[w] & b[w];
                        break;
                    case Node::Or:
                        for (std::size_t w = 0; w < kWords; ++w) v[w] = a[w] | b[w];
                        break;
                    case Node::Xor:
                        for (std::size_t w = 0; w < kWords; ++w) v[w] = a[w] ^ b[w];
                        break;
                }
            }
            for (std::size_t w = 0; w < kWords && block + w < blocks; ++w) {
                std::uint64_t word = value[static_cast<std::size_t>(*root) * kWords + w];
                // With fewer than 64 rows, the unused high bits are cleared, because a NOT would
                // otherwise set them. For example, 4 rows keep the low 4 bits.
                if (rows < 64) word &= (std::uint64_t{1} << rows) - 1;
                // Each 64-bit word fills two 32-bit entries. The upper one is skipped when the
                // table has a single entry (32 rows or fewer).
                const std::size_t at = static_cast<std::size_t>(2 * (block + w));
                f.table[at] = static_cast<std::uint32_t>(word);
                if (at + 1 < f.table.size()) f.table[at + 1] = static_cast<std::uint32_t>(word >> 32);
            }
        }
        return f;
    }

private:
    // Records the failing offset for `error_at` and prefixes the message with the function's text.
    Failure fail(std::size_t at, const std::string& what) {
        at_ = at;
        return Failure("function " + liberty_echo(s_) + " " + what);
    }
    // Shows the offending character, taking up to three following continuation bytes so that a
    // multibyte character is shown whole.
    Failure unexpected() {
        const std::size_t n = s_.size() - i_;
        std::size_t len = 1;
        while (len < n && len < 4 && (static_cast<unsigned char>(s_[i_ + len]) & 0xC0) == 0x80) ++len;
        return fail(i_, "has a syntax error at " + liberty_echo(s_.substr(i_, len)));
    }
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    int add(Node n) {
        nodes_.push_back(n);
        return static_cast<int>(nodes_.size() - 1);
    }
    // Names as the group syntax reads them may hold any character past ASCII.
    static bool name_char(char c) {
        // Digits are name characters, so "0" and "1" are read as names and recognised as constants
        // later.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '[' || c == ']' || c == '.' ||
               c == '$' || c == '/' || c == '<' || c == '>' || static_cast<unsigned char>(c) >= 0x80;
    }

    // OR has the lowest precedence and chains to the left: "A + B + C" is (A + B) + C.
    Result<int> parse_or() {
        auto left = parse_and();
        if (!left) return left;
        int l = *left;
        for (;;) {
            skip();
            if (i_ < s_.size() && (s_[i_] == '|' || s_[i_] == '+')) {
                ++i_;
                auto r = parse_and();
                if (!r) return r;
                l = add({Node::Or, 0, l, *r});
            } else {
                return l;
            }
        }
    }
    // Besides `&` and `*`, an operand that directly follows makes an AND: "A B" and "A'B" become
    // And(A, B) and And(Not A, B).
    Result<int> parse_and() {
        auto left = parse_xor();
        if (!left) return left;
        int l = *left;
        for (;;) {
            skip();
            if (i_ >= s_.size()) return l;
            const char c = s_[i_];
            if (c == '&' || c == '*') {
                ++i_;
            } else if (!(c == '(' || c == '!' || name_char(c))) {
                return l;  // juxtaposition needs an operand next
            }
            auto r = parse_xor();
            if (!r) return r;
            l = add({Node::And, 0, l, *r});
        }
    }
    // XOR binds tighter than AND, so "A B ^ C" is A & (B ^ C).
    Result<int> parse_xor() {
        auto left = parse_unary();
        if (!left) return left;
        int l = *left;
        for (;;) {
            skip();
            if (i_ < s_.size() && s_[i_] == '^') {
                ++i_;
                auto r = parse_unary();
                if (!r) return r;
                l = add({Node::Xor, 0, l, *r});
            } else {
                return l;
            }
        }
    }
    Result<int> parse_unary() {
        skip();
        // Every nested `!` or `(` recurses through here, so this bounds the stack depth.
        if (++depth_ > 500) return fail(i_, "is nested too deeply (more than 500 levels)");
        // This catches an operand missing at the end of the text, as in "A &".
        if (i_ >= s_.size()) return fail(i_, "has a syntax error: an operand is missing at its end");
        int n;
        const char c = s_[i_];
        if (c == '!') {
            ++i_;
            auto a = parse_unary();
            if (!a) return a;
            n = add({Node::Not, 0, *a});
        } else if (c == '(') {
            // The opening position is kept for the "not closed" message.
            const std::size_t open = i_++;
            auto a = parse_or();
            if (!a) return a;
            skip();
            if (i_ >= s_.size()) return fail(open, "has a syntax error: `(` is not closed");
            if (s_[i_] != ')') return unexpected();
            ++i_;
            n = *a;
        } else if (name_char(c)) {
            const std::size_t start = i_;
            while (i_ < s_.size() && name_char(s_[i_])) ++i_;
            std::string name(s_.substr(start, i_ - start));
            // The literals 0 and 1 become constants before any lookup in the index.
            if (name == "0" || name == "1") {
                n = add({Node::Const, static_cast<std::uint32_t>(name == "1")});
            } else {
                auto it = index_.find(name);
                // An unknown name fails at its first byte.
                if (it == index_.end()) return fail(start, "reads " + liberty_echo(name) + ", which is not a pin of the cell");
                n = add({Node::Var, it->second});
            }
        } else {
            return unexpected();
        }
        // Repeated complements stack up: A'' is Not(Not(A)).
        for (;;) {  // postfix complements
            skip();
            if (i_ < s_.size() && s_[i_] == '\'') {
                ++i_;
                n = add({Node::Not, 0, n});
            } else {
                break;
            }
        }
        --depth_;
        return n;
    }

    std::string_view s_;
    const std::unordered_map<std::string, std::uint32_t>& index_;
    std::size_t i_ = 0;
    std::size_t at_ = 0;
    int depth_ = 0;
    std::vector<Node> nodes_;
};

}  // namespace

// Parses Liberty text into its top group; `source` names the text in error messages, and `scope`
// decides which groups are kept.
Result<LibertyGroup> parse_liberty(std::string_view text, std::string_view source, LibertyScope scope,
                                   const InterruptCheck* interrupt) {
    return Parser(text, source, scope, interrupt).top();
}

// Parses and tabulates a Boolean function over the pins in `index`. `error_at` may be null and is
// written only on failure.
Result<TruthFunction> parse_function(std::string_view text,
                                     const std::unordered_map<std::string, std::uint32_t>& index,
                                     std::size_t* error_at) {
    FunctionParser parser(text, index);
    auto f = parser.run();
    if (!f && error_at) *error_at = parser.error_at();
    return f;
}

}  // namespace korvel
