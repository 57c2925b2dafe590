// The net store: value, forcing flag and rise/fall counters of every net,
// behind one write protocol.
//
// Every change of a net goes through `set`: a forced ("stuck") net is left
// alone, an unchanged value is not written, and a real change counts one rise
// or one fall and raises `changed`.  Nets 0 and 1 are the constants, forced to
// 0 and 1 at creation and by every `clear`.
//
// The store also remembers, per pass, the value each net had before the pass
// first changed it (`sampled`).  Clocked cells read their data inputs through
// it, so a flip-flop samples what its inputs were when the pass began, whatever
// the order in which the flip-flops of one clock domain are evaluated.
//
// Every change is also listed once per settle (`settle_changes`, for
// observers such as waveform writers) and reported to the design's activity
// scheduler (activity.h), which marks the cells on the net; forcing and
// `clear` report to it too.
//
// Functional changes.  Besides every change, the store counts the functional
// ones: at the end of each settle (`end_settle`), a net whose value differs
// from its value at the end of the settle before counts one functional rise or
// fall.  The byte store compares the nets the settle's list holds (one
// comparison per changed net and settle, never one per write); a lane store
// compares the nets its bitmap of written nets holds (a bit per net, set by
// every write that changed the net in some lane).  A change
// made outside the write protocol (forcing, `preset`, `clear`) moves that
// reference value with it, so it counts in neither count, and every
// functional change is matched by at least one counted change: the glitches,
// all changes less the functional ones, are never negative.  The changes the
// first settle after creation or `clear` counts (port writes before it
// included) are the start-up changes: the values a waveform shows at time 0;
// the byte store keeps them aside (`startup_counts`) for writers that must
// not count them as transitions.
//
// `V` is the value type of one net: a byte holding 0 or 1 (`Store`, one
// design), or a 64-bit word holding one bit per lane (`LaneStore`, up to 64
// copies of one design simulated at once, batch.h).  In a lane store every
// write carries a mask of the lanes it may change (the lanes still settling),
// forcing is a mask of lanes per net, the pass stamp and `before` cover every
// lane at once (`before` is taken at the first change of the pass in any lane,
// so it holds every lane's value at the start of the pass), and the rise and
// fall counts of each lane are kept exactly in bit-sliced counters.  The byte
// store's code is the same as without lanes: every difference is an
// `if constexpr` on `kLanes`.  The hot accessors
// (`get`, `set`, `sampled`) trust their net id: construction range-checks every
// id once.  The `*_checked` forms and the multi-net helpers check and throw
// `InternalFault`.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/activity.h"
#include "failure.h"

namespace korvel {

using NetId = std::size_t;

// Per-lane rise and fall counts of a lane store.  The hot path counts only
// changes (toggles): in a lane, the counted changes of a net alternate
// between rises and falls except where the value jumped without being
// counted (forcing), so with t changes, the value v now (0 after `clear`) and
// j the jumps up less the jumps down, rises = (t + v - j) / 2 and falls =
// t - rises.  Toggles are bit-sliced vertical counters: slice k of a net holds
// bit k of every lane's count, so one change adds one to every lane of its
// mask with a carry ripple.  The low `kHot` slices live in the net's record
// (the same cache line as its pass stamp and forcing mask) and are updated
// without a branch; a carry out of them (one change in 2^kHot) goes to `kCold`
// further slices, stored slice-major (slice k of every net, then slice
// k + 1); a carry out of those, and every jump, goes to a per-lane side table
// of the net, made when first needed.  Every count stays exact.
class LaneCounts {
public:
    static constexpr int kHot = 5;
    static constexpr int kCold = 12;
    static constexpr int kSlices = kHot + kCold;  // bits before a side table is needed

    explicit LaneCounts(std::size_t nets) : n_(nets), cold_(new std::uint64_t[kCold * nets]()), side_at_(nets, 0) {}

