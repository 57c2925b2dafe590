// The power data of Liberty files (power.h).
//
// Units: `time_unit`, `voltage_unit`, `leakage_power_unit` (a multiplier of
// 1, 10 or 100 and a prefix of the unit s, V, W) and `capacitive_load_unit`
// (a number and ff or pf); without them 1 ns, 1 V, 1 W and 1 pF.  Internal
// power tables are energies in voltage unit squared times capacitance unit.
// A pin's voltage is that of its `related_power_pin`'s `voltage_name` in the
// library's `voltage_map`, else the default operating conditions' voltage,
// else `nom_voltage`.
#include "liberty/power.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvel {

// Finds, per axis, the segment of index points around the axis's value and a fraction t within it.
// It then interpolates linearly for one axis, or bilinearly for two, in the row-major values; a t
// below 0 or above 1 extrapolates. Example: index {1, 2, 4} with values {10, 20, 40} gives segment
// 1, t = 0.5 and 30 at x = 3, and t = 1.5 and 50 at x = 5.
double PowerTable::at(double slew, double load) const {
    // A scalar table (order 0) holds one value; an empty one yields 0.
    if (order == 0) return values.empty() ? 0.0 : values[0];
    // Maps each axis to the argument it reads, so a table whose first axis is the load still gets
    // the load.
    auto value_of = [&](Axis a) { return a == Axis::Slew ? slew : load; };
    // The lower index point of the segment used for x: clamped to the first
    // and last segments, so values outside the index extrapolate.
    auto segment = [](const std::vector<double>& ix, double x, double& t) -> std::size_t {
        const std::size_t n = ix.size();
        // A single index point gives no segment: t is 0, so the lone value is used unchanged.
        if (n < 2) {
            t = 0.0;
            return 0;
        }
        std::size_t lo = 0;
        // At or beyond the last point the last segment is used, with t above 1 past the end.
        // Values at or below the first point keep lo = 0, with t at most 0.
        if (x >= ix[n - 1]) {
            lo = n - 2;
        } else if (x > ix[0]) {
            // upper_bound needs ascending index points; its position minus one is the last point
            // not above x.
            lo = static_cast<std::size_t>(std::upper_bound(ix.begin(), ix.end(), x) - ix.begin()) - 1;
        }
        t = (x - ix[lo]) / (ix[lo + 1] - ix[lo]);
        return lo;
    };
    double t1 = 0.0;
    const std::size_t i = segment(index[0], value_of(axis[0]), t1);
    if (order == 1) {
        // Guarded because segment returned t = 0 and values[i + 1] may not exist.
        if (index[0].size() < 2) return values[0];
        return (1 - t1) * values[i] + t1 * values[i + 1];
    }
    double t2 = 0.0;
    const std::size_t j = segment(index[1], value_of(axis[1]), t2);
    // Values are rows of index[0] by columns of index[1], so v(a, b) is row a, column b.
    const std::size_t cols = index[1].size();
    auto v = [&](std::size_t a, std::size_t b) { return values[a * cols + b]; };
    // With a single point on an axis the neighbour collapses to the same index, which keeps reads
    // inside values; its weight t is 0 there anyway.
    const std::size_t i1 = index[0].size() < 2 ? i : i + 1;
    const std::size_t j1 = cols < 2 ? j : j + 1;
    // The four weights sum to 1; at t1 = t2 = 0.5 each corner contributes a quarter.
    return (1 - t1) * (1 - t2) * v(i, j) + t1 * (1 - t2) * v(i1, j) + t1 * t2 * v(i1, j1) + (1 - t1) * t2 * v(i, j1);
}

// Maps the name through pin_index to its position in pins; null for a name that is not a pin of
// the cell.
const PowerPin* PowerCell::pin(std::string_view name) const {
    auto it = pin_index.find(std::string(name));
    return it == pin_index.end() ? nullptr : &pins[it->second];
}

