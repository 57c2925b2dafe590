// Two clocks; the second is gated by an AND with an enable register that
// changes on its falling edge (a glitch-free gate).  Registers of the gated
// domain and of the first clock take each other's values.
module gated (
    input            clk_a,
    input            clk_b,
    input            rst,
    input            en,
    input      [3:0] d,
    output reg [3:0] a,
    output reg [3:0] g,
    output reg [3:0] h
);
  reg en_q;
  always @(negedge clk_b)
    en_q <= en | rst;
  wire gclk = clk_b & en_q;
  always @(posedge clk_a)
    if (rst) a <= 4'd0;
    else a <= d ^ g;
  always @(posedge gclk)
    if (rst) g <= 4'd0;
    else g <= a + {g[2:0], g[3]};
  always @(posedge clk_b)
    if (rst) h <= 4'd0;
    else h <= g ^ a;
endmodule
