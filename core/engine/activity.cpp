// The fanout index of the activity-driven pass, built once from the nets of
// every cell.
#include "engine/activity.h"

#include <string>

#include "design/design.h"

namespace korvel {

std::unique_ptr<Activity> build_activity(const CellList& list, std::size_t net_count) {
    const std::size_t cells = list.cells.size();
    if (list.cell_net_offsets.size() != cells + 1 || list.cell_net_offsets.back() != list.cell_nets.size())
        throw InternalFault("the cell list does not give the nets of every cell");

    // Per net, one entry per (cell, net) pair; cells come in increasing order,
    // so the pins of one cell on one net are adjacent and merge.
    std::vector<std::uint32_t> offsets(net_count + 1, 0);
    for (const CellNet& cn : list.cell_nets) {
        if (cn.net >= net_count) throw InternalFault("cell net id " + std::to_string(cn.net) + " outside the net store");
        ++offsets[cn.net + 1];
    }
    for (std::size_t n = 0; n < net_count; ++n) offsets[n + 1] += offsets[n];

    struct Use {
        std::uint32_t cell;
        std::uint8_t inputs, outputs, clock;
    };
    std::vector<Use> uses(list.cell_nets.size());
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::uint32_t i = 0; i < cells; ++i) {
        for (std::uint32_t k = list.cell_net_offsets[i]; k < list.cell_net_offsets[i + 1]; ++k) {
            const CellNet& cn = list.cell_nets[k];
            std::uint32_t& at = fill[cn.net];
            Use* u = (at > offsets[cn.net] && uses[at - 1].cell == i) ? &uses[at - 1] : &(uses[at++] = {i, 0, 0, 0});
            if (cn.clock) u->clock = 1;
            if (cn.role == PinRole::Input) u->inputs = 1;
            else if (u->outputs < 2) ++u->outputs;
        }
    }

    // A flip-flop whose inputs other than its clock act only at the clock's
    // arrival is not marked by them: run without an arrival, it would keep
    // its level and write the value its output holds.  The arrival marks it
    // through the clock, and it reads those inputs as they stood when that
    // pass began (`sampled`) whatever marked it.
    std::vector<std::uint8_t> edge_inputs(kKindCount);
    for (int k = 0; k < kKindCount; ++k) edge_inputs[k] = describe(static_cast<Kind>(k)).edge_inputs;

    // Compact: drop the slots merged away and the data inputs of those flip-flops.
    std::vector<std::uint32_t> fan_offsets(net_count + 1, 0);
    std::vector<std::uint32_t> fanout;
    fanout.reserve(list.cell_nets.size());
    for (std::size_t n = 0; n < net_count; ++n) {
        for (std::uint32_t k = offsets[n]; k < fill[n]; ++k) {
            const Use& u = uses[k];
            if (!u.outputs && !u.clock && edge_inputs[static_cast<int>(list.cells[u.cell].kind)]) continue;
            const bool only_drives = u.inputs == 0 && u.outputs == 1;
            fanout.push_back(u.cell << 1 | (only_drives ? 1u : 0u));
        }
        fan_offsets[n + 1] = static_cast<std::uint32_t>(fanout.size());
    }
    fanout.shrink_to_fit();
    return std::make_unique<Activity>(cells, std::move(fan_offsets), std::move(fanout));
}

}  // namespace korvel
