// The netlist reader and writer, and the interpretation of attribute values.
//
// The reader is one pass from bytes straight into the model records: every
// field is parsed by the routine for its model type, so there is no document
// tree and nothing is buffered except the text of an escaped key.  It works on
// a [begin, end) byte range and never reads outside it; every routine returns
// false once an error is recorded, and the first error wins.  Nesting is
// counted on every array and object (records, maps and skipped values alike)
// and stops at kMaxDepth, so the recursion of the skipping routine is bounded
// whatever the input.
//
// Line and column are computed only when an error is reported: the hot loops
// never track newlines.
#include "netlist/netlist.h"

#include <charconv>
#include <cstring>

namespace korvel {

namespace {

// Every array and object entered through enter() raises depth_ by one and leave() lowers it again,
// so the 129th open level fails with "recursion limit exceeded". A well-formed netlist nests about
// seven levels at its deepest: netlist object, modules map, module, cells map, cell, connections
// map, bit array.
constexpr int kMaxDepth = 128;

// Bytes that end the fast scan of a string: the quote, the backslash, control
// characters (errors) and the first byte of a multi-byte UTF-8 sequence.
constexpr auto kStringStop = [] {
    // The array is wrapped in a struct so the immediately invoked lambda can build it at compile
    // time and return it by value.
    struct Table {
        bool v[256] = {};
    } t;
    // Control bytes 0x00-0x1F stop the scan so string_view can reject them with its
    // control-character error.
    for (int c = 0; c < 0x20; ++c) t.v[c] = true;
    // Every byte with the high bit set stops the scan, so utf8_sequence validates each multi-byte
    // sequence from its lead byte.
    for (int c = 0x80; c < 0x100; ++c) t.v[c] = true;
    t.v[static_cast<unsigned char>('"')] = true;
    t.v[static_cast<unsigned char>('\\')] = true;
    return t;
}();

// Only the four JSON white-space bytes count; a vertical tab or form feed is not white space and
// ends up as an unexpected byte.
inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A mask with the high bit set in the lowest byte of `w` that ends the fast
// string scan (and possibly in bytes above it); zero when no byte does.
inline std::uint64_t stop_mask(std::uint64_t w) {
    // `ones * c` repeats byte c in all eight lanes, so XOR against it turns every byte equal to c
    // into zero.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    // Each `(x - ones) & ~x` term sets a lane's high bit when that lane of x is zero, which here
    // means a quote or a backslash. The third term flags lanes below 0x20, and `| w` flags lanes
    // at or above 0x80. Borrows only carry upward from a lane that really matches, so the lowest
    // flagged lane is exact, although higher lanes may be flagged falsely.
    const std::uint64_t t = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w;
    return t & highs;
}

// Encodes a code point in one to four bytes, chosen by range. For example, 0x20AC (below 0x10000)
// gives E2 82 AC. The only caller is escape(), which passes at most 0x10FFFF and no lone
// surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Rust-Debug-like quoting: "text" with \" \\ \n \t \r \0 and \u{..} for other
// control characters.
void append_debug_quoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                // 0x7F (DEL) is escaped as well, although it is not below 0x20. Bytes at or above
                // 0x80 are copied unchanged, so UTF-8 text stays readable.
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                    out.push_back('}');
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Describes a numeric token for an error message, in the reader's words.
std::string describe_number(std::string_view token, bool is_integer) {
    // `is_integer` picks the noun, for example "integer `-3`" or "floating point `1.5`". These
    // phrases are joined into the "invalid type" and "invalid value" messages.
    std::string s = is_integer ? "integer `" : "floating point `";
    s.append(token);
    s.push_back('`');
    return s;
}

// Reads bytes straight into the model in one pass. p_ only moves forward except in no_variant,
// which rewinds to the start of a value so skip_value can consume it again. Once failed_ is set,
// every routine returns false, and the recorded position and message are the ones reported.
class Reader {
public:
    // All three pointers come from the same view, so begin_ <= p_ <= end_ holds throughout. The
    // bytes must stay alive for as long as the Reader and any views it returns.
    Reader(std::string_view bytes) : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool read(Netlist& out) {
        // netlist() reads exactly one top-level value. Only white space may follow it.
        if (!netlist(out)) return false;
        skip_ws();
        if (p_ != end_) return fail(p_, "trailing characters");
        return true;
    }

    // Computed only on demand. It counts '\n' bytes from the start of the input up to error_at_,
    // so the hot loops never track lines.
    JsonError error() const {
        JsonError e;
        e.message = message_;
        e.line = 1;
        const char* line_start = begin_;
        for (const char* q = begin_; q < error_at_; ++q)
            if (*q == '\n') {
                ++e.line;
                line_start = q + 1;
            }
        // Columns count bytes, not characters, and start at 1. For an error at offset 5 of
        // "ab\ncdXef", the line is 2, line_start is offset 3 and the column is 3.
        e.column = static_cast<std::size_t>(error_at_ - line_start) + 1;
        return e;
    }

private:
    // ---- errors --------------------------------------------------------
    bool fail(const char* at, std::string message) {
        // The first error wins. Later calls, which happen as callers unwind with false, leave the
        // position and message alone.
        if (!failed_) {
            failed_ = true;
            // A position past the input (such as end_ from an EOF error) is clamped to end_, so
            // error() never scans beyond the input.
            error_at_ = at < end_ ? at : end_;
            message_ = std::move(message);
        }
        return false;
    }
    // Position of the last byte consumed: where a value that was just read ends.
    const char* last() const { return p_ > begin_ ? p_ - 1 : p_; }

    // Reports at end_. The line and column therefore point just past the last byte of input.
    bool eof_value() { return fail(end_, "EOF while parsing a value"); }

