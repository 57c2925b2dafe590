// Power of a design from its switching activity and the power data of its
// Liberty cells, as a static analysis without parasitics computes it.
//
// Activity of a net: its transition density (changes per second: the toggle
// count since construction or `reset`, every change or the functional ones,
// over the time base's duration) and its duty (time at 1 over the duration).
// Nets of the clock network (from the clock roots through any cell that is
// not a flip-flop or latch) toggle twice per period of their clock, duty 1/2.
//
// Per cell:
// - switching: 1/2 C V^2 per transition of each output, C the input pin
//   capacitances of its loads (the larger of the rise and fall sums) plus any
//   wire capacitance given;
// - internal: each output's transitions times the energy of its
//   `internal_power` groups, a group per related input weighted by that
//   input's density times the probability that the output is sensitive to it
//   (the Boolean difference of the output's function, or the group's `when`
//   without one); the energy the mean of the rise and fall tables at the
//   related input's transition and the output's load.  Inputs with their own
//   groups add their transitions times the energy at their transition,
//   weighted by the probability of `when`;
// - leakage: `leakage_power` states weighted by their probability from the
//   duties of the pins, the rest of the time at `cell_leakage_power`.
// Probabilities take the pins as independent.  Transitions are propagated
// through the timing arcs' transition tables from 0 at the input ports and
// on the (ideal) clock network.
//
// Besides the totals per cell, the result holds the energy one transition
// of a net costs each cell (`Coefficient`): power over any window is those
// energies times the transitions in the window, plus leakage.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/signal.h"
#include "failure.h"
#include "liberty/power.h"

namespace korvel {

class Design;

enum class PowerGroup : std::uint8_t { Sequential, Combinational, Clock, Macro, Pad };

struct PowerOptions {
    double step_seconds = 0.0;  // time of a step of the time base
    bool functional = false;    // count functional changes only
    std::vector<std::pair<NetId, double>> clocks;  // clock root (dense id), period in seconds
    std::vector<double> wire_cap;                  // per dense net, farads; empty: none
    const PowerLibrary::WireLoad* wire_load = nullptr;
    // Cells outside the simulated netlist that still count (fill, tap, decap,
    // antenna cells: leakage, and the load of their pins): name, type, pins.
    struct ExtraCell {
        std::string name, type;
        std::vector<std::pair<std::string, NetId>> pins;  // dense ids
    };
    std::vector<ExtraCell> extra;
};

struct PowerResult {
    // Per cell, in the order of the design's cell names, then the extra cells; watts.
    std::vector<double> internal, switching, leakage;
    std::vector<PowerGroup> group;
    std::vector<std::uint32_t> type;      // index into type_names
    std::vector<std::string> type_names;
    std::vector<NetId> output_net;        // the first output's net (dense), or 0
    std::vector<std::string> file_names;  // each cell's key in the netlist file (its instance name)
    std::vector<std::pair<NetId, double>> clock_nets;  // the clock network: net, period in seconds
    // Energy per transition of `net` charged to `cell`: internal (kind 0) or switching (kind 1).
    struct Coefficient {
        std::uint32_t cell;
        NetId net;
        double joules;
        std::uint8_t kind;
    };
    std::vector<Coefficient> coefficients;
    std::vector<std::string> without_internal;  // cell types used with no internal_power group
    double seconds = 0.0;                        // the duration the activity spans
    std::size_t simulated = 0;                   // cells of the design; the rest are outside the simulation
};

Result<PowerResult> compute_power(const Design& design, const PowerLibrary& library, const PowerOptions& options);

}  // namespace korvel
