// Icarus Verilog testbench for the mac_array netlist: reset, then cycles.
//
//   vvp sim.vvp +reset=K +cycles=N
//
// Holds rst high for K clock cycles, releases it, runs N cycles and prints the
// outputs after the last one: the same protocol as korvel's
// eval_reset_clocked(K) followed by eval_clocked(N).
`timescale 1ns/1ns
module peers_tb;
    reg clk = 1'b0;
    reg rst = 1'b1;
    wire [31:0] acc_x;
    wire [31:0] prod_x;
    integer reset_cycles, cycles, i;

    mac_array dut(.clk(clk), .rst(rst), .acc_x(acc_x), .prod_x(prod_x));

    initial begin
        if (!$value$plusargs("reset=%d", reset_cycles)) reset_cycles = 2;
        if (!$value$plusargs("cycles=%d", cycles)) cycles = 10;
        for (i = 0; i < reset_cycles; i = i + 1) begin
            #5 clk = 1'b1;
            #5 clk = 1'b0;
        end
        rst = 1'b0;
        for (i = 0; i < cycles; i = i + 1) begin
            #5 clk = 1'b1;
            #5 clk = 1'b0;
        end
        #1 $display("outputs acc_x=%h prod_x=%h", acc_x, prod_x);
        $finish;
    end
endmodule
