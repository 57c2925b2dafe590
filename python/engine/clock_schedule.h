// Reading a clock schedule's arguments and generating one (engine/clocks.cpp,
// and the batch's `run_instants` and `run_clocks` in engine/batch.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "binding/ref.h"
#include "engine/signal.h"

namespace korvel::py {

// The 64-bit words of a bytes-like object (ValueError naming `what` when its
// length is not a whole number of words).
std::vector<std::uint64_t> u64_buffer(PyObject* o, const char* what);

// The net of each clock port named by the iterable `names`; ValueError for a
// name `nets_of` does not know or whose port is not one bit wide.
std::vector<NetId> clock_nets(PyObject* names, const char* what,
                              const std::function<const std::vector<NetId>*(const std::string&)>& nets_of);

// Periodic clocks, each with a period, the time of its first active edge
// (phase), its active time and its active level, all in femtoseconds.  A
// `Cursor` walks the times in [lo, hi) at which some clock changes, and the
// level word after each (bit j: clock j), a stretch at a time: a run holds
// one stretch, never the whole schedule.  Times near the top of the 64-bit
// range saturate rather than wrap, so the walk always ends.
class ClockWaves {
public:
    struct Wave {
        std::uint64_t period, phase, high, active;
    };
    // From the 64-bit words of `spec`: four per clock (period, phase, high, active level).
    explicit ClockWaves(const std::vector<std::uint64_t>& spec);
    std::size_t size() const { return waves_.size(); }

    class Cursor {
    public:
        Cursor(const ClockWaves& waves, std::uint64_t lo, std::uint64_t hi) : waves_(waves.waves_), hi_(hi) {
            next_.resize(waves_.size());
            for (std::size_t j = 0; j < waves_.size(); ++j) {
                next_[j] = next_edge(waves_[j], lo);
                if (on_at_start(waves_[j], lo)) level_ |= std::uint64_t{1} << j;
            }
        }
        // Appends up to `max` next instants to `times` and `levels`; false
        // once none is left.
        bool next(std::size_t max, std::vector<std::uint64_t>& times, std::vector<std::uint64_t>& levels) {
            const std::size_t n = waves_.size();
            for (std::size_t k = 0; k < max; ++k) {
                std::uint64_t t = UINT64_MAX;
                for (std::size_t j = 0; j < n; ++j) t = std::min(t, next_[j]);
                if (t >= hi_) return k != 0;
                for (std::size_t j = 0; j < n; ++j) {
                    if (next_[j] != t) continue;
                    level_ ^= std::uint64_t{1} << j;
                    const Wave& w = waves_[j];
                    const bool on = (((level_ >> j) & 1) != 0) == (w.active != 0);
                    next_[j] = add(t, on ? w.high : w.period - w.high);
                }
                times.push_back(t);
                levels.push_back(level_);
            }
            return true;
        }

    private:
        const std::vector<Wave>& waves_;
        std::uint64_t hi_;
        std::uint64_t level_ = 0;
        std::vector<std::uint64_t> next_;
    };

private:
    static std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
    // The first edge at or after t.
    static std::uint64_t next_edge(const Wave& w, std::uint64_t t) {
        if (t <= w.phase) return w.phase;
        const std::uint64_t r = (t - w.phase) % w.period;
        if (r == 0 || r == w.high) return t;
        return add(t - r, r < w.high ? w.high : w.period);
    }
    // The level just before t (the level bit, not whether it is active).
    static bool on_at_start(const Wave& w, std::uint64_t t) {
        bool active = false;
        if (t > w.phase) {
            const std::uint64_t r = (t - 1 - w.phase) % w.period;
            active = r < w.high;
        }
        return active == (w.active != 0);
    }
    std::vector<Wave> waves_;
};

// Feeds the instants of `waves` in [lo, hi) to a design's (or a batch's)
// `run_instants` a stretch at a time, stamping each time with `stamp` (none:
// untimed), and remembers enough to tell the time of any instant run so far.
class ClockFeed {
public:
    static constexpr std::size_t kStretch = 4096;

    ClockFeed(const ClockWaves& waves, std::uint64_t lo, std::uint64_t hi,
              std::function<std::uint64_t(std::uint64_t)> stamp = {})
        : cursor_(waves, lo, hi), stamp_(std::move(stamp)) {}

    void operator()(std::vector<std::uint64_t>& times, std::vector<std::uint64_t>& levels) {
        if (!raw_.empty()) last_ = raw_.back();
        before_ += raw_.size();
        raw_.clear();
        cursor_.next(kStretch, raw_, levels);
        if (stamp_)
            for (std::uint64_t t : raw_) times.push_back(stamp_(t));
    }
    // The time of the last instant handed over (none before the first).
    std::optional<std::uint64_t> last() const { return raw_.empty() ? last_ : raw_.back(); }
    // The time of the last of the first `done` instants, `done` reaching
    // into the stretch handed over last (none for none).
    std::optional<std::uint64_t> time_after(std::size_t done) const {
        return done > before_ ? raw_[done - before_ - 1] : last_;
    }

private:
    ClockWaves::Cursor cursor_;
    std::function<std::uint64_t(std::uint64_t)> stamp_;
    std::vector<std::uint64_t> raw_;
    std::optional<std::uint64_t> last_;
    std::size_t before_ = 0;
};

// The result of a clock run that reached `last` (none: no instant ran):
// `(last, None)`, or when the run was interrupted (`interrupted`, or a signal
// handler raises now), `(last, exc)` with the exception the signal handler
// raised, taken off the thread: the caller accounts for the time reached,
// then raises it.
PyObject* clock_run_result(std::optional<std::uint64_t> last, bool interrupted);

}  // namespace korvel::py
