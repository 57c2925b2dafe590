// Power of a design (power.h): one pass over the cells for loads and drivers,
// one over the nets for activity and transitions, one over the cells for
// their power.
#include "observe/power.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "design/design.h"
#include "netlist/netlist_view.h"

namespace korvel {

namespace {

// Marks a pin slot in pin_nets_ that has no net; net_of returns it, and every caller tests for a
// negative value before indexing nets_.
constexpr std::int64_t kNoNet = -1;

// What the passes gather about one net: capacitance and fanout come from the library pins of its
// loads in connect, density and duty from activity (or clock_network), slew lazily from slew().
struct Net {
    double cap[2] = {0.0, 0.0};  // load pin capacitance, rise and fall
    double wire = 0.0;
    std::uint32_t fanout = 0;
    // The first cell found with an output or inout pin on the net; later drivers are ignored, and
    // -1 means undriven.
    std::int64_t driver = -1;    // cell
    std::uint32_t driver_pin = 0;
    double density = 0.0, duty = 0.0;
    double slew[2] = {0.0, 0.0};
    // Lets slew() walk the driver cone without recursion; state 1 also breaks combinational loops,
    // whose inputs are then taken as they stand.
    std::uint8_t slew_state = 0;  // 0 not computed, 1 in progress, 2 done
    bool clock = false;

    // Worse of rise and fall pin capacitance plus wire, e.g. cap {2e-15, 3e-15} and wire 1e-15
    // give 4e-15.
    double load() const { return std::max(cap[0], cap[1]) + wire; }
};

class Analysis {
public:
    // Keeps references only, so the design, library and options must outlive run().
    Analysis(const Design& d, const PowerLibrary& lib, const PowerOptions& o) : d_(d), lib_(lib), o_(o) {}

    // The order matters: connect builds cells and nets, activity fills density and duty from the
    // store, and clock_network then overwrites them on clock nets before cell_power reads them.
    Result<PowerResult> run() {
        const std::uint64_t steps = d_.time_base().now();
        // Zero steps would make seconds_ and the step count zero, and activity divides by both.
        if (steps == 0) return Failure("no time has passed: run the design before computing its power");
        if (o_.step_seconds <= 0.0) return Failure("the time of a step must be positive");
        // A library with no power data at all is refused, listing its files as "`a`, `b`".
        if (lib_.cells_with_power() == 0) {
            std::string files;
            for (const std::string& f : lib_.files()) files += (files.empty() ? "" : ", ") + ("`" + f + "`");
            return Failure("Liberty file " + files + " holds no power data (no internal_power, leakage_power or "
                           "cell_leakage_power in any cell)");
        }
        // Wall time the run stands for, e.g. 1000 steps of 1e-9 s give 1e-6 s.
        seconds_ = static_cast<double>(steps) * o_.step_seconds;
        NetlistView view(d_);
        if (auto ok = connect(view); !ok) return ok.take_error();
        file_names_ = view.cell_file_names();
        // Cells below this index come from the netlist; the extra and idle cells appended by
        // connect follow, and their names are pushed after.
        simulated_ = file_names_.size();
        for (const PowerOptions::ExtraCell& x : extra_) file_names_.push_back(x.name);
        activity();
        clock_network();
        PowerResult r;
        r.seconds = seconds_;
        r.file_names = std::move(file_names_);
        r.simulated = simulated_;
        r.clock_nets.assign(period_.begin(), period_.end());
        // period_ is an unordered map, so the clock nets are sorted to give a stable order.
        std::sort(r.clock_nets.begin(), r.clock_nets.end());
        const std::size_t n = cells_.size();
        r.internal.assign(n, 0.0);
        r.switching.assign(n, 0.0);
        r.leakage.assign(n, 0.0);
        r.group.assign(n, PowerGroup::Combinational);
        r.type.assign(n, 0);
        r.output_net.assign(n, 0);
        // Keyed by library cell, so every instance of one PowerCell shares a type index, numbered
        // in order of first appearance; without_internal thus names each such type once.
        std::unordered_map<const PowerCell*, std::uint32_t> type_ids;
        std::vector<bool> reported;
        for (std::size_t c = 0; c < n; ++c) {
            const PowerCell& pc = *cells_[c];
            auto [it, fresh] = type_ids.emplace(&pc, static_cast<std::uint32_t>(r.type_names.size()));
            if (fresh) {
                r.type_names.push_back(pc.name);
                if (pc.internal.empty()) r.without_internal.push_back(pc.name);
            }
            r.type[c] = it->second;
            cell_power(c, r);
        }
        return r;
    }

private:
    // pin_at_[c] is where cell c's slots start in the flat pin_nets_, one slot per library pin. If
    // cell 0 has 3 pins, cell 1 starts at 3, and its pin 1 is pin_nets_[4].
    std::int64_t net_of(std::size_t c, std::uint32_t pin) const { return pin_nets_[pin_at_[c] + pin]; }

