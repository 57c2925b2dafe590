// Fuzzes a netlist over Liberty cells, as the netlist flow hands it over:
// a library read from Liberty text and a design built on it, then a little
// evaluation.
//
// Input layout: <Liberty text> NUL <netlist bytes> NUL <order-file text>.
// Errors are Failure values; an InternalFault is the core's declared outcome
// for a violated invariant.  Any other exception escapes to libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "design/design.h"
#include "failure.h"
#include "liberty/liberty.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (int i = 0; i < 2; ++i) {
        const std::size_t cut = input.find('\0');
        if (cut == std::string_view::npos) break;
        parts[i] = input.substr(0, cut);
        input = input.substr(cut + 1);
    }
    if (parts[0].data() == nullptr) return 0;  // fewer than two NULs
    parts[2] = input;
    korvel::LibertyLibrary library;
    if (!library.add_text(parts[0], "fuzz.lib").ok()) return 0;
    try {
        auto built = korvel::Design::build(parts[1], parts[2], std::nullopt, std::nullopt, nullptr,
                                           korvel::UndefinedBits::Zero, nullptr, &library);
        if (!built.ok()) {
            (void)built.error().message();
            return 0;
        }
        korvel::Design& design = *built.value();
        for (int i = 0; i < 4; ++i) design.evaluate_pass();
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
    } catch (const korvel::InternalFault&) {
    }
    return 0;
}
