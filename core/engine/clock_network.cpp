// Finding the clock network of a cell list: from the clock pins backwards
// through combinational cells and clock gates, to the clock sources.
#include "engine/clock_network.h"

#include <string>

#include "design/design.h"

namespace korvel {

ClockNetwork::ClockNetwork(const CellList& list, std::size_t net_count) {
    const std::size_t count = list.cells.size();
    if (list.cell_net_offsets.size() != count + 1) throw InternalFault("the cell list does not give the nets of every cell");
    auto nets_of = [&](std::size_t i) {
        return std::span<const CellNet>(list.cell_nets.data() + list.cell_net_offsets[i],
                                        list.cell_nets.data() + list.cell_net_offsets[i + 1]);
    };

    // What each cell is to the network: a clock gate passes its clock on; a
    // clocked cell (a clock pin) or one that keeps state ends it.
    enum : std::uint8_t { Combinational, Gate, Stop };
    std::vector<std::uint8_t> what(count, Combinational);
    std::vector<std::uint32_t> driver_offsets(net_count + 1, 0);
    std::vector<std::uint32_t> clock_nets;
    for (std::size_t i = 0; i < count; ++i) {
        const CellRegistration& d = describe(list.cells[i].kind);
        bool clocked = false;
        for (const CellNet& cn : nets_of(i)) {
            if (cn.net >= net_count) throw InternalFault("cell net id " + std::to_string(cn.net) + " outside the net store");
            if (cn.role == PinRole::Output) ++driver_offsets[cn.net + 1];
            clocked |= cn.clock;
        }
        if (d.clock_gate) {
            what[i] = Gate;
        } else if (clocked || d.keeps_state || d.levels) {
            what[i] = Stop;
            for (const CellNet& cn : nets_of(i))
                if (cn.clock) clock_nets.push_back(cn.net);
        }
    }
    for (std::size_t n = 0; n < net_count; ++n) driver_offsets[n + 1] += driver_offsets[n];
    std::vector<std::uint32_t> drivers(driver_offsets[net_count]);
    {
        std::vector<std::uint32_t> fill(driver_offsets.begin(), driver_offsets.end() - 1);
        for (std::size_t i = 0; i < count; ++i)
            for (const CellNet& cn : nets_of(i))
                if (cn.role == PinRole::Output) drivers[fill[cn.net]++] = static_cast<std::uint32_t>(i);
    }

    // Backwards from the clock pins.
    std::vector<std::uint8_t> seen_net(net_count, 0), in_network(count, 0);
    std::vector<std::uint32_t> work;
    auto reach = [&](std::uint32_t n) {
        if (n >= 2 && !seen_net[n]) {
            seen_net[n] = 1;
            work.push_back(n);
        }
    };
    for (const std::uint32_t n : clock_nets) reach(n);
    while (!work.empty()) {
        const std::uint32_t n = work.back();
        work.pop_back();
        for (std::uint32_t k = driver_offsets[n]; k < driver_offsets[n + 1]; ++k) {
            const std::uint32_t j = drivers[k];
            if (in_network[j] || what[j] == Stop) continue;
            in_network[j] = 1;
            cells_.push_back(j);
            for (const CellNet& cn : nets_of(j))
                if (cn.role == PinRole::Input && (what[j] != Gate || cn.clock)) reach(cn.net);
        }
    }
    std::sort(cells_.begin(), cells_.end());

    // Drivers first: each cell after the network cells that drive its
    // network inputs (in list order among equals), so one round carries an
    // edge without glitches.  A network with a loop keeps list order and
    // runs rounds until it stops moving.
    {
        std::vector<std::uint32_t> position(count, UINT32_MAX);
        for (std::size_t k = 0; k < cells_.size(); ++k) position[cells_[k]] = static_cast<std::uint32_t>(k);
        std::vector<std::vector<std::uint32_t>> readers(cells_.size());
        std::vector<std::uint32_t> waiting(cells_.size(), 0);
        for (std::size_t k = 0; k < cells_.size(); ++k) {
            const std::uint32_t j = cells_[k];
            for (const CellNet& cn : nets_of(j)) {
                if (cn.role != PinRole::Input || (what[j] == Gate && !cn.clock)) continue;
                for (std::uint32_t e = driver_offsets[cn.net]; e < driver_offsets[cn.net + 1]; ++e)
                    if (const std::uint32_t at = position[drivers[e]]; at != UINT32_MAX) {
                        readers[at].push_back(static_cast<std::uint32_t>(k));
                        ++waiting[k];
                    }
            }
        }
        std::vector<std::uint32_t> level(cells_.size(), 0), ready, order;
        for (std::size_t k = 0; k < cells_.size(); ++k)
            if (!waiting[k]) ready.push_back(static_cast<std::uint32_t>(k));
        while (!ready.empty()) {
            const std::uint32_t k = ready.back();
            ready.pop_back();
            order.push_back(k);
            for (const std::uint32_t r : readers[k]) {
                level[r] = std::max(level[r], level[k] + 1);
                if (--waiting[r] == 0) ready.push_back(r);
            }
        }
        // A network net with two drivers has no unit-delay meaning (a design
        // built from a netlist refuses one; a hand-built list may hold it):
        // such a network runs as one with a loop.
        bool shared = false;
        for (const std::uint32_t j : cells_)
            for (const CellNet& cn : nets_of(j))
                shared |= cn.role == PinRole::Output && cn.net >= 2 &&
                          driver_offsets[cn.net + 1] - driver_offsets[cn.net] > 1;
        acyclic_ = !shared && order.size() == cells_.size();
        if (acyclic_) {
            std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
                return level[x] != level[y] ? level[x] < level[y] : x < y;
            });
            std::vector<std::uint32_t> sorted;
            for (const std::uint32_t k : order) sorted.push_back(cells_[k]);
            cells_ = std::move(sorted);
        }
    }

    std::vector<std::uint32_t> index(net_count, UINT32_MAX);
    for (const std::uint32_t i : cells_)
        for (const CellNet& cn : nets_of(i))
            if (cn.role == PinRole::Output && cn.net >= 2 && index[cn.net] == UINT32_MAX) {
                index[cn.net] = static_cast<std::uint32_t>(nets_.size());
                nets_.push_back(cn.net);
            }
    std::vector<std::vector<std::uint32_t>> on(nets_.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (what[i] != Stop) continue;
        for (const CellNet& cn : nets_of(i))
            if (cn.clock && index[cn.net] != UINT32_MAX) {
                auto& s = on[index[cn.net]];
                if (s.empty() || s.back() != i) s.push_back(static_cast<std::uint32_t>(i));
            }
    }
    for (const auto& s : on) {
        sinks_.insert(sinks_.end(), s.begin(), s.end());
        sink_offsets_.push_back(static_cast<std::uint32_t>(sinks_.size()));
    }

    // For the unit-delay rounds: each network cell's outputs, each network
    // net's readers in the network, and the nets read from outside it.
    std::vector<std::vector<std::uint32_t>> reading(nets_.size());
    std::vector<std::uint8_t> outside(net_count, 0);
    for (std::size_t k = 0; k < cells_.size(); ++k) {
        const std::uint32_t j = cells_[k];
        const std::size_t first = outputs_.size();
        for (const CellNet& cn : nets_of(j)) {
            const std::uint32_t at = cn.net >= 2 ? index[cn.net] : UINT32_MAX;
            if (cn.role == PinRole::Output) {
                if (at != UINT32_MAX && std::find(outputs_.begin() + static_cast<std::ptrdiff_t>(first),
                                                  outputs_.end(), at) == outputs_.end())
                    outputs_.push_back(at);
            } else if (what[j] != Gate || cn.clock) {
                if (at != UINT32_MAX) {
                    auto& r = reading[at];
                    if (r.empty() || r.back() != k) r.push_back(static_cast<std::uint32_t>(k));
                } else if (cn.net >= 2 && !outside[cn.net]) {
                    outside[cn.net] = 1;
                    inputs_.push_back(cn.net);
                }
            }
        }
        output_offsets_.push_back(static_cast<std::uint32_t>(outputs_.size()));
    }
    for (const auto& r : reading) {
        readers_.insert(readers_.end(), r.begin(), r.end());
        reader_offsets_.push_back(static_cast<std::uint32_t>(readers_.size()));
    }
}

}  // namespace korvel
