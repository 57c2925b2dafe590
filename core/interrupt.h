// Stopping a long run from outside, between clock cycles.
//
// A caller that wants to be able to stop a run passes an `InterruptCheck`: a
// plain function and its context, asked about once every `interval` whether
// the run is to stop.  The cycle loops ask an `InterruptPoller` once per
// cycle; it only counts down a stride and reads the clock when the stride is
// used up, adapting the stride so that clock reads come about a millisecond
// apart whatever a cycle costs.  The check itself runs at most once per
// interval, so a check that takes a lock (the extension takes the interpreter
// lock to look for signals) costs nothing measurable.
//
// A run that stops returns the `Interrupted` failure; everything up to the
// last completed cycle stays applied.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvel {

struct InterruptCheck {
    // True when the run is to stop; may record why in `context`.
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;
    std::chrono::steady_clock::duration interval = std::chrono::milliseconds(10);
};

class InterruptPoller {
public:
    using Clock = std::chrono::steady_clock;

    explicit InterruptPoller(const InterruptCheck* check) : check_(check && check->poll ? check : nullptr) {
        if (check_) last_read_ = last_poll_ = Clock::now();
    }

    // Called at every cycle boundary: true when the run is to stop there.
    bool stop() {
        if (!check_ || --countdown_ != 0) [[likely]]
            return false;
        return slow_path();
    }

private:
    static constexpr std::uint32_t kMaxStride = 1u << 20;

    bool slow_path() {
        const Clock::time_point now = Clock::now();
        const Clock::duration since_read = now - last_read_;
        last_read_ = now;
        // Aim at one clock read per 0.25 to 2 ms.
        if (since_read < std::chrono::microseconds(250) && stride_ < kMaxStride) stride_ *= 2;
        else if (since_read > std::chrono::milliseconds(2) && stride_ > 1) stride_ /= 2;
        countdown_ = stride_;
        if (now - last_poll_ < check_->interval) return false;
        last_poll_ = now;
        return check_->poll(check_->context);
    }

    const InterruptCheck* check_;
    std::uint32_t countdown_ = 1;
    std::uint32_t stride_ = 1;
    Clock::time_point last_read_{}, last_poll_{};
};

}  // namespace korvel
