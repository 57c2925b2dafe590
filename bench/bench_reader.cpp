// Netlist reading throughput: `read_netlist` on the bytes of one file.
//
//   bench_reader NETLIST [repeats]
//
// The file is read into memory once, outside the timings.  Prints the best
// wall-clock time and the best thread CPU time of `repeats` runs (default 5)
// and the throughputs; CPU time is the steadier figure on a busy machine.  The
// last line, "reader_seconds <wall> cpu_seconds <cpu>", is parsed by
// bench_reader.py.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "netlist/netlist.h"

using namespace korvel;

static double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NETLIST [repeats]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::ostringstream s;
    s << f.rdbuf();
    const std::string bytes = s.str();

    double best = 1e300, best_cpu = 1e300;
    std::size_t cells = 0;
    for (int i = 0; i < repeats; ++i) {
        const double c0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = read_netlist(bytes);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = thread_cpu_seconds();
        if (!r) {
            std::fprintf(stderr, "read failed: %s\n", r.error().message().c_str());
            return 1;
        }
        cells = 0;
        for (const auto& [name, module] : r.value().modules) cells += module.cells.size();
        // The model's destruction is not part of reading.
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        best_cpu = std::min(best_cpu, c1 - c0);
    }
    const double mb = static_cast<double>(bytes.size()) / 1e6;
    std::printf("file        %.1f MB, %zu cells\n", mb, cells);
    std::printf("read_netlist best of %d: wall %.3f s, %.0f MB/s; cpu %.3f s, %.0f MB/s\n", repeats, best, mb / best,
                best_cpu, mb / best_cpu);
    std::printf("reader_seconds %.6f cpu_seconds %.6f\n", best, best_cpu);
    return 0;
}
