// Liberty cells as kinds: reading the cells of a library, and building the
// record of one cell (cell/liberty_rules.h gives the layout).
#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <zlib.h>

#include "design/design.h"
#include "liberty/liberty.h"

namespace korvel {

namespace {

// Null, or any text other than `true` in any letter case, reads as false.
bool truthy(const std::string* v) { return v && (ascii_lower(*v) == "true"); }

// True when `s` is UTF-8 throughout.
bool valid_utf8(std::string_view s) {
    // Pure ASCII returns at once. Otherwise the text is compared with its `liberty_utf8`
    // rewriting, which keeps valid UTF-8 and rewrites every stray byte as its Latin-1 character,
    // so any difference means some byte was not UTF-8.
    for (unsigned char c : s)
        if (c >= 0x80) return liberty_utf8(s) == s;
    return true;
}

// The largest bus index read: wider buses are refused.
constexpr std::uint32_t kMaxBusIndex = 1023;

using BusType = LibertyLibrary::BusType;

// Only the first character counts, in either case: "L" low, "H" high, "N" keep, "T" toggle. Any
// other letter (an `X` too) is Unknown, and a null or empty value is Low.
ClearPreset clear_preset_code(const std::string* v) {
    if (!v || v->empty()) return ClearPreset::Low;
    switch (std::toupper(static_cast<unsigned char>((*v)[0]))) {
        case 'L': return ClearPreset::Low;
        case 'H': return ClearPreset::High;
        case 'N': return ClearPreset::Keep;
        case 'T': return ClearPreset::Toggle;
        default: return ClearPreset::Unknown;
    }
}

// One signal pin as the cell reader sees it. A bundle member starts as a copy of its bundle's
// entry, and the member's own pin group then overrides the fields that group gives.
struct PinInfo {
    std::string name;
    const LibertyGroup* group;  // the pin's own group (or the bus/bundle's)
    std::string direction;
    std::uint32_t width = 0;    // 0: single bit; else a bus of `width` bits
    std::uint32_t from = 0;     // the bus's first index (`bit_from`)
    int step = 1;               // +1 when bit_from <= bit_to
    const LibertyAttribute* function = nullptr;
    const LibertyAttribute* state_function = nullptr;
    const LibertyAttribute* internal_node = nullptr;
    bool three_state = false;
    bool clock = false;

    // The index of bit b of the bus's list (b = 0 its least significant bit):
    // Yosys declares the bus as a vector [bit_from:bit_to], whose least
    // significant bit is `bit_to`.
    std::uint32_t index_of(std::uint32_t b) const {
        // Example: bit_from 0, bit_to 7 (step +1, width 8) gives `to` 7, so bit 0 is index 7. With
        // bit_from 7, bit_to 0 (step -1) the unsigned sum wraps to 0, so bit b is index b.
        const std::uint32_t to = from + static_cast<std::uint32_t>(step * static_cast<int>(width - 1));
        return to - static_cast<std::uint32_t>(step * static_cast<int>(b));
    }
};

// What the groups of a cell say before any function is read.
enum class CellClass : std::uint8_t { Ignored, Refused, Candidate };

// A missing argument gives an empty string, which later lookups treat as an unnamed pin or state.
std::string quoted_arg(const LibertyGroup& g, std::size_t i = 0) { return i < g.args.size() ? g.args[i] : std::string(); }

// Sorts and builds one cell group. `classify` must run before `build`, since it fills the pin
// lists, the ff, latch, statetable and gating pointers that `build` reads. The reader keeps
// references to the cell group and the bus types, which must outlive it.
class CellReader {
public:
    CellReader(const LibertyGroup& cell, const std::unordered_map<std::string, BusType>& types,
               std::string_view source)
        : cell_(cell), types_(types), source_(source) {}

    // Sorts the cell from its groups alone: ignored (no signal output),
    // refused (`refusal()` says why) or to be built.
    CellClass classify() {
        // All pins are collected before `ins_` and `outs_` take pointers into `pins_`, which is
        // not grown afterwards, so those pointers stay valid.
        collect_pins(cell_, nullptr);
        for (const LibertyGroup& g : cell_.groups) {
            // A later ff, latch or statetable group replaces an earlier one of the same type. An
            // ff_bank or latch_bank refuses the cell at once, before its pins are sorted.
            if (g.type == "ff") ff_ = &g;
            else if (g.type == "latch") latch_ = &g;
            else if (g.type == "statetable") table_ = &g;
            else if (g.type == "ff_bank" || g.type == "latch_bank") return refuse("its `" + g.type + "` group is not read");
        }
        gating_ = cell_.attribute("clock_gating_integrated_cell");
        for (const PinInfo& p : pins_) {
            // Directions compare without case. A direction other than input, output or inout puts
            // the pin in neither list.
            const std::string d = ascii_lower(p.direction);
            if (d == "input") ins_.push_back(&p);
            else if (d == "output") outs_.push_back(&p);
            else if (d == "inout") return refuse("pin " + liberty_echo(p.name) + " is inout");
        }
        // Cells that compute nothing: no signal output at all.
        if (outs_.empty()) return CellClass::Ignored;
        // A pad is told by `pad_cell : true` or by any `pad_type` at all.
        if (truthy(cell_.attribute("pad_cell")) || cell_.attribute("pad_type"))
            return refuse("it is a pad cell");
        for (const PinInfo* p : outs_)
            if (p->three_state) return refuse("output " + liberty_echo(p->name) + " is three-state");
        // `error_` may already hold a bus whose bus_type is unknown (see `collect_pins`). It is
        // checked only here, so a cell without outputs is still ignored, and a pad or three-state
        // reason comes first.
        if (!error_.empty()) return refuse(error_);
        const bool stateful = ff_ || latch_ || table_ || gating_;
        // Each output needs a function, state_function or internal_node. A clock gate's output pin
        // is let through without one, because `gate_latch` supplies its function.
        for (const PinInfo* p : outs_) {
            if (p->function || p->state_function || p->internal_node) continue;
            if (gating_ && truthy(p->group->attribute("clock_gate_out_pin"))) continue;
            return refuse("output " + liberty_echo(p->name) +
                          (stateful ? " has no function of the cell's state" : " has no function"));
        }
        return CellClass::Candidate;
    }
    const std::string& refusal() const { return error_; }