    // Adds the lanes of m, carried out of the hot slices, to net n's count.
    __attribute__((noinline)) void carry(std::size_t n, std::uint64_t m) {
        std::uint64_t* s = cold_.get() + n;
        for (int k = 0; k < kCold; ++k, s += n_) {
            const std::uint64_t c = *s & m;
            *s ^= m;
            if (!c) return;
            m = c;
        }
        for (Side& t = side(n); m; m &= m - 1) ++t.carries[std::countr_zero(m)];
    }
    // Value changes that were not counted: to 1 in the lanes of `up`, to 0 in
    // those of `down`.
    void jump(std::size_t n, std::uint64_t up, std::uint64_t down) {
        Side& t = side(n);
        for (; up; up &= up - 1) ++t.jumps[std::countr_zero(up)];
        for (; down; down &= down - 1) --t.jumps[std::countr_zero(down)];
    }

    // Toggles of one lane, and summed over `lanes`, given the hot slices.
    std::uint64_t toggles(std::size_t n, const std::uint64_t* hot, unsigned lane) const {
        std::uint64_t c = 0;
        for (int k = 0; k < kHot; ++k) c |= ((hot[k] >> lane) & 1) << k;
        const std::uint64_t* s = cold_.get() + n;
        for (int k = 0; k < kCold; ++k, s += n_) c |= ((*s >> lane) & 1) << (kHot + k);
        if (side_at_[n]) c += sides_[side_at_[n] - 1].carries[lane] << kSlices;
        return c;
    }
    std::uint64_t toggles_total(std::size_t n, const std::uint64_t* hot, std::uint64_t lanes) const {
        std::uint64_t c = 0;
        for (int k = 0; k < kHot; ++k) c += static_cast<std::uint64_t>(std::popcount(hot[k] & lanes)) << k;
        const std::uint64_t* s = cold_.get() + n;
        for (int k = 0; k < kCold; ++k, s += n_) c += static_cast<std::uint64_t>(std::popcount(*s & lanes)) << (kHot + k);
        if (side_at_[n])
            for (unsigned l = 0; l < 64; ++l)
                if ((lanes >> l) & 1) c += sides_[side_at_[n] - 1].carries[l] << kSlices;
        return c;
    }
    std::int64_t jumps(std::size_t n, unsigned lane) const { return side_at_[n] ? sides_[side_at_[n] - 1].jumps[lane] : 0; }
    std::int64_t jumps_total(std::size_t n, std::uint64_t lanes) const {
        std::int64_t j = 0;
        if (side_at_[n])
            for (unsigned l = 0; l < 64; ++l)
                if ((lanes >> l) & 1) j += sides_[side_at_[n] - 1].jumps[l];
        return j;
    }

    void clear() {
        std::fill_n(cold_.get(), kCold * n_, 0);
        std::fill(side_at_.begin(), side_at_.end(), 0);
        sides_.clear();
    }
    std::size_t bytes() const {
        return kCold * n_ * sizeof(std::uint64_t) + side_at_.capacity() * sizeof(std::uint32_t) +
               sides_.capacity() * sizeof(Side);
    }

private:
    struct Side {
        std::uint64_t carries[64] = {};  // per lane: carries out of the top slice
        std::int64_t jumps[64] = {};
    };
    Side& side(std::size_t n) {
        if (!side_at_[n]) {
            sides_.emplace_back();
            side_at_[n] = static_cast<std::uint32_t>(sides_.size());
        }
        return sides_[side_at_[n] - 1];
    }

    std::size_t n_;
    std::unique_ptr<std::uint64_t[]> cold_;
    std::vector<std::uint32_t> side_at_;  // per net: 1 + index in sides_, or 0
    std::vector<Side> sides_;
};

template <class V>
class SignalStore {
public:
    // One bit per lane (a word) instead of one net value per byte.
    static constexpr bool kLanes = !std::is_same_v<V, std::uint8_t>;

