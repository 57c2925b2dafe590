// Gate-level netlists over Liberty cells: supplies left out, the Yosys cell
// order, and the JSON, order and Verilog texts (gate_netlist.h).
#include "design/gate_netlist.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>
#include <unordered_map>

namespace korvel {

namespace {

// Matches when any prefix starts `s`; a prefix longer than `s` cannot match, because `substr` then
// yields all of `s` and the lengths differ.
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
        if (s.substr(0, p.size()) == p) return true;
    return false;
}

// The level a supply net or pin stands for: 1 power, 0 ground, -1 unknown.
int supply_value(std::string_view name, std::string_view pg_type = {}) {
    // Names are compared lowercased and decide before the Liberty `pg_type`: a pin `VDD_core`
    // reads as 1 by its prefix whatever its type says. The default empty `pg_type` leaves only the
    // name to decide.
    const std::string n = ascii_lower(name);
    if (starts_with_any(n, {"vpwr", "vpb", "kapwr", "lowlvpwr", "vpwrin", "vdd", "vcc"})) return 1;
    if (starts_with_any(n, {"vgnd", "vnb", "vss", "gnd"})) return 0;
    if (pg_type == "primary_power" || pg_type == "backup_power" || pg_type == "internal_power") return 1;
    if (pg_type == "primary_ground" || pg_type == "backup_ground" || pg_type == "internal_ground") return 0;
    return -1;
}

// A name as Yosys prints it (`log_id`): public names lose their escape
// unless they would read as an internal name or a number.
std::string shown_id(const std::string& name) {
    // For example `$abc$12` prints as `\$abc$12`, `3x` as `\3x`, and `foo` stays `foo`.
    if (!name.empty() && (name[0] == '$' || name[0] == '\\' || std::isdigit(static_cast<unsigned char>(name[0]))))
        return "\\" + name;
    return name;
}

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void json_bits(std::string& out, const std::vector<std::uint32_t>& bits) {
    out += '[';
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (i) out += ", ";
        switch (bits[i]) {
            case FlatVerilog::kZero: out += "\"0\""; break;
            case FlatVerilog::kOne: out += "\"1\""; break;
            case FlatVerilog::kX: out += "\"x\""; break;
            case FlatVerilog::kZ: out += "\"z\""; break;
            // Net bits are renumbered so that `kFirstNet` prints as 2, the first bit number after
            // the two a Yosys JSON reserves. The four constant codes print as quoted strings
            // instead.
            default: out += std::to_string(bits[i] - FlatVerilog::kFirstNet + 2);
        }
    }
    out += ']';
}

std::string hdlname(const std::vector<std::string>& path) {
    std::string s;
    // Joins the hierarchy with spaces: {"cpu", "alu"} gives "cpu alu".
    for (const std::string& p : path) s += (s.empty() ? "" : " ") + p;
    return s;
}

bool simple_identifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    // `$` may follow the first character, so `n$1` stays plain while `1n` or `a.b` are escaped.
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

// An escaped Verilog identifier ends at whitespace, hence the space after it: `a.b` is written
// `\a.b `.
std::string verilog_id(const std::string& s) { return simple_identifier(s) ? s : "\\" + s + " "; }

const char* direction_text(VerilogDirection d) {
    switch (d) {
        case VerilogDirection::Input: return "input";
        case VerilogDirection::Output: return "output";
        case VerilogDirection::Inout: return "inout";
        case VerilogDirection::None: break;
    }
    // Only reached for `None`. Wires printed with a direction are taken only from port wires,
    // which never have `None`.
    return "";
}

struct KeptCell {
    const FlatVerilog::Leaf* leaf;
    const LibertyCellInterface* lib;
    // Signal pins kept: name, bits, direction.
    std::vector<std::tuple<std::string, std::vector<std::uint32_t>, std::string>> pins;
};

}  // namespace