// Finds a net length from the sorted (fanout, length) points and multiplies it by the per-length
// capacitance; with no points the result is 0. Example: with points (1, 10) and (3, 20) and slope
// 5, fanout 2 gives 15, fanout 5 gives 20 + 2 × 5 = 30, and fanout 0 gives 10 − 5 = 5.
double PowerLibrary::WireLoad::capacitance_of(double fanout) const {
    double length = 0.0;
    if (!fanout_length.empty()) {
        const auto& first = fanout_length.front();
        const auto& last = fanout_length.back();
        if (fanout < first.first) {
            // Below the first point it extrapolates down with the slope, never below a length of
            // 0.
            length = std::max(0.0, first.second - (first.first - fanout) * slope);
        } else if (fanout >= last.first) {
            length = last.second + (fanout - last.first) * slope;
        } else {
            // The loop stops at the first following point above fanout, so f1 > fanout >= f0 and
            // the divisor is nonzero even when fanouts repeat.
            std::size_t k = 0;
            while (fanout_length[k + 1].first <= fanout) ++k;
            const auto& [f0, l0] = fanout_length[k];
            const auto& [f1, l1] = fanout_length[k + 1];
            length = l0 + (fanout - f0) * (l1 - l0) / (f1 - f0);
        }
    }
    return length * capacitance;
}

// Null for an unknown name. cells_ is a vector that add_text appends to, so a returned pointer can
// be invalidated by a later add_file or add_text.
const PowerCell* PowerLibrary::cell(std::string_view name) const {
    auto it = by_name_.find(std::string(name));
    return it == by_name_.end() ? nullptr : &cells_[it->second];
}

// Null for an unknown model name.
const PowerLibrary::WireLoad* PowerLibrary::wire_load(std::string_view name) const {
    auto it = wire_loads_.find(std::string(name));
    return it == wire_loads_.end() ? nullptr : &it->second;
}

