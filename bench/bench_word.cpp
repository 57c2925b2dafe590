// Word-level evaluation throughput: synthetic designs of 32- and 64-bit
// adders, comparators and multiplexers in data-flow order, evaluated pass by
// pass.
//
//   bench_word [cells] [passes]
//
// Prints word-cell evaluations per second per cell family and for a mix, for
// passes after random inputs (most operand words change) and steady passes.
// Times are the thread's CPU time, so a busy machine skews them less.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "design/design.h"

using namespace korvel;

namespace {

struct Rate {
    double active;  // evaluations per second after random inputs
    double steady;  // evaluations per second with nothing changing
};

// `mix` picks the cell types: 'a' adders, 'c' comparators, 'm' multiplexers.
Rate run(const std::string& mix, std::size_t cells, int passes) {
    std::mt19937_64 rng(7);
    const std::size_t input_words = 64;
    std::uint32_t next = 2;
    auto take = [&](std::uint32_t n) {
        std::vector<std::uint32_t> v(n);
        for (auto& x : v) x = next++;
        return v;
    };
    // Words by width (32, 64) and single-bit select nets available so far.
    std::vector<std::vector<std::uint32_t>> words[2];
    std::vector<std::uint32_t> selects;
    for (std::size_t i = 0; i < input_words; ++i) {
        words[0].push_back(take(32));
        words[1].push_back(take(64));
    }
    const std::uint32_t input_end = next;
    for (std::size_t i = 0; i < 16; ++i) selects.push_back(words[0][i][0]);
    // Operands mostly from recent words, as a topological order lays them out.
    auto pick = [&](int w) -> const std::vector<std::uint32_t>& {
        auto& list = words[w];
        const std::size_t window = std::min<std::size_t>(list.size(), 256);
        return list[list.size() - 1 - rng() % window];
    };

    CellList list;
    CellBuilder b = list.builder();
    list.cells.reserve(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const char kind = mix[i % mix.size()];
        const int w = rng() & 1;
        const std::uint32_t width = w ? 64 : 32;
        Connections c;
        const char* type;
        if (kind == 'a') {
            type = (rng() & 1) ? "$add" : "$sub";
            c["A"] = pick(w);
            c["B"] = pick(w);
            c["Y"] = take(width);
            words[w].push_back(c["Y"]);
        } else if (kind == 'c') {
            static const char* cmp[] = {"$lt", "$le", "$gt", "$ge", "$eq", "$ne"};
            type = cmp[rng() % 6];
            c["A"] = pick(w);
            c["B"] = pick(w);
            c["Y"] = take(1);
            selects.push_back(c["Y"][0]);
        } else {
            type = "$mux";
            c["A"] = pick(w);
            c["B"] = pick(w);
            c["S"] = {selects[selects.size() - 1 - rng() % std::min<std::size_t>(selects.size(), 64)]};
            c["Y"] = take(width);
            words[w].push_back(c["Y"]);
        }
        Parameters p{{"A_SIGNED", static_cast<std::uint32_t>(rng() & 1)}};
        p["B_SIGNED"] = p["A_SIGNED"];
        list.cells.push_back(lookup_cell_type(type)->construct(c, p, b));
    }
    list.max_net = b.max_net;
    Design d(FlatNetlist{}, std::move(list), PortTable{}, next);
    (void)d.settle();

    auto now = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    double active = 0, steady = 0;
    for (int p = 0; p < passes; ++p) {
        for (std::uint32_t n = 2; n < input_end; ++n) d.store().set(n, rng() & 1);
        const double t0 = now();
        d.evaluate_pass();
        const double t1 = now();
        d.evaluate_pass();
        const double t2 = now();
        active += t1 - t0;
        steady += t2 - t1;
    }
    const double evals = double(cells) * passes;
    return {evals / active, evals / steady};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t cells = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    std::printf("word cells: %zu per design (half 32-bit, half 64-bit), passes: %d\n", cells, passes);
    std::printf("%-28s %18s %18s %12s\n", "design", "after inputs M/s", "steady M/s", "ns/cell");
    const std::pair<const char*, const char*> designs[] = {
        {"adders ($add/$sub)", "a"}, {"comparators ($lt..$ne)", "c"}, {"muxes ($mux)", "m"},
        {"mix 2:1:1", "aacm"}};
    for (const auto& [name, mix] : designs) {
        const Rate r = run(mix, cells, passes);
        std::printf("%-28s %18.1f %18.1f %12.1f\n", name, r.active / 1e6, r.steady / 1e6, 1e9 / r.steady);
    }
    return 0;
}