bool is_supply_name(std::string_view name) {
    const std::string n = ascii_lower(name);
    // Unlike `supply_value`, whole names only: `vdd` is a supply name, `vdd_core` is not.
    for (std::string_view exact : {"vpwr", "vgnd", "vpb", "vnb", "kapwr", "lowlvpwr", "vpwrin", "vdd", "vss", "vcc", "gnd",
                                   "vddio", "vssio", "vddpe", "vddce", "vsse"})
        if (n == exact) return true;
    // These prefixes may be followed only by digits, so `vccd1` and plain `vccd` match while
    // `vccd_x` does not.
    for (std::string_view prefix : {"vccd", "vssd", "vdda", "vssa"})
        if (n.substr(0, prefix.size()) == prefix &&
            std::all_of(n.begin() + static_cast<std::ptrdiff_t>(prefix.size()), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return true;
    return false;
}

std::vector<std::size_t> yosys_topological_order(const std::vector<std::string>& names,
                                                 const std::vector<std::vector<std::size_t>>& drivers,
                                                 const std::vector<bool>& nodes) {
    const std::size_t n = names.size();
    std::vector<std::size_t> by_name;
    for (std::size_t i = 0; i < n; ++i)
        if (nodes[i]) by_name.push_back(i);
    // Ranks give every node its place in name order. They decide both the order of the roots and
    // the order in which each cell's drivers are visited, so the result does not depend on input
    // order.
    std::sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<std::size_t> rank(n, 0);
    for (std::size_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;
    // Each cell's drivers by name, once each.
    std::vector<std::vector<std::size_t>> deps(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!nodes[i]) continue;
        for (std::size_t d : drivers[i])
            if (nodes[d]) deps[i].push_back(d);
        // Drivers come in per bit and may repeat. Sorting by rank puts equal indices next to each
        // other for `unique`, since nodes have distinct ranks.
        std::sort(deps[i].begin(), deps[i].end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
        deps[i].erase(std::unique(deps[i].begin(), deps[i].end()), deps[i].end());
    }
    // `active` marks cells on the current path and `marked` cells already emitted. Meeting an
    // active cell means a combinational loop; that edge is dropped, not followed.
    std::vector<std::uint8_t> active(n, 0), marked(n, 0);
    std::vector<std::size_t> sorted;
    sorted.reserve(by_name.size());
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // cell, next driver
    for (std::size_t root : by_name) {
        if (active[root] || marked[root]) continue;
        stack.emplace_back(root, 0);
        active[root] = 1;
        while (!stack.empty()) {
            // This reference into `stack` is invalidated by the `emplace_back` below. That is why
            // `next` is advanced first and the loop continues straight after pushing, to take the
            // reference again.
            auto& [cell, next] = stack.back();
            if (next < deps[cell].size()) {
                const std::size_t d = deps[cell][next++];
                if (active[d] || marked[d]) continue;  // a loop closes, or already placed
                active[d] = 1;
                stack.emplace_back(d, 0);
                continue;
            }
            active[cell] = 0;
            marked[cell] = 1;
            // A cell is emitted only after all its drivers, so drivers precede their readers. If
            // cell `a` reads cell `z`, the walk from `a` first emits `z`, then `a`. Cells that are
            // not nodes never appear.
            sorted.push_back(cell);
            stack.pop_back();
        }
    }
    return sorted;
}

Result<GateNetlist> read_gate_netlist(const std::vector<VerilogSource>& sources, std::string_view top,
                                      const LibertyLibrary& library) {
    std::unordered_map<std::string, std::vector<std::string>> pin_orders;
    // Caches each Liberty type's pin order: its signal pins, then the power pins that are not also
    // signal pins. An unknown type yields null.
    auto leaf_pins = [&](std::string_view type) -> const std::vector<std::string>* {
        const LibertyCellInterface* lib = library.interface(type);
        if (!lib) return nullptr;
        auto [it, fresh] = pin_orders.try_emplace(std::string(type));
        if (fresh) {
            for (const auto& p : lib->pins) it->second.push_back(p.name);
            for (const auto& [pg, t] : lib->pg_pins)
                if (!lib->pin(pg)) it->second.push_back(pg);
        }
        return &it->second;
    };
    auto flat = flatten_verilog(sources, top, leaf_pins);
    if (!flat) return flat.take_error();
    FlatVerilog& f = *flat;
    {
        // The views point into `f.leaves`, which is not changed while the map lives.
        std::unordered_map<std::string_view, const FlatVerilog::Leaf*> seen;
        for (const FlatVerilog::Leaf& leaf : f.leaves)
            if (auto [it, fresh] = seen.emplace(leaf.name, &leaf); !fresh)
                return Failure(leaf.where + ": a second cell named `" + leaf.name + "` (the first is at " +
                               it->second->where + ")");
    }

    // Supply nets: -2 none, -1 a supply of unknown level, 0 or 1 its level.
    std::vector<std::int8_t> supply(f.bits, -2);
    // Only unset (-2) or unknown (-1) entries change. The first known level a bit gets is never
    // overwritten by later marks.
    auto mark = [&](const std::vector<std::uint32_t>& bits, int value) {
        for (std::uint32_t b : bits)
            if (b >= FlatVerilog::kFirstNet && supply[b] < 0) supply[b] = static_cast<std::int8_t>(value);
    };
    // Only port wires named as supplies seed the supply nets here. The cells' power pins add more
    // below.
    for (const auto& w : f.wires)
        if (w.direction != VerilogDirection::None && is_supply_name(w.name)) mark(w.bits, supply_value(w.name));

    std::map<std::string, std::size_t> idle;
    // The Liberty cells left out, for power analysis (leakage, pin loads): a line
    // per cell, "NAME<tab>TYPE<tab>PIN=POSITION:SIGNAL ..." for its single-bit
    // signal pins, each net named by the first signal holding it (shown names
    // first, by name).
    std::map<std::string, std::string> idle_lines;
    std::vector<std::string> bit_names;
    // Built once, on the first idle cell that asks. Wires not starting with `$` come first, then
    // by name, and each net bit takes the first wire holding it. Bit 3 of wire `data` reads
    // `3:data`.
    auto bit_name = [&](std::uint32_t b) -> const std::string& {
        if (bit_names.empty()) {
            bit_names.resize(f.bits);
            std::vector<const FlatVerilog::Wire*> order;
            for (const auto& w : f.wires) order.push_back(&w);
            std::sort(order.begin(), order.end(), [](const FlatVerilog::Wire* a, const FlatVerilog::Wire* b) {
                return std::pair(a->name[0] == '$', a->name) < std::pair(b->name[0] == '$', b->name);
            });
            for (const FlatVerilog::Wire* w : order)
                for (std::size_t i = 0; i < w->bits.size(); ++i)
                    if (w->bits[i] >= FlatVerilog::kFirstNet && bit_names[w->bits[i]].empty())
                        bit_names[w->bits[i]] = std::to_string(i) + ":" + w->name;
        }
        return bit_names[b];
    };
    std::vector<KeptCell> cells;
    for (const FlatVerilog::Leaf& leaf : f.leaves) {
        const LibertyCellInterface* lib = library.interface(leaf.type);
        if (!lib) {
            std::string signal;
            std::size_t shown = 0;
            for (const auto& [pin, bits] : leaf.pins)
                if (!is_supply_name(pin) && shown++ < 4) signal += (signal.empty() ? "" : ", ") + pin;
            if (!signal.empty()) {
                Failure fail("cell `" + leaf.name + "` is of type `" + leaf.type + "`, which no Liberty file given defines (pins " +
                             signal + "): give the Liberty file of that cell, or the netlist of that module, too");
                fail.add_note("at " + leaf.where);
                return fail;
            }
            // A cell of unknown type is accepted only when every pin it connects is a supply name.
            // It then only marks those nets by pin name and is counted as left out.
            for (const auto& [pin, bits] : leaf.pins) mark(bits, supply_value(pin));
            ++idle[leaf.type];
            continue;
        }
        for (const auto& [pin, bits] : leaf.pins) {
            // Liberty signal pins are handled later. Every other connected pin must be a power or
            // ground pin, whose level comes from its name or else its `pg_type`.
            if (lib->pin(pin)) continue;
            const std::string* pg = lib->pg_type(pin);
            if (!pg)
                return Failure(leaf.where + ": cell `" + leaf.name + "` connects pin `" + pin + "`, which `" + leaf.type +
                               "` does not have");
            mark(bits, supply_value(pin, *pg));
        }
        if (lib->computes_nothing()) {
            ++idle[leaf.type];
            std::string pins;
            for (const auto& [pin, bits] : leaf.pins)
                if (lib->pin(pin) && bits.size() == 1 && bits[0] >= FlatVerilog::kFirstNet && !bit_name(bits[0]).empty())
                    pins += (pins.empty() ? "" : " ") + pin + "=" + bit_name(bits[0]);
            // Keyed by the shown cell name, so the JSON attribute later lists these cells in name
            // order. Only single-bit signal pins on named net bits are recorded.
            idle_lines[shown_id(leaf.name)] = shown_id(leaf.type) + "\t" + pins;
            continue;
        }
        cells.push_back({&leaf, lib, {}});
    }

    // Power pins leave every cell; signal pins on supply nets read constants.
    // A pin written unconnected (`.LO()`) is left out, as if the netlist omitted it.
    std::size_t tied = 0;
    for (KeptCell& c : cells) {
        for (const auto& [pin, bits] : c.leaf->pins) {
            const LibertyPinInterface* p = c.lib->pin(pin);
            // Skips power pins, which have no signal-pin interface, and unconnected pins with no
            // bits, so neither reaches `pins`.
            if (!p || bits.empty()) continue;
            std::vector<std::uint32_t> kept = bits;
            for (std::uint32_t& b : kept) {
                if (b < FlatVerilog::kFirstNet || supply[b] == -2) continue;
                // Any direction other than `input`, `inout` included, fails when it meets a supply
                // bit.
                if (p->direction != "input")
                    return Failure("cell `" + c.leaf->name + "` drives supply net bits from its pin `" + pin + "`");
                if (supply[b] == -1)
                    return Failure("pin `" + pin + "` of cell `" + c.leaf->name +
                                   "` is tied to a supply net whose level is unknown: name the net after its supply "
                                   "(VDD, VSS, vccd1, vssd1...)");
                // The bit is replaced in this pin's copy only, so other users of the supply net
                // are not affected.
                b = supply[b] ? FlatVerilog::kOne : FlatVerilog::kZero;
                ++tied;
            }
            c.pins.emplace_back(pin, std::move(kept), p->direction);
        }
    }

    GateNetlist out;
    out.cells = cells.size();
    const std::string top_name(top);
    // True only for a nonempty wire all of whose bits are supply nets. One constant or ordinary
    // bit keeps the wire among the netnames.
    auto all_supply = [&](const std::vector<std::uint32_t>& bits) {
        return !bits.empty() && std::all_of(bits.begin(), bits.end(), [&](std::uint32_t b) {
            return b >= FlatVerilog::kFirstNet && supply[b] != -2;
        });
    };
    std::vector<std::string> supply_ports, analog_ports;
    std::vector<const FlatVerilog::Wire*> ports, nets;
    // Bits a kept cell connects: an inout port none of whose bits is one is an
    // analog pin of a digital wrapper, and left out.
    std::vector<std::uint8_t> connected(f.bits, 0);
    for (const KeptCell& c : cells)
        for (const auto& [pin, bits, dir] : c.pins)
            for (std::uint32_t b : bits) connected[b] = 1;
    for (const auto& w : f.wires) {
        // A non-supply inout port is dropped when no kept cell connects any of its bits and none
        // of them lies on a supply net.
        if (w.direction == VerilogDirection::Inout && !is_supply_name(w.name) &&
            std::none_of(w.bits.begin(), w.bits.end(),
                         [&](std::uint32_t b) { return connected[b] != 0 || (b >= FlatVerilog::kFirstNet && supply[b] != -2); })) {
            analog_ports.push_back(w.name);
            continue;
        }
        if (w.direction != VerilogDirection::None) {
            bool nets_only_supply = false;
            std::size_t n = 0;
            for (std::uint32_t b : w.bits)
                if (b >= FlatVerilog::kFirstNet) ++n;
            // Requires at least one net bit: a port of constants only stays a port. Constants
            // mixed with supply nets still count as a supply port.
            nets_only_supply = n && std::all_of(w.bits.begin(), w.bits.end(), [&](std::uint32_t b) {
                return b < FlatVerilog::kFirstNet || supply[b] != -2;
            });
            if (nets_only_supply) supply_ports.push_back(w.name);
            else ports.push_back(&w);
        }
        // Ports stay in this list too, so each port also appears under netnames, and the Verilog
        // names bits from both lists.
        if (!all_supply(w.bits)) nets.push_back(&w);
    }
    if (!supply_ports.empty()) {
        std::string line = "supply ports left out: ";
        for (std::size_t i = 0; i < supply_ports.size(); ++i) line += (i ? ", " : "") + supply_ports[i];
        out.notes.push_back(line);
    }
    if (!analog_ports.empty()) {
        std::string line = "inout ports that no cell connects left out: ";
        for (std::size_t i = 0; i < analog_ports.size(); ++i) line += (i ? ", " : "") + analog_ports[i];
        out.notes.push_back(line);
    }
    if (!idle.empty()) {
        std::size_t total = 0;
        std::string kinds;
        for (const auto& [type, count] : idle) {
            total += count;
            kinds += (kinds.empty() ? "" : ", ") + type + " x" + std::to_string(count);
        }
        out.notes.push_back(std::to_string(total) + " cells that compute nothing left out (fill, tap, decap, diode): " + kinds);
    }
    if (tied) out.notes.push_back(std::to_string(tied) + " signal pins tied to a supply net read as constants");

    // The order.
    {
        std::vector<std::string> names;
        names.reserve(cells.size());
        for (const KeptCell& c : cells) names.push_back(c.leaf->name);
        std::vector<std::vector<std::size_t>> drivers_of_bit(f.bits), users_of_bit(f.bits);
        std::vector<bool> nodes(cells.size(), false);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            for (const auto& [pin, bits, dir] : cells[i].pins) {
                const bool out_pin = dir == "output" || dir == "inout";
                // Skipping a register's outputs means nothing is recorded as driven by it. Loops
                // through registers are cut, and a cell becomes a node once any other pin is
                // recorded.
                if (cells[i].lib->sequential && dir == "output") continue;  // a register boundary
                nodes[i] = true;
                for (std::uint32_t b : bits) {
                    if (dir == "input" || dir == "inout") users_of_bit[b].push_back(i);
                    if (out_pin) drivers_of_bit[b].push_back(i);
                }
            }
        }
        std::vector<std::vector<std::size_t>> drivers(cells.size());
        // A reader's drivers are all drivers of each bit it reads; repeats are removed inside the
        // ordering.
        for (std::uint32_t b = 0; b < f.bits; ++b)
            if (!drivers_of_bit[b].empty())
                for (std::size_t u : users_of_bit[b])
                    drivers[u].insert(drivers[u].end(), drivers_of_bit[b].begin(), drivers_of_bit[b].end());
        out.order = "module " + shown_id(top_name) + "\n";
        // One line per ordered cell, after a `module` line holding the top name.
        for (std::size_t i : yosys_topological_order(names, drivers, nodes)) out.order += "  cell " + shown_id(names[i]) + "\n";
    }

    // The JSON netlist.
    std::string& j = out.json;
    j.reserve(cells.size() * 200 + f.wires.size() * 80);
    j += "{\n  \"creator\": \"korvel gate-level netlist reader\",\n  \"modules\": {\n    ";
    json_string(j, shown_id(top_name));
    // The attribute value is the 32-bit binary form of 1.
    j += ": {\n      \"attributes\": {\n        \"top\": \"00000000000000000000000000000001\"";
    if (!idle_lines.empty()) {
        std::string text;
        // One line per left-out cell: "NAME<tab>TYPE<tab>PINS", joined by newlines into a single
        // string attribute.
        for (const auto& [name, line] : idle_lines) text += (text.empty() ? "" : "\n") + name + "\t" + line;
        j += ",\n        \"korvel_idle_cells\": ";
        json_string(j, text);
    }
    j += "\n      },\n      \"ports\": {";
    bool first = true;
    for (const FlatVerilog::Wire* w : ports) {
        j += first ? "\n        " : ",\n        ";
        first = false;
        json_string(j, shown_id(w->name));
        j += ": {\n          \"direction\": \"";
        j += direction_text(w->direction);
        j += "\",\n          \"bits\": ";
        json_bits(j, w->bits);
        if (w->offset) j += ",\n          \"offset\": " + std::to_string(w->offset);
        if (w->upto) j += ",\n          \"upto\": 1";
        j += "\n        }";
    }
    j += "\n      },\n      \"cells\": {";
    first = true;
    for (const KeptCell& c : cells) {
        j += first ? "\n        " : ",\n        ";
        first = false;
        json_string(j, shown_id(c.leaf->name));
        j += ": {\n          \"hide_name\": 0,\n          \"type\": ";
        json_string(j, shown_id(c.leaf->type));
        j += ",\n          \"parameters\": {\n          },\n          \"attributes\": {";
        if (!c.leaf->path.empty()) {
            j += "\n            \"hdlname\": ";
            json_string(j, hdlname(c.leaf->path));
            j += "\n          ";
        }
        j += "},\n          \"port_directions\": {";
        bool first_pin = true;
        for (const auto& [pin, bits, dir] : c.pins) {
            j += first_pin ? "\n            " : ",\n            ";
            first_pin = false;
            json_string(j, shown_id(pin));
            j += ": ";
            json_string(j, dir);
        }
        j += "\n          },\n          \"connections\": {";
        first_pin = true;
        for (const auto& [pin, bits, dir] : c.pins) {
            j += first_pin ? "\n            " : ",\n            ";
            first_pin = false;
            json_string(j, shown_id(pin));
            j += ": ";
            json_bits(j, bits);
        }
        j += "\n          }\n        }";
    }
    j += "\n      },\n      \"netnames\": {";
    first = true;
    for (const FlatVerilog::Wire* w : nets) {
        j += first ? "\n        " : ",\n        ";
        first = false;
        json_string(j, shown_id(w->name));
        j += ": {\n          \"hide_name\": ";
        // Names beginning with `$` are marked hidden.
        j += w->name[0] == '$' ? "1" : "0";
        j += ",\n          \"bits\": ";
        json_bits(j, w->bits);
        j += ",\n          \"attributes\": {";
        if (!w->path.empty()) {
            j += "\n            \"hdlname\": ";
            json_string(j, hdlname(w->path));
            j += "\n          ";
        }
        j += "}";
        if (w->offset) j += ",\n          \"offset\": " + std::to_string(w->offset);
        if (w->upto) j += ",\n          \"upto\": 1";
        j += "\n        }";
    }
    j += "\n      }\n    }\n  }\n}\n";

    // The Verilog netlist: every bit named after the first wire holding it
    // (ports first), other wires assigned from that name.
    std::string& v = out.verilog;
    // For each net bit, the wire and position whose name stands for it. Ports fill it first, then
    // netnames, and the `assign` lines copy every other holder from that name.
    std::vector<std::pair<const FlatVerilog::Wire*, std::size_t>> name_of(f.bits, {nullptr, 0});
    auto declared_range = [](const FlatVerilog::Wire& w) -> std::string {
        if (w.bits.size() == 1 && !w.offset) return "";
        // A 4-bit wire at offset 0 gives `[3:0] `, or `[0:3] ` when `upto`. A single bit at offset
        // 0 gets no range.
        const std::int32_t lo = w.offset, hi = w.offset + static_cast<std::int32_t>(w.bits.size()) - 1;
        return w.upto ? "[" + std::to_string(lo) + ":" + std::to_string(hi) + "] " : "[" + std::to_string(hi) + ":" + std::to_string(lo) + "] ";
    };
    auto bit_ref = [&](const FlatVerilog::Wire& w, std::size_t i) -> std::string {
        if (w.bits.size() == 1 && !w.offset) return verilog_id(w.name);
        // With `upto` the positions run backwards. Bit 0 of a 4-bit `upto` wire at offset 0 is
        // `[3]`.
        const std::int32_t index = w.upto ? w.offset + static_cast<std::int32_t>(w.bits.size() - 1 - i)
                                          : w.offset + static_cast<std::int32_t>(i);
        return verilog_id(w.name) + "[" + std::to_string(index) + "]";
    };
    auto ref = [&](std::uint32_t b) -> std::string {
        switch (b) {
            case FlatVerilog::kZero: return "1'b0";
            case FlatVerilog::kOne: return "1'b1";
            case FlatVerilog::kX: return "1'bx";
            case FlatVerilog::kZ: return "1'bz";
            default: return bit_ref(*name_of[b].first, name_of[b].second);
        }
    };
    for (const FlatVerilog::Wire* w : ports)
        for (std::size_t i = 0; i < w->bits.size(); ++i)
            if (w->bits[i] >= FlatVerilog::kFirstNet && !name_of[w->bits[i]].first) name_of[w->bits[i]] = {w, i};
    for (const FlatVerilog::Wire* w : nets)
        for (std::size_t i = 0; i < w->bits.size(); ++i)
            if (w->bits[i] >= FlatVerilog::kFirstNet && !name_of[w->bits[i]].first) name_of[w->bits[i]] = {w, i};
    v += "module " + verilog_id(top_name) + "(";
    for (std::size_t i = 0; i < ports.size(); ++i) v += (i ? ", " : "") + verilog_id(ports[i]->name);
    v += ");\n";
    for (const FlatVerilog::Wire* w : ports)
        v += std::string("  ") + direction_text(w->direction) + " " + declared_range(*w) + verilog_id(w->name) + ";\n";
    for (const FlatVerilog::Wire* w : nets) v += "  wire " + declared_range(*w) + verilog_id(w->name) + ";\n";
    for (const KeptCell& c : cells) {
        v += "  " + verilog_id(c.leaf->type) + " " + verilog_id(c.leaf->name) + " (";
        bool first_pin = true;
        for (const auto& [pin, bits, dir] : c.pins) {
            v += first_pin ? "\n    ." : ",\n    .";
            first_pin = false;
            v += verilog_id(pin) + "(";
            if (bits.size() == 1) {
                v += ref(bits[0]);
            } else {
                v += "{ ";
                // Written last bit first, so `bits[0]` ends up rightmost: bits {a, b} give `{ b, a
                // }`.
                for (std::size_t i = bits.size(); i-- > 0;) v += ref(bits[i]) + (i ? ", " : " ");
                v += "}";
            }
            v += ")";
        }
        v += "\n  );\n";
    }
    auto assigns = [&](const FlatVerilog::Wire* w) {
        for (std::size_t i = 0; i < w->bits.size(); ++i) {
            const std::uint32_t b = w->bits[i];
            // A bit is skipped only where this wire and position is its chosen name. Constant bits
            // are always assigned from their literals.
            if (b >= FlatVerilog::kFirstNet && name_of[b].first == w && name_of[b].second == i) continue;
            v += "  assign " + bit_ref(*w, i) + " = " + ref(b) + ";\n";
        }
    };
    for (const FlatVerilog::Wire* w : ports) assigns(w);
    // Ports were handled just above; limiting this pass to undirected wires keeps them from being
    // assigned twice.
    for (const FlatVerilog::Wire* w : nets)
        if (w->direction == VerilogDirection::None) assigns(w);
    v += "endmodule\n";
    return out;
}

}  // namespace korvel