    // What a write touches besides the value: the forcing flag, the pass and
    // settle in which the net last changed, its value before its first change
    // of the current pass, and its counters.  One record per net (half a
    // cache line), so a change touches the value byte and this record.
    struct alignas(32) ByteNetState {
        std::uint32_t pass = 0;
        std::uint32_t settle = 0;
        V before{};
        std::uint8_t stuck = 0;
        std::uint64_t count[2] = {0, 0};  // rising, falling
    };
    // The same for a lane store, one cache line: forcing is a mask of lanes;
    // the low slices of the toggle counts (see LaneCounts) follow; no settle
    // stamp is used (nothing lists a lane store's changes).
    struct alignas(64) LaneNetState {
        std::uint32_t pass = 0;
        std::uint32_t settle = 0;
        V before{};
        V stuck{};
        V toggles[LaneCounts::kHot] = {};
    };
    using NetState = std::conditional_t<kLanes, LaneNetState, ByteNetState>;
    struct NoCounts {
        explicit NoCounts(std::size_t) {}
        void clear() {}
        std::size_t bytes() const { return 0; }
    };
    using Counts = std::conditional_t<kLanes, LaneCounts, NoCounts>;

    explicit SignalStore(std::size_t net_count)
        : n_(net_count),
          values_(new V[net_count]()),
          nets_(new NetState[net_count]()),
          counts_(net_count),
          settled_(new V[net_count]()),
          functional_(new std::uint64_t[net_count * kFunctionalWords]()),
          functional_cold_(net_count),
          written_(kLanes ? (net_count + 63) / 64 : 0, 0) {
        force_constants();
    }
    SignalStore(const SignalStore&) = delete;
    SignalStore& operator=(const SignalStore&) = delete;

    std::size_t net_count() const { return n_; }
    bool changed() const { return changed_; }
    void clear_changed() { changed_ = false; }

    // The scheduler told of every change, forcing and clear; null for none.
    void set_activity(Activity* a) { activity_ = a; }
    Activity* activity() const { return activity_; }

    // --- hot path: ids are trusted -------------------------------------
    V get(NetId n) const { return values_[n]; }

    void set(NetId n, V v) {
        Raw r = raw();
        if (r.write(n, v)) changed_ = true;
    }
    // Lane stores: the write protocol in the lanes of `lanes` only.
    void set_lanes(NetId n, V v, V lanes) requires kLanes {
        Raw r = raw();
        if (r.write_lanes(n, v, lanes)) changed_ = true;
    }
    // Lane stores: the lanes `Raw::write` may change (those still settling).
    void set_live(V lanes) requires kLanes { live_ = lanes; }
    V live() const requires kLanes { return live_; }

    // The value of n as it stood when the current pass began.
    V sampled(NetId n) const { return nets_[n].pass == pass_ ? nets_[n].before : values_[n]; }

    // The lanes in which net n ends the current pass at another value than
    // it began it (a byte store: 1 or 0).
    V moved_in_pass(NetId n) const { return nets_[n].pass == pass_ ? static_cast<V>(nets_[n].before ^ values_[n]) : V{0}; }

    // Marks the start of a pass: values written from now on are remembered.
    // Net n counts as not changed in the current pass (`sampled` gives its
    // value): the clock network's carry, which runs at the start of a
    // settle's first pass, makes its changes part of the settle's start.
    void unstamp(NetId n) { nets_[n].pass = pass_ - 1; }

    void begin_pass() {
        changed_ = false;
        if (++pass_ == 0) {  // wrapped: forget all stamps
            for (std::size_t i = 0; i < n_; ++i) nets_[i].pass = 0;
            pass_ = 1;
        }
    }

