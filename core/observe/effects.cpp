// Formats, the effect-cell table and the events of a settle.
#include "observe/effects.h"

#include <algorithm>

#include "cell/simlib/effects.h"
#include "design/design.h"
#include "netlist/netlist_wrapper.h"

namespace korvel {

// ---------------------------------------------------------------------------
// Formats.  The grammar is Yosys's (kernel/fmt.cc): literal text with "{{"
// and "}}" for braces, and substitutions
//   "{" size ":" ( "U" | justify padding [width] type [sign ["#"] ["_"] ("u"|"s")] ) "}"
// where type is b, o, d, h, H (integers), c (string), t or r (time); the sign
// group follows integer types only, and its sign character may be absent.

bool parse_format(std::string_view f, std::uint32_t args, std::vector<FormatPart>& out) {
    // Literal text builds up in `literal` and is flushed before each substitution. `used` counts
    // argument bits already taken, so substitutions take consecutive bit ranges in order. On any
    // failure the whole format becomes a single literal part and false is returned.
    out.clear();
    FormatPart literal;
    std::uint32_t used = 0;
    auto flush = [&] {
        if (!literal.text.empty()) out.push_back(std::move(literal));
        literal = {};
    };
    auto fail = [&] {
        out.clear();
        FormatPart all;
        all.text = std::string(f);
        out.push_back(std::move(all));
        return false;
    };
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A doubled brace adds one brace, and `i++` skips its twin, so "a{{b" gives the literal
        // "a{b".
        if (f.substr(i, 2) == "}}" || f.substr(i, 2) == "{{") {
            literal.text += f[i++];
            continue;
        }
        // A lone "}" outside a substitution is malformed.
        if (f[i] == '}') return fail();
        if (f[i] != '{') {
            literal.text += f[i];
            continue;
        }
        flush();
        FormatPart p;
        std::uint64_t size = 0;
        // `size > args - used` keeps the sizes' sum within `args`, and `used` never exceeds
        // `args`, so the subtraction cannot wrap. With args 8, "{4:>0du}{8:>0du}" fails at the
        // second substitution, since 8 > 4.
        for (++i; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) size = size * 10 + static_cast<std::uint64_t>(f[i] - '0');
        if (i >= f.size() || f[i] != ':' || size > args - used) return fail();
        p.offset = used;
        p.size = static_cast<std::uint32_t>(size);
        used += p.size;
        if (++i >= f.size()) return fail();
        // 'U' takes no justify, padding, width or type, so the next character must close the
        // substitution.
        if (f[i] == 'U') {
            p.type = FormatPart::Type::Unichar;
            ++i;
        } else {
            if (f[i] == '>') p.justify = FormatPart::Justify::Right;
            else if (f[i] == '<') p.justify = FormatPart::Justify::Left;
            else if (f[i] == '=') p.justify = FormatPart::Justify::Numeric;
            else return fail();
            if (++i >= f.size()) return fail();
            // The padding is whatever character follows the justify mark, even a digit, so in
            // ">05d" the padding is '0' and the width is 5.
            p.padding = f[i];
            for (++i; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
                p.width = p.width * 10 + static_cast<std::uint32_t>(f[i] - '0');
                if (p.width > 4096) return fail();  // a field wider than any screen
            }
            if (i >= f.size()) return fail();
            switch (f[i]) {
                case 'b': p.type = FormatPart::Type::Integer, p.base = 2; break;
                case 'o': p.type = FormatPart::Type::Integer, p.base = 8; break;
                case 'd': p.type = FormatPart::Type::Integer, p.base = 10; break;
                case 'h': p.type = FormatPart::Type::Integer, p.base = 16; break;
                case 'H': p.type = FormatPart::Type::Integer, p.base = 16, p.upper = true; break;
                case 'c': p.type = FormatPart::Type::String; break;
                // 't' and 'r' both become Time and render the same way.
                case 't': case 'r': p.type = FormatPart::Type::Time; break;
                default: return fail();
            }
            ++i;
            if (p.type == FormatPart::Type::Integer) {
                // '-' is accepted but leaves the default sign.
                if (i < f.size() && f[i] == '-') ++i;
                else if (i < f.size() && f[i] == '+') p.sign = FormatPart::Sign::Plus, ++i;
                else if (i < f.size() && f[i] == ' ') p.sign = FormatPart::Sign::Space, ++i;
                if (i < f.size() && f[i] == '#') p.show_base = true, ++i;
                if (i < f.size() && f[i] == '_') p.group = true, ++i;
                // Every integer substitution must end with 'u' or 's'; only 's' makes the value
                // signed.
                if (i >= f.size() || (f[i] != 'u' && f[i] != 's')) return fail();
                p.is_signed = f[i] == 's';
                ++i;
            }
        }
        // Every substitution, 'U' included, must end at "}".
        if (i >= f.size() || f[i] != '}') return fail();
        out.push_back(std::move(p));
    }
    // Literal text after the last substitution would be lost without this flush.
    flush();
    return true;
}

