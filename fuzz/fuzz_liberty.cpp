// Fuzzes the Liberty reader: the group syntax, the sorting of a library's
// cells and the building of every cell (its functions, statetables, buses
// and clock gates parsed and tabulated).
//
// Every outcome is a value: a file in error is a Failure, a cell in error a
// failed lookup.  Nothing may throw, and every message stays short and UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "liberty/liberty.h"

namespace {

void check_message(const korvel::Failure& f) {
    const std::string m = f.message();
    // An echoed token is cut to about 60 characters; a message names a few.
    if (m.size() > 2000 || korvel::liberty_utf8(m) != m) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korvel::LibertyLibrary library;
    auto added = library.add_text(text, "fuzz.lib");
    if (!added.ok()) {
        check_message(added.error());
        return 0;
    }
    (void)library.summary();
    for (const korvel::LibertyCellPins& cell : library.cells()) {
        auto found = library.find(cell.name);
        if (!found.ok()) {
            check_message(found.error());
        } else if (*found) {
            const auto& kind = static_cast<const korvel::LibertyCellKind&>(*(*found)->kind);
            if (kind.pin_specs.size() != kind.bus_width.size()) std::abort();
        }
    }
    (void)library.kinds();
    return 0;
}
