// Waveform recording: named signals of a design to a VCD file while it runs.
//
// A `VcdTrace` is the design's settle observer.  After every settle it takes
// the nets whose settled value changed (`TimeBase::changes`) and updates the
// signals that hold them; when the time moves on to a new step it writes the
// signals that ended the previous step with a new value.  Settles that share a
// step (see time_base.h) therefore give one block of changes, and a signal that
// changes and changes back within a step is not written.
//
// The file: a header with one `$scope module` per scope (all inside one
// outermost scope, the top instance), one `wire` var per signal at full width
// with its declared range, then `#0 $dumpvars ... $end` with every value, then
// one `#T` per step with changes, T in timescale units.  Signals on the same
// nets share one identifier code.  After a `reset` the trace goes on from the
// step after the last one written (VCD time never runs backwards); the values
// `reset` cleared appear there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "observe/time_base.h"
#include "failure.h"
#include "netlist/netlist_view.h"

namespace korvel {

struct VcdOptions {
    std::string timescale = "1ns";  // "$timescale" text: 1, 10 or 100 of ps or ns
    std::uint64_t step_units = 1;   // timescale units per step
    std::string top_scope = "top";  // the outermost scope
    std::string version;            // "$version" text
    // "$comment" text: what a step is
    std::string comment = "one step per settle; a clock cycle of eval_clocked is two steps";
};

class VcdTrace final : public SettleObserver {
public:
    // Opens `path` and writes the header for `signals` (indices into
    // `view.signals()`).  Does not attach itself to the design.
    static Result<std::unique_ptr<VcdTrace>> open(const Design& design, const NetlistView& view,
                                                  const std::string& path, const std::vector<std::size_t>& signals,
                                                  const VcdOptions& options);
    ~VcdTrace() override;

    void settled(const Design& design) override;
    void restarted(const Design& design) override;

    // Writes the last step and closes the file; the first write error met
    // while recording, if any.  Further calls do nothing.
    Result<void> close();

    std::size_t var_count() const { return var_count_; }

private:
    VcdTrace() = default;

    // One distinct list of nets: a value written under one identifier code.
    struct Wave {
        std::uint32_t first;  // its bits in cur_/written_
        std::uint32_t width;
        std::string code;
        bool pending = false;
    };
    struct Place {
        std::uint32_t wave;
        std::uint32_t bit;
    };

    std::uint64_t trace_time(const Design& design) const;
    void flush();                   // writes the pending step
    void write_value(const Wave& w, const std::uint8_t* bits);
    void emit();                    // buffer to the file
    void note(std::uint32_t wave, std::uint32_t bit, std::uint8_t v);

    std::FILE* file_ = nullptr;
    std::string buf_;
    int errno_ = 0;
    std::vector<Wave> waves_;
    std::vector<std::uint8_t> cur_, written_;
    std::vector<std::uint32_t> place_start_;  // net -> range in places_
    std::vector<Place> places_;
    std::vector<std::uint32_t> pending_;
    std::uint64_t step_units_ = 1;
    std::uint64_t pending_time_ = 0;  // the step being gathered, in trace time
    std::uint64_t epoch_ = 0;          // trace time of design step `origin_`
    std::uint64_t origin_ = 0;
    bool dumped_ = false;              // $dumpvars written
    std::size_t var_count_ = 0;
};

}  // namespace korvel
