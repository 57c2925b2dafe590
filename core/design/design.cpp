// Evaluation, clocking and forcing of a built design.
#include "design/design.h"

#include <algorithm>
#include <cstring>

namespace korvel {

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
            // Ids 0 and 1 are the constants, so an `init` on a bit tied to a constant gives no
            // start value.
            if (b.kind != BitVal::Kind::Net || b.net < 2) continue;
            int value = -1;
            if (init->is_number) {
                // A numeric `init` carries at most 64 bits; bit i reads bit i of the number. For
                // example, 5 gives bit 0 = 1, bit 1 = 0 and bit 2 = 1, and bits 64 and up get no
                // value.
                if (i < 64) value = static_cast<int>((init->number >> i) & 1);
            } else if (i < init->text.size()) {
                // The text is most significant first, so bit i is read from its end. For "10x" on
                // a 3-bit signal, bit 0 reads 'x' and gets no value, bit 1 reads '0' and bit 2
                // reads '1'; bits past the text's length get none.
                const char c = init->text[init->text.size() - 1 - i];
                if (c == '0' || c == '1') value = c - '0';
            }
            if (value < 0) continue;
            // The store is indexed by dense ids, so the netlist id is mapped; an id the numbering
            // lacks yields npos and is dropped.
            const NetId dense = numbering.dense(static_cast<NetId>(b.net));
            if (dense == NetNumbering::npos) continue;
            out.emplace_back(dense, static_cast<std::uint8_t>(value));
        }
    }
    return out;
}

// The cell list checked, its eligible records rewritten to truth-table records.
CellList prepared(CellList list, std::size_t net_count) {
    // Every net id a record holds must index the store, whose size is the numbering's used().
    if (list.max_net >= net_count)
        throw InternalFault("cell net id " + std::to_string(list.max_net) + " outside the net store");
    // A list built without its builder has no offsets; the single 0 lets an empty cell list pass
    // the next check, while a non-empty one still throws.
    if (list.cell_net_offsets.empty()) list.cell_net_offsets.push_back(0);
    if (list.cell_net_offsets.size() != list.cells.size() + 1)
        throw InternalFault("cell list without the pin roles of every cell (build it through CellList::builder)");
    use_truth_tables(list.cells);
    return list;
}

}  // namespace

// The identity numbering makes every dense id equal its netlist id, 0 to net_count - 1.
Design::Design(FlatNetlist flat, CellList cells, PortTable ports, std::size_t net_count)
    : Design(flat, std::move(cells), std::move(ports), NetNumbering::identity(net_count)) {}

// Members are initialized in declaration order, so list_, clocks_ and engine_ already see
// numbering_ moved in and sized by used().
Design::Design(const FlatNetlist& flat, CellList cells, PortTable ports, NetNumbering numbering)
    : record_(flat),
      numbering_(std::move(numbering)),
      list_(prepared(std::move(cells), numbering_.used())),
      ports_(std::move(ports)),
      clocks_(list_, numbering_.used()),
      engine_(list_, clocks_, numbering_.used(), 1, initial_values_, *this) {
    // Only ports whose name is also a named signal get nets; for the others port_nets returns
    // null.
    for (const auto& [name, entry] : ports_)
        if (auto it = flat.signals_by_name.find(name); it != flat.signals_by_name.end())
            port_nets_.emplace(name, it->second);
    // Hand-built designs may come without a module.
    if (const Module* top = flat.netlist.modules.find(flat.top)) initial_values_ = initial_values(*top, numbering_);
    // Start values are applied only when some exist, and the time base then restarts from the
    // store that holds them.
    if (!initial_values_.empty()) {
        engine_.apply_initial_values();
        time_base_.restart(store());
    }
}

void Design::set_evaluation(Evaluation mode) { engine_.set_evaluation(mode); }

void Design::evaluate_pass() { engine_.pass(1, false); }

Result<void> Design::settle() { return engine_.eval(); }

// Closes the time base's step (the settle that opens a clock cycle shares the
// step of the one before it), after the store has closed its list of the
// settle's changes.
void Design::settled(bool opens_step) {
    time_base_.end_settle(store(), opens_step, &settle_changes());
    // The observer runs after the time base has closed the step, so it sees the finished step.
    if (observer_) observer_->settled(*this);
}

std::uint64_t Design::state_digest() const { return engine_.state_digest(0); }