namespace {

// Digits of the magnitude `v` (least significant first) in base 2, 8 or 16,
// least significant digit first.
std::string power_of_two_digits(const std::vector<std::uint8_t>& v, const FormatPart& p) {
    // `n` is one past the highest set bit, and at least 1, so a zero value prints one "0". For v =
    // {1,0,1,1,0} in base 16, n is 4 and the single digit is binary 1101, "d".
    std::size_t n = 1;
    for (std::size_t k = 0; k < v.size(); ++k)
        if (v[k]) n = k + 1;
    const std::size_t step = p.base == 2 ? 1 : p.base == 8 ? 3 : 4;
    const char* digits = p.upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string buf;
    for (std::size_t k = 0, d = 0; k < n; k += step, ++d) {
        // Digits are stored least significant first, so an underscore before every fourth digit
        // marks groups counted from the right once the string is reversed.
        if (p.group && d > 0 && d % 4 == 0) buf += '_';
        unsigned value = 0;
        // A digit takes up to `step` bits and stops at `n`, so a top octal digit can hold fewer
        // than three bits.
        for (std::size_t j = 0; j < step && k + j < n; ++j) value |= unsigned{k + j < v.size() && v[k + j]} << j;
        buf += digits[value];
    }
    return buf;
}

// Decimal digits of the magnitude `v`, least significant first.
std::string decimal_digits(std::vector<std::uint8_t> v, bool group) {
    // 32-bit limbs, most significant last; repeated division by 10.
    std::vector<std::uint32_t> limbs((v.size() + 31) / 32, 0);
    // Bits are packed into 32-bit limbs so that division can work on whole words.
    for (std::size_t k = 0; k < v.size(); ++k)
        if (v[k]) limbs[k / 32] |= std::uint32_t{1} << (k % 32);
    std::string buf;
    auto zero = [&] { return std::all_of(limbs.begin(), limbs.end(), [](std::uint32_t w) { return w == 0; }); };
    if (zero()) return "0";
    // Each pass divides the whole number by 10 from the top limb down, carrying each remainder
    // into the next lower limb; the final remainder is the next digit. For 1234 the first pass
    // leaves 123 and yields 4.
    for (std::size_t d = 0; !zero(); ++d) {
        std::uint64_t rem = 0;
        for (std::size_t i = limbs.size(); i-- > 0;) {
            const std::uint64_t cur = (rem << 32) | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(cur / 10);
            rem = cur % 10;
        }
        // An underscore before every third digit forms thousands groups after the reversal.
        if (group && d > 0 && d % 3 == 0) buf += '_';
        buf += static_cast<char>('0' + rem);
    }
    return buf;
}

void append_utf8(std::string& s, std::uint32_t cp) {
    // The lead byte sets the length from 1 to 4 bytes by code point range, and each continuation
    // byte carries 6 bits. For 0xE9 this gives 0xC3 then 0xA9.
    if (cp >= 0x10000) s += static_cast<char>(0xf0 | (cp >> 18));
    else if (cp >= 0x800) s += static_cast<char>(0xe0 | (cp >> 12));
    else if (cp >= 0x80) s += static_cast<char>(0xc0 | (cp >> 6));
    else s += static_cast<char>(cp);
    if (cp >= 0x10000) s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    if (cp >= 0x800) s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    if (cp >= 0x80) s += static_cast<char>(0x80 | (cp & 0x3f));
}

}  // namespace

