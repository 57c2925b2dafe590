// A design made directly from cell records, for tests of the engine and of
// the cell kinds: no netlist file, no flattening.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "design/design.h"

namespace korvel::testing {

struct CellSpec {
    std::string type;
    Connections connections;
    Parameters parameters = {};
};

// An input pin with nothing connected, as the builder reports it (what():
// the pin's name); the design build turns it into a design error.
struct UnconnectedInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds the cells in evaluation order (first spec evaluated first).
inline std::unique_ptr<Design> make_design(const std::vector<CellSpec>& specs, std::size_t net_count) {
    CellList list;
    CellBuilder b = list.builder();
    for (const auto& s : specs) {
        const CellType* reg = lookup_cell_type(s.type);
        if (!reg) throw std::runtime_error("unregistered cell type " + s.type);
        list.cells.push_back(reg->construct(s.connections, s.parameters, b));
        if (!b.unconnected.empty()) throw UnconnectedInput(b.unconnected);
    }
    list.max_net = b.max_net;
    return std::make_unique<Design>(FlatNetlist{}, std::move(list), PortTable{}, net_count);
}

inline void drive(Design& d, NetId n, int v) { d.store().set_checked(n, static_cast<std::uint8_t>(v)); }
inline int value(const Design& d, NetId n) { return d.store().get_checked(n); }

}  // namespace korvel::testing
