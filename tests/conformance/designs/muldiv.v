// Combinational multiplier and divider; the divisor is guarded in the RTL
// (division by zero gives all ones, remainder the dividend).
module muldiv (
    input             clk,
    input             rst,
    input      [9:0]  a,
    input      [9:0]  b,
    input      [11:0] n,
    input      [5:0]  d,
    output     [19:0] prod,
    output     [19:0] sprod,
    output     [11:0] quo,
    output     [5:0]  rem,
    output     [5:0]  squo,
    output     [5:0]  srem,
    output reg [23:0] acc
);
  assign prod  = a * b;
  assign sprod = $signed(a) * $signed(b);
  assign quo   = (d == 6'd0) ? 12'hfff : n / d;
  assign rem   = (d == 6'd0) ? n[5:0] : n % d;
  wire signed [5:0] sn = n[5:0];
  wire signed [5:0] sd = d;
  assign squo = (d == 6'd0) ? 6'h3f : sn / sd;
  assign srem = (d == 6'd0) ? n[5:0] : sn % sd;
  always @(posedge clk)
    if (rst)
      acc <= 24'd0;
    else
      acc <= acc + prod;
endmodule