    // ---- lexical helpers -----------------------------------------------
    // Pretty-printed netlists indent every line by many blanks: blanks are
    // skipped a word at a time, the first other byte found by its bit position.
    void skip_ws() {
        // Fast exit for the common case of no white space, where the next byte is already
        // printable or above 0x7F.
        if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                // XOR with eight spaces makes a lane zero exactly where the byte is a blank. The
                // lowest nonzero lane, found with ctz >> 3, is the first byte that is not a blank.
                const std::uint64_t x = w ^ 0x2020202020202020ull;
                if (x) {
                    p_ += __builtin_ctzll(x) >> 3;
                    break;
                }
                p_ += 8;
            }
            // The byte found may still be '\n', '\r' or '\t'. In that case one byte is stepped
            // over and the word loop resumes, so an indented line such as "\n        " costs one
            // step for the newline and one word for the blanks.
            if (p_ == end_ || !is_ws(*p_)) return;
            ++p_;
        }
    }
    // Skips white space; false (with the EOF error) when the input ends.
    bool next_value() {
        skip_ws();
        // True when a byte is available for the caller to dispatch on. At end of input it records
        // the EOF error and returns false.
        return p_ != end_ || eof_value();
    }
    bool enter(const char* at) {
        // depth_ is raised before the check, so a failed enter() leaves it one higher. That does
        // no harm, because nothing runs after a failure.
        if (++depth_ > kMaxDepth) return fail(at, "recursion limit exceeded");
        return true;
    }
    void leave() { --depth_; }

    // On a mismatch, the error points at the first differing byte. For "tru" at end of input, the
    // error is the EOF one instead.
    bool expect_ident(std::string_view rest) {
        // p_ is just past the first letter.
        for (char c : rest) {
            if (p_ == end_) return eof_value();
            if (*p_ != c) return fail(p_, "expected ident");
            ++p_;
        }
        return true;
    }

