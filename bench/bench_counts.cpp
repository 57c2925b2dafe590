// What counting functional changes (and so glitches) costs: clock cycles of
// one design, and of a 64-lane batch, with the count on and off, side by side.
//
//   bench_counts NETLIST ORDER [cycles] [rounds]
//
// The netlist needs a one-bit input `clk` (bench/gen_netlist.py writes one).
// Each round runs `cycles` cycles of random inputs on a design counting and
// on one not counting, in alternating order, then the same on two batches;
// times are the thread's CPU time.  Prints the median time per cycle of each
// and the ratio counting / not counting.  Both designs must end with the same
// values and the same counts of every change (checked, printed).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "design/batch.h"
#include "bench_util.h"
#include "design/design.h"

using namespace korvel;
using korvel::bench::slurp;

namespace {

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::unique_ptr<Design> load(const std::string& netlist, const std::string& order) {
    auto built = Design::build(netlist, order, std::nullopt, std::nullopt, nullptr);
    if (!built) {
        std::fprintf(stderr, "cannot build the design: %s\n", built.error().message().c_str());
        std::exit(1);
    }
    std::unique_ptr<Design> d = std::move(built).value();
    const std::vector<NetId>* clk = d->port_nets("clk");
    if (!clk || clk->size() != 1) {
        std::fprintf(stderr, "the design has no one-bit input `clk`\n");
        std::exit(1);
    }
    d->clock = ClockConfig{(*clk)[0], 1};
    return d;
}

// The input nets other than the clock.
std::vector<NetId> inputs(const Design& d) {
    std::vector<NetId> out;
    for (const auto& [name, entry] : d.port_table())
        if (entry.direction == PortDirection::Input && name != "clk")
            for (NetId n : *d.port_nets(name)) out.push_back(n);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_counts NETLIST ORDER [cycles] [rounds]\n");
        return 2;
    }
    const std::string netlist = slurp(argv[1]), order = slurp(argv[2]);
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 200;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;

    std::unique_ptr<Design> on = load(netlist, order), off = load(netlist, order);
    off->store().set_functional(false);
    const std::vector<NetId> in = inputs(*on);
    Batch lanes_on(*on, 64), lanes_off(*off, 64);
    lanes_off.set_functional(false);

    std::mt19937_64 rng(7);
    std::vector<double> t_on, t_off, b_on, b_off;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::vector<std::uint64_t>> stim(static_cast<std::size_t>(cycles), std::vector<std::uint64_t>(in.size()));
        for (auto& row : stim)
            for (auto& w : row) w = rng();
        auto run_design = [&](Design& d) {
            const double t0 = cpu_seconds();
            for (const auto& row : stim) {
                for (std::size_t k = 0; k < in.size(); ++k) d.store().set(in[k], static_cast<std::uint8_t>(row[k] & 1));
                (void)d.eval_clocked(1);
            }
            return (cpu_seconds() - t0) / cycles;
        };
        auto run_batch = [&](Batch& b) {
            const double t0 = cpu_seconds();
            for (const auto& row : stim) {
                for (std::size_t k = 0; k < in.size(); ++k) b.set(in[k], row[k]);
                (void)b.eval_clocked(1);
            }
            return (cpu_seconds() - t0) / cycles;
        };
        if (r % 2) {
            t_on.push_back(run_design(*on));
            t_off.push_back(run_design(*off));
            b_on.push_back(run_batch(lanes_on));
            b_off.push_back(run_batch(lanes_off));
        } else {
            t_off.push_back(run_design(*off));
            t_on.push_back(run_design(*on));
            b_off.push_back(run_batch(lanes_off));
            b_on.push_back(run_batch(lanes_on));
        }
    }

    bool same = true;
    for (NetId n = 0; n < on->store().net_count(); ++n) {
        same &= on->store().get(n) == off->store().get(n) && on->store().total_count(n) == off->store().total_count(n);
        same &= lanes_on.get(n) == lanes_off.get(n) && lanes_on.rising_total(n) == lanes_off.rising_total(n);
    }
    std::uint64_t all = 0, functional = 0;
    for (NetId n = 2; n < on->store().net_count(); ++n) {
        all += on->store().total_count(n);
        functional += on->store().functional_count(n);
    }
    std::printf("design: %zu cells, %zu nets, %d rounds of %d cycles\n", on->cells().size(), on->store().net_count(),
                rounds, cycles);
    std::printf("changes: %llu, functional %llu, glitches %.1f%%\n", static_cast<unsigned long long>(all),
                static_cast<unsigned long long>(functional), all ? 100.0 * static_cast<double>(all - functional) / static_cast<double>(all) : 0.0);
    std::printf("one design   median us/cycle: counting %.2f, not counting %.2f, ratio %.3f\n", 1e6 * median(t_on),
                1e6 * median(t_off), median(t_on) / median(t_off));
    std::printf("64-lane batch median us/cycle: counting %.2f, not counting %.2f, ratio %.3f\n", 1e6 * median(b_on),
                1e6 * median(b_off), median(b_on) / median(b_off));
    std::printf("same values and counts: %s\n", same ? "yes" : "NO");
    return 0;
}
