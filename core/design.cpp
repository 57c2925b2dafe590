// Evaluation, clocking and forcing of a built design.
#include "design.h"

#include <algorithm>
#include <cstring>

#include "cell/liberty_rules.h"
#include "cell/simcells.h"
#include "cell/simlib/mod.h"

namespace korvel {

namespace {
void use_truth_tables(std::vector<CellInstance>& cells);
}

namespace {

// The initial values the `init` attributes of the named signals give: a text
// of binary digits, most significant first (x and z digits give none), or a
// number.  Nets that are constants or not numbered are skipped.
std::vector<std::pair<NetId, std::uint8_t>> initial_values(const Module& top, const NetNumbering& numbering) {
    std::vector<std::pair<NetId, std::uint8_t>> out;
    for (const auto& [name, net] : top.netnames) {
        const AttributeVal* init = net.attributes.find("init");
        if (!init) continue;
        for (std::size_t i = 0; i < net.bits.size(); ++i) {
            const BitVal& b = net.bits[i];
            if (b.kind != BitVal::Kind::Net || b.net < 2) continue;
            int value = -1;
            if (init->is_number) {
                if (i < 64) value = static_cast<int>((init->number >> i) & 1);
            } else if (i < init->text.size()) {
                const char c = init->text[init->text.size() - 1 - i];
                if (c == '0' || c == '1') value = c - '0';
            }
            if (value < 0) continue;
            const NetId dense = numbering.dense(static_cast<NetId>(b.net));
            if (dense == NetNumbering::npos) continue;
            out.emplace_back(dense, static_cast<std::uint8_t>(value));
        }
    }
    return out;
}

}  // namespace

Design::Design(FlatNetlist flat, CellList cells, PortTable ports, std::size_t net_count)
    : Design(flat, std::move(cells), std::move(ports), NetNumbering::identity(net_count)) {}

Design::Design(const FlatNetlist& flat, CellList cells, PortTable ports, NetNumbering numbering)
    : record_(flat),
      numbering_(std::move(numbering)),
      list_(std::move(cells)),
      ports_(std::move(ports)),
      store_(numbering_.used()),
      levels_(list_.level_init) {
    if (list_.max_net >= store_.net_count())
        throw InternalFault("cell net id " + std::to_string(list_.max_net) + " outside the net store");
    if (list_.cell_net_offsets.empty()) list_.cell_net_offsets.push_back(0);
    if (list_.cell_net_offsets.size() != list_.cells.size() + 1)
        throw InternalFault("cell list without the pin roles of every cell (build it through CellList::builder)");
    for (const auto& [name, entry] : ports_)
        if (auto it = flat.signals_by_name.find(name); it != flat.signals_by_name.end())
            port_nets_.emplace(name, it->second);
    use_truth_tables(list_.cells);
    activity_ = build_activity(list_, store_.net_count());
    clocks_ = ClockNetwork(list_, store_.net_count());
    set_evaluation(Evaluation::Activity);  // a new design: every cell has a reason to run
    // Hand-built designs may come without a module.
    if (const Module* top = flat.netlist.modules.find(flat.top)) initial_values_ = initial_values(*top, numbering_);
    if (!initial_values_.empty()) {
        apply_initial_values();
        time_base_.restart(store_);
    }
}

void Design::apply_initial_values() {
    for (const auto& [net, value] : initial_values_) store_.preset(net, value);
}

void Design::set_evaluation(Evaluation mode) {
    mode_ = mode;
    if (mode == Evaluation::Activity) {
        // Marks were not kept while sweeping: run everything once.
        activity_->mark_all();
        store_.set_activity(activity_.get());
    } else {
        store_.set_activity(nullptr);
    }
}

// The hot loop: one switch on the kind tag per record, every rule inlined.
namespace {

// One cell through its kind's rule.  Single-bit kinds work on `bit`, whose
// address never escapes the pass, so its raw store pointers stay in
// registers; word-level kinds get their own context.
KORVEL_ALWAYS_INLINE void eval_cell(const CellInstance& c, Eval<std::uint8_t>& bit, Eval<std::uint8_t>& word) {
    switch (c.kind) {
#define KORVEL_EVAL_BIT(K) \
    case Kind::K: eval_##K(c, bit); break;
#define KORVEL_EVAL_WORD(K) \
    case Kind::K: eval_##K(c, word); break;
        KORVEL_GATE_KINDS(KORVEL_EVAL_BIT)
        KORVEL_STD_KINDS(KORVEL_EVAL_BIT)
        KORVEL_LIB_KINDS(KORVEL_EVAL_BIT)
        KORVEL_WORD_KINDS(KORVEL_EVAL_WORD)
#undef KORVEL_EVAL_BIT
#undef KORVEL_EVAL_WORD
        default: __builtin_unreachable();
    }
}

// Truth-table records.  A combinational kind with one output and at most four
// inputs, whose record holds its inputs in pin[0..n-1] and its output in
// pin[n] (the standard single-bit record; its description says which kinds
// qualify), is evaluated through a 16-entry truth table derived from its own
// rule when the design is built: the record is rewritten to inputs in
// pin[0..3] (unused ones at net 0, and the table ignores them), output in
// pin[4], table in `aux`, and `kTruthTable` in `flags`.  The rule is the same;
// what is gained is one well-predicted branch instead of an indirect jump per
// cell, which dominates the cost of a pass over a mix of gate kinds.  The
// flag is `kTruthTable` (design.h).

// Runs the kind's rule on every input combination of a scratch store.
std::uint16_t derive_truth_table(Kind k, int inputs) {
    Store s(7);  // inputs on nets 2..5, output on net 6
    CellInstance probe{k};
    for (int i = 0; i < inputs; ++i) probe.pin[i] = static_cast<std::uint32_t>(2 + i);
    probe.pin[inputs] = 6;
    std::uint16_t table = 0;
    for (unsigned row = 0; row < 16; ++row) {
        for (int i = 0; i < inputs; ++i) s.set(2 + i, static_cast<std::uint8_t>((row >> i) & 1));
        s.begin_pass();
        Eval<std::uint8_t> bit{s, nullptr, nullptr}, word{s, nullptr, nullptr};
        eval_cell(probe, bit, word);
        table |= static_cast<std::uint16_t>(s.get(6) << row);
    }
    return table;
}

void use_truth_tables(std::vector<CellInstance>& cells) {
    std::uint16_t tables[kKindCount];
    int inputs[kKindCount];
    for (int k = 0; k < kKindCount; ++k) {
        const CellRegistration& d = describe(static_cast<Kind>(k));
        inputs[k] = d.truth_table_eligible() ? d.count(PinRole::Input) : -1;
        tables[k] = inputs[k] < 0 ? 0 : derive_truth_table(static_cast<Kind>(k), inputs[k]);
    }
    for (CellInstance& c : cells) {
        const int k = static_cast<int>(c.kind), n = inputs[k];
        if (n < 0) continue;
        const std::uint32_t out = c.pin[n];
        for (int i = n; i < 4; ++i) c.pin[i] = 0;
        c.pin[4] = out;
        c.aux = tables[k];
        c.flags |= kTruthTable;
    }
}

// One cell of the list: a truth-table record inline, any other through its rule.
KORVEL_ALWAYS_INLINE void run_cell(const CellInstance& c, const std::uint8_t* v, Eval<std::uint8_t>& bit,
                                   Eval<std::uint8_t>& word) {
    if (c.flags & kTruthTable) [[likely]] {
        // Y = table[A + 2B + 4C + 8D]
        const unsigned row = v[c.pin[0]] | v[c.pin[1]] << 1 | v[c.pin[2]] << 2 | v[c.pin[3]] << 3;
        bit.set(c.pin[4], static_cast<std::uint8_t>((c.aux >> row) & 1));
        return;
    }
    eval_cell(c, bit, word);
}

}  // namespace

void Design::evaluate_pass() { run_pass(false); }

void Design::run_pass(bool opens_settle) {
    store_.begin_pass();
    if (opens_settle && !clocks_.empty()) [[unlikely]] carry_clock_edge();
    Eval<std::uint8_t> bit{store_, list_.pool.data(), levels_.data()};
    Eval<std::uint8_t> word{store_, list_.pool.data(), levels_.data()};
    const std::uint8_t* v = bit.r.values;
    const CellInstance* cells = list_.cells.data();
    std::uint64_t evaluated = 0;
    auto run = [&](std::size_t i) __attribute__((always_inline)) {
        ++evaluated;
        run_cell(cells[i], v, bit, word);
    };
    if (mode_ == Evaluation::Activity) {
        activity_->pass(run);
    } else {
        for (std::size_t i = 0, n = list_.cells.size(); i < n; ++i) run(i);
    }
    evaluated_ += evaluated;
    if (bit.changed || word.changed) store_.mark_changed();
}

// The start of a settle's first pass, before the pass's own cells: the marks
// these evaluations set are this pass's.  A function of its own, so the
// pass's loop compiles as it would without it.
__attribute__((noinline)) void Design::carry_clock_edge() {
    Eval<std::uint8_t> bit{store_, list_.pool.data(), levels_.data()};
    Eval<std::uint8_t> word{store_, list_.pool.data(), levels_.data()};
    const std::uint8_t* v = bit.r.values;
    std::uint64_t evaluated = 0;
    auto run = [&](std::size_t i) {
        ++evaluated;
        run_cell(list_.cells[i], v, bit, word);
    };
    auto narrow = [](std::uint64_t) {};
    auto fire = [&](std::uint32_t i, std::uint64_t) { run(i); };
    auto carried = [this](NetId n) { store_.unstamp(n); };
    if (mode_ == Evaluation::Activity)
        clocks_.carry_edge(v, clock_scratch_, run, [this](std::uint32_t i) { return activity_->marked(i); }, narrow, fire, carried);
    else
        clocks_.carry_edge(v, clock_scratch_, run, [](std::uint32_t) { return true; }, narrow, fire, carried);
    evaluated_ += evaluated;
    if (bit.changed || word.changed) store_.mark_changed();
}

// Bound on the passes of one settle.  Cut at the data pins of its flip-flops
// (a flip-flop's output changes only when its clock arrives), a design without
// combinational loops is a DAG: every pass finalises at least one more cell on
// each path, so it settles within (cells + 1) passes whatever the list order.
// Twice that plus a constant leaves room for small feedback loops that do
// settle (latches built from gates), so a design that reaches the bound is
// oscillating.
std::size_t Design::pass_limit() const { return 2 * list_.cells.size() + 64; }

Result<void> Design::settle() {
    const std::size_t limit = pass_limit();
    std::size_t passes = 0;
    do {
        if (passes == limit) {
            // Name a few nets that still change: compare one more pass.
            std::vector<std::uint8_t> before(store_.values(), store_.values() + store_.net_count());
            evaluate_pass();
            std::string names;
            int shown = 0;
            for (NetId n = 0; n < store_.net_count() && shown < 5; ++n) {
                if (before[n] == store_.values()[n]) continue;
                names += (shown ? ", " : "") + describe_net(n);
                ++shown;
            }
            last_passes_ = passes + 1;
            end_settle();
            return Failure("Design did not settle after " + std::to_string(limit) +
                           " passes (a combinational loop that oscillates?); nets still changing: " + names);
        }
        run_pass(passes == 0);
        ++passes;
    } while (store_.changed());
    last_passes_ = passes;
    end_settle();
    return {};
}

// Closes the store's list of the settle's changes, then the time base's step
// (the settle that opens a clock cycle shares the step of the one before it).
void Design::end_settle() {
    store_.end_settle();
    time_base_.end_settle(store_, std::exchange(shares_step_, false), &settle_changes());
    if (observer_) observer_->settled(*this);
}

std::uint64_t Design::state_digest() const {
    StateDigest d;
    for (NetId n = 0; n < store_.net_count(); ++n) {
        d.mix(store_.get(n) | std::uint64_t{store_.is_stuck(n)} << 8);
        d.mix(store_.rising_count(n));
        d.mix(store_.falling_count(n));
    }
    for (std::uint8_t level : levels_) d.mix(level);
    return d.h;
}

// "name[bit] (net N)" for the first named signal holding dense id n, or
// "net N"; N is the netlist's id.
std::string Design::describe_net(NetId n) const {
    const std::string id = std::to_string(numbering_.netlist_id(n));
    for (std::size_t k = 0; k < record_.signal_count(); ++k) {
        const NetlistRecord::Signal sig = record_.signal(k);
        for (std::size_t i = 0; i < sig.nets.size(); ++i) {
            if (sig.nets[i] != n) continue;
            std::string s = "`" + (sig.scope.empty() ? "" : join_scope(sig.scope) + ".");
            s += sig.name;
            if (sig.nets.size() > 1) s += "[" + std::to_string(i) + "]";
            return s + "` (net " + id + ")";
        }
    }
    return "net " + id;
}

void Design::reset() {
    levels_ = list_.level_reset;
    store_.clear();  // marks every cell: the kept levels changed too
    apply_initial_values();
    time_base_.restart(store_);
    if (observer_) observer_->restarted(*this);
}

Result<void> Design::run_cycles(std::size_t cycles, const InterruptCheck* interrupt, std::size_t* done) {
    const ClockConfig clk = *clock;
    InterruptPoller poller(interrupt);
    std::size_t i = 0;
    for (; i < cycles; ++i) {
        if (poller.stop()) [[unlikely]] {
            *done = i;
            return Interrupted{i};
        }
        shares_step_ = true;
        if (auto r = settle(); !r) return r;
        store_.set_checked(clk.net, clk.polarity);
        if (auto r = settle(); !r) return r;
        store_.set_checked(clk.net, clk.polarity ^ 1);
        if (auto r = settle(); !r) return r;
    }
    *done = i;
    return {};
}

Result<void> Design::eval_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    if (!clock) return DesignError::missing_clock();
    std::size_t done = 0;
    return run_cycles(cycles, interrupt, &done);
}

