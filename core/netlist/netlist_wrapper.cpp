// The topological-order file, flattening of the top module and the netlist
// graph.
//
// Flattening consumes the netlist model: the top module's cells are moved,
// never copied, into a map keyed by their hierarchical text form, in the order
// of the order file (listed cells by first listing, unlisted cells after them
// in file order).  Every lookup by name is hashed; apart from building those
// tables the work is linear in the size of the top module.
#include "netlist/netlist_wrapper.h"

#include "cell/mod.h"
#include "liberty/liberty.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace korvel {

// ---------------------------------------------------------------------------
// Names.

std::string join_scope(const ScopePath& scope) {
    // Joins the pieces with '.': {"a","b"} gives "a.b", and an empty path gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < scope.size(); ++i) {
        if (i) out += '.';
        out += scope[i];
    }
    return out;
}

std::string HierName::text() const {
    // A name without scope keeps its text unchanged; scope {"u","v"} with name "x" gives "u.v.x".
    if (scope.empty()) return name;
    std::string out = join_scope(scope);
    out += '.';
    out += name;
    return out;
}

namespace {
inline void hash_mix(std::size_t& seed, std::size_t h) {
    // The mix depends on the order of the pieces, so {"a","b"} and {"b","a"} hash differently.
    seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
}  // namespace

std::size_t ScopePathHash::operator()(const ScopePath& p) const {
    // Seeding with the length separates paths that differ only in how many pieces they have.
    std::size_t seed = p.size();
    for (const auto& s : p) hash_mix(seed, std::hash<std::string>{}(s));
    return seed;
}

std::size_t HierNameHash::operator()(const HierName& h) const {
    // Hashes the scope first and then folds in the name, so both parts count.
    std::size_t seed = ScopePathHash{}(h.scope);
    hash_mix(seed, std::hash<std::string>{}(h.name));
    return seed;
}

HierName make_hier_name(ScopePath scope, std::string_view raw_name) {
    if (scope.empty()) return HierName{std::move(scope), std::string(raw_name)};
    std::string_view n = raw_name;
    constexpr std::string_view flatten_prefix = "$flatten\\";
    if (n.starts_with(flatten_prefix)) n.remove_prefix(flatten_prefix.size());
    std::string p = join_scope(scope);
    p += '.';
    if (n.starts_with(p)) n.remove_prefix(p.size());
    return HierName{std::move(scope), std::string(n)};
}

Result<NetId> bit_to_net(const BitVal& bit) {
    // Constants become ids 0 and 1, so they share the id space with net numbers. Undefined bits
    // are errors naming the digit 'X' or 'Z'.
    switch (bit.kind) {
        case BitVal::Kind::Net: return static_cast<NetId>(bit.net);
        case BitVal::Kind::Zero: return NetId{0};
        case BitVal::Kind::One: return NetId{1};
        case BitVal::Kind::X: return DesignError::port(PortError::undefined('X'));
        case BitVal::Kind::Z: return DesignError::port(PortError::undefined('Z'));
    }
    // Reached only if `kind` holds a value outside its enumerators.
    throw InternalFault("bit of unknown kind");
}

namespace {

// Every piece between occurrences of `sep`, empty pieces included.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    // Example: split("a..b", ".") gives "a", "" and "b", and an empty string gives one empty
    // piece.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) break;
        parts.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(s.substr(start));
    return parts;
}

// Splits a name into a scope path (all pieces but the last) and the last piece.
std::pair<ScopePath, std::string_view> split_scope(std::string_view name, std::string_view sep) {
    // `split` always yields at least one piece, so `end() - 1` is valid. A name without the
    // separator gets an empty scope: "a/b/c" with "/" gives {"a","b"} and "c".
    auto parts = split(name, sep);
    ScopePath scope(parts.begin(), parts.end() - 1);
    return {std::move(scope), parts.back()};
}

// ---------------------------------------------------------------------------
// Unicode white space at the ends of an order-file line (valid UTF-8 input).

bool is_unicode_space(char32_t c) {
    // These are the code points with Unicode's White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point starting at s[i]; stores its length in `len`.
// Malformed sequences decode as a single non-space unit.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte or any other pattern gives 0, which counts as malformed.
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        len = 1;
        // U+FFFD is not a space, so trimming stops at a malformed byte.
        return 0xFFFD;
    }
    // Keeps only the payload bits of the lead byte; each continuation byte then adds six more.
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    len = n;
    return c;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        const char32_t c = decode_at(s, start, len);
        // If the decoded length does not reach `end`, the tail is malformed and is kept. For
        // example, a line ending in C2 A0 (U+00A0) decodes from the C2 with length 2 and is
        // trimmed.
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace

// ---------------------------------------------------------------------------
// The order file.

OrderMap read_order_file(std::string_view text) {
    OrderMap order;
    std::vector<std::string>* current = nullptr;
    std::size_t pos = 0;
    // Using `<=` also handles a last line without a newline. Text ending in '\n' yields one final
    // empty line, which matches nothing.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Handles CRLF line endings.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode(line);

        if (line.starts_with("module ")) {
            // Everything after the first '$' is kept, so "module a$top" lists module "top".
            std::string_view name = line.substr(7);
            if (auto dollar = name.find('$'); dollar != std::string_view::npos) name = name.substr(dollar + 1);
            // A module listed again starts its list afresh.
            current = &order[std::string(name)];
            current->clear();
        } else if (current && line.starts_with("cell ")) {
            current->emplace_back(line.substr(5));
        }
    }
    return order;
}