namespace {

// Removes one pair of enclosing double quotes; a string quoted on one side only is left as it is.
std::string unquoted(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// "1ns", "10ps", "1V", "1nW": the size of the unit in SI, or NaN.
double unit_scale(std::string text, std::string_view base) {
    // Only a leading run of digits is read as the multiplier, 1 when there is none. A decimal
    // multiplier such as "1.5ns" therefore leaves ".5ns" as the rest and gives NaN.
    text = unquoted(text);
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const double mult = i ? std::strtod(text.substr(0, i).c_str(), nullptr) : 1.0;
    std::string rest = text.substr(i);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // A bare base such as "V" is the unit itself. Otherwise the rest must be exactly one prefix
    // letter followed by the base, compared case-insensitively.
    if (lower(rest) == lower(std::string(base))) return mult;
    if (rest.size() != base.size() + 1 || lower(rest.substr(1)) != lower(std::string(base))) return std::nan("");
    // Example: "10ps" with base "s" gives 10 × 1e-12 = 1e-11. Only lowercase m, u, n, p and f are
    // prefixes, so "1MW" is NaN.
    switch (rest[0]) {
        case 'k': case 'K': return mult * 1e3;
        case 'm': return mult * 1e-3;
        case 'u': return mult * 1e-6;
        case 'n': return mult * 1e-9;
        case 'p': return mult * 1e-12;
        case 'f': return mult * 1e-15;
        default: return std::nan("");
    }
}

// The numbers of a complex attribute's values ("0.1, 0.2", "0.3, 0.4").
bool numbers(const std::vector<std::string>& args, std::vector<double>& out) {
    // Appends to out without clearing it, so callers that reuse a vector clear it first. An
    // argument list with no numbers succeeds and adds nothing. Backslashes are skipped along with
    // spaces, commas and line breaks, so continued lines read as one list.
    for (const std::string& arg : args) {
        const char* p = arg.c_str();
        for (;;) {
            while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\\') ++p;
            if (!*p) break;
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            // Text that strtod cannot read as a number fails the whole list, though numbers
            // already appended stay in out.
            if (end == p) return false;
            out.push_back(v);
            p = end;
        }
    }
    return true;
}

// Returns the values of the last complex attribute of this name in the group, or null.
const std::vector<std::string>* complex_attr(const LibertyGroup& g, std::string_view name) {
    const std::vector<std::string>* found = nullptr;
    for (const auto& [key, values] : g.complex)
        if (key == name) found = &values;
    return found;
}

// The axes of a named table template. order counts the leading variables given, known[k] is false
// for a variable that is neither a transition nor a load, and index[k] holds the raw index points
// in library units.
struct Template {
    std::uint8_t order = 0;
    std::array<PowerTable::Axis, 2> axis{};
    std::array<bool, 2> known{true, true};
    std::array<std::vector<double>, 2> index;
};

// Sizes of the library's units in SI; the defaults are 1 ns, 1 pF, 1 V and 1 W.
struct Units {
    double time = 1e-9, cap = 1e-12, volt = 1.0, power = 1.0;
};

// Reads one library group. units must run first, because wire_loads, cell and read_table use the
// unit sizes, voltages and templates it fills. The group reference and the source view it holds
// must outlive it.
class Reader {
public:
    Reader(const LibertyGroup& lib, std::string_view source) : lib_(lib), source_(source) {}

    Result<void> units() {
        if (auto* v = lib_.attribute("time_unit")) u_.time = unit_scale(*v, "s");
        if (auto* v = lib_.attribute("voltage_unit")) u_.volt = unit_scale(*v, "V");
        if (auto* v = lib_.attribute("leakage_power_unit")) u_.power = unit_scale(*v, "W");
        if (auto* c = complex_attr(lib_, "capacitive_load_unit")) {
            std::vector<double> n;
            // Needs exactly two values, a single number and ff or pf; (1, ff) gives 1e-15 F per
            // unit.
            if (c->size() != 2 || !numbers({(*c)[0]}, n) || n.size() != 1) return fail(lib_.line, "capacitive_load_unit");
            const std::string suffix = unquoted((*c)[1]);
            if (suffix == "ff" || suffix == "fF") u_.cap = n[0] * 1e-15;
            else if (suffix == "pf" || suffix == "pF") u_.cap = n[0] * 1e-12;
            else return fail(lib_.line, "capacitive_load_unit");
        }
        // unit_scale gives NaN for text it cannot read; the capacitance unit was already checked
        // above.
        for (double s : {u_.time, u_.volt, u_.power})
            if (std::isnan(s)) return fail(lib_.line, "a unit (time_unit, voltage_unit or leakage_power_unit)");
        // Supply voltages.
        for (const auto& [key, values] : lib_.complex) {
            // Entries without two values, or whose second value is not a single number, are
            // skipped. A later entry of the same name replaces an earlier one.
            if (key != "voltage_map" || values.size() != 2) continue;
            std::vector<double> n;
            if (numbers({values[1]}, n) && n.size() == 1) voltage_map_[unquoted(values[0])] = n[0] * u_.volt;
        }
        std::string op_name;
        if (auto* v = lib_.attribute("default_operating_conditions")) op_name = unquoted(*v);
        // With a default_operating_conditions name only that group counts; without one, the first
        // operating_conditions group that has a voltage is taken. If neither yields a voltage,
        // nom_voltage is used, and failing that the voltage stays 0.
        for (const LibertyGroup& g : lib_.groups) {
            if (g.type != "operating_conditions" || g.args.empty()) continue;
            if (!op_name.empty() && unquoted(g.args[0]) != op_name) continue;
            if (auto* v = g.attribute("voltage")) {
                voltage_ = std::strtod(v->c_str(), nullptr) * u_.volt;
                have_voltage_ = true;
                break;
            }
        }
        if (!have_voltage_)
            if (auto* v = lib_.attribute("nom_voltage")) {
                voltage_ = std::strtod(v->c_str(), nullptr) * u_.volt;
                have_voltage_ = true;
            }
        // Table templates.
        for (const LibertyGroup& g : lib_.groups) {
            if ((g.type != "lu_table_template" && g.type != "power_lut_template") || g.args.empty()) continue;
            Template t;
            // Reading stops at the first missing variable, so a template with variable_2 but no
            // variable_1 gets order 0.
            for (int k = 0; k < 2; ++k) {
                const std::string* var = g.attribute(k == 0 ? "variable_1" : "variable_2");
                if (!var) break;
                t.order = static_cast<std::uint8_t>(k + 1);
                const std::string v = unquoted(*var);
                if (v == "input_transition_time" || v == "input_net_transition" ||
                    v == "constrained_pin_transition" || v == "related_pin_transition")
                    t.axis[k] = PowerTable::Axis::Slew;
                else if (v == "total_output_net_capacitance" || v == "related_out_total_output_net_capacitance")
                    t.axis[k] = PowerTable::Axis::Load;
                else
                    t.known[k] = false;
                // Unknown variables are only recorded here; read_table fails only when a table
                // uses such an axis. Index points stay in library units until read_table scales
                // them by axis.
                if (auto* ix = complex_attr(g, k == 0 ? "index_1" : "index_2")) numbers(*ix, t.index[k]);
            }
            // A later template of the same name replaces an earlier one.
            templates_[unquoted(g.args[0])] = std::move(t);
        }
        return {};
    }

    // Capacitance is scaled to farads, but slope is kept as written. fanout_length entries need at
    // least two numbers and are sorted so that capacitance_of can walk them.
    Result<void> wire_loads(std::unordered_map<std::string, PowerLibrary::WireLoad>& out, std::string& def) {
        for (const LibertyGroup& g : lib_.groups) {
            if (g.type != "wire_load" || g.args.empty()) continue;
            PowerLibrary::WireLoad w;
            if (auto* v = g.attribute("capacitance")) w.capacitance = std::strtod(v->c_str(), nullptr) * u_.cap;
            if (auto* v = g.attribute("slope")) w.slope = std::strtod(v->c_str(), nullptr);
            for (const auto& [key, values] : g.complex) {
                std::vector<double> n;
                if (key == "fanout_length" && numbers(values, n) && n.size() >= 2) w.fanout_length.emplace_back(n[0], n[1]);
            }
            std::sort(w.fanout_length.begin(), w.fanout_length.end());
            // emplace keeps an existing model of the same name, so across files the first stays.
            // default_wire_load is replaced by each file that sets it.
            out.emplace(unquoted(g.args[0]), std::move(w));
        }
        if (auto* v = lib_.attribute("default_wire_load")) def = unquoted(*v);
        return {};
    }

    // Expects g.args to be non-empty, which add_text checks. Builds the cell in passes: pins and
    // pg pins, then ff/latch state variables, then the variable numbering, then functions with
    // per-pin power and timing, and finally leakage. Functions can only be parsed once every
    // variable is numbered.
    Result<PowerCell> cell(const LibertyGroup& g) {
        PowerCell c;
        c.name = unquoted(g.args[0]);
        auto flag = [&](const char* name) {
            const std::string* v = g.attribute(name);
            // A flag holds only for the exact value "true".
            return v && unquoted(*v) == "true";
        };
        c.macro = flag("is_macro_cell") || flag("is_memory") || flag("interface_timing");
        c.pad = flag("is_pad") || flag("pad_cell");
        if (auto* v = g.attribute("cell_leakage_power")) {
            c.has_cell_leakage = true;
            c.cell_leakage = std::strtod(v->c_str(), nullptr) * u_.power;
        }
        // Pins and pg pins first: they are the variables of every function.
        std::vector<const LibertyGroup*> pin_groups;
        for (const LibertyGroup& p : g.groups) {
            if (p.type == "memory") c.macro = true;
            // pg_pins and pg_primary_power are parallel: entry k tells whether pg pin k has
            // pg_type primary_power.
            if (p.type == "pg_pin" && !p.args.empty()) {
                c.pg_pins.push_back(unquoted(p.args[0]));
                const std::string* t = p.attribute("pg_type");
                c.pg_primary_power.push_back(t && unquoted(*t) == "primary_power");
                continue;
            }
            if (p.type != "pin") continue;
            // A pin group may name several pins; each becomes its own pin with the same
            // attributes. pin_groups gets one entry per pin, so pin_groups[i] is the group of
            // pins[i].
            for (const std::string& name : p.args) {
                PowerPin pin;
                pin.name = unquoted(name);
                const std::string* dir = p.attribute("direction");
                const std::string d = dir ? unquoted(*dir) : "input";
                pin.direction = d == "output" ? PinDirection::Output
                                : d == "inout" ? PinDirection::InOut
                                : d == "internal" ? PinDirection::Internal
                                                  : PinDirection::Input;
                double cap = 0.0;
                if (auto* v = p.attribute("capacitance")) cap = std::strtod(v->c_str(), nullptr) * u_.cap;
                // capacitance sets both rise and fall; rise_capacitance and fall_capacitance then
                // each override one side.
                pin.capacitance = {cap, cap};
                if (auto* v = p.attribute("rise_capacitance")) pin.capacitance[0] = std::strtod(v->c_str(), nullptr) * u_.cap;
                if (auto* v = p.attribute("fall_capacitance")) pin.capacitance[1] = std::strtod(v->c_str(), nullptr) * u_.cap;
                pin.voltage = voltage_;
                // emplace keeps the first index when a pin name repeats, though the repeated pin
                // is still appended to pins.
                c.pin_index.emplace(pin.name, static_cast<std::uint32_t>(c.pins.size()));
                c.pins.push_back(std::move(pin));
                pin_groups.push_back(&p);
            }
        }
        for (const LibertyGroup& s : g.groups) {
            // An ff or latch names one or two state variables; the second is marked inverted.
            if ((s.type == "ff" || s.type == "latch") && s.args.size() >= 1) {
                c.sequential = true;
                for (std::size_t k = 0; k < std::min<std::size_t>(2, s.args.size()); ++k) {
                    c.states.push_back(unquoted(s.args[k]));
                    c.state_inverted.push_back(k == 1);
                }
            }
        }
        // Pins are numbered first, then states: for pins A, CK, Q and ff(IQ, IQN), IQ is 3 and IQN
        // is 4.
        std::unordered_map<std::string, std::uint32_t> vars;
        for (std::size_t i = 0; i < c.pins.size(); ++i) vars.emplace(c.pins[i].name, static_cast<std::uint32_t>(i));
        for (std::size_t i = 0; i < c.states.size(); ++i)
            vars.emplace(c.states[i], static_cast<std::uint32_t>(c.pins.size() + i));
        auto function = [&](const std::string& text, TruthFunction& out) -> Result<void> {
            auto f = parse_function(unquoted(text), vars);
            if (!f) {
                Failure e = f.take_error();
                return Failure("Liberty file `" + std::string(source_) + "`, cell `" + c.name + "`: " + e.message());
            }
            out = std::move(f).value();
            return {};
        };
        c.next_state.resize(c.states.size());
        // This walk must visit ff and latch groups in the same order, and advance by the same
        // count, as the collection loop above, so that next_state[k] belongs to states[k].
        std::size_t state = 0;
        for (const LibertyGroup& s : g.groups) {
            if ((s.type != "ff" && s.type != "latch") || s.args.empty()) continue;
            const std::string* next = s.attribute(s.type == "ff" ? "next_state" : "data_in");
            if (next)
                if (auto ok = function(*next, c.next_state[state]); !ok) return ok.take_error();
            // The second variable gets the same next-state function; its inversion is recorded
            // only in state_inverted. Without next_state or data_in both functions stay default.
            if (s.args.size() >= 2) c.next_state[state + 1] = c.next_state[state];
            state += std::min<std::size_t>(2, s.args.size());
        }
        // -1 when related_pg_pin is absent or names no pg pin of this cell.
        auto pg_index = [&](const LibertyGroup& grp) -> std::int32_t {
            const std::string* v = grp.attribute("related_pg_pin");
            if (!v) return -1;
            const std::string name = unquoted(*v);
            for (std::size_t k = 0; k < c.pg_pins.size(); ++k)
                if (c.pg_pins[k] == name) return static_cast<std::int32_t>(k);
            return -1;
        };
        for (std::size_t i = 0; i < c.pins.size(); ++i) {
            const LibertyGroup& p = *pin_groups[i];
            PowerPin& pin = c.pins[i];
            if (auto* f = p.attribute("function")) {
                if (auto ok = function(*f, pin.function); !ok) return ok.take_error();
                pin.has_function = true;
            }
            // related_power_pin is mapped to its pg pin's voltage_name and then through
            // voltage_map; a name not found there leaves the library voltage.
            if (auto* v = p.attribute("related_power_pin")) {
                auto it = voltage_map_.find(voltage_name(g, unquoted(*v)));
                if (it != voltage_map_.end()) pin.voltage = it->second;
            }
            for (const LibertyGroup& sub : p.groups) {
                if (sub.type == "internal_power") {
                    InternalPowerGroup ip;
                    ip.pin = static_cast<std::uint32_t>(i);
                    ip.related_pg = pg_index(sub);
                    if (auto* w = sub.attribute("when")) {
                        if (auto ok = function(*w, ip.when); !ok) return ok.take_error();
                        ip.has_when = true;
                    }
                    for (const LibertyGroup& t : sub.groups) {
                        // rise_power fills slot 0, fall_power slot 1, and a power table fills
                        // both.
                        const int rf = t.type == "rise_power" ? 0 : t.type == "fall_power" ? 1 : t.type == "power" ? 2 : -1;
                        if (rf < 0) continue;
                        // Energies scale by the voltage unit squared times the capacitance unit:
                        // with 1 V and 1 pF, a table value of 0.5 becomes 0.5e-12 J.
                        auto table = read_table(t, u_.volt * u_.volt * u_.cap);
                        if (!table) return table.take_error();
                        if (rf == 2) ip.energy = {*table, *table};
                        else ip.energy[rf] = std::move(table).value();
                    }
                    std::vector<std::uint32_t> related;
                    if (auto* r = sub.attribute("related_pin"))
                        if (auto ok = pin_list(c, *r, related); !ok) return ok.take_error();
                    // Without related_pin one group with related -1 is stored; otherwise one copy
                    // per related pin, sharing tables and when.
                    if (related.empty()) {
                        c.internal.push_back(ip);
                    } else {
                        for (std::uint32_t r : related) {
                            ip.related = static_cast<std::int32_t>(r);
                            c.internal.push_back(ip);
                        }
                    }
                } else if (sub.type == "timing") {
                    const std::string* type = sub.attribute("timing_type");
                    const std::string tt = type ? unquoted(*type) : "combinational";
                    // Only combinational, edge, preset, clear and three_state types give output
                    // transitions; any other timing_type is skipped.
                    if (!(tt == "combinational" || tt == "combinational_rise" || tt == "combinational_fall" ||
                          tt == "rising_edge" || tt == "falling_edge" || tt == "preset" || tt == "clear" ||
                          tt.rfind("three_state", 0) == 0))
                        continue;
                    SlewArc arc;
                    arc.to = static_cast<std::uint32_t>(i);
                    if (auto* s = sub.attribute("timing_sense")) {
                        const std::string sense = unquoted(*s);
                        arc.sense = sense == "positive_unate"   ? SlewArc::Sense::Positive
                                    : sense == "negative_unate" ? SlewArc::Sense::Negative
                                                                : SlewArc::Sense::NonUnate;
                    } else if (tt == "combinational" && pin.has_function) {
                        arc.sense = SlewArc::Sense::NonUnate;  // settled below from the function
                    }
                    // Without timing_sense, each related pin's sense is derived from the pin's
                    // function for combinational arcs and is non-unate otherwise, overwriting the
                    // value set above.
                    const bool sense_given = sub.attribute("timing_sense") != nullptr;
                    for (const LibertyGroup& t : sub.groups) {
                        const int rf = t.type == "rise_transition" ? 0 : t.type == "fall_transition" ? 1 : -1;
                        if (rf < 0) continue;
                        auto table = read_table(t, u_.time);
                        if (!table) return table.take_error();
                        arc.transition[rf] = std::move(table).value();
                    }
                    std::vector<std::uint32_t> related;
                    if (auto* r = sub.attribute("related_pin"))
                        if (auto ok = pin_list(c, *r, related); !ok) return ok.take_error();
                    // A timing group without related_pin adds no arc; an unknown related pin fails
                    // the whole cell.
                    for (std::uint32_t r : related) {
                        arc.from = r;
                        if (!sense_given && tt == "combinational" && pin.has_function) arc.sense = unateness(pin.function, r);
                        else if (!sense_given) arc.sense = SlewArc::Sense::NonUnate;
                        c.arcs.push_back(arc);
                    }
                }
            }
        }
        for (const LibertyGroup& l : g.groups) {
            if (l.type != "leakage_power") continue;
            LeakageGroup lg;
            const std::string* v = l.attribute("value");
            // A leakage_power group without value is ignored.
            if (!v) continue;
            // Scaled by the leakage power unit: a value of 10 with 1nW gives 1e-8 W.
            lg.watts = std::strtod(v->c_str(), nullptr) * u_.power;
            lg.related_pg = pg_index(l);
            if (auto* w = l.attribute("when")) {
                if (auto ok = function(*w, lg.when); !ok) return ok.take_error();
                lg.has_when = true;
            }
            c.leakage.push_back(std::move(lg));
        }
        return c;
    }

private:
    Failure fail(std::size_t line, const std::string& what) const {
        return Failure("Liberty file `" + std::string(source_) + "` line " + std::to_string(line) + ": cannot read " + what);
    }

    // A pg pin's `voltage_name` (the name itself when it gives none).
    static std::string voltage_name(const LibertyGroup& cell, const std::string& pg) {
        for (const LibertyGroup& p : cell.groups)
            if (p.type == "pg_pin" && !p.args.empty() && unquoted(p.args[0]) == pg)
                if (auto* v = p.attribute("voltage_name")) return unquoted(*v);
        return pg;
    }

    // Finds var's bit in the function's support; a variable outside the support counts as
    // non-unate. It then compares every row with that bit clear against the same row with it set.
    // For !A, raising A turns 1 into 0, so only down holds and the sense is Negative; for A xor B
    // both hold, giving NonUnate. A variable that never moves the output comes out Positive.
    static SlewArc::Sense unateness(const TruthFunction& f, std::uint32_t var) {
        std::size_t pos = f.support.size();
        for (std::size_t k = 0; k < f.support.size(); ++k)
            if (f.support[k] == var) pos = k;
        if (pos == f.support.size()) return SlewArc::Sense::NonUnate;
        bool up = false, down = false;
        // One row per assignment of the support variables, so rows is 2 to the power of the
        // support size.
        const std::uint64_t rows = std::uint64_t{1} << f.support.size();
        for (std::uint64_t r = 0; r < rows; ++r) {
            if ((r >> pos) & 1) continue;
            const bool lo = f.value(r), hi = f.value(r | (std::uint64_t{1} << pos));
            up |= hi && !lo;
            down |= lo && !hi;
        }
        return up && down ? SlewArc::Sense::NonUnate : down ? SlewArc::Sense::Negative : SlewArc::Sense::Positive;
    }

    // Names are split on spaces only. Each must be a pin of the cell or the call fails, and
    // repeated names are kept.
    Result<void> pin_list(const PowerCell& c, const std::string& text, std::vector<std::uint32_t>& out) const {
        const std::string s = unquoted(text);
        std::size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && s[i] == ' ') ++i;
            std::size_t j = i;
            while (j < s.size() && s[j] != ' ') ++j;
            if (j > i) {
                auto it = c.pin_index.find(s.substr(i, j - i));
                if (it == c.pin_index.end())
                    return Failure("Liberty file `" + std::string(source_) + "`, cell `" + c.name + "`: related pin `" +
                                   s.substr(i, j - i) + "` is not a pin of the cell");
                out.push_back(it->second);
            }
            i = j;
        }
        return {};
    }

