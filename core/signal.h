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
// `V` is the value type of one net: a byte holding 0 or 1.  The hot accessors
// (`get`, `set`, `sampled`) trust their net id: construction range-checks every
// id once.  The `*_checked` forms and the multi-net helpers check and throw
// `InternalFault`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "activity.h"
#include "failure.h"

namespace korvel {

using NetId = std::size_t;

template <class V>
class SignalStore {
public:
    // What a write touches besides the value: the forcing flag, the pass and
    // settle in which the net last changed, its value before its first change
    // of the current pass, and its counters.  One record per net (half a
    // cache line), so a change touches the value byte and this record.
    struct alignas(32) NetState {
        std::uint32_t pass = 0;
        std::uint32_t settle = 0;
        V before{};
        std::uint8_t stuck = 0;
        std::uint64_t count[2] = {0, 0};  // rising, falling
    };

    explicit SignalStore(std::size_t net_count)
        : n_(net_count),
          values_(new V[net_count]()),
          nets_(new NetState[net_count]()) {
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

    // The value of n as it stood when the current pass began.
    V sampled(NetId n) const { return nets_[n].pass == pass_ ? nets_[n].before : values_[n]; }

    // Marks the start of a pass: values written from now on are remembered.
    void begin_pass() {
        changed_ = false;
        if (++pass_ == 0) {  // wrapped: forget all stamps
            for (std::size_t i = 0; i < n_; ++i) nets_[i].pass = 0;
            pass_ = 1;
        }
    }

    // Ends a settle: the nets changed since the previous one become
    // `settle_changes`, and a new list begins.
    void end_settle() {
        last_changes_.swap(changes_);
        changes_.clear();
        if (++settle_ == 0) {
            for (std::size_t i = 0; i < n_; ++i) nets_[i].settle = 0;
            settle_ = 1;
        }
    }
    // Nets changed by the write protocol between the end of the settle before
    // the most recent one and the end of the most recent one, each once.
    const std::vector<NetId>& settle_changes() const { return last_changes_; }

    // --- checked forms --------------------------------------------------
    void check(NetId n) const {
        if (n >= n_) index_out_of_range(n, n_);
    }
    V get_checked(NetId n) const { return check(n), values_[n]; }
    void set_checked(NetId n, V v) { check(n), set(n, v); }

    void stick(NetId n, V v) {
        check(n);
        nets_[n].stuck = 1;
        values_[n] = v;
        if (activity_) activity_->touch(n);
    }
    // Gives n the value v it starts with (a netlist's `init` attribute): no
    // count, no listed change; the cells on it are marked.
    void preset(NetId n, V v) {
        check(n);
        values_[n] = v;
        if (activity_) activity_->touch(n);
    }
    void unstick(NetId n) {
        check(n);
        nets_[n].stuck = 0;
        if (activity_) activity_->touch(n);
    }
    bool is_stuck(NetId n) const { return check(n), nets_[n].stuck != 0; }

    std::uint64_t rising_count(NetId n) const { return check(n), nets_[n].count[0]; }
    std::uint64_t falling_count(NetId n) const { return check(n), nets_[n].count[1]; }
    std::uint64_t total_count(NetId n) const { return check(n), nets_[n].count[1] + nets_[n].count[0]; }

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
            nets_[i].count[0] = nets_[i].count[1] = 0;
        }
        force_constants();
        if (activity_) activity_->mark_all();
    }

    const V* values() const { return values_.get(); }

    // The arrays of the store as plain pointers, for the evaluation pass: held
    // in locals, they stay in registers although byte stores alias everything.
    struct Raw {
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
    Raw raw() { return {values_.get(), nets_.get(), pass_, settle_, &changes_, activity_}; }
    void mark_changed() { changed_ = true; }

private:
    void force_constants() {
        if (n_ > 0) stick(0, V{0});
        if (n_ > 1) stick(1, V{1});
    }

    std::size_t n_;
    std::unique_ptr<V[]> values_;
    std::unique_ptr<NetState[]> nets_;
    std::vector<NetId> changes_, last_changes_;
    Activity* activity_ = nullptr;
    std::uint32_t pass_ = 1;
    std::uint32_t settle_ = 1;
    bool changed_ = false;
};

using Store = SignalStore<std::uint8_t>;

}  // namespace korvel
