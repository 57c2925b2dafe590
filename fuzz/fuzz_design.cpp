// Fuzzes whole design construction and a little evaluation.
//
// Input layout: <netlist bytes> NUL <order-file text>.  Without a NUL byte the
// whole input is the netlist and the order file is empty.  A design that
// builds runs a bounded number of evaluation passes, then a settle (itself
// bounded by the design's pass limit) and, when the design has a one-bit input
// port, two clock cycles with that port as the clock.
//
// Construction and evaluation report user errors as Failure values; an
// InternalFault is the core's declared outcome for a violated invariant and is
// tolerated here.  Any other exception escapes and is reported by libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "design/design.h"
#include "failure.h"

namespace {

constexpr int kPassCap = 8;

void exercise(korvel::Design& design) {
    for (int i = 0; i < kPassCap; ++i) design.evaluate_pass();
    auto settled = design.settle();
    if (!settled.ok()) (void)settled.error().message();
    for (const auto& [name, entry] : design.port_table()) {
        if (entry.direction != korvel::PortDirection::Input) continue;
        const auto* nets = design.port_nets(name);
        if (!nets || nets->size() != 1) continue;
        design.clock = korvel::ClockConfig{(*nets)[0], 1};
        auto clocked = design.eval_clocked(2);
        if (!clocked.ok()) (void)clocked.error().message();
        break;
    }
    design.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view netlist = input;
    std::string_view order;
    if (auto cut = input.find('\0'); cut != std::string_view::npos) {
        netlist = input.substr(0, cut);
        order = input.substr(cut + 1);
    }
    try {
        auto built = korvel::Design::build(netlist, order, std::nullopt, std::nullopt, nullptr);
        if (!built.ok()) {
            (void)built.error().message();
            return 0;
        }
        exercise(*built.value());
    } catch (const korvel::InternalFault&) {
        // Declared outcome for cases the core does not support internally.
    }
    return 0;
}