    // Maps each netlist cell to its library cell and its pins to store nets, summing load
    // capacitance and recording drivers, then appends the extra cells and adds wire capacitance.
    Result<void> connect(const NetlistView& view) {
        const Module& top = view.top_module();
        const std::vector<HierName>& names = view.cell_names();
        nets_.assign(d_.store().net_count(), Net{});
        cells_.reserve(names.size());
        for (std::size_t c = 0; c < names.size(); ++c) {
            const Cell* cell = top.cells.find(names[c].text());
            if (!cell) no_entry_found();
            const PowerCell* pc = lib_.cell(cell->type);
            if (!pc)
                return Failure("Cell `" + names[c].text() + "` is a `" + cell->type +
                               "`, which the Liberty files do not define: give the library that holds it");
            cells_.push_back(pc);
            pin_at_.push_back(pin_nets_.size());
            // Every library pin gets a slot, left at kNoNet unless a connection below fills it.
            pin_nets_.resize(pin_nets_.size() + pc->pins.size(), kNoNet);
            for (const auto& [pin, bits] : cell->connections) {
                auto it = pc->pin_index.find(pin);
                // Only pins the library knows and one-bit connections are used; wider ones stay
                // unconnected.
                if (it == pc->pin_index.end() || bits.size() != 1) continue;
                NetId n;
                // Bits the view cannot map to a store net leave the pin unconnected.
                if (!view.store_net(bits[0], n)) continue;
                pin_nets_[pin_at_[c] + it->second] = n;
                const PowerPin& p = pc->pins[it->second];
                Net& net = nets_[n];
                // An inout pin counts both as a load here and as a possible driver below.
                if (p.direction == PinDirection::Input || p.direction == PinDirection::InOut) {
                    net.cap[0] += p.capacitance[0];
                    net.cap[1] += p.capacitance[1];
                    ++net.fanout;
                }
                if ((p.direction == PinDirection::Output || p.direction == PinDirection::InOut) && net.driver < 0) {
                    net.driver = static_cast<std::int64_t>(c);
                    net.driver_pin = it->second;
                }
            }
        }
        // Extra cells from the options, then the idle ones from the top module's attribute, add
        // load capacitance and fanout but never become drivers.
        extra_ = o_.extra;
        idle_cells(view, extra_);
        for (const PowerOptions::ExtraCell& x : extra_) {
            const PowerCell* pc = lib_.cell(x.type);
            if (!pc)
                return Failure("Cell `" + x.name + "` is a `" + x.type +
                               "`, which the Liberty files do not define: give the library that holds it");
            const std::size_t c = cells_.size();
            cells_.push_back(pc);
            pin_at_.push_back(pin_nets_.size());
            pin_nets_.resize(pin_nets_.size() + pc->pins.size(), kNoNet);
            for (const auto& [pin, n] : x.pins) {
                auto it = pc->pin_index.find(pin);
                if (it == pc->pin_index.end() || n >= nets_.size()) continue;
                pin_nets_[pin_at_[c] + it->second] = n;
                const PowerPin& p = pc->pins[it->second];
                if (p.direction == PinDirection::Input || p.direction == PinDirection::InOut) {
                    nets_[n].cap[0] += p.capacitance[0];
                    nets_[n].cap[1] += p.capacitance[1];
                    ++nets_[n].fanout;
                }
            }
        }
        // Wire capacitance adds the per-net value from the options, indexed by net, and, only for
        // driven nets, the wire load model's value for the net's fanout.
        for (std::size_t n = 0; n < nets_.size(); ++n) {
            if (n < o_.wire_cap.size()) nets_[n].wire += o_.wire_cap[n];
            if (o_.wire_load && nets_[n].driver >= 0) nets_[n].wire += o_.wire_load->capacitance_of(nets_[n].fanout);
        }
        return {};
    }

