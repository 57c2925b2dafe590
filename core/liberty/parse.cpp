// The Liberty group syntax and the Boolean function syntax.
#include <cctype>
#include <memory>

#include "liberty/liberty.h"

namespace korvel {

const std::string* LibertyGroup::attribute(std::string_view name) const {
    const std::string* found = nullptr;
    for (const auto& [key, value] : simple)
        if (key == name) found = &value;
    return found;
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
};

class Lexer {
public:
    Lexer(std::string_view text, std::string_view source) : s_(text), source_(source) {}

    Result<Token> next() {
        skip_blanks();
        if (!error_.empty()) return Failure(error_);
        if (i_ >= s_.size()) return Token{Token::End, {}, line_};
        const char ch = s_[i_];
        const std::size_t at = line_;
        if (ch == '"') {
            std::string out;
            ++i_;
            while (i_ < s_.size() && s_[i_] != '"') {
                if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
                    // A continuation inside a string joins the lines; other escapes stay as written.
                    std::size_t j = i_ + 1;
                    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\r')) ++j;
                    if (j < s_.size() && s_[j] == '\n') {
                        i_ = j + 1;
                        ++line_;
                        continue;
                    }
                    out += s_[i_++];
                    out += s_[i_++];
                    continue;
                }
                if (s_[i_] == '\n') ++line_;
                out += s_[i_++];
            }
            if (i_ >= s_.size()) return fail(at, "unterminated string");
            ++i_;
            return Token{Token::String, std::move(out), at};
        }
        if (is_punct(ch)) {
            ++i_;
            return Token{Token::Punct, std::string(1, ch), at};
        }
        const std::size_t start = i_;
        while (i_ < s_.size() && !is_punct(s_[i_]) && !is_blank(s_[i_]) && s_[i_] != '"' && !comment_at(i_) &&
               !continuation_at(i_))
            ++i_;
        return Token{Token::Word, std::string(s_.substr(start, i_ - start)), at};
    }

    Failure fail(std::size_t line, const std::string& what) const {
        return Failure("Liberty file `" + std::string(source_) + "` line " + std::to_string(line) + ": " + what);
    }

private:
    static bool is_punct(char c) { return c == '{' || c == '}' || c == '(' || c == ')' || c == ';' || c == ',' || c == ':'; }
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
    bool comment_at(std::size_t i) const {
        return s_[i] == '/' && i + 1 < s_.size() && (s_[i + 1] == '*' || s_[i + 1] == '/');
    }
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
                ++line_, ++i_;
            } else if (is_blank(c)) {
                ++i_;
            } else if (continuation_at(i_)) {
                ++i_;
            } else if (comment_at(i_) && s_[i_ + 1] == '*') {
                const std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) {
                    error_ = fail(line_, "unterminated comment").message();
                    i_ = s_.size();
                    return;
                }
                for (std::size_t k = i_; k < end; ++k) line_ += s_[k] == '\n';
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
    std::string error_;
};

class Parser {
public:
    Parser(std::string_view text, std::string_view source) : lex_(text, source) {}

    Result<LibertyGroup> top() {
        if (auto ok = advance(); !ok) return ok.take_error();
        if (tok_.kind != Token::Word) return lex_.fail(tok_.line, "expected a group such as `library (name) {`");
        LibertyGroup g;
        if (auto ok = statement(g); !ok) return ok.take_error();
        if (g.groups.size() != 1) return lex_.fail(tok_.line, "expected one top group");
        return std::move(g.groups.front());
    }

private:
    Result<void> advance() {
        auto t = lex_.next();
        if (!t) return t.take_error();
        tok_ = std::move(t).value();
        return {};
    }
    bool punct(char c) const { return tok_.kind == Token::Punct && tok_.text[0] == c; }

    // One statement of a group body into `into`: `name : value ;`,
    // `name (values) ;` or `name (values) { body }`.
    Result<void> statement(LibertyGroup& into) {
        if (++depth_ > 200) return lex_.fail(tok_.line, "groups nested too deeply");
        std::string name = std::move(tok_.text);
        const std::size_t line = tok_.line;
        if (auto ok = advance(); !ok) return ok;
        if (punct(':')) {
            if (auto ok = advance(); !ok) return ok;
            std::string value;
            // A value runs to `;`, `}` or the end of the line it started on.
            const std::size_t value_line = tok_.line;
            bool first = true;
            while (tok_.kind == Token::Word || tok_.kind == Token::String || (!first && punct(':'))) {
                if (!first && tok_.line != value_line) break;
                if (!first) value += ' ';
                value += tok_.text;
                first = false;
                if (auto ok = advance(); !ok) return ok;
            }
            if (first) return lex_.fail(line, "attribute `" + name + "` has no value");
            into.simple.emplace_back(std::move(name), std::move(value));
            if (punct(';'))
                if (auto ok = advance(); !ok) return ok;
            --depth_;
            return {};
        }
        if (!punct('(')) return lex_.fail(line, "expected `:` or `(` after `" + name + "`");
        std::vector<std::string> args;
        if (auto ok = advance(); !ok) return ok;
        std::string arg;
        bool have = false;
        while (!punct(')')) {
            if (tok_.kind == Token::End) return lex_.fail(line, "unclosed `(` of `" + name + "`");
            if (punct(',')) {
                args.push_back(std::move(arg));
                arg.clear();
                have = false;
            } else if (tok_.kind == Token::Punct && !punct(':')) {
                return lex_.fail(tok_.line, "unexpected `" + tok_.text + "` in the values of `" + name + "`");
            } else {
                if (have) arg += ' ';
                arg += tok_.text;
                have = true;
            }
            if (auto ok = advance(); !ok) return ok;
        }
        if (have || !args.empty()) args.push_back(std::move(arg));
        if (auto ok = advance(); !ok) return ok;
        if (punct('{')) {
            LibertyGroup g;
            g.type = std::move(name);
            g.args = std::move(args);
            g.line = line;
            if (auto ok = advance(); !ok) return ok;
            while (!punct('}')) {
                if (tok_.kind == Token::End) return lex_.fail(line, "group `" + g.type + "` is not closed");
                if (punct(';')) {
                    if (auto ok = advance(); !ok) return ok;
                    continue;
                }
                if (tok_.kind != Token::Word && tok_.kind != Token::String)
                    return lex_.fail(tok_.line, "unexpected `" + tok_.text + "`");
                if (auto ok = statement(g); !ok) return ok;
            }
            into.groups.push_back(std::move(g));
            if (auto ok = advance(); !ok) return ok;
            if (punct(';'))
                if (auto ok = advance(); !ok) return ok;
        } else {
            into.complex.emplace_back(std::move(name), std::move(args));
            if (punct(';'))
                if (auto ok = advance(); !ok) return ok;
        }
        --depth_;
        return {};
    }

