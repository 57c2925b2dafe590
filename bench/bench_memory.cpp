// Memory of a built design, by part.
//
//   bench_memory NETLIST TORDER
//
// Builds the design once and prints the heap bytes it holds (the allocator's
// in-use count before and after `Design::build`, the input texts excluded),
// the bytes of each part the design can account for, and the rest, each also
// per cell.  The last line, "design_heap_bytes <n> cells <n>", is read by
// bench_memory.py.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "bench_util.h"
#include "design/design.h"

using namespace korvel;
using korvel::bench::slurp;

namespace {

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NETLIST TORDER\n", argv[0]);
        return 2;
    }
    const std::string netlist_bytes = slurp(argv[1]);
    const std::string order_text = slurp(argv[2]);
    const std::size_t before = heap_in_use();
    auto built = Design::build(netlist_bytes, order_text, std::nullopt, std::nullopt, nullptr);
    if (!built) {
        std::fprintf(stderr, "Design::build failed: %s\n", built.error().message().c_str());
        return 1;
    }
    const Design& d = *built.value();
    const std::size_t total = heap_in_use() - before;
    const std::size_t cells = d.cells().size();
    const Design::Footprint f = d.footprint();
    const std::pair<const char*, std::size_t> parts[] = {
        {"netlist model (deflated JSON text)", f.netlist.model},
        {"cell names", f.netlist.cell_names},
        {"named signals and scopes", f.netlist.signals},
        {"cell records", f.cells},
        {"net-id pool", f.pool},
        {"kept levels", f.levels},
        {"net store (about)", f.store},
        {"net numbering", f.numbering},
        {"pin roles of the cells", f.pin_roles},
        {"fanout index and activity marks", f.activity},
        {"time base", f.time_base},
        {"clock network", f.clock_network},
        {"port table and port nets (about)", f.ports},
    };
    std::size_t accounted = 0;
    for (const auto& p : parts) accounted += p.second;
    const double per = cells ? 1.0 / static_cast<double>(cells) : 0.0;
    std::printf("netlist: %.1f MB, %zu cells, %zu nets used (net_count %zu)\n", netlist_bytes.size() / 1e6, cells,
                d.store().net_count(), d.net_count());
    std::printf("%-36s %12s %10s\n", "part", "bytes", "per cell");
    for (const auto& [name, bytes] : parts) std::printf("%-36s %12zu %10.1f\n", name, bytes, bytes * per);
    std::printf("%-36s %12lld %10.1f\n", "other (allocator overhead, hashes)",
                static_cast<long long>(total) - static_cast<long long>(accounted),
                (static_cast<double>(total) - static_cast<double>(accounted)) * per);
    std::printf("%-36s %12zu %10.1f\n", "design heap in use", total, total * per);
    std::printf("design_heap_bytes %zu cells %zu\n", total, cells);
    return 0;
}