    // The cells the netlist flow left out for computing nothing, from the top
    // module's attribute: a line per cell, "NAME\tTYPE\tPIN=POSITION:SIGNAL ...",
    // a net named by its place in a named signal.
    void idle_cells(const NetlistView& view, std::vector<PowerOptions::ExtraCell>& out) const {
        // A number attribute, or none, means there are no idle cells.
        const AttributeVal* attr = view.top_module().attributes.find("korvel_idle_cells");
        if (!attr || attr->is_number) return;
        // Signal names to signals, so "POSITION:SIGNAL" can pick the net at that position.
        std::unordered_map<std::string, const NetlistView::Signal*> signals;
        for (const NetlistView::Signal& sig : view.signals()) signals.emplace(sig.name->text(), &sig);
        const std::string& text = attr->text;
        std::size_t at = 0;
        // One line per cell; a trailing newline ends the loop, since `at` passes the end.
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            // The second tab is looked for only after a first one; a line without both, blank
            // lines included, is skipped.
            const std::size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
            if (t2 == std::string::npos) continue;
            // NAME and TYPE are the text before the first tab and between the two tabs.
            PowerOptions::ExtraCell x{line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), {}};
            std::size_t p = t2 + 1;
            // Pin entries are separated by single spaces, e.g. "A=0:data B=3:data" ties pin A to
            // net 0 of signal data and pin B to its net 3.
            while (p < line.size()) {
                std::size_t q = line.find(' ', p);
                if (q == std::string::npos) q = line.size();
                const std::string pin = line.substr(p, q - p);
                p = q + 1;
                // The colon is searched from the '=' on, so only the part after the pin name is
                // split.
                const std::size_t eq = pin.find('='), colon = pin.find(':', eq == std::string::npos ? 0 : eq);
                if (eq == std::string::npos || colon == std::string::npos) continue;
                // strtoull stops at the ':', so POSITION is just the digits after '='.
                const std::size_t position = std::strtoull(pin.c_str() + eq + 1, nullptr, 10);
                auto it = signals.find(pin.substr(colon + 1));
                // An unknown signal or a position past its width drops only that pin; the cell is
                // still added, with the pins that did resolve.
                if (it == signals.end() || position >= it->second->nets.size()) continue;
                x.pins.emplace_back(pin.substr(0, eq), it->second->nets[position]);
            }
            out.push_back(std::move(x));
        }
    }

    // Density is transitions per second since startup, counting only functional ones when the
    // options ask. E.g. 500 toggles over 1e-6 s give 5e8 per second; 400 of 1000 steps at one give
    // duty 0.4.
    void activity() {
        const Store& store = d_.store();
        const TimeBase& tb = d_.time_base();
        const double steps = static_cast<double>(tb.now());
        for (NetId n = 0; n < nets_.size(); ++n) {
            const Store::Startup start = store.startup_counts(n);
            const std::uint64_t tc =
                o_.functional ? store.functional_count(n) - start.functional : store.total_count(n) - start.all;
            nets_[n].density = static_cast<double>(tc) / seconds_;
            nets_[n].duty = static_cast<double>(tb.time_at_one(n)) / steps;
        }
    }

