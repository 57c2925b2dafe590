// Powers with small widths, unsigned and signed, and variable part selects
// (`x[k +: 4]`) that can run past the end of the vector.
module pow_shiftx (
    input                   clk,
    input                   rst,
    input             [3:0] a,
    input             [2:0] b,
    input      signed [3:0] sa,
    input      signed [2:0] sb,
    input            [15:0] x,
    input             [3:0] k,
    output            [7:0] p_u,
    output            [7:0] p_s,
    output            [7:0] p_c,
    output            [3:0] sel,
    output            [3:0] sel_down,
    output reg        [7:0] acc
);
  assign p_u = a ** b;
  // 0 to a negative power is undefined: the signed base is never 0.
  wire signed [3:0] base = (sa == 4'sd0) ? 4'sd3 : sa;
  wire signed [7:0] ps = base ** sb;
  assign p_s = ps;
  assign p_c = 8'd3 ** b;
  // k runs up to 15, so the selects can pass bit 15; the design masks the
  // selects that would read such positions.
  wire [3:0] part = x[k +: 4];
  assign sel = (k <= 4'd12) ? part : 4'd0;
  wire [5:0] j = {2'b0, k} + 6'd5;
  assign sel_down = (j <= 6'd15) ? x[j -: 4] : {k[0], 3'b101};
  always @(posedge clk)
    if (rst)
      acc <= 8'd0;
    else
      acc <= acc + p_u + {4'd0, sel};
endmodule
