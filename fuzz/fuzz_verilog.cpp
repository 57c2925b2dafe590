// Fuzzes the structural Verilog reader and the gate-level netlist built from
// it (supplies, order, the JSON and Verilog texts) over a small library with
// power pins, a flip-flop, a bus pin and a pin named with brackets.  It may
// fail on content, never crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "design/gate_netlist.h"

namespace {

constexpr const char* kLibrary = R"(
library (f) {
  type (bus2) { base_type : array; data_type : bit; bit_width : 2; bit_from : 1; bit_to : 0; }
  cell (INV) { pg_pin (VDD) { pg_type : primary_power; } pg_pin (VSS) { pg_type : primary_ground; }
    pin (A) { direction : input; } pin (Y) { direction : output; function : "!A"; } }
  cell (DFF) { ff (IQ, IQN) { clocked_on : "CLK"; next_state : "D"; }
    pin (CLK) { direction : input; clock : true; } pin (D) { direction : input; }
    pin (Q) { direction : output; function : "IQ"; } }
  cell (PICK) { bus (B) { bus_type : bus2; direction : input; } pin ("A[0]") { direction : input; }
    pin (Y) { direction : output; function : "A[0] ^ B[1]"; } }
  cell (FILL) { pg_pin (VDD) { pg_type : primary_power; } }
}
)";

const korvel::LibertyLibrary& library() {
    static korvel::LibertyLibrary* lib = [] {
        auto* l = new korvel::LibertyLibrary;
        (void)l->add_text(kLibrary, "fuzz.lib");
        return l;
    }();
    return *lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto read = korvel::read_gate_netlist({{"fuzz.v", std::move(text)}}, "top", library());
    if (read) (void)(read->json.size() + read->order.size() + read->verilog.size());
    return 0;
}