    // From each clock root through every cell that is not a flip-flop or
    // latch, to the outputs its arcs (or its function) connect to the pin.
    void clock_network() {
        // For each net, every non-output pin (cell, pin) that it reaches.
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> loads(nets_.size());  // (cell, pin)
        for (std::size_t c = 0; c < cells_.size(); ++c)
            for (std::uint32_t p = 0; p < cells_[c]->pins.size(); ++p)
                if (const std::int64_t n = net_of(c, p); n >= 0 && cells_[c]->pins[p].direction != PinDirection::Output)
                    loads[static_cast<std::size_t>(n)].emplace_back(static_cast<std::uint32_t>(c), p);
        std::vector<NetId> stack;
        // Roots out of range or with a period that is not positive are skipped.
        for (const auto& [root, period] : o_.clocks) {
            if (root >= nets_.size() || period <= 0.0) continue;
            stack.assign(1, root);
            // emplace keeps the first period a net gets, so a net reached from two roots keeps the
            // earlier root's period.
            period_.emplace(root, period);
            nets_[root].clock = true;
            while (!stack.empty()) {
                const NetId n = stack.back();
                stack.pop_back();
                for (const auto& [c, pin] : loads[n]) {
                    const PowerCell& pc = *cells_[c];
                    // Flip-flops and latches stop the walk; their outputs are not clock nets.
                    if (pc.sequential) continue;
                    for (std::uint32_t out = 0; out < pc.pins.size(); ++out) {
                        if (pc.pins[out].direction != PinDirection::Output) continue;
                        bool through = false;
                        // The clock passes to an output through an arc from the pin, or, for a
                        // cell with no arcs, when the output's function depends on the pin.
                        for (const SlewArc& a : pc.arcs) through |= a.from == pin && a.to == out;
                        if (pc.arcs.empty() && pc.pins[out].has_function)
                            for (auto v : pc.pins[out].function.support) through |= v == pin;
                        const std::int64_t m = net_of(c, out);
                        // Nets already marked are not pushed again, which ends the walk on loops
                        // and shared paths.
                        if (!through || m < 0 || nets_[static_cast<std::size_t>(m)].clock) continue;
                        nets_[static_cast<std::size_t>(m)].clock = true;
                        period_.emplace(static_cast<NetId>(m), period);
                        stack.push_back(static_cast<NetId>(m));
                    }
                }
            }
        }
        for (const auto& [n, period] : period_) {
            // A clock switches twice a period, e.g. period 1e-8 s gives 2e8 transitions per
            // second, and is high half the time; this replaces the simulated activity.
            nets_[n].density = 2.0 / period;
            nets_[n].duty = 0.5;
        }
    }

    // Transition (seconds) of net n for rise (0) or fall (1): the largest the
    // arcs into its driver's pin give, from the transitions at their inputs.
    double slew(NetId root, int rf) {
        // A done net returns at once; otherwise a depth-first walk settles its driver's inputs
        // before the net itself.
        if (nets_[root].slew_state != 2) {
            std::vector<NetId> stack{root};
            while (!stack.empty()) {
                const NetId n = stack.back();
                Net& net = nets_[n];
                if (net.slew_state == 2) {
                    stack.pop_back();
                    continue;
                }
                // Clock and undriven nets keep a slew of 0.
                if (net.clock || net.driver < 0) {
                    net.slew_state = 2;
                    stack.pop_back();
                    continue;
                }
                const std::size_t c = static_cast<std::size_t>(net.driver);
                const PowerCell& pc = *cells_[c];
                bool waiting = false;
                // First visit: mark in progress and push the input nets of arcs into the driver
                // pin that are not visited yet; the net is finished when it comes back to the top.
                if (net.slew_state == 0) {
                    net.slew_state = 1;
                    for (const SlewArc& a : pc.arcs) {
                        if (a.to != net.driver_pin) continue;
                        const std::int64_t m = net_of(c, a.from);
                        if (m >= 0 && nets_[static_cast<std::size_t>(m)].slew_state == 0) {
                            stack.push_back(static_cast<NetId>(m));
                            waiting = true;
                        }
                    }
                }
                if (waiting) continue;
                // Every input is done (or in progress on a loop, taken as it stands).
                for (int to = 0; to < 2; ++to) {
                    double worst = 0.0;
                    for (const SlewArc& a : pc.arcs) {
                        if (a.to != net.driver_pin || !a.transition[to].present) continue;
                        const std::int64_t m = net_of(c, a.from);
                        const Net* in = m >= 0 ? &nets_[static_cast<std::size_t>(m)] : nullptr;
                        auto from_slew = [&](int from) { return in ? in->slew[from] : 0.0; };
                        double s;
                        // Uses the load for this edge only, not the worse of both as load() does.
                        const double load = net.cap[to] + net.wire;
                        // A positive unate arc uses the same input edge, a negative one the
                        // opposite edge, and any other sense the worse of both; an unconnected
                        // input has slew 0.
                        switch (a.sense) {
                            case SlewArc::Sense::Positive: s = a.transition[to].at(from_slew(to), load); break;
                            case SlewArc::Sense::Negative: s = a.transition[to].at(from_slew(1 - to), load); break;
                            default:
                                s = std::max(a.transition[to].at(from_slew(0), load), a.transition[to].at(from_slew(1), load));
                        }
                        // Arcs without a table for this edge are skipped, so a pin with none keeps
                        // 0.
                        worst = std::max(worst, s);
                    }
                    net.slew[to] = worst;
                }
                net.slew_state = 2;
                stack.pop_back();
            }
        }
        return nets_[root].slew[rf];
    }

