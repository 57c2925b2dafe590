// Fuzzes the netlist reader: any byte string either parses into the netlist
// model or comes back as a Failure.  Nothing may crash, throw, or read out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "netlist/netlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto result = korvel::read_netlist(bytes);
    if (!result.ok()) {
        // Rendering the message is part of the error path users see.
        (void)result.error().message();
    }
    return 0;
}
