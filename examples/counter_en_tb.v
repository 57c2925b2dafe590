// A testbench for tests/conformance/designs/counter_en.v: two reset cycles, then
// 120 cycles of pseudo-random enable and direction.  It writes tb.vcd, with the
// counter at tb.dut, the stimulus `korvel run --stimulus tb.vcd --vcd-scope tb.dut`
// replays on the synthesised netlist.
`timescale 1ns / 1ps
module tb;
  reg clk = 1'b0, rst = 1'b1, en = 1'b0, up = 1'b1;
  wire [11:0] count;
  wire at_max, wrapped;
  integer k, seed = 7;

  counter_en dut (.clk(clk), .rst(rst), .en(en), .up(up), .count(count), .at_max(at_max), .wrapped(wrapped));

  always #5 clk = ~clk;                       // 10 ns period

  initial begin
    $dumpfile("tb.vcd");
    $dumpvars(0, tb);
    repeat (2) @(negedge clk);                // inputs change on the falling edge
    rst = 1'b0;
    for (k = 0; k < 120; k = k + 1) begin
      en = ($random(seed) & 3) != 0;          // enabled three cycles in four
      up = ($random(seed) & 7) != 0;          // mostly counting up
      @(negedge clk);
    end
    $finish;
  end
endmodule