    double pin_slew(std::size_t c, std::uint32_t pin, int rf) {
        const std::int64_t n = net_of(c, pin);
        return n < 0 ? 0.0 : slew(static_cast<NetId>(n), rf);
    }

    // Probability of variable v of cell c being 1.
    double var_duty(std::size_t c, std::uint32_t v, int depth = 0) {
        const PowerCell& pc = *cells_[c];
        if (v < pc.pins.size()) {
            const std::int64_t n = net_of(c, v);
            return n < 0 ? 0.0 : nets_[static_cast<std::size_t>(n)].duty;
        }
        const std::size_t s = v - pc.pins.size();
        if (s >= pc.next_state.size() || pc.next_state[s].table.empty() || depth > 2) return 0.5;
        const double p = probability(c, pc.next_state[s], depth + 1);
        return pc.state_inverted[s] ? 1.0 - p : p;
    }

    // Probability of f, its variables independent; with `diff`, of the
    // Boolean difference of f with respect to variable `diff_var`.
    double probability(std::size_t c, const TruthFunction& f, int depth = 0, std::int64_t diff_var = -1) {
        // Sums, over the 2^k rows of the truth table, the products of each variable's chance of
        // its row value. E.g. A AND B with duties 0.5 and 0.4: only row 11 is true, giving 0.2.
        const std::size_t k = f.support.size();
        // A constant has no variables: its value, or 0 when its table is empty; it has no
        // difference, so 0.
        if (k == 0) return diff_var >= 0 ? 0.0 : (f.table.empty() ? 0.0 : double(f.value(0)));
        std::size_t pos = k;
        for (std::size_t i = 0; i < k; ++i)
            if (static_cast<std::int64_t>(f.support[i]) == diff_var) pos = i;
        // f cannot depend on a variable outside its support, so its difference is 0.
        if (diff_var >= 0 && pos == k) return 0.0;
        double p[TruthFunction::kMaxSupport];
        for (std::size_t i = 0; i < k; ++i) p[i] = var_duty(c, f.support[i], depth);
        double sum = 0.0;
        const std::uint64_t rows = std::uint64_t{1} << k;
        for (std::uint64_t r = 0; r < rows; ++r) {
            bool v;
            // For the difference, each row with the variable at 0 counts when flipping it changes
            // f, and that variable leaves the weight. For A AND B by A, only B=1 rows count,
            // giving 0.4.
            if (diff_var >= 0) {
                if ((r >> pos) & 1) continue;
                v = f.value(r) != f.value(r | (std::uint64_t{1} << pos));
            } else {
                v = f.value(r);
            }
            if (!v) continue;
            double w = 1.0;
            for (std::size_t i = 0; i < k; ++i) {
                if (i == pos && diff_var >= 0) continue;
                w *= ((r >> i) & 1) ? p[i] : 1.0 - p[i];
            }
            sum += w;
        }
        return sum;
    }

    // The output pin a `when` names, or -1.
    static std::int64_t output_in(const PowerCell& pc, const TruthFunction& f) {
        // The first output pin among the when's variables.
        for (auto v : f.support)
            if (v < pc.pins.size() && pc.pins[v].direction == PinDirection::Output) return v;
        return -1;
    }

