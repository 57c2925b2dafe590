// Fuzzes the topological-order file reader, which accepts any text (invalid
// UTF-8 and NUL bytes included) and never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "netlist/netlist_wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korvel::OrderMap order = korvel::read_order_file(text);
    std::size_t total = 0;
    for (const auto& [module, cells] : order) total += module.size() + cells.size();
    (void)total;
    return 0;
}