    // Ends a settle: counts the functional changes of the nets changed since
    // the previous one (see the top of this file), makes them
    // `settle_changes`, and begins a new list.
    void end_settle() {
        if (functional_on_) count_functional();
        if constexpr (!kLanes) {
            if (startup_open_) {
                startup_open_ = false;
                for (const NetId n : changes_)
                    if (const std::uint64_t all = total_count(n)) startup_.push_back({n, all, functional_count(n)});
                std::sort(startup_.begin(), startup_.end(), [](const Startup& a, const Startup& b) { return a.net < b.net; });
            }
        }
        last_changes_.swap(changes_);
        changes_.clear();
        if (++settle_ == 0) {
            for (std::size_t i = 0; i < n_; ++i) nets_[i].settle = 0;
            settle_ = 1;
        }
    }
    // Byte stores: the changes of net n in a whole settle found at once (the
    // field settle, tape.h) instead of write by write: `rises` and `falls`
    // counted, the value v it ends with, and the net listed among the
    // settle's changes unless it already is.  Pass stamps are not moved:
    // nothing reads them once the settle has ended.
    void apply_settle(NetId n, std::uint64_t rises, std::uint64_t falls, V v) requires(!kLanes) {
        NetState& s = nets_[n];
        s.count[0] += rises;
        s.count[1] += falls;
        if (s.settle != settle_) {
            s.settle = settle_;
            changes_.push_back(n);
        }
        values_[n] = v;
        changed_ = true;
    }
    // Whether functional changes are counted (the default).  Off, they are
    // not (their counts stop, so the glitches read as every change): for
    // benchmarks of what counting costs.
    void set_functional(bool on) {
        // Lane stores: writes while off are not in the bitmap, so the first
        // count after it is back on compares every net.
        if constexpr (kLanes)
            if (on && !functional_on_) mark_all_written();
        functional_on_ = on;
    }
    bool functional() const { return functional_on_; }

    // Nets changed by the write protocol since the most recent settle ended.
    const std::vector<NetId>& pending_changes() const { return changes_; }

    // Nets changed by the write protocol between the end of the settle before
    // the most recent one and the end of the most recent one, each once.
    const std::vector<NetId>& settle_changes() const { return last_changes_; }

    // --- checked forms --------------------------------------------------
    void check(NetId n) const {
        if (n >= n_) index_out_of_range(n, n_);
    }
    V get_checked(NetId n) const { return check(n), values_[n]; }
    void set_checked(NetId n, V v) { check(n), set(n, v); }

    // Forcing; in a lane store, in every lane.
    void stick(NetId n, V v) {
        if constexpr (kLanes) {
            stick_lanes(n, v, ~V{0});
        } else {
            check(n);
            nets_[n].stuck = 1;
            if (values_[n] != v) settled_[n] = v;  // not a counted change: the reference moves with it
            values_[n] = v;
            if (activity_) activity_->touch(n);
        }
    }
    // Gives n the value v it starts with (a netlist's `init` attribute): no
    // count, no listed change; the cells on it are marked.
    void preset(NetId n, V v) {
        check(n);
        if constexpr (kLanes) {  // not a counted change: a jump of the lanes it moves
            const V up = v & ~values_[n], down = values_[n] & ~v;
            if (up | down) counts_.jump(n, up, down);
            move_reference(n, up | down, v);
        } else if (values_[n] != v) {
            settled_[n] = v;
        }
        values_[n] = v;
        if (activity_) activity_->touch(n);
    }
    void unstick(NetId n) {
        if constexpr (kLanes) {
            unstick_lanes(n, ~V{0});
        } else {
            check(n);
            nets_[n].stuck = 0;
            if (activity_) activity_->touch(n);
        }
    }
    bool is_stuck(NetId n) const { return check(n), nets_[n].stuck != 0; }

    // Lane stores: forcing in the lanes of `lanes` (their bits of v), and
    // the mask of forced lanes.
    void stick_lanes(NetId n, V v, V lanes) requires kLanes {
        check(n);
        nets_[n].stuck |= lanes;
        const V old = values_[n], now = (old & ~lanes) | (v & lanes);
        if (const V jumped = old ^ now) {
            counts_.jump(n, jumped & now, jumped & old);
            move_reference(n, jumped, now);
        }
        values_[n] = now;
        if (activity_) activity_->touch(n);
    }
    void unstick_lanes(NetId n, V lanes) requires kLanes {
        check(n);
        nets_[n].stuck &= ~lanes;
        if (activity_) activity_->touch(n);
    }
    V stuck_lanes(NetId n) const requires kLanes { return check(n), nets_[n].stuck; }

