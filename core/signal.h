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

#include "failure.h"

namespace korvel {

using NetId = std::size_t;

template <class V>
class SignalStore {
public:
    explicit SignalStore(std::size_t net_count)
        : n_(net_count),
          values_(new V[net_count]()),
          stuck_(new std::uint8_t[net_count]()),
          rising_(new std::uint64_t[net_count]()),
          falling_(new std::uint64_t[net_count]()),
          stamp_(new std::uint32_t[net_count]()),
          before_(new V[net_count]()) {
        force_constants();
    }

    std::size_t net_count() const { return n_; }
    bool changed() const { return changed_; }
    void clear_changed() { changed_ = false; }

    // --- hot path: ids are trusted -------------------------------------
    V get(NetId n) const { return values_[n]; }

    void set(NetId n, V v) {
        const V old = values_[n];
        if (old == v || stuck_[n]) return;  // same effect as checking stuck first
        if (v) ++rising_[n];
        else ++falling_[n];
        if (stamp_[n] != pass_) {
            stamp_[n] = pass_;
            before_[n] = old;
        }
        changed_ = true;
        values_[n] = v;
    }

    // The value of n as it stood when the current pass began.
    V sampled(NetId n) const { return stamp_[n] == pass_ ? before_[n] : values_[n]; }

    // Marks the start of a pass: values written from now on are remembered.
    void begin_pass() {
        changed_ = false;
        if (++pass_ == 0) {  // wrapped: forget all stamps
            std::fill_n(stamp_.get(), n_, 0u);
            pass_ = 1;
        }
    }
    // --- checked forms --------------------------------------------------
    void check(NetId n) const {
        if (n >= n_) index_out_of_range(n, n_);
    }
    V get_checked(NetId n) const { return check(n), values_[n]; }
    void set_checked(NetId n, V v) { check(n), set(n, v); }

    void stick(NetId n, V v) {
        check(n);
        stuck_[n] = 1;
        values_[n] = v;
    }
    void unstick(NetId n) { check(n), stuck_[n] = 0; }
    bool is_stuck(NetId n) const { return check(n), stuck_[n] != 0; }

    std::uint64_t rising_count(NetId n) const { return check(n), rising_[n]; }
    std::uint64_t falling_count(NetId n) const { return check(n), falling_[n]; }
    std::uint64_t total_count(NetId n) const { return check(n), falling_[n] + rising_[n]; }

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
    // then the constants forced.
    void clear() {
        changed_ = false;
        std::fill_n(values_.get(), n_, V{});
        std::fill_n(stuck_.get(), n_, std::uint8_t{0});
        std::fill_n(rising_.get(), n_, std::uint64_t{0});
        std::fill_n(falling_.get(), n_, std::uint64_t{0});
        force_constants();
    }

    const V* values() const { return values_.get(); }

    // The arrays of the store as plain pointers, for the evaluation pass: held
    // in locals, they stay in registers although byte stores alias everything.
    struct Raw {
        V* values;
        const std::uint8_t* stuck;
        std::uint64_t* rising;
        std::uint64_t* falling;
        std::uint32_t* stamp;
        V* before;
        std::uint32_t pass;
    };
    Raw raw() { return {values_.get(), stuck_.get(), rising_.get(), falling_.get(), stamp_.get(), before_.get(), pass_}; }
    void mark_changed() { changed_ = true; }

private:
    void force_constants() {
        if (n_ > 0) stick(0, V{0});
        if (n_ > 1) stick(1, V{1});
    }

    std::size_t n_;
    std::unique_ptr<V[]> values_;
    std::unique_ptr<std::uint8_t[]> stuck_;
    std::unique_ptr<std::uint64_t[]> rising_;
    std::unique_ptr<std::uint64_t[]> falling_;
    std::unique_ptr<std::uint32_t[]> stamp_;
    std::unique_ptr<V[]> before_;
    std::uint32_t pass_ = 1;
    bool changed_ = false;
};

using Store = SignalStore<std::uint8_t>;

}  // namespace korvel
