// Batch lanes: a holder of a 64-lane engine (engine.h) over a design's
// structure.  How each lane stays exactly its own design is told where the
// lane strategy lives, engine_lanes.cpp.
#include "design/batch.h"

#include "engine/engine.h"

namespace korvel {

// Batch forwards each call to one 64-lane engine held in State, which also acts as the engine's
// host: it answers net descriptions through the design and ignores settle notices. The engine is
// built from the design's cell list, clock network, net count and initial values, and the Batch
// constructor then applies those initial values. Calls that take a lane index check it first.
// Whole-net reads, toggle totals and forced-lane queries are masked to the low lanes() bits, so
// bits above the lane count never reach a caller.
struct Batch::State final : EngineHost {
    const Design& d;
    Engine<Lanes64> engine;

    State(const Design& design, unsigned n)
        : d(design),
          engine(design.cell_list(), design.clock_network(), design.store().net_count(), n, design.initial_values_,
                 *this) {}

    std::string describe_net(NetId n) const override { return d.describe_net(n); }
    void settled(bool) override {}
};

// The lane count is checked before any engine is built, so an out-of-range count throws without
// allocating State; apply_initial_values has to follow construction so every lane starts in the
// state of a freshly built design.
Batch::Batch(const Design& design, unsigned lanes) {
    if (lanes < 1 || lanes > kMaxLanes)
        throw InternalFault("a batch has 1 to 64 lanes, not " + std::to_string(lanes));
    s_ = std::make_unique<State>(design, lanes);
    s_->engine.apply_initial_values();
}

Batch::~Batch() = default;

namespace {
// Throws InternalFault for a lane index at or above the batch's lane count; with 8 lanes, lane 7
// passes and lane 8 throws.
void check_lane(unsigned lane, unsigned lanes) {
    if (lane >= lanes) throw InternalFault("lane " + std::to_string(lane) + " outside the batch");
}
}  // namespace

const Design& Batch::design() const { return s_->d; }
unsigned Batch::lanes() const { return s_->engine.lanes(); }
LaneWord Batch::lane_mask() const { return s_->engine.mask(); }

void Batch::reset() { s_->engine.reset(); }

Result<void> Batch::eval() { return s_->engine.eval(); }

Result<void> Batch::eval_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    return s_->engine.eval_clocked(s_->d.clock, cycles, interrupt);
}

Result<void> Batch::eval_reset_clocked(std::size_t cycles, const InterruptCheck* interrupt) {
    return s_->engine.eval_reset_clocked(s_->d.clock, s_->d.reset_net, cycles, interrupt);
}

// The fixed level list becomes a source that hands over all of its levels on the first call only;
// std::exchange sets `given`, so later calls leave `l` untouched and add nothing.
Result<void> Batch::run_instants(std::span<const NetId> clocks, std::span<const std::uint64_t> levels) {
    if (clocks.size() > 64) throw InternalFault("an instant schedule has at most 64 clocks");
    bool given = false;
    return run_instants(clocks, [&](std::vector<std::uint64_t>&, std::vector<std::uint64_t>& l) {
        if (!std::exchange(given, true)) l.assign(levels.begin(), levels.end());
    });
}

Result<void> Batch::run_instants(std::span<const NetId> clocks, const InstantSource& source,
                                 const InterruptCheck* interrupt) {
    if (clocks.size() > 64) throw InternalFault("an instant schedule has at most 64 clocks");
    // Once the caller's source has filled a stretch, its times are cleared, so the engine receives
    // only level words.
    return s_->engine.run_instants(clocks, [&](std::vector<std::uint64_t>& t, std::vector<std::uint64_t>& l) {
        source(t, l);
        t.clear();  // a batch keeps no time base
    }, interrupt);
}

LaneWord Batch::failed_lanes() const { return s_->engine.failed_lanes(); }

const std::string& Batch::failure_message(unsigned lane) const {
    check_lane(lane, lanes());
    return s_->engine.failure_message(lane);
}

std::size_t Batch::last_settle_passes(unsigned lane) const {
    check_lane(lane, lanes());
    return s_->engine.last_settle_passes(lane);
}

void Batch::set_evaluation(Evaluation mode) { s_->engine.set_evaluation(mode); }
Evaluation Batch::evaluation() const { return s_->engine.evaluation(); }

Result<void> Batch::stick_signal(std::size_t net, std::uint64_t val, LaneWord lanes) {
    return s_->engine.stick_signal(s_->d.numbering(), net, val, lanes);
}

Result<void> Batch::unstick_signal(std::size_t net, LaneWord lanes) {
    return s_->engine.unstick_signal(s_->d.numbering(), net, lanes);
}

// The mask hides any engine bits above the lane count; with 3 lanes the mask is 0b111, so bits 3
// to 63 read as zero.
LaneWord Batch::get(NetId n) const { return s_->engine.store().get_checked(n) & lane_mask(); }

// The id is checked before the write, and the write reaches only the batch's lanes through the
// mask.
void Batch::set(NetId n, LaneWord v) {
    s_->engine.store().check(n);
    s_->engine.store().set_lanes(n, v, lane_mask());
}

LaneWord Batch::stuck_lanes(NetId n) const { return s_->engine.store().stuck_lanes(n) & lane_mask(); }

std::uint64_t Batch::rising_count(NetId n, unsigned lane) const {
    check_lane(lane, lanes());
    return s_->engine.store().rising_count(n, lane);
}
std::uint64_t Batch::falling_count(NetId n, unsigned lane) const {
    check_lane(lane, lanes());
    return s_->engine.store().falling_count(n, lane);
}
// The sum covers only the lanes in the mask, after the id is checked.
std::uint64_t Batch::rising_total(NetId n) const {
    s_->engine.store().check(n);
    return s_->engine.store().rising_total(n, lane_mask());
}
std::uint64_t Batch::falling_total(NetId n) const {
    s_->engine.store().check(n);
    return s_->engine.store().falling_total(n, lane_mask());
}
void Batch::set_functional(bool on) { s_->engine.store().set_functional(on); }
bool Batch::functional() const { return s_->engine.store().functional(); }

std::uint64_t Batch::functional_rising(NetId n, unsigned lane) const {
    check_lane(lane, lanes());
    return s_->engine.store().functional_rising(n, lane);
}
std::uint64_t Batch::functional_falling(NetId n, unsigned lane) const {
    check_lane(lane, lanes());
    return s_->engine.store().functional_falling(n, lane);
}
// Summed over the masked lanes, in the same way as rising_total.
std::uint64_t Batch::functional_rising_total(NetId n) const {
    return s_->engine.store().functional_rising_total(n, lane_mask());
}
std::uint64_t Batch::functional_falling_total(NetId n) const {
    return s_->engine.store().functional_falling_total(n, lane_mask());
}

std::uint64_t Batch::state_digest(unsigned lane) const {
    check_lane(lane, lanes());
    return s_->engine.state_digest(lane);
}

// Counts the state object, the engine's store, the engine itself and its activity index; the
// design's shared structure is not included.
std::size_t Batch::bytes() const {
    const Engine<Lanes64>& g = s_->engine;
    return sizeof(State) + g.store().bytes() + g.bytes() + g.activity().bytes();
}

}  // namespace korvel
