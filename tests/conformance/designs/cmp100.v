// Comparator of two 100-bit buses with a registered maximum and difference.
module cmp100 (
    input              clk,
    input              rst,
    input      [99:0]  a,
    input      [99:0]  b,
    output             eq,
    output             lt,
    output             gt,
    output reg [99:0]  max,
    output reg [99:0]  diff
);
  assign eq = a == b;
  assign lt = a < b;
  assign gt = a > b;
  always @(posedge clk) begin
    if (rst) begin
      max  <= 100'd0;
      diff <= 100'd0;
    end else begin
      max  <= gt ? a : b;
      diff <= a - b;
    end
  end
endmodule
