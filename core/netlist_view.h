// What the waveform and activity writers (vcd, saif) read of a built
// design's netlist, gathered in one place: the named signals with their
// declared numbering, the scopes, the top module's ports and cells, and the
// mapping from the netlist's net ids to the store's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netlist_wrapper.h"

namespace korvel {

class Design;

class NetlistView {
public:
    explicit NetlistView(const Design& design);

    struct Signal {
        const HierName* name;
        std::vector<NetId> nets;  // store ids, least significant bit first
        std::int64_t offset = 0;  // declared index of bit 0 (Yosys offset/upto)
        bool upto = false;
    };

    const std::string& top() const { return flat_->top; }
    static const std::string& top_of(const Design& design);
    const std::vector<Signal>& signals() const { return signals_; }
    const std::unordered_set<ScopePath, ScopePathHash>& scopes() const { return flat_->scopes; }

    // The top module's ports and cells; bits are netlist ids (`store_net`).
    const Module& top_module() const { return flat_->top_module(); }
    const std::vector<HierName>& cell_names() const { return flat_->cell_names; }
    // Each cell's key in the netlist file, parallel to `cell_names`.
    const std::vector<std::string>& cell_file_names() const { return flat_->cell_file_names; }

    // The store id of a bit of the netlist (a net number or a constant);
    // false for x and z.
    bool store_net(const BitVal& bit, NetId& out) const;

private:
    const FlatNetlist* flat_;
    std::vector<Signal> signals_;
};

}  // namespace korvel