Result<void> Design::eval_reset_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    if (!reset_net) return DesignError::missing_reset();
    const ClockConfig rst = *reset_net;
    store_.set_checked(rst.net, rst.polarity);
    if (!clock) return DesignError::missing_clock();
    std::size_t done = 0;
    Result<void> run = run_cycles(cycles, interrupt, &done);
    if (!run && !run.error().interrupted()) return run;
    // An interrupted run ends as a shorter one would: reset released, settled.
    store_.set_checked(rst.net, rst.polarity ^ 1);
    if (auto r = settle(); !r) return r;
    return run;
}

Result<void> Design::settle_at(std::uint64_t time) {
    time_base_.advance_to(time);
    shares_step_ = true;
    return settle();
}

Result<void> Design::run_instants(std::span<const NetId> clocks, std::span<const std::uint64_t> times,
                                  std::span<const std::uint64_t> levels) {
    if (times.size() != levels.size() || clocks.size() > 64)
        throw InternalFault("an instant schedule needs one level word per time and at most 64 clocks");
    for (const NetId n : clocks) store_.check(n);
    for (std::size_t k = 0; k < times.size(); ++k) {
        for (std::size_t j = 0; j < clocks.size(); ++j)
            store_.set(clocks[j], static_cast<std::uint8_t>((levels[k] >> j) & 1));
        if (auto r = settle_at(times[k]); !r) return r;
    }
    return {};
}

