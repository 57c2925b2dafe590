// Single-bit evaluation throughput: a synthetic gate-level design of about a
// million cells in data-flow order, evaluated pass by pass.
//
//   bench_engine [cells] [passes]
//
// Prints cell evaluations per second for passes in which about a third of the
// nets change (random inputs applied before each pass) and for steady passes.
// Times are the thread's CPU time, so a busy machine skews them less.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "design/design.h"

using namespace korvel;

int main(int argc, char** argv) {
    const std::size_t cells = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::size_t inputs = 1024;

    std::mt19937_64 rng(42);
    CellList list;
    CellBuilder b = list.builder();
    const char* two_input[] = {"$_AND_", "$_OR_", "$_XOR_", "$_NAND_", "$_NOR_", "$_XNOR_", "$_ANDNOT_", "$_ORNOT_"};
    std::uint32_t next = 2 + inputs;
    // Inputs of a cell come mostly from the last few thousand nets, as in a
    // real netlist laid out by a topological sort, sometimes from anywhere.
    auto pick = [&]() -> std::uint32_t {
        const std::uint32_t lo = 2;
        if (rng() % 8 == 0) return lo + rng() % (next - lo);
        const std::uint32_t window = std::min<std::uint32_t>(next - lo, 4096);
        return next - 1 - rng() % window;
    };
    list.cells.reserve(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const unsigned r = rng() % 16;
        Connections c;
        const char* type;
        if (r < 2) {
            type = "$_NOT_";
            c["A"] = {pick()};
        } else if (r < 4) {
            type = "$_MUX_";
            c["A"] = {pick()};
            c["B"] = {pick()};
            c["S"] = {pick()};
        } else {
            type = two_input[rng() % 8];
            c["A"] = {pick()};
            c["B"] = {pick()};
        }
        c["Y"] = {next++};
        list.cells.push_back(lookup_cell_type(type)->construct(c, {}, b));
    }
    list.max_net = b.max_net;
    Design d(FlatNetlist{}, std::move(list), PortTable{}, next);
    (void)d.settle();

    auto now = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    };
    double active = 0, steady = 0;
    std::size_t changed_nets = 0;
    for (int p = 0; p < passes; ++p) {
        std::uint64_t before = 0;
        for (NetId n = 2 + inputs; n < next; n += 97) before += d.store().total_count(n);
        for (std::size_t i = 0; i < inputs; ++i) d.store().set(2 + i, rng() & 1);
        const double t0 = now();
        d.evaluate_pass();
        const double t1 = now();
        d.evaluate_pass();
        const double t2 = now();
        active += t1 - t0;
        steady += t2 - t1;
        std::uint64_t after = 0;
        for (NetId n = 2 + inputs; n < next; n += 97) after += d.store().total_count(n);
        changed_nets += (after - before) * 97;
    }
    const double evals = double(cells) * passes;
    std::printf("cells: %zu, record size: %zu bytes, passes: %d\n", cells, sizeof(CellInstance), passes);
    std::printf("pass after random inputs: %.1f M cell evaluations/s (about %.0f%% of nets changed per pass)\n",
                evals / active / 1e6, 100.0 * changed_nets / passes / cells);
    std::printf("steady pass:              %.1f M cell evaluations/s\n", evals / steady / 1e6);
    return 0;
}
