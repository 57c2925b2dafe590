// Icarus Verilog testbench for the cpu_top netlist: reset, then cycles.
//
//   vvp sim.vvp +reset=K +cycles=N
//
// Holds resetn low for K clock cycles, releases it, runs N cycles and prints
// the outputs after the last one: the protocol of korvel's
// eval_reset_clocked(K) followed by eval_clocked(N).
`timescale 1ns/1ns
module cpu_tb;
    reg clk = 1'b0;
    reg resetn = 1'b0;
    wire [31:0] result;
    wire [31:0] count;
    wire trap;
    integer reset_cycles, cycles, i;

    cpu_top dut(.clk(clk), .resetn(resetn), .result(result), .count(count), .trap(trap));

    initial begin
        if (!$value$plusargs("reset=%d", reset_cycles)) reset_cycles = 2;
        if (!$value$plusargs("cycles=%d", cycles)) cycles = 10;
        for (i = 0; i < reset_cycles; i = i + 1) begin
            #5 clk = 1'b1;
            #5 clk = 1'b0;
        end
        resetn = 1'b1;
        for (i = 0; i < cycles; i = i + 1) begin
            #5 clk = 1'b1;
            #5 clk = 1'b0;
        end
        #1 $display("outputs result=%h count=%h trap=%h", result, count, trap);
        $finish;
    end
endmodule