    // Scans a JSON number starting at p_ (which is '-' or a digit) and leaves
    // p_ after it.  `token` is its text; `integer` tells whether it has no
    // fraction or exponent.
    bool scan_number(std::string_view& token, bool& integer) {
        // The caller guarantees that p_ is at '-' or a digit. The grammar is JSON's: an optional
        // minus sign, then "0" or a nonzero digit run, then an optional fraction and exponent.
        const char* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_) return eof_value();
        if (*p_ == '0') {
            ++p_;
            // A leading zero may not be followed by another digit, so "012" fails at the '1'.
            if (p_ != end_ && is_digit(*p_)) return fail(p_, "invalid number");
        } else if (is_digit(*p_)) {
            while (p_ != end_ && is_digit(*p_)) ++p_;
        } else {
            return fail(p_, "invalid number");
        }
        integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            // A dot must be followed by at least one digit, so "1." and "1.e5" both fail.
            if (p_ == end_) return eof_value();
            if (!is_digit(*p_)) return fail(p_, "invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            // The exponent sign is optional. "1e" fails with EOF, and "1e+" at end of input does
            // too.
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_) return eof_value();
            if (!is_digit(*p_)) return fail(p_, "invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        // The token covers the sign, fraction and exponent. For "-1.5e+3" it is the whole text and
        // `integer` is false.
        token = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    // Reads a non-negative integer that fits 64 bits.  `kind` on return:
    // 0 ok, 1 negative integer, 2 too large, 3 not an integer.
    bool number_u64(std::uint64_t& out, int& kind, std::string_view& token) {
        // Fast path: a short run of digits followed by a delimiter.
        const char* q = p_;
        // The fast path handles up to 19 digits. The largest 19-digit value, 9999999999999999999,
        // is below 2^64, so v cannot overflow.
        if (q != end_ && is_digit(*q)) {
            std::uint64_t v = 0;
            int n = 0;
            while (q != end_ && is_digit(*q) && n < 19) {
                v = v * 10 + static_cast<std::uint64_t>(*q - '0');
                ++q;
                ++n;
            }
            // Input of "0" alone (n == 1) is accepted here. "00" or "0123" falls through to
            // scan_number, which rejects it as an invalid number.
            const bool leading_zero = *p_ == '0' && n > 1;
            // The fast path applies only if the next byte cannot continue the number. A 20th
            // digit, '.', 'e' or 'E' sends the whole token to the full scan, which rereads it from
            // p_.
            if (!leading_zero && (q == end_ || (!is_digit(*q) && *q != '.' && *q != 'e' && *q != 'E'))) {
                out = v;
                kind = 0;
                token = std::string_view(p_, static_cast<std::size_t>(q - p_));
                p_ = q;
                return true;
            }
        }
        bool integer = false;
        if (!scan_number(token, integer)) return false;
        if (!integer) {
            kind = 3;
            return true;
        }
        // A negative integer is not an error here: kind 1 lets the caller phrase the message. "-0"
        // counts as zero.
        if (token[0] == '-') {
            kind = (token == "-0") ? 0 : 1;
            out = 0;
            return true;
        }
        // from_chars reports result_out_of_range above 18446744073709551615, and that becomes kind
        // 2. For example, "18446744073709551616" gives kind 2.
        auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
        kind = (ec == std::errc()) ? 0 : 2;
        return true;
    }

    // ---- strings ---------------------------------------------------------
    // Validates one multi-byte UTF-8 sequence at p_ and advances past it.
    bool utf8_sequence() {
        // Called with p_ at a byte of 0x80 or above. Everything is checked against end_ before
        // reading the continuation bytes.
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const auto* e = reinterpret_cast<const unsigned char*>(end_);
        const unsigned char c = s[0];
        int len;
        std::uint32_t cp;
        // 0xC0 and 0xC1 are excluded because they could only encode code points below 0x80.
        // 0x80-0xBF (stray continuation bytes) and 0xF5 upward also fail.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return fail(p_, "invalid unicode code point");
        }
        // A truncated sequence at the end of input is a code-point error, not an EOF error.
        if (e - s < len) return fail(p_, "invalid unicode code point");
        for (int i = 1; i < len; ++i) {
            if ((s[i] & 0xC0) != 0x80) return fail(p_, "invalid unicode code point");
            // Example: E2 82 AC starts with cp = 0x2, then becomes 0x82 and then 0x20AC.
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, encoded UTF-16 surrogates (D800-DFFF) and
        // values above 0x10FFFF. Every error points at the lead byte.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return fail(p_, "invalid unicode code point");
        p_ += len;
        return true;
    }

    // Reads exactly four hex digits of either case, most significant first. For example, "00e9"
    // gives 0xE9.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return fail(end_, "EOF while parsing a string");
            const char c = *p_;
            std::uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail(p_, "invalid escape");
            out = out * 16 + d;
            ++p_;
        }
        return true;
    }

    // Decodes one escape; p_ is just past the backslash.
    bool escape(std::string& out) {
        // A backslash as the last byte of input is an EOF error.
        if (p_ == end_) return fail(end_, "EOF while parsing a string");
        const char c = *p_++;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            // Any other escaped byte fails at the byte after the backslash, which is p_ - 1
            // because p_ has already been advanced.
            default: return fail(p_ - 1, "invalid escape");
        }
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        // A second-half (DC00-DFFF) surrogate with nothing before it is rejected, reported at the
        // last hex digit.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_ - 1, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                if (end_ - p_ < 2) return fail(end_, "EOF while parsing a string");
                return fail(p_, "unexpected end of hex escape");
            }
            p_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(p_ - 1, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    // Advances p_ over plain string bytes (no quote, backslash, control or
    // non-ASCII byte).
    void scan_plain() {
        // Eight bytes are tested at a time through stop_mask. The first flagged byte's offset is
        // ctz >> 3, and p_ stops exactly there.
        while (end_ - p_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            if (const std::uint64_t m = stop_mask(w)) {
                p_ += __builtin_ctzll(m) >> 3;
                return;
            }
            p_ += 8;
        }
        while (p_ != end_ && !kStringStop.v[static_cast<unsigned char>(*p_)]) ++p_;
    }

    // Reads a string (p_ at the opening quote).  Without escapes the result
    // is a view into the input; otherwise it is decoded into `scratch`.
    bool string_view(std::string_view& out, std::string& scratch) {
        // Steps over the opening quote. The caller has already checked that it is there.
        ++p_;
        const char* start = p_;  // start of the run not yet copied to scratch
        bool escaped = false;
        for (;;) {
            scan_plain();
            if (p_ == end_) return fail(end_, "EOF while parsing a string");
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c == '\\') {
                if (!escaped) {
                    // The scratch buffer is cleared only at the first escape. Strings without
                    // escapes never touch it.
                    scratch.clear();
                    escaped = true;
                }
                // Copies the plain run before the backslash. The escape then appends its decoded
                // bytes, and the next run starts after them.
                scratch.append(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                if (!escape(scratch)) return false;
                start = p_;
                continue;
            }
            // Only raw control bytes below 0x20 are errors. The remaining stop bytes are lead
            // bytes of multi-byte UTF-8, validated by utf8_sequence.
            if (c < 0x20) return fail(p_, "control character (\\u0000-\\u001F) found while parsing a string");
            if (!utf8_sequence()) return false;
        }
        if (escaped) {
            scratch.append(start, static_cast<std::size_t>(p_ - start));
            // The view points into `scratch`. It stays valid only until the next escaped string is
            // decoded into the same buffer.
            out = scratch;
        } else {
            out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
        ++p_;
        return true;
    }

    // Always copies into `out`. An escaped value is decoded through scratch_ first.
    bool string_into(std::string& out) {
        std::string_view v;
        if (!string_view(v, scratch_)) return false;
        out.assign(v.data(), v.size());
        return true;
    }

    // ---- describing unexpected values ----------------------------------
    // Consumes the value at p_ (a scalar; arrays and objects are left in
    // place) and returns its description, or false on a syntax error.
    bool describe_value(std::string& what) {
        // Reads *p_ without checking for end; every caller has already confirmed a byte is
        // available.
        const char c = *p_;
        if (c == '"') {
            std::string_view v;
            std::string tmp;
            // A local buffer is used so that decoding the string for a message leaves scratch_
            // alone.
            if (!string_view(v, tmp)) return false;
            what = "string ";
            append_debug_quoted(what, v);
            return true;
        }
        if (c == '-' || is_digit(c)) {
            std::string_view token;
            bool integer = false;
            if (!scan_number(token, integer)) return false;
            what = describe_number(token, integer);
            return true;
        }
        // Arrays and objects are described but not consumed, so invalid_type can point at their
        // opening bracket.
        if (c == '[') {
            what = "sequence";
            return true;
        }
        if (c == '{') {
            what = "map";
            return true;
        }
        // Literals are checked byte by byte after the first letter. "nul" at end of input gives
        // the EOF error, and "nulx" gives "expected ident".
        ++p_;
        if (c == 't') {
            if (!expect_ident("rue")) return false;
            what = "boolean `true`";
            return true;
        }
        if (c == 'f') {
            if (!expect_ident("alse")) return false;
            what = "boolean `false`";
            return true;
        }
        if (c == 'n') {
            if (!expect_ident("ull")) return false;
            what = "unit value";
            return true;
        }
        // Any other byte is reported where it stands, at p_ - 1 after the increment above.
        return fail(p_ - 1, "expected value");
    }

    // The invalid-type error for the value at p_ where `expected` was wanted.
    bool invalid_type(const char* expected) {
        const char* start = p_;
        std::string what;
        if (!describe_value(what)) return false;
        // A consumed scalar is reported at its last byte. An array or object is reported at its
        // opening bracket, because describe_value did not move p_.
        const char* at = (p_ == start) ? start : last();
        return fail(at, "invalid type: " + what + ", expected " + expected);
    }

    // ---- skipping ------------------------------------------------------
    // Skips any value, checking its syntax.  Recursion depth is bounded by
    // kMaxDepth through enter().
    bool skip_value() {
        // Used for unknown record fields and inside no_variant. The skipped content is still
        // syntax-checked and counted toward kMaxDepth.
        if (!next_value()) return false;
        const char c = *p_;
        if (c == '"') {
            std::string_view v;
            // The string is decoded only to check it, and the view is dropped.
            return string_view(v, scratch_);
        }
        if (c == '[') {
            if (!enter(p_)) return false;
            ++p_;
            skip_ws();
            // An empty array or object closes at once. Otherwise a trailing comma is caught by
            // separator.
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                leave();
                return true;
            }
            for (;;) {
                if (!skip_value()) return false;
                bool more;
                if (!list_separator(more)) return false;
                if (!more) break;
            }
            leave();
            return true;
        }
        if (c == '{') {
            if (!enter(p_)) return false;
            ++p_;
            skip_ws();
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                leave();
                return true;
            }
            for (;;) {
                std::string_view key;
                // Keys of skipped objects use key_scratch_ and their values use scratch_, so
                // skipping never touches the key buffer of a record being read.
                if (!object_key(key)) return false;
                if (!skip_value()) return false;
                bool more;
                if (!object_separator(more)) return false;
                if (!more) break;
            }
            leave();
            return true;
        }
        if (c == '-' || is_digit(c)) {
            std::string_view token;
            bool integer;
            return scan_number(token, integer);
        }
        // Literals true, false and null are checked by describe_value, whose description is thrown
        // away. Any other byte fails there with "expected value".
        std::string what;
        return describe_value(what);
    }

    // ---- structure -----------------------------------------------------
    // After a list element or object entry: true `more` after ',', false
    // after the closing bracket.
    bool separator(char close, bool& more) {
        // `close` selects both the closing byte and the wording of the EOF and unexpected-byte
        // messages.
        skip_ws();
        if (p_ == end_) return fail(end_, close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (*p_ == ',') {
            ++p_;
            skip_ws();
            // A comma directly followed by the closing bracket, with white space allowed between,
            // is rejected at the bracket.
            if (p_ != end_ && *p_ == close) return fail(p_, "trailing comma");
            more = true;
            return true;
        }
        if (*p_ == close) {
            ++p_;
            more = false;
            return true;
        }
        return fail(p_, close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    bool list_separator(bool& more) { return separator(']', more); }
    bool object_separator(bool& more) { return separator('}', more); }

    // Reads `"key" :` (white space allowed around); leaves p_ before the value.
    template <class Key>
    bool object_key_impl(Key&& read_key) {
        // White space before the key is skipped here, so callers may call this right after a comma
        // or an opening brace.
        skip_ws();
        if (p_ == end_) return fail(end_, "EOF while parsing an object");
        if (*p_ != '"') return fail(p_, "key must be a string");
        // `read_key` is called with p_ at the opening quote and leaves p_ after the closing one.
        if (!read_key()) return false;
        skip_ws();
        if (p_ == end_) return fail(end_, "EOF while parsing an object");
        if (*p_ != ':') return fail(p_, "expected `:`");
        ++p_;
        return true;
    }
    bool object_key(std::string_view& key) {
        // The view form decodes escaped keys into key_scratch_, which is kept apart from the
        // scratch_ that field values use.
        return object_key_impl([&] { return string_view(key, key_scratch_); });
    }
    bool object_key(std::string& key) {
        return object_key_impl([&] { return string_into(key); });
    }

    // A JSON object whose keys are names: each value read by `value(V&)` and
    // inserted; a repeated key replaces the value at its first position.
    template <class V, class F>
    bool map(OrderedMap<V>& out, F&& value) {
        // Used for the large per-name maps (modules, ports, cells, memories, netnames). Each entry
        // is inserted as soon as its value is read.
        if (!next_value()) return false;
        if (*p_ != '{') return invalid_type("a map");
        if (!enter(p_)) return false;
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            leave();
            return true;
        }
        for (;;) {
            std::string key;
            if (!object_key(key)) return false;
            // Each value starts value-initialised, so record fields that are absent keep their
            // defaults.
            V v{};
            if (!value(v)) return false;
            // On a later failure, the entries inserted so far stay in `out`.
            out.insert_or_assign(std::move(key), std::move(v));
            bool more;
            if (!object_separator(more)) return false;
            if (!more) break;
        }
        leave();
        return true;
    }

    // A small map (pins, parameters, attributes): its entries are gathered in
    // `tmp` first, so the map's own vector is allocated once at its final
    // size instead of growing one entry at a time.  Maps of one value type
    // never nest, so one gathering vector per type serves every level.
    template <class V, class F>
    bool small_map(OrderedMap<V>& out, std::vector<std::pair<std::string, V>>& tmp, F&& value) {
        // Shares the shape of map(), but `out` is not changed until the closing brace. If any
        // entry fails, `out` is left as it was.
        if (!next_value()) return false;
        if (*p_ != '{') return invalid_type("a map");
        if (!enter(p_)) return false;
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            leave();
            return true;
        }
        std::size_t n = 0;
        for (;;) {
            // `tmp` only grows. Slots left from earlier maps are reused: their key strings are
            // overwritten and keep their storage.
            if (n == tmp.size()) tmp.emplace_back();
            auto& [key, v] = tmp[n];
            if (!object_key(key)) return false;
            // Clears any value left in the slot by an earlier map before this entry is read.
            v = V{};
            if (!value(v)) return false;
            ++n;
            bool more;
            if (!object_separator(more)) return false;
            if (!more) break;
        }
        leave();
        // Entries are moved in input order, so a repeated key is resolved the way
        // OrderedMap::insert_or_assign resolves it.
        out.reserve(out.size() + n);
        for (std::size_t i = 0; i < n; ++i) out.insert_or_assign(std::move(tmp[i].first), std::move(tmp[i].second));
        return true;
    }

    // A record: a JSON object keyed by field name, or a JSON array of field
    // values in declaration order.  `field(i)` reads field i at p_ (white
    // space before the value is not yet skipped).  `required` is a bit mask of
    // the fields without a default.
    template <std::size_t N, class F>
    bool record(const char* name, const std::string_view (&fields)[N], unsigned required, F&& field) {
        // `seen` has one bit per field. The shifts by i assume N stays within the width of
        // unsigned, and the largest record here has six fields.
        if (!next_value()) return false;
        const char c = *p_;
        unsigned seen = 0;
        if (c == '{') {
            if (!enter(p_)) return false;
            ++p_;
            skip_ws();
            if (p_ != end_ && *p_ == '}') {
                ++p_;
            } else {
                for (;;) {
                    std::string_view key;
                    if (!object_key(key)) return false;
                    std::size_t i = 0;
                    while (i < N && fields[i] != key) ++i;
                    if (i < N) {
                        // A field given twice in one object is rejected before its second value is
                        // read.
                        if (seen & (1u << i)) {
                            // p_ is after the colon; report at the key's end.
                            const char* at = p_ - 1;
                            while (at > begin_ && *at != '"') --at;
                            // The error points at the closing quote of the repeated key. The
                            // backward scan steps over the colon and any white space before it.
                            return fail(at, "duplicate field `" + std::string(fields[i]) + "`");
                        }
                        seen |= 1u << i;
                        // Unknown keys are skipped below. Known ones are read by the caller's
                        // routine for field i.
                        if (!field(i)) return false;
                    } else if (!skip_value()) {
                        return false;
                    }
                    bool more;
                    if (!object_separator(more)) return false;
                    if (!more) break;
                }
            }
            leave();
            // The lowest missing bit names the error. For a Port object with only "bits", seen is
            // 0b00010 and missing is 0b00001, giving "missing field `direction`". The error is
            // reported at the closing brace.
            const unsigned missing = required & ~seen;
            if (missing) {
                std::size_t i = 0;
                while (!(missing & (1u << i))) ++i;
                // last() is the closing brace here, because leave() follows the separator that
                // consumed it.
                return fail(last(), "missing field `" + std::string(fields[i]) + "`");
            }
            return true;
        }
        if (c == '[') {
            if (!enter(p_)) return false;
            ++p_;
            skip_ws();
            std::size_t count = 0;
            // `open` becomes list_separator's `more`, so the loop ends after the closing bracket.
            bool open = true;
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                open = false;
            }
            while (open) {
                // More than N elements fails at the extra element. For a Port, which has five
                // fields, a sixth element gives "trailing characters".
                if (count == N) return fail(p_, "trailing characters");
                if (!field(count)) return false;
                // Elements fill fields in declaration order, so `seen` is always a run of low
                // bits.
                seen |= 1u << count;
                ++count;
                if (!list_separator(open)) return false;
            }
            leave();
            // A short array fails only if it leaves out a required field. For example, ["input"]
            // as a Port has seen 0b1 and required 0b11, giving "invalid length 1, expected struct
            // Port with 5 elements".
            if (required & ~seen)
                return fail(last(), "invalid length " + std::to_string(count) + ", expected struct " + name +
                                        " with " + std::to_string(N) + " elements");
            return true;
        }
        // The string built for `expected` lives until invalid_type returns, which covers the
        // message being copied into message_.
        return invalid_type((std::string("struct ") + name).c_str());
    }

    // ---- scalar fields ---------------------------------------------------
    bool text(std::string& out) {
        if (!next_value()) return false;
        // A string is required. Any other value fails with "invalid type: ..., expected a string"
        // and is described where it stands.
        if (*p_ != '"') return invalid_type("a string");
        return string_into(out);
    }

    bool unsigned_field(std::uint64_t& out) {
        if (!next_value()) return false;
        const char c = *p_;
        // Only a minus sign or a digit starts the number path. A string, literal, array or object
        // is an invalid-type error.
        if (c != '-' && !is_digit(c)) return invalid_type("usize");
        int kind;
        std::string_view token;
        if (!number_u64(out, kind, token)) return false;
        if (kind == 0) return true;
        // kind 3 (fraction or exponent) is a type error, reported at the number's last byte. For
        // example: "invalid type: floating point `1.5`, expected usize".
        if (kind == 3) return fail(last(), "invalid type: " + describe_number(token, false) + ", expected usize");
        // A negative or overlarge integer is a value error, for example "invalid value: integer
        // `-3`, expected usize".
        return fail(last(), "invalid value: " + describe_number(token, true) + ", expected usize");
    }

    bool signed_field(std::int64_t& out) {
        if (!next_value()) return false;
        const char c = *p_;
        if (c != '-' && !is_digit(c)) return invalid_type("i64");
        std::string_view token;
        bool integer = false;
        if (!scan_number(token, integer)) return false;
        if (!integer) return fail(last(), "invalid type: " + describe_number(token, false) + ", expected i64");
        // from_chars accepts the leading '-' and reports out-of-range outside [-2^63, 2^63-1].
        // "-0" reads as 0.
        auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
        if (ec != std::errc()) return fail(last(), "invalid value: " + describe_number(token, true) + ", expected i64");
        return true;
    }

    bool direction(PortDirection& out) {
        if (!next_value()) return false;
        if (*p_ != '"') return invalid_type("enum PortDirection");
        std::string_view v;
        if (!string_view(v, scratch_)) return false;
        // The match is exact and lowercase. "Input" fails with the unknown-variant message,
        // reported at the closing quote.
        if (v == "input") out = PortDirection::Input;
        else if (v == "output") out = PortDirection::Output;
        else if (v == "inout") out = PortDirection::Inout;
        else {
            std::string msg = "unknown variant `";
            msg.append(v);
            msg += "`, expected one of `input`, `output`, `inout`";
            return fail(last(), std::move(msg));
        }
        return true;
    }

    // Skips the value at p_ and reports that no variant of `name` matched.
    bool no_variant(const char* start, const char* name) {
        // Rewinds to the start of the value so the error points at its end. A syntax error inside
        // the value is reported instead of the variant error.
        p_ = start;
        if (!skip_value()) return false;
        return fail(last(), std::string("data did not match any variant of untagged enum ") + name);
    }

    bool bit(BitVal& out) {
        if (!next_value()) return false;
        const char* start = p_;
        const char c = *p_;
        // A net id must be a non-negative integer that fits 64 bits. A '-' sign is not a digit, so
        // negative numbers reach no_variant below.
        if (is_digit(c)) {
            int kind;
            std::string_view token;
            std::uint64_t n;
            if (!number_u64(n, kind, token)) return false;
            // Fractions, exponents and integers too large for 64 bits all become the untagged-enum
            // error, not a number error.
            if (kind != 0) return no_variant(start, "BitVal");
            out = BitVal::of_net(n);
            return true;
        }
        if (c == '"') {
            // A one-letter string, usually unescaped; an escaped form such as
            // "\u0030" names the same constant.
            std::string_view v;
            // Fast path for a three-byte "c" string with no backslash inside. Anything else goes
            // through the full string reader.
            if (end_ - p_ >= 3 && p_[2] == '"' && p_[1] != '\\') {
                v = std::string_view(p_ + 1, 1);
                p_ += 3;
            } else if (!string_view(v, scratch_)) {
                return false;
            }
            // Only "0", "1", "x" and "z" are constants, all lowercase. Longer strings and other
            // letters fail at the closing quote.
            if (v.size() == 1) {
                switch (v[0]) {
                    case '0': out = BitVal::constant(BitVal::Kind::Zero); return true;
                    case '1': out = BitVal::constant(BitVal::Kind::One); return true;
                    case 'x': out = BitVal::constant(BitVal::Kind::X); return true;
                    case 'z': out = BitVal::constant(BitVal::Kind::Z); return true;
                    default: break;
                }
            }
            return fail(last(), "data did not match any variant of untagged enum BitVal");
        }
        return no_variant(start, "BitVal");
    }

    // The bits are gathered in bits_tmp_ and copied once at their final size.
    bool bits(std::vector<BitVal>& out) {
        if (!next_value()) return false;
        // Requires a JSON array. Each element is parsed by bit(), which may be a net number or a
        // constant string.
        if (*p_ != '[') return invalid_type("a sequence");
        if (!enter(p_)) return false;
        ++p_;
        skip_ws();
        // An empty array returns without assigning, so `out` keeps what it held.
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            leave();
            return true;
        }
        // bit() never calls bits(), so the single bits_tmp_ buffer is not shared between nesting
        // levels.
        bits_tmp_.clear();
        for (;;) {
            BitVal b;
            if (!bit(b)) return false;
            bits_tmp_.push_back(b);
            bool more;
            if (!list_separator(more)) return false;
            if (!more) break;
        }
        leave();
        // On failure, `out` is left untouched, because the copy happens only after the closing
        // bracket.
        out.assign(bits_tmp_.begin(), bits_tmp_.end());
        return true;
    }

    bool attribute(AttributeVal& out) {
        if (!next_value()) return false;
        const char* start = p_;
        const char c = *p_;
        // A numeric attribute must be a non-negative integer that fits 64 bits. Negative or
        // fractional numbers and non-string values give the untagged-enum error for AttributeVal.
        if (is_digit(c)) {
            int kind;
            std::string_view token;
            std::uint64_t n;
            if (!number_u64(n, kind, token)) return false;
            if (kind != 0) return no_variant(start, "AttributeVal");
            // is_number selects which member is meaningful. A numeric read leaves `text` as it
            // was, and a string read leaves `number` as it was.
            out.is_number = true;
            out.number = n;
            return true;
        }
        if (c == '"') {
            out.is_number = false;
            return string_into(out.text);
        }
        return no_variant(start, "AttributeVal");
    }

    bool attributes(Attributes& out) {
        return small_map(out, attr_tmp_, [&](AttributeVal& v) { return attribute(v); });
    }

    // ---- records -----------------------------------------------------------
    bool port(Port& out) {
        // Bit mask 0b00011 makes "direction" and "bits" required. The offset, upto and signed
        // fields keep their defaults when absent.
        static constexpr std::string_view f[] = {"direction", "bits", "offset", "upto", "signed"};
        return record("Port", f, 0b00011, [&](std::size_t i) {
            switch (i) {
                case 0: return direction(out.direction);
                case 1: return bits(out.bits);
                case 2: return signed_field(out.offset);
                case 3: return unsigned_field(out.upto);
                default: return unsigned_field(out.is_signed);
            }
        });
    }

    bool cell(Cell& out) {
        static constexpr std::string_view f[] = {"hide_name",       "type",       "parameters", "attributes",
                                                 "port_directions", "connections"};
        // Bit mask 0b100010 makes "type" (bit 1) and "connections" (bit 5) required.
        return record("Cell", f, 0b100010, [&](std::size_t i) {
            switch (i) {
                case 0: return unsigned_field(out.hide_name);
                case 1: return text(out.type);
                case 2: return attributes(out.parameters);
                case 3: return attributes(out.attributes);
                // Pin directions gather in dir_tmp_ and connections in conn_tmp_. Their bit arrays
                // use bits_tmp_, so no buffer is shared between a map and its values.
                case 4: return small_map(out.port_directions, dir_tmp_, [&](PortDirection& d) { return direction(d); });
                default: return small_map(out.connections, conn_tmp_, [&](std::vector<BitVal>& b) { return bits(b); });
            }
        });
    }

    bool memory(Memory& out) {
        static constexpr std::string_view f[] = {"hide_name", "attributes", "width", "size", "start_offset"};
        // Bit mask 0b01100 makes "width" and "size" required.
        return record("Memory", f, 0b01100, [&](std::size_t i) {
            switch (i) {
                case 0: return unsigned_field(out.hide_name);
                case 1: return attributes(out.attributes);
                case 2: return unsigned_field(out.width);
                case 3: return unsigned_field(out.size);
                default: return signed_field(out.start_offset);
            }
        });
    }

    bool netname(Netname& out) {
        static constexpr std::string_view f[] = {"hide_name", "bits", "offset", "upto", "signed", "attributes"};
        // Only "bits" (bit 1) is required. The field order follows the writer's output for net
        // names, with attributes last.
        return record("Netname", f, 0b000010, [&](std::size_t i) {
            switch (i) {
                case 0: return unsigned_field(out.hide_name);
                case 1: return bits(out.bits);
                case 2: return signed_field(out.offset);
                case 3: return unsigned_field(out.upto);
                case 4: return unsigned_field(out.is_signed);
                default: return attributes(out.attributes);
            }
        });
    }

    bool module(Module& out) {
        static constexpr std::string_view f[] = {"attributes", "parameter_default_values", "ports",
                                                 "cells",      "memories",                 "netnames"};
        // Every module field is optional. An empty object gives a module with empty maps.
        return record("Module", f, 0, [&](std::size_t i) {
            switch (i) {
                case 0: return attributes(out.attributes);
                case 1: return attributes(out.parameter_default_values);
                case 2: return map(out.ports, [&](Port& v) { return port(v); });
                case 3: return map(out.cells, [&](Cell& v) { return cell(v); });
                case 4: return map(out.memories, [&](Memory& v) { return memory(v); });
                default: return map(out.netnames, [&](Netname& v) { return netname(v); });
            }
        });
    }

    bool netlist(Netlist& out) {
        static constexpr std::string_view f[] = {"creator", "modules"};
        // Both top-level fields are optional. Any other key is skipped, and a repeated one is an
        // error.
        return record("Netlist", f, 0, [&](std::size_t i) {
            if (i == 0) return text(out.creator);
            return map(out.modules, [&](Module& v) { return module(v); });
        });
    }

    // begin_ is kept only for error() and the backward scan in the duplicate-field error.
    const char* begin_;
    const char* p_;
    const char* end_;
    // Rises on every open array or object and falls after its closing bracket, bounded by
    // kMaxDepth.
    int depth_ = 0;
    bool failed_ = false;
    const char* error_at_ = nullptr;
    std::string message_;
    // Holds decoded escaped string values. Views returned from it last only until the next escaped
    // value is read.
    std::string scratch_;
    std::string key_scratch_;
    std::vector<BitVal> bits_tmp_;
    // Reused gathering buffers for small_map and bits(). They keep their capacity across entries,
    // which saves allocations but holds the memory for the reader's lifetime.
    std::vector<std::pair<std::string, AttributeVal>> attr_tmp_;
    std::vector<std::pair<std::string, PortDirection>> dir_tmp_;
    std::vector<std::pair<std::string, std::vector<BitVal>>> conn_tmp_;
};

