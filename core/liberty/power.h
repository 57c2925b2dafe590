// The power data of Liberty files: units, supply voltages, and per cell its
// pin capacitances, `internal_power` groups (`rise_power`/`fall_power` or
// `power` tables, `related_pin`, `related_pg_pin`, `when`), `leakage_power`
// groups (`when`, `related_pg_pin`) and `cell_leakage_power`, and the
// output transition tables of its timing arcs (what the input transition of a
// load is computed from).
//
// Read from the same group tree as the cell kinds (`parse_liberty`); the
// functions and `when` conditions are truth tables over the cell's pins and
// state variables (`parse_function`).  Every number is kept in SI units:
// seconds, farads, volts, watts and joules (an internal power table holds
// energy per transition, in the library's voltage unit squared times its
// capacitance unit).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "failure.h"
#include "liberty/liberty.h"

namespace korvel {

// A table of up to two axes, each an input transition (seconds) or an output
// load (farads).  Lookup interpolates linearly between the two index points
// around a value and extrapolates from the two nearest ones outside them.
struct PowerTable {
    enum class Axis : std::uint8_t { Slew, Load };
    std::uint8_t order = 0;  // 0: one value
    std::array<Axis, 2> axis{Axis::Slew, Axis::Load};
    std::array<std::vector<double>, 2> index;
    std::vector<double> values;  // index[0] rows of index[1] columns
    bool present = false;

    double at(double slew, double load) const;
};

enum class PinDirection : std::uint8_t { Input, Output, InOut, Internal };

struct PowerPin {
    std::string name;
    PinDirection direction = PinDirection::Input;
    std::array<double, 2> capacitance{0.0, 0.0};  // rise, fall (farads)
    bool has_function = false;
    TruthFunction function;  // over the cell's variables
    double voltage = 0.0;    // of its related power pin, else the library's
};

// One `internal_power` group for one related pin.
struct InternalPowerGroup {
    std::uint32_t pin = 0;
    std::int32_t related = -1;     // pin index, or -1
    std::int32_t related_pg = -1;  // index into the cell's pg pin names, or -1
    bool has_when = false;
    TruthFunction when;
    std::array<PowerTable, 2> energy;  // rise, fall (joules)
};

// An arc that gives an output its transition: from an input, with its sense.
struct SlewArc {
    enum class Sense : std::uint8_t { Positive, Negative, NonUnate };
    std::uint32_t from = 0, to = 0;
    Sense sense = Sense::NonUnate;
    std::array<PowerTable, 2> transition;  // rise, fall of the output (seconds)
};

struct LeakageGroup {
    bool has_when = false;
    TruthFunction when;
    double watts = 0.0;
    std::int32_t related_pg = -1;  // -1: none given
};

struct PowerCell {
    std::string name;
    std::vector<PowerPin> pins;                        // variables 0..pins-1
    std::unordered_map<std::string, std::uint32_t> pin_index;
    std::vector<std::string> states;                   // state variables, after the pins
    std::vector<TruthFunction> next_state;             // per state variable, empty if unknown
    std::vector<bool> state_inverted;                  // the second variable of an ff/latch pair
    std::vector<std::string> pg_pins;
    std::vector<bool> pg_primary_power;
    std::vector<InternalPowerGroup> internal;
    std::vector<SlewArc> arcs;
    std::vector<LeakageGroup> leakage;
    bool has_cell_leakage = false;
    double cell_leakage = 0.0;
    bool macro = false, pad = false, sequential = false;

    std::uint32_t variables() const { return static_cast<std::uint32_t>(pins.size() + states.size()); }
    const PowerPin* pin(std::string_view name) const;
};

// The power data of one or more Liberty files, cells looked up by name (the
// first file that defines a cell wins, as for the cell kinds).
class PowerLibrary {
public:
    Result<void> add_file(const std::string& path);
    Result<void> add_text(std::string_view text, std::string_view source);

    const PowerCell* cell(std::string_view name) const;
    std::size_t size() const { return cells_.size(); }
    // Cells with any internal or leakage power data.
    std::size_t cells_with_power() const { return with_power_; }
    const std::vector<std::string>& files() const { return files_; }

    // A named wire-load model: capacitance (farads) of a net by its fanout.
    struct WireLoad {
        double capacitance = 0.0;  // per unit length
        double slope = 0.0;
        std::vector<std::pair<double, double>> fanout_length;  // sorted by fanout
        double capacitance_of(double fanout) const;
    };
    const WireLoad* wire_load(std::string_view name) const;
    const std::string& default_wire_load() const { return default_wire_load_; }

private:
    std::vector<PowerCell> cells_;
    std::unordered_map<std::string, std::size_t> by_name_;
    std::unordered_map<std::string, WireLoad> wire_loads_;
    std::string default_wire_load_;
    std::vector<std::string> files_;
    std::size_t with_power_ = 0;
};

}  // namespace korvel
