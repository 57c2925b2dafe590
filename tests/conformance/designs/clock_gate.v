// A latch-based clock gate (the enable passes while the clock is low, so the
// gated clock has no glitch), as a cell library's integrated clock gate
// works; the ASAP7 flow maps it onto ICG cells.  The reset opens the gate.
module clock_gate_cell (input clk, input en, output gclk);
  reg en_l;
  always @*
    if (!clk) en_l = en;
  assign gclk = clk & en_l;
endmodule

module clock_gate (
    input            clk,
    input            rst,
    input            en,
    input      [3:0] d,
    output reg [3:0] a,
    output reg [3:0] c,
    output reg [3:0] e
);
  always @(posedge clk)
    if (rst) a <= 4'd0;
    else a <= d;

  wire gclk;
  clock_gate_cell icg (.clk(clk), .en(en | rst), .gclk(gclk));
  always @(posedge gclk)
    if (rst) c <= 4'd0;
    else c <= a + {c[2:0], c[3]};

  always @(posedge clk)
    if (rst) e <= 4'd0;
    else e <= c ^ a;
endmodule