    std::uint64_t rising_count(NetId n) const requires(!kLanes) { return check(n), nets_[n].count[0]; }
    std::uint64_t falling_count(NetId n) const requires(!kLanes) { return check(n), nets_[n].count[1]; }
    std::uint64_t total_count(NetId n) const requires(!kLanes) { return check(n), nets_[n].count[1] + nets_[n].count[0]; }
    // Lane stores: the counts of one lane.
    std::uint64_t rising_count(NetId n, unsigned lane) const requires kLanes {
        check(n);
        const auto t = static_cast<std::int64_t>(counts_.toggles(n, nets_[n].toggles, lane));
        return static_cast<std::uint64_t>((t + static_cast<std::int64_t>((values_[n] >> lane) & 1) - counts_.jumps(n, lane)) / 2);
    }
    std::uint64_t falling_count(NetId n, unsigned lane) const requires kLanes {
        return counts_.toggles(n, nets_[n].toggles, lane) - rising_count(n, lane);
    }
    // Summed over the lanes of `lanes`.
    std::uint64_t rising_total(NetId n, V lanes) const requires kLanes {
        check(n);
        const auto t = static_cast<std::int64_t>(counts_.toggles_total(n, nets_[n].toggles, lanes));
        return static_cast<std::uint64_t>((t + std::popcount(values_[n] & lanes) - counts_.jumps_total(n, lanes)) / 2);
    }
    std::uint64_t falling_total(NetId n, V lanes) const requires kLanes {
        return counts_.toggles_total(n, nets_[n].toggles, lanes) - rising_total(n, lanes);
    }

    // Functional changes (see the top of this file): the same forms.
    std::uint64_t functional_rising(NetId n) const requires(!kLanes) { return check(n), functional_[2 * n]; }
    std::uint64_t functional_falling(NetId n) const requires(!kLanes) { return check(n), functional_[2 * n + 1]; }
    std::uint64_t functional_count(NetId n) const requires(!kLanes) {
        return check(n), functional_[2 * n] + functional_[2 * n + 1];
    }
    std::uint64_t functional_rising(NetId n, unsigned lane) const requires kLanes {
        check(n);
        const auto t = static_cast<std::int64_t>(functional_cold_.toggles(n, functional_hot(n), lane));
        return static_cast<std::uint64_t>((t + static_cast<std::int64_t>((settled_[n] >> lane) & 1) -
                                           functional_cold_.jumps(n, lane)) / 2);
    }
    std::uint64_t functional_falling(NetId n, unsigned lane) const requires kLanes {
        return functional_cold_.toggles(n, functional_hot(n), lane) - functional_rising(n, lane);
    }
    std::uint64_t functional_rising_total(NetId n, V lanes) const requires kLanes {
        check(n);
        const auto t = static_cast<std::int64_t>(functional_cold_.toggles_total(n, functional_hot(n), lanes));
        return static_cast<std::uint64_t>((t + std::popcount(settled_[n] & lanes) - functional_cold_.jumps_total(n, lanes)) / 2);
    }
    std::uint64_t functional_falling_total(NetId n, V lanes) const requires kLanes {
        return functional_cold_.toggles_total(n, functional_hot(n), lanes) - functional_rising_total(n, lanes);
    }

    // Byte stores: the changes, all and functional, the start-up settle
    // counted on net n (zero while it has not ended).
    struct Startup {
        NetId net;
        std::uint64_t all, functional;
    };
    Startup startup_counts(NetId n) const requires(!kLanes) {
        auto it = std::lower_bound(startup_.begin(), startup_.end(), n,
                                   [](const Startup& s, NetId k) { return s.net < k; });
        return it != startup_.end() && it->net == n ? *it : Startup{n, 0, 0};
    }

    template <class Ids>
    std::vector<V> get_bits(const Ids& ids) const {
        std::vector<V> out;
        out.reserve(ids.size());
        for (auto n : ids) out.push_back(get_checked(n));
        return out;
    }
    template <class Ids, class Bits>
    void set_bits(const Ids& ids, const Bits& bits) {
        const std::size_t k = std::min<std::size_t>(ids.size(), bits.size());
        for (std::size_t i = 0; i < k; ++i) set_checked(ids[i], bits[i]);
    }
    template <class Src, class Dst>
    void copy_nets(const Src& src, const Dst& dst) {
        const std::size_t k = std::min<std::size_t>(src.size(), dst.size());
        for (std::size_t i = 0; i < k; ++i) set_checked(dst[i], get_checked(src[i]));
    }

