// The engine's clocked evaluation on a netlist, for a profiler.
//
//   bench_profile NETLIST TORDER CLOCK RESET RESET_POLARITY CYCLES [LANES [FAULTS [FUNCTIONAL]]]
//
// With LANES, the same on a batch of that many lanes instead (collect
// 'korvel::Batch::eval_clocked*'); with FAULTS=1, lane i > 0 has net i * k
// (k spreads them over the design) stuck at i % 2, a different fault a lane;
// FUNCTIONAL=0 turns the batch's counting of functional changes off (as
// BatchDesign has it by default).
//
// Builds the design, makes CLOCK (active high) and RESET (active at
// RESET_POLARITY) its clock and reset, runs `eval_reset_clocked(2)` and 10
// warm-up cycles, then `eval_clocked(CYCLES)` alone in one call, so that a
// profiler can collect that call only (valgrind --tool=callgrind
// --toggle-collect='korvel::Design::eval_clocked*' counts the warm-up calls
// too; bench/profile.py subtracts a run with CYCLES=0).  Prints the cells, the
// cell evaluations of the last call and of the whole run, and the thread's CPU
// seconds of the last call.  KORVEL_EVALUATION in the environment chooses the
// evaluation mode ("activity", "full", "fields"); with "fields" the tape's
// cells on and off it and its settles run as passes are printed too.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "design/batch.h"
#include "bench_util.h"
#include "design/design.h"
#include "engine/tape.h"

using namespace korvel;
using korvel::bench::slurp;

namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

NetId single_net(const Design& d, const char* name) {
    const std::vector<NetId>* nets = d.port_nets(name);
    if (!nets || nets->size() != 1) {
        std::fprintf(stderr, "no single-bit port `%s`\n", name);
        std::exit(2);
    }
    return (*nets)[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || argc > 10) {
        std::fprintf(stderr, "usage: %s NETLIST TORDER CLOCK RESET RESET_POLARITY CYCLES [LANES [FAULTS [FUNCTIONAL]]]\n",
                     argv[0]);
        return 2;
    }
    const std::string netlist_bytes = slurp(argv[1]);
    const std::string order_text = slurp(argv[2]);
    auto built = Design::build(netlist_bytes, order_text, std::nullopt, std::nullopt, nullptr);
    if (!built) {
        std::fprintf(stderr, "Design::build failed: %s\n", built.error().message().c_str());
        return 1;
    }
    Design& d = *built.value();
    d.clock = ClockConfig{single_net(d, argv[3]), 1};
    d.reset_net = ClockConfig{single_net(d, argv[4]), static_cast<std::uint8_t>(std::atoi(argv[5]))};
    const std::size_t cycles = std::strtoull(argv[6], nullptr, 10);
    if (argc >= 8) {
        const auto lanes = static_cast<unsigned>(std::atoi(argv[7]));
        Batch b(d, lanes);
        if (argc == 10) b.set_functional(std::atoi(argv[9]) != 0);
        if (argc >= 9 && std::atoi(argv[8])) {
            const std::size_t nets = d.numbering().net_count(), step = nets / (lanes + 1);
            for (unsigned l = 1; l < lanes; ++l)
                (void)b.stick_signal(2 + l * step, l % 2, LaneWord{1} << l);
        }
        if (!b.eval_reset_clocked(2) || !b.eval_clocked(10)) {
            std::fprintf(stderr, "the warm-up failed\n");
            return 1;
        }
        const double start = thread_seconds();
        if (!b.eval_clocked(cycles)) {
            std::fprintf(stderr, "eval_clocked failed\n");
            return 1;
        }
        const double took = thread_seconds() - start;
        std::uint64_t digest = 0;
        for (unsigned l = 0; l < lanes; ++l) digest = digest * 31 + b.state_digest(l);
        std::printf("cells %zu\n", d.cells().size());
        std::printf("lanes %u\n", lanes);
        std::printf("cycles %zu\n", cycles);
        std::printf("digest %llu\n", static_cast<unsigned long long>(digest));
        std::printf("cpu_seconds %.6f\n", took);
        return 0;
    }

    // KORVEL_EVALUATION: "activity" (the default), "full" or "fields".
    if (const char* mode = std::getenv("KORVEL_EVALUATION")) {
        const std::string m = mode;
        d.set_evaluation(m == "full" ? Evaluation::Full : m == "fields" ? Evaluation::Fields : Evaluation::Activity);
    }
    if (!d.eval_reset_clocked(2) || !d.eval_clocked(10)) {
        std::fprintf(stderr, "the warm-up failed\n");
        return 1;
    }
    const std::uint64_t before = d.cells_evaluated();
    const std::uint64_t fell_back = d.field_tape() ? d.field_tape()->fallbacks() : 0;
    const std::uint64_t settled = d.field_tape() ? d.field_tape()->settles() : 0;
    const double start = thread_seconds();
    if (!d.eval_clocked(cycles)) {
        std::fprintf(stderr, "eval_clocked failed\n");
        return 1;
    }
    const double took = thread_seconds() - start;
    std::printf("cells %zu\n", d.cells().size());
    std::printf("cycles %zu\n", cycles);
    std::printf("cells_evaluated %llu\n", static_cast<unsigned long long>(d.cells_evaluated() - before));
    std::printf("cells_evaluated_total %llu\n", static_cast<unsigned long long>(d.cells_evaluated()));
    std::printf("cpu_seconds %.6f\n", took);
    if (const FieldTape* t = d.field_tape()) {
        std::printf("tape_cells %zu\n", t->tape_cells());
        std::printf("other_cells %zu\n", t->other_cells());
        std::printf("settles %llu\n", static_cast<unsigned long long>(t->settles() - settled));
        std::printf("fallbacks %llu\n", static_cast<unsigned long long>(t->fallbacks() - fell_back));
    }
    return 0;
}
