// A level crossing from clk_a to clk_b through a two-flop synchroniser, with
// an edge detector and a counter of the edges seen in the clk_b domain.
module sync2 (
    input            clk_a,
    input            clk_b,
    input            rst,
    input            req,
    output reg       flag,
    output reg       s2,
    output reg [3:0] seen
);
  reg s1, s3;
  always @(posedge clk_a)
    if (rst) flag <= 1'b0;
    else if (req) flag <= ~flag;
  always @(posedge clk_b)
    if (rst) begin
      s1 <= 1'b0; s2 <= 1'b0; s3 <= 1'b0; seen <= 4'd0;
    end else begin
      s1 <= flag; s2 <= s1; s3 <= s2;
      if (s2 ^ s3) seen <= seen + 4'd1;
    end
endmodule