    // The kind of a cell `classify` found to be built; a failure names the
    // line and column of what is wrong.
    Result<LibertyCellKind> build() {
        // Variables are numbered as they are added: input bits first, in pin order and each bus
        // bit by bit, then state variables from `k.inputs` on. With A and a bus B of bit_from 1,
        // bit_to 0, A is 0, B[0] is 1 and B[1] is 2.
        LibertyCellKind k;
        k.name = cell_.args.empty() ? std::string() : cell_.args[0];
        // Variables: input bits, then state variables.
        std::unordered_map<std::string, std::uint32_t> vars;
        for (const PinInfo* p : ins_) add_pin(k, *p, PinRole::Input, vars, true);
        k.inputs = static_cast<std::uint32_t>(vars.size());
        // State variables.
        std::vector<std::string> states;
        // An ff or latch names its two state variables in its group arguments (such as IQ, IQN),
        // and a statetable lists its nodes in its second argument. A clock gate alone gets IQ and
        // IQN, which `gate_latch` narrows to IQ.
        if (ff_ || latch_) {
            const LibertyGroup& g = ff_ ? *ff_ : *latch_;
            states = {quoted_arg(g, 0), quoted_arg(g, 1)};
        } else if (table_) {
            states = split(quoted_arg(*table_, 1));
        } else if (gating_) {
            states = {"IQ", "IQN"};
        }
        // An empty state name gets no variable, yet still counts in `k.states`, so later indices
        // stay aligned.
        for (std::size_t i = 0; i < states.size(); ++i)
            if (!states[i].empty()) vars.emplace(states[i], k.inputs + static_cast<std::uint32_t>(i));
        k.states = static_cast<std::uint32_t>(states.size());

        // Only the first failure is kept: once `failure_` is set, later calls neither parse nor
        // overwrite it. The error's offset in the value becomes a line and column through
        // `position`, which follows line continuations.
        auto fn = [&](const LibertyAttribute* a, const std::string& what) -> std::optional<TruthFunction> {
            if (!a || failure_) return std::nullopt;
            std::size_t at = 0;
            auto f = parse_function(a->value, vars, &at);
            if (!f) {
                const auto [line, column] = a->position(at);
                failure_ = LibertyError{std::string(source_), line, column,
                                        what + " of cell " + liberty_echo(k.name) + ": " + f.error().message()};
                return std::nullopt;
            }
            return std::move(f).value();
        };
        // A missing required attribute records a failure that names the group and its line. The
        // null attribute then makes `fn` return nothing, leaving an empty function in its slot.
        auto required = [&](const LibertyGroup& g, const char* attr) -> TruthFunction {
            const LibertyAttribute* a = g.find(attr);
            if (!a && !failure_)
                failure_ = LibertyError{std::string(source_), g.line, 0,
                                        "the `" + g.type + "` group of cell " + liberty_echo(k.name) + " has no `" +
                                            attr + "`"};
            auto f = fn(a, "`" + std::string(attr) + "`");
            return f ? std::move(*f) : TruthFunction{};
        };
        // A missing optional attribute leaves an empty table, which `program` encodes as
        // kNoFunction.
        auto optional = [&](const LibertyGroup& g, const char* attr) -> TruthFunction {
            auto f = fn(g.find(attr), "`" + std::string(attr) + "`");
            return f ? std::move(*f) : TruthFunction{};
        };
        bool clock_gate = gating_ != nullptr;
        // The slot order matters: 0 clocked_on, 1 next_state, 2 clear, 3 preset, and the outputs
        // from 4 on. `match_builtin_rule` and `program` read these indices.
        if (ff_) {
            k.mode = LibertyMode::Flop;
            k.functions.push_back(required(*ff_, "clocked_on"));
            k.functions.push_back(required(*ff_, "next_state"));
            k.functions.push_back(optional(*ff_, "clear"));
            k.functions.push_back(optional(*ff_, "preset"));
            // Checked only after the four functions are parsed, so a parse error found there takes
            // precedence over this one.
            if (ff_->attribute("clocked_on_also")) return fail(ff_->line, "its `ff` group has `clocked_on_also`, which korvel does not read");
            read_vars(k, *ff_);
            // Every variable clocked_on reads becomes a clock variable; only those below
            // `k.inputs` later mark pins as clocks.
            for (auto v : k.functions[0].support) clock_vars_.push_back(v);
        } else if (latch_) {
            k.mode = LibertyMode::Latch;
            k.functions.push_back(required(*latch_, "enable"));
            k.functions.push_back(required(*latch_, "data_in"));
            k.functions.push_back(optional(*latch_, "clear"));
            k.functions.push_back(optional(*latch_, "preset"));
            read_vars(k, *latch_);
        } else if (table_) {
            k.mode = LibertyMode::Table;
            // `read_table` appends one next-value function per node and reports its errors through
            // `error_`.
            if (!read_table(k, *table_, vars)) return fail(table_->line, error_);
        } else if (gating_) {
            // The flavour's own behaviour: a latch on the enable (or none).
            if (!gate_latch(k, *gating_, ins_, vars)) return fail(cell_.line, error_);
        }
        // Failures recorded by `required` and `optional` surface here, before any output is read.
        if (failure_) return std::move(*failure_);

        for (const PinInfo* p : outs_) {
            add_pin(k, *p, PinRole::Output, vars, false);
            // When several are given, `function` wins over `state_function`, which wins over
            // `internal_node`.
            const LibertyAttribute* text = p->function ? p->function : p->state_function;
            if (!text && p->internal_node) text = p->internal_node;
            LibertyAttribute gate;
            // The synthetic attribute lives only for this iteration, which is as long as `text` is
            // used.
            if (!text) {  // a clock gate's output pin (classify checked)
                // Without stored behaviour there is no gate output to stand in for the missing
                // function.
                if (k.mode == LibertyMode::Comb) return fail(cell_.line, "output " + liberty_echo(p->name) + " has no function of the cell's state");
                gate.value = gate_output_;
                gate.line = static_cast<std::uint32_t>(p->group->line);
                text = &gate;
            }
            // A single-bit output gives one function; a bus gives one per bit, least significant
            // first, so `k.outputs` counts bits.
            const std::uint32_t bits = p->width ? p->width : 1;
            for (std::uint32_t b = 0; b < bits; ++b) {
                LibertyAttribute bit;
                const LibertyAttribute* t = text;
                if (p->width) {
                    // Positions in the rewritten text are those of its start.
                    bit.value = bit_of(text->value, b, *p);
                    bit.line = text->line;
                    bit.column = text->column;
                    t = &bit;
                }
                // `t` is never null here, so a missing result always means a parse failure stored
                // in `failure_`.
                auto f = fn(t, "the function of pin " + liberty_echo(p->name));
                if (!f) return std::move(*failure_);
                k.functions.push_back(std::move(*f));
                ++k.outputs;
            }
        }
        // The outputs of a flip-flop, latch or state table are its stored state.
        if (k.mode != LibertyMode::Comb && !clock_gate)
            for (PinSpec& pin : k.pin_specs) pin.stored = pin.role == PinRole::Output;
        // Edge inputs count too, because each adds a variable for its previous level.
        if (k.inputs + k.states + k.edge_inputs.size() > static_cast<std::size_t>(kLibertyMaxVars))
            return fail(cell_.line, "it has more than " + std::to_string(kLibertyMaxVars) +
                                        " input bits and states, more than korvel simulates in one cell");
        // Clock pins: what the clock network starts from (a flip-flop's
        // clocked_on, a statetable's edge inputs, a clock gate's clock).
        for (std::uint32_t v : clock_vars_)
            if (v < k.inputs) k.pin_specs[pin_of_var_[v]].clock = true;
        // Clock-gate clock pins are the input pins flagged `clock` or `clock_gate_clock_pin` by
        // `add_pin`.
        if (clock_gate)
            for (std::uint32_t pin : clock_pins_) k.pin_specs[pin].clock = true;
        k.kind = k.mode == LibertyMode::Comb ? Kind::Lib_COMB : clock_gate ? Kind::Lib_GATE : Kind::Lib_SEQ;
        if (k.mode == LibertyMode::Comb && clock_gate) {
            // A gate without a latch (none_posedge / none_negedge) is still a clock gate.
            k.mode = LibertyMode::Table;
            k.kind = Kind::Lib_GATE;
        }
        return k;
    }

    // The cell's pins as read (bus and bundle pins included).
    const std::vector<PinInfo>& pins() const { return pins_; }

private:
    // The reason is what `refusal()` returns and what `classify` reports when it later finds a
    // pending bus error.
    CellClass refuse(std::string why) {
        error_ = std::move(why);
        return CellClass::Refused;
    }
    // Column 0: these errors point at a group's line, not at a position inside a value.
    Failure fail(std::size_t line, std::string what) const {
        return LibertyError{std::string(source_), line, 0, "cell " + liberty_echo(cell_.args.empty() ? std::string() : cell_.args[0]) + ": " + what};
    }

