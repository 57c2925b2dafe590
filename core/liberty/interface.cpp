// The pins of Liberty cells as a netlist sees them: signal pins with their
// direction and bus bounds, power and ground pins, and whether the cell
// stores state.  Read for every cell, including those that compute nothing
// or cannot be simulated, since a netlist connects them all.
#include <algorithm>
#include <cctype>

#include "liberty/liberty.h"

namespace korvel {

namespace {

// The two bounds of a bus type as written; either may be the larger, so a bus may count up or
// down.
struct Bounds {
    std::uint32_t from = 0, to = 0;
};

// Reads a bound only when it is one to six decimal digits, so std::stoul sees at most 999999 and
// neither throws nor overflows. A null, empty, signed or spaced value fails: "7" gives 7, and "-1"
// fails.
bool bound(const std::string* v, std::uint32_t& out) {
    if (!v || v->empty() || v->size() > 6) return false;
    for (char c : *v)
        if (c < '0' || c > '9') return false;
    out = static_cast<std::uint32_t>(std::stoul(*v));
    return true;
}

// A type is kept only when both bounds read. A later `type` group of the same name replaces an
// earlier one, so a cell's types, read after the library's, override them.
void read_types(const LibertyGroup& g, std::unordered_map<std::string, Bounds>& types) {
    for (const LibertyGroup& t : g.groups) {
        if (t.type != "type" || t.args.empty()) continue;
        Bounds b;
        if (bound(t.attribute("bit_from"), b.from) && bound(t.attribute("bit_to"), b.to)) types[t.args[0]] = b;
    }
}

// An absent direction inherits `outer` unchanged, which lets bundle members take the bundle's
// direction.
std::string direction_of(const LibertyGroup& g, const std::string& outer) {
    const std::string* d = g.attribute("direction");
    return d ? ascii_lower(*d) : outer;
}

}  // namespace

const LibertyPinInterface* LibertyCellInterface::pin(std::string_view name) const {
    for (const LibertyPinInterface& p : pins)
        if (p.name == name) return &p;
    return nullptr;
}

const std::string* LibertyCellInterface::pg_type(std::string_view name) const {
    for (const auto& [pg, type] : pg_pins)
        if (pg == name) return &type;
    return nullptr;
}

// A cell without any signal pin, or with inputs only, counts as computing nothing.
bool LibertyCellInterface::computes_nothing() const {
    return std::none_of(pins.begin(), pins.end(),
                        [](const LibertyPinInterface& p) { return p.direction == "output" || p.direction == "inout"; });
}

void read_cell_interfaces(const LibertyGroup& library, std::unordered_map<std::string, LibertyCellInterface>& out) {
    std::unordered_map<std::string, Bounds> library_types;
    read_types(library, library_types);
    for (const LibertyGroup& cell : library.groups) {
        // A name already in `out`, from an earlier file or an earlier cell group of the same name,
        // keeps its first interface.
        if (cell.type != "cell" || cell.args.empty() || out.contains(cell.args[0])) continue;
        LibertyCellInterface& c = out[cell.args[0]];
        // A copy, so a cell's own `type` groups reach only that cell.
        std::unordered_map<std::string, Bounds> types = library_types;
        read_types(cell, types);
        // Only input, output and inout pins are kept, and a repeated name keeps its first entry. A
        // bus of bit_from 7 and bit_to 0 gets width 8, as does one of 0 to 7.
        auto add = [&](std::string name, std::string direction, const Bounds* bus) {
            if (direction != "input" && direction != "output" && direction != "inout") return;
            if (c.pin(name)) return;
            LibertyPinInterface p{std::move(name), std::move(direction)};
            if (bus) {
                p.from = bus->from;
                p.to = bus->to;
                p.width = (bus->from <= bus->to ? bus->to - bus->from : bus->from - bus->to) + 1;
            }
            c.pins.push_back(std::move(p));
        };
        for (const LibertyGroup& g : cell.groups) {
            // Any of these groups marks the cell sequential, wherever it stands among the cell's
            // groups.
            if (g.type == "ff" || g.type == "latch" || g.type == "ff_bank" || g.type == "latch_bank") {
                c.sequential = true;
            } else if (g.type == "pg_pin") {
                const std::string* type = g.attribute("pg_type");
                for (const std::string& name : g.args) c.pg_pins.emplace_back(name, type ? *type : std::string());
            } else if (g.type == "pin") {
                // A pin group may name several pins; those without a direction read as inputs.
                for (const std::string& name : g.args) add(name, direction_of(g, "input"), nullptr);
            } else if (g.type == "bus" && !g.args.empty()) {
                const std::string* type = g.attribute("bus_type");
                auto it = type ? types.find(*type) : types.end();
                // A bus whose bus_type is missing or unknown still appears, as a single-bit pin of
                // width 0.
                add(g.args[0], direction_of(g, "input"), it == types.end() ? nullptr : &it->second);
            } else if (g.type == "bundle") {
                const std::string outer = direction_of(g, "input");
                for (const auto& [name, values] : g.complex) {
                    if (name != "members") continue;
                    for (const std::string& m : values) {
                        // A member takes the bundle's direction unless a nested pin group naming
                        // it gives its own; the last such group wins.
                        std::string d = outer;
                        for (const LibertyGroup& pg : g.groups)
                            if (pg.type == "pin" && std::find(pg.args.begin(), pg.args.end(), m) != pg.args.end())
                                d = direction_of(pg, d);
                        add(m, d, nullptr);
                    }
                }
            }
        }
    }
}

}  // namespace korvel
