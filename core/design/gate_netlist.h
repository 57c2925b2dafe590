// A gate-level netlist over Liberty cells, read without Yosys.
//
// `read_gate_netlist` reads structural Verilog (netlist/verilog.h), takes
// the cells' pins from the Liberty files, and leaves out what is no signal:
// supply ports (`VPWR`, `VGND`, `vccd1`, `VDD`, ...) and their nets, the power
// and ground pins of every cell, and the cells that compute nothing (fill,
// tap, decap, antenna diode).  A signal pin tied to a supply net reads the
// constant of that supply.  It writes what `HardwareDesign` loads: the
// flattened top module as Yosys JSON, and the cell order as Yosys's `torder`
// prints it with a stop at every output of a sequential cell (a cell with an
// `ff`, `latch`, `ff_bank` or `latch_bank` group); and the same netlist as
// structural Verilog, with every instance keeping its name.  The Liberty
// cells left out are listed in the module attribute `korvel_idle_cells`
// ("NAME<tab>TYPE<tab>PIN=POSITION:SIGNAL ..." a line), which power
// analysis reads for their leakage and pin loads.
//
// Invariants: instance names are never changed; a cell type that no Liberty
// file defines and that has signal connections is an error, never dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "liberty/liberty.h"
#include "netlist/verilog.h"

namespace korvel {

struct GateNetlist {
    std::string json;     // the Yosys JSON netlist of the top module
    std::string order;    // the order file
    std::string verilog;  // the netlist as structural Verilog
    std::vector<std::string> notes;  // what was left out, one line each
    std::size_t cells = 0;
};

Result<GateNetlist> read_gate_netlist(const std::vector<VerilogSource>& sources, std::string_view top,
                                      const LibertyLibrary& library);

// The Yosys order of cells: `drivers[i]` lists the cells that drive an input
// of cell i (through a pin that is no stop).  Cells are visited in name
// order, each after its drivers, depth first in name order; a cell of a loop
// comes when the loop closes.  `nodes` marks the cells Yosys lists at all.
std::vector<std::size_t> yosys_topological_order(const std::vector<std::string>& names,
                                                 const std::vector<std::vector<std::size_t>>& drivers,
                                                 const std::vector<bool>& nodes);

// True for the usual names of power and ground nets (`VPWR`, `vssd1`, `VDD`, ...).
bool is_supply_name(std::string_view name);

}  // namespace korvel