    void cell_power(std::size_t c, PowerResult& r) {
        const PowerCell& pc = *cells_[c];
        const auto cell = static_cast<std::uint32_t>(c);
        // all_clock ends false if any output is unconnected or not a clock net.
        bool any_output = false, all_clock = true;
        for (std::uint32_t p = 0; p < pc.pins.size(); ++p) {
            const PowerPin& pin = pc.pins[p];
            const std::int64_t n = net_of(c, p);
            if (pin.direction == PinDirection::Output || pin.direction == PinDirection::InOut) {
                if (n < 0) {
                    all_clock = false;
                    continue;
                }
                const Net& out = nets_[static_cast<std::size_t>(n)];
                if (!any_output) r.output_net[c] = static_cast<NetId>(n);
                any_output = true;
                all_clock &= out.clock;
                // Energy of one transition, 0.5·C·V², e.g. 1e-14 F at 1 V gives 5e-15 J; at 1e8
                // transitions per second that is 5e-7 W.
                const double per_switch = 0.5 * out.load() * pin.voltage * pin.voltage;
                r.switching[c] += per_switch * out.density;
                // Coefficients keep each energy per transition with its net, kind 1 for switching
                // and 0 for internal.
                if (per_switch > 0.0) r.coefficients.push_back({cell, static_cast<NetId>(n), per_switch, 1});
                const double energy = output_energy(c, p, out);
                r.internal[c] += energy * out.density;
                if (energy != 0.0) r.coefficients.push_back({cell, static_cast<NetId>(n), energy, 0});
            }
            // An input pin's own groups: average rise and fall energy at the pin's slew and zero
            // load, weighted by their when.
            if (pin.direction == PinDirection::Input || pin.direction == PinDirection::InOut) {
                double energy = 0.0;
                for (const InternalPowerGroup& g : pc.internal) {
                    if (g.pin != p) continue;
                    const double e = 0.5 * (table(g.energy[0], c, p, 0, 0.0) + table(g.energy[1], c, p, 1, 0.0));
                    double duty = 1.0;
                    if (g.has_when) {
                        const std::int64_t o = output_in(pc, g.when);
                        bool sensitive = false;
                        // When the when names an output whose function reads this pin, the weight
                        // is the chance the pin's toggle changes that output; else the when's
                        // probability.
                        if (o >= 0 && pc.pins[o].has_function)
                            for (auto v : pc.pins[o].function.support) sensitive |= v == p;
                        duty = sensitive ? probability(c, pc.pins[o].function, 0, p) : probability(c, g.when);
                    }
                    energy += e * duty;
                }
                // An unconnected input adds nothing; a connected one adds energy times its net's
                // density.
                if (n >= 0 && energy != 0.0) {
                    r.internal[c] += energy * nets_[static_cast<std::size_t>(n)].density;
                    r.coefficients.push_back({cell, static_cast<NetId>(n), energy, 0});
                }
            }
        }
        r.leakage[c] = leakage(c);
        // The first matching class wins: macro, then pad, then clock, then sequential, else
        // combinational.
        r.group[c] = pc.macro ? PowerGroup::Macro
                     : pc.pad ? PowerGroup::Pad
                     : all_clock ? PowerGroup::Clock
                     : pc.sequential ? PowerGroup::Sequential
                                     : PowerGroup::Combinational;
    }

    double table(const PowerTable& t, std::size_t c, std::uint32_t pin, int rf, double load) {
        // A missing table gives 0.
        if (!t.present) return 0.0;
        return t.at(pin_slew(c, pin, rf), load);
    }

    // Energy per transition of output `p`: its groups' energies weighted by
    // how often their related input makes the output switch.
    double output_energy(std::size_t c, std::uint32_t p, const Net& out) {
        const PowerCell& pc = *cells_[c];
        const PowerPin& pin = pc.pins[p];
        struct Weighted {
            const InternalPowerGroup* g;
            double weight;
        };
        // Only groups of this output with a connected related input are kept.
        std::vector<Weighted> groups;
        std::unordered_map<std::int32_t, double> sums;  // per related pg pin
        for (const InternalPowerGroup& g : pc.internal) {
            if (g.pin != p || g.related < 0) continue;
            const std::int64_t from = net_of(c, static_cast<std::uint32_t>(g.related));
            if (from < 0) continue;
            bool in_function = false;
            if (pin.has_function)
                for (auto v : pin.function.support) in_function |= static_cast<std::int32_t>(v) == g.related;
            // Weight is how often the input makes the output switch: its density times the chance
            // a toggle propagates (Boolean difference when in the function, else the when's
            // probability, else 0.5).
            const double duty = in_function ? probability(c, pin.function, 0, g.related)
                                : g.has_when ? probability(c, g.when)
                                             : 0.5;
            const double w = nets_[static_cast<std::size_t>(from)].density * duty;
            // Weights are summed per related power pin so each pin's energies average by weight.
            sums[g.related_pg] += w;
            groups.push_back({&g, w});
        }
        double energy = 0.0;
        const double load = out.load();
        for (const Weighted& w : groups) {
            const double sum = sums[w.g->related_pg];
            // A power pin whose inputs never switch adds nothing, which also avoids dividing by
            // zero.
            if (sum == 0.0) continue;
            const InternalPowerGroup& g = *w.g;
            SlewArc::Sense sense = SlewArc::Sense::Positive;
            // The first arc from the related input to this output gives the sense; with none,
            // positive.
            for (const SlewArc& a : pc.arcs)
                if (static_cast<std::int32_t>(a.from) == g.related && a.to == p) {
                    sense = a.sense;
                    break;
                }
            const auto from = static_cast<std::uint32_t>(g.related);
            double e = 0.0;
            for (int to = 0; to < 2; ++to) {
                // A negative unate output rise comes from an input fall, so the input's opposite
                // slew is used.
                const int from_rf = sense == SlewArc::Sense::Negative ? 1 - to : to;
                if (g.energy[to].present) e += g.energy[to].at(pin_slew(c, from, from_rf), load);
            }
            // E.g. weights 3e7 and 1e7 on one power pin give 0.75 and 0.25 of each group's mean of
            // rise and fall energy.
            energy += w.weight / sum * e / 2.0;
        }
        return energy;
    }

