// Design assembly: netlist cells become cell records through the registry,
// top-level ports become the port table, and `Design::build` runs the whole
// construction from the file contents.
//
// The cell array is allocated once at its final size and filled in evaluation
// order (the reverse of the order-file order).  Every net id a record may hold
// is checked here against the store-size cap, so neither a hostile netlist nor
// a typo can make the store allocate gigabytes; the evaluation pass then
// trusts the ids.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "design/design.h"

#include "cell/simlib/effects.h"
#include "cell/simlib/memory.h"
#include "liberty/liberty.h"

namespace korvel {

namespace {

// Net ids must fit a record's 32-bit slot; the cap keeps the store (about 18
// bytes per net) well below a few gigabytes.
constexpr std::uint64_t kMaxNets = std::uint64_t{1} << 28;

Failure net_too_large(std::uint64_t id) {
    return Failure("Net id `" + std::to_string(id) + "` is too large (at most " + std::to_string(kMaxNets) +
                   " nets are supported)");
}

// Diagnostics go to standard output one whole line at a time, flushed so they
// interleave correctly with the host interpreter's own output.
void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t c;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            n = 2, c = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            n = 3, c = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            n = 4, c = b0 & 0x07;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || c > 0x10FFFF ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// Tracing is on when KORVEL_DEBUG is set to valid UTF-8 (the empty text too).
bool tracing() {
    const char* v = std::getenv("KORVEL_DEBUG");
    return v && valid_utf8(v);
}

// The multi-line rendering of a connection map used by the construction trace.
std::string render_connections(const Connections& conns) {
    if (conns.empty()) return "{}";
    std::string out = "{\n";
    for (const auto& [pin, nets] : conns) {
        out += "    " + debug_quoted(pin) + ": [";
        if (nets.empty()) {
            out += "],\n";
            continue;
        }
        out += '\n';
        for (auto n : nets) out += "        " + std::to_string(n) + ",\n";
        out += "    ],\n";
    }
    out += '}';
    return out;
}

Result<std::uint32_t> connection_net(const BitVal& b) {
    if (b.kind == BitVal::Kind::Net && b.net < kMaxNets) return static_cast<std::uint32_t>(b.net);
    auto id = bit_to_net(b);
    if (!id) return id.take_error();
    if (*id >= kMaxNets) return net_too_large(*id);
    return static_cast<std::uint32_t>(*id);
}

// An input pin with nothing connected: in Verilog it floats (reads z), so
// it is refused as an undefined bit is, with the same way out.
Failure unconnected_input(const std::string& cell, std::string_view type, std::string pin) {
    const std::string note = "Cell `" + cell + "` (type `" + std::string(type) + "`) has no net on input `" + pin +
                             "`: tie it to a constant in the netlist (\"" + pin + "\": [\"0\"] or [\"1\"]), "
                             "or pass undefined_bits=\"zero\" to read unconnected inputs as 0, as undefined bits are";
    CellError e{CellError::Kind::Unconnected, cell};
    e.pin = std::move(pin);
    Failure f = DesignError::cell(std::move(e));
    f.add_note(note);
    return f;
}

// A net driven by two cells has no value of its own: in list order the
// later driver would overwrite the earlier one in every pass, which no
// simulator of the netlist does (Verilog resolves such a net to x where the
// drivers disagree).  Refused with one message that lists the first
// `kShownNets` such nets in net order, each with up to `kShownDrivers` of its
// drivers, and says how many more there are.  Nets are named by their first
// named signal in name order, so the message does not depend on hashing.
Result<void> check_single_drivers(const CellList& list, const FlatNetlist& flat, const NetNumbering& numbering) {
    constexpr std::size_t kShownNets = 8, kShownDrivers = 4;
    const std::size_t count = list.cells.size();
    if (list.cell_net_offsets.size() != count + 1) return {};
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> drivers;  // net -> cells, when more than one
    {
        std::vector<std::uint32_t> first(numbering.used(), UINT32_MAX);
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t k = list.cell_net_offsets[i]; k < list.cell_net_offsets[i + 1]; ++k) {
                const CellNet& cn = list.cell_nets[k];
                if (cn.role != PinRole::Output || cn.net < 2 || cn.net >= first.size()) continue;
                std::uint32_t& d = first[cn.net];
                if (d == UINT32_MAX || d == i) {
                    d = i;
                    continue;
                }
                auto& cells = drivers[cn.net];
                if (cells.empty()) cells.push_back(d);
                if (std::find(cells.begin(), cells.end(), i) == cells.end()) cells.push_back(i);
            }
    }
    if (drivers.empty()) return {};
    std::vector<std::uint32_t> nets;
    for (const auto& [net, cells] : drivers) nets.push_back(net);
    std::sort(nets.begin(), nets.end());
    if (nets.size() > kShownNets) nets.resize(kShownNets);
    std::unordered_map<std::uint32_t, std::string> names;
    for (const auto& [name, ids] : flat.signals)
        for (std::size_t b = 0; b < ids.size(); ++b) {
            if (!drivers.contains(static_cast<std::uint32_t>(ids[b]))) continue;
            std::string text = name.text();
            if (ids.size() > 1) text += "[" + std::to_string(b) + "]";
            std::string& best = names[static_cast<std::uint32_t>(ids[b])];
            if (best.empty() || text < best) best = std::move(text);
        }
    auto cell_name = [&](std::uint32_t i) {
        return i < list.cell_origin.size() ? "`" + flat.cell_names[list.cell_origin[i]].text() + "`"
                                           : "cell " + std::to_string(i);
    };
    std::string text;
    for (const std::uint32_t n : nets) {
        std::vector<std::uint32_t> cells = drivers[n];
        // In netlist order (the list is its reverse).
        std::sort(cells.begin(), cells.end(), std::greater<>());
        if (!text.empty()) text += "; ";
        const std::string id = std::to_string(numbering.netlist_id(n));
        text += names.contains(n) ? "`" + names[n] + "` (net " + id + ")" : "net " + id;
        text += " by ";
        for (std::size_t k = 0; k < std::min(cells.size(), kShownDrivers); ++k)
            text += (k ? ", " : "") + cell_name(cells[k]);
        if (cells.size() > kShownDrivers) text += " and " + std::to_string(cells.size() - kShownDrivers) + " more";
    }
    if (drivers.size() > kShownNets) text += "; and " + std::to_string(drivers.size() - kShownNets) + " more nets";
    Failure f = DesignError::multiple_drivers(std::move(text));
    f.add_note("Every net needs exactly one driving cell; two drivers usually come from a signal assigned in two "
               "places of the source (a register written by two processes). Give each net one driver.");
    return f;
}

}  // namespace

