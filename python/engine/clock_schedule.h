// Reading a clock schedule's arguments and generating one (engine/clocks.cpp,
// and the batch's `run_instants` and `run_clocks` in engine/batch.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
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
// (phase), its active time and its active level, all in femtoseconds:
// `instants(lo, hi, ...)` lists the times in [lo, hi) at which some clock
// changes and the level word after each (bit j: clock j), in chunks.
class ClockWaves {
public:
    struct Wave {
        std::uint64_t period, phase, high, active;
    };
    // From the 64-bit words of `spec`: four per clock (period, phase, high, active level).
    explicit ClockWaves(const std::vector<std::uint64_t>& spec);
    std::size_t size() const { return waves_.size(); }

    // Calls `chunk(times, levels)` with consecutive stretches of the instants
    // in [lo, hi), at most `max_chunk` at a time (SIZE_MAX: all in one).
    template <class F>
    void instants(std::uint64_t lo, std::uint64_t hi, std::size_t max_chunk, F&& chunk) const {
        const std::size_t n = waves_.size();
        std::vector<std::uint64_t> next(n);
        std::uint64_t level = 0;
        for (std::size_t j = 0; j < n; ++j) {
            next[j] = next_edge(waves_[j], lo);
            if (on_at_start(waves_[j], lo)) level |= std::uint64_t{1} << j;
        }
        std::vector<std::uint64_t> times, levels;
        times.reserve(std::min<std::size_t>(max_chunk, 4096));
        levels.reserve(std::min<std::size_t>(max_chunk, 4096));
        while (true) {
            std::uint64_t t = UINT64_MAX;
            for (std::size_t j = 0; j < n; ++j) t = std::min(t, next[j]);
            if (t >= hi) break;
            for (std::size_t j = 0; j < n; ++j) {
                if (next[j] != t) continue;
                level ^= std::uint64_t{1} << j;
                const Wave& w = waves_[j];
                const bool on = (((level >> j) & 1) != 0) == (w.active != 0);
                next[j] = t + (on ? w.high : w.period - w.high);
            }
            times.push_back(t);
            levels.push_back(level);
            if (times.size() == max_chunk) {
                chunk(times, levels);
                times.clear();
                levels.clear();
            }
        }
        if (!times.empty()) chunk(times, levels);
    }

private:
    // The first edge at or after t.
    static std::uint64_t next_edge(const Wave& w, std::uint64_t t) {
        if (t <= w.phase) return w.phase;
        const std::uint64_t r = (t - w.phase) % w.period;
        if (r == 0 || r == w.high) return t;
        return r < w.high ? t - r + w.high : t - r + w.period;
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

}  // namespace korvel::py
