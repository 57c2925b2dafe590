// SAIF 2.0 writer, per pin and per net.
#include "observe/saif.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "design/design.h"
#include "netlist/netlist_view.h"

namespace korvel {

namespace {

// A letter here includes '_', so identifiers may start with it; the tests are plain ASCII ranges
// that ignore the locale.
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// A plain identifier in every reader: [A-Za-z_][A-Za-z0-9_]*.
bool plain(const std::string& s) {
    // For example "u_1" is plain, while "1u" (leading digit) and "a.b" (a '.') are not.
    return !s.empty() && is_alpha(s[0]) && std::all_of(s.begin(), s.end(), is_word);
}

// A NET name OpenSTA parses: [A-Za-z_][A-Za-z0-9_$\[\]\\.]*.
bool sta_name(const std::string& s) {
    // Per-pin entries such as `d\[3\]` pass, because '[', ']' and '\' are allowed after the first
    // character, while a name starting with a digit or '$' fails.
    if (s.empty() || !is_alpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_word(c) || c == '$' || c == '[' || c == ']' || c == '\\' || c == '.';
    });
}

// SAIF's escaped identifier: '\' before every character that is not a
// letter, digit or '_' (and before a leading digit).
std::string escaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // A leading digit is escaped too, because is_alpha is false for it: "3a.b" becomes
        // `\3a\.b`.
        if (!is_word(c) || (i == 0 && !is_alpha(c))) out += '\\';
        out += c;
    }
    // An empty name becomes an escaped underscore, so a NET entry never lacks a name.
    return out.empty() ? "\\_" : out;
}

// An instance name: plain, or `"NAME" alias` with '\' and '"' escaped in the
// quotes and an identifier made of the name's word characters as the alias.
std::string instance_name(const std::string& s) {
    if (plain(s)) return s;
    std::string out = "\"";
    std::string alias;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
        // The alias keeps word characters and turns every other character into '_': "u$1.x" gives
        // `"u$1.x" u_1_x`.
        alias += is_word(c) ? c : '_';
    }
    // An alias that would start with a digit gets a leading '_' ("1a" becomes "_1a"), and so does
    // an empty one.
    if (alias.empty() || !is_alpha(alias[0])) alias.insert(0, "_");
    return out + "\" " + alias;
}

// Index of bit i in the signal's own numbering (Yosys offset and upto).
std::int64_t bit_index(std::size_t i, std::size_t width, std::int64_t offset, bool upto) {
    const auto k = static_cast<std::int64_t>(i);
    // Position i counts from the first bit of the bit vector. With width 4 and offset 0, i = 0
    // maps to 0 when not upto and to 3 when upto.
    return upto ? offset + static_cast<std::int64_t>(width) - 1 - k : offset + k;
}

// Builds the whole file text in `out` and counts the entries as they are written; nothing reaches
// the file until write_saif has finished the text.
class Writer {
public:
    Writer(const Design& d, const SaifOptions& o)
        : d_(d), units_(o.step_units), duration_(d.time_base().now() * o.step_units), functional_tc_(o.functional_tc) {}

    std::string out;
    SaifSummary summary;

    void line(int depth, const std::string& text) {
        // Indents two spaces per nesting depth.
        out.append(static_cast<std::size_t>(2 * depth), ' ');
        out += text;
        out += '\n';
    }

    // `(name (T0 ..) (T1 ..) (TX 0) (TC ..) (IG ..))` with the counts of net n.
    void net(int depth, const std::string& name, NetId n) {
        // Time at 1 is scaled the same way as the duration, so T0 is the rest of DURATION.
        const std::uint64_t t1 = d_.time_base().time_at_one(n) * units_;
        const Store& store = d_.store();
        // Subtracting the start-up counts drops the changes of the settle that set the time-0
        // values.
        const Store::Startup start = store.startup_counts(n);  // values at time 0, not transitions
        const std::uint64_t all = store.total_count(n) - start.all;
        const std::uint64_t functional = store.functional_count(n) - start.functional;
        const std::uint64_t tc = functional_tc_ ? functional : all;
        line(depth, "(" + name + " (T0 " + std::to_string(duration_ - t1) + ") (T1 " + std::to_string(t1) +
                        ") (TX 0) (TC " + std::to_string(tc) + ") (IG " + std::to_string(all - functional) + "))");
        ++summary.entries;
    }

    std::uint64_t duration() const { return duration_; }

private:
    const Design& d_;
    std::uint64_t units_;
    std::uint64_t duration_;
    bool functional_tc_;
};

// Writes one NET block for the top ports, then one INSTANCE block per cell in the view's
// cell_names order.
void write_pins(Writer& w, const NetlistView& view, int depth) {
    const Module& top = view.top_module();

    w.line(depth, "(NET");
    for (const auto& [name, port] : top.ports) {
        const std::size_t width = port.bits.size();
        for (std::size_t i = 0; i < width; ++i) {
            NetId n;
            // A bit with no store net is dropped without being counted in `skipped`.
            if (!view.store_net(port.bits[i], n)) continue;
            std::string entry = name;
            // The brackets are escaped, and the index follows the port's own offset and upto.
            if (width > 1) entry += "\\[" + std::to_string(bit_index(i, width, port.offset, port.upto != 0)) + "\\]";
            if (!sta_name(entry)) {
                ++w.summary.skipped;
                continue;
            }
            w.net(depth + 1, entry, n);
        }
    }
    w.line(depth, ")");

    const std::vector<HierName>& cells = view.cell_names();
    for (std::size_t c = 0; c < cells.size(); ++c) {
        // Cells are found by name in the top module; a name that is not found goes to
        // no_entry_found.
        const Cell* cell = top.cells.find(cells[c].text());
        if (!cell) no_entry_found();
        // The quoted name is the file name at the same index c; `at` throws if the file-name list
        // is shorter.
        w.line(depth, "(INSTANCE " + instance_name(view.cell_file_names().at(c)));
        w.line(depth + 1, "(NET");
        for (const auto& [pin, bits] : cell->connections) {
            for (std::size_t i = 0; i < bits.size(); ++i) {
                NetId n;
                if (!view.store_net(bits[i], n)) continue;
                std::string entry = pin;
                // Pin bits are numbered by plain position, with no offset.
                if (bits.size() > 1) entry += "\\[" + std::to_string(i) + "\\]";
                if (!sta_name(entry)) {
                    ++w.summary.skipped;
                    continue;
                }
                w.net(depth + 2, entry, n);
            }
        }
        w.line(depth + 1, ")");
        w.line(depth, ")");
    }
}

