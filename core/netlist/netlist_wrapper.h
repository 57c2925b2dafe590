// From the netlist model to the flat design description: the topological
// order file, the choice and flattening of the top module, hierarchical names
// and the table of named signals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "failure.h"
#include "netlist/netlist.h"
#include "engine/signal.h"

namespace korvel {

class LibertyLibrary;

// A hierarchical name: instance path from the top down, and the local name.
struct HierName {
    std::vector<std::string> scope;
    std::string name;

    std::string text() const;  // scope and name joined with "."
    bool operator==(const HierName&) const = default;
};

using ScopePath = std::vector<std::string>;

std::string join_scope(const ScopePath& scope);  // elements joined with "."

struct HierNameHash {
    std::size_t operator()(const HierName& h) const;
};
struct ScopePathHash {
    std::size_t operator()(const ScopePath& p) const;
};

// Module name -> cell names in file order (repetitions kept).
using OrderMap = std::unordered_map<std::string, std::vector<std::string>>;

// Reads the content of a topological-order file.  Never fails.
OrderMap read_order_file(std::string_view text);

struct FlatNetlist {
    std::string top;
    Netlist netlist;  // the top module's cells and netnames re-keyed by HierName text
    std::vector<HierName> cell_names;
    std::vector<std::string> cell_file_names;  // parallel to cell_names: the key in the file
    std::unordered_set<ScopePath, ScopePathHash> scopes;
    std::unordered_map<HierName, std::vector<NetId>, HierNameHash> signals;
    std::unordered_map<std::string, std::vector<NetId>> signals_by_name;

    const Module& top_module() const;
};

HierName make_hier_name(ScopePath scope, std::string_view raw_name);

// Turns a bit into a net id: a net number unchanged, "0" -> 0, "1" -> 1; "x"
// and "z" fail with the Direction port error carrying "X" or "Z".
Result<NetId> bit_to_net(const BitVal& bit);

Result<FlatNetlist> flatten_netlist(Netlist netlist, const OrderMap& order,
                                    const std::optional<std::string>& separator,
                                    const std::optional<std::string>& top_module);

// The directed graph of the flattened top module: node 0 drives the input
// ports' nets, node 1 reads the output ports' nets, nodes 2.. are the cells in
// `cell_names` order.  Edges run from a driver to a user, one per shared net.
struct NetlistGraph {
    struct Edge {
        std::size_t driver;
        std::size_t user;
        NetId net;
    };
    std::vector<HierName> nodes;
    std::vector<Edge> edges;
};

// Pin directions come from the netlist's `port_directions`, and for the pins
// it gives none, from the description of the cell's kind when its type is a
// built-in kind or a cell of `library` (see `pin_direction`).
Result<NetlistGraph> build_netlist_graph(const FlatNetlist& flat, const LibertyLibrary* library = nullptr);

// The direction of `pin` of `cell`: the netlist's entry, else what its kind's
// description says when the type is a built-in kind or a cell of `library`
// and the description lists the pin; null when neither gives one.
std::optional<PortDirection> pin_direction(const Cell& cell, std::string_view pin, const LibertyLibrary* library);

}  // namespace korvel