    // Spaces, tabs and commas all separate, and runs of them give no empty names: `A, B  C` gives
    // A, B, C.
    static std::vector<std::string> split(std::string_view s) {
        std::vector<std::string> out;
        std::string cur;
        for (char c : s) {
            if (c == ' ' || c == '\t' || c == ',') {
                if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) out.push_back(std::move(cur));
        return out;
    }

    // Pins keep the order of the cell's groups. A pin group naming several pins yields one entry
    // per name, internal pins are dropped once `fill` has read their direction, and a bus or
    // bundle is read as a whole.
    void collect_pins(const LibertyGroup& g, const PinInfo* outer) {
        for (const LibertyGroup& c : g.groups) {
            if (c.type == "pin") {
                for (const std::string& name : c.args) {
                    if (outer && outer->width) continue;  // bits of a bus: the bus is the pin
                    PinInfo p = outer ? *outer : PinInfo{};
                    p.name = name;
                    p.width = 0;
                    p.group = &c;
                    fill(p, c);
                    if (ascii_lower(p.direction) == "internal") continue;
                    pins_.push_back(std::move(p));
                }
            } else if (c.type == "bus" || c.type == "bundle") {
                PinInfo p;
                p.name = quoted_arg(c);
                p.group = &c;
                fill(p, c);
                if (c.type == "bus") {
                    const std::string* type = c.attribute("bus_type");
                    auto it = type ? types_.find(*type) : types_.end();
                    // The bus is left out, and the message waits in `error_`; a later unknown bus
                    // replaces it.
                    if (it == types_.end()) {
                        error_ = "bus " + liberty_echo(p.name) + " has no known bus_type";
                        continue;
                    }
                    const BusType& t = it->second;
                    p.from = t.from;
                    p.step = t.from <= t.to ? 1 : -1;
                    // Example: a type of bit_from 7, bit_to 0 gives step -1 and width 8.
                    p.width = (t.from <= t.to ? t.to - t.from : t.from - t.to) + 1;
                    pins_.push_back(p);
                } else {
                    // A bundle: its members are pins, with the bundle's attributes
                    // unless their own pin groups say otherwise.
                    for (const auto& [name, values] : c.complex) {
                        if (name != "members") continue;
                        for (const std::string& m : values) {
                            // The member copies the bundle's entry, group pointer included. A
                            // nested pin group listing it then overrides the attributes it gives
                            // and becomes the member's group, the last such group winning.
                            PinInfo q = p;
                            q.name = m;
                            for (const LibertyGroup& pg : c.groups)
                                if (pg.type == "pin" && std::find(pg.args.begin(), pg.args.end(), m) != pg.args.end())
                                    fill(q, pg), q.group = &pg;
                            pins_.push_back(std::move(q));
                        }
                    }
                }
            }
        }
    }

    // Only what the group gives is overwritten, so a bundle member keeps the bundle's attributes
    // that its own pin group leaves out. A `three_state` attribute counts by its presence,
    // whatever its value.
    static void fill(PinInfo& p, const LibertyGroup& g) {
        if (const std::string* d = g.attribute("direction")) p.direction = *d;
        if (const LibertyAttribute* f = g.find("function")) p.function = f;
        if (const LibertyAttribute* f = g.find("state_function")) p.state_function = f;
        if (const LibertyAttribute* f = g.find("internal_node")) p.internal_node = f;
        if (g.attribute("three_state")) p.three_state = true;
        if (truthy(g.attribute("clock")) || truthy(g.attribute("clock_gate_clock_pin"))) p.clock = true;
    }

    // The function of bit b of a bus output: every bus name in it indexed.
    std::string bit_of(const std::string& text, std::uint32_t b, const PinInfo& out) const {
        // Every bus name gets the output bit's index, not the input bus's own bit order.
        std::string r;
        std::size_t i = 0;
        const std::uint32_t index = out.index_of(b);
        while (i < text.size()) {
            bool replaced = false;
            // The first bus in `pins_` whose name matches at this position is used.
            for (const PinInfo& p : pins_) {
                if (!p.width || text.compare(i, p.name.size(), p.name) != 0) continue;
                const std::size_t end = i + p.name.size();
                // A match counts only as a whole word. It must not be preceded by a letter, digit
                // or underscore, nor followed by one or by `[`, so `DX` and an already indexed
                // `D[2]` stay as written.
                const bool word_start = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
                const bool word_end = end >= text.size() ||
                                      !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' || text[end] == '[');
                if (!word_start || !word_end) continue;
                r += p.name + "[" + std::to_string(index) + "]";
                i = end;
                replaced = true;
                break;
            }
            if (!replaced) r += text[i++];
        }
        return r;
    }

    void add_pin(LibertyCellKind& k, const PinInfo& p, PinRole role,
                 std::unordered_map<std::string, std::uint32_t>& vars, bool variables) {
        // Names live in a deque, whose emplace_back keeps earlier elements in place, so the
        // `c_str` pointer stored in the PinSpec stays valid as more pins are added.
        const std::string& name = k.pin_names.emplace_back(p.name);
        k.pin_specs.push_back({name.c_str(), role, p.width ? PinWidth::List : PinWidth::Bit, false});
        k.bus_width.push_back(p.width);
        const std::uint32_t pin = static_cast<std::uint32_t>(k.pin_specs.size() - 1);
        // Outputs are registered as pins only. `pin_of_var_` maps input variables alone and is
        // indexed by variable number.
        if (!variables) return;
        if (p.clock) clock_pins_.push_back(pin);
        if (!p.width) {
            pin_of_var_.push_back(pin);
            vars.emplace(p.name, static_cast<std::uint32_t>(vars.size()));
            return;
        }
        for (std::uint32_t b = 0; b < p.width; ++b) {
            const std::uint32_t index = p.index_of(b);
            pin_of_var_.push_back(pin);
            // A bus bit's variable is named `B[i]`, the same text `bit_of` writes, so functions
            // over bus bits resolve to these variables.
            vars.emplace(p.name + "[" + std::to_string(index) + "]", static_cast<std::uint32_t>(vars.size()));
        }
    }

    // A value that is not given keeps its default, Low for var1 and High for var2. `has_var` tells
    // whether either was given at all.
    void read_vars(LibertyCellKind& k, const LibertyGroup& g) {
        const std::string* v1 = g.attribute("clear_preset_var1");
        const std::string* v2 = g.attribute("clear_preset_var2");
        k.has_var = v1 || v2;
        k.var1 = v1 ? clear_preset_code(v1) : ClearPreset::Low;
        k.var2 = v2 ? clear_preset_code(v2) : ClearPreset::High;
    }

    // A statetable: `table` rows "inputs : states : next states".
    bool read_table(LibertyCellKind& k, const LibertyGroup& g,
                    const std::unordered_map<std::string, std::uint32_t>& vars) {
        // Statetable inputs may name input bits or state variables; any other name refuses the
        // table.
        const std::vector<std::string> in_names = split(quoted_arg(g, 0));
        const std::uint32_t s = k.states;
        std::vector<std::uint32_t> in_vars;
        for (const std::string& n : in_names) {
            auto it = vars.find(n);
            if (it == vars.end() || it->second >= k.inputs + s) {
                error_ = "statetable input " + liberty_echo(n) + " is not a pin of the cell";
                return false;
            }
            in_vars.push_back(it->second);
        }
        const std::string* text = g.attribute("table");
        if (!text) {
            error_ = "its statetable has no table";
            return false;
        }
        struct Row {
            std::vector<std::string> in, cur, next;
        };
        std::vector<Row> rows;
        std::string row_text;
        // A row needs exactly three colon-separated parts, with as many input entries as the table
        // names inputs and as many current and next entries as there are nodes.
        auto flush = [&](const std::string& r) -> bool {
            std::vector<std::string> parts(1);
            for (char c : r) {
                if (c == ':') parts.emplace_back();
                else parts.back() += c;
            }
            if (parts.size() != 3) return false;
            Row row{split(parts[0]), split(parts[1]), split(parts[2])};
            if (row.in.size() != in_vars.size() || row.cur.size() != s || row.next.size() != s) return false;
            rows.push_back(std::move(row));
            return true;
        };
        // Commas separate rows, while backslashes and newlines are dropped. A row that does not
        // fit stops the loop with its text still in `row_text`, so the check below fails on it
        // again and reports it.
        for (char c : *text) {
            if (c == ',') {
                if (!flush(row_text)) break;
                row_text.clear();
            } else if (c != '\\' && c != '\n') {
                row_text += c;
            }
        }
        if (!row_text.empty() && !flush(row_text)) {
            error_ = "its statetable has a row that does not match its inputs and nodes";
            return false;
        }
        // Edge entries (R, F) read the input's previous level.
        std::vector<std::int32_t> edge_of(in_vars.size(), -1);
        // `edge_of[i]` is the position among `k.edge_inputs` of input i, or -1 when no row uses R
        // or F for it (`~R` and `~F` count too). Each such input gets one previous-level variable
        // and becomes a clock variable.
        for (const Row& r : rows)
            for (std::size_t i = 0; i < r.in.size(); ++i) {
                const std::string e = r.in[i];
                if ((e.find('R') != std::string::npos || e.find('F') != std::string::npos) && edge_of[i] < 0) {
                    edge_of[i] = static_cast<std::int32_t>(k.edge_inputs.size());
                    k.edge_inputs.push_back(in_vars[i]);
                    clock_vars_.push_back(in_vars[i]);
                }
            }
        // Inputs read at their current value: clock pins and edge inputs.
        for (std::uint32_t v : clock_vars_)
            if (v < 32) k.current_inputs |= 1u << v;
        // Bits of pins flagged as clocks are read at their current value too; only variables below
        // 32 fit the mask.
        for (std::uint32_t pin : clock_pins_)
            for (std::uint32_t v = 0; v < pin_of_var_.size(); ++v)
                if (pin_of_var_[v] == pin && v < 32) k.current_inputs |= 1u << v;
        // Previous-level variables are numbered after all inputs and nodes.
        const std::uint32_t edge_base = k.inputs + s;
        // One function per node over inputs, nodes and previous levels.
        std::vector<std::uint32_t> support = in_vars;
        // Support positions are the inputs in table order, then the nodes, then one previous level
        // per edge input, the same positions `var[]` uses below.
        for (std::uint32_t i = 0; i < s; ++i) support.push_back(k.inputs + i);
        for (std::size_t e = 0; e < k.edge_inputs.size(); ++e) support.push_back(edge_base + static_cast<std::uint32_t>(e));
        if (support.size() > TruthFunction::kMaxSupport) {
            error_ = "its statetable reads more than " + std::to_string(TruthFunction::kMaxSupport) + " variables";
            return false;
        }
        // Example: 4 inputs, 1 node and 1 edge input give a support of 6 and 64 rows; ten table
        // rows of 5 entries each make 3200 operations, far below kMaxWork.
        const std::uint64_t count = std::uint64_t{1} << support.size();
        const std::uint64_t entries = std::max<std::uint64_t>(1, rows.size() * (in_vars.size() + s));
        if (count * entries > TruthFunction::kMaxWork) {
            error_ = "its statetable is too large to tabulate: " + std::to_string(count) + " rows of " +
                     std::to_string(entries) + " entries, past the bound of " +
                     std::to_string(TruthFunction::kMaxWork) + " row operations";
            return false;
        }
        // An entry as the set of (level now, level before) it matches: bit
        // now + 2 * before, before 0 or 1 (an input without edges reads its
        // level as both).  L H - X R F ~R ~F, and alternatives like L/H.
        auto entry_mask = [](const std::string& entry) {
            // Bit 0 is low now and before, bit 1 rising, bit 2 falling, bit 3 high both times. So
            // L is 0101, H 1010, ~R is all but rising (1101), and `L/H` ORs to 1111. An unknown
            // token adds nothing, so it never matches.
            unsigned m = 0;
            std::size_t start = 0;
            while (start <= entry.size()) {
                std::size_t end = entry.find('/', start);
                if (end == std::string::npos) end = entry.size();
                const std::string_view e = std::string_view(entry).substr(start, end - start);
                if (e == "-" || e == "X") m |= 0b1111;
                else if (e == "L") m |= 0b0101;
                else if (e == "H") m |= 0b1010;
                else if (e == "R") m |= 0b0010;
                else if (e == "F") m |= 0b0100;
                else if (e == "~R") m |= 0b1101;
                else if (e == "~F") m |= 0b1011;
                start = end + 1;
            }
            return m;
        };
        // A word of 64 table rows where an input or node matches its entry.
        auto matching = [](unsigned m, std::uint64_t now, const std::uint64_t* before) {
            // Without a previous level, an entry matches a level only if it accepts that level
            // whatever came before. So R (0010) matches nothing, and ~R (1101) matches only low.
            if (!before) {
                // Without edges: R and F never match, L and H by the level now.
                const bool low = (m & 0b0101) == 0b0101, high = (m & 0b1010) == 0b1010;
                return (low ? ~now : 0) | (high ? now : 0);
            }
            std::uint64_t w = 0;
            if (m & 1) w |= ~now & ~*before;
            if (m & 2) w |= now & ~*before;
            if (m & 4) w |= ~now & *before;
            if (m & 8) w |= now & *before;
            return w;
        };
        struct Compiled {
            std::vector<unsigned> in, cur;
            std::vector<char> next;  // per node: 'L', 'H' or 0 (no change)
        };
        std::vector<Compiled> compiled;
        for (const Row& r : rows) {
            Compiled c;
            for (const std::string& e : r.in) c.in.push_back(entry_mask(e));
            for (const std::string& e : r.cur) {
                // A node's current level: L and H (and - X) only.
                const unsigned m = entry_mask(e);
                // A node's current entry maps L to 0101, H to 1010, and - or X to 1111; any other
                // token gives 0, which never matches.
                c.cur.push_back((m & 0b0101) == 0b0101 ? (m & 0b1010) == 0b1010 ? 0b1111 : 0b0101
                                : (m & 0b1010) == 0b1010 ? 0b1010 : 0);
            }
            // Only L and H set a node; N, -, X or anything else leaves it unchanged.
            for (const std::string& n : r.next) c.next.push_back(n == "L" ? 'L' : n == "H" ? 'H' : 0);
            compiled.push_back(std::move(c));
        }
        // In a 64-row word, pattern i has bit r set where bit i of r is 1. Support positions from
        // 6 on are constant within a block, taken from bit pos-6 of the block number.
        static constexpr std::uint64_t kPattern[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull,
                                                      0xF0F0F0F0F0F0F0F0ull, 0xFF00FF00FF00FF00ull,
                                                      0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
        const std::uint64_t blocks = (count + 63) / 64;
        std::vector<TruthFunction> tables(s);
        for (TruthFunction& f : tables) {
            f.support = support;
            // At least one word even for a support of fewer than five variables.
            f.table.assign(static_cast<std::size_t>((count + 31) / 32), 0);
        }
        std::vector<std::uint64_t> var(support.size()), next(s), cond(compiled.size());
        for (std::uint64_t block = 0; block < blocks; ++block) {
            for (std::size_t pos = 0; pos < support.size(); ++pos)
                var[pos] = pos < 6 ? kPattern[pos] : ((block >> (pos - 6)) & 1 ? ~0ull : 0ull);
            // Which rows match (the first match decides).
            for (std::size_t r = 0; r < compiled.size(); ++r) {
                // A row matches where every input and node entry matches. The loop stops early
                // once no row of the word is left.
                std::uint64_t c = ~0ull;
                for (std::size_t i = 0; i < in_vars.size() && c; ++i)
                    c &= matching(compiled[r].in[i], var[i],
                                  edge_of[i] < 0 ? nullptr : &var[in_vars.size() + s + edge_of[i]]);
                for (std::uint32_t j = 0; j < s && c; ++j) c &= matching(compiled[r].cur[j], var[in_vars.size() + j], nullptr);
                cond[r] = c;
            }
            for (std::uint32_t node = 0; node < s; ++node) {
                // N, -, X and no matching row: no change (two values: X keeps the state).
                std::uint64_t value = var[in_vars.size() + node], matched = 0;
                // A node keeps its current level unless a row matches. `hit` keeps only rows no
                // earlier row matched, so the first matching row decides.
                for (std::size_t r = 0; r < compiled.size(); ++r) {
                    const std::uint64_t hit = cond[r] & ~matched;
                    matched |= cond[r];
                    if (compiled[r].next[node] == 'L') value &= ~hit;
                    else if (compiled[r].next[node] == 'H') value |= hit;
                }
                // Example: a support of 3 gives count 8, so only the low 8 bits are kept.
                if (count < 64) value &= (std::uint64_t{1} << count) - 1;
                std::vector<std::uint32_t>& t = tables[node].table;
                // One 64-row block fills two 32-bit table words; the second is skipped when the
                // table has only one word (count at most 32).
                t[2 * block] = static_cast<std::uint32_t>(value);
                if (2 * block + 1 < t.size()) t[2 * block + 1] = static_cast<std::uint32_t>(value >> 32);
            }
        }
        for (TruthFunction& f : tables) k.functions.push_back(std::move(f));
        return true;
    }

    // clock_gating_integrated_cell without a latch or statetable of its own:
    // the behaviour the flavour names, as a one-node statetable.
    bool gate_latch(LibertyCellKind& k, const std::string& flavour, const std::vector<const PinInfo*>& ins,
                    std::unordered_map<std::string, std::uint32_t>& vars) {
        // Each role is taken from a flag on the pin's own group, the last flagged pin winning. The
        // flavour must start with `latch` or `none`; `negedge`, `precontrol` and `postcontrol`
        // anywhere in it change the behaviour.
        const PinInfo* clock = nullptr;
        const PinInfo* enable = nullptr;
        const PinInfo* test = nullptr;
        for (const PinInfo* p : ins) {
            if (truthy(p->group->attribute("clock_gate_clock_pin"))) clock = p;
            if (truthy(p->group->attribute("clock_gate_enable_pin"))) enable = p;
            if (truthy(p->group->attribute("clock_gate_test_pin"))) test = p;
        }
        if (!clock || !enable) {
            error_ = "clock gate without clock_gate_clock_pin and clock_gate_enable_pin";
            return false;
        }
        const std::string f = ascii_lower(flavour);
        const bool negedge = f.find("negedge") != std::string::npos;
        const bool latched = f.starts_with("latch");
        const bool pre = f.find("precontrol") != std::string::npos;
        const bool post = f.find("postcontrol") != std::string::npos;
        if (!latched && !f.starts_with("none")) {
            error_ = "clock gating flavour " + liberty_echo(flavour) + " is not known";
            return false;
        }
        if ((pre || post) && !test) {
            error_ = "clock gate " + liberty_echo(flavour) + " without clock_gate_test_pin";
            return false;
        }
        // Precontrol ORs the test pin into the enable before the latch.
        const std::string en = pre && test ? "(" + enable->name + "|" + test->name + ")" : enable->name;
        // The one node IQ: a latch open while the clock is at its passive level.
        k.mode = LibertyMode::Table;
        k.states = 1;
        // Only IQ remains, as variable `k.inputs`, and the kind has a single node.
        vars.erase("IQN");
        auto clock_var = vars.find(clock->name);
        if (clock_var == vars.end() || clock->width || enable->width || (test && test->width)) {
            error_ = "clock gate whose clock, enable or test pin is a bus";
            return false;
        }
        const std::uint32_t clk = clock_var->second;
        clock_vars_.push_back(clk);
        k.current_inputs |= clk < 32 ? 1u << clk : 0;
        // Example: for latch_posedge with clock CK and enable EN the node is `(!CK&EN)|(CK&IQ)`,
        // open while CK is low. For a `none` flavour the node just follows the enable.
        std::string next = latched ? (negedge ? "(" + clock->name + "&" + en + ")|(!" + clock->name + "&IQ)"
                                              : "(!" + clock->name + "&" + en + ")|(" + clock->name + "&IQ)")
                                   : en;
        auto nf = parse_function(next, vars);
        if (!nf) {
            // This message carries no position, so the failure reported points at the cell's line.
            error_ = nf.error().message();
            return false;
        }
        k.functions.push_back(std::move(nf).value());
        std::string held = "IQ";
        // Postcontrol ORs the test pin in after the latch, and a `none` flavour gates with the
        // enable directly.
        if (post && test) held = "(IQ|" + test->name + ")";
        if (!latched) held = en;
        // Example: latch_posedge gives `(CK&IQ)`, and a negedge flavour `(CK|!IQ)`. `build` uses
        // this text for the output that has no function.
        gate_output_ = negedge ? "(" + clock->name + "|!" + held + ")" : "(" + clock->name + "&" + held + ")";
        return true;
    }

    const LibertyGroup& cell_;
    const std::unordered_map<std::string, BusType>& types_;
    std::string_view source_;
    const LibertyGroup* ff_ = nullptr;
    const LibertyGroup* latch_ = nullptr;
    const LibertyGroup* table_ = nullptr;
    // The `clock_gating_integrated_cell` value, or null when the cell is not a clock gate.
    const std::string* gating_ = nullptr;
    std::vector<PinInfo> pins_;
    std::vector<const PinInfo*> ins_, outs_;
    // The first failure met while parsing functions in `build`.
    std::optional<Failure> failure_;
    std::vector<std::uint32_t> pin_of_var_;  // input variable -> pin
    // Variables read as clocks: clocked_on's support, statetable edge inputs and a gate's clock.
    std::vector<std::uint32_t> clock_vars_;
    std::vector<std::uint32_t> clock_pins_;
    std::string gate_output_;
    // Shared by `classify` (the refusal reason) and `build` (the message passed to `fail`).
    std::string error_;
};

}  // namespace

Result<std::string> read_liberty_file(const std::string& path, std::uint64_t max_bytes,
                                      const InterruptCheck* interrupt) {
    auto io = [&](int err) {
        Failure f(IoError::from_errno(err));
        f.add_note("reading the Liberty file `" + path + "`");
        return f;
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return io(errno);
    std::string raw;
    char buf[1 << 16];
    InterruptPoller poll(interrupt);
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file);
        raw.append(buf, n);
        // A short read ends the loop, at end of file or on an error, which `ferror` tells apart
        // below.
        if (n < sizeof buf) break;
        // A plain file larger than the bound is refused as it is read; a
        // gzip'ed one is bounded by what it inflates to.
        if (raw.size() > max_bytes && !(static_cast<unsigned char>(raw[0]) == 0x1f && static_cast<unsigned char>(raw[1]) == 0x8b))
            break;
        // Checked once per 64 KiB chunk; the file is closed before returning.
        if (poll.stop()) {
            std::fclose(file);
            return Interrupted{0};
        }
    }
    const bool failed = std::ferror(file);
    // errno is taken before `fclose`, which could change it.
    const int err = errno;
    std::fclose(file);
    if (failed) return io(err);
    auto too_large = [&] {
        return LibertyError{path, 0, 0,
                            "its text is larger than " + std::to_string(max_bytes) +
                                " bytes, the most korvel reads (the environment variable KORVEL_LIBERTY_MAX_BYTES "
                                "sets another bound)"};
    };
    const bool gzipped = raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0x1f &&
                         static_cast<unsigned char>(raw[1]) == 0x8b;
    if (!gzipped) {
        if (raw.size() > max_bytes) return too_large();
        return raw;
    }
    std::string out;
    z_stream z{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    // zlib counts input in `uInt`, so the raw bytes are fed in pieces of at most UINT32_MAX; `fed`
    // is how many have been handed over so far.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(raw.size(), UINT32_MAX));
    std::size_t fed = z.avail_in;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        const int r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        // Refilled before the status checks below, so at those checks `avail_in` 0 means every
        // byte of the file has been fed.
        if (z.avail_in == 0 && fed < raw.size()) {
            const std::size_t more = std::min<std::size_t>(raw.size() - fed, UINT32_MAX);
            z.next_in = reinterpret_cast<Bytef*>(raw.data() + fed);
            z.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        // Checked after each inflate step of at most 64 KiB, so a small file that inflates hugely
        // is stopped soon after it passes the bound.
        if (out.size() > max_bytes) {
            inflateEnd(&z);
            return too_large();
        }
        if (r == Z_STREAM_END) {
            // Another member may follow (as `cat a.gz b.gz` writes); trailing zeros end the file.
            const std::size_t rest = raw.size() - (fed - z.avail_in);
            // `rest` counts the bytes zlib has not consumed. A new gzip header restarts inflation
            // on them, while anything else after a member ends reading.
            if (rest >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
                inflateReset(&z);
                continue;
            }
            break;
        }
        // No progress with all input consumed: the data ends inside a member.
        if (r == Z_BUF_ERROR && z.avail_in == 0) {
            inflateEnd(&z);
            return LibertyError{path, 0, 0,
                                "the gzip'ed file is truncated: it ends after " + std::to_string(raw.size()) +
                                    " bytes, inside its compressed data (" + std::to_string(out.size()) +
                                    " bytes of text so far)"};
        }
        if (r != Z_OK && r != Z_BUF_ERROR) {
            const std::string why = z.msg ? z.msg : "corrupt data";
            inflateEnd(&z);
            return LibertyError{path, 0, 0, "the gzip'ed file is corrupt: " + why};
        }
        if (poll.stop()) {
            inflateEnd(&z);
            return Interrupted{0};
        }
    }
    inflateEnd(&z);
    return out;
}

namespace {

// The single variable a function is (polarity in `inverted`), or -1.
int single_variable(const TruthFunction& f, bool& inverted) {
    // With one support variable, table bits 0 and 1 decide: 2 (0b10) is the variable itself and 1
    // its complement. A constant over one variable (0 or 3) is refused.
    if (f.support.size() != 1) return -1;
    const unsigned t = f.table[0] & 3;
    if (t != 1 && t != 2) return -1;
    inverted = t == 1;
    return static_cast<int>(f.support[0]);
}

// True when f is (d & !se) | (si & se) for some order of its three variables;
// fills d, se, si.
bool scan_mux(const TruthFunction& f, std::uint32_t& d, std::uint32_t& se, std::uint32_t& si) {
    // Tries all six ways to give the three support positions the roles d, se and si. Each is
    // checked on all 8 rows, and the first that fits is taken.
    if (f.support.size() != 3) return false;
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& q : perms) {
        bool ok = true;
        for (unsigned r = 0; r < 8 && ok; ++r) {
            const bool vd = (r >> q[0]) & 1, vse = (r >> q[1]) & 1, vsi = (r >> q[2]) & 1;
            ok = f.value(r) == (vse ? vsi : vd);
        }
        if (ok) {
            d = f.support[q[0]], se = f.support[q[1]], si = f.support[q[2]];
            return true;
        }
    }
    return false;
}

}  // namespace

// Flip-flops and latches of one output whose behaviour is a built-in ASAP7
// kind's run as that kind: its rule keeps the state in the output net, as
// here the outputs keep their value until the cell first acts.
static void match_builtin_rule(LibertyCellKind& k) {
    // Only cells with one output, at most four inputs, no bus pins and no clear or preset are
    // matched. Slot 4 is the output's function, slot 0 the clock or enable, slot 1 next_state or
    // data_in.
    if (k.outputs != 1 || k.inputs > 4 || (k.mode != LibertyMode::Flop && k.mode != LibertyMode::Latch)) return;
    for (std::size_t i = 0; i < k.bus_width.size(); ++i)
        if (k.bus_width[i]) return;
    if (!k.functions[2].table.empty() || !k.functions[3].table.empty()) return;  // clear, preset
    bool out_inverted = false;
    const int state = single_variable(k.functions[4], out_inverted);
    if (state < 0 || static_cast<std::uint32_t>(state) < k.inputs) return;
    // The output is IQ or IQN (or their complements): its value relative to IQ.
    const bool inverted = (static_cast<std::uint32_t>(state) == k.inputs + 1) != out_inverted;
    bool clock_inverted = false;
    const int clock = single_variable(k.functions[0], clock_inverted);
    if (clock < 0 || static_cast<std::uint32_t>(clock) >= k.inputs) return;
    const TruthFunction& next = k.functions[1];
    bool data_inverted = false;
    const int data = single_variable(next, data_inverted);
    if (k.mode == LibertyMode::Latch) {
        // A latch matches only with a plain data input and a non-inverted output; an inverted
        // enable selects Std_DLL.
        if (data < 0 || data_inverted || static_cast<std::uint32_t>(data) >= k.inputs || inverted) return;
        k.rule = clock_inverted ? Kind::Std_DLL : Kind::Std_DHL;
        k.rule_inputs = {static_cast<std::uint32_t>(clock), static_cast<std::uint32_t>(data)};
        return;
    }
    // A plain data input picks among four flip-flop kinds by clock polarity and output polarity.
    if (data >= 0 && !data_inverted && static_cast<std::uint32_t>(data) < k.inputs) {
        k.rule = clock_inverted ? (inverted ? Kind::Std_DFFLQN : Kind::Std_DFFLQ)
                                : (inverted ? Kind::Std_DFFHQN : Kind::Std_DFFHQ);
        k.rule_inputs = {static_cast<std::uint32_t>(clock), static_cast<std::uint32_t>(data)};
        return;
    }
    std::uint32_t d = 0, se = 0, si = 0;
    // Only the inverted-output scan flip-flop is matched; its inputs are listed clock, d, se, si.
    if (inverted && scan_mux(next, d, se, si) && d < k.inputs && se < k.inputs && si < k.inputs) {
        k.rule = clock_inverted ? Kind::Std_SDFL : Kind::Std_SDFH;
        k.rule_inputs = {static_cast<std::uint32_t>(clock), d, se, si};
    }
}

Result<void> LibertyLibrary::add_file(const std::string& path, std::uint64_t max_bytes,
                                      const InterruptCheck* interrupt) {
    auto text = read_liberty_file(path, max_bytes, interrupt);
    if (!text) return text.take_error();
    return add_text(*text, path, interrupt);
}

Result<void> LibertyLibrary::add_text(std::string_view bytes, std::string_view source, const InterruptCheck* interrupt) {
    // Names and messages are UTF-8: a file in Latin-1 (or with a stray byte)
    // reads as its Latin-1 characters.
    std::string transcoded;
    std::string_view text = bytes;
    // The transcoded text is kept in `transcoded`, which lives until parsing here is done; valid
    // UTF-8 is parsed as given.
    if (!valid_utf8(bytes)) {
        transcoded = liberty_utf8(bytes);
        text = transcoded;
    }
    auto top = parse_liberty(text, source, LibertyScope::Cells, interrupt);
    if (!top) return top.take_error();
    if (top->type != "library")
        return LibertyError{std::string(source), top->line, 0,
                            "the file does not begin with a `library` group (it begins with " + liberty_echo(top->type) + ")"};
    // Files live in a deque, so the `&file` and `&g` pointers kept by entries stay valid as later
    // files are added.
    File& file = files_.emplace_back(File{std::string(source), std::move(top).value(), {}});
    file_names_.emplace_back(source);
    // Interfaces are read for every cell, ignored and refused ones included;
    // `read_cell_interfaces` keeps the first definition of a name.
    read_cell_interfaces(file.top, interfaces_);
    for (const LibertyGroup& g : file.top.groups) {
        if (g.type != "type" || g.args.empty()) continue;
        BusType t;
        // Bounds beyond kMaxBusIndex leave the type unknown: a bus of it is refused.
        auto bound = [](const std::string* v, std::uint32_t& out) {
            // An absent bound counts as read and stays 0. An empty value, more than six
            // characters, a non-digit or a value above kMaxBusIndex leave the type out. Example:
            // bit_from 0 with no bit_to gives a one-bit type 0..0.
            if (!v || v->empty() || v->size() > 6) return v == nullptr;
            for (char c : *v)
                if (c < '0' || c > '9') return false;
            out = static_cast<std::uint32_t>(std::stoul(*v));
            return out <= kMaxBusIndex;
        };
        if (bound(g.attribute("bit_from"), t.from) && bound(g.attribute("bit_to"), t.to)) file.types[g.args[0]] = t;
    }
    // The cell tables below are written under the lock, since lookups from other threads read
    // them.
    std::lock_guard lock(mutex_);
    for (const LibertyGroup& g : file.top.groups) {
        if (g.type != "cell" || g.args.empty()) continue;
        const std::string& name = g.args[0];
        // A name already pending, built or refused keeps its first definition.
        if (entries_.contains(name) || refused_.contains(name)) continue;
        CellReader reader(g, file.types, file.source);
        switch (reader.classify()) {
            case CellClass::Ignored: ignored_.push_back(name); break;
            case CellClass::Refused: refused_.emplace(name, reader.refusal()); break;
            case CellClass::Candidate:
                entries_.emplace(name, Entry{&g, &file, Entry::State::Pending, nullptr, std::nullopt});
                order_.push_back(name);
                break;
        }
    }
    return {};
}

// Callers hold `mutex_`.
LibertyLibrary::Entry* LibertyLibrary::entry(std::string_view type) const {
    auto it = entries_.find(std::string(type));
    return it == entries_.end() ? nullptr : &it->second;
}

// Builds a cell's kind (under the lock): its functions parsed and tabulated.
void LibertyLibrary::build(Entry& e) const {
    // A failed cell keeps its failure, and later lookups return it without rebuilding. A fresh
    // reader classifies again because `build` needs the state `classify` fills.
    if (e.state != Entry::State::Pending) return;
    CellReader reader(*e.group, e.file->types, e.file->source);
    reader.classify();
    auto built = reader.build();
    if (!built) {
        e.state = Entry::State::Failed;
        e.error = built.take_error();
        return;
    }
    // Kinds and types live in deques, so the `k` and `e.type` addresses stay valid as more cells
    // are built.
    LibertyCellKind& k = kinds_.emplace_back(std::move(built).value());
    match_builtin_rule(k);
    bool buses = false;
    for (auto w : k.bus_width) buses |= w != 0;
    if (k.mode == LibertyMode::Comb && k.outputs == 1 && k.inputs > 4 && k.inputs <= 6 && !buses) {
        // The 64-entry table of the record of five or six inputs.
        const TruthFunction& f = k.functions.back();
        // Row bit i is input variable i; `sub` gathers the bits of the function's support into its
        // own table order. Example: support {0, 4} and row 0b10001 give sub 0b11.
        std::uint64_t table = 0;
        for (unsigned row = 0; row < (1u << k.inputs); ++row) {
            std::uint64_t sub = 0;
            for (std::size_t v = 0; v < f.support.size(); ++v)
                sub |= static_cast<std::uint64_t>((row >> f.support[v]) & 1) << v;
            if (f.value(sub)) table |= std::uint64_t{1} << row;
        }
        k.lut64 = table;
    }
    if (k.mode == LibertyMode::Comb && k.outputs == 1 && k.inputs <= 4) {
        // The 16-entry table of the truth-table record (bit A + 2B + 4C + 8D).
        const TruthFunction& f = k.functions.back();
        // All 16 rows are filled even for fewer inputs; `sub` reads only support bits, so rows
        // differing in unused variables agree.
        k.table16 = 0;
        for (unsigned row = 0; row < 16; ++row) {
            std::uint64_t sub = 0;
            for (std::size_t v = 0; v < f.support.size(); ++v)
                sub |= static_cast<std::uint64_t>((row >> f.support[v]) & 1) << v;
            if (f.value(sub)) k.table16 |= 1 << row;
        }
    }
    k.model = "Liberty";
    k.pins = k.pin_specs;
    k.build = build_liberty_cell;
    const auto& generic = describe(k.kind);
    // Kept levels of a clocked kind (a flip-flop, a statetable with edges, a
    // clock gate); latches and level statetables keep state without them.
    const bool clocked = k.mode == LibertyMode::Flop || !k.edge_inputs.empty() || k.kind == Kind::Lib_GATE;
    // A latch or level-only statetable keeps state without extra kept levels, so its level count
    // is 0.
    k.levels = clocked ? generic.levels : 0;
    k.keeps_state = generic.keeps_state;
    k.kept_levels_at = generic.kept_levels_at;
    k.clock_gate = generic.clock_gate;
    types_.push_back({k.name, &k, 0});
    e.type = &types_.back();
    e.state = Entry::State::Built;
}

// An unknown, ignored or refused cell gives a success holding null. A pending cell is built here,
// under the lock, on its first lookup.
Result<const CellType*> LibertyLibrary::find(std::string_view type) const {
    std::lock_guard lock(mutex_);
    Entry* e = entry(type);
    if (!e) return static_cast<const CellType*>(nullptr);
    build(*e);
    if (e->state == Entry::State::Failed) return Failure(*e->error);
    return e->type;
}

const CellType* LibertyLibrary::lookup(std::string_view type) const {
    auto found = find(type);
    return found ? *found : nullptr;
}

const LibertyCellInterface* LibertyLibrary::interface(std::string_view type) const {
    auto it = interfaces_.find(std::string(type));
    return it == interfaces_.end() ? nullptr : &it->second;
}

const std::string* LibertyLibrary::refusal(std::string_view type) const {
    auto it = refused_.find(std::string(type));
    return it == refused_.end() ? nullptr : &it->second;
}

// Builds every pending cell in reading order and leaves out those whose build failed.
std::vector<const LibertyCellKind*> LibertyLibrary::kinds() const {
    std::lock_guard lock(mutex_);
    std::vector<const LibertyCellKind*> out;
    for (const std::string& name : order_) {
        Entry& e = *entry(name);
        build(e);
        if (e.state == Entry::State::Built) out.push_back(static_cast<const LibertyCellKind*>(e.type->kind));
    }
    return out;
}

// Every cell group of every file is listed and classified again, so a name defined in several
// files appears once per file. Only the first argument of a pg_pin group is listed.
std::vector<LibertyCellPins> LibertyLibrary::cells() const {
    std::vector<LibertyCellPins> out;
    for (const File& file : files_)
        for (const LibertyGroup& g : file.top.groups) {
            if (g.type != "cell" || g.args.empty()) continue;
            CellReader reader(g, file.types, file.source);
            const CellClass sort = reader.classify();
            LibertyCellPins& c = out.emplace_back();
            c.name = g.args[0];
            for (const PinInfo& p : reader.pins()) c.pins.push_back({p.name, p.direction, p.width});
            for (const LibertyGroup& pg : g.groups)
                if (pg.type == "pg_pin" && !pg.args.empty()) {
                    const std::string* type = pg.attribute("pg_type");
                    c.pg_pins.emplace_back(pg.args[0], type ? *type : std::string());
                }
            c.sort = sort == CellClass::Ignored   ? LibertyCellPins::Sort::Ignored
                     : sort == CellClass::Refused ? LibertyCellPins::Sort::Refused
                                                  : LibertyCellPins::Sort::Read;
            if (sort == CellClass::Refused) c.refusal = reader.refusal();
        }
    return out;
}

// Cells read counts those built or pending; refused cells are reported as not two-valued.
std::string LibertyLibrary::summary() const {
    std::string files;
    for (const File& f : files_) files += (files.empty() ? "" : ", ") + f.source;
    return "Liberty: " + std::to_string(order_.size()) + " cells read, " + std::to_string(ignored_.size()) +
           " ignored (no signal output), " + std::to_string(refused_.size()) + " not two-valued, from " + files;
}

// ---------------------------------------------------------------------------
// Building a cell.

namespace {

// The pool words of a function: support size, support, table.
void push_function(std::vector<std::uint32_t>& out, const TruthFunction& f) {
    // Layout: the support size, the support's variable indices, then the table words.
    out.push_back(static_cast<std::uint32_t>(f.support.size()));
    out.insert(out.end(), f.support.begin(), f.support.end());
    out.insert(out.end(), f.table.begin(), f.table.end());
}

std::uint32_t program(const LibertyCellKind& k, CellBuilder& b) {
    // A kind's program is pushed once per builder and shared by all its cells through
    // `shared_words`.
    if (auto it = b.shared_words.find(&k); it != b.shared_words.end()) return it->second;
    // Functions first (their offsets are absolute), then the header.
    std::vector<std::uint32_t> offsets;
    for (const TruthFunction& f : k.functions) {
        if (f.table.empty()) {
            offsets.push_back(kNoFunction);
            continue;
        }
        std::vector<std::uint32_t> words;
        push_function(words, f);
        offsets.push_back(b.push(words, false));
    }
    bool outputs_read_inputs = false;
    const std::size_t first_output = k.functions.size() - k.outputs;
    for (std::size_t i = first_output; i < k.functions.size(); ++i)
        for (auto v : k.functions[i].support) outputs_read_inputs |= v < k.inputs;
    // A flip-flop counts one edge, its clock; a statetable counts its edge inputs.
    const std::uint32_t edges = static_cast<std::uint32_t>(k.mode == LibertyMode::Flop ? 1 : k.edge_inputs.size());
    // Header: mode, states, edges, then a flags word (var1 in bits 0 to 7, var2 in 8 to 15,
    // has_var at bit 16, plus kOutputsReadInputs), current_inputs, the function count, the
    // offsets, and for a statetable its edge input variables.
    std::vector<std::uint32_t> p{static_cast<std::uint32_t>(k.mode), k.states, edges,
                                 static_cast<std::uint32_t>(k.var1) | static_cast<std::uint32_t>(k.var2) << 8 |
                                     (k.has_var ? 1u << 16 : 0u) | (outputs_read_inputs ? kOutputsReadInputs : 0u),
                                 k.current_inputs, static_cast<std::uint32_t>(offsets.size())};
    p.insert(p.end(), offsets.begin(), offsets.end());
    if (k.mode == LibertyMode::Table) p.insert(p.end(), k.edge_inputs.begin(), k.edge_inputs.end());
    const std::uint32_t at = b.push(p, false);
    b.shared_words.emplace(&k, at);
    return at;
}

}  // namespace

CellInstance build_liberty_cell(const Connections& c, const Parameters&, CellBuilder& b) {
    const auto& k = static_cast<const LibertyCellKind&>(b.kind());
    // The record's words: header, input nets, output nets (on the stack for
    // every cell but very wide ones).
    std::uint32_t stack[4 + 256];
    // `stack` holds a header of 4 words plus 256 nets; a cell needing more uses `heap`.
    std::vector<std::uint32_t> heap;
    const std::size_t count = 4 + k.inputs + k.outputs;
    std::uint32_t* words = stack;
    if (count > std::size(stack)) {
        heap.resize(count);
        words = heap.data();
    }
    std::uint32_t* nets = words + 4;
    std::size_t at = 0;
    // `nets` takes one net per input bit, then per output bit, in pin order, so input variable v
    // is `nets[v]` and the first output is `nets[k.inputs]`.
    for (std::size_t i = 0; i < k.pin_specs.size(); ++i) {
        const PinSpec& pin = k.pin_specs[i];
        const std::uint32_t width = k.bus_width[i];
        if (!width) {
            nets[at++] = b.bit(c, pin.name);
            continue;
        }
        // An unconnected bus: outputs go to the constant net 0, inputs as
        // the builder decides (as `CellBuilder::bit` does for one bit).
        if (auto it = c.find(pin.name); it == c.end() || it->second.empty()) {
            // An unconnected bus still fills `width` slots, so the variable positions stay
            // aligned.
            for (std::uint32_t j = 0; j < width; ++j)
                nets[at++] = pin.role == PinRole::Output ? 0 : b.unconnected_input(pin.name);
            continue;
        }
        const std::vector<std::uint32_t>& bits = b.nets(c, pin.name);
        if (bits.size() != width) index_out_of_range(width - 1, bits.size());
        for (std::uint32_t n : bits) nets[at++] = n;
    }
    CellInstance r{k.kind};
    if (k.rule) {
        // The built-in kind's standard record: its inputs, the output, the kept level.
        r.kind = *k.rule;
        // The built-in record holds the rule's inputs, the output, then a kept level if that kind
        // has levels. Up to five words go straight into the instance's pins, more are pushed and
        // referenced from pin 0.
        std::uint32_t record[8];
        std::size_t n = 0;
        for (std::uint32_t v : k.rule_inputs) record[n++] = nets[v];
        record[n++] = nets[k.inputs];
        if (describe(*k.rule).levels) record[n++] = b.level(0, 0);
        if (n <= 5) {
            for (std::size_t i = 0; i < n; ++i) r.pin[i] = record[i];
        } else {
            r.pin[0] = b.push(std::span<const std::uint32_t>(record, n), false);
        }
        return r;
    }
    // One output of at most four inputs: the pass's truth-table record.
    if (k.table16 >= 0) {
        // Inputs take pins 0 to 3 and the output pin 4; `aux` holds the 16-bit table.
        for (std::uint32_t i = 0; i < k.inputs; ++i) r.pin[i] = nets[i];
        r.pin[4] = nets[k.inputs];
        r.aux = static_cast<std::uint16_t>(k.table16);
        r.flags = kTruthTable;
        return r;
    }
    if (k.lut64) {
        // One output of five or six inputs: [n, inputs, output, table].
        std::uint32_t lut[1 + 6 + 1 + 2];
        // Record: [n, n input nets, output net, table low word, table high word]. The loop runs to
        // `k.inputs` inclusive to copy the output net as well.
        lut[0] = k.inputs;
        for (std::uint32_t i = 0; i <= k.inputs; ++i) lut[1 + i] = nets[i];
        lut[2 + k.inputs] = static_cast<std::uint32_t>(*k.lut64);
        lut[3 + k.inputs] = static_cast<std::uint32_t>(*k.lut64 >> 32);
        r.pin[0] = b.push(std::span<const std::uint32_t>(lut, 4 + k.inputs), false);
        r.flags = kLibertyLut;
        return r;
    }
    // Generic record: input count, output count, program offset, and the first kept level (0 when
    // combinational).
    words[0] = k.inputs;
    words[1] = k.outputs;
    words[2] = program(k, b);
    words[3] = 0;
    if (k.mode != LibertyMode::Comb) {
        // Example: a flip-flop with IQ and IQN needs 2 + 1 + 1 = 4 levels. Only the first level's
        // index goes into the header.
        const std::uint32_t levels =
            k.states + (k.mode == LibertyMode::Flop ? 1 : static_cast<std::uint32_t>(k.edge_inputs.size())) + 1;
        // IQ starts (and resets to) 0 and IQN to 1; the other levels to 0.
        const bool pair = k.mode == LibertyMode::Flop || k.mode == LibertyMode::Latch;
        words[3] = b.level(0, 0);
        for (std::uint32_t i = 1; i < levels; ++i) {
            // Level 1 is IQN for a flip-flop or latch, so it starts at 1.
            const std::uint8_t v = pair && i == 1 ? 1 : 0;
            b.level(v, v);
        }
    }
    r.pin[0] = b.push(std::span<const std::uint32_t>(words, count), false);
    return r;
}

}  // namespace korvel