// Sorting by scope, then by name, puts each scope's signals next to each other, so a scope that is
// shared as a prefix keeps its INSTANCE block open.
void write_nets(Writer& w, const NetlistView& view, int depth) {
    std::vector<const NetlistView::Signal*> order;
    order.reserve(view.signals().size());
    for (const NetlistView::Signal& sig : view.signals()) order.push_back(&sig);
    std::sort(order.begin(), order.end(), [](const NetlistView::Signal* a, const NetlistView::Signal* b) {
        return a->name->scope != b->name->scope ? a->name->scope < b->name->scope : a->name->name < b->name->name;
    });

    std::vector<std::string> open;  // scopes whose INSTANCE is open
    bool in_net = false;
    const ScopePath* group = nullptr;
    for (const NetlistView::Signal* sig : order) {
        const HierName* name = sig->name;
        // On a change of scope, closes the open NET block, closes the scopes that are not shared
        // and opens the new ones: with [a,b] open and new scope [a,c], common is 1, b is closed
        // and c is opened.
        if (!group || *group != name->scope) {
            if (in_net) w.line(depth + static_cast<int>(open.size()), ")");
            in_net = false;
            std::size_t common = 0;
            while (common < open.size() && common < name->scope.size() && open[common] == name->scope[common])
                ++common;
            while (open.size() > common) {
                open.pop_back();
                // After the pop, open.size() is the depth of the block being closed.
                w.line(depth + static_cast<int>(open.size()), ")");
            }
            for (std::size_t i = common; i < name->scope.size(); ++i) {
                w.line(depth + static_cast<int>(open.size()), "(INSTANCE " + escaped(name->scope[i]));
                open.push_back(name->scope[i]);
            }
            group = &name->scope;
        }
        const std::vector<NetId>& nets = sig->nets;
        // A signal with no nets still opens its scopes but adds no entry; NET opens lazily on the
        // first entry.
        if (nets.empty()) continue;
        if (!in_net) {
            w.line(depth + static_cast<int>(open.size()), "(NET");
            in_net = true;
        }
        const std::string base = escaped(name->name);
        for (std::size_t i = 0; i < nets.size(); ++i) {
            std::string entry = base;
            if (nets.size() > 1)
                entry += "\\[" + std::to_string(bit_index(i, nets.size(), sig->offset, sig->upto)) + "\\]";
            w.net(depth + 1 + static_cast<int>(open.size()), entry, nets[i]);
        }
    }
    // Closes the last NET block and then every scope still open, innermost first.
    if (in_net) w.line(depth + static_cast<int>(open.size()), ")");
    while (!open.empty()) {
        open.pop_back();
        w.line(depth + static_cast<int>(open.size()), ")");
    }
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Escapes '\' and '"' inside the quotes.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Builds the complete text in memory, then creates the file and writes it in one call.
Result<SaifSummary> write_saif(const Design& design, const std::string& path, const SaifOptions& o) {
    Writer w(design, o);
    w.line(0, "(SAIFILE");
    w.line(0, "(SAIFVERSION \"2.0\")");
    w.line(0, "(DIRECTION \"backward\")");
    w.line(0, "(DESIGN " + quoted(o.design_name) + ")");
    if (!o.date.empty()) w.line(0, "(DATE " + quoted(o.date) + ")");
    w.line(0, "(VENDOR \"korvel\")");
    w.line(0, "(PROGRAM_NAME \"korvel\")");
    w.line(0, "(VERSION " + quoted(o.version) + ")");
    w.line(0, "(DIVIDER / )");
    w.line(0, "(TIMESCALE " + o.timescale + ")");
    w.line(0, "(DURATION " + std::to_string(w.duration()) + ")");
    int depth = 0;
    // Each top-instance element opens one more nested INSTANCE; the loop after the body closes
    // them again, innermost first.
    for (const std::string& element : o.top_instance) w.line(depth++, "(INSTANCE " + instance_name(element));
    const NetlistView view(design);
    if (o.per_pin) write_pins(w, view, depth);
    else write_nets(w, view, depth);
    while (depth > 0) w.line(--depth, ")");
    w.line(0, ")");

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return IoError::from_errno(errno);
    int err = 0;
    // A short write may leave errno at 0, so EIO stands in for the error.
    if (std::fwrite(w.out.data(), 1, w.out.size(), f) != w.out.size()) err = errno ? errno : EIO;
    // A close error is reported only when the write had none, so the first error wins.
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (err) return IoError::from_errno(err);
    return w.summary;
}

}  // namespace korvel