    // Back to the state of a fresh store: all values, forcings and counts zero,
    // then the constants forced.  The pass and settle stamps stay (they only
    // compare with the current numbers).
    void clear() {
        changed_ = false;
        std::fill_n(values_.get(), n_, V{});
        for (std::size_t i = 0; i < n_; ++i) {
            nets_[i].stuck = 0;
            if constexpr (kLanes) std::fill(std::begin(nets_[i].toggles), std::end(nets_[i].toggles), 0);
            else nets_[i].count[0] = nets_[i].count[1] = 0;
        }
        if constexpr (kLanes) counts_.clear();
        std::fill_n(settled_.get(), n_, V{});
        std::fill(written_.begin(), written_.end(), 0);
        std::fill_n(functional_.get(), n_ * kFunctionalWords, 0);
        functional_cold_.clear();
        startup_.clear();
        startup_open_ = true;
        force_constants();
        if (activity_) activity_->mark_all();
    }

    const V* values() const { return values_.get(); }
    // The pass stamp of the current pass, and a net's record (a lane batch
    // loads the store of one lane's word cells from them).
    std::uint32_t pass() const { return pass_; }
    NetState& state(NetId n) { return nets_[n]; }
    const NetState& state(NetId n) const { return nets_[n]; }
    std::size_t bytes() const {
        std::size_t b = n_ * (2 * sizeof(V) + sizeof(NetState) + kFunctionalWords * sizeof(std::uint64_t));
        b += functional_cold_.bytes() + startup_.capacity() * sizeof(Startup) + written_.capacity() * sizeof(std::uint64_t);
        if constexpr (kLanes) b += counts_.bytes();
        return b;
    }

    // The arrays of the store as plain pointers, for the evaluation pass: held
    // in locals, they stay in registers although byte stores alias everything.
    struct ByteRaw {
        V* values;
        NetState* nets;
        std::uint32_t pass;
        std::uint32_t settle;
        std::vector<NetId>* changes;
        Activity* activity;

        // The write protocol; true when the value changed.  A stuck net or an
        // unchanged value is left alone; a change counts a rise or a fall,
        // remembers the value the pass began with, lists the net among the
        // settle's changes and marks the cells on it.
        __attribute__((always_inline)) bool write(NetId n, V v) {
            const V old = values[n];
            if (old == v) return false;
            NetState& s = nets[n];
            if (s.stuck) return false;
            ++s.count[v ? 0 : 1];
            if (s.pass != pass) {
                s.pass = pass;
                s.before = old;
            }
            if (s.settle != settle) {
                s.settle = settle;
                changes->push_back(n);
            }
            values[n] = v;
            if (activity) activity->touch(n);
            return true;
        }
        // The value n had when the pass began.  When n has changed since, the
        // cell reading it runs again in the next pass, where it reads the new
        // value, as it would in a full sweep.
        V sampled(NetId n) const {
            if (nets[n].pass != pass) return values[n];
            if (activity) activity->again();
            return nets[n].before;
        }
    };
    // The same for a lane store.  `write` changes the lanes of `live` only
    // and returns the mask of lanes it changed.
    struct LaneRaw {
        V* values;
        NetState* nets;
        std::uint32_t pass;
        Activity* activity;
        LaneCounts* counts;
        V live;
        std::uint64_t* written;  // bit n: net n changed since the last functional count; null when not counting