    // Starts from the table's template, or from none for scalar, and lets index_1 and index_2 in
    // the table replace the template's. The value count must equal the product of the index sizes:
    // a 3 by 4 template needs 12 values, a scalar table exactly one.
    Result<PowerTable> read_table(const LibertyGroup& t, double scale) const {
        PowerTable table;
        table.present = true;
        const std::string name = t.args.empty() ? std::string("scalar") : unquoted(t.args[0]);
        Template tmpl;
        if (name != "scalar") {
            auto it = templates_.find(name);
            if (it == templates_.end()) return fail(t.line, "table `" + t.type + "`: template `" + name + "` is not defined");
            tmpl = it->second;
        }
        for (int k = 0; k < 2; ++k) {
            if (auto* ix = complex_attr(t, k == 0 ? "index_1" : "index_2")) {
                // Cleared first because numbers appends.
                tmpl.index[k].clear();
                if (!numbers(*ix, tmpl.index[k])) return fail(t.line, "the index of `" + t.type + "`");
            }
        }
        const auto* values = complex_attr(t, "values");
        if (!values || !numbers(*values, table.values)) return fail(t.line, "the values of `" + t.type + "`");
        table.order = tmpl.order;
        std::size_t expect = 1;
        for (int k = 0; k < tmpl.order; ++k) {
            if (!tmpl.known[k]) return fail(t.line, "the axes of `" + t.type + "` (a variable other than transition and load)");
            table.axis[k] = tmpl.axis[k];
            // Index points are scaled by their axis: to seconds for transitions, to farads for
            // loads.
            const double s = tmpl.axis[k] == PowerTable::Axis::Slew ? u_.time : u_.cap;
            for (double& x : tmpl.index[k]) x *= s;
            table.index[k] = tmpl.index[k];
            if (table.index[k].empty()) return fail(t.line, "the index of `" + t.type + "` (none given)");
            expect *= table.index[k].size();
        }
        if (table.values.size() != expect)
            return fail(t.line, "`" + t.type + "`: " + std::to_string(table.values.size()) + " values for " +
                                    std::to_string(expect) + " index points");
        for (double& v : table.values) v *= scale;
        if (table.order == 1) table.index[1].clear();
        return table;
    }

