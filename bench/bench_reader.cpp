// Netlist reading throughput: `read_netlist` on the bytes of one file.
//
//   bench_reader NETLIST [repeats]
//
// The file is read into memory once, outside the timings.  Prints the best
// wall-clock time of `repeats` runs (default 5) and the throughput; the last
// line, "reader_seconds <s> mb_per_s <r>", is parsed by bench_reader.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "netlist.h"

using namespace korvel;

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

    double best = 1e300;
    std::size_t cells = 0;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = read_netlist(bytes);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r) {
            std::fprintf(stderr, "read failed: %s\n", r.error().message().c_str());
            return 1;
        }
        cells = 0;
        for (const auto& [name, module] : r.value().modules) cells += module.cells.size();
        // The model's destruction is not part of reading.
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    const double mb = static_cast<double>(bytes.size()) / 1e6;
    std::printf("file        %.1f MB, %zu cells\n", mb, cells);
    std::printf("read_netlist best of %d: %.3f s, %.0f MB/s\n", repeats, best, mb / best);
    std::printf("reader_seconds %.6f mb_per_s %.1f\n", best, mb / best);
    return 0;
}