// Forcing takes netlist ids.  An id below net_count that nothing uses has no
// net in the store: forcing it is accepted and changes nothing.
Result<void> Design::stick_signal(std::size_t net, std::uint64_t val) {
    if (val > 1) return BitError{std::to_string(val)};
    if (net >= net_count()) return DesignError::missing_net(net);
    if (const NetId n = numbering_.dense(net); n != NetNumbering::npos) {
        store_.stick(n, static_cast<std::uint8_t>(val));
        time_base_.touch(n);
    }
    return {};
}

Result<void> Design::unstick_signal(std::size_t net) {
    if (net >= net_count()) return DesignError::missing_net(net);
    if (const NetId n = numbering_.dense(net); n != NetNumbering::npos) store_.unstick(n);
    return {};
}

const PortEntry* Design::port(std::string_view name) const {
    auto it = ports_.find(std::string(name));
    return it == ports_.end() ? nullptr : &it->second;
}

const std::vector<NetId>* Design::port_nets(std::string_view name) const {
    auto it = port_nets_.find(std::string(name));
    return it == port_nets_.end() ? nullptr : &it->second;
}

Design::Footprint Design::footprint() const {
    Footprint f;
    f.netlist = record_.footprint();
    f.cells = list_.cells.capacity() * sizeof(CellInstance);
    f.pool = list_.pool.capacity() * sizeof(std::uint32_t);
    f.levels = list_.level_init.capacity() + list_.level_reset.capacity() + levels_.capacity();
    f.store = store_.net_count() * (2 * sizeof(std::uint8_t) + 2 * sizeof(std::uint64_t) + sizeof(std::uint32_t) + 1);
    f.numbering = numbering_.used() * sizeof(std::uint32_t);
    f.pin_roles = list_.cell_net_offsets.capacity() * sizeof(std::uint32_t) + list_.cell_nets.capacity() * sizeof(CellNet);
    f.activity = activity_ ? activity_->bytes() : 0;
    f.time_base = time_base_.bytes();
    f.clock_network = clocks_.bytes();
    for (const auto& [name, nets] : port_nets_) f.ports += sizeof(name) + name.capacity() + nets.capacity() * sizeof(NetId) + 64;
    f.ports += ports_.size() * 96;
    return f;
}

}  // namespace korvel
