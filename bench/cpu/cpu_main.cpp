// Verilator driver for the cpu_top netlist.
//
//   Vcpu RESET CHECK TIMED
//
// Holds resetn low for RESET clock cycles, releases it, runs CHECK cycles and
// prints the outputs (the protocol of korvel's eval_reset_clocked(RESET)
// followed by eval_clocked(CHECK)); then times TIMED more cycles and prints the
// seconds they took and the outputs after them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Vcpu.h"
#include "verilated.h"
#if VM_COVERAGE
#include "verilated_cov.h"
#endif

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RESET CHECK TIMED\n", argv[0]);
        return 2;
    }
    const long reset = std::atol(argv[1]);
    const long check = std::atol(argv[2]);
    const long timed = std::atol(argv[3]);

    auto context = std::make_unique<VerilatedContext>();
    auto top = std::make_unique<Vcpu>(context.get());
    auto cycle = [&] {
        top->clk = 1;
        top->eval();
        top->clk = 0;
        top->eval();
    };

    top->clk = 0;
    top->resetn = 0;
    top->eval();
    for (long i = 0; i < reset; ++i) cycle();
    top->resetn = 1;
    top->eval();
    for (long i = 0; i < check; ++i) cycle();
    std::printf("outputs result=%08x count=%08x trap=%x\n", unsigned(top->result), unsigned(top->count),
                unsigned(top->trap));

    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < timed; ++i) cycle();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("timed %ld cycles %.6f s\n", timed, took.count());
    std::printf("after result=%08x count=%08x trap=%x\n", unsigned(top->result), unsigned(top->count),
                unsigned(top->trap));
    top->final();
#if VM_COVERAGE
    context->coveragep()->write((std::string(argv[0]) + ".coverage.dat").c_str());
#endif
    return 0;
}
