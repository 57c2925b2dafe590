// The cost of the interrupt check in the cycle loop: the same design runs
// `cycles` clock cycles without a check and with one (a poll that takes a
// mutex and reads an atomic flag, standing in for the extension's look at the
// signal handlers under the interpreter lock), alternating, `repeats` times.
//
//   bench_interrupt NETLIST TORDER [cycles] [repeats]
//
// Prints the median thread CPU time of each and their ratio.  The clock is the
// port "clk".
#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "bench_util.h"
#include "design/design.h"

using namespace korvel;
using korvel::bench::slurp;

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::mutex lock;
std::atomic<bool> tripped{false};
long polls = 0;

bool poll(void*) {
    std::lock_guard<std::mutex> held(lock);
    ++polls;
    return tripped.load(std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_interrupt NETLIST TORDER [cycles] [repeats]\n");
        return 2;
    }
    const std::size_t cycles = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 200'000;
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 7;
    auto built = Design::build(slurp(argv[1]), slurp(argv[2]), std::nullopt, std::nullopt, nullptr);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().message().c_str());
        return 1;
    }
    Design& d = **built;
    const std::vector<NetId>* clk = d.port_nets("clk");
    if (!clk || clk->size() != 1) {
        std::fprintf(stderr, "no single-bit port `clk`\n");
        return 1;
    }
    d.clock = ClockConfig{clk->front(), 1};
    const InterruptCheck check{poll, nullptr};
    (void)d.eval_clocked(cycles / 10);  // warm up
    std::vector<double> plain, checked;
    for (int i = 0; i < repeats; ++i) {
        double t = cpu_seconds();
        if (!d.eval_clocked(cycles).ok()) return 1;
        plain.push_back(cpu_seconds() - t);
        t = cpu_seconds();
        if (!d.eval_clocked(cycles, &check).ok()) return 1;
        checked.push_back(cpu_seconds() - t);
    }
    const double a = median(plain), b = median(checked);
    std::printf("%zu cells, %zu cycles x %d: without check %.4f s (%.0f ns/cycle), with check %.4f s, "
                "ratio %.4f, %ld polls\n",
                d.cells().size(), cycles, repeats, a, a / cycles * 1e9, b, b / a, polls);
    return 0;
}