Result<CellList> instantiate_cells(const FlatNetlist& flat, const CellMapping* mapping,
                                   const NetNumbering* numbering, const LibertyLibrary* library,
                                   bool unconnected_inputs_read_zero) {
    const Module& top = flat.top_module();
    CellList list;
    list.cells.reserve(flat.cell_names.size());
    CellBuilder builder = list.builder();
    builder.unconnected_inputs_read_zero = unconnected_inputs_read_zero;

    // Flattening stores the cells in `cell_names` order, so entry i is
    // normally the cell of name i; the hashed lookup covers the rest.
    auto find_cell = [&](std::size_t i, std::string& name) -> const Cell* {
        name = flat.cell_names[i].text();
        if (i < top.cells.size() && top.cells.at_index(i).first == name) return &top.cells.at_index(i).second;
        return top.cells.find(name);
    };
    // The type a cell is built as (after the mapping).
    auto mapped_type = [&](const Cell& cell) -> std::string_view {
        if (mapping)
            if (auto m = mapping->find(cell.type); m != mapping->end()) return m->second.first;
        return cell.type;
    };

    // A cell's connections and parameters, ready for its constructor.  The
    // memory cells, unmerged or whole, leave unused pins undefined (the clock
    // of an asynchronous read port, the data of a write port's disabled
    // bits): their undefined bits read as net 0.
    struct Prepared {
        Connections conns;
        Parameters params;
    };
    auto prepare = [&](const Cell& cell, bool memory, const CellType* reg = nullptr) -> Result<Prepared> {
        Prepared out;
        Connections& conns = out.conns;
        for (const auto& [pin, bits] : cell.connections) {
            std::vector<std::uint32_t> nets;
            nets.reserve(bits.size());
            for (const BitVal& b : bits) {
                if (memory && (b.kind == BitVal::Kind::X || b.kind == BitVal::Kind::Z)) {
                    nets.push_back(0);
                    continue;
                }
                auto id = connection_net(b);
                if (!id) return id.take_error();
                if (!numbering) {
                    nets.push_back(*id);
                    continue;
                }
                const NetId dense = numbering->dense(*id);
                if (dense == NetNumbering::npos) throw InternalFault("connection net " + std::to_string(*id) + " not numbered");
                nets.push_back(static_cast<std::uint32_t>(dense));
            }
            conns.insert_or_assign(pin, std::move(nets));
        }

        for (const auto& [key, value] : cell.parameters) {
            std::uint32_t v;
            if (value.as_u32(v)) out.params.insert_or_assign(key, v);
            else if (!(reg && word::text_parameter(reg->kind->kind, key)))
                print_line("Ignoring parameter `" + key + "=" + value.debug() + "`");
        }

        if (tracing()) print_line("Parsing cell `" + cell.type + "`");

        if (mapping) {
            if (auto m = mapping->find(cell.type); m != mapping->end()) {
                if (const auto& pins = m->second.second) {
                    // Later pins in name order win when two map to one name.
                    Connections renamed;
                    for (auto& [pin, nets] : conns) {
                        auto image = pins->find(pin);
                        if (image == pins->end()) no_entry_found();
                        renamed.insert_or_assign(image->second, std::move(nets));
                    }
                    conns = std::move(renamed);
                }
            }
        }
        return out;
    };

    // The cells of unmerged memories, by MEMID: each memory becomes one
    // `$mem_v2` record in the place of its first cell in evaluation order.
    // Read ports keep the cells' order in the module.
    struct Unmerged {
        std::vector<word::MemoryPart> parts;
        bool built = false;
    };
    std::unordered_map<std::string, Unmerged> memories;
    std::unordered_map<const Cell*, std::pair<Prepared, std::string>> parts;  // cell -> its record's input, MEMID
    for (const auto& [key, cell] : top.cells) {
        if (!mapping && !cell.type.starts_with("$mem")) continue;
        const CellType* reg = lookup_cell_type(mapped_type(cell));
        if (!reg || !word::memory_part(*reg->kind)) continue;
        auto prepared = prepare(cell, true);
        if (!prepared) return prepared.take_error();
        if (tracing()) print_line("Parsing connections: " + render_connections(prepared->conns));
        const AttributeVal* memid = cell.parameters.find("MEMID");
        if (!memid || memid->is_number || memid->text.empty())
            return Failure("Cell `" + key + "` of type `" + std::string(reg->name) + "` names no memory (MEMID)");
        auto& [in, id] = parts.emplace(&cell, std::pair{std::move(prepared).value(), memid->text}).first->second;
        memories[id].parts.push_back({reg->kind->kind, key, &in.conns, &cell.parameters});
    }

    std::string name;
    // Records pushed since the last call come from entry `origin`.
    std::uint32_t origin = 0;
    auto note_origin = [&] { list.cell_origin.resize(list.cells.size(), origin); };
    for (std::size_t i = flat.cell_names.size(); i-- > 0;) {
        note_origin();
        origin = static_cast<std::uint32_t>(i);
        const Cell* cell = find_cell(i, name);
        if (!cell) return DesignError::missing_cell(name);

        std::string_view type = mapped_type(*cell);
        if (auto part = parts.empty() ? parts.end() : parts.find(cell); part != parts.end()) {
            const CellType* reg = lookup_cell_type(type);
            Unmerged& memory = memories.at(part->second.second);
            if (!memory.built) {
                memory.built = true;
                // Yosys names a memory `\name` in MEMID and `name` in `memories`.
                std::string_view memid = part->second.second;
                const Memory* declared = top.memories.find(memid);
                if (!declared && memid.starts_with('\\')) declared = top.memories.find(memid.substr(1));
                auto collected = word::collect_memory(memid, memory.parts, declared);
                if (!collected) return collected.take_error();
                builder.raw_parameters = &collected->raw;
                list.cells.push_back(describe(Kind::Word_mem_v2).construct(collected->conns, collected->params, builder));
                word::set_contents(list.cells.back(), *collected, builder);
                continue;
            }
            builder.raw_parameters = &cell->parameters;
            list.cells.push_back(reg->construct(part->second.first.conns, part->second.first.params, builder));
            if (!builder.unconnected.empty()) return unconnected_input(name, type, std::move(builder.unconnected));
            continue;
        }

        // A whole memory (`$mem`, `$mem_v2`) as its parts: undefined bits as net 0.
        const CellType* reg = lookup_cell_type(type);
        if (!reg && library) {
            // A Liberty cell is built when first used: its functions may be in error.
            auto found = library->find(type);
            if (!found) {
                Failure f = found.take_error();
                f.add_note("Cell `" + name + "` has type `" + std::string(type) + "`, a cell of that Liberty file.");
                return f;
            }
            reg = *found;
        }
        const bool memory = reg && word::whole_memory(*reg->kind);
        auto prepared = prepare(*cell, memory, reg);
        if (!prepared) return prepared.take_error();
        if (memory)
            if (auto ok = word::check_memory(name, type, word::memory_v2(*reg->kind), prepared->conns,
                                             prepared->params);
                !ok)
                return ok.take_error();
        if (!reg) {
            Failure f = DesignError::cell(CellError{CellError::Kind::Unsupported, std::string(type)});
            if (const std::string* why = library ? library->refusal(type) : nullptr) {
                f.add_note("Cell `" + name + "` has type `" + std::string(type) +
                           "`, which its Liberty file defines but korvel cannot simulate with two values: " + *why +
                           ".");
                f.add_note("Map the type onto a cell korvel simulates with cell_mapping={\"" + std::string(type) +
                           "\": (\"<type>\", {\"<pin>\": \"<pin>\", ...})}, for example a buffer for a "
                           "three-state buffer that is always enabled.");
            } else {
                f.add_note(unsupported_cell_note(name, type));
            }
            return f;
        }
        if (tracing()) print_line("Parsing connections: " + render_connections(prepared->conns));
        builder.raw_parameters = &cell->parameters;
        list.cells.push_back(reg->construct(prepared->conns, prepared->params, builder));
        if (!builder.unconnected.empty()) return unconnected_input(name, type, std::move(builder.unconnected));
    }
    note_origin();
    builder.raw_parameters = nullptr;
    list.max_net = builder.max_net;
    list.zeroed_inputs = builder.zeroed_inputs;
    return list;
}

