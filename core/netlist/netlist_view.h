// What the waveform and activity writers (vcd, saif) read of a built
// design's netlist, gathered in one place: the named signals with their
// declared numbering, the scopes, the top module's ports and cells, and the
// mapping from the netlist's net ids to the store's (dense) ids.  A built
// design keeps its netlist model deflated: a view reads it again, so make one
// per file written, not per step.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "netlist/netlist_wrapper.h"

namespace korvel {

class Design;
class NetNumbering;

class NetlistView {
public:
    explicit NetlistView(const Design& design);
    NetlistView(const NetlistView&) = delete;
    NetlistView& operator=(const NetlistView&) = delete;

    struct Signal {
        const HierName* name;
        std::vector<NetId> nets;  // store (dense) ids, least significant bit first
        std::int64_t offset = 0;  // declared index of bit 0 (Yosys offset/upto)
        bool upto = false;
    };

    const std::string& top() const { return flat_.top; }
    static const std::string& top_of(const Design& design);
    const std::vector<Signal>& signals() const { return signals_; }
    const std::unordered_set<ScopePath, ScopePathHash>& scopes() const { return scopes_; }

    // The top module's ports and cells; bits are netlist ids (`store_net`).
    const Module& top_module() const { return flat_.top_module(); }
    const std::vector<HierName>& cell_names() const { return flat_.cell_names; }
    // Each cell's key in the netlist file, parallel to `cell_names`.
    const std::vector<std::string>& cell_file_names() const { return flat_.cell_file_names; }

    // The store id of a bit of the netlist (a net number or a constant);
    // false for x and z and for ids the design does not use.
    bool store_net(const BitVal& bit, NetId& out) const;

private:
    const NetNumbering* numbering_;
    FlatNetlist flat_;  // the model read again, with the cell names
    std::vector<HierName> names_;
    std::vector<Signal> signals_;
    std::unordered_set<ScopePath, ScopePathHash> scopes_;
};

}  // namespace korvel
