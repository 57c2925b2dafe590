// Switching activity of a design as a SAIF 2.0 file (backward SAIF).
//
// Every count is an integer: T1 is the net's time at 1 (time_base.h), T0 the
// rest of DURATION, TX 0, TC its rising plus falling count (glitches inside a
// settle included), or only its functional changes (`functional_tc`), and IG
// its glitches (every change less the functional ones).  The changes of the
// start-up settle (the first after construction or `reset`, signal.h) set
// the values at time 0 and are never counted as transitions.  DURATION is the
// time since construction or the last `reset`.  Times are in TIMESCALE units,
// `step_units` of them per step.
//
// Two forms:
// - per pin (the default): the NET entries of the top instance are the top
//   module's ports, one per bit (`d\[3\]`), and every cell gets its own
//   instance block whose NET entries are its pins, each with the counts of
//   the net on it.  A cell whose name is not a plain identifier is written
//   `(INSTANCE "NAME" alias ...)`, the quoted name being the cell's key in
//   the netlist file (the instance name in Yosys's `write_verilog -norename`
//   output).  This is what OpenSTA's `read_saif` annotates: it reads activity
//   on ports and leaf-cell pins only.  Names OpenSTA cannot parse as NET
//   names (a port or pin whose name does not start with a letter or '_', or
//   holds other characters than letters, digits, '_', '$', '.', '[', ']' and
//   '\') are left out and counted.
// - per net: one NET per bit of every named signal, under nested INSTANCE
//   blocks for its scopes, names escaped with '\' as SAIF allows.
//
// In both forms the design sits inside nested INSTANCE blocks that spell the
// top instance path (`tb/dut` is `(INSTANCE tb (INSTANCE dut ...))`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"

namespace korvel {

class Design;

struct SaifOptions {
    bool per_pin = true;
    std::vector<std::string> top_instance{"top"};  // outermost first
    std::string timescale = "1 ns";                // "1 ns", "10 ps", ...
    std::uint64_t step_units = 1;                  // timescale units per step
    std::string design_name;                       // DESIGN
    std::string version;                           // VERSION
    std::string date;                              // DATE, left out when empty
    bool functional_tc = false;                    // TC counts functional changes only
};

struct SaifSummary {
    std::size_t entries = 0;  // NET entries written
    std::size_t skipped = 0;  // per pin: port and pin bits left out (names OpenSTA cannot read)
};

Result<SaifSummary> write_saif(const Design& design, const std::string& path, const SaifOptions& options);

}  // namespace korvel