Result<PortTable> build_port_table(const Module& top) {
    PortTable table;
    table.reserve(top.ports.size());
    for (const auto& [name, port] : top.ports) {
        if (port.direction == PortDirection::Inout) return DesignError::port(PortError::direction("inout"));
        table.insert_or_assign(name, PortEntry{1, port.bits.size(), port.direction});
    }
    return table;
}

const char* const kUndefinedBitsNote =
    "pass undefined_bits=\"zero\" to map undefined bits to 0, as Yosys's setundef -zero does";

namespace {

// True for the failure of an "x" or "z" bit where a net is expected.
bool undefined_bit_failure(const Failure& f) {
    if (!f.is(DesignError::Kind::Port)) return false;
    const auto* port = std::get_if<PortError>(&std::get<DesignError>(f.value()).payload);
    return port && port->undefined_bit;
}

Failure with_undefined_note(Failure f) {
    if (undefined_bit_failure(f)) f.add_note(kUndefinedBitsNote);
    return f;
}

}  // namespace

Result<std::unique_ptr<Design>> Design::build(std::string_view netlist_bytes, std::string_view order_text,
                                              const std::optional<std::string>& separator,
                                              const std::optional<std::string>& top_module,
                                              const CellMapping* mapping, UndefinedBits undefined,
                                              std::size_t* mapped, const LibertyLibrary* library) {
    auto netlist = read_netlist(netlist_bytes);
    if (!netlist) {
        Failure f = netlist.take_error();
        if (auto* json = std::get_if<JsonError>(&f.value())) return DesignError::netlist(*json);
        return f;
    }
    if (undefined == UndefinedBits::Zero) {
        const std::size_t n = map_undefined_bits(*netlist);
        if (mapped) *mapped = n;
    }
    OrderMap order = read_order_file(order_text);
    auto flat = flatten_netlist(std::move(netlist).value(), order, separator, top_module);
    order = {};
    if (!flat) return with_undefined_note(flat.take_error());

    // Every id a cell, port or named signal uses gets a dense id (ids past the
    // cap and constants "x"/"z" are reported below, in their usual order).
    const Module& top = flat->top_module();
    std::vector<std::uint32_t> used;
    auto note = [&used](const BitVal& b) {
        if (b.kind == BitVal::Kind::Net && b.net < kMaxNets) used.push_back(static_cast<std::uint32_t>(b.net));
    };
    for (const auto& [name, cell] : top.cells)
        for (const auto& [pin, bits] : cell.connections)
            for (const BitVal& b : bits) note(b);
    for (const auto& [name, port] : top.ports)
        for (const BitVal& b : port.bits) note(b);
    for (const auto& [name, ids] : flat->signals)
        for (NetId id : ids)
            if (id < kMaxNets) used.push_back(static_cast<std::uint32_t>(id));
    NetNumbering numbering = NetNumbering::of_used(std::move(used));

    auto cells = instantiate_cells(*flat, mapping, &numbering, library, undefined == UndefinedBits::Zero);
    if (!cells) return with_undefined_note(cells.take_error());
    if (mapped) *mapped += cells->zeroed_inputs;

    // The store covers every net the design names or connects, so no record
    // can point past it.
    std::uint64_t max_net = 0;
    for (const auto& [name, ids] : flat->signals)
        for (NetId id : ids) max_net = std::max<std::uint64_t>(max_net, id);
    for (const auto& [name, port] : top.ports)
        for (const BitVal& b : port.bits)
            if (b.kind == BitVal::Kind::Net) max_net = std::max<std::uint64_t>(max_net, b.net);
    if (max_net >= kMaxNets) return net_too_large(max_net);

    auto ports = build_port_table(top);
    if (!ports) return ports.take_error();

    // From here on the named signals speak dense ids.
    auto to_dense = [&numbering](std::vector<NetId>& ids) {
        for (NetId& id : ids) id = numbering.dense(id);
    };
    for (auto& [name, ids] : flat->signals) to_dense(ids);
    for (auto& [name, ids] : flat->signals_by_name) to_dense(ids);

    if (auto ok = check_single_drivers(*cells, *flat, numbering); !ok) return ok.take_error();

    return std::make_unique<Design>(*flat, std::move(cells).value(), std::move(ports).value(), std::move(numbering));
}

}  // namespace korvel