    const LibertyGroup& lib_;
    std::string_view source_;
    Units u_;
    std::unordered_map<std::string, double> voltage_map_;
    // The voltage for pins without a mapped related power pin; 0 when no source gives one.
    double voltage_ = 0.0;
    bool have_voltage_ = false;
    std::unordered_map<std::string, Template> templates_;
};

// Reads through zlib's gzread, which also passes plain uncompressed files through, in 64 KiB
// chunks until gzread returns 0.
Result<std::string> read_whole(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        // gzopen can fail without setting errno; ENOENT is reported then.
        Failure e(IoError::from_errno(errno ? errno : ENOENT));
        e.add_note("reading the Liberty file `" + path + "`");
        return e;
    }
    std::string out;
    char buf[1 << 16];
    for (;;) {
        const int n = gzread(f, buf, sizeof buf);
        if (n < 0) {
            gzclose(f);
            return Failure("Liberty file `" + path + "` cannot be read");
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    gzclose(f);
    return out;
}

}  // namespace

// The path serves as the source name in messages and in files().
Result<void> PowerLibrary::add_file(const std::string& path) {
    auto text = read_whole(path);
    if (!text) return text.take_error();
    return add_text(*text, path);
}

Result<void> PowerLibrary::add_text(std::string_view text, std::string_view source) {
    auto top = parse_liberty(text, source);
    if (!top) return top.take_error();
    if (top->type != "library")
        return Failure("Liberty file `" + std::string(source) + "` does not begin with a `library` group");
    Reader r(*top, source);
    // units must precede wire_loads and cell, which read the unit sizes, voltages and templates it
    // sets.
    if (auto ok = r.units(); !ok) return ok;
    if (auto ok = r.wire_loads(wire_loads_, default_wire_load_); !ok) return ok;
    // The file is recorded before its cells are read. A failing cell stops the call with this
    // file's earlier cells already added.
    files_.emplace_back(source);
    for (const LibertyGroup& g : top->groups) {
        if (g.type != "cell" || g.args.empty()) continue;
        auto c = r.cell(g);
        if (!c) return c.take_error();
        // A cell already defined by an earlier file is still parsed, so its errors still count,
        // but it is then dropped: the first definition wins.
        if (by_name_.contains(c->name)) continue;
        // Counts cells with internal power groups, leakage groups or cell_leakage_power.
        if (!c->internal.empty() || !c->leakage.empty() || c->has_cell_leakage) ++with_power_;
        by_name_.emplace(c->name, cells_.size());
        cells_.push_back(std::move(c).value());
    }
    return {};
}

}  // namespace korvel