// "name[bit] (net N)" for the first named signal holding dense id n, or
// "net N"; N is the netlist's id.
std::string Design::describe_net(NetId n) const {
    const std::string id = std::to_string(numbering_.netlist_id(n));
    // The signals are scanned linearly in record order, and the first signal holding n names it.
    for (std::size_t k = 0; k < record_.signal_count(); ++k) {
        const NetlistRecord::Signal sig = record_.signal(k);
        for (std::size_t i = 0; i < sig.nets.size(); ++i) {
            if (sig.nets[i] != n) continue;
            std::string s = "`" + (sig.scope.empty() ? "" : join_scope(sig.scope) + ".");
            s += sig.name;
            // The index is shown only for multi-bit signals: bit 2 of a 4-bit `q` with no scope,
            // netlist id 17, gives "`q[2]` (net 17)".
            if (sig.nets.size() > 1) s += "[" + std::to_string(i) + "]";
            return s + "` (net " + id + ")";
        }
    }
    return "net " + id;
}

void Design::reset() {
    engine_.reset();  // marks every cell: the kept levels changed too
    // The time base restarts after the engine reset, so it starts from the reset store, and the
    // observer hears of it last.
    time_base_.restart(store());
    if (observer_) observer_->restarted(*this);
}

Result<void> Design::eval_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    return engine_.eval_clocked(clock, cycles, interrupt);
}

Result<void> Design::eval_reset_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    return engine_.eval_reset_clocked(clock, reset_net, cycles, interrupt);
}

Result<void> Design::settle_at(std::uint64_t time) {
    // The time base moves first, so the settle below is stamped at `time`.
    time_base_.advance_to(time);
    engine_.open_step();
    return settle();
}

Result<void> Design::run_instants(std::span<const NetId> clocks, std::span<const std::uint64_t> times,
                                  std::span<const std::uint64_t> levels) {
    // Each level word has one bit per clock, hence the limit of 64 clocks and the need for one
    // word per time.
    if (times.size() != levels.size() || clocks.size() > 64)
        throw InternalFault("an instant schedule needs one level word per time and at most 64 clocks");
    bool given = false;
    return run_instants(clocks, [&](std::vector<std::uint64_t>& t, std::vector<std::uint64_t>& l) {
        // Only the first call copies the whole schedule; each later call returns without touching
        // t and l.
        if (std::exchange(given, true)) return;
        t.assign(times.begin(), times.end());
        l.assign(levels.begin(), levels.end());
    });
}

Result<void> Design::run_instants(std::span<const NetId> clocks, const InstantSource& source,
                                  const InterruptCheck* interrupt) {
    if (clocks.size() > 64) throw InternalFault("an instant schedule has at most 64 clocks");
    return engine_.run_instants(clocks, [&](std::vector<std::uint64_t>& t, std::vector<std::uint64_t>& l) {
        source(t, l);
        // A stretch that carries levels needs one time for each of them; a stretch with no levels
        // passes unchecked.
        if (!l.empty() && t.size() != l.size()) throw InternalFault("a design's instants are timed");
    }, interrupt);
}

Result<void> Design::stick_signal(std::size_t net, std::uint64_t val) {
    return engine_.stick_signal(numbering_, net, val, 1);
}

Result<void> Design::unstick_signal(std::size_t net) { return engine_.unstick_signal(numbering_, net, 1); }

const PortEntry* Design::port(std::string_view name) const {
    // The table is keyed by std::string, so the view is copied into a key for the lookup.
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
    // Level vectors hold bytes, so their capacities count bytes directly.
    f.levels = list_.level_init.capacity() + list_.level_reset.capacity() + engine_.levels().capacity();
    // The estimate is 2 + 16 + 4 + 1 = 23 bytes per net; 1000 nets give 23000 bytes.
    f.store = store().net_count() * (2 * sizeof(std::uint8_t) + 2 * sizeof(std::uint64_t) + sizeof(std::uint32_t) + 1);
    f.numbering = numbering_.used() * sizeof(std::uint32_t);
    f.pin_roles = list_.cell_net_offsets.capacity() * sizeof(std::uint32_t) + list_.cell_nets.capacity() * sizeof(CellNet);
    f.activity = engine_.activity().bytes();
    f.time_base = time_base_.bytes();
    f.clock_network = clocks_.bytes();
    // The measured string and vector capacities get a fixed allowance per entry added, here and
    // for the port table below.
    for (const auto& [name, nets] : port_nets_) f.ports += sizeof(name) + name.capacity() + nets.capacity() * sizeof(NetId) + 64;
    f.ports += ports_.size() * 96;
    return f;
}

}  // namespace korvel