    Lexer lex_;
    Token tok_{Token::End, {}, 0};
    int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Boolean functions: NOT (`!` before, `'` after) binds tightest, then XOR
// (`^`), then AND (`&`, `*`, or two operands side by side), then OR (`|`, `+`).

struct Node {
    enum Op : std::uint8_t { Var, Const, Not, And, Or, Xor } op;
    std::uint32_t var = 0;  // Var: variable; Const: value
    int a = -1, b = -1;
};

class FunctionParser {
public:
    FunctionParser(std::string_view text, const std::unordered_map<std::string, std::uint32_t>& index)
        : s_(text), index_(index) {}

    Result<TruthFunction> run() {
        auto root = parse_or();
        if (!root) return root.take_error();
        skip();
        if (i_ < s_.size()) return fail("unexpected `" + std::string(1, s_[i_]) + "`");
        // Support: the variables used, in order of first use.
        TruthFunction f;
        std::vector<int> slot;
        for (const Node& n : nodes_)
            if (n.op == Node::Var) {
                bool seen = false;
                for (auto v : f.support) seen |= v == n.var;
                if (!seen) f.support.push_back(n.var);
            }
        if (f.support.size() > TruthFunction::kMaxSupport)
            return Failure("function `" + std::string(s_) + "` reads more than " +
                           std::to_string(TruthFunction::kMaxSupport) + " variables");
        const std::uint64_t rows = std::uint64_t{1} << f.support.size();
        f.table.assign(static_cast<std::size_t>((rows + 31) / 32), 0);
        std::vector<std::uint8_t> value(nodes_.size());
        for (std::uint64_t r = 0; r < rows; ++r) {
            for (std::size_t k = 0; k < nodes_.size(); ++k) {
                const Node& n = nodes_[k];
                switch (n.op) {
                    case Node::Var: {
                        std::size_t pos = 0;
                        while (f.support[pos] != n.var) ++pos;
                        value[k] = (r >> pos) & 1;
                        break;
                    }
                    case Node::Const: value[k] = static_cast<std::uint8_t>(n.var); break;
                    case Node::Not: value[k] = value[n.a] ^ 1; break;
                    case Node::And: value[k] = value[n.a] & value[n.b]; break;
                    case Node::Or: value[k] = value[n.a] | value[n.b]; break;
                    case Node::Xor: value[k] = value[n.a] ^ value[n.b]; break;
                }
            }
            if (value[*root]) f.table[r >> 5] |= 1u << (r & 31);
        }
        return f;
    }

private:
    Failure fail(const std::string& what) const {
        return Failure("function `" + std::string(s_) + "`: " + what);
    }
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    int add(Node n) {
        nodes_.push_back(n);
        return static_cast<int>(nodes_.size() - 1);
    }
    static bool name_char(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '[' || c == ']' || c == '.' ||
               c == '$' || c == '/' || c == '<' || c == '>';
    }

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
        if (++depth_ > 500) return fail("nested too deeply");
        if (i_ >= s_.size()) return fail("an operand is missing");
        int n;
        const char c = s_[i_];
        if (c == '!') {
            ++i_;
            auto a = parse_unary();
            if (!a) return a;
            n = add({Node::Not, 0, *a});
        } else if (c == '(') {
            ++i_;
            auto a = parse_or();
            if (!a) return a;
            skip();
            if (i_ >= s_.size() || s_[i_] != ')') return fail("`(` is not closed");
            ++i_;
            n = *a;
        } else if (name_char(c)) {
            const std::size_t start = i_;
            while (i_ < s_.size() && name_char(s_[i_])) ++i_;
            std::string name(s_.substr(start, i_ - start));
            if (name == "0" || name == "1") {
                n = add({Node::Const, static_cast<std::uint32_t>(name == "1")});
            } else {
                auto it = index_.find(name);
                if (it == index_.end()) return fail("`" + name + "` is not a pin of the cell");
                n = add({Node::Var, it->second});
            }
        } else {
            return fail("unexpected `" + std::string(1, c) + "`");
        }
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
    int depth_ = 0;
    std::vector<Node> nodes_;
};

}  // namespace

Result<LibertyGroup> parse_liberty(std::string_view text, std::string_view source) {
    return Parser(text, source).top();
}

Result<TruthFunction> parse_function(std::string_view text,
                                     const std::unordered_map<std::string, std::uint32_t>& index) {
    return FunctionParser(text, index).run();
}

}  // namespace korvel
