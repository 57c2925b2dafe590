// A random netlist for differential tests of the engine: gates, standard
// cells, flip-flops, latches and word cells in random list order, with loops
// (some oscillate) and nets driven by several cells.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cell_fixture.h"

namespace korvel::testing {

// Builds random cell lists for differential tests of the engine. Nets 0 and 1 are the constants, 2
// the clock, 3 the reset and 4 to 9 free inputs; from 10 on, each output takes the next unused
// net. The lambdas `in`, `out` and `word` pick the nets and all draw from the caller's generator.
// Each cell gets a random kind, its pins and one shared parameter set, and the finished list is
// shuffled.
struct Netlist {
    std::vector<CellSpec> cells;
    std::size_t nets = 0;
    std::uint32_t clk = 0, rst = 0;
    std::vector<std::uint32_t> inputs;  // nets no cell is meant to drive
};

// A random netlist over `nets` nets: inputs come from anywhere (so loops
// occur), outputs mostly from fresh nets, sometimes from a driven one.
inline Netlist random_netlist(std::mt19937_64& rng, std::size_t cell_count) {
    Netlist n;
    // Two constants, clock, reset and six inputs, then two output nets per cell; 10 cells give 30
    // nets. Word cells take up to three outputs each, so `out` can run short and fall back.
    n.nets = 2 + 8 + cell_count * 2;
    n.clk = 2;
    n.rst = 3;
    for (std::uint32_t i = 4; i < 10; ++i) n.inputs.push_back(i);
    // Nets from 10 up to, but not including, `fresh` have been handed out as outputs; `fresh` is
    // the next one `out` takes.
    std::uint32_t fresh = 10;
    auto any = [&] { return static_cast<std::uint32_t>(rng() % n.nets); };
    // Mostly nets driven before (data flow), sometimes any net.
    auto in = [&]() -> std::uint32_t {
        // Any net one time in four, and always before the first output exists; otherwise a net
        // from 4 to fresh-1, which is an input or an earlier output.
        if (rng() % 4 == 0 || fresh == 10) return any();
        return 4 + static_cast<std::uint32_t>(rng() % (fresh - 4));
    };
    auto out = [&]() -> std::uint32_t {
        // One time in ten, or once fresh nets run out, a net from 10 up to and including `fresh`
        // without advancing it, which gives nets several drivers; fresh 14 gives 10 to 14.
        if (rng() % 10 == 0 || fresh + 1 >= n.nets) return 10 + static_cast<std::uint32_t>(rng() % (fresh - 9));
        return fresh++;
    };
    auto word = [&](std::size_t w, bool output) {
        std::vector<std::uint32_t> v(w);
        for (auto& x : v) x = output ? out() : in();
        return v;
    };
    // Every cell gets this same set; the widths of 3 match the three-bit word pins of $mux, $dff,
    // $adffe and $aldff.
    const Parameters params{{"A_SIGNED", 0},      {"B_SIGNED", 0},       {"WIDTH", 3},         {"CLK_POLARITY", 1},
                            {"EN_POLARITY", 1},   {"ARST_POLARITY", 1},  {"ARST_VALUE", 5},    {"ALOAD_POLARITY", 0},
                            {"S_WIDTH", 2},       {"Y_WIDTH", 3}};
    static const char* gates2[] = {"$_AND_", "$_OR_", "$_XOR_", "$_NAND_", "$_NOR_", "$_XNOR_", "$_ANDNOT_", "$_ORNOT_"};
    // Three and four inputs; an input may be a constant, which tests force and release.
    static const char* gates3[] = {"$_MUX_", "$_NMUX_", "$_AOI3_", "$_OAI3_", "$_AOI4_", "$_OAI4_"};
    for (std::size_t i = 0; i < cell_count; ++i) {
        CellSpec s;
        // Draws 0 to 22: gates2 takes 6 of the 23 values, gates3 and the word cells 2 each, and
        // every other branch one; the final else is r == 19.
        const unsigned r = rng() % 23;
        // Seven times in eight the shared clock, otherwise an input net, so some flip-flops are
        // clocked from data.
        const std::uint32_t clk = rng() % 8 ? n.clk : in();
        if (r < 6) {
            s.type = gates2[rng() % 8];
            s.connections = {{"A", {in()}}, {"B", {in()}}, {"Y", {out()}}};
        } else if (r < 8) {
            s.type = gates3[rng() % 6];
            s.connections = {{"A", {in()}}, {"B", {in()}}, {s.type == "$_MUX_" || s.type == "$_NMUX_" ? "S" : "C", {in()}},
                             {"Y", {out()}}};
            if (s.type.ends_with("4_")) s.connections["D"] = {in()};
        } else if (r < 9) {
            s.type = "$_NOT_";
            s.connections = {{"A", {in()}}, {"Y", {out()}}};
        } else if (r < 10) {
            s.type = "$_DFF_P_";
            s.connections = {{"C", {clk}}, {"D", {in()}}, {"Q", {out()}}};
        } else if (r < 11) {
            s.type = "$_SDFF_PP0_";
            s.connections = {{"C", {clk}}, {"R", {rng() % 2 ? n.rst : in()}}, {"D", {in()}}, {"Q", {out()}}};
        } else if (r < 12) {
            // A full adder whose two outputs may share a net.
            s.type = "FAx1_ASAP7_75t_R";
            const std::uint32_t sn = out();
            // One time in four, CON reuses SN's net.
            s.connections = {{"A", {in()}}, {"B", {in()}}, {"CI", {in()}}, {"SN", {sn}}, {"CON", {rng() % 4 ? out() : sn}}};
        } else if (r < 13) {
            s.type = rng() % 2 ? "AOI21xp5_ASAP7_75t_R" : "AND2x2_ASAP7_75t_R";
            s.connections = {{"A1", {in()}}, {"A2", {in()}}, {"Y", {out()}}};
            // AOI21 keeps A1 and A2 and gains B; AND2 is rebuilt with pins A, B and Y.
            if (s.type[0] == 'A' && s.type[1] == 'O') s.connections["B"] = {in()};
            else s.connections = {{"A", {in()}}, {"B", {in()}}, {"Y", {out()}}};
        } else if (r < 14) {
            s.type = "DFFHQNx1_ASAP7_75t_R";
            s.connections = {{"CLK", {clk}}, {"D", {in()}}, {"QN", {out()}}};
        } else if (r < 16) {
            static const char* words[] = {"$add", "$sub", "$and", "$xor", "$eq", "$lt", "$shl"};
            s.type = words[rng() % 7];
            const std::size_t w = 1 + rng() % 3;
            s.connections = {{"A", word(w, false)}, {"B", word(1 + rng() % 3, false)},
                             {"Y", word(s.type == "$eq" || s.type == "$lt" ? 1 : w, true)}};
        } else if (r < 17) {
            s.type = "$mux";
            s.connections = {{"A", word(3, false)}, {"B", word(3, false)}, {"S", {in()}}, {"Y", word(3, true)}};
        } else if (r < 18) {
            s.type = "$dff";
            s.connections = {{"CLK", {clk}}, {"D", word(3, false)}, {"Q", word(3, true)}};
        } else if (r < 19) {
            s.type = "$adffe";
            s.connections = {{"CLK", {clk}}, {"ARST", {rng() % 2 ? n.rst : in()}}, {"EN", {in()}},
                             {"D", word(3, false)}, {"Q", word(3, true)}};
        } else if (r == 20) {
            // Latches read D as it stood when the pass began, while transparent.
            static const char* latches[] = {"$_DLATCH_P_", "$_DLATCH_N_"};
            s.type = latches[rng() % 2];
            s.connections = {{"E", {in()}}, {"D", {in()}}, {"Q", {out()}}};
        } else if (r == 21) {
            static const char* others[] = {"$_SR_PN_", "$_FF_", "$_DFFSR_PPN_", "$_ALDFF_PN_"};
            s.type = others[rng() % 4];
            if (s.type == "$_SR_PN_") s.connections = {{"S", {in()}}, {"R", {in()}}, {"Q", {out()}}};
            else if (s.type == "$_FF_") s.connections = {{"D", {in()}}, {"Q", {out()}}};
            else if (s.type == "$_DFFSR_PPN_")
                s.connections = {{"C", {clk}}, {"S", {in()}}, {"R", {in()}}, {"D", {in()}}, {"Q", {out()}}};
            else s.connections = {{"C", {clk}}, {"L", {in()}}, {"AD", {in()}}, {"D", {in()}}, {"Q", {out()}}};
        } else if (r == 22) {
            s.type = "$_DLATCH_PN0_";
            s.connections = {{"E", {in()}}, {"R", {in()}}, {"D", {in()}}, {"Q", {out()}}};
        } else {
            s.type = "$aldff";
            s.connections = {{"CLK", {clk}}, {"ALOAD", {in()}}, {"AD", word(3, false)}, {"D", word(3, false)},
                             {"Q", word(3, true)}};
        }
        s.parameters = params;
        n.cells.push_back(std::move(s));
    }
    // Outputs were numbered in creation order; shuffling makes the list, which is the evaluation
    // order, disagree with data flow.
    std::shuffle(n.cells.begin(), n.cells.end(), rng);
    return n;
}

}  // namespace korvel::testing