std::string render_format(const std::vector<FormatPart>& parts, const std::uint8_t* args, std::uint32_t nargs,
                          std::uint64_t time) {
    std::string out;
    for (const FormatPart& p : parts) {
        // Each part reads its bits from `offset`. Bits past `nargs` read as 0, and only the low
        // bit of each byte counts.
        auto bit = [&](std::uint32_t k) -> std::uint8_t { return p.offset + k < nargs ? args[p.offset + k] & 1 : 0; };
        if (p.type == FormatPart::Type::Literal) {
            out += p.text;
            continue;
        }
        if (p.type == FormatPart::Type::Unichar) {
            std::uint32_t cp = 0;
            // At most 32 bits make the code point; wider fields drop the rest.
            for (std::uint32_t k = 0; k < p.size && k < 32; ++k) cp |= std::uint32_t{bit(k)} << k;
            append_utf8(out, cp);
            continue;
        }
        std::string prefix, buf;
        if (p.type == FormatPart::Type::Integer) {
            std::vector<std::uint8_t> v(p.size);
            for (std::uint32_t k = 0; k < p.size; ++k) v[k] = bit(k);
            // A negative signed value prints "-" and its magnitude, and this wins over "+" or
            // blank signs. The extra bit lets the most negative value fit: 3-bit 100 becomes
            // {0,0,1,1}, inverts to {1,1,0,0}, and adding one gives {0,0,1,0}, which is 4.
            if (p.is_signed && p.size && v.back()) {
                prefix = "-";
                // Two's complement negation, one bit wider: the magnitude.
                v.push_back(1);
                bool carry = true;
                for (auto& b : v) {
                    const std::uint8_t sum = static_cast<std::uint8_t>((b ^ 1) + (carry ? 1 : 0));
                    b = sum & 1;
                    carry = sum > 1;
                }
            } else if (p.sign == FormatPart::Sign::Plus) {
                prefix = "+";
            } else if (p.sign == FormatPart::Sign::Space) {
                prefix = " ";
            }
            // The base prefix follows the sign and comes before any numeric padding.
            if (p.show_base)
                prefix += p.base == 2 ? "0b" : p.base == 8 ? "0o" : p.base == 10 ? "0d" : p.upper ? "0X" : "0x";
            buf = p.base == 10 ? decimal_digits(std::move(v), p.group) : power_of_two_digits(v, p);
            // Zero padding with grouping is written into the digits themselves, so underscores
            // keep their pattern. For 1234 at width 8, "432_1" grows to "432_100_0" and prints
            // "0_001_234", one character over the width.
            if (p.justify == FormatPart::Justify::Numeric && p.group && p.padding == '0') {
                const std::size_t group = p.base == 10 ? 3 : 4;
                while (prefix.size() + buf.size() < p.width) {
                    if (buf.size() % (group + 1) == group) buf += '_';
                    buf += '0';
                }
            }
            // Both digit builders produce least significant first, so one reversal puts the digits
            // in reading order.
            std::reverse(buf.begin(), buf.end());
        } else if (p.type == FormatPart::Type::String) {
            // Bytes from the most significant down.  A NUL byte shows as a
            // blank, as Icarus Verilog shows it, but for the leading ones of
            // `%0s` (padding '0'), which are left out.
            const std::uint32_t n = p.size;
            bool leading = p.padding == '0';
            // `(n + 7) / 8` counts a partial top byte when the size is not a multiple of 8. That
            // byte uses only its low bits.
            for (std::uint32_t top = (n + 7) / 8; top-- > 0;) {
                unsigned ch = 0;
                for (std::uint32_t j = 0; j < 8 && top * 8 + j < n; ++j) ch |= unsigned{bit(top * 8 + j)} << j;
                if (ch == 0 && leading) continue;
                leading = false;
                buf += ch ? static_cast<char>(ch) : ' ';
            }
        } else {
            // Time prints as plain decimal; the justify and width below still apply.
            buf = std::to_string(time);
        }
        // A width never truncates. Left puts padding after, Right puts it before the sign, and
        // Numeric puts it between prefix and digits.
        const std::size_t len = prefix.size() + buf.size();
        const std::string pad = len < p.width ? std::string(p.width - len, p.padding) : std::string();
        if (p.justify == FormatPart::Justify::Left) out += prefix + buf + pad;
        else if (p.justify == FormatPart::Justify::Right) out += pad + prefix + buf;
        else out += prefix + pad + buf;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The table.

namespace {

// A string parameter as Yosys writes it: text (with one blank appended when
// the text would read as bits), or bits holding the characters.
std::string string_parameter(const Attributes& params, std::string_view name) {
    const AttributeVal* v = params.find(name);
    if (!v) return {};
    std::vector<std::uint8_t> bits;
    // Bits are read when the value is a number, or when its text is only 0s and 1s that `as_bits`
    // accepts. Characters come from the top byte down, and NUL bytes are dropped.
    if (v->is_number || (!v->text.empty() && v->as_bits(bits) && v->text.find_first_not_of("01") == std::string::npos)) {
        if (v->is_number) v->as_bits(bits);
        std::string s;
        for (std::size_t top = (bits.size() + 7) / 8; top-- > 0;) {
            unsigned ch = 0;
            for (std::size_t j = 0; j < 8 && top * 8 + j < bits.size(); ++j) ch |= unsigned{bits[top * 8 + j] & 1u} << j;
            if (ch) s += static_cast<char>(ch);
        }
        return s;
    }
    std::string s = v->text;
    // This removes the one blank that marks bit-like text, so "01 " reads back as "01"; other text
    // is returned unchanged.
    if (!s.empty() && s.back() == ' ' && s.find_first_not_of("01xz ") == std::string::npos) s.pop_back();
    return s;
}

std::int64_t signed_parameter(const Attributes& params, std::string_view name) {
    const AttributeVal* v = params.find(name);
    if (!v) return 0;
    std::vector<std::uint8_t> bits;
    // A missing parameter, or one with no bits, reads as 0.
    if (!v->as_bits(bits) || bits.empty()) return 0;
    std::int64_t r = 0;
    for (std::size_t k = 0; k < 64; ++k) {
        // The top bit is repeated up to 64 bits, so bits {1,1} give -1. Bits past the 64th are
        // ignored.
        const std::uint8_t b = k < bits.size() ? bits[k] : bits.back();  // sign-extended
        if (b) r |= std::int64_t{1} << k;
    }
    return r;
}

// "file:line" of a `src` attribute "file:l1.c1-l2.c2" (the first of several).
std::string source_line(const Attributes& attrs) {
    const AttributeVal* v = attrs.find("src");
    if (!v || v->is_number) return {};
    // Only the text before the first '|' counts. "top.v:12.3-14.5|a.v:1.1-1.2" gives "top.v:12".
    // The '.' search starts at the last colon, so the dot in "top.v" is kept.
    std::string s = v->text.substr(0, v->text.find('|'));
    const std::size_t colon = s.rfind(':');
    if (colon == std::string::npos) return s;
    const std::size_t dot = s.find_first_of(".-", colon);
    return dot == std::string::npos ? s : s.substr(0, dot);
}

struct EffectPins {
    word::Nets a, en, trg, args;
};

// A `$check` cell has four pin lists, the condition first; a `$print` cell has three, and `a` is
// left empty.
EffectPins effect_pins(const CellInstance& c, const std::uint32_t* pool, bool check) {
    if (check) {
        const auto l = word::lists<4>(c, pool);
        return {l[0], l[1], l[2], l[3]};
    }
    const auto l = word::lists<3>(c, pool);
    return {{}, l[0], l[1], l[2]};
}

}  // namespace

// The table holds every `Word_print` and `Word_check` cell, in cell-list order. The scope is the
// top name joined with the cell's hierarchical scope by ".". Parameters come from the top module's
// cell with the same hierarchical text. If no origin or cell is found, the format is empty, the
// priority is 0, and the cell renders empty text.
Effects::Effects(const FlatNetlist& flat, const CellList& list) {
    const Module* top = flat.netlist.modules.find(flat.top);
    for (std::size_t i = 0; i < list.cells.size(); ++i) {
        const Kind k = list.cells[i].kind;
        if (k != Kind::Word_print && k != Kind::Word_check) continue;
        EffectCell e;
        e.cell = static_cast<std::uint32_t>(i);
        e.check = k == Kind::Word_check;
        e.scope = flat.top;
        const Cell* cell = nullptr;
        if (i < list.cell_origin.size() && list.cell_origin[i] < flat.cell_names.size()) {
            const HierName& h = flat.cell_names[list.cell_origin[i]];
            for (const std::string& s : h.scope) e.scope += "." + s;
            if (top) cell = top->cells.find(h.text());
        }
        // The bits available to substitutions equal the connected argument bits, so the format
        // cannot claim more.
        const std::uint32_t nargs = effect_pins(list.cells[i], list.pool.data(), e.check).args.n;
        std::string format;
        if (cell) {
            format = string_parameter(cell->parameters, "FORMAT");
            e.flavor = string_parameter(cell->parameters, "FLAVOR");
            e.priority = signed_parameter(cell->parameters, "PRIORITY");
            e.where = source_line(cell->attributes);
        }
        // The result is ignored: a malformed format renders as its own text.
        parse_format(format, nargs, e.format);
        cells_.push_back(std::move(e));
    }
}

void Effects::settled(const CellList& list, std::uint8_t* levels, const Store& store, std::uint64_t time) {
    auto values = [&store](NetId n) { return store.get(n); };
    fired_.clear();
    for (std::size_t j = 0; j < cells_.size(); ++j) {
        const EffectCell& e = cells_[j];
        const CellInstance& c = list.cells[e.cell];
        // Per-cell state in `levels` starts at `pin[1]`: [0] a pending-trigger flag, [1] the last
        // EN, then, for `$check` only, the last condition, then the argument bits.
        std::uint8_t* kept = levels + c.pin[1];
        // A triggered cell fires only when its flag is nonzero, and its stored values are not
        // refreshed here.
        if (c.flags & word::kTriggered) {
            if (kept[0]) fired_.emplace_back(e.priority, j);
            continue;
        }
        // Without a trigger: act when EN and the condition (`$check`) or the
        // arguments (`$print`) changed since the last settle, EN set.
        const EffectPins pins = effect_pins(c, list.pool.data(), e.check);
        // A change of EN counts as a change, so EN rising with unchanged arguments still fires.
        bool changed = kept[1] != values(pins.en[0]);
        kept[1] = values(pins.en[0]);
        std::uint8_t* v = kept + 2;
        if (e.check) {
            changed |= *v != values(pins.a[0]);
            *v++ = values(pins.a[0]);
        }
        for (std::uint32_t k = 0; k < pins.args.n; ++k) {
            // For `$check` only EN and the condition are compared; the arguments are stored but
            // their changes do not fire it.
            changed |= !e.check && v[k] != values(pins.args[k]);
            v[k] = values(pins.args[k]);
        }
        // A change fires only while the stored EN is set; EN falling stores the new values without
        // firing.
        if (changed && kept[1]) fired_.emplace_back(e.priority, j);
    }
    if (fired_.empty()) return;
    // The sort is by descending priority, and is stable so that equal priorities keep table order:
    // priorities 0, 5, 0 fire as 5, then the first 0, then the second 0.
    std::stable_sort(fired_.begin(), fired_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [priority, j] : fired_) {
        const EffectCell& e = cells_[j];
        const CellInstance& c = list.cells[e.cell];
        std::uint8_t* kept = levels + c.pin[1];
        // This clears the trigger flag, so a triggered cell fires once per setting of that flag.
        kept[0] = 0;
        // `$check` arguments sit after the stored condition, one byte further on than `$print`
        // arguments.
        const std::uint8_t* args = kept + (e.check ? 3 : 2);
        const std::uint32_t nargs = effect_pins(c, list.pool.data(), e.check).args.n;
        std::string text = render_format(e.format, args, nargs, time);
        if (!e.check) {
            pending_.push_back({e.cell, false, std::move(text)});
            continue;
        }
        // A check reports only when its stored condition is 0 and its flavor is "assert" or
        // "assume"; other flavors emit nothing.
        if (kept[2] || (e.flavor != "assert" && e.flavor != "assume")) continue;
        std::string report = "ERROR: " + (e.where.empty() ? std::string("(no source)") : e.where) + ": " + text;
        report += "\n       Time: " + std::to_string(time) + " Scope: " + e.scope + "\n";
        pending_.push_back({e.cell, true, std::move(report)});
    }
}

std::vector<EffectEvent> Effects::take() {
    std::vector<EffectEvent> out;
    // The swap hands over every queued event and leaves the queue empty for the next settle.
    out.swap(pending_);
    return out;
}

}  // namespace korvel