    // Leakage per primary power pin: a when that always holds takes its value alone; otherwise
    // conditional states weighted by probability, with cell_leakage for the remaining probability;
    // otherwise the unconditional value.
    double leakage(std::size_t c) {
        const PowerCell& pc = *cells_[c];
        struct Summary {
            bool cond = false, cond_true = false, uncond = false;
            double cond_leakage = 0.0, duty_sum = 0.0, true_leakage = 0.0, uncond_leakage = 0.0;
        };
        std::vector<std::pair<std::int32_t, Summary>> sums;
        for (const LeakageGroup& l : pc.leakage) {
            // Leakage on power pins that are not primary is left out.
            if (l.related_pg >= 0 && !pc.pg_primary_power[static_cast<std::size_t>(l.related_pg)]) continue;
            auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == l.related_pg; });
            if (it == sums.end()) it = sums.insert(sums.end(), {l.related_pg, Summary{}});
            Summary& s = it->second;
            if (l.has_when) {
                const double duty = probability(c, l.when);
                // The last group sure to hold wins.
                if (duty >= 1.0) {
                    s.cond_true = true;
                    s.true_leakage = l.watts;
                } else {
                    s.cond_leakage += l.watts * duty;
                    // Zero-watt states do not take probability away from cell_leakage.
                    if (l.watts > 0.0) s.duty_sum += duty;
                    s.cond = true;
                }
            } else {
                s.uncond = true;
                s.uncond_leakage = l.watts;
            }
        }
        // With no groups at all, cell_leakage or 0.
        if (sums.empty()) return pc.has_cell_leakage ? pc.cell_leakage : 0.0;
        double total = 0.0;
        for (const auto& [pg, s] : sums) {
            if (s.cond_true) total += s.true_leakage;
            else if (s.cond) total += s.cond_leakage + (pc.has_cell_leakage ? pc.cell_leakage * (1.0 - s.duty_sum) : 0.0);
            else if (s.uncond) total += s.uncond_leakage;
        }
        return total;
    }

    const Design& d_;
    const PowerLibrary& lib_;
    const PowerOptions& o_;
    double seconds_ = 0.0;
    std::vector<Net> nets_;
    std::vector<const PowerCell*> cells_;
    // Start of each cell's slots in pin_nets_, indexed by cell.
    std::vector<std::size_t> pin_at_;
    // Store net of each cell pin, or kNoNet.
    std::vector<std::int64_t> pin_nets_;
    // Period of each clock net, its root's or the first root that reached it.
    std::unordered_map<NetId, double> period_;
    std::vector<std::string> file_names_;
    std::vector<PowerOptions::ExtraCell> extra_;
    std::size_t simulated_ = 0;
};

}  // namespace

// Builds a fresh analysis for each call, so no state is kept between calls.
Result<PowerResult> compute_power(const Design& design, const PowerLibrary& library, const PowerOptions& options) {
    return Analysis(design, library, options).run();
}

}  // namespace korvel
