// Design construction from file contents: netlist reading, the order file,
// flattening and cell instantiation, each timed on its own, then the whole
// `Design::build` (which adds the net store and the port table).
//
//   bench_construct NETLIST TORDER [repeats] [separator]
//
// The files are read into memory once, outside the timings.  Each figure is
// the best of `repeats` runs (default 3), in seconds of the thread's CPU time,
// so a busy machine skews them less; the whole build is also given in wall
// seconds.  The last line, "construct_seconds <wall> cpu_seconds <cpu>", is
// read by bench_construct.py.
#include <time.h>

#include <algorithm>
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

double wall() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

[[noreturn]] void fail(const char* what, const Failure& f) {
    std::fprintf(stderr, "%s failed: %s\n", what, f.message().c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NETLIST TORDER [repeats] [separator]\n", argv[0]);
        return 2;
    }
    const std::string netlist_bytes = slurp(argv[1]);
    const std::string order_text = slurp(argv[2]);
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::optional<std::string> sep = argc > 4 ? std::optional<std::string>(argv[4]) : std::nullopt;

    double best_read = 1e30, best_order = 1e30, best_flatten = 1e30, best_inst = 1e30, best_build = 1e30,
           best_build_wall = 1e30;
    std::size_t cells = 0, nets = 0;
    for (int r = 0; r < repeats; ++r) {
        double t0 = now();
        auto netlist = read_netlist(netlist_bytes);
        double t1 = now();
        if (!netlist) fail("read_netlist", netlist.error());
        OrderMap order = read_order_file(order_text);
        double t2 = now();
        auto flat = flatten_netlist(std::move(netlist).value(), order, sep, std::nullopt);
        double t3 = now();
        if (!flat) fail("flatten_netlist", flat.error());
        auto list = instantiate_cells(*flat, nullptr);
        double t4 = now();
        if (!list) fail("instantiate_cells", list.error());
        best_read = std::min(best_read, t1 - t0);
        best_order = std::min(best_order, t2 - t1);
        best_flatten = std::min(best_flatten, t3 - t2);
        best_inst = std::min(best_inst, t4 - t3);
        cells = list->cells.size();
    }
    for (int r = 0; r < repeats; ++r) {
        double w0 = wall(), t0 = now();
        auto d = Design::build(netlist_bytes, order_text, sep, std::nullopt, nullptr);
        double t1 = now(), w1 = wall();
        if (!d) fail("Design::build", d.error());
        best_build = std::min(best_build, t1 - t0);
        best_build_wall = std::min(best_build_wall, w1 - w0);
        nets = (*d)->store().net_count();
    }

    const double mb = netlist_bytes.size() / 1e6;
    std::printf("netlist: %.1f MB, %zu cells, %zu nets; best of %d\n", mb, cells, nets, repeats);
    std::printf("  read_netlist       %8.3f s  (%.0f MB/s)\n", best_read, mb / best_read);
    std::printf("  read_order_file    %8.3f s\n", best_order);
    std::printf("  flatten_netlist    %8.3f s\n", best_flatten);
    std::printf("  instantiate_cells  %8.3f s  (%.0f ns/cell)\n", best_inst, 1e9 * best_inst / std::max<std::size_t>(cells, 1));
    std::printf("  sum of phases      %8.3f s\n", best_read + best_order + best_flatten + best_inst);
    std::printf("  Design::build      %8.3f s  (wall %.3f s)\n", best_build, best_build_wall);
    std::printf("construct_seconds %.6f cpu_seconds %.6f\n", best_build_wall, best_build);
    return 0;
}