// ---- writer ------------------------------------------------------------

// The writer's output: text appended to a string that a sink, when given,
// takes over in slices of about a megabyte (after each entry of a map), so a
// large model never exists whole as text.
struct JsonOut : std::string {
    // With no sink, the buffer simply grows and maybe_drain does nothing.
    const std::function<void(std::string_view)>* sink = nullptr;
    void maybe_drain() {
        // The size is tested only after a whole map entry, so each slice ends on an entry boundary
        // and may run past 1 MiB (1 << 20) by up to one entry.
        if (sink && size() >= (std::size_t{1} << 20)) drain();
    }
    // Requires a sink. The sink sees a view of the whole buffer, which is cleared as soon as the
    // call returns.
    void drain() {
        (*sink)(*this);
        clear();
    }
};

// Ordinary bytes are appended in runs. Each byte that needs an escape first flushes the run before
// it.
void write_string(JsonOut& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* run = s.data();
    const char* end = s.data() + s.size();
    for (const char* q = run; q != end; ++q) {
        const auto c = static_cast<unsigned char>(*q);
        // Bytes at or above 0x80 and DEL are written unchanged, so UTF-8 text passes through as
        // is.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, static_cast<std::size_t>(q - run));
        run = q + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

template <class T>
void write_int(JsonOut& out, T v) {
    // 24 bytes hold the 20 digits of any uint64 or the sign and 19 digits of any int64, so
    // to_chars cannot run out of room.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(ptr - buf));
}

void write_key(JsonOut& out, std::string_view key) {
    write_string(out, key);
    out.push_back(':');
}

// Entries are written in the map's iteration order, separated by commas. A drain may happen after
// any entry, including entries of nested maps.
template <class V, class F>
void write_map(JsonOut& out, const OrderedMap<V>& m, F&& value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
        if (!first) out.push_back(',');
        first = false;
        write_key(out, k);
        value(v);
        out.maybe_drain();
    }
    out.push_back('}');
}

void write_attr(JsonOut& out, const AttributeVal& a) {
    // Numbers are written bare and strings quoted, which is the distinction attribute() uses when
    // reading them back.
    if (a.is_number) write_int(out, a.number);
    else write_string(out, a.text);
}

void write_attrs(JsonOut& out, const Attributes& m) {
    write_map(out, m, [&](const AttributeVal& a) { write_attr(out, a); });
}

void write_bits(JsonOut& out, const std::vector<BitVal>& bits) {
    out.push_back('[');
    bool first = true;
    for (const BitVal& b : bits) {
        if (!first) out.push_back(',');
        first = false;
        // Constants are written as the one-letter strings that bit() accepts, and nets as bare
        // integers.
        switch (b.kind) {
            case BitVal::Kind::Net: write_int(out, b.net); break;
            case BitVal::Kind::Zero: out += "\"0\""; break;
            case BitVal::Kind::One: out += "\"1\""; break;
            case BitVal::Kind::X: out += "\"x\""; break;
            case BitVal::Kind::Z: out += "\"z\""; break;
        }
    }
    out.push_back(']');
}

void write_direction(JsonOut& out, PortDirection d) {
    out.push_back('"');
    // direction_name returns lowercase names, which direction() accepts when reading them back.
    out += direction_name(d);
    out.push_back('"');
}

// The fields a port and a net name share: ,"bits":...,"offset":...,"upto":...,"signed":...
void write_range(JsonOut& out, const std::vector<BitVal>& bits, std::int64_t offset, std::uint64_t upto,
                 std::uint64_t is_signed) {
    // Every part begins with a comma, so the caller must already have written the record's first
    // field.
    out += ",\"bits\":";
    write_bits(out, bits);
    out += ",\"offset\":";
    write_int(out, offset);
    out += ",\"upto\":";
    write_int(out, upto);
    out += ",\"signed\":";
    write_int(out, is_signed);
}

void write_module(JsonOut& out, const Module& m) {
    // Every field is written in object form, including empty maps. Output from this writer never
    // relies on reader defaults.
    out += "{\"attributes\":";
    write_attrs(out, m.attributes);
    out += ",\"parameter_default_values\":";
    write_attrs(out, m.parameter_default_values);
    out += ",\"ports\":";
    write_map(out, m.ports, [&](const Port& p) {
        out += "{\"direction\":";
        write_direction(out, p.direction);
        write_range(out, p.bits, p.offset, p.upto, p.is_signed);
        out.push_back('}');
    });
    out += ",\"cells\":";
    write_map(out, m.cells, [&](const Cell& c) {
        out += "{\"hide_name\":";
        write_int(out, c.hide_name);
        out += ",\"type\":";
        write_string(out, c.type);
        out += ",\"parameters\":";
        write_attrs(out, c.parameters);
        out += ",\"attributes\":";
        write_attrs(out, c.attributes);
        out += ",\"port_directions\":";
        // Pin directions reuse write_map, so a drain can also happen between the entries of a
        // cell's inner maps.
        write_map(out, c.port_directions, [&](PortDirection d) { write_direction(out, d); });
        out += ",\"connections\":";
        write_map(out, c.connections, [&](const std::vector<BitVal>& b) { write_bits(out, b); });
        out.push_back('}');
    });
    out += ",\"memories\":";
    write_map(out, m.memories, [&](const Memory& mem) {
        out += "{\"hide_name\":";
        write_int(out, mem.hide_name);
        out += ",\"attributes\":";
        write_attrs(out, mem.attributes);
        out += ",\"width\":";
        write_int(out, mem.width);
        out += ",\"size\":";
        write_int(out, mem.size);
        out += ",\"start_offset\":";
        write_int(out, mem.start_offset);
        out.push_back('}');
    });
    out += ",\"netnames\":";
    write_map(out, m.netnames, [&](const Netname& n) {
        out += "{\"hide_name\":";
        write_int(out, n.hide_name);
        // Net names put their bit range before their attributes, matching the field order the
        // reader declares for Netname.
        write_range(out, n.bits, n.offset, n.upto, n.is_signed);
        out += ",\"attributes\":";
        write_attrs(out, n.attributes);
        out.push_back('}');
    });
    out.push_back('}');
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

const char* direction_name(PortDirection d) {
    switch (d) {
        case PortDirection::Input: return "input";
        case PortDirection::Output: return "output";
        case PortDirection::Inout: return "inout";
    }
    // Reached only for a value outside the three enumerators, which is written as "input".
    return "input";
}

bool AttributeVal::as_u32(std::uint32_t& out) const {
    if (is_number) {
        // Numeric values above 0xFFFFFFFF fail and leave `out` unchanged.
        if (number > 0xFFFFFFFFull) return false;
        out = static_cast<std::uint32_t>(number);
        return true;
    }
    // An empty string reads as 0.
    if (text.empty()) {
        out = 0;
        return true;
    }
    std::string_view s = text;
    // Text is read as binary digits, most significant first, after an optional leading '+'. For
    // example, "+101" gives 5, and "+" alone fails.
    if (s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c != '0' && c != '1') return false;
        v = (v << 1) | static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so a value above 32 bits fails early. Any number of leading
        // zeros is accepted, because v stays small while they are read.
        if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool AttributeVal::as_name(std::string_view& out) const {
    // Numbers and empty text are not names.
    if (is_number || text.empty()) return false;
    // Text made only of 0, 1, x and z is treated as a bit string, not a name, so "10x" fails while
    // "clk" succeeds.
    if (text.find_first_not_of("01xz") == std::string::npos) return false;
    out = text;
    // Exactly one trailing space is removed. For example, "clk " gives "clk" and "a  " gives "a ".
    if (out.back() == ' ') out.remove_suffix(1);
    return true;
}

bool AttributeVal::as_bits(std::vector<std::uint8_t>& lsb_first) const {
    lsb_first.clear();
    if (is_number) {
        // A number always gives exactly 64 entries, bit 0 first, including its leading zero bits.
        for (int i = 0; i < 64; ++i) lsb_first.push_back(static_cast<std::uint8_t>((number >> i) & 1));
        return true;
    }
    std::string_view s = text;
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        // A '+' with nothing after it fails. An empty text succeeds with an empty vector.
        if (s.empty()) return false;
    }
    lsb_first.reserve(s.size());
    // Reads the text from its end, so the last character becomes bit 0. For example, "110" gives
    // {0, 1, 1}.
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        if (*it != '0' && *it != '1') {
            // Any character other than 0 or 1, x and z included, empties the vector and fails.
            lsb_first.clear();
            return false;
        }
        lsb_first.push_back(static_cast<std::uint8_t>(*it - '0'));
    }
    return true;
}

std::string AttributeVal::debug() const {
    // Numbers print as N(5). Text prints as S("...") using the debug quoting.
    if (is_number) return "N(" + std::to_string(number) + ")";
    std::string out = "S(";
    append_debug_quoted(out, text);
    out.push_back(')');
    return out;
}

namespace {
std::size_t zero_undefined(std::vector<BitVal>& bits) {
    std::size_t n = 0;
    for (BitVal& b : bits) {
        // X and Z bits become constant zero. Net references and 0/1 constants are kept.
        if (b.kind == BitVal::Kind::X || b.kind == BitVal::Kind::Z) {
            b = BitVal::constant(BitVal::Kind::Zero);
            ++n;
        }
    }
    return n;
}

std::size_t zero_undefined(AttributeVal& v) {
    // Only text made entirely of 0, 1, x and z is rewritten. Numbers, empty text and names are
    // left alone and count as zero.
    if (v.is_number || v.text.empty() || v.text.find_first_not_of("01xz") != std::string::npos) return 0;
    std::size_t n = 0;
    for (char& c : v.text) {
        if (c == 'x' || c == 'z') {
            // Example: "1x0z" becomes "1000" and the call returns 2.
            c = '0';
            ++n;
        }
    }
    return n;
}
}  // namespace

std::size_t map_undefined_bits(Netlist& netlist) {
    // The returned total counts replacements in ports, cell connections and cell parameters.
    std::size_t mapped = 0;
    for (auto& [mname, module] : netlist.modules) {
        for (auto& [name, port] : module.ports) mapped += zero_undefined(port.bits);
        for (auto& [name, cell] : module.cells) {
            for (auto& [pin, bits] : cell.connections) mapped += zero_undefined(bits);
            for (auto& [key, value] : cell.parameters) mapped += zero_undefined(value);
        }
        // Net name bits are rewritten the same way, but what zero_undefined returns here is not
        // added to `mapped`.
        for (auto& [name, net] : module.netnames) zero_undefined(net.bits);
    }
    return mapped;
}

Result<Netlist> read_netlist(std::string_view bytes) {
    Reader reader(bytes);
    Netlist netlist;
    // On failure, the partly filled netlist is dropped, and the error carries the message with its
    // 1-based line and byte column.
    if (!reader.read(netlist)) return Failure(reader.error());
    return netlist;
}

namespace {
void write_netlist(JsonOut& out, const Netlist& netlist) {
    out += "{\"creator\":";
    write_string(out, netlist.creator);
    out += ",\"modules\":";
    // Modules are written in map order, with a possible drain after each one when a sink is set.
    write_map(out, netlist.modules, [&](const Module& m) { write_module(out, m); });
    out.push_back('}');
}
}  // namespace

std::string write_netlist_json(const Netlist& netlist) {
    JsonOut out;
    // No sink is set, so the whole document builds in one string, which is moved out through its
    // std::string base.
    out.reserve(4096);
    write_netlist(out, netlist);
    return std::move(static_cast<std::string&>(out));
}

void write_netlist_json(const Netlist& netlist, const std::function<void(std::string_view)>& sink) {
    JsonOut out;
    // Reserves 2 MiB, twice the drain threshold. The buffer normally reaches the threshold and is
    // drained without reallocating.
    out.reserve(std::size_t{1} << 21);
    out.sink = &sink;
    write_netlist(out, netlist);
    // Hands over whatever is left after the last drain. The sink is not called when nothing is
    // left.
    if (!out.empty()) out.drain();
}

}  // namespace korvel