        __attribute__((always_inline)) V write(NetId n, V v) { return write_lanes(n, v, live); }
        __attribute__((always_inline)) V write_lanes(NetId n, V v, V lanes) {
            const V old = values[n];
            V diff = (old ^ v) & lanes;
            if (!diff) return 0;
            NetState& s = nets[n];
            diff &= ~s.stuck;
            if (!diff) return 0;
            V m = diff;
            for (int k = 0; k < LaneCounts::kHot; ++k) {
                const V c = s.toggles[k] & m;
                s.toggles[k] ^= m;
                m = c;
            }
            if (m) [[unlikely]] counts->carry(n, m);
            if (s.pass != pass) {
                s.pass = pass;
                s.before = old;
            }
            values[n] = old ^ diff;
            if (written) written[n / 64] |= std::uint64_t{1} << (n % 64);
            if (activity) activity->touch(n);
            return diff;
        }
        V sampled(NetId n) const {
            if (nets[n].pass != pass) return values[n];
            if (activity) activity->again();
            return nets[n].before;
        }
    };
    using Raw = std::conditional_t<kLanes, LaneRaw, ByteRaw>;
    Raw raw() {
        if constexpr (kLanes) return {values_.get(), nets_.get(), pass_, activity_, &counts_, live_,
                                      functional_on_ ? written_.data() : nullptr};
        else return {values_.get(), nets_.get(), pass_, settle_, &changes_, activity_};
    }
    void mark_changed() { changed_ = true; }

private:
    // Words of functional counts per net: rises and falls (byte store), or
    // the hot slices of bit-sliced per-lane counts (lane store, LaneCounts).
    static constexpr std::size_t kFunctionalWords = kLanes ? LaneCounts::kHot : 2;

    const std::uint64_t* functional_hot(NetId n) const { return functional_.get() + n * kFunctionalWords; }
    // A net of the settle's list whose value differs from the one it had at
    // the end of the settle before counts one functional change.
    //
    // A lane store lists no changes: it visits the nets of its bitmap of
    // written nets in increasing order (a word per 64 nets, most of them
    // zero in a settle) and clears it.
    void count_functional() {
        if constexpr (kLanes) {
            for (std::size_t w = 0; w < written_.size(); ++w) {
                for (std::uint64_t bits = std::exchange(written_[w], 0); bits; bits &= bits - 1) {
                    const NetId n = w * 64 + static_cast<NetId>(std::countr_zero(bits));
                    const V now = values_[n];
                    const V diff = now ^ settled_[n];
                    if (!diff) continue;
                    settled_[n] = now;
                    std::uint64_t* f = functional_.get() + n * kFunctionalWords;
                    V m = diff;
                    for (int k = 0; k < LaneCounts::kHot; ++k) {
                        const V c = f[k] & m;
                        f[k] ^= m;
                        m = c;
                    }
                    if (m) functional_cold_.carry(n, m);
                }
            }
            return;
        }
        for (const NetId n : changes_) {
            const V now = values_[n];
            if (now == settled_[n]) continue;
            settled_[n] = now;
            ++functional_[2 * n + (now ? 0 : 1)];
        }
    }
    // Lane stores: the reference value of the lanes of `lanes` jumps to v's
    // (a change outside the write protocol).
    void move_reference(NetId n, V lanes, V v) requires kLanes {
        const V old = settled_[n], now = (old & ~lanes) | (v & lanes);
        if (const V moved = old ^ now) functional_cold_.jump(n, moved & now, moved & old);
        settled_[n] = now;
    }

    void mark_all_written() requires kLanes {
        std::fill(written_.begin(), written_.end(), ~std::uint64_t{0});
        if (n_ % 64) written_.back() = (std::uint64_t{1} << (n_ % 64)) - 1;
    }

    void force_constants() {
        if (n_ > 0) stick(0, V{0});
        if (n_ > 1) stick(1, static_cast<V>(kLanes ? ~V{0} : V{1}));
    }

    std::size_t n_;
    std::unique_ptr<V[]> values_;
    std::unique_ptr<NetState[]> nets_;
    [[no_unique_address]] Counts counts_;
    std::unique_ptr<V[]> settled_;  // per net: the value functional changes compare with
    std::unique_ptr<std::uint64_t[]> functional_;
    [[no_unique_address]] Counts functional_cold_;
    std::vector<Startup> startup_;  // sorted by net
    bool startup_open_ = true;      // the start-up settle has not ended
    bool functional_on_ = true;
    V live_ = static_cast<V>(~V{0});
    std::vector<NetId> changes_, last_changes_;
    std::vector<std::uint64_t> written_;  // lane stores: nets changed since the last functional count
    Activity* activity_ = nullptr;
    std::uint32_t pass_ = 1;
    std::uint32_t settle_ = 1;
    bool changed_ = false;
};

using Store = SignalStore<std::uint8_t>;
using LaneStore = SignalStore<std::uint64_t>;

}  // namespace korvel