// ---------------------------------------------------------------------------
// Flattening.

const Module& FlatNetlist::top_module() const {
    // Looks up the top module by name in the model kept by the flattening.
    const Module* m = netlist.modules.find(top);
    if (!m) no_entry_found();
    return *m;
}

namespace {

bool is_top(const Module& m) {
    const AttributeVal* a = m.attributes.find("top");
    std::uint32_t v;
    // The module is not top if the attribute is absent, does not read as a 32-bit number, or holds
    // any value other than 1.
    return a && a->as_u32(v) && v == 1;
}

bool textual_attribute(const Attributes& attrs, std::string_view key, std::string_view& out) {
    const AttributeVal* a = attrs.find(key);
    // False when the attribute is absent or not textual, so a bit-string value such as "01" does
    // not count.
    return a && a->as_name(out);
}

}  // namespace

// The netlist is taken by value and consumed. Three cases all report the same top-module error: no
// module marked top, a named top that is absent, or a top that the order file does not list.
Result<FlatNetlist> flatten_netlist(Netlist netlist, const OrderMap& order,
                                    const std::optional<std::string>& separator,
                                    const std::optional<std::string>& top_module) {
    // An empty separator cannot split anything: it means no separator.
    const bool has_sep = separator && !separator->empty();
    const std::string_view sep = has_sep ? std::string_view(*separator) : std::string_view();

    FlatNetlist flat;
    if (top_module) {
        flat.top = *top_module;
    } else {
        // Without an explicit top, the first module in file order whose "top" attribute is 1 is
        // chosen.
        bool found = false;
        for (const auto& [name, module] : netlist.modules)
            if (is_top(module)) {
                flat.top = name;
                found = true;
                break;
            }
        if (!found) return DesignError::top_module();
    }
    Module* top = netlist.modules.find(flat.top);
    if (!top) return DesignError::top_module();

    auto listed = order.find(flat.top);
    if (listed == order.end()) return DesignError::top_module();

    // Cell order: each listed cell at its first listing, unlisted cells after
    // all listed ones in file order (a stable sort on the listing position).
    // The names are looked up in the module's own hashed cell map.
    const std::size_t ncells = top->cells.size();
    std::vector<std::size_t> sorted;
    sorted.reserve(ncells);
    {
        std::vector<bool> placed(ncells, false);
        for (const auto& name : listed->second) {
            std::size_t i = top->cells.position(name);
            // Yosys's torder writes public names in their escaped form
            // (`\u_core.g71`) while the JSON keys drop the backslash.
            if (i == OrderedMap<Cell>::npos && name.size() > 1 && name[0] == '\\')
                i = top->cells.position(std::string_view(name).substr(1));
            // Unknown names and repeated listings are skipped. For example, with file cells
            // [a,b,c] and a listing [c,x,a,c], `sorted` becomes [2,0,1].
            if (i == OrderedMap<Cell>::npos || placed[i]) continue;
            placed[i] = true;
            sorted.push_back(i);
        }
        for (std::size_t i = 0; i < ncells; ++i)
            if (!placed[i]) sorted.push_back(i);
    }

    std::unordered_set<ScopePath, ScopePathHash> scopes;
    OrderedMap<Cell> cells;
    cells.reserve(ncells);
    flat.cell_names.reserve(ncells);
    flat.cell_file_names.reserve(ncells);
    // Cells are reached through their old positions. Each one is moved out below and the old map
    // is replaced at the end.
    auto old_cells = top->cells.begin();
    // Scope-information cells first, then the others, each in sorted order.
    for (std::size_t i : sorted) {
        const auto& [name, cell] = old_cells[i];
        if (cell.type != "$scopeinfo") continue;
        std::string_view hdl;
        // "hdlname" is split on spaces into the scope path, so "u_core u_alu" gives
        // {"u_core","u_alu"}. Without it, the cell's own key is a one-piece scope.
        // Scope-information cells are not carried into the new cell map.
        if (textual_attribute(cell.attributes, "hdlname", hdl)) {
            auto parts = split(hdl, " ");
            scopes.emplace(parts.begin(), parts.end());
        } else {
            scopes.insert(ScopePath{name});
        }
    }
    for (std::size_t i : sorted) {
        auto& [name, cell] = old_cells[i];
        if (cell.type == "$scopeinfo") continue;
        HierName h;
        std::string_view scopename;
        // Naming priority is the "scopename" attribute (one piece, whole text), then the
        // separator, then no scope.
        if (textual_attribute(cell.attributes, "scopename", scopename)) {
            h = make_hier_name(ScopePath{std::string(scopename)}, name);
        } else if (has_sep) {
            auto [scope, raw] = split_scope(name, sep);
            scopes.insert(scope);
            h = make_hier_name(std::move(scope), raw);
        } else {
            h = HierName{{}, name};
        }
        // A second cell with the same text replaces the first one's value at its position. Both
        // names still go into `cell_names` and `cell_file_names`.
        cells.insert_or_assign(h.text(), std::move(cell));
        flat.cell_names.push_back(std::move(h));
        flat.cell_file_names.push_back(name);
    }

    OrderedMap<Netname> netnames;
    netnames.reserve(top->netnames.size());
    flat.signals.reserve(top->netnames.size());
    // Net names are taken in file order. The priority is "scopename", then "hdlname" split on
    // spaces, then the separator, then the plain key.
    for (auto& [name, net] : top->netnames) {
        HierName h;
        std::string_view attr;
        if (textual_attribute(net.attributes, "scopename", attr)) {
            h = make_hier_name(ScopePath{std::string(attr)}, name);
        } else if (textual_attribute(net.attributes, "hdlname", attr)) {
            auto [scope, raw] = split_scope(attr, " ");
            h = make_hier_name(std::move(scope), raw);
        } else if (has_sep) {
            auto [scope, raw] = split_scope(name, sep);
            h = make_hier_name(std::move(scope), raw);
        } else {
            h = HierName{{}, name};
        }
        std::vector<NetId> ids;
        ids.reserve(net.bits.size());
        for (const BitVal& b : net.bits) {
            auto id = bit_to_net(b);
            // A net name holding an x or z bit fails the whole flattening.
            if (!id) return id.take_error();
            ids.push_back(*id);
        }
        netnames.insert_or_assign(h.text(), std::move(net));
        flat.signals.insert_or_assign(std::move(h), std::move(ids));
    }

    flat.signals_by_name.reserve(flat.signals.size());
    for (const auto& [h, ids] : flat.signals) {
        // Every signal's scope is added, the empty scope of unscoped signals included.
        scopes.insert(h.scope);
        flat.signals_by_name.insert_or_assign(h.text(), ids);
    }
    flat.scopes = std::move(scopes);

    // These replacements must come before `netlist` is moved into `flat`, because `top` points
    // into `netlist.modules`.
    top->cells = std::move(cells);
    top->netnames = std::move(netnames);
    flat.netlist = std::move(netlist);
    return flat;
}

