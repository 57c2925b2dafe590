// Registers behind clocks gated by logic: an AND of the clock and an enable,
// and a second gate behind the first.  The reset opens the gates, so every
// register is reset.  Gated registers take values of ungated ones at the same
// edge and the other way round: each must see the other as it stood before
// that edge.
module gated_clock (
    input            clk,
    input            rst,
    input            en,
    input            en2,
    input      [3:0] d,
    output reg [3:0] a,
    output reg [3:0] b,
    output reg [3:0] f,
    output reg [3:0] e
);
  always @(posedge clk)
    if (rst) a <= 4'd0;
    else a <= d;

  wire gclk = clk & (en | rst);
  always @(posedge gclk)
    if (rst) b <= 4'd0;
    else b <= a ^ {b[2:0], b[3]};

  wire gclk2 = gclk & (en2 | rst);
  always @(posedge gclk2)
    if (rst) f <= 4'd0;
    else f <= a + b;

  always @(posedge clk)
    if (rst) e <= 4'd0;
    else e <= b ^ f;
endmodule