// ---------------------------------------------------------------------------
// The netlist graph.

std::optional<PortDirection> pin_direction(const Cell& cell, std::string_view pin, const LibertyLibrary* library) {
    // The cell's own directions come first, then the built-in cell type. The library is tried only
    // when it is given and no built-in type matches. Any role other than Input is reported as
    // Output, and a pin that stays unknown is skipped by the caller.
    if (const PortDirection* dir = cell.port_directions.find(pin)) return *dir;
    const CellType* type = lookup_cell_type(cell.type);
    if (!type && library) type = library->lookup(cell.type);
    if (type)
        if (const PinSpec* spec = type->kind->pin(pin))
            return spec->role == PinRole::Input ? PortDirection::Input : PortDirection::Output;
    return std::nullopt;
}

Result<NetlistGraph> build_netlist_graph(const FlatNetlist& flat, const LibertyLibrary* library) {
    const Module& top = flat.top_module();
    NetlistGraph g;
    // (net, node) pairs; sorted and made unique below, so that a node counts
    // once per net however many of its pins carry it.
    std::vector<std::pair<NetId, std::size_t>> drives, uses;

    auto add_bits = [](std::vector<std::pair<NetId, std::size_t>>& into, const std::vector<BitVal>& bits,
                       std::size_t node) -> Result<void> {
        for (const BitVal& b : bits) {
            auto id = bit_to_net(b);
            if (!id) return id.take_error();
            into.emplace_back(*id, node);
        }
        return {};
    };

    // Input port bits are driven by node 0 ($input) and output port bits are used by node 1
    // ($output). Inout ports of the top add nothing. Cells take nodes from 2 on, in `cell_names`
    // order.
    for (const auto& [name, port] : top.ports) {
        Result<void> r;
        if (port.direction == PortDirection::Input) r = add_bits(drives, port.bits, 0);
        else if (port.direction == PortDirection::Output) r = add_bits(uses, port.bits, 1);
        if (!r) return r.take_error();
    }
    g.nodes.reserve(flat.cell_names.size() + 2);
    g.nodes.push_back(HierName{{}, "$input"});
    g.nodes.push_back(HierName{{}, "$output"});

    for (const HierName& h : flat.cell_names) {
        // When two cells share a text, both names find the same (later) cell.
        const Cell* cell = top.cells.find(h.text());
        if (!cell) no_entry_found();
        const std::size_t node = g.nodes.size();
        for (const auto& [pin, bits] : cell->connections) {
            const std::optional<PortDirection> dir = pin_direction(*cell, pin, library);
            if (!dir) continue;
            // An inout pin on a cell fails the whole build.
            if (*dir == PortDirection::Inout) return DesignError::port(PortError::direction("inout"));
            auto r = add_bits(*dir == PortDirection::Output ? drives : uses, bits, node);
            if (!r) return r.take_error();
        }
        g.nodes.push_back(h);
    }

    // A name given to several nodes stands for the last of them.
    std::unordered_map<HierName, std::size_t, HierNameHash> by_name;
    by_name.reserve(g.nodes.size());
    for (std::size_t i = 0; i < g.nodes.size(); ++i) by_name.insert_or_assign(g.nodes[i], i);
    std::vector<std::size_t> canonical(g.nodes.size());
    // For example, nodes [$input,$output,a,b,a] give canonical [0,1,4,3,4]. Earlier duplicates
    // stay in `nodes` but take part in no edge.
    for (std::size_t i = 0; i < g.nodes.size(); ++i) canonical[i] = by_name.at(g.nodes[i]);

    for (auto* v : {&drives, &uses}) {
        for (auto& [net, node] : *v) node = canonical[node];
        // The sort orders by net and then by node, so `unique` drops repeated pairs.
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }

    // A merge join over the two sorted lists; `d` only moves forward. Each driver of a net gets an
    // edge to each user of it. For example, net 5 driven by node 2 and used by nodes 1 and 3 gives
    // edges (2,1,5) and (2,3,5). Nets with no driver or no user give no edges, and a node both
    // driving and using a net gets an edge to itself.
    std::size_t d = 0;
    for (std::size_t u = 0; u < uses.size();) {
        const NetId net = uses[u].first;
        std::size_t u_end = u;
        while (u_end < uses.size() && uses[u_end].first == net) ++u_end;
        while (d < drives.size() && drives[d].first < net) ++d;
        for (std::size_t k = d; k < drives.size() && drives[k].first == net; ++k)
            for (std::size_t j = u; j < u_end; ++j) g.edges.push_back({drives[k].second, uses[j].second, net});
        u = u_end;
    }
    return g;
}

}  // namespace korvel
